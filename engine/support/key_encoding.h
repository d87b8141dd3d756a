// Sortable key bytes and the counts behind index-key compression.
//
// Index keys are compared as plain unsigned byte strings, so every value that goes into a key is first written in
// a form whose byte order is its value order: big-endian, integers with the sign bit flipped, negative doubles
// inverted whole, descending key fields inverted byte by byte. These bytes are part of the index file format.
// The encoders write exactly the width of their type into the caller's key buffer and allocate nothing. All
// functions are pure and may be called from any thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/rtl/currency.h"

namespace novrix {

void FlipIntegerBits(std::int32_t value, std::uint8_t* key);
void FlipSmallIntBits(std::int16_t value, std::uint8_t* key);
void FlipLargeIntBits(std::int64_t value, std::uint8_t* key);
// `value` is a currency value as its 64-bit count of ten-thousandths.
void FlipCurrencyBits(std::int64_t value, std::uint8_t* key);
void FlipWordBits(std::uint16_t value, std::uint8_t* key);
// Non-negative values (both zeros included) get the sign bit set; negative values and NaNs are inverted whole.
void FlipFloatBits(double value, std::uint8_t* key);
// Replaces each of the first `length` bytes b by 255 - b (descending key fields).
void FlipBuffer(std::uint8_t* key, std::uint8_t length);

// The value negated with wrap-around: the most negative value stays itself.
std::int32_t FlipIntegerSign(std::int32_t value);
std::int64_t FlipCurrencySign(std::int64_t value);

// Compares `length` bytes as unsigned: -1, 0 or 1, the sign exchanged when `descending`. A null `first` gives 1.
int CompareBytes(const std::uint8_t* first, const std::uint8_t* second, std::uint16_t length, bool descending);

namespace key_bytes_detail {

// The word of sizeof(W) bytes at `bytes` in big-endian order: one comparison orders it as its bytes.
template <class W>
W BigEndianWord(const std::uint8_t* bytes) {
  W value = 0;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(W) == 8) value = __builtin_bswap64(value);
    if constexpr (sizeof(W) == 4) value = __builtin_bswap32(value);
  }
  return value;
}

// CompareKeyBytes for a length of at least sizeof(W): a word at a time, the last word read where the bytes end
// (rereading bytes of the one before, which were equal).
template <class W>
int CompareWords(const std::uint8_t* first, const std::uint8_t* second, std::size_t length) {
  for (std::size_t at = 0;; at += sizeof(W)) {
    const std::size_t from = std::min(at, length - sizeof(W));
    const W a = BigEndianWord<W>(first + from), b = BigEndianWord<W>(second + from);
    if (a != b) return a < b ? -1 : 1;
    if (from + sizeof(W) == length) return 0;
  }
}

} // namespace key_bytes_detail

// Compares `length` bytes as unsigned, as CompareBytes (-1, 0 or 1), in words of eight or four bytes. Inline for
// the page searches, which compare a key at every step.
inline int CompareKeyBytes(const std::uint8_t* first, const std::uint8_t* second, std::size_t length) {
  if (length >= 8) return key_bytes_detail::CompareWords<std::uint64_t>(first, second, length);
  if (length >= 4) return key_bytes_detail::CompareWords<std::uint32_t>(first, second, length);
  for (std::size_t at = 0; at < length; ++at) {
    if (first[at] != second[at]) return first[at] < second[at] ? -1 : 1;
  }
  return 0;
}

// The number of leading bytes in which two keys agree, at most `length` and at most 254.
std::uint16_t GetDuplicateCount(const std::uint8_t* first, const std::uint8_t* second, std::uint16_t length);
// The number of zero bytes at the end of a key, read backwards from `last` (the key's last byte), at most
// `length` and at most 254.
std::uint16_t GetTrailingCount(const std::uint8_t* last, std::uint16_t length);
// Writes `count` zero bytes.
void FillTrail(std::uint8_t* buffer, std::uint8_t count);

// Compares two characters under the locale of (languageID, sortID) with accents ignored and case counting:
// -1, 0 or 1; byte order for language 0.
int CompareChar(std::uint16_t languageID, std::uint16_t sortID, std::uint8_t first, std::uint8_t second);

// The larger or smaller of two values; which of two equal values is returned does not matter.
std::int32_t MaximumInteger(std::int32_t a, std::int32_t b);
std::int32_t MinimumInteger(std::int32_t a, std::int32_t b);
std::int64_t MaximumLargeInt(std::int64_t a, std::int64_t b);
std::int64_t MinimumLargeInt(std::int64_t a, std::int64_t b);
std::int16_t MaximumSmallInt(std::int16_t a, std::int16_t b);
std::int16_t MinimumSmallInt(std::int16_t a, std::int16_t b);
std::uint16_t MaximumWord(std::uint16_t a, std::uint16_t b);
std::uint16_t MinimumWord(std::uint16_t a, std::uint16_t b);
std::uint8_t MaximumByte(std::uint8_t a, std::uint8_t b);
std::uint8_t MinimumByte(std::uint8_t a, std::uint8_t b);
// Currency values (BCD fields travel as currency) as their 64-bit count of ten-thousandths.
std::int64_t MaximumBCD(std::int64_t a, std::int64_t b);
std::int64_t MinimumBCD(std::int64_t a, std::int64_t b);
qv::Comp MaximumComp(qv::Comp a, qv::Comp b);
qv::Comp MinimumComp(qv::Comp a, qv::Comp b);
long double MaximumFloat(long double a, long double b);
long double MinimumFloat(long double a, long double b);

} // namespace novrix
