/*
 * Answers comparison, case-mapping and locale-format requests for a table of language identifiers,
 * through ICU functions looked up at run time. A request goes through the provider's Find, which
 * turns the identifier into a slot and opens that slot's collators and code page once. Comparison
 * decodes both texts to UTF-16 for ICU; case mapping needs just the code page's byte tables;
 * format items are read from ICU patterns and symbols, rewritten in the framework's notation and
 * encoded back to bytes. ICU calls go through Icu(), which loads the function table on demand.
 * Threads share the slots, whose once flags guard the building.
 */
#include "platform/os/icu_locale.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/os/shared_library.h"
#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// One served language. LanguageID must be unique, because Find takes the first match, and CodePage
// must also appear in kCodePages, or the locale is not served.
struct LocaleEntry {
  std::uint16_t LanguageID;
  // May carry a collation keyword after '@'; LocaleInfo cuts it off before adding its own keyword.
  const char* Name; // ICU locale of the default sort order
  std::uint16_t CodePage;
};

// Every language of the engine's language list with its ICU locale and ANSI code page.
constexpr LocaleEntry kLocales[] = {
    {0x0436, "af_ZA", 1252}, {0x041C, "sq_AL", 1250}, {0x0401, "ar_SA", 1256}, {0x0801, "ar_IQ", 1256},
    {0x0C01, "ar_EG", 1256}, {0x1001, "ar_LY", 1256}, {0x1401, "ar_DZ", 1256}, {0x1801, "ar_MA", 1256},
    {0x1C01, "ar_TN", 1256}, {0x2001, "ar_OM", 1256}, {0x2401, "ar_YE", 1256}, {0x2801, "ar_SY", 1256},
    {0x2C01, "ar_JO", 1256}, {0x3001, "ar_LB", 1256}, {0x3401, "ar_KW", 1256}, {0x3801, "ar_AE", 1256},
    {0x3C01, "ar_BH", 1256}, {0x4001, "ar_QA", 1256}, {0x042D, "eu_ES", 1252}, {0x0423, "be_BY", 1251},
    {0x0402, "bg_BG", 1251}, {0x0403, "ca_ES", 1252}, {0x041A, "hr_HR", 1250}, {0x0405, "cs_CZ", 1250},
    {0x0406, "da_DK", 1252}, {0x0413, "nl_NL", 1252}, {0x0813, "nl_BE", 1252}, {0x0409, "en_US", 1252},
    {0x0809, "en_GB", 1252}, {0x0C09, "en_AU", 1252}, {0x1009, "en_CA", 1252}, {0x1409, "en_NZ", 1252},
    {0x1809, "en_IE", 1252}, {0x1C09, "en_ZA", 1252}, {0x2009, "en_JM", 1252}, {0x2409, "en_029", 1252},
    {0x2809, "en_BZ", 1252}, {0x2C09, "en_TT", 1252}, {0x0425, "et_EE", 1257}, {0x0438, "fo_FO", 1252},
    {0x0429, "fa_IR", 1256}, {0x040B, "fi_FI", 1252}, {0x040C, "fr_FR", 1252}, {0x080C, "fr_BE", 1252},
    {0x0C0C, "fr_CA", 1252}, {0x100C, "fr_CH", 1252}, {0x140C, "fr_LU", 1252}, {0x0407, "de_DE", 1252},
    {0x0807, "de_CH", 1252}, {0x0C07, "de_AT", 1252}, {0x1007, "de_LU", 1252}, {0x1407, "de_LI", 1252},
    {0x0408, "el_GR", 1253}, {0x040D, "he_IL", 1255}, {0x040E, "hu_HU", 1250}, {0x040F, "is_IS", 1252},
    {0x0421, "id_ID", 1252}, {0x0410, "it_IT", 1252}, {0x0810, "it_CH", 1252}, {0x0426, "lv_LV", 1257},
    {0x0427, "lt_LT", 1257}, {0x0414, "nb_NO", 1252}, {0x0814, "nn_NO", 1252}, {0x0415, "pl_PL", 1250},
    {0x0816, "pt_PT", 1252}, {0x0416, "pt_BR", 1252}, {0x0418, "ro_RO", 1250}, {0x0419, "ru_RU", 1251},
    {0x081A, "sr_Latn_RS", 1250}, {0x0C1A, "sr_Cyrl_RS", 1251}, {0x041B, "sk_SK", 1250},
    {0x0424, "sl_SI", 1250}, {0x040A, "es_ES@collation=traditional", 1252}, {0x080A, "es_MX", 1252},
    {0x0C0A, "es_ES", 1252}, {0x100A, "es_GT", 1252}, {0x140A, "es_CR", 1252}, {0x180A, "es_PA", 1252},
    {0x1C0A, "es_DO", 1252}, {0x200A, "es_VE", 1252}, {0x240A, "es_CO", 1252}, {0x280A, "es_PE", 1252},
    {0x2C0A, "es_AR", 1252}, {0x300A, "es_EC", 1252}, {0x340A, "es_CL", 1252}, {0x380A, "es_UY", 1252},
    {0x3C0A, "es_PY", 1252}, {0x400A, "es_BO", 1252}, {0x440A, "es_SV", 1252}, {0x480A, "es_HN", 1252},
    {0x4C0A, "es_NI", 1252}, {0x500A, "es_PR", 1252}, {0x041D, "sv_SE", 1252}, {0x081D, "sv_FI", 1252},
    {0x041E, "th_TH", 874},  {0x041F, "tr_TR", 1254}, {0x0422, "uk_UA", 1251}, {0x042A, "vi_VN", 1258},
};
// Sizes the provider's slot array, which has two slots for each entry here.
constexpr std::size_t kLocaleCount = std::size(kLocales);
// The position of a number here is its slot in the provider's code page array.
constexpr std::uint16_t kCodePages[] = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258};
// The value of the low ten bits of a language identifier that marks any kind of German.
constexpr std::uint16_t kPrimaryGerman = 0x07;

