// Key arithmetic of an index under its table's collation.
#include "engine/core/range_keys.h"

#include <algorithm>

#include "engine/storage/field_definition.h"
#include "engine/storage/index_header.h"

namespace novrix {

namespace {

// "Sys Text" keys: bytes 0-2 prefix, 3-63 the word, 64-67 the record suffix.
constexpr std::size_t kTextWordBegin = 3;
constexpr std::size_t kTextWordEnd = 64;
constexpr std::uint8_t kTypeSmallInt = 12;

// The smaller of the layout's key size and the span bounds the loops and fills, so a short buffer
// is not overrun.
std::size_t Limit(const TKeyLayout& layout, std::span<const std::uint8_t> key) {
  return std::min<std::size_t>(layout.KeySize, key.size());
}

// Language 0 and the "Sys Deleted" index work on plain byte values; the collation map is then left
// out.
bool ByteArithmetic(const TKeyLayout& layout) { return layout.LanguageID == 0 || layout.Slot == kDeletedSlot; }

// Whether byte `index` holds a character of a string value whose order follows the collation.
bool IsCollatedByte(const TKeyLayout& layout, std::size_t index) {
  if (ByteArithmetic(layout)) return false;
  if (layout.Slot == kTextSlot) return index >= kTextWordBegin && index < kTextWordEnd;
  std::size_t offset = 0;
  for (const TKeySegment& segment : layout.Segments) {
    // A segment is a flag byte followed by its value bytes. With a size of 10 at offset 0, byte 0
    // is the flag and gives false, bytes 1 to 10 are the value, and the next segment starts at 11.
    if (index <= offset + segment.IndexedSize) return segment.FieldType == kFieldTypeString && index > offset;
    offset += segment.IndexedSize + 1u;
  }
  return false;
}

// The choice is made byte by byte, because a tail may run across flags, numbers and strings, and
// just the string bytes take the ends of the map.
void FillTail(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t from, bool high) {
  const std::size_t end = Limit(layout, key);
  for (std::size_t i = from; i < end; ++i) {
    if (IsCollatedByte(layout, i)) {
      key[i] = high ? map.back() : map.front();
    } else {
      key[i] = high ? 0xFF : 0x00;
    }
  }
}

int CompareChars(const TKeyLayout& layout, std::uint8_t a, std::uint8_t b) {
  return CompareLanguageChars({layout.LanguageID, layout.SortID, static_cast<char>(a)},
                              {layout.LanguageID, layout.SortID, static_cast<char>(b)});
}

// Steps the first `length` bytes by one in `direction` (+1 or -1); true when every byte overflowed.
bool Step(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t length,
          int direction) {
  const bool up = direction > 0;
  // Works from the last byte to the first and carries while bytes wrap: stepping 01 FF up turns FF
  // into 00 and then 01 into 02. A length of 0 changes nothing and returns true, which the callers
  // treat as an overflow.
  for (std::size_t i = std::min(length, Limit(layout, key)); i-- > 0;) {
    if (IsCollatedByte(layout, i)) {
      // The test is equality under the locale, not identity: a character that sorts equal to the
      // map's end has no further neighbour, so it must wrap and carry.
      if (up ? !EqualToLastChar(layout, map, key[i]) : !EqualToFirstChar(layout, map, key[i])) {
        key[i] = up ? GetNextChar(layout, map, key[i]) : GetPriorChar(layout, map, key[i]);
        return false;
      }
      key[i] = up ? map.front() : map.back();
      continue;
    }
    if (key[i] != (up ? 0xFF : 0x00)) {
      key[i] = static_cast<std::uint8_t>(key[i] + direction);
      return false;
    }
    key[i] = up ? 0x00 : 0xFF;
  }
  return true;
}

} // namespace

void SetLowBytes(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t from) {
  FillTail(layout, map, key, from, false);
}

void SetHighBytes(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t from) {
  FillTail(layout, map, key, from, true);
}

void FillAllLowBytes(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key) {
  // In this index the word bytes also get plain 0x00, where SetLowBytes would use the first
  // character of the map under a locale.
  if (layout.Slot == kTextSlot) {
    std::fill_n(key.begin(), Limit(layout, key), std::uint8_t{0x00});
    return;
  }
  SetLowBytes(layout, map, key, 0);
}

void FillAllHighBytes(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key) {
  if (layout.Slot == kTextSlot) {
    std::fill_n(key.begin(), Limit(layout, key), std::uint8_t{0xFF});
    return;
  }
  // The flag byte of a field at its highest is 1 (a value), not 0xFF.
  SetHighBytes(layout, map, key, 0);
  // Under byte arithmetic the flags stay at 0xFF; the correction to 1 is made just under a locale.
  if (ByteArithmetic(layout)) return;
  std::size_t offset = 0;
  for (const TKeySegment& segment : layout.Segments) {
    if (offset >= Limit(layout, key)) break;
    key[offset] = 1;
    offset += segment.IndexedSize + 1u;
  }
}

// Bytes past `length` keep their values unless the step overflows; then the whole key is filled,
// not just the stepped part.
void IncLastByte(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t length) {
  if (Step(layout, map, key, length, +1)) {
    if (ByteArithmetic(layout)) {
      std::fill_n(key.begin(), Limit(layout, key), std::uint8_t{0xFF});
    } else {
      SetHighBytes(layout, map, key, 0);
    }
  }
}

void DecLastByte(const TKeyLayout& layout, const TCharMap& map, std::span<std::uint8_t> key, std::size_t length) {
  if (Step(layout, map, key, length, -1)) {
    if (ByteArithmetic(layout)) {
      std::fill_n(key.begin(), Limit(layout, key), std::uint8_t{0x00});
    } else {
      SetLowBytes(layout, map, key, 0);
    }
  }
}

std::uint8_t GetIndexFieldDataType(const TKeyLayout& layout, std::size_t position) {
  if (layout.Slot == kTextSlot) {
    // Positions are 1-based here, so the word at bytes 3 to 63 is positions 4 to 64.
    if (position < kTextWordBegin + 1) return kTypeSmallInt;
    return position <= kTextWordEnd ? kFieldTypeString : kFieldTypeInteger;
  }
  std::size_t end = 0;
  for (const TKeySegment& segment : layout.Segments) {
    end += segment.IndexedSize + 1u;
    // With segments of 4 and 10 bytes, positions 1 to 5 give the first type and 6 to 16 the
    // second; the flag counts as part of its field.
    if (position <= end) return segment.FieldType;
  }
  return 0;
}

std::size_t GetCharMapPos(const TCharMap& map, std::uint8_t c) {
  const auto at = std::find(map.begin(), map.end(), c);
  return at == map.end() ? 0 : static_cast<std::size_t>(at - map.begin()) + 1;
}

std::uint8_t GetNextChar(const TKeyLayout& layout, const TCharMap& map, std::uint8_t c) {
  // A 1-based position is also the 0-based index of the following entry, so the search starts just
  // after `c`. An absent character gives 0 and searches from the front.
  for (std::size_t i = GetCharMapPos(map, c); i < map.size(); ++i) {
    if (CompareChars(layout, map[i], c) != 0) return map[i];
  }
  return map.back();
}

std::uint8_t GetPriorChar(const TKeyLayout& layout, const TCharMap& map, std::uint8_t c) {
  // The first entry examined is the one just before `c`. A character that is first or absent skips
  // the loop and gives the front of the map.
  for (std::size_t i = GetCharMapPos(map, c); i-- > 1;) {
    if (CompareChars(layout, map[i - 1], c) != 0) return map[i - 1];
  }
  return map.front();
}

bool EqualToFirstChar(const TKeyLayout& layout, const TCharMap& map, std::uint8_t c) {
  return CompareChars(layout, c, map.front()) == 0;
}

bool EqualToLastChar(const TKeyLayout& layout, const TCharMap& map, std::uint8_t c) {
  return CompareChars(layout, c, map.back()) == 0;
}

// Forms both ends from the constant in `low`, then corrects the flags, orders the ends and fills
// the tails. For Less with the bytes 01 00 00 00 05 under byte arithmetic, the step gives 04 at
// the end, that key becomes `high`, and `low` becomes 01 00 00 00 00.
void BuildRangeFromConstant(const TKeyLayout& layout, const TCharMap& map, TRangeOperator op, std::uint8_t fieldType,
                            std::uint8_t indexedSize, std::uint16_t comparedLength, bool descending,
                            std::span<std::uint8_t> low, std::span<std::uint8_t> high) {
  using enum TRangeOperator;
  const std::size_t size = std::min({Limit(layout, low), Limit(layout, high)});
  const bool nullTest = op == IsNull || op == IsNotNull;
  // Between skips this step, so both `low` and `high` must already hold their encoded constants.
  if (op != Between) {
    // A string is stepped over its flag and its value bytes except the last; other types include
    // the last value byte, so a 4-byte value steps 5 bytes.
    const std::size_t segment = indexedSize + (fieldType == kFieldTypeString ? 0u : 1u);
    if (op == Greater) IncLastByte(layout, map, low, segment);
    if (op == Less) DecLastByte(layout, map, low, segment);
    if (op == Less || op == LessOrEqual) {
      std::copy_n(low.begin(), size, high.begin());
      FillAllLowBytes(layout, map, low);
    } else {
      FillAllHighBytes(layout, map, high);
    }
  }
  // Without the value flag in both keys, the low end of a Less range would start at flag 0 and
  // take in nulls. IsNull keeps the flag that `low` came with.
  if (op != IsNull && size > 0) low[0] = high[0] = 1;
  if (nullTest || op == Equal || op == NotEqual) {
    std::copy_n(low.begin(), size, high.begin());
  } else if (descending) {
    std::swap_ranges(low.begin(), low.begin() + static_cast<std::ptrdiff_t>(size), high.begin());
  }
  // The flag and the compared bytes are kept: 3 compared characters give 4, so the rest is open
  // and keys with the same beginning fall inside. A null test keeps the flag alone.
  std::size_t from = comparedLength != 0 ? comparedLength + 1u : indexedSize + 1u;
  if (nullTest) from = 1;
  // In a descending index the ends have changed places, so `high` gets the lowest tail and `low`
  // the highest.
  SetLowBytes(layout, map, descending ? high : low, from);
  SetHighBytes(layout, map, descending ? low : high, from);
}

} // namespace novrix
