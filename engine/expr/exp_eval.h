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
//
// A caller that evaluates the same trees row after row hands the evaluation a set of result slots (`TExpSlots`):
// each node then writes its value into a token of its own, made from the node once and refreshed from it at every
// evaluation, so a row takes no token from the pool, holds no lock and allocates nothing once every slot exists.
// Operands of + - * / and the branch IFNULL takes are read through `TOperandValue`: a constant there is read where it
// stands, since its evaluation would only copy it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <unordered_map>

#include "engine/expr/exp_context.h"
#include "engine/expr/exp_token.h"

namespace novrix {

// Gives one result token back to the pool.
struct TExpResultReturner {
  void operator()(TExpToken* token) const noexcept { ReturnExpTokenInstance(token); }
};
using TExpResult = std::unique_ptr<TExpToken, TExpResultReturner>;

class TExpSlots;

struct TEvaluateContext {
  std::span<const std::uint8_t> RecordBuffer; // handed to the field callback; empty when constants are folded
  TFieldCallback* FieldCallback = nullptr;    // none: a column raises 11949 unless it holds a string constant
  std::uint16_t LanguageID = 0;               // collation of text operations; 0 is byte order
  std::uint16_t SortID = 0;
  // The longest memo or BLOB text a function builds, in bytes (the session's BLOB memory limit); 0: only the
  // type's own limit.
  std::uint64_t MaxBlobMemorySize = 0;
  // The result slots of the trees evaluated; none: every node takes a token from the pool.
  TExpSlots* Slots = nullptr;
};

// One result token per node of the trees a caller evaluates again and again, kept between evaluations. A slot in
// use further up an evaluation is not handed out a second time (the node then takes a pooled token).
class TExpSlots {
public:
  TExpSlots() = default;
  TExpSlots(const TExpSlots&) = delete;
  TExpSlots& operator=(const TExpSlots&) = delete;

  // The node's slot, refreshed from the node (TExpToken::Refresh) and marked in use, with `busy` pointing at the
  // mark its user clears when done; null while it is in use.
  TExpToken* Acquire(const TExpToken& node, bool*& busy);
  // Forgets every slot: call it before the trees the slots served change or are freed.
  void Clear() noexcept;

private:
  friend const TExpToken& EvaluateInSlots(const TExpToken&, const TEvaluateContext&);
  struct TSlot {
    std::unique_ptr<TExpToken> Token;
    const TExpToken* Node = nullptr;
    // The slot taken right after this one the last time: rows evaluate their nodes in the same order, so the next
    // slot is found without a look-up.
    TSlot* Follower = nullptr;
    bool Busy = false;
  };
  // The node's slot from the map, made (a copy of the node) when the node is new; it becomes the follower of the
  // slot taken last. Kept out of Acquire, whose common path finds the slot as the follower.
  TSlot& Find(const TExpToken& node);
  // The map's entries stay where they are while it grows, so slots point at each other.
  std::unordered_map<const TExpToken*, TSlot> slots_;
  TSlot* last_ = nullptr;
  // The last root value that found its slot in use.
  TExpResult overflow_;
};

// The value of one node while an evaluation uses it: a pooled token it owns or the node's slot, which it gives
// back when it goes.
class TExpValue {
public:
  explicit TExpValue(TExpResult owned) noexcept : owned_(std::move(owned)), token_(owned_.get()) {}
  // A slot of TExpSlots and its in-use mark.
  TExpValue(bool& busy, TExpToken& slot) noexcept : busy_(&busy), token_(&slot) {}
  TExpValue(TExpValue&& other) noexcept
      : owned_(std::move(other.owned_)), busy_(std::exchange(other.busy_, nullptr)), token_(other.token_) {}
  TExpValue(const TExpValue&) = delete;
  TExpValue& operator=(const TExpValue&) = delete;
  TExpValue& operator=(TExpValue&&) = delete;
  ~TExpValue() {
    if (busy_ != nullptr) *busy_ = false;
  }

  TExpToken& operator*() const noexcept { return *token_; }
  TExpToken* operator->() const noexcept { return token_; }
  TExpToken* get() const noexcept { return token_; }
  // Whether the value is a slot of TExpSlots (else a pooled token it owns).
  bool InSlot() const noexcept { return busy_ != nullptr; }
  // The value as a token the caller owns: the owned token, or a pooled copy of the slot.
  TExpResult Release();

private:
  TExpResult owned_;
  bool* busy_ = nullptr;
  TExpToken* token_ = nullptr;
};

// An operand's value for a reader: a constant whose evaluation would only copy it (any type but a boolean, whose
// word an evaluation makes 0 or 1, with its value bytes in its buffer) is read where it stands, without a slot or a
// pooled token; any other node is evaluated (EvaluateValue).
class TOperandValue {
public:
  TOperandValue(const TExpToken& node, const TEvaluateContext& context);
  TOperandValue(const TOperandValue&) = delete;
  TOperandValue& operator=(const TOperandValue&) = delete;

  const TExpToken& operator*() const noexcept { return *token_; }
  const TExpToken* operator->() const noexcept { return token_; }

private:
  std::optional<TExpValue> value_;
  const TExpToken* token_;
};

TExpResult EvaluateExpressionToken(const TExpToken& token, const TEvaluateContext& context);
// The value of a tree evaluated in `context.Slots` (which must be set); it stays valid until the next evaluation in
// those slots or their Clear.
const TExpToken& EvaluateInSlots(const TExpToken& token, const TEvaluateContext& context);
// One node's value within an evaluation (the built-in functions' arguments): in the context's slots when it has them.
TExpValue EvaluateValue(const TExpToken& token, const TEvaluateContext& context);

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