// ICU's functions, from its libraries loaded when a locale other than language 0 is first used: a start that
// sorts and formats only in language 0 never maps them. Each member bears the name of the function it holds; ICU's
// headers rename both to the versioned name the library exports (ucol_open is ucol_open_72), so the lookup asks
// for that name.
struct IcuFunctions {
  // Held beside the pointers, which are valid only while the library stays loaded. It comes first
  // so that LoadIcu can initialise it alone and leave the pointers null until they are bound.
  TSharedLibrary library;
  decltype(&::u_charType) u_charType = nullptr;
  decltype(&::u_tolower) u_tolower = nullptr;
  decltype(&::u_toupper) u_toupper = nullptr;
  decltype(&::ucnv_open) ucnv_open = nullptr;
  decltype(&::ucnv_close) ucnv_close = nullptr;
  decltype(&::ucnv_setToUCallBack) ucnv_setToUCallBack = nullptr;
  decltype(&::ucnv_resetToUnicode) ucnv_resetToUnicode = nullptr;
  decltype(&::ucnv_toUChars) ucnv_toUChars = nullptr;
  decltype(&::ucol_open) ucol_open = nullptr;
  decltype(&::ucol_close) ucol_close = nullptr;
  decltype(&::ucol_setAttribute) ucol_setAttribute = nullptr;
  decltype(&::ucol_strcoll) ucol_strcoll = nullptr;
  decltype(&::udat_open) udat_open = nullptr;
  decltype(&::udat_close) udat_close = nullptr;
  decltype(&::udat_getSymbols) udat_getSymbols = nullptr;
  decltype(&::udat_toPattern) udat_toPattern = nullptr;
  decltype(&::unum_open) unum_open = nullptr;
  decltype(&::unum_close) unum_close = nullptr;
  decltype(&::unum_getAttribute) unum_getAttribute = nullptr;
  decltype(&::unum_getSymbol) unum_getSymbol = nullptr;
  decltype(&::unum_toPattern) unum_toPattern = nullptr;
  // Not called here but handed to ucnv_setToUCallBack as the action for bytes that have no
  // mapping.
  decltype(&::UCNV_TO_U_CALLBACK_STOP) UCNV_TO_U_CALLBACK_STOP = nullptr;
};

// The suffix comes from the headers this was compiled with, so the library loaded must be of that
// same ICU version. With renaming disabled the plain name is used.
std::string ExportedName(const char* name) {
  return U_DISABLE_RENAMING ? std::string(name) : std::string(name) + "_" U_ICU_VERSION_SHORT;
}

// The pointer's type comes from the member passed in, and so from ICU's own declaration. A missing
// function throws here, which means that a completed table holds no null pointer.
template <class Function>
void Bind(const TSharedLibrary& library, Function& function, const char* name) {
  if (!library.Bind(function, ExportedName(name).c_str())) throw Exception(String("ICU lacks the function ") + name);
}

// Gives a complete table or throws, so callers need not test single functions.
IcuFunctions LoadIcu() {
  // The collators and formats live in i18n, which needs the common library (converters, character properties):
  // lookups through its handle find the functions of both.
  constexpr const char* kLibrary = "libicui18n.so." U_ICU_VERSION_SHORT;
  std::string reason;
  std::optional<TSharedLibrary> library = TSharedLibrary::Load(kLibrary, &reason);
  if (!library) throw Exception("ICU could not be loaded: " + reason);
  IcuFunctions functions{std::move(*library)};
  // Each member needs its own line below: a function added to the struct but not bound here would
  // stay null and fail only when called.
  Bind(functions.library, functions.u_charType, "u_charType");
  Bind(functions.library, functions.u_tolower, "u_tolower");
  Bind(functions.library, functions.u_toupper, "u_toupper");
  Bind(functions.library, functions.ucnv_open, "ucnv_open");
  Bind(functions.library, functions.ucnv_close, "ucnv_close");
  Bind(functions.library, functions.ucnv_setToUCallBack, "ucnv_setToUCallBack");
  Bind(functions.library, functions.ucnv_resetToUnicode, "ucnv_resetToUnicode");
  Bind(functions.library, functions.ucnv_toUChars, "ucnv_toUChars");
  Bind(functions.library, functions.ucol_open, "ucol_open");
  Bind(functions.library, functions.ucol_close, "ucol_close");
  Bind(functions.library, functions.ucol_setAttribute, "ucol_setAttribute");
  Bind(functions.library, functions.ucol_strcoll, "ucol_strcoll");
  Bind(functions.library, functions.udat_open, "udat_open");
  Bind(functions.library, functions.udat_close, "udat_close");
  Bind(functions.library, functions.udat_getSymbols, "udat_getSymbols");
  Bind(functions.library, functions.udat_toPattern, "udat_toPattern");
  Bind(functions.library, functions.unum_open, "unum_open");
  Bind(functions.library, functions.unum_close, "unum_close");
  Bind(functions.library, functions.unum_getAttribute, "unum_getAttribute");
  Bind(functions.library, functions.unum_getSymbol, "unum_getSymbol");
  Bind(functions.library, functions.unum_toPattern, "unum_toPattern");
  Bind(functions.library, functions.UCNV_TO_U_CALLBACK_STOP, "UCNV_TO_U_CALLBACK_STOP");
  return functions;
}

