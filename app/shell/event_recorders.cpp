/*
 * Logs what the program asks of its surroundings, one line of text for each help request, shell
 * call, message box and beep. Creating a TEventRecorders replaces the current services with
 * wrappers that write a line and pass the call on to the service they replaced; beeps arrive
 * through an observer. The wrappers refer back to the TEventRecorders object, so they may be used
 * only while it exists.
 */
#include "app/shell/event_recorders.h"

#include "app/telephony/scenario_runner.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/os/shell_exec.h"
#include "platform/rtl/cp1252.h"
#include "platform/winsys/beep.h"

namespace qv {
namespace {

std::string Quoted(const String& text) { return Cp1252ToUtf8(TScenarioRunner::Quote(text)); }

std::string IconName(UINT flags) {
  // The icon occupies one hex digit of the flags, next to the buttons. A question with Yes and No
  // is 0x24, and the mask leaves 0x20, MB_ICONQUESTION.
  switch (flags & 0xF0) {
    case MB_ICONHAND: return "stop";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "warning";
    case MB_ICONASTERISK: return "information";
    default: return "none";
  }
}

std::string AnswerName(int answer) {
  switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return std::to_string(answer);
  }
}

class HelpRecorder final : public THelpService {
public:
  HelpRecorder(TEventRecorders& events, std::shared_ptr<THelpService> inner)
      : events_(events), inner_(std::move(inner)) {}
  bool Help(const String& helpFile, UINT command, std::intptr_t data) override {
    if (command == HELP_CONTEXT) {
      events_.Write("help " + std::to_string(data));
    } else if (command == HELP_FINDER) {
      events_.Write("help finder");
    } else if (command == HELP_QUIT) {
      events_.Write("help quit");
    } else {
      events_.Write("help " + std::to_string(command) + " " + std::to_string(data));
    }
    // The line is written first and the inner service's answer is returned as it is, so recording
    // does not change what the caller sees.
    return inner_->Help(helpFile, command, data);
  }

private:
  TEventRecorders& events_;
  std::shared_ptr<THelpService> inner_;
};

class ShellRecording final : public ShellService {
public:
  ShellRecording(TEventRecorders& events, std::shared_ptr<ShellService> inner)
      : events_(events), inner_(std::move(inner)) {}
  void Open(const String& target) override {
    // Logged before the call is passed on, so the line is there even if opening the target throws.
    events_.Write("open " + Cp1252ToUtf8(target));
    inner_->Open(target);
  }
  void Run(const String& program) override {
    events_.Write("run " + Cp1252ToUtf8(program));
    inner_->Run(program);
  }

private:
  TEventRecorders& events_;
  std::shared_ptr<ShellService> inner_;
};

class BoxRecorder final : public TMessageBoxService {
public:
  BoxRecorder(TEventRecorders& events, std::shared_ptr<TMessageBoxService> inner)
      : events_(events), inner_(std::move(inner)) {}
  int MessageBox(HWND owner, const String& text, const String& caption, UINT flags) override {
    // Here the inner call comes first, because the line includes the answer. Events that happen
    // while the box is open therefore appear above the box's own line.
    const int answer = inner_->MessageBox(owner, text, caption, flags);
    events_.Write("box " + Quoted(caption) + " " + Quoted(text) + " icon=" + IconName(flags) + " -> " +
                  AnswerName(answer));
    return answer;
  }
  bool Close(const String& text, int answer) override { return inner_->Close(text, answer); }
  // Lets WrapMessageBoxes() take an old wrapper off before it adds a new one.
  const std::shared_ptr<TMessageBoxService>& Inner() const { return inner_; }

private:
  TEventRecorders& events_;
  std::shared_ptr<TMessageBoxService> inner_;
};

} // namespace

TEventRecorders::TEventRecorders(const std::string& file) : out_(file, std::ios::binary | std::ios::trunc) {
  // If the file cannot be opened, no service is replaced and the program runs as it would without
  // a recorder.
  if (!out_) return;
  // The setter returns the service it replaces, so setting null is how the current one is
  // obtained; the wrapper goes in straight after.
  previousHelp_ = SetHelpService(nullptr);
  SetHelpService(std::make_shared<HelpRecorder>(*this, previousHelp_));
  previousShell_ = GetShellService();
  SetShellService(std::make_shared<ShellRecording>(*this, previousShell_));
  previousBeep_ = SetBeepObserver([this](UINT) { Write("beep"); });
  WrapMessageBoxes();
}

TEventRecorders::~TEventRecorders() {
  if (!out_) return;
  SetMessageBoxService(previousBoxes_);
  SetBeepObserver(previousBeep_);
  SetShellService(previousShell_);
  SetHelpService(previousHelp_);
}

void TEventRecorders::WrapMessageBoxes() {
  if (!out_) return;
  std::shared_ptr<TMessageBoxService> current = SetMessageBoxService(nullptr);
  // Called again while a recorder is already in place, this takes out the service inside it.
  // Wrapping the wrapper would log every box twice.
  if (auto* recorder = dynamic_cast<BoxRecorder*>(current.get())) current = recorder->Inner();
  // Only the first service found is kept for the destructor; a later call wraps whatever service
  // is current by then but leaves this one alone.
  if (!previousBoxes_) previousBoxes_ = current;
  SetMessageBoxService(std::make_shared<BoxRecorder>(*this, current));
}

void TEventRecorders::Write(const std::string& line) {
  out_ << line << "\n";
  // Flushed after each line, so the log can be read while the program runs and is complete up to
  // the last event if it ends abruptly.
  out_.flush();
}

} // namespace qv
