// Reading and writing single field values in byte buffers (record buffers, conversion buffers): fixed-size values in
// the machine's byte order at the start of a buffer, and zero-terminated text.
//
// Every access is checked against the span it is given, so a short or unterminated buffer never leads to a read or
// write outside it. Pure functions; any thread may call them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/string_type.h"

namespace novrix {

// The value at the start of the bytes; bytes missing at the end of a short span read as zero.
template <typename T>
T LoadValue(std::span<const std::uint8_t> bytes) {
  static_assert(std::is_trivially_copyable_v<T>);
  unsigned char raw[sizeof(T)] = {};
  if (!bytes.empty()) std::memcpy(raw, bytes.data(), std::min(bytes.size(), sizeof(T)));
  T value;
  std::memcpy(&value, raw, sizeof(T));
  return value;
}

// Writes the value at the start of the bytes; raises EInvalidArgument when it does not fit.
template <typename T>
void StoreValue(std::span<std::uint8_t> bytes, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (bytes.size() < sizeof(T)) throw qv::EInvalidArgument("Field value does not fit its buffer");
  std::memcpy(bytes.data(), &value, sizeof(T));
}

// The text up to the first zero byte, or all the bytes when there is none.
inline qv::String LoadText(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return qv::String(bytes.begin(), end);
}

// Writes the text and its zero byte when both fit the bytes and answers true; otherwise writes nothing.
inline bool StoreText(std::span<std::uint8_t> bytes, std::string_view text) {
  if (text.size() >= bytes.size()) return false;
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  bytes[text.size()] = 0;
  return true;
}

} // namespace novrix
