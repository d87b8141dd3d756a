/*
 * Drives table cursors through walks, ranges, finds, bookmarks and index changes and compares what
 * they report with what the test knows to be stored. One group keeps a model, a plain list of keys
 * and record numbers that follows each insert and delete, is sorted with the cursor's own key
 * comparison and then serves as the expected order. The other group builds small tables in known
 * states and checks statuses, flags, positions and raised codes at the edges. Rows go in and out
 * through a record loader bound to a cursor. A cursor's active index decides its order, its record
 * numbers and its bookmarks, so each check selects the index first.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/tests/cursor_fixture.h"
#include "engine/errors/error_codes.h"

namespace novrix {
namespace {

using testing::CursorFixture;
using testing::RaisedCode;

class Navigation : public CursorFixture {
protected:
  // One key of the model: the key bytes of the active index and the record they name.
  struct Entry {
    // Cut to the key size of the index that was active when the entry was made, so entries compare
    // only under that same index.
    std::vector<std::uint8_t> key;
    // The physical record number that the loader returned, not the place in the index order.
    std::uint32_t record;
  };

  // Builds the key in a buffer of kRangeKeySize bytes and then trims it to the active index's key
  // size. The index must be selected before the call, as both the key's content and its length
  // depend on it.
  std::vector<std::uint8_t> Key(TDataCursor& cursor, std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    cursor.GetKeyValues(record, key);
    key.resize(cursor.KeySize());
    return key;
  }

  // The model's keys in the cursor's index order.
  void Sort(TDataCursor& cursor, std::vector<Entry>& model) {
    // The cursor's own comparison decides, so descending and locale indexes need no second set of
    // rules here. It also means that the model proves walks and counts agree with CompareKeys, not
    // that CompareKeys itself is right.
    std::sort(model.begin(), model.end(), [&](const Entry& a, const Entry& b) {
      return cursor.CompareKeys(a.key.data(), b.key.data(), cursor.KeySize()) < 0;
    });
  }

  // Collects physical record numbers in the order visited until a read returns a status other than
  // 0. SetToBegin and SetToEnd stand outside the records, so the first read already delivers the
  // first or last one. Afterwards the cursor is off the end it walked to, and callers must
  // position it again.
  std::vector<std::uint32_t> Walk(TDataCursor& cursor, bool backward) {
    std::vector<std::uint32_t> order;
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    if (backward) {
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(buffer) == 0) {
        order.push_back(static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber()));
      }
    } else {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer) == 0) {
        order.push_back(static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber()));
      }
    }
    return order;
  }

  static std::vector<std::uint32_t> Records(const std::vector<Entry>& model) {
    std::vector<std::uint32_t> records;
    for (const Entry& e : model) records.push_back(e.record);
    return records;
  }

  // Walks, counts and record numbers of the cursor against the model.
  void Check(TDataCursor& cursor, const std::vector<Entry>& model, const std::string& what) {
    SCOPED_TRACE(what);
    const std::vector<std::uint32_t> expected = Records(model);
    EXPECT_EQ(Walk(cursor, false), expected);
    // The backward walk is reversed and held against the same list, so a key that is skipped or
    // repeated in one direction only still shows.
    std::vector<std::uint32_t> backward = Walk(cursor, true);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    // A fatal failure here leaves only this helper; the calling test goes on. The count is settled
    // before the loop because the loop asks for each number up to the model's size.
    ASSERT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(model.size()));
    for (std::size_t n = 1; n <= model.size(); ++n) {
      // Record numbers start at 1 while the model starts at 0, so number n belongs to model[n -
      // 1]. Reading the number back checks the opposite direction, from position to number.
      ASSERT_TRUE(cursor.SetToRecordNumber(static_cast<std::int32_t>(n))) << n;
      ASSERT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(model[n - 1].record)) << n;
      ASSERT_EQ(cursor.GetRecordNumber(), static_cast<std::int32_t>(n));
    }
  }
};

struct ModelCase {
  const char* name;
  bool unique;
  bool descending;
  std::uint8_t compression;
  std::uint16_t language;
};

class NavigationModel : public Navigation, public ::testing::WithParamInterface<ModelCase> {};

// Runs once for each ModelCase. The model stays unsorted while rows come and go and is sorted once
// at the end; the later range, find and skip checks all rely on that sorted order and on ByName
// being active.
TEST_P(NavigationModel, WalksCountsAndRecordNumbersFollowTheModelThroughInsertsAndDeletes) {
  const ModelCase& c = GetParam();
  testing::TableSpec spec = PhoneSpec(120, c.unique, c.descending, c.compression);
  spec.LanguageID = c.language;
  Create("PHONE", spec);
  TDataCursor& cursor = Open("PHONE");
  TRecordLoader loader(cursor);
  cursor.SetIndexName("ByName");
  // The fixed seed, with plain remainders instead of a library distribution, gives the same
  // sequence of changes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<Entry> model;
  std::set<std::string> names;
  // Ten letters in four places give 10,000 names. About 1,200 inserts draw from them, so a
  // non-unique index gets some duplicates, and upper and lower case meet in the same index.
  const std::string letters = "abcdeyzABZ";
  for (int step = 0; step < 1600; ++step) {
    // About one step in four deletes, which leaves roughly 800 of 1,600 steps as live rows. The
    // test for an empty model must come first, as the next line takes a remainder by its size.
    if (!model.empty() && random() % 4 == 0) {
      const std::size_t at = random() % model.size();
      // The loader deletes by physical record number. A freed slot can be used again by a later
      // insert, which is why the model keeps the number each Load returned instead of counting for
      // itself.
      loader.Unload(model[at].record);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }
    std::string name;
    // A unique index needs a name not used before. Deleted names stay in the set, so they are not
    // drawn again; with at most 1,600 of 10,000 names taken, the loop soon finds a free one.
    do {
      name.clear();
      for (int i = 0; i < 4; ++i) name += letters[random() % letters.size()];
    } while (c.unique && names.count(name) != 0);
    names.insert(name);
    // The step serves as the row's number, so no two rows share one; steps that deleted leave
    // gaps.
    const std::int32_t number = step;
    const auto record = Record(cursor, {&number, name.c_str()});
    const auto loaded = loader.Load(record);
    // The id given at load time is put into a copy before the key is taken, so that the model's
    // key comes from the row as stored and not as it was handed in.
    auto stored = record;
    TDataCursor::PutRecordID(stored, loaded.RecordID);
    model.push_back({Key(cursor, stored), loaded.RecordNumber});
  }
  Sort(cursor, model);
  Check(cursor, model, "after the changes");

  // Ranges against the model: from the first key of one name to the last key of another.
  constexpr std::uint16_t kName = 1 + 120;
  // Compares only the first 121 bytes, the one ahead of the text and the 120 of the name field, so
  // that whatever follows in the key cannot tell two equal names apart.
  const auto sameName = [&](const Entry& x, const Entry& y) {
    return cursor.CompareKeys(x.key.data(), y.key.data(), kName) == 0;
  };
  // The text starts at byte 1 of the key, and four bytes are enough because each generated name
  // has exactly four letters.
  const auto nameOf = [&](const Entry& e) { return std::string(reinterpret_cast<const char*>(&e.key[1]), 4); };
  const std::size_t lowAt = model.size() / 5, highAt = model.size() / 2;
  // The bounds grow to take in every duplicate of the two end names, because a range given by name
  // holds all of them. With 800 entries the start is 160; if entry 159 has the same name, from
  // becomes 159.
  std::size_t from = lowAt, to = highAt;
  while (from > 0 && sameName(model[from - 1], model[lowAt])) --from;
  while (to + 1 < model.size() && sameName(model[to + 1], model[highAt])) ++to;
  const std::vector<Entry> inRange(model.begin() + static_cast<std::ptrdiff_t>(from),
                                   model.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  const auto lowRecord = Record(cursor, {nullptr, nameOf(model[lowAt]).c_str()});
  const auto highRecord = Record(cursor, {nullptr, nameOf(model[highAt]).c_str()});
  // The count of 1 bounds the range by the name alone, and both ends belong to it. The numbers are
  // left null in the bounds because this index is searched by name.
  cursor.SetRange(false, lowRecord, 1, highRecord, 1);
  Check(cursor, inRange, "within a range");
  cursor.SetToBegin();
  std::vector<std::uint8_t> buffer(cursor.RecordSize());
  ASSERT_EQ(cursor.GetNextRecord(buffer), 0);
  // Inside a range the numbering starts anew: if the range begins at model entry 160, its first
  // record is number 1, not 161.
  EXPECT_EQ(cursor.GetRecordNumber(), 1);
  // Low above high: empty.
  if (!sameName(model[lowAt], model[highAt])) {
    // Skipped when both names are equal, since swapping them would then give the same non-empty
    // range.
    cursor.SetRange(false, highRecord, 1, lowRecord, 1);
    EXPECT_EQ(cursor.GetRecordCount(), 0);
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.Bof() && cursor.Eof());
  }
  cursor.ResetRange();
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(model.size()));

  // Find: the first key of an existing name, the nearest greater key of a missing one, a three-letter prefix.
  const auto findName = [&](const std::string& name, bool nearest, std::uint8_t partial) {
    const auto probe = Record(cursor, {nullptr, name.c_str()});
    // Without a partial length one whole field must match. With one, no whole field is counted and
    // only the given number of leading characters of the first field is compared: "abc" with 3
    // finds the first name that begins so.
    return cursor.Find(false, probe, partial == 0 ? 1 : 0, nearest, partial, {});
  };
  EXPECT_TRUE(findName(nameOf(model[highAt]), false, 0));
  // Where several keys share the name, Find must land on the first of them, so the expected entry
  // is sought backwards from highAt.
  std::size_t firstOfHigh = highAt;
  while (firstOfHigh > 0 && sameName(model[firstOfHigh - 1], model[highAt])) --firstOfHigh;
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(model[firstOfHigh].record));
  const std::string prefix = nameOf(model[lowAt]).substr(0, 3);
  const auto firstWithPrefix =
      std::find_if(model.begin(), model.end(), [&](const Entry& e) { return nameOf(e).substr(0, 3) == prefix; });
  EXPECT_TRUE(findName(prefix, false, 3));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(firstWithPrefix->record));
  const std::int32_t before = cursor.GetPhysicalRecordNumber();
  // This character is not among the letters, so the name cannot exist, and a miss without nearest
  // must leave the cursor where the prefix search put it.
  EXPECT_FALSE(findName("\x7f", false, 0));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), before) << "unchanged without nearest";
  // Both probes sort behind every key: five letters "zzzzz" above any four-letter name, and in a
  // descending index a blank, which is below all letters. With no greater key left, nearest falls
  // back to the last record.
  EXPECT_FALSE(findName(c.descending ? " " : "zzzzz", true, 0));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(model.back().record))
      << "the last record past the end";

  // SkipIndexKeys past the end stops on the last key with EOF.
  ASSERT_TRUE(cursor.SetToRecordNumber(static_cast<std::int32_t>(model.size()) - 2));
  // Only two keys lie ahead: with 800 entries the cursor is on 798, and five steps would lead to
  // 803, so it must stop on 800.
  cursor.SkipIndexKeys(5);
  EXPECT_TRUE(cursor.Eof());
  EXPECT_FALSE(cursor.Bof());
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(model.back().record));
  // Zero lies before number 1, so BOF is set although the cursor stands on the first record.
  cursor.GotoLogicalRecordNumber(0);
  EXPECT_TRUE(cursor.Bof());
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(model.front().record));

  // Physical order lists the live records by number.
  cursor.SetIndexPos(kNoIndexPos);
  std::vector<std::uint32_t> physical = Records(model);
  std::sort(physical.begin(), physical.end());
  EXPECT_EQ(Walk(cursor, false), physical);
  EXPECT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(model.size()));
}

// The cases cover each compression value from 0 to 3 and both language values, mixed with unique
// and descending. The name becomes part of the test's name, so it must be distinct and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Indexes, NavigationModel,
                         ::testing::Values(ModelCase{"NonUnique", false, false, 0, 0},
                                           ModelCase{"Unique", true, false, 1, 0},
                                           ModelCase{"Descending", false, true, 2, 0},
                                           ModelCase{"BothCompressions", false, false, 3, 0},
                                           ModelCase{"LocaleDescendingUnique", true, true, 3, 0x409},
                                           ModelCase{"Locale", false, false, 1, 0x409}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace novrix

namespace novrix {
namespace {

using testing::CursorFixture;
using testing::RaisedCode;

using testing::MakeField;

class CursorStates : public CursorFixture {};

// A walk along an index whose records lie in falling order (as the call log's newest first) through a record cache
// of 16 records, both ways: every record reads as it stands, also one that a second cursor changed half-way, a few
// keys ahead of the walk.
TEST_F(CursorStates, AWalkPastASmallRecordCacheReadsEveryRecordAsItStands) {
  // 600 rows against 16 buffers make the cache turn over dozens of times in each walk, so rows
  // have to be read again from the table.
  session->CacheSettings().MaxTableDataBufferCount = 16;
  session->CacheSettings().CacheMemoryBudget = 0;
  Create("PHONE", CursorFixture::PhoneSpec(20, false, false, 0));
  TDataCursor& walker = Open("PHONE");
  constexpr std::int32_t kCount = 600;
  {
    TRecordLoader loader(walker);
    // Numbers are loaded from 600 down to 1, so number 600 lies in physical record 1 and number 1
    // in record 600. This is the kCount + 1 - number checked during the walk.
    for (std::int32_t n = kCount; n >= 1; --n) {
      const std::string name = "N" + std::to_string(n);
      loader.Load(Record(walker, {&n, name.c_str()}));
    }
  }
  TDataCursor& writer = Open("PHONE");
  std::vector<std::uint8_t> read(walker.RecordSize());
  std::vector<std::uint8_t> value(251, 0);
  std::vector<std::string> names(kCount + 1);
  for (std::int32_t n = 1; n <= kCount; ++n) names[static_cast<std::size_t>(n)] = "N" + std::to_string(n);
  const auto field = [&](std::uint16_t number) {
    bool isNull = false;
    // The buffer is shared by both fields and cleared each time, so that no rest of a longer
    // earlier text can follow a shorter one.
    std::fill(value.begin(), value.end(), std::uint8_t{0});
    walker.GetField(number, read, value, isNull);
  };
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    const std::string changed = forward ? "Changed ahead" : "Changed ahead too";
    // The change is made after step 300. Forward, the walk is then on number 300 and the target is
    // 303, three keys ahead; backward it is on 301 and the target is 297, four keys ahead.
    const std::int32_t target = forward ? kCount / 2 + 3 : kCount / 2 - 3;
    forward ? walker.SetToBegin() : walker.SetToEnd();
    for (std::int32_t i = 1; i <= kCount; ++i) {
      ASSERT_EQ(forward ? walker.GetNextRecord(read) : walker.GetPriorRecord(read), 0) << i;
      const std::int32_t number = forward ? i : kCount + 1 - i;
      ASSERT_EQ(walker.GetPhysicalRecordNumber(), kCount + 1 - number);
      field(1);
      std::int32_t stored = 0;
      std::memcpy(&stored, value.data(), sizeof stored);
      ASSERT_EQ(stored, number);
      field(2);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(value.data())), names[static_cast<std::size_t>(number)])
          << number;
      if (i != kCount / 2) continue;
      std::vector<std::uint8_t> row(writer.RecordSize());
      ASSERT_TRUE(writer.SetToRecordNumber(target));
      ASSERT_EQ(writer.GetCurrentRecord(row), 0);
      ASSERT_EQ(writer.GetCurrentRecord(row, true), 0);
      auto renamed = Record(writer, {&target, changed.c_str()});
      writer.ModifyRecord(renamed, true, false);
      // The expected name changes with the row, for the rest of this walk and for the next one:
      // the backward pass must still read 303 as the forward pass left it. The walk follows the
      // numbers, so the new name does not move the row.
      names[static_cast<std::size_t>(target)] = changed;
    }
    // One read more must fail, which shows that the walk met exactly 600 rows.
    EXPECT_NE(forward ? walker.GetNextRecord(read) : walker.GetPriorRecord(read), 0);
  }
}

// The statuses of every read on an empty table, on one record and on three, in index and physical order.
TEST_F(CursorStates, ReadsReportBeginEndAndNoRecordWithClearedBuffers) {
  Create("PHONE", CursorFixture::PhoneSpec(20, false, false, 0));
  TDataCursor& cursor = Open("PHONE");
  TRecordLoader loader(cursor);
  std::vector<std::uint8_t> buffer(cursor.RecordSize(), 0xAA);
  const auto cleared = [&] { return std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0; }); };
  for (std::uint8_t position : {std::uint8_t{1}, kNoIndexPos}) {
    SCOPED_TRACE(int(position));
    cursor.SetIndexPos(position);
    cursor.SetToBegin();
    EXPECT_TRUE(cursor.Bof() && cursor.Eof());
    EXPECT_EQ(cursor.GetCurrentRecord(buffer), NOVRIX_NOCURRREC);
    EXPECT_TRUE(cleared());
    // Filled again before each read; otherwise the zeros of the previous one would pass for a
    // cleared buffer.
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    EXPECT_EQ(cursor.GetNextRecord(buffer), NOVRIX_EOF);
    EXPECT_TRUE(cleared());
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    EXPECT_EQ(cursor.GetPriorRecord(buffer), NOVRIX_BOF);
    EXPECT_TRUE(cleared());
  }
  cursor.SetIndexPos(1);
  std::vector<std::uint32_t> numbers;
  for (std::int32_t n : {3, 1, 2}) {
    const std::string name(1, static_cast<char>('a' + n));
    numbers.push_back(loader.Load(Record(cursor, {&n, name.c_str()})).RecordNumber);
  }
  loader.Unload(numbers[0]);                                                // a deleted slot in physical order
  const std::int32_t four = 4;
  numbers.push_back(loader.Load(Record(cursor, {&four, "e"})).RecordNumber); // reuses the slot
  const std::int32_t five = 5;
  loader.Load(Record(cursor, {&five, "f"}));
  // Rows 2 "c", 4 "e" and 5 "f" remain. By name they read c, e, f; in physical order e, c, f, as
  // row 4 took the first slot, and the second slot, now empty, has to be passed over.
  loader.Unload(numbers[1]);
  for (std::uint8_t position : {std::uint8_t{1}, kNoIndexPos}) {
    SCOPED_TRACE(int(position));
    cursor.SetIndexPos(position);
    EXPECT_EQ(cursor.GetRecordCount(), 3);
    cursor.SetToBegin();
    EXPECT_EQ(cursor.GetCurrentRecord(buffer), NOVRIX_BOF);
    EXPECT_EQ(cursor.GetCurrentRecord(buffer), NOVRIX_BOF) << "until the first GetNextRecord";
    EXPECT_EQ(cursor.GetNextRecord({}), 0) << "moves without a buffer";
    EXPECT_EQ(cursor.GetRecordNumber(), 1);
    EXPECT_EQ(cursor.GetNextRecord(buffer), 0);
    EXPECT_EQ(cursor.GetNextRecord(buffer), 0);
    // Kept as a copy because the failing read that follows uses the same buffer.
    const std::vector<std::uint8_t> last = buffer;
    EXPECT_EQ(cursor.GetNextRecord(buffer), NOVRIX_EOF);
    EXPECT_EQ(cursor.GetPriorRecord(buffer), 0) << "past the end the prior record is the last";
    EXPECT_EQ(buffer, last);
    EXPECT_FALSE(cursor.SetToRecordNumber(4));
    EXPECT_TRUE(cursor.Eof());
    EXPECT_FALSE(cursor.SetToRecordNumber(0));
    EXPECT_TRUE(cursor.Bof());
    EXPECT_TRUE(cursor.SetToRecordNumber(2));
    EXPECT_EQ(cursor.GetCurrentRecord(buffer), 0);
  }
}

TEST_F(CursorStates, BookmarksFollowTheOrderAndADeletedRecordsBookmarkLandsOnTheNextKey) {
  Create("PHONE", CursorFixture::PhoneSpec(200, true, false, 0));
  TDataCursor& cursor = Open("PHONE");
  TRecordLoader loader(cursor);
  std::vector<std::uint32_t> numbers;
  for (std::int32_t n : {1, 2, 3}) {
    const std::string name(1, static_cast<char>('a' + n));
    numbers.push_back(loader.Load(Record(cursor, {&n, name.c_str()})).RecordNumber);
  }
  // The index is found without regard to upper and lower case.
  cursor.SetIndexName("byname");
  // In an index a bookmark is as long as the key, while in physical order it takes 4 bytes. A
  // bookmark is therefore used only under the order in which it was taken.
  EXPECT_EQ(cursor.GetBookmarkSize(), cursor.KeySize());
  std::vector<std::vector<std::uint8_t>> marks;
  cursor.SetToBegin();
  while (cursor.GetNextRecord({}) == 0) marks.push_back(cursor.GetBookmark());
  ASSERT_EQ(marks.size(), 3u);
  struct Case {
    int a, b, order;
  };
  for (const Case& c : std::vector<Case>{{0, 1, -1}, {1, 1, 0}, {2, 0, 1}}) {
    EXPECT_EQ(cursor.CompareBookmarks(marks[c.a], marks[c.b]), c.order) << c.a << " " << c.b;
  }
  // The middle record goes, so its bookmark is no longer found: the jump returns false but leaves
  // the cursor on the next key, the third record.
  loader.Unload(numbers[1]);
  EXPECT_FALSE(cursor.SetToBookmark(marks[1], false, false));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(numbers[2]));

  cursor.SetIndexPos(kNoIndexPos);
  EXPECT_EQ(cursor.GetBookmarkSize(), 4);
  cursor.SetToBegin();
  cursor.GetNextRecord({});
  const auto first = cursor.GetBookmark();
  cursor.GetNextRecord({});
  const auto second = cursor.GetBookmark();
  EXPECT_EQ(cursor.CompareBookmarks(first, second), -1);
  EXPECT_TRUE(cursor.SetToBookmark(first, false, false));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(numbers[0]));
}

// A jump to a bookmark that keeps the flags, on a table of one record (the first and the last at once): a cursor
// before the first record stays before it, one past the last stays past it, one on the record or on no record
// lands on the record, and one whose bookmark's record went lands past the end. BOF and EOF are never both set on
// a record, which would say there is none.
TEST_F(CursorStates, AJumpKeepingTheFlagsOnOneRecordNeverSetsBoth) {
  Create("PHONE", CursorFixture::PhoneSpec(20, false, false, 0));
  TDataCursor& cursor = Open("PHONE");
  // Rows are loaded through a second cursor, so the one under test keeps the state it had before.
  // In the "on no record" case it still carries both flags from the empty table when it jumps.
  TDataCursor& writer = Open("PHONE");
  TRecordLoader loader(writer);
  enum class From { NoRecord, Begin, End, Record, GoneRecord };
  const struct {
    const char* label;
    From from;
    const char* flags;  // after the jump: "B", "E" or ""
  } cases[] = {
      {"on no record", From::NoRecord, ""},  {"before the first", From::Begin, "B"},
      {"past the last", From::End, "E"},     {"on the record", From::Record, ""},
      {"the bookmark's record went", From::GoneRecord, "E"},
  };
  std::vector<std::uint8_t> buffer(cursor.RecordSize(), 0);
  for (std::uint8_t position : {std::uint8_t{0}, std::uint8_t{1}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.label) + " in index " + std::to_string(position));
      cursor.SetIndexPos(position);
      cursor.SetToBegin();
      ASSERT_TRUE(cursor.Bof() && cursor.Eof()) << "the table is empty";
      const std::int32_t one = 1, two = 2;
      const std::uint32_t record = loader.Load(Record(writer, {&one, "b"})).RecordNumber;
      std::vector<std::uint8_t> mark;
      if (c.from == From::GoneRecord) {
        // Row 2 "c" sorts last both by number and by name, so the cursor finds it from the end.
        // With it unloaded nothing follows the bookmark, and the BOF set by SetToBegin must give
        // way to EOF.
        const std::uint32_t gone = loader.Load(Record(writer, {&two, "c"})).RecordNumber;
        cursor.SetToEnd();
        ASSERT_EQ(cursor.GetPriorRecord(buffer), 0);
        mark = cursor.GetBookmark();
        loader.Unload(gone);
        cursor.SetToBegin();
      } else {
        // The bookmark comes from the other cursor, which must use the same index, or the bytes
        // would be a key of a different one.
        writer.SetIndexPos(position);
        writer.SetToBegin();
        ASSERT_EQ(writer.GetNextRecord(buffer), 0);
        mark = writer.GetBookmark();
        if (c.from == From::Begin) cursor.SetToBegin();
        if (c.from == From::End) cursor.SetToEnd();
        if (c.from == From::Record) {
          ASSERT_TRUE(cursor.SetToBookmark(mark, false, false));
        }
      }
      cursor.SetToBookmark(mark, true, false);
      const std::string flags = std::string(cursor.Bof() ? "B" : "") + (cursor.Eof() ? "E" : "");
      EXPECT_EQ(flags, c.flags);
      // The read goes the way the flags allow: forward from before the first, back from past the
      // last, else in place. Each way must deliver the one remaining row.
      const std::uint16_t read = flags == "B" ? cursor.GetNextRecord(buffer)
                                 : flags == "E" ? cursor.GetPriorRecord(buffer)
                                                : cursor.GetCurrentRecord(buffer);
      EXPECT_EQ(read, 0);
      EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(record));
      // Empties the table again, as each round starts by asserting that it has no records.
      loader.Unload(record);
    }
  }
}

TEST_F(CursorStates, SelectingAnIndexByNameKeepsTheRecordAndRejectsUnknownNames) {
  Create("PHONE", CursorFixture::PhoneSpec(20, false, false, 0));
  testing::TableSpec noPrimary = CursorFixture::PhoneSpec(20, false, false, 0);
  noPrimary.PrimaryKey.clear();
  Create("LOOSE", noPrimary);
  TDataCursor& cursor = Open("PHONE");
  TRecordLoader loader(cursor);
  for (std::int32_t n : {1, 2, 3}) {
    // Names fall as numbers rise, 1 "c", 2 "b", 3 "a", so the record that is first by number
    // becomes the third by name.
    const std::string name(1, static_cast<char>('d' - n));
    loader.Load(Record(cursor, {&n, name.c_str()}));
  }
  ASSERT_TRUE(cursor.SetToRecordNumber(1)); // number 1, name "c"
  const std::int32_t record = cursor.GetPhysicalRecordNumber();
  cursor.SetIndexName("BYNAME");
  EXPECT_EQ(cursor.IndexPos(), 1);
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), record);
  EXPECT_EQ(cursor.GetRecordNumber(), 3);
  cursor.SetRange(false, Record(cursor, {nullptr, "a"}), 1, Record(cursor, {nullptr, "b"}), 1);
  EXPECT_EQ(RaisedCode([&] { cursor.SetIndexName("ByName "); }), NOVRIX_INVALIDINDEXNAME);
  EXPECT_EQ(cursor.GetRecordCount(), 3) << "the range was cancelled first";
  const std::int32_t inRange = cursor.GetPhysicalRecordNumber();
  cursor.SetIndexName("");
  EXPECT_EQ(cursor.IndexPos(), 0);
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), inRange);

  TDataCursor& loose = Open("LOOSE");
  loose.SetIndexName("");
  EXPECT_TRUE(loose.GetIsPhysicalNavigation());
}

// The sum of the key counts of the active index's root.
std::uint32_t RootCount(TDataCursor& cursor) {
  TPage* root = nullptr;
  bool retry = false;
  if (!cursor.GetRootPage(root, retry)) return 0;
  // Each root entry, counted from 1, holds the number of keys below it, so the sum is the key
  // count of the whole index. It shows whether a failed insert or removal left these counts
  // changed.
  std::uint32_t total = 0;
  for (int i = 1; i <= root->GetKeyEntryCount(); ++i) total += root->GetLowerKeyEntryCount(i);
  // A page obtained with GetRootPage has to be handed back, on this path and wherever the tests
  // fetch the root.
  cursor.PutPage(root);
  return total;
}

TEST_F(CursorStates, KeyMaintenanceRejectsMissingKeysAndLoopingPages) {
  Create("PHONE", CursorFixture::PhoneSpec(200, true, false, 0));
  TDataCursor& cursor = Open("PHONE");
  TRecordLoader loader(cursor);
  cursor.SetIndexPos(1);
  std::vector<std::uint8_t> key(kRangeKeySize, 0);
  EXPECT_EQ(RaisedCode([&] { cursor.RemoveIndexKey(key.data()); }), NOVRIX_INDEXCORRUPT) << "no tree yet";
  const std::int32_t one = 1;
  loader.Load(Record(cursor, {&one, "first"}));
  TPage* root = nullptr;
  bool retry = false;
  cursor.SetIndexPos(1);
  ASSERT_TRUE(cursor.GetRootPage(root, retry));
  EXPECT_EQ(root->GetPageType(), kPageLeafRoot) << "the first key makes a leaf root";
  cursor.PutPage(root);
  // With the 200-character name, 59 rows no longer fit in a single leaf, so the root gets the
  // interior entries that the steps below rely on.
  for (std::int32_t n = 2; n < 60; ++n) {
    const std::string name = "name" + std::to_string(100 + n);
    loader.Load(Record(cursor, {&n, name.c_str()}));
  }
  cursor.SetIndexPos(1);
  const std::int32_t count = cursor.GetRecordCount();
  cursor.GetKeyValues(Record(cursor, {nullptr, "missing"}), key);
  EXPECT_EQ(RaisedCode([&] { cursor.RemoveIndexKey(key.data()); }), NOVRIX_INDEXCORRUPT);
  EXPECT_EQ(RootCount(cursor), static_cast<std::uint32_t>(count)) << "the failed removal gave its counts back";
  cursor.Refresh();
  EXPECT_EQ(cursor.GetRecordCount(), count);
  ASSERT_TRUE(cursor.SetToRecordNumber(count));

  // An interior entry that points back at the root: every descent stops at the level limit.
  ASSERT_TRUE(cursor.GetRootPage(root, retry));
  ASSERT_FALSE(root->IsLeaf());
  // In an interior page an entry's record number is the page number of its child. It is kept so
  // that the tree can be put right at the end.
  const std::uint32_t child = root->GetRecordNumber(1);
  root->SetRecordNumber(1, root->GetPageNumber());
  cursor.PutPage(root);
  // "aaa" sorts before every stored name, so the descent takes entry 1, the one that now leads
  // back to the root.
  cursor.GetKeyValues(Record(cursor, {nullptr, "aaa"}), key);
  EXPECT_EQ(RaisedCode([&] { cursor.AddIndexKey(key.data(), 1); }), NOVRIX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { cursor.SearchIndexKeys(key.data()); }), NOVRIX_INDEXCORRUPT);
  EXPECT_EQ(RaisedCode([&] { cursor.FindIndexKey(key.data(), true, false); }), NOVRIX_INDEXCORRUPT);
  ASSERT_TRUE(cursor.GetRootPage(root, retry));
  std::uint32_t total = 0;
  for (int i = 1; i <= root->GetKeyEntryCount(); ++i) total += root->GetLowerKeyEntryCount(i);
  EXPECT_EQ(total, static_cast<std::uint32_t>(count)) << "the failed insert gave its counts back";
  root->SetRecordNumber(1, child);
  cursor.PutPage(root);
}

TEST_F(CursorStates, AnInsertWhoseLeafCannotBeReadGivesBackTheCountsOfItsDescent) {
  Create("PHONE", CursorFixture::PhoneSpec(200, true, false, 0));
  TDataCursor& cursor = Open("PHONE");
  TRecordLoader loader(cursor);
  for (std::int32_t n = 1; n < 60; ++n) {
    const std::string name = "name" + std::to_string(100 + n);
    loader.Load(Record(cursor, {&n, name.c_str()}));
  }
  cursor.SetIndexPos(1);
  const std::uint32_t before = RootCount(cursor);
  ASSERT_EQ(before, 59u);
  TPage* root = nullptr;
  bool retry = false;
  ASSERT_TRUE(cursor.GetRootPage(root, retry));
  ASSERT_FALSE(root->IsLeaf());
  // The last entry leads to the leaf with the greatest keys, which is where "zzz" will be sent
  // further down.
  const std::uint32_t lastLeaf = root->GetRecordNumber(root->GetKeyEntryCount());
  cursor.PutPage(root);
  // The cursor is closed while the file is changed, so that after reopening the leaf has to come
  // from the file and not from a page still in memory.
  cursor.CloseCursor(false);
  // The last leaf no longer reads back as a page.
  std::FILE* file = std::fopen((folder_ + "PHONE.IDX").c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, static_cast<long>(PageOffsetOf(lastLeaf)), SEEK_SET);
  std::fputc(9, file);
  std::fclose(file);

  cursor.OpenCursor(false);
  cursor.SetIndexPos(1);
  std::vector<std::uint8_t> key(kRangeKeySize, 0);
  cursor.GetKeyValues(Record(cursor, {nullptr, "zzz"}), key);
  // The root is intact, so the descent starts and counts are changed before the leaf fails to
  // load. Both the insert and the removal must then undo them, back to 59.
  EXPECT_EQ(RaisedCode([&] { cursor.AddIndexKey(key.data(), 1); }), NOVRIX_INDEXCORRUPT);
  EXPECT_EQ(RootCount(cursor), before);
  EXPECT_EQ(RaisedCode([&] { cursor.RemoveIndexKey(key.data()); }), NOVRIX_INDEXCORRUPT);
  EXPECT_EQ(RootCount(cursor), before);
}

TEST_F(CursorStates, AnOversizedPartialLengthStaysInsideTheKey) {
  testing::TableSpec spec;
  spec.Fields = {MakeField("A", kFieldTypeString, 250), MakeField("B", kFieldTypeString, 250),
                 MakeField("C", kFieldTypeString, 16)};
  spec.Indexes.push_back(testing::TableSpec::Secondary("Wide", {1, 2, 3}, true));
  Create("WIDE", spec);
  TDataCursor& cursor = Open("WIDE");
  TRecordLoader loader(cursor);
  loader.Load(Record(cursor, {"alpha", "beta", "gamma"}));
  cursor.SetIndexName("Wide");
  ASSERT_GE(cursor.KeySize(), 520);
  std::vector<std::uint8_t> key(cursor.KeySize(), 0);
  // Only key-size bytes are given: anything read or written past them is caught by the address checks.
  cursor.GetKeyValues(Record(cursor, {"alpha", "beta", "gamma"}), key);
  // Two whole fields already take more than 500 bytes and the third has only 16 characters, so a
  // partial length of 255 has to be cut to what the key holds. The full values are equal, so the
  // record is found.
  EXPECT_TRUE(cursor.Find(true, key, 2, false, 255, {}));
  // All three fields are already counted as whole, which leaves no field for the partial length to
  // apply to.
  EXPECT_TRUE(cursor.Find(true, key, 3, false, 255, {}));
  cursor.GetKeyValues(Record(cursor, {"alpha", "beta", "gam"}), key);
  // Cut to the field, the length still covers all of "gamma", so "gam" does not match. With a
  // length of 3, as in the next call, only "gam" is compared and the record is found.
  EXPECT_FALSE(cursor.Find(true, key, 2, false, 255, {}));
  EXPECT_TRUE(cursor.Find(true, key, 2, false, 3, {}));
}

} // namespace
} // namespace novrix
