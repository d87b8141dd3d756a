// Conversion between the system's 8-bit text (Windows-1252) and UTF-8, used at the edges where text leaves or enters
// the process (file names, display, clipboard, terminal).
//
// Pure functions on values; any thread may call them. Every one of the 256 bytes has a code point, so
// Utf8ToCp1252(Cp1252ToUtf8(s)) == s for every s. The five bytes the code page leaves undefined (0x81 0x8D 0x8F 0x90
// 0x9D) stand for the C1 control code points of the same value.
//
// UTF-8 input is untrusted: each ill-formed sequence (bad lead byte, missing or stray continuation byte, overlong
// form, surrogate, value above U+10FFFF) becomes one '?' per maximal ill-formed part, and every well-formed code
// point that has no byte in the code page becomes one '?'. Decoding never fails and never reads past the input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv {

std::string Cp1252ToUtf8(std::string_view text);
String Utf8ToCp1252(std::string_view utf8);
// Exact conversion: none when the input is ill-formed or holds a code point the code page lacks (file names that
// Windows-1252 cannot name are not the system's files).
std::optional<String> TryUtf8ToCp1252(std::string_view utf8);

// The UTF-8 text with each maximal ill-formed part replaced by U+FFFD, for protocols that refuse anything else.
std::string ReplaceIllFormedUtf8(std::string_view utf8);

// The code point of one Windows-1252 byte.
char32_t Cp1252ToCodePoint(unsigned char byte);

} // namespace qv
