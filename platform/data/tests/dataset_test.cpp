/*
 * Exercises the data set layer through an in-memory set: navigation, editing, notifications, keys,
 * fields, filters, searches and BLOB streams. Small factories build a set named "Names" with ID
 * and NAME, and subclasses open protected calls or make chosen operations fail. Recording links
 * and event traces collect what happened, and the tests compare whole logs, so an extra
 * notification fails as surely as a lost one. Many tests are tables of steps; where the steps
 * share one data set, each starts from the state the step before left behind.
 */
#include "platform/data/dataset.h"

#include <gtest/gtest.h>

#include "platform/data/memory_dataset.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/tests/raised_message.h"

namespace qv {
namespace {

using testing::RaisedMessage;

// A closed data set "Names" with the definitions ID integer and NAME string.
template <class DataSet = TMemoryDataSet>
std::unique_ptr<DataSet> MakeNameDefs() {
  auto ds = std::make_unique<DataSet>();
  // The component name appears in front of raised messages, which is why the expected texts begin
  // with "Names: ".
  ds->SetName("Names");
  // The order matters to later tests: InsertRecord and AppendRecord fill fields by position, ID
  // first and NAME second.
  ds->FieldDefs().Add("ID", TFieldType::ftInteger);
  ds->FieldDefs().Add("NAME", TFieldType::ftString, 20);
  return ds;
}

// A data set of `rows` records: ID integer 1..rows, NAME "Name<ID>".
template <class DataSet = TMemoryDataSet>
std::unique_ptr<DataSet> MakeNames(int rows) {
  auto ds = MakeNameDefs<DataSet>();
  ds->Open();
  // Filling happens with notifications held back. Event handlers and links are attached by the
  // tests afterwards, so they see none of the inserts made here.
  ds->DisableControls();
  for (int i = 1; i <= rows; ++i) {
    ds->Append();
    ds->FieldByName("ID").SetAsInteger(i);
    ds->FieldByName("NAME").SetAsString("Name" + IntToStr(i));
    ds->Post();
  }
  ds->EnableControls();
  // Posting leaves the set on the last row, so this puts it on ID 1, where the tests expect to
  // start. With zero rows the set simply stays empty.
  ds->First();
  return ds;
}

// A field of `kind` that joins `ds` (still closed), owned by it.
TField& AddField(TDataSet& ds, TFieldKind kind, TFieldType type, int size, const String& name) {
  TField& field = CreateFieldOfType(ds, type, size, name);
  field.SetFieldKind(kind);
  // Joins the set last, when kind, type and name are already settled. The set must still be
  // closed, and it needs its other field objects from CreateFields beforehand if they are to exist
  // beside this one.
  field.SetDataSet(&ds);
  return field;
}

// `calls` (one field CALLER, closed) with the lookup field WHO: the NAME of the `names` row whose ID is CALLER.
TField& AddCallerLookup(TDataSet& calls, TDataSet* names) {
  calls.FieldDefs().Add("CALLER", TFieldType::ftInteger);
  // Gives CALLER a field object of its own before WHO is added as a second one.
  calls.CreateFields();
  TField& who = CreateFieldOfType(calls, TFieldType::ftString, 20, "WHO");
  who.SetFieldKind(TFieldKind::fkLookup);
  // The key is named on both sides: CALLER in `calls` is matched with ID in `names`, and NAME of
  // the matching row becomes the value. CALLER 3 therefore reads as "Name3".
  who.SetKeyFields("CALLER");
  who.SetLookupDataSet(names);
  who.SetLookupKeyFields("ID");
  who.SetLookupResultField("NAME");
  who.SetDataSet(&calls);
  return who;
}

// A link that records what a grid hears.
class RecordingLink : public TDataLink {
public:
  // One line per notification in the order of arrival, with the details the tests compare.
  std::vector<String> log;

protected:
  void ActiveChanged() override { log.push_back("ActiveChanged"); }
  void DataSetChanged() override { log.push_back("DataSetChanged active=" + IntToStr(ActiveRecord())); }
  // `distance` tells by how many records the window moved over the data: 0 means that only the
  // active row inside the window changed.
  void DataSetScrolled(int distance) override {
    log.push_back("DataSetScrolled distance=" + IntToStr(distance) + " active=" + IntToStr(ActiveRecord()));
  }
  void EditingChanged() override { log.push_back("EditingChanged"); }
  void LayoutChanged() override { log.push_back("LayoutChanged"); }
  void RecordChanged(TField* field) override {
    // A null field means that the whole record changed and is logged as "-".
    log.push_back("RecordChanged " + (field != nullptr ? field->FieldName() : String("-")));
  }
};

// A data set of `rows` names shown through a source by a grid-like link of `bufferCount` records.
struct Grid {
  // Members are destroyed in reverse order: first the link, then the source, then the data set.
  // Neither the link nor the source outlives what it points to, so keep this order of declaration.
  std::unique_ptr<TMemoryDataSet> ds;
  TDataSource source{nullptr};
  RecordingLink link;
  Grid(int rows, int bufferCount) : ds(MakeNames(rows)) {
    source.SetDataSet(ds.get());
    link.SetDataSource(&source);
    link.SetBufferCount(bufferCount);
    // Drops the notifications caused by connecting, so that a test's log begins with its own
    // actions.
    link.log.clear();
  }
};

int CurrentId(const TDataSet& ds) {
  return ds.FieldByName("ID").AsInteger();
}

// ---------------------------------------------------------------- navigation

TEST(DataSetNavigation, WalksAThreeScreenSetWithTenBuffers) {
  Grid fixture(30, 10);
  auto& ds = fixture.ds;
  RecordingLink& grid = fixture.link;
  ASSERT_EQ(ds->BufferCount(), 10U);

  // The steps build on each other: 1 + 11 = 12, 12 - 7 = 5, then the last row 30 and back to 29. A
  // move that is too long stops at the edge: 29 + 5 ends on 30 with Eof, and 17 - 40 ends on 1
  // with Bof. Reaching an edge by a too long move sets the flag, stepping away from it clears it.
  struct Step {
    const char* what;
    std::function<void()> action;
    int id;
    bool bof, eof;
  } steps[] = {
      {"first", [&] { ds->First(); }, 1, true, false},
      {"next past a screen", [&] { ds->MoveBy(11); }, 12, false, false},
      {"moveby -7", [&] { ds->MoveBy(-7); }, 5, false, false},
      {"last", [&] { ds->Last(); }, 30, false, true},
      {"prior", [&] { ds->Prior(); }, 29, false, false},
      {"next to the end", [&] { ds->MoveBy(5); }, 30, false, true},
      {"recno 17", [&] { ds->SetRecNo(17); }, 17, false, false},
      {"before the start", [&] { ds->MoveBy(-40); }, 1, true, false},
  };
  for (const Step& step : steps) {
    step.action();
    EXPECT_EQ(CurrentId(*ds), step.id) << step.what;
    EXPECT_EQ(ds->RecNo(), step.id) << step.what;
    EXPECT_EQ(ds->Bof(), step.bof) << step.what;
    EXPECT_EQ(ds->Eof(), step.eof) << step.what;
    // Wherever the move ends, the active row has to lie inside the ten-row window, and the window
    // has to stay full.
    EXPECT_LT(grid.ActiveRecord(), 10) << step.what;
    EXPECT_GE(grid.ActiveRecord(), 0) << step.what;
    EXPECT_EQ(grid.RecordCount(), 10) << step.what;
  }
  EXPECT_EQ(ds->RecordCount(), 30);
}

TEST(DataSetNavigation, EmptySetIsAtBothEnds) {
  auto ds = MakeNames(0);
  EXPECT_TRUE(ds->IsEmpty());
  EXPECT_TRUE(ds->Bof());
  EXPECT_TRUE(ds->Eof());
  ds->Next();
  ds->Last();
  EXPECT_TRUE(ds->Eof());
  EXPECT_TRUE(ds->FieldByName("ID").IsNull());
  // With no current record the record number is -1 and fields read as Null, while moving is
  // harmless and deleting raises.
  EXPECT_EQ(ds->RecNo(), -1);
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->Delete(); }),
            "Names: Cannot perform this operation on an empty dataset");
}

TEST(DataSetNavigation, ScrollWithinAndPastTheWindowTellsTheGridTheDistance) {
  // The window first shows rows 1 to 10. MoveBy(9) reaches row 10 at index 9 without moving the
  // window. Next shifts it to rows 2 to 11, so the distance is 1 and the index stays 9. Going back
  // ten rows climbs nine inside the window and one beyond it, which gives distance -1 and index 0.
  Grid fixture(30, 10);
  auto& ds = fixture.ds;
  RecordingLink& grid = fixture.link;
  ds->First();
  grid.log.clear();
  ds->MoveBy(9); // the last row of the window
  ds->Next();    // one past it: the window moves by one
  ds->MoveBy(-10);
  EXPECT_EQ(grid.log, (std::vector<String>{"DataSetScrolled distance=0 active=9",
                                           "DataSetScrolled distance=1 active=9",
                                           "DataSetScrolled distance=-1 active=0"}));
}

TEST(DataSetNavigation, ResyncKeepsTheRecordAndCentresIt) {
  auto ds = MakeNames(30);
  ds->SetBufferCount(10);
  ds->First();
  ds->MoveBy(15);
  ASSERT_EQ(CurrentId(*ds), 16);
  // With ten buffers the centred record lands at index 4, which leaves four records before it and
  // five after.
  ds->Resync(TResyncMode{TResyncModeItem::rmCenter});
  EXPECT_EQ(CurrentId(*ds), 16);
  EXPECT_EQ(ds->ActiveRecord(), 4U);
  ds->Next();
  // The buffers hold records on both sides of the active one, so the cursor is placed on the
  // active record before the exact resync reads from there. The record then keeps index 5.
  ds->UpdateCursorPos();
  ds->Resync(TResyncMode{TResyncModeItem::rmExact});
  EXPECT_EQ(CurrentId(*ds), 17);
  EXPECT_EQ(ds->ActiveRecord(), 5U);
}

