/*
 * Pins down how texts are compared, case-mapped and described for a language. Language 0 follows
 * fixed byte rules, tested in full because stored indexes depend on them; other languages go
 * through ICU, and one that is not served falls back to the byte rules when comparing and mapping
 * but yields no value when its conventions are asked for. Texts are single-byte strings in the
 * code page of the language, so the same byte can be a different letter from one case to the next.
 * Most tests walk a table of cases and name the failing row.
 */
#include "platform/os/os_locale.h"

#include <gtest/gtest.h>

#include <unicode/uversion.h>

#include <array>
#include <iostream>

namespace qv {
namespace {

// Primary language 0x07 with sub-language 0x01 in the bits above the tenth.
constexpr std::uint16_t kGerman = 0x0407;

// A length of 0 compares the whole texts. The views carry their own length, so a text can hold a
// zero byte.
struct CompareCase {
  const char* name;
  std::string_view left;
  std::string_view right;
  std::size_t length;
  bool caseInsensitive;
  int expected;
};

// The terminator takes part as a zero byte: "ab" against "abc" over 3 bytes compares 0 with 'c'
// and gives -1. Over 10 bytes, "ab" equals "ab", because the comparison ends at the terminators.
// When case is ignored both sides are folded first, so "abd" against "ABC" is decided by D and C.
TEST(OSCompareStrings, LanguageZeroIsByteOrderWithTheTerminator) {
  using namespace std::string_view_literals;
  const CompareCase cases[] = {
      {"prefix sorts first", "ab", "abc", 0, false, -1},
      {"longer sorts after", "abc", "ab", 0, false, 1},
      {"equal texts", "abc", "abc", 0, false, 0},
      {"case counts", "abc", "ABC", 0, false, 1},
      {"case ignored", "abc", "ABC", 0, true, 0},
      {"case ignored still orders", "abd", "ABC", 0, true, 1},
      {"length limits the comparison", "abcX", "abcY", 3, false, 0},
      {"length beyond both texts", "ab", "ab", 10, false, 0},
      {"length beyond the shorter text", "ab", "abc", 3, false, -1},
      {"bytes above 127 are unsigned", "\x80", "z", 0, false, 1},
      {"0xFF is the highest byte", "\xFF", "\xFE", 0, false, 1},
      {"accented capitals fold", "\xE9t\xE9", "\xC9T\xC9", 0, true, 0},
      {"0xFF folds to 0x9F", "\xFF", "\x9F", 0, true, 0},
      {"multiplication sign does not fold", "\xD7", "\xF7", 0, true, -1},
      {"both empty", "", "", 0, false, 0},
      {"empty sorts first", "", "a", 0, false, -1},
      {"empty against empty over a length", "", "", 5, true, 0},
      {"a text ends at its first zero byte", "ab\0zz"sv, "ab", 0, false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OSCompareStrings(0, 0, c.left, c.right, c.length, c.caseInsensitive), c.expected) << c.name;
    // Swapping the sides must turn the sign, which also tests each row in the other direction.
    EXPECT_EQ(OSCompareStrings(0, 0, c.right, c.left, c.length, c.caseInsensitive), -c.expected) << c.name;
  }
}

TEST(OSCompareStrings, LanguageZeroComparesLongTextsWhole) {
  std::string a(100000, 'x'), b = a;
  b.back() = 'y';
  EXPECT_EQ(OSCompareStrings(0, 0, a, b, 0, false), -1);
  // One byte less leaves out the last one, the only difference.
  EXPECT_EQ(OSCompareStrings(0, 0, a, b, a.size() - 1, false), 0);
}

// The language-0 case tables decide key bytes and uniqueness in stored indexes; every byte is pinned here.
TEST(LanguageZeroCase, AllBytesFollowTheUSRules) {
  std::array<unsigned char, 256> upper{}, lower{};
  // Starts with each byte mapped to itself, so that bytes in no pair below are required to stay
  // unchanged.
  for (int b = 0; b < 256; ++b) upper[b] = lower[b] = static_cast<unsigned char>(b);
  auto pair = [&](int capital, int small) {
    upper[small] = static_cast<unsigned char>(capital);
    lower[capital] = static_cast<unsigned char>(small);
  };
  for (int c = 'A'; c <= 'Z'; ++c) pair(c, c + 32);
  // The accented capitals lie 32 below their small letters, as in ASCII. 0xD7 is the
  // multiplication sign; leaving it out also keeps 0xF7, the division sign, as it is. 0xDF, the
  // sharp s, lies past the range and has no partner.
  for (int c = 0xC0; c <= 0xDE; ++c)
    if (c != 0xD7) pair(c, c + 32);
  // These pairs do not follow the distance of 32: three lie 16 apart, and 0x9F and 0xFF lie 96
  // apart.
  pair(0x8A, 0x9A);
  pair(0x8C, 0x9C);
  pair(0x8E, 0x9E);
  pair(0x9F, 0xFF);

  std::string all;
  // Byte 0 is left out because the mapping stops there; byte b therefore stands at index b - 1.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  std::string upperText = all, lowerText = all;
  OSUpperString(0, 0, upperText);
  OSLowerString(0, 0, lowerText);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(UpperCaseUS(static_cast<unsigned char>(b)), upper[b]) << "byte " << b;
    EXPECT_EQ(LowerCaseUS(static_cast<unsigned char>(b)), lower[b]) << "byte " << b;
    if (b > 0) {
      EXPECT_EQ(static_cast<unsigned char>(upperText[b - 1]), upper[b]) << "byte " << b;
      EXPECT_EQ(static_cast<unsigned char>(lowerText[b - 1]), lower[b]) << "byte " << b;
    }
  }
}

TEST(CaseMapping, StopsAtTheFirstZeroByte) {
  // The length is given so that the string keeps its zero byte and the "cd" behind it, which must
  // stay small.
  std::string text("ab\0cd", 5);
  OSUpperString(0, 0, text);
  EXPECT_EQ(text, std::string("AB\0cd", 5));
}

TEST(LocaleIdentifiers, AreBuiltFromTheirHalves) {
  EXPECT_EQ(OSLanguageID(0x07, 0x01), 0x0407);
  // The sub-language is shifted up by 10 bits: 0x14 becomes 0x5000, and with 0x0A that makes
  // 0x500A. In the next case 0xFF becomes 0x3FC00, of which 16 bits keep 0xFC00.
  EXPECT_EQ(OSLanguageID(0x0A, 0x14), 0x500A);
  EXPECT_EQ(OSLanguageID(0x09, 0xFF), 0xFC09); // sub-language bits above 16 are dropped
  // The sort order goes into the upper 16 bits, above the language.
  EXPECT_EQ(OSLocaleID(0x0407, 1), 0x10407u);
  EXPECT_EQ(OSLocaleID(0xFFFF, 0xFFFF), 0xFFFFFFFFu);
}

TEST(OSValidLocale, AcceptsTheServedLanguagesAndSortOrders) {
  EXPECT_TRUE(OSValidLocale(OSLocaleID(0x0409, 0)));
  EXPECT_TRUE(OSValidLocale(OSLocaleID(kGerman, 1)));
  // 0x1407 has the same primary language 0x07 as kGerman in its low 10 bits, which is what the
  // phone-book order depends on.
  EXPECT_TRUE(OSValidLocale(OSLocaleID(0x1407, 1)));
  EXPECT_FALSE(OSValidLocale(OSLocaleID(0x040C, 1))) << "phone-book order is German only";
  EXPECT_FALSE(OSValidLocale(OSLocaleID(kGerman, 2)));
  EXPECT_FALSE(OSValidLocale(OSLocaleID(0x0999, 0)));
  EXPECT_FALSE(OSValidLocale(0)) << "language 0 is no locale";
}

// Collation data change between ICU releases, so the version in the log helps to explain a result
// that differs on another machine.
TEST(IcuCollation, RecordsTheIcuVersion) {
  UVersionInfo version;
  u_getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, text);
  RecordProperty("icu_version", text);
  std::cout << "ICU version " << text << '\n';
  EXPECT_GE(version[0], 60);
}

