// Join planning: the tree of nested reads built while preparing (default joins chaining the FROM tables, JOIN ... ON
// conditions and WHERE comparisons between two tables turned into joins, the WHERE pieces no join carries set aside
// as per-row tests, the tables ordered so that every joined table follows its outer table) and reordered at
// execution, so that the inner-joined table with the fewest filtered records drives.
#include <algorithm>

#include "engine/errors/error_codes.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/filter_build.h"
#include "engine/expr/token_tree.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace novrix {

namespace {

using enum TExpNodeClass;

bool IsAndOr(const TExpToken& token) {
  return token.NodeClass == enBINARY && (token.Operator == TExpOperator::eoAND || token.Operator == TExpOperator::eoOR);
}

bool IsComparisonNode(const TExpToken& token) {
  return token.NodeClass == enBINARY && IsComparison(token.Operator);
}

// Frees a node whose operands were taken away.
void FreeShell(TExpToken* node) {
  node->LeftOperand = node->RightOperand = nullptr;
  TExpTree shell(node);
}

} // namespace

// Column references resolved to the source tables (unknown names stay unbound; the verifier reports them when the
// statement executes).
void TDataQuery::BindFields(TExpToken* token, bool inWhere) {
  if (token == nullptr) return;
  if (token->NodeClass == enFIELD) {
    if (inWhere && !token->TableName.empty() && FindSourceTable(token->TableName.view()) == nullptr)
      Raise("Table correlation name '" + token->TableName.str() +
            "' referenced in WHERE clause is not defined in the FROM clause");
    VerifyFieldData(*token);
  }
  if (token->SubSelectQuery != nullptr) return;
  BindFields(token->LeftOperand, inWhere);
  BindFields(token->RightOperand, inWhere);
  for (TExpToken* argument : token->Arguments) BindFields(argument, inWhere);
}

void TDataQuery::PlanJoins() {
  InitializeSourceRecordBuffers();
  SetupDefaultJoins();
  SetupJoinExpressions();
  if (Where) ReduceWhereExpression();
  SortJoinOrders();
  ReduceDefaultJoins();
}

void TDataQuery::SetupDefaultJoins() {
  for (std::size_t i = 0; i + 1 < SourceTables.size(); ++i)
    SourceTables[i]->AddJoin(TJoinType::jtNone, nullptr, *SourceTables[i + 1]);
}

void TDataQuery::SetupJoinExpressions() {
  for (TJoinExpression& expression : JoinExpressions) {
    if (!expression.Condition) continue;
    TSourceTable& target = *expression.Target;
    BindFields(expression.Condition.get(), false);
    TSourceTable* parent = GetJoinExpressionSourceTable(*expression.Condition, target);
    // A condition that names no other table is a filter on the joined table: the join leads from the table the
    // JOIN follows.
    if (parent == nullptr && NamesOnly(*expression.Condition, target)) parent = PrecedingTable(target);
    if (parent == nullptr)
      Raise("Internal join error - JOIN clause expression for table \"" + target.CorrelationName.str() +
            "\" is invalid");
    if (parent->JoinOrder >= target.JoinOrder)
      Raise("Internal join error - table correlation name \"" + parent->CorrelationName.str() +
            "\" in JOIN clause expression is invalid");
    parent->AddJoin(expression.JoinType, std::move(expression.Condition), target);
  }
}

bool TDataQuery::NamesOnly(const TExpToken& condition, const TSourceTable& table) const {
  const std::vector<TSourceTable*> tables = SourceTablesOf(*this, &condition);
  return std::all_of(tables.begin(), tables.end(), [&](const TSourceTable* named) { return named == &table; });
}

TSourceTable* TDataQuery::PrecedingTable(const TSourceTable& table) const {
  const auto at = std::find_if(SourceTables.begin(), SourceTables.end(),
                               [&](const auto& source) { return source.get() == &table; });
  return at == SourceTables.begin() || at == SourceTables.end() ? nullptr : std::prev(at)->get();
}

TSourceTable* TDataQuery::GetJoinExpressionSourceTable(TExpToken& condition, const TSourceTable& target) {
  if (condition.NodeClass == enUNARY && condition.Operator == TExpOperator::eoNOT)
    return condition.LeftOperand != nullptr ? GetJoinExpressionSourceTable(*condition.LeftOperand, target) : nullptr;
  if (IsAndOr(condition)) {
    TSourceTable* left = GetJoinExpressionSourceTable(*condition.LeftOperand, target);
    TSourceTable* right = GetJoinExpressionSourceTable(*condition.RightOperand, target);
    if (left != nullptr && right != nullptr) return left->JoinOrder > right->JoinOrder ? left : right;
    return left != nullptr ? left : right;
  }
  if (!IsComparisonNode(condition) || !ContainsFields(condition.LeftOperand) ||
      !ContainsFields(condition.RightOperand))
    return nullptr;
  auto* left = dynamic_cast<TSourceTable*>(GetFieldToken(condition.LeftOperand)->SourceTable);
  auto* right = dynamic_cast<TSourceTable*>(GetFieldToken(condition.RightOperand)->SourceTable);
  if (left != nullptr && left != &target) return left;
  if (right != nullptr && right != &target) {
    if (left == &target) ReverseBinaryToken(condition);
    return right;
  }
  return nullptr;
}

