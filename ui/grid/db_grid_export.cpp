/*
 * Drives a grid export from start to finish and writes its HTML form. `SaveToHTML` and `SaveToXLS`
 * build a writer through `SaveWith`, and `Execute` checks limits, creates the file and puts a
 * memory buffer in front of it. `Write` then sets up two guards that restore the grid and calls
 * the hooks in a fixed order: begin, header, one record per row, footer, end. The hooks share
 * `output_`, valid while `Write` runs, and `RecordIndex`, which `WriteRows` advances after each
 * record. `CollectNodes` supplies the row order outside grid mode; in grid mode the data set's
 * current record takes the node's place.
 */
#include "ui/grid/db_grid_export.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

#include "platform/canvas/color.h"
#include "platform/data/dataset.h"
#include "platform/rtl/strings.h"

namespace qv {
namespace {

// A write-only stream that gathers small writes and hands them to its target in large pieces. `Flush` writes what
// is pending; nothing is written when the buffer is dropped (a failed export leaves its file short).
class TWriteBuffer : public TStream {
public:
  // The target is borrowed and must outlive the buffer. `Execute` declares the file first, so the
  // file is destroyed last.
  explicit TWriteBuffer(TStream& target) : target_(target) {}

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  // Reports the full count although the bytes may still be pending, so a failing target shows up
  // in a later call or in the final `Flush`. A write is not split: 100,000 bytes arriving at an
  // empty buffer are appended whole and leave in one piece.
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    pending_.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    if (pending_.size() >= kCapacity) Flush();
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    // Pending bytes belong at the old position, so they have to go out before the target moves.
    Flush();
    return target_.Seek(offset, origin);
  }
  void SetSize(std::int64_t size) override {
    Flush();
    target_.SetSize(size);
  }
  void Flush() {
    if (pending_.empty()) return;
    target_.WriteBuffer(pending_.data(), static_cast<std::int64_t>(pending_.size()));
    pending_.clear();
  }

private:
  static constexpr std::size_t kCapacity = 64 * 1024;
  TStream& target_;
  std::string pending_;
};

// The data set's controls are disabled and its record remembered for the scope; both come back at its end, also
// when the export fails. Outside grid mode the rows are left as they are: the export only read them.
class TDataSetPlaceGuard {
public:
  explicit TDataSetPlaceGuard(TCustomDiVOVora& grid)
      : grid_(grid), dataSet_(grid.DataSource() != nullptr ? grid.DataSource()->DataSet() : nullptr) {
    // Without a data set the destructor also returns early, so disabling and enabling the controls
    // stay paired.
    if (dataSet_ == nullptr) return;
    dataSet_->DisableControls();
    // An inactive or empty data set has no record to remember; the empty bookmark tells the
    // destructor to skip the move.
    if (dataSet_->Active() && !dataSet_->IsEmpty()) bookmark_ = dataSet_->Bookmark();
  }
  ~TDataSetPlaceGuard() {
    if (dataSet_ == nullptr) return;
    // A destructor must not let an exception out: it would end the program, and
    // `EnableControlsAfterReading` below would be skipped.
    try {
      if (!bookmark_.empty() && dataSet_->Active()) dataSet_->SetBookmark(bookmark_);
    } catch (...) {
      // The record went while the export ran: the data set stays where the export left it.
    }
    grid_.EnableControlsAfterReading(*dataSet_);
  }
  // A copy would enable the controls a second time for one disabling.
  TDataSetPlaceGuard(const TDataSetPlaceGuard&) = delete;
  TDataSetPlaceGuard& operator=(const TDataSetPlaceGuard&) = delete;

private:
  TCustomDiVOVora& grid_;
  TDataSet* dataSet_;
  TBookmarkStr bookmark_;
};

// The grid's top row comes back at the end of the scope.
class TTopIndexGuard {
public:
  explicit TTopIndexGuard(TCustomDiVOVora& grid) : grid_(grid), topIndex_(grid.GetTopIndex()) {}
  ~TTopIndexGuard() {
    try {
      // A negative index is not put back.
      if (topIndex_ >= 0) grid_.SetTopIndex(topIndex_);
    } catch (...) {
      // A row count that changed under the export; the grid keeps the top row it has.
    }
  }
  TTopIndexGuard(const TTopIndexGuard&) = delete;
  TTopIndexGuard& operator=(const TTopIndexGuard&) = delete;

private:
  TCustomDiVOVora& grid_;
  int topIndex_;
};

// Appends children in preorder, each child directly before its own descendants. `node` itself is
// not added; the caller does that first.
void AddDescendants(TdiTreeListNode& node, std::vector<TdiTreeListNode*>& list) {
  for (int i = 0; i < node.GetCount(); ++i) {
    TdiTreeListNode* child = node.GetItem(i);
    list.push_back(child);
    AddDescendants(*child, list);
  }
}

// Climbs until the node is no deeper than `level`; a node already at or above it comes back
// unchanged.
TdiTreeListNode* Raised(TdiTreeListNode* node, int level) {
  while (node->GetLevel() > level) node = node->Parent();
  return node;
}

// Tree order: a node after its ancestors; otherwise both are raised to one level and then together until they are
// siblings, whose places decide.
bool InTreeOrder(TdiTreeListNode* a, TdiTreeListNode* b) {
  // Equal nodes must compare false, as `std::sort` requires. The two ancestor tests have to come
  // before the raising: a node and its ancestor would be raised to the same node, and their order
  // would be lost.
  if (a == b || a->HasAsParent(b)) return false;
  if (b->HasAsParent(a)) return true;
  // Example: A and B are top nodes with indexes 0 and 1, and A1 is a child of A. Comparing A1 with
  // B gives level 0, A1 is raised to A, and 0 < 1 puts A1 before B.
  const int level = std::min(a->GetLevel(), b->GetLevel());
  a = Raised(a, level);
  b = Raised(b, level);
  while (a->Parent() != b->Parent()) {
    a = a->Parent();
    b = b->Parent();
  }
  return a->GetIndex() < b->GetIndex();
}

// A colour as six upper-case hex digits, red, green, blue, after system colours are resolved.
String HtmlColor(TColor color) {
  const auto rgb = static_cast<std::uint32_t>(ColorToRGB(color));
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X%02X", rgb & 0xFFu, (rgb >> 8) & 0xFFu, (rgb >> 16) & 0xFFu);
  return text;
}

// The result also ends the attribute and the tag: callers write up to the opening quote of ALIGN
// and go straight on with the cell's text.
const char* AlignmentWord(TAlignment alignment) {
  switch (alignment) {
    case TAlignment::taRightJustify: return "RIGHT\">";
    case TAlignment::taCenter: return "CENTER\">";
    default: return "LEFT\">";
  }
}

struct TStyleTags {
  String open;
  String close;
};

// Closing tags are added in the reverse of the opening order so that they nest: bold with
// underline opens B, U and closes U, B.
TStyleTags GetFontStyle(const TFont& font) {
  TStyleTags tags;
  const TFontStyles style = font.Style();
  if (HasStyle(style, TFontStyle::fsBold)) tags.open += "<B>";
  if (HasStyle(style, TFontStyle::fsItalic)) tags.open += "<I>";
  if (HasStyle(style, TFontStyle::fsUnderline)) tags.open += "<U>";
  if (HasStyle(style, TFontStyle::fsStrikeOut)) tags.open += "<STRIKE>";
  if (HasStyle(style, TFontStyle::fsStrikeOut)) tags.close += "</STRIKE>";
  if (HasStyle(style, TFontStyle::fsUnderline)) tags.close += "</U>";
  if (HasStyle(style, TFontStyle::fsItalic)) tags.close += "</I>";
  if (HasStyle(style, TFontStyle::fsBold)) tags.close += "</B>";
  return tags;
}

// The text is escaped before the tags go round it; escaping the joined string would turn the tags
// into visible text.
String StyledText(const String& text, const TFont& font) {
  const TStyleTags tags = GetFontStyle(font);
  return tags.open + EscapeHtml(text) + tags.close;
}

// The colour is passed apart from the font because group rows use the grid's own font with another
// colour.
String FontRule(const char* name, const TFont& font, TColor color) {
  return String(name) + "{font-family: " + EscapeHtml(font.Name()) + "; font-size: " + IntToStr(font.Size()) +
         "pt; color: #" + HtmlColor(color) + "}";
}

} // namespace

