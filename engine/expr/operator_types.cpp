/*
 * Answers from type codes alone which operands an operator takes and what its result looks like.
 * For arithmetic both answers come from one source: ArithmeticResult hands the pair to the
 * function of its operator, CheckBinaryTypes compares the answer with kRefused, and
 * GetBinaryResultDataType turns kRefused into kFieldNone. Comparisons and logic have acceptance
 * rules of their own, as their result is Boolean whatever the operands. A NULL on the right is
 * dealt with before the pair functions are reached, because they would refuse it.
 * UpdateBinaryToken puts type, subtype, size and scale together for a node.
 */
#include "engine/expr/operator_types.h"

#include <algorithm>
#include <limits>

#include "engine/support/field_types.h"

namespace novrix {
namespace {

using Op = TExpOperator;

constexpr std::uint8_t kRefused = 0xFF; // no result: the pair does not fit

bool IsNumeric(std::uint8_t type) {
  switch (type) {
    case kFieldSmallInt:
    case kFieldInteger:
    case kFieldFloat:
    case kFieldBCD:
    case kFieldWord:
    case kFieldLargeInt: return true;
    default: return false;
  }
}

// The integer types, of which small integers, integers and words give integers among themselves.
bool IsWhole(std::uint8_t type) {
  return type == kFieldSmallInt || type == kFieldInteger || type == kFieldWord || type == kFieldLargeInt;
}

// The range test relies on the comparison operators standing together in TExpOperator, from eoEQ
// to eoLE; an operator inserted between them would count as a comparison.
bool IsComparison(Op op) { return op >= Op::eoEQ && op <= Op::eoLE; }
bool IsEquality(Op op) { return op == Op::eoEQ || op == Op::eoNE; }
bool IsLogic(Op op) { return op == Op::eoAND || op == Op::eoOR; }

bool IsText(std::uint8_t type, std::uint8_t subType) {
  return type == kFieldString || (type == kFieldBlob && subType == kSubTypeMemo);
}
bool IsDateOrStamp(std::uint8_t type) { return type == kFieldDate || type == kFieldTimeStamp; }

// Left operand types that no operator accepts.
bool IsRefusedLeft(std::uint8_t type) {
  return type == kFieldNone || (type >= 13 && type <= 17) || type > kFieldLargeInt;
}

bool ComparisonAccepts(Op op, std::uint8_t lt, std::uint8_t ls, std::uint8_t rt, std::uint8_t rs) {
  const bool orderable = !IsEquality(op);
  // Booleans and raw bytes have no order here, so they take only = and <>, against their own type
  // or NULL. This stands before the general NULL rule, which does not list these two types.
  if (lt == kFieldBoolean || lt == kFieldBytes) return !orderable && (rt == kFieldNone || rt == lt);
  // Here a BLOB of any subtype passes, since nothing but NULL is on its right; against another
  // value only a memo gets through, by the text rule below.
  if (rt == kFieldNone) return IsText(lt, ls) || lt == kFieldBlob || IsDateOrStamp(lt) || lt == kFieldTime || IsNumeric(lt);
  if (IsText(lt, ls)) return IsText(rt, rs);
  if (IsDateOrStamp(lt)) return IsDateOrStamp(rt);
  if (lt == kFieldTime) return rt == kFieldTime;
  if (IsNumeric(lt)) return IsNumeric(rt);
  return false;
}

// The result of numeric operands under +, - and *: float wins, then BCD, then large integers, then integers.
std::uint8_t NumericResult(std::uint8_t lt, std::uint8_t rt) {
  if (lt == kFieldFloat || rt == kFieldFloat) return kFieldFloat;
  if (lt == kFieldBCD || rt == kFieldBCD) return kFieldBCD;
  if (lt == kFieldLargeInt || rt == kFieldLargeInt) return kFieldLargeInt;
  return kFieldInteger;
}

// The arithmetic result of a pair whose right operand is not NULL, or kRefused. BLOB means a memo here; the caller
// has refused other BLOBs.
std::uint8_t AddResult(std::uint8_t lt, std::uint8_t rt) {
  if (lt == kFieldString || lt == kFieldBlob) {
    if (rt == kFieldBlob) return kFieldBlob;
    if (rt == kFieldString) return lt;
    return kRefused;
  }
  if (lt == kFieldDate || lt == kFieldTime || lt == kFieldTimeStamp) return IsWhole(rt) ? lt : kRefused;
  // Addition works in both orders, so 1 + date is a date too. SubResult has no such mirror rule: 1
  // - date reaches its default branch and is refused.
  if (IsWhole(lt) && (rt == kFieldDate || rt == kFieldTime || rt == kFieldTimeStamp)) return rt;
  if (IsNumeric(lt) && IsNumeric(rt)) return NumericResult(lt, rt);
  return kRefused;
}

// The difference of two values of the same kind is a number: an integer for dates and for times, a
// float for timestamps. The mixed pairs work one way only: timestamp - date gives an integer, but
// date - timestamp is refused.
std::uint8_t SubResult(std::uint8_t lt, std::uint8_t rt) {
  switch (lt) {
    case kFieldDate:
      if (rt == kFieldDate) return kFieldInteger;
      return IsWhole(rt) ? kFieldDate : kRefused;
    case kFieldTime:
      if (rt == kFieldTime) return kFieldInteger;
      return IsWhole(rt) ? kFieldTime : kRefused;
    case kFieldTimeStamp:
      if (rt == kFieldDate || rt == kFieldTime) return kFieldInteger;
      if (rt == kFieldTimeStamp) return kFieldFloat;
      return IsWhole(rt) ? kFieldTimeStamp : kRefused;
    default: return IsNumeric(lt) && IsNumeric(rt) ? NumericResult(lt, rt) : kRefused;
  }
}

std::uint8_t MulResult(std::uint8_t lt, std::uint8_t rt) {
  return IsNumeric(lt) && IsNumeric(rt) ? NumericResult(lt, rt) : kRefused;
}

std::uint8_t DivResult(std::uint8_t lt, std::uint8_t rt) {
  if (!IsNumeric(lt) || !IsNumeric(rt)) return kRefused;
  if (lt == kFieldFloat || rt == kFieldFloat) return kFieldFloat;
  if (lt == kFieldBCD || rt == kFieldBCD) return kFieldBCD;
  // Division of two integer types gives a float, so 7 / 2 does not have the integer type that 7 *
  // 2 has.
  return kFieldFloat;
}

std::uint8_t ArithmeticResult(Op op, std::uint8_t lt, std::uint8_t rt) {
  switch (op) {
    case Op::eoADD: return AddResult(lt, rt);
    case Op::eoSUB: return SubResult(lt, rt);
    case Op::eoMUL: return MulResult(lt, rt);
    case Op::eoDIV: return DivResult(lt, rt);
    default: return kRefused;
  }
}

bool IsArithmetic(Op op) { return op >= Op::eoADD && op <= Op::eoDIV; }

// Whether the left operand has a row for the arithmetic operator at all (then NULL is accepted on its right).
bool ArithmeticLeftAccepted(Op op, std::uint8_t lt) {
  // The operators listed below must agree with the rows of AddResult, SubResult, MulResult and
  // DivResult, or an operator would take NULL beside a type it otherwise refuses: date - NULL
  // passes, date * NULL does not.
  if (IsNumeric(lt)) return true;
  switch (op) {
    case Op::eoADD: return lt == kFieldString || lt == kFieldBlob || lt == kFieldDate || lt == kFieldTime || lt == kFieldTimeStamp;
    case Op::eoSUB: return lt == kFieldDate || lt == kFieldTime || lt == kFieldTimeStamp;
    default: return false;
  }
}

bool ArithmeticAccepts(Op op, std::uint8_t lt, std::uint8_t ls, std::uint8_t rt, std::uint8_t rs) {
  if (lt == kFieldBlob && ls != kSubTypeMemo) return false;
  if (!ArithmeticLeftAccepted(op, lt)) return false;
  if (rt == kFieldNone) return true;
  // The pair functions see no subtypes, and AddResult would answer kFieldBlob for a string with
  // any BLOB, so a BLOB that is no memo has to be turned away before they are asked.
  if (rt == kFieldBlob && rs != kSubTypeMemo) return false;
  return ArithmeticResult(op, lt, rt) != kRefused;
}

bool IsMoneyRight(std::uint8_t rightType) { return IsNumeric(rightType); }

std::uint32_t ConcatenatedSize(std::uint32_t left, std::uint32_t right) {
  // The sum is made in 64 bits so that two large sizes cannot wrap around; the result is then held
  // at the 32-bit maximum. Sizes 11 and 21 give 31, and two sizes of 0 give 0 instead of wrapping
  // below zero.
  const std::uint64_t total = std::uint64_t{left} + right;
  const std::uint64_t size = total > 0 ? total - 1 : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

bool CheckUnaryTypes(TExpOperator op, std::uint8_t type) {
  switch (op) {
    case Op::eoNOT:
    case Op::eoISBLANK:
    case Op::eoNOTBLANK: return type == kFieldBoolean;
    case Op::eoPLUS:
      // Word is the one type that plus takes and minus does not; for the other types both
      // operators share the list below, which leaves Word out.
      if (type == kFieldWord) return true;
      [[fallthrough]];
    case Op::eoMINUS:
      return type == kFieldNone || type == kFieldDate || type == kFieldTime || type == kFieldTimeStamp ||
             (IsNumeric(type) && type != kFieldWord);
    default: return false;
  }
}

std::uint8_t GetUnaryResultDataType(TExpOperator op, std::uint8_t type) {
  switch (op) {
    case Op::eoNOT:
    case Op::eoISBLANK:
    case Op::eoNOTBLANK: return kFieldBoolean;
    case Op::eoMINUS:
    case Op::eoPLUS: return type;
    default: return kFieldNone;
  }
}

std::uint8_t GetUnaryResultSubType(TExpOperator op, std::uint8_t /*type*/, std::uint8_t subType) {
  return op == Op::eoMINUS || op == Op::eoPLUS ? subType : kSubTypeNone;
}

bool CheckBinaryTypes(TExpOperator op, std::uint8_t leftType, std::uint8_t leftSubType, std::uint8_t rightType,
                      std::uint8_t rightSubType) {
  if (IsRefusedLeft(leftType)) return false;
  if (IsComparison(op)) return ComparisonAccepts(op, leftType, leftSubType, rightType, rightSubType);
  if (IsLogic(op)) return leftType == kFieldBoolean && (rightType == kFieldBoolean || rightType == kFieldNone);
  if (IsArithmetic(op)) return ArithmeticAccepts(op, leftType, leftSubType, rightType, rightSubType);
  return false;
}

std::uint8_t GetBinaryResultDataType(TExpOperator op, std::uint8_t leftType, std::uint8_t rightType) {
  if (IsComparison(op) || IsLogic(op)) return kFieldBoolean;
  // An accepted operator can still have no result type: 5 + NULL passes CheckBinaryTypes but gives
  // kFieldNone here. The reverse holds as well, since a comparison answers Boolean even for a
  // refused pair, so this result cannot stand in for the check.
  if (!IsArithmetic(op) || rightType == kFieldNone) return kFieldNone;
  const std::uint8_t result = ArithmeticResult(op, leftType, rightType);
  return result == kRefused ? kFieldNone : result;
}

std::uint8_t GetBinaryResultSubType(TExpOperator op, std::uint8_t leftType, std::uint8_t leftSubType,
                                    std::uint8_t rightType, std::uint8_t rightSubType) {
  switch (op) {
    case Op::eoADD:
      if (leftType == kFieldString) return rightType == kFieldBlob ? kSubTypeMemo : kSubTypeNone;
      if (leftType == kFieldBlob) return kSubTypeMemo;
      [[fallthrough]];
    case Op::eoMUL:
      // For + and * money may come from either side: a plain number times money is money. For -
      // and / only a money left operand counts, so money / 2 is money but 2 / money is not. With
      // NULL on the right, a money left operand gives no money, because NULL is not numeric.
      if (leftSubType == kSubTypeNone && rightSubType == kSubTypeMoney) return kSubTypeMoney;
      return leftSubType == kSubTypeMoney && IsMoneyRight(rightType) ? kSubTypeMoney : kSubTypeNone;
    case Op::eoSUB:
    case Op::eoDIV: return leftSubType == kSubTypeMoney && IsMoneyRight(rightType) ? kSubTypeMoney : kSubTypeNone;
    default: return kSubTypeNone;
  }
}

// The node's type is written before the operands are read for the last time, so the node must not
// be the same object as either operand.
void UpdateBinaryToken(TExpToken& node, const TExpToken& left, const TExpToken& right) {
  node.DataType = GetBinaryResultDataType(node.Operator, left.DataType, right.DataType);
  node.SubType = GetBinaryResultSubType(node.Operator, left.DataType, left.SubType, right.DataType, right.SubType);
  const auto isText = [](const TExpToken& t) { return t.DataType == kFieldString || t.DataType == kFieldBlob; };
  // Two texts are sized here because the switch below leaves strings and BLOBs as they are. Text +
  // NULL does not come this way: its type is none, and the node keeps the size and scale it had.
  if (node.Operator == Op::eoADD && isText(left) && isText(right)) {
    node.DataSize = ConcatenatedSize(left.DataSize, right.DataSize);
    node.Decimals = 0;
    return;
  }
  switch (node.DataType) {
    case kFieldDate:
    case kFieldInteger:
    case kFieldTime:
    case 13: node.DataSize = 4; break;
    case kFieldFloat:
    case kFieldTimeStamp:
    case kFieldLargeInt: node.DataSize = 8; break;
    case kFieldBoolean:
    case kFieldSmallInt:
    case kFieldWord: node.DataSize = 2; break;
    case kFieldBCD:
      node.DataSize = 34;
      node.Decimals = std::max(left.Decimals, right.Decimals);
      // Returning here keeps the scale from being cleared after the switch: operands with 2 and 4
      // decimals give 4, whichever operator joins them.
      return;
    case 14: node.DataSize = 10; break;
    default: return; // none, string, BLOB, bytes: size and scale stay
  }
  node.Decimals = 0;
}

bool CheckCastTypes(std::uint8_t targetType, std::uint8_t sourceType) {
  const auto among = [sourceType](std::initializer_list<std::uint8_t> types) {
    return std::find(types.begin(), types.end(), sourceType) != types.end();
  };
  // Every cast target takes NULL, text and raw bytes.
  const bool generic = among({kFieldNone, kFieldString, kFieldBytes, kFieldVarBytes});
  switch (targetType) {
    case kFieldString:
    case kFieldBlob:
    case kFieldBytes:
    case kFieldVarBytes: return true;
    case kFieldDate: return generic || among({kFieldDate, kFieldTimeStamp});
    case kFieldTime: return generic || among({kFieldTime, kFieldTimeStamp});
    case kFieldTimeStamp: return generic || among({kFieldDate, kFieldTime, kFieldTimeStamp});
    // A float is the one numeric type that cannot be cast to Boolean. In the other direction a
    // Boolean goes to small integer and word, but not to integer, large integer, float or BCD.
    case kFieldBoolean: return generic || kFieldBoolean == sourceType || (IsNumeric(sourceType) && sourceType != kFieldFloat);
    case kFieldSmallInt:
    case kFieldWord: return generic || sourceType == kFieldBoolean || IsNumeric(sourceType);
    case kFieldInteger:
    case kFieldFloat:
    case kFieldBCD:
    case kFieldLargeInt: return generic || IsNumeric(sourceType);
    default: return false;
  }
}

} // namespace novrix
