/*
 * Computes the value of one function-call node and carries values from one type to another.
 * EvaluateFunction wraps node, result and context in a short-lived TFunctionEval, whose Run
 * switches on the node's operator. Arguments are evaluated on demand through EvaluateValue, so the
 * tree walk and this code call each other recursively. The result arrives with the node's declared
 * type and size, and CAST and the conditional functions hand their value to EvaluateExpression to
 * be fitted to these. That function tries a plain copy first, then a conversion in a scratch
 * buffer, and moves raw bytes where a BLOB is involved.
 */
#include "engine/expr/builtin_eval.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_values.h"
#include "engine/support/calendar.h"
#include "engine/support/field_types.h"
#include "engine/support/rounding.h"
#include "engine/support/text_utilities.h"
#include "engine/support/value_convert.h"
#include "platform/os/os_locale.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"

namespace novrix {

using enum TExpOperator;

namespace {

// Keeps the low 32 bits of the argument, so a LARGEINT of 4294967297 acts as 1.
std::int32_t Integer32(const TExpToken& token) { return static_cast<std::int32_t>(GetIntegerValue(token)); }

// A text result: NULL when empty.
void SetTextOrNull(TExpToken& result, std::string_view text) {
  SetTextValue(result, text);
  if (text.empty()) SetNullValue(result);
}

void SetCount(TExpToken& result, std::int64_t value) {
  result.DataType = kFieldInteger;
  SetIntegerValue(result, value);
}

// Holds references alone, so it must not outlive the call that made it. The texts read by the
// methods are views into argument values held as locals, so such a value has to stay in scope
// until its text has been used.
class TFunctionEval {
public:
  TFunctionEval(const TExpToken& node, TExpToken& result, const TEvaluateContext& context)
      : n_(node), r_(result), c_(context) {}

  TExpValue Eval(std::size_t index) const {
    // A missing argument is an error in the tree, not a NULL. Methods with an optional argument
    // test GetArgumentExpToken themselves before they come here, as Substring does for its length.
    const TExpToken* argument = n_.GetArgumentExpToken(index);
    if (argument == nullptr) throw qv::EInvalidArgument("Malformed expression tree: a function argument is missing");
    return EvaluateValue(*argument, c_);
  }

  // An argument's value as TOperandValue reads it: a constant where it stands.
  TOperandValue Operand(std::size_t index) const {
    const TExpToken* argument = n_.GetArgumentExpToken(index);
    if (argument == nullptr) throw qv::EInvalidArgument("Malformed expression tree: a function argument is missing");
    return TOperandValue(*argument, c_);
  }

  void Run() {
    switch (n_.Operator) {
    case eoSUM:
    case eoRUNSUM:
    case eoCOUNT:
    case eoMIN:
    case eoMAX:
    case eoAVG: {
      const TExpValue value = Eval(0);
      // Copy takes the argument's whole token, type included, so the arguments are cleared
      // afterwards to leave a plain value.
      r_.Copy(*value);
      r_.Arguments.clear();
      break;
    }
    case eoUPPER:
    case eoLOWER: CaseMap(); break;
    case eoLENGTH: {
      // The length is the text's count of chars without the ending zero, 3 for 'abc'. A NULL text
      // has a NULL length, not 0.
      const TExpValue value = Eval(0);
      r_.DataType = kFieldInteger;
      if (value->IsNull) SetNullValue(r_);
      else SetCount(r_, static_cast<std::int64_t>(GetTextValue(*value).size()));
      break;
    }
    case eoSUBSTRING: Substring(); break;
    case eoREPLACE: Replace(); break;
    case eoPOS:
    case eoOCCURS: {
      // Argument 0 is the text looked for and argument 1 the text searched. Neither is tested for
      // NULL here; both are compared as GetTextValue gives them.
      const TExpValue search = Eval(0);
      const TExpValue text = Eval(1);
      const auto count = n_.Operator == eoPOS ? PosString(GetTextValue(*search), GetTextValue(*text))
                                               : OccursString(GetTextValue(*search), GetTextValue(*text));
      SetCount(r_, static_cast<std::int64_t>(count));
      break;
    }
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH: Trim(); break;
    case eoCAST: {
      const TExpValue value = Eval(0);
      // The range is tested on the unconverted value, because after the conversion the lost digits
      // could no longer be seen. A NULL skips the test and becomes a NULL of the target type.
      if (!value->IsNull && !FitsIntegerType(*value, r_.DataType)) OutOfRange(*value);
      EvaluateExpression(r_, *value);
      break;
    }
    case eoIF: {
      const TExpValue condition = Eval(0);
      // Argument 1 is the value for a true condition and argument 2 the one for a zero condition
      // word.
      const TExpValue value = Eval(GetBooleanWord(*condition) != 0 ? 1 : 2);
      EvaluateExpression(r_, *value);
      break;
    }
    case eoIFNULL: {
      // Argument 0 is the tested value, argument 1 the answer when it is NULL and argument 2 the
      // answer when it is not.
      const TOperandValue value = Operand(IsNullArgument(0) ? 1 : 2);
      EvaluateExpression(r_, *value);
      break;
    }
    case eoCOALESCE: Coalesce(); break;
    case eoABS: Abs(); break;
    case eoROUND: Round(); break;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS: TextIndex(); break;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT:
      SetCount(r_, n_.SourceTable != nullptr ? n_.SourceTable->GetLastRecordID() : 0);
      break;
    default:
      // The range test needs the EXTRACT operators to stay next to each other in TExpOperator,
      // from eoEXTRACTYEAR to eoEXTRACTSECOND. An operator outside it with no case above leaves
      // the result as it came.
      if (n_.Operator >= eoEXTRACTYEAR && n_.Operator <= eoEXTRACTSECOND) Extract();
      break;
    }
  }

private:
  // Whether an argument is NULL: a column's as the field callback tells it without reading the value, where it can;
  // else the evaluated argument's.
  bool IsNullArgument(std::size_t index) const {
    const TExpToken* argument = n_.GetArgumentExpToken(index);
    if (argument != nullptr && argument->NodeClass == TExpNodeClass::enFIELD && c_.FieldCallback != nullptr) {
      if (const std::optional<bool> isNull = c_.FieldCallback->FieldIsNull(c_.RecordBuffer, *argument))
        return *isNull;
    }
    // Also reached for a column when the callback answers with an empty optional, which is what
    // its default implementation does.
    return Eval(index)->IsNull;
  }

