// Painting: the header, the background, grid and tree lines, and per page row its indent, button, images, cells,
// preview band and focus marks. Every paint draws the whole client area again; rows outside the clip are skipped.
#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"
#include "ui/grid/tree_list.h"
#include "ui/grid/tree_list_support.h"

namespace qv {

namespace {

// Slots of the bitmaps kept by TreeListUnit: the scratch surface and the two faces of the outlook
// button.
constexpr int kWorkBitmap = 0, kPlusFace = 2, kMinusFace = 3;
constexpr int kButtonFaceSize = 12;
constexpr std::size_t kMaxCaption = 255;

// The work bitmap, grown to at least width x height (it never shrinks).
TBitmap& WorkBitmap(int width, int height) {
  // The bitmap is shared by the drawing helpers here, so its content holds only until the next one
  // uses it; each result must be copied out first.
  TBitmap& bitmap = TreeListUnit::Bitmap(kWorkBitmap);
  if (bitmap.Width() < width || bitmap.Height() < height) {
    // Each side grows on its own: a 100 x 50 bitmap asked for 60 x 80 becomes 100 x 80.
    bitmap.SetSize(std::max(bitmap.Width(), width), std::max(bitmap.Height(), height));
  }
  return bitmap;
}

// Puts the canvas's font, pen and brush into its device context for a direct call on it.
void SelectTools(TCanvas& canvas) {
  // Calls such as DrawText, ExtTextOut and PolyPolyline go straight to the device context, so a
  // tool changed on the canvas has to be selected here before them.
  TDeviceContext& dc = canvas.Handle();
  dc.SelectObject(canvas.Pen().Handle());
  dc.SetROP2(canvas.Pen().Rop2());
  dc.SelectObject(canvas.Brush().Handle());
  dc.SelectObject(canvas.Font().Handle());
  dc.SetBkColor(canvas.Brush().Color());
  dc.SetBkMode(canvas.Brush().Style() == TBrushStyle::bsClear ? TRANSPARENT : OPAQUE);
  dc.SetTextColor(canvas.Font().Color());
}

// The work bitmap made ready for text: filled with the canvas's brush colour, in its font, drawing transparently.
TBitmap& TextWorkBitmap(TCanvas& canvas, int width, int height) {
  TBitmap& bitmap = WorkBitmap(width, height);
  TCanvas& work = bitmap.Canvas();
  work.Brush().Assign(canvas.Brush());
  work.Brush().SetStyle(TBrushStyle::bsSolid);
  work.Font().Assign(canvas.Font());
  // The shared bitmap still holds the previous drawing, so the part about to be used is cleared.
  work.FillRect({0, 0, width, height});
  SelectTools(work);
  // Must follow SelectTools, which sets the mode to OPAQUE for the solid brush.
  work.Handle().SetBkMode(TRANSPARENT);
  return bitmap;
}

// True when at least part of the rectangle lies in the clip region; callers use it to skip work
// that would not show.
bool RectOnCanvas(TCanvas& canvas, const TRect& rect) { return canvas.Handle().RectVisible(rect); }

void CopyToCanvas(TCanvas& canvas, const TRect& rect, TBitmap& bitmap) {
  canvas.Handle().BitBlt(rect.Left, rect.Top, rect.Width(), rect.Height(), &bitmap.DC(), 0, 0, SRCCOPY);
}

// A canvas over the window's client device context, for drawing outside a paint; the context goes back to the
// window system on every path.
class WindowCanvas {
public:
  explicit WindowCanvas(HWND window) : window_(window), dc_(GetDC(window)) {
    if (dc_ != nullptr) canvas_.emplace(*dc_);
  }
  ~WindowCanvas() {
    // The canvas draws on the device context, so it has to go before the context is released.
    canvas_.reset();
    if (dc_ != nullptr) ReleaseDC(window_, dc_);
  }
  WindowCanvas(const WindowCanvas&) = delete;
  WindowCanvas& operator=(const WindowCanvas&) = delete;
  // Null for a stale window.
  TCanvas* Canvas() { return canvas_ ? &*canvas_ : nullptr; }

private:
  HWND window_;
  HDC dc_;
  std::optional<TCanvas> canvas_;
};

// Collects line segments of one kind for a single poly-polyline call.
class LineBuffer {
public:
  // Each segment is its own two-point polyline, so segments need not touch.
  void Add(int x1, int y1, int x2, int y2) {
    points_.push_back({x1, y1});
    points_.push_back({x2, y2});
    counts_.push_back(2);
  }
  // The pen counts at this moment, not when a segment was added, so one buffer draws in one
  // colour. An empty buffer makes no call.
  void Draw(TCanvas& canvas) {
    if (counts_.empty()) return;
    SelectTools(canvas);
    canvas.Handle().PolyPolyline(points_, counts_);
  }

private:
  std::vector<TPoint> points_;
  std::vector<int> counts_;
};

// Lines are in the button face colour unless the background is that same colour, where they would
// vanish. Both are resolved to RGB, so a system colour and an equal plain one match.
TColor LineColor(TColor color) { return ColorToRGB(color) == ColorToRGB(clBtnFace) ? clBtnShadow : clBtnFace; }

// Restores a canvas font on every path.
class FontSaver {
public:
  explicit FontSaver(TCanvas& canvas) : canvas_(canvas) { saved_.Assign(canvas.Font()); }
  ~FontSaver() { canvas_.Font().Assign(saved_); }
  FontSaver(const FontSaver&) = delete;
  FontSaver& operator=(const FontSaver&) = delete;

private:
  TCanvas& canvas_;
  TFont saved_;
};

} // namespace

// A snapshot taken once per paint by BuildPaintInfo and then read by the painting steps, so that
// header, lines and rows work from the same geometry.
struct TCustomdiTreeList::PaintInfo {
  struct Column {
    // -1 marks the filler to the right of the last real column.
    int index = -1;
    int width = 0;
    TdiTreeListColumnSort sorted = TdiTreeListColumnSort::csNone;
    bool pressed = false;
    String caption;
  };
  struct Row {
    TdiTreeListNode* node = nullptr;
    int level = 0;
    // Negative for a top-level row when the root level is hidden; PaintRow then draws no button.
    int startOfs = 0;
    int textOfs = 0;
    int height = 0;
    // Counted from the bottom of the header, not from the top of the client area.
    int top = 0;
    int columnCount = 0;
    // Where the outlook bottom line starts, counted from the unscrolled left edge.
    int lineEnd = 0;
  };
  std::vector<Column> columns;
  std::vector<Row> rows;
  int columnCount = 0;
  int origin = 0;
  int absoluteCount = 0;
  int columnsWidth = 0;
  // The right end of horizontal lines: the edge of the last column or of the client area,
  // whichever comes first.
  int rightLimit = 0;
  int topIndex = 0;
  bool active = false;
  TRect client;
};

// With an indent of 16, a level 2 row starts at 32, or at 16 when the root level is hidden; a
// top-level row then starts at -16.
int TCustomdiTreeList::GetStartOfs(TdiTreeListNode* node) {
  int level = node->GetLevel();
  if (!showRoot_) --level;
  return level * indent_;
}

// Adds up what PaintRow places before the text, so the two have to stay in step. With the root
// shown, standard style, level 1, indent 16, a state image of 16 and an image of 18, the text
// starts at 16 + 16 + 16 + 18 = 66. An outlook group has an indent for its button but no images.
int TCustomdiTreeList::GetTextOfs(TdiTreeListNode* node) {
  int offs = GetStartOfs(node);
  if (paintStyle_ == TdiTreeListPaintStyle::psOutlook && node->HasChildren()) return offs + indent_;
  if (paintStyle_ == TdiTreeListPaintStyle::psStandard) offs += indent_;
  if (GetNodeStateIndex(node) != -1) offs += stateImageWidth_;
  if (GetNodeImageIndex(node) != -1 || (node == focusedNode_ && GetNodeSelectedIndex(node) != -1)) {
    offs += imageWidth_;
  }
  return offs;
}

// Editing counts as active, and so does focus in a child window, so the selection keeps its active
// colours while a child has the focus.
bool TCustomdiTreeList::IsActiveControl() {
  if (state_ == TdiTreeListState::tsEditing) return true;
  if (!HandleAllocated()) return false;
  const HWND focus = GetFocus();
  return focus != 0 && (focus == Handle() || IsChild(Handle(), focus));
}

// Captions are asked for the focused node, so a control may change them with the focus. Longer
// ones are cut to kMaxCaption.
String TCustomdiTreeList::HeaderCaption(int column) {
  if (GetDisableColumnCaption(focusedNode_, column)) return {};
  return GetColumnCaption(focusedNode_, column).substr(0, kMaxCaption);
}

// Collects the columns first, then walks the visible nodes from the top one until the page is full
// or the nodes run out.
void TCustomdiTreeList::BuildPaintInfo(PaintInfo& info) {
  info.client = ClientRect();
  info.active = IsActiveControl();
  info.columnCount = GetColumnCount(nullptr);
  // Scrolling right by 30 pixels makes the header start at -30.
  info.origin = -leftCoord_;
  info.absoluteCount = GetAbsoluteCount();
  info.columnsWidth = GetColumnsWidth();
  info.rightLimit = std::min(info.columnsWidth - leftCoord_, info.client.Right);
  info.topIndex = GetAbsoluteIndex(topVisibleNode_);
  for (int i = 0; i < info.columnCount; ++i) {
    PaintInfo::Column column;
    column.index = i;
    column.width = GetColumnWidth(nullptr, i);
    column.sorted = GetColumnSorted(focusedNode_, i);
    column.pressed = i == downColumn_ && columnPressed_;
    column.caption = HeaderCaption(i);
    info.columns.push_back(std::move(column));
  }
  // The filler is wider than the client area, so it covers the rest of the header wherever the
  // last column ends. Its index of -1 keeps caption, image and sort mark away.
  info.columns.push_back({-1, info.client.Right + 1, TdiTreeListColumnSort::csNone, false, {}});
  int top = 0;
  const int pageRows = GetVisibleRowCount();
  for (TdiTreeListNode* node = topVisibleNode_; node != nullptr && static_cast<int>(info.rows.size()) < pageRows;
       node = GetNextVisible(node)) {
    PaintInfo::Row row;
    row.node = node;
    row.level = node->GetLevel();
    row.startOfs = GetStartOfs(node);
    row.textOfs = GetTextOfs(node);
    row.height = GetNodeHeight(node);
    row.top = top;
    row.columnCount = GetColumnCount(node);
    // Heights are summed because a row with a preview band is taller than the others.
    top += row.height;
    info.rows.push_back(row);
  }
  // Where each row's bottom line starts in the outlook style.
  for (std::size_t r = 0; r < info.rows.size(); ++r) {
    PaintInfo::Row& row = info.rows[r];
    TdiTreeListNode* node = row.node;
    TdiTreeListNode* next = GetNextVisible(node);
    // Later tests override earlier ones. With an indent of 16, a level 2 row starts its line at
    // 32; at 47 when it is expanded, at 16 when it is a leaf and the last sibling, and at 0 when
    // the next row is top-level or there is none.
    int end = row.level * indent_;
    if (node->Expanded() && node->HasChildren()) end += indent_ - 1;
    else if (!node->HasChildren() && node->GetIsLast()) end -= indent_;
    if (next != nullptr && next->GetLevel() < row.level) end = next->GetLevel() * indent_;
    if (next == nullptr) end = 0;
    row.lineEnd = end;
  }
}

// Background and lines come before the rows, whose cell fills stop one pixel short of the grid
// lines and so leave them standing.
void TCustomdiTreeList::Paint() {
  TCanvas& canvas = *Canvas();
  PaintInfo info;
  BuildPaintInfo(info);
  // Without columns there is no header or row to draw, only background.
  if (info.columnCount == 0) {
    canvas.Brush().SetColor(Color());
    canvas.Brush().SetStyle(TBrushStyle::bsSolid);
    canvas.FillRect(info.client);
    return;
  }
  if (showHeader_) PaintHeader(canvas, info);
  // The left edge includes the scroll offset, so x positions inside the area can be counted from
  // the first column.
  const TRect area{info.client.Left - leftCoord_, info.client.Top + headerHeight_, info.client.Right,
                   info.client.Bottom};
  if (!RectOnCanvas(canvas, area)) return;
  canvas.Pen().SetColor(clBlack);
  canvas.Pen().SetMode(TPenMode::pmCopy);
  canvas.Brush().SetColor(Color());
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.Font().Assign(Font());
  // The control erases its background only once in its life, so every pixel of the rows area is painted here:
  // an empty list too, or what a move or a resize left there would stay.
  if (paintStyle_ == TdiTreeListPaintStyle::psOutlook && topVisibleNode_ != nullptr) {
    // Only the strip right of the columns and the space below the last row are filled here; in
    // this style PaintRow covers the rest.
    canvas.FillRect({info.columnsWidth - leftCoord_, area.Top, area.Right, area.Bottom});
    const int rowsBottom = info.rows.empty() ? 0 : info.rows.back().top + info.rows.back().height;
    canvas.FillRect({area.Left, area.Top + rowsBottom, area.Right, area.Bottom});
  } else {
    canvas.FillRect(area);
  }
  if (showLines_ && paintStyle_ == TdiTreeListPaintStyle::psStandard) PaintTreeLines(canvas, info, area);
  if (showGrid_ || paintStyle_ == TdiTreeListPaintStyle::psOutlook) PaintGridLines(canvas, info, area);
  for (int r = 0; r < static_cast<int>(info.rows.size()); ++r) PaintRow(canvas, info, r);
}

void TCustomdiTreeList::PaintHeader(TCanvas& canvas, const PaintInfo& info) {
  int x = info.origin;
  const int last = info.columnCount - 1;
  for (const PaintInfo::Column& column : info.columns) {
    const TRect cell{x, info.client.Top, x + column.width, info.client.Top + headerHeight_};
    // A cell outside the clip is skipped, but x still advances so that the later ones land in
    // their places.
    if (RectOnCanvas(canvas, cell)) {
      TdiHeaderStyles styles{TdiHeaderStyle::hsStandard};
      if (lookAndFeel_ == TdiLookAndFeel::lfFlat) {
        styles = TdiHeaderStyles{TdiHeaderStyle::hsFlat};
        // The filler also gets a left end, because it begins where the real columns stop.
        if (column.index == 0 || column.index == -1) styles.Include(TdiHeaderStyle::hsLeft);
        if (column.index == last) styles.Include(TdiHeaderStyle::hsRight);
      }
      WriteColumnHeader(canvas, cell, headerColor_, headerFont_, column.caption, column.index, column.sorted,
                        column.pressed, styles, true);
    }
    x += column.width;
  }
}

void TCustomdiTreeList::PaintGridLines(TCanvas& canvas, const PaintInfo& info, const TRect& area) {
  TColor color = LineColor(Color());
  if (gridLineColor_ != clNone) color = gridLineColor_;
  // The outlook style overrides both earlier choices. With the grid off its lines take the
  // background colour, which paints over old ones.
  if (paintStyle_ == TdiTreeListPaintStyle::psOutlook) color = showGrid_ ? GetGridColor(Color()) : Color();
  canvas.Pen().SetColor(color);
  LineBuffer lines;
  const int rows = static_cast<int>(info.rows.size());
  if (paintStyle_ == TdiTreeListPaintStyle::psStandard) {
    // One line under each row except the last: at a row height of 20 they lie 19, 39 and so on
    // below the header.
    for (int k = 1; k < rows; ++k) {
      const int y = area.Top + k * rowHeight_ - 1;
      lines.Add(area.Left, y, info.rightLimit, y);
    }
  }
  for (const PaintInfo::Row& row : info.rows) {
    const int top = area.Top + row.top;
    int x = area.Left;
    for (int c = 0; c < row.columnCount; ++c) {
      x += GetColumnWidth(row.node, c);
      // Only the last column's line runs the full height of the row; the others stop at the cell
      // height, so a preview band is not cut up.
      const int bottom = c == row.columnCount - 1 ? top + row.height : top + rowHeight_;
      lines.Add(x - 1, top, x - 1, bottom);
    }
  }
  lines.Draw(canvas);
}

// Draws a short connector for each row and vertical lines per level. A vertical line may begin
// above the page or end below it, so its visible part is worked out from the rows shown and from
// their ancestors.
void TCustomdiTreeList::PaintTreeLines(TCanvas& canvas, const PaintInfo& info, const TRect& area) {
  if (info.rows.empty()) return;
  canvas.Pen().SetColor(LineColor(Color()));
  // Odd rows without a grid use their exact middle, other rows one pixel higher: 17 gives 8, or 7
  // with a grid, and 16 gives 7.
  const int a = (rowHeight_ % 2 == 1 && !showGrid_) ? 0 : 1;
  // Hiding the root level moves every level one indent to the left: with an indent of 16, the
  // level 1 line goes from 24 to 8.
  const int shift = showRoot_ ? 0 : indent_;
  auto mid = [&](int r) { return area.Top + r * rowHeight_ + rowHeight_ / 2 - a; };
  auto xAt = [&](int level) { return area.Left + level * indent_ + indent_ / 2 - shift; };
  LineBuffer connectors;
  LineBuffer verticals;
  auto addVertical = [&](int level, int y1, int y2) {
    // With the root level hidden, its line would fall left of the first column.
    if (!showRoot_ && level == 0) return;
    verticals.Add(xAt(level), y1, xAt(level), y2);
  };
  const int rows = static_cast<int>(info.rows.size());
  for (int r = 0; r < rows; ++r) {
    if (!showRoot_ && info.rows[r].level == 0) continue;
    connectors.Add(xAt(info.rows[r].level), mid(r), xAt(info.rows[r].level) + indent_ + 1, mid(r));
  }
  // The level-0 line: from the first top-level row (or the page top) to the last top-level node's row.
  TdiTreeListNode* first = GetTopNode();
  TdiTreeListNode* lastTop = GetLastNode();
  // A level-0 line needs two different top-level nodes, and the last of them must not lie above
  // the page.
  if (info.absoluteCount >= 2 && first != lastTop && GetAbsoluteIndex(lastTop) >= info.topIndex) {
    const int from = info.rows[0].node == first ? mid(0) : area.Top;
    // The line runs to the bottom of the page unless the last top-level node is found on it.
    int to = area.Bottom;
    for (int r = 0; r < rows; ++r) {
      if (info.rows[r].node == lastTop) to = mid(r);
    }
    addVertical(0, from, to);
  }
  // Lines of the deeper levels: opened by a row, ended by the last of its siblings.
  struct Open {
    // A vertical line whose lower end is not known yet, with the y position where it begins.
    int level;
    int top;
  };
  std::vector<Open> open;
  int previous = 0;
  int smallest = INT_MAX;
  int smallestRow = 0;
  for (int r = 0; r < rows; ++r) {
    const PaintInfo::Row& row = info.rows[r];
    const int level = row.level;
    // Going one level deeper starts a line at the middle of the row above, which is the parent. On
    // the first row the parent is off the page, so the line starts at the top.
    if (level >= 1 && level > previous) open.push_back({level, std::max(area.Top, r > 0 ? mid(r - 1) : area.Top)});
    // A level shallower than the ones seen so far has its parent above the page. If a page begins
    // at level 3 and later shows level 2, the level 2 line also comes from the top.
    if (level >= 1 && level < smallest) {
      const bool exists = std::any_of(open.begin(), open.end(), [&](const Open& o) { return o.level == level; });
      if (!exists) open.push_back({level, area.Top});
    }
    if (level < smallest) {
      smallest = level;
      // Remembered for the walk over the ancestors at the end.
      smallestRow = r;
    }
    if (level >= 1 && row.node->GetIsLast()) {
      // Searched backwards, so the most recently opened line of that level is closed.
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (it->level == level) {
          addVertical(level, it->top, mid(r));
          // A reverse iterator points one past its element, so stepping on and taking the base
          // gives the forward iterator for the same entry.
          open.erase(std::next(it).base());
          break;
        }
      }
    }
    // The children of an expanded last row lie below the page, so their line is only begun here.
    if (r == rows - 1 && row.node->Expanded() && row.node->HasChildren()) addVertical(level + 1, mid(r), area.Bottom);
    previous = level;
  }
  // With more rows below, the lines still open have siblings to reach and run to the bottom edge.
  if (info.topIndex + rows < rowCount_ || GetNextVisible(info.rows.back().node) != nullptr) {
    for (const Open& o : open) addVertical(o.level, o.top, area.Bottom);
  }
  // Ancestors of the page's shallowest row whose siblings continue below the page.
  for (TdiTreeListNode* node = info.rows[smallestRow].node->Parent(); node != nullptr; node = node->Parent()) {
    // These levels have no row on the page, so the loop above could not see them; their lines
    // cross the full height. Level 0 was dealt with separately.
    const int level = node->GetLevel();
    if (level >= 1 && !node->GetIsLast()) addVertical(level, area.Top, area.Bottom);
  }
  connectors.Draw(canvas);
  verticals.Draw(canvas);
}

