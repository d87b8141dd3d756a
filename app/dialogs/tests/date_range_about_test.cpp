// The date range picker as its command runs it (the stored range selected, the 31-day rule, the range stored as
// whole days on Update and nothing on Close) and the About box's texts, links and OK.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/about_form.h"
#include "app/dialogs/date_range_form.h"
#include "app/dialogs/option_controls.h"
#include "app/dialogs/tests/option_dialog_fixture.h"
#include "platform/rtl/dates.h"
#include "platform/winsys/input.h"

namespace qv::testing {
namespace {

class DateRangeTest : public OptionDialogTest {
protected:
  static std::string RangeIni(TDateTime start, TDateTime end) {
    return "[UI]\nDateStart=" + std::to_string(start) + "\nDateEnd=" + std::to_string(end) + "\n";
  }
  static TDateTime March(int day) { return EncodeDate(2003, 3, day); }
};

TEST_F(DateRangeTest, TheStoredRangeIsSelectedWithinTheCalendarsLargestRange) {
  struct Case {
    TDateTime start, end;
    TDateTime shownStart, shownEnd;
  };
  const Case cases[] = {
      {March(3), March(12), March(3), March(12)},
      // A stored time of day is left out.
      {March(3) + 0.75, March(12) + 0.25, March(3), March(12)},
      // An end before the start selects the start alone.
      {March(12), March(3), March(12), March(12)},
      // 31 days between the ends are not more than the calendar takes; it counts both ends, so it ends a day early.
      {March(1), March(1) + 31, March(1), March(1) + 30},
      // Longer than the calendar's 31 days: the week up to the end.
      {March(1), March(1) + 32, March(1) + 25, March(1) + 32},
      {EncodeDate(2002, 1, 1), March(12), March(5), March(12)},
  };
  for (const Case& c : cases) {
    StartSettings(RangeIni(c.start, c.end));
    const std::string before = Ini();
    TDateTime shownStart = 0;
    TDateTime shownEnd = 0;
    TRect bounds;
    DWORD style = 0;
    Steps({[&] {
      TDateRangeForm& form = Top<TDateRangeForm>();
      shownStart = form.MonthCalendar->Date();
      shownEnd = form.MonthCalendar->EndDate();
      GetWindowRect(form.Handle(), bounds);
      style = static_cast<DWORD>(GetWindowLongPtr(form.Handle(), GWL_STYLE));
      form.CloseBtn->Click();
    }});
    EXPECT_FALSE(PickDateRange(*settings, {120, 140}));
    EXPECT_EQ(shownStart, c.shownStart) << c.start << " " << c.end;
    EXPECT_EQ(shownEnd, c.shownEnd) << c.start << " " << c.end;
    EXPECT_EQ(bounds.Left, 120);
    EXPECT_EQ(bounds.Top, 140);
    EXPECT_NE(style & WS_BORDER, 0u);
    EXPECT_NE(style & WS_CAPTION, WS_CAPTION);
    // Close stores nothing.
    EXPECT_EQ(Ini(), before);
  }
  EXPECT_TRUE(screen->FormCount() == 1) << "a form was left behind";
}

TEST_F(DateRangeTest, UpdateStoresTheDraggedSelectionAsWholeDays) {
  clock.SetNow(March(20) + 0.5);
  StartSettings();
  TDateTime selected[2] = {};
  Steps({[&] {
    TDateRangeForm& form = Top<TDateRangeForm>();
    TMonthCalendar& calendar = *form.MonthCalendar;
    const auto centre = [&](TDateTime day) {
      const TRect r = calendar.DayRect(day);
      return calendar.ClientToScreen({(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2});
    };
    // The user's drag across the days.
    InputMouseDown(MouseButton::Left, centre(March(3)));
    InputMouseMove(centre(March(8)));
    InputMouseMove(centre(March(12)));
    InputMouseUp(MouseButton::Left, centre(March(12)));
    app->ProcessMessages();
    selected[0] = calendar.Date();
    selected[1] = calendar.EndDate();
    form.UpdateBtn->Click();
  }});
  EXPECT_TRUE(PickDateRange(*settings, {0, 0}));
  EXPECT_EQ(selected[0], March(3));
  EXPECT_EQ(selected[1], March(12));
  EXPECT_EQ(settings->GetDateStart(), March(3));
  EXPECT_EQ(settings->GetDateEnd(), March(12));
}

class AboutTest : public OptionDialogTest {
protected:
  std::unique_ptr<TAboutForm> MakeAbout() {
    return MakeOwnedDialog<TAboutForm>("1.2.3", TIcon());
  }
};

// Every link leads into the installed guide, none to an outside address: the guide's contents, then the box's topic.
TEST_F(AboutTest, TheLinksOpenTheGuideAndTheHelpTopic) {
  auto about = MakeAbout();
  EXPECT_EQ(about->Caption(), "About Quorvel");
  EXPECT_EQ(about->VersionLabel->Caption(), "Version 1.2.3");
  EXPECT_EQ(about->ClientWidth(), 326);
  EXPECT_EQ(about->ClientHeight(), 302);
  for (TLabel* link : {about->URLLabel, about->EngineLabel, about->CreditsLabel}) {
    EXPECT_EQ(link->Font().Color(), clBlue) << link->Name();
    EXPECT_TRUE(HasStyle(link->Font().Style(), TFontStyle::fsUnderline)) << link->Name();
    EXPECT_EQ(link->Cursor(), crHandPoint) << link->Name();
  }
  about->URLLabel->Click();
  about->EngineLabel->Click();
  about->CreditsLabel->Click();
  EXPECT_EQ(helps, (std::vector<std::intptr_t>{0, 801, 801}));
}

TEST_F(AboutTest, OKClosesTheModalBox) {
  auto about = MakeAbout();
  Steps({[] { }, [&] { about->OKBtn->Click(); }});
  EXPECT_EQ(about->ShowModalCentered(owner->Handle()), mrOk);
}

} // namespace
} // namespace qv::testing
