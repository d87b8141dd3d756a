// What the running program asks of the desktop, written to a file line by line as it happens (--events FILE), so
// that a test reads it back from outside: each recorder sits in front of the service it records and hands every
// call on to it.
//
//   help 301                 a help context (help finder: the contents; help quit; help N for another command)
//   open TARGET              a document or address handed to the desktop
//   run PATH                 a program file started directly
//   beep                     MessageBeep
//   box "CAPTION" "TEXT" icon=stop|question|warning|information|none -> OK|Cancel|Abort|Retry|Ignore|Yes|No
//
// Texts are UTF-8 in the scenario's quoting. The recorders are installed for the object's life and the services
// they stand in front of are put back with it. `Wrap` takes in the message-box service installed after the
// object was made (the program installs its forms' boxes later). Main thread only.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/string_type.h"
#include "platform/winsys/messages.h"

namespace qv {

class THelpService;
class ShellService;
class TMessageBoxService;

class TEventRecorders {
public:
  explicit TEventRecorders(const std::string& file);
  ~TEventRecorders();
  TEventRecorders(const TEventRecorders&) = delete;
  TEventRecorders& operator=(const TEventRecorders&) = delete;

  bool Opened() const { return static_cast<bool>(out_); }
  // Puts the box recorder in front of the message-box service installed now.
  void WrapMessageBoxes();

  // One line of the file: flushed at once, so that a reader sees it while the program runs.
  void Write(const std::string& line);

private:
  std::ofstream out_;
  std::shared_ptr<THelpService> previousHelp_;
  std::shared_ptr<ShellService> previousShell_;
  std::shared_ptr<TMessageBoxService> previousBoxes_;
  std::function<void(UINT)> previousBeep_;
};

} // namespace qv
