// Executing a SELECT: the result columns are typed and named ("*" expanded over one or every table, aggregates typed by
// what they compute; kept for the next execution while the tables' definitions stay), a result table of those columns
// is created, and the read loop builds one result record from every joined row the WHERE filters, joins and per-row
// tests let through (or folds them into the single row of an aggregate-only select list). Grouping, DISTINCT, UNION and
// ORDER BY then sort that table's records in place. The host row limit stops the read loop before any sort; TOP stops
// it when nothing is sorted and cuts the sorted rows otherwise. A temporary result in memory is emptied for the next
// execution when that has the same columns; any other result table is deleted when the query executes again or is
// freed, and every one after a failure.
#include <algorithm>
#include <optional>
#include <string>

#include "engine/sql/change_frame.h"

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/support/field_types.h"
#include "engine/support/path_utilities.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/record_sort.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

// The user read locks WITH LOCKS holds on the source tables while the result is built. Only the locks taken are
// released, also when taking a later one fails, so no table stays locked against other sessions.
class TSourceTableLocks {
public:
  TSourceTableLocks() = default;
  TSourceTableLocks(const TSourceTableLocks&) = delete;
  TSourceTableLocks& operator=(const TSourceTableLocks&) = delete;
  ~TSourceTableLocks() {
    for (auto it = locked_.rbegin(); it != locked_.rend(); ++it) {
      try {
        (*it)->UserReadUnlockTable();
      } catch (...) {
        // The cursor lets go of its locks when it closes at the latest.
      }
    }
  }
  void Lock(std::span<const std::unique_ptr<TSourceTable>> tables) {
    for (const auto& table : tables) {
      table->Cursor()->UserReadLockTable();
      locked_.push_back(table->Cursor());
    }
  }

private:
  std::vector<TDataCursor*> locked_;
};

constexpr std::size_t kMaxExpressionSize = 250;

bool IsPlainColumn(const TExpToken& token) { return token.NodeClass == TExpNodeClass::enFIELD; }

bool IsCountAll(const TResultField& field) {
  if (field.Calculation != TResultCalculation::rcCount) return false;
  const TExpToken* argument = field.Expression->GetArgumentExpToken(0);
  return argument != nullptr && IsPlainColumn(*argument) && argument->FieldName.view() == "*";
}

bool ReadsFields(const TExpToken* token) {
  if (token == nullptr) return false;
  if (IsPlainColumn(*token)) return true;
  return ReadsFields(token->LeftOperand) || ReadsFields(token->RightOperand) ||
         std::any_of(token->Arguments.begin(), token->Arguments.end(), [](const TExpToken* a) { return ReadsFields(a); });
}

// The type a column of the calculation stores for a value of the input type.
std::uint8_t OutputTypeOf(TResultCalculation calculation, std::uint8_t input) {
  using enum TResultCalculation;
  switch (calculation) {
  case rcSum:
  case rcRunSum:
    if (input == kFieldSmallInt || input == kFieldWord) return kFieldTypeInteger;
    return input == kFieldTypeInteger ? kFieldLargeInt : input;
  case rcAvg:
    return input == kFieldSmallInt || input == kFieldTypeInteger || input == kFieldWord || input == kFieldLargeInt
               ? kFieldFloat
               : input;
  case rcCount: return kFieldTypeInteger;
  default: return input;
  }
}

// The name of a column without alias: C for a plain column, "Sum Of " + C and the like for an aggregate over C, and
// the forms with "Expr" when the aggregate's argument is an expression.
String GeneratedResultName(TResultCalculation calculation, const String& column) {
  using enum TResultCalculation;
  const String c = column.empty() ? String("Expr") : column;
  switch (calculation) {
  case rcSum: return "Sum Of " + c;
  case rcRunSum: return "Running Sum Of " + c;
  case rcMin: return "Min Of " + c;
  case rcMax: return "Max Of " + c;
  case rcAvg: return "Average Of " + c;
  case rcCount: return "Count Of " + c;
  default: return column.empty() ? String("Expression") : column;
  }
}

// The name and the suffix "_n"; when that is too long for a field name, the name loses its first characters.
String WithSuffix(const String& name, std::uint32_t n) {
  const String suffix = "_" + std::to_string(n);
  const std::size_t room = kMaxFieldNameLength - suffix.size();
  return (name.size() > room ? name.substr(name.size() - room) : name) + suffix;
}

// The generation of the field definitions a table's columns are bound to; 0 for a table not open here.
std::uint64_t FieldsStamp(const TSourceTable& table) {
  const TDataCursor* cursor = table.Cursor();
  return cursor == nullptr || cursor->Table() == nullptr ? 0 : cursor->Table()->DataFile().FieldsGeneration();
}

