/*
 * Builds a new filter tree from an expression tree and leaves the source tree unchanged. The
 * builder walks down from the root, copies each node and rebuilds its children; where a
 * comparison's right side, a list item, a pattern or a function argument holds no column, it is
 * evaluated to a constant instead. Such a constant is then fitted to the type of the side it
 * meets, which can change the operator or turn the whole comparison into TRUE or FALSE. Last, text
 * comparisons with a trailing wildcard become compare nodes with a length. The constant conversion
 * and the wildcard and operator helpers at the end can also be called on their own.
 */
#include "engine/expr/filter_build.h"

#include <array>
#include <cmath>
#include <limits>

#include "engine/expr/exp_values.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/token_tree.h"
#include "engine/support/field_types.h"
#include "engine/support/field_values.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"

namespace novrix {

using enum TExpNodeClass;
using enum TExpOperator;
using qv::Extended;

namespace {

constexpr double kMSecsPerDay = qv::MSecsPerDay;
// Largest whole number that still fits a 64-bit integer when counted in units of 1/10000, the
// scale used for BCD values here.
constexpr std::int64_t kMaxCurrencyWhole = 922337203685477;

// Relies on the comparison operators being declared next to each other in TExpOperator, from eoEQ
// to eoLE.
bool IsComparison(TExpOperator op) { return op >= eoEQ && op <= eoLE; }

// Bytes a converted constant takes in the given type. Types that no conversion here produces may
// answer 0.
std::uint32_t NaturalSize(std::uint8_t type) {
  switch (type) {
  case kFieldBoolean:
  case kFieldSmallInt:
  case kFieldWord: return 2;
  case kFieldInteger:
  case kFieldDate:
  case kFieldTime: return 4;
  case kFieldFloat:
  case kFieldTimeStamp:
  case kFieldLargeInt: return 8;
  case kFieldBCD: return sizeof(qv::TBcd);
  default: return 0;
  }
}

// How a folded constant meets the type of the side it is compared with.
enum class TFitKind {
  Convert,   // the type holds the value exactly
  KeepType,  // no exact form: the constant keeps its own type
  LessEqual, // "< v" and "<= v" become "<= Bound"
  GreaterEqual,
  AlwaysFalse,
  AlwaysTrue
};
struct TFit {
  TFitKind Kind = TFitKind::KeepType;
  // Has a meaning only with LessEqual and GreaterEqual, and then lies within the range of the
  // target type.
  std::int64_t Bound = 0;
};

// The range of an integer-like target type.
bool WholeRange(std::uint8_t type, Extended& low, Extended& high) {
  switch (type) {
  case kFieldSmallInt: low = -32768.0L; high = 32767.0L; return true;
  case kFieldWord: low = 0.0L; high = 65535.0L; return true;
  case kFieldInteger:
  case kFieldDate: low = -2147483648.0L; high = 2147483647.0L; return true;
  case kFieldLargeInt: low = -9223372036854775808.0L; high = 9223372036854775807.0L; return true;
  default: return false;
  }
}

// The source value as floor and ceiling in the target's whole units (days for a date target); false when it has none.
bool WholeBounds(const TExpToken& c, std::uint8_t targetType, Extended& floorValue, Extended& ceilValue) {
  // A date target accepts only timestamps. Other constants have no bounds in days, so Fit leaves
  // them in their own type.
  if (targetType == kFieldDate) {
    if (c.DataType != kFieldTimeStamp) return false;
    const double stamp = GetDoubleValue(c);
    if (!std::isfinite(stamp)) return false;
    // The division may round across a day boundary, so the two loops move the day until day *
    // kMSecsPerDay <= stamp < (day + 1) * kMSecsPerDay holds.
    double day = std::floor(stamp / kMSecsPerDay);
    while (day * kMSecsPerDay > stamp) day -= 1;
    while ((day + 1) * kMSecsPerDay <= stamp) day += 1;
    floorValue = day;
    // Midnight is a whole day, so floor and ceiling agree. Any later time of the day gives the
    // next day as ceiling.
    ceilValue = day * kMSecsPerDay == stamp ? day : day + 1;
    return true;
  }
  if (IsIntegerType(c.DataType)) {
    floorValue = ceilValue = static_cast<Extended>(GetIntegerValue(c));
    return true;
  }
  if (c.DataType == kFieldFloat) {
    const double value = GetDoubleValue(c);
    if (!std::isfinite(value)) return false;
    floorValue = std::floor(static_cast<Extended>(value));
    ceilValue = std::ceil(static_cast<Extended>(value));
    return true;
  }
  if (c.DataType == kFieldBCD) {
    const std::int64_t units = GetBcdUnits(c);
    std::int64_t whole = units / 10000;
    const bool exact = units % 10000 == 0;
    // Integer division cuts toward zero, so a negative fraction needs one step down: -1.5 is
    // -15000 units, the division gives -1, and the floor becomes -2 with ceiling -1.
    if (!exact && units < 0) --whole;
    floorValue = static_cast<Extended>(whole);
    ceilValue = exact ? floorValue : floorValue + 1;
    return true;
  }
  return false;
}

// Whether the constant survives the trip to double and back. 9007199254740993 (2^53 + 1) does not,
// and neither does the BCD value 0.1, while 0.5 does.
bool FloatExact(const TExpToken& c) {
  if (IsIntegerType(c.DataType)) {
    const std::int64_t value = GetIntegerValue(c);
    return static_cast<Extended>(static_cast<double>(value)) == static_cast<Extended>(value);
  }
  if (c.DataType == kFieldBCD) {
    const auto units = static_cast<Extended>(GetBcdUnits(c));
    return static_cast<Extended>(static_cast<double>(units / 10000.0L)) * 10000.0L == units;
  }
  return false;
}

// Whether the constant can be held with the given number of decimals, of which at most four count.
// A BCD constant never gets here, since NeedsConversion skips equal types.
bool BcdExact(const TExpToken& c, std::uint8_t decimals) {
  Extended units = 0;
  if (IsIntegerType(c.DataType)) {
    const std::int64_t value = GetIntegerValue(c);
    return value >= -kMaxCurrencyWhole && value <= kMaxCurrencyWhole;
  }
  if (c.DataType != kFieldFloat) return false;
  units = static_cast<Extended>(GetDoubleValue(c)) * 10000.0L; // exact: 53 + 10 bits
  // The limit keeps the cast to a 64-bit integer below within range, and the floor test rejects
  // values with more than four decimals.
  if (!std::isfinite(units) || std::floor(units) != units || std::fabs(units) > 9.2e18L) return false;
  const auto whole = static_cast<std::int64_t>(units);
  std::int64_t step = 1;
  // With 2 decimals step becomes 100: 1.25 is 12500 units and passes, 1.125 is 11250 units and
  // leaves 50, so it fails.
  for (int i = std::min<int>(decimals, 4); i < 4; ++i) step *= 10;
  return whole % step == 0;
}

// How the constant `c` fits the type of `target` under `op` (eoNOTDEFINED: no comparison to rewrite).
TFit Fit(const TExpToken& c, const TExpToken& target, TExpOperator op) {
  const std::uint8_t type = target.DataType;
  // Float, BCD and timestamp targets have no bound rewriting: the constant either converts exactly
  // or keeps its own type.
  if (type == kFieldFloat) return {FloatExact(c) ? TFitKind::Convert : TFitKind::KeepType};
  if (type == kFieldBCD) return {BcdExact(c, target.Decimals) ? TFitKind::Convert : TFitKind::KeepType};
  if (type == kFieldTimeStamp) return {c.DataType == kFieldDate ? TFitKind::Convert : TFitKind::KeepType};
  Extended low = 0;
  Extended high = 0;
  Extended floorValue = 0;
  Extended ceilValue = 0;
  if (!WholeRange(type, low, high) || !WholeBounds(c, type, floorValue, ceilValue)) return {};
  // An exact value within range needs no rewriting, so the operator stays. Everything below deals
  // with a value that has a fraction or lies outside the range.
  if (floorValue == ceilValue && floorValue >= low && floorValue <= high) return {TFitKind::Convert};
  switch (op) {
  // No value of the target type can equal such a constant, as with an integer column and 2.5.
  case eoEQ: return {TFitKind::AlwaysFalse};
  case eoNE: return {TFitKind::AlwaysTrue};
  case eoLT:
  case eoLE:
    // For an integer-like column x, "x < 2.5" and "x <= 2.5" both become "x <= 2". A smallint
    // compared with 40000 gets the bound 32767, which also keeps the cast in range; with -40000 no
    // value is small enough.
    if (floorValue >= high) return {TFitKind::LessEqual, static_cast<std::int64_t>(high)};
    if (floorValue < low) return {TFitKind::AlwaysFalse};
    return {TFitKind::LessEqual, static_cast<std::int64_t>(floorValue)};
  case eoGT:
  case eoGE:
    // The mirror case uses the ceiling: "x > 2.5" and "x >= 2.5" become "x >= 3".
    if (ceilValue <= low) return {TFitKind::GreaterEqual, static_cast<std::int64_t>(low)};
    if (ceilValue > high) return {TFitKind::AlwaysFalse};
    return {TFitKind::GreaterEqual, static_cast<std::int64_t>(ceilValue)};
  default: return {};
  }
}

// Gives the constant the target's type, size and scale and the converted value.
void ConvertTo(TExpToken& c, const TExpToken& target) {
  std::array<std::uint8_t, 255> buffer{};
  // The conversion reads the constant's old type and bytes, so it must run before the type is
  // changed and the value resized, and it needs a buffer of its own. If it fails, the constant
  // stays as it was.
  if (!ConvertConstant(c, c.Value(), target, buffer)) return;
  c.DataType = target.DataType;
  c.SubType = target.SubType;
  c.Decimals = target.Decimals;
  const auto value = SizeValue(c, NaturalSize(target.DataType));
  std::copy_n(buffer.begin(), value.size(), value.begin());
}

TExpResult Evaluate(const TExpToken& expression, const TFilterBuildOptions& o) {
  TEvaluateContext context;
  context.FieldCallback = o.FieldCallback;
  context.LanguageID = o.LanguageID;
  context.SortID = o.SortID;
  return EvaluateExpressionToken(expression, context);
}

// Nulls, text and constants already of the target's type are left alone. BCD constants are
// therefore not rescaled to the target's decimals.
bool NeedsConversion(const TExpToken& c, const TExpToken& target) {
  return !c.IsNull && !IsTextType(c.DataType) && c.DataType != target.DataType;
}

// Evaluates a column-free expression and converts the result only if the type of typeToken holds
// it exactly. With no comparison operator to adjust, 2.5 against an integer stays a float.
TExpTree Fold(const TExpToken& typeToken, const TExpToken& expression, const TFilterBuildOptions& o) {
  TExpResult c = Evaluate(expression, o);
  if (NeedsConversion(*c, typeToken) && Fit(*c, typeToken, eoNOTDEFINED).Kind == TFitKind::Convert)
    ConvertTo(*c, typeToken);
  return TExpTree(c.release());
}

const TExpToken& Operand(const TExpToken* token) {
  if (token == nullptr) throw qv::EInvalidArgument("Malformed expression tree: an operand is missing");
  return *token;
}

// The argument is released only after push_back has succeeded, so a throw there still leaves it
// with an owner.
void Append(TExpToken& node, TExpTree argument) {
  node.Arguments.push_back(argument.get());
  argument.release();
}

// Removes the trailing run of `wildcard` from the string constant and answers the remaining length.
std::uint32_t StripTrailing(TExpToken& constant, char wildcard) {
  // Works on a copy, because resizing the value below may disturb the text that the view points
  // to.
  String text(GetTextValue(constant));
  while (!text.empty() && text.back() == wildcard) text.pop_back();
  SizeValue(constant, static_cast<std::uint32_t>(text.size() + 1));
  SetTextValue(constant, text);
  return static_cast<std::uint32_t>(text.size());
}

bool PairsCaseInsensitive(const TExpToken* left, const TExpToken* right) {
  return IsCaseInsensitiveField(left) && IsCaseInsensitiveToken(right) && left->Operator == right->Operator;
}

class TBuilder {
public:
  explicit TBuilder(const TFilterBuildOptions& options) : o_(options) {}

