// The engine's two wildcard matchers: SQL LIKE over field values (`LikeString`) and the mask matcher used for file
// names and LIKE ... ESCAPE (`MatchString`).
//
// Both run in time proportional to value length times pattern length and use no recursion, so no pattern can make
// them hang or exhaust the stack. A run wildcard at the end of a pattern matches also when the value is used up
// ("a" LIKE "a%%"), so a LIKE evaluated through an index range and one evaluated row by row agree.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace novrix {

// SQL LIKE: "%" matches any run of characters (also none), "_" exactly one; every other pattern character must
// equal the value's character under the locale of (languageID, sortID) with accents ignored and case counting
// (exact bytes for language 0). There is no escape character.
bool LikeString(std::uint16_t languageID, std::uint16_t sortID, std::string_view value, std::string_view pattern);

// Mask match with letter case ignored (Windows-1252 U.S. rules). The run wildcard is "*" in plain mode and "%" in
// SQL mode, where "_" also matches one character. `escape` is one character or empty; an escape character before
// another mask character makes that character literal.
bool MatchString(std::string_view value, std::string_view mask, bool sqlMode, std::string_view escape);

} // namespace novrix