// Paints from left to right: indent and button, images, cells, then the preview band and the focus
// marks. `offs` moves along with each part, and the first cell starts where it ends up.
void TCustomdiTreeList::PaintRow(TCanvas& canvas, const PaintInfo& info, int r) {
  const PaintInfo::Row& row = info.rows[static_cast<std::size_t>(r)];
  TdiTreeListNode* node = row.node;
  BeginPaintNode(node);
  // Pairs EndPaintNode with BeginPaintNode on every one of the early returns below.
  struct EndPaint {
    TCustomdiTreeList& list;
    TdiTreeListNode* node;
    ~EndPaint() { list.EndPaintNode(node); }
  } endPaint{*this, node};
  const bool empty = IsEmptyRow(node);
  // An empty row is not shown as selected, even if it is the focused node.
  const bool selected = !empty && node->GetSelected();
  const bool outlook = paintStyle_ == TdiTreeListPaintStyle::psOutlook;
  const bool group = outlook && node->HasChildren();
  const int rowsTop = info.client.Top + headerHeight_;
  const int top = rowsTop + row.top;
  const int left = info.client.Left - leftCoord_;
  const TRect rowRect{info.client.Left, top, info.client.Right, top + row.height};
  if (!RectOnCanvas(canvas, rowRect)) return;
  canvas.Font().Assign(Font());
  int offs = row.startOfs;
  const TColor gridPen = showGrid_ ? GetGridColor(Color()) : Color();
  if (outlook) {
    canvas.Brush().SetColor(groupNodeColor_);
    // A group is one coloured band over all columns; a leaf has only its indent in the group
    // colour.
    if (group) canvas.FillRect({left, top, info.rightLimit - 1, top + row.height});
    else canvas.FillRect({left, top, left + row.startOfs, top + row.height});
    canvas.Pen().SetColor(gridPen);
    LineBuffer lines;
    const int y = top + row.height - 1;
    // Scrolling can push the start left of the window, so it is held at 0.
    lines.Add(std::max(left + row.lineEnd, 0), y, info.rightLimit, y);
    for (int k = 1; k <= row.level; ++k) lines.Add(left + k * indent_ - 1, top, left + k * indent_ - 1, top + row.height);
    lines.Draw(canvas);
  }
  // `g` leaves room for the standard grid line at the bottom of a row and `o` for the outlook one;
  // at most one of them is 1.
  const int g = (showGrid_ && !outlook) ? 1 : 0;
  const int o = outlook ? 1 : 0;
  const TRect tree{left, top, left + info.columnsWidth - 1, top + row.height - 1 - 2 * g};
  if (offs >= 0) {
    TRect button{tree.Left + offs, tree.Top, tree.Left + offs + indent_ - 1, tree.Bottom};
    // tree.Right is the edge of all columns together, so a button beyond it means nothing further
    // of the row can show.
    if (button.Left > tree.Right) return;
    if (!outlook) ++button.Left;
    if (group) {
      DrawOutButton(canvas, button, !node->Expanded());
    } else if (!outlook && showButtons_ && node->HasChildren()) {
      if (showGrid_) button = OffsetRect(button, 0, 1);
      DrawButton(canvas, button, !node->Expanded());
    }
  }
  // An outlook leaf has no button, so its images and text begin right at its start offset.
  if (!(outlook && !node->HasChildren())) offs += indent_;
  if (!group) {
    canvas.Brush().SetColor(Color());
    // Draws one image, moves `offs` past it, and answers false when the image would start beyond
    // the columns, which ends the row.
    auto image = [&](TImageList* list, int index, int width) {
      const TRect cell{tree.Left + offs, tree.Top, tree.Left + offs + width, tree.Bottom};
      if (cell.Left > tree.Right) return false;
      canvas.FillRect(cell);
      WriteImage(canvas, cell, list, index);
      offs += width;
      return true;
    };
    const int state = GetNodeStateIndex(node);
    if (state != -1 && !image(stateImages_, state, stateImageWidth_)) return;
    const int selectedIndex = GetNodeSelectedIndex(node);
    const int imageIndex = GetNodeImageIndex(node);
    // The selected image replaces the normal one only if the node has one; otherwise a selected
    // row keeps its normal image.
    if (selected && selectedIndex != -1) {
      if (!image(images_, selectedIndex, imageWidth_)) return;
    } else if (imageIndex != -1) {
      if (!image(images_, imageIndex, imageWidth_)) return;
    }
  }
  TColor background = group ? groupNodeColor_ : Color();
  TColor textColor = group ? groupNodeFontColor_ : Font().Color();
  const bool rowSelect = options_.Contains(TdiTreeListOption::aoRowSelect);
  const bool multiSelect = options_.Contains(TdiTreeListOption::aoMultiSelect);
  // Whole-row colours apply with row select or multi-select. An outlook row keeps the highlight
  // without focus; a standard one then takes the inactive colour, or none if the selection is
  // hidden.
  if (selected && (multiSelect || rowSelect)) {
    if (info.active || outlook) {
      background = clHighlight;
      textColor = clHighlightText;
    } else if (!hideSelection_) {
      background = inactiveSelectionColor_;
      textColor = Font().Color();
    }
  }
  const int focusedColumn = GetFocusedColumn();
  int x = 0;
  for (int c = 0; c < row.columnCount; ++c) {
    const int w = GetColumnWidth(node, c);
    const int i = c == 0 ? offs : 0;
    // Covers the preview height as well and serves the clip test only; the cell itself is cut to
    // one row height below.
    const TRect full{tree.Left + x + i, top, tree.Left + x + w - 1, top + row.height - g - o};
    if (RectOnCanvas(canvas, full)) {
      TRect cell = full;
      cell.Bottom = top + rowHeight_ - g - o;
      cell.Right = std::min(cell.Right, tree.Right);
      // The cell fills and the group band cover the column line in this style, so it is drawn
      // again for each cell.
      if (outlook) {
        canvas.Pen().SetColor(gridPen);
        canvas.MoveTo(cell.Right, cell.Top);
        canvas.LineTo(cell.Right, cell.Bottom + o);
      }
      // A drawing handler may change the font, which must not carry over to the next cell.
      FontSaver savedFont(canvas);
      const bool focusedCell = info.active && !empty && node == focusedNode_ && c == focusedColumn && !rowSelect;
      canvas.Pen().SetColor(clBlack);
      canvas.Brush().SetColor(background);
      canvas.Brush().SetStyle(TBrushStyle::bsSolid);
      canvas.Font().SetColor(textColor);
      const String text = GetNodeText(node, c);
      // Without row select and multi-select, only the focused cell of the selected row is
      // coloured.
      if (!rowSelect && !multiSelect && selected && c == focusedColumn) {
        if (info.active) {
          canvas.Brush().SetColor(clHighlight);
          canvas.Font().SetColor(clHighlightText);
        } else if (!hideSelection_) {
          canvas.Brush().SetColor(inactiveSelectionColor_);
          canvas.Font().SetColor(Font().Color());
        }
      }
      // Handed to the drawing hook and used for the fill afterwards; a hook that sets `done`
      // suppresses fill, text and focus rectangle.
      TColor color = canvas.Brush().Color();
      bool done = false;
      DoDrawColumn(canvas, cell, node, c, text, canvas.Font(), color, selected, focusedCell, done);
      if (!done) {
        canvas.Brush().SetColor(color);
        canvas.FillRect(cell);
        WriteText(canvas, {cell.Left + 2, cell.Top + 2 - o, cell.Right - 2, cell.Bottom - 1 - o}, 0, 0, text,
                  GetColumnAlignment(node, c));
        if (focusedCell && !HideDrawFocusRect()) {
          canvas.Brush().SetColor(selected ? clHighlight : background);
          canvas.DrawFocusRect(cell);
        }
      }
      canvas.Brush().SetStyle(TBrushStyle::bsSolid);
    }
    x += w;
  }
  if (IsAutoPreview() && row.height > rowHeight_) {
    // Starts on the last pixel line of the cell area, which becomes the line between the cells and
    // the preview text.
    TRect preview{tree.Left + row.textOfs, top + rowHeight_ - 1, tree.Left + info.columnsWidth - 1,
                  top + row.height - g - o};
    canvas.Brush().SetColor(background);
    canvas.FillRect(preview);
    canvas.Pen().SetColor(gridPen);
    canvas.MoveTo(preview.Left, preview.Top);
    canvas.LineTo(info.rightLimit, preview.Top);
    // Keeps the text from being drawn over that line.
    ++preview.Top;
    canvas.Font().SetColor(textColor);
    DoDrawPreview(canvas, preview, node, selected && (rowSelect || multiSelect));
  }
  if (node != focusedNode_ || empty) return;
  TRect focus{tree.Left + row.textOfs, top, tree.Left + info.columnsWidth - 1, top + row.height - g - o};
  const int firstWidth = row.columnCount > 0 ? GetColumnWidth(node, 0) : 0;
  // A text offset beyond the first column is cut to its width: 66 in a 40 pixel column starts the
  // frame at 40.
  if (row.textOfs > firstWidth) focus.Left = tree.Left + firstWidth;
  if (rowSelect && info.active && !HideDrawFocusRect()) {
    canvas.Brush().SetColor(selected ? clHighlight : background);
    canvas.DrawFocusRect(focus);
  }
  // Without focus, a solid frame shows where the focus would return: around the whole row with row
  // select, else around the focused cell.
  if (!info.active && !hideFocusRect_) {
    if (!rowSelect) {
      if (focusedColumn < 0) return;
      focus.Left = focusedColumn == 0 ? tree.Left + row.textOfs : left + GetColumnLeft(focusedColumn);
      focus.Right = left + GetColumnRight(focusedColumn);
      focus.Bottom = top + rowHeight_ - g - o;
    }
    const TColor shown = (rowSelect || multiSelect) && selected ? background : Color();
    // Black is hard to see on the highlight colour, so the frame is grey there.
    canvas.Brush().SetColor(ColorToRGB(shown) == ColorToRGB(clHighlight) ? TColor(0xC0C0C0) : clBlack);
    canvas.FrameRect(focus);
  }
}

