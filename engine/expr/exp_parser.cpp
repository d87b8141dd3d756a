// The precedence levels of TExpressionParser: operators, predicates, constants, names and parameters.
#include "engine/expr/exp_parser.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "engine/expr/token_tree.h"
#include "engine/support/ansi_literals.h"
#include "engine/support/field_types.h"
#include "engine/support/path_utilities.h"
#include "engine/support/validators.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/strings.h"

namespace novrix {

using enum TExpNodeClass;
using enum TExpOperator;
using enum TParseModifiers;

namespace {

// Level-8 recursions (parentheses, call arguments, sub-selects) allowed inside one another.
constexpr int kMaxNesting = 128;

// The type stays 0 and the links stay null until the caller fills them in, since a token from the
// pool arrives reset.
TExpTree NewNode(TExpNodeClass nodeClass, TExpOperator op, String text) {
  TExpTree node = GetNewExpTokenInstance();
  node->NodeClass = nodeClass;
  node->Operator = op;
  node->TokenText = std::move(text);
  return node;
}

// Takes both operands over. They pass to the raw links only after NewNode has succeeded, so an
// exception there still lets `left` and `right` give their tokens back.
TExpTree NewBinary(TExpOperator op, String text, TExpTree left, TExpTree right, std::uint8_t dataType) {
  TExpTree node = NewNode(enBINARY, op, std::move(text));
  node->DataType = dataType;
  node->LeftOperand = left.release();
  node->RightOperand = right.release();
  return node;
}

// The push comes before the release: when the vector fails to grow, `argument` still owns the
// token.
void AppendArgument(TExpToken& node, TExpTree argument) {
  node.Arguments.push_back(argument.get());
  argument.release();
}

// Stores a fixed-size value as its raw bytes. SetDataSize runs first because it makes the buffer
// large enough for the copy; an int32 gives DataSize 4, a double 8.
template <class T>
void SetValue(TExpToken& token, std::uint8_t dataType, T value) {
  token.DataType = dataType;
  token.SetDataSize(sizeof(T));
  std::memcpy(token.ValueBuffer(), &value, sizeof(T));
}

// DataSize counts the closing NUL, so a text of three characters is stored with size 4. An empty
// text has size 1 and is marked null as well.
void SetString(TExpToken& token, std::string_view text) {
  token.DataType = kFieldString;
  token.SetDataSize(static_cast<std::uint32_t>(text.size() + 1));
  if (!text.empty()) std::memcpy(token.ValueBuffer(), text.data(), text.size());
  token.ValueBuffer()[text.size()] = 0;
  token.IsNull = text.empty();
}

// Succeeds only when the number uses up the whole text. from_chars stops at the first foreign
// character, so "12x" yields 12 with result.ptr on the x, and the pointer check is what refuses
// it. Empty and out-of-range texts fail through result.ec.
template <class T>
bool ParseWhole(std::string_view text, T& value) {
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value);
  return result.ec == std::errc() && result.ptr == end;
}

} // namespace

// Counts one level-8 recursion for as long as it runs.
class TExpressionParser::TNestingGuard {
public:
  // Both limits are tested before either counter moves: a constructor that raises gets no
  // destructor call, so counting first would leave the counters too high for the next parse. The
  // depth counter is shared with the chains that TChainDepth counts.
  explicit TNestingGuard(TExpressionParser& parser) : parser_(parser) {
    if (parser_.nesting_ >= kMaxNesting || parser_.depth_ >= kMaxExpressionDepth)
      parser_.RaiseParseError(String("Expression is nested too deeply in ") + parser_.ClauseText.str());
    ++parser_.nesting_;
    ++parser_.depth_;
  }
  ~TNestingGuard() {
    --parser_.nesting_;
    --parser_.depth_;
  }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

private:
  TExpressionParser& parser_;
};

