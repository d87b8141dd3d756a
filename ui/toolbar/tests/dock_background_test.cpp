/*
 * Checks how a toolbar background tiles a bitmap, when it rebuilds its prepared tile and when it
 * tells its listeners. Tiles are painted with colours that encode their coordinates, so a pixel
 * read back from the target tells which tile pixel landed there. The tests set a bitmap, draw into
 * a small target and then compare pixels, the build count or the recorded senders.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/canvas/color.h"
#include "platform/canvas/dc.h"
#include "ui/toolbar/dock_background.h"

namespace qv::testing {
namespace {

// A tile whose pixels tell their place: (x, y) has RGB(10 + x, 20 + y, 30), except that a tile may repeat its
// bottom-left colour elsewhere.
void PaintTile(TBitmap& tile, int width, int height) {
  tile.SetSize(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) tile.DC().SetPixel(x, y, RGB(10 + x, 20 + y, 30));
  }
}

struct Listener {
  void Changed(TComponent* sender) { senders.push_back(sender); }
  // Each call makes a new callback for the same object and method. The tests need two such
  // callbacks to count as equal, both for ignoring a second registration and for unregistering.
  TTBBackgroundChangeProc Proc() { return TTBBackgroundChangeProc::Of<&Listener::Changed>(this); }
  std::vector<TComponent*> senders;
};

// Reads the surface directly in device coordinates, so the origins set on the DC do not affect it.
TColor At(const TBitmap& target, int x, int y) { return PixelToColor(target.Surface()->Pixel(x, y)); }

TEST(DockBackground, AnEmptyBitmapIsNotUsedAndDrawsNothing) {
  TTBBackground background(nullptr);
  EXPECT_FALSE(background.UsingBackground());
  TBitmap target(10, 10);
  // A known colour is laid down first, so that anything the empty background drew would show.
  target.Canvas().Brush().SetColor(RGB(1, 2, 3));
  target.Canvas().FillRect({0, 0, 10, 10});
  background.Draw(&target.DC(), {0, 0, 10, 10});
  EXPECT_EQ(At(target, 5, 5), RGB(1, 2, 3));
  TBitmap tile;
  PaintTile(tile, 2, 2);
  background.SetBitmap(tile);
  EXPECT_TRUE(background.UsingBackground());
}

TEST(DockBackground, ListenersHearEachChangeOnceAndOnlyRealChanges) {
  TTBBackground background(nullptr);
  Listener first, second;
  background.RegisterChanges(first.Proc());
  // The same listener is registered twice yet must hear a change once, and removing the second
  // listener twice must do no harm.
  background.RegisterChanges(first.Proc());
  background.RegisterChanges(second.Proc());
  background.UnregisterChanges(second.Proc());
  background.UnregisterChanges(second.Proc());

  TBitmap tile;
  PaintTile(tile, 3, 2);
  background.SetBitmap(tile);
  EXPECT_THAT(first.senders, ::testing::ElementsAre(&background));
  EXPECT_TRUE(second.senders.empty());

  // An opaque background keeps its prepared tile when only BkColor changes.
  TBitmap target(6, 4);
  background.Draw(&target.DC(), {0, 0, 6, 4});
  EXPECT_EQ(background.CacheBuilds(), 1);
  background.SetBkColor(RGB(200, 0, 0));
  background.SetTransparent(false);
  background.SysColorChanged();
  background.Draw(&target.DC(), {0, 0, 6, 4});
  EXPECT_EQ(background.CacheBuilds(), 1);
  EXPECT_EQ(first.senders.size(), 1u);

  // Transparent, BkColor is in the prepared tile: a new one, or a new system colour, rebuilds it.
  struct Step {
    const char* name;
    void (*change)(TTBBackground&);
    int builds;
  };
  // The steps build on each other and on the state above, so their order matters. The count starts
  // at 1; RGB(200, 0, 0) was already stored while opaque, so setting it again changes nothing,
  // while clBtnFace is a system colour and follows a system change.
  const Step steps[] = {
      {"transparent on", [](TTBBackground& b) { b.SetTransparent(true); }, 2},
      {"same colour", [](TTBBackground& b) { b.SetBkColor(RGB(200, 0, 0)); }, 2},
      {"plain colour, system change", [](TTBBackground& b) { b.SysColorChanged(); }, 2},
      {"new colour", [](TTBBackground& b) { b.SetBkColor(clBtnFace); }, 3},
      {"system colour, system change", [](TTBBackground& b) { b.SysColorChanged(); }, 4},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change(background);
    background.Draw(&target.DC(), {0, 0, 6, 4});
    EXPECT_EQ(background.CacheBuilds(), step.builds);
    // The same number serves for both checks: the listener starts with one call from SetBitmap,
    // and each step that rebuilds the tile also notifies once.
    EXPECT_EQ(static_cast<int>(first.senders.size()), step.builds);
  }
}

TEST(DockBackground, TilesStartAtTheDrawingRectanglesCorner) {
  struct Case {
    const char* name;
    int width, height;
    TPoint windowOrg, viewportOrg;
  };
  // 8 x 8 goes through a pattern brush, other sizes through copies: both lay the same grid.
  const Case cases[] = {
      {"3 x 2", 3, 2, {0, 0}, {0, 0}},
      {"8 x 8", 8, 8, {0, 0}, {0, 0}},
      {"3 x 2, shifted DC", 3, 2, {-4, 3}, {2, 1}},
      {"8 x 8, shifted DC", 8, 8, {-4, 3}, {2, 1}},
  };
  // The corner (5, 7) is no multiple of either tile size, so a grid laid from the DC's origin
  // would fail. The width of 25 leaves one column over for tiles 3 or 8 wide, which covers a cut
  // tile at the edge.
  const TRect drawRect{5, 7, 30, 29};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTBBackground background(nullptr);
    TBitmap tile;
    PaintTile(tile, c.width, c.height);
    background.SetBitmap(tile);
    TBitmap target(40, 40);
    target.Canvas().Brush().SetColor(RGB(0, 0, 0));
    target.Canvas().FillRect({0, 0, 40, 40});
    HDC dc = &target.DC();
    dc->SetWindowOrgEx(c.windowOrg.X, c.windowOrg.Y);
    dc->SetViewportOrgEx(c.viewportOrg.X, c.viewportOrg.Y);
    // Whole tiles are copied: the caller clips, as a dock does to its client area.
    dc->IntersectClipRect(drawRect.Left, drawRect.Top, drawRect.Right, drawRect.Bottom);
    background.Draw(dc, drawRect);
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        // For the shifted cases logical is (x - 6, y + 2): device pixel (11, 5) is the corner (5,
        // 7) and must show the tile's first pixel, RGB(10, 20, 30).
        const TPoint logical = dc->DPtoLP(TPoint{x, y});
        const bool inside = drawRect.Contains(logical.X, logical.Y);
        const TColor expected =
            inside ? RGB(10 + (logical.X - drawRect.Left) % c.width, 20 + (logical.Y - drawRect.Top) % c.height, 30)
                   : RGB(0, 0, 0);
        ASSERT_EQ(At(target, x, y), expected) << x << "," << y;
      }
    }
    // The DC's state is as it was.
    EXPECT_EQ(dc->GetWindowOrgEx(), c.windowOrg);
  }
}

TEST(DockBackground, ATransparentTileShowsBkColorForEveryPixelOfItsBottomLeftColour) {
  TTBBackground background(nullptr);
  TBitmap tile;
  PaintTile(tile, 3, 2);
  const TColor key = RGB(10, 21, 30);  // the bottom-left pixel's
  // Gives a second pixel the key colour, to show that the match is by colour and not by place.
  tile.DC().SetPixel(2, 0, key);
  background.SetBitmap(tile);
  background.SetTransparent(true);
  background.SetBkColor(RGB(0, 200, 0));
  TBitmap target(6, 4);
  background.Draw(&target.DC(), {0, 0, 6, 4});
  // The tile repeats every 3 columns and 2 rows: (3, 1) falls on tile pixel (0, 1) and (5, 2) on
  // (2, 0), so the second copies are checked as well.
  for (TPoint p : {TPoint{0, 1}, TPoint{2, 0}, TPoint{3, 1}, TPoint{5, 2}}) {
    EXPECT_EQ(At(target, p.X, p.Y), RGB(0, 200, 0)) << p.X << "," << p.Y;
  }
  EXPECT_EQ(At(target, 1, 1), RGB(11, 21, 30));
  // Column 4 falls on tile column 1, whose colour is not the key, so it stays as painted.
  EXPECT_EQ(At(target, 4, 0), RGB(11, 20, 30));
}

} // namespace
} // namespace qv::testing
