// The independent file checker tools/novrix_check.py against a table written the way the program writes it
// (several field types, secondary indexes of every kind, BLOBs, edits, deletes with reuse, a deleted index and
// text-index parameters): the table passes, and each damage, patched into a copy of its files, is reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/storage/data_table.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/tests/record_writer.h"
#include "engine/storage/testing/table_factory.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/bcd.h"

namespace novrix {
namespace {

using testing::MakeField;

// Record numbers the damage cases rely on; the fixture's writing leaves them so.
struct Landmarks {
  std::uint32_t live = 0;       // a live record with a BLOB value
  std::uint32_t otherLive = 0;  // another live record
  std::uint32_t deleted = 0;    // a deleted record on the free-record chain, not its head
  std::uint32_t last = 0;       // the last record, live
};

std::string Text(std::size_t size, char c) { return std::string(size, c); }

// Copies the value's bytes in the machine's own order, which matches the files' little-endian
// integers on a little-endian machine.
std::string Le32(std::int32_t value) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

// The table is written once for the suite and stays undamaged in folder_. Tests work on copies
// read into strings, so one case's damage can't reach the next and the tests may run in any order.
class CheckerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<qv::testing::TestFolder>();
    testing::FakeDirectory directory(folder_->Path() + "/");
    testing::TableFactory factory(directory, false);
    testing::TableSpec spec;
    // Positions in this vector count from zero, while index definitions, rows and FieldAt count
    // fields from one: Fields[3] is "Amount", which the indexes and rows below call field 4.
    spec.Fields = {MakeField("ID", kFieldTypeInteger, 0, kSubTypeAutoInc), MakeField("Number", kFieldTypeString, 20),
                   MakeField("Name", kFieldTypeString, 30), MakeField("Amount", kFieldTypeBCD),
                   MakeField("Taken", 11), MakeField("Note", kFieldTypeBlob), MakeField("Line", 5)};
    spec.Fields[3].Decimals = 2;
    spec.PrimaryKey = {1};
    spec.BlobBlockSize = 128;
    spec.Indexes = {{"ByNumber", {2}}, {"ByName", {3}}, {"ByAmount", {4, 5}}, {"Doomed", {7}}, {"ByLine", {7, 2}}};
    spec.Indexes[0].Compression = 3;
    spec.Indexes[1].Descending = spec.Indexes[1].CaseInsensitive = true;
    spec.Indexes[2].FieldDescending = {true};
    spec.Indexes[4].Compression = 1;
    spec.Indexes[4].FieldDescending = {false, true};
    factory.Create("Calls", spec);
    auto table = factory.Closed("Calls");
    table->OpenTable();
    testing::FakeCursor cursor;
    testing::RecordWriter writer(*table, cursor);
    auto row = [](int i) {
      testing::Row r;
      // The product and remainder are taken before the sum: row 1 gives 7919 % 1000 = 919 and so
      // "05550919". Since 7919 and 1000 share no factor, the number repeats only after 1000 rows.
      r.fields[2] = "0" + std::to_string(5550000 + i * 7919 % 1000);
      // Rows 3, 4 and 5 give "smith", "Smith" and "Jones 5", so the case-insensitive index gets
      // long runs of names that differ only in case or not at all.
      r.fields[3] = i % 3 == 0 ? "smith" : (i % 3 == 1 ? "Smith" : "Jones " + std::to_string(i));
      qv::TBcd amount = qv::StrToBcd(std::to_string(i % 50) + "." + std::to_string(i % 100));
      r.fields[4] = std::string(reinterpret_cast<const char*>(&amount), sizeof amount);
      // Every seventh row goes below zero, so the index on this field also orders negative
      // doubles: row 7 gives 45000 + 1.75 - 90000 = -44998.25.
      const double taken = 45000.0 + i * 0.25 - (i % 7 == 0 ? 90000.0 : 0.0);
      r.fields[5] = std::string(reinterpret_cast<const char*>(&taken), sizeof taken);
      const std::int16_t line = static_cast<std::int16_t>(i % 4 - 2);
      r.fields[7] = std::string(reinterpret_cast<const char*>(&line), sizeof line);
      // Only even rows carry a BLOB, of 60 to 458 bytes. Row 2 gets 60 + 74 = 134 bytes, more than
      // one 128-byte block can hold.
      if (i % 2 == 0) r.blobs[6] = Text(60 + i * 37 % 400, static_cast<char>('a' + i % 26));
      return r;
    };
    for (int i = 1; i <= 420; ++i) writer.Append(row(i));
    // Modifies records 3, 8, 13 and so on, and the next loop deletes 10, 19, 28 up to 397. Records
    // 2, 4 and 420 are in neither series, which is why they can serve as live landmarks. Changing
    // a start or a step means choosing the landmarks again.
    for (std::uint32_t n = 3; n <= 420; n += 5) writer.Modify(n, row(static_cast<int>(n) + 1000));
    for (std::uint32_t n = 10; n <= 400; n += 9) writer.Delete(n);
    writer.DeleteIndex(4);
    // Ten appends are fewer than the 44 records deleted above, so they all fit into freed records.
    // Record 420 remains the last one and 34 deleted records stay on the chain.
    for (int i = 421; i <= 430; ++i) writer.Append(row(i));
    WriteTextParameters(*table, cursor);
    table->FlushBuffers(false, true, true, true, false);
    table->CloseTable(false);
    // Records 10, 19, 28, ... were deleted; ten of the last deleted were reused by the appends.
    marks_.live = 2;
    marks_.otherLive = 4;
    marks_.deleted = 10;
    marks_.last = 420;
  }