namespace {

// Adds the depth of a left-associative chain while a level runs.
class TChainDepth {
public:
  TChainDepth(int& depth, TExpressionParser& parser, const TShortName& clause)
      : depth_(depth), parser_(parser), clause_(clause) {}
  // Takes back just what this level added, also when an exception unwinds it, so the shared
  // counter returns to its value at entry.
  ~TChainDepth() { depth_ -= added_; }
  TChainDepth(const TChainDepth&) = delete;
  TChainDepth& operator=(const TChainDepth&) = delete;
  // Called before the right operand is read. In "a OR b OR c" each OR pushes the tree built so far
  // one level down, so two calls add 2 while the level runs.
  void Deepen() {
    if (depth_ >= kMaxExpressionDepth)
      parser_.RaiseParseError(String("Expression is nested too deeply in ") + clause_.str());
    ++depth_;
    ++added_;
  }

private:
  int& depth_;
  TExpressionParser& parser_;
  const TShortName& clause_;
  int added_ = 0;
};

} // namespace

void TExpressionParser::Require(char c, std::string_view prefix) {
  if (!CheckToken(c)) RaiseFound(prefix);
  NextToken();
}

void TExpressionParser::RequireSymbol(std::string_view keyword, std::string_view prefix) {
  if (!CheckTokenSymbol(keyword)) RaiseFound(prefix);
  NextToken();
}

void TExpressionParser::RequireOption(TParseOptions options, TParseModifiers modifier) const {
  if (HasParseOption(options, modifier)) return;
  // Indexed by the numeric value of the modifier, so the order must follow TParseModifiers; a new
  // modifier needs its message at the same position.
  static constexpr const char* kMessages[] = {
      "Aggregate functions are not allowed in ", "* (all columns) symbol is not allowed in ",
      "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in ",
      "Parameters are not allowed in ", "Sub-select queries are not allowed in "};
  RaiseParseError(String(kMessages[static_cast<int>(modifier)]) + ClauseText.str());
}

// Lowest precedence. Both operands come from the AND level, and each finished pair becomes the
// left operand of the next OR: "a OR b AND c OR d" becomes ((a OR (b AND c)) OR d).
TExpTree TExpressionParser::ParseExpression1(TParseOptions options) {
  TChainDepth chain(depth_, *this, ClauseText);
  TExpTree left = ParseExpression2(options);
  while (CheckTokenSymbol("OR")) {
    chain.Deepen();
    // The node keeps the keyword as it was written, so the text must be read before NextToken
    // moves on.
    String text = TokenAsString();
    NextToken();
    TExpTree right = ParseExpression2(options);
    left = NewBinary(eoOR, std::move(text), std::move(left), std::move(right), kFieldBoolean);
  }
  return left;
}

// Folds to the left like level 1. The AND inside a BETWEEN does not reach this loop, because
// ParseExtendedPredicate consumes it.
TExpTree TExpressionParser::ParseExpression2(TParseOptions options) {
  TChainDepth chain(depth_, *this, ClauseText);
  TExpTree left = ParseExpression3(options);
  while (CheckTokenSymbol("AND")) {
    chain.Deepen();
    String text = TokenAsString();
    NextToken();
    TExpTree right = ParseExpression3(options);
    left = NewBinary(eoAND, std::move(text), std::move(left), std::move(right), kFieldBoolean);
  }
  return left;
}

// NOT sits between AND and the comparisons: "NOT a = 1 AND b = 2" reads as (NOT (a = 1)) AND (b =
// 2).
TExpTree TExpressionParser::ParseExpression3(TParseOptions options) {
  if (!CheckTokenSymbol("NOT")) return ParseExpression4(options);
  TChainDepth chain(depth_, *this, ClauseText);
  chain.Deepen();
  TExpTree node = NewNode(enUNARY, eoNOT, TokenAsString());
  node->DataType = kFieldBoolean;
  NextToken();
  node->LeftOperand = ParseExpression4(options).release();
  return node;
}

