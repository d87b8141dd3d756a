/*
 * Rounds floats and currency to decimal places, half away from zero. Floats are scaled up, shifted
 * by a half and truncated, while currency stays in integer units throughout, so no binary fraction
 * error enters.
 */
#include "engine/support/rounding.h"

#include <cmath>

#include "platform/rtl/exceptions.h"

namespace novrix {

Extended FloorFloat(Extended value) { return qv::Int(value); }

Extended PowerFloat(std::uint8_t exponent, Extended base) {
  if (exponent == 0) return 1;
  if (base == 0 || exponent == 1) return base;
  Extended result = 1;
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

Extended RoundFloat(Extended value, std::uint8_t decimals) {
  if (value == 0 || !std::isfinite(value)) return value;
  const Extended half = value > 0 ? 0.5L : -0.5L;
  if (decimals == 0) return FloorFloat(value + half);
  // Scaled by a power of ten, which is exact, rather than divided by a power of 0.1, which is not: 1.0625 to three
  // places is a true half and must go to 1.063.
  const Extended scale = PowerFloat(decimals, 10);
  return FloorFloat(value * scale + half) / scale;
}

Currency FloorCurr(Currency value) {
  // Integer division truncates toward zero, so -1.5 gives -1, not -2.
  return Currency::FromUnits(value.Units() / Currency::kScale * Currency::kScale);
}

Currency PowerCurr(std::uint8_t exponent, Currency base) {
  if (exponent == 0) return Currency::FromInt(1);
  if (base == Currency() || exponent == 1) return base;
  Currency result = Currency::FromInt(1);
  for (int i = 0; i < exponent; ++i) result *= base;
  return result;
}

Currency RoundCurr(Currency value, std::uint8_t decimals) {
  if (decimals >= 4) return value;
  std::int64_t step = 1;
  // The step is the number of units in one kept place: 100 for two decimals, 10000 for none.
  for (int i = decimals; i < 4; ++i) step *= 10;
  const std::int64_t units = value.Units();
  std::int64_t whole = units / step; // toward zero
  const std::int64_t rest = units % step;
  // The remainder has the sign of the value, hence the two tests. 1.2350 to two places is 12350
  // units: whole 123, rest 50, and 2 * 50 reaches 100, so the result is 1.24.
  if (2 * rest >= step) ++whole;
  else if (-2 * rest >= step) --whole;
  std::int64_t rounded = 0;
  // Rounding away from zero can pass the 64-bit limit for values near the ends of the currency
  // range.
  if (__builtin_mul_overflow(whole, step, &rounded)) throw qv::EOverflow("Floating point overflow");
  return Currency::FromUnits(rounded);
}

bool WithinBounds(std::int64_t value, std::int64_t low, std::int64_t high) { return low <= value && value <= high; }

String MakeBCDDisplayFormat(std::uint16_t decimals) {
  String format = "##############0";
  if (decimals > 0) {
    format += '.';
    format.append(decimals, '0');
  }
  return format;
}

} // namespace novrix
