// Restructuring tables: the way taken (descriptive change, index rebuild in place, copy), the data-lost reports and
// their answers, value conversion, the auto-increment seed, backups, in-memory tables, passwords, and a failing file
// exchange or a stop that leaves the old table as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/table_file_exchange.h"
#include "engine/core/tests/maintenance_fixture.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/file_handler.h"

namespace novrix::testing {
namespace {

// The data-lost reports as "CAUSE CONTEXT", and the answers given to them.
struct LostLog {
  // Holds for each report that `answers` doesn't reach, so an untouched log lets the restructure
  // run to its end.
  bool goOn = true;
  // Handed back with each answer. In the dropped-field test it cuts three reports to one, and the
  // first answer then stands for the records that follow.
  bool stopAsking = false;
  // The answers to the first reports; `goOn` answers the others.
  std::vector<bool> answers;
  // In these tests cause 1 is a duplicate key and comes with the index name, 3 a dropped field and
  // 4 a value cut or refused, both with the field name; "3 Name" is thus the loss of Name.
  std::vector<std::string> reports;
  // `user` must be the address of a LostLog, as Restructure passes it. The log has to outlive the
  // call, because the callback writes straight into it.
  static bool Report(std::uintptr_t user, TDataCursor&, std::uint8_t cause, std::string_view context,
                     bool& continueOn, bool& stopAsking) {
    auto& log = *reinterpret_cast<LostLog*>(user);
    log.reports.push_back(std::to_string(cause) + " " + std::string(context));
    // The report is already in the list, so its size is the 1-based number of this question. With
    // answers {true, false} the first report reads answers[0], the second answers[1], and a third
    // would fall back to `goOn`.
    continueOn = log.reports.size() <= log.answers.size() ? log.answers[log.reports.size() - 1] : log.goOn;
    stopAsking = log.stopAsking;
    return true;
  }
};

// A table's structure as RestructureTable takes it.
struct Structure {
  TDataFileLayout Data;
  // Sized so that the text slot can be addressed directly. Slots 0 to IndexCount are filled from
  // the front, the text slot stands apart at the end, and those between stay default.
  std::vector<TIndexDefinition> Indexes = std::vector<TIndexDefinition>(kTextSlot + 1);
  // Doesn't count slot 0: a count of 1 means that slots 0 and 1 are in use.
  std::uint8_t IndexCount = 0;
  // -1 keeps the table's own last ID, and a lower value is refused.
  std::int32_t LastRecordID = -1;
  bool NoBackup = false;
};

// The tests take the structure from Current, edit a few members and hand it to Restructure. What
// isn't edited is asked for as it stands, so the edit alone decides which way is taken: a name
// only describes, an index definition rebuilds, a field size or type copies.
class TableRestructure : public MaintenanceFixture {
protected:
  // The current structure of the closed table.
  Structure Current(const std::string& name, bool memory = false) {
    // Reads through a short-lived cursor that isn't exclusive and is closed before returning, so
    // that the exclusive cursor in Restructure can follow. The user versions aren't read: they
    // stay at the layout's defaults unless a test sets them.
    TDataCursor cursor(memory ? Memory() : *directory, false);
    cursor.SetTableName(name);
    cursor.SetInMemory(memory);
    cursor.OpenCursor(false);
    Structure s;
    s.Data.LanguageID = cursor.GetLanguageID();
    s.Data.SortID = cursor.GetSortID();
    s.Data.Encrypted = cursor.GetEncrypted();
    s.Data.Password = cursor.GetPassword();
    s.Data.Description = cursor.GetDescription();
    s.Data.BlobBlockSize = cursor.GetBlobBlockSize();
    // Physical fields count from 1 and the vector from 0, so Fields[1] in the tests is field 2,
    // the name.
    for (std::uint16_t p = 1; p <= cursor.GetPhysicalFieldCount(); ++p) {
      s.Data.Fields.push_back(cursor.GetPhysicalFieldDefinition(p));
    }
    s.IndexCount = cursor.Table()->IndexFile().GetIndexCount();
    // The bound is inclusive because IndexCount leaves out slot 0.
    for (std::uint8_t slot = 0; slot <= s.IndexCount; ++slot) s.Indexes[slot] = cursor.GetIndexDefinition(slot);
    s.Indexes[kTextSlot] = cursor.GetIndexDefinition(kTextSlot);
    cursor.CloseCursor(false);
    return s;
  }

