/*
 * Pins the string, number and currency text functions to exact results, mostly through tables
 * whose rows are named by SCOPED_TRACE when they fail. Characters are single Windows-1252 bytes,
 * so the tests go through high bytes as well as ASCII. Conversions are checked in both directions,
 * and parsers are checked for the exception, its message and the default they answer with.
 * CommaDecimals supplies settings unlike the default ones, which shows that a function uses the
 * settings it was passed.
 */
#include "platform/rtl/strings.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// Both separators, the currency text and the currency forms differ from what the default calls
// below produce. Form 3 puts the symbol after the number with a blank between, and negative form 8
// does the same behind a leading minus.
TFormatSettings CommaDecimals() {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.CurrencyString = "EUR";
  fs.CurrencyFormat = 3;
  fs.NegCurrFormat = 8;
  return fs;
}

TEST(Strings, TrimDropsControlBytesAndBlanksOnly) {
  // Blanks and control bytes go from the ends only; the blank between the letters stays.
  const String padded = "\t \x01 a b \r\n";
  EXPECT_EQ(Trim(padded), "a b");
  EXPECT_EQ(TrimLeft(padded), "a b \r\n");
  EXPECT_EQ(TrimRight(padded), "\t \x01 a b");
  // High bytes are characters, not blanks, although a signed char would make them negative.
  EXPECT_EQ(Trim("\xA0x\xE9"), "\xA0x\xE9");
  EXPECT_EQ(Trim(" \t "), "");
}

TEST(Strings, CaseMappingFollowsUsWindows1252Rules) {
  EXPECT_EQ(AnsiUpperCase("\xE9\xE0"), "\xC9\xC0"); // "éà" -> "ÉÀ"
  // The distance between the cases is not constant: 0xE9 to 0xC9 is 0x20, but 0x9A to 0x8A is 0x10
  // and 0xFF to 0x9F is 0x60. The division sign 0xF7, the sharp s 0xDF and the micro sign 0xB5
  // have no capital in this code page and stay.
  EXPECT_EQ(AnsiUpperCase("abc\x9A\x9C\x9E\xFF\xF7\xDF\xB5"), "ABC\x8A\x8C\x8E\x9F\xF7\xDF\xB5");
  EXPECT_EQ(AnsiLowerCase("ABC\x8A\x8C\x8E\x9F\xD7\xC0\xDE"), "abc\x9A\x9C\x9E\xFF\xD7\xE0\xFE");
  // The plain forms touch ASCII only.
  EXPECT_EQ(UpperCase("ab\xE9"), "AB\xE9");
  EXPECT_EQ(LowerCase("AB\xC9"), "ab\xC9");
  // Every byte that has a capital must come back from it, so no two bytes may share one.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    if (AnsiUpperChar(c) != c) {
      EXPECT_EQ(AnsiLowerChar(AnsiUpperChar(c)), c) << b;
    }
  }
}

TEST(Strings, LetterAndDigitTestsFollowTheWindows1252Chart) {
  // The chart's letters, as their glyphs; the digits are 0-9 (the superscripts are not digits).
  const String letters = Utf8ToCp1252(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\u0192\u0160\u0152\u017D\u0161\u0153\u017E\u0178"
      "\u00AA\u00B5\u00BA\u00C0\u00C1\u00C2\u00C3\u00C4\u00C5\u00C6\u00C7\u00C8\u00C9\u00CA\u00CB\u00CC"
      "\u00CD\u00CE\u00CF\u00D0\u00D1\u00D2\u00D3\u00D4\u00D5\u00D6\u00D8\u00D9\u00DA\u00DB\u00DC\u00DD"
      "\u00DE\u00DF\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u00E6\u00E7\u00E8\u00E9\u00EA\u00EB\u00EC\u00ED"
      "\u00EE\u00EF\u00F0\u00F1\u00F2\u00F3\u00F4\u00F5\u00F6\u00F8\u00F9\u00FA\u00FB\u00FC\u00FD\u00FE"
      "\u00FF");
  // Guards the table itself: 52 ASCII letters, 8 letters from 0x80 to 0x9F with 3 more at 0xAA,
  // 0xB5 and 0xBA, and the 64 codes from 0xC0 up without the signs 0xD7 and 0xF7. A letter lost in
  // conversion would weaken the loop below.
  ASSERT_EQ(letters.size(), 52u + 11u + 62u);
  const String digits = "0123456789";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool letter = letters.find(c) != String::npos;
    const bool digit = digits.find(c) != String::npos;
    EXPECT_EQ(IsAnsiLetter(c), letter) << b;
    EXPECT_EQ(IsAnsiLetterOrDigit(c), letter || digit) << b;
  }
}

