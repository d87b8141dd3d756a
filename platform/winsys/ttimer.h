// TTimer: the timer component. While enabled with a non-zero interval and a handler, it calls OnTimer every
// Interval milliseconds of the injectable clock, from the message loop.
//
// A component: a timer created with an owner is freed with it (and so stops). The component owns a hidden window (AllocateHWnd) that receives its WM_TIMER; destroying the component stops
// the timer. Changing Interval, Enabled or OnTimer restarts the interval, so disabling and enabling again makes
// the next tick come one full interval later. Main (GUI) thread only. An exception escaping OnTimer goes to the
// application exception handler through the loop that dispatched the tick.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/components.h"
#include "platform/winsys/messages.h"

namespace qv {

class TTimer : public TComponent {
public:
  using TTimerEvent = std::function<void(TTimer& sender)>;

  explicit TTimer(TComponent* owner = nullptr);
  ~TTimer() override;

  String ClassName() const override { return "TTimer"; }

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
