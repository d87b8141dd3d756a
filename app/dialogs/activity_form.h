// The modem log window: a small window above the others, with a taskbar entry of its own, that shows the serial
// port's traffic of the last incoming call in passthrough mode (the modem's text and the commands written to it) and
// copies it to the clipboard. The program's window fills it from the telephony messages: `ClearLog` and `AddLine`
// when a passthrough call is offered and ends, `AddLine` with each piece of modem log.
//
// The text is kept in a `TModemActivity`, so it is capped like the telephony object's own: once it would exceed the
// cap the oldest whole lines are dropped, and the memo always shows exactly that text. A line is added as a memo
// adds one: after a line break when the text does not end in one, then the line and CR LF.
//
// Ownership: a form with an owner like every form; the program makes it once and keeps it, closing only hides it.
// User-interface thread only.
#pragma once

#include <string_view>

#include "app/dialogs/forms_c.h"
#include "app/telephony/modem_activity.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TActivityForm : public TFormTaskbarC {
public:
  static constexpr int kClientWidth = 362;
  static constexpr int kClientHeight = 283;
  static constexpr int kHelpContext = 302;

  explicit TActivityForm(TComponent* owner);
  String ClassName() const override { return "TActivityForm"; }

  TLabel* Label1;
  TMemo* LogMemo;
  TButton* CopyBtn;
  TButton* CloseBtn;
  TButton* HelpBtn;

  void ClearLog();
  void AddLine(std::string_view line);
  const String& LogText() const { return log_.Text(); }

  void CopyBtnClick();
  void CloseBtnClick();
  void HelpBtnClick();

private:
  void BuildControls();

  TModemActivity log_;
};

} // namespace qv
