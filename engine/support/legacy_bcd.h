// The legacy number form of BCD values: a signed 64-bit integer ("comp") whose decimal digits are the value scaled
// by ten to the power of its places, followed by one more digit that gives the number of places. 12.50 with 2
// places is 12502, -12.50 is -12502, 7 with 0 places is 70. The places digit allows 0 to 9 places.
//
// Note for the table upgrade: the BCD field values of the older table files are not in this form. They are a
// plain 64-bit count of ten-thousandths and are read with `qv::Currency::FromUnits`, then written with
// `qv::CurrToTBCD`. CompToCurr below would misread them: 12.5, stored there as 125000, would decode as 12500.
//
// Pure functions; any thread may call them. Failures raise `qv::EConvertError`: more than 9 places, or a value
// whose digits do not fit the 64-bit integer.
#pragma once

#include <cstdint>

#include "platform/rtl/currency.h"

namespace novrix {

using qv::Comp;
using qv::Currency;

// The value rounded half away from zero to `decimals` places, then encoded.
Comp FloatToComp(double value, std::uint8_t decimals);
Comp CurrToComp(Currency value, std::uint8_t decimals);

// Decoding: the last digit is the number of places of the digits before it (missing digits are leading zeros, so
// 72 is 0.07 and 5 is 0). A currency result is rounded to four places.
double CompToFloat(Comp number);
Currency CompToCurr(Comp number);

} // namespace novrix
