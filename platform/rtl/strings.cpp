/*
 * Converts 8-bit text to and from integers, floats and currency, and supplies the case mapping,
 * comparison and trimming around that. Numbers on their way out become a `Decimal` (digits plus
 * exponent), pass through `Rounded`, and are then laid out by a format routine or, for picture
 * formats, by `SectionWriter`. Float and currency text on its way in is checked by `ScanNumber`
 * before its value is computed, while integers have a parser of their own. The internal parsers
 * report a fault by returning false; the public functions turn that into EConvertError, a default
 * value or a false result. Overloads without settings pass on `DefaultFormatSettings()`.
 */
#include "platform/rtl/strings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>
#include <vector>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

constexpr int kFloatPrecision = 15;
constexpr int kMaxPrecision = 18;
// A 64-bit count of ten-thousandths has at most 19 digits, so currency output at this precision
// loses no digit to the significant-digit limit.
constexpr int kCurrencyPrecision = 19;

// Plain char may be signed. Without this cast 0xE9 could count as -23, sort before the ASCII
// letters and pass for a control character when trimming.
unsigned char Byte(char c) { return static_cast<unsigned char>(c); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------------------------------------------
// Characters

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

template <typename Map>
String MapChars(std::string_view s, Map map) {
  String out(s);
  for (char& c : out) c = map(c);
  return out;
}

// The first differing mapped byte decides, and the result is the byte difference, so callers may
// rely on its sign only. When one text is a prefix of the other the shorter sorts first: "ab"
// against "abc" gives -1. The order is that of the code page, not of any language.
template <typename Map>
int CompareMapped(std::string_view a, std::string_view b, Map map) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int diff = int(Byte(map(a[i]))) - int(Byte(map(b[i])));
    if (diff != 0) return diff;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

char Same(char c) { return c; }

// ---------------------------------------------------------------------------------------------------------------
// Integers

[[noreturn]] void RaiseInvalidInteger(std::string_view s) {
  throw EConvertError("'" + String(s) + "' is not a valid integer value");
}

[[noreturn]] void RaiseInvalidFloat(std::string_view s) {
  throw EConvertError("'" + String(s) + "' is not a valid floating point value");
}

// Returns -1 for anything that is not a hexadecimal digit; ParseInteger takes a negative digit as
// a fault.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an integer of `bits` bits (32 or 64) as the framework's Val does; false on any fault.
bool ParseInteger(std::string_view s, int bits, std::int64_t& result) {
  // Only leading spaces are skipped. A trailing space reaches the digit loop and fails, so " 12"
  // parses and "12 " does not.
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  bool hex = false;
  // The hexadecimal prefix comes after the sign, so "-$10" is -16.
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Rejects text that ends before its first digit, such as "", "-" or "$".
  if (i == s.size()) return false;
  const std::uint64_t unsignedMax = bits == 64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
  // Decimal magnitudes may reach 2^(bits-1) for a negative value, 2^(bits-1) - 1 otherwise.
  const std::uint64_t decimalMax = (std::uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  const std::uint64_t limit = hex ? unsignedMax : decimalMax;
  const unsigned base = hex ? 16 : 10;
  std::uint64_t magnitude = 0;
  for (; i < s.size(); ++i) {
    const int digit = hex ? HexValue(s[i]) : (IsDigit(s[i]) ? s[i] - '0' : -1);
    if (digit < 0) return false;
    // Tests for overflow before multiplying, so `magnitude` never passes `limit`. With 32 bits and
    // 214748364 read so far, a next digit 7 gives (2147483647 - 7) / 10 = 214748364 and is
    // accepted; a digit 8 gives 214748363 and is refused.
    if (magnitude > (limit - unsigned(digit)) / base) return false;
    magnitude = magnitude * base + unsigned(digit);
  }
  // Negating in unsigned arithmetic lets the lowest value, whose magnitude has no positive signed
  // counterpart, come through without signed overflow. Hexadecimal input may fill all the bits and
  // then wraps: "$FFFFFFFF" read as 32 bits is -1.
  const std::uint64_t wrapped = negative ? std::uint64_t{0} - magnitude : magnitude;
  result = bits == 32 ? std::int64_t{static_cast<std::int32_t>(static_cast<std::uint32_t>(wrapped))}
                      : static_cast<std::int64_t>(wrapped);
  return true;
}

String HexDigits(std::uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  String out;
  // The body runs at least once so that zero yields "0" and not an empty text.
  do {
    out.insert(out.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  // The width only pads, up to 32 characters; a value with more digits than asked for is not cut.
  const auto width = static_cast<std::size_t>(std::clamp(digits, 0, 32));
  if (out.size() < width) out.insert(0, width - out.size(), '0');
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Decimal digits: the common ground of float and currency output.

// value = 0.d1d2d3... * 10^exponent; `digits` has no leading and no trailing zeros; empty means zero.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
  bool IsZero() const { return digits.empty(); }
};

void StripTrailingZeros(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  // Gives zero a single form, no digits and exponent 0. The negative flag may survive, which is
  // why `Sign` also asks IsZero.
  if (d.digits.empty()) d.exponent = 0;
}

// The decimal expansion of a finite float, to 40 significant digits: far beyond the 18 any format asks for, so the
// later rounding sees the value and not an earlier rounding of it.
Decimal FloatDigits(Extended value) {
  Decimal d;
  d.negative = std::signbit(value);
  if (value == 0) return d;
  std::array<char, 80> buffer{};
  // Prints one digit before the point and 39 after it, then an exponent. 1234.5 comes out as
  // 1.2345000...e+03, and the loop below collects the digits while skipping the point, whatever
  // character the locale uses for it.
  std::snprintf(buffer.data(), buffer.size(), "%.39Le", std::fabs(value));
  const std::string_view text(buffer.data());
  const std::size_t e = text.find('e');
  for (std::size_t i = 0; i < e; ++i) {
    if (IsDigit(text[i])) d.digits += text[i];
  }
  // The printed exponent assumes the point after the first digit, `Decimal` puts it before that
  // digit, hence the extra 1: e+03 becomes exponent 4, and 0.12345 * 10^4 is 1234.5.
  d.exponent = std::atoi(text.data() + e + 1) + 1;
  StripTrailingZeros(d);
  return d;
}

Decimal CurrencyDigits(Currency value) {
  Decimal d;
  const std::int64_t units = value.Units();
  d.negative = units < 0;
  // The unsigned negation also holds for the most negative unit count, which has no positive
  // 64-bit signed value.
  const std::uint64_t magnitude = d.negative ? std::uint64_t{0} - std::uint64_t(units) : std::uint64_t(units);
  if (magnitude == 0) return d;
  d.digits = std::to_string(magnitude);
  // Units are ten-thousandths, so the point stands four digits from the right. 12345 units give
  // exponent 1 and mean 1.2345; 50 units give exponent -2 and mean 0.005.
  d.exponent = static_cast<int>(d.digits.size()) - 4;
  StripTrailingZeros(d);
  return d;
}

// Rounds half away from zero to at most `precision` significant digits and at most `decimals` decimals.
Decimal Rounded(Decimal d, int precision, int decimals) {
  // `keep` is the number of leading digits that survive under the tighter of the two limits. 2.675
  // with two decimals has exponent 1, so keep is 3; the digit after them is 5 and "267" becomes
  // "268".
  const int keep = std::min(precision, d.exponent + decimals);
  if (keep >= static_cast<int>(d.digits.size())) return d;
  // The value is below a tenth of the last allowed place, so it cannot round up. A `keep` of
  // exactly 0 must go on, because 0.006 with two decimals still becomes 0.01.
  if (keep < 0) return Decimal{d.negative, "", 0};
  const bool up = d.digits[keep] >= '5';
  d.digits.resize(keep);
  // Carries leftwards through nines. 9.99 with one decimal keeps "99", which turns into "00"; no
  // digit is left to raise, so a 1 goes in front and the exponent grows from 1 to 2, giving 10.
  if (up) {
    int i = keep - 1;
    while (i >= 0 && d.digits[i] == '9') d.digits[i--] = '0';
    if (i >= 0) {
      ++d.digits[i];
    } else {
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    }
  }
  StripTrailingZeros(d);
  return d;
}

// The digits of a float as output sees them: first rounded to the fifteen significant digits a double holds (or
// more when the caller asks for more), so that binary noise never decides a later rounding: 2.675 is 2.67499999...
// in binary but shows as 2.68 with two decimals.
Decimal DoubleDigits(Extended value, int precision) {
  // 9999 decimals lie beyond the smallest magnitude a float can have, so only the significant
  // digits limit the result.
  return Rounded(FloatDigits(value), std::max(precision, kFloatPrecision), 9999);
}

// A value that has rounded to zero prints no minus, so -0.001 with two decimals does not become
// "-0.00".
String Sign(const Decimal& d) { return d.negative && !d.IsZero() ? "-" : ""; }

String ExponentText(int exponent, bool alwaysSign, int minDigits) {
  String digits = std::to_string(exponent < 0 ? -exponent : exponent);
  // Pads but does not shorten: exponent 5 with three digits is "005", exponent 1234 stays "1234".
  if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, minDigits - digits.size(), '0');
  return String(exponent < 0 ? "-" : (alwaysSign ? "+" : "")) + digits;
}

// The whole-number digits of a rounded decimal ("0" for none), optionally grouped by thousands.
String WholeDigits(const Decimal& d, char thousands) {
  String whole;
  if (d.exponent <= 0) return "0";
  whole = d.digits.substr(0, std::min<std::size_t>(d.exponent, d.digits.size()));
  // Trailing zeros are not stored, so they are put back here: 1200 is held as "12" with exponent
  // 4.
  whole.append(d.exponent - whole.size(), '0');
  if (thousands != '\0') {
    // Works from the right so that each insertion leaves the positions still to come unchanged:
    // "1234567" becomes "1234,567", then "1,234,567". Stopping above 0 keeps a separator from
    // leading the number.
    for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(i, 1, thousands);
  }
  return whole;
}

// The first `count` decimals of a rounded decimal, padded with zeros.
String FractionDigits(const Decimal& d, int count) {
  String fraction;
  for (int i = 0; i < count; ++i) {
    // A negative index stands for the zeros between the point and the first stored digit. 0.005 is
    // "5" with exponent -2, so three decimals read indexes -2, -1 and 0 and give "005".
    const int index = d.exponent + i;
    fraction += index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[index] : '0';
  }
  return fraction;
}

// Fixed digits without sign: whole part, separator and the decimals that `d` has (no padding).
String PlainFixed(const Decimal& d, char decimalSeparator) {
  const int decimals = std::max(0, static_cast<int>(d.digits.size()) - d.exponent);
  String text = WholeDigits(d, '\0');
  if (decimals > 0) text += decimalSeparator + FractionDigits(d, decimals);
  return text;
}

String GeneralText(const Decimal& exact, int precision, int expDigits, const TFormatSettings& fs) {
  const Decimal d = Rounded(exact, precision, 9999);
  if (d.IsZero()) return "0";
  // Scientific form begins when the whole part has more digits than the precision, or when more
  // than three zeros follow the point. At precision 15, 0.0001 has exponent -3 and stays plain;
  // 0.00001 has -4 and prints as "1E-5".
  if (d.exponent > precision || d.exponent < -3) {
    String text = Sign(d) + d.digits.substr(0, 1);
    if (d.digits.size() > 1) text += fs.DecimalSeparator + d.digits.substr(1);
    return text + "E" + ExponentText(d.exponent - 1, false, expDigits);
  }
  return Sign(d) + PlainFixed(d, fs.DecimalSeparator);
}

String ExponentForm(const Decimal& exact, int precision, int expDigits, const TFormatSettings& fs) {
  const Decimal d = Rounded(exact, precision, 9999);
  String mantissa = d.digits;
  // Needs a precision of at least 1, which FloatToStrF ensures by clamping. Rounding leaves no
  // more than `precision` digits, so the count of zeros cannot go negative; for zero the whole
  // mantissa is padding.
  mantissa.append(precision - mantissa.size(), '0');
  String text = Sign(d) + mantissa.substr(0, 1);
  if (precision > 1) text += fs.DecimalSeparator + mantissa.substr(1);
  return text + "E" + ExponentText(d.IsZero() ? 0 : d.exponent - 1, true, expDigits);
}

// `amount` comes without a sign; the chosen pattern places the minus or the brackets. A format
// number outside the listed cases takes the default, which is also the layout for 0.
String CurrencyForm(const String& amount, bool negative, const TFormatSettings& fs) {
  const String& c = fs.CurrencyString;
  if (!negative) {
    switch (fs.CurrencyFormat) {
    case 1: return amount + c;
    case 2: return c + " " + amount;
    case 3: return amount + " " + c;
    default: return c + amount;
    }
  }
  switch (fs.NegCurrFormat) {
  case 1: return "-" + c + amount;
  case 2: return c + "-" + amount;
  case 3: return c + amount + "-";
  case 4: return "(" + amount + c + ")";
  case 5: return "-" + amount + c;
  case 6: return amount + "-" + c;
  case 7: return amount + c + "-";
  case 8: return "-" + amount + " " + c;
  case 9: return "-" + c + " " + amount;
  case 10: return amount + " " + c + "-";
  case 11: return c + " " + amount + "-";
  case 12: return c + " -" + amount;
  case 13: return amount + "- " + c;
  case 14: return "(" + c + " " + amount + ")";
  case 15: return "(" + amount + " " + c + ")";
  default: return "(" + c + amount + ")";
  }
}

String FixedForm(const Decimal& exact, TFloatFormat format, int precision, int decimals, const TFormatSettings& fs) {
  const Decimal d = Rounded(exact, precision, decimals);
  // With more whole digits than the precision, fixed notation would print made-up zeros, so the
  // unrounded value goes to the general form: 1234567 at precision 6 gives "1.23457E6".
  if (d.exponent > precision) return GeneralText(exact, precision, 0, fs);
  const char thousands = format == TFloatFormat::ffFixed ? '\0' : fs.ThousandSeparator;
  String amount = WholeDigits(d, thousands);
  if (decimals > 0) amount += fs.DecimalSeparator + FractionDigits(d, decimals);
  const bool negative = d.negative && !d.IsZero();
  if (format == TFloatFormat::ffCurrency) return CurrencyForm(amount, negative, fs);
  return (negative ? "-" : "") + amount;
}

// `digits` changes meaning with the format: the minimum number of exponent digits (0 to 4) for
// general and exponent forms, the exact number of decimals (0 to 18) for the others.
String FormatDecimal(const Decimal& exact, TFloatFormat format, int precision, int digits, const TFormatSettings& fs) {
  switch (format) {
  case TFloatFormat::ffGeneral: return GeneralText(exact, precision, std::clamp(digits, 0, 4), fs);
  case TFloatFormat::ffExponent: return ExponentForm(exact, precision, std::clamp(digits, 0, 4), fs);
  default: return FixedForm(exact, format, precision, std::clamp(digits, 0, 18), fs);
  }
}

// Has to come before FloatDigits, which searches for an exponent that the text of an infinity or
// NaN does not have. `text` is left alone for a finite value.
bool SpecialFloatText(Extended value, String& text) {
  if (std::isnan(value)) {
    text = "NAN";
  } else if (std::isinf(value)) {
    text = value < 0 ? "-INF" : "INF";
  } else {
    return false;
  }
  return true;
}


// ---------------------------------------------------------------------------------------------------------------
// FormatFloat

// What one section of a float format asks for.
struct Section {
  // A view into the caller's format text, which must outlive the section.
  std::string_view text;
  int wholeCount = 0;     // digit placeholders before the decimal point
  int firstWholeZero = -1; // index (from the left) of the first "0" among them
  int fractionCount = 0;  // digit placeholders after the decimal point
  int lastFractionZero = 0; // 1-based index of the last "0" among them
  bool thousands = false;
  bool scientific = false;
};

bool IsExponentAt(std::string_view text, std::size_t i) {
  // An E without a sign after it is ordinary text and is printed as it stands.
  return (text[i] == 'E' || text[i] == 'e') && i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-');
}

// Index just past a quoted literal starting at `i`, or text.size() when it is not closed.
std::size_t SkipQuoted(std::string_view text, std::size_t i) {
  // Only the same kind of quote closes a literal, so an apostrophe may stand inside double quotes.
  const std::size_t close = text.find(text[i], i + 1);
  return close == std::string_view::npos ? text.size() : close + 1;
}

// Counts the placeholders before any output, because the first whole placeholder must already know
// how many follow it. "#,##0.00" gives wholeCount 4, firstWholeZero 3, fractionCount 2,
// lastFractionZero 2 and thousands set.
Section AnalyseSection(std::string_view text) {
  Section s;
  s.text = text;
  bool afterPoint = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      i = SkipQuoted(text, i);
      continue;
    }
    if (IsExponentAt(text, i)) {
      s.scientific = true;
      // Zeros behind the exponent sign set the exponent's width and must not be counted as digit
      // placeholders.
      break;
    }
    if (c == '0' || c == '#') {
      if (afterPoint) {
        ++s.fractionCount;
        if (c == '0') s.lastFractionZero = s.fractionCount;
      } else {
        if (c == '0' && s.firstWholeZero < 0) s.firstWholeZero = s.wholeCount;
        ++s.wholeCount;
      }
    } else if (c == '.') {
      afterPoint = true;
    } else if (c == ',') {
      // One comma turns grouping on for the section; its position does not matter.
      s.thousands = true;
    }
    ++i;
  }
  return s;
}

std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> sections;
  std::size_t start = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] == '"' || format[i] == '\'') {
      i = SkipQuoted(format, i);
    } else if (format[i] == ';') {
      sections.push_back(format.substr(start, i - start));
      start = ++i;
      // After two sections the rest is taken whole as the third, further semicolons included. The
      // result holds one to three entries, and an empty format gives one empty entry.
      if (sections.size() == 2) break;
    } else {
      ++i;
    }
  }
  sections.push_back(format.substr(start));
  return sections;
}