TEST(Strings, ComparisonsOrderBytesUnsignedAndFoldCaseWhereAsked) {
  struct Case {
    std::string_view a, b;
    int str, text, ansiText;
  };
  const Case cases[] = {
      {"abc", "abc", 0, 0, 0},
      {"abc", "ABC", 1, 0, 0},
      {"ab", "abc", -1, -1, -1},
      {"a", "\xE9", -1, -1, -1},     // 0xE9 sorts after ASCII, not before as a signed char would
      {"\xE9", "\xC9", 1, 1, 0},     // only the Ansi forms fold accented letters
      {"_", "a", -1, 1, 1},          // the text forms compare upper-case forms: '_' > 'A'
  };
  // The comparisons promise only a sign, so their results are reduced to -1, 0 or 1 before the
  // check.
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.a) + " / " + String(c.b));
    EXPECT_EQ(sign(CompareStr(c.a, c.b)), c.str);
    EXPECT_EQ(sign(AnsiCompareStr(c.a, c.b)), c.str);
    EXPECT_EQ(sign(CompareText(c.a, c.b)), c.text);
    EXPECT_EQ(sign(AnsiCompareText(c.a, c.b)), c.ansiText);
    // The equality forms must agree with a zero from the matching comparison.
    EXPECT_EQ(SameText(c.a, c.b), c.text == 0);
    EXPECT_EQ(AnsiSameText(c.a, c.b), c.ansiText == 0);
  }
}

TEST(Strings, PosAndStringOfChar) {
  // Positions count from 1, which leaves 0 free to mean not found; an empty search text counts as
  // not found.
  EXPECT_EQ(Pos("b", "abcb"), 2);
  EXPECT_EQ(Pos("cb", "abcb"), 3);
  EXPECT_EQ(Pos("x", "abc"), 0);
  EXPECT_EQ(Pos("", "abc"), 0);
  EXPECT_EQ(Pos("abcd", "abc"), 0);
  EXPECT_EQ(StringOfChar('-', 3), "---");
  EXPECT_EQ(StringOfChar('-', -1), "");
}

TEST(Strings, IntegersToText) {
  EXPECT_EQ(IntToStr(-42), "-42");
  // The lowest value has no positive counterpart in 64 bits, so it cannot be converted by negating
  // it first.
  EXPECT_EQ(IntToStr(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is a minimum, not a limit: -1 shows all eight digits of its 32-bit pattern,
  // and the 64-bit overload below shows sixteen.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(std::int64_t{-1}, 0), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(0, 0), "0");
}

TEST(Strings, StrToIntReadsDecimalAndHexAsTheFrameworkDoes) {
  struct Case {
    std::string_view text;
    std::int64_t value;
  };
  // Leading blanks are skipped, and a sign may stand before the hex prefix. Hex text covers the
  // full 32-bit pattern, so $FFFFFFFF is -1, while decimal text must lie in the signed range.
  const Case good[] = {
      {"$1F", 31}, {"0x1f", 31}, {"x1F", 31}, {"  12", 12}, {"-7", -7}, {"+7", 7}, {"-$10", -16},
      {"2147483647", 2147483647}, {"-2147483648", -2147483648LL}, {"$FFFFFFFF", -1}, {"007", 7},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInt(c.text), c.value);
  }
  // Trailing blanks and a leading tab are refused, as are a sign or a prefix without digits.
  // $100000000 needs 33 bits.
  const std::string_view bad[] = {"12a", "12 ", "", " ", "-", "$", "0x", "1 2", "2147483648", "-2147483649",
                                  "$100000000", "\t12", "1.0"};
  for (std::string_view text : bad) {
    SCOPED_TRACE(text);
    try {
      StrToInt(text);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      // The message quotes the text as given, blanks included.
      EXPECT_EQ(e.Message(), "'" + String(text) + "' is not a valid integer value");
    }
    EXPECT_EQ(StrToIntDef(text, -5), -5);
  }
}

TEST(Strings, StrToInt64CoversTheWholeRange) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(StrToInt64("$FFFFFFFFFFFFFFFF"), -1);
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  // Far more digits than 64 bits can hold must be refused as well, not wrapped round into the
  // range.
  EXPECT_THROW(StrToInt64("99999999999999999999999"), EConvertError);
  EXPECT_EQ(StrToInt64Def("x", 3), 3);
}

