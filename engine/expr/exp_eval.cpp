/*
 * Evaluates an expression tree for one record and gives the value as a token. TWalk descends
 * recursively: it takes a result token for a node, either a reusable slot or a new one, fills it
 * according to the node's class, and lets Finish reduce it to a plain value. Operators are worked
 * out by the free functions here, column values come from the context's FieldCallback, and calls
 * go to EvaluateFunction, which returns to the walk through EvaluateValue. The entry points differ
 * in who keeps the value: the caller, the slots of the context, or a TExpValue.
 */
#include "engine/expr/exp_eval.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/builtin_eval.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/operator_types.h"
#include "engine/support/field_types.h"
#include "engine/support/text_utilities.h"
#include "engine/support/value_convert.h"
#include "engine/support/wildcards.h"
#include "platform/os/os_locale.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"

namespace novrix {

using enum TExpNodeClass;
using enum TExpOperator;
using qv::Extended;

namespace {

constexpr double kMSecsPerDay = qv::MSecsPerDay;

const TExpToken& Operand(const TExpToken* token) {
  if (token == nullptr) throw qv::EInvalidArgument("Malformed expression tree: an operand is missing");
  return *token;
}

// The copy of the node gives the result its declared type, size and scale before anything is
// computed. The arguments are dropped because they are read from the node.
TExpResult NewResult(const TExpToken& node) {
  TExpResult result(GetNewExpTokenInstance().release());
  result->Copy(node);
  result->Arguments.clear();
  return result;
}

// Runs last on a result and cuts its links to operands and arguments, so that it stands alone as a
// constant. A tuple keeps the class of a column.
void Finish(TExpToken& result, const TExpToken& node) {
  result.NodeClass = node.NodeClass == enTUPLE ? enFIELD : enCONST;
  result.LeftOperand = nullptr;
  result.RightOperand = nullptr;
  result.Arguments.clear();
  if (result.DataType == kFieldBoolean && result.DataSize >= 2) {
    // The NULL mark is saved around the rewriting of the boolean word, so that a NULL boolean
    // stays NULL. Values of less than 2 bytes are skipped, as they cannot hold the word.
    const bool isNull = result.IsNull;
    SetBooleanValue(result, VerifyWordBool(GetBooleanWord(result)) != 0);
    result.IsNull = isNull;
  }
}

// Compares instead of subtracting, which could overflow. A NaN is neither less nor greater, so it
// gives 0.
int Sign(auto a, auto b) { return a < b ? -1 : (b < a ? 1 : 0); }

// A timestamp (milliseconds) split into whole days and the milliseconds of the day, after rounding to a millisecond.
struct TStampParts {
  double Day;
  double MSecs;
};
TStampParts SplitStamp(double stamp) {
  const double rounded = std::round(stamp);
  // floor keeps the milliseconds of the day from being negative: a stamp of -1000 gives day -1 and
  // 86399000, not day 0 and -1000.
  const double day = std::floor(rounded / kMSecsPerDay);
  return {day, rounded - day * kMSecsPerDay};
}

int CompareDates(const TExpToken& l, const TExpToken& r) {
  const auto stamp = [](const TExpToken& t) {
    return t.DataType == kFieldDate ? static_cast<double>(GetIntegerValue(t)) * kMSecsPerDay : GetDoubleValue(t);
  };
  // Two dates or two times share a unit and compare exactly as integers. Other pairs meet in
  // milliseconds, for which a DATE is multiplied by the length of a day: day 2 becomes 172800000.
  if (l.DataType == r.DataType && l.DataType != kFieldTimeStamp) return Sign(GetIntegerValue(l), GetIntegerValue(r));
  return Sign(stamp(l), stamp(r));
}

int CompareNumbers(const TExpToken& l, const TExpToken& r) {
  const bool lBcd = l.DataType == kFieldBCD;
  const bool rBcd = r.DataType == kFieldBCD;
  if (lBcd && rBcd) return Sign(GetBcdUnits(l), GetBcdUnits(r));
  // BCD units are ten-thousandths, so the other side is scaled up to match. BCD 1.5 against the
  // integer 2 compares 15000 with 20000. Two BCD values need no scaling and stay integers.
  if (lBcd) return Sign(static_cast<Extended>(GetBcdUnits(l)), GetExtendedValue(r) * 10000.0L);
  if (rBcd) return Sign(GetExtendedValue(l) * 10000.0L, static_cast<Extended>(GetBcdUnits(r)));
  if (l.DataType == kFieldFloat || r.DataType == kFieldFloat) return Sign(GetExtendedValue(l), GetExtendedValue(r));
  return Sign(GetIntegerValue(l), GetIntegerValue(r));
}

int CompareRawBytes(const TExpToken& l, const TExpToken& r) {
  const auto a = l.Value();
  const auto b = r.Value();
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Bytes missing from the right value count as zero, so 01 02 against 01 compares 02 with 00
    // and is greater.
    const std::uint8_t y = i < b.size() ? b[i] : 0;
    if (a[i] != y) return a[i] < y ? -1 : 1;
  }
  return 0;
}

// -1, 0 or 1 for two values of types that the operator rules let meet.
int CompareValues(const TExpToken& l, const TExpToken& r, std::uint16_t languageID, std::uint16_t sortID) {
  // The left operand's type alone chooses the kind of comparison, which is why the operand types
  // must have been matched beforehand.
  if (IsTextType(l.DataType)) {
    const int c = qv::OSCompareStrings(languageID, sortID, GetTextValue(l), GetTextValue(r), 0, false);
    return Sign(c, 0);
  }
  switch (l.DataType) {
  // Booleans are equal when both words are zero or both are not. The 1 means different and carries
  // no order.
  case kFieldBoolean: return (GetBooleanWord(l) != 0) == (GetBooleanWord(r) != 0) ? 0 : 1;
  case kFieldBytes:
  case kFieldVarBytes: return CompareRawBytes(l, r);
  case kFieldDate:
  case kFieldTime:
  case kFieldTimeStamp: return CompareDates(l, r);
  default: return IsNumericType(l.DataType) ? CompareNumbers(l, r) : CompareRawBytes(l, r);
  }
}

bool Compare(TExpOperator op, const TExpToken& l, const TExpToken& r, std::uint16_t languageID,
             std::uint16_t sortID) {
  int c = 0;
  if (op == eoEQ || op == eoNE) {
    // Two NULLs are equal and a NULL differs from a value, so the answer is TRUE or FALSE and not
    // NULL. For one NULL the first test is false, which gives FALSE for = and TRUE for <>.
    if (l.IsNull || r.IsNull) return (l.IsNull == r.IsNull) == (op == eoEQ);
    c = CompareValues(l, r, languageID, sortID);
  } else if (IsTextType(l.DataType)) {
    // Texts are ordered before the NULL test, so a NULL text takes part with whatever GetTextValue
    // gives for it.
    c = CompareValues(l, r, languageID, sortID);
  } else if (l.IsNull || r.IsNull) {
    // One NULL fails an ordering test. With two, c stays 0, so >= and <= hold while > and < do
    // not.
    if (l.IsNull != r.IsNull) return false;
  } else {
    c = CompareValues(l, r, languageID, sortID);
  }
  switch (op) {
  case eoEQ: return c == 0;
  case eoNE: return c != 0;
  case eoGT: return c > 0;
  case eoLT: return c < 0;
  case eoGE: return c >= 0;
  case eoLE: return c <= 0;
  default: return false;
  }
}

// Joins two texts without a NULL test of its own; the result is marked as not NULL even when it is
// empty.
void Concatenate(const TExpToken& l, const TExpToken& r, TExpToken& result, std::uint64_t memoryLimit) {
  if (!IsTextType(result.DataType)) result.DataType = IsTextType(l.DataType) ? l.DataType : r.DataType;
  const std::string_view left = GetTextValue(l);
  const std::string_view right = GetTextValue(r);
  CheckTextLength(result, left.size() + right.size(), "Result of concatenation", memoryLimit);
  // Written straight into the result (whose buffer is neither operand's), as SetTextValue writes a text.
  const std::size_t length = left.size() + right.size();
  // Buffer sizes have 32 bits and need one byte more for the ending zero, so the largest 32-bit
  // number is already too long.
  if (length >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  // The buffer does not get smaller than the declared size, and the rest is zeroed below: 'ab' and
  // 'cd' in a result of size 10 give 4 bytes of text and 6 zeros.
  const auto bytes = SizeValue(result, std::max(static_cast<std::uint32_t>(length + 1), result.DataSize));
  if (!left.empty()) std::memcpy(bytes.data(), left.data(), left.size());
  if (!right.empty()) std::memcpy(bytes.data() + left.size(), right.data(), right.size());
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes.end(), std::uint8_t{0});
  result.IsNull = false;
}

bool IsDateType(std::uint8_t type) { return type == kFieldDate || type == kFieldTime || type == kFieldTimeStamp; }

// Expects the result's type to be set already, as it writes the value without choosing one. In
// TWalk, UpdateBinaryToken runs before it.
void DateArithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const bool lDate = IsDateType(l.DataType);
  const TExpToken& moment = lDate ? l : r;
  const TExpToken& other = lDate ? r : l;
  if (op == eoSUB && IsDateType(r.DataType)) {
    if (l.DataType == kFieldTimeStamp && r.DataType == kFieldTimeStamp) {
      SetDoubleValue(result, GetDoubleValue(l) - GetDoubleValue(r));
    } else if (l.DataType == kFieldTimeStamp) {
      const TStampParts parts = SplitStamp(GetDoubleValue(l));
      // A timestamp minus a DATE counts whole days, while minus a TIME it gives milliseconds
      // between the two times of day. Two timestamps, handled above, give milliseconds as a
      // double.
      const double whole = r.DataType == kFieldDate ? parts.Day : parts.MSecs;
      SetIntegerValue(result, static_cast<std::int64_t>(whole) - GetIntegerValue(r));
    } else {
      SetIntegerValue(result, GetIntegerValue(l) - GetIntegerValue(r));
    }
    return;
  }
  // A moment plus or minus a count: low 32 bits of the count.
  std::int64_t count = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetIntegerValue(other)));
  if (op == eoSUB) count = -count;
  if (moment.DataType == kFieldTimeStamp) {
    const double stamp = GetDoubleValue(moment);
    if (!std::isfinite(stamp)) return SetNullValue(result);
    const TStampParts parts = SplitStamp(stamp);
    // For a timestamp the count is in days and the time of day is kept: day 10 at 3600000 plus 2
    // becomes day 12 at 3600000.
    SetDoubleValue(result, (parts.Day + static_cast<double>(count)) * kMSecsPerDay + parts.MSecs);
  } else {
    // The count is in the unit of the moment itself, whole days for a DATE and milliseconds for a
    // TIME.
    SetIntegerValue(result, GetIntegerValue(moment) + count);
  }
}

void FloatArithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const Extended a = GetExtendedValue(l);
  const Extended b = GetExtendedValue(r);
  Extended value = 0;
  switch (op) {
  case eoADD: value = a + b; break;
  case eoSUB: value = a - b; break;
  case eoMUL: value = a * b; break;
  default:
    // The default is division. A zero divisor gives NULL instead of an infinity or an error.
    if (b == 0) {
      result.IsNull = true;
      return;
    }
    value = a / b;
    break;
  }
  SetDoubleValue(result, static_cast<double>(value));
}

// Works in units of a ten-thousandth. An operand that is not BCD is read as an integer, which
// holds because Arithmetic sends a FLOAT operand elsewhere first.
void BcdArithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  const bool lBcd = l.DataType == kFieldBCD;
  const bool rBcd = r.DataType == kFieldBCD;
  const Extended a = lBcd ? static_cast<Extended>(GetBcdUnits(l)) : static_cast<Extended>(GetIntegerValue(l));
  const Extended b = rBcd ? static_cast<Extended>(GetBcdUnits(r)) : static_cast<Extended>(GetIntegerValue(r));
  const std::uint8_t decimals = lBcd ? l.Decimals : r.Decimals;
  Extended units = 0;
  switch (op) {
  case eoADD:
  case eoSUB: {
    const Extended x = lBcd ? a : a * 10000.0L;
    const Extended y = rBcd ? b : b * 10000.0L;
    units = op == eoADD ? x + y : x - y;
    break;
  }
  // Two BCD factors carry the scale twice, so one is divided out: 1.5 * 2 is 15000 * 20000 / 10000
  // = 30000. With one BCD factor the scale is already right: 15000 * 3 = 45000.
  case eoMUL: units = lBcd && rBcd ? a * b / 10000.0L : a * b; break;
  default:
    if (b == 0) {
      result.IsNull = true;
      return;
    }
    // Dividing BCD by BCD cancels the scale, which is put back. An integer over BCD needs it
    // twice: 3 / 2.0 is 3 / 20000 * 100000000 = 15000, or 1.5.
    if (lBcd && rBcd) units = a / b * 10000.0L;
    else if (lBcd) units = a / b;
    else units = a / b * 100000000.0L;
    break;
  }
  SetBcdUnits(result, units, decimals);
}

void IntegerArithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, TExpToken& result) {
  // Unsigned arithmetic wraps on overflow, where signed arithmetic would be undefined. Division
  // does not arrive here, because Arithmetic sends integer quotients to FloatArithmetic.
  const auto a = static_cast<std::uint64_t>(GetIntegerValue(l));
  const auto b = static_cast<std::uint64_t>(GetIntegerValue(r));
  std::uint64_t value = 0;
  switch (op) {
  case eoADD: value = a + b; break;
  case eoSUB: value = a - b; break;
  default: value = a * b; break;
  }
  SetIntegerValue(result, static_cast<std::int64_t>(value));
}

// The order of the tests matters. Text joining comes before the NULL test, so a NULL operand does
// not make the joined text NULL, and dates come before the numeric types, so that they are not
// added as plain numbers.
void Arithmetic(TExpOperator op, const TExpToken& l, const TExpToken& r, TExpToken& result, std::uint64_t memoryLimit) {
  if (op == eoADD && (IsTextType(l.DataType) || IsTextType(r.DataType))) return Concatenate(l, r, result, memoryLimit);
  if (l.IsNull || r.IsNull) return SetNullValue(result);
  if (IsDateType(l.DataType) || IsDateType(r.DataType)) return DateArithmetic(op, l, r, result);
  // Dividing two integers is done in floating point, so 7 / 2 gives 3.5, and the result's type is
  // changed to suit.
  if (l.DataType == kFieldFloat || r.DataType == kFieldFloat || (op == eoDIV && l.DataType != kFieldBCD &&
                                                                  r.DataType != kFieldBCD)) {
    if (result.DataType != kFieldFloat) result.DataType = kFieldFloat;
    return FloatArithmetic(op, l, r, result);
  }
  if (l.DataType == kFieldBCD || r.DataType == kFieldBCD) return BcdArithmetic(op, l, r, result);
  IntegerArithmetic(op, l, r, result);
}

