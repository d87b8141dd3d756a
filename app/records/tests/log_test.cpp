#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <sstream>

#include "app/records/qv_log.h"
#include "app/records/tests/records_fixture.h"
#include "engine/core/testing/table_damage.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/file_handler.h"
#include "platform/os/os_files.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/forwarding_clock.h"

namespace qv::testing {
namespace {

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, second, ms);
}

// The DATE in whole milliseconds, for exact comparisons.
std::int64_t Ms(TDateTime date) { return std::llround(date * 86400000.0); }

// A table's data header as it is on disk, with the number of records the file holds.
std::pair<novrix::TDataHeader, std::int64_t> DiskHeader(const std::string& path) {
  novrix::TFileHandler file;
  file.FileName = path;
  file.OpenFile();
  novrix::TDataHeader header;
  file.ReadAt(0, std::as_writable_bytes(std::span(header.Bytes())), false);
  return {header, (file.GetSize() - novrix::DataOffsetOf(header.FieldCount())) / header.RecordSize()};
}

void WriteDiskHeader(const std::string& path, const novrix::TDataHeader& header) {
  novrix::TFileHandler file;
  file.FileName = path;
  file.OpenFile();
  file.WriteAt(0, std::as_bytes(std::span(header.Bytes())));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LogTest : public RecordsTest {
protected:
  LogTest() : clock(At(2003, 3, 10, 12)), scoped(clock) {}

  TQVLog& OpenLog() {
    if (!directory) OpenDirectory();
    log = std::make_unique<TQVLog>(folder, formatting, group, ui);
    log->Refresh(true);
    log->Open();
    return *log;
  }
  void TearDown() override {
    log.reset();
    RecordsTest::TearDown();
  }

  void Call(TDateTime date, const String& number, const String& name = "CALLER", bool blocked = false) {
    TCallerIDInfo call;
    call.DateTime = date;
    call.Number = number;
    call.Name = name;
    call.Rings = 2;
    call.Blocked = blocked;
    log->AddCall(call);
  }

  // Both modules with phone-book names on, the entry Smith holding 9055551234 at Work, and Smith's call at 8
  // o'clock logged; answers Smith's RECORD_NUM.
  std::int32_t OpenWithSmithsCall() {
    OpenDirectory();
    const std::int32_t smith = AddEntry("Smith");
    EXPECT_TRUE(directory->AddNumber(smith, "9055551234", "Work"));
    formatting.PhoneBookNames = true;
    OpenLog();
    Call(At(2003, 3, 10, 8), "9055551234", "SMITH J");
    return smith;
  }

  // Numbers "1", "2" and "3" at 8, 9 and 10 o'clock on the clock's day.
  void CallsAtEightNineAndTen() {
    for (int hour = 8; hour <= 10; ++hour) Call(At(2003, 3, 10, hour), std::to_string(hour - 7));
  }

  // The log with CallsAtEightNineAndTen, closed with its directory; the path of its files without the extension.
  std::string ClosedLogOfThreeCalls() {
    OpenDirectory();
    OpenLog();
    CallsAtEightNineAndTen();
    log.reset();
    directory.reset();
    return folder + "/qvlog";
  }

  // The view's rows: the named columns joined by "|", rows by ",".
  std::string View(const std::string& fields = "NAME;NUMBER;PHONEBOOK_NAME") {
    std::string out;
    novrix::TNOVRIXQuery& view = log->QVLogQuery();
    for (view.First(); !view.Eof(); view.Next()) {
      if (!out.empty()) out += ",";
      const std::vector<TField*> list = view.GetFieldList(fields);
      for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? "|" : "") + list[i]->AsString();
    }
    return out;
  }

  VirtualClock clock;
  ScopedClock scoped;
  std::unique_ptr<TQVLog> log;
};

TEST_F(LogTest, AnEmptyFolderGetsTheLogTableWithItsSchemaAndAnEmptyView) {
  TQVLog& calls = OpenLog();
  EXPECT_TRUE(calls.IsOpen());
  EXPECT_EQ(View(), "");
  EXPECT_TRUE(ui.Boxes.empty());
  novrix::TNOVRIXTable& table = calls.QVLogTable();
  EXPECT_EQ(table.GetDescription(), "QVLOG");
  novrix::TRestructureFieldDefs& fields = table.RestructureFieldDefs();
  fields.SetUpdated(false);
  fields.Update();
  std::string schema;
  for (int i = 0; i < fields.Count(); ++i) {
    const novrix::TRestructureFieldDef& field = fields.Item(i);
    schema += field.Name + ":" + std::to_string(static_cast<int>(field.DataType)) + ":" +
              std::to_string(field.Size) + ":" + (field.Required ? "R" : "-") + ":" + field.DefaultValue + " ";
  }
  const std::string s = std::to_string(static_cast<int>(TFieldType::ftString));
  const std::string w = std::to_string(static_cast<int>(TFieldType::ftWord));
  EXPECT_EQ(schema, "DATE:" + std::to_string(static_cast<int>(TFieldType::ftDateTime)) + ":0:R: NAME:" + s +
                        ":20:-: NUMBER:" + s + ":15:-: RINGS:" + w + ":0:-: CALL_PARAMS:" + w + ":0:-:0 ");
  novrix::TRestructureIndexDefs& indexes = table.RestructureIndexDefs();
  indexes.SetUpdated(false);
  indexes.Update();
  ASSERT_EQ(indexes.Count(), 2);
  EXPECT_EQ(indexes.Item(0).Name, "");
  EXPECT_EQ(indexes.Item(0).Fields, "DATE");
  EXPECT_TRUE(indexes.Item(0).Options.Contains(TIndexOption::ixDescending));
  EXPECT_EQ(indexes.Item(1).Name, "IDX_NUMBER");
  EXPECT_EQ(indexes.Item(1).Compression, novrix::TIndexCompression::icDuplicateByte);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    EXPECT_TRUE(file.rfind("qvlog.", 0) == 0 || file.rfind("qvnames.", 0) == 0 || file.rfind("qvnumbers.", 0) == 0)
        << file;
  }
}

