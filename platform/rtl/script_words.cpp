/*
 * Splits a line into words in one pass and, in the other direction, escapes text for printing. The
 * splitter carries two flags between characters: whether a quote is open, and whether a word has
 * begun even if it is still empty. A failure returns nothing and drops the words gathered so far.
 */
#include "platform/rtl/script_words.h"

#include <cstdio>

namespace qv {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escape at line[i] (just after the back slash) into `word`; answers the index of its last character,
// or nothing for a bad \x.
std::optional<std::size_t> Escape(std::string_view line, std::size_t i, std::string& word) {
  const char e = line[i];
  switch (e) {
    case 'n': word += '\n'; return i;
    case 'r': word += '\r'; return i;
    case 't': word += '\t'; return i;
    case 'x': {
      const int high = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
      const int low = i + 2 < line.size() ? HexDigit(line[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      word += static_cast<char>(high * 16 + low);
      return i + 2;
    }
    default: word += e; return i;
  }
}

} // namespace

std::optional<std::vector<std::string>> SplitScriptWords(std::string_view line, std::string& error) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < line.size()) {
        // Escape answers the last index it used and the loop's ++i steps past it: with the back
        // slash of \x41 at 5, it starts at 6 and answers 8.
        const std::optional<std::size_t> last = Escape(line, i + 1, word);
        if (!last) {
          error = "\\x needs two hexadecimal digits";
          return std::nullopt;
        }
        i = *last;
      } else {
        word += c;
      }
    } else if (c == '"') {
      // Setting inWord here makes "" an empty word. The text so far is kept, so key="a b" gives
      // the single word key=a b.
      quoted = inWord = true;
    } else if (c == '#') {
      // This ends a word too: a#b leaves a, which is pushed after the loop.
      break;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) {
    error = "unterminated quote";
    return std::nullopt;
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string QuoteScriptText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, byte 0xE9 would be negative and print as FFFFFFE9; the unsigned copy
    // keeps it to two digits.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string EscapeToolText(std::string_view text, char special) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == special) {
      out += '\\';
      out += c;
    } else if (byte < 32 || byte > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

} // namespace qv
