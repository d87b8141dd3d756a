// The data grid's exports: which rows leave the grid and in which order (every record or the selection in grid
// mode, the nodes or the selection with its ancestors and descendants in load-all mode), the data set and the top
// row put back also after a failed write, and the HTML page byte for byte against goldens. Each golden page has the
// grid's own texts beside it (a .tsv file) for the browser-parser check tools/grid_export_check.py runs in CTest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/db_grid_export.h"
#include "ui/grid/tests/db_grid_fixture.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

struct Call {
  const char* name;
  int key;
  const char* amount; // empty: no value
  int kind;
};

// Nine calls of three callers over two kinds; two have no amount, so their amount cells are empty.
const Call kCalls[] = {
    {"Smith, John", 1, "12.5", 1}, {"Jones", 2, "3", 2},   {"Smith, John", 3, "", 2},
    {"Brown", 4, "7.25", 1},       {"Jones", 5, "1", 1},   {"Smith, John", 6, "2", 1},
    {"Brown", 7, "", 2},           {"Jones", 8, "4.5", 2}, {"Brown", 9, "10", 1},
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

int Occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A stream that takes `goodWrites` writes and fails the next one as a full disk would.
class FailingStream : public TMemoryStream {
public:
  explicit FailingStream(int goodWrites) : goodWrites_(goodWrites) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (goodWrites_-- == 0) throw EWriteError("Stream write error");
    return TMemoryStream::Write(buffer, count);
  }

private:
  int goodWrites_;
};

// An export that records what the framework hands to its hooks.
class RecordingExport : public TdiVOVoraExport {
public:
  std::vector<std::string> calls;

protected:
  void DoBeginWriting() override { calls.push_back("begin"); }
  void DoEndWriting() override { calls.push_back("end"); }
  void DoWriteHeader() override { calls.push_back("header"); }
  void DoWriteFooter() override { calls.push_back("footer " + std::to_string(RecordIndex)); }
  void DoWriteRecord(TdiTreeListNode* node) override {
    if (node == nullptr) {
      calls.push_back("record " + Grid->DataSource()->DataSet()->FieldByName("COUNT").AsString());
    } else {
      calls.push_back((node->HasChildren() ? "group " : "row ") + Grid->GetNodeText(node, 0));
    }
  }
};

class GridExportTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    for (const Call& call : kCalls) {
      data->Append();
      data->FieldByName("NAME").SetAsString(call.name);
      data->FieldByName("COUNT").SetAsInteger(call.key);
      if (*call.amount != '\0') data->FieldByName("AMOUNT").SetAsString(call.amount);
      data->FieldByName("KIND").SetAsInteger(call.kind);
      data->Post();
    }
    data->First();
    grid = Make<TdiVOVora>(*form, form, "Calls", {0, 0, 400, 120});
    for (const char* field : {"NAME", "COUNT", "AMOUNT", "KIND"}) {
      TdiDBTreeListColumn* column = grid->CreateColumn(TdiVOVoraColumn::Class());
      column->SetFieldName(field);
      column->SetWidth(90);
    }
    grid->ColumnByFieldName("COUNT")->SetAlignment(TAlignment::taRightJustify);
    grid->ColumnByFieldName("AMOUNT")->SetAlignment(TAlignment::taCenter);
    grid->SetKeyField("COUNT");
    SetGridOption(*grid, TdiVOVoraOption::egoMultiSelect, true);
    grid->SetDataSource(source.get());
    ShowForm();
  }
  void LoadAll(int groups) {
    SetGridOption(*grid, TdiVOVoraOption::egoLoadAllRecords, true);
    if (groups > 0) grid->ColumnByFieldName("NAME")->SetGroupIndex(0);
    if (groups > 1) grid->ColumnByFieldName("KIND")->SetGroupIndex(1);
    grid->FullExpand();
    app->ProcessMessages();
  }
  std::vector<std::string> Record(bool saveAll) {
    RecordingExport recording;
    recording.Grid = grid;
    recording.SaveAll = saveAll;
    TMemoryStream stream;
    recording.SaveToStream(stream);
    EXPECT_EQ(recording.RecordIndex, static_cast<int>(recording.calls.size()) - 4) << "one count per row";
    return recording.calls;
  }
  std::string Html(bool saveAll = true) {
    TdiVOVoraExportHTML writer;
    writer.Grid = grid;
    writer.SaveAll = saveAll;
    TMemoryStream stream;
    writer.SaveToStream(stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
  }
  TdiTreeListNode* RowOf(int key) { return grid->FindNodeByKeyValue(Variant(key)); }
  TdiTreeListNode* GroupOf(int key) { return RowOf(key)->Parent(); }
  void Select(TdiTreeListNode* node) {
    grid->SetFocusedNode(node, 0, true);
    node->SetSelected(true);
  }

  // What a reader of the page should find in its table: the grid's own texts, row by row, tab-separated.
  std::string GridTexts() {
    std::string out;
    const int groups = grid->GroupColumnsCount();
    const auto line = [&](int indent, const std::vector<std::string>& cells) {
      std::string text(static_cast<std::size_t>(indent), '\t');
      for (std::size_t i = 0; i < cells.size(); ++i) text += (i > 0 ? "\t" : "") + cells[i];
      out += text + "\n";
    };
    if (grid->ShowHeader()) {
      std::vector<std::string> captions;
      for (int v = 0; v < grid->GetVisibleCount(); ++v) captions.push_back(grid->GetVisibleColumn(v)->GetCaption());
      line(groups, captions);
    }
    if (grid->IsGridMode()) {
      for (data->First(); !data->Eof(); data->Next()) {
        std::vector<std::string> cells;
        for (int v = 0; v < grid->GetVisibleCount(); ++v) cells.push_back(grid->GetVisibleColumn(v)->GetDisplayText());
        line(groups, cells);
      }
      data->First();
    } else {
      const std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
        if (node->HasChildren()) {
          line(node->GetLevel(), {grid->GetNodeText(node, 0)});
          for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
          return;
        }
        std::vector<std::string> cells;
        for (int v = 0; v < grid->GetVisibleCount(); ++v) cells.push_back(grid->GetNodeText(node, v));
        line(groups, cells);
      };
      for (int i = 0; i < grid->GetCount(); ++i) walk(grid->GetNode(i));
      if (grid->GetFooterPanelVisible()) {
        std::vector<std::string> footers;
        for (int v = 0; v < grid->GetVisibleCount(); ++v) {
          footers.push_back(grid->GetVisibleColumn(v)->GetSummaryFooterText());
        }
        line(groups, footers);
      }
    }
    return out;
  }

  TdiVOVora* grid = nullptr;
};

// ---- Which rows, in which order ----

TEST_F(GridExportTest, GridModeWritesEveryRecordOrTheSelectedOnesInTheDataSetsOrder) {
  ASSERT_TRUE(grid->IsGridMode());
  ASSERT_LT(grid->GetCount(), 9) << "the window must hold fewer rows than the data set";
  EXPECT_EQ(Record(true), (std::vector<std::string>{"begin", "header", "record 1", "record 2", "record 3", "record 4",
                                                     "record 5", "record 6", "record 7", "record 8", "record 9",
                                                     "footer 9", "end"}));
  Select(grid->GetNode(3));
  Select(grid->GetNode(1));
  EXPECT_EQ(Record(false), (std::vector<std::string>{"begin", "header", "record 2", "record 4", "footer 2", "end"}));
  EXPECT_EQ(Record(true).size(), 13u) << "SaveAll ignores the selection";
}

TEST_F(GridExportTest, LoadAllModeWritesTheSelectionWithItsGroupRowsOnceInTreeOrder) {
  SetGridOption(*grid, TdiVOVoraOption::egoExtMultiSelect, true);
  LoadAll(1);
  const std::vector<std::string> all = Record(true);
  ASSERT_EQ(all.size(), 3u + 9u + 4u) << "three group rows and nine rows";
  EXPECT_EQ(all[2].rfind("group ", 0), 0u);

  // Two rows of one caller, selected against the tree's order, and a row of another: each group row once.
  Select(RowOf(8));
  Select(RowOf(2));
  Select(RowOf(4));
  const std::string jones = "group " + grid->GetNodeText(GroupOf(2), 0);
  const std::string brown = "group " + grid->GetNodeText(GroupOf(4), 0);
  const auto rowText = [&](int key) { return "row " + grid->GetNodeText(RowOf(key), 0); };
  std::vector<std::string> expected{"begin", "header", brown, rowText(4), jones};
  for (int i = 0; i < GroupOf(2)->GetCount(); ++i) {
    const std::string text = "row " + grid->GetNodeText(GroupOf(2)->GetItem(i), 0);
    if (GroupOf(2)->GetItem(i) == RowOf(2) || GroupOf(2)->GetItem(i) == RowOf(8)) expected.push_back(text);
  }
  expected.insert(expected.end(), {"footer " + std::to_string(expected.size() - 2), "end"});
  EXPECT_EQ(Record(false), expected);

  // A selected group row brings every row below it.
  grid->ClearSelection();
  Select(GroupOf(1));
  Select(RowOf(9));
  std::vector<std::string> withGroup{"begin", "header", brown, rowText(9), "group " + grid->GetNodeText(GroupOf(1), 0)};
  for (int i = 0; i < GroupOf(1)->GetCount(); ++i) {
    withGroup.push_back("row " + grid->GetNodeText(GroupOf(1)->GetItem(i), 0));
  }
  withGroup.insert(withGroup.end(), {"footer " + std::to_string(withGroup.size() - 2), "end"});
  EXPECT_EQ(Record(false), withGroup);
}

