/*
 * Converts stored day numbers and millisecond counts to and from `TDateTime` by way of
 * `TTimeStamp`. Reading goes through CheckedStamp, which tests both parts in 64 bits before
 * narrowing them; writing adds no range check of its own.
 */
#include "engine/support/stored_dates.h"

#include <cmath>

#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

[[noreturn]] void RaiseInvalidStoredValue() { throw qv::EConvertError("Invalid stored date or time value"); }

qv::TTimeStamp CheckedStamp(std::int64_t day, std::int64_t msecs) {
  if (day < qv::MinDateDay || day > qv::MaxDateDay || msecs < 0 || msecs >= qv::MSecsPerDay) {
    RaiseInvalidStoredValue();
  }
  return {static_cast<std::int32_t>(msecs), static_cast<std::int32_t>(day)};
}

TDateTime FromStamp(std::int64_t day, std::int64_t msecs) { return qv::TimeStampToDateTime(CheckedStamp(day, msecs)); }

} // namespace

TDateTime StoredDateToDateTime(std::int32_t day) { return FromStamp(day, 0); }

// DateDelta is the day of date-time value 0, so the result holds just the time of day.
TDateTime StoredTimeToDateTime(std::int32_t msecs) { return FromStamp(qv::DateDelta, msecs); }

TDateTime StoredTimeStampToDateTime(double msecs) { return qv::TimeStampToDateTime(StoredTimeStampToTimeStamp(msecs)); }

qv::TTimeStamp StoredTimeStampToTimeStamp(double msecs) {
  constexpr double kLimit = (static_cast<double>(qv::MaxDateDay) + 1) * qv::MSecsPerDay;
  // Tested before rounding, since llround has no defined result for NaN, infinity or a value
  // beyond 64 bits.
  if (!std::isfinite(msecs) || msecs < 0 || msecs >= kLimit) RaiseInvalidStoredValue();
  // Rounding can carry into the next day: a value 0.25 below kLimit becomes day MaxDateDay + 1,
  // which CheckedStamp still refuses.
  const auto whole = static_cast<std::int64_t>(std::llround(msecs));
  return CheckedStamp(whole / qv::MSecsPerDay, whole % qv::MSecsPerDay);
}

std::int32_t DateTimeToStoredDate(TDateTime value) { return qv::DateTimeToTimeStamp(value).Date; }

std::int32_t DateTimeToStoredTime(TDateTime value) { return qv::DateTimeToTimeStamp(value).Time; }

double DateTimeToStoredTimeStamp(TDateTime value) { return qv::TimeStampToMSecs(qv::DateTimeToTimeStamp(value)); }

} // namespace novrix
