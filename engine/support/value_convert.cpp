/*
 * Carries a field value from one type to another inside one buffer, and checks or rewrites texts
 * meant as values. ConvertExpression first settles the pairs that need no work, are not supported
 * or are raw copies. For the rest it copies the source out, clears the target area and lets
 * ConvertValue pick a function by source type, which picks by target type and writes through
 * Target. Failure arrives as false or as a raised qv::Exception, and both end in a cleared area.
 * VerifyExpression and ConvertExpressionToAnsi work on text alone.
 */
#include "engine/support/value_convert.h"

#include <cmath>
#include <vector>

#include "engine/support/ansi_literals.h"
#include "engine/support/field_types.h"
#include "engine/support/field_values.h"
#include "engine/support/stored_dates.h"
#include "engine/support/validators.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/strings.h"

namespace novrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool IsBytesType(std::uint8_t type) { return type == kFieldBytes || type == kFieldVarBytes; }

// Sources that carry no value of their own to convert: the buffer is left as it is.
bool IsPassThroughSource(std::uint8_t type) {
  return type == kFieldNone || type == kFieldBlob || type == 13 || type == 14 || type == 16 || type == 17;
}

// The target side of one conversion: the cleared area of the buffer and the target's descriptors.
struct Target {
  std::uint8_t type;
  std::uint32_t size;
  std::uint8_t scale;
  std::span<std::uint8_t> area;
  const TFormatSettings& settings;

  template <typename T>
  bool Store(const T& value) {
    StoreValue(area, value);
    return true;
  }

  bool StoreFloat(Extended value) {
    // Extended may hold magnitudes a double cannot; those become infinite in the cast, so the
    // finite test has to follow it.
    const auto stored = static_cast<double>(value);
    return std::isfinite(stored) && Store(stored);
  }

  bool StoreBcd(Currency value) { return Store(qv::CurrToTBCD(value, scale)); }

  // The text of a converted value: written only when it fits with its zero byte.
  bool StoreConvertedText(std::string_view text) { return size > 0 && StoreText(area.first(size), text); }
};

// Integers (and the truncated values of floats and BCD values) into the integer, float and BCD types: the low 16 or
// 32 bits where the target is narrower. Only small integers and words become booleans.
bool FromWhole(std::int64_t value, std::uint8_t srcType, Target& t) {
  switch (t.type) {
    case kFieldString: return t.StoreConvertedText(qv::IntToStr(value));
    case kFieldBoolean:
      // Float and BCD sources get here only with integer targets, and boolean to boolean ended
      // earlier as the same type, so in effect this turns away kFieldInteger and kFieldLargeInt.
      // The 16-bit cast below would make 65536 a zero, that is false.
      if (srcType != kFieldSmallInt && srcType != kFieldWord) return false;
      return t.Store(VerifyWordBool(static_cast<std::uint16_t>(value)));
    case kFieldSmallInt:
    // One store serves both types because the low 16 bits are the same: -1 is stored as 65535 and
    // reads back as -1 from a small integer. 70000 leaves 70000 - 65536 = 4464.
    case kFieldWord: return t.Store(static_cast<std::uint16_t>(value));
    case kFieldInteger: return t.Store(static_cast<std::uint32_t>(value));
    case kFieldLargeInt: return t.Store(value);
    case kFieldFloat: return t.StoreFloat(static_cast<Extended>(value));
    case kFieldBCD: return t.StoreBcd(Currency::FromInt(value));
    default: return false;
  }
}