  // Returns a new tree that the caller owns. Column-free operands of unary and non-comparison
  // binary nodes are rebuilt node by node, not evaluated.
  TExpTree Build(const TExpToken& t) {
    TExpTree n = GetNewExpTokenInstance();
    n->Copy(t);
    // Copy may have brought over the source's child links. They are dropped without being freed,
    // since those children belong to the source tree.
    n->Arguments.clear();
    n->LeftOperand = nullptr;
    n->RightOperand = nullptr;
    switch (t.NodeClass) {
    case enUNARY: n->LeftOperand = Build(Operand(t.LeftOperand)).release(); break;
    case enBINARY:
      if (IsComparison(t.Operator)) {
        Comparison(t, *n);
      } else {
        n->LeftOperand = Build(Operand(t.LeftOperand)).release();
        n->RightOperand = Build(Operand(t.RightOperand)).release();
      }
      break;
    case enFUNC:
      // Each argument serves as its own type token, so a folded argument returns to the type its
      // node had if evaluation gave another one that converts exactly.
      for (const TExpToken* argument : t.Arguments) Append(*n, BuildOrFold(Operand(argument), Operand(argument)));
      break;
    case enEXTBINARY: Extended(t, *n); break;
    default: break;
    }
    return n;
  }

private:
  TExpTree BuildOrFold(const TExpToken& typeToken, const TExpToken& expression) {
    return ContainsFields(&expression) ? Build(expression) : Fold(typeToken, expression, o_);
  }