// ---- TdiVOVoraExport ----

void TdiVOVoraExport::Execute() {
  // Has to run before the file is created: `fmCreate` empties an existing file, and an export that
  // breaks the limits should leave that file as it was.
  if (Grid != nullptr) CheckLimits();
  TFileStream file(FileName, fmCreate);
  // Without a grid the file has still been created, and it stays empty.
  if (Grid == nullptr) return;
  TWriteBuffer buffer(file);
  Write(buffer);
  // Needed because the buffer's destructor drops what is pending. A write error here still reaches
  // the caller; the grid's place has been restored by then.
  buffer.Flush();
}

// With `SaveAll` off and nothing selected the whole grid is exported. `Grid` must not be null
// here.
bool TdiVOVoraExport::ExportsAll() const { return SaveAll || Grid->GetSelectedCount() == 0; }

int TdiVOVoraExport::RowCount() const {
  const bool all = ExportsAll();
  // The selected count would not do outside grid mode, since ancestors and descendants are added
  // to the selection. The list is built just for its size, and `WriteRows` builds it again.
  if (!Grid->IsGridMode()) return static_cast<int>(CollectNodes(*Grid, all).size());
  if (!all) return Grid->GetSelectedCount();
  TDataSet* dataSet = Grid->DataSource() != nullptr ? Grid->DataSource()->DataSet() : nullptr;
  // A negative record count is turned into 0, so a limit check based on it passes and the writer
  // has to watch the rows as they come.
  return dataSet != nullptr && dataSet->Active() ? std::max(dataSet->RecordCount(), 0) : 0;
}

