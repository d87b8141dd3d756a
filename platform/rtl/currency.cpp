/*
 * Does money arithmetic on an integer count of units, kScale of them to one whole, and converts
 * floats to integers and amounts. The compound operators widen to 128 bits and go through Checked
 * before units_ is stored, so a result that doesn't fit throws and leaves the old amount. Amounts
 * round ties away from zero, while Round sends them to the even number.
 */
#include "platform/rtl/currency.h"

#include <cmath>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

using Int128 = __int128;

// One past the largest int64; as a power of two it is held exactly.
constexpr Extended kTwo63 = 9223372036854775808.0L;

[[noreturn]] void RaiseOverflow() { throw EOverflow("Floating point overflow"); }
[[noreturn]] void RaiseInvalidOp() { throw EInvalidOp("Invalid floating point operation"); }

std::int64_t Checked(Int128 value) {
  if (value > std::numeric_limits<std::int64_t>::max() || value < std::numeric_limits<std::int64_t>::min()) {
    RaiseOverflow();
  }
  return static_cast<std::int64_t>(value);
}

// num / den rounded to the nearest integer, ties away from zero; den != 0.
Int128 DivideRounded(Int128 num, Int128 den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const Int128 quotient = num / den;
  const Int128 remainder = num % den;
  const Int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
  // The sign comes from `num` because the quotient may be 0: -1 / 2 has quotient 0 and twice 2,
  // giving -1. For 7 / 3, twice is 2, below 3, so the result stays 2.
  if (twice >= den) return num < 0 ? quotient - 1 : quotient + 1;
  return quotient;
}

// Checks that a float holding a whole number fits in int64: [-2^63, 2^63).
std::int64_t WholeToInt64(Extended whole) {
  if (std::isnan(whole)) RaiseInvalidOp();
  // Tested before the cast, which is undefined out of range; infinities end here too.
  if (whole >= kTwo63 || whole < -kTwo63) RaiseInvalidOp();
  return static_cast<std::int64_t>(whole);
}

} // namespace

std::int64_t Trunc(Extended value) { return WholeToInt64(std::trunc(value)); }

std::int64_t Round(Extended value) {
  if (std::isnan(value)) RaiseInvalidOp();
  Extended whole = std::trunc(value);
  const Extended rest = value - whole; // exact for 80-bit values
  const Extended half = rest < 0 ? -rest : rest;
  const bool odd = std::fmod(whole, 2.0L) != 0;
  // Ties go to the even neighbour: 2.5 stays 2, 3.5 becomes 4, -1.5 becomes -2.
  if (half > 0.5L || (half == 0.5L && odd)) whole += value < 0 ? -1 : 1;
  return WholeToInt64(whole);
}

Extended Int(Extended value) { return std::trunc(value); }

Extended Frac(Extended value) { return value - std::trunc(value); }

Currency Currency::FromInt(std::int64_t whole) { return Currency(Checked(Int128(whole) * kScale)); }

Currency Currency::FromExtended(Extended value) {
  if (std::isnan(value)) RaiseInvalidOp();
  const Extended scaled = value * kScale;
  if (std::isinf(scaled) || scaled >= kTwo63 || scaled < -kTwo63) RaiseOverflow();
  // Round half away from zero on the exact scaled value: the 80-bit product keeps enough bits that a tie is a tie.
  const Extended whole = std::trunc(scaled);
  const Extended rest = scaled - whole;
  // Wider than int64 because rounding can step past the limit: 2^63 - 0.5 passes the test above,
  // becomes 2^63 and is refused by Checked.
  Int128 units = static_cast<std::int64_t>(whole);
  if (rest >= 0.5L) ++units;
  if (rest <= -0.5L) --units;
  return Currency(Checked(units));
}

Extended Currency::ToExtended() const { return static_cast<Extended>(units_) / kScale; }

double Currency::ToDouble() const {
  // Both operands are exact doubles below 2^53, so the one division rounds once.
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (units_ > -kExact && units_ < kExact) return static_cast<double>(units_) / kScale;
  return static_cast<double>(ToExtended());
}

// Widened first, as the lowest int64 has no positive counterpart; negating it throws EOverflow.
Currency Currency::operator-() const { return Currency(Checked(-Int128(units_))); }

Currency& Currency::operator+=(Currency other) {
  units_ = Checked(Int128(units_) + other.units_);
  return *this;
}

Currency& Currency::operator-=(Currency other) {
  units_ = Checked(Int128(units_) - other.units_);
  return *this;
}

Currency& Currency::operator*=(Currency other) {
  // The product carries kScale twice, so one is divided out.
  units_ = Checked(DivideRounded(Int128(units_) * other.units_, kScale));
  return *this;
}

Currency& Currency::operator/=(Currency other) {
  if (other.units_ == 0) throw EZeroDivide("Floating point division by zero");
  // Division cancels the scale, so the numerator is scaled up first.
  units_ = Checked(DivideRounded(Int128(units_) * kScale, other.units_));
  return *this;
}

Currency& Currency::operator*=(std::int64_t factor) {
  units_ = Checked(Int128(units_) * factor);
  return *this;
}

Currency& Currency::operator/=(std::int64_t divisor) {
  if (divisor == 0) throw EZeroDivide("Floating point division by zero");
  // The divisor carries no scale: 5 units / 2 is 2.5 and becomes 3, -5 / 2 becomes -3.
  units_ = Checked(DivideRounded(Int128(units_), divisor));
  return *this;
}

} // namespace qv
