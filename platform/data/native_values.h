// Native values: the bytes in which a record buffer or a parameter holds a value of each field type. They equal
// the engine's record bytes, so data sets copy engine records straight through.
//
//   ftString, ftFixedChar, ftWideString, ftGuid  the characters and a terminating zero
//   ftBoolean                                    i16, 0 or 1 (any nonzero reads as true)
//   ftSmallint i16; ftWord u16; ftInteger, ftAutoInc i32; ftLargeint i64; ftFloat, ftCurrency f64
//   ftBCD                                        the 34-byte TBcd at precision 32 with 4 places
//   ftDate                                       u32 day number (date value + 693594)
//   ftTime                                       u32 milliseconds since midnight
//   ftDateTime                                   f64: day number x 86,400,000 + milliseconds
//   ftBytes, ftVarBytes                          the bytes as they are
//   BLOB types (IsBlobType)                      the characters, no terminator
// Integers are little-endian, as on the machines we run on. Date-times go through `TTimeStamp`, rounding to the
// nearest millisecond. The other types (ftUnknown, ftCursor, ftADT, ftArray, ftReference, ftDataSet, ftVariant,
// ftInterface, ftIDispatch) have no native value and raise EDatabaseError.
//
// Native bytes read from a buffer are untrusted: a fixed-size type needs exactly its size (EDatabaseError
// otherwise), a BCD record is validated, and a day number or millisecond count outside the calendar raises
// EConvertError. A string without a terminator ends at the end of the bytes. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/data/field_types.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/variant.h"

namespace qv {

using TNativeBytes = std::vector<std::uint8_t>;

// The size of a fixed-size native value; 0 for strings, bytes, BLOB types and types without a native value.
std::size_t FixedNativeSize(TFieldType type);
bool HasNativeValue(TFieldType type);

TNativeBytes VariantToNative(TFieldType type, const Variant& value);
// Null reads as a Null variant whatever the bytes.
Variant NativeToVariant(TFieldType type, std::span<const std::uint8_t> data, bool isNull = false);

// Text goes through a string variant; bytes and BLOB types take and give the characters as they are.
TNativeBytes TextToNative(TFieldType type, std::string_view text);
// Dates and times read as the short date and the long time of the format settings. Null reads as "".
String NativeToText(TFieldType type, std::span<const std::uint8_t> data, bool isNull = false);

// The date-time double of the native form and back.
double DateTimeToNative(TDateTime value);
TDateTime NativeToDateTime(double msecs);

} // namespace qv
