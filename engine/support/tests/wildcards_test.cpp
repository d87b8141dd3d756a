/*
 * Tests two wildcard matchers: LikeString, which uses percent and underscore and takes a language,
 * and MatchString, which uses a star in plain mode and the SQL wildcards with an optional escape
 * in the other. Tables of value, pattern and expected outcome cover empty input, doubled wildcards
 * and case. Separate tests cover costly patterns and accents.
 */
#include "engine/support/wildcards.h"

#include <gtest/gtest.h>

#include <string>

namespace novrix {
namespace {

struct Case {
  const char* value;
  const char* pattern;
  bool expected;
};

TEST(LikeString, MatchesPercentAndUnderscoreWithExactBytesUnderLanguageZero) {
  // A percent sign may stand for nothing, an underscore needs exactly one byte. In "mississippi"
  // the second percent has to stretch past an earlier "pi"-less stretch until the pattern ends
  // with the value.
  const Case cases[] = {
      {"abc", "a%c", true},   {"ac", "a%c", true},     {"ac", "a_c", false},   {"abc", "a_c", true},
      {"", "%", true},        {"", "", true},          {"x", "", false},       {"a", "a%", true},
      {"a", "a%%", true},     {"", "%%", true},        {"abc", "%%c", true},   {"abc", "a%%%", true},
      {"abc", "ABC", false},  {"abcbc", "%bc", true},  {"abcbd", "%bc", false}, {"mississippi", "m%iss%pi", true},
      {"ab", "a", false},     {"a", "ab", false},      {"a", "_%", true},      {"", "_", false},
      {"\xE9t\xE9", "_t_", true}, {"100%", "100%", true}, {"a_b", "a_b", true}, {"ab", "%a%b%", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LikeString(0, 0, c.value, c.pattern), c.expected) << "'" << c.value << "' LIKE '" << c.pattern << "'";
  }
}

TEST(MatchString, PlainModeIgnoresCase) {
  // A question mark is no wildcard here, so "a?c" does not match "abc". Bytes 0xC9 and 0xE9 are
  // one accented letter in two cases in Windows-1252; 0xD7 and 0xF7 differ by the same 0x20 but
  // are the multiplication and division signs, so they must stay distinct.
  const Case cases[] = {
      {"table.DAT", "*.dat", true}, {"table.dat", "*.idx", false}, {"QVLOG.DAT", "qv*", true},
      {"", "*", true},              {"", "", true},                {"", "**", true},
      {"a", "a**", true},           {"abc", "a?c", false},         {"a_c", "a_c", true},
      {"\xC9T\xC9", "\xE9t\xE9", true}, {"\x8A", "\x9A", true},    {"\xD7", "\xF7", false},
      {"abc", "", false},           {"abc", "*b*", true},          {"abc", "*d*", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchString(c.value, c.pattern, false, ""), c.expected) << c.value << " ~ " << c.pattern;
  }
}

TEST(MatchString, SqlModeWithEscape) {
  // Case is ignored in this mode too. An escape at the very end of a pattern stands for itself,
  // and a doubled one matches a single backslash.
  const Case cases[] = {
      {"10%", "10\\%", true},  {"100", "10\\%", false}, {"10", "10%", true},   {"a_c", "a\\_c", true},
      {"abc", "a\\_c", false}, {"abc", "a_c", true},    {"ABC", "a%", true},   {"a\\", "a\\", true},
      {"a\\b", "a\\\\b", true}, {"x%y", "%\\%%", true}, {"xy", "%\\%%", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchString(c.value, c.pattern, true, "\\"), c.expected) << c.value << " ~ " << c.pattern;
  }
  EXPECT_FALSE(MatchString("10%", "10\\%", true, ""));  // without an escape the backslash is literal
}

// Patterns with many run wildcards against a value that almost matches must not take exponential time.
TEST(Wildcards, PathologicalPatternsFinishQuickly) {
  // The value has no b, so the match must fail, but a matcher that retried each star's position
  // would go through a huge number of placements first. No time limit is asserted; a slow matcher
  // shows up as a test that hangs.
  const std::string value(3000, 'a');
  std::string mask;
  for (int i = 0; i < 40; ++i) mask += "*a";
  mask += "b";
  EXPECT_FALSE(MatchString(value, mask, false, ""));
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "%a";
  pattern += "b";
  EXPECT_FALSE(LikeString(0, 0, value, pattern));
}

} // namespace
} // namespace novrix

namespace novrix {
namespace {

// Under a locale, accents are ignored and case counts.
TEST(LikeString, LocaleTablesIgnoreAccentsButNotCase) {
  constexpr std::uint16_t kUsEnglish = 0x0409;
  EXPECT_TRUE(LikeString(kUsEnglish, 0, "\xE9", "e"));
  EXPECT_FALSE(LikeString(kUsEnglish, 0, "e", "E"));
  EXPECT_TRUE(LikeString(kUsEnglish, 0, "caf\xE9 noir", "cafe%"));
  // The same pair that matches under the locale differs under language 0, which compares bytes.
  EXPECT_FALSE(LikeString(0, 0, "\xE9", "e"));
}

} // namespace
} // namespace novrix
