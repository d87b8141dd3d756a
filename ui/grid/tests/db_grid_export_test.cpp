// The data grid's exports: which rows leave the grid and in which order (every record or the selection in grid
// mode, the nodes or the selection with its ancestors and descendants in load-all mode), the data set and the top
// row put back also after a failed write, and the HTML page byte for byte against goldens. Each golden page has the
// grid's own texts beside it (a .tsv file) for the browser-parser check tools/grid_export_check.py runs in CTest.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/strings.h"
#include "ui/grid/db_grid.h"
#include "ui/grid/db_grid_export.h"
#include "ui/grid/tests/db_grid_fixture.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// One record of the fixture's data set. The keys run from 1 to 9 in the order the records are
// appended, so a key is also a record number: SetRecNo(6) lands on key 6, and under a header row
// call 7 stands on worksheet row 7.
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

// Binary mode keeps the CR LF line ends and a worksheet's raw bytes as they are on disk. A file
// that cannot be opened reads as an empty string, so an absent golden shows up as a failed
// comparison and not as an exception.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode again, so that what ReadFile returns later equals the bytes passed in. Opening the
// file cuts off whatever it held before.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Case-sensitive count of the places where `what` begins. The page test relies on "<TR" not
// matching inside "</TR>", where the slash comes between the two characters.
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
    // The counter is tested before it is lowered: with goodWrites 2 the first two writes pass at 2
    // and 1, and the third meets 0 and throws. The throw comes before the inherited Write, so
    // nothing of the failed write reaches the memory stream.
    if (goodWrites_-- == 0) throw EWriteError("Stream write error");
    return TMemoryStream::Write(buffer, count);
  }

private:
  int goodWrites_;
};

// An export that records what the framework hands to its hooks.
class RecordingExport : public TdiVOVoraExport {
public:
  // The hooks' calls in the order they came, one entry per call. A full export of the nine records
  // in grid mode leaves 13 entries: begin, header, nine rows, footer, end.
  std::vector<std::string> calls;

protected:
  void DoBeginWriting() override { calls.push_back("begin"); }
  void DoEndWriting() override { calls.push_back("end"); }
  void DoWriteHeader() override { calls.push_back("header"); }
  // RecordIndex is read at footer time, when the rows have been written, so the entry shows the
  // count the export kept itself; tests compare it with the rows they expect.
  void DoWriteFooter() override { calls.push_back("footer " + std::to_string(RecordIndex)); }
  void DoWriteRecord(TdiTreeListNode* node) override {
    // A null node means grid mode: the row is then whatever record the data set stands on, so the
    // key is read from there. In load-all mode the node itself is the row.
    if (node == nullptr) {
      calls.push_back("record " + Grid->DataSource()->DataSet()->FieldByName("COUNT").AsString());
    } else {
      // Index 0 counts visible columns. A record's row shows its NAME while nothing is grouped,
      // but its COUNT once NAME is a group column; a group row gives its heading, such as "NAME :
      // Brown".
      calls.push_back((node->HasChildren() ? "group " : "row ") + Grid->GetNodeText(node, 0));
    }
  }
};

