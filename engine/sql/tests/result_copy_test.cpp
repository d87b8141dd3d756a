// A field moved verbatim in a run and then settled comes out as the field copied alone: a text up to its end without
// trailing blanks and zeros behind it, an empty text null, a null field all zeros, another type's bytes as stored.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sql/result_copy.h"
#include "engine/storage/testing/table_factory.h"

namespace novrix {
namespace {

struct TCase {
  const char* Name;
  std::uint8_t Type;
  std::uint8_t Flag;       // the stored null byte
  std::string Stored;      // the stored data bytes; the rest of the field is filled with 'x'
  std::string Expected;    // the result's data bytes; zeros up to the field's size
  std::uint8_t ExpectedFlag;
};

TEST(StoredCopy, SettlingAVerbatimMoveGivesWhatTheCopyAloneGives) {
  constexpr std::uint8_t kSize = 12;
  constexpr std::uint16_t kOffset = kFirstFieldOffset;
  const std::vector<TCase> cases = {
      {"text with bytes behind its end", kFieldTypeString, 1, std::string("Smith\0", 6), "Smith", 1},
      {"text with trailing blanks", kFieldTypeString, 1, std::string("Lee  \0", 6), "Lee", 1},
      {"empty text", kFieldTypeString, 1, std::string("\0", 1), "", 0},
      {"blank text", kFieldTypeString, 1, std::string("   \0", 4), "", 0},
      {"null text with stale bytes", kFieldTypeString, 0, std::string("old\0", 4), "", 0},
      {"text filling the field", kFieldTypeString, 1, "ABCDEFGHIJK", "ABCDEFGHIJK", 1},
      {"integer", kFieldTypeInteger, 1, "12345678xxxx", "12345678xxxx", 1},
      {"null integer", kFieldTypeInteger, 0, "12345678xxxx", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFieldDefinition field = testing::MakeField("F", c.Type, kSize);
    field.PhysicalSize = kSize;
    field.Offset = kOffset;
    const auto copy = TStoredCopy::Of(field, kOffset + 1 + kSize, field, kOffset + 1 + kSize);
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(copy->Verbatim());

    std::vector<std::uint8_t> from(kOffset + 1 + kSize, 'x');
    from[kOffset] = c.Flag;
    std::memcpy(from.data() + kOffset + 1, c.Stored.data(), c.Stored.size());

    std::vector<std::uint8_t> alone(from.size(), 0xEE);
    copy->Apply(from, alone);
    std::vector<std::uint8_t> moved(from.size(), 0xEE);
    std::memcpy(moved.data() + kOffset, from.data() + kOffset, 1u + kSize);
    copy->Settle(from, moved);

    std::array<std::uint8_t, kSize> expected{};
    std::memcpy(expected.data(), c.Expected.data(), c.Expected.size());
    EXPECT_EQ(moved[kOffset], c.ExpectedFlag);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), moved.begin() + kOffset + 1));
    EXPECT_EQ(moved, alone);
  }
}

} // namespace
} // namespace novrix