TEST_F(GridExportTest, NodesComeInTreeOrderAtEveryDepth) {
  SetGridOption(*grid, TdiVOVoraOption::egoExtMultiSelect, true);
  LoadAll(2);
  // Deeper nodes selected first, and a node whose ancestor is selected too.
  Select(RowOf(9));
  Select(RowOf(3));
  Select(GroupOf(3));
  Select(GroupOf(3)->Parent());
  std::vector<TdiTreeListNode*> all = TdiVOVoraExport::CollectNodes(*grid, true);
  const std::vector<TdiTreeListNode*> chosen = TdiVOVoraExport::CollectNodes(*grid, false);
  // The selection's list is the full list with what was not chosen left out, order kept.
  std::vector<TdiTreeListNode*> expected;
  for (TdiTreeListNode* node : all) {
    const bool underSmith = node == GroupOf(3)->Parent() || node->HasAsParent(GroupOf(3)->Parent());
    const bool brownPath = node == RowOf(9) || node == GroupOf(9) || node == GroupOf(9)->Parent();
    if (underSmith || brownPath) expected.push_back(node);
  }
  EXPECT_EQ(chosen, expected);
  EXPECT_EQ(static_cast<int>(all.size()), grid->GetAbsoluteCount()) << "every node, expanded or not";
}

// ---- The data set and the top row come back ----

TEST_F(GridExportTest, TheDataSetAndTopRowComeBackAfterAnExportAndAfterAFailedWrite) {
  for (const bool loadAll : {false, true}) {
    if (loadAll) LoadAll(1);
    for (const int goodWrites : {-1, 2}) {
      SCOPED_TRACE(std::string(loadAll ? "load all" : "grid mode") + (goodWrites < 0 ? ", written" : ", failing"));
      data->SetRecNo(6);
      app->ProcessMessages();
      if (loadAll) grid->SetTopIndex(4);
      const int top = grid->GetTopIndex();
      const TBookmarkStr place = data->Bookmark();
      TdiVOVoraExportHTML writer;
      writer.Grid = grid;
      if (goodWrites < 0) {
        TMemoryStream stream;
        writer.SaveToStream(stream);
      } else {
        FailingStream stream(goodWrites);
        EXPECT_THROW(writer.SaveToStream(stream), EWriteError);
      }
      EXPECT_EQ(data->Bookmark(), place);
      EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 6);
      EXPECT_FALSE(data->ControlsDisabled());
      EXPECT_EQ(grid->GetTopIndex(), top);
    }
  }
}

TEST_F(GridExportTest, ExecuteWritesTheFileAndRefusesAFolderItCannotCreateIn) {
  const fs::path folder = fs::path(::testing::TempDir()) / "grid_export";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path page = folder / "calls.html";
  grid->SaveToHTML(page.string(), true);
  EXPECT_EQ(ReadFile(page), Html());
  EXPECT_THROW(grid->SaveToHTML((folder / "missing" / "calls.html").string(), true), EFCreateError);
  EXPECT_FALSE(data->ControlsDisabled());
  fs::remove_all(folder);
}

// ---- The page ----

struct PageCase {
  const char* golden;
  int groups;         // -1: grid mode
  bool header;
  TFormBorderStyle border;
  bool gridLines;
  bool ctl3D;
  bool footer;
};

