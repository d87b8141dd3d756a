/*
 * Converts dates, times, booleans, floats and currency amounts to text and back in one fixed form
 * that does not depend on the locale. The date and time readers split the text by hand in
 * ParseDate and ParseTime, and let the run-time library convert the integers and build the value.
 * The public readers around them turn a library exception into one message that quotes the whole
 * input. Numbers go the other way: the library does the conversion under the given format
 * settings, and only the decimal separator is swapped before or after it. No state is kept between
 * calls.
 */
#include "engine/support/ansi_literals.h"

#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

// Each template takes exactly one argument, the text as the caller passed it.
constexpr std::string_view kInvalidDate = "'%s' is not a valid date";
constexpr std::string_view kInvalidTime = "'%s' is not a valid time";
constexpr std::string_view kInvalidDateTime = "'%s' is not a valid date and time";
constexpr std::string_view kInvalidBoolean = "'%s' is not a valid boolean";

// Pads on the left and never cuts: 5 with 4 digits gives "0005", while a value already that long
// is left as it is. Callers pass decoded date and time parts, which are not negative.
String ZeroPadded(int value, std::size_t digits) {
  String text = qv::IntToStr(value);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

String ReplaceChar(std::string_view text, char from, char to) {
  String result(text);
  for (char& c : result) {
    if (c == from) c = to;
  }
  return result;
}

// A date-time value before 1899-12-30 is negative with the time of day as a positive fraction, so the time is taken
// away from such a date rather than added.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) { return date < 0 ? date - time : date + time; }

// The second "-" is searched for in the remainder, so its position counts from there: "2003-07-04"
// gives first = 4, rest = "07-04" and second = 2. A further "-" stays in the day text.
TDateTime ParseDate(std::string_view text) {
  const std::size_t first = text.find('-');
  if (first == std::string_view::npos) throw qv::EConvertError("missing date separator");
  const std::string_view rest = text.substr(first + 1);
  const std::size_t second = rest.find('-');
  if (second == std::string_view::npos) throw qv::EConvertError("missing date separator");
  return qv::EncodeDate(qv::StrToInt(text.substr(0, first)), qv::StrToInt(rest.substr(0, second)),
                        qv::StrToInt(rest.substr(second + 1)));
}

// Hours and minutes are required; seconds and milliseconds stay 0 when absent. The upper-case copy
// serves only to find the marker, whose position is then used to erase it from the text itself.
TDateTime ParseTime(std::string_view text) {
  String rest(text);
  const String upper = qv::UpperCase(rest);
  bool twelveHour = false;
  bool pm = false;
  if (const std::size_t at = upper.find("AM"); at != String::npos) {
    rest.erase(at, 2);
    twelveHour = true;
  } else if (const std::size_t at = upper.find("PM"); at != String::npos) {
    rest.erase(at, 2);
    twelveHour = true;
    pm = true;
  }
  // Erasing the marker from "1:05 PM" leaves a trailing blank, which has to go before the parts
  // are converted.
  rest = qv::Trim(rest);
  const std::size_t colon = rest.find(':');
  if (colon == String::npos) throw qv::EConvertError("missing time separator");
  int hours = qv::StrToInt(std::string_view(rest).substr(0, colon));
  const std::string_view afterHours = std::string_view(rest).substr(colon + 1);
  int minutes = 0, seconds = 0, msecs = 0;
  const std::size_t colon2 = afterHours.find(':');
  if (colon2 == std::string_view::npos) {
    minutes = qv::StrToInt(afterHours);
  } else {
    minutes = qv::StrToInt(afterHours.substr(0, colon2));
    const std::string_view secondsPart = afterHours.substr(colon2 + 1);
    const std::size_t dot = secondsPart.find('.');
    if (dot == std::string_view::npos) {
      seconds = qv::StrToInt(secondsPart);
    } else {
      seconds = qv::StrToInt(secondsPart.substr(0, dot));
      msecs = qv::StrToInt(secondsPart.substr(dot + 1));
    }
  }
  // 12 is the exception on both halves of the day: 12 AM becomes 0, 12 PM stays 12, and 1 PM
  // becomes 13.
  if (twelveHour) {
    if (hours == 12) {
      if (!pm) hours = 0;
    } else if (pm) {
      hours += 12;
    }
  }
  return qv::EncodeTime(hours, minutes, seconds, msecs);
}

} // namespace

String AnsiDateToStr(TDateTime value) {
  int year = 0, month = 0, day = 0;
  qv::DecodeDate(value, year, month, day);
  return ZeroPadded(year, 4) + "-" + ZeroPadded(month, 2) + "-" + ZeroPadded(day, 2);
}