TEST(DataSetNavigation, BookmarksReturnAndCompare) {
  auto ds = MakeNames(30);
  // Four rows on from ID 1 is ID 5, the record the bookmark `five` stands for throughout.
  ds->MoveBy(4);
  const TBookmark five = ds->GetBookmark();
  ds->Last();
  const TBookmark last = ds->GetBookmark();
  EXPECT_TRUE(ds->BookmarkValid(five));
  EXPECT_EQ(ds->CompareBookmarks(five, last), -1);
  EXPECT_EQ(ds->CompareBookmarks(last, five), 1);
  // An empty bookmark sorts after a real one, and two empty bookmarks are equal.
  EXPECT_EQ(ds->CompareBookmarks(five, TBookmark()), -1);
  EXPECT_EQ(ds->CompareBookmarks(TBookmark(), five), 1);
  EXPECT_EQ(ds->CompareBookmarks(TBookmark(), TBookmark()), 0);
  ds->GotoBookmark(five);
  EXPECT_EQ(CurrentId(*ds), 5);
  // The string form of the bookmark has to lead back to the same record as the object form.
  const TBookmarkStr asText = ds->Bookmark();
  ds->First();
  ds->SetBookmark(asText);
  EXPECT_EQ(CurrentId(*ds), 5);
  // Removes the record both forms refer to: the bookmark then tests as invalid, and going to it
  // raises instead of landing on a neighbour.
  ds->Delete();
  EXPECT_FALSE(ds->BookmarkValid(five));
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->GotoBookmark(five); }), "Names: Record not found");
}

// Every record's bookmark still finds it, and bookmarks still compare in record order, after records are inserted
// before it and deleted before it, at the start, in the middle and at the end, and after the set is reopened.
TEST(DataSetNavigation, BookmarksFollowTheirRecordsThroughInsertsAndDeletes) {
  auto ds = MakeNames(6);
  // Locate makes `id` current, and Insert places the new row directly in front of it.
  const auto insertBefore = [&](int id, int newId) {
    ds->Locate("ID", Variant(id), {});
    ds->Insert();
    ds->FieldByName("ID").SetAsInteger(newId);
    ds->Post();
  };
  const auto remove = [&](int id) {
    // ASSERT_TRUE leaves only this lambda on failure, so the test goes on with the row still in
    // place.
    ASSERT_TRUE(ds->Locate("ID", Variant(id), {}));
    ds->Delete();
  };
  // The rows run from 1,2,3,4,5,6 through 10,1,2,3,40,4,5,6 and end, after both removals, the
  // insert of 50 and the removal of 10, as 1,3,40,4,50,5. Reopening must keep that order.
  insertBefore(1, 10);
  insertBefore(4, 40);
  remove(2);
  remove(6);
  insertBefore(5, 50);
  remove(10);
  ds->Close();
  ds->Open();
  std::vector<std::pair<int, TBookmark>> marks;
  for (ds->First(); !ds->Eof(); ds->Next()) marks.emplace_back(CurrentId(*ds), ds->GetBookmark());
  ASSERT_EQ(marks.size(), 6u);
  // Goes through the marks from the last to the first, so each is reached by a jump and not by the
  // order in which it was taken.
  for (std::size_t i = marks.size(); i-- > 0;) {
    ASSERT_TRUE(ds->BookmarkValid(marks[i].second));
    ds->GotoBookmark(marks[i].second);
    EXPECT_EQ(CurrentId(*ds), marks[i].first);
    EXPECT_EQ(ds->RecNo(), static_cast<int>(i) + 1);
    for (std::size_t k = 0; k < marks.size(); ++k) {
      // The expression on the right yields 1, 0 or -1 from the positions, the sign that the
      // comparison of the two bookmarks must have.
      EXPECT_EQ(ds->CompareBookmarks(marks[i].second, marks[k].second), (i > k) - (i < k)) << i << " " << k;
    }
  }
  // marks[4] belongs to ID 50 and marks[5] to ID 5. With 50 gone, ID 5 moves up from record number
  // 6 to 5 and its bookmark still finds it.
  remove(50);
  EXPECT_FALSE(ds->BookmarkValid(marks[4].second));
  ds->GotoBookmark(marks[5].second);
  EXPECT_EQ(CurrentId(*ds), 5);
  EXPECT_EQ(ds->RecNo(), 5);
}

TEST(DataSetNavigation, ShrinkingTheLinkWindowKeepsTheActiveRecordInside) {
  Grid fixture(30, 10);
  auto& ds = fixture.ds;
  RecordingLink& grid = fixture.link;
  ds->First();
  ds->MoveBy(15);
  // Fifteen rows down, the active record 16 sits at index 9 of a window showing 7 to 16. Four
  // buffers have no index 9, so the window must move to keep 16 current and inside.
  grid.SetBufferCount(4);
  EXPECT_EQ(ds->BufferCount(), 4U);
  EXPECT_EQ(CurrentId(*ds), 16);
  EXPECT_GE(grid.ActiveRecord(), 0);
  EXPECT_LT(grid.ActiveRecord(), 4);
  ds->Next();
  EXPECT_EQ(CurrentId(*ds), 17);
  EXPECT_LT(grid.ActiveRecord(), 4);
}

TEST(DataSetNavigation, BlockReadMovesWithoutTellingTheSources) {
  Grid fixture(5, 1);
  auto& ds = fixture.ds;
  RecordingLink& link = fixture.link;
  ds->SetBlockReadSize(10);
  link.log.clear();
  int ids = 0;
  // Adds 1 + 2 + 3 + 4 + 5 = 15, which shows that each row was visited once although the link
  // heard nothing.
  for (; !ds->Eof(); ds->Next()) ids += CurrentId(*ds);
  EXPECT_EQ(ids, 15);
  EXPECT_TRUE(link.log.empty());
  ds->SetBlockReadSize(0);
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  // Leaving block reading keeps the position: the walk ended on the last row.
  EXPECT_EQ(CurrentId(*ds), 5);
}

// Counts the record runs and the fetches made outside any run; a fetch may be made to fail.
class RunCountingDataSet : public TMemoryDataSet {
public:
  int runs = 0;
  // Nesting level of the open runs. Only the outermost begin counts as a run, and a value other
  // than 0 after an action means that a run was left open.
  int depth = 0;
  int fetchesOutside = 0;
  int failAt = -1; // the fetch, counted from 0, that raises

protected:
  void BeginRecordRun() override {
    if (depth++ == 0) ++runs;
  }
  // Being noexcept, it can also run while an exception from a failed fetch is passing through.
  void EndRecordRun() noexcept override { --depth; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    if (depth == 0) ++fetchesOutside;
    // Counts down with each fetch: a value of 3 lets three fetches through and fails the fourth.
    // Starting from -1 it moves away from 0, so nothing fails.
    if (failAt-- == 0) DatabaseError("read failed", this);
    return TMemoryDataSet::GetRecord(buffer, mode, doCheck);
  }
};

TEST(DataSetNavigation, TheFetchesThatFillTheRingShareOneRecordRunEndedOnEveryPath) {
  // The last column is the number of fetches expected outside a run; a resync makes one, the other
  // actions none. "More buffers" adds to the present count, so its second call has new buffers to
  // fill as well.
  struct Case {
    const char* what;
    std::function<void(TDataSet&)> action;
    int fetchesOutside;
  } cases[] = {
      {"first", [](TDataSet& ds) { ds.First(); }, 0},
      {"last", [](TDataSet& ds) { ds.Last(); }, 0},
      {"resync", [](TDataSet& ds) { ds.Resync(TResyncMode{TResyncModeItem::rmCenter}); }, 1},
      {"more buffers", [](TDataSet& ds) { ds.SetBufferCount(ds.BufferCount() + 10); }, 0},
  };
  for (const Case& c : cases) {
    auto ds = MakeNames<RunCountingDataSet>(30);
    ds->SetBufferCount(10);
    ds->MoveBy(12);
    // Forgets the runs and fetches that filling and positioning caused.
    ds->runs = ds->fetchesOutside = 0;
    c.action(*ds);
    EXPECT_EQ(ds->runs, 1) << c.what;
    EXPECT_EQ(ds->fetchesOutside, c.fetchesOutside) << c.what;
    EXPECT_EQ(ds->depth, 0) << c.what;
    // Repeats the action with its fourth fetch failing, in the middle of filling the ring. The
    // depth must return to 0 on this path too.
    ds->failAt = 3;
    EXPECT_THROW(c.action(*ds), EDatabaseError) << c.what;
    EXPECT_EQ(ds->depth, 0) << c.what << ": a failed fetch ends the run";
  }
}

TEST(DataSetNavigation, SettingTheCurrentRecNoFiresNoScroll) {
  auto ds = MakeNames(5);
  int scrolls = 0;
  ds->BeforeScroll = [&](TDataSet&) { ++scrolls; };
  // The set already stands on record 1, so nothing moves and BeforeScroll stays silent; going to 3
  // fires it once.
  ds->SetRecNo(1);
  EXPECT_EQ(scrolls, 0);
  ds->SetRecNo(3);
  EXPECT_EQ(scrolls, 1);
}

// ---------------------------------------------------------------- editing

struct Trace {
  std::vector<String> events;
  // Each handler keeps a pointer to this Trace, so the object has to stay in place for as long as
  // the set can fire events.
  void Attach(TDataSet& ds) {
    auto add = [this](const char* name) { return [this, name](TDataSet&) { events.push_back(name); }; };
    ds.BeforeInsert = add("BeforeInsert");
    ds.AfterInsert = add("AfterInsert");
    ds.BeforeEdit = add("BeforeEdit");
    ds.AfterEdit = add("AfterEdit");
    ds.BeforePost = add("BeforePost");
    ds.AfterPost = add("AfterPost");
    ds.BeforeCancel = add("BeforeCancel");
    ds.AfterCancel = add("AfterCancel");
    ds.BeforeDelete = add("BeforeDelete");
    ds.AfterDelete = add("AfterDelete");
    ds.BeforeScroll = add("BeforeScroll");
    ds.AfterScroll = add("AfterScroll");
    ds.OnNewRecord = add("OnNewRecord");
  }
};

