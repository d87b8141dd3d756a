// WHERE filters: at every execution the WHERE tree is checked for a boolean type (a prepared SELECT keeps the last
// check while its tables' definitions and its parameters' types stay) and split into pieces that each concern one
// source table, installed where that table's cursor can test them. A piece an index can answer (wholly or
// in part) becomes a cursor filter; one no index helps filters the driving table or becomes a per-row test of the
// read loop (the temporary-scan tree), as do the pieces over several tables that planning set aside (the scan tree).
// The WHERE tree itself is never changed, so the same tree serves every execution with new parameter values.
#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/filter.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/filter_build.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join.h"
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
  const String& database = statement_.Directory().ProperName();
  TVerifyOptions options;
  options.ErrorCode = NOVRIX_SQLPARSE;
  options.DatabaseName = database;
  options.ClauseText = clause;
  options.Owner = this;
  options.FieldCallback = this;
  VerifyExpressionToken(options, token, nullptr, false);
}

namespace {

// What the verification of a tree reads of a parameter: its type, subtype, decimals and size, and whether it is NULL.
std::uint64_t ParameterTypeOf(const TExpToken& token) {
  return std::uint64_t{token.DataType} | std::uint64_t{token.SubType} << 8 | std::uint64_t{token.Decimals} << 16 |
         std::uint64_t{token.IsNull} << 24 | std::uint64_t{token.DataSize} << 32;
}

} // namespace

bool TypedAtEachExecution(const TExpToken* token, TParameterTyping parameters, bool inFunction) {
  if (token == nullptr) return false;
  const bool parameterRead = parameters == TParameterTyping::ByValue || inFunction;
  if (token->SubSelectQuery != nullptr || token->NodeClass == enUDF || (token->IsParameter && parameterRead)) {
    return true;
  }
  inFunction = inFunction || token->NodeClass == enFUNC;
  const auto below = [&](const TExpToken* operand) { return TypedAtEachExecution(operand, parameters, inFunction); };
  return below(token->LeftOperand) || below(token->RightOperand) || below(token->ThirdOperand) ||
         std::any_of(token->Arguments.begin(), token->Arguments.end(), below);
}

