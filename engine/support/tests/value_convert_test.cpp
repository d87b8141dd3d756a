/*
 * Exercises in-place conversion of typed values in a byte buffer, and the checking and rewriting
 * of constants given as text. Small builders lay out a source value, Convert runs it through a
 * zeroed buffer, and ExpectValue or ExpectFailed inspects the result byte by byte. One table of
 * cells drives several tests: it gives the expected conversions, the set of supported pairs, and a
 * sample value for each source type. A new row therefore also changes what the refusal test and
 * the variable-bytes test cover. Further tests call ConvertExpression directly where the initial
 * buffer contents matter.
 */
#include "engine/support/value_convert.h"

#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/support/field_types.h"
#include "engine/support/stored_dates.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using qv::Currency;

// A typed value as it lies in a buffer.
struct Value {
  std::uint8_t type;
  // The vector may hold more bytes than the size field declares; the tests use that to place data
  // behind the declared end of a value.
  Bytes bytes;
  std::uint32_t size; // the descriptor passed as source size
};

// Copies the object representation of v, so T must be trivially copyable and have exactly the
// stored width. Passing an int where a 16-bit value is meant would produce four bytes and a size
// of 4.
template <typename T>
Value Fixed(std::uint8_t type, T v) {
  Bytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &v, sizeof(T));
  return {type, bytes, static_cast<std::uint32_t>(sizeof(T))};
}

// The declared size counts the terminating zero: "abc" gives four bytes and size 4. A size
// argument of 0 means "derive it from the text", so a declared size of zero cannot be requested
// here.
Value Str(std::string_view text, std::uint32_t size = 0) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return {kFieldString, bytes, size != 0 ? size : static_cast<std::uint32_t>(bytes.size())};
}
Value Boolean(std::uint16_t v) { return Fixed(kFieldBoolean, v); }
Value Small(std::int16_t v) { return Fixed(kFieldSmallInt, v); }
Value Integer(std::int32_t v) { return Fixed(kFieldInteger, v); }
Value Word(std::uint16_t v) { return Fixed(kFieldWord, v); }
Value Large(std::int64_t v) { return Fixed(kFieldLargeInt, v); }
Value Float(double v) { return Fixed(kFieldFloat, v); }
// Units are ten-thousandths, so 25000 with scale 2 stands for 2.5 and 700000000 with scale 0 for
// 70000.
Value Bcd(std::int64_t units, std::uint8_t scale) { return Fixed(kFieldBCD, qv::CurrToTBCD(Currency::FromUnits(units), scale)); }
Value Date(int y, int m, int d) { return Fixed(kFieldDate, DateTimeToStoredDate(qv::EncodeDate(y, m, d))); }
// Counts milliseconds since midnight in an int: 10:30 is (10 * 3600 + 30 * 60) * 1000 = 37800000.
// Nothing here limits the hour, which lets a cell build 24:00 as a value that must fail.
Value Time(int h, int m, int s, int ms) { return Fixed(kFieldTime, (h * 3600 + m * 60 + s) * 1000 + ms); }
Value Stamp(double msecs) { return Fixed(kFieldTimeStamp, msecs); }
// Adds no terminator, unlike Str. A literal passed here ends at its first zero byte, because it
// turns into a string_view by length search; values containing zeros go through Untyped.
Value Raw(std::uint8_t type, std::string_view bytes) {
  return {type, Bytes(bytes.begin(), bytes.end()), static_cast<std::uint32_t>(bytes.size())};
}
// Shortens the bytes but leaves the declared size as it was. It serves for expected values, such
// as the first ten bytes of a BCD copied into a ten-byte target.
Value First(Value v, std::size_t n) {
  v.bytes.resize(n);
  return v;
}
// Takes a byte list, so zeros and out-of-range patterns can be written out, for example a date of
// four zero bytes or a time of four 0xFF bytes.
Value Untyped(std::uint8_t type, Bytes bytes) { return {type, bytes, static_cast<std::uint32_t>(bytes.size())}; }

const double kDay2003_07_04 = 731400; // the stored day number of 2003-07-04
const double kStamp = kDay2003_07_04 * 86400000 + 37800000; // 10:30 on that day

