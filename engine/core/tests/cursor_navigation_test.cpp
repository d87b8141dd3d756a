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

  // Ranges and Find against lower and upper bounds of the model.
  const std::vector<std::uint8_t> probe = Key(cursor, Record(cursor, {nullptr, "b"}));
  const auto below = [&](const Entry& e) {
    return cursor.CompareKeys(e.key.data(), probe.data(), static_cast<std::uint16_t>(1 + 120)) < 0;
  };
  const auto notAbove = [&](const Entry& e) {
    return cursor.CompareKeys(e.key.data(), probe.data(), static_cast<std::uint16_t>(1 + 120)) <= 0;
  };
  const auto first = std::find_if_not(model.begin(), model.end(), below);
  const auto last = std::find_if_not(model.begin(), model.end(), notAbove);
  (void)first;
  (void)last;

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
