#include "engine/support/expr_check.h"

#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/support/exp_parser.h"
#include "engine/support/field_types.h"
#include "platform/rtl/strings.h"

namespace novrix {

using enum TExpNodeClass;
using enum TParseModifiers;

namespace {

// Indexed by the numeric value of TExpOperator, so the names must stay in the order of the
// enumeration. A name too many does not compile, but one too few leaves an empty name at the end
// without any error.
constexpr std::array<std::string_view, kLastOperator + 1> kOperatorNames{
    "NOTDEFINED", "ISBLANK", "NOTBLANK", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT", "AND", "OR", "TUPLE", "FIELD",
    "CONST", "MINUS", "PLUS", "ADD", "SUB", "MUL", "DIV", "MOD", "REM", "SUM", "RUNSUM", "COUNT", "MIN", "MAX", "AVG",
    "CONT", "UDF", "CONTINUE", "LIKE", "IN", "SUBIN", "LIST", "UPPER", "LOWER", "FUNC", "LISTELEM", "ASSIGN",
    "BETWEEN", "NOTBETWEEN", "NOTLIKE", "NOTIN", "NOTSUBIN", "SUBSTRING", "REPLACE", "POS", "OCCURS", "TRIMLEADING",
    "TRIMTRAILING", "TRIMBOTH", "LENGTH", "CAST", "EXTRACTYEAR", "EXTRACTMONTH", "EXTRACTWEEK", "EXTRACTDAY",
    "EXTRACTDAYOFWEEK", "EXTRACTDAYOFYEAR", "EXTRACTHOUR", "EXTRACTMINUTE", "EXTRACTSECOND", "IF", "COALESCE",
    "IFNULL", "ABS", "ROUND", "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC", "IDENTCURRENT"};

String TypeName(std::uint8_t type) {
  switch (type) {
  case kFieldNone: return "none";
  case kFieldString: return "str";
  case kFieldDate: return "date";
  case kFieldBlob: return "blob";
  case kFieldBoolean: return "bool";
  case kFieldSmallInt: return "i16";
  case kFieldInteger: return "i32";
  case kFieldFloat: return "f64";
  case kFieldBCD: return "bcd";
  case kFieldBytes: return "bytes";
  case kFieldTime: return "time";
  case kFieldTimeStamp: return "ts";
  case kFieldWord: return "u16";
  case kFieldLargeInt: return "i64";
  default: return "t" + qv::IntToStr(static_cast<int>(type));
  }
}

bool IsPlainWordChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '!' ||
         c == '$' || c == '@' || c == '*' || c == '#';
}

// Quotes are added when the text is empty or has a character outside the plain set. ORDERS stays
// bare, while a name with a dot or a space is quoted, so a dot inside a name cannot be taken for
// the one Print puts between table and field.
String Atom(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) plain = plain && IsPlainWordChar(static_cast<unsigned char>(c));
  return plain ? String(text) : "\"" + EscapeCheckText(text, false) + "\"";
}

// Copies the bytes because the token's value need not be aligned for T. A value shorter than T
// reads as zero instead of running past its end.
template <class T>
T Read(const TExpToken& token) {
  T value{};
  const auto bytes = token.Value();
  if (bytes.size() >= sizeof(T)) std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// Without a precision argument to_chars writes the shortest text that reads back as the same
// double, whatever the C locale: 0.1 gives 0.1.
String FloatText(double value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return String(text.data(), result.ptr);
}

String ConstantValue(const TExpToken& token) {
  if (token.IsNull) return "NULL";
  switch (token.DataType) {
  case kFieldString: {
    const auto bytes = token.Value();
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Text ends at the first zero byte. When there is none, find returns npos and min falls back
    // to the full size.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    return "\"" + EscapeCheckText(text, false) + "\"";
  }
  case kFieldBoolean: return Read<std::uint16_t>(token) != 0 ? "TRUE" : "FALSE";
  case kFieldSmallInt: return qv::IntToStr(static_cast<int>(Read<std::int16_t>(token)));
  case kFieldWord: return qv::IntToStr(static_cast<int>(Read<std::uint16_t>(token)));
  case kFieldInteger:
  case kFieldDate:
  case kFieldTime: return qv::IntToStr(Read<std::int32_t>(token));
  case kFieldLargeInt: return qv::IntToStr(Read<std::int64_t>(token));
  case kFieldFloat:
  case kFieldTimeStamp: return FloatText(Read<double>(token));
  // Types without a readable form print their raw bytes in order: 0A FF becomes x0AFF, and an
  // empty value just x.
  default: {
    String hex = "x";
    for (std::uint8_t b : token.Value()) hex += qv::IntToHex(static_cast<int>(b), 2);
    return hex;
  }
  }
}

// A sub-select as the stand-in statement reads it: SELECT column {, column} FROM table [WHERE condition].
struct TCheckQuery {
  std::vector<TExpTree> Columns;
  String Table;
  // Null when the sub-select has no WHERE, and then nothing is printed for it.
  TExpTree Where;
};

// The stand-in for an SQL statement: numbers parameters and reads sub-selects.
class TCheckStatement final : public TExpressionStatement {
public:
  explicit TCheckStatement(TParseOptions options) : options_(options) {}

  // The order of these calls is the numbering: the first token added prints as 1.
  void AddParameter(TExpToken& parameter) override { parameters_.push_back(&parameter); }

  // Starts by stepping past the current token to the first column, and stops on the first token
  // after the table name or the condition, which is left to the caller. An expression inside may
  // hold a sub-select of its own and come back here, so the query is built in a local and stored
  // only when complete.
  void ParseSubSelect(TExpressionParser& parser, TExpToken& node) override {
    TCheckQuery query;
    parser.NextToken();
    query.Columns.push_back(parser.ParseExpression1(options_));
    while (parser.CheckToken(',')) {
      parser.NextToken();
      query.Columns.push_back(parser.ParseExpression1(options_));
    }
    if (!parser.CheckTokenSymbol("FROM"))
      parser.RaiseParseError(String("FROM expected in sub-select, instead found '") + parser.TokenAsString() + "'");
    parser.NextToken();
    if (!parser.TokenIsSymbolOrString())
      parser.RaiseParseError(String("Table name expected in sub-select, instead found '") + parser.TokenAsString() +
                             "'");
    query.Table = parser.TokenAsString();
    parser.NextToken();
    if (parser.CheckTokenSymbol("WHERE")) {
      parser.NextToken();
      query.Where = parser.ParseExpression1(options_);
    }
    queries_[&node] = std::move(query);
  }

  String ParameterNumber(const TExpToken& token) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i)
      if (parameters_[i] == &token) return qv::IntToStr(static_cast<int>(i + 1));
    return "?";
  }
  // The pointer leads into the map and stays valid while other queries are added, as std::map does
  // not move its elements.
  const TCheckQuery* Query(const TExpToken& node) const {
    const auto found = queries_.find(&node);
    return found == queries_.end() ? nullptr : &found->second;
  }

