/*
 * Tests how text is split into index words, along with the character sets, byte classes, stop
 * words and list comparison that belong to it. The word tests go through Words, which builds a
 * list with the default sets and turns it into a sorted map from word to number. That number is an
 * occurrence count or the offset of the first occurrence, depending on the mode.
 */
#include "engine/support/word_lists.h"

#include <gtest/gtest.h>

#include <map>

namespace novrix {
namespace {

// The map sorts the entries, so the tests do not depend on list order. Repeated words would
// collapse into one entry with the last number, so a duplicate in the list would go unseen.
std::map<String, std::uintptr_t> Entries(const TLanguageStringList& list) {
  std::map<String, std::uintptr_t> entries;
  for (int i = 0; i < list.Count(); ++i) entries[list.Strings(i)] = list.Objects(i);
  return entries;
}

std::map<String, std::uintptr_t> Words(std::string_view text, bool countMode, bool wildcard = false) {
  TLanguageStringList list(0, 0);
  BuildWordList(text, list, GetDefaultTextIndexSpaceChars(), GetDefaultTextIndexIncludeChars(), countMode, wildcard);
  return Entries(list);
}

using WordMap = std::map<String, std::uintptr_t>;

TEST(BuildWordList, SplitsAtSpacesDropsOtherBytesAndCountsOrPlacesWords) {
  EXPECT_EQ(Words("The quick-brown fox's tail", true),
            (WordMap{{"The", 1}, {"brown", 1}, {"foxs", 1}, {"quick", 1}, {"tail", 1}}));
  EXPECT_EQ(Words("a a A", true), (WordMap{{"a", 3}}));
  // Offsets start at zero and a repeated word keeps its first one: xy stays at 0 although it
  // returns at 6.
  EXPECT_EQ(Words("xy ab xy", false), (WordMap{{"ab", 3}, {"xy", 0}}));
  // Words are the same regardless of case, and the spelling met first is the one stored.
  EXPECT_EQ(Words("Xy ab xy", false), (WordMap{{"Xy", 0}, {"ab", 3}}));
  EXPECT_EQ(Words("don't (stop) #1", true), (WordMap{{"1", 1}, {"dont", 1}, {"stop", 1}}));
  EXPECT_EQ(Words("comp*", false, true), (WordMap{{"comp*", 0}}));
  EXPECT_EQ(Words("comp*", false, false), (WordMap{{"comp", 0}}));
  EXPECT_EQ(Words("", true), WordMap{});
  EXPECT_EQ(Words(" ,;. ", true), WordMap{});
}

TEST(BuildWordList, WordsAreCutAt60AndTheRestOfTheRunIsDropped) {
  const String letters = String(60, 'a') + String(10, 'b');
  // The ten dropped letters still count toward positions: the run covers offsets 0 to 69, the
  // space is at 70 and c at 71.
  EXPECT_EQ(Words(letters + " c", false), (WordMap{{String(60, 'a'), 0}, {"c", 71}}));
}

TEST(BuildWordList, CountsStopAt65535) {
  String text;
  // 65540 repetitions exceed a 16-bit count, which would wrap to 4; the count must stay at 65535
  // instead.
  for (int i = 0; i < 65540; ++i) text += "w ";
  EXPECT_EQ(Words(text, true), (WordMap{{"w", 65535}}));
}

TEST(CharacterSets, DefaultSetsAndTheirTextForm) {
  const String include = CharSetToString(GetDefaultTextIndexIncludeChars());
  EXPECT_EQ(include.size(), 190u);
  EXPECT_EQ(include.front(), '0');
  EXPECT_EQ(include.substr(0, 10), "0123456789");
  EXPECT_EQ(StringToCharSet(include), GetDefaultTextIndexIncludeChars());
  const TCharSet space = GetDefaultTextIndexSpaceChars();
  EXPECT_EQ(space.count(), 32u + 13u);
  // The round trip works because byte 0 is not in this set; the text form leaves that byte out, as
  // the last check shows.
  EXPECT_EQ(StringToCharSet(CharSetToString(space)), space);
  EXPECT_FALSE(space.test(0));
  EXPECT_TRUE(space.test('`') && space.test('\\') && space.test(' ') && space.test(1));
  EXPECT_FALSE(space.test('\'') || space.test('(') || space.test('#'));

  TCharSet withZero;
  withZero.set(0).set('a');
  EXPECT_EQ(CharSetToString(withZero), "a");
}

TEST(CharacterClasses, ClassifyEveryByte) {
  int alpha = 0, numeric = 0, nonLeading = 0, space = 0;
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    alpha += IsAlpha(b), numeric += IsNumeric(b), nonLeading += IsNonLeading(b), space += IsSpace(b);
    EXPECT_EQ(IsAlphaNumeric(b), IsAlpha(b) || IsNumeric(b));
  }
  // Both letter cases, the underscore and the 127 bytes from 0x80 to 0xFE; 0xFF is excluded.
  EXPECT_EQ(alpha, 26 + 26 + 1 + 127);
  EXPECT_EQ(numeric, 10);
  EXPECT_EQ(nonLeading, 3);
  EXPECT_EQ(space, 13);
  EXPECT_TRUE(IsAlpha(0x80) && IsAlpha(0xFE) && IsAlpha('_'));
  EXPECT_FALSE(IsAlpha(0xFF) || IsAlpha('1') || IsSpace(0));
}

TEST(DefaultTextIndexParams, TheTwentyTwoStopWordsInOrder) {
  // The old entry shows that the list is replaced: appending would give 23 words.
  std::vector<String> stopWords{"old"};
  TCharSet space, include;
  GetDefaultTextIndexParams(stopWords, space, include);
  ASSERT_EQ(stopWords.size(), 22u);
  EXPECT_EQ(stopWords.front(), "A");
  EXPECT_EQ(stopWords[12], "THAT");
  EXPECT_EQ(stopWords.back(), "WILL");
  EXPECT_EQ(space, GetDefaultTextIndexSpaceChars());
  EXPECT_EQ(include, GetDefaultTextIndexIncludeChars());
}

TEST(CompareTStrings, EqualEntryByEntryIgnoringCase) {
  const std::vector<String> aB{"A", "b"}, Ab{"a", "B"}, a{"A"}, empty;
  EXPECT_TRUE(CompareTStrings(0, 0, &aB, &Ab));
  EXPECT_FALSE(CompareTStrings(0, 0, &a, &aB));
  EXPECT_TRUE(CompareTStrings(0, 0, &empty, &empty));
  // An empty list and a null pointer are different, while two null pointers are equal.
  EXPECT_FALSE(CompareTStrings(0, 0, &empty, nullptr));
  EXPECT_FALSE(CompareTStrings(0, 0, nullptr, &a));
  EXPECT_TRUE(CompareTStrings(0, 0, nullptr, nullptr));
}

} // namespace
} // namespace novrix