class GridExportPageTest : public GridExportTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(GridExportPageTest, MatchesItsGoldenAndCountsItsRows) {
  const PageCase& c = GetParam();
  if (c.footer) {
    grid->ColumnByFieldName("COUNT")->SetSummaryFooterType(TdiSummaryType::cstCount);
    grid->ColumnByFieldName("COUNT")->SetSummaryFooterField("COUNT");
    grid->ColumnByFieldName("AMOUNT")->SetSummaryFooterType(TdiSummaryType::cstSum);
    grid->ColumnByFieldName("AMOUNT")->SetSummaryFooterField("AMOUNT");
    grid->SetFooterPanelVisible(true);
  }
  if (c.groups >= 0) LoadAll(c.groups);
  grid->SetShowHeader(c.header);
  grid->SetBorderStyle(c.border);
  grid->SetShowGrid(c.gridLines);
  grid->SetCtl3D(c.ctl3D);
  TFont headerFont;
  headerFont.Assign(grid->HeaderFont());
  headerFont.SetStyle(TFontStyle::fsBold | TFontStyle::fsItalic);
  grid->SetHeaderFont(headerFont);
  grid->ColumnByFieldName("AMOUNT")->SetCaption("");
  const std::string page = Html();
  const std::string texts = GridTexts();

  // One <TR per exported row, header and footer, and the frame table's; each row closes itself, the footer row is
  // closed with the table.
  const int rows = grid->IsGridMode() ? 9 : grid->GetAbsoluteCount();
  const int frame = c.border == TFormBorderStyle::bsSingle ? 1 : 0;
  const int footer = c.footer && !grid->IsGridMode() ? 1 : 0;
  EXPECT_EQ(Occurrences(page, "<TR"), rows + (c.header ? 1 : 0) + footer + frame);
  EXPECT_EQ(Occurrences(page, "</TR>"), rows + (c.header ? 1 : 0) + 1 + frame);
  EXPECT_TRUE(page.ends_with("</BODY>\r\n</HTML>\r\n"));
  EXPECT_NE(page.find("&nbsp;"), std::string::npos) << "empty cells";
  if (c.header) {
    EXPECT_NE(page.find("<B><I>COUNT</I></B>"), std::string::npos);
  }

  const fs::path golden = fs::path(QV_GRID_GOLDEN_DIR) / (std::string(c.golden) + ".html");
  const fs::path goldenTexts = fs::path(QV_GRID_GOLDEN_DIR) / (std::string(c.golden) + ".tsv");
  if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    WriteFile(golden, page);
    WriteFile(goldenTexts, texts);
  }
  EXPECT_EQ(page, ReadFile(golden)) << golden << " (QV_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(texts, ReadFile(goldenTexts)) << goldenTexts;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, GridExportPageTest,
    ::testing::Values(
        PageCase{"grid_export_flat", -1, true, TFormBorderStyle::bsSingle, true, true, false},
        PageCase{"grid_export_no_header", 0, false, TFormBorderStyle::bsNone, true, false, false},
        PageCase{"grid_export_no_lines", 0, true, TFormBorderStyle::bsNone, false, false, false},
        PageCase{"grid_export_grouped", 2, true, TFormBorderStyle::bsSingle, true, true, false},
        PageCase{"grid_export_grouped_footer", 2, true, TFormBorderStyle::bsSingle, true, false, true}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.golden).substr(12); });

TEST_F(GridExportTest, TextsFromCallersAndSettingsAreEscaped) {
  TFont font;
  font.Assign(grid->Font());
  font.SetName("Sans & <Serif>");
  grid->Font().Assign(font);
  grid->ColumnByFieldName("KIND")->SetCaption("Kind <b>");
  LoadAll(0);
  // A caller's name as long as the network may send it (longer than the data set's field holds).
  static_cast<TdiTreeListTextNode*>(RowOf(1))->SetString(0, "<script>alert(1)</script> & \"Co\"");
  const std::string texts = GridTexts();
  const std::string page = Html(); // the data set's controls coming back reload the rows
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;Co&quot;"), std::string::npos);
  EXPECT_NE(page.find("font-family: Sans &amp; &lt;Serif&gt;;"), std::string::npos);
  EXPECT_NE(page.find("Kind &lt;b&gt;"), std::string::npos);
  const fs::path golden = fs::path(QV_GRID_GOLDEN_DIR) / "grid_export_escaped.html";
  if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    WriteFile(golden, page);
    WriteFile(fs::path(QV_GRID_GOLDEN_DIR) / "grid_export_escaped.tsv", texts);
  }
  EXPECT_EQ(page, ReadFile(golden));
}

} // namespace
} // namespace qv::testing