TEST(Strings, FloatToStrUsesFifteenDigitsAndTheShorterForm) {
  struct Case {
    Extended value;
    std::string_view text;
  };
  // 1E15 has sixteen whole digits and turns to the exponent form, while 123456789012345 has
  // fifteen and stays plain. Small values turn between 0.0001 and 0.00001. The sum 0.1 + 0.2
  // differs from 0.3 only in its seventeenth digit, which is rounded away.
  const Case cases[] = {
      {0, "0"}, {1.5, "1.5"}, {-2.25, "-2.25"}, {100, "100"}, {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"}, {1e15, "1E15"}, {123456789012345.0, "123456789012345"},
      {1.5e20, "1.5E20"}, {0.0001, "0.0001"}, {0.00001, "1E-5"}, {-1.5e-7, "-1.5E-7"}, {0.1 + 0.2, "0.3"},
      {-0.0, "0"}, {NAN, "NAN"}, {INFINITY, "INF"}, {-INFINITY, "-INF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatToStr(c.value), c.text);
  }
  EXPECT_EQ(FloatToStr(1.5, CommaDecimals()), "1,5");
}

TEST(Strings, FloatToStrRoundTripsDoublesOfFifteenDigits) {
  // The last value needs seventeen digits, so its text is 0.3 and it does not come back bit for
  // bit. Rounding to fifteen digits moves a value by at most 5e-15 of its size, which is inside
  // the tolerance.
  const double values[] = {0.1, 1.0 / 7, 123456.789012345, 9.87654321098765e-250, 1.23456789012345e300, -4.2e-5,
                           999999999999999.0, 2.2250738585072014e-308, 0.30000000000000004};
  for (double v : values) {
    const String text = FloatToStr(v);
    SCOPED_TRACE(text);
    const double back = static_cast<double>(StrToFloat(text));
    // Fifteen significant digits survive; the text of the value read back is the same text.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14);
    EXPECT_EQ(FloatToStr(back), text);
  }
  // A double that needs no more than fifteen digits comes back bit for bit.
  for (double v : {0.1, 0.3, 123.456, 1e-5, 98765.4321, 1.25e-100}) {
    EXPECT_EQ(static_cast<double>(StrToFloat(FloatToStr(v))), v);
  }
}

TEST(Strings, FloatToStrFFormats) {
  struct Case {
    Extended value;
    TFloatFormat format;
    int precision, digits;
    std::string_view text;
  };
  using F = TFloatFormat;
  // Precision limits the significant digits; digits sets the decimals, or the least number of
  // exponent digits for ffExponent. So 1.23456 at precision 3 becomes 1.23 and is padded to four
  // decimals. In general form, 1234.5 has more whole digits than precision 3 allows and becomes
  // 1.23E3, while precision 4 gives 1235.
  const Case cases[] = {
      {1234.5, F::ffFixed, 15, 2, "1234.50"},
      {2.5, F::ffFixed, 15, 0, "3"},  // ties away from zero
      {-2.5, F::ffFixed, 15, 0, "-3"},
      {-0.001, F::ffFixed, 15, 2, "0.00"}, // no sign before a value that rounds to zero
      {1.23456, F::ffFixed, 3, 4, "1.2300"}, // digits beyond the precision are zeros
      {1e20, F::ffFixed, 15, 2, "1E20"},   // more whole digits than the precision: general form
      {1234567.891, F::ffNumber, 15, 2, "1,234,567.89"},
      {-999.999, F::ffNumber, 15, 2, "-1,000.00"},
      {1.5, F::ffExponent, 15, 3, "1.50000000000000E+000"},
      {-0.00012345, F::ffExponent, 4, 2, "-1.235E-04"},
      {0, F::ffExponent, 3, 0, "0.00E+0"},
      {1234.5, F::ffGeneral, 3, 0, "1.23E3"},
      {1234.5, F::ffGeneral, 4, 0, "1235"},
      {1234.5, F::ffCurrency, 15, 2, "$1,234.50"},
      {-1234.5, F::ffCurrency, 15, 2, "($1,234.50)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits), c.text);
  }
  const TFormatSettings fs = CommaDecimals();
  EXPECT_EQ(FloatToStrF(1234.5, F::ffCurrency, 15, 2, fs), "1.234,50 EUR");
  EXPECT_EQ(FloatToStrF(-1234.5, F::ffCurrency, 15, 2, fs), "-1.234,50 EUR");
}

TEST(Strings, CurrencyFormsFollowTheSettings) {
  TFormatSettings fs;
  fs.CurrencyString = "$";
  // The index in the list is the NegCurrFormat value, so the order of the entries is part of the
  // test; the positive list below works the same way with CurrencyFormat.
  const std::vector<std::string_view> negative = {
      "($1.00)", "-$1.00", "$-1.00", "$1.00-", "(1.00$)", "-1.00$", "1.00-$", "1.00$-",
      "-1.00 $", "-$ 1.00", "1.00 $-", "$ 1.00-", "$ -1.00", "1.00- $", "($ 1.00)", "(1.00 $)"};
  for (int form = 0; form < 16; ++form) {
    fs.NegCurrFormat = form;
    EXPECT_EQ(FloatToStrF(-1, TFloatFormat::ffCurrency, 15, 2, fs), negative[form]) << form;
  }
  const std::vector<std::string_view> positive = {"$1.00", "1.00$", "$ 1.00", "1.00 $"};
  for (int form = 0; form < 4; ++form) {
    fs.CurrencyFormat = form;
    EXPECT_EQ(FloatToStrF(1, TFloatFormat::ffCurrency, 15, 2, fs), positive[form]) << form;
  }
  // Out-of-range settings (read from a file) fall back to the first form.
  fs.CurrencyFormat = 99;
  fs.NegCurrFormat = -3;
  EXPECT_EQ(FloatToStrF(1, TFloatFormat::ffCurrency, 15, 2, fs), "$1.00");
  EXPECT_EQ(FloatToStrF(-1, TFloatFormat::ffCurrency, 15, 2, fs), "($1.00)");
}

TEST(Strings, FormatFloatSections) {
  struct Case {
    std::string_view format;
    Extended value;
    std::string_view text;
  };
  // Sections stand for positive, negative and zero values; a negative section gets the value
  // without its sign, so it supplies its own marks. A 0 forces a digit and a # drops one that is
  // not needed: 42 under 00000 is 00042, 0.5 under #.## is .5. Whole digits beyond the
  // placeholders are kept. The double nearest to 2.675 lies just below it, so rounding the exact
  // binary value would give 2.67 instead of 2.68.
  const Case cases[] = {
      {"#,##0.00;(#,##0.00);Zero", 1234567.891, "1,234,567.89"},
      {"#,##0.00;(#,##0.00);Zero", -1234.5, "(1,234.50)"},
      {"#,##0.00;(#,##0.00);Zero", 0, "Zero"},
      {"#,##0.00;(#,##0.00);Zero", 0.001, "Zero"}, // rounds to zero: the zero section
      {"0.00;;Zero", -1.5, "-1.50"},              // empty negative section: the first one with a sign
      {"0.00", -0.001, "0.00"},
      {"0.00", 2.675, "2.68"},
      {"#.##", 0.5, ".5"},
      {"#.##", 3, "3"},
      {"#", 0, ""},
      {"00000", 42, "00042"},
      {"0", 1234567, "1234567"},
      {"(SUM=0.00)", 12.5, "(SUM=12.50)"},  // letters and signs are copied
      {"(COUNT=0)", 7, "(COUNT=7)"},
      {"(###) ###-####", 5551234567.0, "(555) 123-4567"},
      {"'#'0\"%\"", 5, "#5%"},
      {"0.###E+00", 1234567.891, "1.235E+06"},
      {"0.00E-0", 0.001, "1.00E-3"},
      {"0.00e+000", 12345, "1.23e+004"},
      {"", 1.5, "1.5"},
      {"0.00", 1e25, "1E25"}, // beyond eighteen digits: general form
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.format) + " " + FloatToStr(c.value));
    EXPECT_EQ(FormatFloat(c.format, c.value), c.text);
  }
  EXPECT_EQ(FormatFloat("#,##0.00", -1234.5, CommaDecimals()), "-1.234,50");
}

TEST(Strings, StrToFloatAcceptsTheFrameworksNumberText) {
  struct Case {
    std::string_view text;
    Extended value;
  };
  // Unlike the integer forms, blanks are allowed on both sides. A value too small to hold becomes
  // 0, while one too large is refused below. 0.015 is not exact in binary, so it is written as a
  // long double; a double literal would be rounded before the comparison.
  const Case good[] = {{"1.5", 1.5}, {" -2.25 ", -2.25}, {"+3", 3}, {"1E3", 1000}, {"1.5e-2", 0.015L}, {".5", 0.5},
                       {"5.", 5}, {"1e-5000", 0}};
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToFloat(c.text), c.value);
  }
  const std::string_view bad[] = {"", "abc", "1.2.3", "1,5", "1e", "1e+", "--1", "1 2", "1e99999", "0x10", "inf"};
  for (std::string_view text : bad) {
    SCOPED_TRACE(text);
    // The 7 is a marker: a failed parse must leave the caller's variable as it was.
    Extended value = 7;
    EXPECT_FALSE(TryStrToFloat(text, value));
    EXPECT_EQ(value, 7);
    try {
      StrToFloat(text);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + String(text) + "' is not a valid floating point value");
    }
  }
  // The settings' separator, and only that one, is the decimal point.
  EXPECT_EQ(StrToFloat("1,5", CommaDecimals()), 1.5);
  EXPECT_THROW(StrToFloat("1.5", CommaDecimals()), EConvertError);
}