// Natural target sizes of the matrix's columns.
std::uint32_t TargetSize(std::uint8_t type) {
  // A string size includes the zero byte, so 21 leaves room for 20 characters. A type without an
  // entry makes at() throw, so a type added to kMatrixTypes needs one here too.
  static const std::map<std::uint8_t, std::uint32_t> sizes = {
      {kFieldString, 21}, {kFieldDate, 4},     {kFieldBlob, 10},   {kFieldBoolean, 2}, {kFieldSmallInt, 2},
      {kFieldInteger, 4}, {kFieldFloat, 8},    {kFieldBCD, 34},    {kFieldBytes, 10},  {kFieldTime, 4},
      {kFieldTimeStamp, 8}, {kFieldWord, 2},   {kFieldVarBytes, 10}, {kFieldLargeInt, 8}};
  return sizes.at(type);
}

// The buffer is returned after a failure as well, because the tests also check what a refused
// conversion leaves behind.
struct Result {
  bool ok;
  Bytes buffer;
};

Result Convert(const Value& source, std::uint8_t dstType, std::uint32_t dstSize, std::uint8_t dstScale) {
  Bytes buffer(ConversionBufferSize(source.size, dstSize), 0xEE);
  std::fill(buffer.begin(), buffer.end(), 0);
  // This copies the whole vector, not just source.size bytes, so the buffer must be able to hold
  // all of it. Bytes past the declared size land behind the value, where the conversion must not
  // read them.
  std::copy(source.bytes.begin(), source.bytes.end(), buffer.begin());
  // Source and result share the buffer. The argument between the source size and the target type
  // stays 0 in this helper; the test that needs another value there calls ConvertExpression
  // itself.
  const bool ok = ConvertExpression(source.type, source.size, 0, dstType, dstSize, dstScale, buffer);
  return {ok, buffer};
}

// A converted value: `expected` at the start of the buffer and zero bytes after it.
void ExpectValue(const Result& r, const Value& expected, const std::string& where) {
  EXPECT_TRUE(r.ok) << where;
  // The window is a fixed 251 bytes whatever the target size, so the buffer must be at least that
  // long. Checking past the value catches leftovers of a longer source, such as the tail of a text
  // turned into a two-byte integer.
  for (std::size_t i = 0; i < 251; ++i) {
    const std::uint8_t want = i < expected.bytes.size() ? expected.bytes[i] : 0;
    if (r.buffer[i] != want) {
      ADD_FAILURE() << where << ": byte " << i << " is " << int(r.buffer[i]) << ", expected " << int(want);
      // Stopping at the first wrong byte keeps one bad cell from producing hundreds of messages.
      return;
    }
  }
}

// A failed conversion has to do two things: return false and leave zeros in the first 251 bytes,
// so that no part of the source can be mistaken for a result. Refusals that keep the buffer intact
// are tested without this helper.
void ExpectFailed(const Result& r, const std::string& where) {
  EXPECT_FALSE(r.ok) << where;
  for (std::size_t i = 0; i < 251; ++i) {
    if (r.buffer[i] != 0) {
      ADD_FAILURE() << where << ": byte " << i << " not cleared";
      return;
    }
  }
}

struct Cell {
  Value source;
  std::uint8_t target;
  std::optional<Value> expected; // none: not representable
  // Passed on whatever the target is, but set only in rows with a BCD target. It comes last so
  // that the other rows can omit it.
  std::uint8_t scale = 0;
};

// to_string promotes the 8-bit codes to int, so the message shows numbers; streaming them directly
// would print characters.
std::string Where(const Cell& c) {
  return "source type " + std::to_string(c.source.type) + " to " + std::to_string(c.target);
}

