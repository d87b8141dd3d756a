/*
 * Decides whether a text is a value of some type by running the matching conversion and throwing
 * the result away. Integer, boolean, number and ANSI date tests go through Converts, which turns a
 * raised conversion error into false; the NonAnsi tests call library functions that report failure
 * as their result and need no such wrapper. Overloads without settings pass the process defaults
 * to the overload that does the work.
 */
#include "engine/support/validators.h"

#include "engine/support/ansi_literals.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/strings.h"

namespace novrix {
namespace {

// Only qv::Exception counts as a failed conversion; an error of another kind, such as
// std::bad_alloc, passes on to the caller.
template <typename Convert>
bool Converts(Convert convert) {
  try {
    convert();
    return true;
  } catch (const qv::Exception&) {
    return false;
  }
}

bool IsIntegerIn(std::string_view text, int low, int high) {
  int value = 0;
  // The conversion runs first and && stops on failure, so the range test only sees a value that
  // was read. "256" for IsAByte converts, then fails 256 <= 255.
  return Converts([&] { value = qv::StrToInt(text); }) && low <= value && value <= high;
}

} // namespace

bool IsAChar(std::string_view text) { return IsIntegerIn(text, -128, 127); }
bool IsAByte(std::string_view text) { return IsIntegerIn(text, 0, 255); }
bool IsAWord(std::string_view text) { return IsIntegerIn(text, 0, 65535); }
bool IsASmallInt(std::string_view text) { return IsIntegerIn(text, -32768, 32767); }
bool IsAnInteger(std::string_view text) { return Converts([&] { qv::StrToInt(text); }); }
bool IsALargeInt(std::string_view text) { return Converts([&] { qv::StrToInt64(text); }); }
bool IsABoolean(std::string_view text) { return Converts([&] { StrToAnsiBoolean(text); }); }
bool IsAFloat(std::string_view text) { return IsAFloat(text, qv::DefaultFormatSettings()); }
bool IsAFloat(std::string_view text, const TFormatSettings& settings) {
  return Converts([&] { StrToAnsiFloat(text, settings); });
}
bool IsABCD(std::string_view text) { return IsABCD(text, qv::DefaultFormatSettings()); }
bool IsABCD(std::string_view text, const TFormatSettings& settings) {
  return Converts([&] { StrToAnsiCurr(text, settings); });
}
bool IsADate(std::string_view text) { return Converts([&] { StrToAnsiDate(text); }); }
bool IsATime(std::string_view text) { return Converts([&] { StrToAnsiTime(text); }); }
bool IsADateTime(std::string_view text) { return Converts([&] { StrToAnsiDateTime(text); }); }

bool IsADateNonAnsi(std::string_view text) { return IsADateNonAnsi(text, qv::DefaultFormatSettings()); }
bool IsADateNonAnsi(std::string_view text, const TFormatSettings& settings) {
  // Needed as the output argument; its content is not used.
  qv::TDateTime value = 0;
  return qv::TryStrToDate(text, value, settings);
}
bool IsATimeNonAnsi(std::string_view text) { return IsATimeNonAnsi(text, qv::DefaultFormatSettings()); }
bool IsATimeNonAnsi(std::string_view text, const TFormatSettings& settings) {
  qv::TDateTime value = 0;
  return qv::TryStrToTime(text, value, settings);
}
bool IsADateTimeNonAnsi(std::string_view text) { return IsADateTimeNonAnsi(text, qv::DefaultFormatSettings()); }
bool IsADateTimeNonAnsi(std::string_view text, const TFormatSettings& settings) {
  qv::TDateTime value = 0;
  return qv::TryStrToDateTime(text, value, settings);
}

} // namespace novrix