// Visits the tables a query's columns may read, in list order (the source tables, then the function tables), while
// `visit` answers true.
template <class Visit>
bool EveryColumnTable(const TDataQuery& query, Visit visit) {
  const auto each = [&](const std::unique_ptr<TSourceTable>& table) { return visit(*table); };
  return std::all_of(query.SourceTables.begin(), query.SourceTables.end(), each) &&
         std::all_of(query.ExtraTables.begin(), query.ExtraTables.end(), each);
}

} // namespace

bool TDataQuery::FieldsStampsMatch(const std::vector<std::uint64_t>& stamp) const {
  if (stamp.empty()) return false;
  std::size_t i = 0;
  return EveryColumnTable(*this, [&](const TSourceTable& table) {
           return i < stamp.size() && stamp[i++] == FieldsStamp(table);
         }) &&
         i == stamp.size();
}

void TDataQuery::StampFields(std::vector<std::uint64_t>& stamp) const {
  stamp.clear();
  const bool stamped = EveryColumnTable(*this, [&](const TSourceTable& table) {
    stamp.push_back(FieldsStamp(table));
    return stamp.back() != 0;
  });
  if (!stamped) stamp.clear();
}

bool TDataQuery::ResultColumnsCurrent() const { return FieldsStampsMatch(resultColumnsStamp_); }

void TDataQuery::StampResultColumns() {
  resultColumnsStamp_.clear();
  const bool stable = std::none_of(ResultFields.begin(), ResultFields.end(), [](const TResultField& field) {
    return TypedAtEachExecution(field.Expression.get(), TParameterTyping::ByValue);
  });
  if (stable) StampFields(resultColumnsStamp_);
}

// Per result column a typed tree, the result field it fills and what it computes, with a unique name. The columns
// of the last build serve again while every table they read has the definitions it had then.
void TDataQuery::BuildResultColumns() {
  resultColumnsKept_ = ResultColumnsCurrent();
  if (resultColumnsKept_) return;
  resultColumnsStamp_.clear();
  ResultTokens.clear();
  ResultValues.clear();
  ResultTargets.clear();
  ResultColumns.clear();
  // A column still to be named keeps the name parsing gave it, so of two equal names the first takes the suffix.
  std::size_t current = 0;
  const auto add = [&](TExpToken& token, const String& name, TResultColumn column) {
    TUpdateField target;
    String unique = name.substr(name.size() > kMaxFieldNameLength ? name.size() - kMaxFieldNameLength : 0);
    const String desired = unique;
    const auto taken = [&] {
      const auto same = [&](std::string_view other) { return qv::AnsiSameText(other, unique); };
      return std::any_of(ResultTargets.begin(), ResultTargets.end(),
                         [&](const TUpdateField& other) { return same(other.FieldName.view()); }) ||
             std::any_of(ResultFields.begin() + static_cast<std::ptrdiff_t>(current + 1), ResultFields.end(),
                         [&](const TResultField& other) { return same(other.ResultName.view()); });
    };
    for (std::uint32_t n = 1; taken(); ++n) unique = WithSuffix(desired, n);
    column.InputType = column.CountAll ? kFieldTypeInteger : token.DataType;
    target.FieldName = unique;
    target.ColumnName = unique;
    target.FieldNumber = static_cast<std::uint16_t>(ResultTargets.size() + 1);
    target.FieldType = OutputTypeOf(column.Calculation, column.InputType);
    target.SubType = column.Calculation == TResultCalculation::rcNone ? token.SubType : std::uint8_t{0};
    target.Decimals = token.Decimals;
    ResultTargets.push_back(std::move(target));
    ResultValues.push_back(&token);
    ResultColumns.push_back(column);
  };
  for (; current < ResultFields.size(); ++current) {
    TResultField& field = ResultFields[current];
    TExpToken& expression = *field.Expression;
    if (IsPlainColumn(expression) && expression.FieldName.view() == "*") {
      if (!field.GeneratedName)
        Raise("Invalid use of column correlation name '" + field.ResultName.str() +
              "' for '*' specified in source columns");
      if (!expression.TableName.empty() && FindSourceTable(expression.TableName.view()) == nullptr)
        Raise("Invalid column name '*' or table correlation name '" + expression.TableName.str() +
              "' specified in source columns");
      // Every selectable field of the named table, or of every table in FROM order.
      for (TSourceTable* table : SourceTablesInFromOrder()) {
        if (!expression.TableName.empty() &&
            !qv::AnsiSameText(table->CorrelationName.view(), expression.TableName.view()))
          continue;
        TDataCursor& cursor = *table->Cursor();
        for (std::uint16_t number = 1; number <= cursor.GetPhysicalFieldCount(); ++number) {
          const TFieldDefinition definition = cursor.GetPhysicalFieldDefinition(number);
          if (definition.Hidden) continue;
          TExpTree token = GetNewExpTokenInstance();
          token->NodeClass = TExpNodeClass::enFIELD;
          token->FieldName = definition.FieldName;
          token->TableName = table->CorrelationName;
          VerifyFieldData(*token);
          ResultTokens.push_back(std::move(token));
          TResultColumn column;
          column.Plain = true;
          column.Source = ResultTokens.back().get();
          add(*ResultTokens.back(), definition.FieldName, column);
        }
      }
      continue;
    }
    TResultColumn column;
    column.Calculation = field.Calculation;
    column.Source = &expression;
    column.CountAll = IsCountAll(field);
    if (column.CountAll) {
      add(expression, field.ResultName.empty() ? GeneratedResultName(field.Calculation, "*") : field.ResultName.str(),
          column);
      continue;
    }
    VerifyColumnExpression(expression, "source columns");
    // An aggregate fills its column from its argument's value.
    TExpToken& value = field.Calculation == TResultCalculation::rcNone ? expression : *expression.GetArgumentExpToken(0);
    const bool plain = IsPlainColumn(value);
    column.Plain = plain && field.Calculation == TResultCalculation::rcNone;
    if (!plain && field.Calculation == TResultCalculation::rcNone &&
        (expression.DataType == kFieldTypeString || expression.DataType == kFieldBytes ||
         expression.DataType == kFieldVarBytes)) {
      const std::size_t size = expression.DataType == kFieldTypeString ? expression.DataSize - 1 : expression.DataSize;
      if (size > kMaxExpressionSize)
        Raise("Column expression '" + field.ExpressionText + "' exceeds the maximum allowable field size");
    }
    const String columnName = plain ? value.FieldName.str() : String();
    add(value, !field.ResultName.empty() ? field.ResultName.str() : GeneratedResultName(field.Calculation, columnName),
        column);
  }
  if (ResultTargets.size() > kMaxCreateColumns) Raise("Maximum number of columns (1024) in result set exceeded");
  // Each AVG column keeps the count and the sum of its values in two hidden columns behind the others.
  auto next = static_cast<std::uint16_t>(ResultTargets.size());
  for (TResultColumn& column : ResultColumns) {
    if (column.Calculation != TResultCalculation::rcAvg) continue;
    column.AvgCountField = ++next;
    column.AvgSumField = ++next;
  }
  PrepareColumnCopies();
  StampResultColumns();
}