  static void TearDownTestSuite() { folder_.reset(); }

  // The stop words "a" and "the" and two character sets, as the text index keeps them.
  static void WriteTextParameters(TDataTable& table, testing::FakeCursor& cursor) {
    // Slot 32 is made active so that the page is taken for the text index's own slot and not for
    // that of a secondary index.
    cursor.activeIndex = 32;
    TPage* page = nullptr;
    ASSERT_TRUE(table.IndexFile().GetNextFreePage(cursor, page));
    page->SetPageType(kPageData);
    table.IndexFile().SetDataRootPageNumber(32, page->GetPageNumber());
    // The stream is a word count, then each word after its length, then two 32-byte sets after
    // theirs: 88 bytes in all, which fit in one page.
    std::string stream = Le32(2) + Le32(1) + "a" + Le32(3) + "the" + Le32(32) + Text(32, '\x01') + Le32(32) +
                         Text(32, '\x02');
    std::memcpy(page->GetPageDataPtr().data(), stream.data(), stream.size());
    // The page is marked before it is put back, so that the flush at the end of the suite's set-up
    // writes it.
    page->SetModified();
    table.IndexFile().PutPage(page);
  }

  // Copies the table into a folder of its own, applies the damage and runs the checker on one of its files.
  using Patch = std::function<void(std::string& dat, std::string& idx, std::string& blb)>;
  // Returns the status of std::system, where zero means the checker accepted the file, and leaves
  // what it printed in output. All three files are written because the checker compares them with
  // one another.
  int Run(const std::string& file, const Patch& damage) {
    std::filesystem::create_directories(Case());
    std::string dat = Read("Calls.DAT"), idx = Read("Calls.IDX"), blb = Read("Calls.BLB");
    damage(dat, idx, blb);
    for (const auto& [name, bytes] : {std::pair{"Calls.DAT", &dat}, {"Calls.IDX", &idx}, {"Calls.BLB", &blb}}) {
      // A patch that clears a string stands for a missing file, so nothing is written for it.
      if (!bytes->empty()) qv::testing::WriteFile(Case() / name, *bytes);
    }
    const std::string command = QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + " " + (Case() / file).string() +
                                " > " + (Case() / "out.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    output = qv::testing::ReadFile(Case() / "out.txt");
    // The folder goes after each run. Otherwise a case with a missing file would find the copy
    // left by the case before it. The output has to be read first, as it lies in the same folder.
    std::filesystem::remove_all(Case());
    return status;
  }

  static std::string Read(const std::string& name) { return qv::testing::ReadFile(folder_->Path() + "/" + name); }
  std::filesystem::path Case() const { return std::filesystem::path(folder_->Path()) / "case"; }

  // Offsets in the data file.
  static std::size_t RecordAt(const std::string& dat, std::uint32_t n) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(dat.data()), dat.size());
    return 127u + GetLE<std::uint16_t>(bytes, 23) * 768u + (n - 1u) * GetLE<std::uint16_t>(bytes, 21);
  }
  // Reads the field's offset within a record from byte 90 of its definition; for field 2 that is
  // at 127 + 768 + 90 = 985. The value itself starts one byte after this offset, hence the + 1 in
  // the callers.
  static std::size_t FieldAt(const std::string& dat, int position) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(dat.data()), dat.size());
    return GetLE<std::uint16_t>(bytes, 127u + (position - 1u) * 768u + 90u);
  }
  static std::uint32_t U32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  }
  static void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
  }
  // Slot 0 is the primary index and the secondary indexes follow: slot 3 starts at 14 + 360 = 374.
  // Within a slot, the tests read the root page number at 86, the head of the free chain at 90 and
  // the data root at 96.
  static std::size_t SlotAt(int slot) { return 14u + slot * 120u; }

  // Runs before each test, after the suite's table has been written, and skips the test when the
  // checker can't be started.
  void SetUp() override {
    if (std::system(QV_PYTHON " --version > /dev/null 2>&1") != 0) GTEST_SKIP() << QV_PYTHON " is not available";
  }

  std::string output;
  static inline std::unique_ptr<qv::testing::TestFolder> folder_;
  static inline Landmarks marks_;
};

