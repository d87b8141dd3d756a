// Test support: openbox as the window manager of a test's display, started with the test and ended with it. Ready
// once the window manager manages windows: it owns the display's WM_S0 selection, and a window of the helper's own,
// mapped, has been given a WM_STATE (openbox takes the selection before it has started: a window mapped in between
// may never be managed). `Started()` is false when openbox is missing or did not take the display.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qv::testing {

class WindowManager {
public:
  explicit WindowManager(const std::string& display) {
    std::string variable = "DISPLAY=" + display;
    std::vector<char*> env{variable.data(), nullptr};
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    if (::posix_spawnp(&pid_, "openbox", nullptr, nullptr, const_cast<char**>(argv), env.data()) != 0) {
      pid_ = -1;
      return;
    }
    ready_ = WaitUntilManaging(display);
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool Started() const { return ready_; }

private:
  // Waits (real-time bound) until the window manager owns WM_S0 and manages a probe window, or its process ended.
  bool WaitUntilManaging(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return false;
    const Atom selection = XInternAtom(display, "WM_S0", False);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool managing = false;
    for (int turn = 0; !(managing = Owned(display, selection) && Managed(display, probe, wmState)); ++turn) {
      if (std::chrono::steady_clock::now() >= until) break;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      // A map request the manager met while it was starting may be lost: the probe is mapped again now and then.
      if (turn % 40 == 0 && Owned(display, selection)) {
        XUnmapWindow(display, probe);
        XMapWindow(display, probe);
      }
      XSync(display, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XDestroyWindow(display, probe);
    XCloseDisplay(display);
    return managing;
  }

  static bool Owned(Display* display, Atom selection) { return XGetSelectionOwner(display, selection) != None; }

  static bool Managed(Display* display, Window window, Atom wmState) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return count > 0;
  }

  pid_t pid_ = -1;
  bool ready_ = false;
};

} // namespace qv::testing