TEST(DataSetEditing, OperationsFireTheirEventsInOrder) {
  // An insert is also a scroll, so the scroll pair is woven into the insert events and posting
  // adds no second one. Cancelling an insert has to return to an existing record and therefore
  // scrolls again, whereas cancelling an edit stays where it is. Deleting scrolls because another
  // record becomes current.
  struct Case {
    const char* what;
    std::function<void(TDataSet&)> action;
    std::vector<String> events;
  } cases[] = {
      {"edit and post",
       [](TDataSet& ds) {
         ds.Edit();
         ds.FieldByName("NAME").SetAsString("x");
         ds.Post();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}},
      {"edit and cancel",
       [](TDataSet& ds) {
         ds.Edit();
         ds.Cancel();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
      {"insert and post",
       [](TDataSet& ds) {
         ds.Insert();
         ds.FieldByName("ID").SetAsInteger(99);
         ds.Post();
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost", "AfterPost"}},
      {"append and cancel",
       [](TDataSet& ds) {
         ds.Append();
         ds.Cancel();
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforeCancel",
        "BeforeScroll", "AfterCancel", "AfterScroll"}},
      {"delete", [](TDataSet& ds) { ds.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
  };
  for (const Case& c : cases) {
    // A fresh set per case, with the trace attached after filling, so that the log holds this
    // action alone.
    auto ds = MakeNames(3);
    Trace trace;
    trace.Attach(*ds);
    c.action(*ds);
    EXPECT_EQ(trace.events, c.events) << c.what;
  }
}

TEST(DataSetEditing, InsertGoesBeforeTheCurrentRecordAndAppendAtTheEnd) {
  auto ds = MakeNames(3);
  // Stands on ID 2, so the new row 15 goes between 1 and 2 and becomes record 2. The appended 40
  // becomes record 5 whatever row was current.
  ds->Next();
  ds->Insert();
  ds->FieldByName("ID").SetAsInteger(15);
  ds->Post();
  EXPECT_EQ(CurrentId(*ds), 15);
  EXPECT_EQ(ds->RecNo(), 2);
  ds->Append();
  ds->FieldByName("ID").SetAsInteger(40);
  ds->Post();
  EXPECT_EQ(ds->RecNo(), 5);
  std::vector<int> ids;
  for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(CurrentId(*ds));
  EXPECT_EQ(ids, (std::vector<int>{1, 15, 2, 3, 40}));
}

// Records which new records reach the data set through InternalAddRecord.
class AddingDataSet : public TMemoryDataSet {
public:
  // The `append` flag of each call in order; the size tells how many records took this path.
  std::vector<bool> added;

protected:
  void InternalAddRecord(TRecordBuffer buffer, bool append) override {
    added.push_back(append);
    TMemoryDataSet::InternalAddRecord(buffer, append);
  }
};

TEST(DataSetEditing, InsertRecordAndAppendRecordPostAtOnce) {
  // The cases separate three kinds of value: one left out or Unassigned keeps what OnNewRecord put
  // there, Null clears it, and others replace it. So {8} gives 8:new, {9, Null} gives 9:- and
  // {Unassigned, "x"} gives 0:x. When a call raises, the half-made record is gone and the set is
  // browsing again.
  struct Case {
    const char* what;
    std::function<void(TDataSet&)> action;
    std::vector<String> rows; // ID:NAME in order, NAME "-" for NULL
    String current;
    String raised;
  } cases[] = {
      {"insert at the second", [](TDataSet& ds) { ds.InsertRecord({Variant(7), Variant("Seven")}); },
       {"1:Name1", "7:Seven", "2:Name2", "3:Name3"}, "7:Seven", "no error"},
      {"append, the name from OnNewRecord", [](TDataSet& ds) { ds.AppendRecord({Variant(8)}); },
       {"1:Name1", "2:Name2", "3:Name3", "8:new"}, "8:new", "no error"},
      {"append, the name cleared", [](TDataSet& ds) { ds.AppendRecord({Variant(9), Null()}); },
       {"1:Name1", "2:Name2", "3:Name3", "9:-"}, "9:-", "no error"},
      {"an empty value keeps the default", [](TDataSet& ds) { ds.AppendRecord({Variant(), Variant("x")}); },
       {"1:Name1", "2:Name2", "3:Name3", "0:x"}, "0:x", "no error"},
      {"too many values", [](TDataSet& ds) { ds.AppendRecord({Variant(1), Variant("a"), Variant(3)}); },
       {"1:Name1", "2:Name2", "3:Name3"}, "3:Name3", "Names: Field index out of range"}, // at the end, as Append left it
      {"refused by BeforePost",
       [](TDataSet& ds) {
         ds.BeforePost = [](TDataSet& d) { DatabaseError("refused", &d); };
         ds.InsertRecord({Variant(5)});
       },
       {"1:Name1", "2:Name2", "3:Name3"}, "2:Name2", "Names: refused"},
  };
  for (const Case& c : cases) {
    auto ds = MakeNames<AddingDataSet>(3);
    ds->Next();
    ds->OnNewRecord = [](TDataSet& d) {
      d.FieldByName("ID").SetAsInteger(0);
      d.FieldByName("NAME").SetAsString("new");
    };
    // Clears what filling the set may have recorded.
    ds->added.clear();
    EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { c.action(*ds); }), c.raised) << c.what;
    EXPECT_EQ(ds->State(), TDataSetState::dsBrowse) << c.what;
    auto row = [&] {
      return IntToStr(CurrentId(*ds)) + ":" +
             (ds->FieldByName("NAME").IsNull() ? String("-") : ds->FieldByName("NAME").AsString());
    };
    EXPECT_EQ(row(), c.current) << c.what;
    // A call that succeeds adds exactly one record; a refused one must fail before it reaches
    // InternalAddRecord.
    EXPECT_EQ(ds->added.size(), c.raised == "no error" ? 1U : 0U) << c.what;
    std::vector<String> rows;
    ds->BeforePost = nullptr;
    for (ds->First(); !ds->Eof(); ds->Next()) rows.push_back(row());
    EXPECT_EQ(rows, c.rows) << c.what;
  }
}

TEST(DataSetEditing, BeforeDeleteRaisingKeepsTheRow) {
  auto ds = MakeNames(3);
  bool internalDeleteReached = false;
  ds->BeforeDelete = [](TDataSet&) { Abort(); };
  // The flag is set by AfterDelete, so it tells whether the deletion was carried through to its
  // closing event.
  ds->AfterDelete = [&](TDataSet&) { internalDeleteReached = true; };
  EXPECT_THROW(ds->Delete(), EAbort);
  EXPECT_FALSE(internalDeleteReached);
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(CurrentId(*ds), 1);
}

TEST(DataSetEditing, BeforePostRaisingKeepsTheEditState) {
  auto ds = MakeNames(3);
  ds->BeforePost = [](TDataSet& d) { DatabaseError("refused", &d); };
  ds->Edit();
  ds->FieldByName("NAME").SetAsString("changed");
  // The refusal must lose nothing: the set stays in the edit state with the typed value, and the
  // same Post succeeds once the handler is gone.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->Post(); }), "Names: refused");
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "changed");
  ds->BeforePost = nullptr;
  ds->Post();
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "changed");
}

TEST(DataSetEditing, CheckBrowseModePostsModifiedAndCancelsUnmodified) {
  auto ds = MakeNames(3);
  ds->Edit();
  ds->FieldByName("NAME").SetAsString("kept");
  ds->Next(); // CheckBrowseMode posts
  ds->First();
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "kept");
  ds->Append();
  // Nothing has been written to the new record yet, and that decides what leaving it does: it is
  // dropped, where a modified one would be posted.
  EXPECT_FALSE(ds->Modified());
  ds->First(); // unmodified insert is cancelled
  EXPECT_EQ(ds->RecordCount(), 3);
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
}

TEST(DataSetEditing, PostErrorRetryAndAbort) {
  auto ds = MakeNames(2);
  // Makes a record without a NAME fail when it is posted, which is the error the handlers below
  // answer.
  ds->FieldByName("NAME").SetRequired(true);
  int calls = 0;
  ds->OnPostError = [&](TDataSet& d, EDatabaseError& error, TDataAction& action) {
    ++calls;
    EXPECT_EQ(error.Message(), "Names: Field 'NAME' must have a value");
    d.FieldByName("NAME").SetAsString("fixed");
    // Asks Post to try again. The handler has just filled NAME, so the second attempt succeeds and
    // `calls` stays at 1.
    action = TDataAction::daRetry;
  };
  ds->Append();
  ds->FieldByName("ID").SetAsInteger(3);
  ds->Post();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "fixed");

  // Abort replaces the error with EAbort and leaves the new record open in the insert state. The
  // Post after it, with no handler, raises the original error for the same record.
  ds->OnPostError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = TDataAction::daAbort; };
  ds->Append();
  EXPECT_THROW(ds->Post(), EAbort);
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  ds->OnPostError = nullptr;
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->Post(); }), "Names: Field 'NAME' must have a value");
}

TEST(DataSetEditing, ClearFieldsKeepsTheEditedRecord) {
  auto ds = MakeNames(3);
  ds->Next();
  ds->Edit();
  ds->ClearFields();
  EXPECT_TRUE(ds->FieldByName("NAME").IsNull());
  // Clearing empties the fields but not the identity of the record: the post overwrites row 2 and
  // gives 1, 22, 3, with no extra row.
  ds->FieldByName("ID").SetAsInteger(22);
  ds->Post();
  std::vector<int> ids;
  for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(CurrentId(*ds));
  EXPECT_EQ(ids, (std::vector<int>{1, 22, 3}));
}

