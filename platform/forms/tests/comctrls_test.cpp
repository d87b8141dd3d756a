/*
 * Drives page controls, up-downs, track bars, progress bars, status bars, date pickers and
 * calendars on a form with synthetic mouse and keyboard input, then checks their state, events,
 * focus and pixels. The suites are aliases of one fixture, which supplies the form, the list of
 * events and the input helpers. A test adds its controls, sets them up, shows the form and only
 * then sends input, since clicks and focus need windows. Tables keep a case's input as a function,
 * so that one loop can run the same checks over all of them. Pixel checks read the last rendering,
 * so a change has to be rendered before it is looked at.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <functional>

#include "controls_fixture.h"
#include "platform/rtl/format_settings.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

using Pages = ControlsTest;

// Sheet 2 has no tab, so the order by keyboard is 0, 1, 3 and round to 0. The handlers log both
// change events, and the one list checked near the end covers every move made before it, including
// the refused one and the one made by code.
TEST_F(Pages, ClickingATabAndCtrlTabChangeThePageSkippingHiddenTabsAndFireTheChangeEvents) {
  auto* pages = Add<TPageControl>(form, "Pages", Bounds(10, 10, 400, 300));
  std::vector<TTabSheet*> sheets;
  std::vector<TEdit*> edits;
  for (const char* caption : {"General", "Call Log", "Internet Connection", "Phone Book"}) {
    auto* sheet = new TTabSheet(form);
    sheet->SetCaption(caption);
    sheet->SetPageControl(pages);
    // The size is read before the sheet is pushed, so it is the sheet's own index: sheets[1] gets
    // 400 + 1 = 401, the value checked after the click on its tab.
    sheet->SetHelpContext(400 + static_cast<int>(sheets.size()));
    edits.push_back(Add<TEdit>(sheet, "Edit" + std::to_string(sheets.size()), Bounds(10, 10, 100, 21)));
    sheets.push_back(sheet);
  }
  sheets[2]->SetTabVisible(false);
  bool allow = true;
  // Runs while the old page is still active, which is why the text says "from". The answer goes
  // back through the reference parameter; false keeps the old page and no change event follows.
  pages->OnChanging = [&](TComponent*, bool& allowChange) {
    events.push_back("changing from " + pages->ActivePage()->Caption());
    allowChange = allow;
  };
  // Runs when the new page is already active, so ActivePage names the destination.
  pages->OnChange = [&](TComponent*) { events.push_back("change to " + pages->ActivePage()->Caption()); };
  EXPECT_EQ(pages->ActivePage(), sheets[0]) << "the first page becomes the active one";
  ShowForm();
  EXPECT_EQ(pages->TabRect(2), TRect{}) << "a hidden tab has no rectangle";
  EXPECT_TRUE(sheets[0]->Visible());
  EXPECT_FALSE(sheets[1]->Visible());
  // The sheet is inset 4 pixels at the left, right and bottom: in a control of 400 x 300 its edges
  // are 4, 400 - 4 = 396 and 300 - 4 = 296.
  EXPECT_EQ(sheets[0]->Left(), 4);
  EXPECT_EQ(sheets[0]->Left() + sheets[0]->Width(), 396) << "the sheet fills the area below the tabs";
  EXPECT_EQ(sheets[0]->Top() + sheets[0]->Height(), 296);

  const TRect tab1 = pages->TabRect(1);
  ClickAt(pages, {tab1.Left + 5, tab1.Top + 5});
  EXPECT_EQ(pages->ActivePage(), sheets[1]);
  EXPECT_EQ(pages->ActivePage()->HelpContext(), 401);
  EXPECT_TRUE(sheets[1]->Visible());
  EXPECT_FALSE(sheets[0]->Visible());

  // The focus has to be inside the page that is about to be hidden, or the test could not show
  // that it moves on to the edit of the new page.
  Focus(edits[1]);
  Chord({VK_CONTROL}, VK_TAB);
  EXPECT_EQ(pages->ActivePage(), sheets[3]) << "the hidden tab is skipped";
  EXPECT_EQ(GetFocus(), edits[3]->Handle()) << "the focus goes to the new page";
  Chord({VK_CONTROL}, VK_TAB);
  EXPECT_EQ(pages->ActivePage(), sheets[0]);
  Chord({VK_CONTROL, VK_SHIFT}, VK_TAB);
  EXPECT_EQ(pages->ActivePage(), sheets[3]);
  allow = false;
  Chord({VK_CONTROL}, VK_TAB);
  EXPECT_EQ(pages->ActivePage(), sheets[3]) << "OnChanging refused";
  // A page set by code raises neither event and does not ask OnChanging, which would still refuse
  // here. The list below therefore ends with the refused "changing from Phone Book".
  pages->SetActivePageIndex(2);
  EXPECT_EQ(pages->ActivePage(), sheets[2]) << "code may show a page whose tab is hidden";
  EXPECT_THAT(events, ElementsAre("changing from General", "change to Call Log", "changing from Call Log",
                                  "change to Phone Book", "changing from Phone Book", "change to General",
                                  "changing from General", "change to Phone Book", "changing from Phone Book"));
  // Deleting a sheet takes it out of its page control and closes the gap: "Phone Book" moves from
  // index 3 to 2. The sheet without a tab still counts, so three pages remain.
  delete sheets[1];
  EXPECT_EQ(pages->PageCount(), 3);
  EXPECT_EQ(sheets[3]->PageIndex(), 2);
}

// Ctrl+Tab turns the pages of the page control holding the focus; from the dialog's buttons, outside every page
// control, it turns the first page control's pages and the focus stays on the button.
TEST_F(Pages, CtrlTabTurnsThePagesHoldingTheFocusOrFromOutsideThemTheFirstOnes) {
  TPageControl* controls[2] = {Add<TPageControl>(form, "First", Bounds(10, 10, 300, 200)),
                               Add<TPageControl>(form, "Second", Bounds(320, 10, 300, 200))};
  // Starts as null pointers, so that the loop below can tell the first sheet of each control,
  // which gets the edit, from the second, which stays empty.
  TEdit* edits[2] = {};
  for (int c = 0; c < 2; ++c) {
    for (const char* caption : {"One", "Two"}) {
      auto* sheet = new TTabSheet(form);
      sheet->SetCaption(caption);
      sheet->SetPageControl(controls[c]);
      if (edits[c] == nullptr) edits[c] = Add<TEdit>(sheet, "Edit" + std::to_string(c), Bounds(10, 10, 100, 21));
    }
  }
  auto* ok = Add<TButton>(form, "OK", Bounds(10, 220, 75, 25));
  ShowForm();
  struct Case {
    const char* name;
    TWinControl* focused;
    // Index in controls of the one whose page must turn; 1 - turned is then the one that must
    // stay.
    int turned;
  };
  for (const Case& test : {Case{"in the first", edits[0], 0}, Case{"in the second", edits[1], 1},
                           Case{"on the second's tabs", controls[1], 1}, Case{"on the button", ok, 0}}) {
    SCOPED_TRACE(test.name);
    // Both controls go back to page 0 before each case. The edits sit on that page and must be
    // visible to take the focus, and index 1 then means exactly one turn.
    for (TPageControl* control : controls) control->SetActivePageIndex(0);
    Focus(test.focused);
    Chord({VK_CONTROL}, VK_TAB);
    EXPECT_EQ(controls[test.turned]->ActivePageIndex(), 1);
    EXPECT_EQ(controls[1 - test.turned]->ActivePageIndex(), 0);
    if (test.focused == ok) {
      EXPECT_EQ(GetFocus(), ok->Handle()) << "the focus stays on the button";
    }
  }
}

using Ranges = ControlsTest;

// Each case sets a range and a start position, binds the up-down to a fresh edit, performs one
// action and compares both the edit's text and the position. The two can differ, as the case of
// the number typed past the maximum shows.
TEST_F(Ranges, AnUpDownBoundToAnEditStepsWithinItsRangeAndShowsThePositionInTheEdit) {
  struct Case {
    const char* name;
    int min, max, position;
    bool thousands, wrap;
    std::function<void(Ranges&, TEdit*, TUpDown*)> act;
    String text;
    int expected;
  };
  auto up = [](Ranges& t, TEdit* e, TUpDown*) { t.Focus(e), t.Keys({VK_UP}); };
  // An up step takes its start from the edit's text, so typing 50 and pressing Up gives 51, not
  // 31. At the maximum of 900 a step stays there, or with wrap goes on to the minimum, 3. A typed
  // 99 in the range 2 to 20 reads as position 20 while the edit keeps "99"; that action reads the
  // position itself, so the text is checked after a read.
  const std::vector<Case> cases = {
      {"up key", 1, 1000, 30, false, false, up, "31", 31},
      {"no thousands separator", 1, 1000, 999, false, false, up, "1000", 1000},
      {"thousands separator", 1, 1000, 999, true, false, up, "1,000", 1000},
      {"stops at max", 3, 900, 900, false, false, up, "900", 900},
      {"wraps at max", 3, 900, 900, false, true, up, "3", 3},
      {"down key stops at min", 2, 20, 2, false, false, [](Ranges& t, TEdit* e, TUpDown*) { t.Focus(e), t.Keys({VK_DOWN}); },
       "2", 2},
      {"typed number then up", 1, 1000, 30, false, false,
       [](Ranges& t, TEdit* e, TUpDown*) { t.Focus(e), e->SelectAll(), t.Type("50"), t.Keys({VK_UP}); }, "51", 51},
      {"typed number past max", 2, 20, 5, false, false,
       [](Ranges& t, TEdit* e, TUpDown* u) { t.Focus(e), e->SelectAll(), t.Type("99"), u->Position(); }, "99", 20},
      {"click on the upper half", 1, 10, 5, false, false, [](Ranges& t, TEdit*, TUpDown* u) { t.ClickAt(u, {5, 2}); }, "6", 6},
      {"click on the lower half", 1, 10, 5, false, false,
       [](Ranges& t, TEdit*, TUpDown* u) { t.ClickAt(u, {5, u->Height() - 2}); }, "4", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* edit = Add<TEdit>(form, "Edit", Bounds(10, 10, 60, 21));
    auto* updown = Add<TUpDown>(form, "UpDown", Bounds(0, 0, 15, 21));
    updown->SetMin(c.min);
    updown->SetMax(c.max);
    updown->SetThousands(c.thousands);
    updown->SetWrap(c.wrap);
    updown->SetPosition(c.position);
    // Binding moves the up-down into the edit's right end and narrows the edit by its width: the
    // edit spans 10 to 70, the up-down is 15 wide, so it takes 55 to 70 and leaves the edit 45.
    updown->SetAssociate(edit);
    EXPECT_EQ(updown->BoundsRect(), (TRect{55, 10, 70, 31})) << "at the edit's right edge";
    EXPECT_EQ(edit->Width(), 45);
    ShowForm();
    c.act(*this, edit, updown);
    EXPECT_EQ(edit->Text(), c.text);
    EXPECT_EQ(updown->Position(), c.expected);
    // Both go before the next case, which puts a new pair with the same names at the same place; a
    // leftover could take its clicks.
    delete edit;
    delete updown;
  }
}

// The first step comes with the press, the second after 400 on the test's clock, the later ones
// 100 apart. The checks at 399 and 400 pin the length of the pause on both sides.
TEST_F(Ranges, AnUpDownArrowHeldDownRepeatsUntilItIsReleased) {
  auto* updown = Add<TUpDown>(form, "UpDown", Bounds(10, 10, 15, 21));
  updown->SetMax(100);
  int clicks = 0;
  updown->OnClick = [&](TComponent*, TUDBtnType) { ++clicks; };
  ShowForm();
  InputMouseDown(MouseButton::Left, updown->ClientToScreen({5, 2}));
  app->ProcessMessages();
  EXPECT_EQ(updown->Position(), 1);
  Advance(399);
  EXPECT_EQ(updown->Position(), 1) << "a pause before the repeat";
  Advance(1);
  EXPECT_EQ(updown->Position(), 2);
  for (int i = 0; i < 3; ++i) Advance(100);
  // One step from the press, one after the pause and three repeats make 5.
  EXPECT_EQ(updown->Position(), 5);
  InputMouseUp(MouseButton::Left, updown->ClientToScreen({5, 2}));
  app->ProcessMessages();
  // A repeat still running would add several steps in this time, so an unchanged position shows
  // that the release ended it.
  Advance(1000);
  EXPECT_EQ(updown->Position(), 5);
  // OnClick comes once per step, repeats included, not once per press of the mouse.
  EXPECT_EQ(clicks, 5);
}

// The event list is the real check: it holds one entry for each change of position, whether by
// key, click or code, and none for a key that changes nothing.
TEST_F(Ranges, ATrackBarMovesByLineAndPageWithKeysAndClicksAndTellsEachChange) {
  auto* track = Add<TTrackBar>(form, "Volume", Bounds(10, 10, 200, 45));
  track->SetMax(100);
  track->SetPageSize(10);
  track->SetFrequency(10);
  track->OnChange = [&](TComponent*) { events.push_back(std::to_string(track->Position())); };
  track->SetPosition(40);
  ShowForm();
  Focus(track);
  // From 40 the keys give 41, 51, 50, 40 and 100; Right at the maximum adds no event, Home gives
  // 0, and Left at the minimum adds none either.
  Keys({VK_RIGHT, VK_NEXT, VK_LEFT, VK_PRIOR, VK_END, VK_RIGHT, VK_HOME, VK_LEFT});
  // The thumb stands at 0 and the click falls where 50 would be, yet the position moves by one
  // page of 10, not to the point clicked.
  ClickAt(track, {track->PositionX(50), 12});
  EXPECT_EQ(track->Position(), 10) << "a click beside the thumb pages toward it";
  track->SetPosition(500);
  // A position set past the range is cut to its end, and the event reports the cut value, 100, not
  // 500.
  EXPECT_EQ(track->Position(), 100);
  EXPECT_THAT(events, ElementsAre("40", "41", "51", "50", "40", "100", "0", "10", "100"));
}

TEST_F(Ranges, AProgressBarFillsItsShareOfTheWidthAndStepItStartsAgainPastMax) {
  auto* bar = Add<TProgressBar>(form, "Rings", Bounds(10, 10, 112, 16));
  // A smooth bar is filled without gaps between blocks, so the edge of the fill can be checked to
  // the pixel.
  bar->SetSmooth(true);
  bar->SetRange(0, 11);
  bar->SetPosition(4);
  ShowForm();
  Render();
  // Inside the one-pixel edge and a one-pixel gap: 108 pixels, of which 4/11 are filled.
  const int filled = 4 * 108 / 11;
  EXPECT_EQ(Pixel(bar, {2, 8}), ColorToRGB(clHighlight));
  // filled is 432 / 11, cut to 39. The fill starts at x = 2, so x = 40 is its last pixel and x =
  // 41 the first of the background.
  EXPECT_EQ(Pixel(bar, {2 + filled - 1, 8}), ColorToRGB(clHighlight));
  EXPECT_EQ(Pixel(bar, {2 + filled, 8}), ColorToRGB(clBtnFace));
  bar->SetPosition(12);
  EXPECT_EQ(bar->Position(), 11) << "the bar stays full above its range";
  Render();
  // The inner area starts at 2 and is 108 wide, so 109 is its last pixel; a full bar reaches it.
  EXPECT_EQ(Pixel(bar, {109, 8}), ColorToRGB(clHighlight));
  bar->SetStep(3);
  bar->StepIt();
  // The range 0 to 11 acts as a ring of 12 values: 11 + 3 = 14, and 14 - 12 = 2.
  EXPECT_EQ(bar->Position(), 2);
}

using StatusBars = ControlsTest;

// The bar's own bounds give only its height of 19; the alignment sets its place and width from the
// client area of 800 x 300.
TEST_F(StatusBars, PanelTextsAreClippedToTheirWidthsAndTheLastPanelTakesTheRest) {
  form->SetClientSize(800, 300);
  auto* bar = Add<TStatusBar>(form, "Status", Bounds(0, 0, 10, 19));
  for (int width : {70, 200, 400}) bar->Panels().Add().SetWidth(width);
  bar->Panels()[0].SetText("A very long status text that cannot fit");
  ShowForm();
  EXPECT_EQ(bar->BoundsRect(), (TRect{0, 300 - 19, 800, 300})) << "aligned to the bottom";
  EXPECT_EQ(bar->PanelRect(0).Right, 70);
  EXPECT_EQ(bar->PanelRect(1), (TRect{70, 2, 270, 19}));
  EXPECT_EQ(bar->PanelRect(2), (TRect{270, 2, 800, 19})) << "the last panel takes the rest, not its 400";
  Render();
  EXPECT_TRUE(AnyPixel(bar, {2, 2, 68, 17}, clWindowText));
  // The search covers the whole width of the second panel, which has no text yet, so any text
  // colour found there would have run over from the first.
  EXPECT_FALSE(AnyPixel(bar, {70, 2, 270, 17}, clWindowText)) << "the first text stays in its panel";
  bar->Panels()[2].SetText("Line idle");
  // AnyPixel reads the last rendering, so the new text can only be found after another one.
  Render();
  EXPECT_TRUE(AnyPixel(bar, {272, 2, 400, 17}, clWindowText));
}

using Dates = ControlsTest;

// Each case focuses a fresh picker with the first editable field active, sends keys and compares
// the text shown, the number of change events and the time of day. A field steps within its own
// range and carries nothing into its neighbours.
TEST_F(Dates, ADatePickerEditsEachFieldWithKeysAndRefusesDatesBeforeMinDate) {
  const TDateTime today = EncodeDate(2026, 12, 12);
  clock.SetNow(today + EncodeTime(9, 30, 0, 0));
  struct Case {
    const char* name;
    TDTDateFormat format;
    bool withMinDate;
    std::function<void(Dates&)> keys;
    String text;
    int changes;
  };
  // Each accepted intermediate value counts as a change. Typing "31" sets day 3, then 31, and
  // moves on to the year; Left goes back and Up wraps 31 to 1, the third change. "1", "2/25"
  // passes through months 1 and 12 and days 2 and 25, four changes. A typed year counts once, when
  // its four digits are in. Up on December gives January of the same year.
  const std::vector<Case> cases = {
      {"shown in the short format", TDTDateFormat::dfShort, false, [](Dates&) {}, "12/12/2026", 0},
      {"shown in the long format", TDTDateFormat::dfLong, false, [](Dates&) {}, "Saturday, December 12, 2026", 0},
      {"up on the day", TDTDateFormat::dfShort, true, [](Dates& t) { t.Keys({VK_RIGHT, VK_UP}); }, "12/13/2026", 1},
      {"down before MinDate is refused", TDTDateFormat::dfShort, true, [](Dates& t) { t.Keys({VK_RIGHT, VK_DOWN}); },
       "12/12/2026", 0},
      {"the day wraps within its month", TDTDateFormat::dfShort, false,
       [](Dates& t) { t.Keys({VK_RIGHT}), t.Type("31"), t.Keys({VK_LEFT, VK_UP}); }, "12/1/2026", 3},
      {"typed year", TDTDateFormat::dfShort, true, [](Dates& t) { t.Keys({VK_RIGHT, VK_RIGHT}), t.Type("2027"); },
       "12/12/2027", 1},
      {"typed month then day", TDTDateFormat::dfShort, false, [](Dates& t) { t.Type("1"), t.Type("2/25"); },
       "12/25/2026", 4},
      {"the month name steps without carrying", TDTDateFormat::dfLong, false, [](Dates& t) { t.Keys({VK_UP}); },
       "Monday, January 12, 2026", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* picker = Add<TDateTimePicker>(form, "Picker", Bounds(10, 10, 200, 21));
    picker->SetDateFormat(c.format);
    picker->SetDateTime(today + EncodeTime(9, 30, 0, 0));
    if (c.withMinDate) picker->SetMinDate(today);
    int changes = 0;
    // Attached after the format, date and minimum are set, so the count holds only what the keys
    // cause.
    picker->OnChange = [&](TComponent*) { ++changes; };
    ShowForm();
    Focus(picker);
    c.keys(*this);
    EXPECT_EQ(picker->DisplayText(), c.text);
    EXPECT_EQ(changes, c.changes);
    // Dates are counted in days with the time as a fraction, so equality is tested within 1e-9 of
    // a day, less than a tenth of a millisecond.
    EXPECT_NEAR(picker->Time(), EncodeTime(9, 30, 0, 0), 1e-9) << "the time of day stays";
    delete picker;
  }
}

TEST_F(Dates, TheHourGoingFrom23To0ReportsTheNewTimeAndCarriesNothingIntoTheDate) {
  const TDateTime day = EncodeDate(2026, 12, 12);
  auto* picker = Add<TDateTimePicker>(form, "Time", Bounds(10, 10, 150, 21));
  picker->SetKind(TDateTimeKind::dtkTime);
  picker->SetFormat(DefaultFormatSettings().ShortTimeFormat);
  picker->SetDateTime(day + EncodeTime(23, 0, 0, 0));
  std::vector<int> hours;
  // Takes the hour from the picker inside the handler, which shows that the new time is already
  // stored when the event comes.
  picker->OnChange = [&](TComponent*) {
    int h = 0, m = 0, s = 0, ms = 0;
    DecodeTime(picker->Time(), h, m, s, ms);
    hours.push_back(h);
  };
  ShowForm();
  EXPECT_EQ(picker->DisplayText(), "11:00 PM");
  Focus(picker);
  Keys({VK_UP});
  EXPECT_EQ(picker->DisplayText(), "12:00 AM");
  EXPECT_EQ(picker->Date(), day);
  // Down brings back hour 23; two steps right pass the minutes and reach AM/PM, where Up turns 23
  // into 11.
  Keys({VK_DOWN, VK_RIGHT, VK_RIGHT, VK_UP});
  EXPECT_EQ(picker->DisplayText(), "11:00 AM") << "the AM/PM field toggles the half of the day";
  Type("P");
  EXPECT_EQ(picker->DisplayText(), "11:00 PM");
  Keys({VK_LEFT});
  Type("45");
  EXPECT_EQ(picker->DisplayText(), "11:45 PM");
  // Six changes: Up, Down, the AM/PM step, "P", and one for each digit of "45", which passes
  // through 11:04 PM. Moving between fields reports nothing.
  EXPECT_THAT(hours, ElementsAre(0, 23, 11, 23, 23, 23));
}

// The calendar is opened by Alt+Down and by F4, and left by click, Enter, Esc and a press
// elsewhere. Only a permitted day that is clicked or confirmed with Enter reaches the picker.
TEST_F(Dates, TheDropDownCalendarChoosesADayWithoutTakingTheFocusAndRefusesEarlierDays) {
  const TDateTime today = EncodeDate(2026, 12, 12);
  clock.SetNow(today + EncodeTime(10, 0, 0, 0));
  auto* picker = Add<TDateTimePicker>(form, "Date", Bounds(10, 10, 200, 21));
  picker->SetDateFormat(TDTDateFormat::dfLong);
  picker->SetDate(today);
  picker->SetMinDate(today);
  int changes = 0;
  picker->OnChange = [&](TComponent*) { ++changes; };
  ShowForm();
  Focus(picker);
  Chord({VK_MENU}, VK_DOWN);
  TMonthCalendar* calendar = picker->DropDownCalendar();
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->Date(), today);
  const TRect earlier = calendar->DayRect(today - 3);
  ClickAt(calendar, {earlier.Left + 3, earlier.Top + 3});
  EXPECT_EQ(picker->Date(), today) << "before MinDate";
  EXPECT_EQ(changes, 0);
  Keys({VK_F4});
  // The calendar is asked for again after the second opening; the pointer from the first one is
  // not relied on.
  calendar = picker->DropDownCalendar();
  ASSERT_NE(calendar, nullptr);
  const TRect chosen = calendar->DayRect(today + 8);
  ClickAt(calendar, {chosen.Left + 3, chosen.Top + 3});
  EXPECT_FALSE(picker->DroppedDown());
  EXPECT_EQ(picker->Date(), today + 8);
  EXPECT_EQ(changes, 1);
  // Focus and activation stay with the picker and its form while the calendar is used, so the keys
  // sent below still go to the picker.
  EXPECT_EQ(GetFocus(), picker->Handle());
  EXPECT_EQ(GetActiveWindow(), form->Handle());
  Keys({VK_F4, VK_RIGHT, VK_RETURN});
  EXPECT_EQ(picker->Date(), today + 9) << "keys move the calendar's day; Enter chooses it";
  Keys({VK_F4, VK_RIGHT, VK_ESCAPE});
  EXPECT_EQ(picker->Date(), today + 9) << "Esc chooses nothing";
  Keys({VK_F4, VK_RIGHT});
  ClickAt(form, {400, 300});
  EXPECT_FALSE(picker->DroppedDown()) << "a press elsewhere closes it";
  EXPECT_EQ(picker->Date(), today + 9);
  // The click on the 20th and Enter on the 21st. The refused day, Esc and the press elsewhere
  // report nothing.
  EXPECT_EQ(changes, 2);
}

TEST_F(Dates, AMultiSelectCalendarSelectsARangeOfAtMost31Days) {
  const TDateTime first = EncodeDate(2026, 12, 1);
  clock.SetNow(first + 11);
  struct Case {
    const char* name;
    std::function<void(Dates&, TMonthCalendar*)> act;
    TDateTime date, endDate;
  };
  // Holds Shift by hand, as Chord combines modifiers only with a key. ClickAt processes its
  // messages before Shift is let go, so the click is handled with the key down.
  auto shiftClick = [this](TMonthCalendar* c, TDateTime day) {
    const TRect r = c->DayRect(day);
    InputKeyDown(VK_SHIFT);
    ClickAt(c, {r.Left + 3, r.Top + 3});
    InputKeyUp(VK_SHIFT);
    app->ProcessMessages();
  };
  // The cap counts both ends: from December 1 the last day allowed is first + 30, December 31.
  // Shift+click on first + 38 stops there, and so does Shift+Page Down, as a month on would be
  // January 1, the 32nd day. Shift+Down and Shift+Right add 7 + 1 = 8 days. At January 1 of the
  // year 1, Left and Up leave the date alone.
  const std::vector<Case> cases = {
      {"a click selects one day", [](Dates& t, TMonthCalendar* c) {
         const TRect r = c->DayRect(EncodeDate(2026, 12, 3));
         t.ClickAt(c, {r.Left + 3, r.Top + 3});
       }, first + 2, first + 2},
      {"shift+click extends", [&](Dates&, TMonthCalendar* c) { shiftClick(c, first + 9); }, first, first + 9},
      {"shift+click beyond 31 days stops at 31", [&](Dates&, TMonthCalendar* c) { shiftClick(c, first + 38); },
       first, first + 30},
      {"shift+arrows extend", [](Dates& t, TMonthCalendar*) { t.Chord({VK_SHIFT}, VK_DOWN), t.Chord({VK_SHIFT}, VK_RIGHT); },
       first, first + 8},
      {"shift+page down stops at 31 days", [](Dates& t, TMonthCalendar*) { t.Chord({VK_SHIFT}, VK_NEXT); }, first,
       first + 30},
      {"an end date in code is capped too", [](Dates&, TMonthCalendar* c) { c->SetEndDate(c->Date() + 60); }, first,
       first + 30},
      {"an end date before the date swaps them", [](Dates&, TMonthCalendar* c) { c->SetEndDate(c->Date() - 5); },
       first - 5, first},
      {"no day before the year 1", [](Dates& t, TMonthCalendar* c) { c->SetDate(EncodeDate(1, 1, 1)), t.Keys({VK_LEFT, VK_UP}); },
       EncodeDate(1, 1, 1), EncodeDate(1, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* calendar = Add<TMonthCalendar>(form, "Calendar", Bounds(10, 10, 220, 170));
    calendar->SetMultiSelect(true);
    calendar->SetDate(first);
    ShowForm();
    Focus(calendar);
    c.act(*this, calendar);
    EXPECT_EQ(calendar->Date(), c.date);
    EXPECT_EQ(calendar->EndDate(), c.endDate);
    // Paints each selection, the month at the start of the year 1 included. Nothing is compared
    // here; the fixture's TearDown fails the test if the painting raised an error.
    Render();
    delete calendar;
  }
}

} // namespace
} // namespace qv::testing
