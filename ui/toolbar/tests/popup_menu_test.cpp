// Popup windows, submenus opened from them and the popup menu component, driven through the menu loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/canvas/color.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/system_settings.h"
#include "ui/toolbar/menu_settings.h"
#include "ui/toolbar/popup_animation.h"
#include "ui/toolbar/popup_menu.h"
#include "ui/toolbar/popup_window.h"
#include "ui/toolbar/tests/menu_loop_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each entry's click handler appends to trace and PopupWith appends "returned", so the order in
// trace tells whether a click ran inside the menu loop or after Popup came back. The menu holds
// New, Open and Recent at indexes 0 to 2, and Recent holds First and Second; tests address entries
// by these indexes as well as by name.
class PopupMenus : public MenuLoopTest {
protected:
  void SetUp() override {
    MenuLoopTest::SetUp();
    menu = new TTBPopupMenu(form);
    for (const char* name : {"New", "Open"}) AddTo(&menu->Items(), new TTBItem(nullptr), name);
    recent = AddTo(&menu->Items(), new TTBSubmenuItem(nullptr), "Recent");
    recent->OnClick = {};  // a submenu item is clicked as its submenu opens
    for (const char* name : {"First", "Second"}) AddTo(recent, new TTBItem(nullptr), name);
    form->Show();
    app->ProcessMessages();
  }
  TTBCustomItem* AddTo(TTBCustomItem* parent, TTBCustomItem* item, const char* name) {
    item->SetName(name);
    item->SetCaption(std::string("&") + name);
    // The handler keeps the pointer and not a copy of the text, so the name has to outlive every
    // click on the entry. String literals, as used in SetUp, do.
    item->OnClick = [this, name](TComponent*) { trace.push_back(std::string("click ") + name); };
    parent->Add(item);
    return item;
  }
  // The popup window under a screen point, or null.
  static TTBPopupWindow* PopupAt(TPoint point) { return dynamic_cast<TTBPopupWindow*>(FindDragTarget(point, true)); }
  // Pops the menu up at the point, feeding `steps` to its loop.
  void PopupWith(TPoint at, std::vector<Step> steps) {
    // Popup does not return until the menu has closed, so the steps must be registered as an event
    // source before the call. They run from inside the menu loop, and the last one has to close
    // the menu, by Escape or by choosing an entry.
    Script script(std::move(steps), [] { return GetCapture() != nullptr; });
    TEventSourceRegistration registration(script);
    menu->Popup(at.X, at.Y);
    trace.push_back("returned");
  }
  // The screen point inside the named entry of a popup view.
  static TPoint Entry(TTBView& view, const String& name, int dx = 6, int dy = 4) {
    // The offsets from the entry's top left corner keep the point off the very edge. A name that
    // is not in the view records a non-fatal failure and yields an empty point, so the running
    // step still completes.
    for (int i = 0; i < view.ViewerCount(); ++i) {
      const TTBItemViewer* viewer = view.Viewers(i);
      if (viewer->Item().Name() == name)
        return view.Window()->ClientToScreen({viewer->BoundsRect.Left + dx, viewer->BoundsRect.Top + dy});
    }
    ADD_FAILURE() << "no entry " << name;
    return {};
  }

  TTBPopupMenu* menu = nullptr;
  TTBCustomItem* recent = nullptr;
};

