#include "engine/support/word_lists.h"

#include <cstring>

namespace novrix {

bool IsAlpha(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

bool IsNumeric(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool IsAlphaNumeric(std::uint8_t c) { return IsAlpha(c) || IsNumeric(c); }

bool IsNonLeading(std::uint8_t c) { return c == '!' || c == '$' || c == '@'; }

bool IsSpace(std::uint8_t c) { return c != 0 && std::strchr("*+,-./:;<=>\\`", c) != nullptr; }

TCharSet GetDefaultTextIndexSpaceChars() {
  TCharSet set;
  for (int c = 1; c <= 255; ++c) {
    if (c <= 32 || IsSpace(static_cast<std::uint8_t>(c))) set.set(static_cast<std::size_t>(c));
  }
  return set;
}

TCharSet GetDefaultTextIndexIncludeChars() {
  TCharSet set;
  for (int c = 33; c <= 255; ++c) {
    if (IsAlphaNumeric(static_cast<std::uint8_t>(c))) set.set(static_cast<std::size_t>(c));
  }
  return set;
}

String CharSetToString(const TCharSet& set) {
  String text;
  for (std::size_t c = 1; c < 256; ++c) {
    if (set.test(c)) text += static_cast<char>(c);
  }
  return text;
}

TCharSet StringToCharSet(std::string_view text) {
  TCharSet set;
  for (char c : text) set.set(static_cast<unsigned char>(c));
  return set;
}

} // namespace novrix