// Edit and delete fail with a database error a given number of times before they succeed.
class FailingDataSet : public TMemoryDataSet {
public:
  int editFailures = 0;
  int deleteFailures = 0;

protected:
  void InternalEdit() override {
    // Starting at 1, the first call fails and the next goes through; below zero the counter no
    // longer matters.
    if (editFailures-- > 0) DatabaseError("record locked", this);
    TMemoryDataSet::InternalEdit();
  }
  void InternalDelete() override {
    if (deleteFailures-- > 0) DatabaseError("record locked", this);
    TMemoryDataSet::InternalDelete();
  }
};

TEST(DataSetEditing, EditAndDeleteErrorsAnswerFailAbortOrRetry) {
  // The same three answers for both operations. Fail passes the error on, abort raises EAbort
  // instead, and retry runs the operation again. The record count and the state show whether it
  // was finally carried out.
  struct Case {
    const char* what;
    bool deleting;
    TDataAction answer;
    String raised;
    int records;
    TDataSetState state;
  } cases[] = {
      {"edit, fail", false, TDataAction::daFail, "Names: record locked", 3, TDataSetState::dsBrowse},
      {"edit, abort", false, TDataAction::daAbort, "", 3, TDataSetState::dsBrowse},
      {"edit, retry", false, TDataAction::daRetry, "no error", 3, TDataSetState::dsEdit},
      {"delete, fail", true, TDataAction::daFail, "Names: record locked", 3, TDataSetState::dsBrowse},
      {"delete, abort", true, TDataAction::daAbort, "", 3, TDataSetState::dsBrowse},
      {"delete, retry", true, TDataAction::daRetry, "no error", 2, TDataSetState::dsBrowse},
  };
  for (const Case& c : cases) {
    auto ds = MakeNames<FailingDataSet>(3);
    (c.deleting ? ds->deleteFailures : ds->editFailures) = 1;
    int calls = 0;
    // One handler serves both events. It is called once per failure, so `calls` is 1 even for
    // retry, whose second attempt succeeds.
    TDataSetErrorEvent handler = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
      ++calls;
      action = c.answer;
    };
    (c.deleting ? ds->OnDeleteError : ds->OnEditError) = handler;
    // Catches Exception, since the abort answer raises something other than a database error.
    const String raised = RaisedMessage<Exception>([&] {
      if (c.deleting) {
        ds->Delete();
      } else {
        ds->Edit();
      }
    });
    EXPECT_EQ(raised, c.raised) << c.what;
    EXPECT_EQ(calls, 1) << c.what;
    EXPECT_EQ(ds->RecordCount(), c.records) << c.what;
    EXPECT_EQ(ds->State(), c.state) << c.what;
  }
}

TEST(DataSetEditing, WritingOutsideTheEditStateOrToAReadOnlyFieldRaises) {
  auto ds = MakeNames(2);
  // The state is checked first: while browsing, the message speaks of the data set. Once editing,
  // the read-only field itself refuses.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->FieldByName("ID").SetAsInteger(5); }),
            "Names: Dataset not in edit or insert mode");
  ds->FieldByName("ID").SetReadOnly(true);
  ds->Edit();
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->FieldByName("ID").SetAsInteger(5); }),
            "Names: Field 'ID' cannot be modified");
}

// ---------------------------------------------------------------- notifications

TEST(DataSetNotifications, SourceAndLinksHearChangesInOrder) {
  auto ds = MakeNames(3);
  TDataSource source(nullptr);
  // The source writes here at once, while the link keeps its own log that is appended at the end.
  // The expectation therefore fixes the order within each of them, not between the two.
  std::vector<String> log;
  source.OnDataChange = [&](TDataSource&, TField* f) {
    log.push_back("source DataChange " + (f != nullptr ? f->FieldName() : String("-")));
  };
  source.OnStateChange = [&](TDataSource& s) { log.push_back("source StateChange " + IntToStr(int(s.State()))); };
  RecordingLink link;
  // Connected before the source has a data set, so the link also hears the set arrive as its first
  // ActiveChanged.
  link.SetDataSource(&source);
  source.SetDataSet(ds.get());
  ds->Edit();
  ds->FieldByName("NAME").SetAsString("n");
  ds->Post();
  ds->DataEvent(TDataEvent::deLayoutChange);
  ds->Close();
  for (const String& line : link.log) log.push_back("link " + line);
  EXPECT_EQ(log, (std::vector<String>{
                     "source StateChange 1", "source DataChange -",   // joined an open data set
                     "source StateChange 2", "source DataChange -",   // edit: state, then the record
                     "source DataChange NAME",                        // the field
                     "source StateChange 1", "source DataChange -",   // post: state, resync
                     "source DataChange -",                           // layout
                     "source StateChange 0",                          // closed
                     "link ActiveChanged", "link EditingChanged", "link RecordChanged -", "link RecordChanged NAME",
                     "link EditingChanged", "link DataSetChanged active=0", "link LayoutChanged",
                     "link ActiveChanged"}));
}

TEST(DataSetNotifications, NestedDisableSendsOneDataSetChange) {
  Grid fixture(10, 1);
  auto& ds = fixture.ds;
  RecordingLink& link = fixture.link;
  // The calls nest: the first EnableControls still leaves one level disabled and sends nothing,
  // the second sends a single change for both moves.
  ds->DisableControls();
  ds->DisableControls();
  ds->Next();
  ds->Last();
  ds->EnableControls();
  EXPECT_TRUE(link.log.empty());
  ds->EnableControls();
  EXPECT_EQ(link.log, (std::vector<String>{"DataSetChanged active=0"}));
  ds->EnableControls(); // unbalanced: nothing
  EXPECT_EQ(link.log.size(), 1U);
}

// A data set keyed on ID, as an indexed table is: SetKey and EditKey edit the lookup key, GotoKey moves to it.
class KeyedDataSet : public TMemoryDataSet {
public:
  // Starts with an emptied key, while EditKey goes on with the values the key already has.
  void SetKey() { SetKeyBuffer(TKeyIndex::kiLookup, true); }
  void EditKey() { SetKeyBuffer(TKeyIndex::kiLookup, false); }
  const TKeyBuffer& LookupKey() { return KeyBuffer(TKeyIndex::kiLookup); }
  bool GotoKey() {
    // Ends a key edit that is still open, so that its values are in the key record before they are
    // read.
    CheckBrowseMode();
    TNativeBytes key;
    // A key field without a value ends the search here, and the set does not move.
    if (!ReadFieldData(LookupKey().Record.get(), FieldByName("ID"), key)) return false;
    // The key record holds native bytes, so they are turned into a variant for Locate, which does
    // the actual move.
    return Locate("ID", NativeToVariant(TFieldType::ftInteger, key), {});
  }
  bool FindKey(const std::vector<Variant>& values) {
    CheckBrowseMode();
    SetKeyFields(TKeyIndex::kiLookup, values);
    return GotoKey();
  }
  // Switched off to act as a set without an index: the field count is then 0.
  bool indexed = true;

protected:
  int IndexFieldCount() const override { return indexed ? 1 : 0; }
  bool GetIsIndexField(const TField& field) const override { return AnsiSameText(field.FieldName(), "ID"); }
  TField& GetIndexField(int index) const override {
    return index == 0 ? FieldByName("ID") : TMemoryDataSet::GetIndexField(index);
  }
};

TEST(DataSetNotifications, MasterScrollRefreshesTheDetailButNotInSetKey) {
  auto master = MakeNames<KeyedDataSet>(3);
  auto detail = MakeNames(2);
  TDataSource masterSource(nullptr);
  masterSource.SetDataSet(master.get());
  TMasterDataLink link(*detail);
  std::vector<int> seen;
  // Notes the master's ID at the moment of each notification, so the list shows both how often and
  // at which record the detail was told to refresh.
  link.OnMasterChange = [&](TDataLink&) { seen.push_back(CurrentId(*master)); };
  link.SetDataSource(&masterSource);
  link.SetFieldNames("ID");
  master->Next();
  master->Edit();
  master->FieldByName("NAME").SetAsString("not a master field");
  master->FieldByName("ID").SetAsInteger(20);
  master->Cancel();
  // Linking, the scroll, the edit (a whole-record change), the key field, the cancel; not the NAME change.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 20, 2}));
  seen.clear();
  // In the set-key state the fields show key values and not a master record, so even an explicit
  // record change must not reach the detail.
  master->SetKey();
  master->DataEvent(TDataEvent::deRecordChange);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { link.SetFieldNames("NOPE"); }), "Names: Field 'NOPE' not found");
  // The failed assignment leaves no field list behind, neither the unknown name nor the earlier
  // "ID".
  EXPECT_TRUE(link.Fields().empty());
}

TEST(DataSetNotifications, DisabledSourceIsInactiveForItsLinks) {
  Grid fixture(3, 1);
  auto& ds = fixture.ds;
  TDataSource& source = fixture.source;
  RecordingLink& link = fixture.link;
  // The data set itself stays open. Only the view through the source turns inactive, so the move
  // to the next row goes unheard by the link.
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source.State(), TDataSetState::dsInactive);
  link.log.clear();
  ds->Next();
  EXPECT_TRUE(link.log.empty());
  source.SetEnabled(true);
  EXPECT_TRUE(link.Active());
  EXPECT_EQ(source.State(), TDataSetState::dsBrowse);
}

TEST(DataSetNotifications, CircularLinkIsRefused) {
  class Detail : public TMemoryDataSet {
  public:
    TDataSource* source = nullptr;
    TDataSource* GetDataSource() const override { return source; }
  } detail;
  TDataSource s(nullptr);
  // `detail` now names `s` as its master source. Showing `detail` through the same source would
  // make it its own master, and SetDataSet has to refuse that.
  detail.source = &s;
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { s.SetDataSet(&detail); }), "Circular datalinks are not allowed");
}

// ---------------------------------------------------------------- keys

