// The ANSI literal form: the locale-independent text of constants in SQL statements, field defaults, minimum and
// maximum values and CAST. Dates are year-month-day with "-" (the year at least four digits), times are
// hours:minutes[:seconds[.milliseconds]] with an optional AM or PM, a timestamp is a date, a blank and a time,
// booleans are words and numbers use "." as the decimal separator.
//
// Texts are untrusted. Readers raise `qv::EConvertError`, with the engine's messages for dates, times, timestamps
// and booleans ("'<text>' is not a valid date" ...) and the run-time library's messages for numbers; writers raise
// it only for a date-time outside the years 1 to 9999.
//
// The number routines replace the decimal separator of the format settings they are given (the process defaults
// when none are given) by "." and back. Pure functions otherwise; any thread may call them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/rtl/clock.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/format.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_type.h"
#include "platform/rtl/strings.h"

namespace novrix {

using qv::Currency;
using qv::Extended;
using qv::String;
using qv::TDateTime;
using qv::TFormatSettings;

// 4 July 2003 -> "2003-07-04"; 1 February of year 5 -> "0005-02-01".
String AnsiDateToStr(TDateTime value);
// 13:05:00 -> "13:05" (24-hour) or "01:05 PM"; seconds only when not 0, ".<milliseconds>" (no leading zeros) only
// when the seconds and the milliseconds are not 0: "10:00:07.250".
String AnsiTimeToStr(TDateTime value, bool use24Hour);
String AnsiDateTimeToStr(TDateTime value, bool use24Hour);

// Three integers around two "-"; the date part only.
TDateTime StrToAnsiDate(std::string_view text);
// The time part only. "AM" or "PM" anywhere in the text selects the 12-hour clock (12 AM is hour 0); a fraction
// after the seconds is a count of milliseconds ("1:02:03.4" is 4 milliseconds).
TDateTime StrToAnsiTime(std::string_view text);
// A date, a blank and a time; a text with ":" and no blank is a time alone; otherwise a date alone. Every failure
// raises the date-and-time message.
TDateTime StrToAnsiDateTime(std::string_view text);

String AnsiBooleanToStr(bool value);
// "TRUE" or "FALSE" in any letter case.
bool StrToAnsiBoolean(std::string_view text);

String AnsiFloatToStr(Extended value);
String AnsiFloatToStr(Extended value, const TFormatSettings& settings);
Extended StrToAnsiFloat(std::string_view text);
Extended StrToAnsiFloat(std::string_view text, const TFormatSettings& settings);
String AnsiCurrToStr(Currency value);
String AnsiCurrToStr(Currency value, const TFormatSettings& settings);
String AnsiCurrToStrF(Currency value, qv::TFloatFormat format, int digits);
String AnsiCurrToStrF(Currency value, qv::TFloatFormat format, int digits, const TFormatSettings& settings);
Currency StrToAnsiCurr(std::string_view text);
Currency StrToAnsiCurr(std::string_view text, const TFormatSettings& settings);

// Raises EConvertError with the formatted message.
[[noreturn]] void ConvertErrorFmt(std::string_view format, std::initializer_list<qv::FormatArg> args);

// The text of a table format version: 0 "1.00", 1 "1.02", 2 "1.04", 3 "1.08", 4 "2.00", 5 "3.00"; empty otherwise.
String VersionToStr(std::uint8_t version);

} // namespace novrix