// Composes the whole cell in the work bitmap and copies it once, so no half-drawn header shows.
// Caption and sort mark come first, the edges over them, and the inversion for a pressed flat
// header last.
void TCustomdiTreeList::WriteColumnHeader(TCanvas& canvas, const TRect& rect, TColor color, TFont& font,
                                          const String& text, int index, TdiTreeListColumnSort sorted, bool pressed,
                                          TdiHeaderStyles styles, bool drawImage) {
  const int w = rect.Width();
  const int h = rect.Height();
  // A column or header without size has nothing to draw, and the work bitmap is not touched.
  if (w <= 0 || h <= 0) return;
  TBitmap& bitmap = WorkBitmap(w, h);
  TCanvas& work = bitmap.Canvas();
  TDeviceContext& dc = work.Handle();
  work.Brush().SetColor(color);
  work.Brush().SetStyle(TBrushStyle::bsSolid);
  work.Pen().SetColor(clBlack);
  work.Pen().SetMode(TPenMode::pmCopy);
  work.FillRect({0, 0, w, h});
  const bool flat = styles.Contains(TdiHeaderStyle::hsFlat);
  if (index != -1) {
    // A pressed standard header shifts its content by one pixel; a flat one is inverted at the end
    // instead.
    const int p = pressed && !flat ? 1 : 0;
    const int f = flat ? 1 : 0;
    int end = 0;
    if (drawImage) {
      TRect image{1 + p, 1 + p + f, w - 2 + p, h - 2 + p + f};
      // The right edge of the image is where the caption may start; without an image it stays 0.
      if (DrawHeaderImage(work, image, index)) end = image.Right;
    }
    TRect textRect{end, 0, end, h};
    const unsigned format = DT_END_ELLIPSIS | DT_NOPREFIX | DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER;
    if (!text.empty()) {
      work.Font().Assign(font);
      const int pad = 2 + p;
      textRect = {pad + end + 1, pad - 1 + f, w - 2, h - 2};
      if (textRect.Right <= textRect.Left) textRect.Right = w - 1;
      SelectTools(work);
      dc.SetBkMode(TRANSPARENT);
      TRect drawn = textRect;
      DrawText(dc, text, drawn, format);
    }
    if (sorted != TdiTreeListColumnSort::csNone) {
      int textWidth = 0;
      if (!text.empty()) {
        // DT_CALCRECT only measures. The very wide rectangle keeps the ellipsis from shortening
        // the result, and the caption font is still selected from the drawing above.
        TRect measure{0, 0, SHRT_MAX, h};
        DrawText(dc, text, measure, format | DT_CALCRECT);
        textWidth = measure.Width();
      }
      const int space = w - end;
      // The mark appears only if it fits beside the full caption. In a cell 100 wide and 20 high
      // without an image, a 70 pixel caption leaves room (100 > 90), an 85 pixel one does not.
      if (space > textWidth + h && space >= h) {
        TRect mark{w - h - 3, 1, w, h - 2};
        if (pressed) mark = OffsetRect(mark, 2, 2);
        DrawSortMark(work, mark, h / 2, sorted == TdiTreeListColumnSort::csUp);
      }
    }
  }
  TRect border{0, 0, w - 1, h - 1};
  if (styles.Contains(TdiHeaderStyle::hsStandard)) {
    if (pressed) {
      DrawEdge(dc, border, BDR_SUNKENOUTER, BF_TOPLEFT);
    } else {
      DrawEdge(dc, border, BDR_RAISEDINNER, BF_BOTTOMRIGHT);
      DrawEdge(dc, border, BDR_RAISEDINNER, BF_TOPLEFT);
    }
    work.Pen().SetColor(clBlack);
    // The polyline leaves out its last point, so ending at Left - 1 still colours the first pixel
    // of the bottom line.
    const TPoint corner[] = {{border.Right, border.Top}, {border.Right, border.Bottom}, {border.Left - 1, border.Bottom}};
    work.Polyline(corner);
  } else if (pressed) {
    DrawEdge(dc, border, BDR_RAISEDINNER, BF_TOPLEFT);
  } else {
    DrawEdge(dc, border, BDR_RAISEDINNER, BF_TOP);
    DrawEdge(dc, border, BDR_RAISEDINNER, BF_BOTTOM);
    // Between columns the side lines are shortened at both ends; at the outer ends of the header
    // they run nearly the full height.
    TRect side = styles.Contains(TdiHeaderStyle::hsLeft) ? TRect{0, 1, w - 1, h - 2} : TRect{0, 2, w - 1, h - 3};
    DrawEdge(dc, side, BDR_RAISEDINNER, BF_LEFT);
    side = styles.Contains(TdiHeaderStyle::hsRight) ? TRect{0, 0, w - 1, h - 2} : TRect{0, 2, w - 1, h - 3};
    DrawEdge(dc, side, BDR_RAISEDINNER, BF_RIGHT);
  }
  if (pressed && flat) dc.InvertRect({0, 0, w, h});
  CopyToCanvas(canvas, rect, bitmap);
}