  // Only the right side is folded and fitted to the left side's type. A constant on the left is
  // just rebuilt.
  void Comparison(const TExpToken& t, TExpToken& n) {
    const TExpToken& left = Operand(t.LeftOperand);
    const TExpToken& right = Operand(t.RightOperand);
    if (PairsCaseInsensitive(&left, &right)) n.CaseInsensitive = true;
    n.LeftOperand = Build(left).release();
    if (ContainsFields(&right)) {
      n.RightOperand = Build(right).release();
    } else {
      TExpResult c = Evaluate(right, o_);
      if (NeedsConversion(*c, left)) {
        const TFit fit = Fit(*c, left, t.Operator);
        switch (fit.Kind) {
        case TFitKind::Convert: ConvertTo(*c, left); break;
        case TFitKind::KeepType: break;
        case TFitKind::LessEqual:
        case TFitKind::GreaterEqual:
          // Operator and constant change together: "x < 2.5" turns into "x <= 2" with 2 in the
          // column's type. Changing only one of them would alter which rows match.
          n.Operator = fit.Kind == TFitKind::LessEqual ? eoLE : eoGE;
          c->DataType = left.DataType;
          c->SubType = left.SubType;
          c->Decimals = 0;
          SetIntegerValue(*c, fit.Bound);
          break;
        case TFitKind::AlwaysFalse:
        // Leaves before the right operand is attached, so the evaluated constant is freed by its
        // holder and PartialCompare never sees the node.
        case TFitKind::AlwaysTrue: return BecomeConstant(n, fit.Kind == TFitKind::AlwaysTrue);
        }
      }
      n.RightOperand = c.release();
    }
    PartialCompare(n);
  }