void TDataQuery::PrepareColumnCopies() {
  for (std::size_t i = 0; i < ResultColumns.size(); ++i) {
    TResultColumn& column = ResultColumns[i];
    column.CopyTable = nullptr;
    const TExpToken& token = *ResultValues[i];
    if (!column.Plain || column.Calculation != TResultCalculation::rcNone) continue;
    auto* table = dynamic_cast<TSourceTable*>(token.SourceTable);
    if (table == nullptr || &table->Query() != this || table->Cursor() == nullptr) continue;
    TFieldDefinition field = table->Cursor()->GetPhysicalFieldDefinition(token.FieldNumber);
    if (field.FieldType == kFieldTypeBlob || field.FieldType != token.DataType) continue;
    column.CopyField = std::move(field);
    column.CopyTable = table;
  }
}

// The sub-select's one column typed as its result column will be; its result rows are read by number.
bool TDataQuery::VerifySubSelectFieldData(TExpToken& subSelect) {
  if (ResultFields.size() != 1) return false;
  TResultField& field = ResultFields.front();
  TExpToken& expression = *field.Expression;
  if (IsPlainColumn(expression) && expression.FieldName.view() == "*") return false;
  const bool countAll = IsCountAll(field);
  if (!countAll) VerifyColumnExpression(expression, "source columns");
  const TExpToken& value =
      field.Calculation == TResultCalculation::rcNone || countAll ? expression : *expression.GetArgumentExpToken(0);
  const std::uint8_t type = countAll ? kFieldTypeInteger : OutputTypeOf(field.Calculation, value.DataType);
  subSelect.DataType = type;
  subSelect.SubType = type == value.DataType ? value.SubType : std::uint8_t{0};
  subSelect.Decimals = value.Decimals;
  subSelect.SetDataSize(type == value.DataType && !countAll ? value.DataSize : type == kFieldTypeInteger ? 4u : 8u);
  subSelect.FieldNumber = 1;
  return true;
}