  // Runs one restructure on a cursor that is named and exclusive but not open, since an open one
  // is refused. An error raised by RestructureTable passes through to the caller, which is what
  // lets the failure tests catch it with ErrorOf.
  void Restructure(const std::string& name, const Structure& s, LostLog* lost = nullptr, bool memory = false) {
    TDataCursor cursor(memory ? Memory() : *directory, false);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.SetInMemory(memory);
    cursor.SetRestructureProgressCallback(reinterpret_cast<std::uintptr_t>(&progress), &Progress);
    // Without a log no callback is set, and a restructure that loses data goes ahead unasked.
    if (lost != nullptr) cursor.SetDataLostCallback(reinterpret_cast<std::uintptr_t>(lost), &LostLog::Report);
    const TDataFileLayout& d = s.Data;
    cursor.RestructureTable(d.LanguageID, d.SortID, d.UserMajorVersion, d.UserMinorVersion, d.Encrypted, d.Password,
                            d.Description, static_cast<std::uint16_t>(d.BlobBlockSize),
                            static_cast<std::uint16_t>(d.Fields.size()), d.Fields, s.IndexCount, s.Indexes, true,
                            s.LastRecordID, nullptr, {}, {}, s.NoBackup, false, false);
    // Holds after a stop as well as after success: neither may leave the table open, or the next
    // exclusive use would fail.
    EXPECT_FALSE(cursor.Opened());
  }

  // Opened on first use and then kept, so that the cursors which create, restructure and read an
  // in-memory table all work on the same directory.
  TDataDirectory& Memory() {
    if (memory_ == nullptr) memory_ = &session->OpenDataDirectory("Memory", "", false);
    return *memory_;
  }

  // `user` must be the address of the `progress` vector; the cast has to match what Restructure
  // passes.
  static bool Progress(std::uintptr_t user, TDataCursor&, std::uint16_t percent) {
    reinterpret_cast<std::vector<std::uint16_t>*>(user)->push_back(percent);
    return true;
  }

  // Calls 100.. with the given names; Name is a string of 20.
  void CreateNamed(const std::string& name, const std::vector<std::string>& names) {
    // The records get the IDs 1, 2, 3 and so on in the order of the names, so {"Ada", "Bob"} reads
    // back through Rows as "#1 100 Ada" and "#2 101 Bob".
    Create(name, CallSpec(false));
    TDataCursor& cursor = Open(name);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::int32_t number = 100 + static_cast<std::int32_t>(i);
      std::vector<std::uint8_t> record = Record(cursor, {&number, names[i].c_str()});
      cursor.AppendRecord(record, false);
    }
    cursor.CloseCursor(false);
  }

  // The values of every field of every live record in physical order, "null" for a null value.
  std::vector<std::string> Rows(const std::string& name) {
    // Opens the table anew, so the rows come from what the restructure left behind and not from a
    // cursor that took part in it.
    TDataCursor& cursor = Open(name);
    std::vector<std::string> rows;
    for (const std::vector<std::uint8_t>& record : ReadRecords(cursor, kNoIndexPos)) {
      // The record ID leads the row so that a test sees whether IDs survive: when record 3 is left
      // out, the last one must still be #4 and not move up.
      std::string row = "#" + std::to_string(TDataCursor::GetRecordID(record));
      for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
        // Made afresh for each field, so no bytes of a longer value before it can show up in a
        // shorter one.
        std::array<std::uint8_t, 251> value{};
        bool isNull = false;
        const TFieldDefinition& field = cursor.FieldDefinition(n);
        // Skipped without a trace in the row, so a table with a memo gives the same rows as one
        // without.
        if (field.FieldType == kFieldTypeBlob) continue;
        cursor.GetField(n, record, value, isNull);
        if (isNull) {
          row += " null";
        } else if (field.FieldType == kFieldTypeString) {
          row += " " + std::string(reinterpret_cast<const char*>(value.data()));
        } else {
          // Whatever is neither a BLOB nor a string is read as a four-byte integer. A test table
          // with another field type needs its own branch here.
          std::int32_t number = 0;
          std::memcpy(&number, value.data(), sizeof number);
          row += " " + std::to_string(number);
        }
      }
      rows.push_back(row);
    }
    // Each test that compares rows thereby also checks the table's structure, while the cursor is
    // still open.
    EXPECT_TRUE(CheckTableInvariants(cursor).empty());
    cursor.CloseCursor(false);
    return rows;
  }

