/*
 * Covers both directions between TDateTime values and text: writing under a format pattern with
 * TFormatSettings, and reading text back under such settings. The large writing table uses one
 * fixed moment, so a row shows what its pattern adds. The parsing tests share a fixture with a
 * virtual clock, because a missing year is taken from the current date and a two-digit year is
 * placed in relation to it. The Try functions must leave their output alone when they fail. The
 * last test joins the two directions and expects the same value back.
 */
#include "platform/rtl/format_datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// Saturday, 3 February 2001, 14:05:07.089.
const TDateTime kAfternoon = EncodeDate(2001, 2, 3) + EncodeTime(14, 5, 7, 89);

struct FormatCase {
  const char* format;
  const char* expected;
};

TEST(FormatDateTime, WritesEveryTokenAndLiteralForm) {
  // A marker changes an hour written before it: 14 becomes 2 in "h am/pm", so the formatter has to
  // look ahead when it meets h. The forms am/pm and a/p keep the case typed in the pattern, while
  // ampm takes its text from the settings and gives PM in either case.
  const FormatCase cases[] = {
      {"d", "3"},
      {"dd", "03"},
      {"ddd", "Sat"},
      {"dddd", "Saturday"},
      {"ddddd", "2/3/2001"},
      {"dddddd", "Saturday, February 03, 2001"},
      {"m", "2"},
      {"mm", "02"},
      {"mmm", "Feb"},
      {"mmmm", "February"},
      {"MMMM", "February"},
      {"y", "01"},
      {"yy", "01"},
      {"yyyy", "2001"},
      {"h", "14"},
      {"hh", "14"},
      {"n", "5"},
      {"nn", "05"},
      {"s", "7"},
      {"ss", "07"},
      {"z", "89"},
      {"zzz", "089"},
      {"h:m", "14:5"},       // m after h is the minute
      {"hh:mm:ss.zzz", "14:05:07.089"},
      {"h'h'mm", "14h05"},   // also across a literal
      {"h:mm mm", "14:05 02"}, // but not after another m
      {"mm/dd/yyyy", "02/03/2001"},
      {"h am/pm", "2 pm"},
      {"hh AM/PM", "02 PM"},
      {"h Am/Pm", "2 Pm"},
      {"h a/p", "2 p"},
      {"h A/P", "2 P"},
      {"h:nn ampm", "2:05 PM"},
      {"h:nn AMPM", "2:05 PM"},
      {"h h am/pm", "14 2 pm"},    // the am/pm form counts only up to the next h
      {"h 'am/pm'", "14 am/pm"},   // and never inside quotes
      {"a", "a"},
      {"c", "2/3/2001 2:05:07 PM"},
      {"", "2/3/2001 2:05:07 PM"},
      {"t", "2:05 PM"},
      {"tt", "2:05:07 PM"},
      {"\"d\" d", "d 3"},
      {"'yyyy' yyyy", "yyyy 2001"},
      {"'unterminated d", "unterminated d"},
      {"[d] x-q!", "[3] x-q!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.format, kAfternoon), c.expected) << c.format;
  }
}

TEST(FormatDateTime, ClockHoursAroundMidnightAndNoon) {
  // Hour 0 is written as 12 when a marker is present and as 0 without one. Half past noon keeps
  // its 12 and gets the p.
  const FormatCase cases[] = {{"h:nn am/pm", "12:04 am"}, {"hh:nn:ss AMPM", "12:04:05 AM"}, {"h:nn", "0:04"}};
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDateTime(c.format, EncodeDate(2001, 2, 3) + EncodeTime(0, 4, 5, 6)), c.expected) << c.format;
  }
  EXPECT_EQ(FormatDateTime("h:nn a/p", EncodeTime(12, 30, 0, 0)), "12:30 p");
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2001, 2, 3)), "2/3/2001"); // midnight: no time
  EXPECT_EQ(FormatDateTime("c", EncodeDate(2001, 2, 3) + EncodeTime(0, 0, 0, 1)), "2/3/2001 12:00:00 AM");
}

