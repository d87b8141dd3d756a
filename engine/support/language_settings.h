// A locale's number, currency and date/time conventions as one record, `TLanguageSettings`, and the conversions
// between it and the run-time library's format settings.
//
// Language 0 has fixed settings whatever the system's locale is; other languages read their values from the locale
// provider of the OS layer, with a fixed default for every item the locale does not supply. Code that formats or
// parses values under a table's locale builds its own `TFormatSettings` from the table's record and passes it along;
// the process-wide format defaults are never changed for it. The functions keep no state and may be called from any
// thread.
#pragma once

#include <array>
#include <cstdint>

#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;
using qv::TFormatSettings;

struct TLanguageSettings {
  String CurrencyString;
  std::uint32_t CurrencyFormat = 0;
  std::uint32_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  std::uint32_t CurrencyDecimals = 0;
  char DateSeparator = '/';
  String ShortDateFormat;
  String LongDateFormat;
  char TimeSeparator = ':';
  String TimeAMString;
  String TimePMString;
  String ShortTimeFormat;
  String LongTimeFormat;
  std::array<String, 12> ShortMonthNames; // January first
  std::array<String, 12> LongMonthNames;
  std::array<String, 7> ShortDayNames; // Sunday first
  std::array<String, 7> LongDayNames;

  bool operator==(const TLanguageSettings&) const = default;
};

// The locale's default settings; fixed for language 0.
void GetDefaultLanguageSettings(std::uint16_t languageID, std::uint16_t sortID, TLanguageSettings& settings);

// Copies format settings into the record.
void GetLanguageSettings(const TFormatSettings& source, TLanguageSettings& settings);
// Copies the record into format settings; the currency format, negative currency format and currency decimals are
// kept to their low byte. Fields the record does not carry stay as they are in `target`.
void SetLanguageSettings(const TLanguageSettings& settings, TFormatSettings& target);

} // namespace novrix