// Writes `value` (not negative) through one analysed section.
class SectionWriter {
public:
  SectionWriter(const Section& s, const Decimal& value, const TFormatSettings& fs) : s_(s), fs_(fs) {
    if (s.scientific) {
      // Each placeholder stands for one significant digit. With "0.00E+00", 1234.5 rounds to
      // "123", split into "1" and "23"; its exponent 4 less one whole digit is 3, so it prints
      // "1.23E+03".
      const int precision = std::clamp(s.wholeCount + s.fractionCount, 1, kMaxPrecision);
      const Decimal d = Rounded(value, precision, 9999);
      String mantissa = d.digits;
      mantissa.append(precision - mantissa.size(), '0');
      const int wholeDigits = std::min(s.wholeCount, precision);
      whole_ = mantissa.substr(0, wholeDigits);
      fraction_ = mantissa.substr(wholeDigits);
      while (!fraction_.empty() && fraction_.back() == '0') fraction_.pop_back();
      // Without digits the leading "0" placeholders still print zeros, not "000".
      if (d.IsZero()) whole_.clear();
      exponent_ = d.IsZero() ? 0 : d.exponent - wholeDigits;
      zero_ = d.IsZero();
    } else {
      const Decimal d = Rounded(value, kMaxPrecision, s.fractionCount);
      if (d.exponent > 0) {
        whole_ = d.digits.substr(0, std::min<std::size_t>(d.exponent, d.digits.size()));
        whole_.append(d.exponent - whole_.size(), '0');
      }
      // Holds just the decimals the value has after rounding; the placeholders decide later which
      // trailing zeros are shown.
      fraction_ = FractionDigits(d, std::max(0, static_cast<int>(d.digits.size()) - d.exponent));
      zero_ = d.IsZero();
    }
  }