// Hands the stream over without a buffer, so the writer's small writes reach it one by one.
void TdiVOVoraExport::SaveToStream(TStream& stream) {
  if (Grid == nullptr) return;
  CheckLimits();
  Write(stream);
}

void TdiVOVoraExport::Write(TStream& stream) {
  output_ = &stream;
  const bool all = ExportsAll();
  // Guards are undone in reverse order: the data set first gets its record and controls back, then
  // the grid gets its top row. Swapping the two declarations would set the top row before the data
  // set moves back.
  TTopIndexGuard topIndex(*Grid);
  TDataSetPlaceGuard place(*Grid);
  DoBeginWriting();
  try {
    // Reset before the header because a writer may count the header as a row, as the worksheet
    // writer does.
    RecordIndex = 0;
    DoWriteHeader();
    WriteRows(all);
    DoWriteFooter();
  } catch (...) {
    try {
      // The closing hook runs after a failure too, and whatever it throws is dropped so that
      // `throw` below passes on the first exception.
      DoEndWriting();
    } catch (...) {
      // The stream failed already; the first failure is the one passed on.
    }
    output_ = nullptr;
    throw;
  }
  // Stands outside the try block, so a failure while closing does not call the hook a second time.
  DoEndWriting();
  output_ = nullptr;
}

void TdiVOVoraExport::WriteRows(bool all) {
  if (!Grid->IsGridMode()) {
    for (TdiTreeListNode* node : CollectNodes(*Grid, all)) {
      DoWriteRecord(node);
      ++RecordIndex;
    }
    return;
  }
  TDataSet* dataSet = Grid->DataSource() != nullptr ? Grid->DataSource()->DataSet() : nullptr;
  if (dataSet == nullptr || !dataSet->Active()) return;
  if (all) {
    // Walking the records moves the data set itself; `TDataSetPlaceGuard` in `Write` brings the
    // old record back.
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
      DoWriteRecord(nullptr);
      ++RecordIndex;
    }
    return;
  }
  for (int i = 0; i < Grid->GetSelectedCount(); ++i) {
    // The hook gets no node in grid mode, so the data set must stand on the selected record before
    // the call.
    dataSet->SetBookmark(Grid->GetSelectedRow(i));
    DoWriteRecord(nullptr);
    ++RecordIndex;
  }
}