// Every supported cell of the conversion matrix with a value that converts and, where the cell can fail, one that
// does not. The raw cells copy the value's bytes.
std::vector<Cell> SupportedCells() {
  // The 99 in the first member, with the rest zero, gives a value that must be refused as text, as
  // a small integer and as a float.
  const qv::TBcd corrupt{99, 0, {}};
  const Value badBcd = Fixed(kFieldBCD, corrupt);
  // Serves both float and timestamp sources, since a timestamp is stored as a double as well and
  // can hold a NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Integer targets keep the low bits instead of failing: 70000 - 65536 = 4464 as a small integer,
  // and 0x1FFFFFFFF becomes -1 as an integer. Fractions are cut toward zero first, so -2.7 gives
  // -2 and 65537.9 gives 65537, then 1 as a word. Into BCD the value is rounded: 2.00006 at scale
  // 4 becomes 2.0001. A lone time is placed on stored day 693594, and 2^53 + 1 drops to 2^53 as a
  // float because a double cannot hold it.
  return {
      // string
      {Str("2003-07-04"), kFieldDate, Date(2003, 7, 4)},
      {Str("2003-02-30"), kFieldDate, std::nullopt},
      {Str("tRuE"), kFieldBoolean, Boolean(1)},
      {Str("yes"), kFieldBoolean, std::nullopt},
      {Str("70000"), kFieldSmallInt, Small(4464)},
      {Str("12a"), kFieldSmallInt, std::nullopt},
      {Str("-123"), kFieldInteger, Integer(-123)},
      {Str("12a"), kFieldInteger, std::nullopt},
      {Str("2.5"), kFieldFloat, Float(2.5)},
      {Str("2,5"), kFieldFloat, std::nullopt},
      {Str("1e400"), kFieldFloat, std::nullopt},
      {Str("2.5"), kFieldBCD, Bcd(25000, 2), 2},
      {Str("x"), kFieldBCD, std::nullopt, 2},
      {Str("abc"), kFieldBytes, Raw(kFieldBytes, "abc")},
      {Str("abc"), kFieldVarBytes, Raw(kFieldVarBytes, "abc")},
      {Str("10:30"), kFieldTime, Time(10, 30, 0, 0)},
      {Str("10:61"), kFieldTime, std::nullopt},
      {Str("2003-07-04 10:30"), kFieldTimeStamp, Stamp(kStamp)},
      {Str("2003-07-04 1030"), kFieldTimeStamp, std::nullopt},
      {Str("65535"), kFieldWord, Word(65535)},
      {Str(""), kFieldWord, std::nullopt},
      {Str("-9000000000"), kFieldLargeInt, Large(-9000000000)},
      {Str("9223372036854775808"), kFieldLargeInt, std::nullopt},
      // date
      {Date(2003, 7, 4), kFieldString, Str("2003-07-04")},
      {Untyped(kFieldDate, {0, 0, 0, 0}), kFieldString, std::nullopt},
      {Date(2003, 7, 4), kFieldBytes, Fixed(kFieldBytes, std::int32_t{731400})},
      {Date(2003, 7, 4), kFieldTimeStamp, Stamp(kDay2003_07_04 * 86400000)},
      {Untyped(kFieldDate, {0xFF, 0xFF, 0xFF, 0x7F}), kFieldTimeStamp, std::nullopt},
      // boolean: any non-zero word is true
      {Boolean(2), kFieldString, Str("True")},
      {Boolean(0), kFieldString, Str("False")},
      {Boolean(2), kFieldSmallInt, Small(1)},
      {Boolean(2), kFieldInteger, Integer(1)},
      {Boolean(1), kFieldBCD, Bcd(10000, 3), 3},
      {Boolean(0), kFieldBCD, Bcd(0, 3), 3},
      {Boolean(1), kFieldBytes, Fixed(kFieldBytes, std::uint16_t{1})},
      {Boolean(7), kFieldWord, Word(1)},
      {Boolean(0), kFieldLargeInt, Large(0)},
      // small integer
      {Small(-1), kFieldString, Str("-1")},
      {Small(-1), kFieldBoolean, Boolean(1)},
      {Small(0), kFieldBoolean, Boolean(0)},
      {Small(-1), kFieldInteger, Integer(-1)},
      {Small(-3), kFieldFloat, Float(-3)},
      {Small(-3), kFieldBCD, Bcd(-30000, 2), 2},
      {Small(-1), kFieldBytes, Fixed(kFieldBytes, std::int16_t{-1})},
      {Small(-1), kFieldWord, Word(65535)},
      {Small(-1), kFieldLargeInt, Large(-1)},
      // integer
      {Integer(-70000), kFieldString, Str("-70000")},
      {Integer(70000), kFieldSmallInt, Small(4464)},
      {Integer(70000), kFieldFloat, Float(70000)},
      {Integer(70000), kFieldBCD, Bcd(700000000, 0)},
      {Integer(70000), kFieldBytes, Integer(70000)},
      {Integer(70000), kFieldWord, Word(4464)},
      {Integer(-70000), kFieldLargeInt, Large(-70000)},
      // float
      {Float(2.5), kFieldString, Str("2.5")},
      {Float(nan), kFieldString, std::nullopt},
      {Float(-2.7), kFieldSmallInt, Small(-2)},
      {Float(nan), kFieldSmallInt, std::nullopt},
      {Float(2.7), kFieldInteger, Integer(2)},
      {Float(-2.7), kFieldInteger, Integer(-2)},
      {Float(1e30), kFieldInteger, std::nullopt},
      {Float(2.5), kFieldBCD, Bcd(25000, 2), 2},
      {Float(2.00006), kFieldBCD, Bcd(20001, 4), 4},
      {Float(1e20), kFieldBCD, std::nullopt, 2},
      {Float(2.5), kFieldBytes, Float(2.5)},
      {Float(65537.9), kFieldWord, Word(1)},
      {Float(std::numeric_limits<double>::infinity()), kFieldWord, std::nullopt},
      {Float(-9e15), kFieldLargeInt, Large(-9000000000000000)},
      {Float(-1e19), kFieldLargeInt, std::nullopt},
      // BCD
      {Bcd(25000, 2), kFieldString, Str("2.5")},
      {badBcd, kFieldString, std::nullopt},
      {Bcd(-27000, 2), kFieldSmallInt, Small(-2)},
      {badBcd, kFieldSmallInt, std::nullopt},
      {Bcd(700009999, 4), kFieldInteger, Integer(70000)},
      {Bcd(25000, 2), kFieldFloat, Float(2.5)},
      {badBcd, kFieldFloat, std::nullopt},
      {Bcd(25000, 2), kFieldBytes, First(Bcd(25000, 2), 10)},
      {Bcd(700000000, 0), kFieldWord, Word(4464)},
      {Bcd(-700000000, 0), kFieldLargeInt, Large(-70000)},
      // bytes: raw into every target but BLOB
      {Raw(kFieldBytes, "abc"), kFieldString, Str("abc")},
      {Raw(kFieldBytes, "\x01\x02\x03\x04"), kFieldDate, Raw(kFieldDate, "\x01\x02\x03\x04")},
      {Raw(kFieldBytes, "\x05"), kFieldBoolean, Raw(kFieldBoolean, "\x05")},
      {Raw(kFieldBytes, "\x01\x02\x03"), kFieldSmallInt, Raw(kFieldSmallInt, "\x01\x02")},
      {Raw(kFieldBytes, "abcdefghij"), kFieldInteger, Raw(kFieldInteger, "abcd")},
      {Raw(kFieldBytes, "abcdefghij"), kFieldFloat, Raw(kFieldFloat, "abcdefgh")},
      {Raw(kFieldBytes, "abc"), kFieldBCD, Raw(kFieldBCD, "abc")},
      {Raw(kFieldBytes, "abc"), kFieldBytes, Raw(kFieldBytes, "abc")},
      {Raw(kFieldBytes, "abc"), kFieldVarBytes, Raw(kFieldVarBytes, "abc")},
      {Raw(kFieldVarBytes, "abc"), kFieldBytes, Raw(kFieldBytes, "abc")},
      {Raw(kFieldBytes, "abc"), kFieldTime, Raw(kFieldTime, "abc")},
      {Raw(kFieldBytes, "abcdefghij"), kFieldTimeStamp, Raw(kFieldTimeStamp, "abcdefgh")},
      {Raw(kFieldBytes, "ab"), kFieldWord, Raw(kFieldWord, "ab")},
      {Raw(kFieldBytes, "abcdefghij"), kFieldLargeInt, Raw(kFieldLargeInt, "abcdefgh")},
      // time
      {Time(10, 30, 0, 0), kFieldString, Str("10:30")},
      {Time(22, 0, 7, 5), kFieldString, Str("22:00:07.5")},
      {Untyped(kFieldTime, {0xFF, 0xFF, 0xFF, 0xFF}), kFieldString, std::nullopt},
      {Time(10, 30, 0, 0), kFieldBytes, Time(10, 30, 0, 0)},
      {Time(10, 30, 0, 0), kFieldTimeStamp, Stamp(693594.0 * 86400000 + 37800000)},
      {Time(24, 0, 0, 0), kFieldTimeStamp, std::nullopt},
      // timestamp
      {Stamp(kStamp), kFieldString, Str("2003-07-04 10:30")},
      {Stamp(nan), kFieldString, std::nullopt},
      {Stamp(kStamp), kFieldDate, Date(2003, 7, 4)},
      {Stamp(-1), kFieldDate, std::nullopt},
      {Stamp(kStamp), kFieldBytes, Stamp(kStamp)},
      {Stamp(kStamp + 0.4), kFieldTime, Time(10, 30, 0, 0)},
      {Stamp(1e300), kFieldTime, std::nullopt},
      // word
      {Word(65535), kFieldString, Str("65535")},
      {Word(65535), kFieldBoolean, Boolean(1)},
      {Word(65535), kFieldSmallInt, Small(-1)},
      {Word(65535), kFieldInteger, Integer(65535)},
      {Word(65535), kFieldFloat, Float(65535)},
      {Word(65535), kFieldBCD, Bcd(655350000, 1), 1},
      {Word(65535), kFieldBytes, Word(65535)},
      {Word(65535), kFieldLargeInt, Large(65535)},
      // large integer
      {Large(-9000000001), kFieldString, Str("-9000000001")},
      {Large(0x100000005), kFieldSmallInt, Small(5)},
      {Large(0x1FFFFFFFF), kFieldInteger, Integer(-1)},
      {Large((std::int64_t{1} << 53) + 1), kFieldFloat, Float(9007199254740992.0)},
      {Large(-9000000001), kFieldBCD, Bcd(-90000000010000, 0)},
      {Large(std::numeric_limits<std::int64_t>::max()), kFieldBCD, std::nullopt},
      {Large(5), kFieldBytes, Large(5)},
      {Large(0x10000FFFF), kFieldWord, Word(65535)},
  };
}