TEST(FormatDateTime, SeparatorsAndNamesComeFromTheSettings) {
  TFormatSettings settings;
  settings.DateSeparator = '-';
  settings.TimeSeparator = '.';
  // Both arrays start at 0, so 1 is February and 6 is Saturday. The escape \xE9 ends before v,
  // which is not a hex digit.
  settings.ShortMonthNames[1] = "f\xE9v";
  settings.ShortDayNames[6] = "sam";
  settings.TimePMString = "pm.";
  EXPECT_EQ(FormatDateTime("d/m/y h:n", kAfternoon, settings), "3-2-01 14.5");
  EXPECT_EQ(FormatDateTime("ddd d mmm h ampm", kAfternoon, settings), "sam 3 f\xE9v 2 pm.");
  EXPECT_EQ(FormatDateTime("'a/b' \"h:m\"", kAfternoon, settings), "a/b h:m");
}

TEST(FormatDateTime, CallerPatterns) {
  TFormatSettings settings;
  EXPECT_EQ(FormatDateTime("mmm dd, " + settings.ShortTimeFormat, kAfternoon, settings), "Feb 03, 2:05 PM");
  // The main window puts the day name in front of the short date and uses the short time as the long one.
  settings.ShortDateFormat = "ddd " + settings.ShortDateFormat;
  settings.LongTimeFormat = " " + settings.ShortTimeFormat;
  EXPECT_EQ(DateToStr(kAfternoon, settings), "Sat 2/3/2001");
  // DateTimeToStr puts one space between the parts and LongTimeFormat begins with another, hence
  // the two spaces before 2:05.
  EXPECT_EQ(DateTimeToStr(kAfternoon, settings), "Sat 2/3/2001  2:05 PM");
  EXPECT_EQ(FormatDateTime("M/d/yyyy h:mm AMPM)", kAfternoon, settings), "2/3/2001 2:05 PM)");
  // Years below 1000 and dates before 1899-12-30.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd yy", EncodeDate(5, 2, 1), settings), "0005-02-01 05");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", -1.25, settings), "1899-12-29 06:00");
}

TEST(FormatDateTime, FormatsReferringToEachOtherExpandOnlyOneLevel) {
  TFormatSettings settings;
  settings.ShortDateFormat = "c d";
  settings.LongTimeFormat = "tt h";
  settings.ShortTimeFormat = "t";
  // The outer c opens ShortDateFormat, where the inner c leaves only the space between its empty
  // date and time; with " 3" that makes two spaces and the 3. Then come the joining space and "
  // 14" from LongTimeFormat, whose tt writes nothing. Without the limit, "t" would expand into
  // itself without end.
  EXPECT_EQ(FormatDateTime("c", kAfternoon, settings), "  3  14");
  EXPECT_EQ(FormatDateTime("ddddd|t", kAfternoon, settings), "  3|");
}

TEST(FormatDateTime, InvalidValuesRaise) {
  for (TDateTime bad : {std::numeric_limits<double>::quiet_NaN(), 1e20, -693594.0}) {
    EXPECT_THROW(FormatDateTime("yyyy", bad), EConvertError) << bad;
    EXPECT_THROW(DateTimeToStr(bad), EConvertError) << bad;
  }
}

// Parsing reads the current year from the clock: 15 June 2026.
class ParseDateTime : public ::testing::Test {
protected:
  // Must stay ahead of installed_: members are built in this order and destroyed in reverse, so
  // the clock exists before it is installed and outlives the ScopedClock.
  VirtualClock clock_{EncodeDate(2026, 6, 15) + 0.5};
  ScopedClock installed_{clock_};
};

TFormatSettings DayMonthYear() {
  TFormatSettings s;
  s.ShortDateFormat = "dd.MM.yyyy";
  s.DateSeparator = '.';
  s.LongTimeFormat = "HH:mm:ss";
  s.DecimalSeparator = ',';
  return s;
}

TFormatSettings YearMonthDay() {
  TFormatSettings s;
  s.ShortDateFormat = "yyyy-mm-dd";
  s.DateSeparator = '-';
  s.LongTimeFormat = "hh:mm:ss";
  return s;
}

// A positive window places two-digit years in the hundred years that start that many years before
// the current one. With 50 and 2026 these begin in 1976, so 76 is 1976 and 75 is 2075. The default
// settings and -5 both read 99 as 2099, in the current century.
TFormatSettings WithWindow(int window) {
  TFormatSettings s;
  s.TwoDigitYearCenturyWindow = window;
  return s;
}

