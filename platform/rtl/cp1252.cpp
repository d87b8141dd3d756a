#include "platform/rtl/cp1252.h"

#include <array>
#include <cstdint>

namespace qv {
namespace {

// Code points of the bytes 0x80..0x9F; the rest of the code page equals ISO 8859-1.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char kReplacement = '?';

// Every code point of the code page lies below U+10000.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// One decoded code point, or none when the bytes consumed form an ill-formed part.
struct Decoded {
  bool valid;
  char32_t cp;
  std::size_t length;
};

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes at the start of `in` (not empty). An ill-formed part is the longest prefix that could still have begun a
// well-formed sequence, at least one byte.
Decoded DecodeOne(std::string_view in) {
  const auto lead = static_cast<unsigned char>(in[0]);
  if (lead < 0x80) return {true, lead, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // overlong
    if (lead == 0xED) high = 0x9F; // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;  // overlong
    if (lead == 0xF4) high = 0x8F; // above U+10FFFF
  } else {
    return {false, 0, 1};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= in.size()) return {false, 0, i};
    const auto b = static_cast<unsigned char>(in[i]);
    const bool ok = i == 1 ? (b >= low && b <= high) : IsContinuation(b);
    if (!ok) return {false, 0, i};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {true, cp, need + 1};
}

std::optional<char> FromCodePoint(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (std::size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == cp) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

} // namespace

char32_t Cp1252ToCodePoint(unsigned char byte) {
  return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : byte;
}

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) AppendUtf8(out, Cp1252ToCodePoint(static_cast<unsigned char>(c)));
  return out;
}

String Utf8ToCp1252(std::string_view utf8) {
  String out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Decoded d = DecodeOne(utf8);
    out += d.valid ? FromCodePoint(d.cp).value_or(kReplacement) : kReplacement;
    utf8.remove_prefix(d.length);
  }
  return out;
}

std::string ReplaceIllFormedUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Decoded d = DecodeOne(utf8);
    if (d.valid) {
      out.append(utf8.substr(0, d.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    utf8.remove_prefix(d.length);
  }
  return out;
}

std::optional<String> TryUtf8ToCp1252(std::string_view utf8) {
  String out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Decoded d = DecodeOne(utf8);
    const std::optional<char> byte = d.valid ? FromCodePoint(d.cp) : std::nullopt;
    if (!byte) return std::nullopt;
    out += *byte;
    utf8.remove_prefix(d.length);
  }
  return out;
}

} // namespace qv
