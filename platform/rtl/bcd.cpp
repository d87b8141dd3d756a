/*
 * Converts packed decimal records to and from currency, text and double. The conversions share one
 * middle form, a string of digits with a sign and a count of places: Unpack validates a record and
 * yields it, and Pack checks the limits and writes it back. Scaling and rounding therefore happen
 * on text digits, and doubles appear only at the two double conversions. Failures are raised as
 * EConvertError.
 */
#include "platform/rtl/bcd.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

constexpr std::uint8_t kSignBit = 0x80;
// Six bits hold at most 63, which is why Pack refuses 64 places although a record can hold 64
// digits. Masking also drops the reserved bit 6.
constexpr std::uint8_t kPlacesMask = 0x3F;
// The precision of every record made from a currency, and so also the limit for its decimals.
constexpr int kCurrencyPrecision = 32;

// A BCD value as text digits: value = digits / 10^places, with `digits` not empty.
struct Digits {
  // May be set while the digits are all zero; Pack and BcdToStr test for that so that a zero gets
  // no sign.
  bool negative = false;
  std::string digits;
  int places = 0;
};

[[noreturn]] void RaiseOverflow() { throw EConvertError("BCD overflow"); }

// Even indexes are the high half of a byte: for 0x12, index 0 gives 1 and index 1 gives 2. The
// index is not checked, so callers must keep it below 64.
int Nibble(const TBcd& bcd, int index) {
  const std::uint8_t byte = bcd.Fraction[index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

// Validation comes first because the loop trusts Precision to stay within Fraction. The record 04
// 82 12 50 yields negative, digits "1250", places 2.
Digits Unpack(const TBcd& bcd) {
  ValidateBcd(bcd);
  Digits d;
  if (bcd.Precision == 0) {
    d.digits = "0";
    return d;
  }
  d.negative = (bcd.SignSpecialPlaces & kSignBit) != 0;
  d.places = bcd.SignSpecialPlaces & kPlacesMask;
  for (int i = 0; i < bcd.Precision; ++i) d.digits += static_cast<char>('0' + Nibble(bcd, i));
  return d;
}

// An empty string counts as zero too.
bool IsZero(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

// Raises overflow unless the digits fit and cover all the places, so 0.05 must arrive as "05" and
// not "5".
TBcd Pack(const Digits& d) {
  if (d.digits.size() > static_cast<std::size_t>(kMaxBcdDigits) || d.places > kMaxBcdDigits - 1 ||
      d.places > static_cast<int>(d.digits.size())) {
    RaiseOverflow();
  }
  TBcd bcd;
  bcd.Precision = static_cast<std::uint8_t>(d.digits.size());
  bcd.SignSpecialPlaces = static_cast<std::uint8_t>(d.places | (d.negative && !IsZero(d.digits) ? kSignBit : 0));
  for (std::size_t i = 0; i < d.digits.size(); ++i) {
    const auto nibble = static_cast<std::uint8_t>(d.digits[i] - '0');
    // Combining with OR works because a new record's Fraction is all zero; with an odd count the
    // last low nibble stays 0.
    bcd.Fraction[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? nibble << 4 : nibble);
  }
  return bcd;
}

// Drops the last `count` digits, rounding half away from zero on the first dropped one.
std::string DropDigits(const std::string& digits, std::size_t count) {
  if (count == 0) return digits;
  // The first dropped digit is then an implied zero: dropping 3 digits of "99" means 0.099, which
  // rounds to 0. When count equals the length, the first digit decides, so "5" becomes "1".
  if (count > digits.size()) return "0";
  std::string kept = digits.substr(0, digits.size() - count);
  const bool up = digits[digits.size() - count] >= '5';
  if (kept.empty()) return up ? "1" : "0";
  if (up) {
    // Carries the round-up through trailing nines: "1995" less one digit goes from "199" to "200".
    // If all are nines, "995" becomes "100", one digit longer than what was kept.
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept.insert(kept.begin(), '1');
    }
  }
  return kept;
}

// Zero comes back as an empty string, which each caller has to allow for.
std::string StripLeadingZeros(const std::string& digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string() : digits.substr(first);
}

[[noreturn]] void RaiseInvalidText(std::string_view s) {
  throw EConvertError("'" + String(s) + "' is not a valid BCD value");
}

} // namespace

bool IsValidBcd(const TBcd& bcd) {
  if (bcd.Precision == 0) return true;
  // The precision must be checked before the loop, since Fraction has nibbles for 64 digits only.
  if (bcd.Precision > kMaxBcdDigits || (bcd.SignSpecialPlaces & kPlacesMask) > bcd.Precision) return false;
  for (int i = 0; i < bcd.Precision; ++i) {
    if (Nibble(bcd, i) > 9) return false;
  }
  return true;
}

void ValidateBcd(const TBcd& bcd) {
  if (!IsValidBcd(bcd)) throw EConvertError("Invalid BCD value");
}

TBcd CurrToTBCD(Currency value, std::uint8_t decimals) {
  if (decimals > kCurrencyPrecision) RaiseOverflow();
  const std::int64_t units = value.Units();
  // Negating as unsigned also works for the smallest 64-bit value, whose positive counterpart does
  // not fit the signed type.
  const std::uint64_t magnitude = units < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(units)
                                            : static_cast<std::uint64_t>(units);
  Digits d;
  d.negative = units < 0;
  d.places = decimals;
  d.digits = std::to_string(magnitude);
  // Units are ten-thousandths. 12.3456 is "123456"; with 2 decimals it becomes "1235", that is
  // 12.35, and with 6 it becomes "12345600".
  if (decimals < 4) {
    d.digits = DropDigits(d.digits, 4 - decimals);
  } else {
    d.digits.append(decimals - 4, '0');
  }
  d.digits = StripLeadingZeros(d.digits);
  if (d.digits.size() > static_cast<std::size_t>(kCurrencyPrecision)) RaiseOverflow();
  // Zeros on the left bring the digits to exactly 32, which also covers the places when the value
  // is below 1 or zero.
  d.digits.insert(0, kCurrencyPrecision - d.digits.size(), '0');
  return Pack(d);
}

Currency TBCDToCurr(const TBcd& bcd) {
  const Digits d = Unpack(bcd);
  std::string units = d.digits;
  if (d.places <= 4) {
    units.append(4 - d.places, '0');
  } else {
    units = DropDigits(units, d.places - 4);
  }
  units = StripLeadingZeros(units);
  // The 64-bit limit has 19 digits, so longer numbers are out of range, and stopping here keeps
  // the sum below from overflowing.
  if (units.size() > 19) RaiseOverflow();
  unsigned __int128 magnitude = 0;
  for (char c : units) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
  // The negative side reaches one unit further than the positive side.
  const unsigned __int128 limit =
      static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + (d.negative ? 1 : 0);
  if (magnitude > limit) RaiseOverflow();
  const auto bits = static_cast<std::uint64_t>(magnitude);
  return Currency::FromUnits(static_cast<std::int64_t>(d.negative ? std::uint64_t{0} - bits : bits));
}

String BcdToStr(const TBcd& bcd) { return BcdToStr(bcd, DefaultFormatSettings()); }

String BcdToStr(const TBcd& bcd, const TFormatSettings& settings) {
  const Digits d = Unpack(bcd);
  // Cannot go below zero, because a validated record has no more places than digits.
  const std::size_t wholeCount = d.digits.size() - d.places;
  std::string whole = StripLeadingZeros(d.digits.substr(0, wholeCount));
  std::string fraction = d.digits.substr(wholeCount);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (whole.empty()) whole = "0";
  String text = (d.negative && !IsZero(d.digits) ? "-" : "") + whole;
  if (!fraction.empty()) text += settings.DecimalSeparator + fraction;
  return text;
}

TBcd StrToBcd(std::string_view s) { return StrToBcd(s, DefaultFormatSettings()); }

TBcd StrToBcd(std::string_view s, const TFormatSettings& settings) {
  std::size_t i = 0, end = s.size();
  while (i < end && s[i] == ' ') ++i;
  while (end > i && s[end - 1] == ' ') --end;
  Digits d;
  if (i < end && (s[i] == '-' || s[i] == '+')) d.negative = s[i++] == '-';
  std::string whole, fraction;
  bool point = false;
  for (; i < end; ++i) {
    // A second separator fails this test and ends up as invalid text.
    if (s[i] == settings.DecimalSeparator && !point) {
      point = true;
    } else if (s[i] >= '0' && s[i] <= '9') {
      (point ? fraction : whole) += s[i];
    } else {
      RaiseInvalidText(s);
    }
  }
  if (whole.empty() && fraction.empty()) RaiseInvalidText(s);
  // Zeros leading the whole part are dropped but those of the fraction stay: "0012.50" gives
  // "1250" with 2 places, ".05" gives "05" with 2.
  d.digits = StripLeadingZeros(whole) + fraction;
  if (d.digits.empty()) d.digits = "0";
  d.places = static_cast<int>(fraction.size());
  // Checked ahead of Pack so that text which is too long raises the invalid-value message and not
  // the overflow one. Zeros in the fraction count towards the limit.
  if (d.digits.size() > static_cast<std::size_t>(kMaxBcdDigits) || d.places > kMaxBcdDigits - 1) RaiseInvalidText(s);
  return Pack(d);
}

double BCDToDouble(const TBcd& bcd) {
  const Digits d = Unpack(bcd);
  // -12.50 is parsed as "1250e-2" in one step, so there is a single rounding, and from_chars does
  // not depend on the locale.
  const std::string text = d.digits + "e-" + std::to_string(d.places);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return d.negative ? -value : value;
}

TBcd DoubleToBCD(double value) {
  if (!std::isfinite(value)) throw EConvertError("Invalid BCD value");
  Digits d;
  d.negative = std::signbit(value);
  std::array<char, 64> buffer{};
  // One digit before the point and 14 after make 15 significant digits. Without a sign in front
  // the parts stand at fixed offsets: point at 1, digits from 2, exponent sign at 17.
  std::snprintf(buffer.data(), buffer.size(), "%.14e", std::fabs(value));
  const int exponent = std::atoi(buffer.data() + 17); // "d.<14 digits>e<sign><digits>"
  if (exponent + 1 > kMaxBcdDigits) RaiseOverflow();
  std::string mantissa = std::string(1, buffer[0]) + std::string(buffer.data() + 2, 14);
  // 12.5 prints as 1.25000000000000e+01, so the 15 digits carry 14 - 1 = 13 places; trimming below
  // leaves "125" with 1 place.
  int places = 14 - exponent;
  if (places > kMaxBcdDigits - 1) {
    // Very small values need more than 63 places and are rounded again here: 1e-70 asks for 84,
    // all 15 digits and more are dropped, and the result is 0.
    mantissa = DropDigits(mantissa, static_cast<std::size_t>(places - (kMaxBcdDigits - 1)));
    places = kMaxBcdDigits - 1;
  }
  if (places < 0) {
    // For 1e20 places is -6, so six zeros complete the 21 whole digits.
    mantissa.append(static_cast<std::size_t>(-places), '0');
    places = 0;
  }
  if (IsZero(mantissa)) {
    mantissa = "0";
    places = 0;
  }
  // Trims zeros of the fraction only; once places reaches 0, a remaining zero belongs to the whole
  // part.
  while (places > 0 && mantissa.size() > 1 && mantissa.back() == '0') {
    mantissa.pop_back();
    --places;
  }
  // Whole digits come first; pad on the left so that the places never exceed the digits.
  if (static_cast<int>(mantissa.size()) < places) mantissa.insert(0, places - mantissa.size(), '0');
  d.digits = mantissa;
  d.places = places;
  return Pack(d);
}

} // namespace qv
