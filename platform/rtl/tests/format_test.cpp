/*
 * Checks Format, which fills a pattern from a list of typed arguments. Good patterns are compared
 * with their exact text, and unsuitable ones must raise EConvertError. In the first test the calls
 * run while the table is being built, so an unexpected exception there ends the test before any
 * row is compared.
 */
#include "platform/rtl/format.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

TEST(Format, Conversions) {
  const String name = "Ann";
  struct Case {
    String result;
    std::string_view expected;
  };
  // With no decimals 2.5 rounds up to 3. Zero padding goes after the sign, which counts toward the
  // width: %05d turns -42 into -0042. A Currency unit is a ten-thousandth, so 15000 units are
  // $1.50, and -1 unit rounds to 0.00 without a minus sign.
  const Case cases[] = {
      {Format("%s has %d calls", {name, 3}), "Ann has 3 calls"},
      {Format("%5s|%-5s|%.2s", {"ab", "ab", "abcdef"}), "   ab|ab   |ab"},
      {Format("%s", {'x'}), "x"},
      {Format("%d %.4d %5d %-5d| %05d", {-42, 7, 7, 7, -42}), "-42 0007     7 7    | -0042"},
      {Format("%d", {std::int64_t{-9223372036854775807LL - 1}}), "-9223372036854775808"},
      {Format("%u %u", {-1, std::int64_t{-1}}), "4294967295 18446744073709551615"},
      {Format("%x %.4x %x", {255, 10, -1}), "FF 000A FFFFFFFF"},
      {Format("%f %.3f %.0f", {1.5, 2.0 / 3, 2.5}), "1.50 0.667 3"},
      {Format("%8.2f|%-8.2f|%08.2f", {-1.5, 1.5, -1.5}), "   -1.50|1.50    |-0001.50"},
      {Format("%g %g %.3g", {0.5, 1e20, 1234.5}), "0.5 1E20 1.23E3"},
      {Format("%e", {1234.5}), "1.23450000000000E+003"},
      {Format("%.3e", {-0.001}), "-1.00E-003"},
      {Format("%n", {1234567.891}), "1,234,567.89"},
      {Format("%m %m", {1234.5, -2.0}), "$1,234.50 ($2.00)"},
      {Format("%m", {Currency::FromUnits(15000)}), "$1.50"},
      {Format("%f", {Currency::FromUnits(-1)}), "0.00"},
      {Format("%.4f", {Currency::FromUnits(-1)}), "-0.0001"},
      {Format("%6f", {INFINITY}), "   INF"},
      {Format("100%% %s", {"sure"}), "100% sure"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.expected);
}

TEST(Format, IndexAndStarTakeArguments) {
  // An index counts from 0 and also moves the position for what follows: after %0:s took a, the
  // plain %s goes on with b.
  EXPECT_EQ(Format("%1:s %0:s %s", {"a", "b", "c"}), "b a b");
  EXPECT_EQ(Format("%*d|%-*d|%.*f", {4, 7, 3, 8, 1, 2.25}), "   7|8  |2.3");
  EXPECT_EQ(Format("%*:s", {1, "x"}), "x");
}

TEST(Format, ArgumentsAreNeverFormatText) {
  EXPECT_EQ(Format("%s", {"%d %s %%"}), "%d %s %%");
  EXPECT_EQ(Format("%s:%s", {"%0:s", "x"}), "%0:s:x");
}

TEST(Format, BadConversionsRaiseTheFrameworksMessage) {
  struct Case {
    std::string_view format;
    std::vector<FormatArg> args;
  };
  // %f refuses the integer 1 and %d refuses Currency. Index 2 fails because two arguments have the
  // indexes 0 and 1.
  const std::vector<Case> cases = {
      {"%d", {"text"}}, {"%s", {1}}, {"%f", {1}}, {"%x", {1.5}}, {"%d", {Currency::FromUnits(1)}},
      {"%d %d", {1}},   {"%", {1}},  {"%5", {1}}, {"%k", {1}},   {"%2:d", {1, 2}},
      {"%*d", {"4", 1}}, {"%99999999999d", {1}},
      // A width or precision taken from an argument has the cap of a literal one.
      {"[%*d]", {2000000000, 3}}, {"%-*s", {1000001, "x"}}, {"%.*d", {2000000000, 3}}, {"%.*f", {1000001, 1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    try {
      Format(c.format, c.args, DefaultFormatSettings());
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Format '" + String(c.format) + "' invalid or incompatible with argument");
    }
  }
}

TEST(Format, UsesTheSettingsGiven) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.CurrencyString = "kr";
  // Format 3 puts the amount first, then a space and the currency text; one decimal makes 2.25
  // into 2,3.
  fs.CurrencyFormat = 3;
  fs.CurrencyDecimals = 1;
  EXPECT_EQ(Format("%.2f %n %m", {1.5, 1234.5, 2.25}, fs), "1,50 1.234,50 2,3 kr");
}

} // namespace
} // namespace qv