// Keeps nothing but the context, which must outlive it; the values live in the tokens that the
// recursion holds.
class TWalk {
public:
  explicit TWalk(const TEvaluateContext& context) : c_(context) {}

  TExpValue Evaluate(const TExpToken& node) {
    // The node's own token is taken before its operands are evaluated, an order that
    // EvaluateInSlots relies on for the root.
    TExpValue result = Take(node);
    switch (node.NodeClass) {
    case enUNARY: {
      const TExpValue operand = Evaluate(Operand(node.LeftOperand));
      EvaluateUnary(node.Operator, *operand, *result);
      break;
    }
    case enBINARY: Binary(node, *result); break;
    case enCOMPARE: {
      const TExpValue left = Evaluate(Operand(node.LeftOperand));
      const TExpValue right = Evaluate(Operand(node.RightOperand));
      // Texts go through EvaluateCompare, which honours the node's compare length and case rule.
      // Other types have no use for these and take the general path.
      if (IsTextType(left->DataType))
        EvaluateCompare(node.Operator, node.CompareLength, node.CaseInsensitive, *left,
                        *right, *result, Language(node), Sort(node));
      else
        EvaluateBinary(node.Operator, *left, *right, *result, Language(node), Sort(node));
      break;
    }
    case enFIELD:
      if (c_.FieldCallback != nullptr) {
        // The callback fills the result and not the node, so the tree stays unchanged and can
        // serve the next record. Without a callback, a column passes only if it is marked to be
        // used as a constant.
        c_.FieldCallback->EvaluateFieldData(c_.RecordBuffer, *result);
      } else if (!node.ConstantAsColumn) {
        RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "",
                   CutToShortString("Internal error: Column '" + node.FieldName.str() + "' specified illegally"));
      }
      break;
    case enFUNC: EvaluateFunction(node, *result, c_); break;
    case enEXTBINARY: Extended(node, *result); break;
    default: break;
    }
    Finish(*result, node);
    return result;
  }