TEST(LogRanges, TheRangeBoundsOnTenthOfMarch2003) {
  const TDateTime today = EncodeDate(2003, 3, 10);
  struct Case {
    TLogViewRange range;
    TDateTime start, end;
  } cases[] = {
      {TLogViewRange::Last30, EncodeDate(2003, 2, 9), EncodeDate(2003, 3, 11)},
      {TLogViewRange::Last90, EncodeDate(2002, 12, 11), EncodeDate(2003, 3, 11)},
      {TLogViewRange::Last180, EncodeDate(2002, 9, 12), EncodeDate(2003, 3, 11)},
      {TLogViewRange::Chosen, EncodeDate(2003, 3, 1), EncodeDate(2003, 3, 4)},
      {TLogViewRange::All, 1.0, EncodeDate(2003, 3, 11) + 3650},
  };
  for (const Case& c : cases) {
    const auto [start, end] = LogRangeBounds(c.range, today, EncodeDate(2003, 3, 1), EncodeDate(2003, 3, 3));
    EXPECT_EQ(start, c.start) << static_cast<int>(c.range);
    EXPECT_EQ(end, c.end) << static_cast<int>(c.range);
  }
}

TEST_F(LogTest, TheViewShowsTheCallsOfTheRangeBoundsIncluded) {
  TQVLog& calls = OpenLog();
  Call(At(2003, 2, 8, 23, 59, 59), "1");
  Call(At(2003, 2, 9), "2");
  Call(At(2003, 3, 1), "3");
  Call(At(2003, 3, 4), "4");
  Call(At(2003, 3, 4, 0, 0, 1), "5");
  Call(At(2003, 3, 11), "6");
  Call(At(2003, 3, 11, 0, 0, 1), "7");
  Call(At(1950, 1, 1), "8");
  EXPECT_EQ(View("NUMBER"), "6,5,4,3,2");
  calls.RangeStart = EncodeDate(2003, 3, 1);
  calls.RangeEnd = EncodeDate(2003, 3, 3);
  calls.SetViewRange(TLogViewRange::Chosen);
  EXPECT_EQ(View("NUMBER"), "4,3");
  calls.SetViewRange(TLogViewRange::All);
  EXPECT_EQ(View("NUMBER"), "7,6,5,4,3,2,1,8");
}

TEST_F(LogTest, ACallIsStoredCutToTheFieldSizesWithItsBlockedFlagAndBecomesCurrent) {
  OpenLog();
  Call(At(2003, 3, 10, 9), "5551234", "PLAIN");
  Call(At(2003, 3, 10, 10), "98765432109876543210", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", true);
  EXPECT_EQ(log->QVLogQuery().FieldByName("NUMBER").AsString(), "987654321098765");
  EXPECT_EQ(View("NAME;NUMBER;RINGS;CALL_PARAMS"),
            "ABCDEFGHIJKLMNOPQRST|987654321098765|2|1,PLAIN|5551234|2|0");
  Call(At(2003, 3, 9), "111");
  EXPECT_EQ(log->QVLogQuery().FieldByName("NUMBER").AsString(), "987654321098765");
}

TEST_F(LogTest, CallsStampedInTheSameMillisecondAreAllLoggedOneMillisecondApart) {
  OpenLog();
  const TDateTime when = At(2003, 3, 10, 8, 30, 0, 250);
  Call(when, "1");
  Call(when, "2");
  Call(when, "3");
  EXPECT_EQ(View("NUMBER"), "3,2,1");
  std::vector<std::int64_t> stamps;
  novrix::TNOVRIXQuery& view = log->QVLogQuery();
  for (view.First(); !view.Eof(); view.Next()) stamps.push_back(Ms(view.FieldByName("DATE").AsDateTime()));
  EXPECT_EQ(stamps, (std::vector<std::int64_t>{Ms(when) + 2, Ms(when) + 1, Ms(when)}));
  EXPECT_TRUE(ui.Boxes.empty());
  EXPECT_EQ(ui.TerminateCount, 0);
}

TEST_F(LogTest, ADateThatStaysTakenIsShownOnceAndMonitoringGoesOn) {
  OpenLog();
  const TDateTime when = At(2003, 3, 10, 8);
  for (int i = 0; i <= TQVLog::kDuplicateDateRetries; ++i) Call(when, std::to_string(i));
  EXPECT_TRUE(ui.Boxes.empty());
  Call(when, "late");
  EXPECT_EQ(ui.Boxes.size(), 1u);
  EXPECT_EQ(ui.TerminateCount, 0);
  EXPECT_TRUE(log->IsOpen());
}

// Index files lost before start (the data files alone restored from a backup): every row is kept and the unique
// keys hold again, so a second call at a logged DATE moves on by a millisecond and a held number is refused.
TEST_F(LogTest, TablesWhoseIndexFilesWereLostGetTheirIndexesBack) {
  OpenWithSmithsCall();
  log.reset();
  directory.reset();
  for (const char* table : {"qvlog", "qvnames", "qvnumbers"}) {
    ASSERT_TRUE(std::filesystem::remove(folder + "/" + table + ".IDX")) << table;
  }
  OpenLog();
  Call(At(2003, 3, 10, 8), "5551111", "SECOND");
  EXPECT_EQ(View(), "SECOND|5551111|0,Smith - Work|9055551234|1");
  novrix::TNOVRIXQuery& view = log->QVLogQuery();
  view.First();
  EXPECT_EQ(Ms(view.FieldByName("DATE").AsDateTime()), Ms(At(2003, 3, 10, 8)) + 1);
  EXPECT_FALSE(directory->AddNumber(AddEntry("Jones"), "9055551234", "Home"));
  EXPECT_THROW(AddEntry("SMITH"), novrix::ENOVRIXEngineError);
  EXPECT_TRUE(ui.Boxes.empty());
}

// The folder's files that belong to no table of the program: work files of a repair, backups, BLOB files (the
// program's tables have no BLOB fields).
std::vector<std::string> Litter(const std::string& folder) {
  std::vector<std::string> litter;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const std::string extension = entry.path().extension().string();
    if (!name.starts_with("qv") || (extension != ".DAT" && extension != ".IDX" && extension != ".JNL")) {
      litter.push_back(name);
    }
  }
  return litter;
}

