/*
 * Runs the accelerator, punctuation and rounding helpers over tables of inputs and expected
 * results, where a single ampersand marks the next character as accelerator and a doubled one
 * stands for a literal ampersand.
 */
#include <gtest/gtest.h>

#include <climits>

#include "ui/toolbar/text_helpers.h"

namespace qv::testing {
namespace {

TEST(TextHelpers, AcceleratorRoutines) {
  struct Case {
    const char* text;
    const char* stripped;
    char accel;
    const char* escaped;
  };
  // With two markers the last one counts: "&First &second" yields 's'.
  const Case cases[] = {
      {"&&Save &As...", "&Save As...", 'A', "&&&&Save &&As..."},
      {"Text&", "Text", '\0', "Text&&"},
      {"&a&&b", "a&b", 'a', "&&a&&&&b"},
      {"A&B", "AB", 'B', "A&&B"},
      {"&First &second", "First second", 's', "&&First &&second"},
      {"Plain", "Plain", '\0', "Plain"},
      {"", "", '\0', ""},
      {"&&", "&", '\0', "&&&&"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StripAccelChars(c.text), c.stripped);
    EXPECT_EQ(FindAccelChar(c.text), c.accel);
    EXPECT_EQ(EscapeAmpersands(c.text), c.escaped);
    // Escaping doubles the ampersands and stripping halves the pairs again, so the input comes
    // back: "A&B" becomes "A&&B" and then "A&B".
    EXPECT_EQ(StripAccelChars(EscapeAmpersands(c.text)), c.text);
  }
}

TEST(TextHelpers, StripTrailingPunctuation) {
  const std::pair<const char*, const char*> cases[] = {
      {"Open...", "Open"}, {"Name:", "Name"}, {":", ":"},       {"...", "..."},
      {"A...", "A"},       {"Save", "Save"},  {"Go:...", "Go:"}, {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(StripTrailingPunctuation(text), expected) << text;
}

TEST(TextHelpers, DivRoundUpMovesAwayFromZero) {
  struct Case {
    int x, d, result;
  };
  // INT_MAX over 2 catches an implementation that adds d - 1 before dividing, since that sum
  // overflows.
  const Case cases[] = {{10, 3, 4}, {9, 3, 3}, {0, 3, 0}, {1, 5, 1}, {-10, 3, -4}, {10, -3, -4}, {-9, 3, -3},
                        {INT_MAX, 2, INT_MAX / 2 + 1}};
  for (const Case& c : cases) EXPECT_EQ(DivRoundUp(c.x, c.d), c.result) << c.x << "/" << c.d;
}

} // namespace
} // namespace qv::testing
