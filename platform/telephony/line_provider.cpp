/*
 * Holds the process's current provider and carries provider events to a program's callback. Post
 * and Schedule only record work and ask the hidden window for a message; WndProc does the work
 * later, one event or action per message, so a callback never runs inside the call that caused it.
 */
#include "platform/telephony/line_provider.h"

#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {

namespace {

constexpr UINT kDeliverEvent = WM_USER + 1;

std::shared_ptr<LineServiceProvider>& CurrentProvider() {
  static std::shared_ptr<LineServiceProvider> provider;
  return provider;
}

} // namespace

std::shared_ptr<LineServiceProvider> GetLineServiceProvider() {
  std::shared_ptr<LineServiceProvider>& provider = CurrentProvider();
  if (!provider) provider = std::make_shared<SimulatedProvider>();
  return provider;
}

std::shared_ptr<LineServiceProvider> SetLineServiceProvider(std::shared_ptr<LineServiceProvider> provider) {
  // Moving from the shared pointer leaves the slot null, and the caller's copy keeps the old
  // provider alive.
  std::shared_ptr<LineServiceProvider> previous = std::move(CurrentProvider());
  CurrentProvider() = std::move(provider);
  return previous;
}

LineCallbackQueue::LineCallbackQueue(LINECALLBACK callback) : callback_(std::move(callback)) {
  window_ = AllocateHWnd([this](TMessage& message) { WndProc(message); });
}

LineCallbackQueue::~LineCallbackQueue() { DeallocateHWnd(window_); }

void LineCallbackQueue::Post(DWORD_PTR device, DWORD message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2, DWORD_PTR param3) {
  // The event is queued before its message is posted; the message only says that one is waiting,
  // as its parameters could not hold all six values.
  events_.push_back({device, message, instance, param1, param2, param3});
  PostMessage(window_, kDeliverEvent);
}

void LineCallbackQueue::Schedule(std::uint32_t ms, std::function<void()> action) {
  // Each action gets a new id, so a late timer message finds no entry rather than another action.
  const std::uintptr_t id = nextTimer_++;
  scheduled_[id] = std::move(action);
  SetTimer(window_, id, ms);
}

void LineCallbackQueue::WndProc(TMessage& message) {
  // Whatever runs below may destroy this queue: take what is needed first and touch no member afterwards.
  if (message.Msg == kDeliverEvent) {
    if (events_.empty()) return;
    const Event event = events_.front();
    events_.pop_front();
    // A copy, because later events still need the member.
    const LINECALLBACK callback = callback_;
    if (callback) callback(event.device, event.message, event.instance, event.param1, event.param2, event.param3);
  } else if (message.Msg == WM_TIMER) {
    // Window timers repeat until killed; this makes the action run once.
    KillTimer(window_, message.WParam);
    const auto found = scheduled_.find(message.WParam);
    if (found == scheduled_.end()) return;
    const std::function<void()> action = std::move(found->second);
    scheduled_.erase(found);
    action();
  } else {
    message.Result = DefWindowProc(window_, message.Msg, message.WParam, message.LParam);
  }
}

} // namespace qv
