// The table component as a data set: opening, index selection, keys, ranges, synchronising two tables, and the
// phone book's master/detail link of qvnumbers to qvnames.
#include <sys/stat.h>

#include "engine/datasets/tests/table_fixture.h"
#include "platform/rtl/lists.h"

namespace novrix::testing {
namespace {

// Drives table objects through their public interface and compares the rows, field values, error
// texts and flags that result. The fixture's Created builds a table from a Define function, Table
// gives a further object for a name, and AddName and AddNumber post the rows. Row order is read
// back as one comma-separated string from Rows, so a single comparison shows both which records
// are visible and which index orders them. The cases derived from NumbersTest start with a filled
// but closed qvnumbers, because the index has to be chosen before the open in several of them.
// Master/detail cases link tables through local data sources and unlink them before those sources
// go out of scope.
void AddName(TNOVRIXTable& names, const std::string& name) {
  names.Append();
  names.FieldByName("NAME").SetAsString(name);
  names.FieldByName("PRIORITY").SetAsString("N");
  names.Post();
}

// Expects the table to be open. An empty location leaves LOCATION unassigned instead of storing an
// empty string; the record number is not unique, so one entry can own several phone numbers.
void AddNumber(TNOVRIXTable& numbers, int record, const std::string& phone, const std::string& location) {
  numbers.Append();
  numbers.FieldByName("RECORD_NUM").SetAsInteger(record);
  numbers.FieldByName("PHONE_NUM").SetAsString(phone);
  if (!location.empty()) numbers.FieldByName("LOCATION").SetAsString(location);
  numbers.Post();
}

// qvnumbers with three entries' numbers, open in the order of its primary index.
class NumbersTest : public TableTest {
protected:
  void SetUp() override {
    TableTest::SetUp();
    TNOVRIXTable& numbers = Created("qvnumbers", DefineNumbers);
    numbers.Open();
    // The posting order differs from both index orders, so a result shows which index is active.
    // By PHONE_NUM the rows run 5550001, 5550002, 5550003, 5550004; by RECORD_NUM they run
    // 5550001, 5550002, 5550004, 5550003, because record 2 owns two numbers and record 3 owns
    // 5550003.
    AddNumber(numbers, 2, "5550002", "Work");
    AddNumber(numbers, 1, "5550001", "Home");
    AddNumber(numbers, 3, "5550003", "");
    AddNumber(numbers, 2, "5550004", "Home");
    numbers.Close();
    table = &numbers;
  }