  static void BecomeConstant(TExpToken& n, bool value) {
    // The left side is already built at this point and a constant node has no operands, so it is
    // freed here.
    FreeExpressionTokens(n.LeftOperand);
    n.NodeClass = enCONST;
    n.Operator = eoNOTDEFINED;
    n.TokenText = value ? "TRUE" : "FALSE";
    n.CaseInsensitive = false;
    n.DataType = kFieldBoolean;
    n.SubType = kSubTypeNone;
    n.Decimals = 0;
    SetBooleanValue(n, value);
  }

  // = and <> against a text constant ending in "*" (or under the case-insensitive option) compare leading characters.
  void PartialCompare(TExpToken& n) const {
    if (n.Operator != eoEQ && n.Operator != eoNE) return;
    TExpToken* c = n.RightOperand;
    if (c == nullptr || c->NodeClass != enCONST || c->DataType != kFieldString) return;
    // "abc*" qualifies through its ending. Under the case-insensitive option a text without a star
    // becomes a compare node too.
    if (!EndsWithWildCard(GetTextValue(*c), "*") && !o_.CaseInsensitive) return;
    n.NodeClass = enCOMPARE;
    n.CaseInsensitive = o_.CaseInsensitive;
    // With partial comparison switched off the star stays in the text as an ordinary character.
    if (o_.NoPartialCompare) {
      n.CompareLength = 0;
    } else if (!GetTextValue(*c).empty() && GetTextValue(*c).back() == '*') {
      // "abc*" becomes the text "abc" with a compare length of 3.
      n.CompareLength = StripTrailing(*c, '*');
    }
  }