TEST_F(CheckerTest, AWrittenTableWithADeletedIndexPassesEveryFile) {
  const auto none = [](std::string&, std::string&, std::string&) {};
  for (const char* file : {"Calls.DAT", "Calls.IDX", "Calls.BLB"}) {
    EXPECT_EQ(Run(file, none), 0) << file << ":\n" << output;
  }
  // The landmarks hold.
  const std::string dat = Read("Calls.DAT");
  // The first byte of a record is its status, 0 for live and 1 for deleted.
  EXPECT_EQ(dat[RecordAt(dat, marks_.live)], 0);
  EXPECT_NE(U32(dat, RecordAt(dat, marks_.live) + FieldAt(dat, 6) + 1), 0u);
  EXPECT_EQ(dat[RecordAt(dat, marks_.otherLive)], 0);
  EXPECT_EQ(dat[RecordAt(dat, marks_.deleted)], 1);
  // The deleted landmark must not be the head of the chain. One damage case makes it the head to
  // cut off the records before it, which would change nothing if it already were.
  EXPECT_NE(U32(dat, 9), marks_.deleted);
  EXPECT_EQ(dat[RecordAt(dat, marks_.last)], 0);
  // The place of a record 421 is exactly the end of the file, which shows that the last appends
  // reused freed records.
  EXPECT_EQ(RecordAt(dat, marks_.last + 1), dat.size());
  // The deleted index's definition stays after the index count with its freed pages.
  const std::string idx = Read("Calls.IDX");
  // Five secondary indexes were defined and one was deleted. The primary index is not in this
  // count.
  EXPECT_EQ(idx[13], 4);
  EXPECT_NE(U32(idx, SlotAt(5) + 90), 0u);
}