private:
  TExpValue Take(const TExpToken& node) {
    if (c_.Slots != nullptr) {
      bool* busy = nullptr;
      // No slot is given while the node's slot is still in use, as when the node is evaluated
      // again inside its own evaluation. A new token then keeps the outer value from being
      // overwritten.
      if (TExpToken* slot = c_.Slots->Acquire(node, busy)) return TExpValue(*busy, *slot);
    }
    return TExpValue(NewResult(node));
  }

  void Binary(const TExpToken& node, TExpToken& result) {
    if (node.Operator == eoAND || node.Operator == eoOR) {
      // The right operand is evaluated first. FALSE on the right settles AND and TRUE settles OR,
      // and the left operand is then not evaluated at all.
      const TExpValue right = Evaluate(Operand(node.RightOperand));
      const bool set = GetBooleanWord(*right) != 0;
      if (set == (node.Operator == eoOR)) {
        result.Copy(*right);
        result.Arguments.clear();
        return;
      }
      const TExpValue left = Evaluate(Operand(node.LeftOperand));
      EvaluateBinary(node.Operator, *left, *right, result, c_.LanguageID, c_.SortID);
      return;
    }
    const TOperandValue left(Operand(node.LeftOperand), c_);
    const TOperandValue right(Operand(node.RightOperand), c_);
    // Must come before EvaluateBinary: the date and integer arithmetic write into the type the
    // result has by then and do not set one.
    UpdateBinaryToken(result, *left, *right);
    EvaluateBinary(node.Operator, *left, *right, result, Language(node), Sort(node), c_.MaxBlobMemorySize);
  }

  // The collation a comparison of the node compares texts in.
  std::uint16_t Language(const TExpToken& node) const {
    return node.OwnCollation ? node.CollationLanguage : c_.LanguageID;
  }
  std::uint16_t Sort(const TExpToken& node) const { return node.OwnCollation ? node.CollationSort : c_.SortID; }

  const TExpToken& Argument(const TExpToken& node, std::size_t index) {
    return Operand(node.GetArgumentExpToken(index));
  }

  // Answers LIKE, BETWEEN, IN and their negated forms. Each case works out the positive test and
  // then flips it for the NOT operator. Inside this class the name hides the number type Extended.
  void Extended(const TExpToken& node, TExpToken& result) {
    const TExpValue value = Evaluate(Argument(node, 0));
    bool answer = false;
    switch (node.Operator) {
    case eoLIKE:
    case eoNOTLIKE: {
      const TExpValue pattern = Evaluate(Argument(node, 1));
      // A NULL value or pattern counts as no match, so LIKE gives FALSE and NOT LIKE gives TRUE.
      answer = !value->IsNull && !pattern->IsNull &&
               LikeString(c_.LanguageID, c_.SortID, GetTextValue(*value), GetTextValue(*pattern));
      answer = answer != (node.Operator == eoNOTLIKE);
      break;
    }
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      const TExpValue low = Evaluate(Argument(node, 1));
      answer = Compare(eoGE, *value, *low, c_.LanguageID, c_.SortID);
      // The upper bound is evaluated only if the lower one holds. For 5 BETWEEN 1 AND 3 the first
      // test passes, the second fails, and NOT BETWEEN is TRUE.
      if (answer) {
        const TExpValue high = Evaluate(Argument(node, 2));
        answer = Compare(eoLE, *value, *high, c_.LanguageID, c_.SortID);
      }
      answer = answer != (node.Operator == eoNOTBETWEEN);
      break;
    }
    case eoIN:
    case eoNOTIN:
      // Argument 0 is the tested value, so the list begins at 1. The loop ends at the first match,
      // and a NULL value matches a NULL item by the rule in Compare.
      for (std::size_t i = 1; i < node.Arguments.size() && !answer; ++i) {
        const TExpValue item = Evaluate(Argument(node, i));
        answer = Compare(eoEQ, *value, *item, c_.LanguageID, c_.SortID);
      }
      answer = answer != (node.Operator == eoNOTIN);
      break;
    case eoSUBIN:
    case eoNOTSUBIN: {
      const TExpValue subSelect = Evaluate(Argument(node, 1));
      if (TExpressionSubSelect* query = subSelect->SubSelectQuery) {
        // The result token serves for a moment as the = node that BuildSubSelectFilter expects,
        // with the tested value on the left and the sub-select on the right.
        result.NodeClass = enBINARY;
        result.Operator = eoEQ;
        result.LeftOperand = value.get();
        result.RightOperand = subSelect.get();
        query->BuildSubSelectFilter(result);
        answer = query->GetRecordCount() != 0;
        // The operands point to values that end with this block, so the links must go before it is
        // left. The operator is restored here and the node class by Finish.
        result.LeftOperand = nullptr;
        result.RightOperand = nullptr;
        result.Operator = node.Operator;
      }
      answer = answer != (node.Operator == eoNOTSUBIN);
      break;
    }
    default: break;
    }
    result.DataType = kFieldBoolean;
    SetBooleanValue(result, answer);
  }

  const TEvaluateContext& c_;
};

} // namespace