class GridExportTest : public GridFormTest {
protected:
  // Fills the data set first, then builds the grid over it. The data source is attached after the
  // columns, the key field and the multi-select option are set, so the grid already has them when
  // it meets the records.
  void SetUp() override {
    GridFormTest::SetUp();
    for (const Call& call : kCalls) {
      data->Append();
      data->FieldByName("NAME").SetAsString(call.name);
      data->FieldByName("COUNT").SetAsInteger(call.key);
      // The field is left unassigned for an empty amount, so it stays null. The exports must show
      // an empty cell for it and not a zero.
      if (*call.amount != '\0') data->FieldByName("AMOUNT").SetAsString(call.amount);
      data->FieldByName("KIND").SetAsInteger(call.kind);
      data->Post();
    }
    // Appending leaves the data set on the last record. Tests that edit "the first caller" without
    // moving first depend on this step back.
    data->First();
    // The height of 120 is what keeps the grid's window smaller than the nine records, so a
    // grid-mode export has to go beyond the rows on screen.
    grid = Make<TdiVOVora>(*form, form, "Calls", {0, 0, 400, 120});
    for (const char* field : {"NAME", "COUNT", "AMOUNT", "KIND"}) {
      TdiDBTreeListColumn* column = grid->CreateColumn(TdiVOVoraColumn::Class());
      column->SetFieldName(field);
      column->SetWidth(90);
    }
    grid->ColumnByFieldName("COUNT")->SetAlignment(TAlignment::taRightJustify);
    grid->ColumnByFieldName("AMOUNT")->SetAlignment(TAlignment::taCenter);
    // COUNT is unique in kCalls, which lets RowOf find one definite node for a key.
    grid->SetKeyField("COUNT");
    SetGridOption(*grid, TdiVOVoraOption::egoMultiSelect, true);
    grid->SetDataSource(source.get());
    ShowForm();
  }
  // Switches from grid mode to a loaded tree and opens it: 0 gives plain rows, 1 groups by NAME, 2
  // groups by NAME and then KIND. Grouping is added here but not taken away, so a test that calls
  // this more than once must go upwards, as in 0 and then 1.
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
    // Four of the entries are not rows: begin, header, footer and end. Thirteen entries therefore
    // mean a RecordIndex of 9. EXPECT is used since a gtest ASSERT cannot stand in a function that
    // returns a value.
    EXPECT_EQ(recording.RecordIndex, static_cast<int>(recording.calls.size()) - 4) << "one count per row";
    return recording.calls;
  }
  // The bytes a writer of the grid puts out.
  template <typename Writer>
  std::string Export(bool saveAll) {
    Writer writer;
    writer.Grid = grid;
    writer.SaveAll = saveAll;
    TMemoryStream stream;
    writer.SaveToStream(stream);
    // The length comes from Size() because a worksheet holds zero bytes, at which a plain C string
    // would end. The copy is made before the local stream goes away with its memory.
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
  }
  std::string Html(bool saveAll = true) { return Export<TdiVOVoraExportHTML>(saveAll); }
  TdiTreeListNode* RowOf(int key) { return grid->FindNodeByKeyValue(Variant(key)); }
  // The row must be in the tree, as its node is dereferenced. With two group columns this is the
  // KIND row, and its Parent() is the caller's NAME row.
  TdiTreeListNode* GroupOf(int key) { return RowOf(key)->Parent(); }
  // Adds to the selection instead of replacing it: tests call it several times and expect all the
  // chosen nodes to be exported, and call ClearSelection() to start afresh.
  void Select(TdiTreeListNode* node) {
    grid->SetFocusedNode(node, 0, true);
    node->SetSelected(true);
  }

  // What a reader of the page should find in its table: the grid's own texts, row by row, tab-separated.
  std::string GridTexts() {
    std::string out;
    const int groups = grid->GroupColumnsCount();
    const auto line = [&](int indent, const std::vector<std::string>& cells) {
      // Leading tabs stand for the group columns to the left of a row's first cell. With two group
      // columns a KIND row at level 1 starts with one tab, while headers, records and footers
      // start with two.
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
      // In grid mode the grid holds just a window of the records, so the texts come from the data
      // set while it is stepped through. This leaves it on the first record, wherever it stood
      // before.
      for (data->First(); !data->Eof(); data->Next()) {
        std::vector<std::string> cells;
        for (int v = 0; v < grid->GetVisibleCount(); ++v) cells.push_back(grid->GetVisibleColumn(v)->GetDisplayText());
        line(groups, cells);
      }
      data->First();
    } else {
      // A std::function and not a plain lambda, because the walk calls itself. It puts a group row
      // out before its children, which is the top-to-bottom order of the expanded tree.
      const std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
        // Having children is what tells a group row from a record here. A group row has one text
        // at its level, a record one per visible column.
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
      // Footer texts are added in load-all mode alone, in step with the page test, which counts no
      // footer row in grid mode.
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
  // If the window held all nine records, an export that wrote just the loaded rows would pass the
  // next check as well.
  ASSERT_LT(grid->GetCount(), 9) << "the window must hold fewer rows than the data set";
  EXPECT_EQ(Record(true), (std::vector<std::string>{"begin", "header", "record 1", "record 2", "record 3", "record 4",
                                                     "record 5", "record 6", "record 7", "record 8", "record 9",
                                                     "footer 9", "end"}));
  // Nodes count from 0, so these are records 4 and 2, picked in reverse. The expected "record 2"
  // before "record 4" shows that the data set's order decides and not the order of selecting.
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
  // Entries 0 and 1 are begin and header, so entry 2 is the first row, and in a grouped tree that
  // has to be a group row.
  EXPECT_EQ(all[2].rfind("group ", 0), 0u);

  // Two rows of one caller, selected against the tree's order, and a row of another: each group row once.
  Select(RowOf(8));
  // Key 2 is chosen after key 8 although both belong to Jones, and Brown's key 4 comes last
  // although Brown's group stands before Jones's in the tree.
  Select(RowOf(2));
  Select(RowOf(4));
  const std::string jones = "group " + grid->GetNodeText(GroupOf(2), 0);
  const std::string brown = "group " + grid->GetNodeText(GroupOf(4), 0);
  const auto rowText = [&](int key) { return "row " + grid->GetNodeText(RowOf(key), 0); };
  std::vector<std::string> expected{"begin", "header", brown, rowText(4), jones};
  // The order of Jones's rows is taken from the tree and not assumed. Key 5 is also his but was
  // not selected, so it must be missing.
  for (int i = 0; i < GroupOf(2)->GetCount(); ++i) {
    const std::string text = "row " + grid->GetNodeText(GroupOf(2)->GetItem(i), 0);
    if (GroupOf(2)->GetItem(i) == RowOf(2) || GroupOf(2)->GetItem(i) == RowOf(8)) expected.push_back(text);
  }
  // The size is taken before the insertion, when the list holds begin, header and the rows: two
  // group rows and three records make 7 entries, hence "footer 5".
  expected.insert(expected.end(), {"footer " + std::to_string(expected.size() - 2), "end"});
  EXPECT_EQ(Record(false), expected);

  // A selected group row brings every row below it.
  grid->ClearSelection();
  // Just the group node of Smith, John is selected, none of its rows. Keys 1, 3 and 6 must still
  // come along, after Brown's group with key 9, which gives "footer 6".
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
  // Key 3, its KIND row and its NAME row are all selected, one inside the other. Each must appear
  // once, though it is reached both by itself and through its ancestors.
  Select(RowOf(3));
  Select(GroupOf(3));
  Select(GroupOf(3)->Parent());
  std::vector<TdiTreeListNode*> all = TdiVOVoraExport::CollectNodes(*grid, true);
  const std::vector<TdiTreeListNode*> chosen = TdiVOVoraExport::CollectNodes(*grid, false);
  // The selection's list is the full list with what was not chosen left out, order kept.
  std::vector<TdiTreeListNode*> expected;
  // Filtering the full list gives the right order without spelling it out. What stays is the whole
  // Smith, John branch, six nodes, and the path to key 9, three nodes: Brown, KIND 1 and the row.
  // Key 4 shares that KIND row but was not chosen, so it is left out.
  for (TdiTreeListNode* node : all) {
    const bool underSmith = node == GroupOf(3)->Parent() || node->HasAsParent(GroupOf(3)->Parent());
    const bool brownPath = node == RowOf(9) || node == GroupOf(9) || node == GroupOf(9)->Parent();
    if (underSmith || brownPath) expected.push_back(node);
  }
  EXPECT_EQ(chosen, expected);
  // Two group levels give 3 caller rows, 6 kind rows and 9 records: 18 nodes.
  EXPECT_EQ(static_cast<int>(all.size()), grid->GetAbsoluteCount()) << "every node, expanded or not";
}

// ---- The data set and the top row come back ----

TEST_F(GridExportTest, TheDataSetAndTopRowComeBackAfterAnExportAndAfterAFailedWrite) {
  // Grid mode has to come first, since LoadAll changes the grid for the rest of the test.
  for (const bool loadAll : {false, true}) {
    if (loadAll) LoadAll(1);
    // -1 stands for an export that succeeds into a plain memory stream; 2 lets two writes through,
    // so the failure strikes when the export is already under way.
    for (const int goodWrites : {-1, 2}) {
      SCOPED_TRACE(std::string(loadAll ? "load all" : "grid mode") + (goodWrites < 0 ? ", written" : ", failing"));
      // Record 6 is neither the first nor the last, so an export that left the data set at either
      // end would be noticed. ProcessMessages lets the grid follow before its top row is noted.
      data->SetRecNo(6);
      app->ProcessMessages();
      // A top row other than 0 is needed here, or a grid that had jumped back to the start would
      // look restored.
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
        // The write error must reach the caller unchanged, and the checks below must hold all the
        // same, so the state has to be put back while the exception passes through.
        EXPECT_THROW(writer.SaveToStream(stream), EWriteError);
      }
      EXPECT_EQ(data->Bookmark(), place);
      EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 6);
      // Controls left disabled would keep the grid from following the data set after the export.
      EXPECT_FALSE(data->ControlsDisabled());
      EXPECT_EQ(grid->GetTopIndex(), top);
    }
  }
}