// A bulk-built or repaired index may hold pages below half full; every reader handles them. Moving entries from the
// first leaf of "ByAmount" (slot 3, a root over leaves, entries of 22 + 4 bytes) into the second leaves the first
// below half full and the tree otherwise sound.
TEST_F(CheckerTest, APageBelowHalfFullIsANoteNotDamage) {
  const auto shrink = [](std::string&, std::string& idx, std::string&) {
    // A page has 13 header bytes, leaving 4083 for entries, or 157 leaf entries of 26 bytes. A
    // root entry is 8 bytes longer than its key, for the child's page number and its entry count.
    constexpr std::size_t kKey = 22, kLeafEntry = kKey + 4, kRootEntry = kKey + 8, kCapacity = 4083 / kLeafEntry;
    const std::size_t root = U32(idx, SlotAt(3) + 86) * 4096u;
    ASSERT_EQ(idx[root], 0) << "an interior root";
    const std::size_t left = U32(idx, root + 13 + kKey) * 4096u;
    const std::size_t right = U32(idx, root + 13 + kRootEntry + kKey) * 4096u;
    const auto count = [&](std::size_t page) {
      return static_cast<std::uint8_t>(idx[page + 1]) + 256u * static_cast<std::uint8_t>(idx[page + 2]);
    };
    // Leaves at least one entry in the first page and never overfills the second. With 100 and 90
    // entries, for example, min(99, 67) = 67 move and 33 stay, below the half of 78.
    const std::size_t n1 = count(left), n2 = count(right), moved = std::min(n1 - 1, kCapacity - n2);
    ASSERT_LT(n1 - moved, kCapacity / 2);
    // The moved entries come before the second leaf's own, which keeps the key order across both
    // pages. They are gathered here because the next step wipes them from the first leaf.
    std::string entries = idx.substr(left + 13 + (n1 - moved) * kLeafEntry, moved * kLeafEntry) +
                          idx.substr(right + 13, n2 * kLeafEntry);
    // The vacated bytes are zeroed, as the checker reports anything else after a page's last entry
    // as damage.
    std::memset(idx.data() + left + 13 + (n1 - moved) * kLeafEntry, 0, moved * kLeafEntry);
    std::memcpy(idx.data() + right + 13, entries.data(), entries.size());
    for (auto [page, n] : {std::pair{left, n1 - moved}, std::pair{right, n2 + moved}}) {
      idx[page + 1] = static_cast<char>(n & 0xFF);
      idx[page + 2] = static_cast<char>(n >> 8);
    }
    // The second leaf now starts with a moved entry, so its key in the root must change too, and
    // both lower counts after it. The sum of the counts stays the same.
    std::memcpy(idx.data() + root + 13 + kRootEntry, entries.data(), kKey);
    Put32(idx, root + 13 + kKey + 4, static_cast<std::uint32_t>(n1 - moved));
    Put32(idx, root + 13 + kRootEntry + kKey + 4, static_cast<std::uint32_t>(n2 + moved));
  };
  EXPECT_EQ(Run("Calls.IDX", shrink), 0) << output;
  EXPECT_NE(output.find("note: index 3 (ByAmount): page"), std::string::npos) << output;
}

// The records and keys of an encrypted table whose language orders and upper-cases its strings are read through
// the scrambler, and the locale's keys are not taken for damage.
TEST(CheckerLocaleTest, AnEncryptedTableUnderALanguagePasses) {
  if (std::system(QV_PYTHON " --version > /dev/null 2>&1") != 0) GTEST_SKIP() << QV_PYTHON " is not available";
  qv::testing::TestFolder folder;
  testing::FakeDirectory directory(folder.Path() + "/");
  testing::TableFactory factory(directory, false);
  testing::TableSpec spec;
  spec.Fields = {MakeField("ID", kFieldTypeInteger), MakeField("Name", kFieldTypeString, 30),
                 MakeField("Note", kFieldTypeBlob)};
  spec.PrimaryKey = {1};
  spec.Indexes = {{"ByName", {2}}, {"ByNameNoCase", {2}}};
  spec.Indexes[1].CaseInsensitive = true;
  spec.Encrypted = true;
  spec.Password = "secret";
  spec.LanguageID = 0x409;
  factory.Create("Calls", spec);
  {
    // The block ends the life of the table and the writer before the checker opens the files.
    auto table = factory.Closed("Calls");
    table->OpenTable();
    testing::FakeCursor cursor;
    testing::RecordWriter writer(*table, cursor);
    for (std::int32_t i = 1; i <= 60; ++i) {
      testing::Row row;
      row.fields[1] = Le32(i);
      // The two forms are the same word in lower and upper case with accented letters outside
      // ASCII. Rows 1 and 8 both end in "1" and differ only in case, so one index tells them apart
      // by the locale's order and the other folds them together.
      row.fields[2] = (i % 2 != 0 ? "\xe9t\xe9 " : "\xc9T\xc9 ") + std::to_string(i % 7);
      row.blobs[3] = Text(200 + i, 'x');
      const std::uint32_t at = writer.Append(row);
      // Uses the record number Append returned, since it can differ from i once a deleted record
      // has been reused.
      if (i % 5 == 0) writer.Delete(at - 2);
    }
    table->FlushBuffers(false, true, true, true, false);
    table->CloseTable(false);
  }
  for (const char* file : {"Calls.DAT", "Calls.IDX", "Calls.BLB"}) {
    const std::string command = QV_PYTHON " " + std::string(NOVRIX_CHECK_SCRIPT) + " " + folder.Path() + "/" + file +
                                " > " + folder.Path() + "/out.txt 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << file << ":\n" << qv::testing::ReadFile(folder / "out.txt");
  }
}

