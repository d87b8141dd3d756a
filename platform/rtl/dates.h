// Calendar arithmetic on `TDateTime` values and on time stamps.
//
// A `TDateTime` counts days since 1899-12-30 00:00. Before that day the value is negative with the sign convention
// of the date-time double: the whole part is the day and the absolute value of the fraction is the time of day, so
// -1.25 is 1899-12-29 06:00 (not 18:00). Only the proleptic Gregorian years 1 to 9999 exist; every routine that takes
// a date, a time or a date-time value checks it and raises `EConvertError` for one outside that range (also for NaN
// and infinities), so no caller ever sees a wrapped or undefined result.
//
// A `TTimeStamp` is the same instant as a day number (1 January of year 1 is day 1; 1899-12-30 is day 693594) and
// the milliseconds of that day. Conversions to a time stamp round to the nearest millisecond, which may carry into
// the next day.
//
// Everything here is a pure function except Now/Date/Time, which read the process clock (clock.h). All functions
// may be called from any thread.
#pragma once

#include <cstdint>

#include "platform/rtl/clock.h"

namespace qv {

struct TTimeStamp {
  std::int32_t Time = 0; // milliseconds since midnight
  std::int32_t Date = 0; // day number, 1 January of year 1 = day 1
};

constexpr std::int32_t MSecsPerDay = 86400000;
// The day number of TDateTime 0.0 (1899-12-30).
constexpr std::int32_t DateDelta = 693594;
constexpr std::int32_t MinDateDay = 1;        // 0001-01-01
constexpr std::int32_t MaxDateDay = 3652059;  // 9999-12-31

bool IsLeapYear(int year);
// Raises EConvertError when the year or month is out of range.
int DaysInMonth(int year, int month);

// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode" on impossible values.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& date);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);

// Raise EConvertError when the value is not a date-time of years 1 to 9999.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// The process clock's local date and time, its date (midnight) and its time of day.
TDateTime Now();
TDateTime Date();
TDateTime Time();

TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Raises EConvertError "'<date>.<time>' is not a valid timestamp" for a day number below 1 or negative milliseconds.
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
// Day number times MSecsPerDay plus the milliseconds, as the engine stores timestamps.
double TimeStampToMSecs(const TTimeStamp& stamp);
// The inverse of TimeStampToMSecs; raises EConvertError for NaN, negative or too large counts.
TTimeStamp MSecsToTimeStamp(double msecs);

} // namespace qv