// Two presses of Down go from no selection to New and then to Open, which the recorder sees as
// "focus 1" and "focus 2", counted from one. Return then closes the menu, and "returned" precedes
// "click Open" in the trace because the click is left for the message loop after Popup.
TEST_F(PopupMenus, AKeyChosenEntryIsClickedAfterPopupHasReturnedAndTheFormStaysActive) {
  WinEventRecorder events;
  std::vector<std::string> probes;
  const TPoint at{300, 300};
  PopupWith(at, {
                    [&] {
                      // The popup's corner lies exactly on the requested point, so probing five
                      // pixels further in hits its window and not its edge.
                      TTBPopupWindow* popup = PopupAt({at.X + 5, at.Y + 5});
                      probes.push_back(popup != nullptr ? "popup" : "none");
                      if (popup != nullptr) {
                        TRect r;
                        GetWindowRect(popup->Handle(), r);
                        probes.push_back(std::to_string(r.Left) + "," + std::to_string(r.Top));
                      }
                      probes.push_back(GetActiveWindow() == form->Handle() ? "form active" : "form inactive");
                      InputKey(VK_DOWN);
                      InputKey(VK_DOWN);
                      InputKey(VK_RETURN);
                    },
                });
  // The click is still pending when Popup returns; without this round of message processing the
  // trace would hold only "returned".
  app->ProcessMessages();
  EXPECT_THAT(probes, ElementsAre("popup", "300,300", "form active"));
  EXPECT_THAT(trace, ElementsAre("returned", "click Open"));
  EXPECT_THAT(events.events,
              ElementsAre("menustart 0", "popupstart 0", "focus 1", "focus 2", "popupend 0", "menuend 0"));
  EXPECT_EQ(PopupAt({at.X + 5, at.Y + 5}), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
}

// The test clock moves only when a step advances it, which lets the test stand one millisecond
// before the delay ends and then cross it. Opening is checked at delay - 1 and delay, closing the
// same way, and in between a return to Recent after half the delay must cancel the pending close.
TEST_F(PopupMenus, HoveringOpensASubmenuAfterTheDelayAndLeavingClosesItOnlyAfterTheDelay) {
  const int delay = GetMenuShowDelay();
  std::vector<std::string> probes;
  // The first step fills this in once the popup exists; the later steps and the conditions capture
  // it by reference, so they may run only after that step and while the popup is open.
  TTBView* view = nullptr;
  const auto open = [&](const char* when) {
    // The label is copied into the step because the step runs long after open has returned; view
    // is read at that later moment, giving the state the loop has reached by then.
    return [&, when] { probes.push_back(std::string(when) + (view->OpenViewerView() ? " open" : " closed")); };
  };
  const TPoint at{300, 300};
  // Advancing the clock only makes the timer due. Waiting on these conditions lets the loop
  // deliver it before the next step looks or moves the mouse.
  const auto opened = [&] { return view->OpenViewerView() != nullptr; };
  const auto closed = [&] { return view->OpenViewerView() == nullptr; };
  PopupWith(at, {
                    [&] {
                      view = &PopupAt({at.X + 5, at.Y + 5})->View();
                      InputMouseMove(Entry(*view, "Recent"));
                    },
                    [&] { clock.Advance(delay - 1); },
                    open("hovering"),
                    [&] { clock.Advance(1); },
                    Step::WaitFor(opened),
                    [&] { InputMouseMove(Entry(*view, "New")); },
                    [&] { clock.Advance(delay / 2); },
                    open("on New, half the delay"),
                    // Back in time: the submenu stays.
                    [&] { InputMouseMove(Entry(*view, "Recent")); },
                    [&] { clock.Advance(delay * 2); },
                    open("back in time"),
                    [&] { InputMouseMove(Entry(*view, "Open")); },
                    [&] { clock.Advance(delay - 1); },
                    open("on Open, just before the delay"),
                    [&] { clock.Advance(1); },
                    Step::WaitFor(closed),
                    // The keyboard opens at once, and Escape closes one level.
                    [] { InputKey(VK_DOWN); },
                    [] { InputKey(VK_RIGHT); },
                    open("right on Recent"),
                    [] { InputKey(VK_ESCAPE); },
                    open("escape"),
                    [] { InputKey(VK_ESCAPE); },
                });
  EXPECT_THAT(probes, ElementsAre("hovering closed", "on New, half the delay open", "back in time open",
                                  "on Open, just before the delay open", "right on Recent open", "escape closed"));
  // Hovering, opening by key and Escape click nothing. Recent adds no entry of its own because
  // SetUp cleared its handler.
  EXPECT_THAT(trace, ElementsAre("returned"));
}

// An entry that tells each time its viewer paints.
class PaintingItem : public TTBItem {
public:
  explicit PaintingItem(std::function<void()> painted) : TTBItem(nullptr), painted_(std::move(painted)) {}
  class Viewer : public TTBItemViewer {
  public:
    // The viewer refers to the callback stored in its item, so the item must live at least as long
    // as the viewers made for it.
    Viewer(TTBView& view, TTBCustomItem& item, int groupLevel, std::function<void()>& painted)
        : TTBItemViewer(view, item, groupLevel), painted_(painted) {}
    void Paint(TCanvas& canvas, const TRect& clientRect, bool isSelected, bool isPushed,
               bool useDisabledShadow) override {
      // The callback comes before the drawing, so whatever it samples is the state at the moment
      // the paint begins.
      painted_();
      TTBItemViewer::Paint(canvas, clientRect, isSelected, isPushed, useDisabledShadow);
    }

  private:
    std::function<void()>& painted_;
  };
  std::unique_ptr<TTBItemViewer> CreateItemViewer(TTBView& view, int groupLevel) override {
    return std::make_unique<Viewer>(view, *this, groupLevel, painted_);
  }

private:
  std::function<void()> painted_;
};

class PopupSounds : public PopupMenus {
protected:
  // Pops the menu up twice; for each time, how many sounds were asked for when its first entry first painted.
  // The scheme's file is no sound file, so each request is refused (and recorded) on the spot.
  std::vector<std::size_t> SoundsAtFirstPaint() {
    std::vector<std::size_t> result;
    std::size_t before = 0;
    bool painted = false;
    // The callback refers to this function's locals while the item stays in the menu, so the menu
    // may be popped up only during this call. Index 0 puts the item ahead of New.
    menu->Items().Insert(0, new PaintingItem([&] {
      // Only the first paint of each popup is counted; repaints find painted set. The difference
      // to before is the number of sounds requested since this popup was started: 0 if the sound
      // is still to come, 1 if it was already asked for.
      if (!painted) result.push_back(sounds->Events().size() - before);
      painted = true;
    }));
    for (int i = 0; i < 2; ++i) {
      before = sounds->Events().size();
      painted = false;
      // Waiting for the paint before Escape guarantees one result per popup; an Escape sent at
      // once could close the menu before its entry had been drawn.
      PopupWith({300, 300}, {Step::WaitFor([&] { return painted; }), [] { InputKey(VK_ESCAPE); }});
    }
    return result;
  }
  // In a new process: exits with 0 when the first popup sounded after its paint and the second before.
  [[noreturn]] void ExitWithTheFirstPopupsOrder() {
    const std::vector<std::size_t> counts = SoundsAtFirstPaint();
    const bool expected = counts == std::vector<std::size_t>{0, 1};
    if (!expected) std::fprintf(stderr, "sounds at the first paints: %zu %zu\n", counts.at(0), counts.at(1));
    // _Exit runs no destructors or exit handlers and need not flush streams, so the message has to
    // be flushed by hand or the parent might never see it.
    std::fflush(stderr);
    std::_Exit(expected ? 0 : 1);
  }
};

TEST_F(PopupSounds, TheProcesssFirstPopupSoundsAfterItsFirstPaintAndLaterOnesBeforeTheyShow) {
  SetSchemeSound("MenuPopup", "/nonexistent/menu-popup.wav");
  // In this style the child starts the test program afresh instead of forking the current process,
  // so no popup shown by an earlier test can count as the child's first one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWithTheFirstPopupsOrder(), ::testing::ExitedWithCode(0), "") << "a new process";
  // Here another test may already have shown a popup in this process, so the first count can be 0
  // or 1 and is not checked. The second must be 1, and two popups must have asked for two sounds
  // in total.
  const std::vector<std::size_t> counts = SoundsAtFirstPaint();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[1], 1u) << "a later popup";
  EXPECT_EQ(sounds->Events().size(), 2u);
}

