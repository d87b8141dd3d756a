// Date and time text: writing `TDateTime` values with format patterns and reading them back in the locale's form.
//
// FormatDateTime patterns are read left to right; letters are tokens in either case:
//   d dd        day of the month without / with a leading zero      ddd dddd    short / long day name
//   ddddd       the short date format                               dddddd      the long date format
//   m mm        month without / with a leading zero (minutes when the letter follows an h or hh token)
//   mmm mmmm    short / long month name                             yy yyyy     two-digit / four-digit year
//   h hh        hour (12-hour when an am/pm form follows before the next h)
//   n nn        minutes       s ss       seconds       z zzz       milliseconds without / with leading zeros
//   am/pm a/p   "am"/"pm" or "a"/"p" in the letter case written in the pattern
//   ampm        the locale's AM or PM text
//   c           short date format, then a blank and the long time format unless the time is exactly midnight
//   t tt        the short / long time format
//   /  :        the locale's date / time separator
//   "..." '...' literal text; every other character is copied.
// The formats that tokens refer to (c, t, ddddd ...) are expanded one level deep; tokens inside them that would
// expand again write nothing, so a settings record whose formats refer to each other cannot recurse.
//
// Reading (StrToDate, StrToTime, StrToDateTime) looks at numbers and separators only: the order of day, month and
// year is that of the numeric d, m and y fields of the short date format, a year of at most two digits is widened
// with `TwoDigitYearCenturyWindow` against the clock's current year, a missing year is the current year, and a time
// may carry an AM/PM text before or after it. A day name in front of the date is skipped when the short date
// format shows one. Failures raise `EConvertError` with "'<text>' is not a valid date" (time, date and time); the
// Try forms return false instead and leave their result alone.
//
// Every function is pure apart from reading the clock for the current year; each has an overload taking the
// settings record and one reading the process defaults (format_settings.h). Any thread may call them.
#pragma once

#include <string_view>

#include "platform/rtl/dates.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_type.h"

namespace qv {

// Raises EConvertError when the value is not a date-time of years 1 to 9999.
String FormatDateTime(std::string_view format, TDateTime value);
String FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings);

// The short date format, the long time format, and "c".
String DateToStr(TDateTime value);
String DateToStr(TDateTime value, const TFormatSettings& settings);
String TimeToStr(TDateTime value);
String TimeToStr(TDateTime value, const TFormatSettings& settings);
String DateTimeToStr(TDateTime value);
String DateTimeToStr(TDateTime value, const TFormatSettings& settings);

TDateTime StrToDate(std::string_view text);
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings);
TDateTime StrToTime(std::string_view text);
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings);
// A date, a date followed by a time, or a time alone.
TDateTime StrToDateTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings);

bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);
bool TryStrToDateTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings);

} // namespace qv
