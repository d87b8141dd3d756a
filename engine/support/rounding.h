// Rounding of floats and currency values to a number of decimal places, the whole-part and small-power helpers
// they rest on, a bounds test and the number format that shows a BCD value with its places.
//
// The SQL ROUND function and the conversions of floats and currency into BCD values use these. Rounding is half
// away from zero. Currency values are rounded exactly on their integer count of ten-thousandths; only a result
// beyond the currency range raises (`EOverflow`). The conversions between currency and the BCD record are the
// run-time library's `qv::CurrToTBCD` and `qv::TBCDToCurr` (a record of precision 0 reads as 0).
//
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>

#include "platform/rtl/currency.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::Currency;
using qv::Extended;
using qv::String;

// The whole part, truncated toward zero.
Extended FloorFloat(Extended value);
// 1 for an exponent of 0; the base itself for a base of 0 or an exponent of 1; otherwise the repeated product.
Extended PowerFloat(std::uint8_t exponent, Extended base);
// Half away from zero: 2.5 -> 3, -2.5 -> -3, 1.2345 with 2 decimals -> 1.23. NaN and infinities come back as given.
Extended RoundFloat(Extended value, std::uint8_t decimals);

Currency FloorCurr(Currency value);
// As PowerFloat in currency arithmetic: every product is rounded to four places, so 0.1 to the fifth power is 0.
Currency PowerCurr(std::uint8_t exponent, Currency base);
// Half away from zero; more than four decimals count as four (a currency value has no more).
Currency RoundCurr(Currency value, std::uint8_t decimals);

bool WithinBounds(std::int64_t value, std::int64_t low, std::int64_t high);

// "##############0", followed by "." and `decimals` zeros when decimals is above 0.
String MakeBCDDisplayFormat(std::uint16_t decimals);

} // namespace novrix
