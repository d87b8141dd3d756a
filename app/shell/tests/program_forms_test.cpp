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
#include "app/shell/tests/program_process.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/os/testing/test_folder.h"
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

// What the leak check prints at exit when leaks were matched against its suppressions.
const char* const kSuppressedLeaks = "Suppressions used:";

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

// The next window mapped on the display for which `wanted` holds, or 0 after `ms`.
Window NextMappedWindow(Display* display, int ms, const std::function<bool(Window)>& wanted) {
  pollfd wait{ConnectionNumber(display), POLLIN, 0};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && wanted(event.xmap.window)) return event.xmap.window;
    }
    if (::poll(&wait, 1, ms) <= 0) return 0;
  }
}

// The next window mapped on the display that is transient for another (an owned window), or 0 after `ms`.
Window NextOwnedWindow(Display* display, int ms) {
  return NextMappedWindow(display, ms, [display](Window window) {
    Window owner = 0;
    return XGetTransientForHint(display, window, &owner) && owner != 0;
  });
}

void PressReturn(Display* display) {
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Return), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Return), False, CurrentTime);
  XFlush(display);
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
  ProgramProcess program(onX, {"DISPLAY=" + server.Display()});

  const Window box = NextOwnedWindow(peer, 20000);
  ASSERT_NE(box, 0u) << program.Errors();
  EXPECT_EQ(WindowName(peer, box), "Quorvel");
  EXPECT_EQ(program.Wait(0), -1) << "the program goes on only once the box is answered";
  PressReturn(peer);
  EXPECT_EQ(program.Wait(20000), 0) << program.Errors();
  XCloseDisplay(peer);
  // A simulation keeps the line choice of a normal start: the default device is used, not stored.
  EXPECT_THAT(ReadText(dir.Path() + "/xhome/quorvel.ini"), ::testing::HasSubstr("[MODEM]\r\nLineID=999\r\n"));

  // Drawn off screen without a scenario, no one could answer a form: the box (here: no modem on the machine's
  // ports) goes to standard error, answers OK by itself, and the program goes on.
  ProgramProcess offScreen({"--headless", "--home", dir.Path() + "/home", "--sound", "null"},
                           {"DISPLAY=" + server.Display()});
  EXPECT_TRUE(offScreen.WaitFor("Quorvel: You do not have any modems installed on your system", 20000))
      << offScreen.Errors();
  EXPECT_TRUE(offScreen.WaitFor("no line is monitored", 20000)) << offScreen.Errors();
  offScreen.Signal(SIGINT);
  EXPECT_EQ(offScreen.Wait(20000), 0) << offScreen.Errors();
  // What the libraries keep to the process's end is out of the leak check's sight: under the leak check, an exit
  // with leaks to match against suppressions would first read the program's whole debug information.
  EXPECT_THAT(program.Errors() + offScreen.Errors(), ::testing::Not(::testing::HasSubstr(kSuppressedLeaks)));
}

// A settings file that cannot be opened at start is shown in a box on the display (before the window, so the
// program waits for it), as well as on standard error; answered, the program goes on.
TEST(ProgramForms, ASettingsFileThatCannotBeOpenedIsShownInABox) {
  XvfbServer server;
  if (server.Display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  TestFolder dir;
  fs::create_directories(dir.Path() + "/home/quorvel.ini");  // a folder where the file should be
  std::ofstream(dir.Path() + "/empty.scn") << "\n";
  Display* peer = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(peer, nullptr);
  XSelectInput(peer, DefaultRootWindow(peer), SubstructureNotifyMask);
  XSync(peer, False);
  ProgramProcess program({"--home", dir.Path() + "/home", "--sound", "null", "--exit-after-script", "--simulate",
                          dir.Path() + "/empty.scn"},
                         {"DISPLAY=" + server.Display()});
  const Window box = NextMappedWindow(peer, 20000, [](Window) { return true; });
  ASSERT_NE(box, 0u) << program.Errors();
  EXPECT_EQ(WindowName(peer, box), "Quorvel");
  EXPECT_TRUE(program.WaitFor("'quorvel.ini' could not be opened", 5000)) << program.Errors();
  EXPECT_EQ(program.Wait(0), -1) << "the program goes on only once the box is answered";
  PressReturn(peer);
  EXPECT_EQ(program.Wait(20000), 0) << program.Errors();
  EXPECT_THAT(program.Errors(), ::testing::Not(::testing::HasSubstr(kSuppressedLeaks)));
  XCloseDisplay(peer);
}

} // namespace
} // namespace qv::testing