void CheckTextLength(const TExpToken& result, std::size_t length, std::string_view what, std::uint64_t memoryLimit) {
  // A limit of 0 means none, and a length equal to the limit still passes. The BLOB test comes
  // first, so a value over both limits reports the memory error.
  if (result.DataType == kFieldBlob && memoryLimit != 0 && length > memoryLimit)
    RaiseError(NOVRIX_OSENOMEM, "", "", "", "", "", "", String(what) + " exceeds the memory limit of BLOB values");
  if (length > MaxTextLength(result))
    RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "", String(what) + " exceeds the maximum allowable field size");
}

TExpToken* TExpSlots::Acquire(const TExpToken& node, bool*& busy) {
  // A tree tends to be walked in the same order for record after record, so the slot that followed
  // the last one is tried first, which saves the lookup. The node test below catches a different
  // path.
  TSlot* slot = last_ != nullptr ? last_->Follower : nullptr;
  if (slot == nullptr || slot->Node != &node) slot = &Find(node);
  if (slot->Busy) return nullptr;
  // Refreshed before it is marked busy, so a slot whose refresh throws does not stay locked.
  slot->Token->Refresh(node);
  slot->Busy = true;
  last_ = slot;
  // The caller gets the address of the flag, and last_ and Follower hold slot addresses too, so
  // slots_ must not move its elements when it grows.
  busy = &slot->Busy;
  return slot->Token.get();
}

TExpSlots::TSlot& TExpSlots::Find(const TExpToken& node) {
  // Slots are found by the node's address, so they must be cleared before a tree is freed and its
  // addresses can be used again.
  const auto [it, inserted] = slots_.try_emplace(&node);
  TSlot& slot = it->second;
  if (inserted) {
    try {
      slot.Token = std::make_unique<TExpToken>();
      slot.Token->Copy(node);
    } catch (...) {
      // An entry left behind without a token would be found by the next call and used as if
      // complete.
      slots_.erase(it);
      throw;
    }
    slot.Node = &node;
  }
  if (last_ != nullptr) last_->Follower = &slot;
  return slot;
}

// No value may still be in use in a slot at this point, as its token and busy flag go away with
// the map. last_ points into the map and has to be reset with it.
void TExpSlots::Clear() noexcept {
  slots_.clear();
  last_ = nullptr;
  overflow_.reset();
}

TExpResult TExpValue::Release() {
  // An owned token is handed over as it is, while one in a slot is copied, because the slot keeps
  // its token for the next evaluation.
  if (busy_ == nullptr) return std::move(owned_);
  TExpResult copy(GetNewExpTokenInstance().release());
  copy->Copy(*token_);
  copy->Arguments.clear();
  return copy;
}

TExpResult EvaluateExpressionToken(const TExpToken& token, const TEvaluateContext& context) {
  return TWalk(context).Evaluate(token).Release();
}

// The context must have slots, which are used here without a test. The reference holds until the
// slots serve this node again, store another overflow value or are cleared.
const TExpToken& EvaluateInSlots(const TExpToken& token, const TEvaluateContext& context) {
  TExpSlots& slots = *context.Slots;
  TExpValue value = TWalk(context).Evaluate(token);
  // The root takes its slot before any node below it does: a value in a slot is the root's own.
  if (value.InSlot()) return *value;
  // Reached when the root got no slot because its own was busy. The slots keep this token so that
  // the returned reference outlives the call.
  slots.overflow_ = value.Release();
  return *slots.overflow_;
}

TExpValue EvaluateValue(const TExpToken& token, const TEvaluateContext& context) {
  return TWalk(context).Evaluate(token);
}