// The list is set on the menu only, and only Second has an image index. The picture is a solid red
// square of 16 by 16, so Second must show 16 * 16 = 256 red pixels and First none, which also
// shows that nothing else in those entries is drawn in that red.
TEST_F(PopupMenus, TheMenusImagesReachASubmenuWithoutItsOwnList) {
  TImageList images(form, 16, 16);
  TBitmap picture(16, 16);
  picture.Canvas().Brush().SetColor(clRed);
  picture.Canvas().FillRect({0, 0, 16, 16});
  images.AddMasked(picture, clNone);
  menu->SetImages(&images);
  recent->GetItem(1)->SetImageIndex(0);
  std::vector<std::string> probes;
  const TPoint at{300, 300};
  PopupWith(at, {[&] {
                   TTBView& view = PopupAt({at.X + 5, at.Y + 5})->View();
                   view.SetSelected(view.Find(recent));
                   // The submenu is opened by a call and not by hovering, so this test needs
                   // neither the mouse nor the clock.
                   view.OpenChildPopup(false);
                 },
                 [&] {
                   TTBView& submenu = *PopupAt({at.X + 5, at.Y + 5})->View().OpenViewerView();
                   TTBItemViewer& second = *submenu.Find(recent->GetItem(1));
                   probes.push_back(second.GetImageList() == &images ? "the menu's list" : "another list");
                   // Any pending paint is carried out at once, so the picture taken next does not
                   // depend on when the loop would have got round to it.
                   UpdateWindow(submenu.Window()->Handle());
                   const auto shot = RenderWindow(submenu.Window()->Handle());
                   const TPoint origin = submenu.Window()->ClientToScreen({0, 0});
                   TRect window{};
                   GetWindowRect(submenu.Window()->Handle(), window);
                   // Viewer bounds count from the client area while the picture starts at the
                   // window's outer corner, frame included. The difference of the two origins is
                   // the frame's thickness, which must be added to each pixel position.
                   const TPoint offset{origin.X - window.Left, origin.Y - window.Top};
                   for (const TTBItemViewer* viewer : {submenu.Find(recent->GetItem(0)), &second}) {
                     const TRect r = viewer->BoundsRect;
                     int count = 0;
                     for (int y = r.Top; y < r.Bottom; ++y)
                       for (int x = r.Left; x < r.Right; ++x)
                         if (PixelToColor(shot->Pixel(x + offset.X, y + offset.Y)) == ColorToRGB(clRed)) ++count;
                     probes.push_back(std::to_string(count) + " red");
                   }
                   InputKey(VK_ESCAPE);
                 },
                 [] { InputKey(VK_ESCAPE); }});
  EXPECT_THAT(probes, ElementsAre("the menu's list", "0 red", "256 red"));
}