TEST(Keys, TheSetKeyStateEditsTheKeyNotTheRecord) {
  auto ds = MakeNames<KeyedDataSet>(5);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  RecordingLink link;
  link.SetDataSource(&source);
  link.SetBufferCount(3);
  ds->Next();
  link.log.clear();
  ds->SetKey();
  EXPECT_EQ(ds->State(), TDataSetState::dsSetKey);
  // While a key is edited the link sees a single row, the key record, although it asked for three
  // buffers.
  EXPECT_EQ(link.RecordCount(), 1);
  EXPECT_EQ(link.ActiveRecord(), 0);
  EXPECT_TRUE(ds->FieldByName("ID").IsNull());
  EXPECT_TRUE(ds->FieldByName("NAME").IsNull());
  ds->FieldByName("ID").SetAsInteger(4);
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 4);
  ds->Post();
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(ds->LookupKey().Modified);
  // Posting stores the key and brings the records back; it does not move the set or write to the
  // current row.
  EXPECT_EQ(CurrentId(*ds), 2); // the record under the key is untouched
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Name2");
  EXPECT_TRUE(ds->GotoKey());
  EXPECT_EQ(CurrentId(*ds), 4);
  // Entering shows the one key record, leaving the records again, then GotoKey's move.
  EXPECT_EQ(link.log, (std::vector<String>{"EditingChanged", "DataSetChanged active=0", "RecordChanged ID",
                                           "EditingChanged", "DataSetChanged active=1", "DataSetChanged active=1"}));
}

TEST(Keys, PostKeepsTheKeyAndCancelPutsTheEarlierOneBack) {
  auto ds = MakeNames<KeyedDataSet>(5);
  // Reads the stored key by opening it for editing and cancelling, which leaves the key and its
  // Modified flag as they were. 0 stands for a key without a value.
  auto keyId = [&] {
    ds->EditKey();
    const Variant id = ds->FieldByName("ID").Value();
    ds->Cancel();
    return id.IsNull() ? 0 : id.ToInteger();
  };
  // The key carries over from step to step: 3 is posted, a cancelled 5 falls back to 3, a 5 left
  // by scrolling is kept, and cancelling after ClearFields brings 5 back. SetKey posted without a
  // value leaves an empty, unmodified key.
  struct Step {
    const char* what;
    std::function<void()> action;
    int key;
    bool modified;
  } steps[] = {
      {"set and post", [&] { ds->SetKey(); ds->FieldByName("ID").SetAsInteger(3); ds->Post(); }, 3, true},
      {"edit and cancel", [&] { ds->EditKey(); ds->FieldByName("ID").SetAsInteger(5); ds->Cancel(); }, 3, true},
      {"edit and scroll", [&] { ds->EditKey(); ds->FieldByName("ID").SetAsInteger(5); ds->Next(); }, 5, true},
      {"clear and cancel", [&] { ds->EditKey(); ds->ClearFields(); ds->Cancel(); }, 5, true},
      {"set, nothing written", [&] { ds->SetKey(); ds->Post(); }, 0, false},
  };
  for (const Step& step : steps) {
    step.action();
    EXPECT_EQ(ds->State(), TDataSetState::dsBrowse) << step.what;
    EXPECT_EQ(keyId(), step.key) << step.what;
    EXPECT_EQ(ds->LookupKey().Modified, step.modified) << step.what;
  }
  // ClearFields in the set-key state cleared the key only.
  ds->First();
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Name1");
}

TEST(Keys, FindKeyFillsTheLookupKeyFromValues) {
  auto ds = MakeNames<KeyedDataSet>(5);
  // All cases share one set. The first moves it to ID 4, and the others must leave it there,
  // whether the key has no match or the call raises.
  struct Case {
    const char* what;
    std::vector<Variant> values;
    bool indexed;
    String raised;
    bool found;
    int id; // where the data set stands afterwards
  } cases[] = {
      {"found", {Variant(4)}, true, "no error", true, 4},
      {"not found", {Variant(9)}, true, "no error", false, 4},
      {"more values than key fields", {Variant(1), Variant(2)}, true, "Names: Field index out of range", false, 4},
      {"no index", {Variant(1)}, false, "Names: No fields defined for the current index", false, 4},
  };
  for (const Case& c : cases) {
    // With no index there are no key fields to fill, which raises before any search.
    ds->indexed = c.indexed;
    bool found = false;
    EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { found = ds->FindKey(c.values); }), c.raised) << c.what;
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(CurrentId(*ds), c.id) << c.what;
    EXPECT_EQ(ds->State(), TDataSetState::dsBrowse) << c.what;
    EXPECT_FALSE(ds->Modified()) << c.what;
  }
  ds->indexed = true;
  ds->FindKey({Variant(2)});
  EXPECT_EQ(ds->LookupKey().FieldCount, 1);
  EXPECT_TRUE(ds->LookupKey().Modified);
}

TEST(Keys, OnlyKeyFieldsTakeValuesInTheSetKeyState) {
  auto ds = MakeNameDefs<KeyedDataSet>();
  ds->CreateFields();
  AddField(*ds, TFieldKind::fkCalculated, TFieldType::ftInteger, 0, "CALC");
  ds->Open();
  // Read-only protects the record, not the key: the first case below still writes ID, and after
  // the post the field refuses changes again.
  ds->FieldByName("ID").SetReadOnly(true);
  // The count of key fields belongs to a key being edited, so asking for it while browsing raises.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->KeyFieldCount(); }),
            "Names: Dataset not in edit or insert mode");
  ds->SetKey();
  struct Case {
    const char* field;
    bool canModify;
    String raised;
  } cases[] = {
      {"ID", true, "no error"}, // read-only fields still take key values
      {"NAME", false, "Names: Field 'NAME' is not in the current index"},
      {"CALC", false, "Names: Field 'CALC' is not in the current index"},
  };
  for (const Case& c : cases) {
    TField& field = ds->FieldByName(c.field);
    EXPECT_EQ(field.CanModify(), c.canModify) << c.field;
    EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { field.SetAsInteger(7); }), c.raised) << c.field;
  }
  // Sets how many key fields take part; posting has to carry the number into the stored key.
  ds->SetKeyFieldCount(1);
  EXPECT_EQ(ds->KeyFieldCount(), 1);
  ds->Post();
  EXPECT_EQ(ds->LookupKey().FieldCount, 1);
  EXPECT_FALSE(ds->FieldByName("ID").CanModify());
}

// ---------------------------------------------------------------- fields

TEST(Fields, ValuesPerType) {
  TMemoryDataSet ds;
  // `text` is the plain value and `display` what a control shows: they differ for currency, which
  // gets its sign and two decimals, and for BLOB types, which show their kind. `kind` is the
  // variant type read back, which need not be the one written: -12 goes in as an integer and comes
  // out as varSmallint, and bytes go in as a string and come out as an array.
  struct Case {
    TFieldType type;
    int size;
    Variant value;
    String text;
    String display;
    TVarType kind;
  } cases[] = {
      {TFieldType::ftString, 10, Variant("abc"), "abc", "abc", varString},
      {TFieldType::ftFixedChar, 4, Variant("ab"), "ab", "ab", varString},
      {TFieldType::ftSmallint, 0, Variant(-12), "-12", "-12", varSmallint},
      {TFieldType::ftInteger, 0, Variant(123456), "123456", "123456", varInteger},
      {TFieldType::ftWord, 0, Variant(65535), "65535", "65535", varInteger},
      {TFieldType::ftAutoInc, 0, Variant(7), "7", "7", varInteger},
      {TFieldType::ftLargeint, 0, Variant(std::int64_t{1} << 40), "1099511627776", "1099511627776", varInt64},
      {TFieldType::ftBoolean, 0, Variant(true), "True", "True", varBoolean},
      {TFieldType::ftFloat, 0, Variant(2.5), "2.5", "2.5", varDouble},
      {TFieldType::ftCurrency, 0, Variant(2.5), "2.5", "$2.50", varDouble},
      {TFieldType::ftBCD, 0, Variant(Currency::FromExtended(1.25)), "1.25", "1.25", varCurrency},
      {TFieldType::ftDate, 0, Variant::FromDate(TDateTime{45000.0}), "3/15/2023", "3/15/2023", varDate},
      {TFieldType::ftTime, 0, Variant::FromDate(TDateTime{0.5}), "12:00:00 PM", "12:00:00 PM", varDate},
      {TFieldType::ftDateTime, 0, Variant::FromDate(TDateTime{45000.5}), "3/15/2023 12:00:00 PM",
       "3/15/2023 12:00:00 PM", varDate},
      {TFieldType::ftMemo, 0, Variant("long text"), "long text", "(MEMO)", varString},
      {TFieldType::ftBlob, 0, Variant("\x01\x02"), "\x01\x02", "(BLOB)", varString},
      {TFieldType::ftGraphic, 0, Variant("img"), "img", "(GRAPHIC)", varString},
      {TFieldType::ftFmtMemo, 0, Variant("rtf"), "rtf", "(FMTMEMO)", varString},
      {TFieldType::ftTypedBinary, 0, Variant("tb"), "tb", "(TYPEDBINARY)", varString},
      {TFieldType::ftBytes, 4, Variant("abcd"), "abcd", "abcd", varArray | varInteger},
      {TFieldType::ftVarBytes, 8, Variant("xy"), "xy", "xy", varArray | varInteger},
  };
  // Naming the fields after the type codes gives each case a name of its own.
  for (const Case& c : cases) ds.FieldDefs().Add("F" + IntToStr(int(c.type)), c.type, c.size);
  ds.Open();
  ds.Append();
  for (const Case& c : cases) {
    TField& field = ds.FieldByName("F" + IntToStr(int(c.type)));
    EXPECT_EQ(field.AsString(), "") << field.ClassName();
    EXPECT_TRUE(field.IsNull()) << field.ClassName();
    // Starts with a value, so IsNull afterwards shows that the call really wrote Null into it.
    Variant null(1);
    EXPECT_EQ(field.DisplayTextAndValue(null), field.DisplayText()) << field.ClassName();
    EXPECT_TRUE(null.IsNull()) << field.ClassName();
    field.SetValue(c.value);
  }
  ds.Post();
  for (const Case& c : cases) {
    // The small "f" is deliberate: names are found without regard to case.
    TField& field = ds.FieldByName("f" + IntToStr(int(c.type)));
    EXPECT_EQ(field.DataType(), c.type);
    EXPECT_EQ(field.AsString(), c.text) << field.ClassName();
    EXPECT_EQ(field.DisplayText(), c.display) << field.ClassName();
    EXPECT_EQ(VarType(field.Value()), c.kind) << field.ClassName();
    Variant value;
    EXPECT_EQ(field.DisplayTextAndValue(value), c.display) << field.ClassName();
    EXPECT_EQ(VarType(value), c.kind) << field.ClassName();
    if ((c.kind & varArray) == 0) {  // arrays do not compare
      EXPECT_TRUE(value == field.Value()) << field.ClassName();
    }
  }
  // Text is what an editor works on, so it gives the memo's content where DisplayText gives
  // "(MEMO)".
  EXPECT_EQ(ds.FieldByName("F" + IntToStr(int(TFieldType::ftMemo))).Text(), "long text");
}

