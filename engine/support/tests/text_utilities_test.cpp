/*
 * Checks the byte-oriented text helpers: trimming in place, searching and replacing, short-string
 * functions, word lists, quote handling and the bits of a rights byte. Most tests run a table of
 * inputs and expected results through one or more functions. Positions returned by the search
 * functions count from 1, with 0 for no match, whereas QuotedRunEnd works with offsets from 0 and
 * npos. Replacement is a two-step affair: the size is calculated first, then the caller supplies
 * the destination.
 */
#include "engine/support/text_utilities.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace novrix {
namespace {

TEST(ZeroTerminatedTrim, RemovesTheCharacterInPlace) {
  struct Case { const char* text; char c; const char* both; const char* left; const char* right; };
  // Only the ends are trimmed, so the blank inside "a b" stays. A text made of nothing but the
  // character becomes empty from either side.
  const Case cases[] = {
      {"xxabxx", 'x', "ab", "abxx", "xxab"},
      {"    ", ' ', "", "", ""},
      {"", ' ', "", "", ""},
      {"a b", ' ', "a b", "a b", "a b"},
      {"xaxx", 'x', "a", "axx", "xa"},
  };
  for (const Case& c : cases) {
    std::string both(c.text), left(c.text), right(c.text);
    // The added zero byte belongs to the string itself, so even the empty case hands over a buffer
    // with one byte of its own.
    both += '\0', left += '\0', right += '\0';
    TrimString(both.data(), c.c);
    LeftTrimString(left.data(), c.c);
    RightTrimString(right.data(), c.c);
    EXPECT_STREQ(both.c_str(), c.both) << c.text;
    EXPECT_STREQ(left.c_str(), c.left) << c.text;
    EXPECT_STREQ(right.c_str(), c.right) << c.text;
  }
}

TEST(PosOccursReplace, SearchExactBytesWithoutOverlap) {
  struct Case { const char* needle; const char* text; std::size_t pos, occurs; };
  // A search goes on behind the previous match: "aa" occurs twice in "aaaa", but "aba" only once
  // in "ababa". An empty needle is never found. Case counts, since bytes are compared as they are.
  const Case cases[] = {
      {"aa", "aaaa", 1, 2}, {"b", "abcb", 2, 2}, {"", "abc", 0, 0}, {"a", "", 0, 0},
      {"B", "abc", 0, 0}, {"aba", "ababa", 1, 1}, {"\xE9", "caf\xE9", 4, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PosString(c.needle, c.text), c.pos) << c.needle << " in " << c.text;
    EXPECT_EQ(OccursString(c.needle, c.text), c.occurs) << c.needle << " in " << c.text;
  }
}

TEST(PosOccursReplace, ReplaceWritesTheCalculatedSize) {
  struct Case { const char* find; const char* replace; const char* text; const char* expected; };
  // In the last row "aaaaa" holds two matches and one spare letter, so the result has 3 + 3 + 1 =
  // 7 characters. An empty search text changes nothing.
  const Case cases[] = {
      {"aa", "b", "aaaa", "bb"},        {"a", "xyz", "banana", "bxyznxyznxyz"}, {"q", "z", "abc", "abc"},
      {"ab", "ab", "abab", "abab"},     {"", "z", "abc", "abc"},                {"abc", "", "xabcabcx", "xx"},
      {"aa", "aaa", "aaaaa", "aaaaaaa"},
  };
  for (const Case& c : cases) {
    const std::size_t size = CalculateReplaceSize(c.find, c.replace, c.text);
    EXPECT_EQ(size, std::string(c.expected).size()) << c.text;
    // The calculated size leaves out the terminator, so the destination needs one byte more.
    std::vector<char> destination(size + 1, '#');
    EXPECT_EQ(ReplaceString(c.find, c.replace, c.text, destination), size);
    EXPECT_STREQ(destination.data(), c.expected);
  }
}

TEST(PosOccursReplace, ReplaceNeverWritesPastItsDestination) {
  std::vector<char> destination(5, '#');
  // Four bytes leave room for three characters and the terminator, so the first replacement is cut
  // after "xy". The fifth byte proves that nothing is written behind the span.
  EXPECT_EQ(ReplaceString("a", "xyz", "banana", std::span(destination).first(4)), 3u);
  EXPECT_STREQ(destination.data(), "bxy");
  EXPECT_EQ(destination[4], '#');
  EXPECT_EQ(ReplaceString("a", "b", "a", std::span<char>()), 0u);
}

TEST(ShortStrings, ResultsFollowTheRoutinesAndAreCutAt255) {
  const std::string long300(300, 'x');
  struct Case { String got; String expected; };
  // Padding never shortens a text that is already longer. Substr counts from 1 and treats a start
  // of 0 like 1. Names split at the first dot, so "a.b.c" has the field "b.c"; without a dot the
  // table is empty.
  const Case cases[] = {
      {PadLeft("7", 3, '0'), "007"},          {PadRight("ab", 4, '.'), "ab.."},
      {PadLeft("abcd", 2, ' '), "abcd"},      {PadLeft("a", 400, ' '), std::string(255, ' ')},
      {Replicate("ab", 3), "ababab"},        {Replicate("ab", 0), ""},
      {Replicate("ab", -2), ""},             {Replicate("abc", 100), Replicate("abc", 85)},
      {GetLeft("abcdef", 2), "ab"},          {GetRight("abcdef", 2), "ef"},
      {GetRight("ab", 5), "ab"},             {GetLeft("ab", -1), ""},
      {Substr("abcdef", 2, 3), "bcd"},       {Substr("abcdef", 0, 2), "ab"},
      {Substr("abcdef", 9, 2), ""},          {Substr("abc", 2, 99), "bc"},
      {ParseOriginTable("cust.name"), "cust"}, {ParseOriginField("cust.name"), "name"},
      {ParseOriginTable("name"), ""},         {ParseOriginField("a.b.c"), "b.c"},
      {StripSlash("a/b//c"), "abc"},          {Escape("a\\b"), "a\\\\b"},
      {CutToShortString(long300), std::string(255, 'x')},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  }
  // The table compares two Replicate results with each other, so the length is checked here too:
  // 300 characters are cut to 255, which is 85 whole copies.
  EXPECT_EQ(Replicate("abc", 100).size(), 255u);
  EXPECT_EQ(At("b", "abcb"), 2u);
  // At finds the first occurrence, Rat the last.
  EXPECT_EQ(Rat("b", "abcb"), 4u);
  EXPECT_EQ(Rat("z", "abcb"), 0u);
  EXPECT_EQ(At("", "abc"), 0u);
}

TEST(LongStrings, ExtractTakesWordsOffTheFront) {
  String text = "one  two";
  EXPECT_EQ(Extract(text, " "), "one");
  // One call removes the word and a single separator, so the second blank is still there.
  EXPECT_EQ(text, " two");
  EXPECT_EQ(Extract(text, " "), "");  // two blanks in a row give an empty word
  EXPECT_EQ(Extract(text, " "), "two");
  EXPECT_EQ(text, "");
}

TEST(LongStrings, ListsSplitAtBlanksAndJoinWithDoubledQuotes) {
  // The old entry must disappear, because StringToList replaces the list instead of adding to it.
  std::vector<String> list{"stale"};
  StringToList("a  \"b\" c", list);
  // Quotes do not hold words together when splitting and stay part of the word. Joining doubles
  // them, so a list with quotes does not survive a round trip unchanged.
  EXPECT_EQ(list, (std::vector<String>{"a", "", "\"b\"", "c"}));
  EXPECT_EQ(ListToString(list), "a  \"\"b\"\" c");
  StringToList("", list);
  EXPECT_TRUE(list.empty());
}

TEST(LongStrings, QuotesAndLineBreaks) {
  struct Case { String got; String expected; };
  // ConvertQuotes turns each pair of the given quote into one and keeps an odd one: five quotes
  // become 2 + 1 = 3. With a character that is no quote, ConvertQuotes reduces pairs of both
  // kinds, while ExpandQuotes changes nothing.
  const Case cases[] = {
      {StripCRLFs("a\r\nb\nc\r"), "abc"},
      {StripQuotes("'a'\"b\""), "ab"},
      {ExpandQuotes('"', "say \"hi\" 'x'"), "say \"\"hi\"\" 'x'"},
      {ExpandQuotes('\'', "it's"), "it''s"},
      {ExpandQuotes('x', "it's"), "it's"},
      {ConvertQuotes('\'', "''''"), "''"},
      {ConvertQuotes('\'', "'''"), "''"},
      {ConvertQuotes('\'', "it''s \"\""), "it's \"\""},
      {ConvertQuotes('"', "\"\"a\"\"\"\"\"b"), "\"a\"\"\"b"},
      {ConvertQuotes('x', "''\"\"'\""), "'\"'\""},
      {ConvertQuotes('\'', ""), ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  }
}

TEST(LongStrings, QuotedRunEndsAfterItsClosingQuote) {
  constexpr std::size_t kNone = std::string_view::npos;
  struct Case { std::string_view text; std::size_t open; char close; bool doubled; std::size_t end; };
  // The end is the offset just behind the closing quote. With doubling on, a pair belongs to the
  // content, so in ''' the last two form a pair and the run never closes. With doubling off, the
  // first ] ends the run at 3. A zero byte ends the search even if a quote follows; that row needs
  // an explicit length to carry it.
  const Case cases[] = {
      {"'ab' c", 0, '\'', true, 4},
      {"x 'it''s' y", 2, '\'', true, 9},
      {"[a]]b]", 0, ']', false, 3},
      {"''", 0, '\'', true, 2},
      {"'''", 0, '\'', true, kNone},
      {"'open", 0, '\'', true, kNone},
      {std::string_view("'a\0'", 4), 0, '\'', true, kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuotedRunEnd(c.text, c.open, c.close, c.doubled), c.end) << c.text;
  }
}

TEST(Rights, BitsZeroToSevenOnly) {
  std::uint8_t rights = 0;
  SetRight(rights, 0, true);
  SetRight(rights, 7, true);
  // Bit 8 does not exist in a byte, so setting it is ignored and reading it gives false. Bits 0
  // and 7 together make 0x81.
  SetRight(rights, 8, true);
  EXPECT_EQ(rights, 0x81);
  EXPECT_TRUE(IsRightSet(rights, 7));
  EXPECT_FALSE(IsRightSet(rights, 1));
  EXPECT_FALSE(IsRightSet(0xFF, 8));
  SetRight(rights, 0, false);
  EXPECT_EQ(rights, 0x80);
}

} // namespace
} // namespace novrix
