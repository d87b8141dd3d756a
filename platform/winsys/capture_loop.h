// The capture loops of the window system (scroll-bar tracking, the move and size loop, the popup menu): a nested
// loop that holds the mouse capture and may run timers, with one exit rule for all of them.
//
// A `CaptureLoop` takes the capture for its window when made and, whatever way the loop ends (its own end, the
// capture taken away, WM_QUIT, the window destroyed, an exception thrown by a handler it called), releases the
// capture if the window still holds it and kills every timer it set. `Run` takes messages until the step function
// answers `End`, the window loses the capture or stops being a window, or WM_QUIT arrives (posted again for the loop
// outside); messages the step answers `Dispatch` for are translated and dispatched as usual, and exceptions they
// raise leave the loop (after the guard has done its work) for the loop outside. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/winsys/messages.h"

namespace qv {

enum class LoopStep { Dispatch, Consumed, End };
enum class LoopExit { Ended, CaptureLost, Quit };

class CaptureLoop {
public:
  explicit CaptureLoop(HWND window);
  ~CaptureLoop();
  CaptureLoop(const CaptureLoop&) = delete;
  CaptureLoop& operator=(const CaptureLoop&) = delete;

  // Starts or restarts a timer of the loop's window; it dies with the loop at the latest.
  void SetTimer(std::uintptr_t id, std::uint32_t elapseMs);
  void KillTimer(std::uintptr_t id);

  LoopExit Run(const std::function<LoopStep(const TMsg&)>& step);

private:
  HWND window_;
  std::vector<std::uintptr_t> timers_;
};

} // namespace qv