// Fills the rectangle as well as writing the text, by ETO_OPAQUE on the direct path and by the
// cleared work bitmap on the ellipsis path.
void TCustomdiTreeList::WriteText(TCanvas& canvas, const TRect& rect, int dx, int dy, const String& text,
                                  TAlignment alignment) {
  if (rect.IsEmpty()) return;
  if (!options_.Contains(TdiTreeListOption::aoDrawEndEllipsis)) {
    SelectTools(canvas);
    TDeviceContext& dc = canvas.Handle();
    const int width = dc.GetTextExtentPoint32(text).cx;
    // `dx` counts for left-aligned text only. In a rectangle from 10 to 110, centred text of width
    // 40 starts at 10 + 50 - 20 = 40.
    int x = rect.Left + dx;
    if (alignment == TAlignment::taRightJustify) x = rect.Right - width - 3;
    else if (alignment == TAlignment::taCenter) x = rect.Left + rect.Width() / 2 - width / 2;
    dc.ExtTextOut(x, rect.Top + dy, ETO_CLIPPED | ETO_OPAQUE, &rect, text);
    return;
  }
  const int w = rect.Width();
  const int h = rect.Height();
  TBitmap& bitmap = TextWorkBitmap(canvas, w, h);
  TCanvas& work = bitmap.Canvas();
  unsigned format = DT_NOPREFIX | DT_EXPANDTABS | DT_END_ELLIPSIS;
  if (alignment == TAlignment::taRightJustify) format |= DT_RIGHT;
  else if (alignment == TAlignment::taCenter) format |= DT_CENTER;
  // Relative to the bitmap, whose origin stands for the top left corner of the target rectangle.
  TRect textRect{dx, dy, w, h};
  DrawText(work.Handle(), text, textRect, format);
  CopyToCanvas(canvas, rect, bitmap);
}

