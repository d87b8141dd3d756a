// The unbound tree list's columns: default and assigned values, the width setters, defaults restored, copies, and
// the node strings that follow a moved or deleted column.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/grid/tests/unbound_fixture.h"

namespace qv::testing {
namespace {

TEST_F(UnboundTest, AWidthNeverSetFollowsTheCaption) {
  // Ten pixels a character: a 15-character caption is 150 pixels wide.
  TFixedTextEngine tenPixels{10, 10, 3};
  // Declared after the engine it is given, so it is destroyed first.
  ScopedTextEngine engine{tenPixels};
  struct Case {
    const char* name;
    String caption;
    int width;
  };
  // The text gets 5 pixels on top of its own width: 15 * 10 + 5 = 155. "Short" would need only 55
  // and an empty caption 5, so both stay at 100.
  const Case cases[] = {
      {"150 pixels of caption", "Fifteen letters", 155},
      {"a short caption stays at the minimum", "Short", 100},
      {"no caption", "", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdiTreeListColumn& column = list->Columns().Add();
    column.SetCaption(c.caption);
    EXPECT_EQ(column.GetWidth(), c.width);
    EXPECT_FALSE(column.IsWidthStored());
    // Each case starts again without columns; the reference is dead after this.
    list->Columns().Delete(column.Index());
  }
  // Outside a tree list's collection the default is 100 whatever the caption.
  TTypedCollection<TdiTreeListColumn> bare(ItemClassOf<TdiTreeListColumn>("TdiTreeListColumn"));
  // The ten-pixel engine is still in force, so these 42 characters measure 420 pixels. With no
  // tree list behind the column, the caption is not consulted.
  TdiTreeListColumn& loose = bare.Add();
  loose.SetCaption("A caption much wider than a hundred pixels");
  EXPECT_EQ(loose.GetdiTreeList(), nullptr);
  EXPECT_EQ(loose.GetWidth(), 100);
}

TEST_F(UnboundTest, WidthSetters) {
  struct Case {
    const char* name;
    std::function<void(TdiTreeListColumn&)> change;
    int width, minWidth;
    bool stored;
  };
  // These columns have no caption, so the default width is 100 and the default minimum 10. A width
  // counts as stored once a setter has changed it, and stays so: 120 and then 100 is stored, while
  // 100 on a fresh column changes nothing. Raising the minimum to 200 pushes the width up and
  // thereby stores it; lowering the minimum leaves the width alone.
  const Case cases[] = {
      {"the default width keeps the width unassigned", [](auto& c) { c.SetWidth(100); }, 100, 10, false},
      {"any other width is assigned", [](auto& c) { c.SetWidth(120); }, 120, 10, true},
      {"also when set back to the default later", [](auto& c) { c.SetWidth(120), c.SetWidth(100); }, 100, 10, true},
      {"below the minimum: the minimum", [](auto& c) { c.SetWidth(3); }, 10, 10, true},
      {"a negative minimum is 0, the width stays", [](auto& c) { c.SetMinWidth(-5); }, 100, 0, false},
      {"a minimum above the width raises it", [](auto& c) { c.SetMinWidth(200); }, 200, 200, true},
      {"the layout's width is assigned and kept above the minimum", [](auto& c) { c.SetAutoWidth(4); }, 10, 10,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TdiTreeListColumn& column = list->Columns().Add();
    c.change(column);
    EXPECT_EQ(column.GetWidth(), c.width);
    EXPECT_EQ(column.MinWidth(), c.minWidth);
    EXPECT_EQ(column.IsWidthStored(), c.stored);
    list->Columns().Delete(column.Index());
  }
}

TEST_F(UnboundTest, RestoringDefaultsKeepsVisibilityAndTheFixedWidth) {
  TdiTreeListColumn& column = AddColumn(*list, "A caption wider than 100 pixels", 300);
  column.SetAlignment(TAlignment::taRightJustify);
  column.SetReadOnly(true);
  column.SetMinWidth(50);
  column.SetSorted(TdiTreeListColumnSort::csUp);
  column.SetVisible(false);
  column.SetFixedWidth(77);
  // Every property was moved off its default above, so one that is not reset shows up below. The
  // hidden state and the fixed width are the two that must survive.
  column.RestoreDefaults();
  EXPECT_EQ(column.GetCaption(), "");
  EXPECT_EQ(column.GetAlignment(), TAlignment::taLeftJustify);
  EXPECT_FALSE(column.GetReadOnly());
  EXPECT_FALSE(column.IsWidthStored());
  EXPECT_EQ(column.GetWidth(), 100) << "the width follows the (now empty) caption again";
  EXPECT_EQ(column.MinWidth(), 10);
  EXPECT_EQ(column.Sorted(), TdiTreeListColumnSort::csNone);
  EXPECT_FALSE(column.Visible());
  EXPECT_EQ(column.FixedWidth(), 77);
}

TEST_F(UnboundTest, AssignCopiesTheAssignedValuesInItsOrder) {
  TdiTreeListColumn& source = AddColumn(*list, "Name");
  source.SetAlignment(TAlignment::taCenter);
  source.SetReadOnly(true);
  source.SetMinWidth(20);
  source.SetVisible(false);
  source.SetFixedWidth(42);
  TdiTreeListColumn& target = AddColumn(*list, "Old", 250);
  target.SetAlignment(TAlignment::taRightJustify);
  // Copies into the column already at that index, so the reference to the target stays valid. The
  // target's own width of 250 has to go even though the source has no assigned width to put in its
  // place.
  list->Columns().SetItem(target.Index(), source);
  EXPECT_EQ(target.GetCaption(), "Name");
  EXPECT_EQ(target.GetAlignment(), TAlignment::taCenter);
  EXPECT_TRUE(target.GetReadOnly());
  EXPECT_FALSE(target.IsWidthStored()) << "the source's width was never set";
  EXPECT_EQ(target.MinWidth(), 20);
  EXPECT_FALSE(target.Visible());
  EXPECT_EQ(target.FixedWidth(), 42);

  // The width is set before the caption: a width equal to the default of an empty caption stays unassigned and
  // then follows the copied caption.
  TFixedTextEngine tenPixels{10, 10, 3};
  ScopedTextEngine engine{tenPixels};
  TdiTreeListColumn& wide = AddColumn(*list, "Fifteen letters");
  // The default for this caption is 155, so 100 is a real change and gets assigned. In the copy,
  // 100 arrives while the caption is still empty and equals the default, so it is not stored; once
  // the caption follows, the width becomes 155 and differs from the source's.
  wide.SetWidth(100);
  ASSERT_TRUE(wide.IsWidthStored());
  TdiTreeListColumn& copy = list->Columns().Add();
  copy.Assign(&wide);
  EXPECT_FALSE(copy.IsWidthStored());
  EXPECT_EQ(copy.GetWidth(), 155);

  // A source that is not a column is refused with an exception rather than ignored.
  TComponent other(nullptr);
  EXPECT_THROW(copy.Assign(&other), EConvertError);
}

// Three columns; the rows a (a, b, c) with a collapsed child (1, 2, 3), and s with the single string a.
class ColumnStringsTest : public UnboundTest {
protected:
  void SetUp() override {
    UnboundTest::SetUp();
    Build();
  }
  // A new list with the columns and rows.
  void Build() {
    // Replaces the list made by the base fixture or by an earlier case. The old nodes go with it,
    // so the three row pointers are set again below.
    delete list;
    list = new TdiTreeList(&form);
    list->SetParent(&form);
    for (const char* caption : {"A", "B", "C"}) AddColumn(*list, caption);
    full = AddRow(*list, {"a", "b", "c"});
    child = AddRow(*list, {"1", "2", "3"}, full);
    single = AddRow(*list, {"a"});
  }
  // Captions in collection order, hidden columns included, with no separator.
  std::string Captions() const {
    std::string out;
    for (int i = 0; i < list->Columns().Count(); ++i) out += list->Columns().Item(i).GetCaption();
    return out;
  }

  TdiTreeListTextNode* full = nullptr;
  TdiTreeListTextNode* child = nullptr;
  TdiTreeListTextNode* single = nullptr;
};

TEST_F(ColumnStringsTest, MovingAColumnMovesEveryNodesStrings) {
  struct Case {
    int from, to;
    std::string captions, full, child, single;
  };
  // A row with fewer strings is filled up with empty ones before the move: "a" becomes (a, "",
  // ""), so 0 to 2 gives ",,a" and 2 to 0 gives ",a,". A move to the same index or to one outside
  // 0 to 2 does nothing, and the short row is not even filled up.
  const Case cases[] = {
      {0, 2, "BCA", "b,c,a", "2,3,1", ",,a"},
      {2, 0, "CAB", "c,a,b", "3,1,2", ",a,"},
      {1, 1, "ABC", "a,b,c", "1,2,3", "a"},
      {1, -1, "ABC", "a,b,c", "1,2,3", "a"},
      {1, 3, "ABC", "a,b,c", "1,2,3", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    Build();
    // The child is out of sight, so the move has to walk the whole tree and not just the visible
    // rows.
    ASSERT_FALSE(full->Expanded());
    list->Columns().Item(c.from).SetIndex(c.to);
    EXPECT_EQ(Captions(), c.captions);
    EXPECT_EQ(Strings(full), c.full);
    EXPECT_EQ(Strings(child), c.child);
    EXPECT_EQ(Strings(single), c.single);
    // Whatever updates the move began must be ended again, also when it did nothing.
    EXPECT_EQ(list->UpdateCount(), 0);
  }
}

TEST_F(ColumnStringsTest, DeletingAColumnRemovesItsStringWhereItExists) {
  // The row with a single string has nothing at index 1 and must keep its "a".
  list->Columns().Delete(1);
  EXPECT_EQ(Captions(), "AC");
  EXPECT_EQ(Strings(full), "a,c");
  EXPECT_EQ(Strings(child), "1,3");
  EXPECT_EQ(Strings(single), "a");
  // Clearing goes from the last column, so every string goes with its own column.
  list->Columns().Clear();
  EXPECT_EQ(Strings(full), "");
  EXPECT_EQ(Strings(child), "");
}

TEST_F(ColumnStringsTest, VisibleColumnsAndAbsoluteIndexes) {
  list->Columns().Item(1).SetVisible(false);
  EXPECT_EQ(list->Columns().GetVisibleCount(), 2);
  // With B hidden, the visible columns 0 and 1 are the columns 0 and 2. Both -1 and 2, one past
  // the last visible column, give -1.
  const std::vector<int> absolute = {list->Columns().GetAbsoluteIndex(-1), list->Columns().GetAbsoluteIndex(0),
                                     list->Columns().GetAbsoluteIndex(1), list->Columns().GetAbsoluteIndex(2)};
  EXPECT_EQ(absolute, (std::vector<int>{-1, 0, 2, -1}));
  EXPECT_EQ(list->GetNodeText(full, 1), "c") << "visible column 1 is column C";
  EXPECT_EQ(list->Columns().GetVisibleItem(2), nullptr);
  TdiTreeListColumn& source = AddColumn(*list, "New");
  list->Columns().SetVisibleItem(5, source);
  EXPECT_EQ(Captions(), "ABCNew") << "no visible column 5: nothing";
  // The visible columns are now A, C and New, so visible 1 is column 2. Its contents are
  // overwritten with a copy of the source; no column is moved or added, and New appears twice.
  list->Columns().SetVisibleItem(1, source);
  EXPECT_EQ(Captions(), "ABNewNew");
}

} // namespace
} // namespace qv::testing
