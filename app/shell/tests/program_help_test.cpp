// The program's help: every help context the code raises has a topic in the shipped guide; F1 in each window under
// Xvfb hands the guide, at that window's topic, to the desktop's opener (a recording xdg-open put first on PATH); the
// guide is found beside the program in the build and in share/quorvel/help when installed.
#include <gmock/gmock.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialogs/about_form.h"
#include "app/dialogs/call_timer_form.h"
#include "app/dialogs/export_calls.h"
#include "app/dialogs/export_schedule.h"
#include "app/dialogs/formatting_options.h"
#include "app/dialogs/modem_setup_form.h"
#include "app/dialogs/sleep_mode_form.h"
#include "app/shell/main_form.h"
#include "app/shell/program_help.h"
#include "app/shell/tests/program_scenario.h"
#include "platform/forms/html_help.h"
#include "platform/os/testing/test_folder.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kGuide = QV_HELP_GUIDE;

// The help contexts the program's code raises, read from its sources (tests left out): the numbers given to
// constants named for help (kHelpContext = 301, kPageHelp[] = {501, 502}, kGeneralHelp = 401, ...) and the numbers
// passed to HelpContext and SetHelpContext.
std::set<std::intptr_t> ContextsInTheSources() {
  const std::regex constant(R"(\bk\w*Help\w*\s*=\s*(\d+))");
  const std::regex array(R"(\bk\w*Help\w*\[\]\s*=\s*\{([^}]*)\})");
  const std::regex call(R"(\bHelpContext\((\d+)\))");
  const std::regex number(R"(\d+)");
  std::set<std::intptr_t> contexts;
  const auto add = [&](const std::string& text) { contexts.insert(std::stoll(text)); };
  for (const auto& entry : fs::recursive_directory_iterator(QV_APP_SOURCES)) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
    if (path.string().find("/tests/") != std::string::npos) continue;
    const std::string text = ReadFile(path.string());
    for (const std::regex* pattern : {&constant, &call}) {
      for (std::sregex_iterator it(text.begin(), text.end(), *pattern), end; it != end; ++it) add((*it)[1]);
    }
    for (std::sregex_iterator it(text.begin(), text.end(), array), end; it != end; ++it) {
      const std::string list = (*it)[1];
      for (std::sregex_iterator n(list.begin(), list.end(), number); n != std::sregex_iterator(); ++n) add(n->str());
    }
  }
  return contexts;
}

// The ids of the guide's elements, and the anchors its links point to.
std::set<std::string> Matches(const std::string& text, const std::regex& pattern) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) found.insert((*it)[1]);
  return found;
}