// Wraps the text over several lines inside a one-pixel margin. The background is the canvas's
// brush colour, so the caller sets the brush first.
void TCustomdiTreeList::WriteDescription(TCanvas& canvas, const TRect& rect, int indent, const String& text) {
  const int w = rect.Width();
  const int h = rect.Height();
  if (w <= 0 || h <= 0) return;
  TBitmap& bitmap = TextWorkBitmap(canvas, w, h);
  TCanvas& work = bitmap.Canvas();
  TRect textRect{indent + 1, 1, w - 1, h - 1};
  DrawText(work.Handle(), text, textRect, DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_END_ELLIPSIS);
  CopyToCanvas(canvas, rect, bitmap);
}

// The preview font replaces the row's font, so the highlight colour has to be set after it. A
// custom handler that sets `done` takes over the drawing completely.
void TCustomdiTreeList::DoDrawPreview(TCanvas& canvas, const TRect& rect, TdiTreeListNode* node, bool selected) {
  String text = GetPreviewText(node);
  FontSaver savedFont(canvas);
  canvas.Font().Assign(previewFont_);
  if (selected) canvas.Font().SetColor(clHighlightText);
  bool done = false;
  if (OnCustomDrawPreview) OnCustomDrawPreview(this, canvas, rect, node, selected, text, done);
  if (!done) WriteDescription(canvas, rect, IndentDesc(), text);
}