// Holds the same fourteen codes as the table in TargetSize, which the tests below query for each
// of them.
const std::uint8_t kMatrixTypes[] = {kFieldString, kFieldDate,  kFieldBlob,      kFieldBoolean, kFieldSmallInt,
                                     kFieldInteger, kFieldFloat, kFieldBCD,       kFieldBytes,   kFieldTime,
                                     kFieldTimeStamp, kFieldWord, kFieldVarBytes, kFieldLargeInt};

// A cell without an expected value must fail and clear the buffer, so this one loop covers both
// outcomes.
TEST(ConvertExpression, EverySupportedCellConvertsItsValue) {
  for (const Cell& c : SupportedCells()) {
    const Result r = Convert(c.source, c.target, TargetSize(c.target), c.scale);
    if (c.expected) ExpectValue(r, *c.expected, Where(c));
    else ExpectFailed(r, Where(c));
  }
}

TEST(ConvertExpression, EveryOtherPairOfDifferentTypesIsRefusedWithTheBufferCleared) {
  std::map<std::uint8_t, Value> sample;
  // Failing cells count as supported too: their pair can convert, just not with that value.
  std::set<std::pair<std::uint8_t, std::uint8_t>> supported;
  for (const Cell& c : SupportedCells()) {
    supported.insert({c.source.type, c.target});
    // emplace keeps the first entry for a type, so the sample is the first convertible value in
    // table order. Moving rows changes which value the loops below use.
    if (c.expected) sample.emplace(c.source.type, c.source);
  }
  // The loops run over the sample, so a source type that lost its convertible rows would drop out
  // of the test unnoticed; the count prevents that.
  ASSERT_EQ(sample.size(), 13u); // every source type but BLOB
  for (const auto& [type, value] : sample) {
    for (const std::uint8_t target : kMatrixTypes) {
      // Equal types take a path of their own, where the value is kept or cut, and have a separate
      // test.
      if (target == type || supported.count({type, target}) != 0) continue;
      // The table names just a few pairs with variable bytes, although more of them convert, so
      // their absence from the set does not mean refusal.
      if (type == kFieldVarBytes || target == kFieldVarBytes) continue; // as bytes, below
      if (type == kFieldBytes && target == kFieldBlob) continue;       // below
      const Result r = Convert(value, target, TargetSize(target), 2);
      ExpectFailed(r, "source type " + std::to_string(type) + " to " + std::to_string(target));
    }
  }
}

