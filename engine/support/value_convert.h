// Conversion of single field values between field types, in place in a conversion buffer: the one routine through
// which SQL INSERT and UPDATE, import and export, table restructuring and expression evaluation carry a value into
// another type. With it: the test whether a default, minimum or maximum text suits a field type, the rewriting of
// such a text from the locale's form into the ANSI literal form, and the normalisation of stored booleans.
//
// The conversion buffer holds the source value at its start and receives the target value there. It must hold at
// least max(source size, target size, 251) bytes; `ConversionBufferSize` gives that size plus one. Before the
// target value is written the first max(251, target size) bytes are cleared. Sizes are byte counts (a string's
// counts its zero byte).
//
// Guarantees, whatever the buffer holds:
// - Nothing is read beyond the source size or written beyond the buffer; a string source is read up to its zero
//   byte within its size.
// - A string result is zero-terminated within the target size: at most target size - 1 characters. A string or raw
//   byte source is cut to that; the text of any other value that would not fit is not representable (false).
// - Failure is reported by the result only, never by an exception; a failed conversion leaves the cleared buffer
//   (a zero value or an empty text). NaN, infinities and floats beyond the target's range are not representable.
// Conversions that read or write numbers with a locale's decimal separator (BCD text, and float text read by
// StrToAnsiFloat) use the format settings given, the process defaults otherwise.
//
// Pure functions on the caller's buffer; any thread may call them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;
using qv::TFormatSettings;

inline constexpr std::uint32_t kConversionMinimum = 251;

constexpr std::size_t ConversionBufferSize(std::uint32_t srcSize, std::uint32_t dstSize) {
  return std::max({srcSize, dstSize, kConversionMinimum}) + std::size_t{1};
}

// True when the value was converted or needed no conversion; false when the pair of types is not supported, the
// value does not convert or the buffer is too small for the sizes (then it is left untouched). The source scale is
// not used by any conversion.
bool ConvertExpression(std::uint8_t srcType, std::uint32_t srcSize, std::uint8_t srcScale, std::uint8_t dstType,
                       std::uint32_t dstSize, std::uint8_t dstScale, std::span<std::uint8_t> buffer,
                       const TFormatSettings& settings = qv::DefaultFormatSettings());

// Whether a default, minimum or maximum text suits the field type: an empty text always does, so does any text for
// strings, bytes, BLOBs and codes above 18; CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP where the type allows.
bool VerifyExpression(std::string_view text, std::uint16_t fieldType,
                      const TFormatSettings& settings = qv::DefaultFormatSettings());

// The text rewritten from the locale's form (of `settings`) into the ANSI literal form, for dates, times,
// timestamps, floats and BCD values; other texts come back as they are. Cut to 255 characters. Raises
// qv::EConvertError for a float or BCD text that is no number.
String ConvertExpressionToAnsi(std::string_view text, std::uint8_t fieldType,
                               const TFormatSettings& settings = qv::DefaultFormatSettings());

// 0 and 1 as they are; any other value is 1. Every stored boolean computed from a truth value passes through it.
constexpr std::uint16_t VerifyWordBool(std::uint16_t value) { return value == 0 ? 0 : 1; }

} // namespace novrix
