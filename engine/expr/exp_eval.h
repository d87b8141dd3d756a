// Evaluation of a verified expression tree for one record: the recursive walk, the one- and two-operand operators
// (comparisons, AND, OR, NOT, arithmetic, concatenation), the leading-characters comparison of filter trees and the
// extended predicates (LIKE, BETWEEN, IN with a list or a sub-select). The built-in functions are builtin_eval.h.
//
// NULL is two-valued: NULL = NULL is true, a comparison of NULL with a value is false (<> true), arithmetic on NULL
// and division by zero give NULL, an empty string is NULL. Operators that do not test the NULL flag (NOT, AND, OR,
// ordering of texts, concatenation, LIKE) see a NULL as empty, zero or false, since a NULL value has all-zero bytes.
// A concatenation longer than its result can hold raises 11949 (CheckTextLength). Integer arithmetic wraps; AND and
// OR evaluate their right operand first and skip the left when the right decides. Every boolean result is the word 0
// or 1.
//
// The result is a pool token that the caller owns (`TExpResult` returns it to the pool); every intermediate token
// goes back to the pool before the call returns, also when it raises. The tree is not changed. One thread per tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"

namespace novrix {

// Gives one result token back to the pool.
struct TExpResultReturner {
  void operator()(TExpToken* token) const noexcept { ReturnExpTokenInstance(token); }
};
using TExpResult = std::unique_ptr<TExpToken, TExpResultReturner>;

struct TEvaluateContext {
  std::span<const std::uint8_t> RecordBuffer; // handed to the field callback; empty when constants are folded
  TFieldCallback* FieldCallback = nullptr;    // none: a column raises 11949 unless it holds a string constant
  std::uint16_t LanguageID = 0;               // collation of text operations; 0 is byte order
  std::uint16_t SortID = 0;
  // The longest memo or BLOB text a function builds, in bytes (the session's BLOB memory limit); 0: only the
  // type's own limit.
  std::uint64_t MaxBlobMemorySize = 0;
};

TExpResult EvaluateExpressionToken(const TExpToken& token, const TEvaluateContext& context);

// Writes the value of a one-operand operator into `result`.
void EvaluateUnary(TExpOperator op, const TExpToken& operand, TExpToken& result);
// Writes the value of a two-operand operator into `result`, whose type, subtype, size and scale are already set. A
// concatenation into a memo or BLOB longer than `memoryLimit` bytes (0: none) raises 0x2B08 before it is built.
void EvaluateBinary(TExpOperator op, const TExpToken& left, const TExpToken& right, TExpToken& result,
                    std::uint16_t languageID, std::uint16_t sortID, std::uint64_t memoryLimit = 0);
// Raises 11949 "<what> exceeds the maximum allowable field size" when a text of `length` characters is longer than
// `result` can hold (MaxTextLength). The operators and functions that build a text longer than their arguments call
// it before they build, so an oversized result never reaches an allocation. A memo or BLOB result longer than
// `memoryLimit` bytes (0: none) raises 0x2B08 (out of memory) instead.
void CheckTextLength(const TExpToken& result, std::size_t length, std::string_view what,
                     std::uint64_t memoryLimit = 0);
// = and <> of texts over their first `compareLength` characters (0: whole; the full 32 bits count), case ignored
// on request.
void EvaluateCompare(TExpOperator op, std::uint32_t compareLength, bool caseInsensitive, const TExpToken& left,
                     const TExpToken& right, TExpToken& result, std::uint16_t languageID, std::uint16_t sortID);

} // namespace novrix
