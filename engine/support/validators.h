// Validators of constant texts: whether a text is a valid value of an integer range, a boolean, a number or a date,
// time or timestamp. The engine checks the default, minimum and maximum values of field definitions with them.
//
// Each validator attempts the conversion and answers false when it fails; none raises. Integers are read by the
// run-time library's integer conversion; the others by the ANSI literal readers (ansi_literals.h), except the
// *NonAnsi forms, which read the locale's own date and time forms of the given format settings. Number and
// locale forms without settings use the process defaults. Pure functions; any thread may call them.
#pragma once

#include <string_view>

#include "platform/rtl/format_settings.h"

namespace novrix {

using qv::TFormatSettings;

bool IsAChar(std::string_view text);     // -128 to 127
bool IsAByte(std::string_view text);     // 0 to 255
bool IsAWord(std::string_view text);     // 0 to 65535
bool IsASmallInt(std::string_view text); // -32768 to 32767
bool IsAnInteger(std::string_view text); // 32-bit
bool IsALargeInt(std::string_view text); // 64-bit
bool IsABoolean(std::string_view text);
bool IsAFloat(std::string_view text);
bool IsAFloat(std::string_view text, const TFormatSettings& settings);
bool IsABCD(std::string_view text);
bool IsABCD(std::string_view text, const TFormatSettings& settings);
bool IsADate(std::string_view text);
bool IsATime(std::string_view text);
bool IsADateTime(std::string_view text);
bool IsADateNonAnsi(std::string_view text);
bool IsADateNonAnsi(std::string_view text, const TFormatSettings& settings);
bool IsATimeNonAnsi(std::string_view text);
bool IsATimeNonAnsi(std::string_view text, const TFormatSettings& settings);
bool IsADateTimeNonAnsi(std::string_view text);
bool IsADateTimeNonAnsi(std::string_view text, const TFormatSettings& settings);

} // namespace novrix