// Loads ICU on the first call from any thread; throws Exception when it cannot, and tries again on the next call.
// Never unloaded: the provider's collators and converters, closed as the process ends, call into it.
const IcuFunctions& Icu() {
  // When LoadIcu throws, the static stays uninitialised, which is what lets the next call try
  // again. The table is reached through a plain pointer, so no destructor runs for it at exit.
  static const IcuFunctions* const functions = new IcuFunctions(LoadIcu());
  return *functions;
}

// The closers fetch the function table when they run. A unique_ptr does not call its deleter for a
// null pointer, so an object that was never opened costs nothing here.
struct CollatorCloser {
  void operator()(UCollator* c) const { Icu().ucol_close(c); }
};
struct ConverterCloser {
  void operator()(UConverter* c) const { Icu().ucnv_close(c); }
};
struct NumberFormatCloser {
  void operator()(UNumberFormat* f) const { Icu().unum_close(f); }
};
struct DateFormatCloser {
  void operator()(UDateFormat* f) const { Icu().udat_close(f); }
};
using NumberFormatPtr = std::unique_ptr<UNumberFormat, NumberFormatCloser>;
using DateFormatPtr = std::unique_ptr<UDateFormat, DateFormatCloser>;

// Covers separators such as U+00A0 and U+202F as well as the plain space. A tab is a control
// character to ICU and does not count. Testing the plain space first spares the lookup.
bool IsSpaceLike(char16_t c) { return c == u' ' || Icu().u_charType(c) == U_SPACE_SEPARATOR; }

// One ANSI code page: bytes to UTF-16 and back, and its one-for-one case tables. A byte the code page leaves
// undefined stands for the code point of the same value, so every byte keeps a distinct character.
struct CodePage {
  // Set at the very end of Build; while it is false the tables must not be used.
  bool ok = false;
  std::array<char16_t, 256> toUnicode{};
  // The inverse of toUnicode. Where two bytes share a character, the first one entered keeps it.
  std::unordered_map<char16_t, unsigned char> fromUnicode;
  std::array<unsigned char, 256> upper{};
  std::array<unsigned char, 256> lower{};

  // Fills the tables in dependent order: toUnicode, then its inverse, then the case tables, which
  // look characters up in the inverse. An ICU error returns early with ok still false.
  void Build(std::uint16_t number) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(
        Icu().ucnv_open(("windows-" + std::to_string(number)).c_str(), &status));
    if (U_FAILURE(status)) return;
    // By default a converter puts a substitute character in place of an unmapped byte. With the
    // stop callback it reports an error instead, which is how the loop below tells undefined bytes
    // apart.
    Icu().ucnv_setToUCallBack(converter.get(), Icu().UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return;
    std::array<bool, 256> defined{};
    for (int b = 0; b < 256; ++b) {
      char byte = static_cast<char>(b);
      UChar out[2];
      UErrorCode one = U_ZERO_ERROR;
      // Clears whatever a failed byte left in the converter, so that each byte is judged alone.
      Icu().ucnv_resetToUnicode(converter.get());
      int32_t n = Icu().ucnv_toUChars(converter.get(), out, 2, &byte, 1, &one);
      // Exactly one UTF-16 unit must come out, since the tables pair one byte with one unit.
      defined[b] = U_SUCCESS(one) && n == 1;
      toUnicode[b] = defined[b] ? out[0] : static_cast<char16_t>(b);
    }
    // Defined bytes go in first and emplace keeps an existing key. An undefined byte, which stands
    // for its own value, therefore cannot take a character away from the byte that really encodes
    // it.
    for (int pass = 0; pass < 2; ++pass)
      for (int b = 0; b < 256; ++b)
        if (defined[b] == (pass == 0)) fromUnicode.emplace(toUnicode[b], static_cast<unsigned char>(b));
    // These ICU functions map one code point to one without regard to language, so locales can
    // share the tables of a code page. In 1252, byte 0xE9 gets the upper case 0xC9, while 0xB5
    // (micro sign) has the upper case U+039C, which the page lacks, and so stays 0xB5.
    for (int b = 0; b < 256; ++b) {
      upper[b] = Byte(Icu().u_toupper(toUnicode[b])).value_or(static_cast<unsigned char>(b));
      lower[b] = Byte(Icu().u_tolower(toUnicode[b])).value_or(static_cast<unsigned char>(b));
    }
    ok = true;
  }