TEST_F(GridExportTest, ExecuteWritesTheFileAndRefusesAFolderItCannotCreateIn) {
  // The process id in the name keeps test processes running side by side out of each other's
  // folder; the removal below clears what an earlier run with the same id may have left.
  const fs::path folder = fs::path(::testing::TempDir()) / ("grid_export_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path page = folder / "calls.html";
  grid->SaveToHTML(page.string(), true);
  // Saving to a file and saving to a stream must give the same bytes.
  EXPECT_EQ(ReadFile(page), Html());
  // The folder "missing" is not there and the export must not create it: the file's creation
  // fails, and the error has to come out as EFCreateError.
  EXPECT_THROW(grid->SaveToHTML((folder / "missing" / "calls.html").string(), true), EFCreateError);
  EXPECT_FALSE(data->ControlsDisabled());
  fs::remove_all(folder);
}

// ---- The page ----

struct PageCase {
  // Base name of the .html and .tsv files in the golden folder. It also supplies the test's name,
  // so it has to start with "grid_export_" and be unique among the cases.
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
  // 0 still means load-all mode, just without group columns; -1 alone leaves the grid in grid
  // mode.
  if (c.groups >= 0) LoadAll(c.groups);
  grid->SetShowHeader(c.header);
  grid->SetBorderStyle(c.border);
  grid->SetShowGrid(c.gridLines);
  grid->SetCtl3D(c.ctl3D);
  // The header font is copied, changed and handed back whole. Bold with italic is what the
  // "<B><I>COUNT</I></B>" check below looks for.
  TFont headerFont;
  headerFont.Assign(grid->HeaderFont());
  headerFont.SetStyle(TFontStyle::fsBold | TFontStyle::fsItalic);
  grid->SetHeaderFont(headerFont);
  // An empty caption puts an empty cell into the header as well, next to those of the two calls
  // without an amount.
  grid->ColumnByFieldName("AMOUNT")->SetCaption("");
  const std::string page = Html();
  const std::string texts = GridTexts();

  // One <TR per exported row, header and footer, and the frame table's; each row closes itself, the footer row is
  // closed with the table.
  const int rows = grid->IsGridMode() ? 9 : grid->GetAbsoluteCount();
  // A single border wraps the page's table in a frame table with one row of its own, which adds
  // one opening and one closing tag to the counts.
  const int frame = c.border == TFormBorderStyle::bsSingle ? 1 : 0;
  const int footer = c.footer && !grid->IsGridMode() ? 1 : 0;
  // For grid_export_grouped_footer that is 18 tree rows, the header, the footer and the frame: 21.
  EXPECT_EQ(Occurrences(page, "<TR"), rows + (c.header ? 1 : 0) + footer + frame);
  // The fixed 1 is the closing tag written with the table's end, footer or not. grid_export_flat
  // therefore has 11 opening tags (9 + 1 + 1) but 12 closing ones.
  EXPECT_EQ(Occurrences(page, "</TR>"), rows + (c.header ? 1 : 0) + 1 + frame);
  EXPECT_TRUE(page.ends_with("</BODY>\r\n</HTML>\r\n"));
  EXPECT_NE(page.find("&nbsp;"), std::string::npos) << "empty cells";
  if (c.header) {
    EXPECT_NE(page.find("<B><I>COUNT</I></B>"), std::string::npos);
  }

  const fs::path golden = fs::path(QV_GRID_GOLDEN_DIR) / (std::string(c.golden) + ".html");
  const fs::path goldenTexts = fs::path(QV_GRID_GOLDEN_DIR) / (std::string(c.golden) + ".tsv");
  // With the variable set to 1 the files are written first and then compared with what was just
  // written, so in such a run it is the checks above that can still fail.
  if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    WriteFile(golden, page);
    WriteFile(goldenTexts, texts);
  }
  EXPECT_EQ(page, ReadFile(golden)) << golden << " (QV_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(texts, ReadFile(goldenTexts)) << goldenTexts;
}

// The name generator drops the 12 characters of "grid_export_", so the first case is called
// "flat". gtest accepts just letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(
    Pages, GridExportPageTest,
    ::testing::Values(
        PageCase{"grid_export_flat", -1, true, TFormBorderStyle::bsSingle, true, true, false},
        PageCase{"grid_export_no_header", 0, false, TFormBorderStyle::bsNone, true, false, false},
        PageCase{"grid_export_no_lines", 0, true, TFormBorderStyle::bsNone, false, false, false},
        PageCase{"grid_export_grouped", 2, true, TFormBorderStyle::bsSingle, true, true, false},
        PageCase{"grid_export_grouped_footer", 2, true, TFormBorderStyle::bsSingle, true, false, true}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.golden).substr(12); });

