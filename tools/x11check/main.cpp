// x11check: looks at the X11 presenter from outside: the monitors it reports, the clipboard, a capturing window and
// a menu-like popup; and plays the desktop's system tray for programs that put an icon there.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/clipboard.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "platform/winsys/x11_presenter.h"
#include "tray_manager.h"

namespace {

using namespace qv;

constexpr const char* kUsage =
    "usage: x11check [--display :N] COMMAND\n"
    "\n"
    "Commands:\n"
    "  monitors                       one line per monitor: monitor L,T,R,B work L,T,R,B [primary]\n"
    "  clipboard get                  the clipboard's text (UTF-8), or \"empty\"\n"
    "  clipboard set TEXT [--hold S]  owns the clipboard with TEXT (UTF-8) for S seconds (default 10)\n"
    "  capture                        a small window that captures the pointer while the left button is held and\n"
    "                                 prints each mouse message it gets with its client point; close it to end\n"
    "  popup                          a window and a menu-like popup beside it, to look at; close the window to end\n"
    "  tray                           a system tray (XEmbed) at the screen's top right: prints \"tray ready\", then\n"
    "                                 \"icon N at X,Y WxH\" as each icon docks and \"icon N gone\"; runs until killed\n"
    "\n"
    "--display names the display; without it, $DISPLAY. Exit status: 0, 1 when the display cannot be opened,\n"
    "2 on a usage error.\n";

std::string Text(const TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

// Marks the first entry as primary, so it relies on GetMonitors listing the primary monitor first.
void PrintMonitors() {
  bool first = true;
  for (const MonitorSpec& spec : GetMonitors()) {
    std::cout << "monitor " << Text(spec.monitor) << " work " << Text(spec.work) << (first ? " primary" : "") << "\n";
    first = false;
  }
}

// Runs the loop for `seconds` of real time.
void Hold(int seconds) {
  bool done = false;
  // The callback refers to the local `done`, so the timer has to be killed before the function
  // returns.
  const std::uintptr_t timer =
      SetTimer(nullptr, 0, static_cast<std::uint32_t>(seconds) * 1000, [&done](HWND, UINT, WPARAM, std::uint32_t) {
        done = true;
      });
  RunModalLoop([&done] { return done; });
  KillTimer(nullptr, timer);
}

// WS_VISIBLE is part of the style, so callers don't call ShowWindow for the frame.
WindowParams Frame(const String& caption, TRect bounds, WNDPROC proc) {
  WindowParams params;
  params.className = "TX11Check";
  params.caption = caption;
  params.style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE;
  params.bounds = bounds;
  params.proc = std::move(proc);
  return params;
}

// The quit message is what ends RunMessageLoop. The message still goes on to DefWindowProc for its
// default handling.
LRESULT QuitOnDestroy(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProc(window, message, wParam, lParam);
}

void RunCapture() {
  CreateWindow(Frame("x11check capture", Bounds(200, 200, 300, 200), [](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    const char* name = m == WM_MOUSEMOVE ? "WM_MOUSEMOVE" : m == WM_LBUTTONDOWN ? "WM_LBUTTONDOWN"
                       : m == WM_LBUTTONUP ? "WM_LBUTTONUP" : nullptr;
    if (name) {
      const TPoint p = LParamToPoint(lp);
      // `std::endl` flushes, so a reader at the other end of a pipe sees each message as it
      // arrives.
      std::cout << name << " " << p.X << "," << p.Y << std::endl;
    }
    // With the capture, moves go on arriving while the button is held outside the window; the
    // client point may then be negative or beyond the window's size.
    if (m == WM_LBUTTONDOWN) SetCapture(w);
    if (m == WM_LBUTTONUP) ReleaseCapture();
    // Every message is passed on, the printed ones too; without this, closing the window would not
    // end the loop.
    return QuitOnDestroy(w, m, wp, lp);
  }));
  RunMessageLoop();
}

// The owner spans x from 200 to 500, so the popup at 510 leaves a gap of 10 beside it. Only the
// owner has a procedure that posts the quit message, so the program ends with the owner.
void RunPopup() {
  HWND owner = CreateWindow(Frame("x11check popup", Bounds(200, 200, 300, 200), QuitOnDestroy));
  WindowParams popup;
  popup.className = "TX11CheckMenu";
  popup.owner = owner;
  popup.style = WS_POPUP | WS_BORDER;
  popup.exStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  popup.bounds = Bounds(510, 220, 140, 120);
  // The popup's style lacks WS_VISIBLE, so it is shown here, in the way that leaves the activation
  // where it is, as a menu would.
  ShowWindow(CreateWindow(popup), SW_SHOWNOACTIVATE);
  RunMessageLoop();
}

// Needs at least one word; main tests for that first. Checking here, before the display is opened,
// lets a usage error return 2 even where there is no display. The text of `clipboard set` must be
// one argument, so text with blanks needs quoting in the shell.
bool ValidCommand(const std::vector<std::string>& words) {
  const std::string& command = words[0];
  if (command == "clipboard") {
    return (words.size() == 2 && words[1] == "get") || (words.size() == 3 && words[1] == "set");
  }
  return words.size() == 1 && (command == "monitors" || command == "capture" || command == "popup" ||
                               command == "tray");
}

// Needs an installed presenter. `hold` matters to `clipboard set` alone, and `tray` does not get
// here because main handles it earlier.
int Run(const std::vector<std::string>& words, int hold) {
  const std::string& command = words[0];
  if (command == "monitors" && words.size() == 1) {
    PrintMonitors();
  } else if (command == "clipboard" && words.size() == 2 && words[1] == "get") {
    const std::optional<String> text = GetClipboardText();
    // The program's strings are in code page 1252 and are converted to UTF-8 for output;
    // `clipboard set` converts the other way.
    std::cout << (text ? Cp1252ToUtf8(*text) : std::string("empty")) << "\n";
  } else if (command == "clipboard" && words.size() == 3 && words[1] == "set") {
    SetClipboardText(Utf8ToCp1252(words[2]));
    // Under X11 the owner of a selection delivers its content on request, so the process has to
    // stay and handle messages for others to paste the text.
    Hold(hold);
  } else if (command == "capture" && words.size() == 1) {
    RunCapture();
  } else if (command == "popup" && words.size() == 1) {
    RunPopup();
  } else {
    std::cerr << kUsage;
    return 2;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  std::string display;
  int hold = 10;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Options may stand before or after the command. One without a value falls through to the
    // words: `monitors --display` becomes two words and is refused with the usage text.
    if (arg == "--display" && i + 1 < argc) {
      display = argv[++i];
    } else if (arg == "--hold" && i + 1 < argc) {
      // Text that is no number gives 0, which means no wait.
      hold = std::atoi(argv[++i]);
      if (hold < 0) hold = 0;
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty() || !ValidCommand(words)) {
    std::cerr << kUsage;
    return 2;
  }
  // Branches off before a presenter is created: the tray manager is given the display name and
  // works without the presenter set up below.
  if (words[0] == "tray") return x11check::RunTrayManager(display);
  SetMainThreadId();
  std::string reason;
  std::unique_ptr<TPresenter> presenter = CreateX11Presenter(display, reason);
  if (!presenter) {
    std::cerr << "x11check: " << reason << "\n";
    return 1;
  }
  // Ownership moves to the window system here, so `presenter` is empty afterwards.
  SetPresenter(std::move(presenter));
  const int status = Run(words, hold);
  // Removes the presenter while main is still running, whatever status Run returned, and not
  // during the destruction of static objects.
  SetPresenter(nullptr);
  return status;
}

// fontconfig and Xlib keep process-lifetime caches that they never free; LeakSanitizer builds leave them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libX11.so\n"; }
