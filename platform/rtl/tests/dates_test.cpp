/*
 * Exercises the conversions between calendar fields, TDateTime values and TTimeStamp records. A
 * TDateTime holds whole days from 30 December 1899 and the time of day as a fraction, while a
 * TTimeStamp numbers days from 1 January of year 1, so the two day counts differ by 693594.
 * Results are compared with a fixed table and by encoding decoded values again. Rejected dates and
 * times are tried through the Try form, which returns false, and through the raising form. The
 * last test installs its own clock, so the real time plays no part there.
 */
#include "platform/rtl/dates.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

struct CalendarCase {
  int year, month, day;
  std::int32_t ordinal; // Python's date(year, month, day).toordinal()
  int dayOfWeek;        // 1 = Sunday
};

// Century and leap-year boundaries across the whole range; expected values computed with Python's datetime.
constexpr CalendarCase kCalendar[] = {
    {1, 1, 1, 1, 2},           {1, 12, 31, 365, 2},         {4, 2, 29, 1155, 1},
    {100, 2, 28, 36218, 1},    {100, 3, 1, 36219, 2},       {400, 2, 29, 145791, 3},
    {1582, 10, 15, 577736, 6}, {1752, 9, 14, 639797, 5},    {1899, 12, 30, 693594, 7},
    {1900, 2, 28, 693654, 4},  {1900, 3, 1, 693655, 5},     {1970, 1, 1, 719163, 5},
    {2000, 2, 29, 730179, 3},  {2001, 2, 3, 730519, 7},     {2004, 2, 29, 731640, 1},
    {2100, 3, 1, 766704, 2},   {2400, 12, 31, 876582, 1},   {4321, 6, 15, 1578013, 4},
    {9999, 12, 31, 3652059, 6},
};

TEST(Dates, DayNumbersMatchTheProlepticGregorianOrdinal) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  for (const auto& c : kCalendar) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    const TDateTime date = EncodeDate(c.year, c.month, c.day);
    // Ordinal 693594 is 30 December 1899, the zero of TDateTime: 1 January 1970 has ordinal 719163
    // and encodes to 25569.
    EXPECT_EQ(date, c.ordinal - 693594.0);
    EXPECT_EQ(DateTimeToTimeStamp(date).Date, c.ordinal);
    EXPECT_EQ(DayOfWeek(date), c.dayOfWeek);
    // A time of day, also on negative values, leaves the date alone.
    const TDateTime withTime = date < 0 ? date - 0.75 : date + 0.75;
    int y = 0, m = 0, d = 0;
    DecodeDate(withTime, y, m, d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    // Three quarters of a day are 64800000 milliseconds. On a negative date the time had to be
    // subtracted, since it is read from the size of the fraction: adding 0.75 to -5.0 would give
    // -4.25, which is 06:00 on the following day.
    EXPECT_EQ(DateTimeToTimeStamp(withTime).Time, 18 * 3600000);
  }
}

TEST(Dates, EveryDayNumberDecodesToADateThatEncodesBack) {
  for (std::int32_t n = MinDateDay; n <= MaxDateDay; ++n) {
    int y = 0, m = 0, d = 0;
    DecodeDate(n - 693594.0, y, m, d);
    TDateTime back = 0;
    // ASSERT ends the test at the first day that fails; with EXPECT a single fault could be
    // reported again for each remaining day.
    ASSERT_TRUE(TryEncodeDate(y, m, d, back)) << n;
    ASSERT_EQ(back, n - 693594.0) << n;
  }
}

TEST(Dates, ImpossibleDatesRaise) {
  // The year 70000 would become 4464, a valid year, if it were cut to 16 bits, so the range check
  // has to see the full int.
  const int cases[][3] = {{2001, 2, 29}, {2001, 2, 30}, {2000, 2, 30}, {1900, 2, 29}, {2001, 4, 31},
                          {2001, 1, 32}, {2001, 1, 0},  {2001, 0, 1},  {2001, 13, 1}, {0, 1, 1},
                          {10000, 1, 1}, {-1, 1, 1},    {2001, -1, 1}, {70000, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << "-" << c[1] << "-" << c[2]);
    TDateTime out = 123.0;
    EXPECT_FALSE(TryEncodeDate(c[0], c[1], c[2], out));
    // A failed Try call leaves the output as it was, which 123.0 makes visible.
    EXPECT_EQ(out, 123.0);
    try {
      EncodeDate(c[0], c[1], c[2]);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
}

TEST(Dates, TimesEncodeToFractionsAndImpossibleTimesRaise) {
  EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0.0);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / 86400000.0);
  int h = 0, n = 0, s = 0, ms = 0;
  DecodeTime(EncodeTime(13, 5, 7, 250), h, n, s, ms);
  EXPECT_EQ((std::array{h, n, s, ms}), (std::array{13, 5, 7, 250}));

  const int bad[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000},
                        {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, -1}};
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << b[0] << ":" << b[1] << ":" << b[2] << "." << b[3]);
    TDateTime out = 0;
    EXPECT_FALSE(TryEncodeTime(b[0], b[1], b[2], b[3], out));
    try {
      EncodeTime(b[0], b[1], b[2], b[3]);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
  }
}

