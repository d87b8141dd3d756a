// The format settings record (platform/rtl/format_settings.h) filled from a POSIX locale, the way the desktop
// platform fills it from the user's regional settings: date formats, separators and names from LC_TIME, the
// decimal and thousands separators from LC_NUMERIC, the currency symbol, forms and decimals from LC_MONETARY.
//
// The program's entry installs the user's settings at start; tests and tools keep the fixed U.S. English record
// unless they ask for a locale. Text comes in the locale's code set and is kept in Windows-1252; characters the
// code page lacks become "?", except the narrow and thin spaces some locales group digits with, which become the
// no-break space. What a locale leaves unset (the C locale's thousands separator and currency forms) keeps the
// U.S. value.
//
// Formats are written in the framework's notation: the short date format is the locale's date format (fields
// become d, dd, M, MM, MMM, MMMM, yy, yyyy, ddd, dddd; other text is kept, letters in quotes); the long date
// format is the date part of the locale's date-and-time format with day and month names written out; the time
// formats are built from whether the locale's time format uses a 12-hour clock and leading zeros, as "h:mm" and
// "h:mm:ss" ("hh" with leading zeros) followed by " AMPM" on a 12-hour clock.
//
// Free functions; any thread may call them (the locale is switched for the calling thread only, and back).
#pragma once

#include <optional>
#include <string>

#include "platform/rtl/format_settings.h"

namespace qv {

// The settings of the locale `name` as setlocale takes it ("" the user's locale, from LC_ALL, LC_TIME,
// LC_NUMERIC, LC_MONETARY and LANG); nothing when it is not installed.
std::optional<TFormatSettings> FormatSettingsOfLocale(const std::string& name);

// Installs the user's locale settings as the process defaults, or keeps the U.S. ones when the user's locale is
// not installed. Call at start, before other threads run.
void UseUserFormatSettings();

} // namespace qv
