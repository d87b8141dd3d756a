// Verifying and repairing tables, against the faults the injector leaves in a healthy table.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/core/testing/table_damage.h"
#include "engine/core/table_file_exchange.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/core/tests/maintenance_fixture.h"
#include "engine/errors/error_codes.h"

namespace novrix::testing {
namespace {

struct FaultCase {
  TTableFault fault;
  const char* name;
  // The line a verification logs; a repair logs it with ", error fixed" unless `fixedLine` says otherwise.
  const char* line;
  const char* fixedLine;
  bool withMemo = true;
};

const FaultCase kFaults[] = {
    {TTableFault::IndexRecordCount, "idxcount", "Indexes do not match record data and are invalid",
     "Invalid indexes fixed"},
    {TTableFault::RecordIDZero, "id0", "Logical record ID for physical record # 1 is invalid", nullptr},
    {TTableFault::NoDeletedKey, "nodeleted", "Logical record ID for physical record # 1 is invalid", nullptr},
    {TTableFault::NoIndexKey, "nokey", "Indexes do not match record data and are invalid", "Invalid indexes fixed"},
    {TTableFault::BlobBeyondFile, "blobref", "Invalid BLOB offset into BLOB file for physical record # 1", nullptr},
    {TTableFault::DeletedBlob, "deletedblob", "Invalid BLOB offset into BLOB file for physical record # 3", nullptr},
    {TTableFault::DuplicateKey, "dupkey", "Indexes do not match record data and are invalid",
     "Error rebuilding index keys for physical record # 2, error fixed but physical record deleted", false},
    {TTableFault::LastIDBelow, "lastid", "Invalid next available record ID (auto-increment)", nullptr},
    {TTableFault::TextParams, "textparams", "Invalid or corrupt text indexing parameters in index", nullptr},
    {TTableFault::NoIndexFile, "noidx", "Indexes do not match record data and are invalid", "Invalid indexes fixed"},
    {TTableFault::DataHeader, "header", "Physical record count not correct", nullptr},
    {TTableFault::NoBlobFile, "noblb", "BLOB file missing", "BLOB file missing, error fixed and its BLOB values lost"},
    {TTableFault::IndexReserved, "idxreserved", "Reserved bytes not zero in index header", nullptr},
    {TTableFault::BlobReserved, "blbreserved", "Reserved bytes not zero in BLOB file header", nullptr},
    {TTableFault::NullFlag, "nullflag", "Invalid null flag of field Number for physical record # 1", nullptr},
};

class FaultRepair : public MaintenanceFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultRepair, VerifyReportsWithoutChangeRepairFixesAndTheCheckerAgrees) {
  const FaultCase& c = GetParam();
  ASSERT_EQ(TableFaultByName(c.name), c.fault);
  CreateCalls("Calls", c.withMemo);
  InflictTableFault(*directory, "Calls", c.fault, false);
  const auto damaged = Files();

  MaintenanceRecorder verify;
  EXPECT_FALSE(Verify("Calls", verify));
  EXPECT_EQ(Files(), damaged) << "a verification changed the files";
  EXPECT_TRUE(verify.Logged(c.line)) << ::testing::PrintToString(verify.log);
  EXPECT_EQ(verify.log.front(), "Verification of table Calls started at " + stamp);
  EXPECT_EQ(verify.log.back(), "Verification of table Calls completed at " + stamp);

  MaintenanceRecorder repair;
  EXPECT_FALSE(Repair("Calls", repair));
  const std::string fixed = c.fixedLine != nullptr ? c.fixedLine : std::string(c.line) + ", error fixed";
  EXPECT_TRUE(repair.Logged(fixed)) << ::testing::PrintToString(repair.log);
  EXPECT_EQ(repair.log.front(), "Repair of table Calls started at " + stamp);