// Accents are ignored by the string comparison with either setting of the flag, which decides
// about case alone: "Resume" equals its accented form even when case counts, while "resume"
// differs by its first letter.
TEST(IcuCollation, GermanIgnoresAccentsButCountsCase) {
  EXPECT_EQ(OSCompareCharNoAccent(kGerman, 0, 'e', '\xE9'), 0);
  EXPECT_NE(OSCompareCharNoAccent(kGerman, 0, 'e', 'E'), 0);
  EXPECT_NE(OSCompareChar(kGerman, 0, 'e', '\xE9'), 0) << "the full comparison sees accents";
  EXPECT_EQ(OSCompareChar(kGerman, 0, 'a', 'b'), -1);
  EXPECT_EQ(OSCompareStrings(kGerman, 0, "R\xE9sum\xE9", "resume", 0, true), 0);
  EXPECT_NE(OSCompareStrings(kGerman, 0, "R\xE9sum\xE9", "resume", 0, false), 0);
  EXPECT_EQ(OSCompareStrings(kGerman, 0, "Resume", "R\xE9sum\xE9", 0, false), 0);
  EXPECT_EQ(OSCompareStrings(kGerman, 0, "ab", "abc", 0, false), -1);
  EXPECT_EQ(OSCompareStrings(kGerman, 0, "abcX", "ABCY", 3, true), 0);
  EXPECT_NE(OSCompareStrings(kGerman, 0, "a-b", "ab", 0, true), 0) << "punctuation is not ignorable";
}

