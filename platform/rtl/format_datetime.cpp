/*
 * Writes date-time values as text under a format string and reads text back into values, both
 * steered by `TFormatSettings`. Writing decodes the value once into fields, then walks the format
 * token by token; some tokens expand another format from the settings. Reading runs a scanner over
 * the text, takes the field order from the short date format and leaves the final check of the
 * fields to `TryEncodeDate` and `TryEncodeTime`. The `TryStr...` functions assign their result
 * only on success, and the `StrTo...` functions turn a false into `EConvertError`. Reading a date
 * without a full year also consults the process clock.
 */
#include "platform/rtl/format_datetime.h"

#include <algorithm>
#include <cstddef>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// Maps only a to z and does not depend on the C locale; other bytes pass unchanged, so outside
// ASCII the comparisons below are exact.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAsciiLetter(char c) {
  const char u = AsciiUpper(c);
  return u >= 'A' && u <= 'Z';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when `text` begins with `prefix`, ignoring ASCII letter case.
bool StartsWithText(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiUpper(text[i]) != AsciiUpper(prefix[i])) return false;
  }
  return true;
}

// Length of the run of `format[pos]`'s letter (either case) starting at pos.
std::size_t RunLength(std::string_view format, std::size_t pos) {
  const char letter = AsciiUpper(format[pos]);
  std::size_t end = pos;
  while (end < format.size() && AsciiUpper(format[end]) == letter) ++end;
  return end - pos;
}

// End of a quoted literal that opens at `pos`: one past the closing quote, or the end of the format.
std::size_t QuotedEnd(std::string_view format, std::size_t pos) {
  const std::size_t close = format.find(format[pos], pos + 1);
  // An unclosed quote runs to the end of the format rather than being an error.
  return close == std::string_view::npos ? format.size() : close + 1;
}

// ---- Writing ----

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, min = 0, sec = 0, msec = 0, dayOfWeek = 0;
};

// Formats are expanded at most this deep (the top level is 0).
constexpr int kMaxFormatLevel = 1;

// Built for one value and one `Write`, which moves the output away. The settings are held by
// reference and must outlive the writer.
class DateTimeWriter {
public:
  DateTimeWriter(TDateTime value, const TFormatSettings& settings) : settings_(settings) {
    // Throws for a value outside years 1 to 9999, so the fields used as name indexes later are in
    // range.
    DecodeDateTime(value, f_.year, f_.month, f_.day, f_.hour, f_.min, f_.sec, f_.msec);
    f_.dayOfWeek = DayOfWeek(value);
  }

  String Write(std::string_view format) {
    Append(format.empty() ? std::string_view("c") : format, 0);
    return std::move(out_);
  }

private:
  void Append(std::string_view format, int level) {
    // Stops formats in the settings that refer to each other. "c" at level 0 expands the short
    // date format at level 1; a "c" or "ddddd" inside that would be level 2 and writes nothing.
    if (level > kMaxFormatLevel) return;
    char lastToken = 0;
    std::size_t pos = 0;
    while (pos < format.size()) {
      const char starter = format[pos];
      char token = AsciiUpper(starter);
      if (IsAsciiLetter(token)) {
        // An "m" run whose preceding letter token is an hour means minutes. Separators and quoted
        // text do not touch `lastToken`, so "hh:mm" works; in "hh:mm mm" the second run is the
        // month, since the last token is then N.
        if (token == 'M' && lastToken == 'H') token = 'N';
        lastToken = token;
      }
      pos = AppendToken(format, pos, token, level);
    }
  }

