/*
 * Expands a format string by a single left-to-right scan, copying plain text and replacing each
 * conversion with the text of an argument. `Run` finds the conversions, `Convert` parses one,
 * fetches its argument, renders it by type and hands it to `Pad`, which appends it to the output.
 * The scan position and the argument index are shared by these steps, so their order matters:
 * index, width and precision must be read before the value they apply to. Any mismatch ends in
 * `Fail`, which throws, so no partial text is returned.
 */
#include "platform/rtl/format.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace qv {
namespace {

constexpr int kFloatPrecision = 15;
// The largest index, width or precision a conversion may name.
constexpr std::int64_t kMaxNumber = 1'000'000;

// One parsed conversion.
struct Conversion {
  bool left = false;
  bool zero = false;
  int width = 0;
  int precision = -1; // -1: not given
  char type = 0;
};

// Serves one call of `Format`: it holds views of the format and arguments and a reference to the
// settings, which must outlive `Run`. Arguments left over at the end are ignored.
class Formatter {
public:
  Formatter(std::string_view format, std::span<const FormatArg> args, const TFormatSettings& settings)
      : format_(format), args_(args), settings_(settings) {}

  String Run() {
    while (pos_ < format_.size()) {
      const std::size_t percent = format_.find('%', pos_);
      if (percent == std::string_view::npos) {
        out_ += format_.substr(pos_);
        break;
      }
      out_ += format_.substr(pos_, percent - pos_);
      pos_ = percent + 1;
      if (pos_ < format_.size() && format_[pos_] == '%') {
        out_ += '%';
        ++pos_;
        continue;
      }
      // A lone "%" at the end of the format also gets here; `ParseConversion` then finds no type
      // character and fails.
      Convert();
    }
    return out_;
  }

private:
  [[noreturn]] void Fail() const {
    throw EConvertError("Format '" + String(format_) + "' invalid or incompatible with argument");
  }

  bool AtDigit() const { return pos_ < format_.size() && format_[pos_] >= '0' && format_[pos_] <= '9'; }
  bool At(char c) const { return pos_ < format_.size() && format_[pos_] == c; }

  // Takes the current argument and steps past it. This is the one bounds check for arguments, also
  // for an index set by the format.
  const FormatArg& NextArg() {
    if (argIndex_ >= args_.size()) Fail();
    return args_[argIndex_++];
  }

  // Digits or "*" (an integer argument); -1 when neither is present. Either way a value above kMaxNumber is refused,
  // so no width or precision can make a conversion build a huge text.
  int ReadNumber() {
    if (At('*')) {
      ++pos_;
      const FormatArg& arg = NextArg();
      // Only arguments passed as int qualify for "*"; the Int64 kind is refused. A negative value
      // counts as 0.
      if (arg.GetKind() != FormatArg::Kind::Integer || arg.Integer() > kMaxNumber) Fail();
      return static_cast<int>(std::max<std::int64_t>(arg.Integer(), 0));
    }
    if (!AtDigit()) return -1;
    std::int64_t value = 0;
    while (AtDigit()) {
      value = value * 10 + (format_[pos_++] - '0');
      // Tested after each digit, so a long run of digits is refused before `value` can overflow.
      if (value > kMaxNumber) Fail();
    }
    return static_cast<int>(value);
  }

  Conversion ParseConversion() {
    Conversion conv;
    // An index is a number (or "*") followed by ":". Otherwise that number was the width.
    const std::size_t start = pos_;
    // Reading "*" uses up an argument, so both positions are saved and restored when no ":"
    // follows. In "%*d" the star is read once as a possible index and again as the width.
    const std::size_t savedArg = argIndex_;
    if (AtDigit() || At('*')) {
      const int index = ReadNumber();
      if (At(':')) {
        ++pos_;
        // Not checked here; `NextArg` refuses an index past the end. After "%1:s" a plain "%s"
        // takes argument 2.
        argIndex_ = static_cast<std::size_t>(index);
      } else {
        pos_ = start;
        argIndex_ = savedArg;
      }
    }
    if (At('-')) {
      conv.left = true;
      ++pos_;
    }
    // In "%05d" the trial read above took 05 as a number and was rewound, so the zero is seen here
    // as the flag and 5 as the width.
    if (At('0')) {
      conv.zero = true;
      ++pos_;
    }
    conv.width = std::max(ReadNumber(), 0);
    if (At('.')) {
      ++pos_;
      // A "." without digits means precision 0, which differs from the -1 of no precision at all.
      conv.precision = std::max(ReadNumber(), 0);
    }
    if (pos_ >= format_.size()) Fail();
    conv.type = static_cast<char>(std::tolower(static_cast<unsigned char>(format_[pos_++])));
    return conv;
  }

  void Convert() {
    const Conversion conv = ParseConversion();
    // Fetched after parsing, because an index moves the argument position and each "*" takes an
    // argument of its own first.
    const FormatArg& arg = NextArg();
    String text;
    bool numeric = true;
    switch (conv.type) {
    case 'd': text = Decimal(arg, conv); break;
    case 'u': text = Unsigned(arg, conv); break;
    case 'x': text = Hex(arg, conv); break;
    case 'e': case 'f': case 'g': case 'n': case 'm':
      text = FloatText(arg, conv);
      // Zero padding suits text that ends in a digit; float results ending otherwise, and the
      // currency form, are padded with blanks.
      numeric = conv.type != 'm' && std::isdigit(static_cast<unsigned char>(text.back()));
      break;
    case 's':
      if (arg.GetKind() != FormatArg::Kind::String) Fail();
      text = String(arg.Text().substr(0, conv.precision < 0 ? std::string_view::npos : conv.precision));
      numeric = false;
      break;
    default: Fail();
    }
    Pad(text, conv, numeric);
  }

