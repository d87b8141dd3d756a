/*
 * Pins the text forms of dates, times, booleans, numbers and version numbers in both directions.
 * Writers are checked against fixed strings, readers against values built with EncodeDate and
 * EncodeTime, and a round trip ties the two together. Bad text must raise `qv::EConvertError` with
 * a message that quotes the input and names the kind of literal that was asked for.
 */
#include "engine/support/ansi_literals.h"

#include <gtest/gtest.h>

#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/tests/raised_message.h"

namespace novrix {
namespace {

using qv::EncodeDate;
using qv::EncodeTime;
using qv::testing::RaisedMessage;

TEST(AnsiDateToStr, PadsYearMonthAndDay) {
  EXPECT_EQ(AnsiDateToStr(EncodeDate(2003, 7, 4)), "2003-07-04");
  EXPECT_EQ(AnsiDateToStr(EncodeDate(5, 2, 1)), "0005-02-01");
  // The half day is noon; it must neither show in the text nor round the date up past the last
  // valid day.
  EXPECT_EQ(AnsiDateToStr(EncodeDate(9999, 12, 31) + 0.5), "9999-12-31");
  // Day 693594 - 700000 is negative, so this value lies before year 1 and has no date to write.
  EXPECT_THROW(AnsiDateToStr(-700000.0), qv::EConvertError);
}

// Milliseconds appear only after non-zero seconds: 10:00:00.500 is written "10:00" and loses its
// half second. They are written as a plain count without leading zeros, so 5 ms gives ".5" and 250
// ms gives ".250".
TEST(AnsiTimeToStr, WritesSecondsAndMillisecondsOnlyWhenPresent) {
  struct Case {
    int h, m, s, ms;
    bool use24Hour;
    const char* text;
  };
  const Case cases[] = {
      {13, 5, 0, 0, true, "13:05"},         {13, 5, 0, 0, false, "01:05 PM"},
      {0, 30, 0, 0, false, "12:30 AM"},     {12, 0, 0, 0, false, "12:00 PM"},
      {10, 0, 7, 250, true, "10:00:07.250"}, {10, 0, 0, 500, true, "10:00"},
      {10, 0, 7, 5, true, "10:00:07.5"},     {23, 59, 59, 999, false, "11:59:59.999 PM"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnsiTimeToStr(EncodeTime(c.h, c.m, c.s, c.ms), c.use24Hour), c.text);
  EXPECT_EQ(AnsiDateTimeToStr(EncodeDate(2003, 7, 4) + EncodeTime(10, 0, 0, 0), true), "2003-07-04 10:00");
}

// The digits after the point are a count of milliseconds, not a decimal fraction: ".4" is 4 ms and
// ".400" is 400 ms, which matches the way AnsiTimeToStr writes them. The marker may stand before
// or after the time in either letter case, 12 AM is hour 0, and blanks around the text are
// skipped.
TEST(StrToAnsiTime, ReadsTwelveHourFormsAndMilliseconds) {
  struct Case {
    const char* text;
    int h, m, s, ms;
  };
  const Case cases[] = {
      {"12:30 AM", 0, 30, 0, 0},  {"12:30 PM", 12, 30, 0, 0}, {"1:02:03.4", 1, 2, 3, 4},
      {"1:02:03.400", 1, 2, 3, 400}, {"7:15 pm", 19, 15, 0, 0}, {" 23:59:59 ", 23, 59, 59, 0},
      {"am 9:05", 9, 5, 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StrToAnsiTime(c.text), EncodeTime(c.h, c.m, c.s, c.ms)) << c.text;
}

TEST(AnsiDateAndTime, RoundTripThroughTheirTexts) {
  // Before 1899-12-30 a date-time is negative and its fraction still counts forward from midnight,
  // so 18:30 on 6 May 1800 is made by subtracting the time.
  for (const TDateTime value : {EncodeDate(2003, 7, 4) + EncodeTime(10, 0, 7, 250), EncodeDate(1, 1, 1),
                                EncodeDate(1800, 5, 6) - EncodeTime(18, 30, 0, 0)}) {
    EXPECT_DOUBLE_EQ(StrToAnsiDateTime(AnsiDateTimeToStr(value, true)), value);
    EXPECT_DOUBLE_EQ(StrToAnsiDateTime(AnsiDateTimeToStr(value, false)), value);
  }
}

TEST(AnsiLiteralReaders, ReportBadTextWithTheirOwnMessages) {
  struct Case {
    // The readers return different types, so each lambda below turns its result back into text to
    // fit this one signature. The write is not reached when the reader raises as expected.
    String (*read)(std::string_view);
    const char* text;
    const char* message;
  };
  const auto date = [](std::string_view t) { return AnsiDateToStr(StrToAnsiDate(t)); };
  const auto time = [](std::string_view t) { return AnsiTimeToStr(StrToAnsiTime(t), true); };
  const auto dateTime = [](std::string_view t) { return AnsiDateTimeToStr(StrToAnsiDateTime(t), true); };
  const auto boolean = [](std::string_view t) { return AnsiBooleanToStr(StrToAnsiBoolean(t)); };
  // "99:00" fails as a time, yet its message must speak of a date and time because that reader was
  // called. The "%s%d" row shows that the input is inserted as data and not taken as a format.
  const Case cases[] = {
      {date, "2003-02-30", "'2003-02-30' is not a valid date"},
      {date, "2003/02/03", "'2003/02/03' is not a valid date"},
      {date, "2003-02", "'2003-02' is not a valid date"},
      {date, "2003-07-04 10:00", "'2003-07-04 10:00' is not a valid date"},
      {date, "", "'' is not a valid date"},
      {time, "7 PM", "'7 PM' is not a valid time"},
      {time, "25:00", "'25:00' is not a valid time"},
      {time, "10:30:15.1000", "'10:30:15.1000' is not a valid time"},
      {time, "10:x", "'10:x' is not a valid time"},
      {dateTime, "2003-13-01", "'2003-13-01' is not a valid date and time"},
      {dateTime, "2003-07-04 25:00", "'2003-07-04 25:00' is not a valid date and time"},
      {dateTime, "99:00", "'99:00' is not a valid date and time"},
      {boolean, "yes", "'yes' is not a valid boolean"},
      {boolean, "%s%d", "'%s%d' is not a valid boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(RaisedMessage<qv::EConvertError>([&] { c.read(c.text); }), c.message) << c.text;
}

// A lone time falls on day 0 and a lone date gets midnight, so either part may be left out. Month
// and day may be written without leading zeros.
TEST(StrToAnsiDateTime, ReadsADateATimeOrBoth) {
  EXPECT_EQ(StrToAnsiDateTime("2003-07-04 10:00"), EncodeDate(2003, 7, 4) + EncodeTime(10, 0, 0, 0));
  EXPECT_EQ(StrToAnsiDateTime("10:00"), EncodeTime(10, 0, 0, 0));
  EXPECT_EQ(StrToAnsiDateTime("2003-07-04"), EncodeDate(2003, 7, 4));
  EXPECT_EQ(StrToAnsiDateTime("2003-07-04 10:00 PM"), EncodeDate(2003, 7, 4) + EncodeTime(22, 0, 0, 0));
  EXPECT_EQ(StrToAnsiDate("0005-2-1"), EncodeDate(5, 2, 1));
}

TEST(AnsiBooleans, AnyLetterCase) {
  EXPECT_TRUE(StrToAnsiBoolean("true"));
  EXPECT_TRUE(StrToAnsiBoolean("TRUE"));
  EXPECT_FALSE(StrToAnsiBoolean("fAlSe"));
  EXPECT_EQ(AnsiBooleanToStr(true), "True");
  EXPECT_EQ(AnsiBooleanToStr(false), "False");
}

// These settings give the point the role of thousands separator, so code that followed them would
// write "1,5" and misread "1.5". Currency units are ten-thousandths: -12345 units are -1.2345.
TEST(AnsiNumbers, UseAPointWhateverTheLocaleSeparator) {
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  EXPECT_EQ(AnsiFloatToStr(1.5L, comma), "1.5");
  EXPECT_EQ(StrToAnsiFloat("1.5", comma), 1.5L);
  EXPECT_EQ(AnsiCurrToStr(Currency::FromUnits(-12345), comma), "-1.2345");
  EXPECT_EQ(StrToAnsiCurr("-1.2345", comma), Currency::FromUnits(-12345));
  // 3041.2345 is cut to two decimals and gets no thousands separator.
  EXPECT_EQ(AnsiCurrToStrF(Currency::FromUnits(30412345), qv::TFloatFormat::ffFixed, 2, comma), "3041.23");
  EXPECT_EQ(AnsiFloatToStr(0.25L), "0.25");
  EXPECT_EQ(StrToAnsiFloat("-2.5E3"), -2500.0L);
  EXPECT_THROW(StrToAnsiFloat("1.5.1", comma), qv::EConvertError);
  EXPECT_THROW(StrToAnsiCurr("abc"), qv::EConvertError);
}

// Numbers 0 to 5 have a version text; 6, 7 and 255, the largest byte, must give an empty string
// and not raise.
TEST(VersionToStr, KnownVersionsOnly) {
  const char* expected[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "", ""};
  for (int v = 0; v < 8; ++v) EXPECT_EQ(VersionToStr(static_cast<std::uint8_t>(v)), expected[v]);
  EXPECT_EQ(VersionToStr(255), "");
}

TEST(ConvertErrorFmt, RaisesTheFormattedMessage) {
  EXPECT_EQ(RaisedMessage<qv::EConvertError>([] { ConvertErrorFmt("'%s' is bad (%d)", {"x", 3}); }), "'x' is bad (3)");
}

} // namespace
} // namespace novrix
