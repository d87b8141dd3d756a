// The main window's toolbars dragged on a private Xvfb through XTest, as a person drags them: a smooth drag floats a
// toolbar into its own top-level window on the display and docks it again with one window handle and the capture
// kept; an outline drag draws its frame over every window on the display and leaves nothing behind.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/forms/forms.h"
#include "platform/winsys/event_source.h"
#include "ui/toolbar/dock.h"
#include "ui/toolbar/floating_window.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/toolbar.h"
// Xlib (in the fixture) last: its macros (KeyPress, None, ...) would clash with names in the headers above.
#include "platform/winsys/tests/x11/x11_fixture.h"

namespace qv::testing {
namespace {

TRect RectOf(TWinControl* control) {
  TRect r{};
  GetWindowRect(control->Handle(), r);
  return r;
}

TPoint Middle(const TRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }

// The grips of a toolbar in a top dock.
TPoint Grips(TWinControl* toolbar) {
  const TRect r = RectOf(toolbar);
  return {r.Left + 4, (r.Top + r.Bottom) / 2};
}

// What the person does and looks at, one step each time the loops wait; a step with a condition waits for it (or
// for the run's time to pass, when the condition fails the test instead of hanging it).
struct XStep {
  std::function<void()> run;
  std::function<bool()> ready;
};

class XScript : public TEventSource {
public:
  explicit XScript(std::vector<XStep> steps) : steps_(std::move(steps)) {}
  bool Pump() override {
    if (InputPending() || next_ >= steps_.size()) return false;
    XStep& step = steps_[next_];
    if (step.ready && !step.ready() && !expired) return false;
    ++next_;
    if (step.run) step.run();
    return true;
  }
  int EventDescriptor() const override { return -1; }
  bool Done() const { return next_ >= steps_.size(); }
  std::atomic<bool> expired{false};

private:
  std::vector<XStep> steps_;
  std::size_t next_ = 0;
};

class X11Drag : public X11Presenter {
protected:
  void SetUp() override {
    X11Presenter::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    screen = std::make_unique<TScreen>(nullptr);
    app = std::make_unique<TApplication>(nullptr);
    form = app->CreateForm<TForm>();
    form->SetBounds(100, 100, 640, 400);
    bars = BuildMainWindowBars(*form, [](const std::string&) {});
    form->Show();
    Settle();
  }
  void TearDown() override {
    if (app) {
      EXPECT_EQ(GetCapture(), nullptr);
      EXPECT_EQ(LockedScreenSurface(), nullptr);
      delete form;
      Settle();
      app.reset();
      screen.reset();
    }
    X11Presenter::TearDown();
  }

  // The person's actions through XTest, each sent before the next step.
  XStep MoveTo(TPoint p) {
    return {[this, p] {
              FakeMove(p);
              XSync(peer->display, False);
            },
            {}};
  }
  XStep Button(bool press) {
    return {[this, press] {
              FakeButton(1, press);
              XSync(peer->display, False);
            },
            {}};
  }
  XStep Key(KeySym key, bool press) {
    return {[this, key, press] {
              FakeKeysym(key, press);
              XSync(peer->display, False);
            },
            {}};
  }
  static XStep WaitFor(std::function<bool()> condition) { return {{}, std::move(condition)}; }
  // Looks at the model and the display once the display shows what the model has now.
  static XStep Look(std::function<void()> look) {
    return {[look = std::move(look)] {
              CurrentPresenter()->Present();
              look();
            },
            {}};
  }
  void DragTo(std::vector<XStep>& steps, TPoint from, TPoint to, int parts = 4) {
    for (int i = 1; i <= parts; ++i)
      steps.push_back(MoveTo({from.X + (to.X - from.X) * i / parts, from.Y + (to.Y - from.Y) * i / parts}));
  }

  // Runs the loops until every step is done and no window holds the capture, at most a few seconds of real time.
  void Run(std::vector<XStep> steps) {
    XScript script(std::move(steps));
    TEventSourceRegistration registration(script);
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      script.expired = true;
      PostMessage(nullptr, WM_NULL);
    });
    RunModalLoop([&] { return (script.Done() && GetCapture() == nullptr) || script.expired; });
    const bool timedOut = script.expired;
    finished = true;
    watchdog.join();
    EXPECT_FALSE(timedOut) << "the drag did not go as the steps expected";
    Settle();
  }

  std::unique_ptr<TScreen> screen;
  std::unique_ptr<TApplication> app;
  TForm* form = nullptr;
  TMainWindowBars bars;
};