void TDataQuery::ParameterTypes(std::vector<std::uint64_t>& types) const {
  types.clear();
  for (const TExpToken* parameter : statement_.ParameterTokens()) types.push_back(ParameterTypeOf(*parameter));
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
TFilterBuildOptions TDataQuery::WhereBuildOptions() {
  TFilterBuildOptions build;
  build.FieldCallback = this;
  build.LanguageID = LanguageID;
  build.SortID = SortID;
  build.NoPartialCompare = true;
  return build;
}

void TDataQuery::InstallWhereFilter(TDataCursor& cursor, TExpTree expression) {
  const TFilterHandle handle = cursor.AddFilter(std::move(expression), TFilterSettings{});
  cursor.ActivateFilter(handle);
}

void TDataQuery::BuildWhereFilter(bool firstPass, const TExpToken& piece, TSourceTable& table) {
  const TFilterBuildOptions build = WhereBuildOptions();
  TDataCursor& cursor = *table.Cursor();
  if (LiveResult) {
    if (!firstPass) return;
    TExpTree expression = BuildNextFilterExpression(piece, build);
    if (!RenumberToLiveColumns(*expression)) {
      AddTempScanTokens(BuildNextFilterExpression(piece, build));
      return;
    }
    const TOptimizeLevel level = cursor.GetExpressionOptimizeLevel(TExpOperator::eoNOTDEFINED, *expression, true, true);
    if (level == TOptimizeLevel::olNone || !indexPathBroken) InstallWhereFilter(cursor, std::move(expression));
    return;
  }
  const bool nullRows = HasJoins && MayReadAsNull(table, false);
  if (firstPass && table.WhereSeek.Piece == nullptr && !nullRows && !indexPathBroken &&
      SeekWhere(piece, table, build))
    return;
  if (firstPass && table.WhereSeek.Piece == nullptr && table.WhereRange.Piece == nullptr && !nullRows &&
      !indexPathBroken && RangeWhere(piece, table, build))
    return;
  if (!firstPass && (table.WhereSeek.Piece == &piece || table.WhereRange.Piece == &piece)) return;
  TExpTree expression = BuildNextFilterExpression(piece, build);
  const TOptimizeLevel level = cursor.GetExpressionOptimizeLevel(TExpOperator::eoNOTDEFINED, *expression, true, true);
  if (level != TOptimizeLevel::olNone) {
    if (!firstPass) return;
    if (nullRows) {
      AddTempScanTokens(std::move(expression));
    } else if (!indexPathBroken) {
      // A second filter for a table read by seek: the seek's piece becomes a filter beside it.
      if (table.WhereSeek.Piece != nullptr) SettleWhereSeek(table, false);
      InstallWhereFilter(cursor, std::move(expression));
    }
    return;
  }
  if (firstPass) return;
  // The driver read by seek takes no filter: what it does not answer is tested on its row.
  if (!HasJoins || nullRows || IsTargetOfJoin(nullptr, table, TJoinType::jtInner) || table.ReadsBySeek())
    AddTempScanTokens(std::move(expression));
  else
    InstallWhereFilter(cursor, std::move(expression));
}

namespace {

// The operands of a chain of ANDs, left to right.
void CollectConjuncts(const TExpToken& token, std::vector<const TExpToken*>& conjuncts) {
  if (token.NodeClass == enBINARY && token.Operator == TExpOperator::eoAND && token.LeftOperand != nullptr &&
      token.RightOperand != nullptr) {
    CollectConjuncts(*token.LeftOperand, conjuncts);
    CollectConjuncts(*token.RightOperand, conjuncts);
    return;
  }
  conjuncts.push_back(&token);
}

} // namespace

// The first conjunct a unique index answers with one key (a NULL or empty constant, or one no key holds, leaves it
// to the filter), with its bounds computed now; nothing is installed until the join order is known.
bool TDataQuery::SeekWhere(const TExpToken& piece, TSourceTable& table, const TFilterBuildOptions& build) {
  TDataCursor& cursor = *table.Cursor();
  if (StatementKind != kStatementSelect || cursor.Remote() != nullptr || cursor.FilterCount() != 0) return false;
  std::vector<const TExpToken*> conjuncts;
  CollectConjuncts(piece, conjuncts);
  TSourceTable::TWhereSeek& seek = table.WhereSeek;
  for (const TExpToken* conjunct : conjuncts) {
    TExpTree key = BuildNextFilterExpression(*conjunct, build);
    const std::uint8_t position = UniqueSeekIndex(*key, table);
    if (position == kNoIndexPos || IsNullConstant(key->RightOperand)) continue;
    seek.Bounds.Low.assign(kRangeKeySize, 0);
    seek.Bounds.High.assign(kRangeKeySize, 0);
    const std::uint8_t saved = cursor.IndexPos();
    cursor.RestoreIndexPos(position);
    const bool bounded =
        cursor.ConstantRange(TExpOperator::eoEQ, 0, key->RightOperand, seek.Bounds.Low, seek.Bounds.High);
    cursor.RestoreIndexPos(saved);
    if (!bounded) continue;
    seek.Piece = &piece;
    seek.Key = conjunct;
    seek.KeyFilter = std::move(key);
    seek.Index = position;
    return true;
  }
  return false;
}

bool TDataQuery::RangeWhere(const TExpToken& piece, TSourceTable& table, const TFilterBuildOptions& build) {
  TDataCursor& cursor = *table.Cursor();
  if (&table != GetMasterSourceTable() || cursor.Remote() != nullptr || cursor.FilterCount() != 0) return false;
  const std::uint8_t position = IndexOrderPosition();
  if (position == kNoIndexPos) return false;
  std::vector<const TExpToken*> conjuncts;
  CollectConjuncts(piece, conjuncts);
  std::vector<TExpTree> built;
  for (const TExpToken* conjunct : conjuncts) built.push_back(BuildNextFilterExpression(*conjunct, build));
  TSourceTable::TWhereRange range;
  TExpTree rest;
  // The bounds are keys of the index: they are formed and compared with the cursor standing on it.
  const std::uint8_t saved = cursor.IndexPos();
  cursor.RestoreIndexPos(position);
  try {
    for (TExpTree& key : built) {
      if (NarrowKeyRange(*key, table, range.Bounds, !range.Keys)) AppendAnd(range.Keys, std::move(key));
      else AppendAnd(rest, std::move(key));
    }
  } catch (...) {
    cursor.RestoreIndexPos(saved);
    throw;
  }
  cursor.RestoreIndexPos(saved);
  if (!range.Keys) return false;
  if (rest) FilterOrTestPerRow(cursor, std::move(rest));
  range.Piece = &piece;
  range.Index = position;
  table.WhereRange = std::move(range);
  return true;
}

// The comparison's keys come from the cursor as a filter over the index would take them (ConstantRange); what such a
// filter would not answer from this index (another column, a case rule or order of its own, no constant, NULL, a
// text "above" or "below" under a locale, which a filter forms from two ranges) is no range here.
bool TDataQuery::NarrowKeyRange(const TExpToken& comparison, const TSourceTable& table, TSeekBounds& bounds,
                                bool first) {
  TDataCursor& cursor = *table.Cursor();
  const TExpOperator op = comparison.Operator;
  if (comparison.NodeClass != enBINARY || TextSearchCall(comparison) != nullptr ||
      (op != TExpOperator::eoEQ && op != TExpOperator::eoGE && op != TExpOperator::eoGT &&
       op != TExpOperator::eoLE && op != TExpOperator::eoLT))
    return false;
  const TExpToken* column = comparison.LeftOperand;
  const TExpToken* constant = comparison.RightOperand;
  if (column == nullptr || column->NodeClass != enFIELD || column->SourceTable != &table || constant == nullptr ||
      constant->NodeClass != enCONST || IsNullConstant(constant) || IndexedOperand(comparison).Field != column)
    return false;
  const TIndexDefinition index = cursor.GetIndexDefinition(cursor.IndexPos());
  const bool text = column->DataType == kFieldTypeString;
  if (index.KeyFieldCount == 0 || index.KeyFields[0] != column->FieldNumber ||
      (index.FieldDescending[0] != 0 && index.Descending == 0) ||
      (text && (index.CaseInsensitive != 0) != comparison.CaseInsensitive) ||
      (text && (op == TExpOperator::eoGT || op == TExpOperator::eoLT) && cursor.GetLanguageID() != 0))
    return false;
  std::vector<std::uint8_t> low(kRangeKeySize, 0), high(kRangeKeySize, 0);
  if (!cursor.ConstantRange(op, comparison.CompareLength, constant, low, high)) return false;
  if (first) {
    bounds.Low = std::move(low);
    bounds.High = std::move(high);
    return true;
  }
  if (cursor.CompareKeys(low.data(), bounds.Low.data(), cursor.KeySize()) > 0) bounds.Low = std::move(low);
  if (cursor.CompareKeys(high.data(), bounds.High.data(), cursor.KeySize()) < 0) bounds.High = std::move(high);
  return true;
}

void TDataQuery::DropWhereRange(TSourceTable& table) {
  TSourceTable::TWhereRange& range = table.WhereRange;
  TExpTree keys = std::move(range.Keys);
  range = {};
  if (keys) FilterOrTestPerRow(*table.Cursor(), std::move(keys));
}

void TDataQuery::FilterOrTestPerRow(TDataCursor& cursor, TExpTree expression) {
  if (cursor.GetExpressionOptimizeLevel(TExpOperator::eoNOTDEFINED, *expression, true, true) != TOptimizeLevel::olNone)
    InstallWhereFilter(cursor, std::move(expression));
  else
    AddTempScanTokens(std::move(expression));
}

// Kept: the cursor reads the seek's index and the piece's other conjuncts are tested per row. Not kept: the piece
// becomes the filter it would have been.
void TDataQuery::SettleWhereSeek(TSourceTable& table, bool keep) {
  TSourceTable::TWhereSeek& seek = table.WhereSeek;
  TDataCursor& cursor = *table.Cursor();
  const TFilterBuildOptions build = WhereBuildOptions();
  const TExpToken& piece = *seek.Piece;
  if (!keep) {
    seek.Piece = nullptr;
    seek.Key = nullptr;
    seek.KeyFilter.reset();
    // As the first pass would have: a piece the cost rule leaves to the record-by-record test waits for the second.
    TExpTree expression = BuildNextFilterExpression(piece, build);
    if (cursor.GetExpressionOptimizeLevel(TExpOperator::eoNOTDEFINED, *expression, true, true) !=
        TOptimizeLevel::olNone)
      InstallWhereFilter(cursor, std::move(expression));
    return;
  }
  if (cursor.IndexPos() != seek.Index) cursor.SetIndexPos(seek.Index);
  std::vector<const TExpToken*> conjuncts;
  CollectConjuncts(piece, conjuncts);
  for (const TExpToken* conjunct : conjuncts)
    if (conjunct != seek.Key) AddTempScanTokens(BuildNextFilterExpression(*conjunct, build));
  table.ReadBySeek(&seek.Bounds);
}

// Only the driver reads by its WHERE seek: a joined table is read once per outer row, through its join.
void TDataQuery::SettleWhereSeeks() {
  const TSourceTable* master = GetMasterSourceTable();
  for (const auto& table : SourceTables)
    if (table->WhereSeek.Piece != nullptr) SettleWhereSeek(*table, table.get() == master);
}

bool TDataQuery::KeepsSeekIndex(const TSourceTable& table) const {
  const TDataCursor* cursor = table.Cursor();
  const std::uint8_t position = cursor != nullptr ? cursor->IndexPos() : kNoIndexPos;
  if (position == kNoIndexPos || cursor->Remote() != nullptr || cursor->Table() == nullptr ||
      position > cursor->Table()->IndexFile().GetIndexCount())
    return false;
  if (position == table.WhereSeek.Index) return true;
  return std::any_of(SourceTables.begin(), SourceTables.end(), [&](const auto& source) {
    return std::any_of(source->Joins.begin(), source->Joins.end(), [&](const auto& join) {
      return join->Target == &table && join->Method == TJoinMethod::jmSeek && join->SeekIndex() == position;
    });
  });
}

// A table read by a join's kept seek stands where that join puts it; every other one not read by seek reads in
// physical order.
void TDataQuery::PutUnseekedInPhysicalOrder() {
  for (const auto& table : SourceTables) {
    TDataCursor& cursor = *table->Cursor();
    if (table->ReadsBySeek() || cursor.IndexPos() == kNoIndexPos) continue;
    const bool joinSeek = std::any_of(SourceTables.begin(), SourceTables.end(), [&](const auto& source) {
      return std::any_of(source->Joins.begin(), source->Joins.end(), [&](const auto& join) {
        return join->Target == table.get() && join->Method == TJoinMethod::jmSeek;
      });
    });
    if (!joinSeek) cursor.SetIndexPos(kNoIndexPos);
  }
}

std::int32_t TDataQuery::FilteredRecordCount(const TSourceTable& table) {
  return table.WhereSeek.Piece != nullptr ? 1 : table.Cursor()->GetRecordCount();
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

// The WHERE tree and the joins' conditions are typed again unless the last typing serves: every table has the field
// definitions it had then and every parameter of the statement the type it was bound with then. A SELECT's alone are
// kept: ones whose typing changed a parameter (a text taken as a date) or read more than the parameters' types
// (TypedAtEachExecution) are typed at every execution. The per-row tests (the scan tree) are typed at every execution:
// reading a row sets their columns' sizes.
void TDataQuery::VerifyConditions() {
  ParameterTypes(boundTypes_);
  const bool kept = FieldsStampsMatch(whereStamp_.Tables) && boundTypes_ == whereStamp_.Parameters;
  if (!kept) {
    whereStamp_.Tables.clear();
    VerifyWhereExpression();
  }
  VerifyScanExpression();
  if (kept) return;
  VerifyJoins();
  ParameterTypes(whereStamp_.Parameters);
  const bool perExecution = TypedAtEachExecution(Where.get(), TParameterTyping::ByType) ||
                            std::any_of(SourceTables.begin(), SourceTables.end(), [](const auto& table) {
                              return std::any_of(table->Joins.begin(), table->Joins.end(), [](const auto& join) {
                                return TypedAtEachExecution(join->Condition.get(), TParameterTyping::ByType);
                              });
                            });
  if (StatementKind == kStatementSelect && whereStamp_.Parameters == boundTypes_ && !perExecution)
    StampFields(whereStamp_.Tables);
}

// One collation for a comparison of two tables' texts, whichever table is read first and however it is read (a
// join's filter on either table, a per-row test, a seek, an automatic index): the statement's LANGUAGE, else the
// two tables' language when they share one, else byte order. A seek or index in another collation then leaves the
// comparison to the filter.
void TDataQuery::MarkTextCollations(TExpToken* token) {
  if (token == nullptr || token->SubSelectQuery != nullptr) return;
  if (token->NodeClass == enBINARY && IsComparison(token->Operator) && token->LeftOperand != nullptr &&
      token->RightOperand != nullptr) {
    const std::vector<TSourceTable*> left = SourceTablesOf(*this, token->LeftOperand);
    const std::vector<TSourceTable*> right = SourceTablesOf(*this, token->RightOperand);
    token->OwnCollation = left.size() == 1 && right.size() == 1 && left.front() != right.front() &&
                          (IsTextType(token->LeftOperand->DataType) || IsTextType(token->RightOperand->DataType));
    if (token->OwnCollation) {
      TDataCursor& first = *left.front()->Cursor();
      TDataCursor& second = *right.front()->Cursor();
      const bool shared = first.GetLanguageID() == second.GetLanguageID() && first.GetSortID() == second.GetSortID();
      token->CollationLanguage = LanguageGiven ? LanguageID : shared ? first.GetLanguageID() : std::uint16_t{0};
      token->CollationSort = LanguageGiven ? SortID : shared ? first.GetSortID() : std::uint16_t{0};
    }
  }
  MarkTextCollations(token->LeftOperand);
  MarkTextCollations(token->RightOperand);
  for (TExpToken* argument : token->Arguments) MarkTextCollations(argument);
}

// The start of every execution that reads joined rows: the last execution's filters dropped, the trees typed for
// the parameters bound now (or the last typing kept), the cursors brought up to the tables' changes and read in
// physical order (no change of a key moves a record then, so an UPDATE reaches every row once) unless a SELECT reads
// them by seek, the WHERE pieces installed in two passes with the choice of the driving table between them.
void TDataQuery::StartJoinedRead() {
  ResetAllSourceFilters();
  rowSlots_.Clear();
  TempScan.reset();
  VerifyConditions();
  MarkTextCollations(Scan.get());
  for (const auto& table : SourceTables)
    for (const auto& join : table->Joins) MarkTextCollations(join->Condition.get());
  for (const auto& table : SourceTables) {
    TDataCursor& cursor = *table->Cursor();
    // What changed since the last execution comes in here (inside the execution's read run, a comparison in memory);
    // the position goes with the filters and index set below, so nothing is re-read for it.
    if (cursor.Remote() != nullptr) cursor.Refresh();
    else if (cursor.CheckForChangeDetection()) cursor.ReadUnlockTable();
  }
  // Each joined table has taken in its changes: a kept seek checks its index against them.
  for (const auto& table : SourceTables)
    for (const auto& join : table->Joins) join->StartExecution();
  for (const auto& table : SourceTables) {
    // A cursor on the index its seek took last time stays there; it is put in physical order below if it is not
    // read by seek this time.
    // A range the last execution read goes with it.
    if (table->WhereRange.Piece != nullptr || !KeepsSeekIndex(*table)) table->Cursor()->SetIndexPos(kNoIndexPos);
    if (table->RecordBuffer().size() != table->Cursor()->RecordSize()) table->InitializeRecordBuffer();
    table->ReadBySeek(nullptr);
    table->WhereSeek.Piece = nullptr;
    table->WhereSeek.Key = nullptr;
    table->WhereSeek.KeyFilter.reset();
    table->WhereRange = {};
  }
  EvaluateWhereExpression(true);
  if (HasJoins && CanOptimizeJoins()) OptimizeJoins();
  SettleWhereSeeks();
  PutUnseekedInPhysicalOrder();
  EvaluateWhereExpression(false);
}

} // namespace novrix