  void Extended(const TExpToken& t, TExpToken& n) {
    const TExpToken& value = Operand(t.GetArgumentExpToken(0));
    switch (t.Operator) {
    case eoLIKE:
    case eoNOTLIKE: {
      const TExpToken& pattern = Operand(t.GetArgumentExpToken(1));
      if (PairsCaseInsensitive(&value, &pattern)) n.CaseInsensitive = true;
      Append(n, Build(value));
      Append(n, BuildOrFold(value, pattern));
      TExpToken& folded = *n.Arguments[1];
      const std::string_view text = GetTextValue(folded);
      // LIKE "abc%" needs no pattern matching and becomes an equality over the first 3 characters,
      // NOT LIKE an inequality. Patterns such as "%abc%", "a%c%" or "a_c%" stay as they are.
      if (folded.NodeClass == enCONST && folded.DataType == kFieldString && EndsWithWildCard(text, "%") &&
          text.find('_') == std::string_view::npos) {
        n.NodeClass = enCOMPARE;
        n.Operator = t.Operator == eoLIKE ? eoEQ : eoNE;
        n.LeftOperand = n.Arguments[0];
        n.RightOperand = n.Arguments[1];
        // The operands now own the two nodes, so the list is emptied without freeing them.
        n.Arguments.clear();
        n.CompareLength = StripTrailing(folded, '%');
      }
      break;
    }
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN: {
      // A single item that does not pair with the value makes the whole node case-sensitive,
      // because the flag belongs to the node and not to the item.
      bool caseInsensitive = true;
      for (std::size_t i = 1; i < t.Arguments.size(); ++i)
        caseInsensitive = caseInsensitive && PairsCaseInsensitive(&value, t.Arguments[i]);
      n.CaseInsensitive = caseInsensitive;
      Append(n, Build(value));
      // Each item is fitted by itself: in a list for an integer column, 1.0 becomes an integer
      // while 2.5 stays a float.
      for (std::size_t i = 1; i < t.Arguments.size(); ++i) Append(n, BuildOrFold(value, Operand(t.Arguments[i])));
      break;
    }
    default:
      for (const TExpToken* argument : t.Arguments) Append(n, Build(Operand(argument)));
      break;
    }
  }