  // A number is never converted wrapped into an integer type too narrow for it, as it is never stored so.
  [[noreturn]] void OutOfRange(const TExpToken& value) const {
    // Large enough for both formats: a 64-bit integer takes at most 20 characters, and 15
    // significant digits with sign, point and exponent take a few more.
    char text[48];
    if (IsIntegerType(value.DataType))
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(GetIntegerValue(value)));
    else
      std::snprintf(text, sizeof text, "%.15Lg", GetExtendedValue(value));
    const char* type = r_.DataType == kFieldSmallInt ? "SMALLINT"
                       : r_.DataType == kFieldWord   ? "WORD"
                       : r_.DataType == kFieldInteger ? "INTEGER"
                                                      : "LARGEINT";
    RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "",
               String("Value ") + text + " is out of range for CAST AS " + type);
  }

  void CaseMap() {
    const TExpValue value = Eval(0);
    r_.Copy(*value);
    r_.Arguments.clear();
    // The view is taken after Copy, which gives the result its value bytes; one taken earlier
    // could refer to a buffer no longer in use.
    auto bytes = r_.Value();
    String copy(GetTextValue(r_));
    // The mapping runs in place on a span that includes the string's ending zero. The span cannot
    // grow, so the text keeps its length and fits back into the bytes it came from.
    if (n_.Operator == eoUPPER) qv::OSUpperString(c_.LanguageID, c_.SortID, std::span<char>(copy.data(), copy.size() + 1));
    else qv::OSLowerString(c_.LanguageID, c_.SortID, std::span<char>(copy.data(), copy.size() + 1));
    std::memcpy(bytes.data(), copy.data(), copy.size());
  }

  void Substring() {
    const TExpValue source = Eval(0);
    const TExpValue from = Eval(1);
    const std::string_view text = GetTextValue(*source);
    const auto size = static_cast<std::int64_t>(text.size());
    // A start of zero or less counts as 1 and does not shorten the piece: start -2 with length 3
    // takes 'hel' from 'hello'.
    const std::int64_t start = std::max<std::int64_t>(Integer32(*from), 1);
    // Without a length the piece runs to the end of the text. With 'hello', start 4 and length 10
    // the clamp below cuts the length to 5 - 4 + 1 = 2, giving 'lo'; start 9 leaves 0 and so NULL.
    std::int64_t length = size - start + 1;
    if (n_.GetArgumentExpToken(2) != nullptr) {
      const TExpValue count = Eval(2);
      // A NULL length counts as 0, which makes the whole result NULL.
      length = count->IsNull ? 0 : Integer32(*count);
    }
    // Only what the text holds from the start on, whatever length was asked for.
    length = std::clamp<std::int64_t>(length, 0, std::max<std::int64_t>(size - start + 1, 0));
    SizeValue(r_, static_cast<std::uint32_t>(length + 1));
    // An empty piece must not reach substr, which throws when the start lies beyond the end of the
    // text.
    SetTextOrNull(r_, length == 0 ? std::string_view() : text.substr(static_cast<std::size_t>(start - 1),
                                                                      static_cast<std::size_t>(length)));
  }