  // Set by SetUp to the object Created returned and not owned here; it is closed when a test body
  // begins.
  TNOVRIXTable* table = nullptr;
};

TEST_F(TableTest, OpeningWithoutATableNameIsRefused) {
  TNOVRIXTable& table = Table("");
  EXPECT_EQ(ErrorOf([&] { table.Open(); }), "Missing table name.");
  EXPECT_EQ(ErrorOf([&] { table.FieldDefs().Update(); }), "Missing table name.");
  EXPECT_FALSE(table.Active());
  // Both refused calls must leave none of these flags set, otherwise the table would still count
  // as using its database after the error.
  EXPECT_FALSE(table.DBFlag(0) || table.DBFlag(kTableWorkFlag) || table.DBFlag(kFieldDefsFlag));
}

TEST_F(NumbersTest, IndexNameAndIndexFieldNamesExcludeEachOther) {
  // Setting either property clears the other, so the one set last decides the order used by the
  // open.
  table->SetIndexName("IDX_RECORDNUM");
  EXPECT_EQ(table->IndexName(), "IDX_RECORDNUM");
  EXPECT_EQ(table->IndexFieldNames(), "");
  table->SetIndexFieldNames("RECORD_NUM");
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(table->IndexFieldNames(), "RECORD_NUM");
  table->Open();
  EXPECT_EQ(Rows(*table, "RECORD_NUM"), "1,2,2,3");
  // Switching while open reorders at once; an empty field list selects the primary index.
  table->SetIndexFieldNames("");
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550001,5550002,5550003,5550004");
  table->SetIndexName("IDX_RECORDNUM");
  // 5550004 belongs to record 2 and 5550003 to record 3, so the larger phone number comes first
  // under this index.
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550001,5550002,5550004,5550003");
}

TEST_F(NumbersTest, FieldsNoIndexCoversFailAtOpen) {
  // The assignment itself is accepted while the table is closed; the fields are matched against
  // the indexes only by Open, which then has to let go of the database again.
  table->SetIndexFieldNames("LOCATION");
  EXPECT_EQ(ErrorOf([&] { table->Open(); }), "No index for fields 'LOCATION'");
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Database(), nullptr);
  // A leading field of an index serves: none here starts with PHONE_NUM;LOCATION.
  table->SetIndexFieldNames("PHONE_NUM;LOCATION");
  // The primary index orders by PHONE_NUM alone, so it matches the first requested field but not
  // the pair.
  EXPECT_EQ(ErrorOf([&] { table->Open(); }), "No index for fields 'PHONE_NUM;LOCATION'");
}

TEST_F(TableTest, IndexNamesLeaveOutThePrimaryIndex) {
  struct Case {
    const char* table;
    void (*define)(TNOVRIXTable&);
    std::vector<std::string> names;
  };
  // The lambda captures nothing, which is what lets it convert to the plain function pointer in
  // Case. Its only index has an empty name and is the primary one, so the expected list is empty.
  auto primaryOnly = [](TNOVRIXTable& table) {
    table.FieldDefs().Add("ID", TFieldType::ftInteger, 0, true);
    table.IndexDefs().Add("", "ID", kPrimaryUnique);
  };
  for (const Case& c : {Case{"qvlog", DefineLog, {"IDX_NUMBER"}}, Case{"qvnames", DefineNames, {"IDX_NAME"}},
                        Case{"qvnumbers", DefineNumbers, {"IDX_RECORDNUM"}}, Case{"only", primaryOnly, {}}}) {
    SCOPED_TRACE(c.table);
    TNOVRIXTable& table = Created(c.table, c.define);
    qv::TStringList names;
    // An entry present beforehand must be gone afterwards: GetIndexNames replaces the content of
    // the list and does not append to it.
    names.Add("stale");
    table.GetIndexNames(names);
    std::vector<std::string> got;
    for (int i = 0; i < names.Count(); ++i) got.push_back(names[i]);
    EXPECT_EQ(got, c.names);
    // Reading the index names works on a closed table, and the flag held for that purpose must be
    // released when the call returns.
    EXPECT_FALSE(table.DBFlag(kIndexDefsFlag));
  }
}

TEST_F(NumbersTest, KeysFindExactlyOrNearest) {
  table->Open();
  int afterScroll = 0;
  table->AfterScroll = [&](qv::TDataSet&) { ++afterScroll; };
  struct Case {
    const char* key;
    bool found;
    const char* current;
  };
  // A miss leaves the current record and fires no after-scroll event.
  for (const Case& c : {Case{"5550003", true, "5550003"}, Case{"5550000", false, "5550003"},
                        Case{"5550004", true, "5550004"}, Case{"5550009", false, "5550004"}}) {
    SCOPED_TRACE(c.key);
    // The cases depend on their order, since a miss is checked against the position left by the
    // case before it: 5550000 is not found and the table stays on 5550003. Taking the count anew
    // in each round isolates the events of one search.
    const int before = afterScroll;
    EXPECT_EQ(table->FindKey({qv::Variant(String(c.key))}), c.found);
    EXPECT_EQ(afterScroll - before, c.found ? 1 : 0);
    EXPECT_EQ(table->FieldByName("PHONE_NUM").AsString(), c.current);
  }
  // The search key edited in the set-key state.
  table->SetKey();
  table->FieldByName("PHONE_NUM").SetAsString("5550001");
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(table->FieldByName("LOCATION").AsString(), "Home");
  table->First();
  // Nearest: the first key not below the one asked for.
  table->FindNearest({qv::Variant(String("5550002x"))});
  EXPECT_EQ(table->FieldByName("PHONE_NUM").AsString(), "5550003");
  table->FindNearest({qv::Variant(String("0"))});
  EXPECT_EQ(table->FieldByName("PHONE_NUM").AsString(), "5550001");
  table->Next();
  EXPECT_EQ(table->FieldByName("PHONE_NUM").AsString(), "5550002");
}

TEST_F(NumbersTest, RangesRestrictTheRows) {
  table->SetIndexName("IDX_RECORDNUM");
  table->Open();
  EXPECT_FALSE(table->GetRanged());
  // Both bounds are inclusive, so equal bounds select the records with exactly that key: the two
  // numbers of record 2.
  table->SetRange({qv::Variant(2)}, {qv::Variant(2)});
  EXPECT_TRUE(table->GetRanged());
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550002,5550004");
  table->SetRange({qv::Variant(2)}, {qv::Variant(3)});
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550002,5550004,5550003");
  // Assignments after SetRangeStart go to the lower bound and those after SetRangeEnd to the upper
  // one; ApplyRange then puts both into effect. A bound need not exist as a key: 3 to 9 finds
  // record 3 alone.
  table->SetRangeStart();
  table->FieldByName("RECORD_NUM").SetAsInteger(3);
  table->SetRangeEnd();
  table->FieldByName("RECORD_NUM").SetAsInteger(9);
  table->ApplyRange();
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550003");
  table->CancelRange();
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550001,5550002,5550004,5550003");
}

TEST_F(NumbersTest, EditedRangeBoundsKeepWhatIsNotAssigned) {
  table->SetIndexName("IDX_RECORDNUM");
  table->Open();
  // The bounds carry over from step to step, so the order of the blocks matters: 2 to 2 becomes 2
  // to 3, then 3 to 3, then unbounded to 3, and finally unbounded to 1.
  table->SetRange({qv::Variant(2)}, {qv::Variant(2)});
  // Editing a bound shows it as it stands; only the end changes here.
  table->EditRangeEnd();
  EXPECT_EQ(table->FieldByName("RECORD_NUM").AsInteger(), 2);
  table->FieldByName("RECORD_NUM").SetAsInteger(3);
  table->ApplyRange();
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550002,5550004,5550003");
  table->EditRangeStart();
  EXPECT_EQ(table->FieldByName("RECORD_NUM").AsInteger(), 2);
  table->FieldByName("RECORD_NUM").SetAsInteger(3);
  table->ApplyRange();
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550003");
  // Setting a bound starts from an empty one: no lower bound is left, the upper one stays.
  table->SetRangeStart();
  // A null lower bound means no lower limit, which is why applying it brings back the rows of
  // records 1 and 2 as well.
  EXPECT_TRUE(table->FieldByName("RECORD_NUM").IsNull());
  table->ApplyRange();
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550001,5550002,5550004,5550003");
  table->SetRangeEnd();
  table->FieldByName("RECORD_NUM").SetAsInteger(1);
  table->ApplyRange();
  EXPECT_EQ(Rows(*table, "PHONE_NUM"), "5550001");
}

TEST_F(TableTest, DefinitionsAreStoredOnceChangedThroughTheLists) {
  TNOVRIXTable& defined = Table("qvnumbers");
  EXPECT_FALSE(defined.StoreDefs());
  DefineNumbers(defined);
  EXPECT_TRUE(defined.StoreDefs());
  EXPECT_TRUE(defined.FieldDefsStored());
  EXPECT_TRUE(defined.IndexDefsStored());
  defined.CreateTable();
  // Lists the table reads from its files are no change of its own.
  TNOVRIXTable& reader = Table("qvnumbers");
  reader.Open();
  reader.Close();
  reader.IndexDefs().Update();
  EXPECT_EQ(reader.FieldDefs().Count(), 3);
  EXPECT_EQ(reader.IndexDefs().Count(), 2);
  EXPECT_FALSE(reader.StoreDefs());
  EXPECT_FALSE(reader.FieldDefsStored());
  EXPECT_FALSE(reader.IndexDefsStored());
  // One change to the index list marks the field list as stored too, because both follow the same
  // StoreDefs setting.
  reader.IndexDefs().Add("IDX_LOCATION", "LOCATION", {});
  EXPECT_TRUE(reader.FieldDefsStored());
  EXPECT_TRUE(reader.IndexDefsStored());
  reader.SetStoreDefs(false);
  EXPECT_FALSE(reader.FieldDefsStored());
  // An empty list is never stored.
  TNOVRIXTable& empty = Table("nothing");
  empty.SetStoreDefs(true);
  EXPECT_FALSE(empty.FieldDefsStored());
  EXPECT_FALSE(empty.IndexDefsStored());
}

TEST_F(TableTest, AnInMemoryTableBeingDesignedLivesWhileItIsOpen) {
  TNOVRIXTable& table = Table("designed");
  table.SetDesigning(true);
  // With no field definitions there is nothing to create the table from, so the open must raise
  // and leave the table inactive.
  try {
    table.Open();
    ADD_FAILURE() << "opened without fields";
  } catch (const qv::Exception& e) {
    EXPECT_EQ(e.Message(), "You must define at least one field before you can open an in-memory table at design-time");
  }
  EXPECT_FALSE(table.Active());
  DefineNumbers(table);
  // No CreateTable call comes before this: in the designing state the open itself creates the
  // in-memory table from the definitions, and Close below removes it together with its row.
  table.Open();
  AddNumber(table, 1, "5550001", "Home");
  EXPECT_EQ(Rows(table, "PHONE_NUM"), "5550001");
  table.Close();
  EXPECT_FALSE(table.Exists());
  // Outside the designing state, or on disk, opening creates nothing.
  table.SetDesigning(false);
  // The definitions are still in the list, but the table no longer exists and this open does not
  // create it, so the engine reports an error.
  EXPECT_NE(EngineCodeOf([&] { table.Open(); }), 0);
  TNOVRIXTable& disk = Table("designed", folder);
  disk.SetDesigning(true);
  DefineNumbers(disk);
  EXPECT_NE(EngineCodeOf([&] { disk.Open(); }), 0);
  EXPECT_FALSE(disk.Exists());
}

TEST_F(TableTest, AnIndexKeepsItsFirstSixteenFields) {
  TNOVRIXTable& table = Created("wide", [](TNOVRIXTable& t) {
    std::string all;
    for (int i = 1; i <= 17; ++i) {
      t.FieldDefs().Add("F" + std::to_string(i), TFieldType::ftInteger, 0, false);
      all += (i > 1 ? ";F" : "F") + std::to_string(i);
    }
    // The list names 17 fields. Creating the table succeeds and drops F17 without an error;
    // AddIndex below shortens its list in the same way.
    t.IndexDefs().Add("IDX_ALL", all, {});
  });
  table.IndexDefs().Update();
  ASSERT_EQ(table.IndexDefs().Count(), 1);
  EXPECT_EQ(table.IndexDefs().Item(0).Fields(), "F1;F2;F3;F4;F5;F6;F7;F8;F9;F10;F11;F12;F13;F14;F15;F16");
  std::string all = "F1";
  for (int i = 2; i <= 17; ++i) all += ";F" + std::to_string(i);
  table.AddIndex("IDX_MORE", all, {TIndexOption::ixUnique});
  table.IndexDefs().Update();
  ASSERT_EQ(table.IndexDefs().Count(), 2);
  EXPECT_EQ(table.IndexDefs().Item(1).Name(), "IDX_MORE");
  EXPECT_EQ(table.IndexDefs().Item(1).Fields(), table.IndexDefs().Item(0).Fields());
  // Shortening is the only tolerance: a name that is not a field of the table is refused with an
  // error.
  EXPECT_EQ(ErrorOf([&] { table.AddIndex("IDX_BAD", "F1;NOPE", {}); }), "Field 'NOPE' not found");
}

TEST_F(TableTest, ATableWithReadOnlyFilesOpensReadOnly) {
  Created("qvlog", DefineLog, folder);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) ::chmod(entry.path().c_str(), 0444);
  TNOVRIXTable& table = Table("qvlog", folder);
  // ReadOnly was not set on this object; the open succeeds and takes the state from the
  // permissions of the files.
  table.Open();
  EXPECT_TRUE(table.ReadOnly());
  EXPECT_FALSE(table.CanModify());
  table.Close();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) ::chmod(entry.path().c_str(), 0644);
}

