// The built-in function and aggregate calls of TExpressionParser, read at the operand level.
#include <array>
#include <utility>

#include "engine/expr/exp_parser.h"
#include "engine/support/field_types.h"

namespace novrix {

using enum TExpNodeClass;
using enum TExpOperator;
using enum TParseModifiers;

namespace {

// Ties a keyword to the operator it selects; used where the result type is not set from the table.
struct TKeywordOperator {
  std::string_view Keyword;
  TExpOperator Operator;
};

constexpr std::array kAggregates{TKeywordOperator{"SUM", eoSUM},     TKeywordOperator{"RUNSUM", eoRUNSUM},
                                 TKeywordOperator{"AVG", eoAVG},     TKeywordOperator{"MIN", eoMIN},
                                 TKeywordOperator{"MAX", eoMAX},     TKeywordOperator{"COUNT", eoCOUNT}};

constexpr std::array kTrimModes{TKeywordOperator{"LEADING", eoTRIMLEADING},
                                TKeywordOperator{"TRAILING", eoTRIMTRAILING},
                                TKeywordOperator{"BOTH", eoTRIMBOTH}};

constexpr std::array kExtractParts{
    TKeywordOperator{"YEAR", eoEXTRACTYEAR},           TKeywordOperator{"MONTH", eoEXTRACTMONTH},
    TKeywordOperator{"WEEK", eoEXTRACTWEEK},           TKeywordOperator{"DAY", eoEXTRACTDAY},
    TKeywordOperator{"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, TKeywordOperator{"DAYOFYEAR", eoEXTRACTDAYOFYEAR},
    TKeywordOperator{"HOUR", eoEXTRACTHOUR},           TKeywordOperator{"MINUTE", eoEXTRACTMINUTE},
    TKeywordOperator{"SECOND", eoEXTRACTSECOND}};

// A call keyword, its operator and the type the parser gives the call.
struct TSingleCall {
  std::string_view Keyword;
  TExpOperator Operator;
  std::uint8_t DataType;
};

// ABS has kFieldNone, so the parser leaves its type open instead of fixing it by the keyword.
constexpr std::array kSingleCalls{
    TSingleCall{"UPPER", eoUPPER, kFieldString}, TSingleCall{"LOWER", eoLOWER, kFieldString},
    TSingleCall{"LENGTH", eoLENGTH, kFieldInteger}, TSingleCall{"ABS", eoABS, kFieldNone},
    TSingleCall{"LASTAUTOINC", eoLASTAUTOINC, kFieldInteger},
    TSingleCall{"IDENT_CURRENT", eoIDENTCURRENT, kFieldInteger}};

// Calls of the form KEYWORD ( a IN b ).
constexpr std::array kInCalls{TSingleCall{"POS", eoPOS, kFieldInteger},
                              TSingleCall{"OCCURS", eoOCCURS, kFieldInteger},
                              TSingleCall{"TEXTSEARCH", eoTEXTSEARCH, kFieldBoolean},
                              TSingleCall{"TEXTOCCURS", eoTEXTOCCURS, kFieldWord}};

// Hands the argument over to the node. The push comes before the release: if push_back throws,
// `argument` still owns the tree and frees it, whereas releasing first would leak it.
void AppendArgument(TExpToken& node, TExpTree argument) {
  node.Arguments.push_back(argument.get());
  argument.release();
}

// Joins up to three parts into one text; the third may be left out.
String Concat(std::string_view a, std::string_view b, std::string_view c = {}) {
  String text(a);
  text += b;
  text += c;
  return text;
}

} // namespace

// Tries the call keywords group by group and returns the finished node of the first match. An
// empty result means that the current token starts no built-in call; no token has been consumed
// then, so the caller can read it as something else. Once a keyword has matched, the call must be
// complete, and a missing parenthesis or keyword is reported as an error with the token found
// instead.
TExpTree TExpressionParser::ParseBuiltinCall(TParseOptions options) {
  if (tokenKind_ != 1) return {};
  // Starts a call node and moves past the keyword and its left parenthesis. The token text is
  // taken before NextToken, which replaces the current token.
  auto open = [&](TExpOperator op, std::string_view keyword, std::uint8_t dataType) {
    TExpTree node = GetNewExpTokenInstance();
    node->TokenText = TokenAsString();
    NextToken();
    Require('(', Concat("Left parentheses expected after ", keyword, " keyword, instead found '"));
    node->NodeClass = enFUNC;
    node->Operator = op;
    node->DataType = dataType;
    return node;
  };
  // Differs from closeMany in the wording of the error alone, "argument" against "arguments". The
  // texts end in an open quote, after which the token found is put.
  auto closeOne = [&](std::string_view keyword) {
    Require(')', Concat("Right parentheses expected after ", keyword, " function argument, instead found '"));
  };
  auto closeMany = [&](std::string_view keyword) {
    Require(')', Concat("Right parentheses expected after ", keyword, " function arguments, instead found '"));
  };

  // Aggregates are accepted where the caller's options allow them, which is checked before the
  // keyword is consumed. They do not go through `open`, because their messages quote the name as
  // written in the expression, and no data type is set here.
  for (const auto& [keyword, op] : kAggregates) {
    if (!CheckTokenSymbol(keyword)) continue;
    RequireOption(options, pmAllowAggregates);
    const String name = TokenAsString();
    TExpTree node = GetNewExpTokenInstance();
    node->TokenText = name;
    node->NodeClass = enFUNC;
    node->Operator = op;
    NextToken();
    Require('(', Concat("Left parentheses expected after aggregate function '", name, "', instead found '"));
    AppendArgument(*node, ParseExpression5(options));
    Require(')', Concat("Right parentheses expected after aggregate ", name, " function argument, instead found '"));
    return node;
  }
  for (const auto& [keyword, op, dataType] : kSingleCalls) {
    if (!CheckTokenSymbol(keyword)) continue;
    TExpTree node = open(op, keyword, dataType);
    // These two calls read their argument with ParseExpression8, the others with ParseExpression5.
    const bool table = op == eoLASTAUTOINC || op == eoIDENTCURRENT;
    AppendArgument(*node, table ? ParseExpression8(options) : ParseExpression5(options));
    closeOne(keyword);
    return node;
  }
  // POS('a' IN Name) becomes an eoPOS node of integer type with two arguments, 'a' and then Name.
  // The text search calls differ in reading the second argument with ParseExpression8 and in the
  // wording of the closing error.
  for (const auto& [keyword, op, dataType] : kInCalls) {
    if (!CheckTokenSymbol(keyword)) continue;
    TExpTree node = open(op, keyword, dataType);
    const bool textSearch = op == eoTEXTSEARCH || op == eoTEXTOCCURS;
    AppendArgument(*node, ParseExpression5(options));
    RequireSymbol("IN", Concat("IN keyword expected after first ", keyword, " function argument, instead found '"));
    AppendArgument(*node, textSearch ? ParseExpression8(options) : ParseExpression5(options));
    if (textSearch) closeOne(keyword);
    else closeMany(keyword);
    return node;
  }
  // SUBSTRING(Name FROM 2 FOR 3) gives three arguments in that order. The FOR part may be left
  // out, and the node then has two, so code that uses the node must look at the argument count.
  if (CheckTokenSymbol("SUBSTRING")) {
    TExpTree node = open(eoSUBSTRING, "SUBSTRING", kFieldString);
    AppendArgument(*node, ParseExpression5(options));
    RequireSymbol("FROM", "FROM keyword expected after first SUBSTRING function argument, instead found '");
    AppendArgument(*node, ParseExpression5(options));
    if (CheckTokenSymbol("FOR")) {
      NextToken();
      AppendArgument(*node, ParseExpression5(options));
    }
    closeMany("SUBSTRING");
    return node;
  }
  // Arguments are stored as written: REPLACE(a WITH b IN c) gives a, b, c, so the operand after IN
  // comes last.
  if (CheckTokenSymbol("REPLACE")) {
    TExpTree node = open(eoREPLACE, "REPLACE", kFieldString);
    AppendArgument(*node, ParseExpression5(options));
    RequireSymbol("WITH", "WITH keyword expected after first REPLACE function argument, instead found '");
    AppendArgument(*node, ParseExpression5(options));
    RequireSymbol("IN", "IN keyword expected after second REPLACE function argument, instead found '");
    AppendArgument(*node, ParseExpression5(options));
    closeMany("REPLACE");
    return node;
  }
  // The type after AS does not become an argument appended here; ParseDataTypeExpression receives
  // the node itself, which starts without a type.
  if (CheckTokenSymbol("CAST")) {
    TExpTree node = open(eoCAST, "CAST", kFieldNone);
    node->SetArgumentExpToken(0, ParseExpression5(options).release());
    RequireSymbol("AS", "AS keyword expected after first CAST function argument, instead found '");
    ParseDataTypeExpression(*node, options, false);
    closeMany("CAST");
    return node;
  }
  // The operator depends on the next keyword, so the node opens with eoNOTDEFINED and is completed
  // below. The mode is required: TRIM(LEADING 'x' FROM Name) gives eoTRIMLEADING with the
  // arguments 'x' and Name.
  if (CheckTokenSymbol("TRIM")) {
    TExpTree node = open(eoNOTDEFINED, "TRIM", kFieldString);
    const TKeywordOperator* mode = nullptr;
    for (const auto& candidate : kTrimModes)
      if (CheckTokenSymbol(candidate.Keyword)) mode = &candidate;
    // Relies on RaiseFound not returning, since `mode` is dereferenced on the next line.
    if (mode == nullptr) RaiseFound("LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found '");
    node->Operator = mode->Operator;
    NextToken();
    AppendArgument(*node, ParseExpression8(options));
    RequireSymbol("FROM", "FROM keyword expected after second TRIM function argument, instead found '");
    AppendArgument(*node, ParseExpression5(options));
    closeMany("TRIM");
    return node;
  }
  // The part is kept in the operator and not as an argument: EXTRACT(YEAR FROM d) gives
  // eoEXTRACTYEAR with d as its one argument.
  if (CheckTokenSymbol("EXTRACT")) {
    TExpTree node = open(eoNOTDEFINED, "EXTRACT", kFieldInteger);
    const TKeywordOperator* part = nullptr;
    for (const auto& candidate : kExtractParts)
      if (CheckTokenSymbol(candidate.Keyword)) part = &candidate;
    if (part == nullptr)
      RaiseFound("YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after "
                 "EXTRACT keyword, instead found '");
    node->Operator = part->Operator;
    NextToken();
    RequireSymbol("FROM", "FROM keyword expected after second EXTRACT function argument, instead found '");
    AppendArgument(*node, ParseExpression5(options));
    closeMany("EXTRACT");
    return node;
  }
  if (CheckTokenSymbol("ROUND")) {
    TExpTree node = open(eoROUND, "ROUND", kFieldNone);
    TExpTree value = ParseExpression5(options);
    // The call takes type, size and decimals from its first argument. They must be copied before
    // the move below, which leaves `value` empty.
    node->DataType = value->DataType;
    node->SetDataSize(value->DataSize);
    node->Decimals = value->Decimals;
    AppendArgument(*node, std::move(value));
    // The TO part is optional: ROUND(x) has one argument, ROUND(x TO 2) has two.
    if (CheckTokenSymbol("TO")) {
      NextToken();
      AppendArgument(*node, ParseExpression8(options));
    }
    closeMany("ROUND");
    return node;
  }
  for (std::string_view keyword : {"IF", "IFNULL"}) {
    if (!CheckTokenSymbol(keyword)) continue;
    const bool isIf = keyword == "IF";
    TExpTree node = open(isIf ? eoIF : eoIFNULL, keyword, kFieldNone);
    // Extended predicates are added for the condition of IF alone; its two result arguments, and
    // all of IFNULL, keep the caller's options.
    const TParseOptions conditionOptions =
        isIf ? static_cast<TParseOptions>(options | ParseOption(pmAllowExtPredicates)) : options;
    AppendArgument(*node, ParseExpression1(conditionOptions));
    // Each separator is checked on its own, so keyword and comma may be mixed: IF(a THEN b, c)
    // parses like IF(a, b, c).
    if (!CheckTokenSymbol("THEN") && !CheckToken(','))
      RaiseFound(Concat("THEN keyword or comma expected after first ", keyword, " function argument, instead found '"));
    NextToken();
    AppendArgument(*node, ParseExpression5(options));
    if (!CheckTokenSymbol("ELSE") && !CheckToken(','))
      RaiseFound(Concat("ELSE keyword or comma expected after second ", keyword, " function argument, instead found '"));
    NextToken();
    AppendArgument(*node, ParseExpression5(options));
    closeMany(keyword);
    return node;
  }
  // Takes one or more arguments and keeps their order; COALESCE(a) is accepted too, while an empty
  // list goes to ParseExpression5 as a missing operand.
  if (CheckTokenSymbol("COALESCE")) {
    TExpTree node = open(eoCOALESCE, "COALESCE", kFieldNone);
    AppendArgument(*node, ParseExpression5(options));
    while (CheckToken(',')) {
      NextToken();
      AppendArgument(*node, ParseExpression5(options));
    }
    Require(')', "Expected right parentheses after COALESCE expression arguments, instead found '");
    return node;
  }
  return {};
}

} // namespace novrix
