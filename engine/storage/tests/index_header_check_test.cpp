/*
 * Damages single header fields of an index file and checks what CheckHeader raises and what
 * RepairHeader logs and mends. The tests patch bytes in the file and reread the header, so a
 * change made only in memory has to be written first or the reread loses it. CheckHeader stops
 * with one error code, while RepairHeader lists the defects in the cursor's log and, unless it
 * only verifies, corrects the header in memory.
 */
#include <gtest/gtest.h>

#include "engine/storage/tests/index_file_fixture.h"

namespace novrix {
namespace {

using testing::Field;
using testing::Index;
using testing::RaisedCode;

// Fields: 1 string[20] (indexed 21), 2 timestamp (8), 3 memo, 4 integer (4).
class IndexHeaderCheck : public testing::IndexFileTest {
protected:
  // The key sizes are the ones the check expects: 1 flag byte + 4 = 5 for the unique integer, 1 +
  // 21 = 22 for the string, and 5 + 4 for the record ID = 9 for the non-unique ByLine. The header
  // is written last so that a patch and reread start from these definitions.
  void SetUp() override {
    Create({Field("Number", 1, 20), Field("When", 11), Field("Memo", 3, 0, 22), Field("Line", 6)});
    index.AddPrimaryIndex(Index("", 5, {4}));
    index.AddSecondaryIndex(Index("ByNumber", 22, {1}), false);
    index.AddSecondaryIndex(Index("ByLine", 9, {4}, false), false);
    index.WriteHeader(false);
  }

  // The log is emptied first, so the returned lines come from this call alone. `clean` receives
  // true when no defect was found, not when the defects were mended.
  std::vector<std::string> Repair(bool verifyOnly, bool* clean = nullptr) {
    cursor.log.clear();
    bool result = index.RepairHeader(cursor, verifyOnly);
    if (clean != nullptr) *clean = result;
    return cursor.log;
  }

  std::uint16_t CheckCode() {
    return RaisedCode([&] { index.CheckHeader(); });
  }