// In phone-book order the umlaut counts as "ue". In the default order it is a "u" with an ignored
// accent, so the name compares like "Muller" and differs from "Mueller".
TEST(IcuCollation, PhoneBookOrderExpandsUmlauts) {
  EXPECT_EQ(OSCompareStrings(kGerman, 1, "M\xFCller", "Mueller", 0, true), 0);
  EXPECT_NE(OSCompareStrings(kGerman, 0, "M\xFCller", "Mueller", 0, true), 0);
}

TEST(IcuCollation, ResultsAreOnlyMinusOneZeroOrOne) {
  const char* texts[] = {"", "a", "A", "\xE9", "zebra", "\x80", "-", "10", "9"};
  for (std::uint16_t language : {std::uint16_t{0x0409}, std::uint16_t{0x041E}, std::uint16_t{0x0999}})
    for (const char* a : texts)
      for (const char* b : texts)
        for (bool ci : {false, true}) {
          int r = OSCompareStrings(language, 0, a, b, 0, ci);
          EXPECT_TRUE(r >= -1 && r <= 1) << language << " '" << a << "' '" << b << "' " << r;
          // For a text against itself this demands r == -r, so the result must be 0.
          EXPECT_EQ(OSCompareStrings(language, 0, b, a, 0, ci), -r);
        }
}

TEST(IcuCollation, AnUnservedLocaleFallsBackToByteOrder) {
  EXPECT_EQ(OSCompareStrings(0x0999, 0, "b", "a", 0, false), 1);
  // With no locale to tell what an accent is, the bytes decide: 0x65 is below 0xE9.
  EXPECT_EQ(OSCompareCharNoAccent(0x0999, 0, 'e', '\xE9'), -1);
  std::string text = "\xE9t\xE9";
  OSUpperString(0x0999, 0, text);
  EXPECT_EQ(text, "\xC9T\xC9");
}

struct CaseMapCase {
  const char* name;
  std::uint16_t language;
  bool upper;
  std::string_view text;
  std::string_view expected;
};

// The mapping may not change the length, so a letter whose capital needs two characters stays: the
// sharp s is kept and not turned into "SS". That row splits its literals because the "e" after
// \xDF would otherwise be read as another hex digit.
TEST(IcuCaseMapping, IsOneForOneThroughTheCodePage) {
  const CaseMapCase cases[] = {
      {"Russian in 1251", 0x0419, true, "\xE0\xE1\xE2 abc", "\xC0\xC1\xC2 ABC"},
      {"Greek capital sigma in 1253", 0x0408, false, "\xD3\xC1", "\xF3\xE1"},
      {"Turkish dotless i in 1254", 0x041F, true, "\xFD", "I"},
      {"Polish in 1250", 0x0415, true, "\xB9\xEA", "\xA5\xCA"},
      {"sharp s has no one-character capital", kGerman, true, "stra\xDF" "e", "STRA\xDF" "E"},
      {"y with diaeresis in 1252", kGerman, true, "\xFF", "\x9F"},
  };
  for (const auto& c : cases) {
    std::string text(c.text);
    if (c.upper) OSUpperString(c.language, 0, text);
    else OSLowerString(c.language, 0, text);
    EXPECT_EQ(text, c.expected) << c.name;
  }
}