// Reads at most one comparison. There is no loop, so in "a = b = c" the second = is left as the
// current token for the caller. Without an operator the left operand is returned unchanged.
TExpTree TExpressionParser::ParseExpression4(TParseOptions options) {
  TChainDepth chain(depth_, *this, ClauseText);
  TExpTree left = ParseExpression5(options);
  // Counts the comparison node before its right side is parsed; when no operator follows, the
  // destructor simply takes the count back.
  chain.Deepen();
  if (CheckToken('=')) {
    NextToken();
    return NewBinary(eoEQ, "=", std::move(left), ParseExpression5(options), kFieldBoolean);
  }
  if (CheckToken('<')) {
    NextToken();
    TExpOperator op = eoLT;
    String text = "<";
    // The second character of a two-character operator arrives as a token of its own. The text
    // joins them with a blank, so <= gives eoLE with the text "< =".
    if (CheckToken('>') || CheckToken('=')) {
      op = CheckToken('>') ? eoNE : eoLE;
      text += ' ';
      text += TokenAsString();
      NextToken();
    }
    return NewBinary(op, std::move(text), std::move(left), ParseExpression5(options), kFieldBoolean);
  }
  if (CheckToken('>')) {
    NextToken();
    TExpOperator op = eoGT;
    String text = ">";
    if (CheckToken('=')) {
      op = eoGE;
      text += " =";
      NextToken();
    }
    return NewBinary(op, std::move(text), std::move(left), ParseExpression5(options), kFieldBoolean);
  }
  // This NOT follows an operand, as in "a NOT LIKE b"; a leading one was taken by level 3. It
  // stays the current token because ParseExtendedPredicate still needs its text.
  if (CheckTokenSymbol("NOT")) {
    RequireOption(options, pmAllowExtPredicates);
    return ParseExtendedPredicate(options, std::move(left), true);
  }
  if (CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("IN")) {
    RequireOption(options, pmAllowExtPredicates);
    return ParseExtendedPredicate(options, std::move(left), false);
  }
  if (CheckTokenSymbol("IS")) {
    RequireOption(options, pmAllowExtPredicates);
    String text = TokenAsString();
    NextToken();
    // IS NULL has no operator of its own: it becomes eoEQ against a NULL constant, and IS NOT NULL
    // becomes eoNE. The node text tells it from a written = or <>.
    TExpOperator op = eoEQ;
    if (CheckTokenSymbol("NOT")) {
      op = eoNE;
      text += ' ';
      text += TokenAsString();
      NextToken();
    }
    if (!CheckTokenSymbol("NULL"))
      RaiseParseError(String("Unknown or unexpected symbol '") + TokenAsString() + "' found in " + ClauseText.str());
    text += ' ';
    text += TokenAsString();
    NextToken();
    TExpTree null = NewNode(enCONST, eoNOTDEFINED, "NULL");
    null->IsNull = true;
    return NewBinary(op, std::move(text), std::move(left), std::move(null), kFieldBoolean);
  }
  return left;
}

// Entered on NOT when `negated`, otherwise on the predicate keyword. The result is an enEXTBINARY
// node whose first argument is `left`, with the other operands behind it in source order.
TExpTree TExpressionParser::ParseExtendedPredicate(TParseOptions options, TExpTree left, bool negated) {
  String text;
  if (negated) {
    text = TokenAsString() + " ";
    NextToken();
  }
  text += TokenAsString();
  // Moves `left` away, so it may run only once per call. The IN branch does not use it and can
  // still pass `left` on.
  auto newPredicate = [&](TExpOperator op) {
    TExpTree node = NewNode(enEXTBINARY, op, text);
    node->DataType = kFieldBoolean;
    AppendArgument(*node, std::move(left));
    return node;
  };
  if (CheckTokenSymbol("LIKE")) {
    NextToken();
    TExpTree node = newPredicate(negated ? eoNOTLIKE : eoLIKE);
    AppendArgument(*node, ParseExpression5(options));
    return node;
  }
  if (CheckTokenSymbol("BETWEEN")) {
    NextToken();
    TExpTree node = newPredicate(negated ? eoNOTBETWEEN : eoBETWEEN);
    AppendArgument(*node, ParseExpression5(options));
    // The bounds are level-5 expressions, which stop at AND. In "x BETWEEN 1 AND 2 + 3 AND y = 4"
    // the first AND is taken here, the arguments are x, 1 and 2 + 3, and the second AND is left
    // for level 2.
    RequireSymbol("AND", negated ? "Expected AND operator in NOT BETWEEN operator, instead found '"
                                 : "Expected AND operator in BETWEEN operator, instead found '");
    AppendArgument(*node, ParseExpression5(options));
    return node;
  }
  if (CheckTokenSymbol("IN")) return ParseInPredicate(options, std::move(left), std::move(text), negated);
  // Reached when NOT is followed by none of the three keywords.
  RaiseFound("Unknown or unexpected symbol '");
}