TEST(Fields, OpeningWithAFieldOfTheWrongTypeFailsAndLeavesTheSetClosed) {
  TMemoryDataSet ds;
  ds.SetName("Calls");
  ds.FieldDefs().Add("ID", TFieldType::ftInteger);
  // Clashes with the definition of the same name, which is an integer.
  TField& wrong = CreateFieldOfType(ds, TFieldType::ftString, 10, "ID");
  wrong.SetDataSet(&ds);
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds.Open(); }),
            "Calls: Type mismatch for field 'ID', expecting: ftString actual: ftInteger");
  EXPECT_FALSE(ds.Active());
  // Deleting the field takes it out of the set, so the second Open finds no field objects and
  // makes its own from the definitions.
  delete &wrong;
  ds.Open();
  EXPECT_EQ(ds.FieldByName("ID").DataType(), TFieldType::ftInteger);
  EXPECT_TRUE(ds.DefaultFields());
}

TEST(Fields, RecordsPast64KBKeepTheirLastFieldAndCalculatedSlot) {
  TMemoryDataSet ds;
  // 65,530 characters together with the integer and the calculated slot take the record past
  // 65,536 bytes, so a size or an offset cut to 16 bits would wrap and show up in the fields
  // behind the text.
  ds.FieldDefs().Add("TEXT", TFieldType::ftString, 65530);
  ds.FieldDefs().Add("N", TFieldType::ftInteger);
  ds.CreateFields();
  TField& calc = AddField(ds, TFieldKind::fkCalculated, TFieldType::ftInteger, 0, "C");
  ds.OnCalcFields = [](TDataSet& d) { d.FieldByName("C").SetAsInteger(d.FieldByName("N").AsInteger() + 1); };
  ds.Open();
  EXPECT_GT(ds.RecordSize(), 65536U);
  ds.Append();
  ds.FieldByName("TEXT").SetAsString(String(65530, 'x'));
  ds.FieldByName("N").SetAsInteger(41);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("N").AsInteger(), 41);
  EXPECT_EQ(calc.AsInteger(), 42);
  EXPECT_EQ(ds.FieldByName("TEXT").AsString().size(), 65530U);
}

TEST(Fields, RowsSurviveReopeningOnlyWithTheSameDefinitions) {
  auto ds = MakeNames(3);
  ds->Close();
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 3);
  ds->Close();
  // Reopening with unchanged definitions kept the three rows. Shrinking NAME from 20 to 4 changes
  // the record layout, and the old rows are dropped.
  ds->FieldDefs().Item(1).SetSize(4);
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 0);
}

TEST(Fields, DisplayTextFollowsTheFormatSettings) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("F", TFieldType::ftFloat);
  ds.FieldDefs().Add("D", TFieldType::ftDate);
  ds.Open();
  ds.Append();
  ds.FieldByName("F").SetAsFloat(2.5);
  ds.FieldByName("D").SetAsDateTime(TDateTime{45000.0});
  ds.Post();
  const TFormatSettings saved = DefaultFormatSettings();
  TFormatSettings german = saved;
  german.DecimalSeparator = ',';
  german.DateSeparator = '.';
  // The slash stands for the date separator, so the result has dots: 15.03.2023.
  german.ShortDateFormat = "dd/MM/yyyy";
  SetDefaultFormatSettings(german);
  const String floatText = ds.FieldByName("F").DisplayText();
  const String dateText = ds.FieldByName("D").DisplayText();
  // Restored before the checks, so the changed defaults do not reach the tests that follow.
  SetDefaultFormatSettings(saved);
  EXPECT_EQ(floatText, "2,5");
  EXPECT_EQ(dateText, "15.03.2023");
}

TEST(Fields, TextEventsAndDisplayFormats) {
  auto ds = MakeNames(2);
  TField& id = ds->FieldByName("id");
  // `display` tells the two uses apart: "#1" for showing and "1" for editing.
  id.OnGetText = [](TField& f, String& text, bool display) {
    text = (display ? "#" : "") + IntToStr(f.AsInteger());
  };
  EXPECT_EQ(id.DisplayText(), "#1");
  EXPECT_EQ(id.Text(), "1");
  Variant value;
  // The text comes from the handler while `value` receives the field's own value, the integer 1.
  EXPECT_EQ(id.DisplayTextAndValue(value), "#1");
  EXPECT_EQ(value.ToInteger(), 1);
  // Takes over the conversion from text: "4" is stored as 40.
  id.OnSetText = [](TField& f, const String& text) { f.SetAsInteger(StrToInt(text) * 10); };
  ds->Edit();
  id.SetText("4");
  EXPECT_EQ(id.AsInteger(), 40);
  ds->Cancel();
  id.OnGetText = nullptr;
  // The format applies to the shown text only; the text for editing stays "1".
  static_cast<TIntegerField&>(id).SetDisplayFormat("000");
  EXPECT_EQ(id.DisplayText(), "001");
  EXPECT_EQ(id.Text(), "1");
  EXPECT_EQ(id.DisplayTextAndValue(value), "001");
  EXPECT_EQ(value.ToInteger(), 1);
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->FieldByName("MISSING"); }), "Names: Field 'MISSING' not found");
  EXPECT_EQ(ds->GetFieldList("name;ID").size(), 2U);
  // Several names give an array in the order asked for, so index 1 is NAME.
  const Variant both = ds->FieldValues("ID;NAME");
  EXPECT_EQ(VarToStr(both[1]), "Name1");
}

TEST(Fields, ValidateSeesTheValueBeforeItIsWritten) {
  auto ds = MakeNames(1);
  // Raising here stops the write: the field keeps 1 and the record does not count as modified.
  ds->FieldByName("ID").OnValidate = [](TField&) { DatabaseError("bad value"); };
  ds->Edit();
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->FieldByName("ID").SetAsInteger(9); }), "bad value");
  EXPECT_EQ(ds->FieldByName("ID").AsInteger(), 1);
  EXPECT_FALSE(ds->Modified());
}

TEST(Fields, StringsLongerThanTheFieldAreCut) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("S", TFieldType::ftString, 3);
  ds.FieldDefs().Add("N", TFieldType::ftInteger);
  ds.Open();
  ds.Append();
  ds.FieldByName("S").SetAsString("abcdefgh");
  // The integer lies behind the three-character text; 77 coming back shows that the five surplus
  // characters did not run into it.
  ds.FieldByName("N").SetAsInteger(77);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("S").AsString(), "abc");
  EXPECT_EQ(ds.FieldByName("N").AsInteger(), 77);
}

TEST(Fields, OldAndNewValuesFollowTheEdit) {
  auto ds = MakeNames(3);
  ds->Next();
  TField& name = ds->FieldByName("NAME");
  auto text = [](const Variant& v) { return v.IsNull() ? String("NULL") : VarToStr(v); };
  // The steps continue from one another. During an edit the old value stays what was stored and
  // the new one follows the writes; a post makes both equal; a new record has no old value; a
  // cancel returns both to the stored "Y", as does an insert that OnNewRecord refuses.
  struct Step {
    const char* what;
    std::function<void()> action;
    const char* oldValue;
    const char* newValue;
  } steps[] = {
      {"browsing", [] {}, "Name2", "Name2"},
      {"edited", [&] { ds->Edit(); name.SetAsString("X"); }, "Name2", "X"},
      {"new value written", [&] { name.SetNewValue(Variant("Y")); }, "Name2", "Y"},
      {"posted", [&] { ds->Post(); }, "Y", "Y"},
      {"inserted", [&] { ds->Insert(); name.SetAsString("Z"); }, "NULL", "Z"},
      {"cancelled", [&] { ds->Cancel(); }, "Y", "Y"},
      {"edited, cancelled", [&] { ds->Edit(); name.SetAsString("W"); ds->Cancel(); }, "Y", "Y"},
      {"new record refused by OnNewRecord",
       [&] {
         ds->OnNewRecord = [](TDataSet& d) { DatabaseError("no new records", &d); };
         EXPECT_THROW(ds->Insert(), EDatabaseError);
         ds->OnNewRecord = nullptr;
       },
       "Y", "Y"},
  };
  for (const Step& step : steps) {
    step.action();
    EXPECT_EQ(text(name.OldValue()), step.oldValue) << step.what;
    EXPECT_EQ(text(name.NewValue()), step.newValue) << step.what;
    EXPECT_EQ(name.AsString(), step.newValue) << step.what;
  }
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { name.SetNewValue(Variant("V")); }),
            "Names: Dataset not in edit or insert mode");
  ds->Edit();
  // The old value is there to be read; writing it raises even in the edit state.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->SetStateFieldValue(TDataSetState::dsOldValue, name, Variant("V")); }),
            "Names: Field 'NAME' cannot be modified");
  // A new value alone still makes the record modified: moving on posts it.
  name.SetNewValue(Variant("V"));
  ds->Next();
  ds->Prior();
  EXPECT_EQ(name.AsString(), "V");
}