// Compares the two byte types with each other rather than with fixed results, once as target and
// once as source. Whole buffers are compared, so what lies after the value must match too.
TEST(ConvertExpression, VariableBytesConvertLikeBytes) {
  std::map<std::uint8_t, Value> sample;
  for (const Cell& c : SupportedCells()) {
    if (c.expected) sample.emplace(c.source.type, c.source);
  }
  for (const auto& [type, value] : sample) {
    const Result asBytes = Convert(value, kFieldBytes, 10, 0);
    const Result asVarBytes = Convert(value, kFieldVarBytes, 10, 0);
    EXPECT_EQ(asBytes.ok, asVarBytes.ok) << int(type);
    EXPECT_EQ(asBytes.buffer, asVarBytes.buffer) << int(type);
  }
  for (const std::uint8_t target : kMatrixTypes) {
    // Eight bytes are enough to fill the fixed-size targets up to the 8-byte ones. The BLOB target
    // is in the list as well, where both sources must be refused in the same way.
    const Result fromBytes = Convert(Raw(kFieldBytes, "abcdefgh"), target, TargetSize(target), 0);
    const Result fromVarBytes = Convert(Raw(kFieldVarBytes, "abcdefgh"), target, TargetSize(target), 0);
    EXPECT_EQ(fromBytes.ok, fromVarBytes.ok) << int(target);
    EXPECT_EQ(fromBytes.buffer, fromVarBytes.buffer) << int(target);
  }
}