  // Names come in the order of Files(), which is alphabetical in the expected lists. Backups and
  // leftover working files would show up here too.
  std::vector<std::string> FileNames() const {
    std::vector<std::string> names;
    for (const auto& [file, bytes] : Files()) names.push_back(file);
    return names;
  }

  // Grows over all restructures of a test; one that runs several and checks the percentages has to
  // clear it in between.
  std::vector<std::uint16_t> progress;
  TDataDirectory* memory_ = nullptr;
};

TEST_F(TableRestructure, ADescriptiveChangeRewritesDefinitionsAndHeaderButNoRecord) {
  CreateCalls("Calls", false);
  const auto before = Files();
  Structure s = Current("Calls");
  // The other members of the definition stay as Current read them, so this is a renamed field and
  // not one dropped and another added.
  s.Data.Fields[1].FieldName = "Caller";
  s.Data.Fields[1].Description = "who called";
  s.Indexes[1].Name = "ByCaller";
  s.Data.Description = "Calls of the day";
  s.Data.UserMajorVersion = 3;
  s.Data.UserMinorVersion = 7;
  Restructure("Calls", s);

  const auto after = Files();
  // With two fields the records start at this offset. The header and the field definitions before
  // it may change, but from here on the file must match byte for byte.
  const std::size_t records = static_cast<std::size_t>(DataOffsetOf(2));
  EXPECT_EQ(after.at("Calls.DAT").substr(records), before.at("Calls.DAT").substr(records));
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"Calls.DAT", "Calls.IDX"}));
  // No step runs over the records, so no percentage is reported.
  EXPECT_EQ(progress, std::vector<std::uint16_t>{});
  TDataCursor& cursor = Open("Calls");
  EXPECT_EQ(cursor.FieldDefinition(2).FieldName, "Caller");
  EXPECT_EQ(cursor.FieldDefinition(2).Description, "who called");
  EXPECT_TRUE(cursor.IndexExists("ByCaller"));
  EXPECT_EQ(cursor.GetDescription(), "Calls of the day");
  EXPECT_EQ(cursor.GetUserMajorVersion(), 3);
  EXPECT_EQ(cursor.GetUserMinorVersion(), 7);
  EXPECT_TRUE(CheckTableInvariants(cursor).empty());
}