TOperandValue::TOperandValue(const TExpToken& node, const TEvaluateContext& context) : token_(&node) {
  // A constant is read where it stands, without a copy, if its buffer really holds DataSize bytes.
  // Booleans are evaluated because Finish brings their word into a uniform form. The max keeps a
  // negative buffer size from turning into a huge unsigned one.
  const bool ownValue = node.NodeClass == enCONST && node.DataType != kFieldBoolean &&
                        node.DataSize <= static_cast<std::uint32_t>(std::max(node.ValueBufferSize(), 0));
  if (ownValue) return;
  token_ = value_.emplace(TWalk(context).Evaluate(node)).get();
}

void EvaluateUnary(TExpOperator op, const TExpToken& operand, TExpToken& result) {
  switch (op) {
  case eoISBLANK:
  case eoNOTBLANK:
  case eoNOT: {
    result.DataType = kFieldBoolean;
    // The comparison covers both tests for blank: a NULL operand gives TRUE for eoISBLANK and, as
    // true == false, FALSE for eoNOTBLANK.
    const bool value = op == eoNOT ? GetBooleanWord(operand) == 0 : operand.IsNull == (op == eoISBLANK);
    SetBooleanValue(result, value);
    return;
  }
  case eoMINUS:
  case eoPLUS: break;
  default: return;
  }
  // A sign keeps the type of the operand, and a NULL operand gives a NULL of that type.
  result.DataType = operand.DataType;
  if (operand.IsNull) return SetNullValue(result);
  const bool minus = op == eoMINUS;
  switch (operand.DataType) {
  case kFieldFloat:
  case kFieldTimeStamp: SetDoubleValue(result, minus ? -GetDoubleValue(operand) : GetDoubleValue(operand)); break;
  case kFieldBCD: {
    const auto units = static_cast<Extended>(GetBcdUnits(operand));
    SetBcdUnits(result, minus ? -units : units, operand.Decimals);
    break;
  }
  case kFieldSmallInt:
  case kFieldWord:
  case kFieldInteger:
  case kFieldDate:
  case kFieldTime:
  case kFieldLargeInt: {
    const auto value = static_cast<std::uint64_t>(GetIntegerValue(operand));
    // Negated unsigned for the same reason as in ABS: the smallest 64-bit integer has no signed
    // counterpart.
    SetIntegerValue(result, static_cast<std::int64_t>(minus ? std::uint64_t{0} - value : value));
    break;
  }
  default: break;
  }
}

// Expects both operands to be evaluated already; skipping one for AND and OR is the business of
// the walk. The memory limit matters for joined texts alone, and the collation for comparisons.
void EvaluateBinary(TExpOperator op, const TExpToken& left, const TExpToken& right, TExpToken& result,
                    std::uint16_t languageID, std::uint16_t sortID, std::uint64_t memoryLimit) {
  switch (op) {
  case eoEQ:
  case eoNE:
  case eoGT:
  case eoLT:
  case eoGE:
  case eoLE:
    result.DataType = kFieldBoolean;
    SetBooleanValue(result, Compare(op, left, right, languageID, sortID));
    break;
  case eoAND:
  case eoOR: {
    const bool a = GetBooleanWord(left) != 0;
    const bool b = GetBooleanWord(right) != 0;
    result.DataType = kFieldBoolean;
    SetBooleanValue(result, op == eoAND ? a && b : a || b);
    break;
  }
  case eoADD:
  case eoSUB:
  case eoMUL:
  case eoDIV: Arithmetic(op, left, right, result, memoryLimit); break;
  default: break;
  }
}

void EvaluateCompare(TExpOperator op, std::uint32_t compareLength, bool caseInsensitive, const TExpToken& left,
                     const TExpToken& right, TExpToken& result, std::uint16_t languageID, std::uint16_t sortID) {
  // Other operators leave the result untouched, since a comparison over a limited length answers
  // equality and no order.
  if (op != eoEQ && op != eoNE) return;
  bool equal = false;
  if (left.IsNull || right.IsNull) {
    // The same rule for NULL as in Compare: two NULLs are equal, and a NULL differs from a text,
    // even an empty one.
    equal = left.IsNull == right.IsNull;
  } else {
    equal = qv::OSCompareStrings(languageID, sortID, GetTextValue(left), GetTextValue(right), compareLength,
                                 caseInsensitive) == 0;
  }
  result.DataType = kFieldBoolean;
  SetBooleanValue(result, equal == (op == eoEQ));
}

} // namespace novrix
