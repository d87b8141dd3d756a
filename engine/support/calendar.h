// ISO 8601 week and day numbers (EXTRACT of weeks and week days), the seconds between two date-times and the
// text of a time interval.
//
// Values are the run-time library's `TDateTime` (days since 1899-12-30); a value outside the years 1 to 9999 raises
// `qv::EConvertError` as the library's date routines do. Pure functions: no clock is read.
// Any thread may call them.
#pragma once

#include <cstdint>

#include "platform/rtl/clock.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;
using qv::TDateTime;

// 1 Monday ... 7 Sunday.
int ISODayOfWeek(TDateTime value);
// The day of the value's calendar year, from 1.
std::int64_t ISODayOfYear(TDateTime value);
// The Monday of the week that holds 4 January of the year (the first day of ISO week 1), at midnight.
TDateTime ISOBeginOfYear(std::uint16_t year);
// 1 to 53. The first days of January may belong to the last week of the year before, and the last days of December
// to week 1 of the next year.
std::uint16_t ISOWeekNumber(TDateTime value);

// Whole seconds from the first instant to the second, truncated toward zero (negative when the second is earlier).
std::int64_t GetSecondsBetween(TDateTime first, TDateTime second);

// The interval split into months of 31 days, weeks, days, hours, minutes and seconds, written from the first
// non-zero unit on: "1 Day, 1 Hour, 1 Minute, 1 Second", "1 Hour, 0 Minutes, 0 Seconds"; empty for 0. A negative
// interval is written by its length.
String TextTimeInterval(std::int32_t seconds);

} // namespace novrix
