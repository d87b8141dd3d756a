// WHERE filters: at every execution the WHERE tree is checked for a boolean type and split into pieces that each
// concern one source table, installed where that table's cursor can test them. A piece an index can answer (wholly or
// in part) becomes a cursor filter; one no index helps filters the driving table or becomes a per-row test of the
// read loop (the temporary-scan tree), as do the pieces over several tables that planning set aside (the scan tree).
// The WHERE tree itself is never changed, so the same tree serves every execution with new parameter values.
#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/filter_build.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace novrix {

namespace {

constexpr std::uint8_t kBooleanType = 4;

std::atomic<bool> indexPathBroken{false};

using enum TExpNodeClass;

// Joins `piece` to the tree under an AND.
void AppendAnd(TExpTree& tree, TExpTree piece) {
  if (!tree) {
    tree = std::move(piece);
    tree->Parent = nullptr;
    return;
  }
  TExpTree both = GetNewExpTokenInstance();
  both->NodeClass = enBINARY;
  both->Operator = TExpOperator::eoAND;
  both->TokenText = "AND";
  both->DataType = kBooleanType;
  both->SetDataSize(2);
  both->LeftOperand = tree.release();
  both->RightOperand = piece.release();
  both->LeftOperand->Parent = both.get();
  both->RightOperand->Parent = both.get();
  tree = std::move(both);
}

} // namespace

void SetIndexPathBrokenForTesting(bool broken) { indexPathBroken = broken; }

TEvaluateContext TDataQuery::EvaluationContext(bool withFields) {
  TEvaluateContext context;
  context.FieldCallback = withFields ? this : nullptr;
  context.LanguageID = LanguageID;
  context.SortID = SortID;
  context.MaxBlobMemorySize = statement_.Directory().Session().MaxBlobMemorySize;
  return context;
}

TEvaluateContext TDataQuery::RowContext() {
  TEvaluateContext context = EvaluationContext(true);
  context.Slots = &rowSlots_;
  return context;
}

void TDataQuery::VerifyColumnExpression(TExpToken& token, std::string_view clause) {
  const String database = statement_.Directory().GetProperDataDirectoryName();
  TVerifyOptions options;
  options.ErrorCode = NOVRIX_SQLPARSE;
  options.DatabaseName = database;
  options.ClauseText = clause;
  options.Owner = this;
  options.FieldCallback = this;
  VerifyExpressionToken(options, token, nullptr, false);
}

void TDataQuery::VerifyWhereExpression() {
  if (Where) VerifyBooleanExpression(*Where);
}

// Each piece of the tree that concerns one table goes to that table; the walk never changes the tree, so the same
// tree serves every execution.
void TDataQuery::EvaluateWhereExpression(bool firstPass) {
  if (Where) EvaluateNextWhereExpression(firstPass, *Where);
}

void TDataQuery::EvaluateNextWhereExpression(bool firstPass, const TExpToken& token) {
  const auto tableOf = [&](const std::vector<TSourceTable*>& tables) -> TSourceTable& {
    if (tables.size() > 1) Raise("Internal table filter error");
    return tables.empty() ? *GetMasterSourceTable() : *tables.front();
  };
  const std::vector<TSourceTable*> tables = SourceTablesOf(*this, &token);
  // Only ANDs are left over several tables: NOTs and ORs over several tables are tested per row.
  if (tables.size() > 1 && token.NodeClass == enBINARY && token.Operator == TExpOperator::eoAND) {
    EvaluateNextWhereExpression(firstPass, *token.LeftOperand);
    EvaluateNextWhereExpression(firstPass, *token.RightOperand);
    return;
  }
  BuildWhereFilter(firstPass, token, tableOf(tables));
}

// An index-optimisable piece becomes a filter before the join order is chosen, so that its filtered count can steer
// the choice; one no index helps waits for the final order and filters the driver or is tested per row. A filter on
// a table that an outer join may stand at its end would turn failing rows into null rows, and leave the null rows
// untested, instead of removing them: such a piece is tested on the joined row. A live result's filter sees the
// fields of the select list; a piece over other columns is tested per row on the stored record.
void TDataQuery::BuildWhereFilter(bool firstPass, const TExpToken& piece, TSourceTable& table) {
  TFilterBuildOptions build;
  build.FieldCallback = this;
  build.LanguageID = LanguageID;
  build.SortID = SortID;
  build.NoPartialCompare = true;
  TExpTree expression = BuildNextFilterExpression(piece, build);
  TDataCursor& cursor = *table.Cursor();
  const auto install = [&] {
    const TFilterHandle handle = cursor.AddFilter(std::move(expression), TFilterSettings{});
    cursor.ActivateFilter(handle);
  };
  if (LiveResult) {
    if (!firstPass) return;
    if (!RenumberToLiveColumns(*expression)) {
      AddTempScanTokens(BuildNextFilterExpression(piece, build));
      return;
    }
    const TOptimizeLevel level = cursor.GetExpressionOptimizeLevel(TExpOperator::eoNOTDEFINED, *expression, true, true);
    if (level == TOptimizeLevel::olNone || !indexPathBroken) install();
    return;
  }
  const bool nullRows = HasJoins && MayReadAsNull(table, false);
  const TOptimizeLevel level = cursor.GetExpressionOptimizeLevel(TExpOperator::eoNOTDEFINED, *expression, true, true);
  if (level != TOptimizeLevel::olNone) {
    if (!firstPass) return;
    if (nullRows) AddTempScanTokens(std::move(expression));
    else if (!indexPathBroken) install();
    return;
  }
  if (firstPass) return;
  if (!HasJoins || nullRows || IsTargetOfJoin(nullptr, table, TJoinType::jtInner))
    AddTempScanTokens(std::move(expression));
  else
    install();
}