void TCustomdiTreeList::DrawButton(TCanvas& canvas, const TRect& rect, bool plus) {
  // Centres a box of 9 pixels: between 0 and 15 it starts at 3 and ends at 11.
  const int left = (rect.Left + rect.Right - 8) / 2;
  const int top = (rect.Top + rect.Bottom - 8) / 2;
  canvas.Brush().SetColor(Color());
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.Pen().SetColor(clBtnShadow);
  canvas.Pen().SetMode(TPenMode::pmCopy);
  canvas.Rectangle(left, top, left + 9, top + 9);
  canvas.Pen().SetColor(clBtnText);
  canvas.MoveTo(left + 2, top + 4);
  // LineTo leaves out its end point, so the stroke covers offsets 2 to 6, five pixels around the
  // middle at 4.
  canvas.LineTo(left + 7, top + 4);
  if (plus) {
    canvas.MoveTo(left + 4, top + 2);
    canvas.LineTo(left + 4, top + 7);
  }
}

// Draws both faces once for later copying. Before TreeListUnit has started nothing is drawn and
// the faces stay as they are.
void TCustomdiTreeList::LoadButtonFaces() {
  if (!TreeListUnit::Started()) return;
  for (const int face : {kPlusFace, kMinusFace}) {
    TBitmap& bitmap = TreeListUnit::Bitmap(face);
    bitmap.SetSize(kButtonFaceSize, kButtonFaceSize);
    TCanvas& canvas = bitmap.Canvas();
    DrawFrameControl(canvas.Handle(), {0, 0, kButtonFaceSize, kButtonFaceSize}, DFC_BUTTON, DFCS_BUTTONPUSH);
    canvas.Pen().SetColor(clBtnText);
    canvas.MoveTo(3, 5);
    canvas.LineTo(8, 5);
    if (face == kPlusFace) {
      canvas.MoveTo(5, 3);
      canvas.LineTo(5, 8);
    }
  }
}

