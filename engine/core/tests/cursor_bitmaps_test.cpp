#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/tests/cursor_fixture.h"
#include "engine/errors/error_codes.h"

namespace novrix {
namespace {

using testing::CursorFixture;

class Bitmaps : public CursorFixture {
protected:
  // Numbers 1 to n, each with a wide code ("0001"...) that is the primary key, so that leaves hold few keys.
  TDataCursor& Numbers(std::int32_t n) {
    testing::TableSpec spec;
    spec.Fields = {testing::MakeField("Number", kFieldTypeInteger), testing::MakeField("Code", kFieldTypeString, 200)};
    spec.PrimaryKey = {2};
    Create("NUMBERS", spec);
    TDataCursor& cursor = Open("NUMBERS");
    TRecordLoader loader(cursor);
    for (std::int32_t k = 1; k <= n; ++k) loader.Load(Record(cursor, {&k, Code(k).c_str()}));
    cursor.Refresh();
    return cursor;
  }

  static std::string Code(std::int32_t n) {
    std::string code = std::to_string(n);
    return std::string(4 - code.size(), '0') + code;
  }

  std::vector<std::uint8_t> NumberKey(TDataCursor& cursor, std::int32_t n) {
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    cursor.GetKeyValues(Record(cursor, {&n, Code(n).c_str()}), key);
    return key;
  }
};

TEST_F(Bitmaps, LiveRecordsComeFromSysDeletedOnlyWhenRecordsWereDeleted) {
  TDataCursor& cursor = Numbers(40);
  std::uint64_t before = cursor.PagesRead();
  cursor.SetIndexPos(kNoIndexPos);
  EXPECT_EQ(cursor.PagesRead(), before) << "every record is live: no index page read";
  EXPECT_EQ(cursor.GetRecordCount(), 40);
  TRecordLoader(cursor).Unload(7);
  before = cursor.PagesRead();
  cursor.Refresh();
  EXPECT_GT(cursor.PagesRead(), before);
  EXPECT_EQ(cursor.GetRecordCount(), 39);
  ASSERT_TRUE(cursor.SetToRecordNumber(7));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), 8) << "the deleted slot is skipped";
}

TEST_F(Bitmaps, LargeRangesAreCollectedFromTheKeysOutsideThem) {
  TDataCursor& cursor = Numbers(1000);
  cursor.SetIndexPos(0);
  struct Case {
    std::int32_t low, high;
  };
  std::vector<std::uint64_t> pages;
  for (const Case& c : std::vector<Case>{{101, 110}, {51, 950}}) {
    cursor.SetRange(true, NumberKey(cursor, c.low), 1, NumberKey(cursor, c.high), 1);
    ASSERT_EQ(cursor.GetRecordCount(), c.high - c.low + 1);
    const std::uint64_t before = cursor.PagesRead();
    bool restart = false;
    cursor.UpdateRangeBitmap(restart);
    pages.push_back(cursor.PagesRead() - before);
    const TRecordsBitmap& range = cursor.RangeRecords();
    EXPECT_EQ(range.GetTotalBitsSet(), c.high - c.low + 1);
    EXPECT_TRUE(range.IsBitSet(c.low) && range.IsBitSet(c.high));
    EXPECT_FALSE(range.IsBitSet(c.low - 1) || range.IsBitSet(c.high + 1));
  }
  // Collecting 900 keys directly walks most leaves; the 100 outside take few.
  TRecordsBitmap direct;
  direct.ResizeBitmap(1000 / 8 + 1);
  direct.SetNumOfBits(1000);
  const std::uint64_t before = cursor.PagesRead();
  bool restart = false;
  cursor.NavigateIndexedRecords(NumberKey(cursor, 51).data(), NumberKey(cursor, 950).data(), restart, direct);
  EXPECT_EQ(direct.GetTotalBitsSet(), 900);
  EXPECT_LT(pages[1] * 3, cursor.PagesRead() - before);
  EXPECT_LT(pages[0], pages[1] * 2);

  // Counting reads one path per bound, and nothing for an empty interval.
  const std::uint64_t counted = cursor.PagesRead();
  EXPECT_EQ(cursor.CountIndexedRecords(NumberKey(cursor, 300).data(), NumberKey(cursor, 299).data(), restart), 0u);
  EXPECT_EQ(cursor.PagesRead(), counted);
  EXPECT_EQ(cursor.CountIndexedRecords(NumberKey(cursor, 300).data(), NumberKey(cursor, 699).data(), restart), 400u);
}

