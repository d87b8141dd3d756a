// Upgrading tables of the older file versions, written by the old-version writer.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/testing/old_table_writer.h"
#include "engine/core/table_file_exchange.h"
#include "engine/core/tests/maintenance_fixture.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/little_endian.h"
#include "platform/rtl/bcd.h"

namespace novrix::testing {
namespace {

// Used to write the tables, to find blocks in ChainValue and to compute the damaged offsets. In a
// current-version block 18 bytes come before the data, which leaves 110 of the 128 for the value.
constexpr std::uint16_t kBlock = 128;
// 320 bytes long, so it needs three blocks of 110, 110 and 100 bytes and makes the upgrade carry
// over a chain. The different ending shows a lost or misplaced last block, which a run of equal
// letters would hide.
const std::string kLongMemo = std::string(300, 'x') + "end of the long memo";

// Gives the value's bytes in the order the host keeps them in memory, as the rows below hold their
// values as byte strings.
std::string Int32(std::int32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
std::string Units(std::int64_t value) { return std::string(reinterpret_cast<const char*>(&value), 8); }

// ID (auto-increment), Number (primary), Name ("ByName"), Amount (BCD, 4 decimals) and, when asked, Memo.
TOldTable OldCalls(std::uint8_t version, bool withMemo) {
  TOldTable table;
  table.Version = version;
  std::vector<TFieldDefinition>& fields = table.Layout.Data.Fields;
  fields = {MakeField("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), MakeField("Number", kFieldTypeInteger),
            MakeField("Name", kFieldTypeString, 20), MakeField("Amount", kFieldTypeBCD)};
  fields[3].Decimals = 4;
  if (withMemo) fields.push_back(MakeField("Memo", kFieldTypeBlob, 0, 22));
  // Numbers follow the position, counted from 1. They are set before the keys are built, whose {2}
  // and {3} stand for Number and Name.
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].FieldNumber = static_cast<std::uint16_t>(i + 1);
  table.Layout.Data.BlobBlockSize = kBlock;
  table.Layout.Primary = TableFactory::KeyOver(fields, "", {2}, true);
  table.Layout.Secondary.push_back(TableFactory::KeyOver(fields, "ByName", {3}, false));
  // Amounts are given in units of a ten-thousandth, so 123456 is 12.3456 and -55000 is -5.5. An
  // absent amount or memo becomes a null value.
  const auto row = [&](std::int32_t number, const char* name, std::optional<std::int64_t> amount,
                       std::optional<std::string> memo) {
    TOldRow r;
    // The first value, the auto-increment ID, is left null in each row. The upgrade test later
    // expects it to equal the record's ID.
    r.Values = {std::nullopt, Int32(number), std::string(name),
                amount ? std::optional<std::string>(Units(*amount)) : std::nullopt};
    // The memo is added only when the table has that field, so that a row has as many values as
    // there are fields.
    if (withMemo) r.Values.push_back(memo);
    return r;
  };
  table.Rows = {row(100, "Ada", 123456, kLongMemo), row(200, "Bob", std::nullopt, std::nullopt),
                row(300, "Cyd", -55000, std::string("short"))};
  return table;
}

// The value of a BLOB chain read straight from an unencrypted current-version BLOB file.
std::string ChainValue(const std::string& file, std::uint32_t block) {
  std::string value;
  // A next block of 0 ends the chain, and a start of 0 gives an empty string. The limit of 100
  // steps keeps a chain that loops from hanging the test.
  for (std::size_t steps = 0; block != 0 && steps < 100; ++steps) {
    // Block numbers count from 1 and the file header takes 512 bytes, so block 1 starts at 512 and
    // block 2 at 640.
    const std::size_t at = 512 + static_cast<std::size_t>(block - 1) * kBlock;
    std::uint32_t next = 0;
    std::uint16_t used = 0;
    std::memcpy(&next, file.data() + at + 4, 4);
    std::memcpy(&used, file.data() + at + 8, 2);
    value += file.substr(at + 18, used);
    block = next;
  }
  return value;
}

class TableUpgrade : public MaintenanceFixture {
protected:
  void WriteOld(const std::string& name, const TOldTable& table) { WriteOldTable(folder_ + name, table, false); }
  void Upgrade(const std::string& name, MaintenanceRecorder& recorder) {
    Maintainer(name, recorder)->UpgradeTable(false, false);
  }
};

class EveryOldVersion : public TableUpgrade, public ::testing::WithParamInterface<int> {};

// Runs once per old version. It reads the upgraded table in three ways: through verification,
// through a cursor, and for the memos directly from the bytes of the BLOB file, so that a mistake
// shared by the engine's own writing and reading of BLOBs can still show.
TEST_P(EveryOldVersion, OpensVerifiesAndKeepsEveryValue) {
  const auto version = static_cast<std::uint8_t>(GetParam());
  WriteOld("Calls", OldCalls(version, true));
  MaintenanceRecorder upgrade;
  Upgrade("Calls", upgrade);
  EXPECT_EQ(upgrade.log.front(), "Upgrade of table Calls to version 3.00 started at " + stamp);
  EXPECT_EQ(upgrade.log.back(), "Upgrade of table Calls to version 3.00 completed at " + stamp);
  EXPECT_TRUE(upgrade.Logged("3 records of Calls upgraded to latest table version 3.00"));
  // Three blocks for the long memo and one for "short". The null memo takes none.
  EXPECT_TRUE(upgrade.Logged("4 BLOB blocks of Calls upgraded to latest table version 3.00"));

  MaintenanceRecorder verify;
  EXPECT_TRUE(Verify("Calls", verify)) << ::testing::PrintToString(verify.log);
  EXPECT_EQ(Check("Calls.IDX"), "");
  EXPECT_EQ(Check("Calls.BLB"), "");
  const auto files = Files();
  // The upgrade keeps the old data, index and BLOB files under these extensions beside the new
  // ones.
  EXPECT_TRUE(files.count("Calls.DUP") && files.count("Calls.IUP") && files.count("Calls.BUP"));

  TDataCursor& cursor = Open("Calls");
  ASSERT_EQ(cursor.GetRecordCount(), 3);
  const std::vector<std::string> memos{kLongMemo, "", "short"};
  // The 0 stands in for the second row's null amount and is not compared, since the check below is
  // skipped for null values.
  const std::vector<std::int64_t> amounts{123456, 0, -55000};
  std::vector<std::uint8_t> record(cursor.RecordSize());
  std::vector<std::uint8_t> value(300);
  std::uint32_t signatures = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    bool isNull = false;
    cursor.GetField(1, record, value, isNull);
    EXPECT_EQ(GetLE<std::uint32_t>(value, 0), TDataCursor::GetRecordID(record));
    cursor.GetField(4, record, value, isNull);
    EXPECT_EQ(isNull, i == 1);
    if (!isNull) {
      qv::TBcd bcd;
      // Copied byte by byte because the buffer is a plain byte array and need not be aligned for a
      // TBcd.
      std::memcpy(&bcd, value.data(), sizeof(bcd));
      EXPECT_EQ(qv::TBCDToCurr(bcd).Units(), amounts[i]);
    }
    const TFieldDefinition& memo = cursor.FieldDefinition(5);
    // In the record the field's first byte is followed by the number of the first block and then,
    // at 5, by the signature. The null memo must have block 0 here, which ChainValue turns into
    // the empty string expected for it.
    const std::uint32_t block = GetLE<std::uint32_t>(record, memo.Offset + 1u);
    EXPECT_EQ(ChainValue(files.at("Calls.BLB"), block), memos[i]);
    signatures = std::max(signatures, GetLE<std::uint32_t>(record, memo.Offset + 5u));
  }
  TDataHeader header;
  cursor.GetDataHeader(header);
  // The header's last signature may be higher than those in the rows but must not be lower than
  // the highest of them.
  EXPECT_GE(header.LastBlobSignature(), signatures);
}

// The end of the range is excluded, so the versions run from 0 to 4.
INSTANTIATE_TEST_SUITE_P(Versions, EveryOldVersion, ::testing::Range(0, 5));

TEST_F(TableUpgrade, ATableWithoutBlobFieldsKeepsNoBlobBackup) {
  WriteOld("Calls", OldCalls(3, false));
  MaintenanceRecorder upgrade;
  Upgrade("Calls", upgrade);
  const auto files = Files();
  EXPECT_TRUE(files.count("Calls.DUP") && files.count("Calls.IUP"));
  EXPECT_FALSE(files.count("Calls.BUP") || files.count("Calls.BLB"));
  EXPECT_EQ(Check("Calls.IDX"), "");
}

// Files() maps names to contents, so equal maps mean that no file was added, removed or altered.
// The log must hold the one refusal and no start or completion line.
TEST_F(TableUpgrade, ACurrentTableIsLeftAlone) {
  CreateCalls("Calls");
  const auto before = Files();
  MaintenanceRecorder upgrade;
  Upgrade("Calls", upgrade);
  EXPECT_EQ(upgrade.log,
            (std::vector<std::string>{"Calls is already at the highest table version of 3.00, upgrade aborted"}));
  EXPECT_EQ(Files(), before);
}

// Three attempts on the same files: without a password, with a callback that supplies none, and
// with the password in the session. The first two must leave the files unchanged, or the third
// would not start from the old table.
TEST_F(TableUpgrade, AnEncryptedTableNeedsItsPassword) {
  TOldTable table = OldCalls(4, true);
  table.Layout.Data.Encrypted = true;
  table.Layout.Data.Password = "secret";
  WriteOld("Calls", table);
  const auto before = Files();
  MaintenanceRecorder upgrade;
  EXPECT_EQ(ErrorOf([&] { Upgrade("Calls", upgrade); }), NOVRIX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(Files(), before);

  // A password callback that goes on without giving a password ends the asking.
  auto goOn = Maintainer("Calls", upgrade);
  goOn->SetPasswordCallback(0, [](std::uintptr_t, TDataCursor&) { return true; });
  EXPECT_EQ(ErrorOf([&] { goOn->UpgradeTable(false, false); }), NOVRIX_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(Files(), before);

  session->AddPassword("secret");
  Upgrade("Calls", upgrade);
  MaintenanceRecorder verify;
  EXPECT_TRUE(Verify("Calls", verify)) << ::testing::PrintToString(verify.log);
  EXPECT_EQ(Check("Calls.BLB"), "");
  EXPECT_EQ(Open("Calls").GetRecordCount(), 3);
}

// One overwrite in a file of the old table: the first width bytes of value replace those at offset
// in the file with the given extension.
struct OldDamage {
  const char* name;
  const char* file;
  std::size_t offset;
  std::uint32_t value;
  int width;
};

// Version 2: definitions of 265 bytes from 127; records of 50 bytes (ID at 5, Number at 9, Name at 14, Amount at
// 36, Memo at 45) from 127 + 5 * 265 = 1452; block 1 at 512.
const OldDamage kOldDamages[] = {
    {"FieldCount", ".DAT", 23, 2000, 2},
    {"FieldOffset", ".DAT", 127 + 265 + 88, 60000, 2},
    {"FieldType", ".DAT", 127 + 265 + 84, 0, 1},
    {"RecordSize", ".DAT", 21, 30, 2},
    {"BlockSize", ".DAT", 4, 32, 4},
    {"IndexCount", ".IDX", 13, 31, 1},
    {"KeyFieldCount", ".IDX", 14 + 35, 17, 1},
    {"OffsetInHeader", ".DAT", 1452 + 46, 100, 4},
    {"OffsetBeyondFile", ".DAT", 1452 + 46, 512 + 1000 * kBlock, 4},
    {"OffsetBetweenBlocks", ".DAT", 1452 + 46, 512 + 7, 4},
    {"LinkLoop", ".BLB", 512 + 4, 512, 4},
    {"FreeChainOutside", ".BLB", 9, 512 + 99 * kBlock, 4},
    {"NextBlockBeyondFile", ".BLB", 13, 512 + 99 * kBlock, 4},
};

class DamagedOldTable : public TableUpgrade, public ::testing::WithParamInterface<OldDamage> {};

// Old BLOB links are byte offsets into the file, not block numbers. Memo starts at 45 in the
// record and its offset at 46, so 1452 + 46 is the first row's link: 100 lies inside the 512-byte
// header and 519 between two block starts. LinkLoop writes 512 into the link of the block at 512,
// which then follows itself.
TEST_P(DamagedOldTable, RaisesBeforeAnyFileIsWritten) {
  const OldDamage& damage = GetParam();
  WriteOld("Calls", OldCalls(2, true));
  {
    // Opened for reading and writing, so the file keeps its contents and only the chosen bytes
    // change. The surrounding block closes the stream, which puts the damage on disk before
    // Files() and the upgrade read it.
    std::fstream file(folder_ + "Calls" + damage.file, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(damage.offset));
    file.write(reinterpret_cast<const char*>(&damage.value), damage.width);
  }
  // Taken after the damage, so the comparison at the end shows what the upgrade did and not the
  // overwrite.
  const auto before = Files();
  MaintenanceRecorder upgrade;
  EXPECT_EQ(ErrorOf([&] { Upgrade("Calls", upgrade); }), NOVRIX_HEADERCORRUPT);
  EXPECT_EQ(Files(), before);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamagedOldTable, ::testing::ValuesIn(kOldDamages),
                         [](const ::testing::TestParamInfo<OldDamage>& info) { return std::string(info.param.name); });

// The exchange is made to fail at steps 0 to 5 in turn, and after each failure the files must
// equal the snapshot taken once at the start. Each round therefore also depends on the one before
// having restored everything. A step number the exchange never reached would let the upgrade
// succeed and fail the check on the error code.
TEST_F(TableUpgrade, AFailedExchangeLeavesTheOldTableCompleteAndUpgradable) {
  WriteOld("Calls", OldCalls(3, true));
  const auto before = Files();
  for (std::size_t failing = 0; failing < 6; ++failing) {
    TFileExchange::SetStepHook([failing](std::size_t step) {
      if (step == failing) RaiseError(NOVRIX_OSENOENT, "", "", "", "", "", "", "");
    });
    MaintenanceRecorder upgrade;
    EXPECT_EQ(ErrorOf([&] { Upgrade("Calls", upgrade); }), NOVRIX_OSENOENT) << "step " << failing;
    EXPECT_EQ(Files(), before) << "step " << failing;
  }
  // The hook is static and outlives the loop. Left in place, it would make the final upgrade fail
  // at step 5 as well.
  TFileExchange::SetStepHook({});
  MaintenanceRecorder upgrade;
  Upgrade("Calls", upgrade);
  MaintenanceRecorder verify;
  EXPECT_TRUE(Verify("Calls", verify));
}

} // namespace
} // namespace novrix::testing