// An aggregate beside a column that reads a row needs GROUP BY; a sub-select is never refused here.
void TDataQuery::CheckAggregateGrouping() const {
  if (HasGroupBy || SubSelect) return;
  const bool aggregated = std::any_of(ResultColumns.begin(), ResultColumns.end(), [](const TResultColumn& column) {
    return column.Calculation != TResultCalculation::rcNone;
  });
  const bool perRow = std::any_of(ResultColumns.begin(), ResultColumns.end(), [](const TResultColumn& column) {
    return column.Calculation == TResultCalculation::rcNone && ReadsFields(column.Source);
  });
  if (aggregated && perRow) Raise("Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
}

// A plain column keeps its field's type and size; an expression or aggregate column takes its output type.
TTableStructure TDataQuery::ResultStructure() const {
  TTableStructure structure;
  TDataFileLayout& data = structure.Layout.Data;
  for (std::size_t i = 0; i < ResultTargets.size(); ++i) {
    const TExpToken& token = *ResultValues[i];
    const TUpdateField& target = ResultTargets[i];
    TFieldDefinition field;
    if (ResultColumns[i].Plain) {
      const auto& source = *dynamic_cast<TSourceTable*>(token.SourceTable);
      const TFieldDefinition origin = source.Cursor()->GetPhysicalFieldDefinition(token.FieldNumber);
      field.FieldType = origin.FieldType;
      field.SubType = origin.SubType;
      if (origin.HasDeclaredSize()) field.Size = origin.Size;
      field.Decimals = origin.Decimals;
      field.Description = origin.Description;
    } else {
      field.FieldType = target.FieldType;
      field.SubType = target.SubType;
      if (field.HasDeclaredSize())
        field.Size = static_cast<std::uint8_t>(token.DataType == kFieldTypeString ? token.DataSize - 1 : token.DataSize);
      if (field.FieldType == kFieldTypeBCD) field.Decimals = token.Decimals;
    }
    if (field.IsAutoInc()) field.SubType = 0;
    field.FieldNumber = static_cast<std::uint16_t>(i + 1);
    field.FieldName = target.FieldName.str();
    data.Fields.push_back(std::move(field));
  }
  AddHiddenColumns(structure);
  data.LanguageID = LanguageID;
  data.SortID = SortID;
  return structure;
}

namespace {

// Whether two result structures give the same table: the members a result structure sets.
bool SameResultStructure(const TTableStructure& a, const TTableStructure& b) {
  const TDataFileLayout& x = a.Layout.Data;
  const TDataFileLayout& y = b.Layout.Data;
  const auto same = [](const TFieldDefinition& f, const TFieldDefinition& g) {
    return f.FieldNumber == g.FieldNumber && f.FieldName == g.FieldName && f.Description == g.Description &&
           f.FieldType == g.FieldType && f.SubType == g.SubType && f.Size == g.Size && f.Decimals == g.Decimals &&
           f.Hidden == g.Hidden;
  };
  return x.LanguageID == y.LanguageID && x.SortID == y.SortID && x.Encrypted == y.Encrypted &&
         x.Password == y.Password &&
         std::equal(x.Fields.begin(), x.Fields.end(), y.Fields.begin(), y.Fields.end(), same);
}

} // namespace

// A temporary result goes with its query; an INTO table stays.
void TDataQuery::FreeResultTable() noexcept {
  if (!Result) return;
  try {
    TDataCursor& cursor = Result->Cursor();
    const bool temporary = cursor.IsTemporary();
    // A temporary result in memory goes with its unwritten changes: they need not be written first.
    cursor.CloseCursor(temporary && cursor.InMemory());
    if (temporary) cursor.DeleteTable();
  } catch (...) {
    // A temporary table in "Memory" goes with the directory's in-memory tables at the latest.
  }
  Result.reset();
  keptResult_.reset();
  copyPlan_.Clear();
}

namespace {

// How often a temporary name that another process took between the check and the create is replaced by the next.
constexpr int kResultNameAttempts = 100;

// The session holds the password of an encrypted result while the table is created and opened, and not after,
// whatever happens between.
class TResultPassword {
public:
  TResultPassword(TDataSession& session, bool encrypted, std::string_view password)
      : session_(session), password_(password),
        added_(encrypted && !password.empty() && !session.CheckForPassword(password)) {
    if (added_) session_.AddPassword(password_);
  }
  ~TResultPassword() {
    if (!added_) return;
    try {
      session_.DeletePassword(password_);
    } catch (...) {
      // The failure that ends the statement is the one reported.
    }
  }
  TResultPassword(const TResultPassword&) = delete;
  TResultPassword& operator=(const TResultPassword&) = delete;

private:
  TDataSession& session_;
  String password_;
  bool added_;
};

} // namespace

// An INTO table lies where its name says (replacing a table of that name); a temporary result lies in "Memory" for
// INTO MEMORY without a name and, while it stays within the session's result memory, for a plain result too; it
// lies in the session's private directory otherwise, under a fresh name of that directory.
void TDataQuery::CreateResultTable(bool inMemory) {
  const bool temporary = TargetName.empty();
  TDataSession& session = statement_.GetDataSession();
  const String place = temporary && !inMemory ? session.GetPrivateDirectory() : String();
  TResultPassword password(session, Encrypted, Password.view());
  for (int attempt = 1;; ++attempt) {
    Result = std::make_unique<TTableTarget>(statement_, temporary ? place + "QRESULT" : TargetName.str(), inMemory);
    TDataCursor& cursor = Result->Cursor();
    if (temporary)
      cursor.SetTableName(StripFilePathAndExtension(Result->Directory().GetTempDataTableName(inMemory), ".DAT"));
    cursor.SetExclusive(true);
    cursor.SetIsTemporary(temporary);
    cursor.SetIsResultSet(true);
    TTableStructure structure = ResultStructure();
    structure.Layout.Data.Encrypted = Encrypted;
    structure.Layout.Data.Password = Password.str();
    try {
      cursor.CreateTable(structure, nullptr, !temporary);
      break;
    } catch (const ENOVRIXEngineError& error) {
      Result.reset();
      if (!temporary || error.ErrorCode() != NOVRIX_TABLEEXISTS || attempt == kResultNameAttempts) throw;
    }
  }
  TDataCursor& cursor = Result->Cursor();
  cursor.OpenCursor(false);
  TakeResultFields();
}

void TDataQuery::TakeResultFields() {
  TDataCursor& cursor = Result->Cursor();
  // Counters are copied as read, not numbered anew.
  cursor.SetSuppressAutoIncValues(true);
  for (TUpdateField& target : ResultTargets) {
    const TFieldDefinition definition = cursor.GetPhysicalFieldDefinition(target.FieldNumber);
    target.PhysicalSize = definition.PhysicalSize;
    target.Size = definition.Size;
  }
}

// The result of the last execution, a temporary table in memory of the same columns, is emptied and serves again:
// its cursor then stands as a new table's would, and its record numbers start at 1 again. Any other result is
// replaced by a new table.
void TDataQuery::ObtainResultTable(bool inMemory) {
  // Columns kept from the last execution give the structure the kept result was made or checked with.
  const bool reusable = Result && keptResult_ && inMemory && Result->Cursor().InMemory();
  if (reusable && resultColumnsKept_ && Result->Cursor().EmptyAsReopened()) {
    TakeResultFields();
    return;
  }
  TTableStructure structure = ResultStructure();
  if (reusable && !resultColumnsKept_ && SameResultStructure(*keptResult_, structure) &&
      Result->Cursor().EmptyAsReopened()) {
    TakeResultFields();
    return;
  }
  FreeResultTable();
  CreateResultTable(inMemory);
  // Only a plain result in memory is kept: an INTO table and a result on disk go as before.
  if (TargetName.empty() && !InMemoryTarget && !Encrypted && Result->Cursor().InMemory())
    keptResult_ = std::make_unique<TTableStructure>(std::move(structure));
}

bool TDataQuery::ResultStartsInMemory() const {
  return InMemoryTarget || (TargetName.empty() && !Encrypted && !statement_.GetDataSession().IsRemote() &&
                            statement_.GetDataSession().MaxResultMemorySize > 0);
}

// A temporary result that outgrew the session's result memory moves, rows and record IDs kept, to a table in the
// private directory, where the rest of the rows go.
void TDataQuery::SpillResultTable() {
  std::unique_ptr<TTableTarget> memory = std::move(Result);
  try {
    CreateResultTable(false);
    memory->Cursor().CopyRecordsTo(Result->Cursor());
  } catch (...) {
    FreeResultTable();
    Result = std::move(memory);
    throw;
  }
  std::swap(Result, memory);
  FreeResultTable();
  Result = std::move(memory);
}

namespace {

// The bytes of held rows a block gathers before it goes to the result.
constexpr std::size_t kRowBlockBytes = 65536;

} // namespace

void TDataQuery::StartRowBlock(TDataCursor& result) {
  heldRows_ = 0;
  rowsInBlocks_ = false;
  if (InMemoryTarget || !TargetName.empty() || !result.InMemory() || result.GetBlobFieldCount() != 0) return;
  const std::size_t stride = result.RecordSize();
  // Each row is initialised as it is filled: a buffer of the right size is taken as it is.
  const std::size_t size = std::max<std::size_t>(1, kRowBlockBytes / stride) * stride;
  if (rowBlock_.size() != size) rowBlock_ = std::vector<std::uint8_t>(size);
  rowsInBlocks_ = true;
}

void TDataQuery::AppendHeldRows(TDataCursor& result) {
  if (heldRows_ == 0) return;
  const std::size_t stride = result.RecordSize();
  const std::span<std::uint8_t> rows = std::span(rowBlock_).first(heldRows_ * stride);
  heldRows_ = 0;
  if (result.AppendRows(rows, stride)) return;
  // A result that takes no block takes its rows one at a time, from now on too.
  rowsInBlocks_ = false;
  for (std::size_t i = 0; i < rows.size(); i += stride) result.AppendRecord(rows.subspan(i, stride), false);
}

void TDataQuery::CopyResultRow(TDataCursor& result, std::span<std::uint8_t> record) {
  if (rowsInBlocks_) {
    const std::size_t stride = result.RecordSize();
    const std::span<std::uint8_t> row = std::span(rowBlock_).subspan(heldRows_ * stride, stride);
    result.InitRecord(row);
    PopulateResultRecord(result, row);
    if (++heldRows_ * stride == rowBlock_.size()) AppendHeldRows(result);
    return;
  }
  // One captured reference keeps the filler within std::function's own room: a row allocates nothing for it. The
  // result's cursor is set to its first row once the rows are in: an append need not stand on its record.
  const struct {
    TDataQuery& Query;
    TDataCursor& Result;
    std::span<std::uint8_t> Record;
  } row{*this, result, record};
  AppendFilledRecord(
      result, record, [&row] { row.Query.PopulateResultRecord(row.Result, row.Record); }, false);
}

std::size_t TDataQuery::FindResultColumn(std::string_view correlationName, std::string_view columnName) const {
  for (std::size_t i = 0; i < ResultTargets.size(); ++i) {
    const TExpToken& token = *ResultValues[i];
    const bool byName = correlationName.empty() && qv::AnsiSameText(ResultTargets[i].FieldName.view(), columnName);
    const bool byField = ResultColumns[i].Plain && qv::AnsiSameText(token.FieldName.view(), columnName) &&
                         (correlationName.empty() || qv::AnsiSameText(token.TableName.view(), correlationName));
    if (byName || byField) return i;
  }
  return ResultTargets.size();
}

// The result column each ORDER BY column names, by number or by name; BLOB columns cannot be ordered by.
std::vector<std::size_t> TDataQuery::OrderByColumns() const {
  if (OrderByFields.size() > kMaxCreateColumns) Raise("Maximum number of columns (1024) in ORDER BY clause exceeded");
  std::vector<std::size_t> columns;
  for (const TOrderByField& order : OrderByFields) {
    std::size_t column = ResultTargets.size();
    if (order.ColumnNumber != 0) {
      column = order.ColumnNumber - 1u;
      if (column >= ResultTargets.size() || ResultTargets[column].FieldType == kFieldTypeBlob)
        Raise("Invalid column number '" + std::to_string(order.ColumnNumber) + "' specified in ORDER BY clause");
    } else {
      column = FindResultColumn(order.CorrelationName.view(), order.ColumnName.view());
      if (column == ResultTargets.size() || ResultTargets[column].FieldType == kFieldTypeBlob)
        Raise("Invalid column name '" + order.ColumnName.str() + "' or table correlation name '" +
              order.CorrelationName.str() + "' specified in ORDER BY clause");
    }
    columns.push_back(column);
  }
  return columns;
}

// Sorts the result table's records by the ORDER BY columns; TOP keeps the first rows of the order.
void TDataQuery::SortResult(TDataCursor& result, std::span<const std::size_t> columns) {
  TSortRequest request;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    TFieldDefinition field = result.GetPhysicalFieldDefinition(static_cast<std::uint16_t>(columns[i] + 1));
    field.Descending = OrderByFields[i].Descending;
    request.Fields.push_back(std::move(field));
  }
  request.CaseInsensitive = OrderByNoCase;
  request.MaxRecords = Top;
  result.SortRecordBuffers(request);
  result.Refresh();
}

