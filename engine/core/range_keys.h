// Key arithmetic of an index: the lowest and highest key, filling a key's tail with its lowest or highest values,
// stepping a key's leading bytes to the next or previous key, and the low and high key of a comparison with a
// constant. Under a locale (language other than 0) the bytes of string fields follow the collation map instead of
// byte values, so that the keys formed sort where the locale puts them.
//
// Pure functions of a key layout, a collation map and key bytes; positions are 0-based byte offsets into the key
// unless said otherwise. Nothing here reads or writes outside the key's `KeySize` bytes: lengths beyond it are
// clamped. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/support/collation.h"

namespace novrix {

// One key field: its type and the bytes its value takes (its flag byte not counted).
struct TKeySegment {
  std::uint8_t FieldType = 0;
  std::uint8_t IndexedSize = 0;
};

struct TKeyLayout {
  std::uint8_t Slot = 0; // index position: 31 "Sys Deleted", 32 "Sys Text"
  std::uint16_t KeySize = 0;
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  std::vector<TKeySegment> Segments;
};

enum class TRangeOperator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, IsNull, IsNotNull, Between };

// The whole key at its lowest / highest value.
void FillAllLowBytes(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key);
void FillAllHighBytes(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key);
// The bytes from `from` to the end of the key at their lowest / highest value.
void SetLowBytes(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t from);
void SetHighBytes(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t from);
// Add / subtract one to the first `length` bytes taken as a big-endian number (string bytes step through the
// collation map under a locale); a key that overflows entirely becomes its highest / lowest value.
void IncLastByte(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t length);
void DecLastByte(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t length);
// The field type whose segment holds the 1-based `position`; 0 past the last field.
std::uint8_t GetIndexFieldDataType(const TKeyLayout& layout, std::size_t position);

// Collation map helpers: the 1-based position of a character (0 when absent), the next / previous character that
// the locale does not take as equal (the map's ends stay where they are), and the equality with the map's ends.
std::size_t GetCharMapPos(const TCharMap& map, std::uint8_t c);
std::uint8_t GetNextChar(const TKeyLayout& layout, const TCharMap& map, std::uint8_t c);
std::uint8_t GetPriorChar(const TKeyLayout& layout, const TCharMap& map, std::uint8_t c);
bool EqualToFirstChar(const TKeyLayout& layout, const TCharMap& map, std::uint8_t c);
bool EqualToLastChar(const TKeyLayout& layout, const TCharMap& map, std::uint8_t c);

// The low and high key of "key field 1 <operator> constant"; `low` holds the encoded constant on entry.
// `comparedLength` is the number of string characters compared (0: the whole field).
void BuildRangeFromConstant(const TKeyLayout& layout, const TCharMap& map, TRangeOperator op, std::uint8_t fieldType,
                            std::uint8_t indexedSize, std::uint16_t comparedLength, bool descending,
                            std::span<std::uint8_t> low, std::span<std::uint8_t> high);

} // namespace novrix
