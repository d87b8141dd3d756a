#include "engine/support/calendar.h"

#include <cmath>
#include <cstdlib>

#include "platform/rtl/dates.h"
#include "platform/rtl/strings.h"

namespace novrix {
namespace {

// Day counts on the date-time scale (0 = 1899-12-30) for any year 0 to 10000, so that the ISO week of a date in the
// first or last year of the calendar can look at the year before or after it.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  constexpr std::int64_t kUnixToDateTime = 25569; // 1970-01-01 on the date-time scale
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + kUnixToDateTime;
}

// 1 Monday ... 7 Sunday of a day count on the date-time scale (day 0, 1899-12-30, was a Saturday).
int IsoWeekDayOfDays(std::int64_t days) {
  const std::int64_t mondayBased = ((days + 5) % 7 + 7) % 7; // 0 = Monday
  return static_cast<int>(mondayBased) + 1;
}

std::int64_t BeginOfIsoYearDays(std::int64_t year) {
  std::int64_t d = DaysFromCivil(year, 1, 1);
  while (IsoWeekDayOfDays(d) != 1) ++d;
  if (DaysFromCivil(year, 1, 4) < d) d -= 7;
  return d;
}

std::int64_t WholeDays(TDateTime value) { return static_cast<std::int64_t>(std::trunc(value)); }

} // namespace

int ISODayOfWeek(TDateTime value) {
  const int sundayBased = qv::DayOfWeek(value); // 1 Sunday ... 7 Saturday
  return sundayBased == 1 ? 7 : sundayBased - 1;
}

std::int64_t ISODayOfYear(TDateTime value) {
  int year = 0, month = 0, day = 0;
  qv::DecodeDate(value, year, month, day);
  return WholeDays(value) - WholeDays(qv::EncodeDate(year, 1, 1)) + 1;
}

TDateTime ISOBeginOfYear(std::uint16_t year) {
  qv::EncodeDate(year, 1, 1); // raises for a year outside 1..9999
  return static_cast<TDateTime>(BeginOfIsoYearDays(year));
}

std::uint16_t ISOWeekNumber(TDateTime value) {
  int year = 0, month = 0, day = 0;
  qv::DecodeDate(value, year, month, day);
  const std::int64_t date = WholeDays(value);
  const std::int64_t next = BeginOfIsoYearDays(year + 1);
  const std::int64_t current = BeginOfIsoYearDays(year);
  const std::int64_t start = date >= next ? next : date >= current ? current : BeginOfIsoYearDays(year - 1);
  const std::int64_t n = date - start + 1;
  return static_cast<std::uint16_t>(n / 7 + (n % 7 != 0 ? 1 : 0));
}

std::int64_t GetSecondsBetween(TDateTime first, TDateTime second) {
  const qv::TTimeStamp a = qv::DateTimeToTimeStamp(first);
  const qv::TTimeStamp b = qv::DateTimeToTimeStamp(second);
  const std::int64_t ms = (static_cast<std::int64_t>(b.Date) - a.Date) * qv::MSecsPerDay +
                          (static_cast<std::int64_t>(b.Time) - a.Time);
  return ms / 1000;
}

String TextTimeInterval(std::int32_t seconds) {
  struct Unit {
    const char* name;
    std::int64_t length;
  };
  static constexpr Unit kUnits[] = {{"Month", 2678400}, {"Week", 604800}, {"Day", 86400},
                                    {"Hour", 3600},     {"Minute", 60},    {"Second", 1}};
  std::int64_t rest = std::llabs(static_cast<std::int64_t>(seconds));
  String text;
  for (const Unit& unit : kUnits) {
    const std::int64_t count = rest / unit.length;
    rest %= unit.length;
    if (text.empty() && count == 0) continue;
    if (!text.empty()) text += ", ";
    text += qv::IntToStr(count) + " " + unit.name + (count != 1 ? "s" : "");
  }
  return text;
}

} // namespace novrix
