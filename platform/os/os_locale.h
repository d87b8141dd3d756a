// The engine's locale-dependent text services: locale identifiers, text and character comparison and case mapping
// under a language and sort identifier pair.
//
// Language identifier 0 means "no locale": comparisons are plain byte order and case mapping uses the fixed U.S.
// English rules over Windows-1252. Those two rules decide key bytes and uniqueness in stored index files, so they never
// change and need no library. Every other pair is served by the process's `LocaleProvider` (ICU by default, see
// icu_locale.h); a pair the provider does not serve is treated like language 0, and `OSValidLocale` reports it as
// invalid so that tables of such a locale are refused before any comparison is made.
//
// Texts are 8-bit in the locale's ANSI code page and end at their first zero byte or at the end of the view,
// whichever comes first. Comparisons return only -1, 0 or 1.
//
// All functions are free functions callable from any thread; they hold no locks of their own. The provider is
// installed before the threads that use it start (as tests do with `ScopedLocaleProvider`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv {

// The locale items that the engine's language settings are read from. Integer items are returned as decimal text.
// Month names take an index 1 (January) to 12; day names 1 (Monday) to 7 (Sunday).
enum class TLocaleItem {
  SCurrency,        // currency symbol
  ICurrency,        // positive currency format 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  INegCurr,         // negative currency format 0 "($1)" ... 15 "(1 $)"
  SThousand,        // thousand separator
  SDecimal,         // decimal separator
  ICurrDigits,      // currency decimals
  SDate,            // date separator
  SShortDate,       // short date format in the framework's notation
  SLongDate,        // long date format
  STime,            // time separator
  S1159,            // AM text
  S2359,            // PM text
  ITLZero,          // 1 when hours carry a leading zero
  ITime,            // 0 for a 12-hour clock, 1 for 24 hours
  SAbbrevMonthName, // index 1-12
  SMonthName,       // index 1-12
  SAbbrevDayName,   // index 1-7, Monday first
  SDayName,         // index 1-7, Monday first
};

// How much of the difference between two texts a locale comparison looks at. Punctuation always counts.
enum class TCollationStrength {
  Full,                  // letters, accents and case
  AccentsIgnored,        // letters and case
  CaseAndAccentsIgnored, // letters only
};

// The locale services for language identifiers other than 0. Implementations are thread-safe.
class LocaleProvider {
public:
  virtual ~LocaleProvider() = default;
  virtual bool Serves(std::uint32_t locale) const = 0;
  // Compares two texts (no zero bytes inside) of a served locale; any sign is accepted from the implementation.
  virtual int Compare(std::uint32_t locale, TCollationStrength strength, std::string_view a,
                      std::string_view b) const = 0;
  // Maps every byte of `text` to upper or lower case, one character for one.
  virtual void MapCase(std::uint32_t locale, bool upper, std::span<char> text) const = 0;
  // The item's text in the locale's code page, or nothing when the locale does not supply it.
  virtual std::optional<String> LocaleInfo(std::uint32_t locale, TLocaleItem item, int index) const = 0;
};

LocaleProvider& GetLocaleProvider();
// Installs `provider` for the process; nullptr restores the ICU provider. Returns the previous one.
LocaleProvider* SetLocaleProvider(LocaleProvider* provider);

class ScopedLocaleProvider {
public:
  explicit ScopedLocaleProvider(LocaleProvider& provider) : previous_(SetLocaleProvider(&provider)) {}
  ~ScopedLocaleProvider() { SetLocaleProvider(previous_); }
  ScopedLocaleProvider(const ScopedLocaleProvider&) = delete;
  ScopedLocaleProvider& operator=(const ScopedLocaleProvider&) = delete;

private:
  LocaleProvider* previous_;
};

// sortID << 16 | languageID.
std::uint32_t OSLocaleID(std::uint16_t languageID, std::uint16_t sortID);
// sub << 10 | primary, each taken as 8 bits, kept to 16 bits.
std::uint16_t OSLanguageID(std::uint8_t primary, std::uint8_t sub);
// Whether a locale other than language 0 can be served.
bool OSValidLocale(std::uint32_t locale);

// Compares two texts. `length` 0 compares them whole (a text sorts before every longer text it begins); any other
// length compares exactly that many leading characters of each. Language 0 compares bytes (past a text's end as zero
// bytes), upper-casing both first when `caseInsensitive` is set; other languages compare by the locale with accents
// ignored, and case ignored when `caseInsensitive` is set.
int OSCompareStrings(std::uint16_t languageID, std::uint16_t sortID, std::string_view s1, std::string_view s2,
                     std::size_t length, bool caseInsensitive);
// One character against another: byte order for language 0, else the locale's full comparison.
int OSCompareChar(std::uint16_t languageID, std::uint16_t sortID, char c1, char c2);
// As OSCompareChar with accents ignored (case still counts).
int OSCompareCharNoAccent(std::uint16_t languageID, std::uint16_t sortID, char c1, char c2);
// Map the text up to its first zero byte in place.
void OSUpperString(std::uint16_t languageID, std::uint16_t sortID, std::span<char> text);
void OSLowerString(std::uint16_t languageID, std::uint16_t sortID, std::span<char> text);

// The fixed language-0 case tables (U.S. English over Windows-1252).
unsigned char UpperCaseUS(unsigned char c);
unsigned char LowerCaseUS(unsigned char c);

} // namespace qv