std::vector<TdiTreeListNode*> TdiVOVoraExport::CollectNodes(TCustomDiVOVora& grid, bool all) {
  std::vector<TdiTreeListNode*> list;
  if (all) {
    for (int i = 0; i < grid.GetCount(); ++i) {
      TdiTreeListNode* node = grid.GetNode(i);
      list.push_back(node);
      AddDescendants(*node, list);
    }
    return list;
  }
  for (int i = 0; i < grid.GetSelectedCount(); ++i) {
    TdiTreeListNode* node = grid.GetSelectedItem(i);
    if (node == nullptr) continue;
    list.push_back(node);
    // Ancestors come along so that a selected row keeps the group rows it stands under.
    for (TdiTreeListNode* parent = node->Parent(); parent != nullptr; parent = parent->Parent()) {
      list.push_back(parent);
    }
    AddDescendants(*node, list);
  }
  // Sorting by address brings duplicates together for `std::unique`; `std::less` gives a total
  // order even for unrelated pointers. With group G and its row R1 both selected, and R2 also in
  // G, the list is G, R1, R2, R1, G. It shrinks to three nodes, and the second sort makes it G,
  // R1, R2.
  std::sort(list.begin(), list.end(), std::less<TdiTreeListNode*>());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  std::sort(list.begin(), list.end(), InTreeOrder);
  return list;
}

// ---- TdiVOVoraExportHTML ----

