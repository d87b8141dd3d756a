// Preparing and executing one query: opening the source tables, the rights check, the dispatch by statement kind,
// the three transaction statements, and the execution time on the process clock.
#include <algorithm>
#include <cstring>
#include <optional>
#include <typeinfo>
#include <utility>

#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/strings.h"

namespace novrix {

TDataQuery::TDataQuery(TQueryStatement& statement) : statement_(statement) {}

bool TDataQuery::PasswordNeeded(std::uintptr_t userData, TDataCursor&) {
  return reinterpret_cast<TDataQuery*>(userData)->Statement().AskForPassword();
}

// Tables go before the trees that refer to them; element lists and trees go with the members.
TDataQuery::~TDataQuery() {
  FreeResultTable();
  Target.reset();
  UpdateValues.clear();
  UpdateFields.clear();
  ResultFields.clear();
  JoinExpressions.clear();
  TempScan.reset();
  Where.reset();
  Having.reset();
  ExtraTables.clear();
  FreeJoins();
  Scan.reset();
  SourceTables.clear();
}

TSourceTable* TDataQuery::GetMasterSourceTable() const {
  return SourceTables.empty() ? nullptr : SourceTables.front().get();
}

TSourceTable* TDataQuery::GetChangeTargetTable() const {
  const auto first = std::min_element(SourceTables.begin(), SourceTables.end(), [](const auto& a, const auto& b) {
    return a->FromPosition < b->FromPosition;
  });
  return first == SourceTables.end() ? nullptr : first->get();
}

void TDataQuery::CheckResultRights(TDataDirectory& directory) {
  std::uint8_t right = 0;
  switch (StatementKind) {
  case kStatementSelect:
  case kStatementCreateTable:
  case kStatementCreateIndex: right = static_cast<std::uint8_t>(TDataRight::drCreate); break;
  case kStatementInsert: right = static_cast<std::uint8_t>(TDataRight::drInsert); break;
  case kStatementUpdate: right = static_cast<std::uint8_t>(TDataRight::drUpdate); break;
  case kStatementDelete: right = static_cast<std::uint8_t>(TDataRight::drDelete); break;
  case kStatementAlterTable: right = static_cast<std::uint8_t>(TDataRight::drAlter); break;
  case kStatementDropTable:
  case kStatementDropIndex: right = static_cast<std::uint8_t>(TDataRight::drDrop); break;
  default: return;
  }
  statement_.GetDataSession().DoCheckRights(directory, right);
}

void TDataQuery::OpenSourceTables() {
  for (std::size_t i = 0; i < SourceTables.size(); ++i) {
    TSourceTable& table = *SourceTables[i];
    table.JoinOrder = static_cast<std::uint16_t>(i + 1);
    table.Open(reinterpret_cast<std::uintptr_t>(this), &PasswordNeeded, SourceWrite);
    if (i == 0) {
      if (!LanguageGiven) LanguageID = table.Cursor()->GetLanguageID();
      if (!SortGiven) SortID = table.Cursor()->GetSortID();
    }
  }
}

void TDataQuery::OpenExtraTables() {
  for (const auto& table : ExtraTables)
    if (table->Cursor() == nullptr) table->Open(reinterpret_cast<std::uintptr_t>(this), &PasswordNeeded, false);
}

void TDataQuery::InitializeSourceRecordBuffers() {
  for (const auto& table : SourceTables) table->InitializeRecordBuffer();
}

void TDataQuery::ResetAllSourceFilters() {
  for (const auto& table : SourceTables)
    for (const auto& join : table->Joins) join->FreeJoinFilterHandle();
  for (const auto& table : SourceTables) {
    DropCursorFilters(*table);
    table->EndOfTable = false;
  }
}

// Every execution starts without the filters the last one installed.
void TDataQuery::DropCursorFilters(TSourceTable& table) {
  if (table.Cursor() != nullptr) table.Cursor()->DropFilter(0);
}

void TDataQuery::RaiseNotYetExecutable() const {
  RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "",
             (InsertSelect ? String("INSERT ... SELECT") : InternalStatementTypeToString(StatementKind)) +
                 " statements cannot be executed yet");
}

void TDataQuery::PrepareQuery() {
  switch (StatementKind) {
  case kStatementSelect:
    if (Distinct && HasGroupBy) Distinct = false;
    OpenSourceTables();
    OpenExtraTables();
    if (!HasGroupBy && HasHaving) Raise("A GROUP BY clause must exist in order to use the HAVING clause");
    PlanJoins();
    PrepareLiveResult();
    break;
  case kStatementInsert:
    CheckCommitInterval();
    OpenSourceTables();
    InitializeSourceRecordBuffers();
    CheckResultRights(*GetMasterSourceTable()->Directory());
    VerifyUpdateFields(true);
    if (!InsertSelect) VerifyUpdateValues(false);
    OpenExtraTables();
    break;
  case kStatementUpdate:
  case kStatementDelete:
    CheckCommitInterval();
    OpenSourceTables();
    OpenExtraTables();
    if (SourceTables.size() == 1 && JoinExpressions.empty()) VerifyWhereExpression();
    PlanJoins();
    CheckResultRights(*GetChangeTargetTable()->Directory());
    if (StatementKind == kStatementUpdate) {
      VerifyUpdateFields(false);
      VerifyUpdateValues(false);
    }
    break;
  case kStatementCreateTable:
  case kStatementAlterTable:
  case kStatementDropTable:
  case kStatementCreateIndex:
  case kStatementDropIndex: PrepareTableTarget(); break;
  default: break;
  }
}