TEST_F(TableTest, ATableNameWithADirectoryNamesTheDatabaseOfADiskTable) {
  TNOVRIXTable& disk = Table("", folder);
  // The part before the last separator becomes the database name and the rest the table name.
  // Backslashes count as separators and are turned into slashes, so a\b\calls gives a/b and calls.
  // A table in the Memory database keeps that database and drops the directory part.
  disk.SetTableName(folder + "/sub/qvlog");
  EXPECT_EQ(disk.DatabaseName(), folder + "/sub");
  EXPECT_EQ(disk.TableName(), "qvlog");
  disk.SetTableName("a\\b\\calls");
  EXPECT_EQ(disk.DatabaseName(), "a/b");
  EXPECT_EQ(disk.TableName(), "calls");
  TNOVRIXTable& memory = Table("");
  memory.SetTableName("somewhere/qvlog");
  EXPECT_EQ(memory.DatabaseName(), "Memory");
  EXPECT_EQ(memory.TableName(), "qvlog");
}

TEST_F(NumbersTest, GotoCurrentFollowsAnotherCursorOfTheSameTable) {
  // The differing case of the name still reaches the same table.
  TNOVRIXTable& other = Table("QVNUMBERS");
  other.SetIndexName("IDX_RECORDNUM");
  other.Open();
  table->Open();
  other.Last();
  // The two cursors use different orders, so the position cannot simply be copied: the last row by
  // record number is 5550003, while the last row by phone number is 5550004.
  table->GotoCurrent(other);
  EXPECT_EQ(table->FieldByName("PHONE_NUM").AsString(), "5550003");
  Created("qvlog", DefineLog).Open();
  TNOVRIXTable& log = Table("qvlog");
  log.Open();
  EXPECT_EQ(ErrorOf([&] { table->GotoCurrent(log); }), "Source and destination tables are incompatible.");
}

