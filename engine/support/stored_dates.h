// The stored forms of date, time and timestamp field values and their conversion to and from `TDateTime`:
// a date is a signed 32-bit day number (1 January of year 1 is day 1, 1899-12-30 is day 693594), a time a signed
// 32-bit count of milliseconds since midnight, a timestamp a double holding day number * 86,400,000 + milliseconds.
//
// Stored values come from record buffers and files and are untrusted: a day outside the years 1 to 9999, a time
// outside 0 to 86,399,999 milliseconds and a timestamp that is no such count raise `qv::EConvertError`.
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>

#include "platform/rtl/clock.h"
#include "platform/rtl/dates.h"

namespace novrix {

using qv::TDateTime;

TDateTime StoredDateToDateTime(std::int32_t day);
// The time of day on 1899-12-30 (date-time value 0).
TDateTime StoredTimeToDateTime(std::int32_t msecs);
// Rounded to whole milliseconds first.
TDateTime StoredTimeStampToDateTime(double msecs);
// The day number and the milliseconds of the day of a stored timestamp, rounded to whole milliseconds.
qv::TTimeStamp StoredTimeStampToTimeStamp(double msecs);

std::int32_t DateTimeToStoredDate(TDateTime value);
std::int32_t DateTimeToStoredTime(TDateTime value);
double DateTimeToStoredTimeStamp(TDateTime value);

} // namespace novrix
