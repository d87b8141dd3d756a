// Reading and writing the value of an expression token in the form its field type gives it (field_types.h): the
// accessors that the evaluator, the built-in functions, constant folding and the check tool share.
//
// Readers never look past the token's value bytes: bytes missing at the end read as zero, a text ends at its first
// zero byte or at the end of the value. Writers size the value buffer for what they write and clear `IsNull`, except
// `SetNullValue`. Pure functions on the token given; any thread that owns the token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/currency.h"

namespace novrix {

// Small integer, integer, word, large integer.
bool IsIntegerType(std::uint8_t type);
// The integer types, float and BCD.
bool IsNumericType(std::uint8_t type);
// String or BLOB: the values compared and joined as text.
bool IsTextType(std::uint8_t type);
// Whether a numeric value, its fraction cut off, lies in the range of an integer type; true for any other pair of
// types (left to the conversion).
bool FitsIntegerType(const TExpToken& value, std::uint8_t type);

// Small integers and dates, times and integers sign-extended, words and booleans zero-extended.
std::int64_t GetIntegerValue(const TExpToken& token);
double GetDoubleValue(const TExpToken& token);
qv::TBcd GetBcdValue(const TExpToken& token);
// A BCD value as currency units (ten-thousandths); an empty record is 0. Raises for an invalid record.
std::int64_t GetBcdUnits(const TExpToken& token);
// Any numeric value in extended precision (a BCD value as its currency units / 10,000).
qv::Extended GetExtendedValue(const TExpToken& token);
// The text of a string or BLOB value.
std::string_view GetTextValue(const TExpToken& token);
std::uint16_t GetBooleanWord(const TExpToken& token);

// Sets DataSize and grows the value buffer to hold it; returns the value bytes. Inline: every text and number a
// node writes goes through it, mostly into a buffer that already holds the size.
inline std::span<std::uint8_t> SizeValue(TExpToken& token, std::uint32_t size) {
  if (size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max() - TExpToken::kValueBlockSize))
    throw std::bad_alloc();
  if (static_cast<std::int64_t>(size) > token.ValueBufferSize()) token.ResizeValueBuffer(static_cast<std::int32_t>(size));
  token.DataSize = size;
  return token.Value();
}
// IsNull set and the first DataSize value bytes zeroed.
void SetNullValue(TExpToken& token);
// A value of the token's integer type (small integer, word, integer, large integer, date, time, boolean), wrapped to
// its width.
void SetIntegerValue(TExpToken& token, std::int64_t value);
// A value that is not a number makes the token NULL (as a division by zero does).
void SetDoubleValue(TExpToken& token, double value);
void SetBooleanValue(TExpToken& token, bool value);
// The longest text, its zero byte not counted, that a result of the token's type can hold: for a BLOB (a memo) what a
// BLOB's length and a token's value buffer allow; for a string a string field's 250 characters, or the size the node
// was given when that is more (a long constant, a concatenation).
std::size_t MaxTextLength(const TExpToken& token);
// The text and its zero byte; DataSize becomes the text's length + 1 unless it is already larger.
void SetTextValue(TExpToken& token, std::string_view text);
// Currency units rounded to the nearest unit (EOverflow beyond the currency range) and encoded with `decimals`.
void SetBcdUnits(TExpToken& token, qv::Extended units, std::uint8_t decimals);

} // namespace novrix