// A string size includes the terminator and a bytes size does not: size 11 keeps ten characters,
// while size 4 keeps four bytes.
TEST(ConvertExpression, SameTypesStayExceptThatTextAndBytesAreCutToTheTarget) {
  // 30 characters into a string of size 11: ten characters and the zero byte
  ExpectValue(Convert(Str("abcdefghijklmnopqrstuvwxyz0123"), kFieldString, 11, 0), Str("abcdefghij"), "string");
  ExpectValue(Convert(Str("abc"), kFieldString, 11, 0), Str("abc"), "short string");
  ExpectValue(Convert(Raw(kFieldBytes, "abcdef"), kFieldBytes, 4, 0), Raw(kFieldBytes, "abcd"), "bytes");
  // a value of another type is left exactly as it is, stale bytes after it included
  Bytes buffer(252, 0x5A);
  // The scales differ, 2 against 4, and 0x5A filler is no meaningful BCD, yet the call succeeds
  // and changes nothing. An equal type is neither rescaled nor checked.
  ASSERT_TRUE(ConvertExpression(kFieldBCD, 34, 2, kFieldBCD, 34, 4, buffer));
  EXPECT_EQ(buffer, Bytes(252, 0x5A));
}

TEST(ConvertExpression, SizesBeyondAByteAreKept) {
  const String text(450, 'x');
  // Both sizes exceed 255. Held in a single byte, 400 would become 144 and the text would end
  // after 143 characters instead of 399.
  const Result r = Convert(Str(text), kFieldString, 400, 0);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(r.buffer.data())), 399u);
  // a number's text that does not fit the target is not representable rather than cut
  ExpectFailed(Convert(Integer(-1234567), kFieldString, 8, 0), "integer into CHAR(7)");
  // "-123456" is seven characters and fills size 8 exactly with its zero byte; the extra digit in
  // the case above needs nine.
  ExpectValue(Convert(Integer(-123456), kFieldString, 8, 0), Str("-123456"), "integer into CHAR(7)");
  // Size 0 has no room even for the terminating zero, so the conversion fails instead of writing
  // an empty text.
  ExpectFailed(Convert(Integer(1), kFieldString, 0, 0), "string of size 0");
  // Raw bytes are cut where a number's text would be refused, and one byte of the four is still
  // kept for the terminator.
  ExpectValue(Convert(Raw(kFieldBytes, "abcdef"), kFieldString, 4, 0), Str("abc"), "bytes into CHAR(3)");
}

TEST(ConvertExpression, ReadsNoFurtherThanTheSourceSize) {
  // an unterminated text of 8 characters with size 5 is its first five characters
  Value value = Raw(kFieldString, "12345678");
  // Only the declared size shrinks. The characters 678 stay in the buffer behind it, so reading
  // too far would give 12345678.
  value.size = 5;
  ExpectValue(Convert(value, kFieldInteger, 4, 0), Integer(12345), "unterminated string");
  // Between equal types the source size counts as well: 678 must be gone from the buffer although
  // the target has room for it.
  ExpectValue(Convert(value, kFieldString, 20, 0), Str("12345"), "unterminated string");
  // a short integer source reads its missing bytes as zero, not what lies behind them
  Value shortInt = Raw(kFieldInteger, "\x01\x01\x01\x01");
  // One byte of 0x01 widens to 1; reading all four would give 16843009.
  shortInt.size = 1;
  ExpectValue(Convert(shortInt, kFieldLargeInt, 8, 0), Large(1), "short source");
}