// A unique index orders every row one way, which is the sort's order: the rows are read along it and nothing is
// sorted (a TOP then ends the read after its rows). The host's row limit takes the first rows read before any sort:
// it keeps physical order. With joins the ORDER BY's columns are the driving table's, and no other table may take
// its place at execution.
std::uint8_t TDataQuery::IndexOrderPosition() {
  if (StatementKind != kStatementSelect || orderBy_.empty() || (SourceTables.size() != 1 && !HasJoins) ||
      HasGroupBy || HasHaving || Distinct || HasUnion || UnionPart || SingleRow || RowLimit >= 0 || SubSelect)
    return kNoIndexPos;
  const TSourceTable* driver = GetMasterSourceTable();
  const bool plain = std::all_of(orderBy_.begin(), orderBy_.end(), [&](std::size_t column) {
    return ResultColumns[column].Plain && (!HasJoins || ResultValues[column]->SourceTable == driver);
  });
  if (!plain || (HasJoins && !DriverIsSettled()) || !CheckForLiveOrderBy()) return kNoIndexPos;
  const TDataCursor& cursor = *GetMasterSourceTable()->Cursor();
  if (cursor.Remote() != nullptr || cursor.GetIndexDefinition(LiveIndexPos).Unique == 0) return kNoIndexPos;
  return LiveIndexPos;
}

