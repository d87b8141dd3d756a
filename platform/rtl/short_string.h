// `ShortString<N>`: the framework's fixed-size string of at most N characters (N from 1 to 255), laid out as one
// length byte followed by N character bytes, exactly as records in files and buffers hold it.
//
// A plain value: copyable, no heap, any thread. Invariant: the length byte never exceeds N. Assignment of longer
// text keeps its first N characters. Bytes read from outside (FromBytes) are not trusted: a length byte above N, or
// above the bytes actually supplied, is clamped, never followed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv {

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 characters");

public:
  static constexpr std::size_t kCapacity = N;

  ShortString() = default;
  ShortString(std::string_view text) { Assign(text); }
  ShortString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  // Decodes the record form: the length byte, then the characters.
  static ShortString FromBytes(std::span<const std::uint8_t> bytes) {
    ShortString result;
    if (bytes.empty()) return result;
    const std::size_t length = std::min<std::size_t>({bytes[0], N, bytes.size() - 1});
    std::copy_n(bytes.begin() + 1, length, result.bytes_.begin() + 1);
    result.bytes_[0] = static_cast<std::uint8_t>(length);
    return result;
  }

  // The record form: N + 1 bytes. Bytes after the text are zero.
  std::span<const std::uint8_t, N + 1> Bytes() const { return bytes_; }

  std::size_t size() const { return bytes_[0]; }
  bool empty() const { return bytes_[0] == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data() + 1), size()}; }
  String str() const { return String(view()); }
  operator std::string_view() const { return view(); }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }

private:
  void Assign(std::string_view text) {
    bytes_.fill(0);
    const std::size_t length = std::min(text.size(), N);
    std::copy_n(text.begin(), length, bytes_.begin() + 1);
    bytes_[0] = static_cast<std::uint8_t>(length);
  }

  std::array<std::uint8_t, N + 1> bytes_{};
};

} // namespace qv
