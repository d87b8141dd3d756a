// The call popup on headless monitor layouts and the virtual clock: its six placements on the first and on a second
// monitor (a missing or vanished monitor places it on the first), the full-screen panel heights, the fitting of a
// panel's text, the ring bar, both close rules, easy close, play and stop, the show that leaves the activation where
// it is, the stay-on-top band, and its end: the close callback once, the form freed after its close; the form made
// ahead while the line rings: hidden and nameless while it waits, taken by the next popup, freed when never taken.
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/monitor_list.h"
#include "app/dialogs/popup_form.h"
#include "app/dialogs/tests/caption_fit.h"
#include "app/dialogs/tests/dialog_golden.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace qv::testing {
namespace {

// The first monitor with a task bar at the bottom; the second, of odd size above and right of it, with one on top.
const MonitorSpec kFirst{{0, 0, 1280, 1024}, {0, 0, 1280, 994}};
const MonitorSpec kSecond{{1280, -100, 2305, 666}, {1280, -70, 2305, 666}};
// The popup's outer size: its client area (368 x 218) in its frame.
constexpr int kW = 374;
constexpr int kH = 243;

TCallerIDInfo DemoCall() {
  TCallerIDInfo call;
  call.Name = "SMITH JOHN";
  call.DisplayName = "Smith, John";
  call.Number = "9055551234";
  call.DisplayNumber = "(905) 555-1234";
  call.DateTime = 37690.5833333333;  // 2003-03-10 14:00
  call.Rings = 1;
  call.Status = TCallerIDStatus::idsNameAndNumber;
  call.PhoneBook.SoundFile = "smith.wav";
  return call;
}

class PopupFormTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    services.Announce = [this](const TCallerIDInfo& call) { announced.push_back(call); };
    services.StopSound = [this] {
      stopCursors.push_back(screen->Cursor());
      if (stopFails) throw Exception("no sound device");
    };
    services.CallInProgress = [this] { return callInProgress; };
  }
  void TearDown() override {
    MonitorList.reset();
    FormsTest::TearDown();
  }

  // A popup of the demo call made by the program's factory (or `factory`), shown with `options`.
  TPopupForm& Show(const popupWindowStruct& options, const TCallerIDInfo& call = DemoCall()) {
    TPopupFormFactory factory(services);
    return Show(factory, options, call);
  }
  TPopupForm& Show(TPopupFormFactory& factory, const popupWindowStruct& options, const TCallerIDInfo& call) {
    auto& popup = dynamic_cast<TPopupForm&>(factory.Create(call, [this] { ++closed; }));
    popup.Show(options);
    return popup;
  }
  // The golden pictures' popup: the shipped resources, one monitor, centred and closing by itself, the demo call at
  // its third ring.
  void UseGoldenSetting() {
    services.ResourceFolder = QV_RESOURCES;
    SetMonitors({kFirst});
  }
  static popupWindowStruct CentredOptions() {
    popupWindowStruct options;
    options.Position = 2;
    options.AutoClose = true;
    return options;
  }
  static TCallerIDInfo GoldenCall() {
    TCallerIDInfo call = DemoCall();
    call.Rings = 3;
    return call;
  }
  static TRect WindowRect(TPopupForm& popup) {
    TRect r;
    GetWindowRect(popup.Handle(), r);
    return r;
  }
  // The visible top-level windows, topmost first: what the screen and the taskbar show.
  static std::vector<HWND> ShownWindows() {
    std::vector<HWND> shown;
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
      if (IsWindowVisible(w)) shown.push_back(w);
    }
    return shown;
  }
  // The place of the window in the z-order, counted from the top.
  static int ZIndex(HWND window) {
    int index = 0;
    for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT), ++index) {
      if (w == window) return index;
    }
    return -1;
  }

  TPopupServices services;
  std::vector<TCallerIDInfo> announced;
  std::vector<TCursor> stopCursors;
  bool stopFails = false;
  bool callInProgress = true;
  int closed = 0;
};

TEST_F(PopupFormTest, ItsCaptionsFitTheirControlsAndPlaces) {
  for (int rule : {0, 1}) {
    popupWindowStruct options;
    options.AutoClose = true;
    options.CloseOptions = rule;
    ExpectCaptionsFit(Show(options), "popup with close rule " + std::to_string(rule));
  }
}