// Eighty entries starting at y = 10 do not fit on the screen, so the popup opens with a down arrow
// only. The mouse is first placed outside the band, then inside, and the test then ticks the clock
// until the last entry is reached, the down arrow has given way to the up arrow and the timer has
// stopped.
TEST_F(PopupMenus, TheMouseInTheBottomBandScrollsOneEntryEachTickUntilTheEndAndTheTimerStops) {
  auto* tall = new TTBPopupMenu(form);
  for (int i = 0; i < 80; ++i) AddTo(&tall->Items(), new TTBItem(nullptr), ("Entry" + std::to_string(i)).c_str());
  const TPoint at{300, 10};
  TTBView* view = nullptr;
  // The scroll offset after each tick of the 100 ms scroll timer.
  std::vector<int> offsets;
  std::vector<std::string> probes;
  const auto last = [&] {
    int index = -1;
    // Entries scrolled out of sight are marked as clipped, so the highest index that is shown and
    // not clipped is the last entry the user can see.
    for (int i = 0; i < view->ViewerCount(); ++i)
      if (view->Viewers(i)->Show && !view->Viewers(i)->Clipped) index = i;
    return index;
  };
  const auto timer = [&] { return view->ActiveTimers().Contains(TTBViewTimerID::tiScrollDown); };
  const auto arrows = [&] {
    probes.push_back(std::string(view->ShowUpArrow() ? "up " : "") + (view->ShowDownArrow() ? "down" : ""));
  };
  const auto moveAbove = [&](int pixels) {
    const TRect client = view->Window()->ClientRect();
    // The distance is measured upwards from the bottom of the client area: kScrollArrowBand + 6
    // lies just outside the band, half of kScrollArrowBand in its middle.
    InputMouseMove(view->Window()->ClientToScreen({20, client.Bottom - pixels}));
  };
  std::vector<Step> steps{
      [&] {
        view = &PopupAt({at.X + 5, at.Y + 20})->View();
        offsets.push_back(view->ScrollOffset());
        arrows();
        moveAbove(kScrollArrowBand + 6);
      },
      [&] {
        probes.push_back(timer() ? "timer above the band" : "no timer above the band");
        moveAbove(kScrollArrowBand / 2);
      },
      [&] { probes.push_back(timer() ? "timer in the band" : "no timer in the band"); },
  };
  // Sixty rounds are an upper limit, not the expected number of scrolls. Once the end is reached
  // the timer is gone, so the wait in each remaining round is satisfied immediately and nothing is
  // added to offsets.
  for (int i = 0; i < 60; ++i) {
    steps.emplace_back([&] { clock.Advance(100); });
    steps.push_back(Step::WaitFor([&] { return view->ScrollOffset() != offsets.back() || !timer(); }));
    steps.emplace_back([&] {
      // Unchanged offsets are left out, so the list holds one value per real scroll and can be
      // checked for strictly rising values afterwards.
      if (view->ScrollOffset() != offsets.back()) offsets.push_back(view->ScrollOffset());
    });
  }
  // These are taken inside the loop, because the view they come from is gone once Popup has
  // returned.
  int entryHeight = 0, lastAtTheEnd = -1;
  steps.emplace_back([&] {
    arrows();
    probes.push_back(timer() ? "timer at the end" : "no timer at the end");
    entryHeight = view->Viewers(0)->BoundsRect.Height();
    lastAtTheEnd = last();
    InputKey(VK_ESCAPE);
  });
  // PopupWith is not used here since it pops up the fixture's menu and keeps its script to itself;
  // this test shows another menu and reads ranOut afterwards.
  Script script(std::move(steps), [] { return GetCapture() != nullptr; });
  {
    TEventSourceRegistration registration(script);
    tall->Popup(at.X, at.Y);
  }
  EXPECT_FALSE(script.ranOut);
  EXPECT_THAT(probes, ElementsAre("down", "no timer above the band", "timer in the band", "up ", "no timer at the end"));
  EXPECT_EQ(lastAtTheEnd, 79);
  ASSERT_GT(offsets.size(), 10u);
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    EXPECT_GT(offsets[i], offsets[i - 1]) << i;
    // A smaller step is allowed because the last scroll may have less than a full entry left to
    // go.
    EXPECT_LE(offsets[i] - offsets[i - 1], entryHeight) << "at most one entry a tick, " << i;
  }
}

