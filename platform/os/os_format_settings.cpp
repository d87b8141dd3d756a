/*
 * Builds a format settings record from the C library's locale data. The requested locale is made
 * current for the calling thread while ReadSettings queries nl_langinfo and localeconv. Split
 * breaks strftime patterns into pieces, from which the date formats, the separators and the clock
 * style are derived, and locale text goes through LocaleText to reach Windows-1252. Currency forms
 * and decimals that the locale leaves unset keep the value of a fresh TFormatSettings.
 */
#include "platform/os/os_format_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/rtl/cp1252.h"

namespace qv {
namespace {

// --- text ---------------------------------------------------------------------------------------------------

String LocaleText(std::string_view text, bool utf8) {
  // Only UTF-8 is converted; text in any other code set is taken over byte for byte.
  if (!utf8) return String(text);
  std::string spaced;
  for (std::size_t i = 0; i < text.size();) {
    // U+202F narrow no-break space and U+2009 thin space, which Windows-1252 lacks: the no-break space.
    const std::string_view rest = text.substr(i);
    // Both spaces take three bytes in UTF-8, hence the step of 3. The two bytes put in their place
    // become the single byte A0, so a thousands separator made of such a space still has a usable
    // first character.
    if (rest.starts_with("\xE2\x80\xAF") || rest.starts_with("\xE2\x80\x89")) {
      spaced += "\xC2\xA0";
      i += 3;
    } else {
      spaced += text[i++];
    }
  }
  return Utf8ToCp1252(spaced);
}

// --- strftime patterns ------------------------------------------------------------------------------------

// One piece of a strftime pattern: a conversion letter, or literal text (letter 0).
struct Piece {
  char letter = 0;
  String text;
};

// Splits a pattern into conversions and literal text, expanding the composite conversions. Flags and widths
// after "%" are kept for the one that matters: "-" (no padding).
std::vector<Piece> Split(std::string_view pattern, std::string_view dateFormat, int depth = 0) {
  std::vector<Piece> pieces;
  const auto literal = [&](std::string_view text) {
    // Neighbouring literal text joins into one piece, so two literal pieces never stand side by
    // side. DateFormatOf relies on this when it drops the single piece after a time field.
    if (pieces.empty() || pieces.back().letter != 0) pieces.push_back({});
    pieces.back().text += text;
  };
  const auto expand = [&](std::string_view inner) {
    // The inner pattern may be the locale's own date format, which could name "%x" and so refer to
    // itself. Splits at depths 0 to 2 still expand; at depth 3 a composite conversion is dropped,
    // which ends the recursion.
    if (depth > 2) return;
    for (Piece& piece : Split(inner, dateFormat, depth + 1)) {
      if (piece.letter == 0) literal(piece.text);
      else pieces.push_back(std::move(piece));
    }
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A "%" that ends the pattern has no conversion letter and is kept as text.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      literal(pattern.substr(i, 1));
      continue;
    }
    bool unpadded = false;
    while (i + 1 < pattern.size() && std::strchr("_-0^#EO", pattern[i + 1]) != nullptr) unpadded |= pattern[++i] == '-';
    // The pattern ended within the flags, as in "%-", so no conversion is left to record.
    if (i + 1 == pattern.size()) break;
    const char letter = pattern[++i];
    switch (letter) {
    case '%': literal("%"); break;
    case 'n':
    case 't': literal(" "); break;
    case 'D': expand("%m/%d/%y"); break;
    case 'F': expand("%Y-%m-%d"); break;
    case 'x': expand(dateFormat); break;
    case 'T': expand("%H:%M:%S"); break;
    case 'R': expand("%H:%M"); break;
    case 'r': expand("%I:%M:%S %p"); break;
    case 'X': expand("%H:%M:%S"); break;
    // "%-d" shares the letter of "%e", so both come out as "d", while a plain "%d" becomes "dd".
    case 'd': pieces.push_back({unpadded ? 'e' : 'd', {}}); break;
    case 'm': pieces.push_back({unpadded ? 'N' : 'm', {}}); break; // N: month without a leading zero
    // Time letters and unknown ones pass through unchanged; DateFormatOf later sorts them out with
    // IsDateField.
    default: pieces.push_back({letter, {}}); break;
    }
  }
  return pieces;
}

// strchr also matches the terminating zero, so letter 0 would count as a date field; ask only
// about conversions, never about literal pieces.
bool IsDateField(char letter) { return std::strchr("deNmYyGgbBhaA", letter) != nullptr; }

// A field in the framework's notation; `longNames` writes day and month names out.
String DateField(char letter, bool longNames) {
  switch (letter) {
  case 'd': return "dd";
  case 'e': return "d";
  case 'm': return "MM";
  case 'N': return "M";
  case 'Y':
  case 'G': return "yyyy";
  case 'y':
  case 'g': return "yy";
  case 'b':
  case 'h': return longNames ? "MMMM" : "MMM";
  case 'B': return "MMMM";
  case 'a': return longNames ? "dddd" : "ddd";
  case 'A': return "dddd";
  default: return "";
  }
}

// Literal text in the framework's notation: letters (which would read as fields) in double quotes.
String LiteralText(const String& text) {
  bool letters = false;
  for (char c : text) letters |= (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // Separators such as "/" stay bare, while the text in "%d de %B" is quoted, giving dd" de "MMMM.
  // Text that holds a double quote itself is left alone, because the added quotes would end at
  // that mark.
  if (!letters || text.find('"') != String::npos) return text;
  return '"' + text + '"';
}

// The date fields of a pattern with the literal text between them; time fields go with the text that follows
// them, and text at either end is dropped.
String DateFormatOf(const std::vector<Piece>& pieces, bool longNames, bool utf8) {
  std::vector<Piece> kept;
  // Set after a time field, to drop the one literal piece that follows it. With long names, "%a %b
  // %e %H:%M:%S %Y" keeps the space before the hour, loses both colons and the space after the
  // seconds, and gives "dddd MMMM d yyyy".
  bool skipText = false;
  for (const Piece& piece : pieces) {
    if (piece.letter == 0) {
      if (!skipText) kept.push_back(piece);
      skipText = false;
    } else {
      skipText = !IsDateField(piece.letter);
      if (!skipText) kept.push_back(piece);
    }
  }
  while (!kept.empty() && kept.front().letter == 0) kept.erase(kept.begin());
  while (!kept.empty() && kept.back().letter == 0) kept.pop_back();
  String format;
  for (const Piece& piece : kept) {
    format += piece.letter == 0 ? LiteralText(LocaleText(piece.text, utf8)) : DateField(piece.letter, longNames);
  }
  return format;
}

// The first literal character after a field of `fields` (0 when there is none).
char SeparatorAfter(const std::vector<Piece>& pieces, std::string_view fields, bool utf8) {
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    // In "%d.%m.%Y" the piece after the day is ".", which is the answer. The loop stops one piece
    // early because the last piece has nothing after it; when the converted text is empty the
    // search goes on.
    if (pieces[i].letter != 0 && fields.find(pieces[i].letter) != std::string_view::npos &&
        pieces[i + 1].letter == 0) {
      const String text = LocaleText(pieces[i + 1].text, utf8);
      if (!text.empty()) return text.front();
    }
  }
  return 0;
}

// --- currency forms ---------------------------------------------------------------------------------------

bool Unset(char value) { return value == CHAR_MAX; }

// 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
int CurrencyForm(char precedes, char separated) { return (precedes ? 0 : 1) + (separated ? 2 : 0); }

// The sixteen negative forms, by symbol first or last, separated or not, and the sign's place (0 parentheses,
// 1 before everything, 2 after everything, 3 just before the symbol, 4 just after it).
int NegativeCurrencyForm(char precedes, char separated, char signPlace) {
  static constexpr int kForms[2][2][5] = {
      {{4, 5, 7, 6, 7}, {15, 8, 10, 13, 10}},  // symbol last: "(1$)" "-1$" "1$-" "1-$"; "(1 $)" "-1 $" "1 $-" "1- $"
      {{0, 1, 3, 1, 2}, {14, 9, 11, 9, 12}},   // symbol first: "($1)" "-$1" "$1-" "$-1"; "($ 1)" "-$ 1" "$ 1-" "$ -1"
  };
  // A sign place outside 0 to 4, which would index past the table, counts as 1, the sign before
  // everything.
  const int place = signPlace >= 0 && signPlace <= 4 ? signPlace : 1;
  // Any nonzero `separated` picks the separated row, including the value 2 that lconv also allows.
  // Symbol last, separated and sign place 1 reads kForms[0][1][1], which is 8, "-1 $".
  return kForms[precedes ? 1 : 0][separated ? 1 : 0][place];
}

// --- the record -----------------------------------------------------------------------------------------------

// Reads the record from the calling thread's current locale.
TFormatSettings ReadSettings() {
  TFormatSettings settings;
  const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  const auto item = [&](nl_item what) { return LocaleText(nl_langinfo(what), utf8); };

  // Copied into a string because a later nl_langinfo call may overwrite the text returned by this
  // one.
  const std::string dateFormat = nl_langinfo(D_FMT);
  const std::vector<Piece> date = Split(dateFormat, dateFormat);
  settings.ShortDateFormat = DateFormatOf(date, false, utf8);
  // Only numeric fields are listed, so the comma in "%a, %d/%m/%Y" is passed over and the slash
  // after the day is found.
  if (const char separator = SeparatorAfter(date, "deNmYyGg", utf8)) settings.DateSeparator = separator;
  settings.LongDateFormat = DateFormatOf(Split(nl_langinfo(D_T_FMT), dateFormat), true, utf8);
  // A date-and-time format that yields no date fields falls back to the plain date format, still
  // with names written out.
  if (settings.LongDateFormat.empty()) settings.LongDateFormat = DateFormatOf(date, true, utf8);

  const std::vector<Piece> time = Split(nl_langinfo(T_FMT), dateFormat);
  bool twelveHours = false, leadingZero = true;
  for (const Piece& piece : time) {
    // Split has already expanded "%r", "%T" and the like, so single hour letters are enough to
    // tell the clock. "%l:%M:%S %p" sets both flags and leads to "h:mm AMPM" and "h:mm:ss AMPM".
    if (piece.letter == 'I' || piece.letter == 'l') twelveHours = true;
    if (piece.letter == 'k' || piece.letter == 'l') leadingZero = false;
  }
  if (const char separator = SeparatorAfter(time, "HIkl", utf8)) settings.TimeSeparator = separator;
  const String hour = leadingZero ? "hh" : "h";
  const String suffix = twelveHours ? " AMPM" : "";
  settings.ShortTimeFormat = hour + ":mm" + suffix;
  settings.LongTimeFormat = hour + ":mm:ss" + suffix;
  settings.TimeAMString = item(AM_STR);
  settings.TimePMString = item(PM_STR);

  static constexpr nl_item kMonths[12] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                          MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
  static constexpr nl_item kShortMonths[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                               ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
  static constexpr nl_item kDays[7] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7}; // Sunday first
  static constexpr nl_item kShortDays[7] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
  for (std::size_t i = 0; i < 12; ++i) {
    settings.LongMonthNames[i] = item(kMonths[i]);
    settings.ShortMonthNames[i] = item(kShortMonths[i]);
  }
  for (std::size_t i = 0; i < 7; ++i) {
    settings.LongDayNames[i] = item(kDays[i]);
    settings.ShortDayNames[i] = item(kShortDays[i]);
  }

  const lconv& numbers = *localeconv();
  const String decimal = LocaleText(numbers.decimal_point, utf8);
  // The record holds one character per separator, so only the first one of the locale's text is
  // used.
  if (!decimal.empty()) settings.DecimalSeparator = decimal.front();
  const String thousands = LocaleText(numbers.thousands_sep, utf8);
  if (!thousands.empty()) settings.ThousandSeparator = thousands.front();
  // A locale with a decimal comma and no thousands separator would otherwise keep the U.S. comma
  // for both; here the thousands separator becomes '.'.
  if (settings.ThousandSeparator == settings.DecimalSeparator) settings.ThousandSeparator = decimal == "." ? ',' : '.';
  settings.CurrencyString = LocaleText(numbers.currency_symbol, utf8);
  // lconv marks a value the locale does not define with CHAR_MAX, which must not be taken for a
  // count or a form.
  if (!Unset(numbers.frac_digits)) settings.CurrencyDecimals = numbers.frac_digits;
  if (!Unset(numbers.p_cs_precedes) && !Unset(numbers.p_sep_by_space)) {
    settings.CurrencyFormat = CurrencyForm(numbers.p_cs_precedes, numbers.p_sep_by_space);
  }
  if (!Unset(numbers.n_cs_precedes) && !Unset(numbers.n_sep_by_space) && !Unset(numbers.n_sign_posn)) {
    settings.NegCurrFormat = NegativeCurrencyForm(numbers.n_cs_precedes, numbers.n_sep_by_space, numbers.n_sign_posn);
  }
  return settings;
}

} // namespace

std::optional<TFormatSettings> FormatSettingsOfLocale(const std::string& name) {
  // LC_CTYPE is needed besides the three formatting categories because it decides the code set
  // that ReadSettings asks for.
  constexpr int kCategories = LC_CTYPE_MASK | LC_TIME_MASK | LC_NUMERIC_MASK | LC_MONETARY_MASK;
  const locale_t locale = ::newlocale(kCategories, name.c_str(), static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return std::nullopt;
  const locale_t previous = ::uselocale(locale);
  // Everything is read into the record while the locale is current. The previous locale must be
  // restored before this one is freed, since a locale still in use by the thread may not be freed.
  const TFormatSettings settings = ReadSettings();
  ::uselocale(previous);
  ::freelocale(locale);
  return settings;
}

void UseUserFormatSettings() {
  if (std::optional<TFormatSettings> settings = FormatSettingsOfLocale("")) SetDefaultFormatSettings(*settings);
}

} // namespace qv