  bool RoundsToZero() const { return zero_; }

  // Meant for one call per writer, since `out_` and `pointSeen_` carry on from where they stand.
  // Once the point has been seen, the same placeholder characters draw on the fraction instead of
  // the whole part.
  String Write() {
    const std::string_view text = s_.text;
    int wholeIndex = 0, fractionIndex = 0;
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (c == '"' || c == '\'') {
        const std::size_t end = SkipQuoted(text, i);
        // An unclosed literal runs to the end of the section and loses only its opening quote. The
        // test on `end - 1 > i` keeps a lone quote at the very end from counting as its own
        // closing one.
        const bool closed = end - 1 > i && text[end - 1] == c;
        out_ += text.substr(i + 1, (closed ? end - 1 : end) - (i + 1));
        i = end;
      } else if (s_.scientific && IsExponentAt(text, i)) {
        i = WriteExponent(text, i);
      } else if ((c == '0' || c == '#') && !pointSeen_) {
        WriteWholePlaceholder(wholeIndex++);
        ++i;
      } else if ((c == '0' || c == '#') && pointSeen_) {
        WriteFractionPlaceholder(++fractionIndex);
        ++i;
      } else if (c == '.' && !pointSeen_) {
        pointSeen_ = true;
        // The separator appears only if a decimal will follow it, so 5 through "0.##" prints "5".
        if (!fraction_.empty() || s_.lastFractionZero > 0) out_ += fs_.DecimalSeparator;
        ++i;
      } else {
        if (c != ',') out_ += c;
        ++i;
      }
    }
    return out_;
  }