// The half of the day is settled before the hour is reduced, since the suffix needs it later: 0
// gives "12:00 AM", 12 gives "12:00 PM" and 13 gives "01:00 PM".
String AnsiTimeToStr(TDateTime value, bool use24Hour) {
  int hours = 0, minutes = 0, seconds = 0, msecs = 0;
  qv::DecodeTime(value, hours, minutes, seconds, msecs);
  const bool pm = hours >= 12;
  if (!use24Hour) {
    if (pm) hours -= 12;
    if (hours == 0) hours = 12;
  }
  String text = ZeroPadded(hours, 2) + ":" + ZeroPadded(minutes, 2);
  if (seconds != 0) {
    text += ":" + ZeroPadded(seconds, 2);
    // Left unpadded to match ParseTime, which reads the digits as a count: 4 milliseconds are
    // written ".4" and read back as 4.
    if (msecs != 0) text += "." + qv::IntToStr(msecs);
  }
  if (!use24Hour) text += pm ? " PM" : " AM";
  return text;
}

String AnsiDateTimeToStr(TDateTime value, bool use24Hour) {
  return AnsiDateToStr(value) + " " + AnsiTimeToStr(value, use24Hour);
}

// ConvertErrorFmt does not return, so the handler needs no return value.
TDateTime StrToAnsiDate(std::string_view text) {
  try {
    return ParseDate(text);
  } catch (const qv::Exception&) {
    ConvertErrorFmt(kInvalidDate, {text});
  }
}

TDateTime StrToAnsiTime(std::string_view text) {
  try {
    return ParseTime(text);
  } catch (const qv::Exception&) {
    ConvertErrorFmt(kInvalidTime, {text});
  }
}

// Only the first blank splits the text, so "2003-07-04 1:05 PM" keeps its marker in the time part.
// A lone time must therefore have no blank: "1:05PM" is read as a time, but "1:05 PM" is split and
// fails on its date part.
TDateTime StrToAnsiDateTime(std::string_view text) {
  try {
    const std::size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
      // For 1899-12-29 06:00 the date is -1 and the time 0.25, which compose to -1.25.
      return ComposeDateTime(ParseDate(text.substr(0, blank)), ParseTime(text.substr(blank + 1)));
    }
    if (text.find(':') != std::string_view::npos) return ParseTime(text);
    return ParseDate(text);
  } catch (const qv::Exception&) {
    ConvertErrorFmt(kInvalidDateTime, {text});
  }
}

String AnsiBooleanToStr(bool value) { return value ? "True" : "False"; }

bool StrToAnsiBoolean(std::string_view text) {
  if (qv::SameText(text, "TRUE")) return true;
  if (qv::SameText(text, "FALSE")) return false;
  ConvertErrorFmt(kInvalidBoolean, {text});
}

String AnsiFloatToStr(Extended value) { return AnsiFloatToStr(value, qv::DefaultFormatSettings()); }

String AnsiFloatToStr(Extended value, const TFormatSettings& settings) {
  return ReplaceChar(qv::FloatToStr(value, settings), settings.DecimalSeparator, '.');
}

Extended StrToAnsiFloat(std::string_view text) { return StrToAnsiFloat(text, qv::DefaultFormatSettings()); }

// The same settings must drive both the swap and the parse: with "," as separator, "1.5" becomes
// "1,5", which the library then reads under those settings.
Extended StrToAnsiFloat(std::string_view text, const TFormatSettings& settings) {
  return qv::StrToFloat(ReplaceChar(text, '.', settings.DecimalSeparator), settings);
}

String AnsiCurrToStr(Currency value) { return AnsiCurrToStr(value, qv::DefaultFormatSettings()); }

String AnsiCurrToStr(Currency value, const TFormatSettings& settings) {
  return ReplaceChar(qv::CurrToStr(value, settings), settings.DecimalSeparator, '.');
}

String AnsiCurrToStrF(Currency value, qv::TFloatFormat format, int digits) {
  return AnsiCurrToStrF(value, format, digits, qv::DefaultFormatSettings());
}

String AnsiCurrToStrF(Currency value, qv::TFloatFormat format, int digits, const TFormatSettings& settings) {
  return ReplaceChar(qv::CurrToStrF(value, format, digits, settings), settings.DecimalSeparator, '.');
}

Currency StrToAnsiCurr(std::string_view text) { return StrToAnsiCurr(text, qv::DefaultFormatSettings()); }

Currency StrToAnsiCurr(std::string_view text, const TFormatSettings& settings) {
  return qv::StrToCurr(ReplaceChar(text, '.', settings.DecimalSeparator), settings);
}

void ConvertErrorFmt(std::string_view format, std::initializer_list<qv::FormatArg> args) {
  throw qv::EConvertError(qv::Format(format, args));
}

// The version is the index into the table, so a new one goes at the end. Being unsigned, it needs
// only the upper bound check.
String VersionToStr(std::uint8_t version) {
  static constexpr const char* kVersions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00"};
  return version < std::size(kVersions) ? kVersions[version] : "";
}

} // namespace novrix
