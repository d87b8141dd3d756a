// The data-aware tree-list control (column list, names, visible indexes, best fit, editing and drag rules, children
// and actions) and the grid data link (field mapping and the notifications it turns into grid calls).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/forms/control_support.h"
#include "platform/rtl/tests/raised_message.h"
#include "platform/winsys/paint.h"
#include "ui/grid/tests/db_grid_fixture.h"
#include "ui/grid/tests/golden.h"
#include "ui/grid/tests/tree_list_dump.h"

namespace qv::testing {
namespace {

using DBTreeListTest = DBGridTest;

TEST_F(DBTreeListTest, ColumnNamesAndLookups) {
  // The owner already holds "GColumn1": the first column takes the next free number.
  TComponent taken(form);
  taken.SetName("GColumn1");
  TdiDBTreeListColumn* first = Column("NAME");
  EXPECT_EQ(first->Name(), "GColumn2");
  EXPECT_EQ(first->Owner(), form);
  EXPECT_EQ(first->TreeList(), grid);
  TdiDBTreeListColumn* second = Column("COUNT");
  EXPECT_EQ(second->Name(), "GColumn3");
  EXPECT_TRUE(grid->ColumnsChanged());
  EXPECT_EQ(grid->ColumnByName("gcolumn3"), second);
  EXPECT_EQ(grid->ColumnByName("nope"), nullptr);
  EXPECT_EQ(grid->FindColumnByFieldName("count"), second);
  EXPECT_EQ(grid->FindColumnByFieldName("X"), nullptr);
  EXPECT_EQ(grid->ColumnByFieldName("Name"), first);
  EXPECT_EQ(RaisedMessage<EInvaliddiTreeListOperation>([&] { grid->ColumnByFieldName("X"); }), "G: Column by Field ''X'' not found");
  EXPECT_THROW(grid->GetColumn(2), EListError);
}

TEST_F(DBTreeListTest, VisibleIndexesFollowTheNextLayoutBegin) {
  TdiDBTreeListColumn* a = Column("NAME");
  TdiDBTreeListColumn* b = Column("COUNT");
  TdiDBTreeListColumn* c = Column("AMOUNT");
  ASSERT_EQ(grid->GetVisibleCount(), 3);
  EXPECT_EQ(grid->GetVisibleColumn(3), nullptr);
  EXPECT_EQ(grid->GetVisibleColumn(-1), nullptr);
  EXPECT_EQ(grid->GetAbsoluteColumnIndex(3), -1);
  {
    TCustomdiTreeList::UpdateGuard update(*grid);  // no layout yet
    b->SetVisible(false);
    EXPECT_EQ(grid->GetVisibleCount(), 3);
    EXPECT_EQ(grid->GetVisibleColumn(1), b);
  }
  EXPECT_EQ(grid->GetVisibleCount(), 2);
  EXPECT_EQ(grid->GetVisibleColumn(1), c);
  EXPECT_EQ(grid->GetAbsoluteColumnIndex(1), 2);
  // Sizing follows the visible column; outside the range it is allowed.
  c->SetSizing(false);
  EXPECT_FALSE(grid->CanColumnSizing(nullptr, 1));
  EXPECT_TRUE(grid->CanColumnSizing(nullptr, 0));
  EXPECT_TRUE(grid->CanColumnSizing(nullptr, 5));
  (void)a;
}

TEST_F(DBTreeListTest, BestFitMeasuresLeafRowsOnlyAndAtLeastTheCaption) {
  TdiDBTreeListColumn* column = Column("NAME");
  auto* group = static_cast<TdiTreeListTextNode*>(grid->Add());
  group->SetString(0, "a very very long group row text");
  static_cast<TdiTreeListTextNode*>(group->AddChild())->SetString(0, "leaf text");
  static_cast<TdiTreeListTextNode*>(grid->Add())->SetString(0, "ab");
  TextMeasure font(grid->Font());
  const int digit = font.Width("0");
  grid->DoBestFitColumn(0);
  EXPECT_EQ(column->GetWidth(), font.Width("leaf text") + 2 * digit);
  // All rows shorter than the caption: the caption's width.
  column->SetCaption("A caption longer than rows");
  grid->ApplyBestFit(nullptr);
  EXPECT_EQ(column->GetWidth(), font.Width("A caption longer than rows") + 2 * digit);
}

TEST_F(DBTreeListTest, DragIsRefusedWhileTheRecordIsEdited) {
  data->AddRow("Ann", 1);
  std::unique_ptr<TDragObject> object;
  EXPECT_NO_THROW(grid->DoStartDrag(object));
  for (auto start : {+[](TDataSet& ds) { ds.Edit(); }, +[](TDataSet& ds) { ds.Insert(); }}) {
    start(*data);
    EXPECT_EQ(RaisedMessage<EInvaliddiTreeListOperation>([&] { grid->DoStartDrag(object); }),
              "Dataset in edit or insert mode");
    data->Cancel();
  }
}

TEST_F(DBTreeListTest, EditorRulesAndColourHook) {
  TdiDBTreeListColumn* column = Column("NAME");
  grid->AddRow({});
  grid->SetFocusedNode(grid->GetNode(0), 0, false);
  bool allow = true;
  grid->DoBeforeEditing(grid->GetNode(0), allow);
  EXPECT_TRUE(allow);
  column->SetDisableEditor(true);
  grid->DoBeforeEditing(grid->GetNode(0), allow);
  EXPECT_FALSE(allow);
  // The column's text editor is made once, owned by the grid, and found again for the column.
  EXPECT_EQ(grid->FindInplaceEdit(0), nullptr);
  TdiInplaceEdit* editor = grid->CreateEditor(0);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->ClassName(), "TdiInplaceTextEdit");
  EXPECT_EQ(editor->Owner(), grid);
  EXPECT_EQ(grid->FindInplaceEdit(0), editor);
  TdiDBTreeListColumn* seen = nullptr;
  grid->OnGetEditColor = [&](TComponent*, TdiTreeListNode*, TdiDBTreeListColumn* c, TColor& color) {
    seen = c;
    color = clYellow;
  };
  EXPECT_EQ(grid->GetEditColor(), clYellow);
  EXPECT_EQ(seen, column);
}

TEST_F(DBTreeListTest, AssignColumnsChildrenOrderAndActions) {
  TdiDBTreeListColumn* a = Column("NAME");
  a->SetCaption("Who");
  a->SetWidth(120);
  auto* mask = grid->CreateColumn(TdiVOVoraMaskColumn::Class());
  mask->SetFieldName("COUNT");
  mask->SetName("Counter");
  // A grid on another form: the copies take the source columns' component names.
  TForm* second = app->CreateForm<TForm>();
  RecordingGrid* other = Make<RecordingGrid>(*second, second, "H", {0, 0, 300, 100});
  other->link.SetDataSource(source.get());
  other->AssignColumns(*grid);
  ASSERT_EQ(other->GetColumnsCount(), 2);
  EXPECT_EQ(other->GetColumn(0)->Name(), a->Name());
  EXPECT_EQ(other->GetColumn(0)->Owner(), second);
  EXPECT_EQ(other->GetColumn(0)->GetCaption(), "Who");
  EXPECT_EQ(other->GetColumn(0)->GetWidth(), 120);
  EXPECT_EQ(other->GetColumn(1)->Name(), "Counter");
  EXPECT_EQ(other->GetColumn(1)->ClassName(), "TdiVOVoraMaskColumn");
  EXPECT_EQ(other->GetColumn(1)->FieldName(), "COUNT");
  // A column changes its control through its parent component.
  TdiDBTreeListColumn* moving = other->GetColumn(1);
  moving->SetParentComponent(grid);
  EXPECT_EQ(moving->GetParentComponent(), grid);
  EXPECT_EQ(grid->GetColumn(2), moving);
  EXPECT_EQ(other->GetColumnsCount(), 1);
  moving->SetParentComponent(other);
  EXPECT_EQ(other->GetColumn(1), moving);
  // A name the owner already holds is refused, as any component name is.
  RecordingGrid* third = Make<RecordingGrid>(*form, form, "J", {0, 300, 300, 400});
  EXPECT_THROW(third->AssignColumns(*grid), EComponentError);
  std::vector<TComponent*> children;
  other->GetChildren([&](TComponent* c) { children.push_back(c); }, second);
  ASSERT_EQ(children.size(), 2u);
  other->SetChildOrder(children[1], 0);
  EXPECT_EQ(other->GetColumn(0), children[1]);
  // Actions reach the data link when the control does not handle them; the base link handles none.
  TComponent action(nullptr);
  EXPECT_FALSE(other->ExecuteAction(&action));
  EXPECT_FALSE(other->UpdateAction(&action));
}

// A link that handles every action, to see the forwarding.
class ActionLink : public TdiGridDataLink {
public:
  using TdiGridDataLink::TdiGridDataLink;
  bool ExecuteAction(TComponent*) override { return ++executed > 0; }
  bool UpdateAction(TComponent*) override { return ++updated > 0; }
  int executed = 0, updated = 0;
};

TEST_F(DBTreeListTest, ActionsAreForwardedToTheDataLink) {
  struct Grid : RecordingGrid {
    using RecordingGrid::RecordingGrid;
    ActionLink actions{*this};
    TdiGridDataLink* GetDataLink() const override { return const_cast<ActionLink*>(&actions); }
  };
  Grid* g = Make<Grid>(*form, form, "A", {0, 300, 300, 400});
  TComponent action(nullptr);
  EXPECT_TRUE(g->ExecuteAction(&action));
  EXPECT_TRUE(g->UpdateAction(&action));
  EXPECT_EQ(g->actions.executed, 1);
  EXPECT_EQ(g->actions.updated, 1);
}

TEST_F(DBTreeListTest, LinkMappingFollowsTheFields) {
  TdiGridDataLink& link = grid->link;
  link.AddMapping("COUNT");
  link.AddMapping("NOPE");
  link.AddMapping("NAME");
  EXPECT_EQ(link.GetMappedIndex(0), data->FieldByName("COUNT").Index());
  EXPECT_EQ(link.GetMappedIndex(1), -1);
  EXPECT_EQ(link.GetMappedIndex(3), -1);
  EXPECT_EQ(link.GetFields(0), &data->FieldByName("COUNT"));
  EXPECT_EQ(link.GetFields(1), nullptr);
  EXPECT_EQ(link.GetFields(-1), nullptr);
  // A freed field drops its mapping.
  delete &data->FieldByName("NAME");
  EXPECT_EQ(link.GetMappedIndex(2), -1);
  EXPECT_EQ(link.GetFields(2), nullptr);
  link.ClearMapping();
  EXPECT_EQ(link.MappingCount(), 0);
}

TEST_F(DBTreeListTest, LinkNotificationsReachTheGrid) {
  for (int i = 0; i < 10; ++i) data->AddRow("r" + std::to_string(i), i);
  grid->link.SetBufferCount(3);
  data->First();
  grid->calls.clear();
  data->MoveBy(5);
  EXPECT_EQ(grid->calls.back(), "Scroll -3");  // the window of three records moved by +3: the sign inverted
  grid->calls.clear();
  data->Close();
  data->Open();
  EXPECT_EQ(grid->calls.front(), "LinkActive 0");
  EXPECT_NE(std::find(grid->calls.begin(), grid->calls.end(), "LinkActive 1"), grid->calls.end());
  // UpdateData reaches the grid only when the link is modified; record and data-set changes clear the flag.
  grid->calls.clear();
  data->Edit();
  data->Post();
  EXPECT_EQ(std::count(grid->calls.begin(), grid->calls.end(), "UpdateData"), 0);
  data->Edit();
  grid->link.Modified();
  data->Post();
  EXPECT_EQ(std::count(grid->calls.begin(), grid->calls.end(), "UpdateData"), 1);
  EXPECT_FALSE(grid->link.IsModified());
  grid->link.Modified();
  data->FieldByName("COUNT").FocusControl();  // no change: still modified
  data->Refresh();
  EXPECT_FALSE(grid->link.IsModified());
  grid->link.Modified();
  data->Edit();
  data->FieldByName("COUNT").SetAsInteger(99);
  EXPECT_EQ(grid->calls.back(), "RecordChanged COUNT");
  EXPECT_FALSE(grid->link.IsModified());
  data->Cancel();
}

TEST_F(DBTreeListTest, LinkResetCancelsAnUnmodifiedEdit) {
  data->AddRow("Ann", 1);
  data->Edit();
  grid->link.Reset();
  EXPECT_EQ(data->State(), TDataSetState::dsBrowse);
  data->Edit();
  grid->link.Modified();
  grid->calls.clear();
  grid->link.Reset();
  EXPECT_EQ(data->State(), TDataSetState::dsEdit);
  EXPECT_EQ(grid->calls, std::vector<std::string>{"RecordChanged -"});
  data->Cancel();
}

TEST_F(DBTreeListTest, FocusControlFocusesTheFieldsColumnAndStopsThere) {
  Column("NAME");
  Column("COUNT");
  auto* parent = grid->AddRow({});
  grid->AddRow({}, parent);
  grid->SetOptions(TdiTreeListOptions{TdiTreeListOption::aoEditing});
  grid->SetFocusedNode(parent, 0, false);
  data->AddRow("Ann", 1);
  // A second link after the grid's: it must not hear of the field the grid took.
  struct Later : TDataLink {
    int offered = 0;
    void FocusControl(TField*& field) override { offered += field != nullptr; }
  } later;
  // Links hear newest first: the grid's link joins again after this one.
  grid->link.SetDataSource(nullptr);
  later.SetDataSource(source.get());
  grid->link.SetDataSource(source.get());
  grid->calls.clear();
  data->FieldByName("COUNT").FocusControl();
  EXPECT_EQ(grid->GetFocused(), parent->GetItem(0));  // descended to the first leaf
  EXPECT_EQ(grid->GetFocusedColumn(), 1);
  EXPECT_EQ(grid->calls, std::vector<std::string>{"ShowEditor"});
  EXPECT_EQ(later.offered, 0);
  // With row select the column stays and the field passes on; without navigation nothing happens.
  grid->SetOptions(kDefaultTreeListOptions);
  data->FieldByName("NAME").FocusControl();
  EXPECT_EQ(later.offered, 1);
  grid->canNavigation = false;
  grid->SetOptions(TdiTreeListOptions{TdiTreeListOption::aoEditing});
  data->FieldByName("NAME").FocusControl();
  EXPECT_EQ(grid->GetFocusedColumn(), 1);
  EXPECT_EQ(later.offered, 2);
}

TEST_F(DBTreeListTest, LinkLayoutChangeRunsInsideOneGroupingBracket) {
  data->AddRow("Ann", 1);
  grid->recordLayouts = true;
  // Outside grid mode: one grouping bracket around the grid's layout, and nothing more.
  grid->calls.clear();
  data->DataEvent(TDataEvent::deLayoutChange);
  const std::vector<std::string> bracket{"BeginGrouping", "LayoutChanging 1", "LayoutChanged", "EndGrouping",
                                         "LayoutChanging 0"};
  EXPECT_EQ(grid->calls, bracket);
  // In grid mode the link's own layout change follows: a data-set change.
  grid->gridMode = true;
  grid->calls.clear();
  data->DataEvent(TDataEvent::deLayoutChange);
  EXPECT_EQ(grid->calls, std::vector<std::string>{"DataChanged"});
}

TEST_F(DBTreeListTest, GoldenHeaderFromTheFieldsAndAfterAMove) {
  data->FieldByName("NAME").SetDisplayLabel("Caller");
  data->FieldByName("COUNT").SetDisplayLabel("Calls");
  data->FieldByName("COUNT").SetDisplayWidth(6);
  data->FieldByName("AMOUNT").SetAlignment(TAlignment::taRightJustify);
  data->FieldByName("AMOUNT").SetDisplayWidth(8);
  Column("NAME");
  Column("COUNT");
  Column("AMOUNT");
  auto* row = grid->AddRow({"Ann", "3", "1.5"});
  (void)row;
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "db_header_from_fields");
  const std::string before = DumpTreeList(*grid);
  grid->GetColumn(2)->SetIndex(0);
  app->ProcessMessages();
  ExpectMatchesGolden(grid->Handle(), "db_header_after_move");
  EXPECT_NE(DumpTreeList(*grid), before);
  EXPECT_EQ(DumpTreeList(*grid).substr(0, DumpTreeList(*grid).find('\n')),
            "header 0 " + DumpRect({0, 0, grid->GetColumn(0)->GetWidth(), grid->HeaderHeight()}) + " \"AMOUNT\"");
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

// Freeing the control frees its columns (owned by the form) with it; freeing a column first leaves the control
// without it.
TEST_F(DBTreeListTest, FreeingTheControlFreesItsColumns) {
  Column("NAME");
  TdiDBTreeListColumn* count = Column("COUNT");
  grid->AddRow({"a", "1"});
  delete count;
  EXPECT_EQ(grid->GetColumnsCount(), 1);
  EXPECT_EQ(form->FindComponent("GColumn2"), nullptr);
  delete grid;
  grid = nullptr;
  EXPECT_EQ(form->FindComponent("GColumn1"), nullptr);
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

// A column whose editor is the tests' editor.
class EditedColumn : public TdiDBTreeListColumn {
public:
  using TdiDBTreeListColumn::TdiDBTreeListColumn;
  TdiInplaceEditClass GetdiInplaceEditClass() const override {
    return {"TdiInplaceEdit", [](TComponent* owner) -> TdiInplaceEdit* { return new TestEditor(owner); }};
  }
  static const TdiColumnClass& Class() {
    static const TdiColumnClass value{"EditedColumn",
                                      [](TComponent* owner) -> TdiDBTreeListColumn* { return new EditedColumn(owner); }};
    return value;
  }
};

TEST_F(DBTreeListTest, OneEditorPerEditorClassOwnedByTheControl) {
  grid->CreateColumn(EditedColumn::Class());
  grid->CreateColumn(EditedColumn::Class());
  EXPECT_EQ(grid->FindInplaceEdit(0), nullptr);
  TdiInplaceEdit* editor = grid->CreateEditor(0);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Owner(), grid);
  // Both columns' class: the one editor serves both.
  EXPECT_EQ(grid->FindInplaceEdit(0), editor);
  EXPECT_EQ(grid->FindInplaceEdit(1), editor);
  EXPECT_EQ(grid->FindInplaceEdit(2), nullptr);
  delete editor;
  EXPECT_EQ(grid->FindInplaceEdit(0), nullptr);
}

} // namespace
} // namespace qv::testing