private:
  TParseOptions options_;
  std::vector<const TExpToken*> parameters_;
  std::map<const TExpToken*, TCheckQuery> queries_;
};

class TTreePrinter {
public:
  explicit TTreePrinter(const TCheckStatement* statement) : statement_(statement) {}

  // Walks the tree recursively, each node becoming one bracketed group. An EQ node over the field
  // A and the integer constant 1 prints (EQ (F A) (C i32 1)). A missing operand prints as an
  // underscore, so the other one keeps its visible position.
  String Print(const TExpToken* token) const {
    if (token == nullptr) return "_";
    const std::string_view op = kOperatorNames[static_cast<std::size_t>(token->Operator)];
    switch (token->NodeClass) {
    case enFIELD: {
      String name = token->TableName.empty() ? String() : Atom(token->TableName.view()) + ".";
      return "(F " + name + Atom(token->FieldName.view()) + ")";
    }
    case enCONST:
      // Parameters share the class of constants, so the flag is tested before the value is
      // formatted.
      if (token->IsParameter) return "(P " + (statement_ ? statement_->ParameterNumber(*token) : String("?")) + ")";
      return "(C " + TypeName(token->DataType) + " " + ConstantValue(*token) + ")";
    case enUNARY: return "(" + String(op) + " " + Print(token->LeftOperand) + ")";
    case enBINARY:
      return "(" + String(op) + " " + Print(token->LeftOperand) + " " + Print(token->RightOperand) + ")";
    case enEXTBINARY: return "(" + String(op) + Arguments(*token) + ")";
    case enFUNC: {
      String name(op);
      // The target type is part of what a cast means, yet it is not among the arguments, so it
      // joins the name: a cast to string prints FN CAST:str, followed by a slash and the subtype
      // when that is not 0.
      if (token->Operator == TExpOperator::eoCAST) {
        name += ":" + TypeName(token->DataType);
        if (token->SubType != 0) name += "/" + qv::IntToStr(static_cast<int>(token->SubType));
      }
      return "(FN " + name + Arguments(*token) + ")";
    }
    case enTUPLE: return PrintQuery(*token);
    default:
      return "(N " + qv::IntToStr(static_cast<int>(token->NodeClass)) + " " + String(op) + ")";
    }
  }

private:
  // Each argument brings its own leading space, so an empty list adds nothing before the closing
  // bracket.
  String Arguments(const TExpToken& token) const {
    String text;
    for (const TExpToken* argument : token.Arguments) text += " " + Print(argument);
    return text;
  }

  // A sub-select of the column ID from T prints (Q (F ID) (FROM T)). Without a statement, or for a
  // node it never recorded, only (Q) is printed.
  String PrintQuery(const TExpToken& node) const {
    const TCheckQuery* query = statement_ ? statement_->Query(node) : nullptr;
    if (query == nullptr) return "(Q)";
    String text = "(Q";
    for (const TExpTree& column : query->Columns) text += " " + Print(column.get());
    text += " (FROM " + Atom(query->Table) + ")";
    if (query->Where) text += " (WHERE " + Print(query->Where.get()) + ")";
    return text + ")";
  }

