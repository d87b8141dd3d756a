// The view's layout: where each viewer goes for an orientation and the toolbar's limits.

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/view.h"

namespace qv {

namespace {

// A line-break separator's thickness, a scrolling popup's arrow band, the smallest base size.
constexpr int kLineBreakSize = 6;
constexpr int kScrollBandSize = 19;
// Stands in for the size of a view with nothing to show, so that an empty bar keeps a width and a
// height.
constexpr TPoint kMinBaseSize{23, 22};

// Scratch result for one viewer, kept apart from the viewer until Store copies it. offEdge marks
// an item given up to the chevron and clipped one outside the scrolled area. Both have show false
// but keep their measured bounds.
struct Position {
  TRect bounds;
  bool show = false;
  bool offEdge = false;
  bool lineSep = false;
  bool clipped = false;
  bool sameWidth = false;
};

bool IsSeparator(const TTBCustomItem& item) { return item.ItemStyle().Contains(TTBItemStyleFlag::tbisSeparator); }
const TTBControlItem* AsControlItem(const TTBCustomItem& item) { return dynamic_cast<const TTBControlItem*>(&item); }

} // namespace

// One run of CalculatePositions: the scratch positions and the pen.
class TTBViewLayout {
public:
  // Every position starts hidden with empty bounds, so an item that is never chosen adds nothing
  // to the sums. The canvas gets the view's font because Measure works on a memory device context,
  // not on the window.
  TTBViewLayout(TTBView& view, bool canMoveControls, TTBViewOrientation orientation, int wrapOffset)
      : view_(view), canMove_(canMoveControls), vertical_(orientation == TTBViewOrientation::tbvoVertical),
        floating_(orientation == TTBViewOrientation::tbvoFloating), wrapOffset_(wrapOffset),
        positions_(static_cast<std::size_t>(view.ViewerCount())), dc_(TDeviceContext::CreateCompatible()),
        canvas_(*dc_) {
    canvas_.Font().Assign(view.GetFont());
  }

  bool Run(TTBViewOrientation orientation, int chevronOffset, int chevronSize, TPoint& baseSize, TPoint& total,
           int& wrappedLines);

private:
  int Count() const { return static_cast<int>(positions_.size()); }
  Position& At(int i) { return positions_[static_cast<std::size_t>(i)]; }
  TTBCustomItem& ItemAt(int i) const { return view_.Viewers(i)->Item(); }
  // Main runs along a line of items and Cross runs over its thickness, so most of the wrapping
  // code serves both directions. For a 30 by 20 item, Main is 30 in a horizontal view and 20 in a
  // vertical one.
  int Main(const TRect& r) const { return vertical_ ? r.Height() : r.Width(); }
  int Cross(const TRect& r) const { return vertical_ ? r.Width() : r.Height(); }
  int& MainOf(TPoint& p) const { return vertical_ ? p.Y : p.X; }
  int& CrossOf(TPoint& p) const { return vertical_ ? p.X : p.Y; }

  void ChooseShown();
  void HideTrailingSeparators();
  void Measure();
  // Hides buttons by priority until the rest fits before the chevron; answers whether a hidden one wants it.
  bool HideForChevron(int limit, int& running);
  int ShownNonSeparators() const;
  void Place(int i);
  int GroupAfter(int i);
  void FinishLine(int last, bool isFinal);
  void ClipToScroll();
  void MoveControls();
  bool Store();

