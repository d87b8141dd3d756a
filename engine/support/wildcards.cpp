/*
 * Matches text against wildcard patterns in two ways. LikeString walks value and pattern forward
 * and returns to the latest "%" after a mismatch; MatchString, which also handles an escape
 * character, fills a table of partial answers from the ends backward. Both first ask TrailingRuns
 * where only run wildcards remain, since from there the match is certain.
 */
#include "engine/support/wildcards.h"

#include <vector>

#include "engine/support/key_encoding.h"
#include "platform/os/os_locale.h"

namespace novrix {
namespace {

bool SameIgnoringCase(char a, char b) {
  return qv::UpperCaseUS(static_cast<unsigned char>(a)) == qv::UpperCaseUS(static_cast<unsigned char>(b));
}

// allRuns[j]: the pattern from j on is not empty and matches any rest of the value by itself.
std::vector<bool> TrailingRuns(std::string_view pattern, char run, bool runIsEscape) {
  std::vector<bool> allRuns(pattern.size() + 1, false);
  for (std::size_t j = pattern.size(); j-- > 0;) {
    if (pattern[j] != run) break;
    // When the run character is also the escape, a pair of them is one literal character, so only
    // the last position counts as a run.
    allRuns[j] = !runIsEscape || j + 1 == pattern.size();
  }
  return allRuns;
}

} // namespace

bool LikeString(std::uint16_t languageID, std::uint16_t sortID, std::string_view value, std::string_view pattern) {
  const std::vector<bool> onlyPercents = TrailingRuns(pattern, '%', false);
  std::size_t v = 0, p = 0, starP = 0, starV = 0;
  bool remembered = false;
  for (;;) {
    if (onlyPercents[p] || (v == value.size() && p == pattern.size())) {
      return true;
    }
    if (v < value.size() && p < pattern.size()) {
      const char c = pattern[p];
      if (c == '%') {
        starP = p, starV = v, remembered = true;
        ++p;
        continue;
      }
      if (c == '_' || CompareChar(languageID, sortID, static_cast<std::uint8_t>(c),
                                  static_cast<std::uint8_t>(value[v])) == 0) {
        ++v, ++p;
        continue;
      }
    }
    // Only the most recent "%" is tried again, now taking one more character of the value.
    if (!remembered) {
      return false;
    }
    // Clearing the flag ends the search: "%" records itself again while value is left, but once v
    // has reached the end it cannot, and the loop returns false. "aab" against "%ab" fails from v
    // = 0 and succeeds from v = 1.
    p = starP, v = starV + 1, remembered = false;
  }
}

bool MatchString(std::string_view value, std::string_view mask, bool sqlMode, std::string_view escape) {
  const char run = sqlMode ? '%' : '*';
  const bool hasEscape = !escape.empty();
  const char esc = hasEscape ? escape.front() : '\0';
  const std::size_t n = value.size();
  const std::size_t m = mask.size();
  const std::vector<bool> allRuns = TrailingRuns(mask, run, hasEscape && esc == run);

  // match[j] answers "does value[i..] match mask[j..]" for the current i; next holds the answers for i + 1.
  std::vector<bool> next(m + 1), match(m + 1);
  for (std::size_t i = n + 1; i-- > 0;) {
    for (std::size_t j = m + 1; j-- > 0;) {
      bool result;
      if (allRuns[j]) {
        result = true;
      } else if (i == n || j == m) {
        result = i == n && j == m;
      } else if (hasEscape && mask[j] == esc && m - j >= 2) {
        // This case precedes the run test because both may use the same character. An escape with
        // nothing after it does not get here.
        result = SameIgnoringCase(mask[j + 1], value[i]) && next[j + 2];
      } else if (mask[j] == run) {
        // The run takes nothing, or takes value[i] and stays in force. match[j + 1] belongs to the
        // current row, hence j counts down.
        result = match[j + 1] || next[j];
      } else if (sqlMode && mask[j] == '_') {
        result = next[j + 1];
      } else {
        result = SameIgnoringCase(mask[j], value[i]) && next[j + 1];
      }
      match[j] = result;
    }
    std::swap(match, next);
  }
  return next[0];
}

} // namespace novrix
