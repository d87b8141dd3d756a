// Creating and maintaining tables through the table component, with the program's own table definitions, and the
// database-use flags every operation gives back however it ends.
#include "engine/core/data_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/datasets/tests/table_fixture.h"

namespace novrix::testing {
namespace {

// The engine's view of a table's fields and indexes, read through a cursor of its own.
struct EngineField {
  std::string name;
  // The engine's own type code, not a TFieldType; the constants further down name the ones used
  // here.
  std::uint8_t type;
  std::uint8_t size;
  bool required;
  // Lets a test compare whole vectors of fields with one EXPECT_EQ.
  bool operator==(const EngineField&) const = default;
};

struct EngineIndex {
  std::string name;
  // Field numbers counted from 1, in key order.
  std::vector<std::uint16_t> fields;
  bool unique;
  bool descending;
  bool caseInsensitive;
  bool operator==(const EngineIndex&) const = default;
};

struct EngineTable {
  std::vector<EngineField> fields;
  std::vector<EngineIndex> indexes; // primary first
};

// Goes around the component's FieldDefs and IndexDefs, so a test sees what the engine stored and
// not what was asked for. The directory must be open, and the name and the in-memory setting have
// to be in place before the cursor opens.
EngineTable ReadEngineTable(TDataDirectory& directory, TNOVRIXTable& table) {
  EngineTable result;
  TDataCursor cursor(directory, false);
  cursor.SetTableName(table.TableName());
  cursor.SetInMemory(table.InMemory());
  cursor.OpenCursor(false);
  // Field numbers start at 1, so the last one equals FieldCount.
  for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
    const TFieldDefinition& f = cursor.FieldDefinition(n);
    result.fields.push_back({f.FieldName, f.FieldType, f.Size, f.Required});
  }
  // Walks only the slots in use, so a table without a primary index yields its secondary indexes
  // with no empty entry in front.
  for (std::uint8_t slot : cursor.IndexSlots()) {
    const TIndexDefinition d = cursor.GetIndexDefinition(slot);
    // Only the first KeyFieldCount entries of KeyFields belong to the index; an index on NUMBER of
    // qvlog gives {3}. The flags are stored as numbers and become bool here.
    result.indexes.push_back({d.Name, std::vector<std::uint16_t>(d.KeyFields.begin(), d.KeyFields.begin() +
                                                                                          d.KeyFieldCount),
                              d.Unique != 0, d.Descending != 0, d.CaseInsensitive != 0});
  }
  return result;
}

// Opens the table's database through the session just for the reading. The cursor lives inside the
// inner call, so it is gone before CloseDatabase runs.
EngineTable ReadEngineTable(TNOVRIXTable& table) {
  TNOVRIXDatabase& database = Session().OpenDatabase(table.DatabaseName());
  EngineTable result = ReadEngineTable(*database.Handle(), table);
  Session().CloseDatabase(database);
  return result;
}

// The engine's codes for the field types in the expected tables. An ftAutoInc field is expected as
// kInteger too, as RECORD_NUM of qvnames shows.
constexpr std::uint8_t kString = 1, kTimestamp = 11, kWord = 12, kInteger = 6;

// Creates each of the three tables in memory and on disk and compares the engine's view with the
// expected lists.
TEST_F(TableTest, CreateTableBuildsTheProgramsTables) {
  struct Case {
    const char* table;
    void (*define)(TNOVRIXTable&);
    std::vector<EngineField> fields;
    std::vector<EngineIndex> indexes;
  };
  // Only strings carry a size; the other types are expected with 0. The indexes are listed primary
  // first, even for qvnumbers, whose definition adds the primary index second.
  const std::vector<Case> cases = {
      {"qvlog",
       DefineLog,
       {{"DATE", kTimestamp, 0, true},
        {"NAME", kString, 20, false},
        {"NUMBER", kString, 15, false},
        {"RINGS", kWord, 0, false},
        {"CALL_PARAMS", kWord, 0, false}},
       {{"", {1}, true, true, false}, {"IDX_NUMBER", {3}, false, false, false}}},
      {"qvnames",
       DefineNames,
       {{"RECORD_NUM", kInteger, 0, true},
        {"NAME", kString, 20, true},
        {"PRIORITY", kString, 1, true},
        {"SOUND_FILE", kString, 250, false},
        {"LAUNCH_FILE", kString, 250, false},
        {"PICTURE_FILE", kString, 250, false},
        {"PLAYBACK_FILE", kString, 250, false}},
       {{"", {1}, true, false, false}, {"IDX_NAME", {2}, true, false, true}}},
      {"qvnumbers",
       DefineNumbers,
       {{"RECORD_NUM", kInteger, 0, true}, {"PHONE_NUM", kString, 15, true}, {"LOCATION", kString, 10, false}},
       {{"", {2}, true, false, false}, {"IDX_RECORDNUM", {1}, false, false, false}}},
  };
  for (const std::string& database : {std::string("Memory"), folder}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(database + " " + c.table);
      TNOVRIXTable& table = Created(c.table, c.define, database);
      // CreateTable must have dropped its hold on the database before the table is read back.
      EXPECT_FALSE(table.DBFlag(kTableWorkFlag));
      const EngineTable engine = ReadEngineTable(table);
      EXPECT_EQ(engine.fields, c.fields);
      EXPECT_EQ(engine.indexes, c.indexes);
      // The definitions set none of these, so they are the values a new table gets by default.
      EXPECT_EQ(table.GetUserMajorVersion(), 1);
      EXPECT_EQ(table.GetUserMinorVersion(), 0);
      EXPECT_EQ(table.GetBlobBlockSize(), 512);
      EXPECT_FALSE(table.GetEncrypted());
    }
  }
}

