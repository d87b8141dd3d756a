/*
 * Checks the types of an expression tree from the leaves up and writes the result type, size and
 * scale into the nodes it understands. `TVerifier::Verify` sets a node's parent, may read a string
 * constant as a column name, and then dispatches on the node class; the handlers verify their
 * operands first, because their own type comes from them. The walk also rewrites nodes in place:
 * date literals become stored values, and lone boolean columns or functions become comparisons
 * with True. A type error raises at once and leaves the nodes already visited changed. The free
 * functions at the end size a declared data type and answer questions about a tree's shape.
 */
#include "engine/expr/exp_verify.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/errors/last_error.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/operator_types.h"
#include "engine/expr/token_tree.h"
#include "engine/support/field_types.h"
#include "engine/support/field_values.h"
#include "engine/support/text_formats.h"
#include "engine/support/text_utilities.h"
#include "engine/support/value_convert.h"

namespace novrix {

using enum TExpNodeClass;
using enum TExpOperator;

namespace {

bool IsString(const TExpToken& t) { return t.DataType == kFieldString; }
bool IsMemo(const TExpToken& t) { return t.DataType == kFieldBlob && t.SubType == kSubTypeMemo; }
bool IsStringOrMemo(const TExpToken& t) { return IsString(t) || IsMemo(t); }
bool IsDateLike(std::uint8_t type) { return type == kFieldDate || type == kFieldTime || type == kFieldTimeStamp; }
// Accepts null and answers false for it, so an optional argument can be passed straight in. Only
// the 4-byte integer type counts, which is what `IntegerValue` reads; test with this before
// calling that.
bool IsIntegerConstant(const TExpToken* t) {
  return t != nullptr && t->NodeClass == enCONST && t->DataType == kFieldInteger;
}
std::int32_t IntegerValue(const TExpToken& t) { return LoadValue<std::int32_t>(t.Value()); }

std::string_view Description(const TExpToken& t) {
  switch (t.NodeClass) {
  case enUNARY:
  case enBINARY: return "expression";
  case enFIELD: return "column";
  case enCONST: return "constant";
  case enFUNC: return "function";
  default: return "";
  }
}

std::string_view OperatorName(TExpOperator op) {
  switch (op) {
  case eoLIKE: return "LIKE";
  case eoNOTLIKE: return "NOT LIKE";
  case eoIN:
  case eoSUBIN: return "IN";
  case eoNOTIN:
  case eoNOTSUBIN: return "NOT IN";
  case eoBETWEEN: return "BETWEEN";
  case eoNOTBETWEEN: return "NOT BETWEEN";
  case eoSUM: return "SUM";
  case eoRUNSUM: return "RUNSUM";
  case eoCOUNT: return "COUNT";
  case eoMIN: return "MIN";
  case eoMAX: return "MAX";
  case eoAVG: return "AVG";
  case eoUPPER: return "UPPER";
  case eoLOWER: return "LOWER";
  case eoLASTAUTOINC: return "LASTAUTOINC";
  case eoIDENTCURRENT: return "IDENT_CURRENT";
  case eoIF: return "IF";
  case eoIFNULL: return "IFNULL";
  case eoCOALESCE: return "COALESCE";
  default: return "";
  }
}

// Used for the message in `VerifyMultiple`, where `LosesValue` has already made sure that both
// types are numeric; that is why everything left over can be called BCD.
std::string_view IntegerTypeName(std::uint8_t type) {
  switch (type) {
  case kFieldSmallInt: return "SMALLINT";
  case kFieldWord: return "WORD";
  case kFieldInteger: return "INTEGER";
  case kFieldLargeInt: return "LARGEINT";
  case kFieldFloat: return "FLOAT";
  default: return "BCD";
  }
}

// Whether a value of `branch` can be lost when it is converted to the integer type of `first`: a float or BCD, or a
// large integer under a narrower integer; a constant is judged by its value.
bool LosesValue(const TExpToken& first, const TExpToken& branch) {
  if (!IsIntegerType(first.DataType) || !IsNumericType(branch.DataType)) return false;
  // A parameter or a NULL constant has no value to judge here and falls through to the test by
  // type.
  if (branch.NodeClass == enCONST && !branch.IsParameter && !branch.IsNull) {
    const qv::Extended value = GetExtendedValue(branch);
    // The fraction needs its own test because `FitsIntegerType` ignores it: under an integer first
    // value 7.0 is kept, 7.5 is refused here, and 40000 under a small integer is refused by the
    // range.
    return std::trunc(value) != value || !FitsIntegerType(branch, first.DataType);
  }
  return !IsIntegerType(branch.DataType) || (branch.DataType == kFieldLargeInt && first.DataType != kFieldLargeInt);
}

String Quoted(std::string_view text) {
  String s = "'";
  s += ShortenedForMessage(text);
  s += "'";
  return s;
}

// Does not return, and the callers rely on it: many go on to dereference the very pointer whose
// absence they have just reported.
[[noreturn]] void Fail(std::uint16_t code, std::string_view database, std::string_view table,
                       std::string_view message) {
  RaiseError(code, "", "", CutToShortString(database), CutToShortString(table), "", "", CutToShortString(message));
}

// Takes the value text of a string constant; the text of the token's value bytes up to the first zero.
String ValueText(const TExpToken& t) { return LoadText(t.Value()); }

// Converts a date, time or timestamp literal text into the stored value of `type` in the token's buffer.
bool ConvertText(TExpToken& t, std::string_view text, std::uint8_t type) {
  // Leaves at least one zero byte after the longest text accepted. The whole buffer is cleared
  // before `text` is stored, so `text` must not point into this token's buffer. A failed
  // conversion does not bring the old bytes back, and on success setting `DataType` and `DataSize`
  // is left to the caller.
  if (t.ValueBufferSize() <= static_cast<std::int32_t>(kFieldBufferSize)) t.ResizeValueBuffer(kFieldBufferSize + 1);
  std::span<std::uint8_t> buffer(t.ValueBuffer(), static_cast<std::size_t>(t.ValueBufferSize()));
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  // A text longer than a field buffer holds is no literal.
  if (!StoreText(buffer.first(kFieldBufferSize), text)) return false;
  return ConvertStringToDateTime(buffer, type);
}

bool ConvertLiteral(TExpToken& t, std::uint8_t type) { return ConvertText(t, LoadText(t.Value()), type); }

std::uint32_t StoredSize(std::uint8_t type) {
  switch (type) {
  case kFieldTimeStamp: return 8;
  default: return 4;
  }
}

// One walk over a tree. The handlers call back into `Verify` for their operands, so the recursion
// follows the tree, and all state other than the options lives in the tokens themselves.
class TVerifier {
public:
  explicit TVerifier(const TVerifyOptions& options) : o_(options) {}

