// TTimer: the timer component. While enabled with a non-zero interval and a handler, it calls OnTimer every
// Interval milliseconds of the injectable clock, from the message loop.
//
// The component owns a hidden window (AllocateHWnd) that receives its WM_TIMER; destroying the component stops
// the timer. Changing Interval, Enabled or OnTimer restarts the interval, so disabling and enabling again makes
// the next tick come one full interval later. Main (GUI) thread only. An exception escaping OnTimer goes to the
// application exception handler through the loop that dispatched the tick.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/winsys/messages.h"

namespace qv {

class TTimer {
public:
  using TTimerEvent = std::function<void(TTimer& sender)>;

  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  std::uint32_t Interval() const { return interval_; }
  void SetInterval(std::uint32_t interval);
  const TTimerEvent& OnTimer() const { return onTimer_; }
  void SetOnTimer(TTimerEvent handler);

private:
  void UpdateTimer();
  void WndProc(TMessage& msg);

  bool enabled_ = true;
  std::uint32_t interval_ = 1000;
  TTimerEvent onTimer_;
  HWND window_ = nullptr;
};

} // namespace qv
