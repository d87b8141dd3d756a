/*
 * Converts doubles and currency values to and from an integer whose last decimal digit is the
 * number of decimal places and whose other digits are the value without its point. Both directions
 * go through text: values are rounded, formatted and packed by Encode, and Decode rebuilds plain
 * text for the parser.
 */
#include "engine/support/legacy_bcd.h"

#include "engine/support/rounding.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/strings.h"

namespace novrix {
namespace {

// The number of places is stored as a single decimal digit, so it cannot exceed 9.
constexpr std::uint8_t kMaxLegacyPlaces = 9;

// Fixed "." separator: the encoded digits do not depend on the locale.
const qv::TFormatSettings& PointSettings() {
  static const qv::TFormatSettings settings;
  return settings;
}

void CheckPlaces(std::uint8_t decimals) {
  if (decimals > kMaxLegacyPlaces) {
    throw qv::EConvertError("BCD places " + qv::IntToStr(static_cast<int>(decimals)) + " exceed the legacy maximum of 9");
  }
}

// `text` is the rounded value with `decimals` places, written with "." (or without any when decimals is 0).
Comp Encode(String text, std::uint8_t decimals) {
  const int p = qv::Pos(".", text);
  if (p > 0) {
    // The number of zeros still missing after the point. For "12.5" with 2 places, p is 3 and k is
    // 1, so the text becomes "1250" and, with the places digit, 12502.
    const int k = decimals - (static_cast<int>(text.size()) - p);
    text.erase(static_cast<std::size_t>(p - 1), 1);
    if (k > 0) text.append(static_cast<std::size_t>(k), '0');
  } else {
    text.append(decimals, '0');
  }
  text += static_cast<char>('0' + decimals);
  return Comp(qv::StrToInt64(text));
}

// The decoded number as plain text with "." before its places.
String Decode(Comp number) {
  String s = qv::IntToStr(number.Value());
  const bool negative = !s.empty() && s.front() == '-';
  // The sign is set aside so that padding zeros go in front of the digits, not in front of the
  // minus.
  if (negative) s.erase(0, 1);
  const auto places = static_cast<std::size_t>(s.back() - '0');
  s.pop_back();
  // Leading zeros are lost in the integer. -0.05 with 2 places is stored as -52; here "5" is
  // padded to "05" and the result is "-0.05".
  if (places > s.size()) s.insert(0, places - s.size(), '0');
  String whole = s.substr(0, s.size() - places);
  if (whole.empty()) whole = "0";
  String text = (negative ? "-" : "") + whole;
  if (places > 0) text += "." + s.substr(s.size() - places);
  return text;
}

} // namespace

Comp FloatToComp(double value, std::uint8_t decimals) {
  // Must come before Encode, which would turn a larger count into a character that is not a digit.
  CheckPlaces(decimals);
  const Extended rounded = RoundFloat(value, decimals);
  return Encode(qv::FormatFloat(MakeBCDDisplayFormat(decimals), rounded, PointSettings()), decimals);
}

Comp CurrToComp(Currency value, std::uint8_t decimals) {
  CheckPlaces(decimals);
  const Currency rounded = RoundCurr(value, decimals);
  return Encode(qv::CurrToStrF(rounded, qv::TFloatFormat::ffFixed, decimals, PointSettings()), decimals);
}

double CompToFloat(Comp number) { return static_cast<double>(qv::StrToFloat(Decode(number), PointSettings())); }

Currency CompToCurr(Comp number) { return qv::StrToCurr(Decode(number), PointSettings()); }

} // namespace novrix