  // The byte for a code point, or nothing when the page lacks it.
  std::optional<unsigned char> Byte(UChar32 c) const {
    // Must come before the narrowing cast: U+10041 cut to 16 bits would be 0x0041 and pass for
    // 'A'.
    if (c < 0 || c > 0xFFFF) return std::nullopt;
    auto it = fromUnicode.find(static_cast<char16_t>(c));
    if (it == fromUnicode.end()) return std::nullopt;
    return it->second;
  }

  // Gives one unit for each byte, so length and positions are kept, and zero bytes are decoded
  // like others.
  std::u16string Decode(std::string_view text) const {
    std::u16string out(text.size(), u'\0');
    std::transform(text.begin(), text.end(), out.begin(),
                   [this](char c) { return toUnicode[static_cast<unsigned char>(c)]; });
    return out;
  }

  // The text in this code page; a space the code page lacks becomes a no-break or plain space. Nothing when
  // another character cannot be represented.
  std::optional<String> Encode(std::u16string_view text) const {
    String out;
    for (char16_t c : text) {
      std::optional<unsigned char> b = Byte(c);
      // A narrow no-break space, U+202F, is in none of the plain mappings of page 1252, for
      // example; it is written as that page's U+00A0, byte 0xA0. The plain space is the last
      // resort.
      if (!b && IsSpaceLike(c)) b = Byte(0xA0).value_or(' ');
      if (!b) return std::nullopt;
      out += static_cast<char>(*b);
    }
    return out;
  }
};

// Counted in UTF-16 units, not bytes.
constexpr int32_t kTextCapacity = 256;

// Runs an ICU call that writes a text into (buffer, capacity, status) and gives the text; nothing when the call
// failed or the text did not fit.
template <class WriteText>
std::optional<std::u16string> ReadText(const WriteText& write) {
  UChar buffer[kTextCapacity];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = write(buffer, kTextCapacity, &status);
  // ICU returns the length it needs even when the buffer is too small, so the length is checked
  // before it is used. A text of exactly 256 units is accepted: the missing terminator is only a
  // warning, and the string is built from the length.
  if (U_FAILURE(status) || length < 0 || length > kTextCapacity) return std::nullopt;
  return std::u16string(buffer, static_cast<std::size_t>(length));
}

// Gives null on failure, which each caller tests. Warnings, such as a fallback to a parent
// locale's data, are not failures. The style picks the pattern, so none is passed.
NumberFormatPtr OpenNumberFormat(const std::string& locale, UNumberFormatStyle style) {
  UErrorCode status = U_ZERO_ERROR;
  NumberFormatPtr format(Icu().unum_open(style, nullptr, 0, locale.c_str(), nullptr, &status));
  if (U_FAILURE(status)) format.reset();
  return format;
}

// UDAT_NONE leaves out the time or the date half. Time comes before date, as in udat_open. The
// zone is left at the default, since only patterns and symbols are read from the format.
DateFormatPtr OpenDateFormat(const std::string& locale, UDateFormatStyle time, UDateFormatStyle date) {
  UErrorCode status = U_ZERO_ERROR;
  DateFormatPtr format(Icu().udat_open(time, date, locale.c_str(), nullptr, 0, nullptr, 0, &status));
  if (U_FAILURE(status)) format.reset();
  return format;
}

// Opens a format for the one symbol and closes it on return; nothing is cached between requests.
std::optional<std::u16string> NumberSymbol(const std::string& locale, UNumberFormatStyle style,
                                           UNumberFormatSymbol symbol) {
  NumberFormatPtr format = OpenNumberFormat(locale, style);
  if (!format) return std::nullopt;
  return ReadText([&](UChar* buffer, int32_t capacity, UErrorCode* status) {
    return Icu().unum_getSymbol(format.get(), symbol, buffer, capacity, status);
  });
}

std::optional<std::u16string> CurrencyPattern(const std::string& locale) {
  NumberFormatPtr format = OpenNumberFormat(locale, UNUM_CURRENCY);
  if (!format) return std::nullopt;
  // The false argument asks for the unlocalised pattern, whose digits and separators are the
  // characters CurrencyShape looks for.
  return ReadText([&](UChar* buffer, int32_t capacity, UErrorCode* status) {
    return Icu().unum_toPattern(format.get(), false, buffer, capacity, status);
  });
}

std::optional<std::u16string> DatePattern(const std::string& locale, UDateFormatStyle time, UDateFormatStyle date) {
  DateFormatPtr format = OpenDateFormat(locale, time, date);
  if (!format) return std::nullopt;
  // Again unlocalised, so that fields appear as the standard letters FindField and
  // FrameworkDateField know.
  return ReadText([&](UChar* buffer, int32_t capacity, UErrorCode* status) {
    return Icu().udat_toPattern(format.get(), false, buffer, capacity, status);
  });
}