  // Patches slot `slot` at `offset` in the file and rereads the header.
  void PatchSlot(int slot, std::size_t offset, const std::string& bytes) {
    // Offsets used within a slot: 0 name length and text, 31 key size, 36 compression, 37 key
    // field count, 54 key field numbers of two bytes each, 86 root page, 90 free page. Numbers are
    // stored low byte first.
    Patch(static_cast<std::int64_t>(TIndexHeader::SlotOffset(slot) + offset), bytes);
    index.ReadHeader();
  }
};

TEST_F(IndexHeaderCheck, AHealthyHeaderPasses) {
  EXPECT_EQ(CheckCode(), 0);
  bool clean = false;
  EXPECT_TRUE(Repair(true, &clean).empty());
  EXPECT_TRUE(clean);
  index.DeleteIndex(0, true);
  EXPECT_EQ(CheckCode(), 0) << "a table without primary index";
}

TEST_F(IndexHeaderCheck, AnOldVersionFailsBeforeAnyDefinition) {
  Patch(8, std::string(1, '\x04'));
  // Slot 1 is damaged as well, but the version error comes before its 0x2301.
  PatchSlot(1, 0, std::string("\x03" "1st", 4));
  EXPECT_EQ(CheckCode(), 0x2F03);
}

TEST_F(IndexHeaderCheck, EachDefectFailsTheCheck) {
  struct Case {
    const char* what;
    int slot;
    std::size_t offset;
    std::string bytes;
  };
  // The literals are split after the length byte because a hex escape would take a following digit
  // as part of itself. Two cases depend on SetUp: size 8 is wrong where 9 is needed, and root page
  // 1 is beyond a file that has no pages yet.
  for (const Case& c : std::vector<Case>{
           {"name not beginning with a letter", 1, 0, std::string("\x03" "1st", 4)},
           {"duplicate name", 2, 0, std::string("\x08" "bynumber", 9)},
           {"named primary index", 0, 0, std::string("\x01" "P", 2)},
           {"gap in the key fields", 1, 56, std::string("\x00\x00\x04\x00", 4)},
           {"no such field", 1, 54, std::string("\x09\x00", 2)},
           {"BLOB key field", 1, 54, std::string("\x03\x00", 2)},
           {"too many key fields", 1, 37, std::string(1, '\x11')},
           {"compression mode above 3", 1, 36, std::string(1, '\x04')},
           {"stored key size against the fields", 2, 31, std::string("\x08\x00", 2)},
           {"root page beyond the file", 1, 86, std::string("\x01\x00\x00\x00", 4)},
           {"text index over a number", kTextSlot, 54, std::string("\x04\x00", 2)},
       }) {
    // Starts from a new file, so the defects do not add up.
    SetUp();
    PatchSlot(c.slot, c.offset, c.bytes);
    EXPECT_EQ(CheckCode(), 0x2301) << c.what;
  }
}

TEST_F(IndexHeaderCheck, RepairRenamesBadAndDuplicateNames) {
  PatchSlot(1, 0, std::string("\x03" "1st", 4));
  EXPECT_EQ(Repair(true), std::vector<std::string>{"Invalid index name for index 1st"});
  EXPECT_EQ(Repair(false), std::vector<std::string>{"Invalid index name for index 1st, error fixed"});
  EXPECT_EQ(index.GetIndexDefinition(1).Name, "_1st");
  EXPECT_EQ(CheckCode(), 0);
  index.WriteHeader(false);
  PatchSlot(2, 0, std::string("\x04" "_1ST", 5));
  // Names are compared without case, so a verify reports both. The repair turns the first into
  // __1st before it reaches the second, which then has no double left, and a single line is
  // logged.
  EXPECT_EQ(Repair(true), (std::vector<std::string>{"Duplicate index name for index _1st",
                                                    "Duplicate index name for index _1ST"}));
  EXPECT_EQ(Repair(false), std::vector<std::string>{"Duplicate index name for index _1st, error fixed"})
      << "once renamed, the other name is unique";
  EXPECT_EQ(index.GetIndexDefinition(1).Name, "__1st");
  EXPECT_EQ(CheckCode(), 0);
}

TEST_F(IndexHeaderCheck, AGapInTheKeyFieldsIsLoggedAndRemoved) {
  // ByNumber over fields 1, 0, 4: key size 22 + 5.
  PatchSlot(1, 31, std::string("\x1B\x00", 2));
  PatchSlot(1, 37, std::string(1, '\x03'));
  PatchSlot(1, 54, std::string("\x01\x00\x00\x00\x04\x00", 6));
  EXPECT_EQ(CheckCode(), 0x2301);
  EXPECT_EQ(Repair(true), (std::vector<std::string>{"Invalid field number 0 in index ByNumber",
                                                    "Invalid key field count of 3 for index ByNumber"}));
  EXPECT_EQ(Repair(false),
            (std::vector<std::string>{"Invalid field number 0 in index ByNumber, error fixed and field removed from index",
                                      "Invalid key field count of 3 for index ByNumber, error fixed"}));
  const TIndexDefinition d = index.GetIndexDefinition(1);
  EXPECT_EQ(d.KeyFields[0], 1);
  EXPECT_EQ(d.KeyFields[1], 4);
  EXPECT_EQ(d.KeyFields[2], 0);
  EXPECT_EQ(CheckCode(), 0);
}

TEST_F(IndexHeaderCheck, KeySizesFollowTheFieldsAndUniqueness) {
  EXPECT_EQ(index.GetIndexDefinition(0).KeySize, 5) << "unique over an integer";
  EXPECT_EQ(index.GetIndexDefinition(2).KeySize, 9) << "non-unique over an integer";
  PatchSlot(2, 31, std::string("\x08\x00", 2));
  EXPECT_EQ(Repair(false), std::vector<std::string>{"Invalid key size of 8 for index ByLine, error fixed"});
  EXPECT_EQ(index.GetIndexDefinition(2).KeySize, 9);
}

TEST_F(IndexHeaderCheck, AnIndexWithoutValidFieldsIsRemoved) {
  PatchSlot(1, 54, std::string("\x09\x00", 2));
  bool clean = true;
  // The table has four fields, so 9 is dropped; that leaves no key field, hence size 0, and the
  // index goes. ByLine moves down to slot 1. The result is false although the repair succeeded.
  EXPECT_EQ(Repair(false, &clean),
            (std::vector<std::string>{
                "Invalid field number 9 in index ByNumber, error fixed and field removed from index",
                "Invalid key size of 0 for index ByNumber, error fixed and index removed",
                "Invalid key field count of 1 for index ByNumber, error fixed"}));
  EXPECT_FALSE(clean);
  EXPECT_EQ(index.GetIndexCount(), 1);
  EXPECT_EQ(index.GetIndexDefinition(1).Name, "ByLine");
  EXPECT_EQ(CheckCode(), 0);
}

TEST_F(IndexHeaderCheck, ThePrimaryIndexFlagFollowsSlotZero) {
  index.DeleteIndex(0, true);
  index.WriteHeader(false);
  // With this byte cleared the header claims a primary index while slot 0 is empty.
  Patch(3978, std::string(1, '\0'));
  index.ReadHeader();
  EXPECT_EQ(Repair(false), std::vector<std::string>{"Invalid internal primary index flag in header, error fixed"});
  EXPECT_TRUE(index.GetNoPrimaryIndex());
  index.WriteHeader(false);
  // The opposite case: slot 0 gets the key field 4 with size 5 while the flag still says there is
  // no primary index. Slot 0 decides both times and the flag is adapted to it.
  PatchSlot(0, 37, std::string(1, '\x01'));
  PatchSlot(0, 54, std::string("\x04\x00", 2));
  PatchSlot(0, 31, std::string("\x05\x00", 2));
  EXPECT_EQ(Repair(false), std::vector<std::string>{"Invalid internal primary index flag in header, error fixed"});
  EXPECT_FALSE(index.GetNoPrimaryIndex());
  EXPECT_EQ(CheckCode(), 0);
}

TEST_F(IndexHeaderCheck, PagePointersAreReportedAndSystemSlotsRewritten) {
  // No page was ever added, so page 5 lies beyond the file for both pointers. The damaged system
  // slot is put right without a log line.
  PatchSlot(2, 86, std::string("\x05\x00\x00\x00", 4));
  PatchSlot(2, 90, std::string("\x05\x00\x00\x00", 4));
  PatchSlot(kDeletedSlot, 0, std::string("\x01X", 2));
  EXPECT_EQ(Repair(false), (std::vector<std::string>{"Invalid root page pointer for index ByLine, error fixed",
                                                     "Invalid free page pointer for index ByLine, error fixed"}));
  EXPECT_EQ(index.GetIndexDefinition(kDeletedSlot).Name, "Sys Deleted");
  EXPECT_TRUE(index.GetHeader().HeaderChanged());
}

} // namespace
} // namespace novrix