void TDataQuery::ReduceWhereExpression() {
  BindFields(Where.get(), true);
  TExpToken* root = Where.release();
  try {
    ReduceNextWhereExpressionToken(root, nullptr);
  } catch (...) {
    Where.reset(root);
    throw;
  }
  Where.reset(root);
  if (!Where) HasWhere = false;
}

// Whether the node was consumed (moved into a join or into the per-row tests); `slot` is then empty or holds what
// replaces the node.
bool TDataQuery::ReduceNextWhereExpressionToken(TExpToken*& slot, TExpToken* parent) {
  TExpToken& node = *slot;
  node.Parent = parent;
  const std::vector<TSourceTable*> tables = SourceTablesOf(*this, &node);
  const bool several = tables.size() > 1;
  const auto toScan = [&] {
    TExpTree piece(slot);
    slot = nullptr;
    AddScanTokens(std::move(piece));
    return true;
  };
  // A NOT, or an OR, over several tables cannot be split into pieces each table tests: it is tested per row.
  if (node.NodeClass == enUNARY) return several && toScan();
  if (IsAndOr(node)) {
    if (several && ContainsOrs(&node)) return toScan();
    if (node.Operator == TExpOperator::eoOR) return false;
    const bool left = ReduceNextWhereExpressionToken(node.LeftOperand, &node);
    const bool right = ReduceNextWhereExpressionToken(node.RightOperand, &node);
    if (left && right) {
      FreeShell(&node);
      slot = nullptr;
      return true;
    }
    if (left || right) {
      TExpToken* rest = left ? node.RightOperand : node.LeftOperand;
      FreeShell(&node);
      rest->Parent = parent;
      slot = rest;
    }
    return false;
  }
  if (IsComparisonNode(node) && HasJoins && ContainsFields(node.LeftOperand) && ContainsFields(node.RightOperand))
    return ReduceJoinComparison(slot);
  if (IsComparisonNode(node)) {
    if (!ContainsFields(node.LeftOperand) && ContainsFields(node.RightOperand)) ReverseBinaryToken(node);
    return several && toScan();
  }
  if (node.NodeClass == enFUNC || node.NodeClass == enEXTBINARY) return several && toScan();
  return false;
}

// A comparison between fields: a join condition when it compares two tables.
bool TDataQuery::ReduceJoinComparison(TExpToken*& slot) {
  TExpToken& node = *slot;
  const std::vector<TSourceTable*> leftTables = SourceTablesOf(*this, node.LeftOperand);
  const std::vector<TSourceTable*> rightTables = SourceTablesOf(*this, node.RightOperand);
  if (leftTables.size() > 1 || rightTables.size() > 1)
    Raise("The join condition cannot contain multiple table correlation names in either the left or right operand "
          "in WHERE or JOIN clause");
  if (leftTables.empty() || rightTables.empty())
    Raise("Internal join error attempting to validate table correlation names involved in join");
  TSourceTable* left = leftTables.front();
  TSourceTable* right = rightTables.front();
  if (left == right) return false;
  if (left->JoinOrder > right->JoinOrder) ReverseJoin(node, left, right);
  const auto take = [&] {
    TExpTree condition(slot);
    slot = nullptr;
    condition->Parent = nullptr;
    return condition;
  };
  // Added to the condition of a join that leads to a table which may stand as a null row, the comparison would only
  // steer the reads of that table, and the null row would never meet it: it is tested on the joined row instead. A
  // comparison that gives a table its first join still makes that join, also behind an outer join (the table then
  // stands as a null row with the outer-joined one).
  const bool nullRows = MayReadAsNull(*left, true) || MayReadAsNull(*right, true);
  const auto join = [&](TSourceTable& from, TSourceTable& to) {
    if (nullRows && from.IsJoinedTo(TJoinType::jtInner, to))
      AddScanTokens(take());
    else
      from.AddJoin(TJoinType::jtInner, take(), to);
    return true;
  };
  if (left->IsJoinedTo(TJoinType::jtInner, *right)) return join(*left, *right);
  if (left->IsJoinedTo(TJoinType::jtLeftOuter, *right) || right->IsJoinedTo(TJoinType::jtLeftOuter, *left)) {
    AddScanTokens(take());
    return true;
  }
  if (right->IsJoinedTo(TJoinType::jtInner, *left)) {
    ReverseJoin(node, left, right);
    return join(*left, *right);
  }
  if (!IsTargetOfJoin(nullptr, *right, std::nullopt)) return join(*left, *right);
  if (ValidPathExists(*left, *right)) {
    if (IsTargetOfJoin(nullptr, *right, TJoinType::jtInner) && !nullRows) {
      TSourceTable* parent = GetParentTable(TJoinType::jtInner, *right);
      TJoin* existing = parent != nullptr ? parent->GetJoin(TJoinType::jtInner, *right) : nullptr;
      if (existing == nullptr) Raise("Internal join error attempting to combine join expressions");
      existing->AddJoinTokens(TJoinType::jtInner, take());
      return true;
    }
    AddScanTokens(take());
    return true;
  }
  if (IsTargetOfJoin(nullptr, *left, std::nullopt)) return join(*left, *right);
  if (StatementKind == kStatementSelect || left->JoinOrder != 1) {
    // The other table becomes the outer one; the tables behind this one follow it.
    ReverseJoin(node, left, right);
    right->JoinOrder = static_cast<std::uint16_t>(left->JoinOrder + 1);
    right->BumpJoinOrders();
    return join(*left, *right);
  }
  // The table an UPDATE or DELETE changes stays the driver.
  FlipJoins(TJoinType::jtInner, *right);
  SetJoinOrders();
  return join(*left, *right);
}