  void Replace() {
    // The arguments are the text looked for, its replacement and the text worked on, evaluated
    // here from last to first. The three views below point into these values.
    const TExpValue text = Eval(2);
    const TExpValue replacement = Eval(1);
    const TExpValue search = Eval(0);
    const std::string_view find = GetTextValue(*search);
    const std::string_view with = GetTextValue(*replacement);
    const std::string_view in = GetTextValue(*text);
    const std::size_t size = CalculateReplaceSize(find, with, in);
    // The size is worked out and checked before the buffer is made, so a result that is too long
    // fails without being allocated.
    CheckTextLength(r_, size, "Result of REPLACE function", c_.MaxBlobMemorySize);
    // Built in place: the arguments are tokens of their own, so the result's buffer overlaps none of them.
    auto bytes = SizeValue(r_, static_cast<std::uint32_t>(size + 1));
    ReplaceString(find, with, in, std::span<char>(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    // The text is already in the buffer, so only the NULL mark is set, with the same rule for an
    // empty text as SetTextOrNull.
    r_.IsNull = size == 0;
  }

  void Trim() {
    const TExpValue value = Eval(1);
    const TExpToken* character = n_.GetArgumentExpToken(0);
    // Just the first char of this text is used for trimming. With no character or an empty one the
    // text stays untrimmed, but an empty text still becomes NULL.
    const std::string_view trim = character != nullptr ? GetTextValue(*character) : std::string_view();
    r_.Copy(*value);
    r_.Arguments.clear();
    String text(GetTextValue(*value));
    if (!trim.empty()) {
      switch (n_.Operator) {
      case eoTRIMLEADING: LeftTrimString(text.data(), trim[0]); break;
      case eoTRIMTRAILING: RightTrimString(text.data(), trim[0]); break;
      default: TrimString(text.data(), trim[0]); break;
      }
      // The trim functions shorten the zero-terminated text in place and cannot change the
      // String's own size, so it is set again from the new ending zero. Trimming leading '*' from
      // '**ab' leaves 2.
      text.resize(std::strlen(text.c_str()));
    }
    SetTextOrNull(r_, text);
  }

  void Coalesce() {
    // The arguments are tried in order, and the first that is not NULL is fitted to the declared
    // type of the call. With none found the result is NULL.
    for (std::size_t i = 0; i < n_.Arguments.size(); ++i) {
      const TExpValue value = Eval(i);
      if (!value->IsNull) return EvaluateExpression(r_, *value);
    }
    SetNullValue(r_);
  }

  void Abs() {
    const TExpValue value = Eval(0);
    // The result takes the argument's type in place of the declared one, before the value is
    // written.
    r_.DataType = value->DataType;
    if (value->IsNull) return SetNullValue(r_);
    switch (value->DataType) {
    case kFieldSmallInt:
    case kFieldInteger:
    case kFieldLargeInt: {
      const std::int64_t v = GetIntegerValue(*value);
      // The negation is done unsigned because negating the smallest 64-bit integer as a signed
      // number is undefined. For -5 it gives 0 - (2^64 - 5), which is 5.
      const auto magnitude = v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
      SetIntegerValue(r_, static_cast<std::int64_t>(magnitude));
      break;
    }
    case kFieldWord: SetIntegerValue(r_, GetIntegerValue(*value)); break;
    case kFieldFloat: SetDoubleValue(r_, std::fabs(GetDoubleValue(*value))); break;
    case kFieldBCD: {
      const std::int64_t units = GetBcdUnits(*value);
      SetBcdUnits(r_, std::fabs(static_cast<qv::Extended>(units)), value->Decimals);
      break;
    }
    default: break;
    }
  }

  void Round() {
    const TExpValue value = Eval(0);
    std::uint8_t places = 0;
    if (n_.GetArgumentExpToken(1) != nullptr) {
      const TExpValue to = Eval(1);
      // The low 8 bits of the number of places are kept, so 258 acts as 2. Without a second
      // argument the value is rounded to a whole number.
      places = static_cast<std::uint8_t>(static_cast<std::uint32_t>(Integer32(*to)) & 0xFF);
    }
    if (value->IsNull) return SetNullValue(r_);
    if (value->DataType == kFieldFloat) {
      r_.DataType = kFieldFloat;
      SetDoubleValue(r_, static_cast<double>(RoundFloat(GetDoubleValue(*value), places)));
    } else if (value->DataType == kFieldBCD) {
      r_.DataType = kFieldBCD;
      // BCD units are ten-thousandths, so 1.2345 is 12345. Rounding them as Currency avoids a
      // detour through a binary fraction, and the result takes the scale of the call, not of the
      // argument.
      const qv::Currency rounded = RoundCurr(qv::Currency::FromUnits(GetBcdUnits(*value)), places);
      SetBcdUnits(r_, static_cast<qv::Extended>(rounded.Units()), n_.Decimals);
    }
  }

  void TextIndex() {
    const TExpValue words = Eval(0);
    const TExpValue column = Eval(1);
    // The index is reached through the table noted in the evaluated column token. A token without
    // one gives FALSE for the search and 0 for the count.
    TExpressionSource* source = column->SourceTable;
    if (n_.Operator == eoTEXTSEARCH) {
      r_.DataType = kFieldBoolean;
      SetBooleanValue(r_, source != nullptr &&
                              source->TextSearch(column->FieldNumber, GetTextValue(*words), GetTextValue(*column)));
    } else {
      SetCount(r_, source != nullptr
                       ? source->TextOccurs(column->FieldNumber, GetTextValue(*words), GetTextValue(*column))
                       : 0);
    }
  }

  // Splits the value into a day number and the milliseconds of that day, noting which of the two
  // the type really has, and leaves the choice of the part to Part.
  void Extract() {
    const TExpValue value = Eval(0);
    r_.DataType = kFieldInteger;
    if (value->IsNull) return SetNullValue(r_);
    constexpr std::int64_t kDay = qv::MSecsPerDay;
    std::int64_t day = 0;
    std::int64_t msecs = 0;
    bool hasDate = true;
    bool hasTime = true;
    switch (value->DataType) {
    case kFieldDate:
      day = GetIntegerValue(*value);
      hasTime = false;
      break;
    case kFieldTime:
      // A TIME has no date, so it gets the day that becomes date 0 in Part. Year, month and day
      // still give 0 through hasDate; the week, weekday and day-of-year parts do not look at that
      // flag and use this day.
      day = qv::DateDelta;
      // The double remainder brings negative times into the day: -1000 becomes 86399000, the last
      // second before midnight.
      msecs = ((GetIntegerValue(*value) % kDay) + kDay) % kDay;
      hasDate = false;
      break;
    case kFieldTimeStamp: {
      const double stamp = std::round(GetDoubleValue(*value));
      // Tested before the cast, since converting an infinite, NaN or too large double to an
      // integer is undefined.
      if (!std::isfinite(stamp) || std::fabs(stamp) > 1e18) return SetCount(r_, 0);
      const auto whole = static_cast<std::int64_t>(stamp);
      // Rounds down, where plain division would round toward zero. A stamp of -1 gives day -1 and
      // 86399999 milliseconds, so msecs is not negative.
      day = whole >= 0 ? whole / kDay : -((-whole + kDay - 1) / kDay);
      msecs = whole - day * kDay;
      break;
    }
    default: return SetCount(r_, 0);
    }
    SetCount(r_, Part(day, msecs, hasDate, hasTime));
  }

  // For 3723004 milliseconds the hour is 1, the minute 62 % 60 = 2 and the second 3723 % 60 = 3.
  // The time parts are answered before the calendar check, so they work for days outside it too.
  std::int64_t Part(std::int64_t day, std::int64_t msecs, bool hasDate, bool hasTime) const {
    switch (n_.Operator) {
    case eoEXTRACTHOUR: return hasTime ? msecs / 3600000 : 0;
    case eoEXTRACTMINUTE: return hasTime ? msecs / 60000 % 60 : 0;
    case eoEXTRACTSECOND: return hasTime ? msecs / 1000 % 60 : 0;
    default: break;
    }
    // Days outside the years 1 to 9999 have no calendar.
    if (day < 1 || day > 3652059) return 0;
    // Day 1 is the first day of year 1; subtracting DateDelta moves the count to the day zero of
    // TDateTime.
    const qv::TDateTime date = static_cast<double>(day - qv::DateDelta);
    int year = 0;
    int month = 0;
    int dayOfMonth = 0;
    qv::DecodeDate(date, year, month, dayOfMonth);
    switch (n_.Operator) {
    case eoEXTRACTYEAR: return hasDate ? year : 0;
    case eoEXTRACTMONTH: return hasDate ? month : 0;
    case eoEXTRACTDAY: return hasDate ? dayOfMonth : 0;
    case eoEXTRACTWEEK: return ISOWeekNumber(date);
    case eoEXTRACTDAYOFWEEK: return ISODayOfWeek(date);
    case eoEXTRACTDAYOFYEAR: return ISODayOfYear(date);
    default: return 0;
    }
  }

  // Operator and arguments are read from here, not from the result, whose own arguments may be
  // cleared while the call runs.
  const TExpToken& n_;
  TExpToken& r_;
  const TEvaluateContext& c_;
};

} // namespace

// The result must be a token other than the node, because it is overwritten while the node's
// arguments are still being read.
void EvaluateFunction(const TExpToken& node, TExpToken& result, const TEvaluateContext& context) {
  TFunctionEval(node, result, context).Run();
}

namespace {

// A value of the destination's own type (a BLOB's aside) needs no conversion: its bytes, a string's text cut to the
// room the destination leaves before its zero, and zeros up to the destination's size, as a conversion gives them.
bool CopySameType(TExpToken& destination, const TExpToken& source) {
  // BLOBs are left out because their size follows the source, while here the destination's size
  // rules.
  if (source.DataType != destination.DataType || source.DataType == kFieldBlob) return false;
  const auto from = source.Value();
  std::size_t length = from.size();
  if (source.DataType == kFieldString) {
    // With a destination size of 4, 'abcdef' is cut to 'abc' and the fill below adds the zero. The
    // search for a zero then keeps bytes behind the end of a shorter text from being copied.
    length = std::min<std::size_t>(length, destination.DataSize > 0 ? destination.DataSize - 1 : 0);
    if (const void* end = length > 0 ? std::memchr(from.data(), 0, length) : nullptr)
      length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - from.data());
  }
  const auto to = SizeValue(destination, destination.DataSize);
  length = std::min(length, to.size());
  if (length > 0) std::memmove(to.data(), from.data(), length);
  std::fill(to.begin() + static_cast<std::ptrdiff_t>(length), to.end(), std::uint8_t{0});
  destination.IsNull = false;
  return true;
}

} // namespace