// The order matters because the engine's view puts the primary index first, wherever the
// definition list had it.
TEST_F(TableTest, APrimaryIndexListedLaterIsMovedFirst) {
  TNOVRIXTable& table = Table("calls");
  table.FieldDefs().Add("A", TFieldType::ftInteger, 0, true);
  table.FieldDefs().Add("B", TFieldType::ftString, 10, false);
  table.FieldDefs().Add("C", TFieldType::ftInteger, 0, false);
  table.IndexDefs().Add("IDX_B", "B", {});
  table.IndexDefs().Add("IDX_C", "C", {TIndexOption::ixDescending});
  table.IndexDefs().Add("", "A", kPrimaryUnique);
  table.CreateTable();
  // CreateTable reorders the component's own list: IDX_B, IDX_C, primary becomes primary, IDX_B,
  // IDX_C. The secondary indexes keep their order among themselves.
  ASSERT_EQ(table.IndexDefs().Count(), 3);
  EXPECT_EQ(table.IndexDefs().Item(0).Fields(), "A");
  EXPECT_EQ(table.IndexDefs().Item(1).Name(), "IDX_B");
  EXPECT_EQ(table.IndexDefs().Item(2).Name(), "IDX_C");
  const EngineTable engine = ReadEngineTable(table);
  ASSERT_EQ(engine.indexes.size(), 3u);
  EXPECT_EQ(engine.indexes[0], (EngineIndex{"", {1}, true, false, false}));
  EXPECT_EQ(engine.indexes[2], (EngineIndex{"IDX_C", {3}, false, true, false}));
}

TEST_F(TableTest, ATableWithoutAPrimaryIndexHasOnlyItsSecondaryIndexes) {
  TNOVRIXTable& table = Table("plain");
  table.FieldDefs().Add("A", TFieldType::ftInteger, 0, false);
  table.IndexDefs().Add("IDX_A", "A", {});
  table.CreateTable();
  const EngineTable engine = ReadEngineTable(table);
  // One entry, not two: the missing primary index leaves no placeholder.
  ASSERT_EQ(engine.indexes.size(), 1u);
  EXPECT_EQ(engine.indexes[0].name, "IDX_A");
}