// One way to damage the table. The file named here is the one the checker is run on, not
// necessarily the one patched: a wrong key is made by changing the record and then checking the
// index. The report is a part of the message expected in the output.
struct Damage {
  const char* name;
  const char* file;
  std::function<void(std::string& dat, std::string& idx, std::string& blb)> apply;
  const char* report;
};

// The first two leaves of "ByName" (an interior root over uncompressed leaves): their offsets in the index file,
// the key size and the size of a leaf entry.
struct ByNameLeaves {
  // Follows the root's first two entries to their leaves. A root entry is the key, a four-byte
  // page number and a four-byte count, so the second child's number lies one entry of key + 8
  // bytes further on. The slot starts at 14 + 240 = 254.
  explicit ByNameLeaves(const std::string& idx) {
    const std::size_t slot = 14 + 2 * 120;
    key = static_cast<std::uint8_t>(idx[slot + 31]);
    entry = key + 4;
    const std::size_t root = Get32(idx, slot + 86) * std::size_t{4096};
    first = Get32(idx, root + 13 + key) * std::size_t{4096};
    second = Get32(idx, root + 13 + (key + 8) + key) * std::size_t{4096};
  }
  static std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
  }
  std::size_t key = 0;
  std::size_t entry = 0;
  std::size_t first = 0;
  std::size_t second = 0;
};