  TTBView& view_;
  bool canMove_;
  bool vertical_;
  bool floating_;
  // Zero or less turns wrapping off. Run takes the right margin off a positive value before the
  // first item is placed.
  int wrapOffset_;
  std::vector<Position> positions_;
  std::unique_ptr<TDeviceContext> dc_;
  TCanvas canvas_;
  TRect margins_;
  // Where the next item's top left corner goes, margins included.
  TPoint pen_;
  // Points at the caller's total, which Place and FinishLine read while it is still growing. It is
  // valid only during Run.
  TPoint* total_ = nullptr;
  int* wrappedLines_ = nullptr;
  // didWrap_ tells that the current group was broken in the middle and is cleared at the next
  // line-break separator. anyWrapped_ stays set for the rest of the run.
  bool didWrap_ = false;
  bool anyWrapped_ = false;
  // True while a line has items that FinishLine has not aligned yet. The line's start and largest
  // sizes below count only while this is set.
  bool lineOpen_ = false;
  int lineStart_ = 0;
  int lineMaxWidth_ = 0;
  int lineMaxHeight_ = 0;
};

// Picks the items that take part, before anything is measured. The chevron is passed over here and
// only gets its place at the end of Run.
void TTBViewLayout::ChooseShown() {
  const TTBCustomItem* chevron = view_.GetChevronItem();
  TTBView* chevronParent = view_.chevronParentView_;
  // Starting as if a separator came before hides a leading one. Invisible items leave the flag
  // alone, so in A, separator, hidden B, separator, C the second separator goes and A, separator,
  // C remains.
  bool prevSeparator = true;
  for (int i = 0; i < Count(); ++i) {
    const TTBCustomItem& item = ItemAt(i);
    if (&item == chevron) continue;
    const TTBControlItem* control = AsControlItem(item);
    // This view lists what its chevron parent had no room for. Only items marked OffEdge there and
    // separators stay, and embedded controls are left out because a control can sit in just one
    // window.
    if (chevronParent != nullptr) {
      if (control != nullptr) continue;
      // OffEdge is a result of the parent's own layout, so that layout has to be up to date before
      // it is read.
      chevronParent->ValidatePositions();
      // The parent has internalAtFront_ extra viewers ahead of the shared items: with one of them,
      // item 0 here is viewer 1 there.
      const int j = i + chevronParent->internalAtFront_;
      const bool offEdge = j < chevronParent->ViewerCount() && chevronParent->Viewers(j)->OffEdge;
      if (!offEdge && !IsSeparator(item)) continue;
    }
    if (item.ItemStyle().Contains(TTBItemStyleFlag::tbisEmbeddedGroup) && !view_.customizing_) continue;
    if (control != nullptr) {
      const TControl* c = control->Control();
      // A control without a parent in this window, or one hidden by its own Visible, takes no
      // space. The null test here is also what lets Measure use Control() unchecked.
      At(i).show = c != nullptr && view_.window_ != nullptr && c->Parent() == view_.window_ && c->Visible();
      prevSeparator = false;
      continue;
    }
    if (!item.Visible()) continue;
    const bool separator = IsSeparator(item);
    At(i).show = !(separator && prevSeparator);
    prevSeparator = separator;
  }
}

// Walks back from the end and stops at the first shown item that is no separator. Run needs it
// twice, because hiding items for the chevron can leave a new separator at the end.
void TTBViewLayout::HideTrailingSeparators() {
  for (int i = Count() - 1; i >= 0; --i) {
    if (!At(i).show) continue;
    if (!IsSeparator(ItemAt(i))) return;
    At(i).show = false;
  }
}

// Gives each shown item its size as a rectangle at the origin, which Place later moves. Hidden
// items keep an empty rectangle.
void TTBViewLayout::Measure() {
  int sameWidth = 0;
  for (int i = 0; i < Count(); ++i) {
    Position& p = At(i);
    if (!p.show) continue;
    TTBItemViewer& viewer = *view_.Viewers(i);
    if (const TTBControlItem* control = AsControlItem(viewer.Item()); control != nullptr) {
      // An embedded control keeps the size it has; the layout only moves it.
      p.bounds = {0, 0, control->Control()->Width(), control->Control()->Height()};
      continue;
    }
    const TFontStyles style = canvas_.Font().Style();
    // A default item is measured in bold, which can be wider. The canvas is shared by all items,
    // so the style is put back after each one, also when CalcSize throws.
    const bool bold = viewer.Item().EffectiveOptions().Contains(TTBItemOption::tboDefault) &&
                      !HasStyle(style, TFontStyle::fsBold);
    if (bold) canvas_.Font().SetStyle(style | unsigned(TFontStyle::fsBold));
    int width = 0, height = 0;
    try {
      viewer.CalcSize(canvas_, width, height);
    } catch (...) {
      if (bold) canvas_.Font().SetStyle(style);
      throw;
    }
    if (bold) canvas_.Font().SetStyle(style);
    p.bounds = {0, 0, width, height};
    if (viewer.UsesSameWidth()) {
      p.sameWidth = true;
      sameWidth = std::max(sameWidth, width);
    }
  }
  // The common width is known only after every item has been measured, hence a second pass. Widths
  // of 40 and 55 both end up as 55.
  for (Position& p : positions_)
    if (p.sameWidth && p.bounds.Right < sameWidth) p.bounds.Right = sameWidth;
}

int TTBViewLayout::ShownNonSeparators() const {
  int count = 0;
  for (int i = 0; i < static_cast<int>(positions_.size()); ++i)
    if (positions_[static_cast<std::size_t>(i)].show && !IsSeparator(ItemAt(i))) ++count;
  return count;
}

// running holds the length of the items still shown and shrinks with each one hidden. With three
// items of 30 and a limit of 65, hiding one takes it from 90 to 60 and the loop ends.
bool TTBViewLayout::HideForChevron(int limit, int& running) {
  bool active = false;
  const auto hide = [&](int i) {
    At(i).show = false;
    running -= Main(At(i).bounds);
  };
  while (running > limit) {
    // One real item stays even if it is longer than the limit, so the bar never shrinks to a
    // chevron alone.
    if (ShownNonSeparators() <= 1) break;
    int last = Count() - 1;
    while (last >= 0 && !At(last).show) --last;
    // A separator at the end goes before any real item, since it takes up room and divides
    // nothing.
    if (last >= 0 && IsSeparator(ItemAt(last))) {
      hide(last);
    } else {
      int victim = -1;
      const std::vector<TTBItemViewer*>& priority = view_.priorityList_;
      if (!priority.empty()) {
        // The list is read from its back, so items at its front stay longest. Once the list has no
        // shown item left, hiding stops, even if the rest is still too long.
        for (auto it = priority.rbegin(); it != priority.rend() && victim < 0; ++it) {
          const int i = view_.IndexOf(*it);
          if (i >= 0 && At(i).show && !IsSeparator(ItemAt(i))) victim = i;
        }
      } else {
        for (int i = Count() - 1; i >= 0 && victim < 0; --i)
          if (At(i).show && !IsSeparator(ItemAt(i))) victim = i;
      }
      if (victim < 0) break;
      hide(victim);
      // The chevron's popup reads this mark through ChooseShown. A hidden control gets it too but
      // does not make the chevron active, as that popup leaves controls out.
      At(victim).offEdge = true;
      if (AsControlItem(ItemAt(victim)) == nullptr) active = true;
    }
    // Separators left leading or doubled go too.
    bool itemBefore = false;
    bool prevSeparator = false;
    for (int i = 0; i < Count(); ++i) {
      if (!At(i).show) continue;
      const bool separator = IsSeparator(ItemAt(i));
      if (separator && (prevSeparator || !itemBefore)) {
        hide(i);
        continue;
      }
      prevSeparator = separator;
      if (!separator) itemBefore = true;
    }
  }
  return active;
}

// Length of the shown items after i up to the next separator. Place uses it to move a whole group
// to a new line instead of splitting it.
int TTBViewLayout::GroupAfter(int i) {
  int size = 0;
  for (int j = i + 1; j < Count(); ++j) {
    if (!At(j).show) continue;
    if (IsSeparator(ItemAt(j))) break;
    size += Main(At(j).bounds);
  }
  return size;
}

// Positions one item at the pen and starts a new line first if needed. Run advances the pen
// afterwards, so items must come in order and must already be measured.
void TTBViewLayout::Place(int i) {
  Position& p = At(i);
  if (!lineOpen_) {
    lineOpen_ = true;
    lineStart_ = i;
    lineMaxWidth_ = lineMaxHeight_ = 0;
  }
  bool lineBreak = false;
  // With a zero margin, the first item on a line stays there even when it is longer than the wrap
  // offset, which avoids an empty line before it.
  if (wrapOffset_ > 0 && MainOf(pen_) > 0) {
    const int end = MainOf(pen_) + Main(p.bounds);
    const TTBCustomItem& item = ItemAt(i);
    // A separator breaks the line if its group was already split, or if it and the next group do
    // not fit. At offset 100 with the pen at 60, a separator of 6 and a group of 50 reach 116, so
    // the group starts a new line.
    if (IsSeparator(item) && ((didWrap_ && !item.ItemStyle().Contains(TTBItemStyleFlag::tbisNoLineBreak)) ||
                              end + GroupAfter(i) > wrapOffset_)) {
      lineBreak = true;
      anyWrapped_ = true;
      ++*wrappedLines_;
      MainOf(pen_) = 0;
      CrossOf(pen_) += vertical_ ? lineMaxWidth_ : lineMaxHeight_;
      // The line closes before the separator, which therefore belongs to no line and is neither
      // centered nor stretched by FinishLine. The next item opens a fresh line.
      FinishLine(i - 1, false);
      // The length along the line is zero so that Run's pen advance adds nothing for it. Run
      // stretches it to the full extent once the total is known.
      p.bounds = vertical_ ? TRect{0, 0, kLineBreakSize, 0} : TRect{0, 0, 0, kLineBreakSize};
      p.lineSep = true;
    } else if (end > wrapOffset_) {
      anyWrapped_ = true;
      ++*wrappedLines_;
      MainOf(pen_) = vertical_ ? margins_.Top : margins_.Left;
      CrossOf(pen_) += vertical_ ? lineMaxWidth_ : lineMaxHeight_;
      didWrap_ = true;
      FinishLine(i - 1, false);
      lineOpen_ = true;
      lineStart_ = i;
      lineMaxWidth_ = lineMaxHeight_ = 0;
    }
  }
  lineMaxHeight_ = std::max(lineMaxHeight_, p.bounds.Height());
  lineMaxWidth_ = std::max(lineMaxWidth_, p.bounds.Width());
  // The size has gone into the line's maximum by now, so moving the rectangle is the last step for
  // an ordinary item.
  p.bounds = OffsetRect(p.bounds, std::max(0, pen_.X), std::max(0, pen_.Y));
  if (lineBreak) {
    MainOf(pen_) = vertical_ ? margins_.Top : margins_.Left;
    CrossOf(pen_) += kLineBreakSize;
    didWrap_ = false;
  }
}

// Aligns the items from lineStart_ to last, which can only be done once the line's largest size is
// known. Calling it with no open line does nothing.
void TTBViewLayout::FinishLine(int last, bool isFinal) {
  if (!lineOpen_) return;
  lineOpen_ = false;
  TPoint& total = *total_;
  // A wrapped view claims the whole wrap length, so that right-aligned items have an edge to move
  // to. A chevron popup stays as narrow as its lines.
  if (anyWrapped_ && view_.chevronParentView_ == nullptr) MainOf(total) = std::max(MainOf(total), wrapOffset_);
  int rightAlignStart = -1;
  int lastShown = -1;
  for (int i = lineStart_; i <= last; ++i) {
    Position& p = At(i);
    if (!p.show) continue;
    lastShown = i;
    const TTBCustomItem& item = ItemAt(i);
    if (rightAlignStart < 0 && item.ItemStyle().Contains(TTBItemStyleFlag::tbisRightAlign)) rightAlignStart = i;
    if (view_.isToolbar_) {
      // A docked bar with a single line aligns to the full total, which may be larger than its
      // tallest item if the caller passed in a larger size.
      if (isFinal && !anyWrapped_ && !floating_) {
        lineMaxHeight_ = total.Y;
        lineMaxWidth_ = total.X;
      }
      if (IsSeparator(item)) {
        if (vertical_)
          p.bounds.Right = p.bounds.Left + lineMaxWidth_;
        else
          p.bounds.Bottom = p.bounds.Top + lineMaxHeight_;
      } else if (vertical_) {
        p.bounds = OffsetRect(p.bounds, (lineMaxWidth_ - p.bounds.Width()) / 2, 0);
      } else {
        // Other items are centered across the line: an item 18 high in a line of 24 moves down by
        // 3.
        p.bounds = OffsetRect(p.bounds, 0, (lineMaxHeight_ - p.bounds.Height()) / 2);
      }
    } else if (!view_.Viewers(i)->IsToolbarSize()) {
      // Menu items all take the width of the widest one in the line, so their rows end at the same
      // edge.
      p.bounds.Right = p.bounds.Left + lineMaxWidth_;
    }
  }
  if (rightAlignStart < 0 || lastShown < 0) return;
  // Everything from the first right-aligned item on moves by the room left over. With an edge at
  // 200 and the last item ending at 150, the shift is 50. Without a wrap offset the minimum is not
  // positive and nothing moves.
  const int free = std::min(wrapOffset_, MainOf(total)) -
                   (vertical_ ? At(lastShown).bounds.Bottom : At(lastShown).bounds.Right);
  if (free <= 0) return;
  for (int i = rightAlignStart; i <= last; ++i)
    if (At(i).show) At(i).bounds = vertical_ ? OffsetRect(At(i).bounds, 0, free) : OffsetRect(At(i).bounds, free, 0);
}

// Shifts a popup taller than MaxHeight by its scroll offset and hides what falls outside. A
// MaxHeight of zero or less means no limit. It has to run before MoveControls, which acts on the
// clipped marks.
void TTBViewLayout::ClipToScroll() {
  TPoint& total = *total_;
  view_.showUpArrow_ = view_.showDownArrow_ = false;
  const int maxHeight = view_.MaxHeight;
  if (maxHeight <= 0 || total.Y <= maxHeight) {
    view_.scrollOffset_ = 0;
    return;
  }
  const int largest = total.Y - maxHeight;
  // The offset may be out of range after callers add to it or after items have gone. With a total
  // of 500 and a maximum of 300 it is held between 0 and 200.
  view_.scrollOffset_ = std::clamp(view_.scrollOffset_, 0, largest);
  view_.showUpArrow_ = view_.scrollOffset_ > 0;
  view_.showDownArrow_ = view_.scrollOffset_ < largest;
  const int bandTop = view_.showUpArrow_ ? kScrollBandSize : 0;
  const int bandBottom = maxHeight - (view_.showDownArrow_ ? kScrollBandSize : 0);
  for (Position& p : positions_) {
    if (p.bounds.IsEmpty()) continue;
    p.bounds = OffsetRect(p.bounds, 0, -view_.scrollOffset_);
    // An item that only partly reaches into an arrow band is hidden whole. Its shifted bounds are
    // kept, because Scroll and ScrollSelectedIntoView work out their distance from them.
    if (p.show && (p.bounds.Top < bandTop || p.bounds.Bottom > bandBottom)) {
      p.show = false;
      p.clipped = true;
    }
  }
  total.Y = maxHeight;
}

void TTBViewLayout::MoveControls() {
  for (int i = 0; i < Count(); ++i) {
    const TTBControlItem* item = AsControlItem(ItemAt(i));
    if (item == nullptr || item->Control() == nullptr) continue;
    TControl* control = item->Control();
    const Position& p = At(i);
    if (p.show) {
      if (control->BoundsRect() != p.bounds)
        control->SetBounds(p.bounds.Left, p.bounds.Top, p.bounds.Width(), p.bounds.Height());
    } else if (p.offEdge || p.clipped) {
      TWinControl* window = view_.window_;
      const int x = window != nullptr ? window->ClientWidth() : 0;
      const int y = window != nullptr ? window->ClientHeight() : 0;
      control->SetBounds(x, y, control->Width(), control->Height());
    }
  }
}

// Copies the scratch results to the viewers. The answer tells whether bounds, visibility or
// line-break state differ, which is what decides about a repaint.
bool TTBViewLayout::Store() {
  bool changed = false;
  for (int i = 0; i < Count(); ++i) {
    TTBItemViewer& viewer = *view_.Viewers(i);
    const Position& p = At(i);
    const bool wasLineSep = viewer.State.Contains(TTBItemViewerStateFlag::tbisLineSep);
    if (viewer.BoundsRect != p.bounds || viewer.Show != p.show || wasLineSep != p.lineSep) changed = true;
    viewer.BoundsRect = p.bounds;
    viewer.Show = p.show;
    viewer.OffEdge = p.offEdge;
    viewer.Clipped = p.clipped;
    if (p.lineSep)
      viewer.State.Include(TTBItemViewerStateFlag::tbisLineSep);
    else
      viewer.State.Exclude(TTBItemViewerStateFlag::tbisLineSep);
  }
  return changed;
}

// Runs the steps in a fixed order: choose, measure, hide for the chevron, place, align, clip,
// store. total is not cleared here, so the values passed in act as a minimum size.
bool TTBViewLayout::Run(TTBViewOrientation orientation, int chevronOffset, int chevronSize, TPoint& baseSize,
                        TPoint& total, int& wrappedLines) {
  total_ = &total;
  wrappedLines_ = &wrappedLines;
  wrappedLines = 1;
  ChooseShown();
  HideTrailingSeparators();
  Measure();
  baseSize = {0, 0};
  // The base length counts the items before the chevron takes any away, while the base thickness
  // below counts only those that remain.
  for (const Position& p : positions_) MainOf(baseSize) += Main(p.bounds);
  int running = MainOf(baseSize);
  TTBCustomItem* chevron = view_.GetChevronItem();
  const bool chevronNeeded = chevron != nullptr && chevronOffset > 0 && running > chevronOffset;
  bool chevronActive = false;
  // Room for the chevron itself comes off the limit. With an offset of 100 and a size of 12, items
  // totalling 110 must shrink to 88.
  const int chevronLimit = chevronOffset - chevronSize;
  if (chevronNeeded) chevronActive = HideForChevron(chevronLimit, running);
  HideTrailingSeparators();
  for (const Position& p : positions_)
    if (p.show) CrossOf(baseSize) = std::max(CrossOf(baseSize), Cross(p.bounds));

  margins_ = view_.GetMargins(orientation);
  // Held at 1 or more, because 0 would switch wrapping off.
  if (wrapOffset_ > 0) wrapOffset_ = std::max(1, wrapOffset_ - margins_.Right);
  pen_ = {margins_.Left, margins_.Top};
  bool prevToolbarSize = view_.isToolbar_;
  int lastShown = -1;
  for (int i = 0; i < Count(); ++i) {
    if (!At(i).show) continue;
    const bool toolbarSize = view_.isToolbar_ || ItemAt(i).EffectiveOptions().Contains(TTBItemOption::tboToolbarSize);
    // In a popup, a menu row after toolbar-sized items starts at the left margin below everything
    // placed so far.
    if (prevToolbarSize && !toolbarSize) pen_ = {margins_.Left, total.Y};
    prevToolbarSize = toolbarSize;
    Place(i);
    const Position& p = At(i);
    if (toolbarSize && !vertical_)
      pen_.X += p.bounds.Width();
    else
      pen_.Y += p.bounds.Height();
    total.X = std::max(total.X, p.bounds.Right);
    total.Y = std::max(total.Y, p.bounds.Bottom);
    lastShown = i;
  }
  // The far margins are added only after this call, since it aligns items against the bare extent
  // of the content.
  FinishLine(lastShown, true);
  total.X += margins_.Right;
  total.Y += margins_.Bottom;

  // Lines were built from left to right, and this mirrors them so that the first line of a
  // vertical bar is the rightmost. With a total of 50, an item from 0 to 23 moves to 27 to 50.
  if (vertical_) {
    for (Position& p : positions_)
      if (p.show) p.bounds = {total.X - p.bounds.Right, p.bounds.Top, total.X - p.bounds.Left, p.bounds.Bottom};
  }
  ClipToScroll();
  if (canMove_) MoveControls();
  if (view_.isToolbar_) {
    for (Position& p : positions_) {
      if (!p.show || !p.lineSep) continue;
      if (vertical_)
        p.bounds.Bottom = total.Y;
      else
        p.bounds.Right = total.X;
    }
  }
  if (chevronNeeded) {
    if (canMove_) chevron->SetEnabled(chevronActive);
    // The chevron has to be the last viewer. It sits at the limit or after the items, whichever is
    // further: with a limit of 88, a size of 12 and items ending at 70 it covers 88 to 100.
    Position& p = At(Count() - 1);
    p.show = true;
    const int at = std::max(chevronLimit, MainOf(total));
    p.bounds = vertical_ ? TRect{0, at, total.X, at + chevronSize} : TRect{at, 0, at + chevronSize, total.Y};
  }
  // A trial run without canMove_ leaves the viewers' stored positions alone and reports no change.
  return canMove_ && Store();
}

bool TTBView::CalculatePositions(bool canMoveControls, TTBViewOrientation orientation, int wrapOffset,
                                 int chevronOffset, int chevronSize, TPoint& baseSize, TPoint& totalSize,
                                 int& wrappedLines) {
  // The view carries the requested orientation only while the run lasts. The destructor restores
  // the old one even if measuring an item throws.
  struct RestoreOrientation {
    TTBView& view;
    TTBViewOrientation saved;
    ~RestoreOrientation() { view.orientation_ = saved; }
  } restore{*this, orientation_};
  orientation_ = orientation;
  TTBViewLayout layout(*this, canMoveControls, orientation, wrapOffset);
  const bool changed = layout.Run(orientation, chevronOffset, chevronSize, baseSize, totalSize, wrappedLines);
  // Without any visible extent the view gets the minimum size, and the total is raised to it but
  // never reduced.
  if (baseSize.X == 0 || baseSize.Y == 0) {
    baseSize = kMinBaseSize;
    totalSize.X = std::max(totalSize.X, kMinBaseSize.X);
    totalSize.Y = std::max(totalSize.Y, kMinBaseSize.Y);
  }
  return changed;
}

// The rectangle holds four edge widths, not a position. Only a floating view has them, so there
// the pen starts at 4, 2.
TRect TTBView::GetMargins(TTBViewOrientation orientation) const {
  if (orientation == TTBViewOrientation::tbvoFloating) return {4, 2, 4, 1};
  return {0, 0, 0, 0};
}

void TTBView::DoUpdatePositions(TPoint& size) {
  int lines = 1;
  const bool changed =
      CalculatePositions(true, orientation_, WrapOffset, ChevronOffset, ChevronSize, BaseSize, size, lines);
  validated_ = true;
  // Any pending paint is dropped here because a changed layout is drawn in full at the end, after
  // AutoSize has settled the window's size.
  if (changed && window_ != nullptr && window_->HandleAllocated()) ValidateRect(window_->Handle(), nullptr);
  AutoSize(size.X, size.Y);
  if (changed) RepaintWithoutFlicker();
}

// Has the window draw its background and content into a bitmap, then copies that to the screen in
// one step, so the erased state is never seen.
void TTBView::RepaintWithoutFlicker() {
  if (window_ == nullptr || !window_->HandleAllocated() || !IsWindowVisible(window_->Handle())) return;
  const int width = window_->ClientWidth();
  const int height = window_->ClientHeight();
  if (width <= 0 || height <= 0) return;
  TBitmap bitmap;
  bitmap.SetSize(width, height);
  TDeviceContext& bitmapDC = bitmap.Canvas().Handle();
  // Both messages carry the bitmap's device context in wParam, so the window's handlers have to
  // draw into that one when it is given.
  window_->Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&bitmapDC), 0);
  window_->Perform(WM_PAINT, reinterpret_cast<WPARAM>(&bitmapDC), 0);
  HDC dc = GetDC(window_->Handle());
  dc->BitBlt(0, 0, width, height, &bitmapDC, 0, 0, SRCCOPY);
  ReleaseDC(window_->Handle(), dc);
  ValidateRect(window_->Handle(), nullptr);
}

} // namespace qv