TEST_F(TableTest, ACircularMasterLinkIsRefused) {
  TNOVRIXTable& names = Created("qvnames", DefineNames);
  TNOVRIXTable& numbers = Created("qvnumbers", DefineNumbers);
  qv::TDataSource namesSource(nullptr), numbersSource(nullptr);
  namesSource.SetDataSet(&names);
  numbersSource.SetDataSet(&numbers);
  numbers.SetMasterSource(&namesSource);
  // numbers already follows names, so linking names to numbers would close a loop; a table
  // following its own source is the shortest such loop. Neither refused call may leave a master
  // source behind.
  EXPECT_EQ(ErrorOf([&] { names.SetMasterSource(&numbersSource); }), "Circular data links are not allowed.");
  EXPECT_EQ(ErrorOf([&] { names.SetMasterSource(&namesSource); }), "Circular data links are not allowed.");
  EXPECT_EQ(names.MasterSource(), nullptr);
  numbers.SetMasterSource(nullptr);
}

// A table that shows which cursor serves a lookup.
class LookupTable : public TNOVRIXTable {
public:
  LookupTable() : TNOVRIXTable(nullptr) {}
  ~LookupTable() override { Close(); }
  using TNOVRIXTable::GetLookupCursor;
};

TEST_F(TableTest, LookupsUseAnIndexOfMatchingCaseOutsideRanges) {
  Created("qvnames", DefineNames);
  LookupTable names;
  names.SetDatabaseName("Memory");
  names.SetTableName("qvnames");
  names.Open();
  for (const char* name : {"Smith", "Jones"}) AddName(names, name);
  struct Case {
    const char* fields;
    bool caseInsensitive;
    const char* index; // nullptr: none serves
  };
  // IDX_NAME is case-insensitive on a string field; the primary index has no string field.
  for (const Case& c : {Case{"NAME", true, "IDX_NAME"}, Case{"NAME", false, nullptr},
                        Case{"RECORD_NUM", true, ""}, Case{"PRIORITY", false, nullptr}}) {
    SCOPED_TRACE(std::string(c.fields) + (c.caseInsensitive ? " ci" : ""));
    TDataCursor* cursor = names.GetLookupCursor(c.fields, c.caseInsensitive);
    ASSERT_EQ(cursor != nullptr, c.index != nullptr);
    if (cursor != nullptr) {
      EXPECT_EQ(cursor->ActiveIndexName(), c.index);
    }
    // Asking again with the same arguments must return the same cursor, not open another one.
    EXPECT_EQ(names.GetLookupCursor(c.fields, c.caseInsensitive), cursor);
  }
  EXPECT_EQ(names.Lookup("NAME", qv::Variant(String("Jones")), "RECORD_NUM").ToString(), "2");
  // The range on the primary index leaves only record 1 visible. A separate lookup cursor would
  // still see Jones, so none is offered and Lookup returns null for the row outside the range.
  names.SetRange({qv::Variant(1)}, {qv::Variant(1)});
  EXPECT_EQ(names.GetLookupCursor("NAME", true), nullptr);
  EXPECT_TRUE(names.Lookup("NAME", qv::Variant(String("Jones")), "RECORD_NUM").IsNull());
  EXPECT_EQ(names.Lookup("NAME", qv::Variant(String("Smith")), "RECORD_NUM").ToString(), "1");
}

