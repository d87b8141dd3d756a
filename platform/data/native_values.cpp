/*
 * Converts field values between their native bytes, variants and text. `FixedNativeSize` sets the
 * width of the fixed types, and the writing in `VariantToNative` and the reading in
 * `NativeToVariant` must both agree with it. The text functions build on these two and treat byte
 * fields apart. Nothing is kept between calls, and NULL travels as a separate flag, never in the
 * bytes.
 */
#include "platform/data/native_values.h"

#include <cstring>
#include <limits>

#include "platform/data/db_errors.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"

namespace qv {

namespace {

// The argument's type alone decides the number of bytes, so callers cast where the expression has
// another width than the field.
template <typename T>
TNativeBytes Bytes(T value) {
  TNativeBytes bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// Copying avoids alignment trouble but checks no length; `NativeToVariant` compares the size
// before it reads a fixed type.
template <typename T>
T Read(std::span<const std::uint8_t> data) {
  T value;
  std::memcpy(&value, data.data(), sizeof(T));
  return value;
}

[[noreturn]] void NoNativeValue(TFieldType type) {
  DatabaseErrorFmt("Type %s has no native value", {FieldTypeName(type)});
}

bool IsStringType(TFieldType type) {
  return type == TFieldType::ftString || type == TFieldType::ftFixedChar || type == TFieldType::ftWideString ||
         type == TFieldType::ftGuid;
}

TNativeBytes StringBytes(const String& text, bool terminated) {
  TNativeBytes bytes(text.begin(), text.end());
  if (terminated) bytes.push_back(0);
  return bytes;
}

// A byte array variant gives its elements (each 0..255); anything else its text's characters.
TNativeBytes ByteArray(const Variant& value) {
  if (!value.IsArray()) return StringBytes(value.ToString(), false);
  TNativeBytes bytes;
  // The array's own bounds are used, so it need not start at 0, and an empty one gives no bytes.
  for (int i = VarArrayLowBound(value, 1); i <= VarArrayHighBound(value, 1); ++i) {
    const std::int32_t element = value.GetElement(i).ToInteger();
    // Checked before narrowing, as 256 would otherwise be stored as 0.
    if (element < 0 || element > 255) throw EConvertError(Format("Byte value %d out of range", {element}));
    bytes.push_back(static_cast<std::uint8_t>(element));
  }
  return bytes;
}

} // namespace

std::size_t FixedNativeSize(TFieldType type) {
  switch (type) {
  case TFieldType::ftBoolean:
  case TFieldType::ftSmallint:
  case TFieldType::ftWord: return 2;
  case TFieldType::ftInteger:
  case TFieldType::ftAutoInc:
  case TFieldType::ftDate:
  case TFieldType::ftTime: return 4;
  case TFieldType::ftLargeint:
  case TFieldType::ftFloat:
  case TFieldType::ftCurrency:
  case TFieldType::ftDateTime: return 8;
  case TFieldType::ftBCD: return sizeof(TBcd);
  // 0 stands for both a variable length and no native value at all; `HasNativeValue` tells the two
  // apart.
  default: return 0;
  }
}

bool HasNativeValue(TFieldType type) {
  return FixedNativeSize(type) != 0 || IsStringType(type) || IsBlobType(type) || type == TFieldType::ftBytes ||
         type == TFieldType::ftVarBytes;
}

// The time stamp in between counts whole milliseconds, so finer fractions are lost.
double DateTimeToNative(TDateTime value) { return TimeStampToMSecs(DateTimeToTimeStamp(value)); }

TDateTime NativeToDateTime(double msecs) { return TimeStampToDateTime(MSecsToTimeStamp(msecs)); }

TNativeBytes VariantToNative(TFieldType type, const Variant& value) {
  if (IsStringType(type)) return StringBytes(value.ToString(), true);
  // BLOBs get no terminator: their length is the size of the byte vector, and they may contain
  // zeros.
  if (IsBlobType(type)) return StringBytes(value.ToString(), false);
  switch (type) {
  // The type is named because the conditional yields an `int`, which would give 4 bytes in place
  // of 2.
  case TFieldType::ftBoolean: return Bytes<std::int16_t>(value.ToBoolean() ? 1 : 0);
  case TFieldType::ftSmallint: return Bytes(value.ToSmallint());
  case TFieldType::ftWord: {
    const std::int32_t word = value.ToInteger();
    // The value is read as 32 bits to be checked; 65536 cut to a word would become 0.
    if (word < 0 || word > 0xFFFF) throw EConvertError(Format("Value %d out of range for a word", {word}));
    return Bytes(static_cast<std::uint16_t>(word));
  }
  case TFieldType::ftInteger:
  case TFieldType::ftAutoInc: return Bytes(value.ToInteger());
  case TFieldType::ftLargeint: return Bytes(value.ToInt64());
  case TFieldType::ftFloat:
  case TFieldType::ftCurrency: return Bytes(value.ToDouble());
  // The way through currency limits BCD values to four decimals.
  case TFieldType::ftBCD: return Bytes(CurrToTBCD(value.ToCurrency(), 4));
  case TFieldType::ftDate: return Bytes(static_cast<std::uint32_t>(DateTimeToTimeStamp(value.ToDate()).Date));
  case TFieldType::ftTime: return Bytes(static_cast<std::uint32_t>(DateTimeToTimeStamp(value.ToDate()).Time));
  case TFieldType::ftDateTime: return Bytes(DateTimeToNative(value.ToDate()));
  case TFieldType::ftBytes:
  case TFieldType::ftVarBytes: return ByteArray(value);
  default: NoNativeValue(type);
  }
}

Variant NativeToVariant(TFieldType type, std::span<const std::uint8_t> data, bool isNull) {
  // Comes before the null test, so an unsupported type is an error even for NULL.
  if (!HasNativeValue(type)) NoNativeValue(type);
  if (isNull) return Null();
  const std::size_t fixed = FixedNativeSize(type);
  // Types of variable length have `fixed` 0 and accept any size.
  if (fixed != 0 && data.size() != fixed) {
    DatabaseErrorFmt("A native %s value takes %d bytes, not %d", {FieldTypeName(type), fixed, data.size()});
  }
  if (IsStringType(type)) {
    const auto* chars = reinterpret_cast<const char*>(data.data());
    // The text ends at the first zero or at the end of the data. "abc" from a record field of size
    // 5 arrives as 6 bytes, and the padding is dropped here.
    return Variant(String(chars, ::strnlen(chars, data.size())));
  }
  if (IsBlobType(type)) return Variant(String(data.begin(), data.end()));
  switch (type) {
  case TFieldType::ftBoolean: return Variant(Read<std::int16_t>(data) != 0);
  case TFieldType::ftSmallint: return Variant(Read<std::int16_t>(data));
  // Widened to 32 bits, so 40000 does not turn negative.
  case TFieldType::ftWord: return Variant(static_cast<std::int32_t>(Read<std::uint16_t>(data)));
  case TFieldType::ftInteger:
  case TFieldType::ftAutoInc: return Variant(Read<std::int32_t>(data));
  case TFieldType::ftLargeint: return Variant(Read<std::int64_t>(data));
  case TFieldType::ftFloat:
  case TFieldType::ftCurrency: return Variant(Read<double>(data));
  case TFieldType::ftBCD: return Variant(TBCDToCurr(Read<TBcd>(data)));
  case TFieldType::ftDate: {
    const std::uint32_t day = Read<std::uint32_t>(data);
    // A larger number would become negative in the cast below.
    if (day > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      throw EConvertError(Format("%u is not a valid day number", {day}));
    }
    return Variant::FromDate(TimeStampToDateTime({0, static_cast<std::int32_t>(day)}));
  }
  case TFieldType::ftTime: {
    const std::uint32_t msecs = Read<std::uint32_t>(data);
    if (msecs >= static_cast<std::uint32_t>(MSecsPerDay)) {
      throw EConvertError(Format("%u is not a valid time of day", {msecs}));
    }
    // Time is a fraction of a day: 43,200,000 ms gives 0.5, which is noon.
    return Variant::FromDate(static_cast<double>(msecs) / MSecsPerDay);
  }
  case TFieldType::ftDateTime: return Variant::FromDate(NativeToDateTime(Read<double>(data)));
  default: { // ftBytes, ftVarBytes
    // Bounds 0 to -1 make an array without elements, which `ByteArray` turns back into no bytes.
    if (data.empty()) return VarArrayCreate(0, -1, varInteger);
    Variant bytes = VarArrayCreate(0, static_cast<int>(data.size()) - 1, varInteger);
    for (std::size_t i = 0; i < data.size(); ++i) bytes.PutElement(static_cast<int>(i), Variant(std::int32_t{data[i]}));
    return bytes;
  }
  }
}

TNativeBytes TextToNative(TFieldType type, std::string_view text) {
  // Each character becomes one byte and nothing is parsed: "12" gives the bytes 49 and 50.
  if (type == TFieldType::ftBytes || type == TFieldType::ftVarBytes) return StringBytes(String(text), false);
  return VariantToNative(type, Variant(String(text)));
}

String NativeToText(TFieldType type, std::span<const std::uint8_t> data, bool isNull) {
  if (isNull) {
    if (!HasNativeValue(type)) NoNativeValue(type);
    // NULL and an empty string give the same text, so callers that must tell them apart need the
    // flag.
    return String();
  }
  // Handled before the variant conversion, which would give an array of numbers in place of the
  // characters.
  if (type == TFieldType::ftBytes || type == TFieldType::ftVarBytes) return String(data.begin(), data.end());
  // Times and dates both arrive as date variants, so the field type has to choose which part is
  // printed.
  if (type == TFieldType::ftTime) return TimeToStr(NativeToVariant(type, data).ToDate());
  if (type == TFieldType::ftDate) return DateToStr(NativeToVariant(type, data).ToDate());
  return VarToStr(NativeToVariant(type, data));
}

} // namespace qv
