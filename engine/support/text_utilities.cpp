/*
 * Searches, cuts, pads, replaces and splits byte strings without keeping any state. Positions are
 * 1-based with 0 for "not found", except in QuotedRunEnd, which works with 0-based offsets and
 * npos. The short-string routines pass their results through CutToShortString, while the word and
 * quote routines leave the length alone. Replacing takes two steps: the caller sizes the
 * destination with CalculateReplaceSize, then ReplaceString fills it, both counting matches the
 * same way.
 */
#include "engine/support/text_utilities.h"

#include <algorithm>
#include <cstring>

namespace novrix {

String CutToShortString(std::string_view text) { return String(text.substr(0, kShortStringMax)); }

void TrimString(char* buffer, char c) {
  LeftTrimString(buffer, c);
  RightTrimString(buffer, c);
}

void LeftTrimString(char* buffer, char c) {
  std::size_t skip = 0;
  // The test for zero also covers a `c` of zero, which would otherwise run past the end of the
  // text.
  while (buffer[skip] != '\0' && buffer[skip] == c) {
    ++skip;
  }
  if (skip > 0) {
    // Source and destination overlap, so `memcpy` would not do. The extra byte carries the
    // terminating zero: for two leading blanks before "ab", three bytes move.
    std::memmove(buffer, buffer + skip, std::strlen(buffer + skip) + 1);
  }
}

void RightTrimString(char* buffer, char c) {
  std::size_t length = std::strlen(buffer);
  while (length > 0 && buffer[length - 1] == c) {
    --length;
  }
  buffer[length] = '\0';
}

std::size_t PosString(std::string_view needle, std::string_view haystack) {
  // An empty needle would be found at offset 0 and reported as position 1, so it is ruled out
  // first.
  if (needle.empty() || haystack.empty()) {
    return 0;
  }
  const std::size_t at = haystack.find(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t OccursString(std::string_view needle, std::string_view haystack) {
  // An empty needle matches everywhere without moving the search on, so the loop below would not
  // end.
  if (needle.empty()) {
    return 0;
  }
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::size_t CalculateReplaceSize(std::string_view find, std::string_view replace, std::string_view text) {
  const std::size_t occurrences = OccursString(find, text);
  // Matches do not overlap, so the subtraction cannot go below zero. Replacing "a" by "bb" in
  // "banana" gives 6 - 3 + 6 = 9.
  return text.size() - occurrences * find.size() + occurrences * replace.size();
}

std::size_t ReplaceString(std::string_view find, std::string_view replace, std::string_view text,
                          std::span<char> destination) {
  if (destination.empty()) {
    return 0;
  }
  // One byte is kept back for the terminating zero. `written` never exceeds `room`, so once the
  // destination is full, further appends copy nothing.
  const std::size_t room = destination.size() - 1;
  std::size_t written = 0;
  auto append = [&](std::string_view part) {
    const std::size_t n = std::min(part.size(), room - written);
    std::memcpy(destination.data() + written, part.data(), n);
    written += n;
  };
  std::size_t from = 0;
  if (!find.empty() && find != replace) {
    // The search goes on in the source text behind the match, so inserted text is not searched
    // again and replacing "a" by "aa" comes to an end.
    for (std::size_t at = text.find(find); at != std::string_view::npos; at = text.find(find, from)) {
      append(text.substr(from, at - from));
      append(replace);
      from = at + find.size();
    }
  }
  append(text.substr(from));
  destination[written] = '\0';
  return written;
}

String PadLeft(std::string_view text, int width, char c) {
  // The sign is tested before the cast, since a negative width would turn into a huge unsigned
  // number.
  const std::size_t fill = width > 0 && static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
  return CutToShortString(String(fill, c) + String(text));
}

String PadRight(std::string_view text, int width, char c) {
  const std::size_t fill = width > 0 && static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
  return CutToShortString(String(text) + String(fill, c));
}

String Replicate(std::string_view text, int count) {
  String result;
  // Stops as soon as the capacity is reached, however large `count` is; the last repeat may
  // overshoot, as 64 times "abcd" gives 256 characters, and the cut removes the excess.
  for (int i = 0; i < count && result.size() < kShortStringMax && !text.empty(); ++i) {
    result += text;
  }
  return CutToShortString(result);
}

String GetLeft(std::string_view text, int n) {
  return n <= 0 ? String() : CutToShortString(text.substr(0, static_cast<std::size_t>(n)));
}

String GetRight(std::string_view text, int n) {
  if (n <= 0) {
    return String();
  }
  // Limiting `keep` to the length prevents the subtraction below from wrapping around.
  const std::size_t keep = std::min(text.size(), static_cast<std::size_t>(n));
  return CutToShortString(text.substr(text.size() - keep));
}

String Substr(std::string_view text, int start, int count) {
  const std::size_t from = static_cast<std::size_t>(std::max(start, 1)) - 1;
  // `substr` throws for an offset beyond the end, so that is tested first. A `count` past the end
  // is clipped: start 4 and count 9 in "hello" give "lo".
  if (count <= 0 || from >= text.size()) {
    return String();
  }
  return CutToShortString(text.substr(from, static_cast<std::size_t>(count)));
}

std::size_t At(std::string_view needle, std::string_view text) { return PosString(needle, text); }

std::size_t Rat(std::string_view needle, std::string_view text) {
  if (needle.empty() || text.empty()) {
    return 0;
  }
  const std::size_t at = text.rfind(needle);
  return at == std::string_view::npos ? 0 : at + 1;
}

String ParseOriginTable(std::string_view name) {
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? String() : CutToShortString(name.substr(0, dot));
}

String ParseOriginField(std::string_view name) {
  // Only the first dot splits, so "a.b.c" has the table "a" and the field "b.c".
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? String() : CutToShortString(name.substr(dot + 1));
}

String StripSlash(std::string_view text) {
  String result;
  std::copy_if(text.begin(), text.end(), std::back_inserter(result), [](char c) { return c != '/'; });
  return CutToShortString(result);
}

String Escape(std::string_view text) {
  String result;
  for (char c : text) {
    result += c;
    if (c == '\\') result += c;
  }
  return CutToShortString(result);
}

String Extract(String& text, std::string_view delimiter) {
  // An empty delimiter would match at offset 0 and take nothing off, leaving a caller's loop
  // without an end; it is treated as not found.
  const std::size_t at = delimiter.empty() ? String::npos : text.find(delimiter);
  String word;
  if (at == String::npos) {
    word.swap(text);
    text.clear();
  } else {
    word = text.substr(0, at);
    text.erase(0, at + delimiter.size());
  }
  return word;
}

void StringToList(std::string_view text, std::vector<String>& list) {
  // `text` must not point into `list`, because the items are gone before it is copied.
  list.clear();
  String rest(text);
  // Each pass shortens `rest`, which ends the loop. A leading blank gives an empty first word, but
  // a single trailing blank adds none, since nothing is left behind it.
  while (!rest.empty()) {
    list.push_back(Extract(rest, " "));
  }
}

String ListToString(const std::vector<String>& list) {
  String text;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ' ';
    // Items are not enclosed in quotes, so one that contains a blank comes back from StringToList
    // as several words.
    text += ExpandQuotes('"', list[i]);
  }
  return text;
}

String StripCRLFs(std::string_view text) {
  String result;
  std::copy_if(text.begin(), text.end(), std::back_inserter(result), [](char c) { return c != '\r' && c != '\n'; });
  return result;
}

String StripQuotes(std::string_view text) {
  String result;
  std::copy_if(text.begin(), text.end(), std::back_inserter(result), [](char c) { return c != '"' && c != '\''; });
  return result;
}

String ExpandQuotes(char quote, std::string_view text) {
  if (quote != '"' && quote != '\'') {
    return String(text);
  }
  String result;
  for (char c : text) {
    result += c;
    if (c == quote) result += c;
  }
  return result;
}

String ConvertQuotes(char quote, std::string_view text) {
  auto isPair = [quote](char left, char right) {
    if (left != right) return false;
    return (quote == '"' || quote == '\'') ? left == quote : (left == '"' || left == '\'');
  };
  // Pairs are collapsed from the right: the right quote of a pair goes, the left one stays and is not paired again.
  String reversed;
  // Walking backwards and appending builds the result in reverse, and it is turned around at the
  // end. Three quotes in a row become two: the right pair collapses and the left one is kept as a
  // single.
  std::size_t i = text.size();
  while (i > 0) {
    if (i >= 2 && isPair(text[i - 2], text[i - 1])) {
      reversed += text[i - 2];
      i -= 2;
    } else {
      reversed += text[i - 1];
      i -= 1;
    }
  }
  return String(reversed.rbegin(), reversed.rend());
}

std::size_t QuotedRunEnd(std::string_view text, std::size_t open, char close, bool doubled) {
  for (std::size_t pos = open + 1; pos < text.size() && text[pos] != '\0'; ++pos) {
    if (text[pos] != close) continue;
    // In 'it''s' with `doubled`, the two quotes in the middle are stepped over together and the
    // result is 7; without `doubled` the run already ends at 4. A `close` as the last character
    // always ends the run.
    if (!doubled || pos + 1 >= text.size() || text[pos + 1] != close) return pos + 1;
    ++pos;
  }
  return std::string_view::npos;
}

String ShortenedForMessage(std::string_view text) {
  constexpr std::size_t kShown = 40;
  // Texts of 41 to 43 characters stay whole, because the cut form is itself 43 characters long.
  if (text.size() <= kShown + 3) return String(text);
  return String(text.substr(0, kShown)) + "...";
}

// The range test comes before the shift, which is undefined for counts of 32 and more.
bool IsRightSet(std::uint8_t rights, std::uint8_t right) { return right < 8 && (rights & (1u << right)) != 0; }

void SetRight(std::uint8_t& rights, std::uint8_t right, bool on) {
  if (right >= 8) {
    return;
  }
  // Right 3 is the bit 8, so switching it off in a byte of 15 leaves 7 and the other rights stay
  // as they were.
  const auto bit = static_cast<std::uint8_t>(1u << right);
  rights = on ? static_cast<std::uint8_t>(rights | bit) : static_cast<std::uint8_t>(rights & ~bit);
}

} // namespace novrix
