// The data-grid tests' fixtures: `GridFormTest`, a form with a data source over a `ScriptedDataSet` (the tree-list
// unit running), on which each data-grid test builds its grid; and `DBGridTest` on it, with `RecordingGrid`, a
// data-aware tree list whose grid operations are recorded, bound to the source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/grid/db_grid.h"
#include "ui/grid/db_tree_list.h"
#include "ui/grid/tests/scripted_dataset.h"
#include "ui/grid/tests/tree_list_fixture.h"
#include "ui/grid/tree_list_support.h"

namespace qv::testing {

// Turns the grid operations into text entries in `calls`, so a test can compare their order and
// arguments, while column questions are answered from the grid's own columns. The fixtures build
// up in layers: `GridFormTest::SetUp` makes the form, opens the data set and then points the
// source at it, and `DBGridTest::SetUp` adds the grid, joins its link to that source and shows the
// form. Tests steer the recording grid through its public flags, which the overrides simply
// return. Fixtures for a full grid use `MakeLoadAllGrid` instead, which attaches the source as its
// last step.
class RecordingGrid : public TCustomdiDBTreeListControl {
public:
  // The link gets a reference to this grid but no source yet; `DBGridTest::SetUp` sets one once
  // the grid exists.
  explicit RecordingGrid(TComponent* owner) : TCustomdiDBTreeListControl(owner), link(*this) {}

  // The column interface the grid answers from its columns.
  void ChangedColumnWidth(TdiTreeListNode*, int column, int width) override { GetVisibleColumn(column)->SetWidth(width); }
  void ColumnMoved(int, int) override {}
  std::unique_ptr<TdiTreeListNode> CreateNode() override { return std::make_unique<TdiTreeListTextNode>(this); }
  // Takes an index among all columns, hence `GetColumn`; the overrides using `GetVisibleColumn`
  // take a position among the visible ones. With column 0 hidden, index 1 here is position 0
  // there.
  String GetAbsoluteColumnCaption(TdiTreeListNode*, int index) override { return GetColumn(index)->GetCaption(); }
  TAlignment GetColumnAlignment(TdiTreeListNode*, int column) override {
    return GetVisibleColumn(column)->GetAlignment();
  }
  String GetColumnCaption(TdiTreeListNode*, int column) override { return GetVisibleColumn(column)->GetCaption(); }
  int GetColumnCount(TdiTreeListNode*) override { return GetVisibleCount(); }
  int GetColumnMinWidth(TdiTreeListNode*, int column) override { return GetVisibleColumn(column)->MinWidth(); }
  // Adds up visible columns only: three of 80 pixels give 240, and none gives 0.
  int GetColumnsWidth() override {
    int sum = 0;
    for (int v = 0; v < GetVisibleCount(); ++v) sum += GetVisibleColumn(v)->GetWidth();
    return sum;
  }
  int GetColumnWidth(TdiTreeListNode*, int column) override { return GetVisibleColumn(column)->GetWidth(); }
  TdiTreeListColumnSort GetColumnSorted(TdiTreeListNode*, int column) override {
    return GetVisibleColumn(column)->Sorted();
  }
  // -1 is the usual index for "no image". The image setters below ignore their input, so a node
  // keeps reporting none.
  int GetNodeImageIndex(TdiTreeListNode*) override { return -1; }
  int GetNodeSelectedIndex(TdiTreeListNode*) override { return -1; }
  int GetNodeStateIndex(TdiTreeListNode*) override { return -1; }
  // The unchecked cast here and in `SetNodeValue` relies on `CreateNode` making text nodes; a
  // different node type there would break both.
  Variant GetNodeValue(TdiTreeListNode* node, int index) override {
    return Variant(static_cast<TdiTreeListTextNode*>(node)->GetString(index));
  }
  int GetTotalColumnCount(TdiTreeListNode*) override { return GetColumnsCount(); }
  void SetNodeImageIndex(TdiTreeListNode*, int) override {}
  void SetNodeSelectedIndex(TdiTreeListNode*, int) override {}
  void SetNodeStateIndex(TdiTreeListNode*, int) override {}
  void SetNodeValue(TdiTreeListNode* node, int index, const Variant& value) override {
    static_cast<TdiTreeListTextNode*>(node)->SetString(index, value.ToString());
  }

