/*
 * Checks the arithmetic that decides where a popup goes, without creating a window. Each test
 * fills a TTBPopupPlacement with the source rectangle, the monitor, the popup's size and some
 * flags, and hands it to PlacePopup. The result is compared by corner, by animation directions and
 * by whether submenus now open towards the opposite side. The first test runs a table of
 * independent cases, the second the fallback for drop-downs that fit neither below nor above.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/toolbar/popup_placement.h"

namespace qv::testing {
namespace {

using Dir = TTBAnimationDirection;

// The letters come in a fixed order, left, right, down, up, so a popup opening right and down is
// "RD" and never "DR".
std::string Directions(TTBAnimationDirections d) {
  std::string s;
  if (d.Contains(Dir::tbadLeft)) s += "L";
  if (d.Contains(Dir::tbadRight)) s += "R";
  if (d.Contains(Dir::tbadDown)) s += "D";
  if (d.Contains(Dir::tbadUp)) s += "U";
  return s;
}

TEST(PopupPlacement, KeepsPopupsOnTheMonitorOffTheirSourceAndCascadesSubmenus) {
  const TRect monitor{0, 0, 1000, 800};
  const TRect second{1000, 0, 2000, 800};
  // A menu bar entry at the top, one at the bottom of the monitor, a menu entry near the right edge.
  const TRect barEntry{100, 0, 140, 20};
  const TRect bottomEntry{100, 780, 140, 800};
  struct Case {
    const char* what;
    TTBPopupPlacement in;
    TPoint corner;
    const char* directions;
    bool opposite;
  };
  auto at = [&](TPoint point, TTBPopupAlignment alignment) {
    TTBPopupPlacement p;
    // A popup at a point has an empty source rectangle, so there is nothing it could cover.
    p.source = {point.X, point.Y, point.X, point.Y};
    p.monitor = monitor;
    p.size = {150, 100};
    p.popupPoint = point;
    p.alignment = alignment;
    return p;
  };
  auto from = [&](TRect source, bool submenu, TPoint size = {150, 100}) {
    TTBPopupPlacement p;
    p.source = source;
    p.monitor = monitor;
    p.size = size;
    p.hasParentView = true;
    p.submenu = submenu;
    return p;
  };
  // The placement is taken by value, so the change applies to this case's copy only.
  auto with = [](TTBPopupPlacement p, auto change) {
    change(p);
    return p;
  };
  // Submenus overlap their entry by three pixels. An entry at {100, 100, 250, 120} gives x = 250 -
  // 3 = 247 and y = 100 - 3 = 97. From {800, 100, 950, 120} the right side would end at 947 + 150
  // = 1097, beyond 1000, so the submenu goes left to 800 - 150 + 3 = 653 and opposite is set.
  const Case cases[] = {
      {"at a point", at({300, 300}, TTBPopupAlignment::tbpaLeft), {300, 300}, "RD", false},
      {"left alignment near the right edge opens left of the point", at({950, 300}, TTBPopupAlignment::tbpaLeft),
       {800, 300}, "LD", false},
      {"right alignment near the left edge opens right of the point", at({50, 300}, TTBPopupAlignment::tbpaRight),
       {50, 300}, "RD", false},
      {"right alignment", at({500, 300}, TTBPopupAlignment::tbpaRight), {350, 300}, "LD", false},
      {"centred", at({500, 300}, TTBPopupAlignment::tbpaCenter), {425, 300}, "D", false},
      {"near the bottom a popup at a point goes up", at({300, 750}, TTBPopupAlignment::tbpaLeft), {300, 650}, "RU",
       false},
      {"a drop-down below its button", from(barEntry, false), {100, 20}, "D", false},
      {"drop alignment right: right edges aligned",
       with(from({500, 0, 540, 20}, false), [](auto& p) { p.dropRight = true; }), {390, 20}, "D", false},
      {"at the bottom a drop-down opens above its button", from(bottomEntry, false), {100, 680}, "U", false},
      {"too tall for above: pushed up to the bottom edge, then beside the button",
       from(bottomEntry, false, {150, 790}), {140, 10}, "R", false},
      {"a vertical parent opens popups to its side",
       with(from({900, 100, 1000, 120}, false), [](auto& p) { p.parentVertical = true; }), {750, 100}, "L", false},
      {"a submenu to the right", from({100, 100, 250, 120}, true), {247, 97}, "R", false},
      {"a submenu that does not fit on the right opens left", from({800, 100, 950, 120}, true), {653, 97}, "L",
       true},
      {"its own submenus keep going left",
       with(from({500, 100, 650, 120}, true), [](auto& p) { p.opposite = true; }), {353, 97}, "L", true},
      {"and come back right when the left does not fit",
       with(from({50, 100, 150, 120}, true), [](auto& p) { p.opposite = true; }), {147, 97}, "R", false},
      {"an entry on the second monitor keeps its submenu there",
       with(from({1850, 100, 1990, 120}, true), [&](auto& p) { p.monitor = second; }), {1703, 97}, "L", true},
      {"a chevron popup below, right-aligned",
       with(from({900, 0, 912, 20}, false), [](auto& p) { p.chevron = true; }), {762, 20}, "D", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TTBPopupPosition got = PlacePopup(c.in);
    EXPECT_EQ(got.corner, c.corner);
    EXPECT_EQ(Directions(got.directions), c.directions);
    EXPECT_EQ(got.oppositePopup, c.opposite);
  }
}

TEST(PopupPlacement, ADropDownCoveringItsSourceMovesAboveWhenThatCoversFewerEntriesElseBeside) {
  const TRect monitor{0, 0, 1000, 800};
  TTBPopupPlacement p;
  p.source = {100, 400, 140, 420};
  p.monitor = monitor;
  p.size = {150, 500};  // does not fit below (420 + 500 > 800) nor above (400 - 500 < 0)
  p.hasParentView = true;
  // Pushed up to the bottom edge it covers its source; above is not possible: beside it.
  TTBPopupPosition got = PlacePopup(p);
  EXPECT_EQ(got.corner, (TPoint{140, 300}));
  // Room above, covering fewer entries there.
  p.size = {150, 390};
  p.source = {100, 400, 140, 420};
  // The monitor is shortened so that below does not fit, 420 + 390 = 810, while above does, 400 -
  // 390 = 10.
  p.monitor = {0, 0, 1000, 780};
  // The callback stands in for counting covered entries: none for a corner above y = 400, three
  // from there down. The place above, at y = 10, therefore costs nothing.
  p.covered = [](TPoint corner) { return corner.Y < 400 ? 0 : 3; };
  got = PlacePopup(p);
  EXPECT_EQ(got.corner, (TPoint{100, 10}));
  EXPECT_EQ(Directions(got.directions), "U");
}

} // namespace
} // namespace qv::testing