// An export only reads the loaded rows: when the data set's controls come back, the rows, their focus and the
// selection are the ones the export began with, and no record is read again.
TEST_F(GridExportTest, AnExportLeavesTheLoadedRowsAsTheyWere) {
  // The ungrouped pass comes first because LoadAll does not take a grouping away again.
  for (int groups : {0, 1}) {
    SCOPED_TRACE(groups);
    LoadAll(groups);
    TdiTreeListNode* row = RowOf(5);
    Select(row);
    // A text no reload would keep.
    static_cast<TdiTreeListTextNode*>(row)->SetString(groups, "kept");
    // The data set's own count of record reads, noted after loading and selecting so that the
    // difference below belongs to the two exports.
    const int reads = data->reads;
    Html();
    Export<TdiVOVoraExportExcel>(false);
    EXPECT_LE(data->reads - reads, 2) << "at most the read of each export putting the data set back on its record";
    // Comparing the pointers shows that the node was kept and not rebuilt with the same key.
    // ASSERT stops here, since the checks below use `row`.
    ASSERT_EQ(RowOf(5), row);
    // GetNodeText counts visible columns while SetString counts all of them. Ungrouped, both call
    // NAME 0; with NAME grouped, the first visible column is COUNT, whose own index is 1. That is
    // why the text was set at index `groups`.
    EXPECT_EQ(grid->GetNodeText(row, 0), "kept");
    EXPECT_EQ(grid->GetFocused(), row);
    EXPECT_EQ(grid->GetSelectedCount(), 1);
    // Selecting the row moved the data set to call 5, and both exports must bring it back there.
    EXPECT_EQ(data->FieldByName("COUNT").AsInteger(), 5);
  }
}

TEST_F(GridExportTest, TextsFromCallersAndSettingsAreEscaped) {
  TFont font;
  font.Assign(grid->Font());
  font.SetName("Sans & <Serif>");
  // The font's name ends up inside a style attribute, so markup characters in it must be escaped
  // just like cell texts.
  grid->Font().Assign(font);
  grid->ColumnByFieldName("KIND")->SetCaption("Kind <b>");
  LoadAll(0);
  // A caller's name as long as the network may send it (longer than the data set's field holds).
  static_cast<TdiTreeListTextNode*>(RowOf(1))->SetString(0, "<script>alert(1)</script> & \"Co\"");
  const std::string texts = GridTexts();
  const std::string page = Html();
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;Co&quot;"), std::string::npos);
  // The two semicolons are right: the first ends the entity &gt; and the second ends the style's
  // declaration.
  EXPECT_NE(page.find("font-family: Sans &amp; &lt;Serif&gt;;"), std::string::npos);
  EXPECT_NE(page.find("Kind &lt;b&gt;"), std::string::npos);
  const fs::path golden = fs::path(QV_GRID_GOLDEN_DIR) / "grid_export_escaped.html";
  if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
    WriteFile(golden, page);
    WriteFile(fs::path(QV_GRID_GOLDEN_DIR) / "grid_export_escaped.tsv", texts);
  }
  EXPECT_EQ(page, ReadFile(golden));
}


// ---- The worksheet ----

namespace xls {

// A record without its four header bytes, so the offsets below count from the start of the
// payload. Reads go through at(), which throws on a payload that is too short instead of reading
// beyond it.
struct BiffRecord {
  std::uint16_t type;
  std::vector<std::uint8_t> payload;
  // Low byte first: the bytes 2C 01 give 0x012C, which is 300.
  unsigned U16(std::size_t at) const { return payload.at(at) | (payload.at(at + 1) << 8); }
  // The halves are joined as unsigned values and made signed at the end, so FE FF FF FF gives -2.
  std::int32_t I32(std::size_t at) const { return static_cast<std::int32_t>(U16(at) | (U16(at + 2) << 16)); }
  // Takes the bytes from the eighth down to the first, so the first ends up lowest whatever the
  // host's byte order. memcpy then turns the bits into a double without an invalid pointer cast.
  double F64(std::size_t at) const {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | payload.at(at + static_cast<std::size_t>(i));
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // Row, Column and Xf are the first three 16-bit fields of a cell record; for records of other
  // types these bytes mean something else.
  unsigned Row() const { return U16(0); }
  unsigned Column() const { return U16(2); }
  unsigned Xf() const { return U16(4); }
  // For label records: the text starts after the three cell fields and a 16-bit length, and runs
  // to the payload's end. The length itself is not used here, so a test that cares about it reads
  // U16(6).
  std::string Text() const { return std::string(payload.begin() + 8, payload.end()); }
};

constexpr std::uint16_t kBof = 0x0409, kGuts = 0x0080, kPalette = 0x0092, kFont = 0x0231, kXf = 0x0443,
                        kColInfo = 0x007D, kDimensions = 0x0200, kBlank = 0x0201, kNumber = 0x0203,
                        kLabel = 0x0204, kRk = 0x027E, kFormula = 0x0406, kEof = 0x000A;

// The records of a worksheet; every length must land on the next record and the last on the end.
std::vector<BiffRecord> Walk(const std::string& bytes) {
  std::vector<BiffRecord> records;
  std::size_t at = 0;
  // Four bytes are the least a record can have, type and length. One to three bytes left over end
  // the loop, and the check after it reports them.
  while (at + 4 <= bytes.size()) {
    // The step through unsigned char matters for bytes from 0x80 up, which a signed char would
    // turn into negative numbers and so into wrong lengths.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    const auto type = static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8));
    const std::size_t length = byte(at + 2) | (byte(at + 3) << 8);
    EXPECT_LE(at + 4 + length, bytes.size()) << "record at " << at << " runs past the end";
    // The EXPECT above reports the bad length but carries on, so the loop must be left before the
    // payload is copied from beyond the string's end.
    if (at + 4 + length > bytes.size()) break;
    records.push_back({type, std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                                       bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + length))});
    at += 4 + length;
  }
  EXPECT_EQ(at, bytes.size()) << "bytes after the last record";
  return records;
}