  // Writes the token that starts at `pos`; returns the position after it.
  std::size_t AppendToken(std::string_view format, std::size_t pos, char token, int level) {
    const std::size_t count = IsAsciiLetter(token) ? RunLength(format, pos) : 1;
    switch (token) {
    case 'Y':
      // One or two letters give the year within its century, three or more the year padded to four
      // digits: year 2005 is "05" or "2005".
      AppendNumber(count <= 2 ? f_.year % 100 : f_.year, count <= 2 ? 2 : 4);
      return pos + count;
    case 'M':
      AppendMonth(count);
      return pos + count;
    case 'D':
      AppendDay(count, level);
      return pos + count;
    case 'H':
      // The clock is chosen by looking ahead in this format string alone; an am/pm form in an
      // enclosing format has no effect on a nested one.
      AppendNumber(Uses12HourClock(format, pos + count) ? Hour12() : f_.hour, std::min<std::size_t>(count, 2));
      return pos + count;
    case 'N':
      AppendNumber(f_.min, std::min<std::size_t>(count, 2));
      return pos + count;
    case 'S':
      AppendNumber(f_.sec, std::min<std::size_t>(count, 2));
      return pos + count;
    case 'Z':
      // The count is a minimum width, not a precision: 7 ms is "7" for "z" and "007" for "zzz",
      // and 123 ms is "123" for both.
      AppendNumber(f_.msec, std::min<std::size_t>(count, 3));
      return pos + count;
    case 'T':
      Append(count == 1 ? settings_.ShortTimeFormat : settings_.LongTimeFormat, level + 1);
      return pos + count;
    case 'C':
      AppendDateAndTime(level);
      return pos + count;
    case 'A':
      // Returns its own end position, because the am/pm forms are longer than the run of the
      // letter "a".
      return AppendAmPm(format, pos);
    case '/':
      AppendSeparator(settings_.DateSeparator);
      return pos + 1;
    case ':':
      AppendSeparator(settings_.TimeSeparator);
      return pos + 1;
    case '"':
    case '\'': {
      const std::size_t end = QuotedEnd(format, pos);
      // Tells a closed literal from one cut off by the end of the format. The test on `end` covers
      // a single quote as the last character: it would otherwise count as its own closing quote
      // and make the length below wrap around.
      const std::size_t closing = (end > pos + 1 && format[end - 1] == format[pos]) ? 1 : 0;
      out_.append(format.substr(pos + 1, end - pos - 1 - closing));
      return end;
    }
    default:
      // Letters without a meaning are copied as a whole run, other characters one at a time.
      out_.append(format.substr(pos, count));
      return pos + count;
    }
  }

  void AppendMonth(std::size_t count) {
    if (count <= 2) {
      AppendNumber(f_.month, count);
    } else {
      // Three letters take the short names and four or more the long ones. Months count from 1 and
      // the name arrays from 0.
      const auto& names = count == 3 ? settings_.ShortMonthNames : settings_.LongMonthNames;
      out_ += names[static_cast<std::size_t>(f_.month - 1)];
    }
  }

  void AppendDay(std::size_t count, int level) {
    switch (count) {
    case 1:
    case 2:
      AppendNumber(f_.day, count);
      break;
    case 3:
      // `DayOfWeek` gives 1 for Sunday, so entry 0 of the name arrays is Sunday.
      out_ += settings_.ShortDayNames[static_cast<std::size_t>(f_.dayOfWeek - 1)];
      break;
    case 4:
      out_ += settings_.LongDayNames[static_cast<std::size_t>(f_.dayOfWeek - 1)];
      break;
    case 5:
      Append(settings_.ShortDateFormat, level + 1);
      break;
    default:
      Append(settings_.LongDateFormat, level + 1);
      break;
    }
  }

  void AppendDateAndTime(int level) {
    Append(settings_.ShortDateFormat, level + 1);
    // At exactly midnight the time and the blank before it are left out, so a plain date prints as
    // a date alone.
    if (f_.hour != 0 || f_.min != 0 || f_.sec != 0 || f_.msec != 0) {
      out_ += ' ';
      Append(settings_.LongTimeFormat, level + 1);
    }
  }

  // The am/pm forms; an "a" that starts none of them is copied.
  std::size_t AppendAmPm(std::string_view format, std::size_t pos) {
    const std::string_view rest = format.substr(pos);
    const bool pm = f_.hour >= 12;
    if (StartsWithText(rest, "am/pm")) {
      // Copies the letters from the format itself, so "AM/PM" writes "PM" and "am/pm" writes "pm".
      // The "ampm" form below takes its text from the settings instead.
      out_.append(rest.substr(pm ? 3 : 0, 2));
      return pos + 5;
    }
    if (StartsWithText(rest, "a/p")) {
      out_ += rest[pm ? 2 : 0];
      return pos + 3;
    }
    if (StartsWithText(rest, "ampm")) {
      out_ += pm ? settings_.TimePMString : settings_.TimeAMString;
      return pos + 4;
    }
    out_ += format[pos];
    return pos + 1;
  }