// Each refusal must leave nothing behind: no flag on the database and no half-made table.
TEST_F(TableTest, CreateTableRefusesWhatItCannotBuild) {
  TNOVRIXTable& table = Created("qvlog", DefineLog);
  // The table already exists, so the second call fails inside the engine, and the work flag has to
  // be cleared on that path as well.
  EXPECT_EQ(EngineCodeOf([&] { table.CreateTable(); }), 13060);
  EXPECT_FALSE(table.DBFlag(kTableWorkFlag));
  TNOVRIXTable& unknownKey = Table("broken");
  unknownKey.FieldDefs().Add("A", TFieldType::ftInteger, 0, false);
  // The index names a field that is not in FieldDefs. The check has to come before anything is
  // created, which the Exists call below confirms.
  unknownKey.IndexDefs().Add("IDX", "B", {});
  EXPECT_EQ(ErrorOf([&] { unknownKey.CreateTable(); }), "Field 'B' not found");
  EXPECT_FALSE(unknownKey.Exists());
  // A size beyond one byte is refused, not wrapped into a smaller one (300 would become 44).
  TNOVRIXTable& wide = Table("wide");
  wide.FieldDefs().Add("A", TFieldType::ftString, 300, false);
  EXPECT_EQ(ErrorOf([&] { wide.CreateTable(); }), "Invalid field size");
  EXPECT_FALSE(wide.Exists());
  // The table still exists as well, but the open dataset is reported first, with its own message
  // instead of the engine's code from above.
  table.Open();
  EXPECT_EQ(ErrorOf([&] { table.CreateTable(); }), "Cannot perform this operation on an open dataset");
}

// Follows one table through its life in both kinds of database: absent, created, open, closed and
// deleted.
TEST_F(TableTest, ExistsAsksTheDatabaseDirectory) {
  for (const std::string& database : {std::string("Memory"), folder}) {
    SCOPED_TRACE(database);
    TNOVRIXTable& table = Table("qvlog", database);
    // Asked before any definition is added, so the answer cannot depend on FieldDefs.
    EXPECT_FALSE(table.Exists());
    DefineLog(table);
    table.CreateTable();
    EXPECT_TRUE(table.Exists());
    table.Open();
    EXPECT_TRUE(table.Exists());
    table.Close();
    table.DeleteTable();
    EXPECT_FALSE(table.Exists());
    // Exists and DeleteTable hold the database only during the call, so a closed table has none
    // afterwards.
    EXPECT_EQ(table.Database(), nullptr);
  }
  // An empty table name gives false and not an error.
  EXPECT_FALSE(Table("").Exists());
}

TEST_F(TableTest, VerifyAndRepairReportOnlyToAssignedEvents) {
  TNOVRIXTable& table = Created("qvlog", DefineLog, folder);
  table.Open();
  // Fills the first three of the five fields. RINGS and CALL_PARAMS get no value, which is allowed
  // because they are not required.
  table.AppendRecord({qv::Variant(37690.5), qv::Variant(String("SMITH")), qv::Variant(String("5551234"))});
  table.Close();
  // Both operations first run with no handler assigned and must succeed without trying to report.
  EXPECT_TRUE(table.VerifyTable());
  EXPECT_TRUE(table.RepairTable(true));
  int progress = 0;
  std::vector<std::string> log;
  table.OnVerifyProgress = [&](TNOVRIXTable& sender, std::string_view, std::uint16_t) {
    EXPECT_EQ(&sender, &table);
    ++progress;
  };
  table.OnVerifyLog = [&](TNOVRIXTable&, std::string_view line) { log.emplace_back(line); };
  EXPECT_TRUE(table.VerifyTable());
  EXPECT_GT(progress, 0);
  EXPECT_FALSE(log.empty());
  // The handlers now move from the verify events to the repair events. With the verify events
  // cleared and the counters reset, anything counted below can only have come through the repair
  // events.
  progress = 0;
  log.clear();
  table.OnRepairProgress = table.OnVerifyProgress;
  table.OnRepairLog = table.OnVerifyLog;
  table.OnVerifyProgress = nullptr;
  table.OnVerifyLog = nullptr;
  EXPECT_TRUE(table.RepairTable(true));
  EXPECT_GT(progress, 0);
  EXPECT_FALSE(log.empty());
  EXPECT_FALSE(table.DBFlag(kTableWorkFlag));
  // The record must have survived two verifications and two repairs.
  table.Open();
  EXPECT_EQ(Rows(table, "NAME"), "SMITH");
}

