// The data grid's areas around its rows: the group panel above the header (its height and its slide in and out),
// the footer panel below the rows, and the indicator strip that the grid keeps in its window frame, left of the
// rows, with a picture for the focused, edited, inserted and selected rows. Also the right button with a group
// panel shown, which pops up the context menu itself.
#include <algorithm>
#include <array>
#include <memory>

#include "platform/canvas/edges.h"
#include "platform/forms/control_support.h"
#include "platform/forms/controls.h"
#include "platform/forms/popup_menu.h"
#include "platform/rtl/clock.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/tree_list_support.h"

namespace qv {
namespace {

constexpr int kIndicatorImageWidth = 6;
constexpr int kIndicatorImageHeight = 9;
// The longest time a slide of the group panel may take before it is cut short.
constexpr std::uint32_t kGroupPanelSlideMs = 400;

// The five indicator pictures, in black on white (white is transparent): arrow, edit mark, insert mark, dot, and
// arrow with dot. Each row is a string of the picture's pixels, "#" black.
using Picture = std::array<const char*, kIndicatorImageHeight>;
// The order is fixed by GetIndicatorKind: kind k draws picture k - 1, so kind 4 is the dot at
// index 3. Kind 0 draws none.
constexpr Picture kIndicatorPictures[] = {
    {"      ", "#     ", "##    ", "###   ", "####  ", "###   ", "##    ", "#     ", "      "},
    {"####  ", " #    ", " #    ", " #    ", " #    ", " #    ", " #    ", " #    ", "####  "},
    {"      ", "# # # ", " ### ", "##### ", " ### ", "# # # ", "      ", "      ", "      "},
    {"      ", "      ", "      ", "  ##  ", " #### ", " #### ", "  ##  ", "      ", "      "},
    {"#     ", "##    ", "###   ", "##  ##", "# ####", "  ####", "   ## ", "      ", "      "},
};

std::unique_ptr<TBitmap> PictureBitmap(const Picture& picture) {
  auto bitmap = std::make_unique<TBitmap>(kIndicatorImageWidth, kIndicatorImageHeight);
  TCanvas& canvas = bitmap->Canvas();
  canvas.Brush().SetColor(clWhite);
  // The new bitmap is made white first, because white is what AddMasked turns into transparency in
  // IndicatorImages.
  canvas.FillRect({0, 0, kIndicatorImageWidth, kIndicatorImageHeight});
  for (int y = 0; y < kIndicatorImageHeight; ++y) {
    const std::string_view row = picture[static_cast<std::size_t>(y)];
    for (int x = 0; x < static_cast<int>(row.size()) && x < kIndicatorImageWidth; ++x) {
      if (row[static_cast<std::size_t>(x)] == '#') canvas.SetPixel(x, y, clBlack);
    }
  }
  return bitmap;
}

// Drawn once, on first use.
const TImageList& IndicatorImages() {
  static const std::unique_ptr<TImageList> images = [] {
    auto list = std::make_unique<TImageList>(kIndicatorImageWidth, kIndicatorImageHeight);
    for (const Picture& picture : kIndicatorPictures) list->AddMasked(*PictureBitmap(picture), clWhite);
    return list;
  }();
  return *images;
}

} // namespace

// ---- Heights ----

int TCustomDiVOVora::CalcGroupPanelHeight(int groupColumns) const {
  const int header = HeaderHeight();
  // One whole header, half a header for each further step and a margin of 8 above and below. With
  // a header 20 high, three columns need 2 * 10 + 20 + 16 = 56. With no columns the first term is
  // negative and 26 remains for the hint.
  return (groupColumns - 1) * (header / 2) + header + 16;
}

int TCustomDiVOVora::GetGroupPanelHeight() { return showGroupPanel_ ? CalcGroupPanelHeight(GroupColumnsCount()) : 0; }

// Without any column width there is nothing to put under the columns, so the footer stays away
// even when it is switched on.
bool TCustomDiVOVora::GetFooterPanelVisible() { return showSummaryFooter_ && GetColumnsWidth() > 0; }

int TCustomDiVOVora::GetFooterPanelHeight() {
  if (!GetFooterPanelVisible()) return 0;
  // "Wg" has both a tall letter and a descender. Of the 10 extra pixels PaintFooter and
  // DoDrawFooter use 8 for frames and gaps, which leaves the text a pixel above and below. The
  // flat look draws one outer line less and so needs one pixel less.
  const int height = TextMeasure(Font()).Extent("Wg").cy + 10;
  return LookAndFeel() == TdiLookAndFeel::lfFlat ? height - 1 : height;
}

// Both widths leave 8 pixels inside a cell of PaintIndicator: 10 - 2 in the flat look, 11 - 1 - 2
// otherwise. A picture 6 wide then starts at 8 - 1 - 6 = 1.
int TCustomDiVOVora::GetIndicatorWidth() const { return LookAndFeel() == TdiLookAndFeel::lfFlat ? 10 : 11; }

void TCustomDiVOVora::SetGroupPanelColor(TColor color) {
  if (color == groupPanelColor_) return;
  groupPanelColor_ = color;
  if (showGroupPanel_) Invalidate();
}

void TCustomDiVOVora::SetGroupPanelFontColor(TColor color) {
  if (color == groupPanelFontColor_) return;
  groupPanelFontColor_ = color;
  if (showGroupPanel_) Invalidate();
}

void TCustomDiVOVora::SetGroupPanelVisible(bool visible) {
  if (visible == showGroupPanel_) return;
  HideEditor();
  // Pending painting is dropped so that it does not mix with the slide; the whole window is
  // invalidated again at the end.
  if (HandleAllocated()) ValidateRect(Handle(), nullptr);
  // The flag must change before the slide, since ScrollGroupPanel reads its direction from it.
  showGroupPanel_ = visible;
  // The slide is left out where there is no window or nothing to see, and during updates, design
  // and loading. With the indicator it is left out too: the strip lies in the window frame, which
  // scrolling the client area does not move.
  const bool canSlide = HandleAllocated() && UpdateCount() == 0 && !Designing() && !Loading() &&
                        TCustomdiDBTreeListControl::ClientRect().Height() > 0 &&
                        !HasOption(TdiVOVoraOption::egoIndicator);
  if (canSlide) ScrollGroupPanel();
  if (!HandleAllocated()) return;
  SendMessage(Handle(), WM_SIZE, 0, 0);
  // The full repaint also completes a slide that was skipped or ran out of time.
  Invalidate();
}

void TCustomDiVOVora::ScrollGroupPanel() {
  // GetGroupPanelHeight would give 0 here when hiding, because the panel is already marked as
  // hidden.
  const int target = CalcGroupPanelHeight(GroupColumnsCount());
  const std::uint32_t start = GetClock().TickCount();
  const bool hiding = !showGroupPanel_;
  TRect area = TCustomdiDBTreeListControl::ClientRect();
  // The scrolled area ends above the footer, so the footer stays in place.
  area.Bottom -= GetFooterPanelHeight();
  const int direction = hiding ? -1 : 1;
  int step = std::max(area.Height() / 256, 1);
  int moved = 0;
  HDC dc = GetDC(Handle());
  TCanvas canvas(*dc);
  do {
    // Steps grow after the first 20 pixels, and a step longer than half of what remains takes all
    // of it. For a target of 46 and a start step of 1, the panel moves by single pixels to 21,
    // then to 23, 26, 30 and 35, and the last step of 11 reaches 46.
    if (moved > 20) ++step;
    int delta = step;
    if (target < delta + moved) delta = target - moved;
    else if (delta > (target - moved) / 2) delta = target - moved;
    ScrollWindowEx(Handle(), 0, direction * delta, &area, &area, nullptr, nullptr, SW_INVALIDATE);
    moved += delta;
    TRect band = area;
    // Hiding moves the rows up and opens the gap at the bottom of the area; showing moves them
    // down and opens it at the top. The band covers the gap of all steps so far, not just the last
    // one.
    if (hiding) band.Top = band.Bottom - moved;
    else band.Bottom = band.Top + moved;
    canvas.Brush().SetColor(hiding ? Color() : clBtnShadow);
    canvas.FillRect(band);
  } while (GetClock().TickCount() - start <= kGroupPanelSlideMs && moved < target);
  ReleaseDC(Handle(), dc);
}

void TCustomDiVOVora::SetFooterPanelVisible(bool visible) {
  if (visible == showSummaryFooter_) return;
  // The editor is put away before the area of the rows changes its height.
  HideEditor();
  showSummaryFooter_ = visible;
  if (!HandleAllocated()) return;
  SendMessage(Handle(), WM_SIZE, 0, 0);
  Invalidate();
}

// ---- The indicator ----

int TCustomDiVOVora::GetIndicatorKind(TdiTreeListNode* node) {
  if (node == nullptr) return 0;
  const bool selected = IsNodeSelected(node);
  if (node != GetFocused()) return selected ? 4 : 0;
  // Selection wins over the editing state here: with multi-selection, a focused row that is
  // selected shows the arrow with the dot even while its record is edited. Without multi-selection
  // the data set's state decides, and it matters for the focused row alone.
  if (selected && HasOption(TdiVOVoraOption::egoMultiSelect)) return 5;
  const TDataSet* dataSet = link_.DataSet();
  if (link_.Active() && dataSet != nullptr) {
    if (dataSet->State() == TDataSetState::dsEdit) return 2;
    if (dataSet->State() == TDataSetState::dsInsert) return 3;
  }
  return 1;
}

void TCustomDiVOVora::PaintIndicator(HDC dc) {
  TRect window;
  GetWindowRect(Handle(), window);
  TRect client;
  GetClientRect(Handle(), client);
  const bool horizontalBar = (GetWindowLongPtr(Handle(), GWL_STYLE) & WS_HSCROLL) != 0;
  const int barHeight = horizontalBar ? GetSystemMetrics(SM_CYHSCROLL) : 0;
  // The frame is measured by height, because the width also loses the indicator strip and perhaps
  // a vertical scroll bar. A window 300 high with a bar of 17 and a client area of 279 has a
  // border of (300 - 17 - 279) / 2 = 2.
  const int border = (window.Height() - barHeight - client.Height()) / 2;
  TRect inner{border, border, window.Width() - border, window.Height() - border};
  TRect strip = inner;
  strip.Right = strip.Left + GetIndicatorWidth();
  // With a horizontal scroll bar, the corner to its left belongs to neither the bar nor the rows.
  // It is filled before the clip region is narrowed to the strip.
  TRect corner = strip;
  if (horizontalBar) {
    strip.Bottom -= barHeight;
    corner.Top = strip.Bottom;
  }
  const int saved = dc->SaveDC();
  TCanvas canvas(*dc);
  if (horizontalBar) {
    canvas.Brush().SetColor(clBtnFace);
    canvas.FillRect(corner);
  }
  dc->IntersectClipRect(strip.Left, strip.Top, strip.Right, strip.Bottom);
  const bool flat = LookAndFeel() == TdiLookAndFeel::lfFlat;
  int top = strip.Top;
  // Draws one cell and moves top below it, so calls must follow the order on screen. top moves
  // even when the cell is too small to draw, which keeps later cells beside their rows.
  auto cell = [&](int height, int kind) {
    TRect r{strip.Left, top, strip.Right, top + height};
    top += height;
    if (!flat) {
      DrawEdge(*dc, r, BDR_RAISEDOUTER, BF_BOTTOMRIGHT);
      r.Right -= 1;
      r.Bottom -= 1;
      DrawEdge(*dc, r, BDR_RAISEDINNER, BF_BOTTOMRIGHT);
      DrawEdge(*dc, r, BDR_RAISEDINNER, BF_TOPLEFT);
    } else {
      DrawEdge(*dc, r, BDR_RAISEDINNER, BF_TOPLEFT);
      DrawEdge(*dc, r, BDR_RAISEDINNER, BF_BOTTOMRIGHT);
    }
    r = InflateRect(r, -1, -1);
    if (r.Width() <= 0 || r.Height() <= 0) return;
    TBitmap& work = TreeListUnit::Bitmap(0);
    // The shared work bitmap grows when needed and is not shrunk here, so it may be larger than
    // the cell. Just its top left part is painted and copied.
    if (work.Width() < r.Width() || work.Height() < r.Height()) {
      work.SetSize(std::max(work.Width(), r.Width()), std::max(work.Height(), r.Height()));
    }
    TCanvas& off = work.Canvas();
    off.Brush().SetColor(HeaderColor());
    off.FillRect({0, 0, r.Width(), r.Height()});
    if (kind > 0) {
      const TImageList& images = IndicatorImages();
      const int x = r.Width() - 1 - images.Width();
      const int y = (r.Height() - images.Height()) >> 1;
      images.Draw(off, x, y, kind - 1);
    }
    canvas.CopyRect(r, off, {0, 0, r.Width(), r.Height()});
  };
  if (const int group = GetGroupPanelHeight(); group > 0) {
    canvas.Brush().SetColor(groupPanelColor_);
    canvas.FillRect({strip.Left, top, strip.Right, top + group});
    top += group;
  }
  if (ShowHeader()) cell(HeaderHeight(), 0);
  const int rowHeight = std::max(GetNodeHeight(nullptr), 1);
  // Rounded up so that a row cut off at the bottom gets its cell. With 190 pixels for rows 18
  // high, (190 + 17) / 18 gives 11. The loop below also ends at the strip's bottom, since single
  // rows can have other heights.
  const int shown = std::max((GetClientHeight() - HeaderHeight() + rowHeight - 1) / rowHeight, 1);
  TdiTreeListNode* node = TopVisibleNode();
  for (int i = 0; i < shown && node != nullptr && top < strip.Bottom; ++i, node = GetNextVisible(node)) {
    cell(GetNodeHeight(node), GetIndicatorKind(node));
  }
  TRect empty{strip.Left, top, strip.Right, strip.Bottom};
  if (const int footer = GetFooterPanelHeight(); footer > 0) {
    // The footer part goes over any row cell that reached into it, so it must come after the rows.
    // Starting one pixel left puts the frame's left line outside the clip region.
    TRect foot{strip.Left - 1, strip.Bottom - footer, strip.Right, strip.Bottom};
    empty.Bottom = foot.Top;
    canvas.Brush().SetColor(flat ? clBtnShadow : clBtnText);
    canvas.FrameRect(foot);
    canvas.Brush().SetColor(clBtnFace);
    canvas.FillRect(InflateRect(foot, -1, -1));
  }
  if (empty.Bottom > empty.Top) {
    canvas.Brush().SetColor(Color());
    canvas.FillRect(empty);
  }
  dc->RestoreDC(saved);
}

// Returns true when the message is finished with. Most cases let the inherited handler run first
// and then adjust its result or draw over it; false leaves the message to the caller.
bool TCustomDiVOVora::HandleFrameMessage(TMessage& message) {
  const bool indicator = HasOption(TdiVOVoraOption::egoIndicator);
  switch (message.Msg) {
    case WM_NCCALCSIZE:
      TCustomdiDBTreeListControl::Dispatch(message);
      // LParam points to a rectangle, or to a structure that begins with one, so the cast fits
      // both forms. Moving Left takes the strip away from the client area and gives it to the
      // frame.
      if (indicator && message.LParam != 0) reinterpret_cast<TRect*>(message.LParam)->Left += GetIndicatorWidth();
      return true;
    case WM_NCHITTEST:
      TCustomdiDBTreeListControl::Dispatch(message);
      // Default hit testing does not know the strip; it is reported as a border that cannot be
      // used for sizing.
      if (indicator && message.Result == HTNOWHERE) message.Result = HTBORDER;
      return true;
    case WM_NCLBUTTONDOWN: {
      TCustomdiDBTreeListControl::Dispatch(message);
      if (!indicator) return true;
      // The grid's client coordinates start below the group panel already.
      TPoint point = ScreenToClient(LParamToPoint(message.LParam));
      // A point on the strip lies left of the client area and has a negative x. With a strip 11
      // wide, x = -4 becomes 7, which falls within the rows.
      point.X += GetIndicatorWidth();
      TdiTreeListNode* node = GetNodeAt(point.X, point.Y);
      if (node != nullptr && node != GetFocused()) SetFocusedNode(node, GetFocusedColumn(), true);
      return true;
    }
    case WM_NCPAINT:
      TCustomdiDBTreeListControl::Dispatch(message);
      if (indicator) {
        HDC dc = GetWindowDC(Handle());
        PaintIndicator(dc);
        ReleaseDC(Handle(), dc);
      }
      return true;
    case WM_PRINT:
      TCustomdiDBTreeListControl::Dispatch(message);
      // A print request brings its own device context. The strip is drawn there only if the frame
      // was asked for.
      if (indicator && (message.LParam & PRF_NONCLIENT) != 0 && message.WParam != 0) {
        PaintIndicator(reinterpret_cast<HDC>(message.WParam));
      }
      return true;
    case WM_RBUTTONUP: {
      if (!showGroupPanel_) return false;
      const int group = GetGroupPanelHeight();
      const int x = GET_X_LPARAM(message.LParam);
      // MouseUp takes window coordinates and moves them below the panel itself.
      MouseUp(TMouseButton::mbRight, MouseShiftState(message.WParam), x, GET_Y_LPARAM(message.LParam));
      // With a panel 46 high, y = 50 becomes 4. A click on the panel itself gives a negative y.
      const int y = GET_Y_LPARAM(message.LParam) - group;
      message.LParam = PointToLParam({x, y});
      if (message.Result == 0) CheckMenuPopup({x, y});
      return true;
    }
    default: return false;
  }
}

void TCustomDiVOVora::CheckMenuPopup(TPoint point) {
  if (Designing()) return;
  for (TControl* control = this; control != nullptr; control = control->Parent()) {
    TPopupMenu* menu = control->PopupMenu();
    // A menu that does not pop up by itself does not end the search; the parents are still asked.
    if (menu == nullptr || !menu->AutoPopup()) continue;
    // Ends a mouse capture or similar mode before the menu takes over the input.
    Perform(WM_CANCELMODE, 0, 0);
    menu->SetPopupComponent(control);
    // The point is in this grid's coordinates, even when the menu belongs to a parent.
    const TPoint screen = ClientToScreen(point);
    menu->Popup(screen.X, screen.Y);
    return;
  }
}

} // namespace qv