// Text that does not parse raises from the reader; nothing here tests for it, and the catch in
// ConvertExpression makes it a false result.
bool FromString(const String& text, Target& t) {
  switch (t.type) {
    case kFieldDate: return t.Store(DateTimeToStoredDate(StrToAnsiDate(text)));
    case kFieldTime: return t.Store(DateTimeToStoredTime(StrToAnsiTime(text)));
    case kFieldTimeStamp: return t.Store(DateTimeToStoredTimeStamp(StrToAnsiDateTime(text)));
    case kFieldBoolean: return t.Store(VerifyWordBool(StrToAnsiBoolean(text) ? 1 : 0));
    case kFieldSmallInt:
    case kFieldWord: return t.Store(static_cast<std::uint16_t>(qv::StrToInt(text)));
    case kFieldInteger: return t.Store(static_cast<std::int32_t>(qv::StrToInt(text)));
    case kFieldLargeInt: return t.Store(qv::StrToInt64(text));
    case kFieldFloat: return t.StoreFloat(StrToAnsiFloat(text, t.settings));
    case kFieldBCD: return t.StoreBcd(qv::StrToCurr(text, t.settings));
    default: return false;
  }
}

bool FromFloat(double value, Target& t) {
  if (!std::isfinite(value)) return false;
  switch (t.type) {
    case kFieldString: return t.StoreConvertedText(AnsiFloatToStr(value, t.settings));
    case kFieldBCD: return t.StoreBcd(Currency::FromExtended(value));
    case kFieldSmallInt:
    case kFieldWord:
    case kFieldInteger:
    // The fraction is cut toward zero first, so 2.9 gives 2 and -2.9 gives -2; FromWhole then
    // keeps the bits the target has room for.
    case kFieldLargeInt: return FromWhole(qv::Trunc(value), kFieldFloat, t);
    default: return false;
  }
}

bool FromBcd(const qv::TBcd& bcd, Target& t) {
  const Currency value = qv::TBCDToCurr(bcd);
  switch (t.type) {
    case kFieldString: return t.StoreConvertedText(qv::CurrToStr(value, t.settings));
    case kFieldFloat: return t.StoreFloat(value.ToExtended());
    case kFieldSmallInt:
    case kFieldWord:
    case kFieldInteger:
    // Integer division drops the fraction toward zero, matching the float path: -2.75 gives -2.
    case kFieldLargeInt: return FromWhole(value.Units() / Currency::kScale, kFieldBCD, t);
    default: return false;
  }
}

bool FromBoolean(std::uint16_t word, Target& t) {
  const bool value = word != 0;
  switch (t.type) {
    case kFieldString: return t.StoreConvertedText(AnsiBooleanToStr(value));
    // Without this case the default would pass the value to FromWhole, which would store 1.0 or
    // 0.0. BCD and the integer types do take that route.
    case kFieldFloat: return false;
    default: return FromWhole(value ? 1 : 0, kFieldBoolean, t);
  }
}

bool FromDate(std::int32_t day, Target& t) {
  const TDateTime value = StoredDateToDateTime(day);
  switch (t.type) {
    case kFieldString: return t.StoreConvertedText(AnsiDateToStr(value));
    // Stored timestamps count milliseconds in a double. The cast comes before the product, which
    // is far beyond 32 bits: day 730000 gives 730000 * 86400000 = 63072000000000.
    case kFieldTimeStamp: return t.Store(static_cast<double>(day) * qv::MSecsPerDay);
    default: return false;
  }
}

bool FromTime(std::int32_t msecs, Target& t) {
  const TDateTime value = StoredTimeToDateTime(msecs);
  switch (t.type) {
    case kFieldString: return t.StoreConvertedText(AnsiTimeToStr(value, true));
    // A time has no date of its own, so the day is qv::DateDelta, the day TDateTime counts as
    // zero: the result is that time on 30 December 1899.
    case kFieldTimeStamp: return t.Store(static_cast<double>(qv::DateDelta) * qv::MSecsPerDay + msecs);
    default: return false;
  }
}

bool FromTimeStamp(double msecs, Target& t) {
  switch (t.type) {
    case kFieldString: return t.StoreConvertedText(AnsiDateTimeToStr(StoredTimeStampToDateTime(msecs), true));
    case kFieldDate: return t.Store(StoredTimeStampToTimeStamp(msecs).Date);
    case kFieldTime: return t.Store(StoredTimeStampToTimeStamp(msecs).Time);
    default: return false;
  }
}