// Animation needs the system setting, no entry selected on opening and, for a submenu, a parent
// view without vsNoAnimation. Each of the three negative cases breaks one of these conditions, and
// the last case repeats the parent route with the flag cleared, so the refusal before it is due to
// the flag.
TEST_F(PopupMenus, APopupAnimatesOnlyWithMenuAnimationOnNoSelectionAndAParentThatAllowsIt) {
  auto* sub = new TTBSubmenuItem(nullptr);
  sub->SetName("Sub");
  sub->SetCaption("&Sub");
  sub->Add(new TTBItem(nullptr));
  sub->GetItem(0)->SetCaption("&Inside");
  root.Add(sub);
  app->ProcessMessages();
  host->view->ValidatePositions();
  struct Case {
    const char* what;
    bool menuAnimation, selectFirst, fromNoAnimationParent;
    bool animates;
  };
  const Case cases[] = {
      {"animation on", true, false, false, true},
      {"animation off", false, false, false, false},
      {"first entry selected", true, true, false, false},
      {"from a parent that forbids animation", true, false, true, false},
      {"from a parent that allows it", true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SystemSettings settings = GetSystemSettings();
    settings.menuAnimation = c.menuAnimation;
    SetSystemSettings(settings);
    if (c.fromNoAnimationParent)
      host->view->State.Include(TTBViewStateFlag::vsNoAnimation);
    else
      host->view->State.Exclude(TTBViewStateFlag::vsNoAnimation);
    // A submenu's window belongs to its parent view; a popup of its own to the caller.
    const bool fromParent = std::string(c.what).rfind("from", 0) == 0;
    std::unique_ptr<TTBPopupWindow> own =
        fromParent ? sub->CreatePopup(host->view, host->view->Find(sub), false, c.selectFirst, false, {0, 0},
                                      TTBPopupAlignment::tbpaLeft)
                   : menu->Items().CreatePopup(nullptr, nullptr, false, c.selectFirst, false, {200, 200},
                                               TTBPopupAlignment::tbpaLeft);
    // When opened from a parent the window is looked up through that view, and when opened alone
    // it is the one held by own, which is destroyed at the end of the round.
    TTBPopupWindow* popup = fromParent ? host->view->OpenViewerWindow() : own.get();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(TBAnimationRunning(), c.animates);
    // Ending the animation early must leave the window fully shown, and it keeps one case's
    // animation from still running when the next case asks.
    TBEndAnimation(popup->Handle());
    EXPECT_TRUE(IsWindowVisible(popup->Handle()));
    host->view->CloseChildPopups();
  }
  // The flag sits on the bar's view and the setting is global, so both are put back.
  host->view->State.Exclude(TTBViewStateFlag::vsNoAnimation);
  ResetSystemSettings();
}

TEST_F(PopupMenus, PopupWindowsFrameTheirViewIgnoreCloseAndAnnounceTheirEnd) {
  WinEventRecorder events;
  for (bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "raised");
    SystemSettings settings = GetSystemSettings();
    settings.flatMenu = flat;
    SetSystemSettings(settings);
    // The recorder spans both rounds; clearing it lets each round expect exactly one start and one
    // end.
    events.events.clear();
    std::unique_ptr<TTBPopupWindow> popup =
        menu->Items().CreatePopup(nullptr, nullptr, false, false, false, {200, 200}, TTBPopupAlignment::tbpaLeft);
    const TPoint layout = popup->View().UpdatePositions();
    // The frame takes three pixels on each side, so the window is 6 larger than the layout both
    // ways and the client area is exactly the layout.
    EXPECT_EQ(popup->Width(), layout.X + 6);
    EXPECT_EQ(popup->Height(), layout.Y + 6);
    EXPECT_EQ(popup->ClientWidth(), layout.X);
    // The close message must be ignored: the window is still there afterwards, and only destroying
    // the object removes it.
    SendMessage(popup->Handle(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(IsWindow(popup->Handle()));
    EXPECT_EQ(GetWindowLongPtr(popup->Handle(), GWL_EXSTYLE) & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW),
              LONG_PTR{WS_EX_TOPMOST | WS_EX_TOOLWINDOW});
    app->ProcessMessages();
    auto shot = RenderWindow(popup->Handle());
    const TColor outer = PixelToColor(shot->Pixel(0, 0));
    // With a frame three pixels thick, (0, 0) is its outermost ring and (2, 2) its innermost one,
    // next to the client area.
    const TColor inner = PixelToColor(shot->Pixel(2, 2));
    if (flat) {
      EXPECT_EQ(outer, ColorToRGB(clBtnShadow));
      EXPECT_EQ(inner, ColorToRGB(clMenu));
    } else {
      EXPECT_EQ(inner, ColorToRGB(clBtnFace));
    }
    // A timer is left running on purpose, so that the destruction below happens with one still
    // active.
    popup->View().StartTimer(TTBViewTimerID::tiScrollDown, 100);
    EXPECT_TRUE(popup->View().ActiveTimers().Contains(TTBViewTimerID::tiScrollDown));
    TTBPopupView* view = &popup->View();
    // The handle is kept because the object can no longer be asked for it after the reset.
    const HWND handle = popup->Handle();
    (void)view;
    popup.reset();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_THAT(events.events, ElementsAre("popupstart 0", "popupend 0"));
  }
}

TEST_F(PopupMenus, OnPopupRunsWithTheMenuAsSenderAndItsExceptionLeavesNoPopup) {
  std::vector<TComponent*> senders;
  menu->OnPopup = [&](TComponent* sender) { senders.push_back(sender); };
  PopupWith({300, 300}, {[] { InputKey(VK_ESCAPE); }});
  PopupWith({300, 300}, {[] { InputKey(VK_ESCAPE); }});
  EXPECT_THAT(senders, ElementsAre(menu, menu));
  // The handler runs before anything is shown, so its exception must pass through Popup to the
  // caller and leave neither a window nor a mouse capture behind.
  menu->OnPopup = [](TComponent*) { throw Exception("no menu now"); };
  EXPECT_THROW(menu->Popup(300, 300), Exception);
  EXPECT_EQ(PopupAt({305, 305}), nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(PopupMenus, RightAlignmentWithTheLeftTrackButtonOpensLeftOfThePointAndIgnoresTheRightButton) {
  menu->SetAlignment(TPopupAlignment::paRight);
  menu->SetTrackButton(TTrackButton::tbLeftButton);
  const TPoint at{500, 300};
  std::vector<std::string> probes;
  PopupWith(at, {
                    [&] {
                      // With right alignment the popup's right edge lies on the point, here x =
                      // 500, so the probe goes five pixels to the left instead of to the right.
                      TTBPopupWindow* popup = PopupAt({at.X - 5, at.Y + 5});
                      ASSERT_NE(popup, nullptr);
                      TRect r;
                      GetWindowRect(popup->Handle(), r);
                      probes.push_back(std::to_string(r.Right));
                      const TPoint open = Entry(popup->View(), "Open");
                      InputMouseMove(open);
                      // With the left button as track button this click must do nothing; the next
                      // step still runs in the loop, and the later left click on the same entry is
                      // the one that chooses it.
                      InputClick(MouseButton::Right, open);
                    },
                    [&] { probes.push_back("still open"); },
                    [&] {
                      const TPoint open = Entry(PopupAt({at.X - 5, at.Y + 5})->View(), "Open");
                      InputClick(MouseButton::Left, open);
                    },
                });
  app->ProcessMessages();
  EXPECT_THAT(probes, ElementsAre("500", "still open"));
  EXPECT_THAT(trace, ElementsAre("returned", "click Open"));
}

TEST_F(PopupMenus, TheShortcutPassClicksAnEntryWithoutShowingTheMenu) {
  TTBCustomItem* open = menu->Items().GetItem(1);
  open->SetShortCut(ShortCut('O', TShiftState{TShiftStateItem::ssCtrl}));
  InputKeyDown(VK_CONTROL);
  // The key message carries only the letter, so Ctrl has to be registered as held down before the
  // shortcut is looked up. It is released again below so that no later input sees it pressed.
  app->ProcessMessages();
  TMessage key{WM_KEYDOWN, 'O', 0, 0};
  EXPECT_TRUE(menu->IsShortCut(key));
  InputKeyUp(VK_CONTROL);
  app->ProcessMessages();
  EXPECT_THAT(trace, ElementsAre("click Open"));
  EXPECT_EQ(PopupAt({305, 305}), nullptr);
}

TEST_F(PopupMenus, KeyboardCuesOfAPopupFollowTheLastInputAndSubmenusInheritThem) {
  SystemSettings settings = GetSystemSettings();
  // With cues switched off in the system, a popup shows its underlined letters only if the last
  // input came from the keyboard, which is what the two cases vary.
  settings.keyboardCues = false;
  SetSystemSettings(settings);
  struct Case {
    const char* what;
    bool key;
  };
  for (const Case c : {Case{"after the mouse", false}, Case{"after a key", true}}) {
    SCOPED_TRACE(c.what);
    if (c.key) {
      // Shift counts as keyboard input without triggering any command.
      InputKey(VK_SHIFT);
    } else {
      InputMouseMove({10, 500});
    }
    app->ProcessMessages();
    std::vector<bool> shown;
    const TPoint at{300, 300};
    PopupWith(at, {[&] {
                     TTBView& view = PopupAt({at.X + 5, at.Y + 5})->View();
                     shown.push_back(view.State.Contains(TTBViewStateFlag::vsShowAccels));
                     // Index 2 is Recent, the entry with a submenu; its view must carry the same
                     // flag as the popup it came from.
                     view.SetSelected(view.Viewers(2));
                     view.OpenChildPopup(false);
                     shown.push_back(view.OpenViewerView()->State.Contains(TTBViewStateFlag::vsShowAccels));
                     InputKey(VK_ESCAPE);
                   },
                   [] { InputKey(VK_ESCAPE); }});
    EXPECT_THAT(shown, ElementsAre(c.key, c.key));
  }
}

TEST_F(PopupMenus, ARightClickOnAControlOpensItsPopupMenuAtTheClickPoint) {
  host->SetPopupMenu(menu);
  const TPoint at = host->ClientToScreen({200, 10});
  std::vector<std::string> probes;
  Script script({[&] { InputMouseMove(at); }, [&] { InputClick(MouseButton::Right, at); },
                 [&] {
                   TTBPopupWindow* popup = PopupAt({at.X + 5, at.Y + 5});
                   probes.push_back(popup != nullptr ? "popup" : "none");
                   if (popup != nullptr) {
                     TRect r;
                     GetWindowRect(popup->Handle(), r);
                     probes.push_back(std::to_string(r.Left - at.X) + "," + std::to_string(r.Top - at.Y));
                   }
                   InputKey(VK_ESCAPE);
                 }},
                [] { return GetCapture() != nullptr; });
  {
    TEventSourceRegistration registration(script);
    // The first two steps run before there is any menu. The right click opens it from within this
    // call, which returns only after the last step has sent Escape.
    app->ProcessMessages();
  }
  EXPECT_THAT(probes, ElementsAre("popup", "0,0"));
}

TEST_F(PopupMenus, OnABarWithAnOpenMenuLeftAndRightMoveBetweenMenusAndEscapeClosesOneLevel) {
  auto* file = static_cast<TTBCustomItem*>(new TTBSubmenuItem(nullptr));
  Add(file, "File", "&File");
  file->OnClick = {};
  AddTo(file, new TTBItem(nullptr), "Save");
  TTBCustomItem* more = AddTo(file, new TTBSubmenuItem(nullptr), "More");
  more->OnClick = {};
  // Deep gets no help context, so F1 pressed while it is selected has to fall back to the entry
  // whose submenu it is in.
  more->SetHelpContext(77);
  AddTo(more, new TTBItem(nullptr), "Deep");
  auto* edit = static_cast<TTBCustomItem*>(new TTBSubmenuItem(nullptr));
  Add(edit, "Edit", "&Edit");
  edit->OnClick = {};
  AddTo(edit, new TTBItem(nullptr), "Copy");
  Show();
  std::vector<std::string> probes;
  const auto note = [&] {
    std::string chain;
    // The walk starts at the bar and follows each open child, writing the selected entry's name or
    // "-" per level. "File - " thus means File is open with nothing selected in its menu, and
    // "File More Deep " means two open levels below the bar.
    for (TTBView* view = host->view; view != nullptr; view = view->OpenViewerView())
      chain += (view->Selected() != nullptr ? std::string(view->Selected()->Item().Name()) : "-") + " ";
    probes.push_back(chain);
  };
  const TPoint at = On("File");
  RunWithScript({
      [&] { InputMouseMove(at); },
      [&] { InputClick(MouseButton::Left, at); },
      note,
      [] { InputKey(VK_RIGHT); },
      note,
      // Back to File, whose menu opens with its first entry selected; down to More and into its submenu.
      [] { InputKey(VK_LEFT); },
      [] { InputKey(VK_DOWN); },
      [] { InputKey(VK_RIGHT); },
      note,
      [] { InputKey(VK_LEFT); },
      note,
      [] { InputKey(VK_RIGHT); },
      [] { InputKey(VK_F1); },
  });
  app->ProcessMessages();
  // The mouse opens File's menu without a selection; the keyboard opens menus with their first entry selected.
  EXPECT_THAT(probes, ElementsAre("File - ", "Edit Copy ", "File More Deep ", "File More "));
  EXPECT_THAT(help->requests, ElementsAre(std::to_string(HELP_CONTEXT) + " 77")) << "the parent entry's context";
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(ranOut);
}

} // namespace
} // namespace qv::testing
