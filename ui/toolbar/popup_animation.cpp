/*
 * Fades or slides a popup into view, with a worker thread keeping time and the main thread
 * drawing. TBStartAnimation captures the window into a bitmap, shows it nearly or wholly invisible
 * and starts the worker, which posts step messages back to that window. TBStepAnimation draws the
 * latest step, and TBEndAnimation stops and joins the worker before Finish restores the full
 * window. Messages carry the animation's number, which is raised at each end, so late ones are
 * ignored.
 */
#include "ui/toolbar/popup_animation.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/canvas/graphics.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/muldiv.h"
#include "platform/winsys/input.h"
#include "platform/winsys/layered.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

constexpr int kStepQuantum = 16;
constexpr int kFullStep = 255;
constexpr int kFirstFadeStep = 32;
// No size, no move, no z-order, no redraw, no activation, show, no owner z-order, asynchronous.
constexpr UINT kShowFlags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE |
                            SWP_SHOWWINDOW | SWP_NOOWNERZORDER | SWP_ASYNCWINDOWPOS;
constexpr LPARAM kPrintFlags = PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN;

// What the worker and the window's thread share. `terminate` is guarded by the mutex; the rest is atomic.
struct WorkerShared {
  std::mutex mutex;
  std::condition_variable wake;
  bool terminate = false;
  std::atomic<bool> finished = false;
  // Written by the worker and read when drawing, so a slow main thread skips steps instead of
  // falling behind.
  std::atomic<int> currentStep = 0;
  // 1 while a step message is on its way, which keeps the window from being flooded.
  std::atomic<int> stepPending = 0;
};

struct WorkerParams {
  HWND window;
  int timeMs;
  // Taken when the window was shown, so that the time the thread takes to start counts.
  std::int64_t startMs;
  TRect exitRect;
  TPoint cursor;
  LPARAM number;
};

// Holds the mutex throughout except while waiting, when the condition variable releases it; that
// is when another thread can set `terminate`.
void RunWorker(const std::shared_ptr<WorkerShared>& shared, WorkerParams params) {
  Clock& clock = GetClock();
  std::unique_lock lock(shared->mutex);
  while (!shared->terminate) {
    const std::int64_t now = clock.MonotonicMs();
    const AnimationTick tick = AnimationTickAt(now - params.startMs, params.timeMs, shared->currentStep);
    if (tick.stop) break;
    const TPoint cursor = GetCursorPos();
    if (cursor != params.cursor) {
      // Moving the pointer into the popup's client area ends the animation early. A pointer that
      // rested there from the start does not.
      if (params.exitRect.Contains(cursor.X, cursor.Y)) break;
      params.cursor = cursor;
    }
    if (tick.waitMs > 0) {
      // Until the time this reading gave: the clock may have moved on since.
      clock.WaitUntil(shared->wake, lock, now + tick.waitMs, [&shared] { return shared->terminate; });
      continue;
    }
    shared->currentStep = tick.step;
    if (shared->stepPending.exchange(1) == 0) {
      SendNotifyMessage(params.window, WM_RKQ_STEPANIMATION, 0, params.number);
    }
  }
  shared->finished = true;
  lock.unlock();
  // Sent whatever stepPending says, so that the window always learns of the end. The call does not
  // wait for the window's thread, which may itself be waiting to join this one.
  SendNotifyMessage(params.window, WM_RKQ_STEPANIMATION, 0, params.number);
}

// The running animation; touched on the main thread only.
struct Animation {
  HWND window = nullptr;
  bool blend = false;
  TTBAnimationDirections directions;
  TSize size{};
  HDC screenDC = nullptr;
  std::unique_ptr<TBitmap> image;
  std::shared_ptr<WorkerShared> shared;
  std::thread worker;
  bool running = false;
};

