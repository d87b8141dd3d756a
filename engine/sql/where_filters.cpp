// WHERE filters: at every execution the WHERE tree is checked for a boolean type and its conditions are installed
// where the source table's cursor can test them. A condition an index can answer (wholly or in part) becomes a cursor
// filter; one no index helps becomes a per-row test of the read loop (the temporary-scan tree). The WHERE tree itself
// is never changed, so the same tree serves every execution with new parameter values.
#include <atomic>
#include <set>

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

// The source tables the tree's columns are bound to.
void CollectTables(const TExpToken* token, std::set<TSourceTable*>& tables) {
  if (token == nullptr) return;
  if (token->NodeClass == TExpNodeClass::enFIELD)
    if (auto* table = dynamic_cast<TSourceTable*>(token->SourceTable); table != nullptr) tables.insert(table);
  CollectTables(token->LeftOperand, tables);
  CollectTables(token->RightOperand, tables);
  for (const TExpToken* argument : token->Arguments) CollectTables(argument, tables);
}

} // namespace

void SetIndexPathBrokenForTesting(bool broken) { indexPathBroken = broken; }

TEvaluateContext TDataQuery::EvaluationContext(bool withFields) {
  TEvaluateContext context;
  context.FieldCallback = withFields ? this : nullptr;
  context.LanguageID = LanguageID;
  context.SortID = SortID;
  return context;
}

void TDataQuery::RaiseIfJoined() const {
  if (SourceTables.size() > 1 || !JoinExpressions.empty()) RaiseNotYetExecutable();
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
  if (!Where) return;
  VerifyColumnExpression(*Where, "WHERE or JOIN clause");
  if (Where->DataType != kBooleanType) Raise("WHERE or JOIN clause must be a boolean expression");
}

// With one source table every condition of the tree concerns that table, so the whole tree is one piece; a column
// bound to another table cannot occur.
void TDataQuery::EvaluateWhereExpression(bool firstPass) {
  if (!Where) return;
  std::set<TSourceTable*> tables;
  CollectTables(Where.get(), tables);
  if (tables.size() > 1) Raise("Internal table filter error");
  BuildWhereFilter(firstPass, *Where, tables.empty() ? *GetMasterSourceTable() : **tables.begin());
}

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
  const TOptimizeLevel level = cursor.GetExpressionOptimizeLevel(TExpOperator::eoNOTDEFINED, *expression, true, true);
  if (level != TOptimizeLevel::olNone) {
    if (firstPass && !indexPathBroken) install();
    return;
  }
  // A condition no index helps waits for the second pass; without joins it is tested on each row read.
  if (!firstPass) AddTempScanTokens(std::move(expression));
}

void TDataQuery::AddTempScanTokens(TExpTree piece) {
  if (!TempScan) {
    TempScan = std::move(piece);
    return;
  }
  TExpTree both = GetNewExpTokenInstance();
  both->NodeClass = TExpNodeClass::enBINARY;
  both->Operator = TExpOperator::eoAND;
  both->TokenText = "AND";
  both->DataType = kBooleanType;
  both->SetDataSize(2);
  both->LeftOperand = TempScan.release();
  both->RightOperand = piece.release();
  both->LeftOperand->Parent = both.get();
  both->RightOperand->Parent = both.get();
  TempScan = std::move(both);
}

bool TDataQuery::EvaluateTempScanExpression() {
  if (!TempScan) return true;
  const TExpResult result = EvaluateExpressionToken(*TempScan, EvaluationContext(true));
  return !result->IsNull && GetBooleanWord(*result) > 0;
}

} // namespace novrix