TFormatSettings WithDayName() {
  TFormatSettings s;
  s.ShortDateFormat = "ddd M/d/yyyy";
  return s;
}

struct DateCase {
  const char* text;
  TFormatSettings settings;
  std::optional<TDateTime> expected; // none: the text is not a date
};

TEST_F(ParseDateTime, DatesFollowTheOrderOfTheShortDateFormat) {
  const TFormatSettings us;
  // The number of digits decides how a year is read, not its value: 0 has one digit and becomes
  // 2000, 0005 has four and stays year 5, and 000 is not expanded and fails. A separator after a
  // full date is accepted, as in "3.2.2001.", but "2/" has no second number and fails.
  const DateCase cases[] = {
      {"2/3/2001", us, EncodeDate(2001, 2, 3)},
      {" 2 / 3 / 2001 ", us, EncodeDate(2001, 2, 3)},
      {"02/03/0005", us, EncodeDate(5, 2, 3)},
      {"2/3", us, EncodeDate(2026, 2, 3)},
      {"2/3/01", us, EncodeDate(2001, 2, 3)},
      {"2/3/99", us, EncodeDate(2099, 2, 3)},
      {"2/3/99", WithWindow(50), EncodeDate(1999, 2, 3)},
      {"2/3/03", WithWindow(50), EncodeDate(2003, 2, 3)},
      {"2/3/76", WithWindow(50), EncodeDate(1976, 2, 3)},
      {"2/3/75", WithWindow(50), EncodeDate(2075, 2, 3)},
      {"2/3/99", WithWindow(-5), EncodeDate(2099, 2, 3)},
      {"3.2.2001", DayMonthYear(), EncodeDate(2001, 2, 3)},
      {"3.2.2001.", DayMonthYear(), EncodeDate(2001, 2, 3)},
      {"3.2", DayMonthYear(), EncodeDate(2026, 2, 3)},
      {"2001-02-03", YearMonthDay(), EncodeDate(2001, 2, 3)},
      {"01-02-03", YearMonthDay(), EncodeDate(2001, 2, 3)},
      // A day name in the format does not make the day come first; a day name in the text is skipped.
      {"2/3/2001", WithDayName(), EncodeDate(2001, 2, 3)},
      {"Sat 2/3/2001", WithDayName(), EncodeDate(2001, 2, 3)},
      {"saturday, 2/3/2001", WithDayName(), EncodeDate(2001, 2, 3)},
      {"Sat 2/3/2001", us, std::nullopt},
      {"2/30/2001", us, std::nullopt},
      {"2/3/0", us, EncodeDate(2000, 2, 3)},
      {"2/3/000", us, std::nullopt},
      {"2/3/10000", us, std::nullopt},
      {"2/3/2001x", us, std::nullopt},
      {"2-3-2001", us, std::nullopt},
      {"2/", us, std::nullopt},
      {"", us, std::nullopt},
      {"-2/3/2001", us, std::nullopt},
      {"99999999999/3/2001", us, std::nullopt},
      {"3/2/2001", YearMonthDay(), std::nullopt},
      {"2/3/2001 10:00", us, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime value = -7.0;
    EXPECT_EQ(TryStrToDate(c.text, value, c.settings), c.expected.has_value());
    EXPECT_EQ(value, c.expected.value_or(-7.0));
    if (!c.expected) {
      EXPECT_THROW(StrToDate(c.text, c.settings), EConvertError);
    }
  }
}

TEST_F(ParseDateTime, TimesReadTwelveAndTwentyFourHourForms) {
  const TFormatSettings us;
  // With a marker the hour must lie in 1 to 12, where 12 AM is hour 0, so both "0:30 AM" and
  // "13:00 PM" fail. The digits after the decimal separator count milliseconds and are not a
  // fraction: ",5" means 5 ms, not half a second, and 1000 is too large.
  const DateCase cases[] = {
      {"14:05", us, EncodeTime(14, 5, 0, 0)},
      {"14", us, EncodeTime(14, 0, 0, 0)},
      {"2:05 PM", us, EncodeTime(14, 5, 0, 0)},
      {"2:05pm", us, EncodeTime(14, 5, 0, 0)},
      {"PM 2:05", us, EncodeTime(14, 5, 0, 0)},
      {"12:30 am", us, EncodeTime(0, 30, 0, 0)},
      {"12:30 PM", us, EncodeTime(12, 30, 0, 0)},
      {"14:05:07.089", us, EncodeTime(14, 5, 7, 89)},
      {"14:05:07,5", DayMonthYear(), EncodeTime(14, 5, 7, 5)},
      {"0:30 AM", us, std::nullopt},
      {"13:00 PM", us, std::nullopt},
      {"24:00", us, std::nullopt},
      {"14:60", us, std::nullopt},
      {"14:05:07.1000", us, std::nullopt},
      {"14:", us, std::nullopt},
      {"14:05 PMX", us, std::nullopt},
      {"PM", us, std::nullopt},
      {"", us, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime value = -7.0;
    EXPECT_EQ(TryStrToTime(c.text, value, c.settings), c.expected.has_value());
    EXPECT_EQ(value, c.expected.value_or(-7.0));
    if (!c.expected) {
      EXPECT_THROW(StrToTime(c.text, c.settings), EConvertError);
    }
  }
}

TEST_F(ParseDateTime, DateAndTimeTextIsADateATimeOrBoth) {
  const TFormatSettings us;
  // For 29 December 1899 at 06:00 the parts are -1 and 0.25. Adding them would give -0.75, which
  // is 18:00 on 30 December, so the time has to be subtracted.
  const DateCase cases[] = {
      {"2/3/2001 14:05:07", us, EncodeDate(2001, 2, 3) + EncodeTime(14, 5, 7, 0)},
      {"2/3/2001", us, EncodeDate(2001, 2, 3)},
      {"2:05 PM", us, EncodeTime(14, 5, 0, 0)},
      {"12/29/1899 6:00 AM", us, -1.25}, // before day 0 the time counts away from zero
      {"Sat 2/3/2001  2:05 PM", WithDayName(), EncodeDate(2001, 2, 3) + EncodeTime(14, 5, 0, 0)},
      {"2/3/2001 14:05 x", us, std::nullopt},
      {"2/3/2001 25:00", us, std::nullopt},
      {"2/30/2001 10:00", us, std::nullopt},
      {"x", us, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime value = -7.0;
    EXPECT_EQ(TryStrToDateTime(c.text, value, c.settings), c.expected.has_value());
    EXPECT_EQ(value, c.expected.value_or(-7.0));
  }
}

TEST_F(ParseDateTime, FailuresNameTheText) {
  const struct {
    // The pointer type picks the overload that takes only the text; a default argument for the
    // settings would not fit here.
    TDateTime (*parse)(std::string_view);
    const char* message;
  } cases[] = {
      {&StrToDate, "'2/30/x' is not a valid date"},
      {&StrToTime, "'2/30/x' is not a valid time"},
      {&StrToDateTime, "'2/30/x' is not a valid date and time"},
  };
  for (const auto& c : cases) {
    try {
      c.parse("2/30/x");
      ADD_FAILURE() << c.message;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(ParseDateTime, WrittenTextReadsBackToTheSameValue) {
  const TFormatSettings settings[] = {TFormatSettings{}, WithDayName(), DayMonthYear(), YearMonthDay()};
  // These values have no milliseconds, because the long time formats used here write whole
  // seconds. Dates before day 0 have their time subtracted, in keeping with the sign rule.
  const TDateTime values[] = {
      EncodeDate(2001, 2, 3) + EncodeTime(14, 5, 7, 0), EncodeDate(2001, 2, 3),
      EncodeDate(1, 1, 1) - EncodeTime(0, 0, 1, 0),     EncodeDate(1899, 12, 29) - EncodeTime(6, 0, 0, 0),
      EncodeDate(9999, 12, 31) + EncodeTime(23, 59, 59, 0), EncodeDate(2026, 1, 1) + EncodeTime(0, 30, 0, 0),
      EncodeDate(2026, 1, 1) + EncodeTime(12, 0, 0, 0),
  };
  for (const auto& s : settings) {
    for (TDateTime value : values) {
      const String text = DateTimeToStr(value, s);
      SCOPED_TRACE(text);
      EXPECT_EQ(StrToDateTime(text, s), value);
      // trunc cuts toward zero, which gives the date part on both sides of day 0: -1.25 becomes
      // -1, where floor would give -2.
      EXPECT_EQ(StrToDate(DateToStr(value, s), s), std::trunc(value));
    }
  }
}

} // namespace
} // namespace qv
