/*
 * Turns numbers into key bytes whose unsigned byte order equals their numeric order, and compares
 * and measures such keys. The integer encoders adjust the sign bit and share one big-endian
 * writer; a double is first taken as its 64-bit pattern. FlipBuffer works on bytes already
 * encoded, so it has to run after the encoder.
 */
#include "engine/support/key_encoding.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/os/os_locale.h"

namespace novrix {
namespace {

// Stores the lowest byte last by shifting, so the result does not depend on the machine's byte
// order: 0x12345678 becomes 12 34 56 78. The index is signed so that the loop can end below 0.
template <typename Unsigned>
void WriteBigEndian(Unsigned value, std::uint8_t* key) {
  for (int i = sizeof(Unsigned) - 1; i >= 0; --i) {
    key[i] = static_cast<std::uint8_t>(value & 0xFF);
    value = static_cast<Unsigned>(value >> 8);
  }
}

// Both counts stop here, so either one fits the one-byte count that FillTrail takes.
constexpr std::uint16_t kMaxCompressionCount = 254;

} // namespace

void FlipIntegerBits(std::int32_t value, std::uint8_t* key) {
  // Flipping the sign bit puts negatives first: -1 becomes 7F FF FF FF and 0 becomes 80 00 00 00.
  WriteBigEndian(static_cast<std::uint32_t>(value) ^ 0x80000000u, key);
}

void FlipSmallIntBits(std::int16_t value, std::uint8_t* key) {
  // The exclusive-or widens to 32 bits; without the outer cast the writer would store four bytes
  // instead of two.
  WriteBigEndian(static_cast<std::uint16_t>(static_cast<std::uint16_t>(value) ^ 0x8000u), key);
}

void FlipLargeIntBits(std::int64_t value, std::uint8_t* key) {
  WriteBigEndian(static_cast<std::uint64_t>(value) ^ 0x8000000000000000ull, key);
}

void FlipCurrencyBits(std::int64_t value, std::uint8_t* key) { FlipLargeIntBits(value, key); }

void FlipWordBits(std::uint16_t value, std::uint8_t* key) { WriteBigEndian(value, key); }

void FlipFloatBits(double value, std::uint8_t* key) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // Negative zero passes this test, so both zeros give the same key. Inverting the others reverses
  // their magnitude order: -2.0 starts with 3F FF and -1.0 with 40 0F.
  if (value >= 0.0) {
    WriteBigEndian(bits | 0x8000000000000000ull, key);
  } else {
    WriteBigEndian(~bits, key);
  }
}

void FlipBuffer(std::uint8_t* key, std::uint8_t length) {
  for (std::uint8_t i = 0; i < length; ++i) {
    key[i] = static_cast<std::uint8_t>(255 - key[i]);
  }
}

std::int32_t FlipIntegerSign(std::int32_t value) {
  // Subtracting as unsigned makes the wrap-around defined; negating the most negative signed value
  // would overflow.
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
}

std::int64_t FlipCurrencySign(std::int64_t value) {
  return static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(value));
}

int CompareBytes(const std::uint8_t* first, const std::uint8_t* second, std::uint16_t length, bool descending) {
  // Decided before the direction is looked at, so a null first key gives 1 for descending keys
  // too.
  if (first == nullptr) {
    return 1;
  }
  const int order = length == 0 ? 0 : std::memcmp(first, second, length);
  // memcmp promises only the sign of its result, so it is reduced to -1, 0 or 1 before it is
  // negated.
  const int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
  return descending ? -sign : sign;
}

int CompareChar(std::uint16_t languageID, std::uint16_t sortID, std::uint8_t first, std::uint8_t second) {
  return qv::OSCompareCharNoAccent(languageID, sortID, static_cast<char>(first), static_cast<char>(second));
}

std::uint16_t GetDuplicateCount(const std::uint8_t* first, const std::uint8_t* second, std::uint16_t length) {
  const std::uint16_t limit = std::min(length, kMaxCompressionCount);
  std::uint16_t count = 0;
  while (count < limit && first[count] == second[count]) {
    ++count;
  }
  return count;
}

std::uint16_t GetTrailingCount(const std::uint8_t* last, std::uint16_t length) {
  const std::uint16_t limit = std::min(length, kMaxCompressionCount);
  std::uint16_t count = 0;
  // The limit is tested first, so a length of 0 reads nothing. A key 41 00 00 gives 2.
  while (count < limit && *(last - count) == 0) {
    ++count;
  }
  return count;
}

void FillTrail(std::uint8_t* buffer, std::uint8_t count) {
  if (count > 0) {
    std::memset(buffer, 0, count);
  }
}

std::int32_t MaximumInteger(std::int32_t a, std::int32_t b) { return std::max(a, b); }
std::int32_t MinimumInteger(std::int32_t a, std::int32_t b) { return std::min(a, b); }
std::int64_t MaximumLargeInt(std::int64_t a, std::int64_t b) { return std::max(a, b); }
std::int64_t MinimumLargeInt(std::int64_t a, std::int64_t b) { return std::min(a, b); }
std::int16_t MaximumSmallInt(std::int16_t a, std::int16_t b) { return std::max(a, b); }
std::int16_t MinimumSmallInt(std::int16_t a, std::int16_t b) { return std::min(a, b); }
std::uint16_t MaximumWord(std::uint16_t a, std::uint16_t b) { return std::max(a, b); }
std::uint16_t MinimumWord(std::uint16_t a, std::uint16_t b) { return std::min(a, b); }
std::uint8_t MaximumByte(std::uint8_t a, std::uint8_t b) { return std::max(a, b); }
std::uint8_t MinimumByte(std::uint8_t a, std::uint8_t b) { return std::min(a, b); }
std::int64_t MaximumBCD(std::int64_t a, std::int64_t b) { return std::max(a, b); }
std::int64_t MinimumBCD(std::int64_t a, std::int64_t b) { return std::min(a, b); }
qv::Comp MaximumComp(qv::Comp a, qv::Comp b) { return std::max(a, b); }
qv::Comp MinimumComp(qv::Comp a, qv::Comp b) { return std::min(a, b); }
// With a NaN on either side the comparison is false, so this and MinimumFloat return the first
// argument.
long double MaximumFloat(long double a, long double b) { return std::max(a, b); }
long double MinimumFloat(long double a, long double b) { return std::min(a, b); }

} // namespace novrix
