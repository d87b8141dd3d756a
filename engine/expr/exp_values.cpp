/*
 * Converts between the raw value bytes of an expression token and C++ integers, doubles, BCD
 * records and text, with the token's `DataType` choosing the integer layout. The readers do not
 * consult `IsNull`: a token cleared by `SetNullValue` reads as zero or empty text, so a caller
 * that cares about NULL must test the flag first. Numeric writers go through `Put`, which sizes
 * the buffer, stores the value and then clears `IsNull`. The writers leave `DataType` alone, so it
 * must be right beforehand.
 */
#include "engine/expr/exp_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "engine/support/field_types.h"
#include "engine/support/field_values.h"
#include "platform/rtl/exceptions.h"

namespace novrix {

bool IsIntegerType(std::uint8_t type) {
  return type == kFieldSmallInt || type == kFieldInteger || type == kFieldWord || type == kFieldLargeInt;
}

bool IsNumericType(std::uint8_t type) { return IsIntegerType(type) || type == kFieldFloat || type == kFieldBCD; }

bool IsTextType(std::uint8_t type) { return type == kFieldString || type == kFieldBlob; }

// The fraction is cut off before the test, so 32767.9 fits a small integer and 32768 does not. A
// NaN fails the comparisons and so does not fit.
bool FitsIntegerType(const TExpToken& value, std::uint8_t type) {
  if (!IsNumericType(value.DataType) || !IsIntegerType(type)) return true;
  const qv::Extended whole = std::trunc(GetExtendedValue(value));
  const auto within = [&](qv::Extended low, qv::Extended high) { return whole >= low && whole <= high; };
  switch (type) {
  case kFieldSmallInt: return within(INT16_MIN, INT16_MAX);
  case kFieldWord: return within(0, UINT16_MAX);
  case kFieldInteger: return within(INT32_MIN, INT32_MAX);
  // 2^63 itself is the first value beyond a large integer.
  default: return whole >= -0x1p63L && whole < 0x1p63L;
  }
}

std::int64_t GetIntegerValue(const TExpToken& token) {
  const auto bytes = token.Value();
  switch (token.DataType) {
  case kFieldSmallInt: return LoadValue<std::int16_t>(bytes);
  case kFieldWord:
  case kFieldBoolean: return LoadValue<std::uint16_t>(bytes);
  case kFieldLargeInt: return LoadValue<std::int64_t>(bytes);
  case kFieldFloat:
  case kFieldTimeStamp: {
    const double value = LoadValue<double>(bytes);
    // Converting a double beyond the 64-bit range is undefined in C++, so magnitudes from 9.2e18
    // up (2^63 is about 9.22e18), infinities and NaN give 0; -2.9 gives -2.
    return std::isfinite(value) && std::fabs(value) < 9.2e18 ? static_cast<std::int64_t>(value) : 0;
  }
  default: return LoadValue<std::int32_t>(bytes);
  }
}

double GetDoubleValue(const TExpToken& token) { return LoadValue<double>(token.Value()); }

qv::TBcd GetBcdValue(const TExpToken& token) { return LoadValue<qv::TBcd>(token.Value()); }

std::int64_t GetBcdUnits(const TExpToken& token) { return qv::TBCDToCurr(GetBcdValue(token)).Units(); }

qv::Extended GetExtendedValue(const TExpToken& token) {
  switch (token.DataType) {
  case kFieldFloat:
  case kFieldTimeStamp: return LoadValue<double>(token.Value());
  case kFieldBCD: return static_cast<qv::Extended>(GetBcdUnits(token)) / 10000.0L;
  default: return static_cast<qv::Extended>(GetIntegerValue(token));
  }
}

// The result is a view into the token's own buffer, good only until that buffer is resized or
// overwritten. Without a zero byte `find` returns `npos`, and `min` brings the length back to the
// whole value.
std::string_view GetTextValue(const TExpToken& token) {
  const auto bytes = token.Value();
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return all.substr(0, std::min(all.find('\0'), all.size()));
}

std::uint16_t GetBooleanWord(const TExpToken& token) { return LoadValue<std::uint16_t>(token.Value()); }

void SetNullValue(TExpToken& token) {
  token.IsNull = true;
  const auto bytes = token.Value();
  std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
}

namespace {

template <class T>
void Put(TExpToken& token, T value) {
  StoreValue(SizeValue(token, sizeof(T)), value);
  token.IsNull = false;
}

} // namespace

void SetIntegerValue(TExpToken& token, std::int64_t value) {
  const auto wrapped = static_cast<std::uint64_t>(value);
  switch (token.DataType) {
  // Going through the unsigned type keeps the low 16 bits: 40000 is stored as -25536.
  case kFieldSmallInt: Put(token, static_cast<std::int16_t>(static_cast<std::uint16_t>(wrapped))); break;
  case kFieldWord:
  case kFieldBoolean: Put(token, static_cast<std::uint16_t>(wrapped)); break;
  case kFieldLargeInt: Put(token, value); break;
  default: Put(token, static_cast<std::int32_t>(static_cast<std::uint32_t>(wrapped))); break;
  }
}

void SetDoubleValue(TExpToken& token, double value) {
  if (std::isnan(value)) return SetNullValue(token);
  Put(token, value);
}

void SetBooleanValue(TExpToken& token, bool value) { Put(token, static_cast<std::uint16_t>(value ? 1 : 0)); }

std::size_t MaxTextLength(const TExpToken& token) {
  if (token.DataType == kFieldBlob) {
    // SizeValue's ceiling, less the zero byte.
    constexpr std::int32_t kValueLimit = std::numeric_limits<std::int32_t>::max() - TExpToken::kValueBlockSize;
    return std::min<std::size_t>(kMaxBlobLength, static_cast<std::size_t>(kValueLimit) - 1);
  }
  // A string node with `DataSize` 301 can hold 300 characters, one byte being the zero; a node
  // with `DataSize` 11 still gets the general string limit.
  return std::max<std::size_t>(kMaxStringLength, token.DataSize > 0 ? token.DataSize - 1 : 0);
}

void SetTextValue(TExpToken& token, std::string_view text) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  const auto size = static_cast<std::uint32_t>(text.size() + 1);
  // A larger `DataSize` is kept and the rest zeroed, so nothing of a longer earlier text stays
  // behind: `abc` in a token of size 11 becomes three characters and eight zero bytes.
  auto bytes = SizeValue(token, std::max(size, token.DataSize));
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(text.size()), bytes.end(), std::uint8_t{0});
  token.IsNull = false;
}

void SetBcdUnits(TExpToken& token, qv::Extended units, std::uint8_t decimals) {
  const qv::Extended rounded = std::round(units);
  // Written as a negated range test so that a NaN, for which both comparisons are false, raises
  // too.
  if (!(rounded >= -9223372036854775807.0L && rounded <= 9223372036854775807.0L))
    throw qv::EOverflow("BCD value out of range");
  Put(token, qv::CurrToTBCD(qv::Currency::FromUnits(static_cast<std::int64_t>(rounded)), decimals));
}

} // namespace novrix
