/*
 * Exercises the BCD records from four sides: their raw bytes, and their conversions to and from
 * currency, text and doubles. The layout test pins how digits, sign and decimal places are stored,
 * and the later tests read the same fields to tell a value's scale from its digits. Most
 * conversions are checked by going out and back, so a mistake shared by both directions shows only
 * where bytes or text are compared too. The last test damages good records and expects the readers
 * to raise.
 */
#include "platform/rtl/bcd.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace qv {
namespace {

// The trailing zero of "-12.50" counts: four digits, two of them decimals. 0x82 is the sign bit
// 0x80 plus two places, and the digits 1, 2, 5, 0 pack into 0x12 and 0x50.
TEST(Bcd, LayoutIsPrecisionSignPlacesAndHighNibbleFirstDigits) {
  const TBcd bcd = StrToBcd("-12.50");
  EXPECT_EQ(bcd.Precision, 4);
  EXPECT_EQ(bcd.SignSpecialPlaces, 0x82);
  EXPECT_EQ(bcd.Fraction[0], 0x12);
  EXPECT_EQ(bcd.Fraction[1], 0x50);
  EXPECT_EQ(bcd.Fraction[2], 0);
  // The currency form has precision 32 with the digits right-aligned.
  const TBcd money = CurrToTBCD(Currency::FromUnits(-12345000), 2); // -1234.50
  EXPECT_EQ(money.Precision, 32);
  EXPECT_EQ(money.SignSpecialPlaces, 0x82);
  // Thirty-two digits fill bytes 0 to 15, so the six digits of 1234.50 end in byte 15 and start in
  // byte 13.
  EXPECT_EQ(money.Fraction[12], 0x00);
  EXPECT_EQ(money.Fraction[13], 0x12);
  EXPECT_EQ(money.Fraction[14], 0x34);
  EXPECT_EQ(money.Fraction[15], 0x50);
}

TEST(Bcd, CurrencyRoundTripsAtEveryScale) {
  const std::int64_t units[] = {0, 1, -1, 5, 15000, -123456789, 99999999, 10000, -49999,
                                std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  for (int scale = 0; scale <= 4; ++scale) {
    std::int64_t unit = 1;
    // Gives the currency units in one step of the scale: 100 at scale 2, 1 at scale 4. Dividing
    // and multiplying by it cuts the surplus decimals towards zero, so even the two extremes stay
    // in range.
    for (int i = scale; i < 4; ++i) unit *= 10;
    for (std::int64_t u : units) {
      // Values that already have `scale` decimals come back unchanged.
      const std::int64_t exact = u / unit * unit;
      SCOPED_TRACE(std::to_string(exact) + " at scale " + std::to_string(scale));
      const TBcd bcd = CurrToTBCD(Currency::FromUnits(exact), static_cast<std::uint8_t>(scale));
      // The mask drops the sign bit, which negative values set, and leaves the number of places.
      EXPECT_EQ(bcd.SignSpecialPlaces & 0x3F, scale);
      EXPECT_EQ(TBCDToCurr(bcd).Units(), exact);
    }
  }
}

TEST(Bcd, FewerDecimalsRoundAwayFromZero) {
  struct Case {
    std::int64_t units;
    std::uint8_t decimals;
    std::int64_t back;
  };
  // Units are ten-thousandths: 12350 is 1.2350, which at two decimals is a tie and becomes 1.24,
  // or 12400. Asking for eight decimals only appends zeros, so 12345 comes back whole.
  const Case cases[] = {{12345, 2, 12300}, {12350, 2, 12400}, {-12350, 2, -12400}, {-12349, 0, -10000},
                        {15000, 0, 20000}, {4999, 0, 0}, {12345, 8, 12345}};
  for (const Case& c : cases) {
    EXPECT_EQ(TBCDToCurr(CurrToTBCD(Currency::FromUnits(c.units), c.decimals)).Units(), c.back) << c.units;
  }
  EXPECT_EQ(CurrToTBCD(Currency::FromUnits(-1), 0).SignSpecialPlaces, 0); // no negative zero
  EXPECT_THROW(CurrToTBCD(Currency::FromInt(1), 32), EConvertError);     // no room for the whole digit
  EXPECT_THROW(CurrToTBCD(Currency(), 33), EConvertError);
  // With 31 decimals one of the 32 digits is left for the whole part: 7 fits, 12 does not.
  EXPECT_EQ(TBCDToCurr(CurrToTBCD(Currency::FromInt(7), 31)).Units(), 70000);
  EXPECT_THROW(CurrToTBCD(Currency::FromInt(12), 31), EConvertError);
}

TEST(Bcd, TextConversions) {
  struct Case {
    std::string_view text;
    std::string_view shown;
    std::uint8_t precision, places;
  };
  // Leading zeros are not stored, not even the one before the separator, so "-0.001" has three
  // digits and three places. Trailing zeros are stored but not shown: "12.50" keeps four digits
  // and prints as "12.5".
  const Case cases[] = {{"12.50", "12.5", 4, 2}, {" -0.001 ", "-0.001", 3, 3}, {"007", "7", 1, 0},
                        {"0", "0", 1, 0},        {"-0.00", "0", 2, 2},          {"+.5", "0.5", 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TBcd bcd = StrToBcd(c.text);
    EXPECT_EQ(BcdToStr(bcd), c.shown);
    EXPECT_EQ(bcd.Precision, c.precision);
    EXPECT_EQ(bcd.SignSpecialPlaces & 0x3F, c.places);
  }
  // Exponents and inner blanks are refused, unlike the outer blanks accepted above. The last text
  // has 65 digits, the count that is also refused as a Precision further down.
  for (std::string_view bad : {"", "-", "1.2.3", "1e5", "abc", "1 2",
                               "12345678901234567890123456789012345678901234567890123456789012345"}) {
    SCOPED_TRACE(bad);
    try {
      StrToBcd(bad);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + String(bad) + "' is not a valid BCD value");
    }
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(BcdToStr(StrToBcd("1,25", comma), comma), "1,25");
  EXPECT_EQ(BcdToStr(CurrToTBCD(Currency::FromUnits(-15000), 4)), "-1.5");
}

TEST(Bcd, DoubleConversions) {
  // Exact equality is fair here because each value has at most 15 significant decimal digits,
  // which a double carries through decimal form unchanged. One third, below, is cut to 15 digits
  // and would not come back equal.
  for (double v : {0.0, 1.5, -12.25, 0.1, 123456789012345.0, 1e-20, -9.87654321e40}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(BCDToDouble(DoubleToBCD(v)), v);
  }
  EXPECT_EQ(BcdToStr(DoubleToBCD(1.0 / 3)), "0.333333333333333");
  EXPECT_EQ(BcdToStr(DoubleToBCD(1e20)), "100000000000000000000");
  // Too small a value becomes zero, while too large a one raises.
  EXPECT_EQ(BcdToStr(DoubleToBCD(1e-70)), "0");
  EXPECT_EQ(BCDToDouble(StrToBcd("0.1")), 0.1);
  EXPECT_THROW(DoubleToBCD(NAN), EConvertError);
  EXPECT_THROW(DoubleToBCD(1e70), EConvertError);
}

TEST(Bcd, UntrustedRecordsAreValidatedBeforeUse) {
  TBcd zero; // precision 0 stands for zero whatever the other bytes hold
  zero.SignSpecialPlaces = 0xFF;
  zero.Fraction.fill(0xFF);
  EXPECT_EQ(TBCDToCurr(zero).Units(), 0);

  // Starts from the valid record of "12.5" (precision 3, bytes 0x12 0x50) and returns it with the
  // given change applied.
  const auto corrupt = [](auto change) {
    TBcd bcd = StrToBcd("12.5");
    change(bcd);
    return bcd;
  };
  // The last entry also raises Precision to 4, because at 3 the low nibble 0xB would lie after the
  // last digit and be ignored.
  const TBcd bad[] = {
      corrupt([](TBcd& b) { b.Precision = 65; }),
      corrupt([](TBcd& b) { b.SignSpecialPlaces = 4; }),   // more places than digits
      corrupt([](TBcd& b) { b.Fraction[0] = 0x1A; }),      // a nibble above 9
      corrupt([](TBcd& b) { b.Fraction[1] = 0x5B; b.Precision = 4; }),
  };
  for (const TBcd& b : bad) {
    EXPECT_FALSE(IsValidBcd(b));
    EXPECT_THROW(TBCDToCurr(b), EConvertError);
    EXPECT_THROW(BcdToStr(b), EConvertError);
    EXPECT_THROW(BCDToDouble(b), EConvertError);
  }
  // Nibbles after the last digit are not looked at.
  EXPECT_TRUE(IsValidBcd(corrupt([](TBcd& b) { b.Fraction[5] = 0xFF; })));
  // More whole digits than currency holds.
  EXPECT_THROW(TBCDToCurr(StrToBcd("922337203685478")), EConvertError);
  // The lowest currency value has a magnitude one unit above the highest, so it is accepted only
  // together with its minus sign.
  EXPECT_EQ(TBCDToCurr(StrToBcd("-922337203685477.5808")).Units(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(TBCDToCurr(StrToBcd("0.00005")).Units(), 1);
}

} // namespace
} // namespace qv