TEST(ConvertExpression, BytesIntoABlobAndBlobSourcesLeaveTheBufferAlone) {
  Bytes buffer(252, 0x33);
  // Most refused pairs come back zeroed, but here the caller gets false together with its original
  // bytes, so false alone does not tell that the buffer was cleared.
  EXPECT_FALSE(ConvertExpression(kFieldBytes, 3, 0, kFieldBlob, 10, 0, buffer));
  EXPECT_EQ(buffer, Bytes(252, 0x33));
  // The explicit casts keep the braced list at one element type, without which it could not be
  // deduced. These source codes report success and leave the bytes alone even though the target is
  // a string, so true does not prove that a text was written.
  for (const std::uint8_t pass : {kFieldBlob, kFieldNone, std::uint8_t{13}, std::uint8_t{14}, std::uint8_t{17}}) {
    EXPECT_TRUE(ConvertExpression(pass, 8, 0, kFieldString, 20, 0, buffer)) << int(pass);
    EXPECT_EQ(buffer, Bytes(252, 0x33));
  }
  // an unknown source code is refused without touching the buffer
  EXPECT_FALSE(ConvertExpression(40, 8, 0, kFieldString, 20, 0, buffer));
  EXPECT_EQ(buffer, Bytes(252, 0x33));
}

TEST(ConvertExpression, RefusesABufferTooSmallForTheSizes) {
  // The declared sizes are just 4 and 20, yet 250 bytes are refused: the required length has a
  // floor above 250 that does not depend on them. Callers get a sufficient length from
  // ConversionBufferSize.
  Bytes small(250, 0x11);
  EXPECT_FALSE(ConvertExpression(kFieldInteger, 4, 0, kFieldString, 20, 0, small));
  EXPECT_EQ(small, Bytes(250, 0x11));
  Bytes enough(300, 0x11);
  // Here the source size decides: 400 exceeds the 300 bytes available, although the target needs
  // no more than 20.
  EXPECT_FALSE(ConvertExpression(kFieldString, 400, 0, kFieldString, 20, 0, enough));
  EXPECT_EQ(enough, Bytes(300, 0x11));
}

TEST(ConvertExpression, BcdTextFollowsTheLocaleSeparator) {
  qv::TFormatSettings comma;
  comma.DecimalSeparator = ',';
  Bytes buffer(252, 0);
  const qv::TBcd value = qv::CurrToTBCD(Currency::FromUnits(25000), 2);
  std::memcpy(buffer.data(), &value, sizeof value);
  // The calls in this test build on each other. The text "2,5" written here is the source of the
  // next conversion, which reads it back with the same separator.
  ASSERT_TRUE(ConvertExpression(kFieldBCD, 34, 2, kFieldString, 20, 0, buffer, comma));
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.data()), "2,5");
  ASSERT_TRUE(ConvertExpression(kFieldString, 20, 0, kFieldBCD, 34, 2, buffer, comma));
  qv::TBcd back;
  std::memcpy(&back, buffer.data(), sizeof back);
  EXPECT_EQ(qv::TBCDToCurr(back).Units(), 25000);
  // float text stays ANSI whatever the locale
  std::strcpy(reinterpret_cast<char*>(buffer.data()), "1.5");
  ASSERT_TRUE(ConvertExpression(kFieldString, 20, 0, kFieldFloat, 8, 0, buffer, comma));
  double half = 0;
  std::memcpy(&half, buffer.data(), sizeof half);
  EXPECT_EQ(half, 1.5);
}

TEST(VerifyWordBool, AnyNonZeroWordIsOne) {
  EXPECT_EQ(VerifyWordBool(0), 0);
  EXPECT_EQ(VerifyWordBool(1), 1);
  EXPECT_EQ(VerifyWordBool(2), 1);
  EXPECT_EQ(VerifyWordBool(65535), 1);
}

