// The program's message boxes and dialogs: the forms framework's own forms while the program's form scope lives
// (in this process), and a message box of the running program on a private Xvfb, answered by a key from outside.
#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/shell/form_services.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/os/tests/test_folder.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"
#include "platform/winsys/tests/x11/xvfb_server.h"

// Xlib last: its macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// Runs `show`; the form it shows modally is noted by its class and closed with Cancel.
std::string ShownForm(const std::function<void()>& show) {
  std::string shown = "(none)";
  int turns = 0;
  HWND helper = nullptr;
  helper = AllocateHWnd([&](TMessage& message) {
    if (message.Msg != WM_USER) {
      message.Result = DefWindowProc(helper, message.Msg, message.WParam, message.LParam);
      return;
    }
    if (TCustomForm* form = Screen != nullptr ? Screen->ActiveForm() : nullptr) {
      shown = form->ClassName();
      form->SetModalResult(mrCancel);
    } else if (++turns < 100) {
      PostMessage(helper, WM_USER);  // not up yet: looked at again on a later turn, a bounded number of times
    }
  });
  PostMessage(helper, WM_USER);
  show();
  DeallocateHWnd(helper);
  ProcessMessages();
  return shown;
}

TEST(ProgramForms, MessageBoxesAndDialogsAreFormsWhileTheScopeLives) {
  SetMainThreadId();
  TComponent holder(nullptr);
  auto* open = new TOpenDialog(&holder);
  int answer = 0;
  bool opened = true;
  {
    TProgramForms forms("Quorvel");
    ASSERT_NE(Application, nullptr);
    EXPECT_EQ(Application->Title(), "Quorvel");
    EXPECT_EQ(ShownForm([&] { answer = MessageBox(nullptr, "Text", "Quorvel", MB_OKCANCEL); }), "TMessageForm");
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(ShownForm([&] { opened = open->Execute(); }), "TFileDialogForm");
    EXPECT_FALSE(opened);
  }
  // The services that were there before come back: the box answers its default button without a form.
  EXPECT_EQ(Application, nullptr);
  EXPECT_EQ(ShownForm([&] { answer = MessageBox(nullptr, "Text", "Quorvel", MB_OKCANCEL | MB_DEFBUTTON2); }),
            "(none)");
  EXPECT_EQ(answer, IDCANCEL);
}

// The program started in the background; its standard error goes to a pipe whose end tells when it has exited.
class ProgramProcess {
public:
  ProgramProcess(const std::string& display, std::vector<std::string> arguments) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 2);
      ::setenv("DISPLAY", display.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(QV_QUORVEL)};
      for (std::string& argument : arguments) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(QV_QUORVEL, argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    output_ = fds[0];
  }
  ~ProgramProcess() {
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  // Waits at most `ms` for the program to end; answers its exit status, -1 when it did not end in time.
  int Wait(int ms) {
    pollfd wait{output_, POLLIN, 0};
    char buffer[256];
    for (;;) {
      if (::poll(&wait, 1, ms) <= 0) return -1;
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) break;
      errors_.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Errors() const { return errors_; }

private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool exited_ = false;
  std::string errors_;
};

// The next window mapped on the display that is transient for another (an owned window), or 0 after `ms`.
Window NextOwnedWindow(Display* display, int ms) {
  pollfd wait{ConnectionNumber(display), POLLIN, 0};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != MapNotify) continue;
      Window owner = 0;
      if (XGetTransientForHint(display, event.xmap.window, &owner) && owner != 0) return event.xmap.window;
    }
    if (::poll(&wait, 1, ms) <= 0) return 0;
  }
}

std::string WindowName(Display* display, Window window) {
  XTextProperty name{};
  std::string text;
  if (XGetWMName(display, window, &name) && name.value != nullptr) {
    text.assign(reinterpret_cast<char*>(name.value), name.nitems);
    XFree(name.value);
  }
  return text;
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A configured modem that is gone: the line opens on the default device and the user is told in a message box
// owned by the window; answering it lets the program go on (here: to its end) with the default device stored.
TEST(ProgramForms, AGoneModemIsToldInAMessageBoxOnTheDisplay) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TestFolder dir;
  const std::string scenario = dir.Path() + "/gone.scn";
  std::ofstream(scenario) << "set MODEM.LineID 999\nopen\n";
  Display* peer = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(peer, nullptr);
  XSelectInput(peer, DefaultRootWindow(peer), SubstructureNotifyMask);
  XSync(peer, False);
  const std::vector<std::string> common = {"--clock", "2003-03-10T14:00:00", "--sound", "null",
                                           "--exit-after-script", "--simulate", scenario};
  std::vector<std::string> onX = {"--home", dir.Path() + "/xhome"};
  onX.insert(onX.end(), common.begin(), common.end());
  ProgramProcess program(server.Display(), onX);

  const Window box = NextOwnedWindow(peer, 20000);
  ASSERT_NE(box, 0u) << program.Errors();
  EXPECT_EQ(WindowName(peer, box), "Quorvel");
  EXPECT_EQ(program.Wait(0), -1) << "the program goes on only once the box is answered";
  XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, XK_Return), True, CurrentTime);
  XTestFakeKeyEvent(peer, XKeysymToKeycode(peer, XK_Return), False, CurrentTime);
  XFlush(peer);
  EXPECT_EQ(program.Wait(20000), 0) << program.Errors();
  XCloseDisplay(peer);
  // The simulated provider's default device.
  EXPECT_THAT(ReadText(dir.Path() + "/xhome/quorvel.ini"), ::testing::HasSubstr("[MODEM]\r\nLineID=1001\r\n"));

  // Drawn off screen, the box goes to standard error and answers OK by itself.
  std::vector<std::string> headless = {"--headless", "--home", dir.Path() + "/home"};
  headless.insert(headless.end(), common.begin(), common.end());
  ProgramProcess offScreen(server.Display(), headless);
  EXPECT_EQ(offScreen.Wait(20000), 0);
  EXPECT_THAT(offScreen.Errors(), ::testing::HasSubstr("Quorvel: Your default modem has changed:\n\n"));
}

} // namespace
} // namespace qv::testing