  MaintenanceRecorder again;
  EXPECT_TRUE(Verify("Calls", again)) << ::testing::PrintToString(again.log);
  EXPECT_EQ(again.log.size(), 2u) << ::testing::PrintToString(again.log);
  EXPECT_EQ(Check("Calls.IDX"), "");
  if (c.withMemo) {
    EXPECT_EQ(Check("Calls.BLB"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultRepair, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

using TableRepair = MaintenanceFixture;

// The names of the folder's files but the table's own (work files of a repair, backups of its index).
std::vector<std::string> Litter(const std::map<std::string, std::string>& files) {
  std::vector<std::string> litter;
  for (const auto& [name, bytes] : files) {
    if (name != "Calls.DAT" && name != "Calls.IDX" && name != "Calls.BLB") litter.push_back(name);
  }
  return litter;
}

TEST_F(TableRepair, ProgressFollowsTheStepsAndAnEmptyTableStillReportsTheirEnd) {
  Create("Empty", CallSpec());
  MaintenanceRecorder verify;
  EXPECT_TRUE(Verify("Empty", verify));
  EXPECT_EQ(verify.progress, (std::vector<std::string>{"Verifying headers 0", "Verifying headers 100",
                                                       "Verifying record and BLOB data 100"}));
  MaintenanceRecorder rebuild;
  EXPECT_TRUE(Repair("Empty", rebuild, true));
  EXPECT_EQ(rebuild.progress,
            (std::vector<std::string>{"Repairing headers 0", "Repairing headers 100",
                                      "Repairing record and BLOB data 100", "Rebuilding indexes 100"}));

  CreateCalls("Calls");
  session->SetProgress(2);
  MaintenanceRecorder calls;
  EXPECT_TRUE(Verify("Calls", calls));
  EXPECT_EQ(calls.progress, (std::vector<std::string>{"Verifying headers 0", "Verifying headers 100",
                                                      "Verifying record and BLOB data 50",
                                                      "Verifying record and BLOB data 100"}));
}

TEST_F(TableRepair, AForcedRebuildOfAHealthyTableIsSilentAndKeepsEveryRecord) {
  CreateCalls("Calls");
  MaintenanceRecorder rebuild;
  EXPECT_TRUE(Repair("Calls", rebuild, true));
  EXPECT_EQ(rebuild.log, (std::vector<std::string>{"Repair of table Calls started at " + stamp,
                                                   "Repair of table Calls completed at " + stamp}));
  TDataCursor& cursor = Open("Calls");
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  EXPECT_EQ(Check("Calls.BLB"), "");
}

TEST_F(TableRepair, DuplicateKeysKeepTheFirstRecordAndTheNextAppendDrawsTheNextID) {
  CreateCalls("Calls", false);
  InflictTableFault(*directory, "Calls", TTableFault::DuplicateKey, false);
  MaintenanceRecorder repair;
  EXPECT_FALSE(Repair("Calls", repair));
  TDataCursor& cursor = Open("Calls");
  ASSERT_EQ(cursor.GetRecordCount(), 2);
  std::vector<std::uint8_t> record(cursor.RecordSize());
  ASSERT_EQ(cursor.GetNextRecord(record), 0);
  EXPECT_EQ(TDataCursor::GetRecordNo(record), 1u);
  cursor.CloseCursor(false);

  InflictTableFault(*directory, "Calls", TTableFault::LastIDBelow, false);
  MaintenanceRecorder lastID;
  EXPECT_FALSE(Repair("Calls", lastID));
  TDataCursor& after = Open("Calls");
  const std::int32_t number = 777;
  const auto loaded = TRecordLoader(after).Load(Record(after, {&number, "Eve"}));
  EXPECT_EQ(loaded.RecordID, 5u);
}

// Deleting the later record of a duplicate key frees its memo chains through the cursor's BLOB settling.
TEST_F(TableRepair, DuplicateKeyOfARecordWithAMemoIsDeleted) {
  CreateCalls("Calls");
  InflictTableFault(*directory, "Calls", TTableFault::DuplicateKey, false);
  MaintenanceRecorder repair;
  EXPECT_FALSE(Repair("Calls", repair));
  EXPECT_TRUE(repair.Logged("Error rebuilding index keys for physical record # 2, error fixed but physical record deleted"));
  EXPECT_EQ(repair.log.size(), 5u) << ::testing::PrintToString(repair.log);
  MaintenanceRecorder again;
  EXPECT_TRUE(Verify("Calls", again)) << ::testing::PrintToString(again.log);
  EXPECT_EQ(Check("Calls.BLB"), "");
}

// The data file holds more records than its header counts. Records no index knows, appended by a writer stopped
// before it counted them, were never committed: the repair cuts them away instead of bringing them back. A count
// damaged below records the indexes know is raised, and every record kept.
TEST_F(TableRepair, RecordsPastTheCountAreKeptOnlyWhenTheIndexesKnowThem) {
  const struct {
    const char* table;
    bool appended;       // a copy of the last record written past the count
    std::uint32_t next;  // the header's next physical record, 0: as it is
    bool dropped;
  } cases[] = {
      {"Torn", true, 0, true},
      {"Lowered", false, 2, false},
      {"TornAndLowered", true, 3, false},  // the copy then goes as a duplicate key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    CreateCalls(c.table, false);
    TDataCursor& cursor = Open(c.table);
    const std::size_t recordSize = cursor.GetPhysicalRecordSize();
    cursor.CloseCursor(false);
    const std::string sound = Files().at(std::string(c.table) + ".DAT");
    {
      std::fstream file(folder_ + c.table + ".DAT", std::ios::in | std::ios::out | std::ios::binary);
      if (c.appended) {
        file.seekp(0, std::ios::end);
        file.write(sound.data() + sound.size() - recordSize, static_cast<std::streamsize>(recordSize));
      }
      if (c.next != 0) {
        file.seekp(13);
        file.write(reinterpret_cast<const char*>(&c.next), 4);
      }
    }
    MaintenanceRecorder repair;
    EXPECT_FALSE(Repair(c.table, repair));
    EXPECT_EQ(repair.Logged("Physical records past the header's record count were never committed (1), error fixed "
                            "and records removed"),
              c.dropped)
        << ::testing::PrintToString(repair.log);
    MaintenanceRecorder verify;
    EXPECT_TRUE(Verify(c.table, verify)) << ::testing::PrintToString(verify.log);
    EXPECT_EQ(Open(c.table).GetRecordCount(), 3);
    if (c.dropped) {
      EXPECT_EQ(Files().at(std::string(c.table) + ".DAT").size(), sound.size());
    }
  }
}

TEST_F(TableRepair, ADamagedHeaderStopsTheOpenUntilRepairedAndNoRecordIsLost) {
  CreateCalls("Calls");
  InflictTableFault(*directory, "Calls", TTableFault::DataHeader, false);
  try {
    Open("Calls");
    FAIL() << "the open accepted a damaged header";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NOVRIX_HEADERCORRUPT);
  }
  // The records the header counts beyond the end of the file are not read.
  MaintenanceRecorder verify;
  EXPECT_FALSE(Verify("Calls", verify));
  EXPECT_EQ(verify.log, (std::vector<std::string>{"Verification of table Calls started at " + stamp,
                                                  "Physical record count not correct",
                                                  "Verification of table Calls completed at " + stamp}));
  MaintenanceRecorder repair;
  Repair("Calls", repair);
  TDataCursor& cursor = Open("Calls");
  EXPECT_EQ(cursor.GetRecordCount(), 3);
}

TEST_F(TableRepair, TwoRecordsWithOneRecordIDAreToldApartSoThatTheRebuildCanIndexThem) {
  CreateCalls("Calls");
  // Record 1's missing key makes the indexes invalid before record 2 is read, so no index check sees the clash.
  InflictTableFault(*directory, "Calls", TTableFault::NoIndexKey, false);
  {
    // Record 2's ID (3 fields of 768 bytes, records of 45 bytes) becomes record 1's.
    std::fstream file(folder_ + "Calls.DAT", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(127 + 3 * 768 + 45 + 5);
    file.put(1);
  }
  MaintenanceRecorder verify;
  EXPECT_FALSE(Verify("Calls", verify));
  EXPECT_TRUE(verify.Logged("Logical record ID for physical record # 2 is invalid"));
  MaintenanceRecorder repair;
  EXPECT_FALSE(Repair("Calls", repair));
  MaintenanceRecorder again;
  EXPECT_TRUE(Verify("Calls", again)) << ::testing::PrintToString(again.log);
  EXPECT_EQ(Check("Calls.BLB"), "");
}

// The ID of a table keyed by its auto-increment field is the key: the later record of two with one ID is a
// duplicate key, deleted by the rebuild like any other, not given a new ID.
TEST_F(TableRepair, TwoRecordsOfOneAutoIncrementKeyKeepTheFirst) {
  TableSpec spec;
  TFieldDefinition id = MakeField("Id", kFieldTypeInteger);
  id.SubType = kSubTypeAutoInc;
  spec.Fields = {id, MakeField("Name", kFieldTypeString, 20)};
  spec.PrimaryKey = {1};
  Create("Auto", spec);
  std::size_t recordSize = 0;
  {
    TDataCursor& cursor = Open("Auto");
    for (const char* name : {"Ada", "Bob", "Cyd"}) {
      auto record = Record(cursor, {nullptr, name});
      cursor.AppendRecord(record, false);
    }
    recordSize = cursor.GetPhysicalRecordSize();
    cursor.CloseCursor(false);
  }
  {
    // Record 2's ID (2 fields of 768 bytes) becomes record 1's.
    std::fstream file(folder_ + "Auto.DAT", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(127 + 2 * 768 + recordSize + 5));
    file.put(1);
  }
  MaintenanceRecorder verify;
  EXPECT_FALSE(Verify("Auto", verify));
  MaintenanceRecorder repair;
  EXPECT_FALSE(Repair("Auto", repair));
  EXPECT_TRUE(repair.Logged("Error rebuilding index keys for physical record # 2, error fixed but physical record "
                            "deleted"))
      << ::testing::PrintToString(repair.log);
  EXPECT_FALSE(repair.Logged("Logical record ID for physical record # 2 is invalid, error fixed"));
  MaintenanceRecorder again;
  EXPECT_TRUE(Verify("Auto", again)) << ::testing::PrintToString(again.log);
  EXPECT_EQ(Check("Auto.IDX"), "");
  TDataCursor& cursor = Open("Auto");
  EXPECT_EQ(cursor.GetRecordCount(), 2);
}

// A byte of the primary index's definition that no sound file holds: the open refuses it, the repair says what it
// fixed, and the table verifies clean and opens with every record.
TEST_F(TableRepair, ADamagedIndexDefinitionByteIsRepairedSoThatTheTableOpens) {
  const struct {
    const char* name;
    std::streamoff offset;  // in the definition
    char value;
    const char* logged;
    const char* table;
  } cases[] = {
      {"unknown key compression", 36, 33, "Invalid key compression of 33 for index , error fixed", "Calls"},
      {"temporary index flag", 101, 0x3D, "Invalid temporary index flag for index , error fixed", "Calls2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CreateCalls(c.table);
    {
      std::fstream file(folder_ + c.table + ".IDX", std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(14 + c.offset);
      file.put(c.value);
    }
    EXPECT_THROW(Open(c.table), ENOVRIXEngineError);
    MaintenanceRecorder repair;
    EXPECT_FALSE(Repair(c.table, repair));
    EXPECT_TRUE(repair.Logged(c.logged)) << ::testing::PrintToString(repair.log);
    MaintenanceRecorder verify;
    EXPECT_TRUE(Verify(c.table, verify)) << ::testing::PrintToString(verify.log);
    EXPECT_EQ(Open(c.table).GetRecordCount(), 3);
  }
}

TEST_F(TableRepair, DefinitionsTheHeaderRepairCannotFixStopTheRepairBeforeAnyRecordIsRekeyed) {
  CreateCalls("Calls");
  {
    // The type of field 2 becomes unknown: the record layout behind it is lost.
    std::fstream file(folder_ + "Calls.DAT", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(127 + 768 + 84);
    file.put(0);
  }
  const auto damaged = Files();
  MaintenanceRecorder repair;
  try {
    Repair("Calls", repair);
    FAIL() << "the repair went on over an unknown record layout";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NOVRIX_HEADERCORRUPT);
  }
  EXPECT_TRUE(repair.Logged("Invalid field data type (Unknown) for field Name in table header, error cannot be fixed"))
      << ::testing::PrintToString(repair.log);
  EXPECT_FALSE(repair.Logged("Indexes do not match record data and are invalid, starting to fix indexes"));
  EXPECT_FALSE(repair.Logged("Physical records not aligned on even record size boundaries, error fixed"));
  // Past the header's stamps, the definitions and records are as they were: no offset recomputed, nothing cut.
  EXPECT_EQ(Files().at("Calls.DAT").substr(127), damaged.at("Calls.DAT").substr(127));
}

TEST_F(TableRepair, AnErrorInOneRecordIsLoggedWithItsOwnCodeAndThePassGoesOn) {
  CreateCalls("Calls");
  {
    // The BLOB header counts nine blocks the file does not hold, and record 1 names the third.
    std::fstream blob(folder_ + "Calls.BLB", std::ios::in | std::ios::out | std::ios::binary);
    const std::uint32_t next = 10;
    blob.seekp(13);
    blob.write(reinterpret_cast<const char*>(&next), 4);
    std::fstream data(folder_ + "Calls.DAT", std::ios::in | std::ios::out | std::ios::binary);
    const char reference[] = {1, 3, 0, 0, 0};
    data.seekp(127 + 3 * 768 + 36);
    data.write(reference, 5);
  }
  MaintenanceRecorder verify;
  EXPECT_FALSE(Verify("Calls", verify));
  EXPECT_TRUE(verify.Logged("Unexpected error 9217 during verification for physical record # 1, continuing with "
                            "verification"))
      << ::testing::PrintToString(verify.log);
  EXPECT_EQ(verify.log.back(), "Verification of table Calls completed at " + stamp);
}

// A data file that ends inside its field definitions has lost the record layout: verification and repair say so
// in their log and stop with the open's error, and the file stays as it was.
TEST_F(TableRepair, ADataFileCutInsideItsDefinitionsIsReportedAndLeftAsItWas) {
  CreateCalls("Calls");
  InflictTableFault(*directory, "Calls", TTableFault::DefinitionsCut, false);
  const auto damaged = Files();
  try {
    Open("Calls");
    FAIL() << "a table without its record layout opened";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NOVRIX_HEADERCORRUPT) << "damage, not a read error";
  }
  for (const bool verifyOnly : {true, false}) {
    SCOPED_TRACE(verifyOnly);
    MaintenanceRecorder recorder;
    try {
      verifyOnly ? Verify("Calls", recorder) : Repair("Calls", recorder);
      FAIL() << "the table's records were read without their layout";
    } catch (const ENOVRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), NOVRIX_HEADERCORRUPT);
      // The table's name, never the work copy's.
      EXPECT_EQ(e.TableContext(), "Calls") << e.Message();
    }
    const std::string line = "Field definitions cut short in table header";
    EXPECT_TRUE(recorder.Logged(verifyOnly ? line : line + ", error cannot be fixed"))
        << ::testing::PrintToString(recorder.log);
    EXPECT_EQ(Files(), damaged);
  }
}

// A file cut inside a later definition (here the memo's, the third) keeps the layout lost whether its header is
// whole or zeroed: the definitions before the cut are never taken for the table's, and the repair leaves the file.
TEST_F(TableRepair, ADataFileCutInsideALaterDefinitionIsNeverRebuiltWithFewerFields) {
  for (const bool zeroed : {false, true}) {
    SCOPED_TRACE(zeroed);
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    CreateCalls("Calls");
    std::string bytes = Files().at("Calls.DAT").substr(0, DataOffsetOf(2) + 100);
    if (zeroed) std::fill_n(bytes.begin(), 127, '\0');
    std::ofstream(folder_ + "Calls.DAT", std::ios::binary | std::ios::trunc) << bytes;
    const auto damaged = Files();
    MaintenanceRecorder repair;
    EXPECT_NE(ErrorOf([&] { Repair("Calls", repair); }), 0) << ::testing::PrintToString(repair.log);
    EXPECT_EQ(Files(), damaged);
  }
}

TEST_F(TableRepair, ATableWhoseFieldCountIsLostKeepsTheRecordsItsRepairFindsInTheFile) {
  CreateCalls("Calls");
  {
    std::fstream file(folder_ + "Calls.DAT", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(23);
    file.put(0);
  }
  const auto damagedSize = Files().at("Calls.DAT").size();
  MaintenanceRecorder repair;
  EXPECT_FALSE(Repair("Calls", repair));
  // The definitions' bytes now count as records of the prefix alone; none of them is cut away at close.
  EXPECT_EQ(Files().at("Calls.DAT").size(), damagedSize - (damagedSize - 127) % 9);
  MaintenanceRecorder verify;
  EXPECT_TRUE(Verify("Calls", verify)) << ::testing::PrintToString(verify.log);
}

// An index file whose header cannot be read is rebuilt from the data file as a lost one is: the records stay, the
// index definitions are reported lost, and the damaged file goes with the table's other old files: no backup of it
// under the work copy's name is left behind.
TEST_F(TableRepair, AnUnreadableIndexFileIsRebuiltFromTheDataFile) {
  struct Case {
    const char* label;
    std::function<std::string(const std::string&)> damage;
  };
  const Case cases[] = {
      {"random bytes",
       [](const std::string& bytes) {
         std::string random(bytes.size(), '\0');
         std::uint32_t state = 12345;
         for (char& c : random) {
           state = state * 1103515245u + 12345u;
           c = static_cast<char>(state >> 24);
         }
         return random;
       }},
      {"header zeroed", [](const std::string& bytes) { return std::string(512, '\0') + bytes.substr(512); }},
      {"cut inside the header", [](const std::string& bytes) { return bytes.substr(0, 20); }},
      {"missing", [](const std::string&) { return std::string(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CreateCalls("Calls");
    const std::string damaged = c.damage(Files().at("Calls.IDX"));
    std::filesystem::remove(folder_ + "Calls.IDX");
    if (!damaged.empty()) std::ofstream(folder_ + "Calls.IDX", std::ios::binary) << damaged;
    if (!damaged.empty()) {
      MaintenanceRecorder verify;
      EXPECT_NE(ErrorOf([&] { Verify("Calls", verify); }), 0) << "a verification leaves the file as it is";
      EXPECT_EQ(Files().at("Calls.IDX"), damaged);
    }

    MaintenanceRecorder repair;
    EXPECT_FALSE(Repair("Calls", repair));
    EXPECT_TRUE(repair.Logged("Index file missing or unreadable, its index definitions are lost"))
        << ::testing::PrintToString(repair.log);
    EXPECT_EQ(Litter(Files()), std::vector<std::string>{});
    MaintenanceRecorder again;
    EXPECT_TRUE(Verify("Calls", again)) << ::testing::PrintToString(again.log);
    EXPECT_EQ(Check("Calls.IDX"), "");
    EXPECT_EQ(Check("Calls.BLB"), "");
    TDataCursor& cursor = Open("Calls");
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    cursor.CloseCursor(false);
    cursors_.clear();
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) std::filesystem::remove(entry.path());
  }
}

TEST_F(TableRepair, PreconditionsRaiseBeforeAnythingIsRead) {
  CreateCalls("Calls");
  MaintenanceRecorder recorder;
  auto shared = Maintainer("Calls", recorder);
  shared->SetExclusive(false);
  try {
    shared->RepairTable(true, false, false, false, false);
    FAIL();
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x280D);
  }
  auto readOnly = Maintainer("Calls", recorder);
  readOnly->SetReadOnly(true);
  EXPECT_TRUE(readOnly->RepairTable(true, false, false, false, false));
  try {
    readOnly->RepairTable(false, false, false, false, false);
    FAIL();
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), 0x2B05);
  }
}

// A repair works on a copy that the file exchange puts in place: a kill at its progress reports (the first, the
// last, three between) or between any two renames of its exchange leaves the old table or the repaired one, each
// with every record in every index.
TEST_F(TableRepair, ARepairKilledAnywhereLeavesEveryRecordIndexed) {
  constexpr int kRecords = 40;
  static int reports = 0;
  static int killAt = 0;
  const auto progress = [](std::uintptr_t, TDataCursor&, std::string_view, std::uint16_t) {
    if (++reports == killAt) Kill();
    return true;
  };
  const auto seed = [&] {
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    Create("Calls", CallSpec(false));
    TDataCursor& cursor = Open("Calls");
    TRecordLoader loader(cursor);
    for (std::int32_t i = 0; i < kRecords; ++i) {
      const std::int32_t number = 100 + i;
      const std::string name = "Caller " + std::to_string(kRecords - i);
      loader.Load(Record(cursor, {&number, name.c_str()}));
    }
    cursor.CloseCursor(false);
  };
  // Points 1 .. n are the progress reports of a whole repair; the exchange's four renames follow.
  const auto repair = [&](int point) {
    killAt = point;
    reports = 0;
    int renames = 0;
    TFileExchange::SetStepHook([&](std::size_t) {
      if (++renames + reports == killAt) Kill();
    });
    MaintenanceRecorder recorder;
    auto cursor = Maintainer("Calls", recorder);
    cursor->SetRepairProgressCallback(0, progress);
    cursor->RepairTable(false, false, true, false, true);
    TFileExchange::SetStepHook({});
  };
  seed();
  repair(0);
  const int total = reports;
  ASSERT_GT(total, 4);
  for (const int point : {1, total / 4, total / 2, 3 * total / 4, total, total + 1, total + 2, total + 3, total + 4}) {
    SCOPED_TRACE(point);
    seed();
    EXPECT_TRUE(RunInChild([&] { repair(point); }));
    TDataCursor& cursor = Open("Calls");
    EXPECT_EQ(cursor.GetRecordCount(), kRecords);
    for (std::uint8_t index : {std::uint8_t{0}, std::uint8_t{1}})
      EXPECT_EQ(ReadRecords(cursor, index).size(), static_cast<std::size_t>(kRecords)) << int(index);
    cursor.CloseCursor(false);
    MaintenanceRecorder verify;
    EXPECT_TRUE(Verify("Calls", verify)) << ::testing::PrintToString(verify.log);
    EXPECT_EQ(Check("Calls.IDX"), "");
    // The open took away the work tables of the killed repair with their record.
    std::vector<std::string> left;
    for (const auto& [file, bytes] : Files()) left.push_back(file);
    EXPECT_EQ(left, (std::vector<std::string>{"Calls.DAT", "Calls.IDX"}));
  }
}

// A block that is both in a chain and on the free chain would be handed out by the next insert and the chain's
// value overwritten: verify reports it, repair makes the free chain anew without it, and the next memo leaves the
// first one as it was.
TEST_F(TableRepair, ABlobBlockInAChainAndOnTheFreeChainIsReportedAndTakenOffTheFreeChain) {
  Create("Calls", CallSpec(true));
  const std::string first(3000, 'a');
  {
    TDataCursor& cursor = Open("Calls");
    AppendWithMemo(cursor, 1, first);
    cursor.CloseCursor(false);
  }
  // Block 2, the second of the first memo's chain, made the head of the free chain.
  {
    std::fstream file(folder_ + "Calls.BLB", std::ios::in | std::ios::out | std::ios::binary);
    const std::uint32_t head = 2;
    file.seekp(9);
    file.write(reinterpret_cast<const char*>(&head), sizeof head);
  }
  MaintenanceRecorder verify;
  EXPECT_FALSE(Verify("Calls", verify));
  EXPECT_TRUE(verify.Logged("BLOB block # 2 is both in use and free")) << ::testing::PrintToString(verify.log);
  EXPECT_NE(Check("Calls.BLB"), "");
  MaintenanceRecorder repair;
  EXPECT_FALSE(Repair("Calls", repair));
  EXPECT_TRUE(repair.Logged("BLOB block # 2 is both in use and free, error fixed"))
      << ::testing::PrintToString(repair.log);
  MaintenanceRecorder again;
  EXPECT_TRUE(Verify("Calls", again)) << ::testing::PrintToString(again.log);
  EXPECT_EQ(Check("Calls.BLB"), "");
  TDataCursor& cursor = Open("Calls");
  AppendWithMemo(cursor, 2, std::string(3000, 'b'));
  EXPECT_EQ(MemoOf(cursor, 1), first);
  EXPECT_EQ(MemoOf(cursor, 2), std::string(3000, 'b'));
}

// A chain cut at a damaged block leaves the blocks after the cut in no chain: the same repair puts them on the free
// chain, so that the file verifies clean and the independent checker finds every block in one chain. A last block
// that claims more bytes than a block holds is mended too.
TEST_F(TableRepair, BlocksCutOffADamagedChainGoToTheFreeChain) {
  struct Damage {
    const char* what;
    std::uint32_t block;
    std::streamoff offset;
    std::uint32_t value;
  };
  // A memo of 3000 bytes takes blocks 1 to 7.
  for (const Damage& damage : {Damage{"link beyond the file", 3, 4, 99}, Damage{"link back into the chain", 4, 4, 2},
                               Damage{"block size too large", 3, 8, 0x7FFF},
                               Damage{"last block's size too large", 7, 8, 0x7FFF}}) {
    SCOPED_TRACE(damage.what);
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    Create("Calls", CallSpec(true));
    {
      TDataCursor& cursor = Open("Calls");
      AppendWithMemo(cursor, 1, std::string(3000, 'a'));
      cursor.CloseCursor(false);
    }
    ASSERT_EQ(Files().at("Calls.BLB").size(), 512u + 7u * 512u);
    {
      std::fstream file(folder_ + "Calls.BLB", std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(512 + (damage.block - 1) * 512 + damage.offset);
      file.write(reinterpret_cast<const char*>(&damage.value), damage.offset == 8 ? 2 : 4);
    }
    MaintenanceRecorder repair;
    EXPECT_FALSE(Repair("Calls", repair));
    MaintenanceRecorder again;
    EXPECT_TRUE(Verify("Calls", again)) << ::testing::PrintToString(repair.log) << ::testing::PrintToString(again.log);
    EXPECT_EQ(Check("Calls.BLB"), "");
  }
}

// A BLOB file whose header is lost (zeroed, or the file cut inside it) stops the open; the repair makes the header
// anew from the file's size and keeps every record: values whose chains it can still read stay, the others are
// emptied and counted. The table then verifies clean, the checker agrees, and no work file is left behind.
TEST_F(TableRepair, ABlobFileWithoutItsHeaderIsRebuiltFromTheChainsItStillHolds) {
  struct Case {
    const char* what;
    std::string (*damage)(const std::string& whole);
    bool memosKept;
  };
  const Case cases[] = {
      {"header zeroed", [](const std::string& whole) { return std::string(512, '\0') + whole.substr(512); }, true},
      {"cut inside the header", [](const std::string& whole) { return whole.substr(0, 100); }, false},
  };
  constexpr std::int32_t kCalls = 40;
  const auto memo = [](std::int32_t n) { return std::string(500 + 20 * n, static_cast<char>('a' + n % 26)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    Create("Calls", CallSpec(true));
    {
      TDataCursor& cursor = Open("Calls");
      for (std::int32_t n = 1; n <= kCalls; ++n) AppendWithMemo(cursor, n, memo(n));
      cursor.CloseCursor(false);
      cursors_.clear();
    }
    const std::string damaged = c.damage(Files().at("Calls.BLB"));
    std::ofstream(folder_ + "Calls.BLB", std::ios::binary | std::ios::trunc) << damaged;
    EXPECT_NE(ErrorOf([&] { Open("Calls"); }), 0);

    MaintenanceRecorder repair;
    EXPECT_FALSE(Repair("Calls", repair));
    EXPECT_TRUE(repair.Logged("BLOB file header unreadable, rebuilt from the file size, error fixed"))
        << ::testing::PrintToString(repair.log);
    const std::string lost =
        std::to_string(kCalls) + " BLOB values could not be read and were emptied, their records kept";
    EXPECT_EQ(repair.Logged(lost), !c.memosKept) << ::testing::PrintToString(repair.log);
    EXPECT_EQ(Litter(Files()), std::vector<std::string>{});
    MaintenanceRecorder again;
    EXPECT_TRUE(Verify("Calls", again)) << ::testing::PrintToString(again.log);
    EXPECT_EQ(Check("Calls.BLB"), "");
    EXPECT_EQ(Check("Calls.IDX"), "");
    TDataCursor& cursor = Open("Calls");
    EXPECT_EQ(cursor.GetRecordCount(), kCalls);
    for (std::int32_t n : {1, 17, kCalls}) EXPECT_EQ(MemoOf(cursor, n), c.memosKept ? memo(n) : "") << n;
    AppendWithMemo(cursor, kCalls + 1, memo(1));
    EXPECT_EQ(MemoOf(cursor, kCalls + 1), memo(1));
    cursor.CloseCursor(false);
    cursors_.clear();
  }
}

// A data header that contradicts the definitions or the file (a BLOB field count the fields do not have, a header
// zeroed) is damage, not a missing file: the open refuses it as a corrupt header, a verification says what it found
// and changes nothing, and the repair makes the header anew from the definitions and the file's size, keeping every
// record and making no BLOB file the table does not have.
TEST_F(TableRepair, ADataHeaderThatContradictsItsDefinitionsIsRebuiltFromThemAndTheFileSize) {
  struct Case {
    const char* what;
    bool withMemo;
    void (*damage)(std::string& bytes);
    const char* line;
    // What the open raises: a zeroed header reads as no version the engine knows.
    std::uint16_t openError;
  };
  const Case cases[] = {
      {"BLOB field count of a table without BLOBs", false, [](std::string& bytes) { bytes[25] = '\xD0'; },
       "Invalid BLOB field count in table header", NOVRIX_HEADERCORRUPT},
      {"BLOB field count of 0 with a memo", true, [](std::string& bytes) { bytes[25] = 0; },
       "Invalid BLOB field count in table header", NOVRIX_HEADERCORRUPT},
      {"header zeroed", false, [](std::string& bytes) { std::fill_n(bytes.begin(), 127, '\0'); },
       "Table header unreadable, rebuilt from the field definitions and the file size", NOVRIX_OLDVERSION},
      {"header zeroed with a memo", true, [](std::string& bytes) { std::fill_n(bytes.begin(), 127, '\0'); },
       "Table header unreadable, rebuilt from the field definitions and the file size", NOVRIX_OLDVERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [file, bytes] : Files()) std::filesystem::remove(folder_ + file);
    CreateCalls("Calls", c.withMemo);
    std::string bytes = Files().at("Calls.DAT");
    c.damage(bytes);
    std::ofstream(folder_ + "Calls.DAT", std::ios::binary | std::ios::trunc) << bytes;
    const auto damaged = Files();
    EXPECT_EQ(ErrorOf([&] { Open("Calls"); }), c.openError);

    MaintenanceRecorder verify;
    EXPECT_EQ(ErrorOf([&] { Verify("Calls", verify); }), NOVRIX_HEADERCORRUPT);
    EXPECT_TRUE(verify.Logged(c.line)) << ::testing::PrintToString(verify.log);
    EXPECT_EQ(Files(), damaged);

    MaintenanceRecorder repair;
    EXPECT_FALSE(Repair("Calls", repair));
    EXPECT_TRUE(repair.Logged(std::string(c.line) + ", error fixed")) << ::testing::PrintToString(repair.log);
    EXPECT_EQ(Litter(Files()), std::vector<std::string>{});
    EXPECT_EQ(Files().count("Calls.BLB"), c.withMemo ? 1u : 0u);
    MaintenanceRecorder again;
    EXPECT_TRUE(Verify("Calls", again)) << ::testing::PrintToString(again.log);
    EXPECT_EQ(Check("Calls.DAT"), "");
    EXPECT_EQ(Check("Calls.IDX"), "");
    TDataCursor& cursor = Open("Calls");
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    cursor.CloseCursor(false);
    cursors_.clear();
  }
}

} // namespace
} // namespace novrix::testing
