// Locale-dependent formatting settings: the one record that every formatting and parsing routine reads.
//
// Routines take a `TFormatSettings` explicitly or fall back to `DefaultFormatSettings()`, the process defaults.
// The defaults are the U.S. English values; they are set at start-up (optionally from the Linux locale) and changed
// afterwards only on the main thread while no other thread formats (the program's date formats), so callers that
// need other values (the engine's language settings) pass their own record instead of mutating shared state.
#pragma once

#include <array>

#include "platform/rtl/string_type.h"

namespace qv {


struct TFormatSettings {
  String CurrencyString = "$";
  // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $".
  int CurrencyFormat = 0;
  // 0 "($1)" ... 15 "(1 $)", the framework's sixteen negative currency forms.
  int NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  int CurrencyDecimals = 2;
  char DateSeparator = '/';
  String ShortDateFormat = "M/d/yyyy";
  String LongDateFormat = "dddd, MMMM dd, yyyy";
  char TimeSeparator = ':';
  String TimeAMString = "AM";
  String TimePMString = "PM";
  String ShortTimeFormat = "h:mm AMPM";
  String LongTimeFormat = "h:mm:ss AMPM";
  std::array<String, 12> ShortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<String, 12> LongMonthNames{"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  // Index 0 is Sunday, as DayOfWeek() - 1.
  std::array<String, 7> ShortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<String, 7> LongDayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  // Two-digit years within this many years before now belong to the current century window; 0 means the
  // year is taken in the current century.
  int TwoDigitYearCenturyWindow = 0;
};

// The process defaults; see SetDefaultFormatSettings.
const TFormatSettings& DefaultFormatSettings();

// Replaces the process defaults. Call at start-up, or later on the main thread while no other thread formats.
void SetDefaultFormatSettings(const TFormatSettings& settings);

} // namespace qv