// The cells of a row, by column.
std::map<unsigned, BiffRecord> RowCells(const std::vector<BiffRecord>& records, unsigned row) {
  std::map<unsigned, BiffRecord> cells;
  for (const BiffRecord& record : records) {
    const bool cell = record.type == kBlank || record.type == kNumber || record.type == kLabel ||
                      record.type == kRk || record.type == kFormula;
    // The type is tested first, because records that are not cells may be too short for Row() or
    // hold other data there. Rows count from 0, with the header on row 0 when it is shown. Should
    // a column occur twice, emplace keeps the first cell.
    if (cell && record.Row() == row) cells.emplace(record.Column(), record);
  }
  return cells;
}

// A number as a reader prints it: an integral value without a fraction, else the shortest text that reads back.
std::string NumberText(double value) {
  // 3.0 becomes "3" and 12.5 stays "12.5". Below 1e15 an integral double fits a long long exactly;
  // larger values take the other way, as converting one out of range is undefined.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return std::to_string(static_cast<long long>(value));
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

} // namespace xls

class GridWorksheetTest : public GridExportTest {
protected:
  std::string Xls(bool saveAll = true) { return Export<TdiVOVoraExportExcel>(saveAll); }
  // Sets one column's summary and leaves those of the other columns in place. It also shows the
  // footer panel, even for cstNone, so the sheet still gets a footer row, with a blank cell in it.
  void Footer(const char* field, TdiSummaryType kind, const char* summed) {
    TdiDBTreeListColumn* column = grid->ColumnByFieldName(field);
    column->SetSummaryFooterType(kind);
    column->SetSummaryFooterField(summed);
    grid->SetFooterPanelVisible(true);
  }
  // The grid's values row by row as the readers should find them: the worksheet's cells as xlrd reads them (a
  // footer formula holds its unrecalculated 0), or, with `recalculated`, as a spreadsheet shows them after working
  // out the footers over the data rows (COUNTA counts the cells that hold something).
  std::string SheetTexts(bool recalculated) {
    // The sheet is built as a table of strings first and joined at the end, because the footers
    // are worked out from the data rows already in it. A row has one cell per group column,
    // followed by one per visible column.
    const int groups = grid->GroupColumnsCount();
    const int visible = grid->GetVisibleCount();
    std::vector<std::vector<std::string>> rows;
    // A null node means grid mode, where the value comes from the data set's current record.
    const auto valueText = [&](TdiDBTreeListColumn& column, TdiTreeListNode* node) -> std::string {
      TField* field = column.GetField();
      const TFieldType type = field->DataType();
      const Variant value = node != nullptr ? static_cast<TdiVOVoraNode*>(node)->GetVariantValue(column.GetIndex())
                                            : field->Value();
      // A null number has to be caught before it is converted, as the worksheet has a blank there
      // and not a 0.
      if ((type == TFieldType::ftInteger || type == TFieldType::ftFloat) && value.IsNull()) return "";
      // Numbers are given by value and not as the grid displays them, because a typed cell carries
      // the bare number.
      if (type == TFieldType::ftInteger) return std::to_string(value.ToInt64());
      if (type == TFieldType::ftFloat) return xls::NumberText(value.ToDouble());
      return node != nullptr ? std::string(node->GetValue(column.GetIndex()).ToString()) : field->DisplayText();
    };
    if (grid->ShowHeader()) {
      rows.emplace_back(static_cast<std::size_t>(groups), "");
      for (int v = 0; v < visible; ++v) rows.back().push_back(grid->GetVisibleColumn(v)->GetCaption());
    }
    // Index of the first row after the header, so 1 with a header and 0 without. The footers work
    // on the rows from here on.
    const std::size_t firstData = rows.size();
    const auto dataRow = [&](TdiTreeListNode* node) {
      std::vector<std::string> cells(static_cast<std::size_t>(groups), "");
      for (int v = 0; v < visible; ++v) cells.push_back(valueText(*grid->GetVisibleColumn(v), node));
      rows.push_back(cells);
    };
    if (grid->IsGridMode()) {
      for (data->First(); !data->Eof(); data->Next()) dataRow(nullptr);
      data->First();
    } else {
      const std::function<void(TdiTreeListNode*)> walk = [&](TdiTreeListNode* node) {
        if (!node->HasChildren()) {
          dataRow(node);
          return;
        }
        std::vector<std::string> cells(static_cast<std::size_t>(groups + visible), "");
        // The group's text goes into the column of its level: with two group columns a NAME row
        // fills cell 0 and a KIND row cell 1. Its cells under the visible columns stay empty,
        // which keeps group rows out of the footers' results.
        cells[static_cast<std::size_t>(node->GetLevel())] = grid->GetNodeText(node, 0);
        rows.push_back(cells);
        for (int i = 0; i < node->GetCount(); ++i) walk(node->GetItem(i));
      };
      for (int i = 0; i < grid->GetCount(); ++i) walk(grid->GetNode(i));
    }
    if (grid->GetFooterPanelVisible()) {
      std::vector<std::string> footer(static_cast<std::size_t>(groups), "");
      for (int v = 0; v < visible; ++v) {
        TdiDBTreeListColumn& column = *grid->GetVisibleColumn(v);
        const TdiSummaryType kind = column.SummaryFooterType();
        // A count works on its own column, whatever field it names. Other kinds look for the named
        // field among the visible columns, ignoring case, and `summed` stays -1 if it is not
        // there.
        int summed = kind == TdiSummaryType::cstCount ? v : -1;
        for (int other = 0; other < visible && summed < 0; ++other) {
          if (SameText(grid->GetVisibleColumn(other)->FieldName(), column.SummaryFooterField())) summed = other;
        }
        // The worksheet has a blank footer cell in these cases: no summary, a field that no
        // visible column shows, or no rows to summarize.
        if (kind == TdiSummaryType::cstNone || summed < 0 || rows.size() == firstData) {
          footer.emplace_back();
          continue;
        }
        if (!recalculated) {
          footer.emplace_back("0");
          continue;
        }
        // Numbers of the data rows in the summed column; text cells count for COUNTA only.
        std::vector<double> numbers;
        int filled = 0;
        for (std::size_t r = firstData; r < rows.size(); ++r) {
          const std::string& cell = rows[r][static_cast<std::size_t>(groups + summed)];
          if (cell.empty()) continue;
          ++filled;
          char* end = nullptr;
          // A cell is a number if strtod reads it to its end. "12.5" is one; for "Jones" the end
          // stays on the J, so the cell adds to `filled` but not to `numbers`.
          const double number = std::strtod(cell.c_str(), &end);
          if (*end == '\0') numbers.push_back(number);
        }
        double result = 0;
        // The seven amounts of kCalls give a sum of 40.25, a minimum of 1, a maximum of 12.5 and a
        // count of 7, as the two empty ones are skipped. Minimum, maximum and average need at
        // least one number in the column.
        switch (kind) {
          case TdiSummaryType::cstSum: for (double n : numbers) result += n; break;
          case TdiSummaryType::cstMin: result = *std::min_element(numbers.begin(), numbers.end()); break;
          case TdiSummaryType::cstMax: result = *std::max_element(numbers.begin(), numbers.end()); break;
          case TdiSummaryType::cstCount: result = filled; break;
          // This is the average, 40.25 / 7 = 5.75 for the amounts; cstNone has already been
          // answered with a blank above.
          default:
            for (double n : numbers) result += n;
            result /= static_cast<double>(numbers.size());
        }
        footer.push_back(xls::NumberText(result));
      }
      rows.push_back(footer);
    }
    std::string out;
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) out += (i > 0 ? "\t" : "") + row[i];
      out += "\n";
    }
    return out;
  }
  // The worksheet as a golden, with what xlrd (.tsv) and a recalculating spreadsheet (.calc.tsv) should read.
  void ExpectGolden(const std::string& bytes, const std::string& name) {
    const fs::path base = fs::path(QV_GRID_GOLDEN_DIR) / name;
    // The three files are written together from one state of the grid, so they always describe the
    // same sheet.
    if (const char* update = std::getenv("QV_UPDATE_GOLDEN"); update != nullptr && std::string(update) == "1") {
      WriteFile(base.string() + ".xls", bytes);
      WriteFile(base.string() + ".tsv", SheetTexts(false));
      WriteFile(base.string() + ".calc.tsv", SheetTexts(true));
    }
    EXPECT_EQ(bytes, ReadFile(base.string() + ".xls")) << name << " (QV_UPDATE_GOLDEN=1 writes it)";
    EXPECT_EQ(SheetTexts(false), ReadFile(base.string() + ".tsv"));
    EXPECT_EQ(SheetTexts(true), ReadFile(base.string() + ".calc.tsv"));
  }
};