// Empty text passes even for an integer, and the type codes for strings, bytes, BLOBs and the
// unlisted 19 take any text. CURRENT_ keywords match in either case but must suit the type: a
// timestamp also accepts current_time, a date alone or a time alone, while a date refuses
// CURRENT_TIMESTAMP.
TEST(VerifyExpression, AcceptsTheConstantsOfEachType) {
  struct Case {
    const char* text;
    std::uint16_t type;
    bool ok;
  };
  const Case cases[] = {
      {"", kFieldInteger, true},          {"anything", kFieldString, true},   {"anything", kFieldBytes, true},
      {"anything", kFieldVarBytes, true}, {"anything", kFieldBlob, true},     {"anything", 19, true},
      {"current_date", kFieldDate, true}, {"2003-07-04", kFieldDate, true},   {"2003-02-30", kFieldDate, false},
      {"CURRENT_DATE", kFieldTime, false}, {"CURRENT_TIME", kFieldTime, true}, {"10:30 PM", kFieldTime, true},
      {"CURRENT_TIMESTAMP", kFieldTimeStamp, true}, {"current_time", kFieldTimeStamp, true},
      {"2003-07-04", kFieldTimeStamp, true}, {"2003-07-04 10:30", kFieldTimeStamp, true},
      {"10:30", kFieldTimeStamp, true},    {"CURRENT_TIMESTAMP", kFieldDate, false},
      {"FALSE", kFieldBoolean, true},      {"0", kFieldBoolean, false},        {"-32768", kFieldSmallInt, true},
      {"32768", kFieldSmallInt, false},    {"2147483647", kFieldInteger, true}, {"1.5", kFieldInteger, false},
      {"-1.5E10", kFieldFloat, true},      {"1,5", kFieldFloat, false},        {"12.3456", kFieldBCD, true},
      {"12..3", kFieldBCD, false},         {"65535", kFieldWord, true},        {"-1", kFieldWord, false},
      {"-9223372036854775808", kFieldLargeInt, true}, {"1e3", kFieldLargeInt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(VerifyExpression(c.text, c.type), c.ok) << c.text << " as " << c.type;
}

TEST(ConvertExpressionToAnsi, RewritesLocaleFormsIntoAnsiLiterals) {
  // The point separates both thousands and date parts here, so its meaning depends on the target
  // type: 04.07.2003 has to be read as a date, and a decimal fraction needs the comma.
  qv::TFormatSettings german;
  german.DecimalSeparator = ',';
  german.ThousandSeparator = '.';
  german.DateSeparator = '.';
  german.ShortDateFormat = "dd.MM.yyyy";
  german.ShortTimeFormat = "hh:mm";
  german.LongTimeFormat = "hh:mm:ss";
  struct Case {
    const char* text;
    std::uint8_t type;
    const char* result;
  };
  // Keywords depend on the type: Now is rewritten for a timestamp but stays as it is for a date.
  // Text that is no date also comes back unchanged, as do strings, integers and BLOBs, so an
  // unchanged result does not mean the text is valid.
  const Case cases[] = {
      {"Now", kFieldTimeStamp, "CURRENT_TIMESTAMP"}, {"date", kFieldTimeStamp, "CURRENT_DATE"},
      {"Time", kFieldTimeStamp, "CURRENT_TIME"},     {"DATE", kFieldDate, "CURRENT_DATE"},
      {"TIME", kFieldTime, "CURRENT_TIME"},          {"NOW", kFieldDate, "NOW"},
      {"04.07.2003", kFieldDate, "2003-07-04"},      {"04.07.2003 22:30", kFieldTimeStamp, "2003-07-04 22:30"},
      {"22:30:05", kFieldTime, "22:30:05"},          {"kein Datum", kFieldDate, "kein Datum"},
      {"1,5", kFieldFloat, "1.5"},                   {"-12,25", kFieldBCD, "-12.25"},
      {"Now", kFieldString, "Now"},                  {"1,5", kFieldInteger, "1,5"},
      {"x", kFieldBlob, "x"},                        {"", kFieldFloat, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertExpressionToAnsi(c.text, c.type, german), c.result) << c.text;
  // Numbers behave differently from dates: unreadable text throws instead of being returned, so
  // callers converting float or BCD constants must expect an exception.
  EXPECT_THROW(ConvertExpressionToAnsi("abc", kFieldFloat, german), qv::EConvertError);
  EXPECT_THROW(ConvertExpressionToAnsi("1.5.0", kFieldBCD, german), qv::EConvertError);
  // The result is limited to 255 characters, even for a string that needs no rewriting.
  EXPECT_EQ(ConvertExpressionToAnsi(String(300, 'a'), kFieldString).size(), 255u);
}

} // namespace
} // namespace novrix
