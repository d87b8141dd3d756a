// The languages a table may be created with: 99 entries in a fixed order, each a display name and a 16-bit language
// identifier. The position of an entry is its language index; entry 0, "ANSI Standard", is language identifier 0
// (byte order, no locale). The list is constant data: any thread may read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace novrix {

struct TLanguageListEntry {
  std::string_view Name;
  std::uint16_t LanguageID;
};

inline constexpr std::size_t kLanguageCount = 99;
// The language indexes that also have the German phone-book sort order (sort identifier 1).
inline constexpr std::size_t kFirstGermanLanguage = 48;
inline constexpr std::size_t kLastGermanLanguage = 52;

extern const std::array<TLanguageListEntry, kLanguageCount> LanguageList;

} // namespace novrix
