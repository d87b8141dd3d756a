/*
 * Text routines that build new strings from views and keep no state, plus one integer division;
 * the scanners that read marks look one byte ahead to tell "&&" from a single "&".
 */
#include "ui/toolbar/text_helpers.h"

namespace qv {

String StripAccelChars(std::string_view text) {
  String result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        result += '&';
        ++i;
      }
      continue;
    }
    result += text[i];
  }
  return result;
}

String EscapeAmpersands(std::string_view text) {
  String result;
  for (char c : text) {
    result += c;
    if (c == '&') result += '&';
  }
  return result;
}

String StripTrailingPunctuation(std::string_view text) {
  // At most one suffix goes: "Name...:" loses its colon and keeps the dots.
  if (text.size() > 1 && text.back() == ':') text.remove_suffix(1);
  else if (text.size() > 3 && text.ends_with("...")) text.remove_suffix(3);
  return String(text);
}

char FindAccelChar(std::string_view text) {
  char result = '\0';
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (i + 1 == text.size()) return '\0';
    if (text[i + 1] != '&') result = text[i + 1];
    // Stepping over the second byte keeps a pair from being read twice, so "&&&x" yields 'x'.
    ++i;
  }
  return result;
}

int DivRoundUp(int x, int d) {
  const int quotient = x / d;
  if (x % d == 0) return quotient;
  // The sign comes from the operands because the quotient may be 0: 1 / -2 gives 0, then -1.
  return (x < 0) != (d < 0) ? quotient - 1 : quotient + 1;
}

} // namespace qv
