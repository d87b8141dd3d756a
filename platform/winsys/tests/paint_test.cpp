#include <gmock/gmock.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/canvas/gdi_objects.h"
#include "platform/winsys/message_recorder.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// A window procedure that paints all it is given in one colour.
WNDPROC Filled(TColor colour) {
  return [colour](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m != WM_PAINT) return DefWindowProc(w, m, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, ps);
    dc->FillRect(Bounds(0, 0, 1000, 1000), CreateSolidBrush(colour));
    EndPaint(w, ps);
    return 0;
  };
}

// A window painting horizontal bands 10 pixels high whose colours follow the row number plus `scroll`; the same
// drawing serves WM_PAINT and WM_PRINTCLIENT.
struct BandWindow {
  int scroll = 0;
  std::vector<TRect> painted;

  // Only the bands that reach the clip box are drawn, so a window of any height paints quickly.
  void Draw(TDeviceContext& dc, int width, int height) const {
    TRect box;
    dc.GetClipBox(box);
    for (int y = std::max(0, box.Top - box.Top % 10); y < std::min(height, box.Bottom); y += 10) {
      dc.FillRect(Bounds(0, y, width, 10), CreateSolidBrush(Colour(y + scroll)));
    }
  }

  static TColor Colour(std::int64_t row) {
    const std::int64_t band = row / 10;
    return RGB(static_cast<int>(band * 40 % 256), static_cast<int>(band * 90 % 256), 128);
  }

  WNDPROC Proc() {
    return [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      TRect client;
      GetClientRect(w, client);
      if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, ps);
        painted.push_back(ps.rcPaint);
        Draw(*dc, client.Width(), client.Height());
        EndPaint(w, ps);
        return 0;
      }
      if (m == WM_PRINTCLIENT) {
        Draw(*reinterpret_cast<HDC>(wp), client.Width(), client.Height());
        return 0;
      }
      return DefWindowProc(w, m, wp, lp);
    };
  }
};

WindowParams Params(const String& name, DWORD style, DWORD exStyle, TRect bounds, WNDPROC proc, HWND parent = nullptr) {
  WindowParams params;
  params.className = name;
  params.caption = name;
  params.parent = parent;
  params.style = style | WS_VISIBLE;
  params.exStyle = exStyle;
  params.bounds = bounds;
  params.proc = std::move(proc);
  return params;
}

// The screen pixels under the window rectangle.
TSurface ScreenPart(HWND window) {
  TRect r;
  GetWindowRect(window, r);
  std::shared_ptr<TSurface> shot = TakeScreenshot();
  TSurface part(r.Width(), r.Height());
  for (int y = 0; y < r.Height(); ++y) {
    for (int x = 0; x < r.Width(); ++x) part.SetPixel(x, y, shot->Pixel(r.Left + x, r.Top + y));
  }
  return part;
}

int DifferentPixels(const TSurface& a, const TSurface& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
  int count = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) count += a.Pixel(x, y) != b.Pixel(x, y);
  }
  return count;
}

using Painting = WinsysTest;

TEST_F(Painting, ShowingPaintsFrameBackgroundAndClientInOrder) {
  BandWindow bands;
  HWND window = MakeWindow(Params("TBands", WS_POPUP | WS_BORDER, 0, Bounds(50, 50, 100, 80), bands.Proc()));
  ShowWindow(window, SW_HIDE);
  MessageRecorder trace(window);
  ShowWindow(window, SW_SHOWNA);
  ProcessMessages();
  std::vector<UINT> paints;
  for (UINT m : trace.Numbers()) {
    if (m == WM_NCPAINT || m == WM_ERASEBKGND || m == WM_PAINT || m == WM_SHOWWINDOW || m == WM_WINDOWPOSCHANGED) {
      paints.push_back(m);
    }
  }
  EXPECT_THAT(paints, ElementsAre(WM_SHOWWINDOW, WM_NCPAINT, WM_ERASEBKGND, WM_WINDOWPOSCHANGED, WM_PAINT));
  EXPECT_THAT(bands.painted, ElementsAre(Bounds(0, 0, 98, 78)));
}