TEST_F(PopupFormTest, ItIsPlacedByPositionAndMonitor) {
  struct Case {
    const char* name;
    std::vector<MonitorSpec> monitors;
    int position;
    int monitor;
    TRect expected;
  };
  const std::vector<MonitorSpec> one{kFirst};
  const std::vector<MonitorSpec> two{kFirst, kSecond};
  const std::vector<Case> cases = {
      {"top left", one, 0, 1, Bounds(0, 0, kW, kH)},
      {"top right", one, 1, 1, Bounds(1280 - kW, 0, kW, kH)},
      {"centre of the monitor, not of the work area", one, 2, 1, Bounds(453, 390, kW, kH)},
      {"bottom left on the task bar", one, 3, 1, Bounds(0, 994 - kH, kW, kH)},
      {"bottom right on the task bar", one, 4, 1, Bounds(1280 - kW, 994 - kH, kW, kH)},
      {"the whole work area", one, 5, 1, TRect{0, 0, 1280, 994}},
      {"second: top left", two, 0, 2, Bounds(1280, -70, kW, kH)},
      {"second: top right", two, 1, 2, Bounds(2305 - kW, -70, kW, kH)},
      {"second: centre, halves toward zero", two, 2, 2, Bounds(1280 + 325, -100 + 261, kW, kH)},
      {"second: bottom left", two, 3, 2, Bounds(1280, 666 - kH, kW, kH)},
      {"second: bottom right", two, 4, 2, Bounds(2305 - kW, 666 - kH, kW, kH)},
      {"second: the whole work area", two, 5, 2, TRect{1280, -70, 2305, 666}},
      {"first of two", two, 4, 1, Bounds(1280 - kW, 994 - kH, kW, kH)},
      {"monitor 3 of two: the first", two, 1, 3, Bounds(1280 - kW, 0, kW, kH)},
      {"monitor 0: the first", two, 3, 0, Bounds(0, 994 - kH, kW, kH)},
      {"monitor -1: the first", two, 0, -1, Bounds(0, 0, kW, kH)},
      {"the least monitor number: the first", two, 0, std::numeric_limits<int>::min(), Bounds(0, 0, kW, kH)},
      {"another position: where it was", two, 7, 2, Bounds(100, 50, kW, kH)},
      {"a negative position: where it was", two, -1, 1, Bounds(100, 50, kW, kH)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMonitors(c.monitors);
    TPopupFormFactory factory(services);
    auto& popup = dynamic_cast<TPopupForm&>(factory.Create(DemoCall(), nullptr));
    popup.SetBounds(100, 50, popup.Width(), popup.Height());
    popupWindowStruct options;
    options.Position = static_cast<std::int8_t>(c.position);
    options.Monitor = c.monitor;
    popup.Show(options);
    EXPECT_EQ(WindowRect(popup), c.expected);
    // The bottom panel's middle part is centred on the popup's width.
    EXPECT_EQ(popup.CenterPanel->Left(), (c.expected.Width() - 346) / 2);
    popup.Close();
  }
}

TEST_F(PopupFormTest, AMonitorThatWentAwayPlacesItOnTheFirst) {
  SetMonitors({kFirst, kSecond});
  MonitorList = std::make_unique<TMonitorList>();
  SetMonitors({kFirst});
  popupWindowStruct options;
  options.Position = 1;
  options.Monitor = 2;
  EXPECT_EQ(WindowRect(Show(options)), Bounds(1280 - kW, 0, kW, kH));
}

TEST_F(PopupFormTest, TheWholeWorkAreaSharesItsHeightAmongThePanels) {
  struct Case {
    std::vector<MonitorSpec> monitors;
    int monitor;
    int name, time;
  };
  // The client height is the work area's less the frame (25); c = that less the bottom panel (75).
  const std::vector<Case> cases = {{{kFirst}, 1, 357, 178}, {{kFirst, kSecond}, 2, 254, 127}};
  for (const Case& c : cases) {
    SetMonitors(c.monitors);
    popupWindowStruct options;
    options.Position = 5;
    options.Monitor = c.monitor;
    TPopupForm& popup = Show(options);
    EXPECT_EQ(popup.NamePanel->Height(), c.name);
    EXPECT_EQ(popup.NumberPanel->Height(), c.name);
    EXPECT_EQ(popup.TimePanel->Height(), c.time);
    EXPECT_EQ(popup.BottomPanel->Height(), 75);
    // The texts were scaled to their panels.
    EXPECT_GT(popup.NamePanel->Font().Size(), 24);
    EXPECT_LE(popup.NamePanel->TextExtent("Smith, John").cx, popup.NamePanel->Width());
    EXPECT_LE(popup.TimePanel->TextExtent(popup.TimePanel->Caption()).cy, popup.TimePanel->Height());
    popup.Close();
  }
}

TEST_F(PopupFormTest, FitPanelTextEndsWithAPositiveSizeAtWhichTheTextFitsWhereItCan) {
  const std::vector<String> captions = {"", "J", "Smith, John", "Abcdefghij Klmnopqrs"};
  const std::vector<TSize> panels = {{1280, 357}, {368, 50}, {30, 10}};
  for (const String& caption : captions) {
    for (const TSize& size : panels) {
      SCOPED_TRACE(caption + " in " + std::to_string(size.cx) + " x " + std::to_string(size.cy));
      TPanel panel(nullptr);
      panel.SetBounds(0, 0, size.cx, size.cy);
      panel.SetCaption(caption);
      panel.Font().SetName("DejaVu Sans");
      if (caption.size() == 20) panel.Font().SetStyle(unsigned(TFontStyle::fsBold));
      TPopupForm::FitPanelText(panel);
      const int fitted = panel.Font().Size();
      EXPECT_GT(fitted, 0);
      TFont smallest;
      smallest.Assign(panel.Font());
      smallest.SetSize(6);
      const TSize least = TextExtentOf(smallest, caption);
      if (least.cx <= size.cx && least.cy <= size.cy) {
        const TSize extent = panel.TextExtent(caption);
        EXPECT_LE(extent.cx, size.cx);
        EXPECT_LE(extent.cy, size.cy);
      } else {
        EXPECT_LE(fitted, 6) << "a text that cannot fit ends at the smallest size";
      }
    }
  }
}

TEST_F(PopupFormTest, TheRingBarAndItsHintFollowTheCount) {
  struct Case {
    std::uint16_t rings;
    const char* hint;
    int bar;
  };
  const Case cases[] = {{1, "1 ring", 1}, {0, "0 ring", 0}, {2, "2 rings", 2}, {11, "11 rings", 11},
                        {12, "12 rings", 11}};
  TPopupForm& popup = Show({});
  for (const Case& c : cases) {
    TCallerIDInfo call = DemoCall();
    call.Rings = c.rings;
    popup.UpdateRings(call);
    EXPECT_EQ(popup.RingProgress->Hint(), c.hint);
    EXPECT_EQ(popup.RingProgress->Position(), c.bar) << c.hint;
    EXPECT_EQ(popup.CallerID().Rings, c.rings);
  }
}

TEST_F(PopupFormTest, ItShowsTheCallersTextsAndTheTimeOfTheCall) {
  // The time is the month and day, then the program's short time format.
  const TFormatSettings previous = DefaultFormatSettings();
  TFormatSettings formats = previous;
  formats.ShortTimeFormat = "hh:nn";
  SetDefaultFormatSettings(formats);
  TPopupForm& popup = Show({});
  SetDefaultFormatSettings(previous);
  EXPECT_EQ(popup.Caption(), "Incoming call ...");
  EXPECT_EQ(popup.ClientWidth(), TPopupForm::kClientWidth);
  EXPECT_EQ(popup.ClientHeight(), TPopupForm::kClientHeight);
  EXPECT_EQ(popup.NamePanel->Caption(), "Smith, John");
  EXPECT_EQ(popup.NumberPanel->Caption(), "(905) 555-1234");
  EXPECT_EQ(popup.TimePanel->Caption(), "Mar 10, 14:00");
  // The boxes and buttons of the close rules stay hidden without AutoClose.
  EXPECT_FALSE(popup.AutoCloseCB->Visible());
  EXPECT_FALSE(popup.CountdownLabel->Visible());
  EXPECT_FALSE(popup.TimerBtn->Visible());
  EXPECT_FALSE(popup.ActionBtn->Visible());
  EXPECT_TRUE(popup.CloseBtn->Visible());
}

TEST_F(PopupFormTest, TheCountdownClosesOnItsLastTickAndPausesWithItsButton) {
  popupWindowStruct options;
  options.AutoClose = true;
  options.CloseOptions = 1;
  options.CloseSeconds = 15;
  TPopupForm& popup = Show(options);
  EXPECT_TRUE(popup.CountdownLabel->Visible());
  EXPECT_TRUE(popup.TimerBtn->Visible());
  EXPECT_FALSE(popup.AutoCloseCB->Visible());
  EXPECT_FALSE(popup.CloseWhenIdle());
  EXPECT_EQ(popup.CountdownLabel->Caption(), "Closing in 15 seconds ...");
  Advance(1000);
  EXPECT_EQ(popup.CountdownLabel->Caption(), "Closing in 14 seconds ...");

  popup.TimerBtn->Click();
  EXPECT_FALSE(popup.CountdownLabel->Visible());
  EXPECT_EQ(popup.TimerBtn->Caption(), "&Resume");
  Advance(5000);
  EXPECT_EQ(popup.Countdown(), 14);
  popup.TimerBtn->Click();
  EXPECT_TRUE(popup.CountdownLabel->Visible());
  EXPECT_EQ(popup.TimerBtn->Caption(), "&Pause");
  for (int tick = 2; tick < 15; ++tick) Advance(1000);
  EXPECT_EQ(popup.CountdownLabel->Caption(), "Closing in 1 seconds ...");
  EXPECT_EQ(closed, 0);
  Advance(1000);
  EXPECT_EQ(closed, 1) << "closed on the fifteenth tick";
}

TEST_F(PopupFormTest, ACountdownStartedAtZeroOrBelowClosesAtTheFirstTick) {
  for (const int seconds : {0, -3}) {
    closed = 0;
    popupWindowStruct options;
    options.AutoClose = true;
    options.CloseOptions = 1;
    options.CloseSeconds = seconds;
    Show(options);
    Advance(1000);
    EXPECT_EQ(closed, 1) << seconds;
  }
}

TEST_F(PopupFormTest, TheCloseWhenIdleBoxAsksBeforeClosingOnlyOnceThePhoneIsIdle) {
  popupWindowStruct options;
  options.AutoClose = true;
  options.CloseOptions = 0;
  TPopupForm& popup = Show(options);
  EXPECT_TRUE(popup.AutoCloseCB->Visible());
  EXPECT_TRUE(popup.AutoCloseCB->Checked());
  EXPECT_TRUE(popup.CloseWhenIdle());
  EXPECT_FALSE(popup.CountdownLabel->Visible());

  // During the call: unticking and ticking only change the rule.
  popup.AutoCloseCB->Click();
  EXPECT_FALSE(popup.CloseWhenIdle());
  popup.AutoCloseCB->Click();
  EXPECT_TRUE(popup.CloseWhenIdle());
  EXPECT_TRUE(messageBoxes->boxes.empty());

  // After it: unticking keeps the popup; ticking asks, Cancel keeps it, OK closes it.
  callInProgress = false;
  popup.AutoCloseCB->Click();
  EXPECT_TRUE(messageBoxes->boxes.empty());
  messageBoxes->answers = {IDCANCEL};
  popup.AutoCloseCB->Click();
  ASSERT_EQ(messageBoxes->boxes.size(), 1u);
  EXPECT_EQ(messageBoxes->boxes[0].text, "The phone is already idle.  Do you wish to close this window now?");
  EXPECT_EQ(messageBoxes->boxes[0].caption, "Quorvel");
  EXPECT_EQ(messageBoxes->boxes[0].flags, UINT{MB_OKCANCEL | MB_ICONQUESTION | MB_TOPMOST});
  EXPECT_TRUE(popup.Visible());
  EXPECT_EQ(closed, 0);
  popup.AutoCloseCB->Click();
  popup.AutoCloseCB->Click();
  EXPECT_EQ(messageBoxes->boxes.size(), 2u);
  EXPECT_EQ(closed, 1);
}

TEST_F(PopupFormTest, EasyCloseClosesOnAPressOnAnyOfTheFivePanels) {
  for (const bool easy : {true, false}) {
    for (const UINT press : {WM_LBUTTONDOWN, WM_RBUTTONDOWN}) {
      for (int panel = 0; panel < 5; ++panel) {
        closed = 0;
        popupWindowStruct options;
        options.EasyClose = easy;
        TPopupForm& popup = Show(options);
        TPanel* panels[] = {popup.NamePanel, popup.NumberPanel, popup.TimePanel, popup.BottomPanel,
                            popup.CenterPanel};
        SendMessage(panels[panel]->Handle(), press, press == WM_LBUTTONDOWN ? MK_LBUTTON : MK_RBUTTON, 0);
        SendMessage(panels[panel]->Handle(), press + 1, 0, 0);
        EXPECT_EQ(closed, easy ? 1 : 0) << panels[panel]->Name() << " " << press;
        EXPECT_EQ(popup.Visible(), !easy);
        if (!easy) popup.Close();
        app->ProcessMessages();
      }
    }
  }
}

TEST_F(PopupFormTest, PlayAnnouncesTheFirstReportAndStopShowsTheHourglassMeanwhile) {
  TPopupForm& popup = Show({});
  TCallerIDInfo update = DemoCall();
  update.DisplayName = "John Smith";
  update.Status = TCallerIDStatus::idsPrivate;
  update.PhoneBook.SoundFile = "other.wav";
  popup.UpdateCaller(update, {});
  EXPECT_EQ(popup.NamePanel->Caption(), "John Smith");
  popup.PlayBtn->Click();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].DisplayName, "John Smith");
  EXPECT_EQ(announced[0].Status, TCallerIDStatus::idsNameAndNumber);
  EXPECT_EQ(announced[0].PhoneBook.SoundFile, "smith.wav");

  screen->SetCursor(crCross);
  popup.StopBtn->Click();
  stopFails = true;
  EXPECT_THROW(popup.StopBtn->Click(), Exception);
  EXPECT_THAT(stopCursors, ::testing::ElementsAre(crHourGlass, crHourGlass));
  EXPECT_EQ(screen->Cursor(), crCross);
}