  // An hour token is on the 12-hour clock when the first "a" after it, before any other "h" and outside quotes,
  // starts an am/pm form.
  static bool Uses12HourClock(std::string_view format, std::size_t pos) {
    char quote = 0;
    for (; pos < format.size(); ++pos) {
      const char c = format[pos];
      if (quote != 0) {
        if (c == quote) quote = 0;
        continue;
      }
      if (c == '"' || c == '\'') {
        quote = c;
      } else if (AsciiUpper(c) == 'H') {
        // A later hour token makes its own choice, so an am/pm form beyond it does not count for
        // this one.
        return false;
      } else if (AsciiUpper(c) == 'A') {
        const std::string_view rest = format.substr(pos);
        // The first unquoted "a" settles the matter, even when it starts no am/pm form.
        return StartsWithText(rest, "am/pm") || StartsWithText(rest, "a/p") || StartsWithText(rest, "ampm");
      }
    }
    return false;
  }

  // Midnight and noon both show 12: hours 0, 12 and 13 become 12, 12 and 1.
  int Hour12() const {
    if (f_.hour == 0) return 12;
    return f_.hour > 12 ? f_.hour - 12 : f_.hour;
  }

  // Pads with zeros up to `digits` but never shortens the number.
  void AppendNumber(int value, std::size_t digits) {
    const String text = std::to_string(value);
    if (text.size() < digits) out_.append(digits - text.size(), '0');
    out_ += text;
  }

  void AppendSeparator(char separator) {
    // A zero character in the settings means no separator, and nothing is written.
    if (separator != '\0') out_ += separator;
  }

  const TFormatSettings& settings_;
  Fields f_;
  String out_;
};

// ---- Reading ----

enum class DateOrder { MDY, DMY, YMD };

// The order of the numeric day, month and year fields of a short date format. Day names (ddd, dddd) and quoted
// text do not count; a format without fields reads month first.
DateOrder GetDateOrder(std::string_view format) {
  std::size_t pos = 0;
  while (pos < format.size()) {
    const char c = AsciiUpper(format[pos]);
    if (c == '"' || c == '\'') {
      pos = QuotedEnd(format, pos);
      continue;
    }
    const std::size_t count = IsAsciiLetter(c) ? RunLength(format, pos) : 1;
    if (c == 'Y') return DateOrder::YMD;
    if (c == 'M') return DateOrder::MDY;
    if (c == 'D' && count <= 2) return DateOrder::DMY;
    pos += count;
  }
  return DateOrder::MDY;
}

// True when the format writes a day name (ddd or dddd) outside quotes.
bool ShowsDayName(std::string_view format) {
  std::size_t pos = 0;
  while (pos < format.size()) {
    const char c = AsciiUpper(format[pos]);
    if (c == '"' || c == '\'') {
      pos = QuotedEnd(format, pos);
      continue;
    }
    const std::size_t count = IsAsciiLetter(c) ? RunLength(format, pos) : 1;
    if (c == 'D' && (count == 3 || count == 4)) return true;
    pos += count;
  }
  return false;
}

int CurrentYear() {
  int year = 0, month = 0, day = 0;
  // Reads the process clock, so text with a short or absent year can give different dates in
  // different years.
  DecodeDate(Date(), year, month, day);
  return year;
}

// Widens a year written with at most two digits: years before the window's start move to the next century.
int WidenTwoDigitYear(int year, int window) {
  window = std::clamp(window, 0, 9999);
  // In 2020 with a window of 50 the base is 1970: 75 becomes 1975, while 30 first becomes 1930,
  // lies before the base and moves to 2030. With a window of 0 the year stays in the current
  // century.
  const int base = CurrentYear() - window;
  year += base / 100 * 100;
  if (window > 0 && year < base) year += 100;
  return year;
}

// A cursor over the text being read. The matching methods first skip blanks, then either consume
// what they matched or leave the position there and return false, so a caller can try one
// alternative after another. The text is viewed, not copied.
class TextScanner {
public:
  explicit TextScanner(std::string_view text) : text_(text) {}

