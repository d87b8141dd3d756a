// What a word is for the engine's full-text indexes, and the character classes the lexers share.
//
// A text index has three parameters per table: stop words (never indexed), space characters (which end a word)
// and include characters (which make up words). Bytes in neither set are dropped from the text, so "don't" gives
// the word "dont". Character sets are stored and passed around in their text form: the member characters in
// ascending byte order, byte 0 never included.
//
// Pure functions over caller-owned values (a word list belongs to its caller); any thread.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/support/collation.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

// A set of byte values: bit n stands for byte n.
using TCharSet = std::bitset<256>;

// The longest word that is indexed; longer runs of include characters are cut after it.
inline constexpr std::size_t kMaxWordLength = 60;

// The default stop words, in their order.
inline constexpr std::array<std::string_view, 22> StopWordsArray = {
    "A",  "AN", "AND",  "BE", "FOR", "HOW",  "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

// "A" to "Z", "a" to "z", "_" and the bytes 128 to 254.
bool IsAlpha(std::uint8_t c);
bool IsNumeric(std::uint8_t c);
bool IsAlphaNumeric(std::uint8_t c);
// "!", "$" and "@": characters that may continue but not begin a name.
bool IsNonLeading(std::uint8_t c);
// The punctuation that separates words: * + , - . / : ; < = > \ and `.
bool IsSpace(std::uint8_t c);

// Bytes 1 to 32 and every `IsSpace` character.
TCharSet GetDefaultTextIndexSpaceChars();
// Every `IsAlphaNumeric` byte from 33 on: digits, letters, "_" and 128 to 254.
TCharSet GetDefaultTextIndexIncludeChars();

// The default stop words (replacing the list's contents) and the two default character sets.
void GetDefaultTextIndexParams(std::vector<String>& stopWords, TCharSet& spaceChars, TCharSet& includeChars);

// Fills `list` (made sorted, duplicates ignored) with the words of `text`. A space character ends a word; an include
// character is added to it (up to 60 characters, the rest of the run dropped); other bytes are skipped. With
// `wildcard`, "*" is a word character even when it is a space character. In count mode each entry's object is the
// number of occurrences (letter case ignored by the list's locale, at most 65535); otherwise it is the 0-based
// offset in the text of the word's first occurrence, whose spelling the entry keeps.
void BuildWordList(std::string_view text, TLanguageStringList& list, const TCharSet& spaceChars,
                   const TCharSet& includeChars, bool countMode, bool wildcard);

// Whether two stop-word lists are equal entry by entry under the locale with case ignored. A missing list equals
// only another missing list.
bool CompareTStrings(std::uint16_t languageID, std::uint16_t sortID, const std::vector<String>* first,
                     const std::vector<String>* second);

// The members in ascending order, byte 0 left out.
String CharSetToString(const TCharSet& set);
// Every character of the text becomes a member; nothing else is.
TCharSet StringToCharSet(std::string_view text);

} // namespace novrix