  void Verify(TExpToken& token, TExpToken* parent, bool strings);
  void VerifyMultiple(std::string_view name, std::size_t start, TExpToken& token);
  [[noreturn]] void Raise(std::string_view message) const { Fail(o_.ErrorCode, o_.DatabaseName, o_.TableName, message); }
  // message + " in " + clause
  [[noreturn]] void RaiseIn(std::string_view message) const {
    // Only the clause text is appended, so the message passed in must already end with the word
    // "in" and a space.
    String text(message);
    text += o_.ClauseText;
    Raise(text);
  }

private:
  void StringAsColumn(TExpToken& token) const;
  void Unary(TExpToken& token, bool strings);
  void Binary(TExpToken& token, bool strings);
  void Field(TExpToken& token) const;
  void SubSelect(TExpToken& token) const;
  void Function(TExpToken& token, bool strings);
  void Extended(TExpToken& token, bool strings);
  void BooleanRule(TExpToken& token) const;
  [[noreturn]] void Mismatch(const TExpToken& left, const TExpToken& right) const;
  [[noreturn]] void InvalidColumn(const TExpToken& token) const;
  [[noreturn]] void DateLiteral(const TExpToken& token) const;
  TExpToken& Argument(TExpToken& token, std::size_t index, TExpToken* parent, bool strings);

