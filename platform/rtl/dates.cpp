/*
 * Converts between calendar fields, day numbers and `TDateTime` doubles. Encoding validates the
 * fields, builds a day number and shifts it by `DateDelta`; decoding goes back through
 * `DateTimeToTimeStamp`, which does the range check and the millisecond rounding for the date,
 * time and weekday functions alike. No state is kept here: the current instant comes from
 * `GetClock()` on each call.
 */
#include "platform/rtl/dates.h"

#include <array>
#include <cmath>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

constexpr const char* kDateEncodeError = "Invalid argument to date encode";
constexpr const char* kTimeEncodeError = "Invalid argument to time encode";
constexpr const char* kDateDecodeError = "Invalid argument to date decode";

// A 400-year cycle has 97 leap days (400 * 365 + 97). Counted from a cycle's first year, a century
// has 24 of them and a four-year group has one, in its last year.
constexpr int kDaysPer400Years = 146097;
constexpr int kDaysPer100Years = 36524;
constexpr int kDaysPer4Years = 1461;

// Row 0 is a common year and row 1 a leap year, so the result of `IsLeapYear` serves as the index.
constexpr std::array<std::array<int, 12>, 2> kMonthDays{{
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
}};

bool IsValidDate(int year, int month, int day) {
  // The month is tested before it indexes the table; the chain stops at the first failed test,
  // which keeps the lookup in bounds.
  return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= kMonthDays[IsLeapYear(year)][month - 1];
}

// Day number of a valid date; 1 January of year 1 is day 1.
std::int32_t DayNumber(int year, int month, int day) {
  const int leap = IsLeapYear(year);
  int dayOfYear = day;
  for (int m = 1; m < month; ++m) dayOfYear += kMonthDays[leap][m - 1];
  const int y = year - 1;
  // The `y` full years before this one give 365 days each plus their leap days. For 1899-12-30:
  // 692770 + 474 - 18 + 4 + 364 = 693594, which is `DateDelta`.
  return y * 365 + y / 4 - y / 100 + y / 400 + dayOfYear;
}

// The calendar date of a day number in [MinDateDay, MaxDateDay].
void SplitDayNumber(std::int32_t dayNumber, int& year, int& month, int& day) {
  int n = dayNumber - 1; // days since 0001-01-01
  const int cycles400 = n / kDaysPer400Years;
  n %= kDaysPer400Years;
  // Day 146097 has n = 146096, and 146096 / 36524 is 4 although centuries run from 0 to 3. Held at
  // 3, the day comes out as 31 December of year 400 instead of falling into year 401.
  int cycles100 = n / kDaysPer100Years;
  if (cycles100 == 4) cycles100 = 3; // the last day of a 400-year cycle
  n -= cycles100 * kDaysPer100Years;
  const int cycles4 = n / kDaysPer4Years;
  n %= kDaysPer4Years;
  // The same correction for a four-year group: its last day has n = 1460, and 1460 / 365 is 4.
  int years = n / 365;
  if (years == 4) years = 3; // the last day of a leap year
  n -= years * 365;
  year = cycles400 * 400 + cycles100 * 100 + cycles4 * 4 + years + 1;
  const int leap = IsLeapYear(year);
  month = 1;
  // Here `n` is the zero-based day of the year; what is left after the full months is the
  // zero-based day of the month.
  while (n >= kMonthDays[leap][month - 1]) {
    n -= kMonthDays[leap][month - 1];
    ++month;
  }
  day = n + 1;
}

} // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) throw EConvertError(kDateEncodeError);
  return kMonthDays[IsLeapYear(year)][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
  if (!IsValidDate(year, month, day)) return false;
  // Days before 1899-12-30 come out negative: 1899-12-29 is -1. On failure `date` keeps its old
  // value.
  date = static_cast<double>(DayNumber(year, month, day) - DateDelta);
  return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  // At most 86399999, so the sum fits an int. 06:00 is 21600000 ms, which gives 0.25.
  const int ms = ((hour * 60 + min) * 60 + sec) * 1000 + msec;
  time = static_cast<double>(ms) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) throw EConvertError(kDateEncodeError);
  return result;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime result = 0;
  if (!TryEncodeTime(hour, min, sec, msec, result)) throw EConvertError(kTimeEncodeError);
  return result;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  // The range test comes first so that the conversion to an integer below is defined.
  constexpr double kLimit = MaxDateDay + 1.0;
  if (!std::isfinite(value) || std::fabs(value) > kLimit) throw EConvertError(kDateDecodeError);
  // Rounding happens before the split, so a time within half a millisecond of midnight carries
  // into the day instead of yielding a time of 86400000.
  const auto ms = static_cast<std::int64_t>(std::llround(value * MSecsPerDay));
  // The whole part is the day, towards zero; the fraction's absolute value is the time of day.
  const std::int64_t day = DateDelta + ms / MSecsPerDay;
  // Tested again after rounding, because the limit above is symmetric around zero and far wider
  // than the valid days below it.
  if (day < MinDateDay || day > MaxDateDay) throw EConvertError(kDateDecodeError);
  TTimeStamp stamp;
  stamp.Date = static_cast<std::int32_t>(day);
  // For -1.25, ms is -108000000: the division gives day -1 and the remainder of the absolute value
  // is 21600000, or 06:00.
  stamp.Time = static_cast<std::int32_t>((ms < 0 ? -ms : ms) % MSecsPerDay);
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  if (stamp.Date < MinDateDay || stamp.Time < 0) {
    throw EConvertError("'" + std::to_string(stamp.Date) + "." + std::to_string(stamp.Time) +
                        "' is not a valid timestamp");
  }
  const double day = static_cast<double>(stamp.Date - DateDelta);
  const double fraction = static_cast<double>(stamp.Time) / MSecsPerDay;
  // Before day zero the time must push the value away from zero: day -1 at 06:00 is -1.25, not
  // -0.75.
  return day < 0 ? day - fraction : day + fraction;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  // Widened to 64 bits before multiplying; day 693594 alone is about 6e13 ms.
  return static_cast<double>(static_cast<std::int64_t>(stamp.Date) * MSecsPerDay + stamp.Time);
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  constexpr double kLimit = 2147483647.0 * MSecsPerDay;
  if (!std::isfinite(msecs) || msecs < 0 || msecs >= kLimit) {
    throw EConvertError("Invalid argument to time stamp conversion");
  }
  // Part milliseconds are cut off, not rounded. Counts below one day give day number 0, which
  // `TimeStampToDateTime` refuses.
  const auto ms = static_cast<std::int64_t>(msecs);
  TTimeStamp stamp;
  stamp.Date = static_cast<std::int32_t>(ms / MSecsPerDay);
  stamp.Time = static_cast<std::int32_t>(ms % MSecsPerDay);
  return stamp;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  SplitDayNumber(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  int ms = DateTimeToTimeStamp(value).Time;
  msec = ms % 1000;
  ms /= 1000;
  sec = ms % 60;
  ms /= 60;
  min = ms % 60;
  hour = ms / 60;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec) {
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, min, sec, msec);
}

// Day 1 is a Monday and gives 2; 1899-12-30 gives 693594 % 7 + 1 = 7, a Saturday.
int DayOfWeek(TDateTime value) { return DateTimeToTimeStamp(value).Date % 7 + 1; }

TDateTime Now() { return GetClock().Now(); }

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  // One clock reading serves both terms; two readings could straddle midnight.
  const TDateTime now = Now();
  return now - std::trunc(now);
}

} // namespace qv
