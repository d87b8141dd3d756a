/*
 * Splits text into index words and supplies the character classes and default sets that steer the
 * split. BuildWordList passes once over the bytes with the sets it is given and hands each
 * finished word to StoreWord, which records an offset or a count. Other functions compare
 * stop-word lists and turn character sets into text and back.
 */
#include "engine/support/word_lists.h"

#include <algorithm>
#include <cstring>

#include "platform/os/os_locale.h"

namespace novrix {

bool IsAlpha(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsNumeric(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool IsAlphaNumeric(std::uint8_t c) { return IsAlpha(c) || IsNumeric(c); }

bool IsNonLeading(std::uint8_t c) { return c == '!' || c == '$' || c == '@'; }

// strchr also finds the terminating zero of its string, so byte 0 has to be excluded first.
bool IsSpace(std::uint8_t c) { return c != 0 && std::strchr("*+,-./:;<=>\\`", c) != nullptr; }

TCharSet GetDefaultTextIndexSpaceChars() {
  TCharSet set;
  // The counter is an int because a std::uint8_t could never exceed 255 and the loop would not
  // end.
  for (int c = 1; c <= 255; ++c) {
    if (c <= 32 || IsSpace(static_cast<std::uint8_t>(c))) set.set(static_cast<std::size_t>(c));
  }
  return set;
}

TCharSet GetDefaultTextIndexIncludeChars() {
  TCharSet set;
  for (int c = 33; c <= 255; ++c) {
    if (IsAlphaNumeric(static_cast<std::uint8_t>(c))) set.set(static_cast<std::size_t>(c));
  }
  return set;
}

void GetDefaultTextIndexParams(std::vector<String>& stopWords, TCharSet& spaceChars, TCharSet& includeChars) {
  stopWords.assign(StopWordsArray.begin(), StopWordsArray.end());
  spaceChars = GetDefaultTextIndexSpaceChars();
  includeChars = GetDefaultTextIndexIncludeChars();
}

namespace {

constexpr std::uintptr_t kMaxWordCount = 65535;

void StoreWord(TLanguageStringList& list, const String& word, std::size_t offset, bool countMode) {
  if (!countMode) {
    list.Add(word, offset);  // an entry already there keeps its first offset and spelling
    return;
  }
  int index = 0;
  if (list.Find(word, index)) {
    list.SetObject(index, std::min(list.Objects(index) + 1, kMaxWordCount));
  } else {
    list.Add(word, 1);
  }
}

} // namespace

void BuildWordList(std::string_view text, TLanguageStringList& list, const TCharSet& spaceChars,
                   const TCharSet& includeChars, bool countMode, bool wildcard) {
  list.Clear();
  list.SetSorted(true);
  list.SetDuplicates(TDuplicates::dupIgnore);
  String word;
  std::size_t wordStart = 0;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // "*" is in the default space set; this flag keeps it from ending a word.
    const bool wildcardChar = wildcard && c == '*';
    if (spaceChars.test(c) && !wildcardChar) {
      if (!word.empty()) StoreWord(list, word, wordStart, countMode);
      word.clear();
      inWord = false;
    } else if (includeChars.test(c) || wildcardChar) {
      // Skipped bytes leave the start alone: in "to don't go" the word "dont" has offset 3 and
      // "go" offset 9.
      if (!inWord) wordStart = i;
      inWord = true;
      // A full word still counts as open, so the rest of the run does not start a second word.
      if (word.size() < kMaxWordLength) word += static_cast<char>(c);
    }
  }
  if (!word.empty()) StoreWord(list, word, wordStart, countMode);
}

bool CompareTStrings(std::uint16_t languageID, std::uint16_t sortID, const std::vector<String>* first,
                     const std::vector<String>* second) {
  if (first == nullptr || second == nullptr) {
    return first == second;
  }
  // Sizes come first because std::equal reads as many entries from second as first has.
  return first->size() == second->size() &&
         std::equal(first->begin(), first->end(), second->begin(), [&](const String& a, const String& b) {
           return qv::OSCompareStrings(languageID, sortID, a, b, 0, true) == 0;
         });
}

String CharSetToString(const TCharSet& set) {
  String text;
  for (std::size_t c = 1; c < 256; ++c) {
    if (set.test(c)) text += static_cast<char>(c);
  }
  return text;
}

TCharSet StringToCharSet(std::string_view text) {
  TCharSet set;
  // A char may be negative; without the cast it would become a huge index and set would throw.
  for (char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

} // namespace novrix
