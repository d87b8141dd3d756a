/*
 * Checks the ISO week, weekday and day-of-year functions against a reference table and at the
 * edges of the calendar, then the whole-second difference between two date-times and the wording
 * of time intervals. Many inputs carry a time of day, because the calendar functions must depend
 * on the date alone.
 */
#include "engine/support/calendar.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

#include "engine/support/tests/iso_calendar_table.inc"

using qv::EncodeDate;
using qv::EncodeTime;

TEST(IsoCalendar, AgreesWithTheReferenceForEveryDayOf1999To2031) {
  for (const IsoYearRow& row : kIsoCalendar) {
    const TDateTime first = EncodeDate(row.year, 1, 1);
    // Each day takes three digits in the row, two for the week and one for the weekday: "537" is
    // week 53, Sunday. The length check comes first so that the loop covers the whole year and
    // stays inside the string.
    const std::size_t days = std::strlen(row.weeksAndDays) / 3;
    ASSERT_EQ(days, qv::IsLeapYear(row.year) ? 366u : 365u);
    for (std::size_t i = 0; i < days; ++i) {
      const char* entry = row.weeksAndDays + 3 * i;
      const int week = (entry[0] - '0') * 10 + (entry[1] - '0');
      const int weekDay = entry[2] - '0';
      // a time of day must not move the date
      const TDateTime value = first + static_cast<double>(i) + 0.75;
      ASSERT_EQ(ISOWeekNumber(value), week) << row.year << " day " << i + 1;
      ASSERT_EQ(ISODayOfWeek(value), weekDay) << row.year << " day " << i + 1;
      ASSERT_EQ(ISODayOfYear(value), static_cast<std::int64_t>(i + 1)) << row.year;
    }
  }
}

// 4 January 2004 is a Sunday, so its week began on 29 December 2003; 1 January 2005 is a Saturday
// and still belongs to the last week of 2004.
TEST(IsoCalendar, BeginOfYearIsTheMondayOfTheWeekWithTheFourthOfJanuary) {
  EXPECT_EQ(ISOBeginOfYear(2004), EncodeDate(2003, 12, 29));
  EXPECT_EQ(ISOBeginOfYear(2005), EncodeDate(2005, 1, 3));
  EXPECT_EQ(ISOBeginOfYear(2018), EncodeDate(2018, 1, 1));
  EXPECT_THROW(ISOBeginOfYear(0), qv::EConvertError);
  EXPECT_THROW(ISOBeginOfYear(10000), qv::EConvertError);
}

TEST(IsoCalendar, WorksAtTheEndsOfTheCalendarAndBefore1900) {
  EXPECT_EQ(ISOWeekNumber(EncodeDate(2005, 1, 1)), 53);
  EXPECT_EQ(ISOWeekNumber(EncodeDate(2005, 1, 3)), 1);
  EXPECT_EQ(ISODayOfYear(EncodeDate(2004, 12, 31)), 366);
  EXPECT_EQ(ISOWeekNumber(EncodeDate(1, 1, 1)), 1);      // a Monday
  EXPECT_EQ(ISOWeekNumber(EncodeDate(9999, 12, 31)), 52); // a Friday
  // 1899-12-29 18:00 is written -1.75: the date is the day before 1899-12-30
  EXPECT_EQ(ISODayOfWeek(-1.75), 5);
  EXPECT_EQ(ISODayOfYear(-1.75), 363);
  EXPECT_EQ(ISOWeekNumber(-1.75), 52);
  EXPECT_THROW(ISOWeekNumber(-700000.0), qv::EConvertError);
}

TEST(GetSecondsBetween, TruncatesTowardZeroInBothDirections) {
  const TDateTime a = EncodeDate(2004, 1, 1);
  // The distance from a is 86,401.999 seconds; the fraction is dropped, and the reverse call must
  // give the same number negated, not -86,402.
  const TDateTime b = EncodeDate(2004, 1, 2) + EncodeTime(0, 0, 1, 999);
  EXPECT_EQ(GetSecondsBetween(a, b), 86401);
  EXPECT_EQ(GetSecondsBetween(b, a), -86401);
  // a later day but an earlier time of day
  EXPECT_EQ(GetSecondsBetween(a + EncodeTime(0, 0, 0, 500), EncodeDate(2004, 1, 2)), 86399);
  EXPECT_EQ(GetSecondsBetween(a, a), 0);
}

// Leading zero units are left out, but every unit after the first non-zero one is written, zero or
// not. A month counts as 31 days (2,678,400 seconds), the sign is dropped, and zero seconds give
// an empty text. The smallest 32-bit value is included because its magnitude, 2,147,483,648, does
// not fit a signed 32-bit integer.
TEST(TextTimeInterval, WritesFromTheFirstNonZeroUnit) {
  struct Case {
    std::int32_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {90061, "1 Day, 1 Hour, 1 Minute, 1 Second"},
      {3600, "1 Hour, 0 Minutes, 0 Seconds"},
      {1209600, "2 Weeks, 0 Days, 0 Hours, 0 Minutes, 0 Seconds"},
      {0, ""},
      {1, "1 Second"},
      {59, "59 Seconds"},
      {2678400 + 604800 + 2, "1 Month, 1 Week, 0 Days, 0 Hours, 0 Minutes, 2 Seconds"},
      {-61, "1 Minute, 1 Second"},
      {std::numeric_limits<std::int32_t>::min(), "801 Months, 3 Weeks, 3 Days, 3 Hours, 14 Minutes, 8 Seconds"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextTimeInterval(c.seconds), c.text) << c.seconds;
}

} // namespace
} // namespace novrix
