// Data-aware columns: effective values from the field, default widths, the width and summary rules, moving and
// freeing columns with their node entries, and sort marks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/forms/control_support.h"
#include "ui/grid/tests/db_grid_fixture.h"

namespace qv::testing {
namespace {

using DBColumnTest = DBGridTest;

// No column value is assigned before the loop, so caption, alignment, read-only state and variant
// type have to come from the bound field. The second half then assigns values on the NAME column
// and checks when they count as stored.
TEST_F(DBColumnTest, EffectiveValuesFollowTheFieldOfEachKind) {
  // This row supplies the display texts read after the loop, "Ann" and "work".
  data->AddRow("Ann", 3, 2);
  data->FieldByName("PRICE").SetDisplayLabel("Price");
  data->FieldByName("COUNT").SetReadOnly(true);
  // AMOUNT gets its right alignment here, while COUNT and PRICE are expected right-aligned without
  // any such call in this test.
  data->FieldByName("AMOUNT").SetAlignment(TAlignment::taRightJustify);
  struct Case {
    const char* field;
    const char* caption;
    TAlignment alignment;
    bool readOnly;
    // DAY, HOUR and STAMP share one code, and so do NAME, NOTE and KIND_NAME. MISSING names no
    // field of the data set, yet its column still answers: its own field name as the caption, left
    // alignment and a code of its own.
    int variantType;
  };
  const Case cases[] = {
      {"NAME", "NAME", TAlignment::taLeftJustify, false, 256},
      {"COUNT", "COUNT", TAlignment::taRightJustify, true, 3},
      {"AMOUNT", "AMOUNT", TAlignment::taRightJustify, false, 5},
      {"PRICE", "Price", TAlignment::taRightJustify, false, 6},
      {"DAY", "DAY", TAlignment::taLeftJustify, false, 7},
      {"HOUR", "HOUR", TAlignment::taLeftJustify, false, 7},
      {"STAMP", "STAMP", TAlignment::taLeftJustify, false, 7},
      {"NOTE", "NOTE", TAlignment::taLeftJustify, false, 256},
      {"KIND_NAME", "KIND_NAME", TAlignment::taLeftJustify, false, 256},
      {"MISSING", "MISSING", TAlignment::taLeftJustify, false, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    TdiDBTreeListColumn* column = Column(c.field);
    EXPECT_EQ(column->GetCaption(), c.caption);
    EXPECT_EQ(column->GetAlignment(), c.alignment);
    EXPECT_EQ(column->GetReadOnly(), c.readOnly);
    EXPECT_EQ(column->GetVariantType(), c.variantType);
  }
  // The columns made in the loop stay in the grid, so they can be looked up again by field name.
  // The one without a field shows an empty text instead of failing.
  EXPECT_EQ(grid->FindColumnByFieldName("NAME")->GetDisplayText(), "Ann");
  EXPECT_EQ(grid->FindColumnByFieldName("KIND_NAME")->GetDisplayText(), "work");
  EXPECT_EQ(grid->FindColumnByFieldName("MISSING")->GetDisplayText(), "");
  // A read-only answer of false asks the grid.
  grid->readOnly = true;
  // NAME's field answered false in the table above, so this true can only come from the grid.
  EXPECT_TRUE(grid->FindColumnByFieldName("NAME")->GetReadOnly());
  // Assigned values win and are stored only when they differ from the field's.
  TdiDBTreeListColumn* name = grid->FindColumnByFieldName("NAME");
  struct Stored {
    const char* what;
    // One setter serves both steps: false assigns what the field already says, true assigns
    // something else. The lambdas capture the column pointer by reference, so they work on the
    // column found above.
    std::function<void(bool)> assign; // the field's value (false) or another (true)
    std::function<bool()> stored;
  };
  const Stored properties[] = {
      {"caption", [&](bool other) { name->SetCaption(other ? "Who" : "NAME"); }, [&] { return name->IsCaptionStored(); }},
      {"alignment",
       [&](bool other) { name->SetAlignment(other ? TAlignment::taCenter : TAlignment::taLeftJustify); },
       [&] { return name->IsAlignmentStored(); }},
      {"read-only", [&](bool other) { name->SetReadOnly(other); }, [&] { return name->IsReadOnlyStored(); }},
  };
  for (const Stored& p : properties) {
    EXPECT_FALSE(p.stored()) << p.what << " never assigned";
    // The grid is still read-only here, so for the read-only case the effective answer is true
    // while the assigned value is false. It still must not count as stored: the comparison is with
    // the field's value, not with the effective one.
    p.assign(false);
    EXPECT_FALSE(p.stored()) << p.what << " assigned the field's value";
    p.assign(true);
    EXPECT_TRUE(p.stored()) << p.what;
  }
  EXPECT_EQ(name->GetCaption(), "Who");
  EXPECT_EQ(name->GetAlignment(), TAlignment::taCenter);
  // With the grid writable again, a read-only answer of true proves that the column's own assigned
  // value is used.
  grid->readOnly = false;
  EXPECT_TRUE(name->GetReadOnly());
}

// The rule is max(caption width in the header font + 5, digit width in the grid font * display
// width + 4). With a digit 7 pixels wide, a display width of 20 asks for 7 * 20 + 4 = 144 pixels,
// and the caption wins only if it needs more.
TEST_F(DBColumnTest, DefaultWidthIsTheLargerOfCaptionAndFieldWidth) {
  // A column without a grid has no fonts or field to measure with, so it falls back to the fixed
  // 64.
  TdiDBTreeListColumn lone(nullptr);
  EXPECT_EQ(lone.DefaultWidth(), 64);
  TdiDBTreeListColumn* empty = Column("");
  EXPECT_EQ(empty->DefaultWidth(), 64);
  const int digit = TextMeasure(grid->Font()).Width("0");
  auto captionWidth = [&](const String& text) { return TextMeasure(grid->HeaderFont()).Width(text) + 5; };
  struct Case {
    const char* field;
    int displayWidth;
  };
  for (const Case& c : {Case{"NAME", 20}, Case{"COUNT", 2}, Case{"MISSING", 0}}) {
    SCOPED_TRACE(c.field);
    // The display width is set before the column is made, so the new column's width must already
    // equal the computed default. The next test changes it afterwards and calls
    // RefreshDefaultWidth.
    if (c.displayWidth > 0) data->FieldByName(c.field).SetDisplayWidth(c.displayWidth);
    TdiDBTreeListColumn* column = Column(c.field);
    // Zero stands for "no field": MISSING has nothing to size from, and the caption alone decides.
    const int byField = c.displayWidth > 0 ? digit * c.displayWidth + 4 : 0;
    EXPECT_EQ(column->DefaultWidth(), std::max(captionWidth(c.field), byField));
    EXPECT_EQ(column->GetWidth(), column->DefaultWidth());
  }
}

// One column carries its state through all the sections, so their order matters: the minimum
// width, the assigned width and the sort mark set on the way are what RestoreDefaults has to undo
// at the end.
TEST_F(DBColumnTest, WidthMinWidthSummaryVisibilityAndDefaults) {
  TdiDBTreeListColumn* column = Column("NAME");
  const int standard = column->DefaultWidth();
  // The default width set explicitly stays unassigned and follows the field.
  column->SetWidth(standard);
  EXPECT_FALSE(column->IsWidthStored());
  // A wider field should move the default width. Had the earlier SetWidth(standard) been kept as
  // an assigned value, the column would stay at the old width and the comparison with standard
  // below would fail.
  data->FieldByName("NAME").SetDisplayWidth(40);
  column->RefreshDefaultWidth();
  EXPECT_EQ(column->GetWidth(), column->DefaultWidth());
  EXPECT_NE(column->GetWidth(), standard);
  // A negative minimum is raised to 0.
  column->SetMinWidth(-5);
  EXPECT_EQ(column->MinWidth(), 0);
  column->SetMinWidth(30);
  // 12 is below the minimum of 30, so the column becomes 30 wide. The clamped width still counts
  // as assigned.
  column->SetWidth(12);
  EXPECT_EQ(column->GetWidth(), 30);
  EXPECT_TRUE(column->IsWidthStored());
  // Restoring the default width forgets the assigned one.
  column->RestoreDefaultWidth();
  EXPECT_FALSE(column->IsWidthStored());
  EXPECT_EQ(column->GetWidth(), column->DefaultWidth());
  // Assigns a width again, so that the RestoreDefaults call at the end has one to forget.
  column->SetWidth(12);
  // SortBySummary needs a summary type first; cstNone clears it.
  column->SetSortBySummary(true);
  EXPECT_FALSE(column->GetSortBySummary());
  column->SetSummaryType(TdiSummaryType::cstSum);
  column->SetSortBySummary(true);
  EXPECT_TRUE(column->GetSortBySummary());
  column->SetSummaryType(TdiSummaryType::cstNone);
  EXPECT_FALSE(column->GetSortBySummary());
  // A grouped column without a mark gets csUp when shown or hidden; GroupIndex below -1 is ignored.
  column->SetGroupIndex(0);
  column->SetGroupIndex(-7);
  EXPECT_EQ(column->GroupIndex(), 0);
  // The column has no sort mark up to here; hiding it while it is grouped is what gives it csUp.
  column->SetVisible(false);
  EXPECT_EQ(column->Sorted(), TdiTreeListColumnSort::csUp);
  // RestoreDefaults keeps DisableCustomizing only.
  column->SetDisableCustomizing(true);
  // The editor flag and the caption are set next to DisableCustomizing to show the difference:
  // these two are reset, that one survives.
  column->SetDisableEditor(true);
  column->SetCaption("X");
  column->RestoreDefaults();
  EXPECT_TRUE(column->DisableCustomizing());
  EXPECT_FALSE(column->DisableEditor());
  EXPECT_EQ(column->GetCaption(), "NAME");
  // The minimum goes from the 30 set above back to 10, and the csUp mark gained by hiding is
  // cleared as well.
  EXPECT_EQ(column->MinWidth(), 10);
  EXPECT_EQ(column->Sorted(), TdiTreeListColumnSort::csNone);
  EXPECT_FALSE(column->IsWidthStored());
}

// A value record that counts the live records.
struct Record : TdiNodeObject {
  // The parameter hides the member in the body, but both refer to the caller's counter, so the
  // increment reaches the test either way.
  explicit Record(int& live) : live(live) { ++live; }
  ~Record() override { --live; }
  // Refers to a local of the test, so the records have to be destroyed while that local still
  // exists.
  int& live;
};

// Nodes keep their strings and objects by column position. Moving or freeing a column must
// therefore rearrange the entries of all nodes, including children of a collapsed parent and nodes
// with fewer entries than there are columns.
TEST_F(DBColumnTest, SetIndexMovesEveryNodesEntriesAndFreeingAColumnRemovesThem) {
  TdiDBTreeListColumn* a = Column("NAME");
  TdiDBTreeListColumn* b = Column("COUNT");
  TdiDBTreeListColumn* c = Column("AMOUNT");
  int live = 0;
  auto* parent = static_cast<TdiTreeListTextNode*>(grid->Add());
  auto* child = static_cast<TdiTreeListTextNode*>(parent->AddChild());  // collapsed
  auto* shorter = static_cast<TdiTreeListTextNode*>(grid->Add());
  // Both nodes get "a", "b", "c" at positions 0 to 2 with one record each, which makes 2 * 3 = 6
  // live records. The node takes ownership of each record.
  for (auto* node : {parent, child}) {
    for (int i = 0; i < 3; ++i) {
      node->SetString(i, std::string(1, static_cast<char>('a' + i)));
      node->SetObject(i, std::make_unique<Record>(live));
    }
  }
  // Only entry 0 exists on this node, so moving the first column to the end has to create the
  // missing entries.
  shorter->SetString(0, "a");
  auto texts = [](TdiTreeListTextNode* node) {
    std::string s;
    // An empty entry is written as "_", so the string shows positions as well as texts.
    for (int i = 0; i < node->StringCount(); ++i) s += node->GetString(i).empty() ? "_" : node->GetString(i);
    return s;
  };
  struct Move {
    TdiDBTreeListColumn* column;
    int to;
    const char* order;  // the nodes' strings afterwards
    const char* shorterOrder;
  };
  // Forwards to the last position, backwards to the first, to itself, out of range.
  const Move moves[] = {{a, 2, "bca", "__a"}, {a, 0, "abc", "a__"}, {b, 1, "abc", "a__"},
                        {b, -1, "abc", "a__"}, {b, 3, "abc", "a__"}};
  // The moves build on each other. Moving a from 0 to 2 turns "abc" into "bca" and the short
  // node's "a" into "__a"; moving it back gives "abc" and "a__", the short node keeping its three
  // entries. Moving b to its own place, to -1 or to 3 changes nothing.
  for (const Move& m : moves) {
    SCOPED_TRACE(m.to);
    // Taken at the column's index before the move and compared at its index afterwards: the same
    // pointer shows that the object travelled with its column and was not recreated.
    TdiNodeObject* moved = parent->GetObject(m.column->GetIndex());
    m.column->SetIndex(m.to);
    EXPECT_EQ(texts(parent), m.order);
    EXPECT_EQ(texts(child), m.order);
    EXPECT_EQ(texts(shorter), m.shorterOrder);
    EXPECT_EQ(parent->GetObject(m.column->GetIndex()), moved);
  }
  EXPECT_EQ(grid->GetColumn(0), a);
  EXPECT_EQ(live, 6);
  // Freeing b drops entry 1 of every node, its record freed; a grouped column is ungrouped first.
  b->SetGroupIndex(0);
  // Empties the log so that its first entry belongs to the deletion. That entry must be the
  // ungrouping.
  grid->calls.clear();
  delete b;
  EXPECT_EQ(grid->calls.front(), "SetGroupIndex -1 GColumn2");
  EXPECT_EQ(texts(parent), "ac");
  EXPECT_EQ(texts(child), "ac");
  // Only parent and child held records, so one column's worth is 2 and 6 - 2 leaves 4.
  EXPECT_EQ(live, 4);
  EXPECT_EQ(grid->GetColumnsCount(), 2);
  // The column behind the freed one moves down from index 2 to 1.
  EXPECT_EQ(c->GetIndex(), 1);
  // The records count into this test's counter: they go before it does.
  grid->ClearNodes();
  EXPECT_EQ(live, 0);
}

// Marking b takes the mark from a, the other ungrouped column, but leaves the grouped one alone.
// Although two columns change, the grid is told once, for the column that was marked.
TEST_F(DBColumnTest, SortMarkKeepsOneUngroupedColumnAndAsksTheGridOnce) {
  TdiDBTreeListColumn* a = Column("NAME");
  TdiDBTreeListColumn* b = Column("COUNT");
  TdiDBTreeListColumn* grouped = Column("KIND");
  // The column has to be grouped before a is marked, otherwise that mark would clear this one.
  grid->StoreGroupIndex(*grouped, 0);
  grouped->SetSorted(TdiTreeListColumnSort::csDown);
  a->SetSorted(TdiTreeListColumnSort::csDown);
  grid->calls.clear();
  b->SetSorted(TdiTreeListColumnSort::csUp);
  EXPECT_EQ(a->Sorted(), TdiTreeListColumnSort::csNone);
  EXPECT_EQ(b->Sorted(), TdiTreeListColumnSort::csUp);
  EXPECT_EQ(grouped->Sorted(), TdiTreeListColumnSort::csDown);
  EXPECT_EQ(grid->calls, std::vector<std::string>{"SetColumnSorted GColumn2"});
  EXPECT_EQ(grid->GetSortedColumn(), b);
  // Clearing a mark only stores it.
  grid->calls.clear();
  b->SetSorted(TdiTreeListColumnSort::csNone);
  EXPECT_TRUE(grid->calls.empty());
}

TEST_F(DBColumnTest, MaskColumnTakesItsFieldsMaskUntilOneIsAssigned) {
  data->FieldByName("NAME").SetEditMask("!999;1;_");
  auto* mask = static_cast<TdiDBTreeListMaskColumn*>(grid->CreateColumn(TdiDBTreeListMaskColumn::Class()));
  mask->SetFieldName("NAME");
  EXPECT_EQ(mask->GetEditMask(), "!999;1;_");
  // The mask shown comes from the field, so there is nothing of the column's own to store.
  EXPECT_FALSE(mask->IsEditMaskStored());
  mask->SetEditMask("000");
  EXPECT_EQ(mask->GetEditMask(), "000");
  EXPECT_TRUE(mask->IsEditMaskStored());
  EXPECT_EQ(mask->GetdiInplaceEditClass().Name, "TdiInplaceDBTreeListMaskEdit");
  auto* copy = static_cast<TdiDBTreeListMaskColumn*>(grid->CreateColumn(TdiVOVoraMaskColumn::Class()));
  // Assign works across the two column classes. It carries over the field name and the assigned
  // mask, while the copy keeps its own class name.
  copy->Assign(mask);
  EXPECT_EQ(copy->GetEditMask(), "000");
  EXPECT_EQ(copy->FieldName(), "NAME");
  EXPECT_EQ(copy->ClassName(), "TdiVOVoraMaskColumn");
  // Forgetting the assigned "000" brings the field's mask back into view.
  mask->RestoreDefaults();
  EXPECT_EQ(mask->GetEditMask(), "!999;1;_");
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

// A field name the data set lacks leaves the column unbound and ungroups a grouped column of an active link.
TEST_F(DBColumnTest, AMissingFieldUngroupsAndLeavesTheColumnUnbound) {
  TdiDBTreeListColumn* column = Column("NAME");
  column->SetGroupIndex(0);
  ASSERT_EQ(column->GroupIndex(), 0);
  grid->calls.clear();
  column->SetFieldName("GONE");
  // The order matters: the column leaves the groups first, and the reload request comes last.
  EXPECT_EQ(grid->calls.front(), "SetGroupIndex -1 GColumn1");
  EXPECT_EQ(grid->calls.back(), "ChangedGroupColumn GColumn1");
  EXPECT_EQ(column->GroupIndex(), -1);
  EXPECT_EQ(column->GetField(), nullptr);
  EXPECT_EQ(column->GetCaption(), "GONE");
  // Without a field only the caption, here the field name itself, can set the default width.
  EXPECT_EQ(column->GetWidth(), TextMeasure(grid->HeaderFont()).Width("GONE") + 5);
  EXPECT_EQ(column->GetDisplayText(), "");
  // The same name again changes nothing the grid must reload.
  grid->calls.clear();
  column->SetFieldName("GONE");
  EXPECT_TRUE(grid->calls.empty());
}

TEST_F(DBColumnTest, AReloadAsksTheGridForTheColumnOrAllWhileTheLinkIsActive) {
  TdiDBTreeListColumn* column = Column("NAME");
  grid->calls.clear();
  column->ChangedReload(false);
  column->ChangedReload(true);
  // False asks for this column alone, logged by its name; true asks for all columns, logged as
  // "-".
  EXPECT_EQ(grid->calls, (std::vector<std::string>{"ChangedGroupColumn GColumn1", "ChangedGroupColumn -"}));
  grid->link.SetDataSource(nullptr);
  grid->calls.clear();
  column->ChangedReload(true);
  EXPECT_TRUE(grid->calls.empty()) << "no active link";
}

// The control's column-wide operations: every column's defaults restored, and a column given by its visible
// position taking another's settings (nothing for a position no visible column has).
TEST_F(DBColumnTest, DefaultsOfEveryColumnAndAVisibleColumnAssigned) {
  TdiDBTreeListColumn* name = Column("NAME");
  TdiDBTreeListColumn* count = Column("COUNT");
  name->SetCaption("Who");
  count->SetCaption("How many");
  count->SetWidth(77);
  grid->RestoreColumnsDefaults();
  EXPECT_EQ(name->GetCaption(), "NAME");
  EXPECT_EQ(count->GetCaption(), "COUNT");
  EXPECT_FALSE(count->IsWidthStored());

  // This column belongs to no grid and serves only as a carrier of settings.
  TdiDBTreeListColumn source(nullptr);
  source.SetFieldName("AMOUNT");
  source.SetCaption("Sum");
  // Hiding the first column makes COUNT the visible column 0 although its index is still 1, so the
  // call below has to count visible positions and not indexes.
  name->SetVisible(false);
  grid->SetVisibleColumn(0, source);
  EXPECT_EQ(count->FieldName(), "AMOUNT");
  EXPECT_EQ(count->GetCaption(), "Sum");
  EXPECT_EQ(name->FieldName(), "NAME");
  source.SetCaption("Nobody");
  // One column is visible, so neither position 1 nor -1 names one, and both existing captions must
  // stay.
  grid->SetVisibleColumn(1, source);
  grid->SetVisibleColumn(-1, source);
  EXPECT_EQ(name->GetCaption(), "NAME");
  EXPECT_EQ(count->GetCaption(), "Sum");
}

TEST_F(DBColumnTest, ColumnClassesAreFoundByNameAndMakeTheirColumns) {
  for (const char* name : {"TdiDBTreeListColumn", "TdiDBTreeListMaskColumn", "TdiVOVoraColumn", "TdiVOVoraMaskColumn"}) {
    SCOPED_TRACE(name);
    const TdiColumnClass* found = FindColumnClass(name);
    ASSERT_NE(found, nullptr);
    TdiDBTreeListColumn* column = grid->CreateColumn(*found);
    // The class found by name has to be the one the grid builds from: the new column reports the
    // same name and class and belongs to this grid.
    EXPECT_EQ(column->ClassName(), name);
    EXPECT_EQ(column->GetClass(), *found);
    EXPECT_EQ(column->TreeList(), grid);
  }
  // The lookup answers null for a name that is not a registered class, even for one close to the
  // known names.
  EXPECT_EQ(FindColumnClass("TdiTreeListColumn"), nullptr);
  EXPECT_EQ(FindColumnClass(""), nullptr);
}


} // namespace
} // namespace qv::testing