bool TDataQuery::ReadInIndexOrder() {
  IndexOrdered = false;
  const std::uint8_t position = IndexOrderPosition();
  TSourceTable* table = GetMasterSourceTable();
  if (table != nullptr && table->WhereRange.Piece != nullptr && table->WhereRange.Index != position)
    DropWhereRange(*table);
  if (position == kNoIndexPos) return false;
  TDataCursor& cursor = *table->Cursor();
  // A table read by one seek gives one row at most, which is in every order.
  if (!table->ReadsBySeek()) cursor.SetIndexPos(position);
  const TSeekBounds& bounds = table->WhereRange.Bounds;
  if (table->WhereRange.Piece != nullptr) cursor.SetRange(true, bounds.Low, 0, bounds.High, 0);
  IndexOrdered = true;
  return true;
}

void TDataQuery::ExecuteOrderBy(bool rowsAdded) {
  if (!Result || orderBy_.empty() || (IndexOrdered && !rowsAdded) || OrderBySatisfiedByGrouping(orderBy_)) return;
  SortResult(Result->Cursor(), orderBy_);
}

void TDataQuery::CutUnionAtTop() {
  if (!Result || !orderBy_.empty()) return;
  // A TOP at the end of the statement is taken by the last part, ahead of the ORDER BY and TOP of the whole.
  std::int32_t top = Top;
  for (const TDataQuery* part = NextUnionQuery; top < 0 && part != nullptr; part = part->NextUnionQuery) {
    if (part->NextUnionQuery == nullptr) top = part->Top;
  }
  if (top < 0) return;
  // A sort without fields orders by record ID, the order the records stand in, and stops after TOP of them.
  TSortRequest request;
  request.MaxRecords = top;
  TDataCursor& result = Result->Cursor();
  result.SortRecordBuffers(request);
  result.Refresh();
}