  const TFilterBuildOptions& o_;
};

// The source value in the forms the conversions read.
struct TSourceValue {
  std::uint8_t Type;
  std::span<const std::uint8_t> Bytes;
  // Fractions are cut toward zero. Types without a case of their own are read as 32-bit integers.
  std::int64_t Whole() const {
    switch (Type) {
    case kFieldSmallInt: return LoadValue<std::int16_t>(Bytes);
    case kFieldWord: return LoadValue<std::uint16_t>(Bytes);
    case kFieldLargeInt: return LoadValue<std::int64_t>(Bytes);
    case kFieldFloat: return TruncateFloat(LoadValue<double>(Bytes));
    case kFieldBCD: return qv::TBCDToCurr(LoadValue<qv::TBcd>(Bytes)).Units() / 10000;
    default: return LoadValue<std::int32_t>(Bytes);
    }
  }
  Extended Real() const {
    if (Type == kFieldFloat) return LoadValue<double>(Bytes);
    if (Type == kFieldBCD) return static_cast<Extended>(qv::TBCDToCurr(LoadValue<qv::TBcd>(Bytes)).Units()) / 10000.0L;
    return static_cast<Extended>(Whole());
  }
  // Clamps to the 64-bit range instead of overflowing, and gives 0 for infinities and NaN. The
  // upper limit rounds to 2^63 as a double, so every value that passes both tests can be cast.
  static std::int64_t TruncateFloat(double value) {
    if (!std::isfinite(value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
  }
};

} // namespace

TExpTree BuildNextFilterExpression(const TExpToken& token, const TFilterBuildOptions& options) {
  return TBuilder(options).Build(token);
}

// The result takes the type of typeToken only if that type holds the value exactly, so callers
// must look at the DataType of the returned constant.
TExpTree EvaluateConstant(const TExpToken& typeToken, const TExpToken& expression, TFieldCallback* fieldCallback,
                          std::uint16_t languageID, std::uint16_t sortID) {
  TFilterBuildOptions options;
  options.FieldCallback = fieldCallback;
  options.LanguageID = languageID;
  options.SortID = sortID;
  return Fold(typeToken, expression, options);
}

// Converts raw value bytes between types and returns false, with the destination untouched, for
// pairs or values it cannot convert. It does not look at the source's null flag. Fractions and
// high bits may be lost, so a caller that needs an exact result has to test for that first, as Fit
// does.
bool ConvertConstant(const TExpToken& source, std::span<const std::uint8_t> sourceValue, const TExpToken& destination,
                     std::span<std::uint8_t> destinationValue) {
  const TSourceValue value{source.DataType, sourceValue};
  const bool numeric = IsNumericType(source.DataType);
  switch (destination.DataType) {
  case kFieldSmallInt:
    if (!numeric) return false;
    // Keeps the low 16 bits without a range check: 40000 is stored as -25536.
    StoreValue(destinationValue, static_cast<std::int16_t>(static_cast<std::uint16_t>(value.Whole())));
    return true;
  case kFieldWord:
    if (!numeric) return false;
    StoreValue(destinationValue, static_cast<std::uint16_t>(value.Whole()));
    return true;
  case kFieldInteger:
    if (!numeric) return false;
    StoreValue(destinationValue, static_cast<std::int32_t>(static_cast<std::uint32_t>(value.Whole())));
    return true;
  case kFieldLargeInt:
    if (!numeric) return false;
    StoreValue(destinationValue, value.Whole());
    return true;
  case kFieldFloat:
    if (!numeric) return false;
    StoreValue(destinationValue, static_cast<double>(value.Real()));
    return true;
  case kFieldBCD: {
    if (!numeric || source.DataType == kFieldBCD) return false;
    // Rounds to four decimals: 1.23456 becomes 12346 units, that is 1.2346.
    const Extended units = std::round(value.Real() * 10000.0L);
    // Written as a negated <= so that NaN is rejected as well.
    if (!(std::fabs(units) <= 9223372036854775807.0L)) return false;
    StoreValue(destinationValue,
               qv::CurrToTBCD(qv::Currency::FromUnits(static_cast<std::int64_t>(units)), destination.Decimals));
    return true;
  }
  case kFieldDate: {
    if (source.DataType != kFieldTimeStamp) return false;
    const double stamp = std::round(LoadValue<double>(sourceValue));
    if (!std::isfinite(stamp)) return false;
    // Floor instead of truncation puts times before day 0 on the right day: -1 millisecond belongs
    // to day -1, not day 0.
    StoreValue(destinationValue, static_cast<std::int32_t>(std::floor(stamp / kMSecsPerDay)));
    return true;
  }
  case kFieldTimeStamp:
    if (source.DataType != kFieldDate) return false;
    StoreValue(destinationValue, static_cast<double>(LoadValue<std::int32_t>(sourceValue)) * kMSecsPerDay);
    return true;
  default: return false;
  }
}

// True if the text starts with something else and its first wildcard begins a run that reaches the
// end: "ab*" and "ab**" pass, "*", "*ab*" and "a*b*" do not. Only the first character of wildcard
// counts.
bool EndsWithWildCard(std::string_view text, std::string_view wildcard) {
  if (wildcard.empty() || text.empty() || text.front() == wildcard.front()) return false;
  const std::size_t first = text.find(wildcard.front());
  if (first == std::string_view::npos) return false;
  return text.find_first_not_of(wildcard.front(), first) == std::string_view::npos;
}

// Mirrors the operator for exchanged operands and does not negate it: "a < b" is "b > a". Equality
// and inequality read the same both ways and stay.
void ReverseBinaryOperator(TExpToken& token) {
  switch (token.Operator) {
  case eoGT: token.Operator = eoLT; break;
  case eoLT: token.Operator = eoGT; break;
  case eoGE: token.Operator = eoLE; break;
  case eoLE: token.Operator = eoGE; break;
  default: break;
  }
}

// Operator and operands must change together to keep the meaning: "5 < x" becomes "x > 5".
void ReverseBinaryToken(TExpToken& token) {
  ReverseBinaryOperator(token);
  std::swap(token.LeftOperand, token.RightOperand);
}

} // namespace novrix
