// Popup animation: a popup window slides open from the side it is attached to, or fades in, once it has become
// visible. One animation runs in the process at a time.
//
// The window's finished look is captured once (WM_PRINT into a bitmap). A worker thread follows the injectable
// clock and tells the window's thread which step to show: steps are 0..255 in multiples of 16 (the opacity of a
// fade, the shown part of a slide), at most one step message is on its way at a time, and steps that come while
// one is pending are merged into it. The window's thread draws every step: a slide sets the window region to the
// part shown and copies the image shifted in; a fade sets the layered window's constant alpha (only where the
// screen composes layered windows; elsewhere a fade request slides).
//
// Ending (a paint or erase of the window, the window hidden, a new start, the cursor entering the window's client
// area, the worker's own last message) shows the full window without region and layered style, and moves the
// animation number on: a step message still on its way afterwards is ignored.
//
// The window's thread is the main (GUI) thread; the worker only reads the clock and the cursor, updates the
// shared step atomically and posts messages. Start, step and end run on the main thread only.
#pragma once

#include <cstdint>

#include "platform/rtl/enum_set.h"
#include "platform/winsys/messages.h"

namespace qv {

enum class TTBAnimationDirection { tbadLeft, tbadRight, tbadDown, tbadUp };
using TTBAnimationDirections = TSet<TTBAnimationDirection>;

// The step message (lParam: the animation number; the popup window hands it to TBStepAnimation) and the message
// announcing the end (wParam and lParam 0).
inline constexpr UINT WM_RKQ_STEPANIMATION = WM_USER + 0x555;
inline constexpr UINT WM_RKQ_ANIMATIONENDED = WM_USER + 0x556;

// The worker's decision at `elapsedMs` of an animation lasting `timeMs`, with `currentStep` shown last: stop; show
// `step`; or wait `waitMs` (at least 1) until the next multiple of 16 is due.
struct AnimationTick {
  bool stop = false;
  int step = 0;
  std::int64_t waitMs = 0;
};
AnimationTick AnimationTickAt(std::int64_t elapsedMs, int timeMs, int currentStep);

// Ends any running animation, captures the window, hides it behind an empty region (slide) or shows it with
// alpha 32 (fade), shows it without activating, moving or redrawing it and starts the worker.
void TBStartAnimation(HWND window, int timeMs, bool blend, TTBAnimationDirections directions);
// Draws the step a WM_RKQ_STEPANIMATION announces; one of another animation, or one arriving after the end, does
// nothing. The worker's last message ends the animation.
void TBStepAnimation(const TMessage& message);
// Ends the running animation when it animates `window` (null: whichever runs).
void TBEndAnimation(HWND window);

// Whether an animation runs, and the step its worker has reached (0 when none runs).
bool TBAnimationRunning();
int TBAnimationCurrentStep();

} // namespace qv