void TDataQuery::ExecuteQuery(TDataCursor*& cursor) {
  cursor = nullptr;
  const std::uint32_t start = qv::GetClock().TickCount();
  switch (StatementKind) {
  case kStatementSelect:
    ExecuteSelectQuery(cursor);
    if (cursor != nullptr) cursor->CheckState();
    break;
  case kStatementInsert:
    // INSERT ... VALUES puts no filter on its table: dropping none would still reposition the cursor, a count
    // over the table's whole record bitmap at every execution.
    if (InsertSelect) {
      ResetAllSourceFilters();
      ExecuteSubSelectInsertQuery();
    } else {
      ExecuteInsertQuery();
    }
    break;
  case kStatementUpdate: ExecuteUpdateQuery(); break;
  case kStatementDelete: ExecuteDeleteQuery(); break;
  case kStatementStartTransaction:
  case kStatementRollback:
  case kStatementCommit:
    RowsAffected = 0;
    ExecuteTransaction();
    break;
  case kStatementCreateTable:
    RowsAffected = 0;
    ExecuteCreateTableQuery();
    break;
  case kStatementDropTable:
    RowsAffected = 0;
    ExecuteDropTableQuery();
    break;
  case kStatementCreateIndex:
    RowsAffected = 0;
    ExecuteCreateIndexQuery();
    break;
  case kStatementDropIndex:
    RowsAffected = 0;
    ExecuteDropIndexQuery();
    break;
  case kStatementAlterTable:
    RowsAffected = 0;
    ExecuteAlterTableQuery();
    break;
  default: RaiseNotYetExecutable();
  }
  const std::uint32_t now = qv::GetClock().TickCount();
  ExecutionTime = now > start ? static_cast<double>(now - start) / 1000.0 : 0.0;
}

void TDataQuery::ExecuteTransaction() {
  TDataDirectory& directory = statement_.Directory();
  const String name = directory.GetProperDataDirectoryName();
  const auto raise = [&](std::string_view text) {
    RaiseError(NOVRIX_SQLPARSE, "", "", "", name, "", "", String(text) + name + "'");
  };
  switch (StatementKind) {
  case kStatementStartTransaction:
    if (directory.InTransaction()) raise("Transaction already in progress for database '");
    directory.StartTransaction(false);
    break;
  case kStatementRollback:
    if (!directory.InTransaction()) raise("Transaction not in progress for database '");
    directory.RollbackTransaction(false);
    break;
  default:
    if (!directory.InTransaction()) raise("Transaction not in progress for database '");
    directory.CommitTransaction(true, Flush, false);
    break;
  }
}

// --- Name resolution ---

TSourceTable* TDataQuery::FindSourceTable(std::string_view correlationName) const {
  if (correlationName.empty()) return GetMasterSourceTable();
  for (const auto& table : SourceTables)
    if (qv::AnsiSameText(table->CorrelationName.str(), correlationName)) return table.get();
  return nullptr;
}

TSourceTable* TDataQuery::FindSourceTableForField(std::string_view correlationName, std::string_view fieldName,
                                                  std::uint16_t& fieldNumber) const {
  const bool allFields = fieldName.empty() || fieldName == "*";
  if (correlationName.empty() && allFields) return GetMasterSourceTable();
  const auto matches = [&](TSourceTable& table) {
    if (!correlationName.empty() && !qv::AnsiSameText(table.CorrelationName.view(), correlationName)) return false;
    if (allFields) return true;
    const std::uint16_t number = table.FindField(fieldName);
    if (number != 0) fieldNumber = number;
    return number != 0;
  };
  // Names resolve in the order the FROM clause lists the tables, whatever order joining reads them in (the list
  // itself when joining reads them in that order). No two tables share a correlation name, so a qualified name
  // matches one table at most, in any order.
  const bool fromOrder = std::is_sorted(SourceTables.begin(), SourceTables.end(), [](const auto& a, const auto& b) {
    return a->FromPosition < b->FromPosition;
  });
  if (fromOrder || !correlationName.empty()) {
    for (const auto& table : SourceTables)
      if (matches(*table)) return table.get();
    return nullptr;
  }
  // The tables by rising FROM position (ties in list order) without a sorted copy of the list: a statement names a
  // few tables, and a prepared statement resolves its names again at every execution.
  const auto before = [&](std::size_t a, std::size_t b) {
    return std::pair(SourceTables[a]->FromPosition, a) < std::pair(SourceTables[b]->FromPosition, b);
  };
  std::optional<std::size_t> last;
  for (std::size_t step = 0; step < SourceTables.size(); ++step) {
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < SourceTables.size(); ++i)
      if ((!last || before(*last, i)) && (!next || before(i, *next))) next = i;
    if (matches(*SourceTables[*next])) return SourceTables[*next].get();
    last = next;
  }
  return nullptr;
}