TEST(Strings, CurrencyTextIsExact) {
  struct Case {
    std::string_view text;
    std::int64_t units;
  };
  // A unit is a ten-thousandth, so 1.5 is 15000 units. Half a unit rounds away from zero: 0.00005
  // gives 1 and 0.00004999 gives 0. The limits have nineteen digits, more than a double can carry,
  // so a conversion by way of double would miss them.
  const Case cases[] = {
      {"1.5", 15000}, {"-0.0001", -1}, {"0.00005", 1}, {"-0.00005", -1}, {"0.00004999", 0},
      {"922337203685477.5807", std::numeric_limits<std::int64_t>::max()},
      {"-922337203685477.5808", std::numeric_limits<std::int64_t>::min()}, {"1.23E2", 1230000}, {"  7 ", 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToCurr(c.text).Units(), c.units);
  }
  // The first text is one unit above the highest value.
  for (std::string_view text : {"922337203685477.5808", "1e20", "x", "", "1.5.0"}) {
    EXPECT_THROW(StrToCurr(text), EConvertError) << text;
  }
  EXPECT_EQ(CurrToStr(Currency::FromUnits(15000)), "1.5");
  EXPECT_EQ(CurrToStr(Currency::FromUnits(-1)), "-0.0001");
  EXPECT_EQ(CurrToStr(Currency::FromUnits(30000)), "3");
  EXPECT_EQ(CurrToStr(Currency::Min()), "-922337203685477.5808");
  EXPECT_EQ(CurrToStr(Currency::FromUnits(15000), CommaDecimals()), "1,5");
  EXPECT_EQ(StrToCurr("1,5", CommaDecimals()).Units(), 15000);
  EXPECT_EQ(CurrToStrF(Currency::FromUnits(12345678), TFloatFormat::ffNumber, 2), "1,234.57");
  // -5 units are -0.0005, a tie at three decimals, and go away from zero to -0.001.
  EXPECT_EQ(CurrToStrF(Currency::FromUnits(-5), TFloatFormat::ffFixed, 3), "-0.001");
  EXPECT_EQ(CurrToStrF(Currency::FromUnits(-15000), TFloatFormat::ffCurrency, 2), "($1.50)");
  EXPECT_EQ(CurrToStrF(Currency::Max(), TFloatFormat::ffFixed, 4), "922337203685477.5807");
}

} // namespace
} // namespace qv
