/*
 * Compares and case-maps Windows-1252 text for a language and sort pair. The work goes to the
 * installed provider when ServedLocale finds that it serves the pair, and otherwise to byte
 * comparison and the U.S. case rules kept here. Comparisons give -1, 0 or 1 on both paths, and
 * strings end at their first zero byte. The only shared state is the atomic provider pointer,
 * where null stands for the ICU provider.
 */
#include "platform/os/os_locale.h"

#include <algorithm>
#include <atomic>

#include "platform/os/icu_locale.h"

namespace qv {
namespace {

// Not owned: nothing here deletes a provider, and GetLocaleProvider hands out a plain reference,
// so an installed provider must outlive every use of it.
std::atomic<LocaleProvider*> installedProvider{nullptr};

// Windows-1252 letters whose case pairs the U.S. rules know outside ASCII.
bool IsUpperUS(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  // 0xD7 is the multiplication sign, as 0xF7 in the lower-case range is the division sign. The
  // sharp s, 0xDF, lies in neither range and so never changes.
  if (c >= 0xC0 && c <= 0xDE) return c != 0xD7;
  return c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9F;
}

bool IsLowerUS(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 0xE0 && c <= 0xFE) return c != 0xF7;
  return c == 0x9A || c == 0x9C || c == 0x9E || c == 0xFF;
}

// Without a zero byte find returns npos, which min turns into the full length.
std::string_view UpToZero(std::string_view text) { return text.substr(0, std::min(text.find('\0'), text.size())); }

std::span<char> UpToZero(std::span<char> text) {
  return text.first(static_cast<std::size_t>(std::find(text.begin(), text.end(), '\0') - text.begin()));
}

int Sign(int value) { return (value > 0) - (value < 0); }

// Whether the pair is served by the provider (then `locale` is set); otherwise the language-0 rules apply.
bool ServedLocale(std::uint16_t languageID, std::uint16_t sortID, std::uint32_t& locale) {
  if (languageID == 0) return false;
  locale = OSLocaleID(languageID, sortID);
  return GetLocaleProvider().Serves(locale);
}

int CompareBytes(std::string_view a, std::string_view b, std::size_t count, bool upperCase) {
  for (std::size_t i = 0; i < count; ++i) {
    // Positions past the end read as 0, so a string sorts after its own prefix: "ab" against "abc"
    // meets 0 and 'c' at index 2 and gives -1.
    unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (upperCase) {
      ca = UpperCaseUS(ca);
      cb = UpperCaseUS(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

int CompareOneChar(std::uint16_t languageID, std::uint16_t sortID, char c1, char c2, TCollationStrength strength) {
  std::uint32_t locale = 0;
  if (!ServedLocale(languageID, sortID, locale)) {
    // `strength` has no effect on this path. The bytes are compared unsigned, so that letters from
    // 0x80 up sort after ASCII.
    auto b1 = static_cast<unsigned char>(c1), b2 = static_cast<unsigned char>(c2);
    return (b1 > b2) - (b1 < b2);
  }
  return Sign(GetLocaleProvider().Compare(locale, strength, std::string_view(&c1, 1), std::string_view(&c2, 1)));
}

void MapCase(std::uint16_t languageID, std::uint16_t sortID, std::span<char> text, bool upper) {
  text = UpToZero(text);
  std::uint32_t locale = 0;
  if (ServedLocale(languageID, sortID, locale)) {
    GetLocaleProvider().MapCase(locale, upper, text);
    return;
  }
  for (char& c : text) {
    auto b = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? UpperCaseUS(b) : LowerCaseUS(b));
  }
}

} // namespace

LocaleProvider& GetLocaleProvider() {
  // The acquire pairs with the release in SetLocaleProvider, so another thread sees the provider
  // fully built.
  LocaleProvider* provider = installedProvider.load(std::memory_order_acquire);
  return provider != nullptr ? *provider : IcuLocales();
}

LocaleProvider* SetLocaleProvider(LocaleProvider* provider) {
  LocaleProvider* previous = installedProvider.exchange(provider, std::memory_order_acq_rel);
  return previous;
}

unsigned char UpperCaseUS(unsigned char c) {
  if (!IsLowerUS(c)) return c;
  // Handled apart because its pair is not at a fixed distance: subtracting 0x20 would give 0xDF,
  // the sharp s.
  if (c == 0xFF) return 0x9F;
  // ASCII and the letters from 0xE0 lie 0x20 above their capitals, the few around 0x9A only 0x10:
  // 0xE4 becomes 0xC4, 0x9A becomes 0x8A.
  return static_cast<unsigned char>(c < 0x80 || c >= 0xE0 ? c - 0x20 : c - 0x10);
}

unsigned char LowerCaseUS(unsigned char c) {
  if (!IsUpperUS(c)) return c;
  if (c == 0x9F) return 0xFF;
  return static_cast<unsigned char>(c < 0x80 || c >= 0xC0 ? c + 0x20 : c + 0x10);
}

std::uint32_t OSLocaleID(std::uint16_t languageID, std::uint16_t sortID) {
  return static_cast<std::uint32_t>(sortID) << 16 | languageID;
}

std::uint16_t OSLanguageID(std::uint8_t primary, std::uint8_t sub) {
  // The primary language fills the low bits and the sublanguage starts at bit 10: primary 9 with
  // sub 1 gives 0x0409.
  return static_cast<std::uint16_t>(static_cast<unsigned>(sub) << 10 | primary);
}

bool OSValidLocale(std::uint32_t locale) {
  return (locale & 0xFFFF) != 0 && GetLocaleProvider().Serves(locale);
}

int OSCompareStrings(std::uint16_t languageID, std::uint16_t sortID, std::string_view s1, std::string_view s2,
                     std::size_t length, bool caseInsensitive) {
  s1 = UpToZero(s1);
  s2 = UpToZero(s2);
  std::uint32_t locale = 0;
  // Length 0 means the whole strings. One position beyond s1 is enough, since s1 reads as 0 there
  // and any longer s2 differs.
  if (!ServedLocale(languageID, sortID, locale))
    return CompareBytes(s1, s2, length == 0 ? s1.size() + 1 : length, caseInsensitive);
  if (length != 0) {
    s1 = s1.substr(0, length);
    s2 = s2.substr(0, length);
  }
  // Accents are ignored even when case counts; only OSCompareChar asks for full strength.
  auto strength = caseInsensitive ? TCollationStrength::CaseAndAccentsIgnored : TCollationStrength::AccentsIgnored;
  return Sign(GetLocaleProvider().Compare(locale, strength, s1, s2));
}

int OSCompareChar(std::uint16_t languageID, std::uint16_t sortID, char c1, char c2) {
  return CompareOneChar(languageID, sortID, c1, c2, TCollationStrength::Full);
}

int OSCompareCharNoAccent(std::uint16_t languageID, std::uint16_t sortID, char c1, char c2) {
  return CompareOneChar(languageID, sortID, c1, c2, TCollationStrength::AccentsIgnored);
}

void OSUpperString(std::uint16_t languageID, std::uint16_t sortID, std::span<char> text) {
  MapCase(languageID, sortID, text, true);
}

void OSLowerString(std::uint16_t languageID, std::uint16_t sortID, std::span<char> text) {
  MapCase(languageID, sortID, text, false);
}

} // namespace qv
