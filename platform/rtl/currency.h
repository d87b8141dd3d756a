// Fixed-point and extended-precision numbers of the run-time library.
//
// `Extended` is the 80-bit x87 float (64-bit mantissa) in which the engine does its float arithmetic. `Currency` is a
// signed 64-bit count of ten-thousandths: sums and differences are exact, products and quotients are rounded to four
// decimal places with ties away from zero, and every result outside the 64-bit range raises `EOverflow` instead of
// wrapping. `Comp` is a signed 64-bit integer that travels as a float, as legacy number forms store it.
//
// All types are plain values; any thread may use them. Conversions from floats round to the nearest representable
// value (Currency: ties away from zero; Comp and Round: ties to even, as the FPU stores integers) and raise
// `EInvalidOp` for NaN and `EOverflow` outside the range, so that no float ever turns silently into garbage.
#pragma once

#include <compare>
#include <cstdint>
#include <limits>

namespace qv {

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64, "Extended must be the 80-bit x87 float");

// Whole part toward zero, as a 64-bit integer; EInvalidOp for NaN or a value outside the int64 range.
std::int64_t Trunc(Extended value);
// Nearest 64-bit integer, ties to even; EInvalidOp for NaN or a value outside the int64 range.
std::int64_t Round(Extended value);
// Whole part toward zero, and the signed remainder; both keep NaN and infinities as the FPU does.
Extended Int(Extended value);
Extended Frac(Extended value);

class Currency {
public:
  static constexpr std::int64_t kScale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromUnits(std::int64_t units) { return Currency(units); }
  // A whole number; EOverflow beyond +-922337203685477.
  static Currency FromInt(std::int64_t whole);
  // Rounded to four places, ties away from zero; EInvalidOp for NaN, EOverflow outside the range.
  static Currency FromExtended(Extended value);

  static constexpr Currency Max() { return Currency(std::numeric_limits<std::int64_t>::max()); }
  static constexpr Currency Min() { return Currency(std::numeric_limits<std::int64_t>::min()); }

  // Ten-thousandths: 1.5 is 15000.
  constexpr std::int64_t Units() const { return units_; }
  // The exact quotient units / 10000, correctly rounded to the target type.
  Extended ToExtended() const;
  double ToDouble() const;

  Currency operator-() const;
  Currency& operator+=(Currency other);
  Currency& operator-=(Currency other);
  Currency& operator*=(Currency other);
  Currency& operator/=(Currency other); // EZeroDivide for a zero divisor
  Currency& operator*=(std::int64_t factor);
  Currency& operator/=(std::int64_t divisor);

  friend Currency operator+(Currency a, Currency b) { return a += b; }
  friend Currency operator-(Currency a, Currency b) { return a -= b; }
  friend Currency operator*(Currency a, Currency b) { return a *= b; }
  friend Currency operator/(Currency a, Currency b) { return a /= b; }
  friend Currency operator*(Currency a, std::int64_t b) { return a *= b; }
  friend Currency operator/(Currency a, std::int64_t b) { return a /= b; }
  friend constexpr auto operator<=>(Currency, Currency) = default;

private:
  constexpr explicit Currency(std::int64_t units) : units_(units) {}
  std::int64_t units_ = 0;
};

class Comp {
public:
  constexpr Comp() = default;
  constexpr explicit Comp(std::int64_t value) : value_(value) {}
  // Rounded to the nearest integer, ties to even; EInvalidOp for NaN or outside the int64 range.
  static Comp FromExtended(Extended value) { return Comp(Round(value)); }

  constexpr std::int64_t Value() const { return value_; }
  Extended ToExtended() const { return static_cast<Extended>(value_); }
  friend constexpr auto operator<=>(Comp, Comp) = default;

private:
  std::int64_t value_ = 0;
};

} // namespace qv
