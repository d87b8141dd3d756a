// The base forms' placement on headless monitor layouts (a single monitor with a task bar at the bottom, two monitors
// side by side): a window is kept wholly inside the work area of the monitor nearest to it, centring comes first and
// the work area has the last word, and every move is one SetWindowPos without size, z-order or activation. The
// main form's close command minimises the application only for exactly SC_CLOSE and only while asked to.
#include <gmock/gmock.h>

#include <functional>
#include <vector>

#include "app/dialogs/forms_c.h"
#include "platform/forms/tests/forms_test_base.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

const std::vector<MonitorSpec> kOneMonitor = {{{0, 0, 1280, 1024}, {0, 0, 1280, 994}}};
const std::vector<MonitorSpec> kTwoMonitors = {{{0, 0, 1280, 1024}, {0, 0, 1280, 994}},
                                               {{1280, 0, 2304, 768}, {1280, 0, 2304, 768}}};

// A move as the window saw it: where to, and with which SWP_ flags.
struct Move {
  int x, y;
  UINT flags;
  bool operator==(const Move&) const = default;
};

void PrintTo(const Move& m, std::ostream* os) { *os << "(" << m.x << ", " << m.y << ", 0x" << std::hex << m.flags << ")"; }

class PlacementTest : public FormsTest {
protected:
  // A plain top-level window at `bounds` whose moves are recorded.
  HWND Window(TRect bounds) {
    HWND window = MakeWindow({"TPlaced", "", nullptr, nullptr, {}, WS_POPUP | WS_VISIBLE, 0, 0, bounds});
    Trace(window);
    return window;
  }
  void Trace(HWND window) {
    WNDPROC previous = SetWindowProc(window, {});
    SetWindowProc(window, [this, previous](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == WM_WINDOWPOSCHANGING) {
        const auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
        moves.push_back({pos->x, pos->y, pos->flags});
      }
      return previous ? previous(w, m, wp, lp) : DefWindowProc(w, m, wp, lp);
    });
  }
  static TPoint TopLeft(HWND window) {
    TRect r;
    GetWindowRect(window, r);
    return {r.Left, r.Top};
  }

  std::vector<Move> moves;
};

constexpr UINT kFlags = 0x15; // SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE

TEST_F(PlacementTest, MoveIntoWorkAreaKeepsTheWindowInsideItsNearestMonitorsWorkArea) {
  struct Case {
    const char* name;
    const std::vector<MonitorSpec>* madeOn; // the monitors when the window was placed
    const std::vector<MonitorSpec>* now;    // the monitors when it is moved
    TRect window;
    TPoint out;
  };
  const std::vector<Case> cases = {
      {"inside stays", &kOneMonitor, &kOneMonitor, {100, 100, 300, 300}, {100, 100}},
      {"beyond the right edge moved left", &kOneMonitor, &kOneMonitor, {1200, 100, 1400, 300}, {1080, 100}},
      {"over the task bar moved up", &kOneMonitor, &kOneMonitor, {100, 900, 300, 1000}, {100, 894}},
      {"beyond the top-left corner moved in", &kOneMonitor, &kOneMonitor, {-50, -20, 150, 180}, {0, 0}},
      {"wider than the work area: left edges equal", &kOneMonitor, &kOneMonitor, {-50, 10, 1450, 210}, {0, 10}},
      {"taller than the work area: top edges equal", &kOneMonitor, &kOneMonitor, {10, 50, 210, 1150}, {10, 0}},
      {"across the seam: onto the monitor it overlaps most", &kTwoMonitors, &kTwoMonitors, {1200, 100, 1400, 300},
       {1280, 100}},
      {"beyond the second monitor's corner", &kTwoMonitors, &kTwoMonitors, {2200, 700, 2400, 900}, {2104, 568}},
      {"on a monitor that is gone: onto the nearest", &kTwoMonitors, &kOneMonitor, {1500, 100, 1700, 300},
       {1080, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMonitors(*c.madeOn);
    HWND window = Window(c.window);
    SetMonitors(*c.now);
    moves.clear();
    EXPECT_EQ(MoveIntoWorkArea(window), c.out);
    EXPECT_EQ(TopLeft(window), c.out);
    EXPECT_THAT(moves, ElementsAre(Move{c.out.X, c.out.Y, kFlags}));
    TRect r;
    GetWindowRect(window, r);
    EXPECT_EQ(r.Width(), c.window.Width()) << "never resized";
    EXPECT_EQ(r.Height(), c.window.Height());
  }
}

TEST_F(PlacementTest, CenterOverWindowCentresFirstThenPullsTheWindowIntoTheWorkArea) {
  struct Case {
    const char* name;
    const std::vector<MonitorSpec>* monitors;
    TRect over;
    TSize size;
    TPoint centred, out;
  };
  const std::vector<Case> cases = {
      {"in the middle", &kOneMonitor, {100, 100, 500, 400}, {200, 100}, {200, 200}, {200, 200}},
      {"halves round toward zero", &kOneMonitor, {300, 300, 401, 401}, {200, 200}, {251, 251}, {251, 251}},
      {"near the right edge", &kOneMonitor, {1100, 100, 1280, 300}, {400, 300}, {990, 50}, {880, 50}},
      {"over the task bar", &kOneMonitor, {500, 900, 700, 994}, {300, 300}, {450, 797}, {450, 694}},
      {"over a window on the second monitor", &kTwoMonitors, {2000, 600, 2300, 760}, {400, 300}, {1950, 530},
       {1904, 468}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMonitors(*c.monitors);
    HWND over = MakeWindow({"TOver", "", nullptr, nullptr, {}, WS_POPUP | WS_VISIBLE, 0, 0, c.over});
    HWND window = Window({0, 0, c.size.cx, c.size.cy});
    moves.clear();
    EXPECT_EQ(CenterOverWindow(window, over), c.out);
    EXPECT_EQ(TopLeft(window), c.out);
    EXPECT_THAT(moves, ElementsAre(Move{c.centred.X, c.centred.Y, kFlags}, Move{c.out.X, c.out.Y, kFlags}));
  }
}

// Each way a TFormC shows itself places it first: near the right edge it is pulled in, over another window it is
// centred; the modal ways answer the modal result.
TEST_F(PlacementTest, AFormShowsItselfInsideTheWorkArea) {
  SetMonitors(kOneMonitor);
  HWND over = MakeWindow({"TOver", "", nullptr, nullptr, {}, WS_POPUP | WS_VISIBLE, 0, 0, {100, 100, 500, 400}});
  struct Case {
    const char* name;
    std::function<TModalResult(TFormC&)> show;
    TPoint place;
    TModalResult result;
  };
  const std::vector<Case> cases = {
      {"ShowInWorkArea", [](TFormC& f) { f.ShowInWorkArea(); return mrNone; }, {1080, 100}, mrNone},
      {"ShowModal", [](TFormC& f) { return f.ShowModal(); }, {1080, 100}, mrOk},
      {"ShowCentered", [&](TFormC& f) { f.ShowCentered(over); return mrNone; }, {200, 200}, mrNone},
      {"ShowModalCentered", [&](TFormC& f) { return f.ShowModalCentered(over); }, {200, 200}, mrOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* form = app->CreateForm<TFormC>();
    form->SetBorderStyle(TFormBorderStyle::bsNone);
    form->SetBounds(1200, 100, 200, 100);
    TPoint shownAt{-1, -1};
    form->OnShow = [&](TComponent*) {
      shownAt = TopLeft(form->Handle());
      if (form->Modal()) form->SetModalResult(mrOk);
    };
    EXPECT_EQ(c.show(*form), c.result);
    EXPECT_EQ(shownAt, c.place) << "placed before it shows";
    delete form;
  }
}

TEST_F(PlacementTest, SetTopMostMovesTheFormInAndOutOfTheTopmostBandWhereItIs) {
  auto* form = app->CreateForm<TFormC>();
  form->SetBounds(40, 30, 300, 200);
  form->Show();
  Trace(form->Handle());
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    moves.clear();
    form->SetTopMost(on);
    EXPECT_EQ((GetWindowLongPtr(form->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, on);
    EXPECT_THAT(moves, ElementsAre(Move{40, 30, 0}));
    TRect r;
    GetWindowRect(form->Handle(), r);
    EXPECT_EQ(r, (TRect{40, 30, 340, 230}));
  }
}

// A TFormTaskbarC lives on the desktop with its own taskbar entry, so minimising the application (which hides the
// other windows it owns and minimises its main form) leaves it shown.
TEST_F(PlacementTest, ATaskbarFormStaysWhenTheApplicationIsMinimised) {
  auto* main = app->CreateForm<TFormC>();
  auto* plain = app->CreateForm<TFormC>();
  auto* taskbar = app->CreateForm<TFormTaskbarC>();
  main->Show();
  plain->Show();
  taskbar->Show();
  EXPECT_EQ(GetOwner(plain->Handle()), app->Handle());
  EXPECT_EQ(GetOwner(taskbar->Handle()), nullptr);
  EXPECT_TRUE(GetWindowLongPtr(taskbar->Handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
  app->Minimize();
  EXPECT_TRUE(IsIconic(main->Handle()));
  EXPECT_FALSE(IsWindowVisible(plain->Handle()));
  EXPECT_TRUE(IsWindowVisible(taskbar->Handle()));
}

class MainFormTest : public FormsTest {};

// The close command, posted to the main form or to the application window: exactly SC_CLOSE with MinimizeOnClose
// minimises the application and keeps everything alive; anything else ends the application the inherited way.
// OnAppMessage sees every posted command after the form's own test.
TEST_F(MainFormTest, ExactlyScCloseMinimisesWhileMinimizeOnCloseIsSet) {
  struct Case {
    const char* name;
    bool toApplication;
    WPARAM command;
    bool minimizeOnClose;
    bool minimised;
    bool handledForHook;
  };
  const std::vector<Case> cases = {
      {"SC_CLOSE to the application window", true, 0xF060, true, true, true},
      {"SC_CLOSE to the form", false, 0xF060, true, true, false},
      {"0xF061 to the application window", true, 0xF061, true, false, false},
      {"0xF061 to the form", false, 0xF061, true, false, false},
      {"SC_CLOSE to the application window without MinimizeOnClose", true, 0xF060, false, false, false},
      {"SC_CLOSE to the form without MinimizeOnClose", false, 0xF060, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app.reset();
    app = std::make_unique<TApplication>(nullptr);
    app->OnException = [this](TComponent*, const Exception& e) { errors.push_back(e.Message()); };
    auto* form = app->CreateForm<TMainFormC>();
    form->SetMinimizeOnClose(c.minimizeOnClose);
    form->Show();
    struct Seen {
      bool handled, minimised;
    };
    std::vector<Seen> seen;
    form->OnAppMessage = [&](TMsg& msg, bool& handled) {
      if (msg.message == WM_SYSCOMMAND) seen.push_back({handled, IsIconic(app->Handle())});
    };
    PostMessage(c.toApplication ? app->Handle() : form->Handle(), WM_SYSCOMMAND, c.command, 0);
    app->ProcessMessages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].handled, c.handledForHook);
    if (c.toApplication) {
      EXPECT_EQ(seen[0].minimised, c.minimised) << "the hook runs after the test";
    }
    EXPECT_EQ(IsIconic(app->Handle()), c.minimised);
    EXPECT_EQ(app->Terminated(), !c.minimised) << "closing the main form ends the application";
    EXPECT_TRUE(IsWindow(form->Handle())) << "the form lives";
    EXPECT_EQ(IsIconic(form->Handle()), c.minimised) << "a minimised application's main form stands iconic";
  }
}

// The main form is the application's message hook only while it lives: once freed, messages pass untouched.
TEST_F(MainFormTest, AFreedMainFormLeavesNoHookBehind) {
  auto* form = app->CreateForm<TMainFormC>();
  ASSERT_TRUE(app->OnMessage);
  std::vector<UINT> seen;
  form->OnAppMessage = [&](TMsg& msg, bool&) { seen.push_back(msg.message); };
  PostMessage(app->Handle(), WM_USER + 5, 0, 0);
  app->ProcessMessages();
  EXPECT_THAT(seen, ElementsAreArray({WM_USER + 5}));
  delete form;
  EXPECT_FALSE(app->OnMessage);
  PostMessage(app->Handle(), WM_USER + 6, 0, 0);
  app->ProcessMessages();
  EXPECT_THAT(seen, ElementsAreArray({WM_USER + 5}));
  // A hook installed after the form is the program's own: the form leaves it alone.
  auto* second = app->CreateForm<TMainFormC>();
  bool own = false;
  app->OnMessage = [&](TMsg&, bool&) { own = true; };
  delete second;
  ASSERT_TRUE(app->OnMessage);
  PostMessage(app->Handle(), WM_USER + 7, 0, 0);
  app->ProcessMessages();
  EXPECT_TRUE(own);
}

} // namespace
} // namespace qv::testing