std::optional<std::u16string> DateSymbol(const std::string& locale, UDateFormatSymbolType type, int32_t index) {
  // The symbols do not depend on the styles; a date format is opened only because ICU reads them
  // through one.
  DateFormatPtr format = OpenDateFormat(locale, UDAT_NONE, UDAT_SHORT);
  if (!format) return std::nullopt;
  return ReadText([&](UChar* buffer, int32_t capacity, UErrorCode* status) {
    return Icu().udat_getSymbols(format.get(), type, index, buffer, capacity, status);
  });
}

// ICU reserves just the ASCII letters in date patterns; letters of other scripts are literal text.
bool IsPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// The first run of one of `letters` outside quotes: its start and length (length 0 when there is none).
std::pair<std::size_t, std::size_t> FindField(std::u16string_view pattern, std::u16string_view letters) {
  // A doubled quote flips this twice and so leaves the state as it was.
  bool quoted = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == u'\'') {
      quoted = !quoted;
    } else if (!quoted && letters.find(pattern[i]) != std::u16string_view::npos) {
      // The run is of the one letter found, not of the whole set: in "dd.MM.yy" with the letters
      // "yMdLu" the result is start 0, length 2.
      std::size_t end = i;
      while (end < pattern.size() && pattern[end] == pattern[i]) ++end;
      return {i, end - i};
    }
  }
  // A field may also start at 0, so callers must test the length and not the start.
  return {0, 0};
}

// The separator that follows the first field of `letters`.
std::optional<std::u16string> SeparatorAfter(std::u16string_view pattern, std::u16string_view letters) {
  // Takes a single character: "M/d/yy" gives "/", "h:mm a" gives ":" and "d. M. y" gives "."
  // without the space. A field that ends the pattern, or is followed by a letter or a quote, gives
  // nothing.
  auto [start, length] = FindField(pattern, letters);
  std::size_t next = start + length;
  if (length == 0 || next >= pattern.size() || IsPatternLetter(pattern[next]) || pattern[next] == u'\'')
    return std::nullopt;
  return std::u16string(1, pattern[next]);
}

// Text without ASCII letters cannot be mistaken for a field and stays bare. Otherwise single
// quotes enclose it, or double quotes when it holds an apostrophe itself.
std::u16string QuoteLiteral(const std::u16string& literal) {
  if (std::none_of(literal.begin(), literal.end(), IsPatternLetter)) return literal;
  char16_t quote = literal.find(u'\'') == std::u16string::npos ? u'\'' : u'"';
  return quote + literal + quote;
}

// The year comes out as four digits whatever the count, so "yy" also becomes "yyyy". Months stop
// at four letters, which turns the narrow "MMMMM" into the full name.
std::u16string FrameworkDateField(char16_t letter, std::size_t count) {
  switch (letter) {
  case u'y':
  case u'Y':
  case u'u':
  case u'r':
    return u"yyyy";
  case u'M':
  case u'L':
    return std::u16string(std::min<std::size_t>(count, 4), u'M');
  case u'd':
    return count == 1 ? u"d" : u"dd";
  case u'E':
    return count >= 4 ? u"dddd" : u"ddd";
  case u'c':
  case u'e':
    // One or two of these letters mean a numeric day of the week, which is dropped.
    return count >= 4 ? u"dddd" : count == 3 ? u"ddd" : u"";
  default:
    return u"";
  }
}

// Turns an ICU date pattern into the framework's date format notation (yyyy, M..MMMM, d, dd, ddd, dddd; literal
// letters quoted). Fields the framework has no notation for (eras and the like) are left out.
std::u16string FrameworkDateFormat(std::u16string_view pattern) {
  // For example, "EEEE, d 'de' MMMM 'de' y" becomes "dddd, d 'de' MMMM 'de' yyyy".
  std::u16string out;
  std::size_t i = 0;
  while (i < pattern.size()) {
    char16_t c = pattern[i];
    if (c == u'\'') {
      std::u16string literal;
      for (++i; i < pattern.size(); ++i) {
        if (pattern[i] != u'\'') {
          literal += pattern[i];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
          literal += u'\'';
          ++i;
        } else {
          ++i;
          break;
        }
      }
      // An empty literal comes from two quotes standing alone, which is ICU's way to write an
      // apostrophe; it is put out in double quotes.
      out += literal.empty() ? u"\"'\"" : QuoteLiteral(literal);
    } else if (IsPatternLetter(c)) {
      std::size_t end = i;
      while (end < pattern.size() && pattern[end] == c) ++end;
      out += FrameworkDateField(c, end - i);
      i = end;
    } else {
      out += c;
      ++i;
    }
  }
  // A dropped field can leave a space at either end: "y G" has become "yyyy " and is cut to
  // "yyyy".
  std::size_t first = 0, last = out.size();
  while (first < last && IsSpaceLike(out[first])) ++first;
  while (last > first && IsSpaceLike(out[last - 1])) --last;
  return out.substr(first, last - first);
}

