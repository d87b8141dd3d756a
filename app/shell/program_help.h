// The program's help: its user guide, one HTML page (help/index.html in the program's data folder, program_home.h:
// beside the binary in a build, PREFIX/share/quorvel/help when installed), a topic of the guide (an anchor) for each
// help context the windows raise, and the help service the program runs with.
//
// `TProgramHelp` installs the guide's help service for its life and puts back the one it found. On a display the
// page goes to the desktop's opener (xdg-open, found along PATH); where it does not start, `tell` shows where the
// page is. Off screen no opener is tried and `tell` gives the page's address. The event recorders (--events) stand
// in front of this service, so the recorded help requests read as before. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace qv {

class THelpService;

struct THelpTopic {
  std::intptr_t Context;
  const char* Anchor;
};

// Every help context a window of the program raises, with its anchor in the guide.
std::span<const THelpTopic> HelpTopics();
// The anchor of a context's topic: the contents' for a context with no topic of its own.
std::string HelpAnchor(std::intptr_t context);
// The guide's page in the data folder (an OS name).
std::string HelpGuideFile(const std::string& dataFolder);

class TProgramHelp {
public:
  // `onDisplay` answers, when help is asked for, whether the program shows its windows on a display; `tell` says a
  // text (UTF-8) to the user.
  TProgramHelp(std::function<bool()> onDisplay, std::function<void(const std::string&)> tell);
  ~TProgramHelp();
  TProgramHelp(const TProgramHelp&) = delete;
  TProgramHelp& operator=(const TProgramHelp&) = delete;

private:
  std::shared_ptr<THelpService> previous_;
};

} // namespace qv