TEST_F(GridWorksheetTest, ThreeColumnsWriteThePreambleHeaderAndTypedCells) {
  grid->ColumnByFieldName("KIND")->SetVisible(false);
  data->Edit();
  // Bytes above 0x7F must reach the label cell unchanged, which the check on row 1 below compares
  // byte for byte. The data set stands on call 1 here, where SetUp left it.
  data->FieldByName("NAME").SetAsString("Caf\xE9 \x80");
  data->Post();
  const std::string bytes = Xls();
  const std::vector<xls::BiffRecord> records = xls::Walk(bytes);
  std::vector<std::uint16_t> types;
  for (const auto& record : records) types.push_back(record.type);
  // The order matters as much as the content: fixed records first, then one column record per
  // visible column and the dimensions, then the cells row by row, and the end record last.
  std::vector<std::uint16_t> expected{xls::kBof, xls::kGuts, xls::kPalette};
  expected.insert(expected.end(), 7, xls::kFont);
  expected.insert(expected.end(), 26, xls::kXf);
  expected.insert(expected.end(), 3, xls::kColInfo);
  expected.push_back(xls::kDimensions);
  expected.insert(expected.end(), 3, xls::kLabel);
  for (const Call& call : kCalls) {
    // An empty amount is an empty cell, not 0.
    expected.insert(expected.end(), {xls::kLabel, xls::kRk, *call.amount != '\0' ? xls::kNumber : xls::kBlank});
  }
  expected.push_back(xls::kEof);
  EXPECT_EQ(types, expected);

  std::size_t size = 0;
  for (const auto& record : records) size += 4 + record.payload.size();
  EXPECT_EQ(size, bytes.size());
  for (unsigned column = 0; column < 3; ++column) {
    // 3 + 7 + 26 = 36 records come before the column records: the three opening ones, the fonts
    // and the cell formats. The record at index 36 is thus column 0.
    const xls::BiffRecord& info = records[3 + 7 + 26 + column];
    EXPECT_EQ(info.U16(0), column);
    // First and last column are the same, as each column has a record to itself.
    EXPECT_EQ(info.U16(2), column);
    EXPECT_EQ(info.U16(4), 90u * 36u) << "a column's width in 1/256 of a character";
    EXPECT_EQ(info.U16(6), 15u);
  }
  const auto row7 = xls::RowCells(records, 7); // the header is row 0: call 7 is on row 7
  // An RK value keeps an integer in its upper 30 bits, and the 2 in the low bits marks it as one:
  // 7 * 4 + 2 = 30.
  EXPECT_EQ(row7.at(1).I32(6), 30) << "7 as an RK value";
  EXPECT_EQ(row7.at(1).Xf(), 21u);
  const auto row1 = xls::RowCells(records, 1);
  EXPECT_EQ(row1.at(0).Text(), "Caf\xE9 \x80");
  EXPECT_EQ(row1.at(2).F64(6), 12.5);
  EXPECT_EQ(xls::RowCells(records, 3).at(2).Xf(), 21u) << "call 3's empty amount";
  // The format index follows the cell's role in these tests: 21 for data cells, blank ones
  // included, 22 for the header, 23 for group rows, 24 for footer formulas and 25 for blank footer
  // cells.
  EXPECT_EQ(xls::RowCells(records, 0).at(0).Xf(), 22u);
  ExpectGolden(bytes, "flat3");
}