TEST_F(PopupFormTest, ItShowsWithoutTakingTheActivationAndStaysOnTopWhenAsked) {
  struct Case {
    const char* name;
    bool onTop;
    bool otherTopmost;  // the other window is in the topmost band too (another popup, a test popup)
    bool popupAbove;    // once the other window was activated after the popup
  };
  const Case cases[] = {{"on top", true, false, true},
                        {"on top, the other topmost too", true, true, true},
                        {"not on top", false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND other = MakeWindow({"TOther", "", nullptr, nullptr, {}, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                             c.otherTopmost ? WS_EX_TOPMOST : 0, 0, Bounds(200, 200, 600, 400)});
    SetActiveWindow(other);
    popupWindowStruct options;
    options.OnTop = c.onTop;
    options.Position = 2;
    TPopupForm& popup = Show(options);
    EXPECT_EQ(GetActiveWindow(), other);
    EXPECT_LT(ZIndex(popup.Handle()), ZIndex(other));
    EXPECT_EQ((GetWindowLongPtr(popup.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, c.onTop);
    // The user activates the popup, then the other window.
    SetActiveWindow(popup.Handle());
    SetActiveWindow(other);
    EXPECT_EQ(GetActiveWindow(), other);
    EXPECT_EQ(ZIndex(popup.Handle()) < ZIndex(other), c.popupAbove);
    popup.Close();
    DestroyWindow(other);
  }
}

TEST_F(PopupFormTest, StartMinimisedItShowsAsAnIcon) {
  HWND other = MakeWindow({"TOther", "", nullptr, nullptr, {}, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0,
                           Bounds(200, 200, 600, 400)});
  SetActiveWindow(other);
  popupWindowStruct options;
  options.StartMinimized = true;
  TPopupForm& popup = Show(options);
  EXPECT_TRUE(IsIconic(popup.Handle()));
  EXPECT_EQ(GetActiveWindow(), other);
}

TEST_F(PopupFormTest, ClosingRunsTheCallbackOnceAndTheApplicationFreesTheForm) {
  TPopupForm& first = Show({});
  EXPECT_EQ(first.Name(), "PopupForm");
  TPopupForm& second = Show({});
  EXPECT_EQ(second.Name(), "PopupForm_1") << "a second popup while the first is open";
  first.Close();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(first.Visible());
  TPopupForm& third = Show({});
  EXPECT_EQ(third.Name(), "PopupForm") << "a closed popup gave up its name";
  const int components = app->ComponentCount();
  second.Close();
  second.Close();
  EXPECT_EQ(closed, 2) << "once per popup";
  app->ProcessMessages();
  EXPECT_EQ(app->ComponentCount(), components - 2) << "the two closed popups are freed";
  EXPECT_EQ(app->FindComponent("PopupForm"), &third);
}

// Each popup shows the buttons' glyph files as they are when it is made: a file written again in place with its old
// times, removed, put back, or another resource folder.
TEST_F(PopupFormTest, EachPopupShowsTheGlyphFilesAsTheyAreWhenItIsMade) {
  TestFolder first, second;
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  const auto write = [&](const std::string& path, int size, TColor color) {
    TSurface(size, size, false, ColorToPixel(color)).SavePng(path);
    std::filesystem::last_write_time(path, old);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    int playSize;
    TColor play;
    int stopSize;
    TColor stop;
  };
  const Step steps[] = {
      {"first files",
       [&] {
         write(first.Path() + "/play.png", 4, clRed);
         write(first.Path() + "/stop.png", 5, clBlue);
         services.ResourceFolder = first.Path();
       },
       4, clRed, 5, clBlue},
      {"nothing changed", [] {}, 4, clRed, 5, clBlue},
      {"play written again, same size and times", [&] { write(first.Path() + "/play.png", 4, clLime); }, 4, clLime, 5,
       clBlue},
      {"stop removed", [&] { std::filesystem::remove(first.Path() + "/stop.png"); }, 4, clLime, 0, clNone},
      {"stop put back", [&] { write(first.Path() + "/stop.png", 6, clYellow); }, 4, clLime, 6, clYellow},
      {"another folder",
       [&] {
         write(second.Path() + "/play.png", 3, clNavy);
         services.ResourceFolder = second.Path();
       },
       3, clNavy, 0, clNone},
  };
  const auto seen = [](TSpeedButton& button) {
    TBitmap& glyph = button.Glyph();
    return std::pair{glyph.Width(), glyph.Empty() ? clNone : PixelToColor(glyph.Surface()->Pixel(0, 0))};
  };
  for (const Step& step : steps) {
    step.change();
    TPopupForm& popup = Show({});
    EXPECT_EQ(seen(*popup.PlayBtn), std::pair(step.playSize, step.play)) << step.what;
    EXPECT_EQ(seen(*popup.StopBtn), std::pair(step.stopSize, step.stop)) << step.what;
    popup.Close();
    app->ProcessMessages();
  }
}

TEST_F(PopupFormTest, ItLooksAsItsGoldenPictures) {
  TFixedTextEngine fixed;
  const ScopedTextEngine useFixed(fixed);
  UseGoldenSetting();
  popupWindowStruct options = CentredOptions();
  const TCallerIDInfo call = GoldenCall();
  TPopupForm& centred = Show(options, call);
  EXPECT_TRUE(MatchesDialogGolden(centred.Handle(), "popup_centred"));
  centred.Close();
  options.Position = 5;
  options.CloseOptions = 1;
  options.CloseSeconds = 15;
  TPopupForm& full = Show(options, call);
  EXPECT_TRUE(MatchesDialogGolden(full.Handle(), "popup_full_screen"));
  full.Close();
}

// The fixed engine, noting each line it renders: the font's height and weight, and the text.
class RenderLog final : public ITextEngine {
public:
  struct Line {
    int Height;
    int Weight;
    std::string Text;
  };
  TTextMetric GetMetrics(const LogFont& font) override { return fixed_.GetMetrics(font); }
  int TextWidth(const LogFont& font, std::string_view text) override { return fixed_.TextWidth(font, text); }
  std::size_t FitCount(const LogFont& font, std::string_view text, int width) override {
    return fixed_.FitCount(font, text, width);
  }
  using ITextEngine::Render;
  std::shared_ptr<const TTextMask> Render(const LogFont& font, std::string_view text, int left, int width) override {
    Lines.push_back({font.Height, font.Weight, std::string(text)});
    return fixed_.Render(font, text, left, width);
  }
  bool HasFace(std::string_view face) override { return fixed_.HasFace(face); }
  std::vector<Line> Lines;

private:
  TFixedTextEngine fixed_;
};

TEST_F(PopupFormTest, PrepareDrawsEachPanelFontOnceOffScreenAndThePopupLooksTheSame) {
  RenderLog engine;
  const ScopedTextEngine useLog(engine);
  UseGoldenSetting();
  // The settings' default fonts: the name and the number share one, the time has its own.
  popupWindowStruct options;
  for (TFont* font : {&options.NameFont, &options.NumberFont, &options.TimeFont}) {
    font->SetName("Arial");
    font->SetSize(font == &options.TimeFont ? 12 : 24);
  }
  const int nameHeight = options.NameFont.Handle().Height;
  const int timeHeight = options.TimeFont.Handle().Height;
  ASSERT_EQ(options.NumberFont.Handle(), options.NameFont.Handle());
  ASSERT_NE(timeHeight, nameHeight);
  TPopupFormFactory factory(services);
  const int components = app->ComponentCount();
  const std::vector<HWND> shown = ShownWindows();

  // Every character of what the panels show is in the sample of the panel's font.
  const auto covers = [](const std::string& sample, std::string_view shown) {
    return std::all_of(shown.begin(), shown.end(), [&](char c) { return sample.find(c) != std::string::npos; });
  };
  factory.Prepare(options);
  ASSERT_EQ(engine.Lines.size(), 2u) << "one line per font";
  EXPECT_EQ(engine.Lines[0].Height, nameHeight);
  EXPECT_TRUE(covers(engine.Lines[0].Text, "Smith, John SMITH JOHN (905) 555-1234 +4930123456"));
  EXPECT_EQ(engine.Lines[1].Height, timeHeight);
  EXPECT_TRUE(covers(engine.Lines[1].Text, "Mar 10, 2:00 PM Dec 16, 9:30 AM"));
  const TPopupForm* prepared = factory.Prepared();
  ASSERT_NE(prepared, nullptr) << "the next popup's form made";
  EXPECT_EQ(app->ComponentCount(), components + 1) << "one form, the application's";
  EXPECT_FALSE(prepared->Visible());
  EXPECT_EQ(ShownWindows(), shown) << "no window shown";

  engine.Lines.clear();
  factory.Prepare(options);
  EXPECT_TRUE(engine.Lines.empty()) << "fonts drawn before are not drawn again";
  EXPECT_EQ(factory.Prepared(), prepared) << "the form made before is kept";
  EXPECT_EQ(app->ComponentCount(), components + 1) << "and no other made";
  options.NameFont.SetStyle(unsigned(TFontStyle::fsBold));
  factory.Prepare(options);
  ASSERT_EQ(engine.Lines.size(), 1u) << "only the changed name font";
  EXPECT_EQ(engine.Lines[0].Weight, FW_BOLD);
  EXPECT_EQ(engine.Lines[0].Text.find("("), std::string::npos) << "the number keeps the font it had";

  // A popup prepared for is the form made ahead, and draws what it draws unprepared.
  const popupWindowStruct golden = CentredOptions();
  factory.Prepare(golden);
  TPopupForm& popup = Show(factory, golden, GoldenCall());
  EXPECT_EQ(&popup, prepared);
  EXPECT_EQ(factory.Prepared(), nullptr);
  EXPECT_TRUE(MatchesDialogGolden(popup.Handle(), "popup_centred"));
  popup.Close();
}

// The options of the call are those in force when its caller ID comes, not those the line rang with.
TEST_F(PopupFormTest, APopupMadeAheadLooksAsTheOptionsAtItsCallSay) {
  TFixedTextEngine fixed;
  const ScopedTextEngine useFixed(fixed);
  UseGoldenSetting();
  popupWindowStruct full = CentredOptions();
  full.Position = 5;
  full.CloseOptions = 1;
  full.CloseSeconds = 15;
  popupWindowStruct other = full;
  other.OnTop = true;
  other.StartMinimized = true;
  other.EasyClose = true;
  other.NameFont.SetStyle(unsigned(TFontStyle::fsBold));
  struct Case {
    const char* golden;
    popupWindowStruct prepared;
    popupWindowStruct shown;
  };
  const Case cases[] = {
      {"popup_centred", other, CentredOptions()},
      {"popup_full_screen", CentredOptions(), full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    TPopupFormFactory factory(services);
    factory.Prepare(c.prepared);
    TPopupForm& popup = Show(factory, c.shown, GoldenCall());
    EXPECT_TRUE(MatchesDialogGolden(popup.Handle(), c.golden));
    popup.Close();
  }
}

// While it waits the form made ahead shows nowhere and has no name, so the names of the popups shown meanwhile are
// theirs as without it; once taken it is named as a popup made then would be, and the application frees it after
// its close.
TEST_F(PopupFormTest, AFormMadeAheadWaitsHiddenAndNamelessAndIsNamedWhenTaken) {
  struct Case {
    const char* name;
    bool openBefore;  // a popup shows when the line rings
    bool madeWhile;   // a popup is made while the form waits (as the notification dialog's test popup is)
    bool closeOpen;   // the popups that show are closed before the caller ID
    const char* taken;
  };
  const Case cases[] = {
      {"none shows", false, false, false, "PopupForm"},
      {"one shows", true, false, false, "PopupForm_1"},
      {"one made while it waits", false, true, false, "PopupForm_1"},
      {"the one shown closes first", true, false, true, "PopupForm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed = 0;
    const int components = app->ComponentCount();
    std::vector<TPopupForm*> open;
    if (c.openBefore) open.push_back(&Show({}));
    TPopupFormFactory factory(services);
    const std::vector<HWND> shown = ShownWindows();
    factory.Prepare({});
    const TPopupForm* prepared = factory.Prepared();
    ASSERT_NE(prepared, nullptr);
    EXPECT_EQ(prepared->Name(), "");
    EXPECT_FALSE(prepared->Visible());
    EXPECT_EQ(ShownWindows(), shown) << "no window shown, none on the taskbar";
    if (c.madeWhile) open.push_back(&Show({}));
    if (!open.empty()) {
      EXPECT_EQ(open.front()->Name(), "PopupForm") << "a popup shown meanwhile keeps its name";
    }
    EXPECT_EQ(app->FindComponent("PopupForm"), open.empty() ? nullptr : open.front());
    if (c.closeOpen) {
      for (TPopupForm* form : open) form->Close();
      open.clear();
    }

    TPopupForm& popup = Show(factory, {}, DemoCall());
    EXPECT_EQ(&popup, prepared);
    EXPECT_EQ(popup.Name(), c.taken);
    EXPECT_TRUE(popup.Visible());
    EXPECT_EQ(popup.NamePanel->Caption(), "Smith, John");
    EXPECT_EQ(popup.CallerID().Number, "9055551234");
    for (TPopupForm* form : open) form->Close();
    popup.Close();
    EXPECT_EQ(closed, c.openBefore || c.madeWhile ? 2 : 1) << "each popup's callback once, the taken one's too";
    app->ProcessMessages();
    EXPECT_EQ(app->ComponentCount(), components) << "the closed popups are freed";
  }
}

// A form made ahead and never taken (the call had no caller ID, popups were turned off, the program ends) never
// shows and is freed: with the factory when it goes first, else with the application.
TEST_F(PopupFormTest, AFormMadeAheadAndNeverTakenGoesWithTheFactoryOrTheApplication) {
  const int components = app->ComponentCount();
  const std::vector<HWND> shown = ShownWindows();
  {
    TPopupFormFactory factory(services);
    factory.Prepare({});
    ASSERT_NE(factory.Prepared(), nullptr);
    app->ProcessMessages();
    EXPECT_EQ(ShownWindows(), shown);
  }
  EXPECT_EQ(app->ComponentCount(), components) << "freed with the factory";
  auto factory = std::make_unique<TPopupFormFactory>(services);
  factory->Prepare({});
  ASSERT_NE(factory->Prepared(), nullptr);
  app.reset();
  EXPECT_EQ(factory->Prepared(), nullptr) << "freed with the application";
  factory.reset();
}

TEST_F(PopupFormTest, TheFactoryNeedsTheApplication) {
  app.reset();
  TPopupFormFactory factory(services);
  factory.Prepare({});
  EXPECT_EQ(factory.Prepared(), nullptr) << "no form made ahead without an owner";
  EXPECT_THROW(factory.Create(DemoCall(), nullptr), EInvalidOperation);
}

} // namespace
} // namespace qv::testing
