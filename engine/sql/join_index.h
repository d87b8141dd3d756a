// The automatic index of a join: when a SELECT reads a joined table through a filter whose condition holds "joined
// column = value of the outer row" and no index of the table has that column first, the table's live records are
// grouped once per execution by that column's value, and each outer row's filter then tests only the records of its
// value's group (the filter's candidate set, engine/core/filter.h) instead of every record of the table. A condition
// that is an OR of such equalities (of one column or several) is served by the union of their groups, when every
// side of the OR can be.
//
// The filter still decides which records join; the group only narrows what it reads. Groups are found by the keys of
// join_key.h, which two values the engine's `=` finds equal always share; an outer value without a key leaves that
// outer row to the plain filter, and a record's value without one (other than NULL) leaves the whole execution to
// it.
//
// Owned by its join; one thread at a time, the statement's. The filter shares the candidate bitmap with the index,
// so a filter that outlives the join never reads freed memory.
//
// Invariants: the candidate bitmap covers the records the table had at the first build and holds exactly the records
// of the groups last looked up; every column's groups stand for the table as it was at that build (its data stamp and
// record count), and a lookup that finds either changed builds them again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/sql/join_key.h"
#include "engine/support/records_bitmap.h"

namespace novrix {

class TSourceTable;

class TJoinIndex {
public:
  // The records of the target table that may pass this outer row's filter of the join, or nullptr when the index
  // cannot answer it (the filter then tests every record). Builds the groups on first use in an execution.
  std::shared_ptr<const TRecordsBitmap> Candidates(const TExpToken& filter, TSourceTable& target);
  // Forgets the groups and any refusal: the next lookup decides and builds again (a new execution, a new direction).
  void Reset();
  // Whether the groups answered a lookup since the last reset (an execution's reads went through them).
  bool Built() const { return served_; }

private:
  enum class TState : std::uint8_t { Unknown, Built };

  // The groups of one column's values.
  struct TColumnGroups {
    TJoinKeyClass KeyClass = TJoinKeyClass::kcNone;
    bool PlainText = false;
    bool Refused = false;
    std::unordered_map<std::string, std::vector<std::uint32_t>> Groups;
  };

  // The groups of the column, built on first use; nullptr when they cannot serve (refused once for the execution).
  // `plainText`: the first equality met compares texts without a language (texts have no groups otherwise).
  const TColumnGroups* ColumnGroups(const TExpToken& column, bool plainText, TSourceTable& target);
  // Groups the live records by their key of the column; Refused when a record's value cannot be keyed.
  void Build(const TExpToken& column, bool plainText, TSourceTable& target, TColumnGroups& built);
  // The candidate bitmap holding the records of the groups (and no others).
  void Select(const std::vector<const std::vector<std::uint32_t>*>& groups);
  bool TableMoved(const TSourceTable& target) const;

  TState state_ = TState::Unknown;
  bool served_ = false;
  std::uint32_t stamp_ = 0;
  std::uint32_t recordsUsed_ = 0;
  // Counts the times grouped columns were dropped: groups looked up before a drop are gone.
  std::uint32_t generation_ = 0;
  std::unordered_map<std::uint16_t, TColumnGroups> columns_;
  std::shared_ptr<TRecordsBitmap> candidates_;
  std::vector<std::uint32_t> selected_;
  std::vector<const std::vector<std::uint32_t>*> selectedGroups_;
};

} // namespace novrix