TEST_F(GridWorksheetTest, GroupRowsWriteTheirTextInTheirLevelsColumnAndBlanksElsewhere) {
  LoadAll(2);
  const std::vector<xls::BiffRecord> records = xls::Walk(Xls());
  // The two group columns come first with a fixed width of their own; the visible columns are
  // moved two to the right.
  EXPECT_EQ(records[3 + 7 + 26].U16(4), 400u);
  EXPECT_EQ(records[3 + 7 + 26 + 1].U16(4), 400u);
  EXPECT_EQ(records[3 + 7 + 26 + 2].U16(0), 2u) << "the first visible column follows the group columns";
  // Row 1: the first caller's group row; row 2: its first kind's group row; row 3: a call.
  const auto caller = xls::RowCells(records, 1);
  const auto kind = xls::RowCells(records, 2);
  const auto call = xls::RowCells(records, 3);
  EXPECT_EQ(caller.at(0).type, xls::kLabel);
  EXPECT_EQ(caller.at(0).Text(), "NAME : Brown");
  EXPECT_EQ(kind.at(0).type, xls::kBlank);
  EXPECT_EQ(kind.at(1).type, xls::kLabel);
  EXPECT_EQ(kind.at(1).Text(), "KIND : 1");
  // Four columns: two for the groups, then COUNT and AMOUNT. A group row has a cell in all of
  // them, so its format runs across the whole row.
  for (unsigned column = 0; column < 4; ++column) {
    if (column != 1) {
      EXPECT_EQ(kind.at(column).type, xls::kBlank) << column;
    }
    EXPECT_EQ(kind.at(column).Xf(), 23u) << column;
  }
  EXPECT_EQ(call.at(0).type, xls::kBlank);
  EXPECT_EQ(call.at(1).type, xls::kBlank);
  EXPECT_EQ(call.at(2).type, xls::kRk);
  EXPECT_EQ(call.at(2).Xf(), 21u);
}

// One footer set on `column`, and what its worksheet cell should hold. `function` lists the token
// bytes expected after the seven bytes of the cell range.
struct FooterCase {
  const char* column;
  TdiSummaryType kind;
  const char* summed;
  bool header;
  std::vector<std::uint8_t> function; // empty: a blank footer cell
};

TEST_F(GridWorksheetTest, FooterFormulasNameTheDataRowsOfTheSummedColumn) {
  // "amount" in lower case checks that field names match regardless of case, and NOTE, which no
  // grid column shows, must give a blank. The count names COUNT but sits on AMOUNT, and is
  // expected to count AMOUNT's own cells.
  const std::vector<FooterCase> cases{
      {"AMOUNT", TdiSummaryType::cstSum, "AMOUNT", true, {0x19, 0x10, 0x00, 0x00}},
      {"AMOUNT", TdiSummaryType::cstMin, "amount", true, {0x42, 0x01, 6, 0}},
      {"AMOUNT", TdiSummaryType::cstMax, "AMOUNT", false, {0x42, 0x01, 7, 0}},
      {"AMOUNT", TdiSummaryType::cstCount, "COUNT", true, {0x42, 0x01, 169, 0}},
      {"AMOUNT", TdiSummaryType::cstAvg, "AMOUNT", false, {0x42, 0x01, 5, 0}},
      {"AMOUNT", TdiSummaryType::cstNone, "AMOUNT", true, {}},
      {"AMOUNT", TdiSummaryType::cstSum, "NOTE", true, {}},
  };
  LoadAll(1); // NAME groups: the visible columns COUNT, AMOUNT and KIND are worksheet columns 1 to 3
  for (const FooterCase& c : cases) {
    SCOPED_TRACE(std::string(c.summed) + " kind " + std::to_string(static_cast<int>(c.kind)));
    grid->SetShowHeader(c.header);
    // Each case sets the same column again, so nothing has to be reset between them.
    Footer(c.column, c.kind, c.summed);
    const std::vector<xls::BiffRecord> records = xls::Walk(Xls());
    // The end record is last, so the one before it is the footer row's last cell.
    const unsigned footerRow = records[records.size() - 2].Row();
    const unsigned firstRow = c.header ? 1 : 0;
    // With a header the footer is on row 1 + 3 + 9 = 13, without one on row 12.
    EXPECT_EQ(footerRow, firstRow + 3 + 9) << "three group rows and nine calls";
    const auto footer = xls::RowCells(records, footerRow);
    EXPECT_EQ(footer.at(0).type, xls::kBlank);
    EXPECT_EQ(footer.at(3).type, xls::kBlank) << "KIND has no footer summary";
    EXPECT_EQ(footer.at(3).Xf(), 25u);
    const xls::BiffRecord& cell = footer.at(2);
    if (c.function.empty()) {
      EXPECT_EQ(cell.type, xls::kBlank);
      EXPECT_EQ(cell.Xf(), 25u);
      continue;
    }
    ASSERT_EQ(cell.type, xls::kFormula);
    // 18 bytes before the tokens and 11 bytes of tokens: 7 for the range and 4 for the function.
    // The field at 16 repeats those 11.
    EXPECT_EQ(cell.payload.size(), 29u);
    EXPECT_EQ(cell.Xf(), 24u);
    EXPECT_EQ(cell.U16(14), 0x0003u);
    EXPECT_EQ(cell.U16(16), 11u);
    const unsigned summedColumn = 2; // AMOUNT: summed by its field, or counted itself
    // The range goes from the first row below the header to the row above the footer: rows 1 to 12
    // with a header, 0 to 11 without. Group rows lie inside it, with blanks in this column. The
    // row numbers are small enough for one byte here.
    const std::vector<std::uint8_t> expected{0x25,
                                             static_cast<std::uint8_t>(firstRow),
                                             0xC0,
                                             static_cast<std::uint8_t>(footerRow - 1),
                                             0xC0,
                                             static_cast<std::uint8_t>(summedColumn),
                                             static_cast<std::uint8_t>(summedColumn)};
    std::vector<std::uint8_t> tokens(cell.payload.begin() + 18, cell.payload.end());
    // Appended a token at a time: gcc 12 at -O3 takes a range insert here for a copy out of bounds.
    std::vector<std::uint8_t> wanted = expected;
    for (const std::uint8_t token : c.function) wanted.push_back(token);
    EXPECT_EQ(tokens, wanted);
  }
}