  // Inside a const method `link` is const too, while callers need a link they can change, so the
  // cast removes the const again.
  TdiGridDataLink* GetDataLink() const override { return const_cast<TdiGridDataLink*>(&link); }
  TDataSource* GetDataSource() const override { return link.DataSource(); }

  // The grid operations, recorded.
  void SetColumnSorted(TdiDBTreeListColumn* column) override { Record("SetColumnSorted", column); }
  void ChangedGroupColumn(TdiDBTreeListColumn* column) override { Record("ChangedGroupColumn", column); }
  // Besides logging, this stores the index, so later reads of the column see the new group.
  // Storing dereferences the column, so it must not be null here, although `Record` itself accepts
  // null.
  void SetGroupIndex(int index, TdiDBTreeListColumn* column) override {
    Record("SetGroupIndex " + std::to_string(index), column);
    StoreGroupIndex(*column, index);
  }
  void LinkActive(bool active) override { calls.push_back(std::string("LinkActive ") + (active ? "1" : "0")); }
  void DataChanged() override { calls.push_back("DataChanged"); }
  void Scroll(int distance) override { calls.push_back("Scroll " + std::to_string(distance)); }
  // A null field is logged as "RecordChanged -", which keeps it apart from a change to a named
  // field.
  void RecordChanged(TField* field) override {
    calls.push_back("RecordChanged " + (field != nullptr ? field->FieldName() : String("-")));
  }
  void UpdateData() override { calls.push_back("UpdateData"); }
  // Calls may nest: after two begins and one end, `GroupingLockCount` returns 1.
  void BeginGrouping() override {
    ++grouping;
    calls.push_back("BeginGrouping");
  }
  void EndGrouping() override {
    --grouping;
    calls.push_back("EndGrouping");
  }
  int GroupingLockCount() const override { return grouping; }
  void SetLayoutChanging(bool changing) override {
    calls.push_back(std::string("LayoutChanging ") + (changing ? "1" : "0"));
  }
  // The base layout runs whether or not it is logged. Logging is off by default, so a test
  // comparing `calls` sees layout entries only after setting `recordLayouts`.
  void LayoutChanged() override {
    if (recordLayouts) calls.push_back("LayoutChanged");
    TCustomdiDBTreeListControl::LayoutChanged();
  }
  bool IsGridMode() const override { return gridMode; }
  bool CanNavigation() const override { return canNavigation; }
  bool GetReadOnly() const override { return readOnly; }
  void ShowEditor() override { calls.push_back("ShowEditor"); }
  using TCustomdiDBTreeListControl::StoreGroupIndex;

  // A row with the given strings by absolute column index.
  TdiTreeListTextNode* AddRow(std::initializer_list<const char*> texts, TdiTreeListNode* parent = nullptr) {
    // Without a parent the row goes in at the top level. Texts fill indexes from 0 upward, so two
    // texts set indexes 0 and 1 and leave the others alone.
    auto* node = static_cast<TdiTreeListTextNode*>(parent != nullptr ? parent->AddChild() : Add());
    int i = 0;
    for (const char* text : texts) node->SetString(i++, text);
    return node;
  }