struct AnimationState {
  AnimationState() = default;
  AnimationState(const AnimationState&) = delete;
  AnimationState& operator=(const AnimationState&) = delete;
  // At process end only the worker is stopped: the windows are gone or going.
  ~AnimationState() {
    // Destroying a thread that is still joinable would terminate the process.
    if (!current.worker.joinable()) return;
    {
      std::lock_guard guard(current.shared->mutex);
      current.shared->terminate = true;
    }
    current.shared->wake.notify_all();
    current.worker.join();
  }

  Animation current;
  LPARAM number = 0;
};

AnimationState& State() {
  static AnimationState state;
  return state;
}

// Shows the full window again and lets go of the captured image and the window's DC.
void Finish(Animation& animation) {
  const HWND window = animation.window;
  if (IsWindow(window)) {
    if (animation.blend) {
      SetWindowLongPtr(window, GWL_EXSTYLE, GetWindowLongPtr(window, GWL_EXSTYLE) & ~LONG_PTR{WS_EX_LAYERED});
    } else {
      // Removing the region lets the whole window show again.
      SetWindowRgn(window, std::nullopt, false);
    }
    if (animation.screenDC != nullptr && animation.image) {
      animation.screenDC->BitBlt(0, 0, animation.size.cx, animation.size.cy, &animation.image->DC(), 0, 0, SRCCOPY);
    }
  }
  if (animation.screenDC != nullptr) ReleaseDC(window, animation.screenDC);
  // The worker must be joined or never started by now, since assigning over a joinable thread
  // terminates the process. The state is cleared before the message goes out, so its handler finds
  // no animation running.
  animation = Animation{};
  SendNotifyMessage(window, WM_RKQ_ANIMATIONENDED, 0, 0);
}

void DrawSlide(const Animation& animation, int step) {
  const int width = animation.size.cx;
  const int height = animation.size.cy;
  // Offset of the image for this step. For a width of 200 at step 51, 40 pixels show: sliding
  // right gives -160, so the image's right end appears at the left edge, and sliding left gives
  // 160.
  const auto shift = [step](int length, bool fromStart, bool fromEnd) {
    if (fromStart) return MulDiv(step, length, kFullStep) - length;
    if (fromEnd) return length - MulDiv(step, length, kFullStep);
    return 0;
  };
  const int dx = shift(width, animation.directions.Contains(TTBAnimationDirection::tbadRight),
                       animation.directions.Contains(TTBAnimationDirection::tbadLeft));
  const int dy = shift(height, animation.directions.Contains(TTBAnimationDirection::tbadDown),
                       animation.directions.Contains(TTBAnimationDirection::tbadUp));
  SetWindowRgn(animation.window, TRegion(TRect{dx, dy, dx + width, dy + height}), false);
  animation.screenDC->BitBlt(dx, dy, width, height, &animation.image->DC(), 0, 0, SRCCOPY);
}

} // namespace

// Turns elapsed time into a step from 0 to 255, rounded down to a multiple of 16. With 255 ms in
// all and step 32 shown, 40 ms still rounds to 32, so the answer is to wait 48 - 40 = 8 ms; at 48
// ms it is step 48. The last step drawn is 240, and the stop then brings the full window.
AnimationTick AnimationTickAt(std::int64_t elapsedMs, int timeMs, int currentStep) {
  if (elapsedMs >= timeMs) return {.stop = true};
  const int step = MulDiv(kFullStep, static_cast<int>(std::max<std::int64_t>(elapsedMs, 0)), timeMs);
  if (step < 0) return {.stop = true};
  const int rounded = step / kStepQuantum * kStepQuantum;
  if (rounded >= kFullStep) return {.stop = true};
  if (rounded <= currentStep) {
    return {.waitMs = std::max(1, MulDiv(timeMs, currentStep + kStepQuantum - step, kFullStep))};
  }
  return {.step = rounded};
}