void TDataQuery::ReverseJoin(TExpToken& token, TSourceTable*& left, TSourceTable*& right) {
  ReverseBinaryToken(token);
  std::swap(left, right);
}

bool TDataQuery::ValidPathExists(const TSourceTable& from, const TSourceTable& to) const {
  for (const auto& join : from.Joins) {
    if (join->JoinType == TJoinType::jtNone) continue;
    if (join->Target == &to || ValidPathExists(*join->Target, to)) return true;
  }
  return false;
}

// Equal join orders keep their list order.
void TDataQuery::SortJoinOrders() {
  std::stable_sort(SourceTables.begin(), SourceTables.end(),
                   [](const auto& a, const auto& b) { return a->JoinOrder < b->JoinOrder; });
  SetJoinOrders();
}

void TDataQuery::SetJoinOrders() {
  for (std::size_t i = 0; i < SourceTables.size(); ++i) SourceTables[i]->JoinOrder = static_cast<std::uint16_t>(i + 1);
}

void TDataQuery::ReduceDefaultJoins() {
  for (const auto& table : SourceTables) {
    auto& joins = table->Joins;
    for (std::size_t i = joins.size(); i-- > 0;) {
      TJoin& join = *joins[i];
      if (!IsTargetOfJoin(&join, *join.Target, std::nullopt)) {
        if (join.JoinType == TJoinType::jtNone && join.Target->JoinOrder == 1)
          joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (join.JoinType != TJoinType::jtNone)
        Raise("Internal join error - table correlation name \"" + join.Target->CorrelationName.str() +
              "\" is target of multiple join conditions in WHERE or JOIN clause");
      joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

// Whether a real join (of the type, when given) other than `excluded` leads to the table.
bool TDataQuery::IsTargetOfJoin(const TJoin* excluded, const TSourceTable& table, std::optional<TJoinType> type) const {
  for (const auto& source : SourceTables)
    for (const auto& join : source->Joins)
      if (join.get() != excluded && join->Target == &table && join->JoinType != TJoinType::jtNone &&
          (!type || join->JoinType == *type))
        return true;
  return false;
}

bool TDataQuery::MayReadAsNull(const TSourceTable& table, bool planned) const {
  // A join leads from a table earlier in join order, so the walk up ends; the bound guards a malformed tree.
  const auto walk = [&](const auto& self, const TSourceTable& target, std::size_t depth) -> bool {
    if (depth > SourceTables.size()) return false;
    for (const auto& source : SourceTables)
      for (const auto& join : source->Joins) {
        if (join->Target != &target || (planned && join->JoinType == TJoinType::jtNone)) continue;
        if (join->JoinType == TJoinType::jtLeftOuter || self(self, *join->Owner, depth + 1)) return true;
      }
    return false;
  };
  return walk(walk, table, 0);
}

TSourceTable* TDataQuery::GetParentTable(TJoinType type, const TSourceTable& table) const {
  for (const auto& source : SourceTables)
    if (source->IsJoinedTo(type, table)) return source.get();
  return nullptr;
}

const TSourceTable* TDataQuery::GetInnerJoinDriverTable(const TSourceTable& table) const {
  const TSourceTable* driver = &table;
  for (std::size_t steps = 0; steps < SourceTables.size(); ++steps) {
    TSourceTable* parent = GetParentTable(TJoinType::jtInner, *driver);
    if (parent == nullptr) break;
    driver = parent;
  }
  return driver;
}

// The inner-joined table with the fewest records through its filters (or its WHERE seek), when it has fewer than
// the driver. The table
// an UPDATE or DELETE changes, and the tables it drives, keep their places.
TSourceTable* TDataQuery::FindJoinCandidate() const {
  TSourceTable* master = GetMasterSourceTable();
  if (master == nullptr) return nullptr;
  TSourceTable* candidate = nullptr;
  std::int32_t fewest = 0;
  for (const auto& table : SourceTables) {
    if (!MayDriveJoins(*table)) continue;
    const std::int32_t count = FilteredRecordCount(*table);
    if (candidate == nullptr || count < fewest) {
      candidate = table.get();
      fewest = count;
    }
  }
  return candidate != nullptr && fewest < FilteredRecordCount(*master) ? candidate : nullptr;
}

bool TDataQuery::MayDriveJoins(const TSourceTable& table) const {
  const TSourceTable* master = GetMasterSourceTable();
  if (StatementKind != kStatementSelect && (&table == master || GetInnerJoinDriverTable(table) == master))
    return false;
  if (!IsTargetOfJoin(nullptr, table, TJoinType::jtInner)) return false;
  const TSourceTable* parent = GetParentTable(TJoinType::jtInner, table);
  if (parent == nullptr || IsTargetOfJoin(nullptr, *parent, TJoinType::jtLeftOuter)) return false;
  // A chain of inner joins hanging below an outer join cannot be turned round: the outer join leads to its head.
  return !IsTargetOfJoin(nullptr, *GetInnerJoinDriverTable(table), std::nullopt);
}

bool TDataQuery::DriverIsSettled() const {
  return NoJoinOptimize ||
         std::none_of(SourceTables.begin(), SourceTables.end(), [&](const auto& table) { return MayDriveJoins(*table); });
}

bool TDataQuery::CanOptimizeJoins() const { return !NoJoinOptimize && FindJoinCandidate() != nullptr; }

void TDataQuery::OptimizeJoins() {
  if (TSourceTable* candidate = FindJoinCandidate(); candidate != nullptr) {
    FlipJoins(TJoinType::jtInner, *candidate);
    SetJoinOrders();
  }
}

// Makes the table the root of its chain of joins of the type: each join on the way up now leads the other way.
void TDataQuery::FlipJoins(TJoinType type, TSourceTable& table) {
  TSourceTable* parent = GetParentTable(type, table);
  if (parent == nullptr) return;
  FlipJoins(type, *parent);
  const bool several = parent->Joins.size() > 1;
  auto& joins = parent->Joins;
  const auto found = std::find_if(joins.begin(), joins.end(), [&](const auto& join) {
    return join->Target == &table && join->JoinType == type;
  });
  if (found == joins.end()) Raise("Internal join optimization error");
  std::unique_ptr<TJoin> join = std::move(*found);
  joins.erase(found);
  join->FreeJoinFilterHandle();
  join->Owner = &table;
  join->Target = parent;
  join->FlipJoinTokens();
  table.Joins.push_back(std::move(join));
  // The default join that reached the old head of the chain now reaches its new head.
  for (const auto& source : SourceTables)
    for (const auto& other : source->Joins)
      if (other->JoinType == TJoinType::jtNone && other->Target == parent) other->Target = &table;
  FlipJoin(*parent, table, several);
}

void TDataQuery::FlipJoin(TSourceTable& parent, TSourceTable& child, bool parentHasSeveralJoins) {
  const auto position = [&](const TSourceTable& table) {
    return std::find_if(SourceTables.begin(), SourceTables.end(), [&](const auto& t) { return t.get() == &table; });
  };
  auto parentAt = position(parent);
  auto childAt = position(child);
  if (parentAt == SourceTables.end() || childAt == SourceTables.end()) Raise("Internal join optimization error");
  if (!parentHasSeveralJoins || childAt < parentAt) {
    std::iter_swap(parentAt, childAt);
    return;
  }
  std::rotate(parentAt, childAt, childAt + 1);
}

bool TDataQuery::FirstRecordRead() {
  rowSlots_.Clear();
  return GetMasterSourceTable()->FirstRecordRead(TJoinType::jtNone);
}

bool TDataQuery::NextRecordRead() { return GetMasterSourceTable()->NextRecordRead(); }

bool TDataQuery::RefreshRecordRead() { return GetMasterSourceTable()->RefreshRecordRead(); }

void TDataQuery::FreeJoins() noexcept {
  for (const auto& table : SourceTables) {
    table->ReadBySeek(nullptr);
    table->Joins.clear();
  }
}

} // namespace novrix
