// Call logs written in older table versions are upgraded when the log opens.
#include <cstring>
#include <fstream>
#include <iterator>

#include "app/records/qv_log.h"
#include "app/records/tests/records_fixture.h"
#include "engine/core/testing/old_table_writer.h"
#include "engine/storage/testing/table_factory.h"
#include "engine/support/stored_dates.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

using novrix::testing::MakeField;
using novrix::testing::TableFactory;

// Field type codes given to MakeField; OldLog's rows supply 8 bytes for a column of the first type
// and 2 bytes for one of the second.
constexpr std::uint8_t kTimestamp = 11;
constexpr std::uint8_t kWord = 12;

// Reads in binary and to the end, so two results can be compared byte for byte. A file that cannot
// be opened gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Copies the value as it lies in memory, so the size passed must be that of the column's stored
// form.
std::string Bytes(const void* value, std::size_t size) { return std::string(static_cast<const char*>(value), size); }

// qvlog as older versions of the program wrote it, with the IDX_NAME that version 3 ("1.08") carries and that a
// version 4 ("2.00") table may carry too.
novrix::TOldTable OldLog(std::uint8_t version) {
  novrix::TOldTable table;
  table.Version = version;
  std::vector<novrix::TFieldDefinition>& fields = table.Layout.Data.Fields;
  fields = {MakeField("DATE", kTimestamp), MakeField("NAME", novrix::kFieldTypeString, 20),
            MakeField("NUMBER", novrix::kFieldTypeString, 15), MakeField("RINGS", kWord),
            MakeField("CALL_PARAMS", kWord)};
  // Field numbers count from 1, and the keys below refer to fields by them: 1 is DATE, 2 is NAME,
  // 3 is NUMBER.
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
  fields[0].Required = true;
  table.Layout.Data.BlobBlockSize = 512;
  table.Layout.Primary = TableFactory::KeyOver(fields, "", {1}, true);
  table.Layout.Primary.Descending = 1;
  table.Layout.Secondary.push_back(TableFactory::KeyOver(fields, "IDX_NAME", {2}, false));
  table.Layout.Secondary.push_back(TableFactory::KeyOver(fields, "IDX_NUMBER", {3}, false));
  // Three calls, at noon on 1, 2 and 3 March 2003, with the numbers 5550001 to 5550003. They are
  // added oldest first, the reverse of the order the test expects from the opened log.
  for (int day = 1; day <= 3; ++day) {
    const double stamp = novrix::DateTimeToStoredTimeStamp(EncodeDate(2003, 3, day) + 0.5);
    const std::uint16_t rings = static_cast<std::uint16_t>(day);
    const std::uint16_t params = 0;
    novrix::TOldRow row;
    row.Values = {Bytes(&stamp, 8), std::string("CALLER ") + char('0' + day), std::to_string(5550000 + day),
                  Bytes(&rings, 2), Bytes(&params, 2)};
    table.Rows.push_back(row);
  }
  return table;
}

TEST_F(RecordsTest, OldCallLogsAreUpgradedRepairedAndOpenWithEveryCall) {
  // Noon on 10 March 2003, a week after the newest call, so the result does not depend on the day
  // the test runs.
  VirtualClock clock(EncodeDate(2003, 3, 10) + 0.5);
  ScopedClock scoped(clock);
  struct Case {
    std::uint8_t version;
    bool keepsNameIndex;
  } cases[] = {{3, false}, {4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.version));
    // Each version starts from an empty folder; files left by the previous round would otherwise
    // be opened in place of the old table.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The old table has to be on disk before the log opens, because opening is what upgrades it.
    novrix::WriteOldTable(folder + "/qvlog", OldLog(c.version), false);
    OpenDirectory();
    TQVLog log(folder, formatting, group, ui);
    log.Refresh(true);
    log.Open();
    EXPECT_TRUE(ui.Boxes.empty()) << (ui.Boxes.empty() ? "" : ui.Boxes[0]);
    ASSERT_TRUE(log.IsOpen());
    std::string numbers;
    for (log.QVLogQuery().First(); !log.QVLogQuery().Eof(); log.QVLogQuery().Next()) {
      numbers += log.QVLogQuery().FieldByName("NUMBER").AsString() + " ";
    }
    // Newest call first, and all three present: the upgrade lost no row.
    EXPECT_EQ(numbers, "5550003 5550002 5550001 ");
    log.Release();
    EXPECT_EQ(log.QVLogTable().GetVersionNum(), "3.00");
    TStringList names;
    log.QVLogTable().GetIndexNames(names);
    // The version 3 table loses IDX_NAME in the upgrade and the version 4 table keeps it, while
    // IDX_NUMBER must be there after both.
    EXPECT_EQ(names.IndexOf("IDX_NAME") >= 0, c.keepsNameIndex);
    EXPECT_GE(names.IndexOf("IDX_NUMBER"), 0);
    // Closes the directory's tables before the next round removes their folder.
    directory.reset();
  }
}

// A log of the current version opens as it is: not upgraded, not repaired, its indexes kept, its files unchanged.
TEST_F(RecordsTest, ACurrentCallLogOpensUnchanged) {
  VirtualClock clock(EncodeDate(2003, 3, 10) + 0.5);
  ScopedClock scoped(clock);
  OpenDirectory();
  // Held by pointer so that this log can be destroyed before a second one opens the same files.
  auto log = std::make_unique<TQVLog>(folder, formatting, group, ui);
  log->Refresh(true);
  log->Open();
  TCallerIDInfo call;
  call.DateTime = EncodeDate(2003, 3, 9);
  call.Number = "5550001";
  log->AddCall(call);
  log->Release();
  // An upgrade from version 3 drops this index, so finding it again after reopening shows that no
  // such upgrade ran.
  log->QVLogTable().AddIndex("IDX_NAME", "NAME", {});
  // Taken before the log is closed, so closing, reopening and reading must all leave both files as
  // they are here.
  const std::string data = ReadFile(folder + "/qvlog.DAT");
  const std::string index = ReadFile(folder + "/qvlog.IDX");
  log.reset();
  directory.reset();

  OpenDirectory();
  TQVLog reopened(folder, formatting, group, ui);
  reopened.Refresh(true);
  reopened.Open();
  EXPECT_TRUE(ui.Boxes.empty()) << (ui.Boxes.empty() ? "" : ui.Boxes[0]);
  ASSERT_TRUE(reopened.IsOpen());
  EXPECT_EQ(reopened.QVLogQuery().FieldByName("NUMBER").AsString(), "5550001");
  reopened.Release();
  EXPECT_EQ(reopened.QVLogTable().GetVersionNum(), "3.00");
  TStringList names;
  reopened.QVLogTable().GetIndexNames(names);
  EXPECT_GE(names.IndexOf("IDX_NAME"), 0);
  // Comparing inside EXPECT_TRUE keeps the binary contents out of a failure message.
  EXPECT_TRUE(ReadFile(folder + "/qvlog.DAT") == data);
  EXPECT_TRUE(ReadFile(folder + "/qvlog.IDX") == index);
}

} // namespace
} // namespace qv::testing