void TBStartAnimation(HWND window, int timeMs, bool blend, TTBAnimationDirections directions) {
  // There is a single animation slot, so whatever still runs is finished first.
  TBEndAnimation(nullptr);
  AnimationState& state = State();
  Animation& animation = state.current;
  TRect windowRect{};
  TRect client{};
  if (!GetWindowRect(window, windowRect) || !GetClientRect(window, client)) return;
  animation.window = window;
  animation.blend = blend && LayeredWindowsComposed();
  animation.directions = directions;
  animation.size = {windowRect.Width(), windowRect.Height()};
  animation.shared = std::make_shared<WorkerShared>();
  WorkerParams params{window, timeMs, 0, MapWindowRect(window, nullptr, client), GetCursorPos(), ++state.number};

  animation.screenDC = GetDCEx(window, nullptr, DCX_WINDOW | DCX_CACHE);
  animation.image = std::make_unique<TBitmap>(animation.size.cx, animation.size.cy);
  // The window paints itself, frame and children included, into the bitmap before it is shown.
  SendMessage(window, WM_PRINT, reinterpret_cast<WPARAM>(&animation.image->DC()), kPrintFlags);

  if (animation.blend) {
    SetWindowLongPtr(window, GWL_EXSTYLE, GetWindowLongPtr(window, GWL_EXSTYLE) | WS_EX_LAYERED);
    // The fade is shown at this opacity straight away, so the worker's first step is 48.
    animation.shared->currentStep = kFirstFadeStep;
    const TPoint position{windowRect.Left, windowRect.Top};
    const TPoint origin{0, 0};
    BLENDFUNCTION blendFunction;
    blendFunction.SourceConstantAlpha = kFirstFadeStep;
    UpdateLayeredWindow(window, nullptr, &position, &animation.size, &animation.image->DC(), &origin, 0,
                        &blendFunction, ULW_ALPHA);
  } else {
    // An empty region keeps the window invisible once shown, until DrawSlide uncovers part of it.
    SetWindowRgn(window, TRegion(), false);
  }
  SetWindowPos(window, nullptr, 0, 0, 0, 0, kShowFlags);
  // Taken after the capture and the show, so that slow painting does not use up the animation's
  // time.
  params.startMs = GetClock().MonotonicMs();

  // Until the worker runs, ending requests (the capture's erase, the show) find nothing to end.
  try {
    animation.worker = std::thread(RunWorker, animation.shared, params);
    animation.running = true;
  } catch (const std::system_error&) {
    // Without a worker the window is simply shown in full at once.
    ++state.number;
    Finish(animation);
  }
}

void TBStepAnimation(const TMessage& message) {
  AnimationState& state = State();
  Animation& animation = state.current;
  // A message left from an earlier animation carries an old number and must not touch the present
  // one.
  if (!animation.running || message.LParam != state.number) return;
  if (animation.shared->finished) {
    TBEndAnimation(animation.window);
    return;
  }
  const int step = animation.shared->currentStep;
  if (animation.blend) {
    BLENDFUNCTION blendFunction;
    blendFunction.SourceConstantAlpha = static_cast<std::uint8_t>(step);
    UpdateLayeredWindow(animation.window, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &blendFunction,
                        ULW_ALPHA);
  } else {
    DrawSlide(animation, step);
  }
  // Cleared after drawing, so the worker sends the next message only once this step is on screen.
  animation.shared->stepPending = 0;
}

// Ends the running animation if it belongs to `window`, or whichever runs when `window` is null.
void TBEndAnimation(HWND window) {
  AnimationState& state = State();
  Animation& animation = state.current;
  if (!animation.running || (window != nullptr && window != animation.window)) return;
  {
    std::lock_guard guard(animation.shared->mutex);
    animation.shared->terminate = true;
  }
  animation.shared->wake.notify_all();
  // The mutex is already free here; the worker needs it to wake and see `terminate`, so joining
  // under the lock would hang.
  if (animation.worker.joinable()) animation.worker.join();
  ++state.number;
  Finish(animation);
}

bool TBAnimationRunning() { return State().current.running; }

int TBAnimationCurrentStep() {
  const Animation& animation = State().current;
  // `shared` is null while nothing runs, hence the test first.
  return animation.running ? animation.shared->currentStep.load() : 0;
}

} // namespace qv