bool TDataQuery::RenumberToLiveColumns(TExpToken& token) const {
  if (token.SubSelectQuery != nullptr) return true;
  if (token.NodeClass == enFIELD) {
    const auto selected = std::find_if(ResultValues.begin(), ResultValues.end(), [&](const TExpToken* column) {
      return column->FieldNumber == token.FieldNumber;
    });
    if (selected == ResultValues.end()) return false;
    token.FieldNumber = static_cast<std::uint16_t>(selected - ResultValues.begin() + 1);
    return true;
  }
  for (TExpToken* operand : {token.LeftOperand, token.RightOperand})
    if (operand != nullptr && !RenumberToLiveColumns(*operand)) return false;
  for (TExpToken* argument : token.Arguments)
    if (argument != nullptr && !RenumberToLiveColumns(*argument)) return false;
  return true;
}

void TDataQuery::AddTempScanTokens(TExpTree piece) { AppendAnd(TempScan, std::move(piece)); }

void TDataQuery::AddScanTokens(TExpTree piece) { AppendAnd(Scan, std::move(piece)); }

bool TDataQuery::EvaluateTempScanExpression() { return EvaluateRowTest(TempScan.get()); }

bool TDataQuery::EvaluateScanExpression() { return EvaluateRowTest(Scan.get()); }

bool TDataQuery::RowPassesTests() { return EvaluateScanExpression() && EvaluateTempScanExpression(); }

// A null result fails the row.
bool TDataQuery::EvaluateRowTest(const TExpToken* test) {
  if (test == nullptr) return true;
  const TExpToken& result = EvaluateInSlots(*test, RowContext());
  return !result.IsNull && GetBooleanWord(result) > 0;
}

void TDataQuery::VerifyBooleanExpression(TExpToken& token) {
  VerifyColumnExpression(token, "WHERE or JOIN clause");
  if (token.DataType != kBooleanType) Raise("WHERE or JOIN clause must be a boolean expression");
}

void TDataQuery::VerifyScanExpression() {
  if (Scan) VerifyBooleanExpression(*Scan);
}

void TDataQuery::VerifyJoins() {
  for (const auto& table : SourceTables)
    for (const auto& join : table->Joins)
      if (join->JoinType != TJoinType::jtNone && join->Condition) VerifyBooleanExpression(*join->Condition);
}

// The start of every execution that reads joined rows: the last execution's filters dropped, the trees typed again
// for the parameter values bound now, the cursors brought up to the tables' changes and read in physical order (no change of a key moves a
// record then, so an UPDATE reaches every row once), the WHERE pieces installed in two passes with the choice of
// the driving table between them.
void TDataQuery::StartJoinedRead() {
  ResetAllSourceFilters();
  rowSlots_.Clear();
  TempScan.reset();
  VerifyWhereExpression();
  VerifyScanExpression();
  VerifyJoins();
  for (const auto& table : SourceTables) {
    TDataCursor& cursor = *table->Cursor();
    // What changed since the last execution comes in here (inside the execution's read run, a comparison in memory);
    // the position goes with the filters and index set below, so nothing is re-read for it.
    if (cursor.Remote() != nullptr) cursor.Refresh();
    else if (cursor.CheckForChangeDetection()) cursor.ReadUnlockTable();
    cursor.SetIndexPos(kNoIndexPos);
    if (table->RecordBuffer().size() != cursor.RecordSize()) table->InitializeRecordBuffer();
    table->ReadBySeek(nullptr);
  }
  // Each joined table has taken in its changes: a kept seek checks its index against them.
  for (const auto& table : SourceTables)
    for (const auto& join : table->Joins) join->StartExecution();
  EvaluateWhereExpression(true);
  if (HasJoins && CanOptimizeJoins()) OptimizeJoins();
  EvaluateWhereExpression(false);
}

} // namespace novrix
