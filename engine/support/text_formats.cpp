/*
 * Converts dates, times and numbers between user-formatted text and stored field values, inside
 * one field buffer that holds first the one and then the other. A buffer conversion copies the
 * text or value out before it overwrites the field. Reading a date or time first reduces the
 * format to an order of letters and a separator, then cuts the text at that separator and hands
 * the numbers to the run-time library's encoders. The text functions raise on bad input, while
 * StoreReadDateTime, StoreWrittenText and ConvertFormatToNumber turn the library's exceptions into
 * false. No state is kept between calls.
 */
#include "engine/support/text_formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "engine/support/ansi_literals.h"
#include "engine/support/field_types.h"
#include "engine/support/field_values.h"
#include "engine/support/stored_dates.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/strings.h"

namespace novrix {
namespace {

constexpr std::string_view kInvalidDate = "'%s' is not a valid date";
constexpr std::string_view kInvalidTime = "'%s' is not a valid time";
constexpr std::string_view kInvalidDateTime = "'%s' is not a valid date and time";
// The most places the run-time library writes into a BCD record built from currency.
constexpr std::uint8_t kMaxBcdPlaces = 32;

bool IsDateTimeType(std::uint8_t type) { return type == kFieldDate || type == kFieldTime || type == kFieldTimeStamp; }
bool IsNumberType(std::uint8_t type) { return type == kFieldFloat || type == kFieldBCD; }

// The letters of a format in the order they appear, each run of one letter counted once, at most `N` of them, and
// the format's first character that is no letter of its kind.
template <std::size_t N>
struct FormatOrder {
  // Filled from the front; a slot still 0 stands for no letter, so the part of the text it takes
  // is not converted.
  std::array<char, N> slots{};
  char separator = 0;
  bool twelveHour = false;
};

bool IsDateFormatLetter(char c) { return std::string_view("DMYdmy").find(c) != std::string_view::npos; }
bool IsTimeFormatLetter(char c) { return std::string_view("AHMPSZahmpsz").find(c) != std::string_view::npos; }

// Compares only with the slot filled last, which is how a run of one letter collapses:
// "dd/mm/yyyy" gives D, M, Y. `slot` stays on the last letter taken, and once all N slots are
// filled a further letter is dropped rather than written past the array.
template <std::size_t N>
void AddSlot(FormatOrder<N>& order, std::size_t& slot, char letter) {
  if (order.slots[slot] == 0) {
    order.slots[slot] = letter;
  } else if (order.slots[slot] != letter && slot + 1 < N) {
    order.slots[++slot] = letter;
  }
}

FormatOrder<3> ScanDateFormat(std::string_view format) {
  FormatOrder<3> order;
  std::size_t slot = 0;
  for (const char c : format) {
    // Blanks are skipped before the separator test, so a blank never becomes the separator;
    // without any separator the first part takes the whole text.
    if (c == ' ') continue;
    if (!IsDateFormatLetter(c)) {
      if (order.separator == 0) order.separator = c;
      continue;
    }
    AddSlot(order, slot, qv::AnsiUpperChar(c));
  }
  return order;
}

FormatOrder<4> ScanTimeFormat(std::string_view format) {
  FormatOrder<4> order;
  std::size_t slot = 0;
  bool afterAorP = false;
  for (const char c : format) {
    const char upper = qv::AnsiUpperChar(c);
    // The flag is copied and cleared before any `continue`, so an A or P counts only for the very
    // next character. In "hh:mm AMPM" the first M after the colon becomes the minute slot and the
    // two later ones mark the 12-hour clock; in "A M" the blank resets the flag and M means
    // minutes.
    const bool followsAorP = afterAorP;
    afterAorP = false;
    if (c == ' ') continue;
    if (!IsTimeFormatLetter(c)) {
      if (order.separator == 0) order.separator = c;
      continue;
    }
    if (upper == 'A' || upper == 'P') {
      afterAorP = true;
      continue;
    }
    if (upper == 'M' && followsAorP) {
      order.twelveHour = true;
      continue;
    }
    AddSlot(order, slot, upper);
  }
  return order;
}

// The next part of `rest`: up to the separator (or, with `dotFallback`, up to a "." when the separator is missing),
// or everything that is left.
std::string_view NextPart(std::string_view& rest, char separator, bool dotFallback) {
  // The separator itself is dropped from `rest`. Once the text is used up, further calls give
  // empty parts. With ":" and the fallback, "10:30:15.250" gives 10, 30, then 15 and 250, because
  // the "." is tried only when no ":" is left.
  std::size_t end = separator != 0 ? rest.find(separator) : std::string_view::npos;
  if (end == std::string_view::npos && dotFallback) end = rest.find('.');
  if (end == std::string_view::npos) {
    const std::string_view part = rest;
    rest = {};
    return part;
  }
  const std::string_view part = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return part;
}

TDateTime ScanDate(std::string_view text, std::string_view format, const TFormatSettings& settings) {
  const FormatOrder<3> order = ScanDateFormat(format);
  int day = 0, month = 0, year = 0;
  std::size_t yearDigits = 0;
  std::string_view rest = text;
  for (const char letter : order.slots) {
    const std::string_view part = NextPart(rest, order.separator, false);
    if (letter == 'D') day = qv::StrToInt(part);
    else if (letter == 'M') month = qv::StrToInt(part);
    else if (letter == 'Y') {
      year = qv::StrToInt(part);
      yearDigits = part.size();
    }
  }
  // With a window of 50 in the year 2024, `start` is 1974 and the base century 1900: "74" becomes
  // 1974, while "03" gives 1903, which lies before `start` and moves on to 2003. A window of 0
  // keeps the year in the current century. The length of the part decides, not its value, so
  // "0003" is not widened.
  if (yearDigits <= 2) {
    const int window = static_cast<std::uint16_t>(settings.TwoDigitYearCenturyWindow);
    const int start = GetCurrentYear() - window;
    year += start / 100 * 100;
    if (window > 0 && start > year) year += 100;
  }
  return qv::EncodeDate(year, month, day);
}

// Removes the first "AM" or "PM" (any case) of a part of a 12-hour time and notes the offset it gives.
String StripDayHalf(std::string_view part, int& offset) {
  // The position found in the uppercase copy is used on the original part, which relies on both
  // having the same length. A part without a marker leaves `offset` alone, so one found in an
  // earlier part stays in force.
  const String upper = qv::UpperCase(part);
  for (const auto& [marker, hours] : {std::pair{"AM", 0}, std::pair{"PM", 12}}) {
    const std::size_t at = upper.find(marker);
    if (at == String::npos) continue;
    String stripped(part);
    stripped.erase(at, 2);
    offset = hours;
    // Erasing the marker from "30 PM" leaves "30 ", and trimming takes off the blank before the
    // number is read.
    return qv::Trim(stripped);
  }
  return String(part);
}

TDateTime ScanTime(std::string_view text, std::string_view format) {
  const FormatOrder<4> order = ScanTimeFormat(format);
  int hours = 0, minutes = 0, seconds = 0, msecs = 0;
  int offset = 0;
  std::string_view rest = text;
  // Unused slots take a part as well, so a marker that stands behind a separator of its own still
  // sets the offset.
  for (const char letter : order.slots) {
    String part(NextPart(rest, order.separator, true));
    if (order.twelveHour) part = StripDayHalf(part, offset);
    if (letter == 'H') hours = qv::StrToInt(part);
    else if (letter == 'M') minutes = qv::StrToInt(part);
    else if (letter == 'S') seconds = qv::StrToInt(part);
    else if (letter == 'Z') msecs = qv::StrToInt(part);
  }
  if (order.twelveHour) {
    // Hour 12 is the exception of the 12-hour clock: 12 AM is hour 0 and 12 PM stays 12, while 10
    // PM becomes 10 + 12 = 22. Without a marker the offset is 0, which counts as AM.
    if (hours == 12) {
      if (offset == 0) hours = 0;
    } else {
      hours += offset;
    }
  }
  return qv::EncodeTime(hours, minutes, seconds, msecs);
}

// Works in one direction only: a `to` that is already in the text stays where it is.
String ExchangeChar(std::string_view text, char from, char to) {
  String result(text);
  std::replace(result.begin(), result.end(), from, to);
  return result;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) { return date < 0 ? date - time : date + time; }

// Here and in LoadDateTime every type other than date and time is handled as a timestamp, so
// callers must test IsDateTimeType first.
void StoreDateTime(std::span<std::uint8_t> buffer, std::uint8_t type, TDateTime value) {
  if (type == kFieldDate) StoreValue(buffer, DateTimeToStoredDate(value));
  else if (type == kFieldTime) StoreValue(buffer, DateTimeToStoredTime(value));
  else StoreValue(buffer, DateTimeToStoredTimeStamp(value));
}

TDateTime LoadDateTime(std::span<const std::uint8_t> buffer, std::uint8_t type) {
  if (type == kFieldDate) return StoredDateToDateTime(LoadValue<std::int32_t>(buffer));
  if (type == kFieldTime) return StoredTimeToDateTime(LoadValue<std::int32_t>(buffer));
  return StoredTimeStampToDateTime(LoadValue<double>(buffer));
}

// `first` requires at least that many bytes, so the size check has to come before this call. Bytes
// behind the field are left alone.
std::span<std::uint8_t> Field(std::span<std::uint8_t> buffer) { return buffer.first(kFieldBufferSize); }

void Clear(std::span<std::uint8_t> buffer) { std::fill(buffer.begin(), buffer.end(), std::uint8_t{0}); }

String FormatDateTimeOf(TDateTime value, std::uint8_t type, std::string_view dateFormat, std::string_view timeFormat,
                        const TFormatSettings& settings) {
  if (type == kFieldDate) return qv::FormatDateTime(dateFormat, value, settings);
  if (type == kFieldTime) return qv::FormatDateTime(timeFormat, value, settings);
  // Joined by a single blank, matching the blank at which FormatStrToDateTime splits.
  return qv::FormatDateTime(String(dateFormat) + " " + String(timeFormat), value, settings);
}

// Stores the date, time or timestamp that `read` gives, or 0 when it raises; true when it gave one.
template <class Read>
bool StoreReadDateTime(std::span<std::uint8_t> field, std::uint8_t type, const Read& read) {
  TDateTime value = 0;
  bool ok = true;
  try {
    value = read();
  } catch (const qv::Exception&) {
    value = 0;
    ok = false;
  }
  // Runs after success and failure alike, so the old text never remains at the start of the field
  // when `read` raises.
  StoreDateTime(field, type, value);
  return ok;
}

// Replaces the field by the text `write` gives; false, with an empty text, when it gives none, raises or the text
// does not fit.
template <class Write>
bool StoreWrittenText(std::span<std::uint8_t> field, const Write& write) {
  std::optional<String> text;
  try {
    // `write` reads the stored value from this same field, so it must finish before the field is
    // cleared.
    text = write();
  } catch (const qv::Exception&) {
    text.reset();
  }
  Clear(field);
  return text && StoreText(field, *text);
}

} // namespace

bool ConvertStringToDateTime(std::span<std::uint8_t> buffer, std::uint8_t fieldType) {
  if (buffer.size() < kFieldBufferSize) return false;
  if (!IsDateTimeType(fieldType)) return true;
  const std::span<std::uint8_t> field = Field(buffer);
  // The text is held in its own string because the result is written over the bytes it came from.
  const String text = LoadText(field);
  return StoreReadDateTime(field, fieldType, [&] {
    if (fieldType == kFieldDate) return StrToAnsiDate(text);
    if (fieldType == kFieldTime) return StrToAnsiTime(text);
    return StrToAnsiDateTime(text);
  });
}

bool ConvertFormatToDateTime(std::span<std::uint8_t> buffer, std::uint8_t fieldType, std::string_view dateFormat,
                             std::string_view timeFormat, const TFormatSettings& settings) {
  if (buffer.size() < kFieldBufferSize) return false;
  const std::span<std::uint8_t> field = Field(buffer);
  const String text = LoadText(field);
  // Clearing has to wait until the text is copied out, and comes before the type test so that a
  // field of another type ends up empty too.
  Clear(field);
  if (!IsDateTimeType(fieldType)) return true;
  return StoreReadDateTime(field, fieldType, [&] {
    if (fieldType == kFieldDate) return FormatStrToDate(text, dateFormat, settings);
    if (fieldType == kFieldTime) return FormatStrToTime(text, timeFormat);
    return FormatStrToDateTime(text, dateFormat, timeFormat, settings);
  });
}

bool ConvertDateTimeToFormat(std::span<std::uint8_t> buffer, std::uint8_t fieldType, std::string_view dateFormat,
                             std::string_view timeFormat, const TFormatSettings& settings) {
  if (buffer.size() < kFieldBufferSize) return false;
  if (!IsDateTimeType(fieldType)) return true;
  const std::span<std::uint8_t> field = Field(buffer);
  return StoreWrittenText(field, [&] {
    return std::optional(
        FormatDateTimeOf(LoadDateTime(field, fieldType), fieldType, dateFormat, timeFormat, settings));
  });
}

bool ConvertFormatToNumber(std::span<std::uint8_t> buffer, std::uint8_t fieldType, std::uint8_t decimals,
                           char decimalSeparator, const TFormatSettings& settings) {
  if (buffer.size() < kFieldBufferSize) return false;
  const std::span<std::uint8_t> field = Field(buffer);
  const String text = LoadText(field);
  Clear(field);
  if (!IsNumberType(fieldType)) return true;
  try {
    if (fieldType == kFieldFloat) {
      const auto value = static_cast<double>(FormatStrToFloat(text, decimalSeparator, settings));
      // Narrowing to double can give infinity for a number out of its range. It is refused, and
      // the field cleared above then reads as 0.
      if (!std::isfinite(value)) return false;
      StoreValue(field, value);
    } else {
      // The value passes through Currency, which carries four decimal places, so a larger
      // `decimals` adds places to the record but no precision.
      StoreValue(field, qv::CurrToTBCD(FormatStrToCurr(text, decimalSeparator, settings), decimals));
    }
    return true;
  } catch (const qv::Exception&) {
    // A zero BCD value keeps the field's places where the record can carry them; all zero bytes are zero as well.
    if (fieldType == kFieldBCD && decimals <= kMaxBcdPlaces) StoreValue(field, qv::CurrToTBCD(Currency(), decimals));
    return false;
  }
}

bool ConvertNumberToFormat(std::span<std::uint8_t> buffer, std::uint8_t fieldType, char decimalSeparator,
                           const TFormatSettings& settings) {
  if (buffer.size() < kFieldBufferSize) return false;
  if (!IsNumberType(fieldType)) return true;
  const std::span<std::uint8_t> field = Field(buffer);
  // The return type is spelled out because the lambda returns both a String and `nullopt`, from
  // which no common type can be deduced.
  return StoreWrittenText(field, [&]() -> std::optional<String> {
    if (fieldType != kFieldFloat) {
      return CurrToFormatStr(qv::TBCDToCurr(LoadValue<qv::TBcd>(field)), decimalSeparator, settings);
    }
    const auto value = LoadValue<double>(field);
    // The stored bytes may form an infinity or a NaN; such a value gives no text, so the field
    // ends up empty and the answer is false.
    if (!std::isfinite(value)) return std::nullopt;
    return FloatToFormatStr(value, decimalSeparator, settings);
  });
}

// Whatever goes wrong in the scan, be it a part that is no number or a day that does not exist,
// comes out as one error that quotes the whole text. ConvertErrorFmt must not return, as no value
// follows it.
TDateTime FormatStrToDate(std::string_view text, std::string_view format, const TFormatSettings& settings) {
  try {
    return ScanDate(text, format, settings);
  } catch (const qv::Exception&) {
    ConvertErrorFmt(kInvalidDate, {text});
  }
}

TDateTime FormatStrToTime(std::string_view text, std::string_view format) {
  try {
    return ScanTime(text, format);
  } catch (const qv::Exception&) {
    ConvertErrorFmt(kInvalidTime, {text});
  }
}

TDateTime FormatStrToDateTime(std::string_view text, std::string_view dateFormat, std::string_view timeFormat,
                              const TFormatSettings& settings) {
  // Only the first blank splits, so "31/12/2003 10:30 PM" gives "31/12/2003" and "10:30 PM". The
  // date part therefore cannot contain a blank, and a text that begins with one has an empty date
  // part and is refused. Later errors quote just the part that failed.
  const std::size_t blank = text.find(' ');
  const std::string_view datePart = text.substr(0, blank);
  const std::string_view timePart = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  if (datePart.empty() || timePart.empty() || dateFormat.empty() || timeFormat.empty()) {
    ConvertErrorFmt(kInvalidDateTime, {text});
  }
  return ComposeDateTime(FormatStrToDate(datePart, dateFormat, settings), FormatStrToTime(timePart, timeFormat));
}

// The same settings must serve the exchange and the reading: with "," given and "." in the
// settings, "1,5" becomes "1.5", which the library then reads by those settings.
Extended FormatStrToFloat(std::string_view text, char decimalSeparator, const TFormatSettings& settings) {
  return qv::StrToFloat(ExchangeChar(text, decimalSeparator, settings.DecimalSeparator), settings);
}

Currency FormatStrToCurr(std::string_view text, char decimalSeparator, const TFormatSettings& settings) {
  return qv::StrToCurr(ExchangeChar(text, decimalSeparator, settings.DecimalSeparator), settings);
}

String FloatToFormatStr(Extended value, char decimalSeparator, const TFormatSettings& settings) {
  return ExchangeChar(qv::FloatToStr(value, settings), settings.DecimalSeparator, decimalSeparator);
}

String CurrToFormatStr(Currency value, char decimalSeparator, const TFormatSettings& settings) {
  return ExchangeChar(qv::CurrToStr(value, settings), settings.DecimalSeparator, decimalSeparator);
}

// Read afresh at each call, so the century window moves with the clock: with a window of 50, "74"
// means 1974 in 2024 but 2074 in 2025.
int GetCurrentYear() {
  int year = 0, month = 0, day = 0;
  qv::DecodeDate(qv::Date(), year, month, day);
  return year;
}

} // namespace novrix