// The destination's type, size and scale must be set before the call, as they decide what is
// written.
void EvaluateExpression(TExpToken& destination, const TExpToken& source) {
  if (source.IsNull) return SetNullValue(destination);
  if (CopySameType(destination, source)) return;
  const auto from = source.Value();
  if (source.DataType != kFieldBlob && destination.DataType != kFieldBlob) {
    // ConvertExpression works in place, so one buffer has to hold both the source bytes and the
    // converted value. Sizes up to 512 stay on the stack, which spares an allocation per
    // conversion.
    std::array<std::uint8_t, 512> small{};
    std::vector<std::uint8_t> large;
    const std::size_t size = ConversionBufferSize(source.DataSize, destination.DataSize);
    if (size > small.size()) large.assign(size, 0);
    const std::span<std::uint8_t> buffer =
        size > small.size() ? std::span<std::uint8_t>(large) : std::span<std::uint8_t>(small.data(), size);
    std::copy(from.begin(), from.end(), buffer.begin());
    if (!ConvertExpression(source.DataType, source.DataSize, source.Decimals, destination.DataType,
                           destination.DataSize, destination.Decimals, buffer)) {
      return SetNullValue(destination);
    }
    auto to = SizeValue(destination, destination.DataSize);
    std::copy_n(buffer.begin(), std::min(to.size(), buffer.size()), to.begin());
    // A converted text that fills the whole field loses its last byte to the ending zero.
    if (destination.DataType == kFieldString && !to.empty()) to.back() = 0;
    destination.IsNull = false;
    return;
  }
  // Bytes of a BLOB are taken over as text without conversion. With a size of 4, 'hello' is copied
  // as 'hell' and the ending zero then makes it 'hel'.
  if (destination.DataType == kFieldString) {
    auto to = SizeValue(destination, destination.DataSize);
    std::fill(to.begin(), to.end(), std::uint8_t{0});
    std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
    if (!to.empty()) to.back() = 0;
  } else {
    // Sized by the source, since a BLOB has no fixed room that the value would have to fit.
    auto to = SizeValue(destination, source.DataSize);
    std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
  }
  destination.IsNull = false;
}

} // namespace novrix
