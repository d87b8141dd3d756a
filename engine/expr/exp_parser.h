// `TExpressionParser`: the engine's one tokenizer of filter expressions and SQL text, and the recursive-descent
// parser over it (eight precedence levels, the built-in calls and the SQL data types).
//
// An owner (a cursor for filters, an SQL statement) creates the parser, sets `ErrorCode` and the context texts,
// hands it the text with `SetExpression` (the parser keeps its own copy) and reads the first token with `NextToken`
// before the first parse call. Every error is raised as an engine error with `ErrorCode`, `DatabaseName` and
// `TableName` as contexts and a message that ends with `ClauseText`, cut to 255 characters; the parse ends there and
// every token of the partly built tree goes back to the pool.
//
// An SQL statement that owns the parser passes itself as a `TExpressionStatement`: the parser hands it every "?"
// parameter (in text order) and lets it parse the sub-selects of IN predicates. Without a statement, parameters are
// still built and sub-selects are refused.
//
// One parser belongs to one thread at a time. The trees it returns belong to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

class TExpressionParser;

// The parse modifiers; `TParseOptions` holds a set of them as bits (bit = 1 << modifier).
enum class TParseModifiers : std::uint8_t {
  pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects
};
using TParseOptions = std::uint8_t;

constexpr TParseOptions ParseOption(TParseModifiers modifier) {
  return static_cast<TParseOptions>(1u << static_cast<unsigned>(modifier));
}
constexpr bool HasParseOption(TParseOptions options, TParseModifiers modifier) {
  return (options & ParseOption(modifier)) != 0;
}

// What an SQL statement does for the parser that reads it.
class TExpressionStatement {
public:
  virtual ~TExpressionStatement() = default;
  // Appends a parameter token of the tree being parsed to the statement's parameter list. The list refers to the
  // token, it does not own it; after a failed parse those tokens are gone and the list must not be used.
  virtual void AddParameter(TExpToken& parameter) = 0;
  // Parses a sub-select from the parser's current token (the SELECT keyword) and leaves the parser on the token after
  // it; stores the statement's new query in `node.SubSelectQuery`. The statement owns the query.
  virtual void ParseSubSelect(TExpressionParser& parser, TExpToken& node) = 0;
};

class TExpressionParser {
public:
  explicit TExpressionParser(TExpressionStatement* owner = nullptr);
  ~TExpressionParser();
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // --- Tokens ---
  void FreeExpression();
  // Takes a copy of the text (up to its first NUL byte, if any) and starts at its beginning.
  void SetExpression(std::string_view text);
  // Reads the next token and returns its kind: 0 end, 1 symbol, 2 [name], 3 'string', 4 "string", 5 #digits,
  // 6 integer, 7 float, else the code of the single character read.
  std::uint8_t NextToken();
  std::uint8_t TokenKind() const { return tokenKind_; }
  String TokenAsString() const;
  bool TokenIsSymbolOrString() const { return tokenKind_ >= 1 && tokenKind_ <= 4; }
  bool TokenIsString() const { return tokenKind_ == 3 || tokenKind_ == 4; }
  // A symbol equal to `text`, case ignored.
  bool CheckTokenSymbol(std::string_view text) const;
  // Whether the token after the current one is a symbol equal to `text` (case ignored); the parser stays on the
  // current token. One token of look-ahead, for words that are keywords only before another.
  bool NextTokenIsSymbol(std::string_view text);
  // A quoted string equal to `text`, case ignored.
  bool CheckTokenString(std::string_view text) const;
  bool CheckToken(char c) const { return tokenKind_ == static_cast<std::uint8_t>(c); }
  // The 0-based offset of the current token.
  std::size_t GetCurPos() const { return tokenStart_; }
  void MarkExpressionLiteral() { literalStart_ = tokenStart_; }
  // The text from the marked token through the token before the current one, line breaks removed.
  String ExpressionAsString() const;

  // --- Parse levels: each returns a tree or raises ---
  TExpTree ParseExpression1(TParseOptions options);
  TExpTree ParseExpression2(TParseOptions options);
  TExpTree ParseExpression3(TParseOptions options);
  TExpTree ParseExpression4(TParseOptions options);
  TExpTree ParseExpression5(TParseOptions options);
  TExpTree ParseExpression6(TParseOptions options);
  TExpTree ParseExpression7(TParseOptions options);
  TExpTree ParseExpression8(TParseOptions options);
  // Reads an SQL data type into `token` (type, subtype, size arguments at indexes 1 and 2). With `allowMissing` a
  // token that names no type is left alone; otherwise it raises.
  void ParseDataTypeExpression(TExpToken& token, TParseOptions options, bool allowMissing);

  // Raises the parser's engine error with the message (cut to 255 characters) as its text.
  [[noreturn]] void RaiseParseError(std::string_view message) const;

  TExpressionStatement* Owner() const { return owner_; }

  std::uint16_t ErrorCode = 0;
  TShortName DatabaseName;
  TShortName TableName;
  TShortName ClauseText;

private:
  class TNestingGuard;

  void SkipBlanks();
  void SkipComments();
  // The quoted token from its start to `end` (the end of the text for npos) lacks its closing character.
  [[noreturn]] void RaiseUnterminated(std::uint8_t kind, const char* message, std::size_t end);
  // "... instead found 'T' in <clause>".
  [[noreturn]] void RaiseFound(std::string_view prefix) const;
  void Require(char c, std::string_view prefix);
  void RequireSymbol(std::string_view keyword, std::string_view prefix);
  void RequireOption(TParseOptions options, TParseModifiers modifier) const;

  TExpTree ParseExtendedPredicate(TParseOptions options, TExpTree left, bool negated);
  TExpTree ParseInPredicate(TParseOptions options, TExpTree left, String text, bool negated);
  TExpTree ParseConstantNumber();
  TExpTree ParseQualifiedName(TParseOptions options, String qualifier);
  TExpTree ParseSymbol(TParseOptions options);
  TExpTree ParseCurrentDateTime(std::string_view keyword);
  // The built-in call named by the current symbol, or none when it names none.
  TExpTree ParseBuiltinCall(TParseOptions options);

  TExpressionStatement* owner_;
  String expression_; // the private copy, followed by its NUL
  bool holdsText_ = false;
  std::size_t currentPos_ = 0;
  std::size_t tokenStart_ = 0;
  std::uint8_t tokenKind_ = 0;
  std::size_t tokenEnd_ = 0;
  std::size_t literalStart_ = 0;
  std::size_t previousPos_ = 0;
  int nesting_ = 0; // level-8 recursion in progress
  int depth_ = 0;   // depth of the tree being built, bounded by kMaxExpressionDepth
};

} // namespace novrix