// A live result is asked for and possible: the master query is the statement's only query, over one table, with
// plain columns only, no INTO, DISTINCT, grouping, TOP or row limit, and no ORDER BY but one an index serves.
void TDataQuery::PrepareLiveResult() {
  LiveResult = false;
  if (!SourceWrite || SubSelect || UnionPart || HasUnion || !TargetName.empty() || InMemoryTarget || Distinct ||
      HasGroupBy || HasHaving || Top >= 0 || RowLimit >= 0 || SourceTables.size() != 1 || !JoinExpressions.empty() ||
      statement_.Queries().size() != 1)
    return;
  const bool plain = std::all_of(ResultFields.begin(), ResultFields.end(), [](const TResultField& field) {
    return field.Calculation == TResultCalculation::rcNone && IsPlainColumn(*field.Expression);
  });
  if (!plain) return;
  GetMasterSourceTable()->InitializeRecordBuffer();
  BuildResultColumns();
  orderBy_ = OrderByColumns();
  if (!CheckForLiveOrderBy()) return;
  TDataCursor& cursor = *GetMasterSourceTable()->Cursor();
  std::vector<TFieldDefinition> mapping;
  for (std::size_t i = 0; i < ResultTargets.size(); ++i) {
    TFieldDefinition field = cursor.GetPhysicalFieldDefinition(ResultValues[i]->FieldNumber);
    field.SourceFieldNumber = ResultValues[i]->FieldNumber;
    field.FieldNumber = static_cast<std::uint16_t>(i + 1);
    field.FieldName = ResultTargets[i].FieldName.str();
    mapping.push_back(std::move(field));
  }
  cursor.SetFieldMapping(mapping);
  cursor.SetIsResultSet(true);
  LiveResult = true;
}

// The index of the table whose fields, directions and case rule are those of the ORDER BY, when there is one; a
// descending ORDER BY needs a descending index.
bool TDataQuery::CheckForLiveOrderBy() {
  LiveIndexPos = kNoIndexPos;
  if (orderBy_.empty()) return true;
  TDataCursor& cursor = *GetMasterSourceTable()->Cursor();
  const std::uint8_t count = cursor.Table()->IndexFile().GetIndexCount();
  for (std::uint8_t position = 0; position <= count; ++position) {
    const TIndexDefinition index = cursor.GetIndexDefinition(position);
    if (index.KeyFieldCount != orderBy_.size()) continue;
    bool same = true;
    bool strings = false;
    for (std::size_t k = 0; k < orderBy_.size() && same; ++k) {
      const TExpToken& column = *ResultValues[orderBy_[k]];
      strings = strings || column.DataType == kFieldTypeString;
      const bool descending = index.Descending != 0 || index.FieldDescending[k] != 0;
      same = index.KeyFields[k] == column.FieldNumber && descending == OrderByFields[k].Descending;
    }
    if (same && (!strings || (index.CaseInsensitive != 0) == OrderByNoCase)) {
      LiveIndexPos = position;
      return true;
    }
  }
  return false;
}

// The WHERE conditions land on the table's cursor: those no index helps as a filter that tests each record as the
// read loop would.
void TDataQuery::ExecuteLiveSelect(TDataCursor*& cursor) {
  TSourceTable& table = *GetMasterSourceTable();
  StartJoinedRead();
  TDataCursor& source = *table.Cursor();
  if (TempScan) {
    const TFilterCallback test = [](std::uintptr_t query, TDataCursor&, std::span<const std::uint8_t> record,
                                    std::uint32_t) {
      auto& self = *reinterpret_cast<TDataQuery*>(query);
      const std::span<std::uint8_t> buffer = self.GetMasterSourceTable()->RecordBuffer();
      std::copy_n(record.begin(), std::min(record.size(), buffer.size()), buffer.begin());
      return self.EvaluateTempScanExpression();
    };
    source.ActivateFilter(source.AddFilter(reinterpret_cast<std::uintptr_t>(this), test, TFilterSettings{}));
  }
  source.SetIndexPos(LiveIndexPos);
  source.SetToBegin();
  RowsAffected = source.GetRecordCount();
  cursor = &source;
}

