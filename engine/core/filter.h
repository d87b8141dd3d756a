// One filter of a cursor (`TFilter`): a boolean expression over the record's fields, or a callback that judges one
// record at a time, together with the set of record numbers that pass it. The set is built from index ranges where
// the expression allows it (equality, ranges, IN lists, BETWEEN, IS NULL, prefixes, with complements taken for NOT,
// <> and NOT IN) and otherwise by reading and testing records; large ranges are collected from the keys outside them
// and inverted. The cursor combines the filters' sets with its range and live records.
//
// The cursor's filter list owns its filters; a filter refers to its cursor, which outlives it, and owns its result
// bitmap (taken from the process pool and given back) and, when told so, its expression tree. A filter is used on
// the thread of its cursor's session.
//
// A filter may be given a set of candidate records (shared with whoever keeps it up, such as a join's automatic
// index): its result then holds only candidates, and only they are tested. The set must hold every record that can
// pass the expression; it narrows the rebuilds of the result, not the test of a single changed record.
//
// Invariants: a callback filter has no expression and level 0; an expression filter keeps the levels its tokens were
// rated with, and the fields it reads, from when the expression was taken; the handle is non-zero and unique among
// the cursor's filters while it lives. Every build step stops at once with `restart` set when a read found the table
// changed; the cursor then starts the whole update again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_token.h"
#include "engine/support/records_bitmap.h"

namespace novrix {

class TDataCursor;

// Judges one record; true lets it through.
using TFilterCallback = bool (*)(std::uintptr_t userData, TDataCursor& cursor, std::span<const std::uint8_t> record,
                                 std::uint32_t recordNumber);

// What other subsystems hold of a filter: a non-zero id (list slot and generation); 0 stands for all filters.
using TFilterHandle = std::uint32_t;

// How a filter takes part in narrowing the records.
struct TFilterSettings {
  bool EvaluateAfter = false; // placed after the others; unless fully optimised it tests only what they let through
  bool CostCheck = false;     // an index range costlier than reading the candidates is read as records instead
  bool Complement = false;    // ranges may be counted and answered from the keys outside them
};

// The column that a comparison, IN list, BETWEEN or null test is about, when an index may answer it, and the case
// flag that index needs.
struct TIndexedOperand {
  const TExpToken* Field = nullptr; // none: no index can answer the token
  bool CaseInsensitive = false;
  bool AnyCase = false;
  bool Lowered = false; // LOWER of the column
};
TIndexedOperand IndexedOperand(const TExpToken& token);
// Whether an index of a table of that language and sort order may answer the token: not a comparison that compares
// texts in another collation of its own (TExpToken::OwnCollation), whose equal values the keys do not bring together.
bool IndexCollationServes(const TExpToken& token, std::uint16_t languageID, std::uint16_t sortID);
// The TEXTSEARCH call of "TEXTSEARCH(constant IN column)" standing alone or compared (= or <>) with a boolean
// constant, else nullptr.
const TExpToken* TextSearchCall(const TExpToken& token);
// No constant, a NULL, or an empty text (NULL to the evaluator).
bool IsNullConstant(const TExpToken* constant);

class TFilter {
public:
  // An expression filter over `expression` (owned when `owned` holds it, else borrowed and kept alive by the
  // caller), rated against the cursor's indexes.
  TFilter(TDataCursor& cursor, TFilterHandle handle, TExpTree owned, TExpToken* expression,
          const TFilterSettings& settings);
  // A callback filter.
  TFilter(TDataCursor& cursor, TFilterHandle handle, std::uintptr_t userData, TFilterCallback callback,
          const TFilterSettings& settings);
  ~TFilter();
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  TFilterHandle Handle() const { return handle_; }
  void Activate() { active_ = true; }
  void Deactivate() { active_ = false; }
  bool Active() const { return active_; }
  bool IsCallback() const { return callback_ != nullptr; }
  TOptimizeLevel OptimizeLevel() const { return level_; }
  const TFilterSettings& Settings() const { return settings_; }
  const TExpToken* Expression() const { return expression_; }
  // The numbers of the fields the expression reads, each once, when its value for a record follows from their
  // bytes alone; nothing for a callback, and for an expression with a function, a word search, a subquery or the last
  // auto-increment value, which may read more. Gathered when the expression is taken.
  const std::optional<std::vector<std::uint16_t>>& ReadFields() const { return readFields_; }
  std::uintptr_t UserData() const { return userData_; }
  TFilterCallback Callback() const { return callback_; }
  // A remote cursor's filter lives on the server: its handle there, and the level the server worked out.
  std::uint32_t RemoteHandle() const { return remoteHandle_; }
  void SetRemote(std::uint32_t handle, TOptimizeLevel level) {
    remoteHandle_ = handle;
    level_ = level;
  }
  // A new user data word for the callback (the cursor's callbacks moved to another owner).
  void SetUserData(std::uintptr_t userData) { userData_ = userData; }
  TRecordsBitmap& Bitmap() { return *bitmap_; }
  const TRecordsBitmap& Bitmap() const { return *bitmap_; }

