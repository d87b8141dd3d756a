/*
 * Checks the conversion of dates, times and numbers between text laid out by a format and typed
 * values. The parsing functions raise EConvertError with a message that quotes the text, whereas
 * the Convert functions work in place on a field buffer: they read the old content, write the
 * result over it and report failure by returning false. After a failure the buffer holds a neutral
 * value, such as a zero number or empty text, and not the input. Every fixture test runs under a
 * fixed clock, because two-digit years and the current year depend on today's date.
 */
#include "engine/support/text_formats.h"

#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/support/field_types.h"
#include "engine/support/field_values.h"
#include "engine/support/stored_dates.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/tests/raised_message.h"

namespace novrix {
namespace {

using qv::EncodeDate;
using qv::EncodeTime;
using qv::testing::RaisedMessage;

// A clock standing in 2026 for the two-digit-year window.
class TextFormats : public ::testing::Test {
protected:
  // Noon on 15 March 2026. The clock must be declared before the scope object that is built from
  // it: members are constructed in this order and destroyed in reverse, so the clock outlives its
  // installation.
  qv::VirtualClock clock_{EncodeDate(2026, 3, 15) + 0.5};
  qv::ScopedClock installed_{clock_};
};

// A field buffer larger than the field itself, so that tests can look at the bytes behind it. The
// same bytes serve as text before a conversion and as a typed value after it, or the other way
// round.
struct FieldBuffer {
  std::array<std::uint8_t, 256> bytes{};
  std::span<std::uint8_t> span() { return bytes; }
  // At most 250 characters are copied into the zeroed array, so the text is terminated whatever
  // its length.
  explicit FieldBuffer(const char* text = "") { std::strncpy(reinterpret_cast<char*>(bytes.data()), text, 250); }
  String text() const { return LoadText(bytes); }
  template <typename T>
  T value() const {
    return LoadValue<T>(bytes);
  }
};

TEST_F(TextFormats, DatesFollowTheOrderAndSeparatorOfTheFormat) {
  struct Case {
    const char* text;
    const char* format;
    int window;
    int y, m, d;
  };
  // With a window of 50 the hundred years start at 2026 - 50 = 1976: 76 and 80 fall in the 1900s,
  // 03 becomes 2003. A window of 0 keeps the current century, so 99 becomes 2099. A four-digit
  // year is taken literally, so 0005 is the year 5. Blanks around the separators in the format do
  // not matter.
  const Case cases[] = {
      {"31/12/2003", "dd/mm/yyyy", 0, 2003, 12, 31}, {"2003-07-04", "yyyy-mm-dd", 0, 2003, 7, 4},
      {"12/31/2003", "M/d/yyyy", 0, 2003, 12, 31},   {"5.7.03", "d.m.yy", 50, 2003, 7, 5},
      {"5.7.80", "d.m.yy", 50, 1980, 7, 5},          {"5.7.76", "d.m.yy", 50, 1976, 7, 5},
      {"5.7.03", "d.m.yy", 0, 2003, 7, 5},           {"5.7.99", "d.m.yy", 0, 2099, 7, 5},
      {"1.2.0005", "D.M.YYYY", 50, 5, 2, 1},         {"04-07-2003", "dd - mm - yyyy", 0, 2003, 7, 4},
  };
  for (const auto& c : cases) {
    qv::TFormatSettings settings;
    settings.TwoDigitYearCenturyWindow = c.window;
    EXPECT_EQ(FormatStrToDate(c.text, c.format, settings), EncodeDate(c.y, c.m, c.d)) << c.text << " " << c.format;
  }
}

TEST_F(TextFormats, DatesThatDoNotScanRaiseTheDateMessage) {
  struct Case {
    const char* text;
    const char* format;
  };
  const Case cases[] = {
      {"31/12/2003", "mm/dd/yyyy"}, // month 31
      {"20030704", "yyyymmdd"},     // no separator: the whole text is the first part
      {"31/12", "dd/mm/yyyy"},      {"aa/12/2003", "dd/mm/yyyy"}, {"30/02/2003", "dd/mm/yyyy"},
      {"", "dd/mm/yyyy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RaisedMessage<qv::EConvertError>([&] { FormatStrToDate(c.text, c.format); }),
              "'" + String(c.text) + "' is not a valid date")
        << c.format;
  }
}

TEST_F(TextFormats, TimesFollowTheOrderSeparatorAndClockOfTheFormat) {
  struct Case {
    const char* text;
    const char* format;
    int h, m, s, ms;
  };
  // At 12 o'clock AM means hour 0 and PM hour 12. Milliseconds may follow a dot even where the
  // format has a colon, and seconds are accepted when the format does not mention them.
  const Case cases[] = {
      {"10:30 PM", "hh:mm AMPM", 22, 30, 0, 0},        {"12:05 AM", "hh:mm AMPM", 0, 5, 0, 0},
      {"12:05 pm", "hh:mm ampm", 12, 5, 0, 0},         {"10:30:15.250", "hh:mm:ss:zzz", 10, 30, 15, 250},
      {"10:30:15:250", "hh:mm:ss:zzz", 10, 30, 15, 250}, {"23.59", "hh.mm", 23, 59, 0, 0},
      {"10:30:00 PM", "hh:mm AMPM", 22, 30, 0, 0},     {"7:05", "h:mm", 7, 5, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatStrToTime(c.text, c.format), EncodeTime(c.h, c.m, c.s, c.ms)) << c.text << " " << c.format;
  }
}

TEST_F(TextFormats, TimesThatDoNotScanRaiseTheTimeMessage) {
  // An hour of 13 is rejected once an AM/PM marker asks for the 12-hour clock.
  const std::pair<const char*, const char*> cases[] = {
      {"10:30", "hh:mm:ss"}, // the seconds part is empty
      {"25:00", "hh:mm"},     {"10:xx", "hh:mm"}, {"13:00 PM", "hh:mm AMPM"},
  };
  for (const auto& [text, format] : cases) {
    // The init-captures copy the structured bindings, which a lambda could not capture directly
    // before C++20.
    EXPECT_EQ(RaisedMessage<qv::EConvertError>([&, text = text, format = format] { FormatStrToTime(text, format); }),
              "'" + String(text) + "' is not a valid time")
        << format;
  }
}

TEST_F(TextFormats, DateAndTimeSplitAtTheFirstBlank) {
  // Only the first blank separates the parts, so the blank before PM stays with the time.
  EXPECT_EQ(FormatStrToDateTime("31/12/2003 10:30 PM", "dd/mm/yyyy", "hh:mm AMPM"),
            EncodeDate(2003, 12, 31) + EncodeTime(22, 30, 0, 0));
  // before 1899-12-30 the time of day is a fraction away from zero
  EXPECT_EQ(FormatStrToDateTime("01/01/1800 06:00", "dd/mm/yyyy", "hh:mm"),
            EncodeDate(1800, 1, 1) - EncodeTime(6, 0, 0, 0));
  // With no blank, or with an empty date format, the message quotes the whole text and speaks of a
  // date and time.
  EXPECT_EQ(RaisedMessage<qv::EConvertError>([] { FormatStrToDateTime("31/12/2003", "dd/mm/yyyy", "hh:mm"); }),
            "'31/12/2003' is not a valid date and time");
  EXPECT_EQ(RaisedMessage<qv::EConvertError>([] { FormatStrToDateTime("31/12/2003 10:30", "", "hh:mm"); }),
            "'31/12/2003 10:30' is not a valid date and time");
  // the parts' own messages pass through
  EXPECT_EQ(RaisedMessage<qv::EConvertError>([] { FormatStrToDateTime("31/13/2003 10:30", "dd/mm/yyyy", "hh:mm"); }),
            "'31/13/2003' is not a valid date");
}

TEST_F(TextFormats, FormattedTextBecomesStoredValuesInPlace) {
  FieldBuffer date("31/12/2003");
  EXPECT_TRUE(ConvertFormatToDateTime(date.span(), kFieldDate, "dd/mm/yyyy", "hh:mm"));
  EXPECT_EQ(date.value<std::int32_t>(), DateTimeToStoredDate(EncodeDate(2003, 12, 31)));
  // The stored date takes bytes 0 to 3; byte 4 held the '2' of the month.
  EXPECT_EQ(date.bytes[4], 0); // the rest of the text is cleared

  FieldBuffer time("10:30 PM");
  EXPECT_TRUE(ConvertFormatToDateTime(time.span(), kFieldTime, "dd/mm/yyyy", "hh:mm AMPM"));
  // Times are stored as milliseconds since midnight: 1350 minutes times 60000 is 81000000.
  EXPECT_EQ(time.value<std::int32_t>(), (22 * 60 + 30) * 60000);

  FieldBuffer stamp("31/12/2003 10:30");
  EXPECT_TRUE(ConvertFormatToDateTime(stamp.span(), kFieldTimeStamp, "dd/mm/yyyy", "hh:mm"));
  // A time stamp is a double counting milliseconds: day number 731580 times 86400000, plus
  // 37800000 for 10:30.
  EXPECT_EQ(stamp.value<double>(), 731580.0 * 86400000 + 37800000);

  FieldBuffer bad("31/13/2003");
  EXPECT_FALSE(ConvertFormatToDateTime(bad.span(), kFieldDate, "dd/mm/yyyy", "hh:mm"));
  // A failed date conversion leaves DateDelta, the day number of 1899-12-30, not the old text and
  // not 0.
  EXPECT_EQ(bad.value<std::int32_t>(), qv::DateDelta);

  FieldBuffer other("text");
  // A type that is neither date nor time succeeds, yet its text is cleared.
  // ConvertStringToDateTime below leaves such a field alone.
  EXPECT_TRUE(ConvertFormatToDateTime(other.span(), kFieldString, "dd/mm/yyyy", "hh:mm"));
  EXPECT_EQ(other.text(), "");
}

TEST_F(TextFormats, StoredValuesBecomeFormattedText) {
  FieldBuffer time;
  // 45000000 ms is 12.5 hours. In the time format mm after hh means minutes.
  StoreValue(time.span(), std::int32_t{45000000});
  EXPECT_TRUE(ConvertDateTimeToFormat(time.span(), kFieldTime, "dd/mm/yyyy", "hh:mm"));
  EXPECT_EQ(time.text(), "12:30");

  FieldBuffer stamp;
  // The extra 0.4 ms must not show in the text, which ends in .000.
  StoreValue(stamp.span(), 731580.0 * 86400000 + 37800000.4);
  EXPECT_TRUE(ConvertDateTimeToFormat(stamp.span(), kFieldTimeStamp, "yyyy-mm-dd", "hh:nn:ss.zzz"));
  EXPECT_EQ(stamp.text(), "2003-12-31 10:30:00.000");

  FieldBuffer date;
  StoreValue(date.span(), DateTimeToStoredDate(EncodeDate(2003, 7, 4)));
  qv::TFormatSettings dots;
  // The slash in a format stands for the DateSeparator of the settings, so d/m/yyyy prints dots
  // here.
  dots.DateSeparator = '.';
  EXPECT_TRUE(ConvertDateTimeToFormat(date.span(), kFieldDate, "d/m/yyyy", "hh:mm", dots));
  EXPECT_EQ(date.text(), "4.7.2003");
}

TEST_F(TextFormats, CorruptStoredValuesAndOverlongTextsGiveFalseAndEmptyText) {
  struct Case {
    std::uint8_t type;
    double storedAsDouble;
    std::int32_t storedAsInt;
  };
  // Each value lies just outside its range or is not a usable number. A day has milliseconds 0 to
  // 86399999, and day numbers run from 1 to 3652059, which is 9999-12-31.
  const Case cases[] = {
      {kFieldTime, 0, -1},       {kFieldTime, 0, 86400000}, {kFieldDate, 0, 0},
      {kFieldDate, 0, 3652060},  {kFieldTimeStamp, -1, 0},  {kFieldTimeStamp, 1e300, 0},
      {kFieldTimeStamp, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    FieldBuffer buffer;
    // The value must be written with the width the field type is read with: a double for time
    // stamps, 32 bits for dates and times.
    if (c.type == kFieldTimeStamp) StoreValue(buffer.span(), c.storedAsDouble);
    else StoreValue(buffer.span(), c.storedAsInt);
    EXPECT_FALSE(ConvertDateTimeToFormat(buffer.span(), c.type, "yyyy-mm-dd", "hh:mm")) << int(c.type);
    EXPECT_EQ(buffer.text(), "");
  }
  FieldBuffer date;
  StoreValue(date.span(), DateTimeToStoredDate(EncodeDate(2003, 7, 4)));
  // The quoted literal makes a text of 4 + 250 = 254 characters, too long for the field. It is
  // refused as a whole rather than cut.
  EXPECT_FALSE(ConvertDateTimeToFormat(date.span(), kFieldDate, "yyyy'" + String(250, 'x') + "'", ""));
  EXPECT_EQ(date.text(), "");
}

TEST_F(TextFormats, AnsiLiteralsBecomeStoredValuesOverTheText) {
  FieldBuffer date("2003-07-04");
  EXPECT_TRUE(ConvertStringToDateTime(date.span(), kFieldDate));
  EXPECT_EQ(date.value<std::int32_t>(), DateTimeToStoredDate(EncodeDate(2003, 7, 4)));

  // The digits after the dot count as whole milliseconds, so .4 is 4 ms and not 400.
  FieldBuffer time("1:02:03.4 PM");
  EXPECT_TRUE(ConvertStringToDateTime(time.span(), kFieldTime));
  EXPECT_EQ(time.value<std::int32_t>(), ((13 * 60 + 2) * 60 + 3) * 1000 + 4);

  FieldBuffer stamp("2003-07-04 10:00");
  EXPECT_TRUE(ConvertStringToDateTime(stamp.span(), kFieldTimeStamp));
  EXPECT_EQ(stamp.value<double>(), DateTimeToStoredTimeStamp(EncodeDate(2003, 7, 4) + EncodeTime(10, 0, 0, 0)));

  FieldBuffer bad("2003-02-30");
  EXPECT_FALSE(ConvertStringToDateTime(bad.span(), kFieldDate));
  EXPECT_EQ(bad.value<std::int32_t>(), qv::DateDelta);

  FieldBuffer text("2003-07-04");
  EXPECT_TRUE(ConvertStringToDateTime(text.span(), kFieldString));
  EXPECT_EQ(text.text(), "2003-07-04");
}

TEST_F(TextFormats, UnterminatedTextIsReadOnlyWithinTheField) {
  // All 251 bytes of the field are digits with no terminator, giving a number of 251 digits, about
  // 1.11e250. Reading one byte further would meet an 'x' and spoil the number.
  FieldBuffer buffer;
  std::fill(buffer.bytes.begin(), buffer.bytes.begin() + 251, std::uint8_t{'1'});
  std::fill(buffer.bytes.begin() + 251, buffer.bytes.end(), std::uint8_t{'x'});
  EXPECT_TRUE(ConvertFormatToNumber(buffer.span(), kFieldFloat, 0, '.'));
  EXPECT_DOUBLE_EQ(buffer.value<double>(), 1.1111111111111111e250);
  EXPECT_EQ(buffer.bytes[251], 'x'); // beyond the field: neither read nor written
  std::array<std::uint8_t, 100> shortBuffer{};
  // A buffer shorter than the field is refused.
  EXPECT_FALSE(ConvertFormatToNumber(shortBuffer, kFieldFloat, 0, '.'));
}

TEST_F(TextFormats, NumbersUseTheGivenSeparator) {
  FieldBuffer half("1,5");
  EXPECT_TRUE(ConvertFormatToNumber(half.span(), kFieldFloat, 0, ','));
  EXPECT_EQ(half.value<double>(), 1.5);

  FieldBuffer bad("abc");
  EXPECT_FALSE(ConvertFormatToNumber(bad.span(), kFieldFloat, 0, ','));
  EXPECT_EQ(bad.value<double>(), 0.0);

  // 1e400 is beyond the range of a double; it counts as a failure and stores 0, not infinity.
  FieldBuffer huge("1e400");
  EXPECT_FALSE(ConvertFormatToNumber(huge.span(), kFieldFloat, 0, '.'));
  EXPECT_EQ(huge.value<double>(), 0.0);

  // 12.345 is a tie at two places and rounds up to 12.35. The same buffer is then turned back into
  // text, so the second call depends on the first.
  FieldBuffer money("12,345");
  EXPECT_TRUE(ConvertFormatToNumber(money.span(), kFieldBCD, 2, ','));
  EXPECT_EQ(qv::BcdToStr(money.value<qv::TBcd>()), "12.35");
  EXPECT_TRUE(ConvertNumberToFormat(money.span(), kFieldBCD, ','));
  EXPECT_EQ(money.text(), "12,35");

  // A second separator makes the number invalid, and the field then holds a zero BCD.
  FieldBuffer badMoney("1,2,3");
  EXPECT_FALSE(ConvertFormatToNumber(badMoney.span(), kFieldBCD, 2, ','));
  EXPECT_EQ(qv::TBCDToCurr(badMoney.value<qv::TBcd>()), Currency());

  FieldBuffer value;
  StoreValue(value.span(), -0.25);
  EXPECT_TRUE(ConvertNumberToFormat(value.span(), kFieldFloat, ','));
  EXPECT_EQ(value.text(), "-0,25");

  FieldBuffer nan;
  StoreValue(nan.span(), std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(ConvertNumberToFormat(nan.span(), kFieldFloat, '.'));
  EXPECT_EQ(nan.text(), "");

  FieldBuffer corruptBcd;
  corruptBcd.bytes[0] = 99; // precision above 64
  EXPECT_FALSE(ConvertNumberToFormat(corruptBcd.span(), kFieldBCD, '.'));

  FieldBuffer text("keep");
  EXPECT_TRUE(ConvertNumberToFormat(text.span(), kFieldString, ','));
  EXPECT_EQ(text.text(), "keep");
}

TEST_F(TextFormats, SeparatorExchangeAndCurrentYear) {
  qv::TFormatSettings comma;
  comma.DecimalSeparator = ',';
  // The separator passed as an argument wins over the one in the settings: the text uses ';'
  // although the settings say ','.
  EXPECT_EQ(FormatStrToFloat("2;5", ';', comma), 2.5L);
  EXPECT_EQ(FormatStrToCurr("2;5", ';', comma), Currency::FromUnits(25000));
  EXPECT_EQ(FloatToFormatStr(2.5L, ';', comma), "2;5");
  EXPECT_EQ(CurrToFormatStr(Currency::FromUnits(25000), ';', comma), "2;5");
  // The year comes from the clock the fixture installs.
  EXPECT_EQ(GetCurrentYear(), 2026);
}

} // namespace
} // namespace novrix