// Entered on the IN keyword, with the whole operator text already in `text`. A value list gives
// the arguments left, first value, second value and so on; a sub-select gives exactly two, left
// and an enTUPLE node.
TExpTree TExpressionParser::ParseInPredicate(TParseOptions options, TExpTree left, String text, bool negated) {
  NextToken();
  Require('(', negated ? "Expected left parentheses for NOT IN operator, instead found '"
                       : "Expected left parentheses for IN operator, instead found '");
  auto newPredicate = [&](TExpOperator op) {
    TExpTree node = NewNode(enEXTBINARY, op, text);
    node->DataType = kFieldBoolean;
    AppendArgument(*node, std::move(left));
    return node;
  };
  if (CheckTokenSymbol("SELECT")) {
    RequireOption(options, pmAllowSubSelects);
    if (owner_ == nullptr) RequireOption(0, pmAllowSubSelects); // only a statement can hold a sub-select
    TExpTree node = newPredicate(negated ? eoNOTSUBIN : eoSUBIN);
    TExpTree tuple = NewNode(enTUPLE, eoNOTDEFINED, TokenAsString());
    // The reference is taken before the move and stays valid, since only the ownership moves and
    // not the token. `node` already owns the tuple when the statement parses, so an error there
    // returns it with the rest.
    TExpToken& query = *tuple;
    AppendArgument(*node, std::move(tuple));
    {
      // Nested sub-selects recurse through the statement, outside the level-8 path at this point;
      // the guard counts them against the same limits.
      TNestingGuard nesting(*this);
      owner_->ParseSubSelect(*this, query);
    }
    Require(')', negated ? "Expected right parentheses for NOT IN operator, instead found '"
                         : "Expected right parentheses for IN operator, instead found '");
    return node;
  }
  TExpTree node = newPredicate(negated ? eoNOTIN : eoIN);
  // The first value is parsed without a test, so an empty list raises in level 8 on the closing
  // parenthesis.
  AppendArgument(*node, ParseExpression5(options));
  while (CheckToken(',')) {
    NextToken();
    AppendArgument(*node, ParseExpression5(options));
  }
  Require(')', negated ? "Expected right parentheses after NOT IN operator, instead found '"
                       : "Expected right parentheses after IN operator, instead found '");
  return node;
}

// Sums, differences and concatenations, folded to the left: "a - b + c" is ((a - b) + c).
TExpTree TExpressionParser::ParseExpression5(TParseOptions options) {
  TChainDepth chain(depth_, *this, ClauseText);
  TExpTree left = ParseExpression6(options);
  while (CheckToken('+') || CheckToken('-') || CheckToken('|')) {
    chain.Deepen();
    // Concatenation shares eoADD with the plus sign; the node text, "||" or "+", keeps them apart.
    TExpOperator op = CheckToken('-') ? eoSUB : eoADD;
    String text = TokenAsString();
    if (CheckToken('|')) {
      NextToken();
      if (!CheckToken('|'))
        RaiseFound("Second concatenation symbol '|' expected after first concatentation symbol, instead found '");
      text += "|";
    }
    NextToken();
    TExpTree right = ParseExpression6(options);
    // Read beforehand, because `left` is moved in the call below and the evaluation order of
    // arguments is not fixed. The type comes from the left operand alone; it is 0 for a field, as
    // the parser gives field nodes no type.
    const std::uint8_t dataType = left->DataType;
    left = NewBinary(op, std::move(text), std::move(left), std::move(right), dataType);
  }
  return left;
}

// A * met in this loop follows an operand and means multiplication; where an operand is due, level
// 8 reads it as all columns.
TExpTree TExpressionParser::ParseExpression6(TParseOptions options) {
  TChainDepth chain(depth_, *this, ClauseText);
  TExpTree left = ParseExpression7(options);
  while (CheckToken('*') || CheckToken('/')) {
    chain.Deepen();
    const TExpOperator op = CheckToken('*') ? eoMUL : eoDIV;
    String text = TokenAsString();
    NextToken();
    TExpTree right = ParseExpression7(options);
    const std::uint8_t dataType = left->DataType;
    left = NewBinary(op, std::move(text), std::move(left), std::move(right), dataType);
  }
  return left;
}

