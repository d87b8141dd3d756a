// Comparing setting names (INI sections and keys, registry keys and values) without case, in Windows-1252.
// Pure functions; any thread.
#pragma once

#include <string_view>

namespace qv {

// Lower case of a Windows-1252 byte (A-Z, the accented capitals, and the capitals of 0x8A-0x9F).
constexpr unsigned char LowerAnsiChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<unsigned char>(c + 0x20);
  if (c == 0x8A || c == 0x8C || c == 0x8E) return static_cast<unsigned char>(c + 0x10);
  if (c == 0x9F) return 0xFF;
  return c;
}

constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAnsiChar(static_cast<unsigned char>(a[i])) != LowerAnsiChar(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

} // namespace qv