// The table's indexes in the order of its index file, the primary index as "".
std::string IndexNames(const char* table) {
  novrix::TNOVRIXTable indexed(nullptr);
  indexed.SetDatabaseName("QVLogDB");
  indexed.SetTableName(table);
  indexed.UpdateIndexDefs();
  std::string names;
  for (int i = 0; i < indexed.IndexDefs().Count(); ++i) {
    names += (i > 0 ? "," : "") + indexed.IndexDefs().Item(i).Name();
  }
  return names;
}

// Headers of the program's tables damaged before a start (an index file's first 512 bytes zeroed or the file cut to
// 100 bytes; a data file's BLOB field count set though the table has no BLOB field; a data file's header zeroed)
// are mended at the start without a word: every row is kept, every index of the schema is there (the unique keys
// hold), the next call is logged, and no work file, backup or BLOB file is left in the folder. A repair afterwards
// keeps every index.
TEST_F(LogTest, DamagedHeadersOfTheProgramsTablesAreMendedKeepingEveryRowAndIndex) {
  struct Case {
    const char* file;
    void (*damage)(std::string& bytes);
  };
  const auto zero512 = [](std::string& bytes) { std::fill_n(bytes.begin(), 512, '\0'); };
  const auto cut100 = [](std::string& bytes) { bytes.resize(100); };
  const auto blobCount = [](std::string& bytes) { bytes[25] = '\xD0'; };
  const auto zeroHeader = [](std::string& bytes) { std::fill_n(bytes.begin(), 127, '\0'); };
  const Case cases[] = {
      {"qvnames.IDX", zero512},   {"qvnames.IDX", cut100},      {"qvnumbers.IDX", zero512},
      {"qvlog.IDX", cut100},      {"qvlog.DAT", blobCount},     {"qvnames.DAT", blobCount},
      {"qvlog.DAT", zeroHeader},  {"qvnumbers.DAT", zeroHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    log.reset();
    directory.reset();
    std::filesystem::remove_all(folder);
    OpenWithSmithsCall();
    log.reset();
    directory.reset();
    const std::string path = folder + "/" + c.file;
    std::string bytes = ReadBytes(path);
    c.damage(bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ui = TRecordingUI();

    OpenLog();
    EXPECT_EQ(ui.TerminateCount, 0);
    Call(At(2003, 3, 10, 8), "5551111", "SECOND");
    EXPECT_EQ(View(), "SECOND|5551111|0,Smith - Work|9055551234|1");
    EXPECT_FALSE(directory->AddNumber(AddEntry("Jones"), "9055551234", "Home"));
    EXPECT_THROW(AddEntry("SMITH"), novrix::ENOVRIXEngineError);
    EXPECT_TRUE(ui.Boxes.empty()) << ::testing::PrintToString(ui.Boxes);
    EXPECT_EQ(Litter(folder), std::vector<std::string>{});
    log->Repair();
    EXPECT_EQ(IndexNames("qvlog"), ",IDX_NUMBER");
    EXPECT_EQ(IndexNames("qvnames"), ",IDX_NAME");
    EXPECT_EQ(IndexNames("qvnumbers"), ",IDX_RECORDNUM");
    EXPECT_EQ(View(), "SECOND|5551111|0,Smith - Work|9055551234|1");
    EXPECT_EQ(Litter(folder), std::vector<std::string>{});
    EXPECT_TRUE(ui.Boxes.empty()) << ::testing::PrintToString(ui.Boxes);
  }
}

// A data file cut short (inside a record, after the first 4 of 10 calls) is told at the start with the records it
// lost; the calls it holds are shown and the next call is logged. The phone book alike, in a box of its own (its
// repair comes first, when it opens).
TEST_F(LogTest, ADataFileCutShortIsToldWithTheRecordsItLost) {
  OpenDirectory();
  for (const char* name : {"Adams", "Brown", "Clark"}) AddEntry(name);
  OpenLog();
  for (int minute = 0; minute < 10; ++minute) Call(At(2003, 3, 10, 8, minute), std::to_string(minute));
  log.reset();
  directory.reset();
  for (const auto& [table, kept] : {std::pair{"qvlog", 4}, std::pair{"qvnames", 1}}) {
    const std::string path = folder + "/" + table + ".DAT";
    const auto [header, records] = DiskHeader(path);
    std::filesystem::resize_file(path, novrix::DataOffsetOf(header.FieldCount()) +
                                           std::int64_t{kept} * header.RecordSize() + header.RecordSize() / 2);
  }
  OpenLog();
  Call(At(2003, 3, 10, 9), "10");
  EXPECT_EQ(ui.TerminateCount, 0);
  ASSERT_EQ(ui.Boxes.size(), 2u) << ::testing::PrintToString(ui.Boxes);
  EXPECT_NE(ui.Boxes[0].find("The phone book's file qvnames.DAT was cut short: it holds 1 of the 3 records"),
            String::npos)
      << ui.Boxes[0];
  EXPECT_NE(ui.Boxes[1].find("The call log's file qvlog.DAT was cut short: it holds 4 of the 10 records its index "
                             "counted. The 4 were kept, the other 6 are lost."),
            String::npos)
      << ui.Boxes[1];
  EXPECT_EQ(View("NUMBER"), "10,3,2,1,0");
  EXPECT_EQ(Rows(directory->QVNamesTable(), "NAME"), "Adams");
  // The table holds what it held: the next start says nothing.
  log.reset();
  directory.reset();
  ui = TRecordingUI();
  OpenLog();
  EXPECT_TRUE(ui.Boxes.empty()) << ::testing::PrintToString(ui.Boxes);
}

// A table whose data file is gone while its backups are there is restored from them and the user told, never
// created empty over them: a whole backup set; a data backup beside an index file of no table; the upgrade's set.
TEST_F(LogTest, ALogWhoseDataFileIsGoneComesBackFromItsBackupsInsteadOfEmpty) {
  const struct {
    const char* Name;
    const char* Data;
    const char* Index; // nullptr: the index file stays where it is
  } cases[] = {
      {"both backups", ".DBK", ".IBK"},
      {"data backup, stray index", ".DBK", nullptr},
      {"upgrade backups", ".DUP", ".IUP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    log.reset();
    directory.reset();
    std::filesystem::remove_all(folder);
    ui.Boxes.clear();
    OpenDirectory();
    OpenLog();
    CallsAtEightNineAndTen();
    const std::string calls = View();
    log.reset();
    directory.reset();
    const std::string base = folder + "/qvlog";
    std::filesystem::rename(base + ".DAT", base + c.Data);
    if (c.Index != nullptr) std::filesystem::rename(base + ".IDX", base + c.Index);

    OpenLog();
    EXPECT_EQ(View(), calls);
    ASSERT_EQ(ui.Boxes.size(), 1u);
    EXPECT_NE(ui.Boxes[0].find("restored from its backup files"), std::string::npos) << ui.Boxes[0];
    EXPECT_FALSE(std::filesystem::exists(base + c.Data));
    Call(At(2003, 3, 10, 11), "4");
    EXPECT_EQ(View(), "CALLER|4|0," + calls);
  }
}

// Another process exchanging the log's files between two renames (its intent record held open; the old files under
// the backup names, the data file away or the new one already in place without its index) is waited for: the log is
// neither restored from the backups, nor made anew, nor restructured, and opens whole once the exchange ends; an
// exchange that outlasts the waits leaves every file as it was.
TEST_F(LogTest, AnExchangeOfTheLogsFilesByAnotherProcessIsWaitedForNotRestoredNorReplaced) {
  struct StepClock : ForwardingClock {
    using ForwardingClock::ForwardingClock;
    void Sleep(std::uint32_t ms) override {
      ForwardingClock::Sleep(ms);
      if (++slept == 1 && onFirstSleep) onFirstSleep();
    }
    int slept = 0;
    std::function<void()> onFirstSleep;
  };
  const auto files = [&] {
    std::map<std::string, std::string> bytes;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
      if (file.is_regular_file()) bytes[file.path().filename().string()] = ReadBytes(file.path().string());
    }
    return bytes;
  };
  for (const bool dataAway : {true, false}) {
    for (const bool ends : {true, false}) {
      SCOPED_TRACE(std::string(dataAway ? "data file away" : "index file away") +
                   (ends ? ", the exchange ends" : ", the exchange outlasts the waits"));
      log.reset();
      directory.reset();
      std::filesystem::remove_all(folder);
      ui.Boxes.clear();
      const std::string base = ClosedLogOfThreeCalls();
      OpenLog();
      const std::string calls = View();
      log.reset();
      directory.reset();
      if (dataAway) {
        std::filesystem::rename(base + ".DAT", base + ".DBK");
      } else {
        std::filesystem::copy_file(base + ".DAT", base + ".DBK");
      }
      std::filesystem::rename(base + ".IDX", base + ".IBK");
      std::ofstream(base + ".XCH") << "running";
      OSHandle record = OSFileOpen(base + ".XCH", kOSAccessRead | kOSShareExclusive, false);
      ASSERT_NE(record, kInvalidOSHandle);
      const auto before = files();
      StepClock stepping(clock);
      ScopedClock steps(stepping);
      if (ends) {
        stepping.onFirstSleep = [&] {
          if (dataAway) std::filesystem::rename(base + ".DBK", base + ".DAT");
          std::filesystem::remove(base + ".DBK");
          std::filesystem::rename(base + ".IBK", base + ".IDX");
          OSFileClose(std::exchange(record, kInvalidOSHandle));
          std::filesystem::remove(base + ".XCH");
        };
      }
      OpenLog();
      EXPECT_GE(stepping.slept, 1);
      if (ends) {
        EXPECT_TRUE(log->IsOpen());
        EXPECT_EQ(View(), calls);
        EXPECT_TRUE(ui.Boxes.empty());
      } else {
        EXPECT_FALSE(log->IsOpen());
        EXPECT_EQ(files(), before);
        OSFileClose(record);
      }
    }
  }
}

// Backups that cannot take the table's names stay as they are: the user is told, and no empty table is made.
TEST_F(LogTest, BackupsThatCannotBeRestoredAreKeptAndNothingIsCreated) {
  const std::string base = ClosedLogOfThreeCalls();
  std::filesystem::rename(base + ".DAT", base + ".DBK");
  std::filesystem::rename(base + ".IDX", base + ".IBK");
  std::filesystem::create_directory(base + ".IDX");
  std::filesystem::create_directory(base + ".IDX/x");
  const std::string backup = ReadBytes(base + ".DBK");
  OpenLog();
  EXPECT_FALSE(log->IsOpen());
  EXPECT_EQ(ui.TerminateCount, 1);
  EXPECT_FALSE(std::filesystem::exists(base + ".DAT"));
  EXPECT_EQ(ReadBytes(base + ".DBK"), backup);
}

// A backup file the disk cannot show (here a loop of links where the index's backup stands) fails the restore as a
// failed rename does: the table's index file stays as it was. Taken for a missing backup, it had the index deleted.
TEST_F(LogTest, ABackupTheDiskCannotShowLeavesTheTablesFilesAsTheyAre) {
  const std::string base = ClosedLogOfThreeCalls();
  std::filesystem::rename(base + ".DAT", base + ".DBK");
  std::filesystem::create_symlink("qvlog.IBK", base + ".IBK");
  const std::string index = ReadBytes(base + ".IDX");
  const std::string data = ReadBytes(base + ".DBK");
  OpenLog();
  EXPECT_FALSE(log->IsOpen());
  EXPECT_EQ(ReadBytes(base + ".IDX"), index);
  EXPECT_EQ(ReadBytes(base + ".DBK"), data);
  EXPECT_FALSE(std::filesystem::exists(base + ".DAT"));
}

TEST_F(LogTest, DeleteCallRemovesExactlyTheRowOfADateReadFromTheView) {
  TQVLog& calls = OpenLog();
  Call(At(2003, 3, 10, 8, 0, 0, 1), "1");
  Call(At(2003, 3, 10, 8, 0, 0, 2), "2");
  Call(At(2003, 3, 10, 8, 0, 0, 3), "3");
  novrix::TNOVRIXQuery& view = calls.QVLogQuery();
  view.First();
  view.Next();
  calls.DeleteCall(view.FieldByName("DATE").AsDateTime());
  calls.Refresh(false);
  EXPECT_EQ(View("NUMBER"), "3,1");
  EXPECT_THROW(calls.DeleteCall(At(2003, 3, 10, 8, 0, 0, 2)), EDatabaseError);
  EXPECT_EQ(View("NUMBER"), "3,1");
}

// The grid deletes a row through the view: the call goes from qvlog with it. A row whose call is already gone from
// qvlog (deleted elsewhere since the view opened) raises, and the view keeps it.
TEST_F(LogTest, DeletingARowOfTheViewDeletesItsCallAndAMissingCallKeepsTheRow) {
  TQVLog& calls = OpenLog();
  CallsAtEightNineAndTen();
  novrix::TNOVRIXQuery& view = calls.QVLogQuery();
  ASSERT_TRUE(view.Locate("NUMBER", Variant(String("2")), {}));
  view.Delete();
  EXPECT_EQ(View("NUMBER"), "3,1");
  calls.DeleteCall(At(2003, 3, 10, 10));
  view.First();
  EXPECT_THROW(view.Delete(), EDatabaseError);
  EXPECT_EQ(View("NUMBER"), "3,1");
  calls.Refresh(false);
  EXPECT_EQ(View("NUMBER"), "1");
}

TEST_F(LogTest, RefreshKeepsTheCurrentRowWhileItIsInRange) {
  TQVLog& calls = OpenLog();
  CallsAtEightNineAndTen();
  novrix::TNOVRIXQuery& view = calls.QVLogQuery();
  ASSERT_TRUE(view.Locate("NUMBER", Variant(String("2")), {}));
  calls.Refresh(true);
  EXPECT_EQ(view.FieldByName("NUMBER").AsString(), "2");
  calls.RangeStart = EncodeDate(2003, 3, 11);
  calls.RangeEnd = EncodeDate(2003, 3, 11);
  calls.SetViewRange(TLogViewRange::Chosen);
  EXPECT_TRUE(view.Bof() && view.Eof());
}

TEST_F(LogTest, TheViewHasOneRowPerCallWithPhoneBookNamesOnAndOff) {
  OpenDirectory();
  const std::int32_t smith = AddEntry("Smith");
  const std::int32_t jones = AddEntry("Jones");
  ASSERT_TRUE(directory->AddNumber(smith, "9055551234", "Work"));
  ASSERT_TRUE(directory->AddNumber(jones, "4165550000", ""));
  formatting.PhoneBookNames = true;
  TQVLog& calls = OpenLog();
  Call(At(2003, 3, 10, 8), "9055551234", "SMITH J");
  Call(At(2003, 3, 10, 9), "7775550000", "UNKNOWN C");
  Call(At(2003, 3, 10, 10), "4165550000", "JONES A");
  EXPECT_EQ(View(), "Jones|4165550000|1,UNKNOWN C|7775550000|0,Smith - Work|9055551234|1");
  formatting.PhoneBookNames = false;
  calls.Refresh(true);
  EXPECT_EQ(View(), "JONES A|4165550000|1,UNKNOWN C|7775550000|0,SMITH J|9055551234|1");
}

// A logged call joins the open view alone (the view is not read again) while nothing else changed its tables and
// its range stands; the rows are those a refresh shows. A change the view did not make, and a new day, read it again.
TEST_F(LogTest, ALoggedCallJoinsTheOpenViewWithTheRowsARefreshShows) {
  const std::int32_t smith = OpenWithSmithsCall();
  Call(At(2003, 3, 10, 9), "5550100", "PLAIN");
  novrix::TNOVRIXQuery& view = log->QVLogQuery();
  int reads = 0;
  CountOpens(view, reads);
  const std::string all = "DATE;NAME;NUMBER;RINGS;CALL_PARAMS;PHONEBOOK_NAME";
  const auto logged = [&](TDateTime date, const char* number, int expectedReads) {
    reads = 0;
    Call(date, number, "CALLER");
    EXPECT_EQ(reads, expectedReads);
    const std::string firstDate = view.FieldByName("DATE").AsString();
    const std::string shown = View(all);
    log->Refresh(false);
    view.First();
    EXPECT_EQ(view.FieldByName("DATE").AsString(), firstDate);
    EXPECT_EQ(View(all), shown);
    return shown;
  };
  struct Case {
    const char* what;
    TDateTime date;
    const char* number;
  };
  const Case cases[] = {
      {"the newest call, an unknown caller", At(2003, 3, 10, 11), "7775550000"},
      {"the newest call, a phone-book name", At(2003, 3, 10, 11, 30), "9055551234"},
      {"between older calls", At(2003, 3, 10, 8, 30), "4165550000"},
      {"the oldest of the range", At(2003, 2, 9, 0, 0, 1), "1"},
      {"outside the range", At(2003, 1, 1), "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logged(c.date, c.number, 0);
  }
  EXPECT_EQ(View("NAME;NUMBER"), "Smith - Work|9055551234,CALLER|7775550000,PLAIN|5550100,CALLER|4165550000,"
                                 "Smith - Work|9055551234,CALLER|1");
  // Smith renamed in the phone book: the view did not make that change.
  novrix::TNOVRIXTable& names = directory->QVNamesTable();
  ASSERT_TRUE(names.Locate("RECORD_NUM", Variant(smith), {}));
  names.Edit();
  names.FieldByName("NAME").SetAsString("Smyth");
  names.Post();
  EXPECT_EQ(logged(At(2003, 3, 10, 11, 45), "9055551234", 1).substr(0, 0), "");
  EXPECT_EQ(View("NAME").substr(0, 25), "Smyth - Work,Smyth - Work");
  // The next day moves the range.
  clock.SetNow(At(2003, 3, 11, 0, 0, 5));
  logged(At(2003, 3, 11), "3", 1);
  // And a call after that joins the view alone again.
  logged(At(2003, 3, 11, 0, 0, 2), "4", 0);
}

TEST_F(LogTest, WithAnEmptyPhoneBookEveryCallOfTheRangeIsShown) {
  formatting.PhoneBookNames = true;
  OpenLog();
  Call(At(2003, 3, 10, 8), "1", "A");
  Call(At(2003, 3, 10, 9), "2", "B");
  EXPECT_EQ(View(), "B|2|0,A|1|0");
}

// Damage is repaired silently; a failed write, or the tables held (by a maintenance) once the module had opened,
// are reported without a repair and without ending anything; anything else ends the program.
TEST_F(LogTest, ThePolicyRepairsDamageReportsFailedWritesAndEndsTheProgramOnAnythingElse) {
  TQVLog& calls = OpenLog();
  struct Case {
    std::uint16_t code;
    TEngineErrorOutcome outcome;
    const char* boxStart; // of the one box, when not the engine's message
  } cases[] = {
      {novrix::NOVRIX_HEADERCORRUPT, TEngineErrorOutcome::Repaired, nullptr},
      {novrix::NOVRIX_INDEXCORRUPT, TEngineErrorOutcome::Repaired, nullptr},
      {novrix::NOVRIX_KEYORRECDELETED, TEngineErrorOutcome::Repaired, nullptr},
      // A read error without a platform error: a file shorter than its header says.
      {novrix::NOVRIX_READERR, TEngineErrorOutcome::Repaired, nullptr},
      {novrix::NOVRIX_WRITEERR, TEngineErrorOutcome::Reported, "The call log in the folder '"},
      {novrix::NOVRIX_OSEACCES, TEngineErrorOutcome::Reported, "The call log in the folder '"},
      {novrix::NOVRIX_KEYVIOL, TEngineErrorOutcome::Fatal, nullptr},
  };
  for (const Case& c : cases) {
    ui = TRecordingUI();
    // The error takes the contexts of the engine's last raise with it: none here.
    novrix::ClearErrorContexts();
    const novrix::ENOVRIXEngineError error(c.code);
    EXPECT_EQ(calls.HandleEngineError(error), c.outcome) << c.code;
    EXPECT_TRUE(calls.IsOpen()) << c.code;
    EXPECT_TRUE(directory->IsOpen()) << c.code;
    EXPECT_EQ(ui.TerminateCount, c.outcome == TEngineErrorOutcome::Fatal ? 1 : 0) << c.code;
    if (c.outcome == TEngineErrorOutcome::Repaired) {
      EXPECT_TRUE(ui.Boxes.empty()) << c.code;
      continue;
    }
    ASSERT_EQ(ui.Boxes.size(), 1u) << c.code;
    if (c.boxStart == nullptr) {
      EXPECT_EQ(ui.Boxes[0], error.Message()) << c.code;
    } else {
      EXPECT_EQ(ui.Boxes[0].rfind(c.boxStart + calls.Directory() + "'", 0), 0u) << ui.Boxes[0];
      EXPECT_NE(ui.Boxes[0].find(error.Message()), String::npos) << ui.Boxes[0];
    }
  }
  EXPECT_EQ(calls.Directory().front(), '/');
}

// Before the module ever opened, tables it is refused are the folder's rights: the access text, and the end.
TEST_F(LogTest, AccessRefusedAtTheFirstOpenEndsTheProgramWithTheAccessText) {
  OpenDirectory();
  TQVLog calls(folder, formatting, group, ui);
  const novrix::ENOVRIXEngineError error(novrix::NOVRIX_OSEACCES);
  EXPECT_EQ(calls.HandleEngineError(error), TEngineErrorOutcome::Fatal);
  EXPECT_EQ(ui.Boxes, std::vector<String>{"The database could not be opened.\nPlease check that the file(s) are not in "
                                          "use and that this account has write permissions to the directory '" +
                                          calls.Directory() + "'\n\n" + error.Message()});
  EXPECT_EQ(ui.TerminateCount, 1);
}

TEST_F(LogTest, ASecondDamageDuringARepairEndsTheProgramOnceInsteadOfRepairingAgain) {
  TQVLog& calls = OpenLog();
  const novrix::ENOVRIXEngineError damage(novrix::NOVRIX_FILECORRUPT);
  TEngineErrorOutcome inner = TEngineErrorOutcome::Repaired;
  group.WithTablesReleased(calls, [&] { inner = directory->HandleEngineError(damage); });
  EXPECT_EQ(inner, TEngineErrorOutcome::Fatal);
  EXPECT_EQ(ui.Boxes, std::vector<String>{damage.Message()});
  EXPECT_EQ(ui.TerminateCount, 1);
  EXPECT_TRUE(calls.IsOpen());
  EXPECT_TRUE(directory->IsOpen());
}

// `length` bytes of a fixed pseudo-random sequence.
std::string Noise(std::size_t length) {
  std::string bytes(length, '\0');
  std::uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

// A table the repair cannot read never stops the monitor: its files go unchanged into db/damaged-<clock's second>,
// one box names the table and that folder, the table is made afresh and the next call is logged. Damage only to an
// index file, or to a data file's header whose definitions are whole, may instead be mended from the files; then the
// old call is still there and nothing was moved.
TEST_F(LogTest, ATableTheRepairCannotReadIsSetAsideAndMadeAfresh) {
  struct Case {
    const char* file;
    // The damaged file from the whole one.
    std::string (*damage)(const std::string& whole);
    bool mendable;
  } cases[] = {
      {"qvlog.DAT", [](const std::string& whole) { return Noise(64) + whole.substr(64); }, true},
      {"qvlog.DAT", [](const std::string&) { return std::string(); }, false},
      {"qvlog.IDX", [](const std::string& whole) { return Noise(64) + whole.substr(64); }, true},
      {"qvlog.IDX", [](const std::string& whole) { return Noise(whole.size()); }, true},
      {"qvnames.DAT", [](const std::string&) { return std::string(100, '\x5A'); }, false},
      {"qvnumbers.DAT", [](const std::string& whole) { return Noise(64) + whole.substr(64); }, true},
  };
  const std::string damaged = folder + "/damaged-20030310-120000";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    log.reset();
    directory.reset();
    std::filesystem::remove_all(folder);
    OpenLog();
    const std::int32_t smith = AddEntry("Smith");
    ASSERT_TRUE(directory->AddNumber(smith, "1", ""));
    Call(At(2003, 3, 10, 8), "1");
    log.reset();
    directory.reset();
    const std::string path = folder + "/" + c.file;
    const std::string bytes = c.damage(ReadBytes(path));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ui = TRecordingUI();

    OpenLog();
    Call(At(2003, 3, 10, 9), "2");
    EXPECT_EQ(ui.TerminateCount, 0);
    EXPECT_TRUE(log->IsOpen());
    EXPECT_TRUE(directory->IsOpen());
    if (c.mendable && ui.Boxes.empty()) {
      EXPECT_EQ(View("NUMBER"), "2,1");
      EXPECT_FALSE(std::filesystem::exists(damaged));
      continue;
    }
    ASSERT_EQ(ui.Boxes.size(), 1u) << ::testing::PrintToString(ui.Boxes);
    const std::string table = std::string(c.file).substr(0, std::string(c.file).find('.'));
    EXPECT_NE(ui.Boxes[0].find("table " + table + " was set aside"), String::npos) << ui.Boxes[0];
    // The engine's text names the table, never the work copy its repair read.
    EXPECT_NE(ui.Boxes[0].find("could not be read (NOVRIX Engine Error # "), String::npos) << ui.Boxes[0];
    EXPECT_NE(ui.Boxes[0].find(table + "'"), String::npos) << ui.Boxes[0];
    EXPECT_NE(ui.Boxes[0].find("'" + damaged + "'"), String::npos) << ui.Boxes[0];
    EXPECT_EQ(ReadBytes(damaged + "/" + c.file), bytes);
    EXPECT_TRUE(std::filesystem::exists(damaged + "/" + table + (c.file == table + ".IDX" ? ".DAT" : ".IDX")));
    EXPECT_EQ(View("NUMBER"), table == "qvlog" ? "2" : "2,1");
    EXPECT_EQ(directory->GetName("1"), table == "qvlog" ? "Smith" : "");
    // The new table is whole: the next start opens it without a word.
    log.reset();
    directory.reset();
    ui = TRecordingUI();
    OpenLog();
    EXPECT_TRUE(ui.Boxes.empty()) << ::testing::PrintToString(ui.Boxes);
    EXPECT_EQ(View("NUMBER"), table == "qvlog" ? "2" : "2,1");
  }
}

// Backup files of an earlier optimize, repair or upgrade are never replaced by a table made afresh: they move, with
// the rest of a damaged table's files, into the damaged folder, and the box says so.
TEST_F(LogTest, BackupFilesAreKeptWhenTheTableIsMadeAfresh) {
  OpenLog();
  Call(At(2003, 3, 10, 8), "1");
  log.reset();
  directory.reset();
  const std::string saved = home + "/saved";
  std::filesystem::create_directory(saved);
  for (const char* file : {"qvlog.DAT", "qvlog.IDX"}) std::filesystem::copy(folder + "/" + file, saved);
  struct Case {
    const char* name;
    std::vector<std::string> remove;  // of the table's files
    std::vector<std::string> noise;   // damaged beyond repair
    const char* boxText;
  } cases[] = {
      // (A missing table whose backups are there comes back from them: see the restore test.)
      {"the index file is lost", {"qvlog.IDX"}, {}, "has lost its index file. Backup files of it were found"},
      {"the table is unreadable", {}, {"qvlog.DAT"}, "table qvlog was set aside"},
  };
  const std::string damaged = folder + "/damaged-20030310-120000";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(damaged);
    for (const char* file : {"qvlog.DAT", "qvlog.IDX"}) {
      std::filesystem::copy(saved + "/" + file, folder + "/" + file, std::filesystem::copy_options::overwrite_existing);
    }
    // What a killed optimize of the table leaves beside it, one in upper case.
    std::filesystem::copy(saved + "/qvlog.DAT", folder + "/qvlog.DBK");
    std::ofstream(folder + "/QVLOG.IBK", std::ios::binary) << "old index";
    for (const std::string& file : c.remove) std::filesystem::remove(folder + "/" + file);
    for (const std::string& file : c.noise) std::ofstream(folder + "/" + file, std::ios::binary) << Noise(100);
    ui = TRecordingUI();
    OpenLog();
    Call(At(2003, 3, 10, 9), "2");
    ASSERT_EQ(ui.Boxes.size(), 1u) << ::testing::PrintToString(ui.Boxes);
    EXPECT_NE(ui.Boxes[0].find(c.boxText), String::npos) << ui.Boxes[0];
    EXPECT_NE(ui.Boxes[0].find("'" + damaged + "'"), String::npos) << ui.Boxes[0];
    EXPECT_EQ(ui.TerminateCount, 0);
    EXPECT_EQ(ReadBytes(damaged + "/qvlog.DBK"), ReadBytes(saved + "/qvlog.DAT"));
    EXPECT_EQ(ReadBytes(damaged + "/QVLOG.IBK"), "old index");
    EXPECT_FALSE(std::filesystem::exists(folder + "/qvlog.DBK"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/QVLOG.IBK"));
    EXPECT_TRUE(log->IsOpen());
    log.reset();
    directory.reset();
  }
}

// A foreign writer damages qvnames' header while both modules hold it open (the stamp moves on, so the engine takes
// the damaged header in); the next call's refresh of the view meets the damage, and the repair mends the file with
// every statement released: the call is logged, and the view, the lookups and the numbers work afterwards.
TEST_F(LogTest, DamageFlippedIntoTheNamesFileWhileEverythingIsOpenIsRepairedSilently) {
  const std::int32_t smith = OpenWithSmithsCall();
  TQVLog& calls = *log;
  const std::string names = folder + "/qvnames.DAT";
  novrix::TDataHeader damaged = DiskHeader(names).first;
  damaged.SetNextPhysicalRecord(damaged.NextPhysicalRecord() + 2);
  damaged.SetUpdateStamp(damaged.UpdateStamp() + 100);
  WriteDiskHeader(names, damaged);

  // The view's reopen after the insert reads qvnames and meets the damage.
  Call(At(2003, 3, 10, 9), "9055551234", "SMITH J");
  EXPECT_TRUE(ui.Boxes.empty()) << (ui.Boxes.empty() ? "" : ui.Boxes[0]);
  EXPECT_EQ(ui.TerminateCount, 0);
  const auto [repaired, records] = DiskHeader(names);
  EXPECT_EQ(repaired.NextPhysicalRecord(), records + 1);
  EXPECT_TRUE(calls.IsOpen());
  EXPECT_TRUE(calls.QVLogQuery().Prepared());
  EXPECT_TRUE(directory->IsOpen());
  EXPECT_EQ(directory->GetName("9055551234"), "Smith - Work");
  EXPECT_EQ(directory->GetRecord("9055551234").Name, "Smith - Work");
  EXPECT_EQ(View(), "Smith - Work|9055551234|1,Smith - Work|9055551234|1");
  EXPECT_TRUE(directory->AddNumber(smith, "9055550000", ""));
  EXPECT_EQ(directory->GetName("9055550000"), "Smith");
}

TEST_F(LogTest, NoRepairInsideATransaction) {
  TQVLog& calls = OpenLog();
  calls.QVDatabaseDB().StartTransaction();
  EXPECT_EQ(directory->HandleEngineError(novrix::ENOVRIXEngineError(novrix::NOVRIX_HEADERCORRUPT)),
            TEngineErrorOutcome::InTransaction);
  calls.QVDatabaseDB().Rollback();
  EXPECT_TRUE(ui.Boxes.empty());
  EXPECT_EQ(ui.TerminateCount, 0);
}

TEST_F(LogTest, ACallWhoseInsertMetDamageIsLoggedAfterTheRepair) {
  TQVLog& calls = OpenLog();
  Call(At(2003, 3, 10, 8), "1");
  calls.Release();
  directory->Release();
  ASSERT_NE(calls.QVDatabaseDB().Handle(), nullptr);
  novrix::InflictTableFault(*calls.QVDatabaseDB().Handle(), "qvlog", novrix::TTableFault::DataHeader, false);
  Call(At(2003, 3, 10, 9), "2");
  EXPECT_TRUE(ui.Boxes.empty()) << (ui.Boxes.empty() ? "" : ui.Boxes[0]);
  EXPECT_EQ(ui.TerminateCount, 0);
  calls.Open();
  EXPECT_EQ(View("NUMBER"), "2,1");
}

TEST_F(LogTest, OptimizingEitherModuleWhileBothAreOpenKeepsEveryRowAndReopensBoth) {
  OpenWithSmithsCall();
  TQVLog& calls = *log;
  Call(At(2003, 3, 10, 9), "7775550000", "UNKNOWN C");
  for (TQVDatabase* module : std::initializer_list<TQVDatabase*>{directory.get(), &calls}) {
    module->Optimize();
    EXPECT_TRUE(calls.IsOpen());
    EXPECT_TRUE(directory->IsOpen());
    EXPECT_EQ(View(), "UNKNOWN C|7775550000|0,Smith - Work|9055551234|1");
    EXPECT_EQ(directory->GetName("9055551234"), "Smith - Work");
  }
  EXPECT_TRUE(ui.Boxes.empty());
}

// Folder names are the system's text: a db folder named with a Windows-1252 letter is made, and its tables found,
// under the folder's UTF-8 name.
TEST_F(LogTest, ADbFolderNamedWithAWindows1252LetterIsMadeAndUsedUnderItsOSName) {
  folder = home + "/Caf\xE9/db";
  OpenLog();
  Call(At(2003, 3, 10, 8), "1");
  EXPECT_EQ(View("NUMBER"), "1");
  EXPECT_TRUE(ui.Boxes.empty());
  for (const char* table : {"qvlog", "qvnames", "qvnumbers"}) {
    EXPECT_TRUE(std::filesystem::exists(home + "/Caf\xC3\xA9/db/" + table + ".DAT")) << table;
  }
  EXPECT_FALSE(std::filesystem::exists(home + "/Caf\xE9"));
}

TEST(DatabaseFolder, IsDbBesideTheProgramOrInTheHomeFolder) {
  EXPECT_EQ(QVDatabaseFolder("/opt/quorvel/bin/quorvel"), "/opt/quorvel/bin/db");
  EXPECT_EQ(QVDatabaseFolder("C:\\Quorvel\\quorvel.exe"), "C:\\Quorvel\\db");
  EXPECT_EQ(QVDatabaseFolder("quorvel"), "db");
  EXPECT_EQ(QVDatabaseFolder("/opt/quorvel/bin/quorvel", "/home/ann/qv"), "/home/ann/qv/db");
  EXPECT_EQ(QVDatabaseFolder("/opt/quorvel/bin/quorvel", "/home/ann/qv/"), "/home/ann/qv/db");
}

} // namespace
} // namespace qv::testing

namespace qv::testing {
namespace {

TEST(StreamRecordsUI, WritesEachBoxAsALineAndPassesTerminateOn) {
  std::ostringstream out;
  int terminated = 0;
  TStreamRecordsUI streamUI(out, [&] { ++terminated; });
  streamUI.ShowError("Access denied\n\nNOVRIX Engine Error # 11013");
  streamUI.Terminate();
  EXPECT_EQ(out.str(), "box \"Access denied\n\nNOVRIX Engine Error # 11013\"\n");
  EXPECT_EQ(terminated, 1);
}

} // namespace
} // namespace qv::testing