TEST(Fields, OldAndNewValuesOfABlob) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("NOTE", TFieldType::ftMemo);
  ds.Open();
  ds.Append();
  ds.FieldByName("NOTE").SetAsString("before");
  ds.Post();
  TField& note = ds.FieldByName("NOTE");
  ds.Edit();
  note.SetAsString("after");
  EXPECT_EQ(VarToStr(note.OldValue()), "before");
  EXPECT_EQ(VarToStr(note.NewValue()), "after");
  // Replaces the text written during the edit, so this is what the post stores and what then reads
  // as the old value.
  note.SetNewValue(Variant("newer"));
  ds.Post();
  EXPECT_EQ(VarToStr(note.OldValue()), "newer");
  ds.Append();
  // A new record has neither an old nor a new BLOB value, although the row before it has one.
  EXPECT_TRUE(note.OldValue().IsNull());
  EXPECT_TRUE(note.NewValue().IsNull());
}

TEST(CalculatedFields, InternallyCalculatedFieldsAreStoredWhenPosted) {
  TMemoryDataSet ds;
  ds.SetName("Calls");
  ds.FieldDefs().Add("NAME", TFieldType::ftString, 20);
  ds.FieldDefs().Add("LEN", TFieldType::ftInteger);
  // Turns LEN into a field that is computed and also stored with the record, unlike UPPER, which
  // is only calculated.
  ds.FieldDefs().Item(1).SetInternalCalcField(true);
  ds.CreateFields();
  TField& upper = AddField(ds, TFieldKind::fkCalculated, TFieldType::ftString, 20, "UPPER");
  std::vector<TDataSetState> states;
  ds.OnCalcFields = [&](TDataSet& d) {
    states.push_back(d.State());
    const String name = d.FieldByName("NAME").AsString();
    // The handler runs in two kinds of pass. LEN may be written only in the one made for posting;
    // in the ordinary pass the write would raise, as the end of this test shows.
    if (d.State() == TDataSetState::dsInternalCalc) d.FieldByName("LEN").SetAsInteger(int(name.size()));
    d.FieldByName("UPPER").SetAsString(AnsiUpperCase(name));
  };
  ds.Open();
  ASSERT_EQ(ds.FieldByName("LEN").FieldKind(), TFieldKind::fkInternalCalc);
  ds.Append();
  ds.FieldByName("NAME").SetAsString("abc");
  EXPECT_TRUE(ds.FieldByName("LEN").IsNull()); // computed when posted, not on every change
  EXPECT_EQ(upper.AsString(), "ABC");
  ds.Post();
  EXPECT_EQ(ds.FieldByName("LEN").AsInteger(), 3);
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("abcdef");
  ds.Post();
  ds.First();
  // Moving to the row again shows the stored result: the post recomputed 3 for "abc" to 6 for
  // "abcdef".
  EXPECT_EQ(ds.FieldByName("LEN").AsInteger(), 6);
  EXPECT_NE(std::find(states.begin(), states.end(), TDataSetState::dsInternalCalc), states.end());
  // While the calculated fields of a record are computed, data fields take no values.
  ds.OnCalcFields = [](TDataSet& d) { d.FieldByName("LEN").SetAsInteger(0); };
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds.Refresh(); }), "Calls: Dataset not in edit or insert mode");
}

// ---------------------------------------------------------------- calculated and lookup fields

TEST(CalculatedFields, RecomputedIntoTheirSlotsOnScroll) {
  auto ds = MakeNameDefs();
  ds->CreateFields();
  TField& doubled = AddField(*ds, TFieldKind::fkCalculated, TFieldType::ftInteger, 0, "DOUBLED");
  ds->OnCalcFields = [](TDataSet& d) {
    d.FieldByName("DOUBLED").SetAsInteger(d.FieldByName("ID").AsInteger() * 2);
  };
  ds->Open();
  // Four bytes for the integer and one more byte for the slot.
  EXPECT_EQ(ds->CalcFieldsSize(), 5U);
  for (int i = 1; i <= 4; ++i) {
    ds->Append();
    ds->FieldByName("ID").SetAsInteger(i);
    EXPECT_EQ(doubled.AsInteger(), i * 2); // a field change recomputes
    ds->Post();
  }
  ds->First();
  ds->MoveBy(2);
  EXPECT_EQ(doubled.AsInteger(), 6);
  ds->Prior();
  EXPECT_EQ(doubled.AsInteger(), 4);
  // Lookup can return a calculated field of a row that is not current: ID 4 gives 8 while the set
  // stands on ID 2.
  EXPECT_EQ(ds->Lookup("ID", Variant(4), "DOUBLED").ToInteger(), 8);
}

TEST(LookupFields, ReadThroughTheLookupDataSet) {
  auto names = MakeNames(5);
  auto calls = std::make_unique<TMemoryDataSet>();
  TField& who = AddCallerLookup(*calls, names.get());
  calls->Open();
  // Caller 3 exists among the five names and 9 does not, so the second row shows that a lookup
  // without a match reads as Null.
  for (int caller : {3, 9}) {
    calls->Append();
    calls->FieldByName("CALLER").SetAsInteger(caller);
    calls->Post();
  }
  calls->First();
  EXPECT_EQ(who.AsString(), "Name3");
  calls->Next();
  EXPECT_TRUE(who.IsNull());
  EXPECT_EQ(CurrentId(*names), 1); // the lookup does not move the lookup data set
}

// ---------------------------------------------------------------- filters and search

TEST(Filters, OnFilterRecordAndFind) {
  auto ds = MakeNames(10);
  // Accepts 3, 6 and 9. Setting the handler alone hides nothing until Filtered is switched on.
  ds->SetOnFilterRecord([](TDataSet& d, bool& accept) { accept = d.FieldByName("ID").AsInteger() % 3 == 0; });
  // Not filtered: navigation sees every row, Find uses the filter.
  EXPECT_EQ(ds->RecordCount(), 10);
  EXPECT_TRUE(ds->FindFirst());
  EXPECT_EQ(CurrentId(*ds), 3);
  EXPECT_TRUE(ds->FindNext());
  EXPECT_EQ(CurrentId(*ds), 6);
  EXPECT_TRUE(ds->FindLast());
  EXPECT_EQ(CurrentId(*ds), 9);
  // No accepted row follows 9, so this reports false, and FindPrior goes on to 6. The plain Next
  // after it steps to 7, a row the filter would reject.
  EXPECT_FALSE(ds->FindNext());
  EXPECT_TRUE(ds->FindPrior());
  EXPECT_EQ(CurrentId(*ds), 6);
  ds->Next();
  EXPECT_EQ(CurrentId(*ds), 7);

  ds->SetFiltered(true);
  // Switching the filter on moves to the first accepted row, since row 7 is no longer visible.
  EXPECT_EQ(CurrentId(*ds), 3);
  EXPECT_EQ(ds->RecordCount(), 3);
  std::vector<int> ids;
  for (ds->First(); !ds->Eof(); ds->Next()) ids.push_back(CurrentId(*ds));
  EXPECT_EQ(ids, (std::vector<int>{3, 6, 9}));
  // Record numbers now count the visible rows: the second of 3, 6, 9 is ID 6.
  ds->SetRecNo(2);
  EXPECT_EQ(CurrentId(*ds), 6);
  EXPECT_FALSE(ds->IsSequenced());
  // Row 4 exists but is hidden, so a search cannot reach it until the filter is off again.
  EXPECT_FALSE(ds->Locate("ID", Variant(4), {}));
  ds->SetFiltered(false);
  EXPECT_TRUE(ds->Locate("ID", Variant(4), {}));
}

TEST(Filters, AFilterTextIsRefusedRatherThanIgnored) {
  auto ds = MakeNames(3);
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->SetFilter("ID > 1"); }),
            "Names: Filter texts are not supported; use OnFilterRecord");
  // The refused text is not kept. With Filtered on and no handler set, every row still passes.
  EXPECT_EQ(ds->Filter(), "");
  ds->SetFilter("");
  ds->SetFiltered(true);
  EXPECT_EQ(ds->RecordCount(), 3);
}

// Reads records straight from the data set's cursor.
class ReadingDataSet : public TMemoryDataSet {
public:
  // Opens the protected GetRecord to the test and reads into the scratch buffer, so the ring of
  // shown records is not filled by it.
  TGetResult Read(TGetMode mode, bool doCheck) { return GetRecord(TempBuffer(), mode, doCheck); }
  void Home() { InternalFirst(); }
};

TEST(Filters, GetRecordRaisesOnlyWhenAskedToCheck) {
  auto ds = MakeNames<ReadingDataSet>(3);
  // Captured by reference: one of the cases turns it on in the middle of the table, and the rest
  // of the test depends on it staying on. The order of the cases matters.
  bool hideTwo = false;
  ds->SetOnFilterRecord([&](TDataSet& d, bool& accept) { accept = !(hideTwo && CurrentId(d) == 2); });
  ds->SetFiltered(true);
  // `check` decides between the error result and an exception when the current row cannot be read.
  // Running off either end is an ordinary answer, grBOF or grEOF, and raises nothing even when
  // checking.
  struct Case {
    const char* what;
    std::function<void()> place;
    TGetMode mode;
    bool check;
    TGetResult result;
    String raised;
  } cases[] = {
      {"current row", [&] { ds->SetRecNo(2); ds->UpdateCursorPos(); }, TGetMode::gmCurrent, true, TGetResult::grOK,
       "no error"},
      {"before the first, unchecked", [&] { ds->Home(); }, TGetMode::gmCurrent, false, TGetResult::grError,
       "no error"},
      {"before the first, checked", [&] { ds->Home(); }, TGetMode::gmCurrent, true, TGetResult::grError,
       "Names: Record not found"},
      {"prior from the first", [&] { ds->Home(); }, TGetMode::gmPrior, true, TGetResult::grBOF, "no error"},
      {"next past the last", [&] { ds->Last(); ds->UpdateCursorPos(); }, TGetMode::gmNext, true,
       TGetResult::grEOF, "no error"},
      {"filtered out, unchecked", [&] { ds->SetRecNo(2); ds->UpdateCursorPos(); hideTwo = true; },
       TGetMode::gmCurrent, false, TGetResult::grError, "no error"},
      {"filtered out, checked", [&] { ds->UpdateCursorPos(); }, TGetMode::gmCurrent, true, TGetResult::grError,
       "Names: Record not found"},
  };
  for (const Case& c : cases) {
    c.place();
    // When Read raises, nothing is assigned, so this starting value is what the checked cases
    // compare with.
    TGetResult result = TGetResult::grError;
    EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { result = ds->Read(c.mode, c.check); }), c.raised) << c.what;
    EXPECT_EQ(result, c.result) << c.what;
  }
  // A record the filter now hides is given up quietly by a centring resync, not by an exact one.
  EXPECT_EQ(RaisedMessage<EDatabaseError>([&] { ds->Resync(TResyncMode{TResyncModeItem::rmExact}); }),
            "Names: Record not found");
  ds->Resync(TResyncMode{TResyncModeItem::rmCenter});
  // The centring resync settles on another visible row.
  EXPECT_NE(CurrentId(*ds), 2);
}