TEST_F(GridWorksheetTest, GroupedWithEveryFooterKindReadsBackInBothReaders) {
  data->Edit();
  data->FieldByName("NAME").SetAsString("Caf\xE9 \x80");
  data->Post();
  grid->ColumnByFieldName("KIND")->SetVisible(false);
  Footer("COUNT", TdiSummaryType::cstCount, "COUNT");
  Footer("AMOUNT", TdiSummaryType::cstAvg, "AMOUNT");
  LoadAll(1);
  ExpectGolden(Xls(), "grouped_footer");
  // The second sheet has no header, so its data rows start at row 0. Recalculated, its footers
  // should give 12.5 for the largest amount and 45 for the sum of the keys; the first sheet's were
  // 9 calls and an average of 5.75.
  grid->ColumnByFieldName("AMOUNT")->SetSummaryFooterType(TdiSummaryType::cstMax);
  grid->ColumnByFieldName("COUNT")->SetSummaryFooterType(TdiSummaryType::cstSum);
  grid->ColumnByFieldName("COUNT")->SetSummaryFooterField("COUNT");
  grid->SetShowHeader(false);
  ExpectGolden(Xls(), "grouped_no_header");
}

TEST_F(GridWorksheetTest, ValuesPastTheFormatsLimitsAreWrittenSoundly) {
  // Integers at and past the RK range.
  const std::vector<std::pair<int, std::uint16_t>> integers{
      {(1 << 29) - 1, xls::kRk}, {1 << 29, xls::kNumber}, {-(1 << 29), xls::kRk}, {-(1 << 29) - 1, xls::kNumber}};
  // With NAME hidden, COUNT is worksheet column 0, where the loop reads its cell.
  grid->ColumnByFieldName("NAME")->SetVisible(false);
  for (const auto& [value, type] : integers) {
    SCOPED_TRACE(value);
    data->First();
    data->Edit();
    data->FieldByName("COUNT").SetAsInteger(value);
    data->Post();
    const auto cell = xls::RowCells(xls::Walk(Xls()), 1).at(0);
    ASSERT_EQ(cell.type, type);
    // Undoes the RK form: take off the 2, then divide by 4. The lowest value, -536870912, is
    // stored as -2147483646 and comes back exactly. One step beyond either end no longer fits in
    // 30 bits, so the cell has to be a plain number.
    EXPECT_EQ(type == xls::kRk ? (cell.I32(6) - 2) / 4 : static_cast<std::int64_t>(cell.F64(6)), value);
  }
  // A 300-byte text keeps its first 255 bytes.
  grid->ColumnByFieldName("NAME")->SetVisible(true);
  // Load-all mode gives a node whose text can be set directly, so the long name does not have to
  // fit the data set's field.
  LoadAll(0);
  const std::string longName(300, 'x');
  static_cast<TdiTreeListTextNode*>(grid->GetNode(0))->SetString(0, longName);
  const auto name = xls::RowCells(xls::Walk(Xls()), 1).at(0);
  EXPECT_EQ(name.type, xls::kLabel);
  // The stored length and the text must be cut alike; a length of 300 over 255 bytes would send a
  // reader past the record.
  EXPECT_EQ(name.U16(6), 255u);
  EXPECT_EQ(name.Text(), longName.substr(0, 255));
}

TEST_F(GridWorksheetTest, AFooterOverNoRowsWritesBlanks) {
  Footer("AMOUNT", TdiSummaryType::cstSum, "AMOUNT");
  Footer("COUNT", TdiSummaryType::cstCount, "COUNT");
  LoadAll(0);
  // Deletes from the front until nothing is left. The messages processed afterwards let the grid
  // take in the empty data set before the export.
  while (data->RecordCount() > 0) {
    data->First();
    data->Delete();
  }
  app->ProcessMessages();
  const std::vector<xls::BiffRecord> records = xls::Walk(Xls());
  // With no data, row 1 right below the header is the footer. A formula there would have a range
  // from row 1 to row 0, so even the count must be a blank.
  for (const auto& [column, cell] : xls::RowCells(records, 1)) {
    EXPECT_EQ(cell.type, xls::kBlank) << column;
    EXPECT_EQ(cell.Xf(), 25u) << column;
  }
}

TEST_F(GridWorksheetTest, MoreRowsThanAWorksheetHoldsAreRefusedBeforeTheFileExists) {
  // With the header, 16,384 records need 16,385 rows.
  data->DisableControls();
  // Nine records are there already, so keys 10 to kMaxRows bring the total to exactly kMaxRows.
  for (int key = 10; key <= TdiVOVoraExportExcel::kMaxRows; ++key) data->AddRow("Many", key);
  data->First();
  data->EnableControls();
  const fs::path folder = fs::path(::testing::TempDir()) / ("grid_export_rows_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path sheet = folder / "calls.xls";
  EXPECT_THROW(grid->SaveToXLS(sheet.string(), true), EdiVOVoraExportError);
  // The folder exists, so the refusal is about the number of rows, and it has to come before the
  // file is created, leaving no empty or partial sheet behind.
  EXPECT_FALSE(fs::exists(sheet));
  EXPECT_FALSE(data->ControlsDisabled());
  // Without the header the same records just fit, on rows 0 to 16383. The four cells found on the
  // last one are the four visible columns.
  grid->SetShowHeader(false);
  grid->SaveToXLS(sheet.string(), true);
  EXPECT_EQ(xls::RowCells(xls::Walk(ReadFile(sheet)), 16383).size(), 4u) << "the last row a worksheet has";
  fs::remove_all(folder);
}

} // namespace
} // namespace qv::testing
