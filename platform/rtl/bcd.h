// `TBcd`: the framework's 34-byte binary-coded decimal record, the stored form of BCD field values in table files
// and record buffers, with its conversions to and from currency, text and double.
//
// Byte layout (34 bytes, no padding, no alignment requirement):
//   offset 0      Precision          number of decimal digits held, 0..64. 0 stands for the value zero: the other
//                                    bytes are then ignored.
//   offset 1      SignSpecialPlaces  bit 7: sign (1 = negative). bit 6: reserved, written 0, ignored on reading.
//                                    bits 0-5: places, the number of digits after the decimal point, 0..Precision.
//   offset 2..33  Fraction[32]       the Precision digits, two per byte, high nibble first, most significant digit
//                                    first. Each used nibble is 0..9; nibbles after the last digit are written 0
//                                    and ignored on reading.
// The value is the digits read as an integer, divided by 10^places, negated when the sign bit is set.
// Example: -12.50 held with precision 4 is 04 82 12 50 00 ... 00.
//
// Records are plain values; any thread may use them. Records read from files are untrusted: every routine that
// reads a record validates it first (precision <= 64, places <= precision, digits 0..9) and raises EConvertError
// "Invalid BCD value" otherwise. Values that do not fit the target raise EConvertError "BCD overflow".
// Rounding, wherever digits are dropped, is half away from zero. Zero is never written with the sign bit set.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "platform/rtl/currency.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/string_type.h"

namespace qv {

struct TBcd {
  std::uint8_t Precision = 0;
  std::uint8_t SignSpecialPlaces = 0;
  std::array<std::uint8_t, 32> Fraction{};
};
static_assert(sizeof(TBcd) == 34 && std::is_trivially_copyable_v<TBcd> && std::is_standard_layout_v<TBcd>);

constexpr int kMaxBcdDigits = 64;

bool IsValidBcd(const TBcd& bcd);
// Raises EConvertError "Invalid BCD value" when the record breaks the layout's rules.
void ValidateBcd(const TBcd& bcd);

// The value with `decimals` places (rounded when fewer than four) in a record of precision 32; EConvertError when
// decimals exceed 32 or the whole part does not fit the remaining digits.
TBcd CurrToTBCD(Currency value, std::uint8_t decimals = 4);
// Rounded to four places; EConvertError "BCD overflow" beyond the currency range.
Currency TBCDToCurr(const TBcd& bcd);

// Plain decimal text: no exponent, no thousand separators, no trailing fraction zeros ("-12.5", "0").
String BcdToStr(const TBcd& bcd);
String BcdToStr(const TBcd& bcd, const TFormatSettings& settings);
// Reads optional blanks, sign, digits with at most one decimal separator, blanks; keeps the places as written
// ("12.50" has precision 4 and 2 places). EConvertError "'<s>' is not a valid BCD value" for bad text or more than
// 64 significant digits.
TBcd StrToBcd(std::string_view s);
TBcd StrToBcd(std::string_view s, const TFormatSettings& settings);

// The nearest double to the exact value.
double BCDToDouble(const TBcd& bcd);
// The value rounded to 15 significant digits (at most 63 places); EConvertError for NaN, infinities and values of
// more than 64 whole digits.
TBcd DoubleToBCD(double value);

} // namespace qv