TEST_F(Bitmaps, AWalkRestartsWhenAnotherCursorChangesTheTable) {
  TDataCursor& cursor = Numbers(30);
  TDataCursor& other = Open("NUMBERS");
  TRecordLoader loader(other);
  cursor.SetIndexPos(0);
  cursor.SetToBegin();
  std::vector<std::int32_t> seen;
  std::vector<std::uint8_t> buffer(cursor.RecordSize());
  while (cursor.GetNextRecord(buffer) == 0) {
    std::int32_t number = 0;
    bool isNull = false;
    cursor.GetField(1, buffer, std::span(reinterpret_cast<std::uint8_t*>(&number), 4), isNull);
    seen.push_back(number);
    if (number == 10) {
      for (std::int32_t k : {5, 20}) {
        const std::int32_t n = 100 + k;
        loader.Load(Record(other, {&n, Code(n).c_str()}));
        loader.Unload(static_cast<std::uint32_t>(k));
      }
    }
  }
  // Number 20 was gone before the walk reached it; 105 and 120 were added after its place.
  std::vector<std::int32_t> expected;
  for (std::int32_t k = 1; k <= 30; ++k) {
    if (k != 20) expected.push_back(k);
  }
  expected.push_back(105);
  expected.push_back(120);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(cursor.GetRecordCount(), 30);
}

// A cursor stepping along one leaf meets its neighbouring key as another cursor of the process left it since the
// last step: a key put in between, or the neighbour removed, walking either way.
TEST_F(Bitmaps, AStepAlongALeafSeesItsNeighbourChangedSinceTheLastStep) {
  const struct {
    bool Insert;
    bool Backward;
    std::vector<std::int32_t> Seen;
  } cases[] = {
      {true, false, {1, 2, 3, 4, 5, 55, 6, 7, 8, 9, 10}},
      {true, true, {10, 9, 8, 7, 6, 5, 45, 4, 3, 2, 1}},
      {false, false, {1, 2, 3, 4, 5, 7, 8, 9, 10}},
      {false, true, {10, 9, 8, 7, 6, 5, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Insert ? "insert" : "delete") + (c.Backward ? ", backward" : ", forward"));
    TDataCursor& cursor = Numbers(10);
    TDataCursor& other = Open("NUMBERS");
    TRecordLoader loader(other);
    cursor.SetIndexPos(0);
    std::vector<std::int32_t> seen;
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    const auto step = [&] { return c.Backward ? cursor.GetPriorRecord(buffer) : cursor.GetNextRecord(buffer); };
    if (c.Backward) cursor.SetToEnd();
    else cursor.SetToBegin();
    while (step() == 0) {
      std::int32_t number = 0;
      bool isNull = false;
      cursor.GetField(1, buffer, std::span(reinterpret_cast<std::uint8_t*>(&number), 4), isNull);
      seen.push_back(number);
      if (number != 5) continue;
      const std::int32_t neighbour = c.Backward ? 4 : 6;
      if (c.Insert) {
        // "00045" sorts between "0004" and "0005", "00055" between "0005" and "0006".
        const std::int32_t between = c.Backward ? 45 : 55;
        loader.Load(Record(other, {&between, ("000" + std::to_string(between)).c_str()}));
      } else {
        loader.Unload(static_cast<std::uint32_t>(neighbour));
      }
    }
    EXPECT_EQ(seen, c.Seen);
    other.CloseCursor(false);
    cursor.CloseCursor(false);
    cursor.DeleteTable();
  }
}