TEST(Dates, NegativeValuesKeepTheTimeInTheFractionsMagnitude) {
  struct Case {
    TDateTime value;
    int year, month, day, hour, min;
  };
  // The whole part is cut toward zero and the size of the fraction is the time: -1.25 is day -1,
  // 29 December, at 06:00. Both -0.5 and 0.5 therefore mean noon on 30 December.
  const Case cases[] = {
      {-1.25, 1899, 12, 29, 6, 0},       {-0.5, 1899, 12, 30, 12, 0},      {-2.0, 1899, 12, 28, 0, 0},
      {0.75, 1899, 12, 30, 18, 0},       {-693593.0, 1, 1, 1, 0, 0},       {-693593.5, 1, 1, 1, 12, 0},
      {1.0 - 1e-10, 1899, 12, 31, 0, 0}, // rounds to the next midnight
      {2958465.999, 9999, 12, 31, 23, 58},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(c.value, y, mo, d, h, mi, s, ms);
    EXPECT_EQ((std::array{y, mo, d, h, mi}), (std::array{c.year, c.month, c.day, c.hour, c.min}));
  }
  const TTimeStamp stamp = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(stamp.Date, 693593);
  EXPECT_EQ(stamp.Time, 6 * 3600000);
  EXPECT_EQ(TimeStampToDateTime(stamp), -1.25);
}

TEST(Dates, ValuesOutsideTheCalendarRaiseInsteadOfDecoding) {
  const double inf = std::numeric_limits<double>::infinity();
  // 2958466.0 and -693594.0 are the first days past either end of the calendar, and 9.3e18 is
  // above the largest signed 64-bit integer. NaN fails both < and >, so a range check has to
  // reject it on purpose.
  const TDateTime bad[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300, 2958466.0,
                           -693594.0, 9.3e18};
  for (TDateTime value : bad) {
    SCOPED_TRACE(value);
    int y = 0, m = 0, d = 0;
    EXPECT_THROW(DecodeDate(value, y, m, d), EConvertError);
    EXPECT_THROW(DecodeTime(value, y, m, d, d), EConvertError);
    EXPECT_THROW(DayOfWeek(value), EConvertError);
    EXPECT_THROW(DateTimeToTimeStamp(value), EConvertError);
  }
}

TEST(Dates, TimeStampsCountMillisecondsFromDayOne) {
  const TTimeStamp stamp = DateTimeToTimeStamp(EncodeDate(2001, 2, 3) + EncodeTime(12, 30, 0, 5));
  EXPECT_EQ(stamp.Date, 730519);
  EXPECT_EQ(stamp.Time, 45000005);
  const double msecs = TimeStampToMSecs(stamp);
  // About 6.3e13, far below 2^53, so the double holds the millisecond count exactly and can be
  // compared for equality.
  EXPECT_EQ(msecs, 730519.0 * 86400000.0 + 45000005.0);
  const TTimeStamp back = MSecsToTimeStamp(msecs);
  EXPECT_EQ(back.Date, stamp.Date);
  EXPECT_EQ(back.Time, stamp.Time);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(back), EncodeDate(2001, 2, 3) + EncodeTime(12, 30, 0, 5));
  EXPECT_EQ(TimeStampToDateTime({0, 693594}), 0.0);

  for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(), 1e30}) {
    EXPECT_THROW(MSecsToTimeStamp(bad), EConvertError) << bad;
  }
  try {
    TimeStampToDateTime({5, 0});
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    // Time is the first field and Date the second, and the message prints them as Date.Time, so
    // {5, 0} appears as 0.5.
    EXPECT_EQ(e.Message(), "'0.5' is not a valid timestamp");
  }
  EXPECT_THROW(TimeStampToDateTime({-1, 1}), EConvertError);
}

TEST(Dates, LeapYearsAndMonthLengths) {
  const struct {
    int year;
    bool leap;
  } years[] = {{1, false}, {4, true}, {100, false}, {400, true}, {1900, false}, {2000, true}, {2023, false}};
  for (const auto& y : years) {
    EXPECT_EQ(IsLeapYear(y.year), y.leap) << y.year;
    EXPECT_EQ(DaysInMonth(y.year, 2), y.leap ? 29 : 28) << y.year;
  }
  EXPECT_EQ(DaysInMonth(2001, 4), 30);
  EXPECT_EQ(DaysInMonth(2001, 12), 31);
  EXPECT_THROW(DaysInMonth(2001, 13), EConvertError);
  EXPECT_THROW(DaysInMonth(0, 1), EConvertError);
}

TEST(Dates, NowDateAndTimeComeFromTheProcessClock) {
  VirtualClock clock(EncodeDate(2001, 2, 3) + EncodeTime(18, 0, 0, 0));
  // Declared after clock, so it is destroyed first and never outlives the clock it was given.
  ScopedClock installed(clock);
  EXPECT_EQ(Now(), EncodeDate(2001, 2, 3) + 0.75);
  EXPECT_EQ(Date(), EncodeDate(2001, 2, 3));
  EXPECT_EQ(Time(), 0.75);
}

} // namespace
} // namespace qv
