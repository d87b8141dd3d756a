// Shared fixture of the window-system tests: a virtual clock, a recording exception handler, and a clean queue
// and window set before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/message_recorder.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"

namespace qv::testing {

// Only the messages a test is about, in order.
inline std::vector<UINT> Only(const MessageRecorder& recorder, std::initializer_list<UINT> wanted) {
  std::vector<UINT> result;
  for (UINT message : recorder.Numbers()) {
    if (std::find(wanted.begin(), wanted.end(), message) != wanted.end()) result.push_back(message);
  }
  return result;
}

class WinsysTest : public ::testing::Test {
protected:
  void SetUp() override {
    previousHandler_ = SetExceptionHandler([this](const Exception& e) { errors.push_back(e.Message()); });
    ResetScreenAndInput();
    Drain();
  }
  void TearDown() override {
    for (HWND window : windows_) DestroyWindow(window);
    ResetScreenAndInput();
    Drain();
    SetExceptionHandler(previousHandler_);
  }

  // A window with geometry and styles, destroyed at the end of the test.
  HWND MakeWindow(WindowParams params) {
    HWND window = CreateWindow(std::move(params));
    windows_.push_back(window);
    return window;
  }

  // A top-level window destroyed at the end of the test.
  HWND MakeWindow(const String& className = "TTest", const String& caption = "", WNDPROC proc = {},
                  HWND parent = nullptr) {
    HWND window = CreateWindow({className, caption, parent, nullptr, std::move(proc)});
    windows_.push_back(window);
    return window;
  }

  void Advance(std::int64_t ms) {
    clock.Advance(ms);
    ProcessMessages();
  }

  VirtualClock clock;
  ScopedClock installed{clock};
  std::vector<String> errors;

private:
  static void ResetScreenAndInput() {
    ReleaseCapture();
    SetFocus(nullptr);
    SetApplicationActive(false);
    ResetInput();
    SetMonitors({});
    ResetSystemSettings();
  }

  static void Drain() {
    TMsg msg;
    while (PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  ExceptionHandler previousHandler_;
  std::vector<HWND> windows_;
};

} // namespace qv::testing