// Steps along a leaf take a key only inside the range: ranges that end inside a leaf, read either way, each set
// right after a read that left the cursor on a leaf lying whole in the range before (the first leaf after a read
// backward, the last after one forward), with no page changed in between; over a table of one leaf and one of
// several.
TEST_F(Bitmaps, StepsAlongALeafKeepToTheRangeSetLast) {
  for (const std::int32_t n : {10, 120}) {
    SCOPED_TRACE(std::to_string(n) + " rows");
    TDataCursor& cursor = Numbers(n);
    cursor.SetIndexPos(0);
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    const auto read = [&](bool backward) {
      std::vector<std::int32_t> seen;
      if (backward) cursor.SetToEnd();
      else cursor.SetToBegin();
      while ((backward ? cursor.GetPriorRecord(buffer) : cursor.GetNextRecord(buffer)) == 0) {
        std::int32_t number = 0;
        bool isNull = false;
        cursor.GetField(1, buffer, std::span(reinterpret_cast<std::uint8_t*>(&number), 4), isNull);
        seen.push_back(number);
      }
      return seen;
    };
    const struct {
      std::int32_t Low, High;
      bool Backward;
    } reads[] = {{1, n, false},         {1, n, true},          {2, 5, false},         {1, n, false},
                 {n - 4, n - 1, true},  {3, n - 2, false},     {3, n - 2, true},      {n / 3, n / 3 + 1, false},
                 {n / 3, n / 3 + 1, true}, {n / 2, n / 2, false}, {1, n, true},         {1, 1, false},
                 {1, n, false},         {n, n, true},          {n / 6 + 1, n - n / 6, true}};
    for (const auto& r : reads) {
      SCOPED_TRACE(std::to_string(r.Low) + ".." + std::to_string(r.High) + (r.Backward ? ", backward" : ", forward"));
      cursor.SetRange(true, NumberKey(cursor, r.Low), 1, NumberKey(cursor, r.High), 1);
      std::vector<std::int32_t> expected;
      for (std::int32_t k = r.Low; k <= r.High; ++k) expected.push_back(k);
      if (r.Backward) std::reverse(expected.begin(), expected.end());
      // Twice: the second read steps along the leaf copies the first left as they are.
      EXPECT_EQ(read(r.Backward), expected);
      EXPECT_EQ(read(r.Backward), expected);
    }
    cursor.ResetRange();
    EXPECT_EQ(read(false).size(), static_cast<std::size_t>(n));
    cursor.CloseCursor(false);
    cursor.DeleteTable();
  }
}

// The child process: a session of its own changes the table on disk and ends.
[[noreturn]] void ChangeInAnotherProcess(const String& folder) {
  int code = 0;
  try {
    TFileList files;
    SetFileList(&files);
    TDataSession session(false);
    TDataDirectory& directory = session.OpenDataDirectory("Phone DB", folder, false);
    TDataCursor cursor(directory, false);
    cursor.SetTableName("NUMBERS");
    cursor.OpenCursor(false);
    TRecordLoader loader(cursor);
    const std::int32_t n = 100;
    std::vector<std::uint8_t> record(cursor.RecordSize(), 0);
    cursor.PutField(1, record, std::span(reinterpret_cast<const std::uint8_t*>(&n), 4), false, false);
    std::vector<std::uint8_t> code(251, 0);
    std::memcpy(code.data(), "0100", 4);
    cursor.PutField(2, record, code, false, false);
    loader.Load(record);
    loader.Unload(20);
    cursor.CloseCursor(false);
  } catch (...) {
    code = 1;
  }
  ::_exit(code);
}

TEST_F(Bitmaps, AWalkUnderStrictChangeDetectionSeesAnotherProcessesChanges) {
  TDataCursor& cursor = Numbers(30);
  session->SetStrictChangeDetection(true);
  cursor.SetIndexPos(0);
  cursor.SetToBegin();
  std::vector<std::int32_t> seen;
  std::vector<std::uint8_t> buffer(cursor.RecordSize());
  while (cursor.GetNextRecord(buffer) == 0) {
    std::int32_t number = 0;
    bool isNull = false;
    cursor.GetField(1, buffer, std::span(reinterpret_cast<std::uint8_t*>(&number), 4), isNull);
    seen.push_back(number);
    if (number != 10) continue;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ChangeInAnotherProcess(folder_);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::int32_t> expected;
  for (std::int32_t k = 1; k <= 30; ++k) {
    if (k != 20) expected.push_back(k);
  }
  expected.push_back(100);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(cursor.GetRecordCount(), 30);
}

} // namespace
} // namespace novrix