std::vector<TSourceTable*> TDataQuery::SourceTablesInFromOrder() const {
  std::vector<TSourceTable*> tables;
  for (const auto& table : SourceTables) tables.push_back(table.get());
  std::stable_sort(tables.begin(), tables.end(),
                   [](const TSourceTable* a, const TSourceTable* b) { return a->FromPosition < b->FromPosition; });
  return tables;
}

void TDataQuery::CheckForDuplicateSourceTable(std::string_view correlationName, const TSourceTable* table) const {
  for (const auto& other : SourceTables)
    if (other.get() != table && qv::AnsiSameText(other->CorrelationName.str(), correlationName))
      Raise("Duplicate table correlation name '" + String(correlationName) + "' found in source tables");
}

namespace {

// Gives a column token the source table, number and type of the physical field.
void BindColumn(TExpToken& column, TSourceTable& table, std::uint16_t number) {
  const TFieldDefinition& field = table.Cursor()->PhysicalField(number);
  column.SourceTable = &table;
  column.FieldNumber = number;
  column.TableName = table.CorrelationName;
  column.DataType = field.FieldType;
  column.SubType = field.SubType;
  column.SetDataSize(field.PhysicalSize);
  column.Decimals = field.PhysicalDecimals;
}

} // namespace

bool TDataQuery::VerifyFieldData(TExpToken& column) {
  std::uint16_t number = 0;
  TSourceTable* table = FindSourceTableForField(column.TableName.view(), column.FieldName.view(), number);
  if (table == nullptr || table->Cursor() == nullptr || number == 0) return false;
  BindColumn(column, *table, number);
  return true;
}

TExpressionSource* TDataQuery::AddFunctionTable(std::string_view tableName) {
  auto table = std::make_unique<TSourceTable>(*this);
  table->SetTableName(tableName);
  ExtraTables.push_back(std::move(table));
  return ExtraTables.back().get();
}

namespace {

// The source table behind a column: the class is final, so comparing the type answers what a dynamic_cast would,
// without its search through the class hierarchy for every field of every row.
TSourceTable* SourceTableOf(TExpressionSource* source) {
  return source != nullptr && typeid(*source) == typeid(TSourceTable) ? static_cast<TSourceTable*>(source) : nullptr;
}

} // namespace

bool TDataQuery::EvaluateFieldData(std::span<const std::uint8_t>, TExpToken& column) {
  TSourceTable* table = SourceTableOf(column.SourceTable);
  if (table == nullptr || table->Cursor() == nullptr) return true;
  // A table at its end is the null row of an outer join: every field reads as null.
  if (table->EndOfTable) {
    column.IsNull = true;
    return true;
  }
  TDataCursor& cursor = *table->Cursor();
  // Read in place: a copy of the definition would copy its texts for every field of every row.
  const TFieldDefinition& field = cursor.PhysicalField(column.FieldNumber);
  if (field.FieldType == kFieldTypeBlob) {
    cursor.ReadBlobValue(column.FieldNumber, table->RecordBuffer(), column);
    return true;
  }
  const std::size_t size = std::max<std::size_t>(field.PhysicalSize, 251);
  if (std::cmp_greater(size, column.ValueBufferSize())) column.ResizeValueBuffer(static_cast<std::int32_t>(size));
  bool isNull = false;
  cursor.InternalGetField(field, table->RecordBuffer(), std::span(column.ValueBuffer(), size), isNull);
  column.IsNull = isNull;
  if (field.FieldType == kFieldTypeString) {
    const auto* text = column.ValueBuffer();
    const void* end = std::memchr(text, 0, size);
    column.DataSize = static_cast<std::uint32_t>(end != nullptr ? static_cast<const std::uint8_t*>(end) - text : size) + 1;
    // A string field that holds no text is NULL whatever its flag byte says.
    column.IsNull = isNull || text[0] == 0;
  } else {
    column.DataSize = field.PhysicalSize;
  }
  return true;
}

// EvaluateFieldData's answer for IsNull from the cursor's own field read, given room for the value's first byte
// alone: the flag byte, and for a string whether it holds text. A table without a cursor, a BLOB and a string field
// without room leave it to the evaluation.
std::optional<bool> TDataQuery::FieldIsNull(std::span<const std::uint8_t>, const TExpToken& column) {
  TSourceTable* table = SourceTableOf(column.SourceTable);
  if (table == nullptr || table->Cursor() == nullptr) return std::nullopt;
  if (table->EndOfTable) return true;
  const TDataCursor& cursor = *table->Cursor();
  const TFieldDefinition& field = cursor.PhysicalField(column.FieldNumber);
  const bool isString = field.FieldType == kFieldTypeString;
  if (field.FieldType == kFieldTypeBlob || (isString && field.PhysicalSize == 0)) return std::nullopt;
  std::uint8_t first = 0;
  bool isNull = false;
  cursor.InternalGetField(field, table->RecordBuffer(), std::span(&first, 1), isNull);
  return isNull || (isString && first == 0);
}

} // namespace novrix