TEST(ProgramHelp, EveryHelpContextInTheCodeHasATopicInTheGuide) {
  const std::set<std::intptr_t> raised = ContextsInTheSources();
  std::set<std::intptr_t> mapped;
  for (const THelpTopic& topic : HelpTopics()) mapped.insert(topic.Context);
  // Both ways: a context without a topic opens only the contents; a topic no code asks for is dead.
  EXPECT_EQ(raised, mapped);
  EXPECT_TRUE(raised.contains(TMainForm::kHelpContext)) << "the scan of the sources found the main window's context";

  const std::string guide = ReadFile(kGuide);
  const std::set<std::string> ids = Matches(guide, std::regex(R"#(\bid="([^"]+)")#"));
  for (const THelpTopic& topic : HelpTopics()) EXPECT_TRUE(ids.contains(topic.Anchor)) << topic.Anchor;
  for (const std::string& link : Matches(guide, std::regex(R"#(href="#([^"]+)")#"))) {
    EXPECT_TRUE(ids.contains(link)) << "a link to #" << link;
  }
  EXPECT_EQ(HelpAnchor(123456), "contents");
}

// An xdg-open first on PATH that writes "opened ADDRESS" to standard error, which it shares with the program: the
// run's standard error is read until every writer has closed it, so it holds every address opened.
class RecordingOpener {
public:
  RecordingOpener() {
    fs::create_directories(folder_.Path() + "/bin");
    const std::string script = folder_.Path() + "/bin/xdg-open";
    WriteFile(script, "#!/bin/sh\nprintf 'opened %s\\n' \"$1\" >&2\n");
    ::chmod(script.c_str(), 0755);
  }
  std::string Path() const { return "PATH=" + folder_.Path() + "/bin:" + std::getenv("PATH"); }
  // The addresses opened, sorted.
  static std::vector<std::string> Opened(const std::string& errors) {
    std::vector<std::string> addresses;
    std::istringstream text(errors);
    for (std::string line; std::getline(text, line);) {
      if (line.starts_with("opened ")) addresses.push_back(line.substr(7));
    }
    std::sort(addresses.begin(), addresses.end());
    return addresses;
  }

private:
  TestFolder folder_;
};

TEST(ProgramHelp, F1InEachWindowUnderXvfbOpensTheGuideAtItsTopic) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  struct Window {
    std::string lines;  // open it, press F1, close it
    std::intptr_t context;
  };
  const std::vector<Window> windows{
      {"key f1\n", TMainForm::kHelpContext},
      {"open modem-setup\nkey f1\nkey esc\n", TModemSetupForm::kHelpContext},
      {"open program 9\nkey f1\nkey esc\n", 401},
      {"open program 2\nkey f1\nkey esc\n", 203},
      {"open program 3\nkey f1\nkey esc\n", 0},
      {"open formatting\nkey f1\nkey esc\n", TFormattingOptionsForm::kHelpContext},
      {"open notification 0\nkey f1\nkey esc\n", 501},
      {"open notification 2\nkey f1\nkey esc\n", 502},
      {"open notification 3\nkey f1\nkey esc\n", 503},
      {"open notification 5\nkey f1\nkey esc\n", 504},
      {"open sleep\nkey f1\nkey esc\n", TSleepModeForm::kHelpContext},
      {"open export\nkey f1\nkey esc\n", TExportCallsForm::kHelpContext},
      {"open export-schedule\nkey f1\nkey esc\n", TExportScheduleForm::kHelpContext},
      {"open call-timer\nkey f1\nclick CallTimerForm.OkBtn\n", TCallTimerForm::kHelpContext},
      {"open about\nkey f1\nkey esc\n", TAboutForm::kHelpContext},
  };
  const RecordingOpener opener;
  TProgramScenario options;
  options.display = server.Display();
  options.before = "open\nclick tray\n";
  options.environment = {opener.Path()};
  std::string scenario;
  std::vector<std::string> expected;
  const std::string page = THtmlHelpService::Address(fs::path(QV_QUORVEL).parent_path().string() + "/help/index.html", "");
  for (const Window& window : windows) {
    scenario += window.lines;
    // The Phone Book page has no topic of its own: F1 there opens the contents, at the top of the page.
    expected.push_back(window.context == 0 ? page : page + "#" + HelpAnchor(window.context));
  }
  std::sort(expected.begin(), expected.end());
  const TestFolder home;
  const TProgramScenarioRun run = RunScenarioInProgram(home, "", scenario, options);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_EQ(RecordingOpener::Opened(run.errors), expected);
  // The recorded help requests read as before.
  EXPECT_THAT(run.events, HasSubstr("help 201\nhelp 301\nhelp 401\nhelp 203\nhelp finder\nhelp 204\n"));
  EXPECT_THAT(run.errors, ::testing::Not(HasSubstr("No program is at hand")));
}

// Off screen no opener is tried and the program says where the page is: in the build, the guide beside the
// program; installed (cmake --install to a prefix), the one in PREFIX/share/quorvel/help.
TEST(ProgramHelp, TheGuideIsFoundBesideTheProgramAndWhereItIsInstalled) {
  const TestFolder dir;
  const std::string prefix = dir.Path() + "/prefix";
  ASSERT_EQ(std::system((std::string(QV_CMAKE) + " --install " + QV_BUILD_DIR + " --prefix " + prefix + " >/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(ReadFile(prefix + "/share/quorvel/help/index.html"), ReadFile(kGuide));
  WriteFile(dir.Path() + "/about.scn", "open about\nkey f1\nkey esc\n");
  const std::map<std::string, std::string> programs{
      {QV_QUORVEL, fs::path(QV_QUORVEL).parent_path().string() + "/help/index.html"},
      {prefix + "/bin/quorvel", prefix + "/share/quorvel/help/index.html"},
  };
  for (const auto& [program, guide] : programs) {
    SCOPED_TRACE(program);
    const std::string home = dir.Path() + "/home" + std::to_string(guide.size());
    fs::create_directories(home);
    WriteFile(home + "/quorvel.ini", "[MODEM]\nLineID=1001\n");
    const std::string err = home + "/err";
    ASSERT_EQ(std::system(("LC_ALL=C " + program + " --home " + home + " --clock 2003-03-10T14:00:00 --headless "
                           "--sound null --exit-after-script --simulate " + dir.Path() + "/about.scn 2>" + err)
                              .c_str()),
              0)
        << ReadFile(err);
    EXPECT_THAT(ReadFile(err), HasSubstr("Open this page in a web browser:\n\n" +
                                         THtmlHelpService::Address(guide, "about") + "\n"));
  }
}

} // namespace
} // namespace qv::testing