  // Held by reference: the options must outlive the verifier.
  const TVerifyOptions& o_;
};

void TVerifier::Mismatch(const TExpToken& left, const TExpToken& right) const {
  String text = "Type mismatch between ";
  text += Description(left);
  text += " " + Quoted(left.TokenText) + " and ";
  text += Description(right);
  text += " " + Quoted(right.TokenText) + " in ";
  RaiseIn(text);
}

void TVerifier::InvalidColumn(const TExpToken& token) const {
  RaiseIn("Invalid column name " + Quoted(token.FieldName.view()) + " or table correlation name " +
          Quoted(token.TableName.view()) + " specified in ");
}

void TVerifier::DateLiteral(const TExpToken& token) const {
  RaiseIn("Date, time, or timestamp expression expected, instead found " + Quoted(token.TokenText) + " in ");
}

// Verifies argument `index` of the token, which must exist; a missing argument is a malformed tree.
TExpToken& TVerifier::Argument(TExpToken& token, std::size_t index, TExpToken* parent, bool strings) {
  TExpToken* argument = token.GetArgumentExpToken(index);
  if (argument == nullptr) RaiseIn(String("Missing argument of ") + token.TokenText + " in ");
  // The node is verified in place, so the reference returned stays valid even when verification
  // turns the node into something else.
  Verify(*argument, parent, strings);
  return *argument;
}

// Tries the text of a string constant as a column name. On success the node becomes a field marked
// `ConstantAsColumn`, which lets `Binary` undo the step later through `Revert`. An empty name, a
// `*`, a missing callback or an unknown column leaves it a constant.
void TVerifier::StringAsColumn(TExpToken& token) const {
  const String name = CutToShortString(ValueText(token));
  token.FieldName = name;
  if (name.empty() || name == "*") return;
  // Saved before the callback is handed the token, so that `Revert` can restore the constant's own
  // type.
  token.SavedDataType = token.DataType;
  token.SavedSubType = token.SubType;
  token.SavedDataSize = token.DataSize;
  token.SavedDecimals = token.Decimals;
  if (o_.FieldCallback != nullptr && o_.FieldCallback->VerifyFieldData(token)) {
    token.NodeClass = enFIELD;
    token.ConstantAsColumn = true;
  } else {
    token.FieldName = "";
  }
}

// Undoes `StringAsColumn`. The value bytes need no restoring here, since `StringAsColumn` only
// reads them; the size does, because it decides how many of them count. Call it only on a token
// with `ConstantAsColumn` set, or the saved fields mean nothing.
void Revert(TExpToken& field) {
  field.NodeClass = enCONST;
  field.FieldName = "";
  field.ConstantAsColumn = false;
  field.DataType = field.SavedDataType;
  field.SubType = field.SavedSubType;
  field.DataSize = field.SavedDataSize;
  field.Decimals = field.SavedDecimals;
}

void TVerifier::Verify(TExpToken& token, TExpToken* parent, bool strings) {
  // Must be set before the dispatch: `BooleanRule` looks at the parent to decide whether a boolean
  // stands alone.
  token.Parent = parent;
  // Comes before the switch so that a constant just turned into a column goes through `Field` in
  // the same call. Parameters are left out and stay constants.
  if (strings && token.NodeClass == enCONST && token.DataType == kFieldString && !token.IsParameter)
    StringAsColumn(token);
  switch (token.NodeClass) {
  case enUNARY: Unary(token, strings); break;
  case enBINARY: Binary(token, strings); break;
  case enFIELD: Field(token); break;
  case enTUPLE: SubSelect(token); break;
  case enFUNC: Function(token, strings); break;
  case enEXTBINARY: Extended(token, strings); break;
  // Other classes, plain constants among them, keep the type they were given.
  default: break;
  }
}

void TVerifier::Unary(TExpToken& token, bool strings) {
  if (token.LeftOperand == nullptr) RaiseIn(String("Missing operand of ") + token.TokenText + " in ");
  TExpToken& operand = *token.LeftOperand;
  // The operand has no usable type until it has been verified, and the operator's result type is
  // derived from it.
  Verify(operand, &token, strings);
  if (!CheckUnaryTypes(token.Operator, operand.DataType))
    RaiseIn("Type mismatch between " + Quoted(token.TokenText) + " operator and " + Quoted(operand.TokenText) +
            " in ");
  token.DataType = GetUnaryResultDataType(token.Operator, operand.DataType);
  token.SubType = GetUnaryResultSubType(token.Operator, operand.DataType, operand.SubType);
  token.DataSize = operand.DataSize;
  token.Decimals = operand.Decimals;
}

void TVerifier::Binary(TExpToken& token, bool strings) {
  if (token.LeftOperand == nullptr || token.RightOperand == nullptr)
    RaiseIn(String("Missing operand of ") + token.TokenText + " in ");
  TExpToken& left = *token.LeftOperand;
  TExpToken& right = *token.RightOperand;
  Verify(left, &token, strings);
  Verify(right, &token, strings);

  // True for a column, or for a function with a column somewhere in its arguments.
  const auto fieldOrFunction = [](const TExpToken& t) {
    return (t.NodeClass == enFIELD || t.NodeClass == enFUNC) && ContainsFields(&t);
  };
  // Relies on `eoEQ` to `eoLE` being contiguous in `TExpOperator` and holding just the six
  // comparisons.
  const bool comparisonOrAdd = (token.Operator >= eoEQ && token.Operator <= eoLE) || token.Operator == eoADD;
  // Two column sides may mean that a string constant was taken for a column by accident. In `Name
  // = 'City'`, where City is also a column, the right side was resolved as a column and is turned
  // back into the text here. The right side is tried first and at most one side is reverted, so
  // with two such constants the left one stays a column.
  if (fieldOrFunction(left) && fieldOrFunction(right) && comparisonOrAdd && !token.OptimizeFlag) {
    TExpToken* leftField = GetFieldToken(&left);
    TExpToken* rightField = GetFieldToken(&right);
    if (rightField != nullptr && rightField->ConstantAsColumn) Revert(*rightField);
    else if (leftField != nullptr && leftField->ConstantAsColumn) Revert(*leftField);
  }

  // Follows the revert above, which can produce a string constant that has to be converted here.
  // The literal takes the type, size and scale of the date side, so the check below sees two like
  // types; a text that does not convert raises.
  if (left.NodeClass == enCONST || right.NodeClass == enCONST) {
    if (IsDateLike(left.DataType) && IsString(right)) {
      if (!ConvertLiteral(right, left.DataType)) DateLiteral(right);
      right.DataType = left.DataType;
      right.DataSize = left.DataSize;
      right.Decimals = left.Decimals;
    } else if (IsString(left) && IsDateLike(right.DataType)) {
      if (!ConvertLiteral(left, right.DataType)) DateLiteral(left);
      left.DataType = right.DataType;
      left.DataSize = right.DataSize;
      left.Decimals = right.Decimals;
    }
  }
  if (!CheckBinaryTypes(token.Operator, left.DataType, left.SubType, right.DataType, right.SubType))
    Mismatch(left, right);
  UpdateBinaryToken(token, left, right);
}

void TVerifier::Field(TExpToken& token) const {
  // A `*`, or a walk without a callback, is accepted as it stands, without the boolean rule.
  if (token.FieldName.view() == "*" || o_.FieldCallback == nullptr) return;
  // A constant read as a column was already looked up by `StringAsColumn`, so the callback is not
  // asked a second time.
  if (!token.ConstantAsColumn && !o_.FieldCallback->VerifyFieldData(token)) InvalidColumn(token);
  // Comes last because it needs the data type and may turn this node from a column into a
  // comparison.
  BooleanRule(token);
}

void TVerifier::SubSelect(TExpToken& token) const {
  if (token.SubSelectQuery == nullptr) return;
  // The sub-select stands for a single value, so it may yield one column at most.
  if (token.SubSelectQuery->GetResultColumnCount() > 1) RaiseIn("More than 1 column for sub-select  specified in ");
  if (!token.SubSelectQuery->VerifySubSelectFieldData(token)) InvalidColumn(token);
}

// Rewrites a boolean that stands as a condition by itself, at the root or under NOT, AND or OR:
// `NOT Flag` becomes `NOT (Flag = True)`. A boolean under `=` is left alone, so verifying the
// rewritten tree again does not wrap the column twice.
void TVerifier::BooleanRule(TExpToken& token) const {
  if (!o_.TransformBooleans || token.DataType != kFieldBoolean) return;
  const TExpToken* parent = token.Parent;
  if (parent == nullptr || parent->Operator == eoNOT || parent->Operator == eoAND || parent->Operator == eoOR)
    TransformBooleanExpression(token);
}

// Argument 0 is the value being tested and the rest are what it is tested against. Whatever the
// operator, the result is a 2-byte boolean.
void TVerifier::Extended(TExpToken& token, bool strings) {
  const std::string_view name = OperatorName(token.Operator);
  const auto mismatch = [&](const TExpToken& argument) {
    RaiseIn("Type mismatch between " + String(name) + " operator and expression " + Quoted(argument.TokenText) +
            " in ");
  };
  switch (token.Operator) {
  case eoLIKE:
  case eoNOTLIKE: {
    TExpToken& value = Argument(token, 0, &token, strings);
    if (!IsStringOrMemo(value)) mismatch(value);
    // Verified with `strings` off, so a constant pattern stays text even when a column has that
    // name.
    TExpToken& pattern = Argument(token, 1, &token, false);
    if (!IsString(pattern)) mismatch(pattern);
    break;
  }
  case eoIN:
  case eoNOTIN:
  case eoBETWEEN:
  case eoNOTBETWEEN: {
    TExpToken& value = Argument(token, 0, &token, strings);
    // For BETWEEN these are the bounds, for IN the list. Each is checked against argument 0 and
    // not against its neighbours; with no further arguments only the value itself is verified.
    for (std::size_t i = 1; i < token.Arguments.size(); ++i) {
      TExpToken& argument = Argument(token, i, &token, false);
      // Done for each constant separately, so a list may mix date literals with columns and
      // expressions. It must precede the type check, which would otherwise compare a date with a
      // string.
      if (IsDateLike(value.DataType) && argument.NodeClass == enCONST && IsString(argument)) {
        if (!ConvertLiteral(argument, value.DataType)) DateLiteral(argument);
        argument.DataType = value.DataType;
        argument.DataSize = value.DataSize;
        argument.Decimals = value.Decimals;
      }
      // Equality is the test for BETWEEN too: a bound only has to be comparable with the value.
      if (!CheckBinaryTypes(eoEQ, value.DataType, value.SubType, argument.DataType, argument.SubType))
        mismatch(argument);
    }
    break;
  }
  case eoSUBIN:
  case eoNOTSUBIN: {
    TExpToken& value = Argument(token, 0, &token, strings);
    TExpToken& subSelect = Argument(token, 1, &token, strings);
    if (!CheckBinaryTypes(eoEQ, value.DataType, value.SubType, subSelect.DataType, subSelect.SubType))
      mismatch(subSelect);
    break;
  }
  default: break;
  }
  token.DataType = kFieldBoolean;
  token.SubType = kSubTypeNone;
  token.DataSize = 2;
  token.Decimals = 0;
}

void TakeType(TExpToken& token, const TExpToken& from) {
  token.DataType = from.DataType;
  token.SubType = from.SubType;
  token.DataSize = from.DataSize;
  token.Decimals = from.Decimals;
}

void SetInteger(TExpToken& token) {
  token.DataType = kFieldInteger;
  token.SubType = kSubTypeNone;
  token.DataSize = 4;
  token.Decimals = 0;
}

// The text result of UPPER, LOWER, SUBSTRING, REPLACE and TRIM: a memo for a memo argument.
void TakeTextType(TExpToken& token, const TExpToken& from) {
  if (IsMemo(from)) {
    token.DataType = kFieldBlob;
    token.SubType = kSubTypeMemo;
  }
  token.DataSize = from.DataSize;
  token.Decimals = 0;
}

// Wider than `IsNumericType`, since dates, times and timestamps count as well. Strings, booleans
// and BLOBs do not, and the same test serves MIN and MAX, so a string is refused there too.
bool IsAggregateNumeric(std::uint8_t type) {
  switch (type) {
  case kFieldDate:
  case kFieldSmallInt:
  case kFieldInteger:
  case kFieldFloat:
  case kFieldBCD:
  case kFieldTime:
  case kFieldTimeStamp:
  case kFieldWord:
  case kFieldLargeInt: return true;
  default: return false;
  }
}

// Verifies the arguments a function takes, checks their types and sets the result type. Arguments
// that carry the main value get the caller's `strings` flag, while search texts and similar ones
// get false so that a constant stays text.
void TVerifier::Function(TExpToken& token, bool strings) {
  const TExpOperator op = token.Operator;
  const String name(OperatorName(op));
  auto arg = [&](std::size_t index, bool argStrings) -> TExpToken& { return Argument(token, index, &token, argStrings); };
  switch (op) {
  case eoSUM:
  case eoRUNSUM:
  case eoCOUNT:
  case eoMIN:
  case eoMAX:
  case eoAVG: {
    TExpToken& a = arg(0, strings);
    // COUNT takes an argument of any type, since its result is an integer regardless.
    if (op == eoCOUNT) {
      SetInteger(token);
    } else {
      if (!IsAggregateNumeric(a.DataType))
        RaiseIn(name + " aggregate function must contain a numeric, date, time, or timestamp expression in ");
      TakeType(token, a);
    }
    break;
  }
  case eoUPPER:
  case eoLOWER: {
    TExpToken& a = arg(0, strings);
    if (!IsStringOrMemo(a)) RaiseIn("Type mismatch between " + name + " function and function argument in ");
    TakeTextType(token, a);
    break;
  }
  case eoSUBSTRING: {
    TExpToken& a = arg(0, strings);
    TExpToken& from = arg(1, false);
    // The FOR argument is optional, so it is fetched directly; `arg` would raise when it is
    // absent.
    TExpToken* length = token.GetArgumentExpToken(2);
    if (length != nullptr) Verify(*length, &token, false);
    if (!IsStringOrMemo(a)) RaiseIn("Expression argument of SUBSTRING function must be a string or memo in ");
    if (from.DataType != kFieldInteger) RaiseIn("FROM argument of SUBSTRING function must be an integer value in ");
    if (length != nullptr && length->DataType != kFieldInteger)
      RaiseIn("FOR argument of SUBSTRING function must be an integer value in ");
    TakeTextType(token, a);
    break;
  }
  case eoREPLACE: {
    // The text worked on is argument 2; the search text is argument 0 and the replacement argument
    // 1. The result takes its type from argument 2.
    TExpToken& in = arg(2, strings);
    TExpToken& search = arg(0, false);
    TExpToken& with = arg(1, false);
    if (!IsStringOrMemo(in)) RaiseIn("IN argument of REPLACE function must be a string or memo in ");
    if (!IsString(search)) RaiseIn("Type mismatch between REPLACE function and search string argument in ");
    if (!IsString(with)) RaiseIn("Type mismatch between REPLACE function and replacement string argument in ");
    TakeTextType(token, in);
    break;
  }
  case eoPOS:
  case eoOCCURS: {
    const String fn = op == eoPOS ? "POS" : "OCCURS";
    // As in REPLACE, the search text comes first in the argument list and the text searched
    // follows it.
    TExpToken& in = arg(1, strings);
    TExpToken& search = arg(0, false);
    if (!IsStringOrMemo(in)) RaiseIn("Type mismatch between " + fn + " function and IN argument in ");
    if (!IsString(search)) RaiseIn("Type mismatch between " + fn + " function and search string argument in ");
    SetInteger(token);
    break;
  }
  case eoTRIMLEADING:
  case eoTRIMTRAILING:
  case eoTRIMBOTH: {
    TExpToken& from = arg(1, strings);
    const TExpToken* c = token.GetArgumentExpToken(0);
    if (!IsStringOrMemo(from)) RaiseIn("FROM argument of TRIM function must be a string or memo in ");
    // The character is inspected but not passed to `Verify`, so it cannot be taken for a column
    // name. `DataSize` 2 is one character and its zero byte.
    if (c == nullptr || c->NodeClass != enCONST || c->DataType != kFieldString || c->DataSize != 2)
      RaiseIn("Trim character argument of TRIM function must be a single character constant in ");
    TakeTextType(token, from);
    break;
  }
  case eoLENGTH: {
    TExpToken& a = arg(0, strings);
    if (!IsStringOrMemo(a)) RaiseIn("Type mismatch between LENGTH function and function argument in ");
    SetInteger(token);
    break;
  }
  case eoCAST: {
    TExpToken& a = arg(0, strings);
    // A bare NULL has no type of its own and may be cast to whatever type is asked for.
    const bool nullConstant = a.NodeClass == enCONST && a.IsNull && a.DataType == kFieldNone;
    if (!nullConstant && !CheckCastTypes(token.DataType, a.DataType))
      RaiseIn("Type mismatch between " + String(Description(a)) + " " + Quoted(a.TokenText) + " and AS argument in ");
    // The node's own `DataType` is the target type. This call works out size, scale or BLOB
    // subtype from arguments 1 and 2, where a declared length or scale sits.
    VerifyDataTypeToken(o_.ErrorCode, o_.DatabaseName, o_.TableName, o_.ClauseText, token);
    BooleanRule(token);
    break;
  }
  case eoEXTRACTYEAR:
  case eoEXTRACTMONTH:
  case eoEXTRACTWEEK:
  case eoEXTRACTDAY:
  case eoEXTRACTDAYOFWEEK:
  case eoEXTRACTDAYOFYEAR:
  case eoEXTRACTHOUR:
  case eoEXTRACTMINUTE:
  case eoEXTRACTSECOND: {
    TExpToken& a = arg(0, strings);
    constexpr const char* kMessage = "FROM argument of EXTRACT function must be a date, time, or timestamp in ";
    if (IsString(a)) {
      // Copied out once before the loop, because each attempt clears the buffer and a failed one
      // leaves nothing to read again.
      const String text = ValueText(a);
      bool converted = false;
      // The first type that accepts the text wins, so the order matters: a timestamp is tried only
      // after both date and time have refused it.
      for (std::uint8_t type : {kFieldDate, kFieldTime, kFieldTimeStamp}) {
        if (!ConvertText(a, text, type)) continue;
        a.DataType = type;
        a.DataSize = StoredSize(type);
        a.Decimals = 0;
        a.IsNull = false;
        converted = true;
        break;
      }
      if (!converted) RaiseIn(kMessage);
    }
    if (!IsDateLike(a.DataType)) RaiseIn(kMessage);
    SetInteger(token);
    break;
  }
  case eoIF: {
    TExpToken& condition = arg(0, strings);
    // The two result values are verified with `strings` on whatever the caller passed, so a
    // constant there may name a column.
    arg(1, true);
    arg(2, true);
    if (condition.DataType != kFieldBoolean) RaiseIn("First expression argument of IF function must be a boolean type in ");
    // Starting at 1 leaves argument 0, the condition, out of the comparison of result types.
    VerifyMultiple("IF", 1, token);
    break;
  }
  case eoIFNULL:
    arg(0, strings);
    arg(1, true);
    arg(2, true);
    VerifyMultiple("IFNULL", 1, token);
    break;
  case eoCOALESCE:
    // With no arguments the loop does nothing and `VerifyMultiple` raises, because an empty range
    // counts as all NULL.
    for (std::size_t i = 0; i < token.Arguments.size(); ++i) arg(i, false);
    VerifyMultiple("COALESCE", 0, token);
    break;
  case eoABS: {
    TExpToken& a = arg(0, strings);
    switch (a.DataType) {
    case kFieldSmallInt:
    case kFieldInteger:
    case kFieldFloat:
    case kFieldBCD:
    case kFieldWord:
    case kFieldLargeInt: break;
    default: RaiseIn("Expression argument of ABS function must be an integer, floating-point, or BCD type in ");
    }
    TakeType(token, a);
    break;
  }
  case eoROUND: {
    TExpToken& a = arg(0, strings);
    if (a.DataType != kFieldFloat && a.DataType != kFieldBCD)
      RaiseIn("Expression argument of ROUND function must be a floating-point or BCD type in ");
    // The number of places is optional. It is only checked here: the result keeps the scale of the
    // value, not the number of places asked for.
    if (const TExpToken* places = token.GetArgumentExpToken(1)) {
      if (!IsIntegerConstant(places)) RaiseIn("Decimal places argument of ROUND function must be an integer constant in ");
      const std::int32_t value = IntegerValue(*places);
      if (value < 0 || value > 32)
        RaiseIn("Decimal places argument of ROUND function must be an integer constant between 0 and 32 in ");
    }
    token.DataType = a.DataType;
    token.DataSize = a.DataSize;
    token.Decimals = a.Decimals;
    break;
  }
  case eoTEXTSEARCH:
  case eoTEXTOCCURS: {
    const String fn = op == eoTEXTSEARCH ? "TEXTSEARCH" : "TEXTOCCURS";
    TExpToken& words = arg(0, false);
    TExpToken& column = arg(1, strings);
    if (!IsStringOrMemo(words))
      RaiseIn("Type mismatch between " + fn + " function and search text function argument in ");
    if (words.NodeClass != enCONST) RaiseIn(fn + " search text function argument must be a string constant in ");
    // With `strings` on, a string constant that names a column passes this test, since
    // `StringAsColumn` has already made it a field.
    if (column.NodeClass != enFIELD) RaiseIn(fn + " function column argument must be a valid column name in ");
    if (!IsStringOrMemo(column))
      RaiseIn("Type mismatch between " + fn + " function and column function argument in ");
    // `DataType` is not set here; the boolean rule acts only if the node already came as a
    // boolean.
    if (op == eoTEXTSEARCH) {
      token.DataSize = 2;
      token.Decimals = 0;
      BooleanRule(token);
    } else {
      SetInteger(token);
    }
    break;
  }
  case eoLASTAUTOINC:
  case eoIDENTCURRENT: {
    TExpToken& table = arg(0, false);
    if (!IsString(table))
      RaiseIn("Type mismatch between " + name + " function and table name function argument in ");
    if (table.NodeClass != enCONST) RaiseIn(name + " table name function argument must be a string constant in ");
    // The table name is read from the constant's value. Without an owner `SourceTable` keeps what
    // it had.
    if (o_.Owner != nullptr) token.SourceTable = o_.Owner->AddFunctionTable(CutToShortString(ValueText(table)));
    SetInteger(token);
    break;
  }
  default: break;
  }
}

// Settles the common result type of `args` from index `start` on; the arguments must already be
// verified.
void TVerifier::VerifyMultiple(std::string_view name, std::size_t start, TExpToken& token) {
  const auto& args = token.Arguments;
  const auto isNullConstant = [](const TExpToken* t) { return t == nullptr || (t->NodeClass == enCONST && t->IsNull && t->DataType == kFieldNone); };
  // `min` keeps the iterator in range when there are fewer than `start` arguments. An empty range
  // makes `all_of` true and raises, which also guarantees that `args[start]` below exists. A
  // missing entry counts as NULL here and is refused by the next test.
  if (std::all_of(args.begin() + static_cast<std::ptrdiff_t>(std::min(start, args.size())), args.end(), isNullConstant))
    Raise("At least one of the " + String(name) + " expression arguments in " + String(o_.ClauseText) +
          " must be a non-NULL value");
  if (std::any_of(args.begin(), args.end(), [](const TExpToken* t) { return t == nullptr; }))
    RaiseIn(String("Missing argument of ") + token.TokenText + " in ");
  // Compares neighbours only: three values from `start` on take two checks.
  for (std::size_t i = start; i + 1 < args.size(); ++i)
    if (!CheckBinaryTypes(eoEQ, args[i]->DataType, args[i]->SubType, args[i + 1]->DataType, args[i + 1]->SubType))
      RaiseIn("Type mismatch between " + String(name) + " expression arguments in ");
  const TExpToken& first = *args[start];
  // The result takes the first value's type: a value that type cannot hold is refused, never wrapped or cut.
  for (std::size_t i = start + 1; i < args.size(); ++i)
    if (LosesValue(first, *args[i]))
      RaiseIn("Type mismatch between " + String(name) + " expression arguments " + Quoted(first.TokenText) + " (" +
              String(IntegerTypeName(first.DataType)) + ") and " + Quoted(args[i]->TokenText) + " (" +
              String(IntegerTypeName(args[i]->DataType)) + "): the result takes the type of the first in ");
  token.DataType = first.DataType;
  token.SubType = first.SubType;
  token.DataSize = first.DataSize;
  token.Decimals = first.Decimals;
  // A string result is widened to the longest value, so sizes 11 and 21 give 21. When one of the
  // values is a BLOB, the size of the first value stands.
  if (first.DataType == kFieldString &&
      std::none_of(args.begin() + static_cast<std::ptrdiff_t>(start), args.end(),
                   [](const TExpToken* t) { return t->DataType == kFieldBlob; })) {
    for (std::size_t i = start; i < args.size(); ++i) {
      token.DataSize = std::max(token.DataSize, args[i]->DataSize);
      token.Decimals = std::max(token.Decimals, args[i]->Decimals);
    }
  }
  // Must stay last: the rewrite clears `token.Arguments`, which `args` refers to.
  BooleanRule(token);
}

} // namespace

// The root is changed in place and never replaced, so the caller's pointer to it stays good even
// when the root itself becomes a comparison.
void VerifyExpressionToken(const TVerifyOptions& options, TExpToken& token, TExpToken* parent, bool stringsAsColumns) {
  TVerifier(options).Verify(token, parent, stringsAsColumns);
}

// Argument 0 is the value being cast, if there is one; arguments 1 and 2 are the numbers given
// with the type. `DataType` must be set already, and a type without a case below keeps its size.
void VerifyDataTypeToken(std::uint16_t errorCode, std::string_view databaseName, std::string_view tableName,
                         std::string_view clauseText, TExpToken& token) {
  const auto raise = [&](std::string_view message) {
    String text(message);
    text += clauseText;
    Fail(errorCode, databaseName, tableName, text);
  };
  const TExpToken* value = token.GetArgumentExpToken(0);
  const TExpToken* first = token.GetArgumentExpToken(1);
  const TExpToken* second = token.GetArgumentExpToken(2);
  const auto lengthRange = [&](std::int64_t length) {
    if (length < 1 || length > 250)
      raise(String("Length argument must be an integer greater than 0 and less than or equal to 250 in "));
  };
  switch (token.DataType) {
  case kFieldString:
    if (first == nullptr) {
      token.DataSize = value != nullptr ? value->DataSize : 10;
      break;
    }
    if (!IsIntegerConstant(first)) raise("Length argument must be an integer in ");
    lengthRange(IntegerValue(*first));
    // One more than the declared length, for the zero byte: length 30 gives 31 and the longest,
    // 250, gives 251.
    token.DataSize = static_cast<std::uint32_t>(IntegerValue(*first)) + 1;
    break;
  case kFieldDate:
  case kFieldInteger:
  case kFieldTime: token.DataSize = 4; break;
  case kFieldBlob:
    if (value != nullptr) token.DataSize = value->DataSize;
    // A BLOB whose subtype is already known needs no type arguments.
    if (token.SubType != kSubTypeNone) break;
    if (!IsIntegerConstant(first)) raise("First BLOB type argument must be an integer in ");
    if (!IsIntegerConstant(second)) raise("BLOB type argument must be an integer in ");
    switch (IntegerValue(*second)) {
    case 1:
    case 2:
    case 3:
    case 5:
    // The five accepted numbers map to subtypes by adding 21: 1 becomes 22 and 7 becomes 28.
    case 7: token.SubType = static_cast<std::uint8_t>(IntegerValue(*second) + 21); break;
    default: raise("BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in ");
    }
    break;
  case kFieldBoolean:
  case kFieldSmallInt:
  case kFieldWord: token.DataSize = 2; break;
  case kFieldFloat:
  case kFieldTimeStamp:
  case kFieldLargeInt: token.DataSize = 8; break;
  case kFieldBCD:
    token.DataSize = 34;
    // The scale is taken only when both numbers are present, and the first one is not examined:
    // with 10 and 2, `Decimals` becomes 2.
    if (first != nullptr && second != nullptr) {
      if (!IsIntegerConstant(second)) raise("Scale argument must be an integer in ");
      const std::int32_t scale = IntegerValue(*second);
      if (scale < 0 || scale > 4)
        raise("Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD "
              "data type ");
      token.Decimals = static_cast<std::uint8_t>(scale);
    }
    break;
  case kFieldBytes:
  case kFieldVarBytes: {
    std::int64_t size = 10;
    if (first != nullptr) {
      if (!IsIntegerConstant(first)) raise("Length argument must be an integer in ");
      size = IntegerValue(*first);
    } else if (value != nullptr) {
      size = value->DataSize;
    }
    // A size taken from the value has to pass the range as well. Unlike a string, the stored size
    // has no extra zero byte: length 20 gives 20.
    lengthRange(size);
    token.DataSize = static_cast<std::uint32_t>(size);
    break;
  }
  default: break;
  }
}

// Looks through NOTs at the top and then at a single node, not into the tree: `NOT (a OR b)` gives
// true, `(a OR b) AND c` gives false.
bool ContainsOrs(const TExpToken* token) {
  if (token == nullptr) return false;
  if (token->NodeClass == enUNARY && token->Operator == eoNOT) return ContainsOrs(token->LeftOperand);
  return token->NodeClass == enBINARY && token->Operator == eoOR;
}

// Climbs from the token towards the root through the `Parent` links, which `Verify` must have set.
// The first unary node met decides, so a minus sign ends the search with false, as does a node
// that is neither unary nor binary. The depth limit ends the climb on an overlong chain.
bool ContainsNots(const TExpToken* token) {
  for (int depth = 0; token != nullptr && depth <= kMaxExpressionDepth * 2; ++depth) {
    if (token->NodeClass == enUNARY) return token->Operator == eoNOT;
    if (token->NodeClass != enBINARY) return false;
    token = token->Parent;
  }
  return false;
}

// A sub-select counts as having no fields, since its class falls to the default.
bool ContainsFields(const TExpToken* token) {
  if (token == nullptr) return false;
  switch (token->NodeClass) {
  case enFIELD: return true;
  case enUNARY: return ContainsFields(token->LeftOperand);
  case enBINARY: return ContainsFields(token->LeftOperand) || ContainsFields(token->RightOperand);
  case enFUNC:
  case enEXTBINARY:
    return std::any_of(token->Arguments.begin(), token->Arguments.end(), [](const TExpToken* a) { return ContainsFields(a); });
  default: return false;
  }
}

bool ContainsAggregates(const TExpToken* token) {
  if (token == nullptr) return false;
  const auto anyArgument = [token] {
    return std::any_of(token->Arguments.begin(), token->Arguments.end(),
                       [](const TExpToken* a) { return ContainsAggregates(a); });
  };
  switch (token->NodeClass) {
  case enUNARY: return ContainsAggregates(token->LeftOperand);
  case enBINARY: return ContainsAggregates(token->LeftOperand) || ContainsAggregates(token->RightOperand);
  // Relies on `eoSUM` to `eoAVG` being contiguous in `TExpOperator`. Another function still counts
  // when an aggregate is nested in its arguments.
  case enFUNC: return (token->Operator >= eoSUM && token->Operator <= eoAVG) || anyArgument();
  case enEXTBINARY: return anyArgument();
  default: return false;
  }
}

// Turns `x` into `x = True` without moving the node: the old content goes to a new left operand
// and `token` itself becomes the `=`, so links from the parent still point to the right place.
void TransformBooleanExpression(TExpToken& token) {
  TExpTree copy = GetNewExpTokenInstance();
  TExpTree truth = GetNewExpTokenInstance();
  copy->Copy(token);
  copy->Parent = &token;
  truth->TokenText = "True";
  truth->NodeClass = enCONST;
  truth->DataType = kFieldBoolean;
  truth->SetDataSize(2);
  StoreValue(truth->Value(), VerifyWordBool(1));
  truth->Parent = &token;
  // `Copy` shares the argument tokens rather than duplicating them, so those that named this node
  // as parent must now name the copy.
  for (TExpToken* argument : copy->Arguments)
    if (argument != nullptr && argument->Parent == &token) argument->Parent = copy.get();
  token.TokenText = "=";
  token.NodeClass = enBINARY;
  token.Operator = eoEQ;
  token.DataType = kFieldBoolean;
  token.SubType = kSubTypeNone;
  token.DataSize = 2;
  token.Decimals = 0;
  // The copy now holds these links. Leaving them here as well would make the same tokens reachable
  // twice when the tree is freed.
  token.Arguments.clear();
  // `release` passes both new nodes to the tree; from here on whoever frees the root frees them.
  token.LeftOperand = copy.release();
  token.RightOperand = truth.release();
}

} // namespace novrix