TEST_F(X11Drag, ASmoothDragFloatsTheToolbarIntoItsOwnWindowOnTheDisplayAndDocksItBackWithOneHandle) {
  TTBToolbar* view = bars.ViewToolbar;
  const HWND handle = view->Handle();
  const TPoint grips = Grips(view);
  const TPoint away{900, 700};
  const TRect left = RectOf(bars.LeftDock);
  const TPoint leftDock{left.Left + 1, left.Top + 60};
  const Window formXid = XWindowAt({form->Left() + 300, form->Top() + 200});
  ASSERT_NE(formXid, None);
  Window floatingXid = None;
  TPoint floatingMiddle{};

  std::vector<XStep> steps{MoveTo(grips), Button(true), WaitFor([&] { return GetCapture() == handle; })};
  DragTo(steps, grips, away);
  steps.push_back(WaitFor([&] { return view->Floating() && view->FloatParent()->Visible(); }));
  steps.push_back(Look([&] {
    EXPECT_EQ(view->Handle(), handle);
    EXPECT_EQ(GetCapture(), handle);
    floatingMiddle = Middle(RectOf(view->FloatParent()));
    floatingXid = XWindowAt(floatingMiddle);
    EXPECT_NE(floatingXid, None);
    EXPECT_NE(floatingXid, formXid);
  }));
  DragTo(steps, away, leftDock);
  steps.push_back(WaitFor([&] { return view->CurrentDock() == bars.LeftDock && !view->Floating(); }));
  steps.push_back(Look([&] { EXPECT_EQ(GetCapture(), handle); }));
  steps.push_back(Button(false));
  Run(std::move(steps));

  EXPECT_EQ(view->CurrentDock(), bars.LeftDock);
  EXPECT_EQ(view->Handle(), handle);
  EXPECT_GT(view->Height(), view->Width());
  // On the display the toolbar is part of the form's window again, and its floating window is gone.
  EXPECT_EQ(XWindowAt(Middle(RectOf(view))), formXid);
  EXPECT_NE(XWindowAt(floatingMiddle), floatingXid);
  EXPECT_TRUE(errors.empty());
}

TEST_F(X11Drag, AnOutlineDragShowsItsFrameOverTheWindowsOnTheDisplayAndLeavesNothingWhenCancelled) {
  TTBToolbar* view = bars.ViewToolbar;
  view->SetSmoothDrag(false);
  const TRect bounds = RectOf(view);
  const TPoint grips = Grips(view);
  // The frame crosses the form's right edge.
  const TPoint across{form->Left() + form->Width() - 40, form->Top() + 250};
  // The form and the frame, with a margin.
  const TRect seen = Bounds(form->Left() - 20, form->Top() - 20, form->Width() + 300, form->Height() + 200);
  const std::shared_ptr<TSurface> before = RootPart(seen);
  int inverted = 0;

  std::vector<XStep> steps{MoveTo(grips), Button(true),
                           WaitFor([&] { return LockedScreenSurface() != nullptr; })};
  DragTo(steps, grips, across);
  steps.push_back(WaitFor([&] { return GetCursorPos() == across; }));
  steps.push_back(Look([&] {
    // The display shows what it showed before, with what was drawn on the locked screen inverted over it.
    const std::shared_ptr<TSurface> locked = LockedScreenSurface();
    const std::shared_ptr<const TSurface> base = LockedScreenBase();
    ASSERT_TRUE(locked && base);
    TSurface expected = *before;
    for (int y = seen.Top; y < seen.Bottom; ++y) {
      for (int x = seen.Left; x < seen.Right; ++x) {
        const std::uint32_t change = (locked->Pixel(x, y) ^ base->Pixel(x, y)) & 0xFFFFFFu;
        inverted += change != 0;
        expected.SetPixel(x - seen.Left, y - seen.Top, expected.Pixel(x - seen.Left, y - seen.Top) ^ change);
      }
    }
    EXPECT_TRUE(SamePixels(*RootPart(seen), expected));
  }));
  steps.push_back(Key(XK_Escape, true));
  steps.push_back(Key(XK_Escape, false));
  Run(std::move(steps));

  EXPECT_GT(inverted, 100);
  EXPECT_EQ(view->CurrentDock(), bars.TopDock);
  EXPECT_EQ(RectOf(view), bounds);
  EXPECT_TRUE(SamePixels(*RootPart(seen), *before));
  EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace qv::testing
