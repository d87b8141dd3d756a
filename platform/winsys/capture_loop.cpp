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
    if (!GetMessage(msg)) {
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
