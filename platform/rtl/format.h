// `Format`: the framework's printf-like formatting of messages and numbers.
//
// A format is text with conversions "%" [index ":"] ["-"] ["0"] [width] ["." precision] type, where index, width and
// precision are digits or "*" (the next argument, an integer). Types:
//   d  integer, precision = minimum digits          u  integer as unsigned (32 or 64 bits, as passed)
//   x  integer in upper-case hex, minimum digits     s  string or character, precision = maximum characters
//   e  float, scientific with precision digits (15)  f  float, fixed with precision decimals (2)
//   g  float, general with precision digits (15)     n  float, fixed with thousand separators (2 decimals)
//   m  float, currency form (the settings' CurrencyDecimals)
// "%%" is a percent sign. The width pads with blanks on the left, on the right with "-", and with zeros after the
// sign with "0" (numbers only). An index selects the argument; the following conversions continue after it.
// Floats print with 15 significant digits as FloatToStr does; Currency arguments print exactly.
//
// Arguments are data, never format text. A conversion that is malformed, names a missing argument or meets an
// argument of another kind raises EConvertError "Format '<format>' invalid or incompatible with argument".
//
// Pure functions; any thread may call them. A FormatArg refers to (does not copy) string arguments, so it must not
// outlive them; passing arguments directly in the call is always safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "platform/rtl/currency.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_type.h"

namespace qv {

class FormatArg {
public:
  enum class Kind { Integer, Int64, Float, Currency, String };

  FormatArg(int value) : kind_(Kind::Integer), integer_(value) {}
  FormatArg(unsigned value) : kind_(Kind::Int64), integer_(value) {}
  FormatArg(long value) : kind_(Kind::Int64), integer_(value) {}
  FormatArg(unsigned long value) : kind_(Kind::Int64), integer_(static_cast<std::int64_t>(value)) {}
  FormatArg(long long value) : kind_(Kind::Int64), integer_(value) {}
  FormatArg(unsigned long long value) : kind_(Kind::Int64), integer_(static_cast<std::int64_t>(value)) {}
  FormatArg(double value) : kind_(Kind::Float), float_(value) {}
  FormatArg(long double value) : kind_(Kind::Float), float_(value) {}
  FormatArg(Currency value) : kind_(Kind::Currency), currency_(value) {}
  FormatArg(char value) : kind_(Kind::String), char_(value), isChar_(true) {}
  FormatArg(const char* value) : kind_(Kind::String), text_(value != nullptr ? value : "") {}
  FormatArg(std::string_view value) : kind_(Kind::String), text_(value) {}
  FormatArg(const String& value) : kind_(Kind::String), text_(value) {}
  // Booleans and other pointers have no conversion; keep them from decaying into integers.
  FormatArg(bool) = delete;
  FormatArg(const void*) = delete;

  Kind GetKind() const { return kind_; }
  std::int64_t Integer() const { return integer_; }
  Extended Float() const { return float_; }
  Currency CurrencyValue() const { return currency_; }
  std::string_view Text() const { return isChar_ ? std::string_view(&char_, 1) : text_; }

private:
  Kind kind_;
  std::int64_t integer_ = 0;
  Extended float_ = 0;
  Currency currency_;
  std::string_view text_;
  char char_ = 0;
  bool isChar_ = false;
};

String Format(std::string_view format, std::span<const FormatArg> args, const TFormatSettings& settings);
String Format(std::string_view format, std::initializer_list<FormatArg> args);
String Format(std::string_view format, std::initializer_list<FormatArg> args, const TFormatSettings& settings);

} // namespace qv
