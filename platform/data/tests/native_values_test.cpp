/*
 * Checks the conversion between variants and the raw byte form of field values, in both
 * directions. A value is turned into bytes, compared with an expected hex dump where one is given,
 * and then read back as text or as a variant. Numbers are stored with the low byte first, dates as
 * day counts and times as milliseconds. Separate tests cover null values, exact millisecond round
 * trips and input that must be refused.
 */
#include "platform/data/native_values.h"

#include <gtest/gtest.h>

#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// Bytes are printed in memory order with the high half first, so the integer 0x01020304 shows as
// "04030201".
String Hex(const TNativeBytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  String text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

TEST(NativeValues, EachTypeBothWays) {
  const TDateTime day = EncodeDate(2003, 3, 15);
  const TDateTime moment = day + EncodeTime(13, 45, 7, 250);
  struct Case {
    TFieldType type;
    Variant value;
    String hex; // "-": not compared
    String text; // read back
  } cases[] = {
      {TFieldType::ftString, Variant("ab"), "616200", "ab"},
      {TFieldType::ftFixedChar, Variant(""), "00", ""},
      {TFieldType::ftBoolean, Variant(true), "0100", "True"},
      {TFieldType::ftBoolean, Variant(false), "0000", "False"},
      {TFieldType::ftSmallint, Variant(std::int16_t{-2}), "FEFF", "-2"},
      {TFieldType::ftWord, Variant(std::int32_t{65535}), "FFFF", "65535"},
      {TFieldType::ftInteger, Variant(std::int32_t{0x01020304}), "04030201", "16909060"},
      {TFieldType::ftAutoInc, Variant(std::int32_t{7}), "07000000", "7"},
      {TFieldType::ftLargeint, Variant(std::int64_t{-1}), "FFFFFFFFFFFFFFFF", "-1"},
      {TFieldType::ftFloat, Variant(1.5), "000000000000F83F", "1.5"},
      {TFieldType::ftCurrency, Variant(-2.0), "00000000000000C0", "-2"},
      {TFieldType::ftDate, Variant::FromDate(0.0), "5A950A00", "12/30/1899"},
      {TFieldType::ftDate, Variant::FromDate(day), "99280B00", "3/15/2003"},
      {TFieldType::ftTime, Variant::FromDate(EncodeTime(0, 0, 1, 5)), "ED030000", "12:00:01 AM"},
      {TFieldType::ftDateTime, Variant::FromDate(moment), "-", "3/15/2003 1:45:07 PM"},
      {TFieldType::ftBytes, Variant("\x01\xFF"), "01FF", "\x01\xFF"},
      {TFieldType::ftMemo, Variant("memo"), "6D656D6F", "memo"},
      {TFieldType::ftBlob, Variant(""), "", ""},
  };
  // The date bytes hold a day number: 5A950A00 is 0x000A955A, or 693594, for 12/30/1899, and
  // 3/15/2003 lies 37695 days later at 731289. The time bytes ED030000 are 1005 ms, of which the
  // text shows just the full second.
  for (const Case& c : cases) {
    SCOPED_TRACE(FieldTypeName(c.type) + " " + c.text);
    const TNativeBytes native = VariantToNative(c.type, c.value);
    if (c.hex != "-") {
      EXPECT_EQ(Hex(native), c.hex);
    }
    EXPECT_EQ(NativeToText(c.type, native), c.text);
  }
}

TEST(NativeValues, BcdIsPrecision32WithFourPlaces) {
  // Currency units are ten-thousandths, so -125000 is -12.5. The first byte holds the precision,
  // and the second the number of places with the top bit set for a negative value.
  const TNativeBytes native = VariantToNative(TFieldType::ftBCD, Variant(Currency::FromUnits(-125000)));
  ASSERT_EQ(native.size(), 34u);
  EXPECT_EQ(native[0], 32);
  EXPECT_EQ(native[1], 0x80 | 4);
  EXPECT_EQ(NativeToText(TFieldType::ftBCD, native), "-12.5");
  EXPECT_EQ(NativeToVariant(TFieldType::ftBCD, native).VarType(), varCurrency);
}

TEST(NativeValues, LongStringKeepsItsTerminator) {
  const String text(250, 'x');
  const TNativeBytes native = TextToNative(TFieldType::ftString, text);
  ASSERT_EQ(native.size(), 251u);
  EXPECT_EQ(native.back(), 0);
  EXPECT_EQ(NativeToText(TFieldType::ftString, native), text);
  // Without a terminator the string ends with the bytes.
  const TNativeBytes unterminated(native.begin(), native.end() - 1);
  EXPECT_EQ(NativeToText(TFieldType::ftString, unterminated), text);
}

TEST(NativeValues, NullReadsAsNullAndEmptyText) {
  const TNativeBytes zeros(8, 0);
  for (TFieldType type : {TFieldType::ftString, TFieldType::ftInteger, TFieldType::ftDateTime, TFieldType::ftBlob}) {
    // The null flag decides before the bytes are looked at, so zeros do not come back as 0 or as a
    // date.
    EXPECT_TRUE(NativeToVariant(type, zeros, true).IsNull());
    EXPECT_EQ(NativeToText(type, zeros, true), "");
  }
}

TEST(NativeValues, EveryMillisecondOfADaySurvives) {
  const std::int32_t day = DateTimeToTimeStamp(EncodeDate(2024, 2, 29)).Date;
  for (std::int32_t ms = 0; ms < MSecsPerDay; ++ms) {
    const TDateTime value = TimeStampToDateTime({ms, day});
    // Day 738945 times 86,400,000 stays far below 2^53, so a double holds the millisecond count
    // exactly and plain equality is right. A TDateTime holds a fraction of a day instead, so the
    // way back has to hit the same millisecond despite rounding.
    const double native = DateTimeToNative(value);
    ASSERT_EQ(native, static_cast<double>(day) * MSecsPerDay + ms);
    const TTimeStamp back = DateTimeToTimeStamp(NativeToDateTime(native));
    ASSERT_EQ(back.Date, day);
    ASSERT_EQ(back.Time, ms);
  }
}

TEST(NativeValues, BadBytesAreRefused) {
  // A wrong length raises EDatabaseError, as with three bytes for a four-byte integer or 33 for a
  // 34-byte BCD. Bytes of the right length with an impossible content raise EConvertError.
  const TNativeBytes three = {1, 2, 3};
  EXPECT_THROW(NativeToVariant(TFieldType::ftInteger, three), EDatabaseError);
  EXPECT_THROW(NativeToVariant(TFieldType::ftBCD, TNativeBytes(33, 0)), EDatabaseError);
  TNativeBytes badBcd(34, 0);
  badBcd[0] = 4;
  badBcd[2] = 0xAB; // not a decimal digit
  EXPECT_THROW(NativeToVariant(TFieldType::ftBCD, badBcd), EConvertError);
  const TNativeBytes dayZero = {0, 0, 0, 0};
  EXPECT_THROW(NativeToVariant(TFieldType::ftDate, dayZero), EConvertError);
  const TNativeBytes hugeDay = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_THROW(NativeToVariant(TFieldType::ftDate, hugeDay), EConvertError);
  // The last valid time is 86,399,999 ms; a full day is already one too many.
  const TNativeBytes fullDay = {0x00, 0x5C, 0x26, 0x05}; // 86,400,000 ms
  EXPECT_THROW(NativeToVariant(TFieldType::ftTime, fullDay), EConvertError);
  EXPECT_THROW(NativeToVariant(TFieldType::ftCursor, three), EDatabaseError);
  // Writing checks ranges too: 65535 fits a word and 65536 does not, and 40000 is above the
  // smallint limit of 32767.
  EXPECT_THROW(VariantToNative(TFieldType::ftWord, Variant(std::int32_t{65536})), EConvertError);
  EXPECT_THROW(VariantToNative(TFieldType::ftSmallint, Variant(std::int32_t{40000})), Exception);
}

} // namespace
} // namespace qv