// A value of one type into another (the types differ; the source is neither bytes nor a pass-through type).
bool ConvertValue(std::uint8_t srcType, const Bytes& source, Target& t) {
  // The type given to LoadValue fixes width and sign before the value widens to 64 bits: two bytes
  // of 0xFF are -1 as a small integer and 65535 as a word.
  switch (srcType) {
    case kFieldString: return FromString(LoadText(source), t);
    case kFieldBoolean: return FromBoolean(LoadValue<std::uint16_t>(source), t);
    case kFieldSmallInt: return FromWhole(LoadValue<std::int16_t>(source), srcType, t);
    case kFieldWord: return FromWhole(LoadValue<std::uint16_t>(source), srcType, t);
    case kFieldInteger: return FromWhole(LoadValue<std::int32_t>(source), srcType, t);
    case kFieldLargeInt: return FromWhole(LoadValue<std::int64_t>(source), srcType, t);
    case kFieldFloat: return FromFloat(LoadValue<double>(source), t);
    case kFieldBCD: return FromBcd(LoadValue<qv::TBcd>(source), t);
    case kFieldDate: return FromDate(LoadValue<std::int32_t>(source), t);
    case kFieldTime: return FromTime(LoadValue<std::int32_t>(source), t);
    case kFieldTimeStamp: return FromTimeStamp(LoadValue<double>(source), t);
    default: return false;
  }
}

// Depends on the order of the type codes, since each code up to kFieldWord passes. A code refused
// here leaves the buffer as it was; one that only ConvertValue refuses leaves it cleared.
bool IsKnownSource(std::uint8_t type) { return type <= kFieldWord || type == kFieldVarBytes || type == kFieldLargeInt; }


} // namespace

bool ConvertExpression(std::uint8_t srcType, std::uint32_t srcSize, std::uint8_t /*srcScale*/, std::uint8_t dstType,
                       std::uint32_t dstSize, std::uint8_t dstScale, std::span<std::uint8_t> buffer,
                       const TFormatSettings& settings) {
  // ConversionBufferSize adds one byte that is not required here. Sizes 20 and 300 need 300 bytes,
  // sizes 4 and 8 need 251. The later first() calls and the copy of srcSize bytes rely on this
  // test.
  if (buffer.size() < ConversionBufferSize(srcSize, dstSize) - 1) return false;
  const bool sameType = srcType == dstType;
  // Strings and bytes go on even when the types agree, because the target may be shorter and the
  // value must then be cut.
  if (sameType && srcType != kFieldString && !IsBytesType(srcType)) return true;
  if (!sameType && IsPassThroughSource(srcType)) return true;
  if (!IsKnownSource(srcType)) return false;
  if (IsBytesType(srcType) && dstType == kFieldBlob) return false;

  const std::span<std::uint8_t> area = buffer.first(std::max(dstSize, kConversionMinimum));
  if (sameType || IsBytesType(srcType) || IsBytesType(dstType)) {
    // A raw copy: the value's bytes (a string's text) stay where they are, cut to the target, and zeros follow.
    const auto value = buffer.first(std::min<std::size_t>(srcSize, buffer.size()));
    const std::size_t length = srcType == kFieldString
                                   ? static_cast<std::size_t>(std::find(value.begin(), value.end(), 0) - value.begin())
                                   : value.size();
    // A string target keeps one byte for its zero; the test for size 0 prevents an unsigned wrap.
    // "hello" (size 6) into a string of size 4 has length 5 and room 3, so zeros start at index 3
    // and "hel" remains.
    const std::size_t room = dstType == kFieldString ? (dstSize > 0 ? dstSize - 1 : 0) : dstSize;
    std::fill(area.begin() + static_cast<std::ptrdiff_t>(std::min({length, room, area.size()})), area.end(),
              std::uint8_t{0});
    return true;
  }
  // Source and target share the start of the buffer, so the value must be copied out before the
  // clearing below wipes it.
  const Bytes source(buffer.begin(), buffer.begin() + srcSize);
  std::fill(area.begin(), area.end(), std::uint8_t{0});
  Target target{dstType, dstSize, dstScale, area, settings};
  try {
    if (ConvertValue(srcType, source, target)) return true;
  } catch (const qv::Exception&) {
    // not representable: falls through to the cleared target
  }
  std::fill(area.begin(), area.end(), std::uint8_t{0});
  return false;
}

