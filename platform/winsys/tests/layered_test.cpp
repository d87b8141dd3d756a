/*
 * Checks what layered windows look like on the screen by reading pixels from screenshots. A plain
 * blue window lies underneath, so the colour at a point tells how much of the layered window is
 * mixed in. One test goes through SetLayeredWindowAttributes(), where the window goes on painting
 * itself, the other through UpdateLayeredWindow(), where a copied image replaces painting. The two
 * ways exclude each other, and both need the layered style.
 */
#include <gmock/gmock.h>

#include "platform/canvas/gdi_objects.h"
#include "platform/winsys/layered.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

class Layered : public WinsysTest {
protected:
  // Running the queue before returning lets the window paint, so a screenshot taken next shows its
  // content.
  HWND Plain(TRect bounds, TColor background, DWORD exStyle = 0, WNDPROC proc = {}) {
    WindowParams params;
    params.className = "TPlain";
    params.style = WS_POPUP | WS_VISIBLE;
    params.exStyle = exStyle;
    params.bounds = bounds;
    params.background = background;
    params.proc = std::move(proc);
    HWND window = MakeWindow(params);
    ProcessMessages();
    return window;
  }

  // A new screenshot is taken for each pixel, so a change shows at the next call. The coordinates
  // are the screen's.
  static TColor At(int x, int y) { return PixelToColor(TakeScreenshot()->Pixel(x, y)); }
};

// A window painting a magenta square at (10, 10, 30, 30) of its white client area.
LRESULT KeyedSquare(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m != WM_PAINT) return DefWindowProc(w, m, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, ps);
  dc->FillRect(Bounds(10, 10, 20, 20), CreateSolidBrush(RGB(255, 0, 255)));
  EndPaint(w, ps);
  return 0;
}

TEST_F(Layered, AttributesBlendTheWindowWithItsAlphaAndLeaveOutTheKeyColour) {
  Plain(Bounds(0, 0, 200, 200), RGB(0, 0, 255));
  HWND layered = Plain(Bounds(50, 50, 100, 100), RGB(255, 0, 0), WS_EX_LAYERED, KeyedSquare);
  // Not shown before it says how.
  EXPECT_EQ(At(100, 100), RGB(0, 0, 255));
  struct Case {
    const char* name;
    DWORD flags;
    std::uint8_t alpha;
    TColor body;
    TColor square;
  };
  // An alpha of 128 gives red 128 and leaves 255 - 128 = 127 of the blue below. Magenta has full
  // blue of its own, so its blue stays 255. The colour key row passes alpha 0 and still shows
  // solid red, as alpha counts only with LWA_ALPHA.
  const Case cases[] = {
      {"alpha", LWA_ALPHA, 128, RGB(128, 0, 127), RGB(128, 0, 255)},
      {"colour key", LWA_COLORKEY, 0, RGB(255, 0, 0), RGB(0, 0, 255)},
      {"both", LWA_ALPHA | LWA_COLORKEY, 64, RGB(64, 0, 191), RGB(0, 0, 255)},
      {"opaque", 0, 0, RGB(255, 0, 0), RGB(255, 0, 255)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetLayeredWindowAttributes(layered, RGB(255, 0, 255), c.alpha, c.flags));
    EXPECT_EQ(At(100, 100), c.body);
    // The point is 15 pixels into the window both ways, inside the painted square.
    EXPECT_EQ(At(65, 65), c.square);
  }
  // Without the layered style the window is plain again, and the attributes are refused.
  SetWindowLongPtr(layered, GWL_EXSTYLE, 0);
  EXPECT_EQ(At(65, 65), RGB(255, 0, 255));
  EXPECT_FALSE(SetLayeredWindowAttributes(layered, 0, 128, LWA_ALPHA));
}

TEST_F(Layered, UpdateLayeredWindowShowsACopyOfTheSourceWithItsOwnAlphaAndStopsPainting) {
  Plain(Bounds(0, 0, 300, 300), RGB(0, 0, 255));
  int paints = 0;
  HWND layered = Plain(Bounds(10, 10, 40, 40), RGB(0, 255, 0), WS_EX_LAYERED, [&](HWND w, UINT m, WPARAM wp, LPARAM lp) {
    paints += m == WM_PAINT;
    return DefWindowProc(w, m, wp, lp);
  });
  // A 60 x 60 image: opaque red on the left half, fully transparent on the right half.
  auto bitmap = std::make_shared<TSurface>(60, 60, false, 0xFFFF0000u);
  for (int y = 0; y < 60; ++y) {
    for (int x = 30; x < 60; ++x) bitmap->SetPixel(x, y, 0);
  }
  std::unique_ptr<TDeviceContext> memory = TDeviceContext::CreateCompatible();
  memory->SelectObject(bitmap);
  const TPoint at{100, 100};
  const TSize size{60, 60};
  const TPoint origin{0, 0};
  BLENDFUNCTION blend;
  blend.AlphaFormat = AC_SRC_ALPHA;
  // This one call moves the window, resizes it to 60 x 60 and takes the image.
  ASSERT_TRUE(UpdateLayeredWindow(layered, nullptr, &at, &size, memory.get(), &origin, 0, &blend, ULW_ALPHA));
  TRect r;
  GetWindowRect(layered, r);
  EXPECT_EQ(r, Bounds(100, 100, 60, 60));
  EXPECT_EQ(At(110, 110), RGB(255, 0, 0));
  EXPECT_EQ(At(150, 110), RGB(0, 0, 255));
  EXPECT_EQ(At(20, 20), RGB(0, 0, 255));  // the old place

  // Later calls may change only the blend; the copy stays although the bitmap changes.
  bitmap->SetPixel(5, 5, 0xFF00FF00u);
  // The pixel changed above is the one read below at (105, 105). Green there would mean that the
  // window still looks into the bitmap; a copy gives red 32 over blue 255 - 32 = 223.
  blend.SourceConstantAlpha = 32;
  ASSERT_TRUE(UpdateLayeredWindow(layered, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &blend, ULW_ALPHA));
  EXPECT_EQ(At(105, 105), RGB(32, 0, 223));
  // Paints from before the image was set don't count.
  paints = 0;
  InvalidateRect(layered, nullptr, true);
  ProcessMessages();
  EXPECT_EQ(paints, 0);
  EXPECT_FALSE(SetLayeredWindowAttributes(layered, 0, 255, LWA_ALPHA));
  HWND plain = Plain(Bounds(0, 0, 10, 10), clWhite);
  EXPECT_FALSE(UpdateLayeredWindow(plain, nullptr, nullptr, nullptr, memory.get(), &origin, 0, &blend, ULW_ALPHA));
}

} // namespace
} // namespace qv::testing
