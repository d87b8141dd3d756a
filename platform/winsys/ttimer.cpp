/*
 * Calls a handler at a set interval, using WM_TIMER messages that arrive at a hidden window. The
 * setters pass through UpdateTimer, which rearms the timer, and WndProc turns a tick into a
 * handler call.
 */
#include "platform/winsys/ttimer.h"

#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {
constexpr std::uintptr_t kTimerId = 1;
}

TTimer::TTimer(TComponent* owner) : TComponent(owner), window_(AllocateHWnd([this](TMessage& msg) { WndProc(msg); })) {}

TTimer::~TTimer() {
  KillTimer(window_, kTimerId);
  DeallocateHWnd(window_);
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  UpdateTimer();
}

void TTimer::SetInterval(std::uint32_t interval) {
  if (interval == interval_) return;
  interval_ = interval;
  UpdateTimer();
}

void TTimer::SetOnTimer(TTimerEvent handler) {
  onTimer_ = std::move(handler);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  // The running timer goes first, so a disabled, zero-interval or handlerless state leaves none
  // behind and a restart counts a full interval.
  KillTimer(window_, kTimerId);
  if (enabled_ && interval_ != 0 && onTimer_) SetTimer(window_, kTimerId, interval_);
}

void TTimer::WndProc(TMessage& msg) {
  if (msg.Msg != WM_TIMER) {
    msg.Result = DefWindowProc(window_, msg.Msg, msg.WParam, msg.LParam);
    return;
  }
  // A copy, so that the handler may replace itself or free nothing it still runs.
  if (const TTimerEvent handler = onTimer_) handler(*this);
}

} // namespace qv