// The phone book: qvnumbers on IDX_RECORDNUM follows qvnames.RECORD_NUM.
TEST_F(TableTest, PhoneNumbersFollowTheirEntry) {
  TNOVRIXTable& names = Created("qvnames", DefineNames);
  TNOVRIXTable& numbers = Created("qvnumbers", DefineNumbers);
  names.SetIndexFieldNames("RECORD_NUM");
  names.Open();
  for (const char* name : {"Smith", "Jones", "Brown"}) AddName(names, name);
  numbers.Open();
  AddNumber(numbers, 1, "5551001", "Home");
  AddNumber(numbers, 3, "5553001", "Work");
  AddNumber(numbers, 1, "5551002", "Work");
  numbers.Close();

  qv::TDataSource namesSource(nullptr);
  namesSource.SetDataSet(&names);
  // The link works as a range on the detail's index, so that index has to begin with the field
  // matched to the master field.
  numbers.SetIndexName("IDX_RECORDNUM");
  numbers.SetMasterSource(&namesSource);
  numbers.SetMasterFields("RECORD_NUM");
  numbers.Open();
  std::vector<TField*> masterFields, detailFields;
  numbers.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  ASSERT_EQ(detailFields.size(), 1u);
  EXPECT_EQ(masterFields[0], &names.FieldByName("RECORD_NUM"));
  EXPECT_EQ(detailFields[0], &numbers.FieldByName("RECORD_NUM"));

  struct Step {
    const char* name;
    const char* numbers;
  };
  names.First();
  for (const Step& step : {Step{"Smith", "5551001,5551002"}, Step{"Jones", ""}, Step{"Brown", "5553001"}}) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(names.FieldByName("NAME").AsString(), step.name);
    EXPECT_EQ(Rows(numbers, "PHONE_NUM"), step.numbers);
    // Moving the master is enough to change the detail rows; numbers is neither reopened nor given
    // a new range here.
    names.Next();
  }
  // A new number of the current entry takes its RECORD_NUM.
  names.Locate("NAME", qv::Variant(String("Jones")), {});
  numbers.Append();
  EXPECT_EQ(numbers.FieldByName("RECORD_NUM").AsInteger(), 2);
  numbers.FieldByName("PHONE_NUM").SetAsString("5552001");
  numbers.Post();
  EXPECT_EQ(Rows(numbers, "RECORD_NUM;PHONE_NUM"), "2|5552001");
  // The master closing lifts the range.
  names.Close();
  EXPECT_EQ(Rows(numbers, "PHONE_NUM"), "5551001,5551002,5552001,5553001");
  // The link is removed while namesSource still exists, because the table object outlives this
  // local source.
  numbers.SetMasterSource(nullptr);
}

} // namespace
} // namespace novrix::testing