// A window that shrinks paints its frame at once, before its children are laid out again: a child still as large
// as before shows only inside the client area and hides none of the frame.
TEST_F(Painting, AShrunkWindowsFrameIsPaintedOverWhereItsLargerChildWas) {
  BandWindow bands;
  HWND window = MakeWindow(Params("TFramed", WS_POPUP | WS_BORDER | WS_CLIPCHILDREN, 0, Bounds(50, 50, 100, 80),
                                  [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); }));
  MakeWindow(Params("TBands", WS_CHILD, 0, Bounds(0, 0, 98, 78), bands.Proc(), window));
  ProcessMessages();
  SetWindowPos(window, nullptr, 0, 0, 60, 50, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ProcessMessages();
  const TSurface shown = ScreenPart(window);
  const TColor frame = ColorToRGB(clWindowFrame);
  for (int y = 1; y < 49; ++y) ASSERT_EQ(PixelToColor(shown.Pixel(59, y)), frame) << "right edge at " << y;
  for (int x = 1; x < 59; ++x) ASSERT_EQ(PixelToColor(shown.Pixel(x, 49)), frame) << "bottom edge at " << x;
}

TEST_F(Painting, TwoInvalidRectanglesArePaintedOnceAsTheirUnion) {
  BandWindow bands;
  HWND window = MakeWindow(Params("TBands", WS_POPUP, 0, Bounds(50, 50, 200, 200), bands.Proc()));
  ProcessMessages();
  bands.painted.clear();
  const TRect first = Bounds(10, 10, 20, 20);
  const TRect second = Bounds(100, 120, 30, 10);
  InvalidateRect(window, &first, false);
  InvalidateRect(window, &second, true);
  EXPECT_EQ(GetUpdateRgn(window), TRegion::Combine(TRegion(first), TRegion(second), RegionOp::Or));
  ProcessMessages();
  EXPECT_THAT(bands.painted, ElementsAre(UnionRect(first, second)));
  TRect pending;
  EXPECT_FALSE(GetUpdateRect(window, &pending, false));
}

TEST_F(Painting, PaintingIsClippedToTheUpdateRegion) {
  bool red = false;
  HWND window = MakeWindow(Params("TRed", WS_POPUP, 0, Bounds(0, 0, 100, 100), [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m != WM_PAINT) return DefWindowProc(w, m, wp, lp);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, ps);
    dc->FillRect(Bounds(0, 0, 100, 100), CreateSolidBrush(red ? clRed : clWhite));
    EndPaint(w, ps);
    return LRESULT{0};
  }));
  ProcessMessages();
  red = true;
  const TRect a = Bounds(0, 0, 10, 10);
  const TRect b = Bounds(50, 50, 10, 10);
  InvalidateRect(window, &a, false);
  InvalidateRect(window, &b, false);
  ProcessMessages();
  std::shared_ptr<TSurface> shot = TakeScreenshot();
  EXPECT_EQ(shot->Pixel(5, 5), ColorToPixel(clRed));
  EXPECT_EQ(shot->Pixel(55, 55), ColorToPixel(clRed));
  EXPECT_EQ(shot->Pixel(30, 30), ColorToPixel(clWhite));
}

TEST_F(Painting, ScrollingTheClientRepaintsOnlyTheUncoveredStrip) {
  BandWindow bands;
  HWND window = MakeWindow(Params("TBands", WS_POPUP | WS_BORDER, 0, Bounds(50, 50, 102, 102), bands.Proc()));
  ProcessMessages();
  bands.painted.clear();

  bands.scroll = 30;
  TRect uncovered;
  EXPECT_EQ(ScrollWindowEx(window, 0, -30, nullptr, nullptr, nullptr, &uncovered, SW_INVALIDATE | SW_ERASE),
            RegionKind::Simple);
  EXPECT_EQ(uncovered, Bounds(0, 70, 100, 30));
  ProcessMessages();
  EXPECT_THAT(bands.painted, ElementsAre(Bounds(0, 70, 100, 30)));
  // The moved pixels and the new strip together look like a full repaint at the new position.
  EXPECT_EQ(DifferentPixels(ScreenPart(window), *RenderWindow(window)), 0);
}

