// The option and export dialogs as they look, drawn with the fixed text engine and compared with their golden
// pictures: the three pages of the program options, the formatting options, the dialing properties, the export
// dialog and the export schedule (switched off, so its groups show disabled); the call timer without and with its
// details, the date range picker and the About box with the program's logo.
#include <gtest/gtest.h>

#include "app/dialogs/about_form.h"
#include "app/dialogs/call_timer_form.h"
#include "app/dialogs/date_range_form.h"
#include "app/dialogs/dialing_properties.h"
#include "app/dialogs/export_calls.h"
#include "app/dialogs/export_schedule.h"
#include "app/dialogs/formatting_options.h"
#include "app/dialogs/option_controls.h"
#include "app/dialogs/program_options.h"
#include "app/dialogs/tests/dialog_golden.h"
#include "app/dialogs/tests/option_dialog_fixture.h"
#include "platform/canvas/text_engine.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

class DialogPicturesTest : public OptionDialogTest {
protected:
  // Shows the form centred over the owner (non-modally), lets it paint, and compares it with its golden.
  template <typename T>
  void Expect(std::unique_ptr<T> form, const std::string& name) {
    form->ShowCentered(owner->Handle());
    app->ProcessMessages();
    EXPECT_TRUE(MatchesDialogGolden(form->Handle(), name));
  }

  TFixedTextEngine fixed;
  ScopedTextEngine useFixed{fixed};
  VirtualClock clock{EncodeDate(2003, 3, 10) + EncodeTime(14, 0, 0, 0)};
  ScopedClock scoped{clock};
};

TEST_F(DialogPicturesTest, TheDialogsLookAsTheirGoldenPictures) {
  StartSettings();
  for (const auto& [page, name] : {std::pair{0, "program_general"}, {2, "program_call_log"}, {3, "program_phone_book"}}) {
    auto form = MakeOwnedDialog<TProgramForm>(*settings);
    form->StartPage = static_cast<std::uint8_t>(page);
    Expect(std::move(form), name);
  }
  Expect(MakeOwnedDialog<TFormattingOptionsForm>(*settings), "formatting_options");
  Expect(MakeOwnedDialog<TDialingPropertiesForm>(), "dialing_properties");
  Expect(MakeOwnedDialog<TExportCallsForm>(TCallExportFactory()), "export_calls");
  Expect(MakeOwnedDialog<TExportScheduleForm>(*settings), "export_schedule");
}

TEST_F(DialogPicturesTest, TheCallTimerPickerAndAboutBoxLookAsTheirGoldenPictures) {
  StartSettings();
  auto timer = MakeOwnedDialog<TCallTimerForm>();
  timer->ShowCentered(owner->Handle());
  app->ProcessMessages();
  EXPECT_TRUE(MatchesDialogGolden(timer->Handle(), "call_timer"));
  timer->DetailBtn->Click();
  timer->ToggleBtn->Click();
  app->ProcessMessages();
  EXPECT_TRUE(MatchesDialogGolden(timer->Handle(), "call_timer_details"));
  timer.reset();

  auto picker = MakeOwnedDialog<TDateRangeForm>();
  picker->MonthCalendar->SetDate(EncodeDate(2003, 3, 3));
  picker->MonthCalendar->SetEndDate(EncodeDate(2003, 3, 12));
  Expect(std::move(picker), "date_range");

  TIcon logo;
  logo.LoadFromFile(QV_RESOURCES "/quorvel.png");
  Expect(MakeOwnedDialog<TAboutForm>("1.2.3", logo), "about");
}

} // namespace
} // namespace qv::testing
