// TCallTimerForm: a small stopwatch window for timing a call by hand. Each one has its own taskbar entry, starts
// above the other windows ("&Always on Top" in its details pane takes it out of that band), shows the elapsed time
// as hours, minutes and seconds, logs its starts, stops and resets in the details pane, and frees itself when
// closed.
//
// Time is the injectable clock's 32-bit tick count; every difference is taken modulo 2^32, so a run across the
// tick count's wrap measures what it lasted. The elapsed time is the runs already ended (`Accumulated`) plus the
// current one up to the last timer tick; only the once-a-second timer refreshes the display, so a button's effect
// shows at the next tick. Hours are not limited to a day. While the window is minimised its caption carries the
// time, so the taskbar entry shows it.
//
// Ownership: a form with an owner (the application) like every form; the close action frees it, so nobody keeps a
// pointer to it past its close. User-interface thread only.
#pragma once

#include <cstdint>

#include "app/dialogs/forms_c.h"
#include "platform/forms/stdctrls.h"
#include "platform/winsys/ttimer.h"

namespace qv {

class TCallTimerForm : public TFormTaskbarC {
public:
  static constexpr int kHelpContext = 601;
  static constexpr int kClosedHeight = 110;
  static constexpr int kOpenHeight = 220;

  explicit TCallTimerForm(TComponent* owner);
  String ClassName() const override { return "TCallTimerForm"; }

  // The display text of `ms` milliseconds: hours:minutes:seconds with at least two digits each.
  static String ElapsedText(std::uint32_t ms);

  TEdit* ElapsedEdit;
  TButton* ToggleBtn;
  TButton* ResetBtn;
  TButton* OkBtn;
  TButton* DetailBtn;
  TMemo* DetailMemo;
  TCheckBox* OnTopCB;
  TButton* HelpBtn;
  TTimer* CallTimer;

  void UpdateDisplay();
  void ToggleBtnClick();
  void ResetBtnClick();
  void CallTimerTimer();
  void DetailBtnClick();

private:
  void BuildControls();
  // `prefix` and the clock's date and time in the default date-time text, as a line of the details.
  void Log(const String& prefix);

  std::uint32_t accumulated_ = 0;
  std::uint32_t startTick_ = 0;
  std::uint32_t lastTick_ = 0;
  bool detailsShown_ = false;
};

} // namespace qv