void TdiVOVoraExportHTML::Write(std::string_view text) {
  OutputStream().WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void TdiVOVoraExportHTML::WriteLn(std::string_view text) {
  Write(text);
  Write("\r\n");
}

String TdiVOVoraExportHTML::CellText(const String& text, const TFont& font) {
  // The entity is added outside `StyledText`, which would escape its ampersand. It keeps an empty
  // cell from collapsing.
  return text.empty() ? String("&nbsp;") : StyledText(text, font);
}

String TdiVOVoraExportHTML::IndentCells(int count) const {
  String cells;
  for (int i = 0; i < count; ++i) {
    cells += "<TD NOWRAP BGCOLOR=\"#" + HtmlColor(Grid->GroupNodeColor()) + "\" WIDTH=\"10\"></TD>";
  }
  return cells;
}

void TdiVOVoraExportHTML::DoBeginWriting() {
  WriteLn("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2//EN\">");
  WriteLn("<HTML>");
  WriteLn("<HEAD>");
  WriteLn("<TITLE>" + EscapeHtml(Grid->Name()) + "</TITLE> ");
  WriteLn("<STYLE>");
  // The rules sit inside an HTML comment so that a browser without style sheets does not show them
  // as text.
  WriteLn("<!--");
  WriteLn(FontRule(".Header", Grid->HeaderFont(), Grid->HeaderFont().Color()));
  WriteLn(FontRule(".grid", Grid->Font(), Grid->Font().Color()));
  WriteLn(FontRule(".group", Grid->Font(), Grid->GroupNodeFontColor()));
  WriteLn("-->");
  WriteLn("</STYLE>");
  WriteLn("</HEAD> ");
  WriteLn("<BODY BGCOLOR=#C0C0C0>");
  // The grid's outer border is a one-cell table around the real one. `DoEndWriting` tests the same
  // property to close it, so it must not change during the export.
  if (Grid->BorderStyle() == TFormBorderStyle::bsSingle) {
    WriteLn("<TABLE BORDER=1 CELLSPACING=0 CELLPADDING=1 BGCOLOR=\"#C0C0C0\"><TR><TD>");
  }
  // Three looks: no lines, raised borders, or flat lines. The flat lines come from the one-pixel
  // cell spacing, through which the table's background shows.
  const char* frame = !Grid->ShowGrid() ? "BORDER=0 CELLSPACING=0 CELLPADDING=2"
                      : Grid->Ctl3D()   ? "BORDER=1 CELLSPACING=0 CELLPADDING=1"
                                        : "BORDER=0 CELLSPACING=1 CELLPADDING=2";
  WriteLn(String("<TABLE ") + frame + " BGCOLOR=\"#C0C0C0\">");
}

void TdiVOVoraExportHTML::DoWriteHeader() {
  if (!Grid->ShowHeader()) return;
  Write("<TR ALIGN=\"LEFT\" class=\"Header\" BGCOLOR=\"#" + HtmlColor(Grid->HeaderColor()) + "\">");
  // One empty cell per group column, matching the indent of the data rows, so that captions stand
  // above their values.
  for (int i = 0; i < Grid->GroupColumnsCount(); ++i) Write("<TD NOWRAP WIDTH=\"10\"></TD>");
  for (int v = 0; v < Grid->GetVisibleCount(); ++v) {
    const TdiDBTreeListColumn& column = *Grid->GetVisibleColumn(v);
    const String caption = column.GetCaption();
    Write("<TD NOWRAP WIDTH=\"" + IntToStr(column.GetWidth()) + "\">" +
          (!caption.empty() && !column.DisableCaption() ? StyledText(caption, Grid->HeaderFont()) : String("&nbsp;")) +
          "</TD>");
  }
  WriteLn("</TR>");
}

void TdiVOVoraExportHTML::DoWriteRecord(TdiTreeListNode* node) {
  const TFont& font = Grid->Font();
  const int groups = Grid->GroupColumnsCount();
  const int visible = Grid->GetVisibleCount();
  // Two row shapes: a node with children becomes a group row with one wide cell, and other nodes
  // and grid-mode records become data rows.
  if (node != nullptr && node->HasChildren()) {
    const int level = node->GetLevel();
    Write("<TR class=\"Group\" BGCOLOR=\"#" + HtmlColor(Grid->GroupNodeColor()) + "\">" + IndentCells(level));
    TdiDBTreeListColumn* column = Grid->GroupColumn(level);
    const String text = column != nullptr ? node->GetValue(column->GetIndex()).ToString() : String();
    // The span fills the rest of the row. With 2 group columns, 5 visible columns and level 1, one
    // indent cell plus a span of 6 makes the same 7 columns as a data row.
    Write("<TD NOWRAP ALIGN=\"LEFT\" COLSPAN=" + IntToStr(groups + visible - level) + ">" + CellText(text, font) +
          "</TD>");
    WriteLn("</TR>");
    return;
  }
  Write("<TR class=\"Grid\" BGCOLOR=\"#" + HtmlColor(Grid->Color()) + "\">" + IndentCells(groups));
  for (int v = 0; v < visible; ++v) {
    const TdiDBTreeListColumn& column = *Grid->GetVisibleColumn(v);
    const String text = node != nullptr ? node->GetValue(column.GetIndex()).ToString() : column.GetDisplayText();
    Write(String("<TD NOWRAP  ALIGN=\"") + AlignmentWord(column.GetAlignment()) + CellText(text, font) + "</TD>");
  }
  WriteLn("</TR>");
}

// The row opened here is left open; the first line of `DoEndWriting` closes it together with the
// table.
void TdiVOVoraExportHTML::DoWriteFooter() {
  if (!Grid->GetFooterPanelVisible() || Grid->IsGridMode()) return;
  Write("<TR class=\"Grid\" BGCOLOR=\"#C0C0C0\">");
  for (int i = 0; i < Grid->GroupColumnsCount(); ++i) Write("<TD NOWRAP BGCOLOR=#C0C0C0 WIDTH=\"10\"></TD>");
  for (int v = 0; v < Grid->GetVisibleCount(); ++v) {
    const TdiDBTreeListColumn& column = *Grid->GetVisibleColumn(v);
    const String text = column.GetSummaryFooterText();
    if (text.empty()) {
      Write("<TD NOWRAP BGCOLOR=#C0C0C0></TD>");
    } else {
      Write(String("<TD NOWRAP ALIGN=\"") + AlignmentWord(column.GetAlignment()) + StyledText(text, Grid->Font()) +
            "</TD>");
    }
  }
}

void TdiVOVoraExportHTML::DoEndWriting() {
  WriteLn("</TR></TABLE>");
  if (Grid->BorderStyle() == TFormBorderStyle::bsSingle) WriteLn("</TD></TR></TABLE>");
  WriteLn("</BODY>");
  WriteLn("</HTML>");
}

// ---- The grid's entry point ----

namespace {

// The writer lives for one export and borrows the grid; exceptions from `Execute` pass through to
// the caller.
template <typename Writer>
void SaveWith(TCustomDiVOVora& grid, const String& fileName, bool saveAll) {
  Writer writer;
  writer.FileName = fileName;
  writer.Grid = &grid;
  writer.SaveAll = saveAll;
  writer.Execute();
}

} // namespace

void TCustomDiVOVora::SaveToHTML(const String& fileName, bool saveAll) {
  SaveWith<TdiVOVoraExportHTML>(*this, fileName, saveAll);
}

void TCustomDiVOVora::SaveToXLS(const String& fileName, bool saveAll) {
  SaveWith<TdiVOVoraExportExcel>(*this, fileName, saveAll);
}

} // namespace qv