// Accepts one sign at most: the operand comes from level 8, which raises on a further + or -. The
// sign stays a node of its own, even above a number, and "-a * b" is (-a) * b.
TExpTree TExpressionParser::ParseExpression7(TParseOptions options) {
  if (!CheckToken('+') && !CheckToken('-')) return ParseExpression8(options);
  TChainDepth chain(depth_, *this, ClauseText);
  chain.Deepen();
  TExpTree node = NewNode(enUNARY, CheckToken('-') ? eoMINUS : eoPLUS, TokenAsString());
  NextToken();
  TExpTree operand = ParseExpression8(options);
  node->DataType = operand->DataType;
  node->LeftOperand = operand.release();
  return node;
}

// Tries the narrowest type first. An integer token that neither integer test accepts goes on to
// the float test, and a float token (kind 7) skips the integer tests.
TExpTree TExpressionParser::ParseConstantNumber() {
  const String text = TokenAsString();
  TExpTree node = NewNode(enCONST, eoNOTDEFINED, text);
  if (tokenKind_ == 6 && IsAnInteger(text)) {
    SetValue(*node, kFieldInteger, static_cast<std::int32_t>(qv::StrToInt(text)));
  } else if (tokenKind_ == 6 && IsALargeInt(text)) {
    SetValue(*node, kFieldLargeInt, qv::StrToInt64(text));
  } else if (IsAFloat(text) && std::isfinite(static_cast<double>(StrToAnsiFloat(text)))) {
    // A value beyond the range of the stored 8-byte float is no valid number, not an infinity.
    SetValue(*node, kFieldFloat, static_cast<double>(StrToAnsiFloat(text)));
  } else {
    RaiseParseError(String("Constant '") + text + "' is not a valid number  in " + ClauseText.str());
  }
  NextToken();
  return node;
}

// Entered on the dot, with the part before it in `qualifier`.
TExpTree TExpressionParser::ParseQualifiedName(TParseOptions options, String qualifier) {
  NextToken();
  if (!TokenIsSymbolOrString() && !CheckToken('*'))
    RaiseFound("Symbol or string expression expected after table correlation name separator '.', instead found '");
  if (CheckToken('*')) RequireOption(options, pmAllowAllFields);
  const String name = TokenAsString();
  // TokenText keeps the qualifier as written, while TableName drops its path and .DAT extension.
  TExpTree node = NewNode(enFIELD, eoNOTDEFINED, qualifier + "." + name);
  node->FieldName = name;
  node->TableName = StripFilePathAndExtension(qualifier, ".DAT");
  NextToken();
  return node;
}

// The clock is read during the parse and stored as a constant, so the tree holds the moment of
// parsing, not of evaluation. Two such keywords in one expression read the clock separately.
TExpTree TExpressionParser::ParseCurrentDateTime(std::string_view keyword) {
  TExpTree node = NewNode(enCONST, eoNOTDEFINED, TokenAsString());
  const qv::TTimeStamp now = qv::DateTimeToTimeStamp(qv::Now());
  if (keyword == "CURRENT_DATE") SetValue(*node, kFieldDate, now.Date);
  else if (keyword == "CURRENT_TIME") SetValue(*node, kFieldTime, now.Time);
  else SetValue(*node, kFieldTimeStamp, qv::TimeStampToMSecs(now));
  NextToken();
  // The empty parentheses are optional: CURRENT_DATE and CURRENT_DATE() give equivalent nodes.
  if (CheckToken('(')) {
    NextToken();
    Require(')', String("Right parentheses expected after first ") + String(keyword) +
                     " function parentheses, instead found '");
  }
  return node;
}

