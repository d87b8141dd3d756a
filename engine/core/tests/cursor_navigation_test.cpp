#include <algorithm>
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
    std::vector<std::uint8_t> key;
    std::uint32_t record;
  };

  std::vector<std::uint8_t> Key(TDataCursor& cursor, std::span<const std::uint8_t> record) {
    std::vector<std::uint8_t> key(kRangeKeySize, 0);
    cursor.GetKeyValues(record, key);
    key.resize(cursor.KeySize());
    return key;
  }

  // The model's keys in the cursor's index order.
  void Sort(TDataCursor& cursor, std::vector<Entry>& model) {
    std::sort(model.begin(), model.end(), [&](const Entry& a, const Entry& b) {
      return cursor.CompareKeys(a.key.data(), b.key.data(), cursor.KeySize()) < 0;
    });
  }

  std::vector<std::uint32_t> Walk(TDataCursor& cursor, bool backward) {
    std::vector<std::uint32_t> order;
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    if (backward) {
      cursor.SetToEnd();
      while (cursor.GetPriorRecord(buffer) == 0) order.push_back(static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber()));
    } else {
      cursor.SetToBegin();
      while (cursor.GetNextRecord(buffer) == 0) order.push_back(static_cast<std::uint32_t>(cursor.GetPhysicalRecordNumber()));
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
    std::vector<std::uint32_t> backward = Walk(cursor, true);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, expected);
    ASSERT_EQ(cursor.GetRecordCount(), static_cast<std::int32_t>(model.size()));
    for (std::size_t n = 1; n <= model.size(); ++n) {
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

TEST_P(NavigationModel, WalksCountsAndRecordNumbersFollowTheModelThroughInsertsAndDeletes) {
  const ModelCase& c = GetParam();
  testing::TableSpec spec = PhoneSpec(120, c.unique, c.descending, c.compression);
  spec.LanguageID = c.language;
  Create("PHONE", spec);
  TDataCursor& cursor = Open("PHONE");
  TRecordLoader loader(cursor);
  cursor.SetIndexName("ByName");
  std::mt19937 random(7);
  std::vector<Entry> model;
  std::set<std::string> names;
  const std::string letters = "abcdeyzABZ";
  for (int step = 0; step < 1600; ++step) {
    if (!model.empty() && random() % 4 == 0) {
      const std::size_t at = random() % model.size();
      loader.Unload(model[at].record);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      continue;
    }
    std::string name;
    do {
      name.clear();
      for (int i = 0; i < 4; ++i) name += letters[random() % letters.size()];
    } while (c.unique && names.count(name) != 0);
    names.insert(name);
    const std::int32_t number = step;
    const auto record = Record(cursor, {&number, name.c_str()});
    const auto loaded = loader.Load(record);
    auto stored = record;
    TDataCursor::PutRecordID(stored, loaded.RecordID);
    model.push_back({Key(cursor, stored), loaded.RecordNumber});
  }
  Sort(cursor, model);
  Check(cursor, model, "after the changes");

  // Ranges against the model: from the first key of one name to the last key of another.
  constexpr std::uint16_t kName = 1 + 120;
  const auto sameName = [&](const Entry& x, const Entry& y) {
    return cursor.CompareKeys(x.key.data(), y.key.data(), kName) == 0;
  };
  const auto nameOf = [&](const Entry& e) { return std::string(reinterpret_cast<const char*>(&e.key[1]), 4); };
  const std::size_t lowAt = model.size() / 5, highAt = model.size() / 2;
  std::size_t from = lowAt, to = highAt;
  while (from > 0 && sameName(model[from - 1], model[lowAt])) --from;
  while (to + 1 < model.size() && sameName(model[to + 1], model[highAt])) ++to;
  const std::vector<Entry> inRange(model.begin() + static_cast<std::ptrdiff_t>(from),
                                   model.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  const auto lowRecord = Record(cursor, {nullptr, nameOf(model[lowAt]).c_str()});
  const auto highRecord = Record(cursor, {nullptr, nameOf(model[highAt]).c_str()});
  cursor.SetRange(false, lowRecord, 1, highRecord, 1);
  Check(cursor, inRange, "within a range");
  cursor.SetToBegin();
  std::vector<std::uint8_t> buffer(cursor.RecordSize());
  ASSERT_EQ(cursor.GetNextRecord(buffer), 0);
  EXPECT_EQ(cursor.GetRecordNumber(), 1);
  // Low above high: empty.
  if (!sameName(model[lowAt], model[highAt])) {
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
    return cursor.Find(false, probe, partial == 0 ? 1 : 0, nearest, partial, {});
  };
  EXPECT_TRUE(findName(nameOf(model[highAt]), false, 0));
  std::size_t firstOfHigh = highAt;
  while (firstOfHigh > 0 && sameName(model[firstOfHigh - 1], model[highAt])) --firstOfHigh;
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(model[firstOfHigh].record));
  const std::string prefix = nameOf(model[lowAt]).substr(0, 3);
  const auto firstWithPrefix =
      std::find_if(model.begin(), model.end(), [&](const Entry& e) { return nameOf(e).substr(0, 3) == prefix; });
  EXPECT_TRUE(findName(prefix, false, 3));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(firstWithPrefix->record));
  const std::int32_t before = cursor.GetPhysicalRecordNumber();
  EXPECT_FALSE(findName("\x7f", false, 0));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), before) << "unchanged without nearest";
  EXPECT_FALSE(findName(c.descending ? " " : "zzzzz", true, 0));
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(model.back().record)) << "the last record past the end";

  // SkipIndexKeys past the end stops on the last key with EOF.
  ASSERT_TRUE(cursor.SetToRecordNumber(static_cast<std::int32_t>(model.size()) - 2));
  cursor.SkipIndexKeys(5);
  EXPECT_TRUE(cursor.Eof());
  EXPECT_FALSE(cursor.Bof());
  EXPECT_EQ(cursor.GetPhysicalRecordNumber(), static_cast<std::int32_t>(model.back().record));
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
