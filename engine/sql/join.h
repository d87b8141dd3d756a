// A join between two source tables of a query: the outer table (the owner, read first) leads to the joined table,
// whose cursor is read, for every record of the outer table, through a filter made of the join condition with the
// outer tables' current values put in as constants.
//
// The owning source table holds its joins; a join owns its condition tree and the filter it installed on the joined
// table's cursor (dropped with the join). Planning may move a join to another owner (the joined table becomes the
// outer one). One thread at a time: the statement's.
//
// A SELECT reads the joined table by an index seek instead when the condition comes down to "joined column = value of
// the outer row" and a unique index of that one column serves it: the outer value becomes the key bounds, and one
// descent over the cached index pages finds the joined record's number and reads the record, with no filter, bitmap or
// re-rating, and without moving the joined table's cursor (no leaf copy, no key counts). The choice is made on the
// first outer record of the first execution and kept by the later ones while the index it took still serves (unique, of
// the one column, of the same case rule); a join that reads by filter chooses again at every execution. When the
// condition compares the joined column with an outer table's column of the same type, the outer records after the first
// put that column's value straight into the key bounds, with no filter built (from the first on once the seek is kept;
// read from the outer record's bytes, and after the first only the value's bytes of the bounds written, where the key
// is of a case-sensitive text or a fixed-size type);
// an outer value no key can hold (null among them) falls back to the filter for that record. A join that seeks more
// than a few dozen times in one execution tells the joined table's cursor to expect many scattered key reads.
//
// A SELECT's join that reads by filter narrows the filter of every outer record after the first to the records of
// the outer value's group in an automatic index of the joined column (join_index.h), when the condition holds
// "joined column = outer value" and no index of the joined table has that column first. The index is built for each
// execution on its second outer record and dropped when the join's direction or read method is chosen again.
//
// Invariants: a join without a condition has the type jtNone and installs no filter; the filter handle is 0 or a
// filter on the joined table's cursor; while the joined table is read by seek, no join filter is installed on it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/filter.h"
#include "engine/expr/exp_token.h"
#include "engine/sql/join_index.h"

namespace novrix {

class TSourceTable;
class TDataQuery;

bool IsComparison(TExpOperator op);
// The query's source tables whose columns the tree refers to, in the order met; a sub-select's own are not.
void CollectSourceTables(const TDataQuery& query, const TExpToken* token, std::vector<TSourceTable*>& tables);
std::vector<TSourceTable*> SourceTablesOf(const TDataQuery& query, const TExpToken* token);

// The key bounds (inclusive, in the index's key order) a table is read between while it is read by seek.
struct TSeekBounds {
  std::vector<std::uint8_t> Low;
  std::vector<std::uint8_t> High;
  // The record is read without moving the table's cursor (a join's seek, whose reads need no position).
  bool LeavesCursor = false;
};

// "column of `table` = constant", compared whole: the one shape a key seek answers.
bool IsKeySeek(const TExpToken& filter, const TSourceTable& table);
// The position of a unique index of that one column on the table's cursor that a seek for the comparison may read,
// kNoIndexPos when there is none; the cursor's index is left as it was.
std::uint8_t UniqueSeekIndex(const TExpToken& filter, const TSourceTable& table);

// How the joined table is read for each outer record.
enum class TJoinMethod : std::uint8_t { jmUndecided, jmFilter, jmSeek };

class TJoin final {
public:
  TJoin(TSourceTable& owner, TJoinType type, TSourceTable& target, TExpTree condition);
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  // A join without a type takes the type and the condition; otherwise the condition is ANDed to the one held (or
  // joined under the operator of its former parent node). No condition changes nothing.
  void AddJoinTokens(TJoinType type, TExpTree condition);
  // Mirrors every comparison between columns of the condition, through NOT, AND and OR (a comparison with a value
  // keeps its order): the join now leads the other way (and the read method is chosen again).
  void FlipJoinTokens();
  void FreeJoinFilterHandle() noexcept;
  // The condition with the outer tables' current values, installed (or reset) as the joined table's filter.
  void BuildJoinFilter();
  // Builds the filter and reads the joined table's first record (and those of its joins). True when a row was found,
  // and for a left outer join also when none was: the joined table then stands at its end.
  bool InitializeJoin();
  // The read method is chosen again on the next outer record.
  void ResetMethod();
  // At the start of an execution: a seek whose index still serves is kept, any other method chosen again.
  void StartExecution();
  // The index a seek took on the joined table's cursor, kNoIndexPos before one did.
  std::uint8_t SeekIndex() const { return seekIndex_; }
  // Whether this execution's filter reads are narrowed by an automatic index (join_index.h).
  bool AutoIndexed() const { return autoIndex_.Built(); }

  TSourceTable* Owner;
  TJoinType JoinType;
  TSourceTable* Target;
  TExpTree Condition;
  TFilterHandle FilterHandle = 0;
  TJoinMethod Method = TJoinMethod::jmUndecided;
  // The key bounds of the current outer record while the joined table is read by seek.
  TSeekBounds Seek;

private:
  // Whether the joined table can be read by seek for this execution; selects the seek's index on its cursor.
  bool ChooseSeek(const TExpToken& filter);
  // The key bounds of this outer record's filter when the join reads by seek.
  bool SeekBounds(const TExpToken& filter);
  // When the condition is "joined column = column of an outer table" of one type, the outer column read straight
  // into a constant kept for the execution; null otherwise.
  void PrepareSeekValue();
  // The key bounds of this outer record from the kept outer column, without building a filter; false when the join
  // does not read by seek this way or the value is no key (null, too long): the filter then decides.
  bool SeekByOuterValue();

  // Whether the index the seek took is still at its position with the same definition.
  bool SeekIndexServes() const;
  // The records the automatic index lets this outer row's filter test; nullptr: every record.
  std::shared_ptr<const TRecordsBitmap> AutoIndexCandidates(const TExpToken& filter);

  // The seek's bounds from the outer column's bytes in the outer record, without the column's evaluation and
  // writing only the value's bytes after the first; false where the general way decides (a null, an empty or too
  // long text, a key this way does not write).
  bool ProbeOuterValue();

  // The outer column's value of the current outer record, as a constant of the joined column's type.
  TExpTree seekValue_;
  // The table of that outer column.
  TSourceTable* seekOuter_ = nullptr;
  // What the last ProbeOuterValue left in Seek; reset whenever Seek is written another way.
  TKeyProbe keyProbe_;
  bool seekPrepared_ = false;
  // The seek's index: its position on the joined table's cursor and what made it serve.
  std::uint8_t seekIndex_ = 255;
  std::uint16_t seekField_ = 0;
  std::uint8_t seekCaseInsensitive_ = 0;
  // Kept for the execution; the join filter may share its candidate bitmap.
  TJoinIndex autoIndex_;
  // The seeks of this execution: past a few dozen, the joined table is told to expect many (its cache then reads
  // blocks of records instead of one record a miss).
  std::uint32_t seeks_ = 0;
};

} // namespace novrix