  const TCheckStatement* statement_;
};

// The closing bracket is escaped here because it ends the token's group: without that, a token
// holding one would seem to end early.
String TokenText(const TExpressionParser& parser) {
  return "[" + qv::IntToStr(static_cast<int>(parser.TokenKind())) + ":" +
         EscapeCheckText(parser.TokenAsString(), true) + "]";
}

// Starts from no options, so an empty string allows nothing extra, and a repeated letter has no
// further effect. On false the options may be partly set, and the caller must not use them.
bool ParseOptions(std::string_view letters, TParseOptions& options) {
  options = 0;
  for (char c : letters) {
    switch (c) {
    case 'A': options |= ParseOption(pmAllowAggregates); break;
    case '*': options |= ParseOption(pmAllowAllFields); break;
    case 'E': options |= ParseOption(pmAllowExtPredicates); break;
    case 'P': options |= ParseOption(pmAllowParameters); break;
    case 'S': options |= ParseOption(pmAllowSubSelects); break;
    default: return false;
    }
  }
  return true;
}

// Accepts an empty text or two whole decimal numbers: 9/1 passes, while 9, 9/ and 70000/0 do not.
// Comparing the end pointer rejects trailing characters, as in 9/1x.
bool ValidLanguage(std::string_view text) {
  if (text.empty()) return true;
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  auto number = [](std::string_view digits) {
    unsigned value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size() && value <= 0xFFFF;
  };
  return number(text.substr(0, slash)) && number(text.substr(slash + 1));
}

} // namespace

String EscapeCheckText(std::string_view text, bool escapeBracket) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  String escaped;
  for (char ch : text) {
    // Without the unsigned cast, where char is signed, bytes from 128 up would be negative and
    // index kHex out of range. Byte 233 gives E from the upper four bits and 9 from the lower, so
    // \xE9.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"' || (escapeBracket && c == ']')) {
      escaped += '\\';
      escaped += ch;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c < 32 || c >= 127) {
      escaped += "\\x";
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    } else {
      escaped += ch;
    }
  }
  return escaped;
}

// False means that the request itself was malformed: usageError is set and output is untouched. An
// engine error from the expression is a valid result, reported in output with a return of true.
bool RunExpressionCheck(const TExprCheckRequest& request, String& output, String& usageError) {
  TParseOptions options = 0;
  if (!ParseOptions(request.Opts, options)) {
    usageError = "unknown --opts letter in '" + request.Opts + "'";
    return false;
  }
  if (request.Flags.find_first_not_of("TC-") != String::npos) {
    usageError = "unknown --flags letter in '" + request.Flags + "'";
    return false;
  }
  if (!ValidLanguage(request.Lang)) {
    usageError = "--lang takes LANGUAGE/SORT, two numbers from 0 to 65535";
    return false;
  }
  if (!request.Record.empty() && request.Record != "R0" && request.Record != "R1") {
    usageError = "--record takes R0 or R1";
    return false;
  }
  const bool sql = request.Owner.starts_with("sql:");
  if (!sql && request.Owner != "filter") {
    usageError = "--owner takes filter or sql:CLAUSE";
    return false;
  }
  if (request.Mode != "lex" && request.Mode != "parse") {
    usageError = "unknown mode '" + request.Mode + "'";
    return false;
  }

  // Declared before the parser, which holds a pointer to it, so that it is destroyed after the
  // parser.
  TCheckStatement statement(options);
  TExpressionParser parser(sql ? &statement : nullptr);
  parser.ErrorCode = sql ? NOVRIX_SQLPARSE : NOVRIX_INVALIDFILTER;
  // The four characters of the prefix are cut off: sql:WHERE gives the clause WHERE, and a bare
  // sql: falls back to the general text below.
  parser.ClauseText = sql ? request.Owner.substr(4) : String("filter expression");
  if (sql && parser.ClauseText.empty()) parser.ClauseText = "SQL statement";
  try {
    parser.SetExpression(request.Input);
    if (request.Mode == "lex") {
      output.clear();
      // The test comes after the print, so the end token, of kind 0, is written too and even an
      // empty input yields one group.
      do {
        parser.NextToken();
        output += TokenText(parser);
      } while (parser.TokenKind() != 0);
      return true;
    }
    parser.NextToken();
    const TExpTree tree = parser.ParseExpression1(options);
    output = TTreePrinter(sql ? &statement : nullptr).Print(tree.get());
    // The parser stops where the expression ends, so input left over is no error here. The first
    // token of it is shown after a bar.
    if (parser.TokenKind() != 0) output += " | " + TokenText(parser);
  } catch (const ENOVRIXEngineError& error) {
    // Replaces the whole output, including tokens already written in lex mode. Only engine errors
    // become text; other exceptions go on to the caller.
    output = "E" + qv::IntToStr(static_cast<int>(error.ErrorCode())) + " \"" +
             EscapeCheckText(error.TextContext(), false) + "\"";
  }
  return true;
}

} // namespace novrix