private:
  void WriteDigit(char digit, int position) {
    out_ += digit;
    // `position` counts from the right, starting at 0. In 1234567 the 1 stands at position 6 and
    // the 4 at 3, and a separator follows each.
    if (s_.thousands && !s_.scientific && position > 0 && position % 3 == 0) out_ += fs_.ThousandSeparator;
  }

  // Placeholder `index` from the left stands for digit position wholeCount-1-index from the right; the first one
  // also takes the digits that have no placeholder of their own.
  void WriteWholePlaceholder(int index) {
    const int count = static_cast<int>(whole_.size());
    if (index == 0) {
      // Writes the digits beyond the placeholders. 1234 through "0" writes 1, 2 and 3 here, and
      // the placeholder itself then takes the 4.
      for (int p = count - 1; p >= s_.wholeCount; --p) WriteDigit(whole_[count - 1 - p], p);
    }
    const int position = s_.wholeCount - 1 - index;
    // Positions past the number's own digits print a zero from the first "0" placeholder onwards
    // and nothing before it: 7 through "##00" is "07".
    if (position < count) {
      WriteDigit(whole_[count - 1 - position], position);
    } else if (s_.firstWholeZero >= 0 && index >= s_.firstWholeZero) {
      WriteDigit('0', position);
    }
  }

  void WriteFractionPlaceholder(int index) {
    if (index <= static_cast<int>(fraction_.size())) {
      // `index` is 1-based. Past the stored decimals a "#" left of a later "0" still prints a
      // zero, so 1 through "0.#0" is "1.00".
      out_ += fraction_[index - 1];
    } else if (index <= s_.lastFractionZero) {
      out_ += '0';
    }
  }

  std::size_t WriteExponent(std::string_view text, std::size_t i) {
    const bool alwaysSign = text[i + 1] == '+';
    out_ += text[i];
    std::size_t j = i + 2;
    int minDigits = 0;
    // The zeros after the sign give the minimum exponent width, held between 1 and 4. The returned
    // index lies past them, so Write does not take them for placeholders.
    while (j < text.size() && text[j] == '0') {
      ++minDigits;
      ++j;
    }
    out_ += ExponentText(exponent_, alwaysSign, std::clamp(minDigits, 1, 4));
    return j;
  }

  // Both are references, so the section and the settings must live as long as the writer.
  const Section& s_;
  const TFormatSettings& fs_;
  String whole_;
  String fraction_;
  int exponent_ = 0;
  bool zero_ = false;
  bool pointSeen_ = false;
  String out_;
};

