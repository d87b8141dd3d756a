// A join between two source tables of a query: the outer table (the owner, read first) leads to the joined table,
// whose cursor is read, for every record of the outer table, through a filter made of the join condition with the
// outer tables' current values put in as constants.
//
// The owning source table holds its joins; a join owns its condition tree and the filter it installed on the joined
// table's cursor (dropped with the join). Planning may move a join to another owner (the joined table becomes the
// outer one). One thread at a time: the statement's.
//
// Invariants: a join without a condition has the type jtNone and installs no filter; the filter handle is 0 or a
// filter on the joined table's cursor.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/filter.h"
#include "engine/expr/exp_token.h"

namespace novrix {

class TSourceTable;
class TDataQuery;

bool IsComparison(TExpOperator op);
// The query's source tables whose columns the tree refers to, in the order met; a sub-select's own are not.
void CollectSourceTables(const TDataQuery& query, const TExpToken* token, std::vector<TSourceTable*>& tables);
std::vector<TSourceTable*> SourceTablesOf(const TDataQuery& query, const TExpToken* token);

class TJoin final {
public:
  TJoin(TSourceTable& owner, TJoinType type, TSourceTable& target, TExpTree condition);
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  // A join without a type takes the type and the condition; otherwise the condition is ANDed to the one held (or
  // joined under the operator of its former parent node). No condition changes nothing.
  void AddJoinTokens(TJoinType type, TExpTree condition);
  // Mirrors every comparison of the condition, through NOT, AND and OR: the join now leads the other way.
  void FlipJoinTokens();
  void FreeJoinFilterHandle() noexcept;
  // The condition with the outer tables' current values, installed (or reset) as the joined table's filter.
  void BuildJoinFilter();
  // Builds the filter and reads the joined table's first record (and those of its joins). True when a row was found,
  // and for a left outer join also when none was: the joined table then stands at its end.
  bool InitializeJoin();

  TSourceTable* Owner;
  TJoinType JoinType;
  TSourceTable* Target;
  TExpTree Condition;
  TFilterHandle FilterHandle = 0;
};

} // namespace novrix