// The order of the tests decides the meaning: built-in calls, then literals and clock keywords,
// and last a column name. A column called TRUE can be reached as [TRUE], which level 8 turns into
// a field without these tests.
TExpTree TExpressionParser::ParseSymbol(TParseOptions options) {
  if (TExpTree call = ParseBuiltinCall(options)) return call;
  if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE")) {
    TExpTree node = NewNode(enCONST, eoNOTDEFINED, TokenAsString());
    SetValue(*node, kFieldBoolean, static_cast<std::uint16_t>(CheckTokenSymbol("TRUE") ? 1 : 0));
    NextToken();
    return node;
  }
  if (CheckTokenSymbol("NULL")) {
    TExpTree node = NewNode(enCONST, eoNOTDEFINED, TokenAsString());
    node->IsNull = true;
    NextToken();
    return node;
  }
  // The whole symbol must match, so CURRENT_TIME does not catch CURRENT_TIMESTAMP.
  for (std::string_view keyword : {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP"})
    if (CheckTokenSymbol(keyword)) return ParseCurrentDateTime(keyword);
  String name = TokenAsString();
  NextToken();
  if (CheckToken('('))
    RaiseParseError(String("Unknown or unexpected function '") + name + "' found in " + ClauseText.str());
  if (CheckToken('.')) return ParseQualifiedName(options, std::move(name));
  TExpTree node = NewNode(enFIELD, eoNOTDEFINED, name);
  node->FieldName = name;
  return node;
}

// Chooses by token kind: kinds 1 to 7 are settled in the switch, while single characters carry
// their own code as kind and are tested after it. Parentheses lead back to level 1, which is why
// nesting is counted here.
TExpTree TExpressionParser::ParseExpression8(TParseOptions options) {
  TNestingGuard nesting(*this);
  switch (tokenKind_) {
  case 6:
  case 7: return ParseConstantNumber();
  case 3:
  case 4: {
    // A quoted text is a constant unless a dot follows, which makes it a table qualifier.
    String text = TokenAsString();
    NextToken();
    if (CheckToken('.')) return ParseQualifiedName(options, std::move(text));
    TExpTree node = NewNode(enCONST, eoNOTDEFINED, text);
    SetString(*node, text);
    return node;
  }
  case 2: {
    String name = TokenAsString();
    NextToken();
    if (CheckToken('.')) return ParseQualifiedName(options, std::move(name));
    TExpTree node = NewNode(enFIELD, eoNOTDEFINED, name);
    node->FieldName = name;
    return node;
  }
  case 5: {
    // Drops the leading #. For #65 the digits are "65" and the value is the bytes 65 and 0, a
    // one-character string. #0 gives two zero bytes and, unlike an empty quoted text, is not
    // marked null.
    const String digits = TokenAsString().substr(1);
    NextToken();
    int code = -1;
    if (!ParseWhole(std::string_view(digits), code) || code < 0 || code > 255)
      RaiseParseError(String("Character constants (#) must be within the range of 0 to 255 in ") +
                      ClauseText.str());
    TExpTree node = NewNode(enCONST, eoNOTDEFINED, digits);
    node->DataType = kFieldString;
    node->SetDataSize(2);
    node->ValueBuffer()[0] = static_cast<std::uint8_t>(code);
    node->ValueBuffer()[1] = 0;
    return node;
  }
  case 1: return ParseSymbol(options);
  default: break;
  }
  // Parentheses leave no node behind; the grouping lives in the shape of the returned tree.
  if (CheckToken('(')) {
    NextToken();
    TExpTree inner = ParseExpression1(options);
    Require(')', "Right parentheses expected, instead found '");
    return inner;
  }
  if (CheckToken('*')) {
    RequireOption(options, pmAllowAllFields);
    TExpTree node = NewNode(enFIELD, eoNOTDEFINED, "*");
    node->FieldName = "*";
    NextToken();
    return node;
  }
  if (CheckToken('?')) {
    RequireOption(options, pmAllowParameters);
    TExpTree node = NewNode(enCONST, eoNOTDEFINED, "?");
    node->IsParameter = true;
    // The statement refers to the token itself, whose address stays the same while the tree around
    // it changes owners.
    if (owner_ != nullptr) owner_->AddParameter(*node);
    NextToken();
    return node;
  }
  // The end of the text also lands here, as kind 0, for example after "a +".
  RaiseParseError(String("Unknown or unexpected symbol '") + TokenAsString() + "' found in " + ClauseText.str());
}

} // namespace novrix