void TCustomdiTreeList::DrawOutButton(TCanvas& canvas, const TRect& rect, bool plus) {
  TBitmap& face = TreeListUnit::Bitmap(plus ? kPlusFace : kMinusFace);
  // The faces are made at the first need, both in one go.
  if (face.Empty()) LoadButtonFaces();
  WriteBmp(canvas, rect, &face);
}

// Does nothing while the hidden count is not 0; the inversion must come in pairs, so a skipped
// call has to be matched by a skipped or later one.
void TCustomdiTreeList::DrawSizingLine() {
  if (dragImagesHidden_ == 0) InvertSizingLine();
}

// Inverts the pixels under the line, so a second call at the same sizingPos_ removes it. The old
// line must therefore be erased before the position changes or the state leaves tsColumnSizing.
void TCustomdiTreeList::InvertSizingLine() {
  if (state_ != TdiTreeListState::tsColumnSizing || !HandleAllocated()) return;
  WindowCanvas window(Handle());
  TCanvas* canvas = window.Canvas();
  if (canvas == nullptr) return;
  TPen saved;
  saved.Assign(canvas->Pen());
  canvas->Pen().SetStyle(TPenStyle::psSolid);
  canvas->Pen().SetWidth(1);
  canvas->Pen().SetColor(clBlack);
  canvas->Pen().SetMode(TPenMode::pmNot);
  const TRect client = ClientRect();
  canvas->MoveTo(sizingPos_, client.Top);
  canvas->LineTo(sizingPos_, client.Bottom);
  canvas->Pen().Assign(saved);
}