  // Does not skip blanks; the scan functions below do so before they finish, so that trailing
  // blanks are accepted.
  bool AtEnd() const { return pos_ >= text_.size(); }

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  bool Char(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // An unsigned decimal number of at most nine digits; `length` is its count of digits.
  bool Number(int& value, int& length) {
    constexpr std::size_t kMaxDigits = 9;
    SkipBlanks();
    std::size_t end = pos_;
    int n = 0;
    while (end < text_.size() && IsDigit(text_[end])) {
      // Nine digits stay below the int limit of 2147483647; a tenth makes the number fail before
      // `n` could overflow. The outputs are then unchanged.
      if (end - pos_ == kMaxDigits) return false;
      n = n * 10 + (text_[end] - '0');
      ++end;
    }
    if (end == pos_) return false;
    length = static_cast<int>(end - pos_);
    value = n;
    pos_ = end;
    return true;
  }

  // A non-empty word, ignoring letter case.
  bool Word(std::string_view word) {
    SkipBlanks();
    // An empty word would match anywhere without advancing, so it is refused. This lets an empty
    // am or pm text in the settings fall through to the fixed one. The match is on a prefix: no
    // word end is required.
    if (word.empty() || !StartsWithText(text_.substr(pos_), word)) return false;
    pos_ += word.size();
    return true;
  }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The day name is optional and is not compared with the date; when none matches, the scanner stays
// where it was apart from blanks.
void SkipDayName(TextScanner& scanner, const TFormatSettings& settings) {
  // Long names first: a short name is usually a prefix of the long one.
  for (const auto* names : {&settings.LongDayNames, &settings.ShortDayNames}) {
    for (const String& name : *names) {
      if (scanner.Word(name)) {
        scanner.Char(',');
        return;
      }
    }
  }
}

// Reads two or three numbers in the order of the short date format. The position moves even on
// failure, so a caller that wants to try something else must start with a new scanner.
bool ScanDate(TextScanner& scanner, TDateTime& date, const TFormatSettings& settings) {
  if (ShowsDayName(settings.ShortDateFormat)) SkipDayName(scanner, settings);
  const char separator = settings.DateSeparator;
  int n1 = 0, n2 = 0, n3 = 0, len1 = 0, len2 = 0, len3 = 0;
  if (!scanner.Number(n1, len1) || !scanner.Char(separator) || !scanner.Number(n2, len2)) return false;
  const DateOrder order = GetDateOrder(settings.ShortDateFormat);
  int year = 0, month = 0, day = 0;
  // A second separator commits to three numbers; without it the date is two numbers in the current
  // year.
  if (scanner.Char(separator)) {
    if (!scanner.Number(n3, len3)) return false;
    int yearLength = len3;
    switch (order) {
    case DateOrder::MDY:
      year = n3, month = n1, day = n2;
      break;
    case DateOrder::DMY:
      year = n3, month = n2, day = n1;
      break;
    case DateOrder::YMD:
      // In this order the year is the first number, so its digit count comes from there.
      year = n1, month = n2, day = n3, yearLength = len1;
      break;
    }
    // Goes by the digits written, not by the value: "30" is widened while "0030" stays year 30.
    if (yearLength <= 2) year = WidenTwoDigitYear(year, settings.TwoDigitYearCenturyWindow);
  } else {
    year = CurrentYear();
    if (order == DateOrder::DMY) {
      day = n1, month = n2;
    } else {
      // Year-first formats land here too: with the year absent, the month still comes before the
      // day.
      month = n1, day = n2;
    }
  }
  scanner.Char(separator); // a trailing separator, as some locales write one
  scanner.SkipBlanks();
  // The calendar check happens here, so 31 April makes the whole scan fail.
  return TryEncodeDate(year, month, day, date);
}

// 0 for AM, 12 for PM, -1 when the scanner is not at either text.
int ScanAmPm(TextScanner& scanner, const TFormatSettings& settings) {
  // The settings' texts are tried before the fixed ones. The result is the number of hours to add.
  if (scanner.Word(settings.TimeAMString) || scanner.Word("AM")) return 0;
  if (scanner.Word(settings.TimePMString) || scanner.Word("PM")) return 12;
  return -1;
}

// Only the hour is required; minutes, seconds and milliseconds each need the part before them. The
// am/pm text may stand before or after the time.
bool ScanTime(TextScanner& scanner, TDateTime& time, const TFormatSettings& settings) {
  int baseHour = ScanAmPm(scanner, settings);
  int hour = 0, min = 0, sec = 0, msec = 0, length = 0;
  if (!scanner.Number(hour, length)) return false;
  if (scanner.Char(settings.TimeSeparator)) {
    if (!scanner.Number(min, length)) return false;
    if (scanner.Char(settings.TimeSeparator)) {
      if (!scanner.Number(sec, length)) return false;
      // The digits are read as a whole number of milliseconds, not as a decimal fraction: ".5" is
      // 5 ms and ".250" is 250 ms.
      if (scanner.Char(settings.DecimalSeparator) && !scanner.Number(msec, length)) return false;
    }
  }
  // Tried only when none stood in front; a second marker stays unread and fails the caller's end
  // test.
  if (baseHour < 0) baseHour = ScanAmPm(scanner, settings);
  if (baseHour >= 0) {
    if (hour == 0 || hour > 12) return false;
    // On the 12-hour clock 12 counts as 0 before the half day is added: 12 AM is 0, 12 PM is 12
    // and 1 PM is 13. Hour 0 and hours above 12 are refused with a marker.
    hour = (hour == 12 ? 0 : hour) + baseHour;
  }
  scanner.SkipBlanks();
  return TryEncodeTime(hour, min, sec, msec, time);
}

// The time moves the value away from zero on negative days: -1 and 0.25 give -1.25, which is 06:00
// on 1899-12-29.
TDateTime Combine(TDateTime date, TDateTime time) { return date < 0 ? date - time : date + time; }

[[noreturn]] void RaiseNotValid(std::string_view text, const char* what) {
  throw EConvertError("'" + String(text) + "' is not a valid " + what);
}

} // namespace

String FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& settings) {
  return DateTimeWriter(value, settings).Write(format);
}