TEST_F(CheckerTest, EachDamageIsReported) {
  const Landmarks m = marks_;
  const std::vector<Damage> cases = {
      {"BLOB header reserved byte", "Calls.BLB", [](auto&, auto&, auto& blb) { blb[40] = 1; },
       "reserved header bytes are not zero"},
      {"byte after the last entry of a page", "Calls.IDX",
       [](auto&, auto& idx, auto&) { idx[U32(idx, SlotAt(0) + 86) * 4096 + 4095] = 1; },
       "non-zero bytes after the last entry"},
      {"key that does not match its record", "Calls.IDX",
       [m](auto& dat, auto&, auto&) { dat[RecordAt(dat, m.live) + FieldAt(dat, 2) + 2] ^= 1; },
       "does not match the record"},
      {"entry of a deleted record", "Calls.IDX",
       [m](auto& dat, auto&, auto&) { dat[RecordAt(dat, m.live)] = 1; }, "points at deleted record"},
      {"entry past the last record", "Calls.IDX",
       [m](auto& dat, auto&, auto&) {
         // Cuts the file where record 420 begins, while the index keeps its entry for it.
         dat.resize(RecordAt(dat, m.last));
         // The header's next record number has to follow, so that the data file agrees with its
         // shorter length and only the index entry is wrong.
         Put32(dat, 13, m.last);
       },
       "past the last record"},
      {"live record without a key", "Calls.IDX",
       [m](auto& dat, auto&, auto&) {
         // Clones a live record, taking the record size from the distance between records 1 and 2.
         // The steps below make the clone valid in itself, so that its lack of a key is what
         // stands out.
         std::string record = dat.substr(RecordAt(dat, m.otherLive), RecordAt(dat, 2) - RecordAt(dat, 1));
         // A live record keeps its own number here, 421 for the clone. In a deleted record the
         // same bytes hold the link to the next free one.
         Put32(record, 1, m.last + 1);
         Put32(record, 5, 5000);
         // Without this the clone would claim the BLOB of the record it was copied from.
         Put32(record, FieldAt(dat, 6) + 1, 0);
         dat += record;
         Put32(dat, 13, m.last + 2);
         // The header's last record ID is raised to the clone's 5000, because a live ID above it
         // is a fault of its own.
         Put32(dat, 17, 5000);
       },
       "live records without a key"},
      {"Sys Deleted key against the deleted flag", "Calls.IDX",
       [m](auto& dat, auto&, auto&) { dat[RecordAt(dat, m.deleted)] = 2; },
       "does not match its status and record ID"},
      {"key repeated within a leaf", "Calls.IDX",
       [](auto&, auto& idx, auto&) {
         // Puts the first entry's key over the second's and leaves the second's record number
         // alone.
         const ByNameLeaves leaves(idx);
         idx.replace(leaves.first + 13 + leaves.entry, leaves.key, idx.substr(leaves.first + 13, leaves.key));
       },
       "key repeated in page"},
      {"key repeated across adjacent leaves", "Calls.IDX",
       [](auto&, auto& idx, auto&) {
         // The second leaf's first key becomes the first leaf's last key: each page stays in order by itself.
         const ByNameLeaves leaves(idx);
         // The low byte of the count is enough, since the entries of this index are too long for a
         // leaf to hold 256 of them.
         const std::size_t count = static_cast<std::uint8_t>(idx[leaves.first + 1]);
         idx.replace(leaves.second + 13, leaves.key,
                     idx.substr(leaves.first + 13 + (count - 1) * leaves.entry, leaves.key));
       },
       "key repeated across pages"},
      {"live-record count", "Calls.IDX", [](auto&, auto& idx, auto&) { idx[3974] += 1; }, "actual record count"},
      {"free-page chain that cycles", "Calls.IDX",
       [](auto&, auto& idx, auto&) {
         const std::uint32_t head = U32(idx, SlotAt(5) + 90);
         // Bytes 7 to 10 of a free page link to the next one. Pointing the head at itself makes
         // the shortest possible cycle.
         Put32(idx, head * 4096 + 7, head);
       },
       "free chain cycles"},
      {"free page that still holds entries", "Calls.IDX",
       [](auto&, auto& idx, auto&) { idx[U32(idx, SlotAt(5) + 90) * 4096 + 1] = 3; }, "still holds entries"},
      {"text-index parameters", "Calls.IDX",
       [](auto&, auto& idx, auto&) { Put32(idx, U32(idx, SlotAt(32) + 96) * 4096 + 13, 0xFFFFFFFF); },
       "unreadable text-index parameters"},
      {"computed flag", "Calls.DAT", [](auto& dat, auto&, auto&) { dat[127 + 2 * 768 + 247] = 1; },
       "computed flag in a stored table"},
      {"record ID used twice", "Calls.DAT",
       [m](auto& dat, auto&, auto&) {
         // Both records are live, so neither use of the ID can be put down to a deleted record.
         Put32(dat, RecordAt(dat, m.otherLive) + 5, U32(dat, RecordAt(dat, m.live) + 5));
       },
       "also used by record"},
      {"last record ID below a live one", "Calls.DAT", [](auto& dat, auto&, auto&) { Put32(dat, 17, 3); },
       "below the highest live record ID"},
      {"string without its zero", "Calls.DAT",
       [m](auto& dat, auto&, auto&) { std::memset(dat.data() + RecordAt(dat, m.live) + FieldAt(dat, 2) + 1, 'x', 21); },
       "string without its terminating zero"},
      {"free-record chain that cycles", "Calls.DAT",
       [m](auto& dat, auto&, auto&) { Put32(dat, RecordAt(dat, m.deleted) + 1, U32(dat, 9)); },
       "free-record chain cycles"},
      {"free-record chain that leaves the file", "Calls.DAT",
       [m](auto& dat, auto&, auto&) { Put32(dat, RecordAt(dat, m.deleted) + 1, m.last + 7); },
       "free-record chain leaves the file"},
      {"free-record chain that reaches a live record", "Calls.DAT",
       [m](auto& dat, auto&, auto&) { Put32(dat, RecordAt(dat, m.deleted) + 1, m.live); },
       "free-record chain reaches live record"},
      {"free-record chain that misses a deleted record", "Calls.DAT",
       [m](auto& dat, auto&, auto&) { Put32(dat, 9, m.deleted); }, "are not on the free-record chain"},
      {"deleted record holding BLOB blocks", "Calls.DAT",
       [m](auto& dat, auto&, auto&) { Put32(dat, RecordAt(dat, m.deleted) + FieldAt(dat, 6) + 1, 3); },
       "still holds BLOB blocks"},
      {"missing index file", "Calls.DAT", [](auto&, auto& idx, auto&) { idx.clear(); }, "no index file"},
      {"missing BLOB file", "Calls.DAT", [](auto&, auto&, auto& blb) { blb.clear(); }, "no BLOB file"},
  };
  // Each case has to fail with its own message as well as a non-zero status, since one patch can
  // upset several checks and a failure alone would not show that the intended one works. The
  // expectations don't stop the loop, so one run shows every case that goes wrong.
  for (const Damage& damage : cases) {
    EXPECT_NE(Run(damage.file, damage.apply), 0) << damage.name << ":\n" << output;
    EXPECT_NE(output.find(damage.report), std::string::npos) << damage.name << ":\n" << output;
  }
}

} // namespace
} // namespace novrix
