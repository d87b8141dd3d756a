// Small helpers the statement parsers share: the clause name the tokenizer reports while a clause expression is
// parsed, and integer tokens. Used on the statement's thread only.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

#include "engine/expr/exp_parser.h"

namespace novrix {

inline constexpr std::string_view kStatementClause = "SQL statement";

// Names the clause in the tokenizer's messages and restores the statement's name when it ends, also by an exception.
class TClauseScope {
public:
  TClauseScope(TExpressionParser& parser, std::string_view clause) : parser_(parser) { parser_.ClauseText = clause; }
  ~TClauseScope() { parser_.ClauseText = kStatementClause; }
  TClauseScope(const TClauseScope&) = delete;
  TClauseScope& operator=(const TClauseScope&) = delete;

private:
  TExpressionParser& parser_;
};

// The current token as a non-negative 32-bit integer; false for any other token.
inline bool TokenInteger(const TExpressionParser& parser, std::int32_t& value) {
  if (parser.TokenKind() != 6) return false;
  const String text = parser.TokenAsString();
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

} // namespace novrix