// ---------------------------------------------------------------------------------------------------------------
// Parsing floats and currency

// The parts of a number text, checked for syntax.
struct NumberText {
  bool negative = false;
  std::string digits; // all mantissa digits, whole then fraction
  // The point is not stored: the value is `digits` * 10^(exponent - fractionDigits). "12.50" is
  // held as "1250" with fractionDigits 2.
  int fractionDigits = 0;
  long exponent = 0;
};

// Expects a fresh `n`, since digits are appended and counters raised. Spaces may stand at both
// ends but not inside, and thousand separators are refused. ".5" and "5." pass; "." has no digits
// and fails.
bool ScanNumber(std::string_view s, char decimalSeparator, NumberText& n) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  std::size_t end = s.size();
  while (end > i && s[end - 1] == ' ') --end;
  if (i < end && (s[i] == '-' || s[i] == '+')) n.negative = s[i++] == '-';
  bool point = false;
  for (; i < end && (IsDigit(s[i]) || (s[i] == decimalSeparator && !point)); ++i) {
    if (s[i] == decimalSeparator) {
      point = true;
      continue;
    }
    n.digits += s[i];
    if (point) ++n.fractionDigits;
  }
  if (n.digits.empty()) return false;
  if (i < end && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < end && (s[i] == '-' || s[i] == '+')) negativeExponent = s[i++] == '-';
    if (i == end) return false;
    for (; i < end && IsDigit(s[i]); ++i) {
      // Stops growing once it reaches six digits, so a long exponent cannot overflow. Later digits
      // are still consumed, which keeps the syntax check complete.
      if (n.exponent < 100000) n.exponent = n.exponent * 10 + (s[i] - '0');
    }
    if (negativeExponent) n.exponent = -n.exponent;
  }
  return i == end;
}

locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

bool ParseFloat(std::string_view s, Extended& value, const TFormatSettings& fs) {
  NumberText n;
  if (!ScanNumber(s, fs.DecimalSeparator, n)) return false;
  // Moves the point into the exponent, so the settings' separator never reaches the C library:
  // "-12.5e3" becomes "-125e2".
  const std::string text = (n.negative ? "-" : "") + n.digits + "e" + std::to_string(n.exponent - n.fractionDigits);
  const Extended result = strtold_l(text.c_str(), nullptr, CLocale());
  // A number too large for the type comes back as infinity and counts as a fault; `value` is
  // written only on success.
  if (std::isinf(result)) return false;
  value = result;
  return true;
}

bool ParseCurrency(std::string_view s, Currency& value, const TFormatSettings& fs) {
  NumberText n;
  if (!ScanNumber(s, fs.DecimalSeparator, n)) return false;
  // Shift so that the digits count ten-thousandths; the digit after them decides the rounding.
  const long shift = n.exponent - n.fractionDigits + 4;
  // Leading zeros must go first, because the length check below counts digits: a small amount with
  // many zeros in front would otherwise be refused.
  const std::size_t first = n.digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = Currency();
    return true;
  }
  const std::string digits = n.digits.substr(first);
  // Computing in integers keeps the amount exact. "1.23456" has shift -1, so five of its six
  // digits form 12345 units and the next digit, 6, rounds them to 12346, that is 1.2346. For "2"
  // the shift is 4 and the missing digits are filled with zeros: 20000 units.
  const long wholeLength = static_cast<long>(digits.size()) + shift; // digits of the unit count
  if (wholeLength > 19) return false;
  unsigned __int128 units = 0;
  for (long i = 0; i < wholeLength; ++i) {
    units = units * 10 + (i < static_cast<long>(digits.size()) ? digits[i] - '0' : 0);
  }
  // Length 0 can still round up to one unit, as 0.00005 does. A negative length means the amount
  // is under a tenth of a unit and stays zero.
  if (wholeLength >= 0 && wholeLength < static_cast<long>(digits.size()) && digits[wholeLength] >= '5') ++units;
  // The negative range reaches one unit further than the positive one. The check follows the
  // rounding, which may itself step over the limit.
  const unsigned __int128 limit = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) +
                                  (n.negative ? 1 : 0);
  if (units > limit) return false;
  value = Currency::FromUnits(
      n.negative ? static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(units)) : static_cast<std::int64_t>(units));
  return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

String TrimLeft(std::string_view s) {
  // Everything up to and including the space counts as blank, so tabs and line ends go too. The
  // no-break space 0xA0 stays.
  std::size_t i = 0;
  while (i < s.size() && Byte(s[i]) <= ' ') ++i;
  return String(s.substr(i));
}

String TrimRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && Byte(s[n - 1]) <= ' ') --n;
  return String(s.substr(0, n));
}

String Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// Changes ASCII letters only; accented letters need AnsiUpperCase.
String UpperCase(std::string_view s) { return MapChars(s, AsciiUpper); }