// A currency pattern reduced to "$", "1", " ", "-", "(" and ")": the shape the framework's currency forms name.
std::string CurrencyShape(std::u16string_view pattern) {
  std::string shape;
  // Runs collapse to one character, so that "#,##0.00" ends up as a single "1". Signs and brackets
  // are kept one by one.
  auto put = [&shape](char c) {
    if (shape.empty() || shape.back() != c || c == '(' || c == ')' || c == '-') shape += c;
  };
  // The placeholder U+00A4 stands for the currency. Characters matched by no branch, such as
  // direction marks and quotes, are skipped and do not disturb the shape.
  for (char16_t c : pattern) {
    if (c == u'\u00A4') put('$');
    else if (c == u'#' || c == u',' || c == u'.' || c == u'@' || (c >= u'0' && c <= u'9')) put('1');
    else if (IsSpaceLike(c)) put(' ');
    else if (c == u'-' || c == u'\u2212') put('-');
    else if (c == u'(' || c == u')') put(static_cast<char>(c));
  }
  std::size_t first = shape.find_first_not_of(' ');
  // An empty or all-blank shape leaves here, since the substring below needs a character to start
  // from.
  if (first == std::string::npos) return "";
  return shape.substr(first, shape.find_last_not_of(' ') - first + 1);
}

// The form number is the shape's position in its table, so the order of both tables is part of the
// result and entries must not be moved. A shape found in neither place gives nothing.
std::optional<std::u16string> CurrencyForm(const std::u16string& pattern, bool negative) {
  static constexpr std::array<std::string_view, 4> kPositive{"$1", "1$", "$ 1", "1 $"};
  static constexpr std::array<std::string_view, 16> kNegative{"($1)",  "-$1",  "$-1",  "$1-",  "(1$)", "-1$",
                                                             "1-$",   "1$-",  "-1 $", "-$ 1", "1 $-", "$ 1-",
                                                             "$ -1",  "1- $", "($ 1)", "(1 $)"};
  // An ICU pattern may hold a negative half after ';'. Without one, the negative is the positive
  // with a minus in front: "#,##0.00 ¤" gives "-1 $", form 8. With "(¤#,##0.00)" after the ';' the
  // shape is "($1)", form 0.
  std::size_t split = pattern.find(u';');
  std::string shape;
  if (!negative) shape = CurrencyShape(std::u16string_view(pattern).substr(0, split));
  else if (split == std::u16string::npos) shape = "-" + CurrencyShape(pattern);
  else shape = CurrencyShape(std::u16string_view(pattern).substr(split + 1));
  auto forms = negative ? std::span<const std::string_view>(kNegative) : std::span<const std::string_view>(kPositive);
  auto it = std::find(forms.begin(), forms.end(), shape);
  if (it == forms.end()) return std::nullopt;
  std::string number = std::to_string(it - forms.begin());
  return std::u16string(number.begin(), number.end());
}

std::u16string Decimal(int value) {
  std::string text = std::to_string(value);
  // The digits are ASCII, so widening them one by one is enough.
  return std::u16string(text.begin(), text.end());
}

std::optional<std::u16string> CurrencyDigits(const std::string& locale) {
  NumberFormatPtr format = OpenNumberFormat(locale, UNUM_CURRENCY);
  if (!format) return std::nullopt;
  // Reading this attribute reports no status, so opening the format is the only step that can
  // fail.
  return Decimal(Icu().unum_getAttribute(format.get(), UNUM_MAX_FRACTION_DIGITS));
}

// Both answers come from the hour field of the short time pattern. "HH:mm" gives 1 for the leading
// zero and 1 for the 24-hour clock; "h:mm a" gives 0 for both.
std::optional<std::u16string> HourItem(const std::string& locale, bool leadingZero) {
  std::optional<std::u16string> pattern = DatePattern(locale, UDAT_SHORT, UDAT_NONE);
  if (!pattern) return std::nullopt;
  auto [start, length] = FindField(*pattern, u"hHkK");
  if (length == 0) return std::nullopt;
  char16_t letter = (*pattern)[start];
  if (leadingZero) return Decimal(length >= 2 ? 1 : 0);
  // H counts 0 to 23 and k 1 to 24; the other two letters belong to 12-hour clocks.
  return Decimal(letter == u'H' || letter == u'k' ? 1 : 0);
}

