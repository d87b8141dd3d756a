// Dates, times, timestamps and numbers in the formats a user chooses for importing and exporting delimited text,
// and the conversions between such text and the stored field values of a record buffer, in place.
//
// Reading uses the engine's own scanners, which look only at the order of the day, month and year letters of a date
// format (D, M, Y in either case) and of the hour, minute, second and millisecond letters of a time format (H, M,
// S, Z), at the format's first other character as the separator and, in a time format, at an A or P followed by M
// as the 12-hour clock. Writing uses the run-time library's FormatDateTime with the same formats.
//
// Field buffers hold at least 251 bytes: a text (at most 250 characters and a zero byte) or a stored value
// (stored_dates.h; a float as a double, a BCD value as the 34-byte `qv::TBcd`). Their contents are untrusted: a
// text is read only up to its zero byte within the 251 bytes, stored values are checked. The buffer conversions
// never raise: they answer false and leave a zero value or an empty text. A text that would not fit the 250
// characters is not written (false, empty text). A buffer shorter than 251 bytes is refused (false, untouched).
//
// The scanners raise `qv::EConvertError` ("'<text>' is not a valid date", "... time", "... date and time").
// The format settings give the two-digit-year window, the decimal separator that a number's separator is exchanged
// with, and the locale texts FormatDateTime writes; the process defaults unless given. The current year comes from
// the process clock. Any thread may call these functions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/rtl/clock.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::Currency;
using qv::Extended;
using qv::String;
using qv::TDateTime;
using qv::TFormatSettings;

inline constexpr std::size_t kFieldBufferSize = 251;

// An ANSI literal (ansi_literals.h) in the buffer becomes the stored date (2), time (10) or timestamp (11); the
// value is written over the start of the text. Other types: true, buffer unchanged.
bool ConvertStringToDateTime(std::span<std::uint8_t> buffer, std::uint8_t fieldType);
// Text in the buffer, read with the formats, becomes the stored date, time or timestamp (date format, a blank, time
// format). The buffer is cleared first, for every type; other types give true.
bool ConvertFormatToDateTime(std::span<std::uint8_t> buffer, std::uint8_t fieldType, std::string_view dateFormat,
                             std::string_view timeFormat,
                             const TFormatSettings& settings = qv::DefaultFormatSettings());
// A stored date, time or timestamp becomes text written with the formats. Other types: true, buffer unchanged.
bool ConvertDateTimeToFormat(std::span<std::uint8_t> buffer, std::uint8_t fieldType, std::string_view dateFormat,
                             std::string_view timeFormat,
                             const TFormatSettings& settings = qv::DefaultFormatSettings());
// Text becomes a float (7) or a BCD value (8) with `decimals` places; the buffer is cleared first, for every type;
// other types give true.
bool ConvertFormatToNumber(std::span<std::uint8_t> buffer, std::uint8_t fieldType, std::uint8_t decimals,
                           char decimalSeparator, const TFormatSettings& settings = qv::DefaultFormatSettings());
// A float or BCD value becomes text with the given decimal separator. Other types: true, buffer unchanged.
bool ConvertNumberToFormat(std::span<std::uint8_t> buffer, std::uint8_t fieldType, char decimalSeparator,
                           const TFormatSettings& settings = qv::DefaultFormatSettings());

// "31/12/2003" with "dd/mm/yyyy". A year of at most two characters is widened with the settings' two-digit-year
// window against the current year.
TDateTime FormatStrToDate(std::string_view text, std::string_view format,
                          const TFormatSettings& settings = qv::DefaultFormatSettings());
// "10:30 PM" with "hh:mm AMPM"; "10:30:15.250" with "hh:mm:ss:zzz" (a "." serves where the separator is missing).
TDateTime FormatStrToTime(std::string_view text, std::string_view format);
// The text split at its first blank into a date and a time.
TDateTime FormatStrToDateTime(std::string_view text, std::string_view dateFormat, std::string_view timeFormat,
                              const TFormatSettings& settings = qv::DefaultFormatSettings());

// Every given separator exchanged for the settings' decimal separator, then the run-time library's reading.
Extended FormatStrToFloat(std::string_view text, char decimalSeparator,
                          const TFormatSettings& settings = qv::DefaultFormatSettings());
Currency FormatStrToCurr(std::string_view text, char decimalSeparator,
                         const TFormatSettings& settings = qv::DefaultFormatSettings());
// The run-time library's text with every settings' decimal separator exchanged for the given one.
String FloatToFormatStr(Extended value, char decimalSeparator,
                        const TFormatSettings& settings = qv::DefaultFormatSettings());
String CurrToFormatStr(Currency value, char decimalSeparator,
                       const TFormatSettings& settings = qv::DefaultFormatSettings());

// The year of today's date by the process clock.
int GetCurrentYear();

} // namespace novrix