TEST_F(Painting, APendingUpdateMovesWithTheScrolledPixels) {
  BandWindow bands;
  HWND window = MakeWindow(Params("TBands", WS_POPUP, 0, Bounds(0, 0, 100, 100), bands.Proc()));
  ProcessMessages();
  const TRect dirty = Bounds(0, 50, 100, 10);
  InvalidateRect(window, &dirty, false);
  ScrollWindowEx(window, 0, -20, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
  EXPECT_EQ(GetUpdateRgn(window),
            TRegion::Combine(TRegion(Bounds(0, 30, 100, 10)), TRegion(Bounds(0, 80, 100, 20)), RegionOp::Or));
}

TEST_F(Painting, TheRenderedSubtreeEqualsTheScreenshotOfTheWindow) {
  BandWindow top, left, right;
  right.scroll = 55;
  HWND window = MakeWindow(Params("TForm", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN, 0,
                                  Bounds(40, 60, 260, 200), top.Proc()));
  HWND child = MakeWindow(Params("TLeft", WS_CHILD | WS_BORDER | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_CLIENTEDGE, Bounds(10, 10, 100, 100),
                                 left.Proc(), window));
  MakeWindow(Params("TRight", WS_CHILD | WS_VSCROLL | WS_HSCROLL | WS_CLIPSIBLINGS, 0, Bounds(80, 60, 150, 100), right.Proc(), window));
  MakeWindow(Params("TInner", WS_CHILD | WS_BORDER, 0, Bounds(5, 5, 30, 30), {}, child));
  ProcessMessages();
  const TSurface onScreen = ScreenPart(window);
  const std::shared_ptr<TSurface> rendered = RenderWindow(window);
  EXPECT_EQ(DifferentPixels(onScreen, *rendered), 0);
  EXPECT_EQ(GetActiveWindow(), window);
}

// A window and its descendants paint where they are after each move of any of them and after a window changes
// its parent: each check is a screen pixel worked out by hand from the layout (the top-level window and the panel
// have a one-pixel border, so every level adds its client offset). The red window sticks out of its panel and shows
// only inside the panel's client area; the panel's frame stays unhidden by it.
TEST_F(Painting, NestedWindowsPaintWhereTheyAreAfterMovesAndANewParent) {
  HWND top = MakeWindow(Params("TTop", WS_POPUP | WS_BORDER | WS_CLIPCHILDREN, 0, Bounds(40, 40, 200, 150),
                               Filled(clWhite)));
  HWND panel = MakeWindow(Params("TPanel", WS_CHILD | WS_BORDER | WS_CLIPCHILDREN, 0, Bounds(10, 10, 100, 80),
                                 Filled(clBlue), top));
  HWND red = MakeWindow(Params("TRed", WS_CHILD, 0, Bounds(70, 50, 60, 60), Filled(clRed), panel));
  const TColor frame = ColorToRGB(clWindowFrame);
  const auto moveTo = [](HWND window, int x, int y) {
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  };
  struct Check {
    int x, y;
    TColor colour;
  };
  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<Check> checks;
  };
  const Step steps[] = {
      // Panel at screen (51,51)-(151,131), its client (52,52)-(150,130); red from (122,102), cut at the client.
      {"as made", [] {},
       {{52, 52, clBlue}, {121, 101, clBlue}, {122, 102, clRed}, {149, 129, clRed}, {150, 110, frame},
        {130, 130, frame}, {152, 110, clWhite}, {130, 132, clWhite}, {41, 41, clWhite}}},
      {"panel moved", [&] { moveTo(panel, 30, 20); },
       // Panel (71,61)-(171,141), client (72,62)-(170,140); red from (142,112).
       {{60, 60, clWhite}, {122, 102, clBlue}, {72, 62, clBlue}, {141, 111, clBlue}, {142, 112, clRed},
        {169, 139, clRed}, {170, 120, frame}, {150, 140, frame}, {172, 120, clWhite}}},
      {"red moved within the panel", [&] { moveTo(red, 0, 0); },
       {{72, 62, clRed}, {131, 121, clRed}, {132, 122, clBlue}, {142, 112, clBlue}, {169, 139, clBlue}}},
      {"red given to the top-level window",
       [&] {
         SetParent(red, top);
         moveTo(red, 5, 110);
       },
       // Red (46,151)-(106,211), cut at the top-level client's bottom 189; the panel shows blue where red was.
       {{72, 62, clBlue}, {131, 121, clBlue}, {46, 151, clRed}, {105, 188, clRed}, {45, 151, clWhite},
        {106, 160, clWhite}, {60, 189, frame}}},
      {"top-level window moved",
       [&] { moveTo(top, 300, 200); },
       // Everything 260 right and 160 down.
       {{332, 222, clBlue}, {391, 281, clBlue}, {306, 311, clRed}, {365, 348, clRed}, {430, 280, frame},
        {305, 311, clWhite}, {320, 349, frame}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    ProcessMessages();
    const std::shared_ptr<TSurface> shot = TakeScreenshot();
    for (const Check& c : step.checks) {
      EXPECT_EQ(PixelToColor(shot->Pixel(c.x, c.y)), ColorToRGB(c.colour)) << "at " << c.x << "," << c.y;
    }
  }
}

// A window's device context leaves out what its siblings above it and its children cover, and what lies outside its
// parent, wherever they are after each change: after the top-level window is painted again, W paints green through
// GetDC over all it has, and every pixel of the top-level window is checked against the layout worked out from the
// steps. The sibling (red) passes W by, touches it, covers one pixel, all of it, is hidden, comes back with a region
// of two squares, reaches out of the panel's client area over W's edge; the child (yellow) goes to W's corner and
// out of it; the panel is given a region that cuts W; W reaches out of the panel's client area. A sibling or child
// taken as not overlapping, or a window taken as lying inside its parent, when it does not, shows green where it
// should not.
TEST_F(Painting, SiblingsAndChildrenStayClippedWhereverTheyMove) {
  // Screen: the top-level window at (20,20); the panel's window at (30,30), its client area at (31,31)-(179,149).
  const TRect topScreen = Bounds(20, 20, 220, 180);
  HWND top = MakeWindow(Params("TTop", WS_POPUP | WS_CLIPCHILDREN, 0, topScreen, Filled(clWhite)));
  HWND panel = MakeWindow(Params("TPanel", WS_CHILD | WS_BORDER | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0,
                                 Bounds(10, 10, 150, 120), Filled(clBlue), top));
  HWND w = MakeWindow(Params("TW", WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, Bounds(20, 20, 80, 60),
                             Filled(clLime), panel));
  HWND child = MakeWindow(Params("TC", WS_CHILD, 0, Bounds(5, 5, 20, 20), Filled(clYellow), w));
  HWND sibling = MakeWindow(Params("TS", WS_CHILD, 0, Bounds(110, 90, 30, 30), Filled(clRed), panel));
  SetWindowPos(sibling, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  const TRect panelScreen = Bounds(30, 30, 150, 120);
  const TRect clientScreen = Bounds(31, 31, 148, 118);
  // The layout as the steps leave it: W and the sibling in the panel's client area, the child in W's, regions in
  // window coordinates.
  TRect wRect = Bounds(20, 20, 80, 60);
  TRect s = Bounds(110, 90, 30, 30);
  TRect c = Bounds(5, 5, 20, 20);
  bool sShown = true;
  std::optional<TRegion> sRegion, panelRegion;
  const auto place = [](HWND window, TRect& model, TRect to) {
    model = to;
    SetWindowPos(window, nullptr, to.Left, to.Top, to.Width(), to.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"sibling apart", [] {}},
      {"sibling touching W's right edge", [&] { place(sibling, s, Bounds(100, 30, 30, 30)); }},
      {"sibling over W's corner pixel", [&] { place(sibling, s, Bounds(99, 79, 30, 30)); }},
      {"sibling over all of W", [&] { place(sibling, s, Bounds(10, 10, 100, 80)); }},
      {"sibling hidden",
       [&] {
         sShown = false;
         ShowWindow(sibling, SW_HIDE);
       }},
      {"sibling shown with two squares",
       [&] {
         sShown = true;
         ShowWindow(sibling, SW_SHOWNA);
         place(sibling, s, Bounds(30, 30, 60, 40));
         sRegion = TRegion::Combine(TRegion(Bounds(0, 0, 10, 10)), TRegion(Bounds(30, 20, 10, 20)), RegionOp::Or);
         SetWindowRgn(sibling, sRegion, false);
       }},
      {"sibling out of the panel's client over W's edge",
       [&] {
         sRegion.reset();
         SetWindowRgn(sibling, std::nullopt, false);
         place(sibling, s, Bounds(-20, 40, 50, 30));
       }},
      {"child in W's corner, sibling apart",
       [&] {
         place(sibling, s, Bounds(110, 90, 30, 30));
         place(child, c, Bounds(60, 40, 20, 20));
       }},
      {"child out of W", [&] { place(child, c, Bounds(70, 50, 20, 20)); }},
      {"panel cut by a region",
       [&] {
         panelRegion = TRegion(Bounds(0, 0, 90, 200));
         SetWindowRgn(panel, panelRegion, false);
       }},
      {"W out of the panel's client",
       [&] {
         panelRegion.reset();
         SetWindowRgn(panel, std::nullopt, false);
         place(w, wRect, Bounds(100, 80, 80, 60));
       }},
  };
  const TColor frame = ColorToRGB(clWindowFrame);
  const auto expected = [&](int x, int y) -> TColor {
    const bool inPanel = panelScreen.Contains(x, y) &&
                         (!panelRegion || panelRegion->Contains(x - panelScreen.Left, y - panelScreen.Top));
    if (!inPanel) return clWhite;
    if (!clientScreen.Contains(x, y)) return frame;
    const TRect sScreen = OffsetRect(s, clientScreen.Left, clientScreen.Top);
    if (sShown && sScreen.Contains(x, y) && (!sRegion || sRegion->Contains(x - sScreen.Left, y - sScreen.Top))) {
      return clRed;
    }
    const TRect wScreen = OffsetRect(wRect, clientScreen.Left, clientScreen.Top);
    if (!wScreen.Contains(x, y)) return clBlue;
    return OffsetRect(c, wScreen.Left, wScreen.Top).Contains(x, y) ? clYellow : clLime;
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    ProcessMessages();
    HDC dc = GetDC(w);
    dc->FillRect(Bounds(0, 0, 80, 60), CreateSolidBrush(clLime));
    ReleaseDC(w, dc);
    const std::shared_ptr<TSurface> shot = TakeScreenshot();
    int wrong = 0;
    for (int y = topScreen.Top; y < topScreen.Bottom; ++y) {
      for (int x = topScreen.Left; x < topScreen.Right; ++x) {
        const TColor want = ColorToRGB(expected(x, y));
        const TColor got = PixelToColor(shot->Pixel(x, y));
        if (got != want && ++wrong <= 3) ADD_FAILURE() << "at " << x << "," << y << ": " << got << " not " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// A child window's region set or removed with a redraw: what it no longer covers shows its parent again, what it
// covers shows the window. The first step is a window that had no region before (its whole rectangle was shown).
TEST_F(Painting, AChildsNewRegionUncoversItsParent) {
  HWND top = MakeWindow(Params("TTop", WS_POPUP | WS_CLIPCHILDREN, 0, Bounds(50, 50, 100, 100), Filled(clBlue)));
  // The child covers (60,60)-(100,100) on the screen.
  HWND child = MakeWindow(Params("TRed", WS_CHILD, 0, Bounds(10, 10, 40, 40), Filled(clRed), top));
  ProcessMessages();
  struct Check {
    int x, y;
    TColor colour;
  };
  struct Step {
    const char* name;
    std::optional<TRegion> region;
    std::vector<Check> checks;
  };
  const Step steps[] = {
      {"a region for a window without one", TRegion(Bounds(0, 0, 10, 10)),
       {{60, 60, clRed}, {69, 69, clRed}, {70, 70, clBlue}, {99, 99, clBlue}, {65, 80, clBlue}}},
      {"a smaller region", TRegion(Bounds(0, 0, 5, 5)), {{64, 64, clRed}, {65, 65, clBlue}, {69, 69, clBlue}}},
      {"the region removed", std::nullopt, {{60, 60, clRed}, {80, 80, clRed}, {99, 99, clRed}, {100, 100, clBlue}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    SetWindowRgn(child, step.region, true);
    ProcessMessages();
    const std::shared_ptr<TSurface> shot = TakeScreenshot();
    for (const Check& c : step.checks) {
      EXPECT_EQ(PixelToColor(shot->Pixel(c.x, c.y)), ColorToRGB(c.colour)) << "at " << c.x << "," << c.y;
    }
  }
}

TEST_F(Painting, ValidatingAndRedrawFlagsControlWhatIsPending) {
  BandWindow parentBands, childBands;
  HWND parent = MakeWindow(Params("TParent", WS_POPUP, 0, Bounds(0, 0, 200, 200), parentBands.Proc()));
  HWND child = MakeWindow(Params("TChild", WS_CHILD, 0, Bounds(10, 10, 50, 50), childBands.Proc(), parent));
  ProcessMessages();
  struct Case {
    const char* name;
    DWORD parentStyle;
    UINT flags;
    bool childInvalid;
  };
  const Case cases[] = {
      {"default without clip children", 0, RDW_INVALIDATE, true},
      {"default with clip children", WS_CLIPCHILDREN, RDW_INVALIDATE, false},
      {"all children", WS_CLIPCHILDREN, RDW_INVALIDATE | RDW_ALLCHILDREN, true},
      {"no children", 0, RDW_INVALIDATE | RDW_NOCHILDREN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWindowLongPtr(parent, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE | c.parentStyle));
    RedrawWindow(parent, nullptr, nullptr, c.flags);
    EXPECT_TRUE(GetUpdateRect(parent, nullptr, false));
    EXPECT_EQ(GetUpdateRect(child, nullptr, false), c.childInvalid);
    ValidateRect(parent, nullptr);
    ValidateRect(child, nullptr);
    EXPECT_FALSE(GetUpdateRect(parent, nullptr, false));
  }
  // UPDATENOW paints at once, without the loop.
  parentBands.painted.clear();
  RedrawWindow(parent, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_EQ(parentBands.painted.size(), 1u);
}

using FarAndLargeWindows = WinsysTest;

// The colour BandWindow gives client row `y`.
std::uint32_t BandPixel(int y) { return ColorToPixel(BandWindow::Colour(y)); }

TEST_F(FarAndLargeWindows, AWindowLargerThanAnySurfaceIsShownAndOnlyItsVisiblePartIsKept) {
  BandWindow bands;
  HWND window = MakeWindow(Params("THuge", WS_POPUP, 0, Bounds(-50000, -50000, 100000, 100000), bands.Proc()));
  ProcessMessages();
  TRect r;
  GetWindowRect(window, r);
  EXPECT_EQ(r, Bounds(-50000, -50000, 100000, 100000));
  EXPECT_EQ(WindowSurface(window)->Width(), 1280);
  EXPECT_EQ(WindowSurface(window)->Height(), 1024);
  std::shared_ptr<TSurface> shot = TakeScreenshot();
  for (int y : {0, 511, 1023}) EXPECT_EQ(shot->Pixel(640, y), BandPixel(y + 50000)) << y;

  // Moving down uncovers a strip at the top; only that strip is painted, the rest keeps its pixels.
  bands.painted.clear();
  MoveWindow(window, -50000, -49965, 100000, 100000, true);
  ProcessMessages();
  EXPECT_THAT(bands.painted, ElementsAre(Bounds(50000, 49965, 1280, 35)));
  shot = TakeScreenshot();
  for (int y : {0, 34, 35, 36, 1023}) EXPECT_EQ(shot->Pixel(100, y), BandPixel(y + 49965)) << y;
}

TEST_F(FarAndLargeWindows, PositionsAndSizesAreKeptAsFarAsTheNumbersGo) {
  BandWindow bands;
  HWND window = MakeWindow(Params("TFar", WS_POPUP | WS_CAPTION, 0, Bounds(100, 100, 300, 200), bands.Proc()));
  ProcessMessages();
  struct Case {
    const char* name;
    int x, y, cx, cy;
    TRect expected;
  };
  const Case cases[] = {
      {"far right and down", 2000000000, 2000000000, 300, 200, Bounds(2000000000, 2000000000, 300, 200)},
      {"far left and up", -2000000000, -2000000000, 100000, 100000, Bounds(-2000000000, -2000000000, 100000, 100000)},
      {"the far edge stops at the limit", INT_MAX - 10, 0, 300, 200, {INT_MAX - 10, 0, INT_MAX, 200}},
      {"the widest window", INT_MIN, INT_MIN, INT_MAX, INT_MAX, {INT_MIN, INT_MIN, -1, -1}},
      {"negative sizes are empty", 10, 10, -5, INT_MIN, Bounds(10, 10, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetWindowPos(window, nullptr, c.x, c.y, c.cx, c.cy, SWP_NOZORDER | SWP_NOACTIVATE));
    ProcessMessages();
    TRect r;
    GetWindowRect(window, r);
    EXPECT_EQ(r, c.expected);
    EXPECT_NE(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), nullptr);
    TakeScreenshot();
  }
  // Back on the screen the whole window is painted again.
  MoveWindow(window, 100, 100, 300, 200, true);
  ProcessMessages();
  EXPECT_EQ(DifferentPixels(ScreenPart(window), *RenderWindow(window)), 0);
}

TEST_F(FarAndLargeWindows, ScrollingRepaintsWhatComesInFromBeyondTheScreen) {
  BandWindow bands;
  HWND window = MakeWindow(Params("TBands", WS_POPUP, 0, Bounds(100, -50, 100, 150), bands.Proc()));
  ProcessMessages();
  // The content moves down 30 rows; the rows that arrive at the screen's top edge were never kept.
  bands.scroll = -30;
  TRect uncovered;
  ScrollWindowEx(window, 0, 30, nullptr, nullptr, nullptr, &uncovered, SW_INVALIDATE | SW_ERASE);
  EXPECT_EQ(uncovered, Bounds(0, 50, 100, 30));
  ProcessMessages();
  std::shared_ptr<TSurface> shot = TakeScreenshot();
  for (int y : {0, 29, 30, 99}) EXPECT_EQ(shot->Pixel(150, y), BandPixel(y + 50 - 30)) << y;
}

TEST_F(Painting, AScreenshotIsSavedAsAPng) {
  MakeWindow(Params("TForm", WS_POPUP | WS_CAPTION, 0, Bounds(10, 10, 100, 50), {}));
  ProcessMessages();
  // Named per process: test runs in parallel share the temporary folder.
  const std::string file = ::testing::TempDir() + "winsys_screenshot_" + std::to_string(getpid()) + ".png";
  SaveScreenshot(file);
  std::shared_ptr<TSurface> loaded = TSurface::LoadPng(file);
  EXPECT_EQ(loaded->Width(), 1280);
  EXPECT_EQ(loaded->Height(), 1024);
  EXPECT_EQ(DifferentPixels(*loaded, *TakeScreenshot()), 0);
  std::remove(file.c_str());
}

using DesktopLock = WinsysTest;

TEST_F(DesktopLock, TheLockedDesktopsDCDrawsOnAFrozenScreenAboveEveryWindowUntilTheLockEnds) {
  BandWindow bands;
  HWND window = MakeWindow(Params("TBands", WS_POPUP, 0, Bounds(50, 50, 100, 80), bands.Proc()));
  ProcessMessages();
  const std::uint32_t under = TakeScreenshot()->Pixel(60, 60);
  const std::uint32_t under80 = TakeScreenshot()->Pixel(80, 80);
  const std::uint32_t black = ColorToPixel(clBlack);

  // Unlocked, the desktop DC draws below the windows, even when asked for the locked screen.
  HDC dc = GetDCEx(GetDesktopWindow(), nullptr, DCX_WINDOW | DCX_CACHE | DCX_LOCKWINDOWUPDATE);
  dc->FillRect(Bounds(55, 55, 10, 10), LogBrush{});
  ReleaseDC(GetDesktopWindow(), dc);
  EXPECT_EQ(TakeScreenshot()->Pixel(60, 60), under);

  ASSERT_TRUE(LockWindowUpdate(GetDesktopWindow()));
  EXPECT_FALSE(LockWindowUpdate(window)) << "one lock at a time";
  dc = GetDCEx(GetDesktopWindow(), nullptr, DCX_WINDOW | DCX_CACHE | DCX_LOCKWINDOWUPDATE);
  dc->PatBlt(55, 55, 10, 10, BLACKNESS);
  ReleaseDC(GetDesktopWindow(), dc);
  // Moving the window while locked shows nothing new: the screen stays frozen with the drawing on top.
  MoveWindow(window, 300, 300, 100, 80, true);
  ProcessMessages();
  std::shared_ptr<TSurface> shot = TakeScreenshot();
  EXPECT_EQ(shot->Pixel(60, 60), black);
  EXPECT_EQ(shot->Pixel(80, 80), under80);

  ASSERT_TRUE(LockWindowUpdate(nullptr));
  shot = TakeScreenshot();
  EXPECT_NE(shot->Pixel(80, 80), under80) << "the window left";
  EXPECT_EQ(shot->Pixel(310, 310), BandPixel(10));
  EXPECT_NE(shot->Pixel(60, 60), black) << "the frozen drawing went with the lock";
}

} // namespace
} // namespace qv::testing
