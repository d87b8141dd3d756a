// Every caption of every dialog fits its control, measured with the fonts the program really draws with: a label's,
// check box's, radio button's, button's and group box's text (the accelerator's '&' not counted; a check box's or
// radio button's box and gap beside it; a word-wrapped label's wrapped height), and every control lies inside its
// parent's client area (a group box's inside its frame), so no text is cut or drawn over an edge. Hidden pages and
// hidden controls are measured too: they are shown in other states.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/about_form.h"
#include "app/dialogs/activity_form.h"
#include "app/dialogs/call_timer_form.h"
#include "app/dialogs/date_range_form.h"
#include "app/dialogs/dialing_properties.h"
#include "app/dialogs/export_calls.h"
#include "app/dialogs/export_schedule.h"
#include "app/dialogs/formatting_options.h"
#include "app/dialogs/modem_setup_form.h"
#include "app/dialogs/notification_form.h"
#include "app/dialogs/option_controls.h"
#include "app/dialogs/program_options.h"
#include "app/dialogs/sleep_mode_form.h"
#include "app/dialogs/sound_events_form.h"
#include "app/dialogs/tests/option_dialog_fixture.h"
#include "app/notify/notify.h"
#include "platform/canvas/draw_text.h"
#include "platform/forms/control_support.h"
#include "platform/forms/stdctrls.h"

namespace qv::testing {
namespace {

constexpr int kBoxAndGap = 13 + 4;  // a check box's or radio button's box and the gap before its caption
constexpr int kGroupFrame = 2;      // a group box's etched frame, inside its bounds
constexpr int kGroupTitleLeft = 8;  // where a group box's title starts

// The caption as drawn with accelerator prefixes: "&&" shows one '&', a single '&' underlines the next letter.
std::string Shown(const String& caption) {
  std::string shown;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    shown += caption[i];
  }
  return shown;
}

// What of `control` does not fit, described for the failure message; empty when it fits.
std::string CaptionFault(TControl& control) {
  const int width = control.Width();
  if (auto* label = dynamic_cast<TLabel*>(&control)) {
    const std::string text = label->ShowAccelChar() ? Shown(label->Caption()) : std::string(label->Caption());
    TextMeasure measure(label->Font());
    if (label->WordWrap()) {
      TRect r{0, 0, width, 0};
      measure.Calc(text, r, DT_WORDBREAK | DT_NOPREFIX);
      if (r.Height() > control.Height()) return "wrapped height " + std::to_string(r.Height());
      return "";
    }
    const int need = measure.Width(text);
    return need > width ? "text width " + std::to_string(need) : "";
  }
  int need = 0;
  if (auto* box = dynamic_cast<TButtonControl*>(&control)) {
    TextMeasure measure(box->Font());
    if (box->WordWrap()) {
      TRect r{0, 0, width - kBoxAndGap, 0};
      measure.Calc(std::string(box->Caption()), r, DT_WORDBREAK);
      if (r.Height() > control.Height()) return "wrapped height " + std::to_string(r.Height());
      return "";
    }
    need = kBoxAndGap + measure.Width(Shown(box->Caption()));
  } else if (auto* button = dynamic_cast<TButton*>(&control)) {
    need = TextMeasure(button->Font()).Width(Shown(button->Caption()));
  } else if (auto* group = dynamic_cast<TGroupBox*>(&control)) {
    if (group->Caption().empty()) return "";
    need = 2 * kGroupTitleLeft + TextMeasure(group->Font()).Width(Shown(group->Caption()));
  }
  return need > width ? "needs " + std::to_string(need) : "";
}

// Checks the captions of the controls inside `parent`, at any depth, and that each lies in its parent's client area.
void ExpectCaptionsFit(TWinControl& parent, const std::string& form) {
  TRect area = parent.ClientRect();
  if (dynamic_cast<TGroupBox*>(&parent) != nullptr) {
    area = {area.Left + kGroupFrame, area.Top, area.Right - kGroupFrame, area.Bottom - kGroupFrame};
  }
  for (int i = 0; i < parent.ControlCount(); ++i) {
    TControl& control = *parent.Controls(i);
    const std::string where = form + " " + std::string(control.Name()) + " (" + std::string(control.Caption()) + ")";
    EXPECT_EQ(CaptionFault(control), "") << where << " is " << control.Width() << " wide";
    EXPECT_TRUE(control.Left() >= area.Left && control.Top() >= area.Top &&
                control.Left() + control.Width() <= area.Right && control.Top() + control.Height() <= area.Bottom)
        << where << " at " << control.Left() << "," << control.Top() << " " << control.Width() << "x"
        << control.Height() << " leaves " << std::string(parent.Name()) << "'s area " << area.Left << ","
        << area.Top << "-" << area.Right << "," << area.Bottom;
    if (auto* inner = dynamic_cast<TWinControl*>(&control)) ExpectCaptionsFit(*inner, form);
  }
}

class CaptionFitTest : public OptionDialogTest {};

TEST_F(CaptionFitTest, EveryCaptionFitsItsControlInThePinnedFonts) {
  StartSettings();
  TNotificationForm::Services.Settings = [this]() -> TSettings& { return *settings; };
  TCIDNotify notify(TNotifyServices{[this]() -> TSettings& { return *settings; }, nullptr, {}});
  const std::vector<std::pair<std::string, std::function<std::unique_ptr<TCustomForm>()>>> forms = {
      {"program options", [&] { return MakeOwnedDialog<TProgramForm>(*settings); }},
      {"formatting options", [&] { return MakeOwnedDialog<TFormattingOptionsForm>(*settings); }},
      {"dialing properties", [] { return MakeOwnedDialog<TDialingPropertiesForm>(); }},
      {"export calls", [] { return MakeOwnedDialog<TExportCallsForm>(TCallExportFactory()); }},
      {"export schedule", [&] { return MakeOwnedDialog<TExportScheduleForm>(*settings); }},
      {"call timer with its details", [] {
         auto timer = MakeOwnedDialog<TCallTimerForm>();
         timer->DetailBtn->Click();
         return timer;
       }},
      {"date range", [] { return MakeOwnedDialog<TDateRangeForm>(); }},
      {"about", [] { return MakeOwnedDialog<TAboutForm>("1.2.3", TIcon(), [](const String&) {}); }},
      {"notification options", [] { return MakeOwnedDialog<TNotificationForm>(0); }},
      {"sound events", [&] { return MakeOwnedDialog<TSoundEventsForm>(*settings); }},
      {"sleep mode", [&] { return MakeOwnedDialog<TSleepModeForm>(notify, [](HWND) {}); }},
      {"activity", [] { return MakeOwnedDialog<TActivityForm>(); }},
      {"modem setup", [&] { return MakeOwnedDialog<TModemSetupForm>(*settings, owner->Handle()); }},
  };
  for (const auto& [name, make] : forms) {
    std::unique_ptr<TCustomForm> form = make();
    ExpectCaptionsFit(*form, name);
  }
  TNotificationForm::Services = {};
}

} // namespace
} // namespace qv::testing
