/*
 * Checks the format settings made from a system locale: a table has one row per locale, and one
 * fixed moment is formatted with the settings and compared with the row, next to the separators,
 * currency forms and names. A second test covers the default record shared by the whole process,
 * which changes only when UseUserFormatSettings finds an installed locale. That test alters LC_ALL
 * and the default record and must put both back for the tests that follow. Locales missing on the
 * machine lead to a skip, not a failure.
 */
#include "platform/os/os_format_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/rtl/dates.h"
#include "platform/rtl/format_datetime.h"

namespace qv::testing {
namespace {

// Expected texts are in Windows-1252 although most of the locales are UTF-8: 0x80 is the euro
// sign, 0xA3 the pound sign, 0xA0 the no-break space and 0xE4 the umlaut in the German March.
struct LocaleCase {
  const char* locale;
  const char* shortDate; // of 5 March 2026, 14:07:09, a Thursday
  const char* longDate;
  const char* longTime;
  char dateSeparator;
  char decimalSeparator;
  char thousandSeparator;
  const char* currency;
  int currencyFormat;
  int negativeCurrencyFormat;
  const char* marchName;
  const char* sundayShort;
};

// Printed with the locale's name so that a failing row says which locale it is.
void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.locale; }

class LocaleFormatSettings : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleFormatSettings, FollowTheLocalesTimeNumericAndMonetaryCategories) {
  const LocaleCase& c = GetParam();
  const std::optional<TFormatSettings> settings = FormatSettingsOfLocale(c.locale);
  if (!settings) GTEST_SKIP() << c.locale << " is not installed (scripts/install-deps generates it)";
  // A TDateTime counts days, with the time as the fraction of a day, so date and time can be
  // added.
  const TDateTime when = EncodeDate(2026, 3, 5) + EncodeTime(14, 7, 9, 0);
  EXPECT_EQ(FormatDateTime("ddddd", when, *settings), c.shortDate);
  EXPECT_EQ(FormatDateTime("dddddd", when, *settings), c.longDate);
  EXPECT_EQ(FormatDateTime("tt", when, *settings), c.longTime);
  EXPECT_EQ(settings->DateSeparator, c.dateSeparator);
  EXPECT_EQ(settings->DecimalSeparator, c.decimalSeparator);
  EXPECT_EQ(settings->ThousandSeparator, c.thousandSeparator);
  EXPECT_EQ(settings->CurrencyString, c.currency);
  EXPECT_EQ(settings->CurrencyFormat, c.currencyFormat);
  EXPECT_EQ(settings->NegCurrFormat, c.negativeCurrencyFormat);
  EXPECT_EQ(settings->CurrencyDecimals, 2);
  // The name arrays count from 0: March is at 2, and the week starts with Sunday at 0.
  EXPECT_EQ(settings->LongMonthNames[2], c.marchName);
  EXPECT_EQ(settings->ShortDayNames[0], c.sundayShort);
  // What a date written in the locale's form reads back as.
  TDateTime read = 0;
  // Depends on the order of the fields and on the century: "05/03/26" in the British form must
  // come back as 5 March 2026, not as 3 May or a year in another century.
  ASSERT_TRUE(TryStrToDate(FormatDateTime("ddddd", when, *settings), read, *settings));
  EXPECT_EQ(read, EncodeDate(2026, 3, 5));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleFormatSettings,
    ::testing::Values(
        LocaleCase{"en_US.UTF-8", "03/05/2026", "Thursday 05 March 2026", "02:07:09 PM", '/', '.', ',', "$", 0, 1,
                   "March", "Sun"},
        LocaleCase{"de_DE.UTF-8", "05.03.2026", "Donnerstag 05 M\xE4rz 2026", "14:07:09", '.', ',', '.', "\x80", 3, 8,
                   "M\xE4rz", "So"},
        LocaleCase{"fr_FR.UTF-8", "05/03/2026", "jeudi 05 mars 2026", "14:07:09", '/', ',', '\xA0', "\x80", 3, 8,
                   "mars", "dim."},
        LocaleCase{"en_GB.UTF-8", "05/03/26", "Thursday 05 March 2026", "14:07:09", '/', '.', ',', "\xA3", 0, 1,
                   "March", "Sun"},
        // The C locale leaves the thousands separator and the currency forms unset: they keep the U.S. values.
        LocaleCase{"C", "03/05/26", "Thursday March 5 2026", "14:07:09", '/', '.', ',', "", 0, 0, "March", "Sun"}));

TEST(UserFormatSettings, ComeFromTheEnvironmentOnlyWhenAsked) {
  const TFormatSettings us;
  EXPECT_EQ(DefaultFormatSettings().ShortDateFormat, us.ShortDateFormat); // tests run with the U.S. record
  EXPECT_FALSE(FormatSettingsOfLocale("xx_NOWHERE.UTF-8"));

  const char* saved = std::getenv("LC_ALL");
  // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string savedValue = saved ? saved : "";
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  const std::optional<TFormatSettings> german = FormatSettingsOfLocale("");
  if (german) {
    EXPECT_EQ(german->ShortDateFormat, "dd.MM.yyyy");
    UseUserFormatSettings();
    EXPECT_EQ(DefaultFormatSettings().DecimalSeparator, ',');
    // Put back at once, since the last check expects the U.S. record to be in place before the
    // failed attempt.
    SetDefaultFormatSettings(us);
  }
  ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  UseUserFormatSettings(); // not installed: the U.S. record stays
  EXPECT_EQ(DefaultFormatSettings().ShortDateFormat, us.ShortDateFormat);
  if (saved) ::setenv("LC_ALL", savedValue.c_str(), 1);
  else ::unsetenv("LC_ALL");
  // The skip leaves the test, so it stands after LC_ALL has been restored and after the checks
  // that need no German locale.
  if (!german) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
}

} // namespace
} // namespace qv::testing