// Sends an item to the reader that can supply it. The index matters only for month and day names,
// and one out of range gives nothing; other items ignore it.
std::optional<std::u16string> IcuItem(const std::string& locale, TLocaleItem item, int index) {
  bool monthIndex = index >= 1 && index <= 12;
  bool dayIndex = index >= 1 && index <= 7;
  // Monday, 1, becomes 2 and Sunday, 7, becomes 1.
  int32_t icuDay = index % 7 + 1; // ICU counts Sunday as 1, the item Monday as 1
  switch (item) {
  case TLocaleItem::SCurrency: return NumberSymbol(locale, UNUM_CURRENCY, UNUM_CURRENCY_SYMBOL);
  case TLocaleItem::ICurrency:
  case TLocaleItem::INegCurr: {
    std::optional<std::u16string> pattern = CurrencyPattern(locale);
    if (!pattern) return std::nullopt;
    return CurrencyForm(*pattern, item == TLocaleItem::INegCurr);
  }
  case TLocaleItem::SThousand: return NumberSymbol(locale, UNUM_DECIMAL, UNUM_GROUPING_SEPARATOR_SYMBOL);
  case TLocaleItem::SDecimal: return NumberSymbol(locale, UNUM_DECIMAL, UNUM_DECIMAL_SEPARATOR_SYMBOL);
  case TLocaleItem::ICurrDigits: return CurrencyDigits(locale);
  case TLocaleItem::SDate: {
    std::optional<std::u16string> pattern = DatePattern(locale, UDAT_NONE, UDAT_SHORT);
    // Whichever of the date fields comes first decides the separator.
    return pattern ? SeparatorAfter(*pattern, u"yMdLu") : std::nullopt;
  }
  case TLocaleItem::SShortDate:
  case TLocaleItem::SLongDate: {
    auto style = item == TLocaleItem::SShortDate ? UDAT_SHORT : UDAT_FULL;
    std::optional<std::u16string> pattern = DatePattern(locale, UDAT_NONE, style);
    return pattern ? std::optional(FrameworkDateFormat(*pattern)) : std::nullopt;
  }
  case TLocaleItem::STime: {
    std::optional<std::u16string> pattern = DatePattern(locale, UDAT_SHORT, UDAT_NONE);
    return pattern ? SeparatorAfter(*pattern, u"hHkK") : std::nullopt;
  }
  case TLocaleItem::S1159: return DateSymbol(locale, UDAT_AM_PMS, 0);
  case TLocaleItem::S2359: return DateSymbol(locale, UDAT_AM_PMS, 1);
  case TLocaleItem::ITLZero: return HourItem(locale, true);
  case TLocaleItem::ITime: return HourItem(locale, false);
  case TLocaleItem::SAbbrevMonthName:
    // ICU counts months from 0, so January, 1, is read at 0.
    return monthIndex ? DateSymbol(locale, UDAT_SHORT_MONTHS, index - 1) : std::nullopt;
  case TLocaleItem::SMonthName: return monthIndex ? DateSymbol(locale, UDAT_MONTHS, index - 1) : std::nullopt;
  case TLocaleItem::SAbbrevDayName: return dayIndex ? DateSymbol(locale, UDAT_SHORT_WEEKDAYS, icuDay) : std::nullopt;
  case TLocaleItem::SDayName: return dayIndex ? DateSymbol(locale, UDAT_WEEKDAYS, icuDay) : std::nullopt;
  }
  return std::nullopt;
}

// The methods are const but may fill the mutable slots on first use. Each one starts with Find,
// and a null from it means that the locale is not served.
class IcuLocaleProvider final : public LocaleProvider {
public:
  // Really opens the locale, so true means that its code page and all its collators work. The
  // first call for a listed language can be slow, and it throws when ICU cannot be loaded.
  bool Serves(std::uint32_t locale) const override { return Find(locale) != nullptr; }

  int Compare(std::uint32_t locale, TCollationStrength strength, std::string_view a,
              std::string_view b) const override {
    const Served* served = Find(locale);
    // An unserved locale falls back to byte order. Only the sign of the result has a meaning that
    // holds for both paths.
    if (served == nullptr) return a.compare(b);
    std::u16string ua = served->codePage->Decode(a), ub = served->codePage->Decode(b);
    // The strength is used as an index, so it must convert to 0, 1 or 2; Open fills the array by
    // the same rule.
    UCollator* collator = served->collators[static_cast<std::size_t>(strength)].get();
    return Icu().ucol_strcoll(collator, ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                        static_cast<int32_t>(ub.size()));
  }

  // Works in place and byte for byte, so the length cannot change; an unserved locale leaves the
  // text as it is.
  void MapCase(std::uint32_t locale, bool upper, std::span<char> text) const override {
    const Served* served = Find(locale);
    if (served == nullptr) return;
    const auto& table = upper ? served->codePage->upper : served->codePage->lower;
    for (char& c : text) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
  }

  std::optional<String> LocaleInfo(std::uint32_t locale, TLocaleItem item, int index) const override {
    const Served* served = Find(locale);
    if (served == nullptr) return std::nullopt;
    std::string name = BaseName(kLocales[served->entry].Name);
    // The keyword asks for the symbols that go with Latin digits. BaseName has to cut first, as a
    // name takes one '@': "es_ES@collation=traditional" becomes "es_ES@numbers=latn".
    std::optional<std::u16string> text = IcuItem(name + "@numbers=latn", item, index);
    if (!text) return std::nullopt;
    // A text with a character the code page lacks, such as U+20BA in 1254, gives nothing rather
    // than a damaged text.
    return served->codePage->Encode(*text);
  }

private:
  // One locale in one sort order. The fields are written inside the once call and only read after
  // it. The code page pointer does not own; it points into codePages_, which may be shared by many
  // locales.
  struct Served {
    std::once_flag once;
    bool ok = false;
    std::size_t entry = 0;
    const CodePage* codePage = nullptr;
    std::array<std::unique_ptr<UCollator, CollatorCloser>, 3> collators;
  };
  // A once flag cannot be moved or copied, which is why the slots live in fixed arrays.
  struct CodePageSlot {
    std::once_flag once;
    CodePage codePage;
  };

