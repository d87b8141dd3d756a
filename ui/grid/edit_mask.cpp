/*
 * Interprets an edit mask, a string of input codes, literals, directives and trailing fields, and
 * formats, strips, checks and fills text against it. `MaskCharKind` classifies one mask character,
 * and the walks through the mask rely on it, so a change there shifts lengths and offsets
 * everywhere. Mask positions count from 1; edit text offsets count from 0 and cover only literals
 * and input codes. `MaskCharCount` and `MaskPositionOfOffset` convert between the two. Nothing is
 * kept between calls. The examples below take `/` as the date separator and `_` as the blank.
 */
#include "ui/grid/edit_mask.h"

#include <algorithm>
#include <climits>

#include "platform/rtl/strings.h"

namespace qv {
namespace {

using enum TMaskCharKind;

int Length(std::string_view s) { return static_cast<int>(std::min<std::size_t>(s.size(), INT_MAX)); }

// The character at a 1-based position known to be inside the string.
char At(std::string_view s, int position) { return s[static_cast<std::size_t>(position - 1)]; }

bool IsLiteralKind(TMaskCharKind kind) { return kind == mkLiteral || kind == mkIntlLiteral; }
bool IsInputKind(TMaskCharKind kind) { return kind == mkMask || kind == mkMaskOptional; }
// Directives, separators and fields fail this test and take no room in the edit text: `!00/00` has
// six mask characters but five edit positions.
bool TakesEditPosition(TMaskCharKind kind) { return IsLiteralKind(kind) || IsInputKind(kind); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsReverse(std::string_view mask) { return mask.find('!') != std::string_view::npos; }

// The literal shown at a literal position.
char LiteralAt(std::string_view mask, int position, const TFormatSettings& settings) {
  return MaskIntlLiteral(At(mask, position), settings);
}

char ConvertCase(char c, TMaskDirectives directives) {
  if (directives.Contains(TMaskDirective::mdUpperCase)) return AnsiUpperChar(c);
  if (directives.Contains(TMaskDirective::mdLowerCase)) return AnsiLowerChar(c);
  return c;
}

// Brings a text to exactly `length` characters: cut at its end, or blanks added there.
void FitTo(String& text, int length, char blank) { text.resize(static_cast<std::size_t>(std::max(length, 0)), blank); }

} // namespace

// The tests run in order of precedence: out of range, escaped, trailing field, then the character
// itself. A position outside the mask gives `mkNone`, so the -1 of a failed lookup can be passed
// in.
TMaskCharKind MaskCharKind(std::string_view mask, int position) {
  const int length = Length(mask);
  if (position < 1 || position > length) return mkNone;
  const char c = At(mask, position);
  // A backslash makes the character after it literal; of two backslashes the second is the literal.
  if (position >= 2 && At(mask, position - 1) == '\\' && (position < 3 || At(mask, position - 2) != '\\')) {
    return mkLiteral;
  }
  // Separators count only among the last four characters, positions 3 to 6 of a six-character
  // mask; further left the same character is a literal.
  if (length >= 4 && position > length - 4) {
    if (c == kMaskFieldSeparator) return mkFieldSeparator;
    // Asking for the previous character's kind, beyond comparing it, keeps the character after an
    // escaped separator, or after one standing just before the last four, from becoming a field.
    if (position >= 2 && At(mask, position - 1) == kMaskFieldSeparator &&
        MaskCharKind(mask, position - 1) != mkLiteral) {
      return mkField;
    }
  }
  switch (c) {
  case '/':
  case ':': return mkIntlLiteral;
  case '!':
  case '<':
  case '>':
  case '\\': return mkDirective;
  case '#':
  case '9':
  case 'a':
  case 'c':
  case 'l': return mkMaskOptional;
  case '0':
  case 'A':
  case 'C':
  case 'L': return mkMask;
  default: return mkLiteral;
  }
}

TMaskDirectives MaskDirectives(std::string_view mask, int position) {
  TMaskDirectives result;
  const int length = Length(mask);
  for (int i = 1; i <= length; ++i) {
    const char c = At(mask, i);
    if (c == '!') result.Include(TMaskDirective::mdReverse);
    // Reverse holds for the whole mask, but case directives act only on what follows them, so
    // those at or after `position` are passed over.
    if (i >= position) continue;
    if (c == '>') {
      result.Exclude(TMaskDirective::mdLowerCase);
      // A `>` directly after `<` ends lower case without starting upper case: after `<>` letters
      // keep their own case.
      if (i < 2 || At(mask, i - 1) != '<') result.Include(TMaskDirective::mdUpperCase);
    } else if (c == '<') {
      result.Exclude(TMaskDirective::mdUpperCase);
      result.Include(TMaskDirective::mdLowerCase);
    }
  }
  if (MaskCharKind(mask, position) == mkLiteral) result.Include(TMaskDirective::mdLiteral);
  return result;
}

char MaskIntlLiteral(char c, const TFormatSettings& settings) {
  if (c == '/') return settings.DateSeparator;
  if (c == ':') return settings.TimeSeparator;
  return c;
}

// For a literal or input code at `upTo`, the count is also its 1-based place in the edit text: in
// `!00/00` the `/` at position 4 gives 3.
int MaskCharCount(std::string_view mask, int upTo) {
  const int last = std::min(upTo, Length(mask));
  int count = 0;
  for (int p = 1; p <= last; ++p) {
    if (TakesEditPosition(MaskCharKind(mask, p))) ++count;
  }
  return count;
}

int MaskEditLength(std::string_view mask) { return MaskCharCount(mask, Length(mask)); }

// In `!00/00` offset 2 leads to mask position 4. An offset equal to the edit length is still
// valid; it gives the next character that is no directive or, if none is left, the mask's last
// position. Negative or larger offsets give -1.
int MaskPositionOfOffset(std::string_view mask, int offset) {
  const int length = Length(mask);
  if (offset < 0 || length == 0 || MaskEditLength(mask) < offset) return -1;
  int left = offset;
  for (int p = 1; p <= length; ++p) {
    if (MaskCharKind(mask, p) == mkDirective) continue;
    if (--left < 0) return p;
  }
  return length;
}

bool MaskIsLiteralAt(std::string_view mask, int offset) {
  return IsLiteralKind(MaskCharKind(mask, MaskPositionOfOffset(mask, offset)));
}

// Scans from the end and stops at the second separator, so of two the left one decides. Without a
// separator, or with a lone one ending the mask, the answer is true.
bool MaskSaveLiterals(std::string_view mask) {
  const int length = Length(mask);
  if (length < 4) return true;
  int separator = 0;
  int found = 0;
  for (int p = length; p >= std::max(1, length - 4) && found < 2; --p) {
    if (MaskCharKind(mask, p) != mkFieldSeparator) continue;
    separator = p;
    ++found;
  }
  if (separator == 0 || separator == length) return true;
  return At(mask, separator + 1) != kMaskNoSave;
}

char MaskBlankChar(std::string_view mask) {
  const int length = Length(mask);
  // The last character is the blank only if a separator stands right before it and another one or
  // two places further left. With a single separator the default applies.
  if (length >= 4 && MaskCharKind(mask, length - 1) == mkFieldSeparator &&
      (MaskCharKind(mask, length - 2) == mkFieldSeparator || MaskCharKind(mask, length - 3) == mkFieldSeparator)) {
    return At(mask, length);
  }
  return kMaskDefaultBlank;
}

// The value must come without literals, since each one is inserted afresh. `12` in `00/00` becomes
// `12/__`. A reversed mask is walked from its end, so `123` in `!00/00` becomes `_1/23`.
String MaskFormatText(std::string_view mask, std::string_view value, char blank, const TFormatSettings& settings) {
  String text(value);
  const int length = Length(mask);
  const int editLength = MaskEditLength(mask);
  if (!IsReverse(mask)) {
    // t: the 0-based index the next mask position fills.
    std::size_t t = 0;
    for (int p = 1; p <= length; ++p) {
      const TMaskCharKind kind = MaskCharKind(mask, p);
      if (IsLiteralKind(kind)) {
        text.insert(std::min(t, text.size()), 1, LiteralAt(mask, p, settings));
        ++t;
      } else if (IsInputKind(kind)) {
        if (text.size() <= t) text.push_back(blank);
        ++t;
      }
    }
    // Cuts the excess of a long value: `12345` has become `12/345` and ends as `12/34`.
    FitTo(text, editLength, blank);
    return text;
  }
  // t: the number of value characters left of the position being filled.
  std::size_t t = text.size();
  for (int p = length; p >= 1; --p) {
    const TMaskCharKind kind = MaskCharKind(mask, p);
    if (IsLiteralKind(kind)) {
      text.insert(t, 1, LiteralAt(mask, p, settings));
    } else if (IsInputKind(kind)) {
      if (t == 0) {
        text.insert(text.begin(), blank);
      } else {
        --t;
      }
    }
  }
  // A value too long for the mask keeps its end.
  if (text.size() > static_cast<std::size_t>(editLength)) text.erase(0, text.size() - static_cast<std::size_t>(editLength));
  return text;
}

// Whatever stands at a literal position is removed without a comparison, so the text must already
// be laid out by the mask. With `00/00`, `12/_4` becomes `12_4` and then `12 4`: blanks are
// trimmed at one end only, and inner ones turn into spaces.
String MaskUnformatText(std::string_view mask, std::string_view editText, char blank) {
  String text(editText);
  const int length = Length(mask);
  std::size_t t = 0;
  for (int p = 1; p <= length && t < text.size(); ++p) {
    const TMaskCharKind kind = MaskCharKind(mask, p);
    if (IsLiteralKind(kind)) {
      text.erase(t, 1);
    } else if (IsInputKind(kind)) {
      ++t;
    }
  }
  if (IsReverse(mask)) {
    // For an all-blank text the search gives `npos`, which `min` turns into the full size, so
    // everything is erased.
    text.erase(0, std::min(text.find_first_not_of(blank), text.size()));
  } else {
    const std::size_t last = text.find_last_not_of(blank);
    text.erase(last == String::npos ? 0 : last + 1);
  }
  if (blank != ' ') std::replace(text.begin(), text.end(), blank, ' ');
  return text;
}

// Brings the characters from `start` up to, but not including, `end` to exactly `need`. For `1/34`
// with 1, 2 and a need of 2 the result is `1_/34`, or `_1/34` under a reversed mask, which pads
// and cuts on the left.
String MaskPadSubField(std::string_view mask, std::string_view text, int start, char blank, int need, int end) {
  String result(text);
  const int size = Length(result);
  start = std::clamp(start, 1, size + 1);
  // Clamping `end` against the already clamped `start` keeps `have` from going negative and the
  // indexes inside the string.
  end = std::clamp(end, start, size + 1);
  need = std::max(need, 0);
  const int have = end - start;
  const bool reverse = IsReverse(mask);
  const auto index = [](int position) { return static_cast<std::size_t>(position - 1); };
  if (have < need) {
    const std::size_t count = static_cast<std::size_t>(need - have);
    result.insert(index(reverse ? start : end), count, blank);
  } else if (have > need) {
    const std::size_t count = static_cast<std::size_t>(have - need);
    result.erase(index(reverse ? start : start + need), count);
  }
  return result;
}

// Aligns text whose parts have the wrong length by finding each literal and resizing the part
// before it. With `00/00/00` and `1/2/34`, the first `/` belongs at place 3 but stands at 2, which
// gives `1_/2/34`; the next round gives `1_/2_/34`.
String MaskPadLiterals(std::string_view mask, std::string_view text, char blank, const TFormatSettings& settings) {
  String result(text);
  const int length = Length(mask);
  int previous = 0;
  for (int p = 1; p <= length; ++p) {
    if (!IsLiteralKind(MaskCharKind(mask, p))) continue;
    const int literalAt = MaskCharCount(mask, p);
    const char literal = LiteralAt(mask, p, settings);
    // `previous` is the 1-based place of the last literal and so the 0-based index just after it;
    // the search cannot find that literal again.
    const std::size_t from = std::min(static_cast<std::size_t>(previous), result.size());
    std::size_t found = result.find(literal, from);
    if (found == String::npos) {
      found = result.size();
      result.push_back(literal);
    }
    result = MaskPadSubField(mask, result, previous + 1, blank, literalAt - (previous + 1), static_cast<int>(found) + 1);
    previous = literalAt;
  }
  const int editLength = MaskEditLength(mask);
  if (editLength != Length(result)) {
    result = MaskPadSubField(mask, result, previous + 1, blank, editLength - previous, Length(result) + 1);
  }
  FitTo(result, editLength, blank);
  for (int offset = 0; offset < editLength; ++offset) {
    char& c = result[static_cast<std::size_t>(offset)];
    // Spaces at input positions become blanks, while a space that is itself a literal stays.
    if (c == ' ' && !MaskIsLiteralAt(mask, offset)) c = blank;
  }
  return result;
}

// Literals are kept but use up `count`: with `00/00`, offset 1 and count 3 turn `12/34` into
// `1_/_4`.
void MaskBlankOut(std::string_view mask, String& editText, int offset, int count) {
  if (count <= 0 || editText.empty()) return;
  int p = MaskPositionOfOffset(mask, offset);
  if (p < 1) return;
  const char blank = MaskBlankChar(mask);
  const int length = Length(mask);
  std::size_t index = static_cast<std::size_t>(offset);
  for (int passed = 0; p <= length && passed < count; ++p) {
    const TMaskCharKind kind = MaskCharKind(mask, p);
    if (!TakesEditPosition(kind)) continue;
    if (IsInputKind(kind) && index < editText.size()) editText[index] = blank;
    ++index;
    ++passed;
  }
}

// `offset` is written only on failure, with the first required position left unfilled: 3 for
// `12/_4` in `00/00`. An empty text passes even if the mask has required codes.
bool MaskValidate(std::string_view mask, std::string_view editText, char blank, int& offset) {
  if (editText.empty()) return true;
  const int length = Length(mask);
  std::size_t index = 0;
  for (int p = 1; p <= length; ++p) {
    const TMaskCharKind kind = MaskCharKind(mask, p);
    if (!TakesEditPosition(kind)) continue;
    if (kind == mkMask) {
      // A required character missing from a short text fails like a blank one.
      const bool missing = index >= editText.size();
      const char c = missing ? blank : editText[index];
      // A space fills a required position only under `C`, and not even there when the blank is
      // itself a space.
      if (missing || c == blank || (c == ' ' && At(mask, p) != 'C')) {
        offset = static_cast<int>(std::min<std::size_t>(index, INT_MAX));
        return false;
      }
    }
    ++index;
  }
  return true;
}

// Changes `c` as well as judging it: a literal position accepts any character and replaces it with
// the literal, and letters take the case in force. A caller that needs to know what was typed must
// keep its own copy.
bool MaskAcceptChar(std::string_view mask, char& c, int position, const TFormatSettings& settings) {
  const TMaskCharKind kind = MaskCharKind(mask, position);
  if (kind == mkNone) return false;
  if (IsLiteralKind(kind)) {
    c = LiteralAt(mask, position, settings);
    return true;
  }
  const TMaskDirectives directives = MaskDirectives(mask, position);
  switch (At(mask, position)) {
  case 'C':
  case 'c':
    if (IsAnsiLetter(c)) c = ConvertCase(c, directives);
    return true;
  case '#': return IsDigit(c) || c == ' ' || c == '+' || c == '-';
  case '0':
  case '9': return IsDigit(c);
  case 'L':
  case 'l':
  case 'A':
  case 'a': {
    if (IsAnsiLetter(c)) {
      c = ConvertCase(c, directives);
      return true;
    }
    const char m = At(mask, position);
    return (m == 'A' || m == 'a') && IsAnsiLetterOrDigit(c);
  }
  default: return true;
  }
}

int MaskFindLiteral(std::string_view mask, int position, char c, const TFormatSettings& settings) {
  const int length = Length(mask);
  for (int p = std::max(position + 1, 1); p <= length; ++p) {
    // The nearest literal decides: if it differs from `c` the answer is -1, even when `c` is a
    // literal further on.
    if (!IsLiteralKind(MaskCharKind(mask, p))) continue;
    return LiteralAt(mask, p, settings) == c ? p : -1;
  }
  return -1;
}

// Returns the offset after the last placed character. Typing `123` at offset 0 of `00/00` places 1
// and 2, inserts the `/` that was not typed, then places 3: the text starts `12/3` and the result
// is 4.
int MaskInputString(std::string_view mask, String& editText, std::string_view newText, int offset, char blank,
                    int editLength, const TFormatSettings& settings) {
  if (newText.empty() || offset < 0 || editLength < 0 || offset > editLength) return offset;
  int p = MaskPositionOfOffset(mask, offset);
  if (p < 1) return offset;
  const int length = Length(mask);
  String typed(newText);
  // i: the 1-based index in `typed` of the next character to place.
  int i = 1;
  for (; p <= length; ++p) {
    const TMaskCharKind kind = MaskCharKind(mask, p);
    if (!TakesEditPosition(kind)) continue;
    if (i > Length(typed)) break;
    char& at = typed[static_cast<std::size_t>(i - 1)];
    char ch = at;
    // A refused character still uses its position, as a blank, so those after it keep their
    // places.
    if (!MaskAcceptChar(mask, ch, p, settings)) ch = blank;
    if (IsLiteralKind(kind) && at != ch) {
      // The typed character moves one place on and is tried at the next position. `at` refers into
      // `typed`, so it must not be used after this insertion.
      typed.insert(static_cast<std::size_t>(i - 1), 1, ch);
    } else {
      at = ch;
    }
    ++i;
    // `i` - 1 characters are placed by now, so this stops once the last edit position is filled.
    if (offset + i > editLength) break;
  }
  FitTo(editText, editLength, blank);
  const std::size_t start = static_cast<std::size_t>(offset);
  // With `offset` at the edit length, the lookup may give the mask's last code and the loop then
  // counts a character as placed; a room of 0 drops it.
  const std::size_t room = static_cast<std::size_t>(editLength - offset);
  // Only what was placed goes in: characters the mask had no position for are dropped.
  const std::size_t placed = std::min(static_cast<std::size_t>(i - 1), room);
  editText.replace(start, placed, typed, 0, placed);
  return offset + static_cast<int>(placed);
}

} // namespace qv