// The index picks a month or day name and counts from 1, with Monday as day 1 and Sunday as day 7;
// the other items are asked for with 0.
struct InfoCase {
  std::uint16_t language;
  TLocaleItem item;
  int index;
  const char* expected;
};

// Values come back in the code page of the language, such as 0x80 for the euro sign. The quotes in
// the Spanish long date keep the letters of "de" from being read as date fields.
TEST(IcuLocaleInfo, ReadsTheLocaleConventions) {
  const InfoCase cases[] = {
      {0x0409, TLocaleItem::SCurrency, 0, "$"},
      {0x0409, TLocaleItem::ICurrency, 0, "0"},
      {0x0409, TLocaleItem::SDecimal, 0, "."},
      {0x0409, TLocaleItem::SThousand, 0, ","},
      {0x0409, TLocaleItem::ICurrDigits, 0, "2"},
      {0x0409, TLocaleItem::SDate, 0, "/"},
      {0x0409, TLocaleItem::SShortDate, 0, "M/d/yyyy"},
      {0x0409, TLocaleItem::SLongDate, 0, "dddd, MMMM d, yyyy"},
      {0x0409, TLocaleItem::STime, 0, ":"},
      {0x0409, TLocaleItem::ITime, 0, "0"},
      {0x0409, TLocaleItem::ITLZero, 0, "0"},
      {0x0409, TLocaleItem::S1159, 0, "AM"},
      {0x0409, TLocaleItem::SMonthName, 5, "May"},
      {0x0409, TLocaleItem::SAbbrevMonthName, 12, "Dec"},
      {0x0409, TLocaleItem::SDayName, 7, "Sunday"},
      {0x0409, TLocaleItem::SAbbrevDayName, 1, "Mon"},
      {kGerman, TLocaleItem::SCurrency, 0, "\x80"},
      {kGerman, TLocaleItem::ICurrency, 0, "3"},
      {kGerman, TLocaleItem::INegCurr, 0, "8"},
      {kGerman, TLocaleItem::SDecimal, 0, ","},
      {kGerman, TLocaleItem::SThousand, 0, "."},
      {kGerman, TLocaleItem::SDate, 0, "."},
      {kGerman, TLocaleItem::SShortDate, 0, "dd.MM.yyyy"},
      {kGerman, TLocaleItem::ITime, 0, "1"},
      {kGerman, TLocaleItem::ITLZero, 0, "1"},
      {kGerman, TLocaleItem::SMonthName, 3, "M\xE4rz"},
      {0x0413, TLocaleItem::INegCurr, 0, "12"},
      {0x0C0A, TLocaleItem::SLongDate, 0, "dddd, d 'de' MMMM 'de' yyyy"},
      {0x0419, TLocaleItem::SDayName, 1, "\xEF\xEE\xED\xE5\xE4\xE5\xEB\xFC\xED\xE8\xEA"},
  };
  for (const auto& c : cases) {
    std::optional<String> value = GetLocaleProvider().LocaleInfo(OSLocaleID(c.language, 0), c.item, c.index);
    // Ends the test here if there is no value, because the next line dereferences it.
    ASSERT_TRUE(value.has_value()) << c.language << " item " << static_cast<int>(c.item);
    EXPECT_EQ(*value, c.expected) << c.language << " item " << static_cast<int>(c.item);
  }
}

// An index outside the names, 13 for a month or 0 for a day, gives an empty result instead of a
// neighbouring name.
TEST(IcuLocaleInfo, GivesNothingForUnservedLocalesAndBadIndexes) {
  EXPECT_FALSE(GetLocaleProvider().LocaleInfo(OSLocaleID(0x0999, 0), TLocaleItem::SDecimal, 0));
  EXPECT_FALSE(GetLocaleProvider().LocaleInfo(OSLocaleID(0x0409, 0), TLocaleItem::SMonthName, 13));
  EXPECT_FALSE(GetLocaleProvider().LocaleInfo(OSLocaleID(0x0409, 0), TLocaleItem::SDayName, 0));
}

} // namespace
} // namespace qv
