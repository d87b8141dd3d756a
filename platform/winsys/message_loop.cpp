#include "platform/winsys/message_loop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/rtl/thread.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/input.h"
#include "platform/winsys/observers.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

constexpr std::uint32_t kMinimumTimerMs = 10;
// Thread timers get ids from here up, far from the small ids windows choose for themselves.
constexpr std::uintptr_t kFirstThreadTimerId = 0x8000;

struct Timer {
  HWND window = nullptr;
  std::uintptr_t id = 0;
  std::int64_t intervalMs = 0;
  std::int64_t dueMs = 0;
  TIMERPROC callback;
};

void WakeLoop();

struct Queue {
  Queue() { SetWakeMainThread(WakeLoop); }

  std::mutex mutex;
  std::condition_variable changed;
  // Guarded by mutex: posted messages, the quit request, the wake flag and the post counter.
  std::deque<TMsg> posted;
  bool quitPending = false;
  int quitCode = 0;
  // Starts set: a worker may queue a call-over before this queue has installed its wake hook, and that wake-up is
  // lost; the first wait then returns at once so the loop looks for call-overs again.
  bool woken = true;
  std::uint64_t postCount = 0;
  // Main thread only.
  std::uint64_t postCountSeen = 0;
  std::vector<Timer> timers;
  std::uintptr_t lastThreadTimerId = kFirstThreadTimerId - 1;
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

void WakeLoop() {
  Queue& queue = TheQueue();
  {
    std::lock_guard guard(queue.mutex);
    queue.woken = true;
  }
  queue.changed.notify_all();
}

// Main thread only: a call-over ran since the last WaitMessage, which then must not wait (the call-over may
// have been what the waiting loop is waiting for).
bool callOverServed = false;

// Main thread only: the presenter reported something from the display since the last WaitMessage (input, a move,
// activation), which then must not wait either: a report need not leave a message in the queue.
bool displayReported = false;

void PumpDisplay() {
  if (PumpPresenter()) displayReported = true;
  if (PumpEventSources()) displayReported = true;
}

// Runs the waiting call-overs; an exception one of them lets escape goes to the application handler.
bool RunCallOvers() {
  bool served = true;
  try {
    served = IsMainThread() && CheckSynchronize(0);
  } catch (...) {
    HandleException(std::current_exception());
  }
  if (served) callOverServed = true;
  return served;
}

bool Matches(const TMsg& msg, HWND window, UINT filterMin, UINT filterMax) {
  if (window && msg.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

bool TakePosted(Queue& queue, TMsg& msg, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  std::lock_guard guard(queue.mutex);
  queue.postCountSeen = queue.postCount;
  for (auto it = queue.posted.begin(); it != queue.posted.end();) {
    if (it->hwnd && !IsWindow(it->hwnd)) {
      it = queue.posted.erase(it);
      continue;
    }
    if (Matches(*it, window, filterMin, filterMax)) {
      msg = *it;
      if (remove) queue.posted.erase(it);
      return true;
    }
    ++it;
  }
  return false;
}

bool TakeQuit(Queue& queue, TMsg& msg, bool remove) {
  std::lock_guard guard(queue.mutex);
  if (queue.quitPending) {
    msg = TMsg{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetClock().TickCount(), GetCursorPos()};
    if (remove) queue.quitPending = false;
    return true;
  }
  return false;
}

bool TakeTimer(Queue& queue, TMsg& msg, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  std::erase_if(queue.timers, [](const Timer& timer) { return timer.window && !IsWindow(timer.window); });
  const std::int64_t now = GetClock().MonotonicMs();
  Timer* earliest = nullptr;
  for (Timer& timer : queue.timers) {
    TMsg candidate{timer.window, WM_TIMER, timer.id, 0, 0};
    if (timer.dueMs > now || !Matches(candidate, window, filterMin, filterMax)) continue;
    if (!earliest || timer.dueMs < earliest->dueMs) earliest = &timer;
  }
  if (!earliest) return false;
  msg = TMsg{earliest->window, WM_TIMER, earliest->id, 0, GetClock().TickCount(), GetCursorPos()};
  if (remove) {
    // Missed intervals are merged into this one message; the rhythm of the timer is kept.
    const std::int64_t missed = (now - earliest->dueMs) / earliest->intervalMs;
    earliest->dueMs += (missed + 1) * earliest->intervalMs;
  }
  return true;
}

bool Take(TMsg& msg, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  Queue& queue = TheQueue();
  // Posted messages, then input, the quit request, paints and timers: the platform's order. Routing input that
  // yields no message may post one (a mouse-leave), which then comes before the rest.
  if (!TakePosted(queue, msg, window, filterMin, filterMax, remove) &&
      !TakeInputMessage(msg, window, filterMin, filterMax, remove) &&
      !TakePosted(queue, msg, window, filterMin, filterMax, remove) && !TakeQuit(queue, msg, remove) &&
      !TakePaintMessage(msg, window, filterMin, filterMax) &&
      !TakeTimer(queue, msg, window, filterMin, filterMax, remove)) {
    return false;
  }
  if (remove) NoteMessageTaken(msg);
  NotifyGetMessageObservers(msg, remove);
  return true;
}

// Blocks until something new is posted, the loop is woken (a call-over, the display), or the earliest timer falls
// due. The presenter shows what was drawn first, and nothing blocks when the display sent something meanwhile:
// then the answer is true.
bool Wait() {
  if (PresentBeforeWait() || PumpEventSourcesBeforeWait()) return true;
  Queue& queue = TheQueue();
  std::int64_t timeoutMs = -1;
  if (!queue.timers.empty()) {
    const auto earliest = std::min_element(queue.timers.begin(), queue.timers.end(),
                                           [](const Timer& a, const Timer& b) { return a.dueMs < b.dueMs; });
    timeoutMs = std::max<std::int64_t>(0, earliest->dueMs - GetClock().MonotonicMs());
  }
  std::unique_lock lock(queue.mutex);
  GetClock().WaitFor(queue.changed, lock, timeoutMs, [&queue] {
    return queue.woken || queue.quitPending || queue.postCount != queue.postCountSeen;
  });
  queue.woken = false;
  return false;
}

Timer* FindTimer(Queue& queue, HWND window, std::uintptr_t id) {
  for (Timer& timer : queue.timers) {
    if (timer.window == window && timer.id == id) return &timer;
  }
  return nullptr;
}

// Dispatches one message under the application exception handler.
void DispatchGuarded(const TMsg& msg) {
  try {
    DispatchMessage(msg);
  } catch (...) {
    HandleException(std::current_exception());
  }
}

// A nested loop's handling of one taken message: WM_QUIT is posted again for the loop outside (answers false);
// anything else is translated and dispatched.
bool DeliverNested(TMsg& msg) {
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  TranslateMessage(msg);
  DispatchGuarded(msg);
  return true;
}

} // namespace

void WakeMessageLoop() { WakeLoop(); }

bool PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window && !IsWindow(window)) return false;
  Queue& queue = TheQueue();
  {
    std::lock_guard guard(queue.mutex);
    queue.posted.push_back(TMsg{window, message, wParam, lParam, GetClock().TickCount(), GetCursorPos()});
    ++queue.postCount;
  }
  queue.changed.notify_all();
  return true;
}

bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(window)) return false;
  if (!IsMainThread()) return PostMessage(window, message, wParam, lParam);
  SendMessage(window, message, wParam, lParam);
  return true;
}

void PostQuitMessage(int exitCode) {
  Queue& queue = TheQueue();
  {
    std::lock_guard guard(queue.mutex);
    queue.quitPending = true;
    queue.quitCode = exitCode;
  }
  queue.changed.notify_all();
}

bool GetMessage(TMsg& msg, HWND window, UINT filterMin, UINT filterMax) {
  for (;;) {
    RunCallOvers();
    PumpDisplay();
    if (Take(msg, window, filterMin, filterMax, true)) return msg.message != WM_QUIT;
    Wait();
  }
}

bool PeekMessage(TMsg& msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  RunCallOvers();
  PumpDisplay();
  return Take(msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0);
}

void WaitMessage() {
  for (;;) {
    RunCallOvers();
    PumpDisplay();
    if (std::exchange(callOverServed, false) || std::exchange(displayReported, false)) return;
    TMsg msg;
    Queue& queue = TheQueue();
    const std::uint64_t seenBefore = queue.postCountSeen;
    const bool timerDue = TakeTimer(queue, msg, nullptr, 0, 0, false);
    bool fresh = false;
    {
      std::lock_guard guard(queue.mutex);
      fresh = queue.quitPending || queue.postCount != seenBefore;
    }
    if (timerDue || fresh || Wait()) return;
  }
}

LRESULT DispatchMessage(const TMsg& msg) {
  if (msg.message == WM_TIMER) {
    Timer* timer = FindTimer(TheQueue(), msg.hwnd, msg.wParam);
    if (timer && timer->callback) {
      const TIMERPROC callback = timer->callback;
      callback(msg.hwnd, WM_TIMER, msg.wParam, GetClock().TickCount());
      return 0;
    }
  }
  if (!msg.hwnd) return 0;
  return DeliverMessage(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, std::uint32_t elapseMs, TIMERPROC callback) {
  if (window && !IsWindow(window)) return 0;
  Queue& queue = TheQueue();
  Timer* timer = FindTimer(queue, window, id);
  if (!timer) {
    if (!window) id = ++queue.lastThreadTimerId;
    timer = &queue.timers.emplace_back(Timer{window, id, 0, 0, {}});
  }
  timer->intervalMs = std::max(elapseMs, kMinimumTimerMs);
  timer->dueMs = GetClock().MonotonicMs() + timer->intervalMs;
  timer->callback = std::move(callback);
  return id;
}

std::optional<std::int64_t> NextTimerDueMs() {
  std::optional<std::int64_t> earliest;
  for (const Timer& timer : TheQueue().timers) {
    if (timer.window && !IsWindow(timer.window)) continue;
    if (!earliest || timer.dueMs < *earliest) earliest = timer.dueMs;
  }
  return earliest;
}

bool KillTimer(HWND window, std::uintptr_t id) {
  return std::erase_if(TheQueue().timers, [&](const Timer& timer) {
           return timer.window == window && timer.id == id;
         }) > 0;
}

bool ProcessMessages() {
  TMsg msg;
  while (PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
    if (!DeliverNested(msg)) return false;
  }
  return true;
}

bool RunModalLoop(const std::function<bool()>& done) {
  TMsg msg;
  while (!done()) {
    if (!PeekMessage(msg, nullptr, 0, 0, PM_REMOVE)) {
      WaitMessage();
      continue;
    }
    if (!DeliverNested(msg)) return false;
  }
  return true;
}

int RunMessageLoop() {
  TMsg msg;
  while (GetMessage(msg)) {
    TranslateMessage(msg);
    DispatchGuarded(msg);
  }
  return static_cast<int>(msg.wParam);
}

} // namespace qv
