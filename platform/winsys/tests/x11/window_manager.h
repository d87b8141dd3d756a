// Test support: openbox as the window manager of a test's display, started with the test and ended with it. Ready
// once the window manager owns the display's WM_S0 selection (it manages windows from then on); `Started()` is
// false when openbox is missing or did not take the display.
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
  // Waits (real-time bound) until the window manager owns WM_S0, or its process ended.
  bool WaitUntilManaging(const std::string& name) {
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) return false;
    const Atom selection = XInternAtom(display, "WM_S0", False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool managing = false;
    while (!(managing = XGetSelectionOwner(display, selection) != None) && std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XCloseDisplay(display);
    return managing;
  }

  pid_t pid_ = -1;
  bool ready_ = false;
};

} // namespace qv::testing