  TdiGridDataLink link;
  std::vector<std::string> calls;
  int grouping = 0;
  bool recordLayouts = false;
  // The overrides read these flags on each call. Changing one notifies nobody, so set it before
  // the action under test.
  bool gridMode = false;
  bool canNavigation = true;
  bool readOnly = false;

private:
  // Writes the operation, a space and the column's component name, not its field name; a null
  // column becomes "-".
  void Record(const std::string& what, TdiDBTreeListColumn* column) {
    calls.push_back(what + " " + (column != nullptr ? column->Name() : String("-")));
  }
};

class GridFormTest : public TreeListTest {
protected:
  // The form (800 x 700, not shown yet) and the open, empty data set behind the source.
  void SetUp() override {
    TreeListTest::SetUp();
    TreeListUnit::Start();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 800, 700);
    // `Sequenced` is virtual and is called here rather than in a constructor, where a derived
    // fixture's override would not yet apply.
    data = std::make_unique<ScriptedDataSet>(nullptr, Sequenced());
    data->Open();
    source = std::make_unique<TDataSource>(nullptr);
    source->SetDataSet(data.get());
  }
  void TearDown() override {
    // Clearing this plain pointer destroys nothing. Further down, the source is released before
    // the data set it points at.
    form = nullptr;
    TreeListTest::TearDown();
    source.reset();
    data.reset();
    TreeListUnit::Stop();
  }
  // Whether the data set's record numbers are known to be stable.
  virtual bool Sequenced() const { return true; }
  static void SetGridOption(TdiVOVora& grid, TdiVOVoraOption option, bool on) {
    // Edits a copy of the whole option set and writes it back, so the other options keep their
    // values.
    TdiVOVoraOptions options = grid.GetOptions();
    if (on) options.Include(option);
    else options.Exclude(option);
    grid.SetOptions(options);
  }
  // Every record loaded into rows, grouped by NAME when `grouped`, every group expanded.
  void LoadAllRecords(TdiVOVora& grid, bool grouped) {
    SetGridOption(grid, TdiVOVoraOption::egoLoadAllRecords, true);
    // Index 0 makes NAME the outermost group. The grid must already have a NAME column, as the
    // lookup result is used unchecked. Grouping comes first so that the expansion covers the group
    // rows.
    if (grouped) grid.ColumnByFieldName("NAME")->SetGroupIndex(0);
    grid.FullExpand();
    app->ProcessMessages();
  }
  // A grid bound to the source with a column per field, every record loaded, COUNT its key field.
  template <typename Grid>
  Grid* MakeLoadAllGrid(const char* name, TRect bounds, std::initializer_list<const char*> fields, int width) {
    auto* made = Make<Grid>(*form, form, name, bounds);
    made->SetBorderStyle(TFormBorderStyle::bsNone);
    for (const char* field : fields) {
      TdiDBTreeListColumn* column = made->CreateColumn(TdiVOVoraColumn::Class());
      column->SetFieldName(field);
      column->SetWidth(width);
    }
    SetGridOption(*made, TdiVOVoraOption::egoLoadAllRecords, true);
    made->SetKeyField("COUNT");
    // Attached last, so the columns, the load-all option and the key field are in place when the
    // grid first meets the data.
    made->SetDataSource(source.get());
    return made;
  }
  void ShowForm() {
    form->Show();
    app->ProcessMessages();
  }

  std::unique_ptr<ScriptedDataSet> data;
  std::unique_ptr<TDataSource> source;
  // Not owned by the fixture, unlike the data set and source above.
  TForm* form = nullptr;
};

class DBGridTest : public GridFormTest {
protected:
  void SetUp() override {
    GridFormTest::SetUp();
    // Replaces the 800 x 700 size given by the base fixture.
    form->SetBounds(0, 0, 800, 600);
    data->SetName("Calls");
    grid = Make<RecordingGrid>(*form, form, "G", {0, 0, 300, 200});
    grid->SetBorderStyle(TFormBorderStyle::bsNone);
    // Binds through the link directly, since this grid's `GetDataSource` just reports what the
    // link holds.
    grid->link.SetDataSource(source.get());
    ShowForm();
  }
  // A new column of the grid bound to the field.
  TdiDBTreeListColumn* Column(const String& field) {
    TdiDBTreeListColumn* column = grid->CreateColumn(TdiDBTreeListColumn::Class());
    column->SetFieldName(field);
    return column;
  }

  RecordingGrid* grid = nullptr;
};

} // namespace qv::testing