// Repaints the one header cell at once through a window canvas instead of waiting for a paint. The
// choice of styles repeats the one in PaintHeader and has to stay in step with it.
void TCustomdiTreeList::InvalidateColumnCaption(int column) {
  const int last = GetColumnCount(nullptr) - 1;
  if (column < 0 || column > last || !HandleAllocated()) return;
  WindowCanvas window(Handle());
  TCanvas* canvas = window.Canvas();
  if (canvas == nullptr) return;
  const TRect client = ClientRect();
  const TRect cell{client.Left + GetColumnLeft(column) - leftCoord_, client.Top,
                   client.Left + GetColumnRight(column) - leftCoord_ + 1, client.Top + headerHeight_};
  TdiHeaderStyles styles{TdiHeaderStyle::hsStandard};
  if (lookAndFeel_ == TdiLookAndFeel::lfFlat) {
    styles = TdiHeaderStyles{TdiHeaderStyle::hsFlat};
    if (column == 0) styles.Include(TdiHeaderStyle::hsLeft);
    if (column == last) styles.Include(TdiHeaderStyle::hsRight);
  }
  WriteColumnHeader(*canvas, cell, headerColor_, headerFont_, HeaderCaption(column), column,
                    GetColumnSorted(focusedNode_, column), column == downColumn_ && columnPressed_, styles, true);
}

std::unique_ptr<TImageList> TCustomdiTreeList::DrawDragColumnCaption(int column) {
  const int width = std::max(GetColumnWidth(nullptr, column), 1);
  const int height = std::max(headerHeight_, 1);
  // Sized here first, so that WriteColumnHeader, which asks for the same size, does not resize the
  // bitmap while its canvas is also the target. Its final copy then goes onto itself and changes
  // nothing.
  TBitmap& work = WorkBitmap(width, height);
  WriteColumnHeader(work.Canvas(), {0, 0, width, height}, headerColor_, headerFont_, HeaderCaption(column), column,
                    GetColumnSorted(focusedNode_, column), false, TdiHeaderStyles{TdiHeaderStyle::hsStandard}, true);
  TBitmap picture;
  // The work bitmap may be larger than the caption, so the picture is copied into one of the exact
  // size for the image list.
  picture.SetSize(width, height);
  picture.Canvas().Handle().BitBlt(0, 0, width, height, &work.DC(), 0, 0, SRCCOPY);
  auto images = std::make_unique<TImageList>(width, height);
  images->Add(picture);
  return images;
}

// Builds a stand-alone picture of the node: its images and a dotted frame in place of the text. A
// column out of range falls back to the first.
std::unique_ptr<TImageList> TCustomdiTreeList::DrawDragNode(TdiTreeListNode* node, int column) {
  const int columns = GetColumnCount(nullptr);
  if (column < 0 || column >= columns) column = 0;
  const int columnWidth = columns > 0 ? GetColumnWidth(nullptr, column) : 0;
  // A narrow column still gives room for the indent and three image widths.
  const int width = std::max(columnWidth, 3 * imageWidth_ + indent_);
  const int height = std::max(rowHeight_, 1);
  TBitmap picture;
  picture.SetSize(width, height);
  TCanvas& canvas = picture.Canvas();
  canvas.Brush().SetColor(Color());
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.Font().Assign(Font());
  canvas.FillRect({0, 0, width, height});
  int x = indent_;
  const int state = GetNodeStateIndex(node);
  if (state != -1) {
    WriteImage(canvas, {x, 0, x + stateImageWidth_, height}, stateImages_, state);
    x += stateImageWidth_;
  }
  const int selectedIndex = GetNodeSelectedIndex(node);
  const int image = node->GetSelected() && selectedIndex != -1 ? selectedIndex : GetNodeImageIndex(node);
  if (image != -1) {
    WriteImage(canvas, {x, 0, x + imageWidth_, height}, images_, image);
    x += imageWidth_;
  }
  // One row: three nested frames; several: two, and two more set 4 pixels down and right behind them.
  const TRect part{x + 2, 2, width - 2, height - 2};
  canvas.Brush().SetColor(Color());
  auto frames = [&](TRect r, int count) {
    // Each frame lies one pixel inside the previous one, and the loop stops early when a small
    // picture leaves no room.
    for (int k = 0; k < count && !r.IsEmpty(); ++k, r = InflateRect(r, -1, -1)) canvas.DrawFocusRect(r);
  };
  if (GetSelectedCount() <= 1) {
    frames(part, 3);
  } else {
    frames({part.Left, part.Top, part.Right - 4, part.Bottom - 4}, 2);
    frames({part.Left + 4, part.Top + 4, part.Right, part.Bottom}, 2);
  }
  auto images = std::make_unique<TImageList>(width, height);
  // The background colour is the mask, so only the images and frames show during the drag.
  images->AddMasked(picture, Color());
  return images;
}

} // namespace qv
