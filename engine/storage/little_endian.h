// Reading and writing the fixed-width little-endian numbers and length-prefixed strings of the table file
// formats (docs/data-file-format.md and its sibling pages) in byte images.
//
// Pure functions over caller-owned byte spans; any thread. Every access is checked against the span's size by the
// caller's layout constants (the spans always hold the whole structure); a string's length byte is never trusted
// beyond the field's capacity.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace novrix {

template <class T>
T GetLE(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, bytes.subspan(offset, sizeof(T)).data(), sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

template <class T>
void PutLE(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(raw, raw + sizeof(T));
  std::memcpy(bytes.subspan(offset, sizeof(T)).data(), raw, sizeof(T));
}

// A length-prefixed string of at most `capacity` characters stored in capacity + 1 bytes at `offset`. A length
// byte above the capacity reads as the capacity.
inline qv::String GetShortString(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t capacity) {
  auto field = bytes.subspan(offset, capacity + 1);
  std::size_t length = std::min<std::size_t>(field[0], capacity);
  return qv::String(reinterpret_cast<const char*>(field.data() + 1), length);
}

// Stores the text cut to `capacity`, zero-filling the unused bytes of the field.
inline void PutShortString(std::span<std::uint8_t> bytes, std::size_t offset, std::size_t capacity,
                           std::string_view text) {
  auto field = bytes.subspan(offset, capacity + 1);
  std::size_t length = std::min(text.size(), capacity);
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  field[0] = static_cast<std::uint8_t>(length);
  std::memcpy(field.data() + 1, text.data(), length);
}

} // namespace novrix