String FormatDateTime(std::string_view format, TDateTime value) {
  return FormatDateTime(format, value, DefaultFormatSettings());
}

String DateToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.ShortDateFormat, value, settings);
}

String DateToStr(TDateTime value) { return DateToStr(value, DefaultFormatSettings()); }

String TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime(settings.LongTimeFormat, value, settings);
}

String TimeToStr(TDateTime value) { return TimeToStr(value, DefaultFormatSettings()); }

String DateTimeToStr(TDateTime value, const TFormatSettings& settings) { return FormatDateTime("c", value, settings); }

String DateTimeToStr(TDateTime value) { return DateTimeToStr(value, DefaultFormatSettings()); }

bool TryStrToDate(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TextScanner scanner(text);
  TDateTime date = 0;
  // The whole text must be used up; anything left after the date makes it invalid.
  if (!ScanDate(scanner, date, settings) || !scanner.AtEnd()) return false;
  value = date;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TextScanner scanner(text);
  TDateTime time = 0;
  if (!ScanTime(scanner, time, settings) || !scanner.AtEnd()) return false;
  value = time;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value, const TFormatSettings& settings) {
  TextScanner scanner(text);
  TDateTime date = 0, time = 0;
  // A date alone is enough, and the time stays 0. When this reading fails, the text is read again
  // from its start as a time alone, which gives a value on day zero.
  if (ScanDate(scanner, date, settings) &&
      (scanner.AtEnd() || (ScanTime(scanner, time, settings) && scanner.AtEnd()))) {
    value = Combine(date, time);
    return true;
  }
  return TryStrToTime(text, value, settings);
}

bool TryStrToDate(std::string_view text, TDateTime& value) {
  return TryStrToDate(text, value, DefaultFormatSettings());
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
  return TryStrToTime(text, value, DefaultFormatSettings());
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  return TryStrToDateTime(text, value, DefaultFormatSettings());
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  // The thrown message quotes the full input text, not the place where reading stopped.
  if (!TryStrToDate(text, value, settings)) RaiseNotValid(text, "date");
  return value;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToTime(text, value, settings)) RaiseNotValid(text, "time");
  return value;
}

TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime value = 0;
  if (!TryStrToDateTime(text, value, settings)) RaiseNotValid(text, "date and time");
  return value;
}

TDateTime StrToDate(std::string_view text) { return StrToDate(text, DefaultFormatSettings()); }

TDateTime StrToTime(std::string_view text) { return StrToTime(text, DefaultFormatSettings()); }

TDateTime StrToDateTime(std::string_view text) { return StrToDateTime(text, DefaultFormatSettings()); }

} // namespace qv
