/*
 * Works out a popup's corner in passes over one point: a preferred corner from how it was opened,
 * a vertical fit, a horizontal fit and, for a drop-down of a parent view, a move off the source
 * entry. The slide directions are read off the final rectangle, so they match where the popup
 * landed. Nothing is kept between calls.
 */
#include "ui/toolbar/popup_placement.h"

namespace qv {

namespace {

using Dir = TTBAnimationDirection;

TPoint FirstPosition(const TTBPopupPlacement& p) {
  const TRect& r = p.source;
  const int w = p.size.X;
  if (p.submenu) return {r.Right - 3, r.Top - 3};
  if (p.chevron) return p.chevronVertical ? TPoint{r.Left - w, r.Top} : TPoint{r.Right - w, r.Bottom};
  if (p.hasParentView) {
    if (p.parentVertical) return {r.Left - w, r.Top};
    return {p.dropRight ? r.Right - w : r.Left, r.Bottom};
  }
  TPoint at = p.popupPoint;
  if (p.alignment == TTBPopupAlignment::tbpaRight) at.X -= w;
  if (p.alignment == TTBPopupAlignment::tbpaCenter) at.X -= w / 2;
  return at;
}

// Touching edges do not count: a popup whose top equals the entry's bottom does not overlap it.
bool Overlaps(const TTBPopupPlacement& p, TPoint at) {
  const TRect& r = p.source;
  return at.X < r.Right && at.X + p.size.X > r.Left && at.Y < r.Bottom && at.Y + p.size.Y > r.Top;
}

int Covered(const TTBPopupPlacement& p, TPoint at) { return p.covered ? p.covered(at) : 0; }

void PlaceBesideSource(const TTBPopupPlacement& p, TPoint& at) {
  const TRect& r = p.source;
  const TRect& m = p.monitor;
  const int w = p.size.X, h = p.size.Y;
  if (!p.parentVertical) {
    const int t = r.Top - h;
    // Going above needs room there and a gain: fewer of the parent's entries covered, or the
    // present place overlaps the source.
    if (t >= m.Top && (Covered(p, {at.X, t}) < Covered(p, at) || Overlaps(p, at))) at.Y = t;
    if (Overlaps(p, at)) {
      at.X = r.Right + w <= m.Right ? r.Right : r.Left - w;
      if (at.X < m.Left) at.X = m.Left;
    }
  } else {
    const int t = r.Right;
    if (t + w <= m.Right && (Covered(p, {t, at.Y}) < Covered(p, at) || Overlaps(p, at))) at.X = t;
    if (Overlaps(p, at)) {
      at.Y = r.Bottom + h <= m.Bottom ? r.Bottom : r.Top - h;
      if (at.Y < m.Top) at.Y = m.Top;
    }
  }
}

} // namespace

TTBPopupPosition PlacePopup(const TTBPopupPlacement& p) {
  const TRect& r = p.source;
  const TRect& m = p.monitor;
  const int w = p.size.X, h = p.size.Y;
  TTBPopupPosition result;
  TPoint at = FirstPosition(p);

  // Vertical fit: upward when there is room above, else pushed onto the monitor.
  if (at.Y + h > m.Bottom && !(p.hasParentView && p.parentVertical)) {
    const int t = (p.submenu ? r.Bottom + 3 : r.Top) - h;
    if (t >= m.Top) at.Y = t;
  }
  // Bottom before top: a popup taller than the monitor ends with its top edge visible and runs
  // over the bottom.
  if (at.Y + h > m.Bottom) at.Y = m.Bottom - h;
  if (at.Y < m.Top) at.Y = m.Top;

  if (!p.submenu) {
    if (!p.hasParentView && p.alignment == TTBPopupAlignment::tbpaRight && at.X < m.Left) at.X += w;
    if (at.X + w > m.Right) {
      if (p.hasParentView || p.alignment != TTBPopupAlignment::tbpaLeft)
        at.X = m.Right - w;
      else
        at.X -= w;
    }
    if (at.X < m.Left) at.X = m.Left;
    if (p.hasParentView) PlaceBesideSource(p, at);
  } else {
    bool opposite = p.opposite;
    // Two passes at most. `at.X` stays untouched until the end, so when the preferred left fails
    // (entry left 100, width 150: 103 - 150 = -47, monitor left 0) the second pass tries the right
    // from the original point.
    for (;;) {
      int t = at.X;
      if (opposite || t + w > m.Right) {
        t = p.hasParentView ? r.Left + 3 - w : t - w;
        if (!opposite) {
          result.oppositePopup = true;
        } else if (t < m.Left) {
          opposite = false;
          continue;
        } else {
          result.oppositePopup = true;
        }
      }
      at.X = t;
      break;
    }
    if (at.X < m.Left) at.X = m.Left;
  }

  if (p.submenu) {
    result.directions.Include(at.X + w / 2 < r.Left + (r.Right - r.Left) / 2 ? Dir::tbadLeft : Dir::tbadRight);
  } else {
    // A popup diagonal to its source gets two directions, one overlapping it none.
    if (at.Y >= r.Bottom)
      result.directions.Include(Dir::tbadDown);
    else if (at.Y + h <= r.Top)
      result.directions.Include(Dir::tbadUp);
    if (at.X >= r.Right)
      result.directions.Include(Dir::tbadRight);
    else if (at.X + w <= r.Left)
      result.directions.Include(Dir::tbadLeft);
  }
  result.corner = at;
  return result;
}

} // namespace qv