String LowerCase(std::string_view s) {
  return MapChars(s, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}

char AnsiUpperChar(char c) {
  const unsigned char b = Byte(c);
  // In Windows-1252 most accented pairs lie 0x20 apart, so 0xE9 becomes 0xC9. 0xF7 is the division
  // sign and must not turn into the multiplication sign 0xD7. The switch handles the pairs with
  // other distances; 0xDF has no capital in the code page and stays.
  if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) return static_cast<char>(b - 0x20);
  switch (b) {
  case 0x9A: return static_cast<char>(0x8A);
  case 0x9C: return static_cast<char>(0x8C);
  case 0x9E: return static_cast<char>(0x8E);
  case 0xFF: return static_cast<char>(0x9F);
  default: return c;
  }
}

char AnsiLowerChar(char c) {
  const unsigned char b = Byte(c);
  // The mirror of AnsiUpperChar. The range ends at 0xDE because 0xDF is already a small letter.
  if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7)) return static_cast<char>(b + 0x20);
  switch (b) {
  case 0x8A: return static_cast<char>(0x9A);
  case 0x8C: return static_cast<char>(0x9C);
  case 0x8E: return static_cast<char>(0x9E);
  case 0x9F: return static_cast<char>(0xFF);
  default: return c;
  }
}

bool IsAnsiLetter(char c) {
  const unsigned char b = Byte(c);
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return true;
  // From 0xC0 upwards the code page holds letters except for the multiplication and division
  // signs. The cases below add the scattered letters before that, including 0xAA, 0xB5 and 0xBA,
  // which the case mappings leave unchanged.
  if (b >= 0xC0) return b != 0xD7 && b != 0xF7;
  switch (b) {
  case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F: case 0xAA: case 0xB5:
  case 0xBA: return true;
  default: return false;
  }
}

bool IsAnsiLetterOrDigit(char c) { return (c >= '0' && c <= '9') || IsAnsiLetter(c); }

String AnsiUpperCase(std::string_view s) { return MapChars(s, AnsiUpperChar); }
String AnsiLowerCase(std::string_view s) { return MapChars(s, AnsiLowerChar); }

int CompareStr(std::string_view a, std::string_view b) { return CompareMapped(a, b, Same); }
// Folds to capitals, so "_" (0x5F) sorts after every ASCII letter. Bytes above 0x7F must match
// exactly here, while AnsiCompareText treats 0xE9 and 0xC9 as equal.
int CompareText(std::string_view a, std::string_view b) { return CompareMapped(a, b, AsciiUpper); }
bool SameText(std::string_view a, std::string_view b) { return CompareText(a, b) == 0; }
int AnsiCompareStr(std::string_view a, std::string_view b) { return CompareMapped(a, b, Same); }
int AnsiCompareText(std::string_view a, std::string_view b) { return CompareMapped(a, b, AnsiUpperChar); }
bool AnsiSameText(std::string_view a, std::string_view b) { return AnsiCompareText(a, b) == 0; }