TEST_F(TableTest, OptimizeRenameCopyAndEmpty) {
  TNOVRIXTable& table = Created("qvlog", DefineLog, folder);
  table.Open();
  // B is appended first but has the earlier date. The descending primary key therefore reads back
  // as "A,B", while the order of entry would give "B,A".
  table.AppendRecord({qv::Variant(37690.5), qv::Variant(String("B")), qv::Variant(String("2"))});
  table.AppendRecord({qv::Variant(37691.5), qv::Variant(String("A")), qv::Variant(String("1"))});
  table.Close();
  // The argument is an index name. DATE is only a field, and the index on it has an empty name, so
  // this is refused.
  EXPECT_EQ(EngineCodeOf([&] { table.OptimizeTable("DATE", true); }), NOVRIX_INVALIDINDEXNAME);
  int optimized = 0;
  table.OnOptimizeProgress = [&](TNOVRIXTable&, std::uint16_t) { ++optimized; };
  table.OptimizeTable("IDX_NUMBER", true);
  EXPECT_GT(optimized, 0);

  table.RenameTable("calls");
  // The component follows its table to the new name; a second component then confirms that the old
  // name is gone from the folder.
  EXPECT_EQ(table.TableName(), "calls");
  EXPECT_TRUE(table.Exists());
  EXPECT_FALSE(Table("qvlog", folder).Exists());

  // Copies from disk into the in-memory database. The lower-case name must reach the same database
  // that Table opens by default as "Memory".
  table.CopyTable("memory", "callcopy");
  TNOVRIXTable& copy = Table("callcopy");
  copy.Open();
  EXPECT_EQ(Rows(copy, "NAME"), "A,B");
  copy.Close();

  // Emptied once while closed and, further down, once while open in exclusive mode. Exclusive is
  // set while the table is closed, before the next Open.
  table.EmptyTable();
  table.Open();
  EXPECT_EQ(table.RecordCount(), 0);
  table.Close();
  table.SetExclusive(true);
  table.Open();
  // DATE alone is enough, being the only required field of the log.
  table.AppendRecord({qv::Variant(37690.5)});
  table.EmptyTable();
  EXPECT_TRUE(table.IsEmpty());
  // The physical count must also be zero, so no removed record still takes up room in the table.
  EXPECT_EQ(table.GetPhysicalRecordCount(), 0);
}

