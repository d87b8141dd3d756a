// `MulDiv`: a * b / c through a 64-bit intermediate, the form in which sizes are scaled between resolutions.
//
// The quotient is rounded half away from zero. A zero divisor or a result outside 32 bits answers -1, so callers
// that may divide by zero (an empty range, a zero time) get a value instead of a crash. A plain function.
#pragma once

namespace qv {

int MulDiv(int number, int numerator, int denominator);

} // namespace qv