  // Rebuilds the result bitmap, which the cursor has preset to the candidate records.
  void Update(bool& restart);
  // After record n was written: its bit set, then cleared unless the record passes.
  void UpdateRecord(std::uint32_t recordNumber, std::span<const std::uint8_t> record);
  void DeleteRecord(std::uint32_t recordNumber) { bitmap_->ClearBit(static_cast<std::int32_t>(recordNumber)); }
  // Takes a new owned expression and rates it (no estimates, no cost check); returns the new level.
  TOptimizeLevel ResetFilterExpression(TExpTree expression);
  // The candidate records the result is narrowed to; nullptr: every record.
  void SetCandidates(std::shared_ptr<const TRecordsBitmap> candidates) { candidates_ = std::move(candidates); }
  const TRecordsBitmap* Candidates() const { return candidates_.get(); }
  // `level` unchanged when it is 0 or the cost is unknown; 0 when collecting the keys costs more than reading the
  // candidate records.
  TOptimizeLevel GetCostOptimizeLevel(TOptimizeLevel level, std::int32_t cost, std::int32_t candidates) const;

  // The bitmap holds the candidates on entry and the records that pass `token` on return.
  void EvaluateFilter(TRecordsBitmap& bitmap, const TExpToken& token, TExpOperator context, bool& restart);

private:
  TOptimizeLevel Rate(bool estimates, bool costCheck);
  // Whether the token's level, checked against the cost of reading the candidates, allows an index.
  bool Indexable(const TExpToken& token, const TRecordsBitmap& bitmap) const;
  void EvaluateComparison(TRecordsBitmap& bitmap, const TExpToken& token, TExpOperator context, bool& restart);
  void EvaluateExtended(TRecordsBitmap& bitmap, const TExpToken& token, TExpOperator context, bool& restart);
  // A word search answered from the "Sys Text" index: the records holding every word, or those that do not.
  void EvaluateTextSearch(TRecordsBitmap& bitmap, const TExpToken& token, const TExpToken& call,
                          TExpOperator context, bool& restart);
  void EvaluateAnd(TRecordsBitmap& bitmap, const TExpToken& token, bool& restart);
  // Both operands of an AND compare one indexed column with a constant (=, <, <=, >, >=; "date >= a AND date <= b"):
  // the records of the keys both ranges hold, collected by one walk of the index over the ranges' common part
  // rather than by a walk of each range (one of which may run to the index's end) and their intersection. False,
  // with nothing done, where that does not apply (another locale than none, a constant that is no key).
  bool EvaluateBoundedRange(TRecordsBitmap& bitmap, const TExpToken& first, const TExpToken& second, bool& restart);
  void EvaluateOr(TRecordsBitmap& bitmap, const TExpToken& token, TExpOperator context, bool& restart);
  // The records of the active index whose key satisfies "first key field <op> constant" (a null or missing
  // constant turns = into IS NULL and <> into IS NOT NULL); false when the constant cannot be a key.
  bool BuildIndexedBitmap(TRecordsBitmap& bitmap, TExpOperator op, bool& restart, std::uint32_t comparedLength,
                          const TExpToken* constant);
  // The records whose key lies between the two constants.
  bool BuildIndexedRangeBitmap(TRecordsBitmap& bitmap, bool& restart, const TExpToken* lowConstant,
                               const TExpToken* highConstant);
  // Collects low .. high, or the keys outside it inverted when counting shows that to be cheaper.
  void CollectRange(TRecordsBitmap& bitmap, std::span<std::uint8_t> low, std::span<std::uint8_t> high,
                    bool& restart);
  void BuildOptimizedIndexedBitmap(TRecordsBitmap& bitmap, std::span<std::uint8_t> low,
                                   std::span<std::uint8_t> high, bool& restart);
  void BuildNonIndexedBitmap(TRecordsBitmap& bitmap, const TExpToken* token, bool& restart, TExpOperator context);
  // Runs `build` with the index of the operand's column active, the cursor's index restored afterwards; false
  // (nothing done) when no index serves it or `build` declines.
  template <class Build>
  bool WithFieldIndex(const TIndexedOperand& operand, Build build);

  TDataCursor& cursor_;
  TFilterHandle handle_;
  TExpTree owned_;
  TExpToken* expression_ = nullptr;
  std::optional<std::vector<std::uint16_t>> readFields_;
  // The result slots of the expression's evaluation for one changed record (UpdateRecord).
  TExpSlots slots_;
  std::uintptr_t userData_ = 0;
  TFilterCallback callback_ = nullptr;
  std::unique_ptr<TRecordsBitmap> bitmap_;
  std::shared_ptr<const TRecordsBitmap> candidates_;
  bool active_ = false;
  std::uint32_t remoteHandle_ = 0;
  TOptimizeLevel level_ = TOptimizeLevel::olNone;
  TFilterSettings settings_;
};

// The combined level of two: full only when both are, none only when both are, else partial.
TOptimizeLevel EvaluateOptimizeLevels(TOptimizeLevel a, TOptimizeLevel b);

} // namespace novrix