TEST(Locate, CaseInsensitiveAndPartial) {
  auto ds = MakeNames(12);
  struct Case {
    const char* key;
    TLocateOptions options;
    int id; // 0: not found
  } cases[] = {
      {"Name7", {}, 7},
      {"name7", {}, 0},
      {"name7", {TLocateOption::loCaseInsensitive}, 7},
      {"Name1", {TLocateOption::loPartialKey}, 1},
      {"NAME1", {TLocateOption::loPartialKey, TLocateOption::loCaseInsensitive}, 1},
      {"Name12", {TLocateOption::loPartialKey}, 12},
      {"Name", {}, 0},
  };
  for (const Case& c : cases) {
    // Each search starts from the last row, so a failed one can be seen to leave the set on ID 12,
    // and a successful one to find rows that lie before it.
    ds->Last();
    const bool found = ds->Locate("NAME", Variant(c.key), c.options);
    EXPECT_EQ(found, c.id != 0) << c.key;
    EXPECT_EQ(CurrentId(*ds), c.id != 0 ? c.id : 12) << c.key;
  }
  // All listed fields have to match in the same row: 5 with "Name5" does, 5 with "Name6" does not.
  EXPECT_TRUE(ds->Locate("ID;NAME", VarArrayOf({Variant(5), Variant("Name5")}), {}));
  EXPECT_FALSE(ds->Locate("ID;NAME", VarArrayOf({Variant(5), Variant("Name6")}), {}));
  EXPECT_EQ(VarToStr(ds->Lookup("ID", Variant(11), "NAME")), "Name11");
  EXPECT_TRUE(ds->Lookup("ID", Variant(99), "NAME").IsNull());
}

// ---------------------------------------------------------------- BLOB streams

TEST(BlobStream, WrittenStreamMarksTheFieldAndPostsWithIt) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("ID", TFieldType::ftInteger);
  ds.FieldDefs().Add("NOTE", TFieldType::ftMemo);
  ds.Open();
  for (int i = 1; i <= 2; ++i) {
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(i);
    ds.Post();
  }
  ds.First();
  auto& note = static_cast<TBlobField&>(ds.FieldByName("NOTE"));
  ds.Edit();
  {
    // Needs the edit state; the same call at the end of the test, while browsing, raises.
    auto stream = ds.CreateBlobStream(note, TBlobStreamMode::bmWrite);
    stream->WriteBuffer("hello", 5);
  }
  EXPECT_TRUE(note.Modified());
  EXPECT_TRUE(ds.Modified());
  EXPECT_EQ(note.AsString(), "hello");
  ds.Post();
  EXPECT_FALSE(note.Modified());
  ds.Next();
  // The text belongs to the first row only; the second was never given one.
  EXPECT_TRUE(note.IsNull());
  ds.First();
  TMemoryStream out;
  note.SaveToStream(out);
  EXPECT_EQ(String(reinterpret_cast<const char*>(out.Memory()), out.Size()), "hello");

  ds.Edit();
  TMemoryStream in;
  in.WriteBuffer("other", 5);
  // The stream stands behind its five characters after the write, and the field still takes all of
  // them.
  note.LoadFromStream(in);
  EXPECT_EQ(note.AsString(), "other");
  // Gives up the loaded text and clears the field's modified mark along with it.
  ds.Cancel();
  EXPECT_EQ(note.AsString(), "hello");
  EXPECT_FALSE(note.Modified());
  EXPECT_THROW(ds.CreateBlobStream(note, TBlobStreamMode::bmWrite), EDatabaseError);
}

// ---------------------------------------------------------------- field data link

class Editor {
public:
  // Plays an edit control: the link tells it when to refresh `shown`, and asks it to hand `shown`
  // back when the record is about to be written.
  TFieldDataLink link;
  String shown;
  int editingChanges = 0;
  // The handlers are in place before source and field are set, so the first value reaches `shown`
  // during construction. They hold `this`, so an Editor must not be moved or copied.
  explicit Editor(TDataSource& source) {
    link.OnDataChange = [this](TFieldDataLink& l) { shown = l.Field() != nullptr ? l.Field()->Text() : ""; };
    link.OnEditingChange = [this](TFieldDataLink&) { ++editingChanges; };
    link.OnUpdateData = [this](TFieldDataLink& l) { l.Field()->SetText(shown); };
    link.SetDataSource(&source);
    link.SetFieldName("NAME");
  }
};

TEST(FieldDataLink, FollowsTheRecordEditsAndWrites) {
  auto ds = MakeNames(3);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  Editor editor(source);
  EXPECT_EQ(editor.shown, "Name1");
  ds->Next();
  EXPECT_EQ(editor.shown, "Name2");

  EXPECT_TRUE(editor.link.Edit());
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  EXPECT_EQ(editor.editingChanges, 1);
  editor.shown = "Typed";
  // Marks the control's text as changed. Without this the link has no reason to ask for it when
  // the record is posted.
  editor.link.Modified();
  ds->Post(); // UpdateRecord asks the control for its text
  EXPECT_EQ(ds->FieldByName("NAME").AsString(), "Typed");

  // With automatic editing off, a control can no longer start an edit: the call reports false and
  // the set goes on browsing.
  source.SetAutoEdit(false);
  EXPECT_FALSE(editor.link.Edit());
  EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
  editor.link.SetReadOnly(true);
  EXPECT_FALSE(editor.link.CanModify());
}

TEST(FieldDataLink, ForgetsAFieldThatIsFreed) {
  auto ds = MakeNames(3);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  Editor editor(source);
  auto detail = MakeNames(1);
  TMasterDataLink master(*detail);
  master.SetDataSource(&source);
  // This second link holds a list of fields, so the test covers both a link with one field and one
  // with several.
  master.SetFieldNames("ID;NAME");
  ASSERT_EQ(master.Fields().size(), 2U);
  // Gives the editor an outdated text, so a change proves that it was told when its field went
  // away.
  editor.shown = "stale";
  delete &ds->FieldByName("NAME");
  EXPECT_EQ(editor.link.Field(), nullptr);
  EXPECT_EQ(editor.shown, "");
  // The list loses the freed field and keeps the other.
  EXPECT_EQ(master.Fields(), std::vector<TField*>{&ds->FieldByName("ID")});
  // Scrolling and editing reach both links again: neither may touch the freed field.
  ds->Next();
  EXPECT_FALSE(editor.link.Edit());
  EXPECT_FALSE(editor.link.CanModify());
  ds->Edit();
  ds->FieldByName("ID").SetAsInteger(20);
  ds->Post();
  EXPECT_EQ(editor.shown, "");
}

TEST(LookupFields, ALookupDataSetFreedFirstIsForgotten) {
  auto names = MakeNames(2);
  TMemoryDataSet calls;
  TField& who = AddCallerLookup(calls, names.get());
  // Frees the lookup set while `who` still refers to it; the field must drop the reference, and
  // later reads give Null instead of reaching for it.
  names.reset();
  EXPECT_EQ(who.LookupDataSet(), nullptr);
  calls.Open();
  calls.Append();
  calls.FieldByName("CALLER").SetAsInteger(1);
  calls.Post();
  EXPECT_TRUE(who.IsNull());
}

} // namespace
} // namespace qv

namespace qv {
namespace {

// A link whose control takes the focus for one field name and records every field it is offered.
class FocusLink : public TDataLink {
public:
  // Connects at construction, so the order in which links are declared is the order in which they
  // join the source.
  FocusLink(TDataSource& source, String takes) : takes_(std::move(takes)) { SetDataSource(&source); }
  std::vector<String> offered;

protected:
  void FocusControl(TField*& field) override {
    offered.push_back(field != nullptr ? field->FieldName() : String("-"));
    // Setting the referenced pointer to null marks the field as taken and keeps it from being
    // offered to further links.
    if (field != nullptr && field->FieldName() == takes_) field = nullptr;
  }

private:
  String takes_;
};

TEST(FieldFocusControl, LinksHearOfTheFieldUntilOneTakesIt) {
  auto ds = MakeNames(2);
  TDataSource source(nullptr);
  source.SetDataSet(ds.get());
  // Links hear of events newest first.
  FocusLink later(source, "ID");
  FocusLink first(source, "NAME");
  // The newer link is asked first and takes NAME, so the older one hears nothing. For ID the newer
  // one declines and the request passes on.
  ds->FieldByName("NAME").FocusControl();
  EXPECT_EQ(first.offered, std::vector<String>{"NAME"});
  EXPECT_TRUE(later.offered.empty());
  ds->FieldByName("ID").FocusControl();
  EXPECT_EQ(first.offered, (std::vector<String>{"NAME", "ID"}));
  EXPECT_EQ(later.offered, std::vector<String>{"ID"});
  // Nobody hears while the controls are disabled.
  ds->DisableControls();
  ds->FieldByName("ID").FocusControl();
  ds->EnableControls();
  // Still the one offer from before: the call made while the controls were disabled was not
  // delivered later.
  EXPECT_EQ(later.offered.size(), 1u);
  // The base link handles no action.
  EXPECT_FALSE(first.ExecuteAction(&source));
  EXPECT_FALSE(first.UpdateAction(&source));
}

} // namespace
} // namespace qv