void TDataQuery::ExecuteSelectQuery(TDataCursor*& cursor) {
  if (LiveResult) return ExecuteLiveSelect(cursor);
  // A result that may serve again stays until the new result's columns are known.
  if (!keptResult_) FreeResultTable();
  RowsAffected = 0;
  try {
    TSourceTableLocks locks;
    if (WithLocks) locks.Lock(SourceTables);
    // An INTO table may be one of the sources: it is written under its own locks. The read locks wait for the
    // first operation that has to lock; a read run that finds its table's stamps moved when it begins is one.
    std::optional<TSourceReadLocks> reads;
    if (TargetName.empty()) reads.emplace(statement_, SourceTables);
    const TSourceReadRuns runs(SourceTables);
    BuildResultColumns();
    CheckAggregateGrouping();
    SingleRow = !HasGroupBy && std::all_of(ResultColumns.begin(), ResultColumns.end(), [](const TResultColumn& c) {
                  return c.Calculation != TResultCalculation::rcNone || !ReadsFields(c.Source);
                });
    orderBy_ = OrderByColumns();
    if (HasGroupBy) GroupByColumns();
    else if (Distinct) CheckDistinctColumns();
    if (HasUnion) CheckUnionColumns();
    StartJoinedRead();
    ReadInIndexOrder();
    ObtainResultTable(ResultStartsInMemory());
    PrepareCopyPlan(Result->Cursor());
    if (HasHaving) VerifyHavingExpression();
    std::vector<std::uint8_t> row(Result->Cursor().RecordSize());
    std::vector<std::uint8_t> group(Result->Cursor().RecordSize());
    // A plain result kept in memory moves to a file once its rows outgrow the session's result memory.
    const std::uint64_t memoryRows =
        InMemoryTarget || !Result->Cursor().InMemory()
            ? 0
            : std::max<std::uint64_t>(1, statement_.GetDataSession().MaxResultMemorySize / row.size());
    const std::int32_t hostLimit = RowLimit;
    // The host's limit ends the read; TOP does too when nothing is sorted afterwards, and so does the last record
    // the source's filters let through when it is read along an index (no step past it to the index's end), where
    // each record is one row: joins may make it none or several.
    const bool sorted =
        (!orderBy_.empty() && !IndexOrdered) || HasGroupBy || Distinct || HasUnion || UnionPart || SingleRow;
    const std::int32_t sourceRows = FilteredRecordCount(*GetMasterSourceTable());
    const std::int32_t ordered = Top < 0 ? sourceRows : std::min(Top, sourceRows);
    const std::int32_t readLimit = sorted ? -1 : IndexOrdered && !HasJoins ? ordered : Top;
    const auto more = [&] {
      return (hostLimit < 0 || RowsAffected < hostLimit) && (readLimit < 0 || RowsAffected < readLimit);
    };
    const auto step = [&] {
      if (SingleRow) {
        AccumulateSingleRow(Result->Cursor(), row, group, RowsAffected == 0);
        return;
      }
      CopyResultRow(Result->Cursor(), row);
      if (memoryRows != 0 && static_cast<std::uint64_t>(RowsAffected) + 1 == memoryRows) {
        AppendHeldRows(Result->Cursor());
        SpillResultTable();
        PrepareCopyPlan(Result->Cursor());
        StartRowBlock(Result->Cursor());
      }
    };
    TRowProgress progress(statement_, sourceRows);
    StartRowBlock(Result->Cursor());
    bool go = true;
    for (bool found = FirstRecordRead(); found && go && more(); found = more() && NextRecordRead()) {
      if (reads) reads->Pace();
      go = progress.Reached();
      if (!RowPassesTests()) continue;
      step();
      ++RowsAffected;
    }
    AppendHeldRows(Result->Cursor());
    reads.reset();
    progress.Finish();
    TDataCursor& result = Result->Cursor();
    if (SingleRow) AppendSingleRow(result, group, RowsAffected);
    result.Refresh();
    ExecuteGrouping(result);
    if (!HasUnion && !UnionPart) ExecuteOrderBy();
    if (HasUnion && !UnionPart) {
      ExecuteUnionMerge();
      ExecuteOrderBy();
      CutUnionAtTop();
    }
    result.Refresh();
    result.SetToBegin();
    RowsAffected = result.GetRecordCount();
    cursor = &result;
  } catch (...) {
    heldRows_ = 0;
    rowsInBlocks_ = false;
    resultColumnsStamp_.clear();
    whereStamp_.Tables.clear();
    FreeResultTable();
    throw;
  }
}

} // namespace novrix