  // The argument's bits as an unsigned number at the width it was passed in: int -1 gives
  // 4294967295, while a 64-bit -1 gives 18446744073709551615. Other kinds fail.
  std::uint64_t IntegerBits(const FormatArg& arg) const {
    if (arg.GetKind() == FormatArg::Kind::Integer) return static_cast<std::uint32_t>(arg.Integer());
    if (arg.GetKind() == FormatArg::Kind::Int64) return static_cast<std::uint64_t>(arg.Integer());
    Fail();
  }

  static String MinDigits(String digits, int precision) {
    if (precision > static_cast<int>(digits.size())) digits.insert(0, precision - digits.size(), '0');
    return digits;
  }

  String Decimal(const FormatArg& arg, const Conversion& conv) const {
    IntegerBits(arg); // checks the kind
    const std::int64_t value = arg.Integer();
    // Negated in unsigned arithmetic, because the lowest int64 has no positive counterpart in the
    // signed type.
    const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                              : static_cast<std::uint64_t>(value);
    // The sign is added after the zeros and does not count as a digit: -7 with precision 3 is
    // "-007".
    return (value < 0 ? "-" : "") + MinDigits(std::to_string(magnitude), conv.precision);
  }

  String Unsigned(const FormatArg& arg, const Conversion& conv) const {
    return MinDigits(std::to_string(IntegerBits(arg)), conv.precision);
  }

  String Hex(const FormatArg& arg, const Conversion& conv) const {
    return MinDigits(IntToHex(static_cast<std::int64_t>(IntegerBits(arg)), 0), conv.precision);
  }

  // Maps the type letter to a `FloatToStrF` form. The given precision means significant digits for
  // e and g but decimals for f, n and m. Integer arguments are not converted: an int passed to
  // "%f" fails.
  String FloatText(const FormatArg& arg, const Conversion& conv) const {
    TFloatFormat kind = TFloatFormat::ffFixed;
    int digits = conv.precision < 0 ? 2 : conv.precision;
    int precision = kFloatPrecision;
    switch (conv.type) {
    case 'e':
      kind = TFloatFormat::ffExponent;
      precision = conv.precision < 0 ? kFloatPrecision : conv.precision;
      digits = 3;
      break;
    case 'g':
      kind = TFloatFormat::ffGeneral;
      precision = conv.precision < 0 ? kFloatPrecision : conv.precision;
      digits = 0;
      break;
    case 'n': kind = TFloatFormat::ffNumber; break;
    case 'm':
      kind = TFloatFormat::ffCurrency;
      if (conv.precision < 0) digits = settings_.CurrencyDecimals;
      break;
    default: break;
    }
    if (arg.GetKind() == FormatArg::Kind::Float) return FloatToStrF(arg.Float(), kind, precision, digits, settings_);
    if (arg.GetKind() == FormatArg::Kind::Currency) {
      // The e and g forms take the float path; the fixed forms pass the `Currency` itself to
      // `CurrToStrF`, with no float in between.
      if (kind == TFloatFormat::ffExponent || kind == TFloatFormat::ffGeneral) {
        return FloatToStrF(arg.CurrencyValue().ToExtended(), kind, precision, digits, settings_);
      }
      return CurrToStrF(arg.CurrencyValue(), kind, digits, settings_);
    }
    Fail();
  }

  // Text at least as wide as the width is kept whole, never cut. The "-" flag wins over "0".
  void Pad(const String& text, const Conversion& conv, bool numeric) {
    const auto width = static_cast<std::size_t>(conv.width);
    if (text.size() >= width) {
      out_ += text;
    } else if (conv.left) {
      out_ += text + String(width - text.size(), ' ');
    } else if (conv.zero && numeric) {
      // Zeros go between sign and digits: -42 in width 6 becomes "-00042".
      const std::size_t sign = !text.empty() && text[0] == '-' ? 1 : 0;
      out_ += text.substr(0, sign) + String(width - text.size(), '0') + text.substr(sign);
    } else {
      out_ += String(width - text.size(), ' ') + text;
    }
  }

  std::string_view format_;
  std::span<const FormatArg> args_;
  const TFormatSettings& settings_;
  std::size_t pos_ = 0;
  std::size_t argIndex_ = 0;
  String out_;
};

} // namespace

String Format(std::string_view format, std::span<const FormatArg> args, const TFormatSettings& settings) {
  return Formatter(format, args, settings).Run();
}

String Format(std::string_view format, std::initializer_list<FormatArg> args) {
  // The span points into the initializer list, whose array lives until the caller's full
  // expression ends, long enough for this call.
  return Format(format, std::span<const FormatArg>(args.begin(), args.size()), DefaultFormatSettings());
}

String Format(std::string_view format, std::initializer_list<FormatArg> args, const TFormatSettings& settings) {
  return Format(format, std::span<const FormatArg>(args.begin(), args.size()), settings);
}

} // namespace qv
