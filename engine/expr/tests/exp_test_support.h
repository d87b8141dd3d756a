// Helpers shared by the expression tests: a private token pool for one test and a one-call parse.
#pragma once

#include <memory>
#include <string_view>

#include "engine/expr/exp_parser.h"
#include "engine/expr/exp_token.h"

namespace novrix::testing_support {

// Installs a fresh process-wide token pool for the test's lifetime.
class ScopedTokenPool {
public:
  ScopedTokenPool() { SetExpTokenStack(std::make_unique<TExpTokenStack>()); }
  ~ScopedTokenPool() { SetExpTokenStack(nullptr); }
  ScopedTokenPool(const ScopedTokenPool&) = delete;
  ScopedTokenPool& operator=(const ScopedTokenPool&) = delete;
  std::size_t FreeCount() const { return ExpTokenStack()->FreeCount(); }
};

inline TExpTree Parse(std::string_view text, TParseOptions options = ParseOption(TParseModifiers::pmAllowExtPredicates),
                      TExpressionStatement* statement = nullptr) {
  TExpressionParser parser(statement);
  parser.ErrorCode = 10051;
  parser.ClauseText = "filter expression";
  parser.SetExpression(text);
  parser.NextToken();
  return parser.ParseExpression1(options);
}

} // namespace novrix::testing_support
