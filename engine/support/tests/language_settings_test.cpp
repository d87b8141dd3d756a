/*
 * Checks how language settings are filled from a locale provider, and how they are copied to and
 * from the format settings. A fake provider, installed for the length of a scope, supplies chosen
 * items, so that the tests can tell a locale's answer from a built-in default. Language 0 must not
 * depend on the provider at all. The last test sends a record through SetLanguageSettings and back
 * through GetLanguageSettings to show what the narrower fields lose.
 */
#include "engine/support/language_settings.h"

#include <gtest/gtest.h>

#include "engine/support/tests/fake_locale_provider.h"

namespace novrix {
namespace {

using qv::TLocaleItem;
using testing::FakeLocaleProvider;

TEST(DefaultLanguageSettings, LanguageZeroIsFixedWhateverTheLocaleProviderSays) {
  FakeLocaleProvider fake;
  for (auto item : {TLocaleItem::SDecimal, TLocaleItem::SShortDate, TLocaleItem::SCurrency, TLocaleItem::ITime})
    fake.SetItem(item, "X");
  // Declared after the fake and so destroyed before it, which keeps the fake alive for as long as
  // it is installed. The other tests keep the same order.
  qv::ScopedLocaleProvider installed(fake);
  TLanguageSettings s;
  // A value already in the record must be overwritten, even where the fixed setting is an empty
  // string.
  s.CurrencyString = "left over";
  GetDefaultLanguageSettings(0, 0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0u);
  EXPECT_EQ(s.NegCurrFormat, 0u);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2u);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
  EXPECT_EQ(fake.Comparisons(), 0);
}

// The two items act independently: the leading-zero item chooses between h and hh, and the clock
// item decides whether AMPM is appended. The third case, "1" with "0", gives hh:mm AMPM.
TEST(DefaultLanguageSettings, TimeFormatsAreComposedFromTheClockItems) {
  struct Case {
    const char* leadingZero;
    const char* clock;
    const char* shortTime;
    const char* longTime;
  };
  const Case cases[] = {
      {"0", "0", "h:mm AMPM", "h:mm:ss AMPM"},
      {"1", "1", "hh:mm", "hh:mm:ss"},
      {"1", "0", "hh:mm AMPM", "hh:mm:ss AMPM"},
      {"x", "24h", "h:mm AMPM", "h:mm:ss AMPM"}, // not numbers: both read as 0
      {nullptr, nullptr, "h:mm AMPM", "h:mm:ss AMPM"},
  };
  for (const auto& c : cases) {
    // A fresh fake for each case, so that a null entry really leaves the item unset and does not
    // inherit the previous case's value.
    FakeLocaleProvider fake;
    if (c.leadingZero != nullptr) fake.SetItem(TLocaleItem::ITLZero, c.leadingZero);
    if (c.clock != nullptr) fake.SetItem(TLocaleItem::ITime, c.clock);
    qv::ScopedLocaleProvider installed(fake);
    TLanguageSettings s;
    GetDefaultLanguageSettings(0x0409, 0, s);
    EXPECT_EQ(s.ShortTimeFormat, c.shortTime);
    EXPECT_EQ(s.LongTimeFormat, c.longTime);
  }
}

TEST(DefaultLanguageSettings, ItemsTheLocaleLacksTakeTheirDefaults) {
  FakeLocaleProvider fake;
  fake.SetItem(TLocaleItem::SDecimal, ",x");
  fake.SetItem(TLocaleItem::SThousand, "");
  fake.SetItem(TLocaleItem::ICurrency, "3");
  // Text that is not a number reads as 0 for this item; compare the currency decimals at the end
  // of the test, where it gives 2.
  fake.SetItem(TLocaleItem::INegCurr, "eight");
  // The locale counts months from 1 and the record from 0, so month 5 arrives in
  // LongMonthNames[4]. Days also shift: the locale's week starts with Monday as 1, while index 0
  // in the record is Sunday.
  fake.SetItem(TLocaleItem::SMonthName, "Mai", 5);
  fake.SetItem(TLocaleItem::SDayName, "Sonntag", 7);
  fake.SetItem(TLocaleItem::SDayName, "Montag", 1);
  qv::ScopedLocaleProvider installed(fake);
  TLanguageSettings s;
  GetDefaultLanguageSettings(0x0407, 0, s);
  EXPECT_EQ(s.CurrencyString, "$");
  EXPECT_EQ(s.DecimalSeparator, ',') << "a character item is the first character";
  EXPECT_EQ(s.ThousandSeparator, ',') << "an empty character item takes the default";
  EXPECT_EQ(s.CurrencyFormat, 3u);
  EXPECT_EQ(s.NegCurrFormat, 0u);
  EXPECT_EQ(s.CurrencyDecimals, 0u) << "an absent integer item reads as 0";
  EXPECT_EQ(s.DateSeparator, '/');
  EXPECT_EQ(s.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(s.LongDateFormat, "dddd, MMMM dd, yyyy");
  EXPECT_EQ(s.LongMonthNames[4], "Mai");
  EXPECT_EQ(s.LongMonthNames[3], "April");
  // Short and long names fall back separately: the long name was supplied, the short one was not
  // and stays English.
  EXPECT_EQ(s.ShortMonthNames[4], "May");
  EXPECT_EQ(s.LongDayNames[0], "Sonntag") << "Sunday is the locale's day 7";
  EXPECT_EQ(s.LongDayNames[1], "Montag");
  EXPECT_EQ(s.LongDayNames[2], "Tuesday");

  // The provider is asked again on each call, so an item changed after installation takes effect
  // in the next one.
  fake.SetItem(TLocaleItem::ICurrDigits, "two");
  GetDefaultLanguageSettings(0x0407, 0, s);
  EXPECT_EQ(s.CurrencyDecimals, 2u) << "currency decimals that are not a number give 2";
}

// No fake is installed here, so the values come from the provider that is in place by default.
TEST(DefaultLanguageSettings, IcuLocalesGiveTheirClocks) {
  TLanguageSettings us, german;
  GetDefaultLanguageSettings(0x0409, 0, us);
  GetDefaultLanguageSettings(0x0407, 0, german);
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
  EXPECT_EQ(german.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(german.DecimalSeparator, ',');
  EXPECT_EQ(german.ThousandSeparator, '.');
  // The umlaut is the single byte E4, so names are delivered in a one-byte character set; in UTF-8
  // it would take the two bytes C3 A4.
  EXPECT_EQ(german.LongMonthNames[2], "M\xE4rz");
  EXPECT_EQ(german.LongDayNames[0], "Sonntag");
}

TEST(LanguageSettingsCopies, RoundTripThroughFormatSettingsAndNarrowTheByteFields) {
  TLanguageSettings s;
  GetDefaultLanguageSettings(0, 0, s);
  // Each value has a bit above the low byte, so the copy has to cut it: 0x103 becomes 3, 0x20F
  // becomes 15 and 0x104 becomes 4.
  s.CurrencyFormat = 0x103;
  s.NegCurrFormat = 0x20F;
  s.CurrencyDecimals = 0x104;
  qv::TFormatSettings target;
  target.TwoDigitYearCenturyWindow = 50;
  SetLanguageSettings(s, target);
  EXPECT_EQ(target.CurrencyFormat, 3);
  EXPECT_EQ(target.NegCurrFormat, 15);
  EXPECT_EQ(target.CurrencyDecimals, 4);
  EXPECT_EQ(target.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(target.DateSeparator, '-');
  EXPECT_EQ(target.LongDayNames[6], "Saturday");
  EXPECT_EQ(target.TwoDigitYearCenturyWindow, 50) << "fields the record does not carry stay";

  TLanguageSettings back;
  GetLanguageSettings(target, back);
  // The cut bits cannot come back, so the original is brought to the narrowed values before the
  // records are compared as a whole.
  s.CurrencyFormat = 3;
  s.NegCurrFormat = 15;
  s.CurrencyDecimals = 4;
  EXPECT_EQ(back, s);
}

} // namespace
} // namespace novrix