int Pos(std::string_view sub, std::string_view s) {
  // An empty `sub` counts as not found; `find` would report it at the start and give 1. Positions
  // are 1-based, which leaves 0 free for "absent".
  if (sub.empty()) return 0;
  const std::size_t at = s.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

// The test comes before the cast because a negative count would turn into a huge size.
String StringOfChar(char c, int count) { return count > 0 ? String(static_cast<std::size_t>(count), c) : String(); }

String EscapeHtml(std::string_view s) {
  String out;
  out.reserve(s.size());
  // Replaces in one pass over the input, so the ampersands it adds are not escaped again: "<&"
  // becomes "&lt;&amp;". An apostrophe is left as it is.
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

String IntToStr(int value) { return std::to_string(value); }
String IntToStr(std::int64_t value) { return std::to_string(value); }

// Going through 32 bits first keeps a negative int at eight digits: -1 is "FFFFFFFF", not sixteen
// F's.
String IntToHex(int value, int digits) { return HexDigits(static_cast<std::uint32_t>(value), digits); }
String IntToHex(std::int64_t value, int digits) { return HexDigits(static_cast<std::uint64_t>(value), digits); }

int StrToInt(std::string_view s) {
  std::int64_t value = 0;
  if (!ParseInteger(s, 32, value)) RaiseInvalidInteger(s);
  return static_cast<int>(value);
}

std::int64_t StrToInt64(std::string_view s) {
  std::int64_t value = 0;
  if (!ParseInteger(s, 64, value)) RaiseInvalidInteger(s);
  return value;
}

int StrToIntDef(std::string_view s, int defaultValue) {
  std::int64_t value = 0;
  // Overflow counts as a fault like bad syntax, so "2147483648" also returns the default.
  return ParseInteger(s, 32, value) ? static_cast<int>(value) : defaultValue;
}

std::int64_t StrToInt64Def(std::string_view s, std::int64_t defaultValue) {
  std::int64_t value = 0;
  return ParseInteger(s, 64, value) ? value : defaultValue;
}

String FloatToStr(Extended value) { return FloatToStr(value, DefaultFormatSettings()); }

String FloatToStr(Extended value, const TFormatSettings& settings) {
  return FloatToStrF(value, TFloatFormat::ffGeneral, kFloatPrecision, 0, settings);
}

String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits) {
  return FloatToStrF(value, format, precision, digits, DefaultFormatSettings());
}

String FloatToStrF(Extended value, TFloatFormat format, int precision, int digits, const TFormatSettings& settings) {
  String special;
  if (SpecialFloatText(value, special)) return special;
  // The lower bound gives the exponent form its one required digit.
  precision = std::clamp(precision, 1, kMaxPrecision);
  return FormatDecimal(DoubleDigits(value, precision), format, precision, digits, settings);
}

String FormatFloat(std::string_view format, Extended value) {
  return FormatFloat(format, value, DefaultFormatSettings());
}

String FormatFloat(std::string_view format, Extended value, const TFormatSettings& settings) {
  String special;
  if (SpecialFloatText(value, special)) return special;
  const std::vector<std::string_view> sections = SplitSections(format);
  // A section left empty between semicolons counts as absent.
  const auto present = [&](std::size_t i) { return i < sections.size() && !sections[i].empty(); };
  Decimal d = DoubleDigits(value, kFloatPrecision);
  // The sections are for positive, negative and zero values in that order. An absent second or
  // third leaves the first in charge, and an absent first gives the general text.
  std::size_t chosen = 0;
  if (d.IsZero() && present(2)) chosen = 2;
  if (!d.IsZero() && d.negative && present(1)) chosen = 1;
  if (!present(chosen)) return FloatToStr(value, settings);
  const bool ownSign = chosen == 1;
  // The writer takes magnitudes only. A negative section brings its own marks, so -1.5 through
  // "0.00;(0.00)" is "(1.50)", while through "0.00" alone it gets a minus below.
  d.negative = false;
  Section section = AnalyseSection(sections[chosen]);
  SectionWriter writer(section, d, settings);
  // A value that is not zero may become zero at the section's decimals, and then the zero section
  // takes over: 0.001 through "0.00;;nil" prints "nil".
  if (writer.RoundsToZero() && chosen != 2 && present(2)) {
    Section zero = AnalyseSection(sections[2]);
    return SectionWriter(zero, Decimal{}, settings).Write();
  }
  // More than 18 whole digits are not written through a picture; the general form shows them in
  // scientific notation.
  if (!section.scientific && Rounded(d, kMaxPrecision, section.fractionCount).exponent > kMaxPrecision) {
    return FloatToStr(value, settings);
  }
  // Reads the sign from `value`, since `d.negative` was cleared above. A result rounded to zero
  // gets no minus: -0.001 through "0.00" is "0.00".
  const bool minus = std::signbit(value) && !ownSign && !writer.RoundsToZero();
  return (minus ? "-" : "") + writer.Write();
}

Extended StrToFloat(std::string_view s) { return StrToFloat(s, DefaultFormatSettings()); }

Extended StrToFloat(std::string_view s, const TFormatSettings& settings) {
  Extended value = 0;
  if (!ParseFloat(s, value, settings)) RaiseInvalidFloat(s);
  return value;
}

// On failure `value` keeps what the caller put in it.
bool TryStrToFloat(std::string_view s, Extended& value) { return ParseFloat(s, value, DefaultFormatSettings()); }

bool TryStrToFloat(std::string_view s, Extended& value, const TFormatSettings& settings) {
  return ParseFloat(s, value, settings);
}

String CurrToStr(Currency value) { return CurrToStr(value, DefaultFormatSettings()); }

String CurrToStr(Currency value, const TFormatSettings& settings) {
  const Decimal d = CurrencyDigits(value);
  // No rounding or grouping takes place: the text shows just the decimals the amount has, up to
  // four, so 1.5000 is "1.5".
  return Sign(d) + PlainFixed(d, settings.DecimalSeparator);
}

String CurrToStrF(Currency value, TFloatFormat format, int digits) {
  return CurrToStrF(value, format, digits, DefaultFormatSettings());
}

String CurrToStrF(Currency value, TFloatFormat format, int digits, const TFormatSettings& settings) {
  // An amount has at most 15 whole digits, well under the precision of 19, so the fixed formats do
  // not fall back to scientific notation here.
  return FormatDecimal(CurrencyDigits(value), format, kCurrencyPrecision, digits, settings);
}

Currency StrToCurr(std::string_view s) { return StrToCurr(s, DefaultFormatSettings()); }

Currency StrToCurr(std::string_view s, const TFormatSettings& settings) {
  Currency value;
  // Decimals beyond the fourth are rounded and not refused; bad syntax and amounts out of range
  // raise the floating point message.
  if (!ParseCurrency(s, value, settings)) RaiseInvalidFloat(s);
  return value;
}

} // namespace qv