TEST_F(TableRestructure, ANewUniqueIndexDeletesTheLaterDuplicateOnContinueAndRestoresEverythingOnStop) {
  struct Case {
    bool goOn;
    bool noBackup;
    std::vector<std::string> rows;
    std::vector<std::string> files;
  };
  // Only an index is added, so the data file is changed in place and just the index file gets a
  // backup. Record 3 repeats the Ada of record 1: going on deletes the later one, while stopping
  // must bring back all four records and leave no backup.
  const std::vector<Case> cases = {
      {true, false, {"#1 100 Ada", "#2 101 Bob", "#4 103 Cyd"}, {"Calls.DAT", "Calls.IBK", "Calls.IDX"}},
      {true, true, {"#1 100 Ada", "#2 101 Bob", "#4 103 Cyd"}, {"Calls.DAT", "Calls.IDX"}},
      {false, false, {"#1 100 Ada", "#2 101 Bob", "#3 102 Ada", "#4 103 Cyd"}, {"Calls.DAT", "Calls.IDX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goOn);
    // The cases share one folder and one table name. Files of the case before, backups included,
    // would make CreateNamed or the list of names fail.
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    CreateNamed("Calls", {"Ada", "Bob", "Ada", "Cyd"});
    const auto before = Files();
    Structure s = Current("Calls");
    TIndexDefinition unique;
    unique.Name = "UniqueName";
    unique.KeyFields[0] = 2;
    unique.Unique = 1;
    // Secondary indexes start at slot 1, so the raised count is also the new slot: a count of 1
    // becomes 2 and the index goes to slot 2.
    s.Indexes[++s.IndexCount] = unique;
    s.NoBackup = c.noBackup;
    LostLog lost;
    lost.goOn = c.goOn;
    progress.clear();
    Restructure("Calls", s, &lost);
    EXPECT_EQ(lost.reports, std::vector<std::string>{"1 UniqueName"});
    EXPECT_EQ(FileNames(), c.files);
    if (!c.goOn) {
      EXPECT_EQ(Files(), before);
    } else {
      // Four records make 25 percent each. The duplicate counts too, although it is deleted.
      EXPECT_EQ(progress, (std::vector<std::uint16_t>{25, 50, 75, 100}));
      EXPECT_EQ(Check("Calls.DAT"), "");
      EXPECT_EQ(Check("Calls.IDX"), "");
    }
    EXPECT_EQ(Rows("Calls"), c.rows);
    TDataCursor& cursor = Open("Calls");
    EXPECT_EQ(cursor.IndexExists("UniqueName"), c.goOn);
    // The free slot of a deleted duplicate takes the next record.
    const std::int32_t number = 200;
    std::vector<std::uint8_t> record = Record(cursor, {&number, "Eve"});
    cursor.AppendRecord(record, false);
    // After going on, three live records and one free slot take Eve without growth, which leaves
    // 4. After a stop all four slots are taken, so she makes 5.
    EXPECT_EQ(cursor.GetPhysicalRecordsUsed(), 4u + (c.goOn ? 0 : 1));
    EXPECT_TRUE(CheckTableInvariants(cursor).empty());
    cursor.CloseCursor(false);
  }
}

TEST_F(TableRestructure, AStopAfterAContinuedDuplicateLeavesEveryRecordInPlace) {
  CreateNamed("Calls", {"Ada", "Bob", "Ada", "Bob"});
  const auto before = Files();
  Structure s = Current("Calls");
  TIndexDefinition unique;
  unique.Name = "UniqueName";
  unique.KeyFields[0] = 2;
  unique.Unique = 1;
  s.Indexes[++s.IndexCount] = unique;
  LostLog lost;
  // Record 3 repeats Ada and is let go, then record 4 repeats Bob and stops the run. The deletion
  // already agreed to must not survive the stop, so the files have to equal the old ones and
  // record 3 is still there.
  lost.answers = {true, false};
  Restructure("Calls", s, &lost);
  EXPECT_EQ(lost.reports, (std::vector<std::string>{"1 UniqueName", "1 UniqueName"}));
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(Rows("Calls"), (std::vector<std::string>{"#1 100 Ada", "#2 101 Bob", "#3 102 Ada", "#4 103 Bob"}));
}

TEST_F(TableRestructure, ADuplicateMetWhileCopyingIsLeftOutOnContinueAndLeavesTheTableOnStop) {
  for (const bool goOn : {true, false}) {
    SCOPED_TRACE(goOn);
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    CreateNamed("Calls", {"Ada", "Bob", "Ada", "Cyd"});
    const auto before = Files();
    Structure s = Current("Calls");
    // The new size changes the record layout and forces the copy, so the duplicate is met while
    // records move to a new file and is simply not written there. IDs are carried over, which
    // leaves a gap at 3.
    s.Data.Fields[1].Size = 30;
    TIndexDefinition unique;
    unique.Name = "UniqueName";
    unique.KeyFields[0] = 2;
    unique.Unique = 1;
    s.Indexes[++s.IndexCount] = unique;
    LostLog lost;
    lost.goOn = goOn;
    Restructure("Calls", s, &lost);
    EXPECT_EQ(lost.reports, std::vector<std::string>{"1 UniqueName"});
    if (goOn) {
      EXPECT_EQ(Rows("Calls"), (std::vector<std::string>{"#1 100 Ada", "#2 101 Bob", "#4 103 Cyd"}));
      EXPECT_EQ(Current("Calls").Data.Fields[1].Size, 30);
    } else {
      // Equality of the whole folder also shows that the half-written copy is gone.
      EXPECT_EQ(Files(), before);
    }
  }
}

TEST_F(TableRestructure, ADroppedFieldIsReportedOncePerRecordUntilStopAsking) {
  struct Case {
    bool stopAsking;
    std::size_t reports;
  };
  for (const Case c : {Case{false, 3}, Case{true, 1}}) {
    SCOPED_TRACE(c.stopAsking);
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    CreateNamed("Calls", {"Ada", "Bob", "Cyd"});
    Structure s = Current("Calls");
    s.Data.Fields.pop_back();
    // Slot 1 is emptied together with the count, so that no secondary index is asked for once the
    // name field is gone.
    s.IndexCount = 0;
    s.Indexes[1] = {};
    LostLog lost;
    lost.stopAsking = c.stopAsking;
    Restructure("Calls", s, &lost);
    // Round brackets pick the constructor that repeats the text: {false, 3} expects "3 Name" three
    // times, {true, 1} once. All three records are copied either way.
    EXPECT_EQ(lost.reports, std::vector<std::string>(c.reports, "3 Name"));
    EXPECT_EQ(Rows("Calls"), (std::vector<std::string>{"#1 100", "#2 101", "#3 102"}));
    EXPECT_EQ(FileNames(), (std::vector<std::string>{"Calls.DAT", "Calls.DBK", "Calls.IBK", "Calls.IDX"}));
    EXPECT_EQ(Check("Calls.DAT"), "");
  }
}

// A text index given by its key fields alone gets the slot's own name, key size and compression, whichever way the
// restructure takes.
TEST_F(TableRestructure, ATextIndexGivenByItsFieldsAloneLeavesASoundSlot) {
  CreateCalls("Calls", false);
  // The table isn't made anew between the passes, so their order matters: the first has to build
  // the text index, the second asks for the one already there. The words only label the trace.
  for (const char* way : {"rebuild", "describe"}) {
    SCOPED_TRACE(way);
    Structure s = Current("Calls");
    // Clears name, key size and compression too, so the values checked below can only have been
    // filled in by the restructure.
    s.Indexes[kTextSlot] = {};
    s.Indexes[kTextSlot].KeyFieldCount = 1;
    s.Indexes[kTextSlot].KeyFields[0] = 2;
    Restructure("Calls", s);
    const TIndexDefinition text = Current("Calls").Indexes[kTextSlot];
    EXPECT_EQ(text.Name, "Sys Text");
    EXPECT_EQ(text.KeySize, kTextKeySize);
    EXPECT_EQ(text.Compression, kCompressBoth);
    MaintenanceRecorder verify;
    EXPECT_TRUE(Verify("Calls", verify)) << ::testing::PrintToString(verify.log);
    EXPECT_EQ(Check("Calls.IDX"), "");
  }
}

TEST_F(TableRestructure, AShorterStringFieldReportsEveryCutValue) {
  struct Case {
    bool goOn;
    std::vector<std::string> reports;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {true, {"4 Name", "4 Name"}, {"#1 100 Ann", "#2 101 Barb", "#3 102 Chri"}},
      {false, {"4 Name"}, {"#1 100 Ann", "#2 101 Barbara", "#3 102 Christine"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.goOn ? "go on" : "stop");
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    CreateNamed("Calls", {"Ann", "Barbara", "Christine"});
    Structure s = Current("Calls");
    // "Ann" fits into 4 and isn't reported; "Barbara" becomes "Barb" and "Christine" becomes
    // "Chri", one report each. On a stop the first report is the last, and the old table keeps the
    // full names.
    s.Data.Fields[1].Size = 4;
    s.IndexCount = 0;
    s.Indexes[1] = {};
    LostLog lost;
    lost.goOn = c.goOn;
    Restructure("Calls", s, &lost);
    EXPECT_EQ(lost.reports, c.reports);
    EXPECT_EQ(Rows("Calls"), c.rows);
  }
}

TEST_F(TableRestructure, ATypeChangeConvertsValuesAndARefusedValueBecomesNullOrTheDefault) {
  struct Case {
    std::string defaultValue;
    bool goOn;
    std::vector<std::string> rows;
  };
  // Only "abc" can't become an integer, so each case has one report. It turns into null, or into 5
  // when the field has that default. In the stop case the field is still a string and the rows
  // show the old text.
  const std::vector<Case> cases = {
      {"", true, {"#1 100 12", "#2 101 null", "#3 102 -7"}},
      {"5", true, {"#1 100 12", "#2 101 5", "#3 102 -7"}},
      {"", false, {"#1 100 12", "#2 101 abc", "#3 102 -7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultValue + (c.goOn ? " go on" : " stop"));
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    CreateNamed("Calls", {"12", "abc", "-7"});
    const auto before = Files();
    Structure s = Current("Calls");
    s.Data.Fields[1].FieldType = kFieldTypeInteger;
    s.Data.Fields[1].Size = 0;
    s.Data.Fields[1].DefaultValue = c.defaultValue;
    s.IndexCount = 0;
    s.Indexes[1] = {};
    LostLog lost;
    lost.goOn = c.goOn;
    Restructure("Calls", s, &lost);
    EXPECT_EQ(lost.reports, std::vector<std::string>{"4 Name"});
    EXPECT_EQ(Rows("Calls"), c.rows);
    if (!c.goOn) {
      EXPECT_EQ(Files(), before);
    }
  }
}

TEST_F(TableRestructure, TheLastRecordIDIsKeptOrSeededOnEveryWay) {
  // The table holds the IDs 1, 2 and 4, so its last ID is 4. A seed of -1 keeps it and the next
  // record is 5; 1000 gives 1001; 2 would hand out IDs in use, so it is raised to 4 and gives 5
  // again.
  struct Case {
    const char* way;
    std::int32_t lastID;
    std::uint32_t next;
  };
  // A last ID below the table's own is raised to it.
  for (const Case c : {Case{"describe", -1, 5}, Case{"describe", 1000, 1001}, Case{"describe", 2, 5},
                       Case{"rebuild", -1, 5}, Case{"rebuild", 1000, 1001}, Case{"rebuild", 2, 5},
                       Case{"copy", -1, 5}, Case{"copy", 1000, 1001}, Case{"copy", 2, 5}}) {
    SCOPED_TRACE(std::string(c.way) + " " + std::to_string(c.lastID));
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    CreateCalls("Calls", false);
    Structure s = Current("Calls");
    s.LastRecordID = c.lastID;
    // A changed sort order touches the index alone, a changed field size the record layout.
    // "describe" edits no definition, so the seed must be stored even when nothing is rebuilt.
    if (std::string(c.way) == "rebuild") s.Indexes[1].Descending = 1;
    if (std::string(c.way) == "copy") s.Data.Fields[1].Size = 30;
    Restructure("Calls", s);
    TDataCursor& cursor = Open("Calls");
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    const std::int32_t number = 300;
    std::vector<std::uint8_t> record = Record(cursor, {&number, "New"});
    cursor.AppendRecord(record, true);
    // The record is read back from the table, so the ID checked is the one stored and not one left
    // in the local buffer.
    std::vector<std::uint8_t> stored(cursor.RecordSize(), 0);
    EXPECT_EQ(cursor.GetCurrentRecord(stored), 0);
    EXPECT_EQ(TDataCursor::GetRecordID(stored), c.next);
    cursor.CloseCursor(false);
  }
}

TEST_F(TableRestructure, BlobFilesComeAndGoWithTheirFields) {
  struct Case {
    bool memoBefore;
    bool memoAfter;
    bool noBackup;
    std::vector<std::string> files;
  };
  // A dropped memo turns the BLOB file into a BBK backup, or removes it without backups. An added
  // memo makes a new BLB, and as there was none before, no BBK appears.
  const std::vector<Case> cases = {
      {true, false, false, {"Calls.BBK", "Calls.DAT", "Calls.DBK", "Calls.IBK", "Calls.IDX"}},
      {true, false, true, {"Calls.DAT", "Calls.IDX"}},
      {false, true, false, {"Calls.BLB", "Calls.DAT", "Calls.DBK", "Calls.IBK", "Calls.IDX"}},
      {false, true, true, {"Calls.BLB", "Calls.DAT", "Calls.IDX"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.memoBefore) + std::to_string(c.memoAfter) + std::to_string(c.noBackup));
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    CreateCalls("Calls", c.memoBefore);
    Structure s = Current("Calls");
    // The memo is the last field, so this drops it and leaves number and name.
    if (c.memoBefore) s.Data.Fields.pop_back();
    if (c.memoAfter) {
      TFieldDefinition memo = MakeField("Memo", kFieldTypeBlob, 0, 22);
      memo.FieldNumber = 99;
      s.Data.Fields.push_back(memo);
    }
    s.NoBackup = c.noBackup;
    LostLog lost;
    Restructure("Calls", s, &lost);
    EXPECT_EQ(FileNames(), c.files);
    EXPECT_EQ(Rows("Calls"), (std::vector<std::string>{"#1 100 Ada", "#2 101 Bob", "#4 103 Dee"}));
    for (const std::string& file : c.files) {
      // Passes over DBK, IBK and BBK; only the files of the table in use are checked.
      if (file.ends_with("BK")) continue;
      EXPECT_EQ(Check(file), "") << file;
    }
  }
}

TEST_F(TableRestructure, AnInMemoryTableIsRestructuredInMemoryAndNeverBackedUp) {
  {
    // The scope ends the exclusive cursor before the restructure asks for exclusive access itself.
    // The table stays in the memory directory after the close.
    TDataCursor creator(Memory(), false);
    creator.SetTableName("Calls");
    creator.SetExclusive(true);
    creator.SetInMemory(true);
    TTableStructure structure;
    structure.Layout = TableFactory::Layout(CallSpec(false));
    creator.CreateTable(structure, nullptr, false);
    creator.OpenCursor(false);
    const std::int32_t number = 100;
    std::vector<std::uint8_t> record = Record(creator, {&number, "Ada"});
    creator.AppendRecord(record, false);
    creator.CloseCursor(false);
  }
  Structure s = Current("Calls", true);
  s.Data.Fields[1].Size = 40;
  Restructure("Calls", s, nullptr, true);
  EXPECT_TRUE(Files().empty());
  for (const char* file : {"Calls.DBK", "Calls.IBK"}) {
    // Files() sees only the disk folder, so an in-memory backup has to be looked for by its path
    // with a handler set to memory.
    TFileHandler backup;
    backup.FileName = Memory().GetDirectoryPath() + file;
    backup.InMemory = true;
    EXPECT_FALSE(backup.Exists()) << file;
  }
  EXPECT_EQ(Current("Calls", true).Data.Fields[1].Size, 40);
}

TEST_F(TableRestructure, TheProgramsPatternCompressesAndDescribesANewTableWithoutBackups) {
  // This cursor is never opened, so it holds no table although it asks for exclusive access and
  // lives to the end of the test.
  TDataCursor creator(*directory, false);
  creator.SetTableName("Calls");
  creator.SetExclusive(true);
  TTableStructure structure;
  structure.Layout = TableFactory::Layout(CallSpec(true));
  creator.CreateTable(structure, nullptr, false);
  Structure s = Current("Calls");
  s.Indexes[0].Compression = 3;
  s.Indexes[1].Compression = 3;
  s.Data.Description = "Call log";
  s.NoBackup = true;
  Restructure("Calls", s);
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"Calls.BLB", "Calls.DAT", "Calls.IDX"}));
  TDataCursor& cursor = Open("Calls");
  EXPECT_EQ(cursor.GetDescription(), "Call log");
  EXPECT_EQ(cursor.GetIndexDefinition(0).Compression, 3);
  EXPECT_EQ(cursor.GetIndexDefinition(1).Compression, 3);
}

TEST_F(TableRestructure, AFailureOrAStopLeavesTheOldTableAndTakesThePasswordOutAgain) {
  CreateCalls("Calls", true);
  const auto before = Files();
  Structure s = Current("Calls");
  // Encryption touches all three files, so each must be exchanged; the dropped structure also
  // loses the memo and with it the new BLOB file.
  s.Data.Encrypted = true;
  s.Data.Password = "secret";
  Structure dropped = s;
  dropped.Data.Fields.pop_back();
  // Three files exchanged both ways take six renames; a BLOB file that goes takes one.
  for (const auto& [structure, renames] : {std::pair{s, 6}, std::pair{dropped, 5}}) {
    // Fails at each rename in turn, from before anything has moved to the last step. Every rename
    // already done has to be taken back, or the folder differs from `before`.
    for (int failing = 0; failing < renames; ++failing) {
      TFileExchange::SetStepHook([failing](std::size_t step) {
        if (step == static_cast<std::size_t>(failing)) RaiseError(NOVRIX_OSENOENT, "", "", "", "", "", "", "");
      });
      // The structured binding is captured under its own name as a reference, because not every
      // compiler lets a lambda capture it through [&] alone.
      EXPECT_EQ(ErrorOf([&, &structure = structure] { Restructure("Calls", structure); }), NOVRIX_OSENOENT)
          << "step " << failing;
      EXPECT_EQ(Files(), before) << "step " << failing;
      // The restructure adds the password to the session while it works. It has to come out on the
      // error path too, or the session could open encrypted tables it was never given the password
      // for.
      EXPECT_FALSE(session->CheckForPassword("secret"));
    }
  }
  // The hook is static and outlives the test; left in place it would make later exchanges fail.
  TFileExchange::SetStepHook({});
  LostLog stop;
  stop.goOn = false;
  Restructure("Calls", dropped, &stop);
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(session->CheckForPassword("secret"));

  Restructure("Calls", s);
  EXPECT_FALSE(session->CheckForPassword("secret"));
  // Even a successful restructure takes its password out again, so the session needs it added
  // before the encrypted table can be read.
  session->AddPassword("secret");
  EXPECT_EQ(Rows("Calls"), (std::vector<std::string>{"#1 100 Ada", "#2 101 Bob", "#4 103 Dee"}));
  EXPECT_TRUE(Open("Calls").GetEncrypted());
}

TEST_F(TableRestructure, RefusedCallsTouchNothing) {
  CreateCalls("Calls", false);
  const auto before = Files();
  const Structure s = Current("Calls");
  const auto attempt = [&](const std::function<void(TDataCursor&)>& prepare, const Structure& structure) {
    TDataCursor cursor(*directory, false);
    cursor.SetTableName("Calls");
    cursor.SetExclusive(true);
    // Runs after the usual settings so that it can override them, and outside ErrorOf, so an error
    // in the preparation isn't taken for the refusal under test.
    prepare(cursor);
    const TDataFileLayout& d = structure.Data;
    return ErrorOf([&] {
      cursor.RestructureTable(d.LanguageID, d.SortID, 0, 0, d.Encrypted, d.Password, d.Description,
                              static_cast<std::uint16_t>(d.BlobBlockSize), static_cast<std::uint16_t>(d.Fields.size()),
                              d.Fields, structure.IndexCount, structure.Indexes, true, structure.LastRecordID,
                              nullptr, {}, {}, false, false, false);
    });
  };
  Structure duplicateName = s;
  duplicateName.Data.Fields[1].FieldName = "Number";
  Structure badSeed = s;
  badSeed.LastRecordID = -2;
  const auto none = [](TDataCursor&) {};
  EXPECT_EQ(attempt([](TDataCursor& c) { c.SetExclusive(false); }, s), NOVRIX_NEEDEXCLACCESS);
  EXPECT_EQ(attempt([](TDataCursor& c) { c.SetReadOnly(true); }, s), NOVRIX_OSEACCES);
  EXPECT_EQ(attempt([](TDataCursor& c) { c.OpenCursor(false); }, s), NOVRIX_TABLEOPEN);
  EXPECT_EQ(attempt(none, duplicateName), NOVRIX_INVALIDFIELDNAME);
  EXPECT_EQ(attempt(none, badSeed), NOVRIX_FLDLIMIT);
  // Compared once after all five attempts, since none of them may change a byte or leave a file
  // behind.
  EXPECT_EQ(Files(), before);
}

} // namespace
} // namespace novrix::testing