TEST_F(TableTest, DelimitedTextLeavesAndEntersTheTable) {
  TNOVRIXTable& numbers = Created("qvnumbers", DefineNumbers, folder);
  numbers.Open();
  numbers.AppendRecord({qv::Variant(1), qv::Variant(String("5551001")), qv::Variant(String("Home"))});
  // LOCATION is left out, to see a missing value survive the trip through the text file.
  numbers.AppendRecord({qv::Variant(2), qv::Variant(String("5552001"))});
  numbers.Close();
  const String file = folder + "/numbers.txt";
  int exported = 0;
  numbers.OnExportProgress = [&](TNOVRIXTable&, std::uint16_t) { ++exported; };
  // The columns are written in a different order from the table's fields. The import below names
  // no fields, so matching by position would put 5551001 into RECORD_NUM.
  numbers.ExportTable(file, ',', true, "PHONE_NUM;LOCATION;RECORD_NUM", "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_GT(exported, 0);
  // Emptied so that the rows compared later can only come from the file.
  numbers.EmptyTable();
  numbers.Open();
  EXPECT_TRUE(numbers.IsEmpty());
  // Into the open table, which shows the records at once.
  numbers.ImportTable(file, ',', true, "", "yyyy-mm-dd", "hh:nn:ss", '.');
  EXPECT_EQ(Rows(numbers, "RECORD_NUM;PHONE_NUM;LOCATION"), "1|5551001|Home,2|5552001|");
  // A missing file and an unknown field name each raise an engine error with its own code, and
  // neither may leave the work flag set.
  EXPECT_EQ(EngineCodeOf([&] { numbers.ImportTable(folder + "/none.txt", ',', false, "", "", "", '.'); }), 0x2B02);
  EXPECT_EQ(EngineCodeOf([&] { numbers.ExportTable(file, ',', false, "NOPE", "", "", '.'); }), 0x2701);
  EXPECT_FALSE(numbers.DBFlag(kTableWorkFlag));
}

// These getters have to work without the caller opening the table, and give the same version
// number as when it is open.
TEST_F(TableTest, InformationOfAClosedTable) {
  TNOVRIXTable& table = Created("qvlog", DefineLog, folder);
  const String closed = table.GetVersionNum();
  EXPECT_FALSE(closed.empty());
  table.Open();
  EXPECT_EQ(table.GetVersionNum(), closed);
  // For a table on disk the full name is the database folder, a slash and the table name.
  EXPECT_EQ(table.GetFullTableName(), folder + "/qvlog");
  table.Close();
  EXPECT_EQ(table.GetDescription(), "");
  EXPECT_EQ(table.GetLastAutoIncValue(), 0);
  EXPECT_EQ(table.GetTextIndexFields(), "");
  EXPECT_FALSE(table.GetTextIndexSpaceChars().empty());
  EXPECT_FALSE(table.GetTextIndexIncludeChars().empty());
  // The default stop words, listed twice without doubling.
  const int words = table.GetTextIndexStopWords().Count();
  EXPECT_GT(words, 0);
  EXPECT_EQ(table.GetTextIndexStopWords().Count(), words);
  // All the queries on the closed table have returned the database they used.
  EXPECT_EQ(table.Database(), nullptr);
}

TEST_F(TableTest, LocksAndSemaphores) {
  TNOVRIXTable& table = Created("qvnumbers", DefineNumbers, folder);
  // A semaphore needs an open table; on a closed one the call raises instead of returning false.
  EXPECT_EQ(ErrorOf([&] { table.LockSemaphore(1); }), "Cannot perform this operation on a closed dataset");
  table.Open();
  // Numbers just outside the range, 0 and 1025, are answered with false and not with an exception.
  EXPECT_FALSE(table.LockSemaphore(0));
  EXPECT_FALSE(table.LockSemaphore(1025));
  EXPECT_TRUE(table.LockSemaphore(1));
  EXPECT_TRUE(table.UnlockSemaphore(1));
  EXPECT_FALSE(table.TableIsLocked());
  table.LockTable();
  EXPECT_TRUE(table.TableIsLocked());
  table.UnlockTable();
  EXPECT_FALSE(table.TableIsLocked());
}

// A failed operation must not keep the database open: its name can be changed afterwards.
TEST_F(TableTest, FailedOperationsGiveTheDatabaseBack) {
  struct Case {
    const char* name;
    void (*run)(TNOVRIXTable&);
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in Case. A new
  // maintenance operation that uses the database belongs in this list.
  const Case cases[] = {
      {"RepairTable", [](TNOVRIXTable& t) { t.RepairTable(true); }},
      {"VerifyTable", [](TNOVRIXTable& t) { t.VerifyTable(); }},
      {"UpgradeTable", [](TNOVRIXTable& t) { t.UpgradeTable(); }},
      {"OptimizeTable", [](TNOVRIXTable& t) { t.OptimizeTable("", true); }},
      {"DeleteTable", [](TNOVRIXTable& t) { t.DeleteTable(); }},
      {"RenameTable", [](TNOVRIXTable& t) { t.RenameTable("other"); }},
      {"EmptyTable", [](TNOVRIXTable& t) { t.EmptyTable(); }},
      {"CopyTable", [](TNOVRIXTable& t) { t.CopyTable("", "other"); }},
      {"GetVersionNum", [](TNOVRIXTable& t) { t.GetVersionNum(); }},
      {"GetTextIndexFields", [](TNOVRIXTable& t) { t.GetTextIndexFields(); }},
      {"IndexDefs", [](TNOVRIXTable& t) { t.IndexDefs().Update(); }},
      {"FieldDefs", [](TNOVRIXTable& t) { t.FieldDefs().Update(); }},
      {"RestructureFieldDefs", [](TNOVRIXTable& t) { t.RestructureFieldDefs().Update(); }},
      {"RestructureIndexDefs", [](TNOVRIXTable& t) { t.RestructureIndexDefs().Update(); }},
      {"AddIndex", [](TNOVRIXTable& t) { t.AddIndex("IDX", "A", {}); }},
      {"DeleteIndex", [](TNOVRIXTable& t) { t.DeleteIndex("IDX"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder exists but the table does not, so each operation fails on the table and not on
    // its database. A fresh component per case keeps one case's leftovers from affecting the next.
    TNOVRIXTable& table = Table("missing", folder);
    EXPECT_THROW(c.run(table), qv::Exception);
    // Checks every flag number from 0 to 15 and not only kTableWorkFlag, since the operations mark
    // their use of the database with different flags.
    for (int flag = 0; flag < 16; ++flag) EXPECT_FALSE(table.DBFlag(flag)) << flag;
    EXPECT_EQ(table.Database(), nullptr);
    table.SetDatabaseName("Memory");
    EXPECT_EQ(table.DatabaseName(), "Memory");
  }
}

} // namespace
} // namespace novrix::testing