  static std::string BaseName(const char* name) {
    std::string text = name;
    return text.substr(0, text.find('@'));
  }

  // Gives null for a number outside kCodePages or a page that failed to build.
  const CodePage* GetCodePage(std::uint16_t number) const {
    auto it = std::find(std::begin(kCodePages), std::end(kCodePages), number);
    if (it == std::end(kCodePages)) return nullptr;
    CodePageSlot& slot = codePages_[static_cast<std::size_t>(it - std::begin(kCodePages))];
    // Runs inside the once call of a locale slot. The order is always locale first, then code
    // page, so the two flags cannot wait on each other. A build that returns without success is
    // not repeated, whereas an exception leaves the flag open for another try.
    std::call_once(slot.once, [&] { slot.codePage.Build(number); });
    return slot.codePage.ok ? &slot.codePage : nullptr;
  }

  // ICU calls do nothing once the status holds a failure, so the one test at the end covers the
  // whole chain, even when the open itself gave null.
  static bool OpenCollator(std::unique_ptr<UCollator, CollatorCloser>& collator, const std::string& name,
                           TCollationStrength strength) {
    UErrorCode status = U_ZERO_ERROR;
    collator.reset(Icu().ucol_open(name.c_str(), &status));
    // Makes spaces and punctuation count in the order instead of being passed over.
    Icu().ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    // Needed for text with separate combining marks, which code page 1258 can produce.
    Icu().ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    // Full keeps the collator's own strength. Primary strength ignores both accents and case; the
    // case level brings case back alone, so with AccentsIgnored "e" equals "é" but differs from
    // "E".
    if (strength != TCollationStrength::Full) {
      Icu().ucol_setAttribute(collator.get(), UCOL_STRENGTH, UCOL_PRIMARY, &status);
      UColAttributeValue caseLevel = strength == TCollationStrength::AccentsIgnored ? UCOL_ON : UCOL_OFF;
      Icu().ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, caseLevel, &status);
    }
    return U_SUCCESS(status);
  }

  void Open(Served& served, std::size_t entry, bool phoneBook) const {
    served.entry = entry;
    served.codePage = GetCodePage(kLocales[entry].CodePage);
    if (served.codePage == nullptr) return;
    std::string name = kLocales[entry].Name;
    // Safe to append only because Find allows it just for German entries, whose names carry no
    // keyword yet.
    if (phoneBook) name += "@collation=phonebook";
    for (std::size_t s = 0; s < served.collators.size(); ++s)
      if (!OpenCollator(served.collators[s], name, static_cast<TCollationStrength>(s))) return;
    // Reached only when all collators opened; a partly opened slot stays unserved.
    served.ok = true;
  }

  // The opened locale of a served identifier, or nullptr. Sort identifier 1 is the German phone-book order.
  const Served* Find(std::uint32_t locale) const {
    // The low 16 bits are the language and the rest the sort order. 0x00010407 splits into 0x0407
    // and 1, and 0x0407 & 0x3FF is 0x07, so it asks for the phone book; 0x00010409 is refused.
    auto language = static_cast<std::uint16_t>(locale & 0xFFFF);
    std::uint32_t sort = locale >> 16;
    bool phoneBook = sort == 1 && (language & 0x3FF) == kPrimaryGerman;
    if (sort != 0 && !phoneBook) return nullptr;
    auto it = std::find_if(std::begin(kLocales), std::end(kLocales),
                           [language](const LocaleEntry& e) { return e.LanguageID == language; });
    if (it == std::end(kLocales)) return nullptr;
    auto entry = static_cast<std::size_t>(it - std::begin(kLocales));
    // Each entry has an even slot for the default order and an odd one for the phone book: German,
    // entry 47, uses 94 and 95.
    Served& served = served_[entry * 2 + (phoneBook ? 1 : 0)];
    // Threads that arrive during the opening wait here. A failure recorded in ok is final, but an
    // exception, as when ICU cannot be loaded, lets the next call open the slot again.
    std::call_once(served.once, [&] { Open(served, entry, phoneBook); });
    return served.ok ? &served : nullptr;
  }

  mutable std::array<CodePageSlot, std::size(kCodePages)> codePages_;
  // Declared after codePages_ and so destroyed before it, which keeps the code page pointers valid
  // for as long as the slots exist.
  mutable std::array<Served, kLocaleCount * 2> served_;
};

} // namespace

LocaleProvider& IcuLocales() {
  // Built on the first call, safely from any thread. Building it does not load ICU; that waits
  // until a locale is looked up.
  static IcuLocaleProvider provider;
  return provider;
}

} // namespace qv
