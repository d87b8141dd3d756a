#include "platform/winsys/capture_loop.h"

#include <algorithm>
#include <exception>

#include "platform/winsys/exception_handler.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {

CaptureLoop::CaptureLoop(HWND window) : window_(window) { SetCapture(window); }

CaptureLoop::~CaptureLoop() {
  for (std::uintptr_t id : timers_) qv::KillTimer(window_, id);
  // Releasing sends WM_CAPTURECHANGED; what its handler throws cannot leave a destructor.
  try {
    if (GetCapture() == window_) ReleaseCapture();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

void CaptureLoop::SetTimer(std::uintptr_t id, std::uint32_t elapseMs) {
  if (qv::SetTimer(window_, id, elapseMs) && std::find(timers_.begin(), timers_.end(), id) == timers_.end()) {
    timers_.push_back(id);
  }
}

void CaptureLoop::KillTimer(std::uintptr_t id) {
  qv::KillTimer(window_, id);
  std::erase(timers_, id);
}

LoopExit CaptureLoop::Run(const std::function<LoopStep(const TMsg&)>& step) {
  TMsg msg;
  while (GetCapture() == window_ && IsWindow(window_)) {
    // Waiting wakes for whatever the display or an event source reported, not only for a message, so that a
    // capture taken away meanwhile (no message tells of it) ends the loop.
    if (!PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
      if (GetCapture() == window_ && IsWindow(window_)) WaitMessage();
      continue;
    }
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return LoopExit::Quit;
    }
    switch (step(msg)) {
      case LoopStep::End: return LoopExit::Ended;
      case LoopStep::Consumed: break;
      case LoopStep::Dispatch:
        TranslateMessage(msg);
        DispatchMessage(msg);
        break;
    }
  }
  return LoopExit::CaptureLost;
}

} // namespace qv
