/*
 * Takes the product in 64 bits, where it cannot overflow, and corrects the truncated quotient from
 * its remainder.
 */
#include "platform/rtl/muldiv.h"

#include <cstdint>
#include <limits>

namespace qv {

int MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  const std::int64_t product = std::int64_t{number} * numerator;
  std::int64_t quotient = product / denominator;
  const std::int64_t remainder = product % denominator;
  const std::int64_t divisor = denominator < 0 ? -std::int64_t{denominator} : std::int64_t{denominator};
  const std::int64_t twiceRemainder = 2 * (remainder < 0 ? -remainder : remainder);
  // The sign comes from the operands because the quotient may be 0: -1 * 1 / 2 truncates to 0 and
  // becomes -1.
  if (twiceRemainder >= divisor) quotient += ((product < 0) != (denominator < 0)) ? -1 : 1;
  if (quotient < std::numeric_limits<int>::min() || quotient > std::numeric_limits<int>::max()) return -1;
  return static_cast<int>(quotient);
}

} // namespace qv