bool VerifyExpression(std::string_view text, std::uint16_t fieldType, const TFormatSettings& settings) {
  if (text.empty() || fieldType > kFieldLargeInt) return true;
  const auto is = [&](std::string_view keyword) { return qv::SameText(text, keyword); };
  // Keywords count only for the types that list them: CURRENT_TIME for a date field goes on to
  // IsADate. SameText ignores letter case.
  switch (fieldType) {
    case kFieldDate: return is("CURRENT_DATE") || IsADate(text);
    case kFieldBoolean: return IsABoolean(text);
    case kFieldSmallInt: return IsASmallInt(text);
    case kFieldInteger: return IsAnInteger(text);
    case kFieldFloat: return IsAFloat(text, settings);
    case kFieldBCD: return IsABCD(text, settings);
    case kFieldTime: return is("CURRENT_TIME") || IsATime(text);
    case kFieldTimeStamp:
      return is("CURRENT_TIMESTAMP") || is("CURRENT_DATE") || is("CURRENT_TIME") || IsADate(text) ||
             IsADateTime(text) || IsATime(text);
    case kFieldWord: return IsAWord(text);
    case kFieldLargeInt: return IsALargeInt(text);
    default: return true;
  }
}

namespace {

constexpr std::size_t kShortStringMax = 255;

// Does not judge the text: what the locale reader refuses, CURRENT_DATE for instance, comes back
// unchanged.
String RewriteDate(std::string_view text, const TFormatSettings& settings) {
  if (qv::SameText(text, "DATE")) return "CURRENT_DATE";
  TDateTime value = 0;
  if (qv::TryStrToDate(text, value, settings)) return AnsiDateToStr(value);
  return String(text);
}

String RewriteTime(std::string_view text, const TFormatSettings& settings) {
  if (qv::SameText(text, "TIME")) return "CURRENT_TIME";
  TDateTime value = 0;
  if (qv::TryStrToTime(text, value, settings)) return AnsiTimeToStr(value, true);
  return String(text);
}

// The first reader to accept decides the literal form, so the order matters for a text that more
// than one of them takes.
String RewriteTimeStamp(std::string_view text, const TFormatSettings& settings) {
  if (qv::SameText(text, "NOW")) return "CURRENT_TIMESTAMP";
  if (qv::SameText(text, "DATE")) return "CURRENT_DATE";
  if (qv::SameText(text, "TIME")) return "CURRENT_TIME";
  TDateTime value = 0;
  if (qv::TryStrToDateTime(text, value, settings)) return AnsiDateTimeToStr(value, true);
  if (qv::TryStrToDate(text, value, settings)) return AnsiDateToStr(value);
  if (qv::TryStrToTime(text, value, settings)) return AnsiTimeToStr(value, true);
  return String(text);
}

String Rewrite(std::string_view text, std::uint8_t fieldType, const TFormatSettings& settings) {
  switch (fieldType) {
    case kFieldDate: return RewriteDate(text, settings);
    case kFieldTime: return RewriteTime(text, settings);
    case kFieldTimeStamp: return RewriteTimeStamp(text, settings);
    case kFieldFloat: return AnsiFloatToStr(qv::StrToFloat(text, settings), settings);
    case kFieldBCD: return AnsiCurrToStr(qv::StrToCurr(text, settings), settings);
    default: return String(text);
  }
}

} // namespace

String ConvertExpressionToAnsi(std::string_view text, std::uint8_t fieldType, const TFormatSettings& settings) {
  // Empty text skips Rewrite, where the float and BCD readers would raise on it.
  String result = text.empty() ? String() : Rewrite(text, fieldType, settings);
  if (result.size() > kShortStringMax) result.resize(kShortStringMax);
  return result;
}

} // namespace novrix
