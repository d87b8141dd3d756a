// Executing a SELECT: the result columns are typed and named ("*" expanded over one or every table), a result table of
// those columns is created in the in-memory directory "Memory", and the read loop copies every joined row the WHERE
// filters, joins and per-row tests let through into it, and ORDER BY sorts that table's records. The host
// row limit stops the read loop before any sort; TOP stops it without ORDER BY and cuts the sorted rows with one. The
// result table is deleted when the query executes again or is freed, also after a failure.
#include <algorithm>
#include <atomic>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/record_sort.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::uint8_t kFieldBytes = 9;
constexpr std::uint8_t kFieldVarBytes = 15;
constexpr std::size_t kMaxExpressionSize = 250;

bool IsPlainColumn(const TExpToken& token) { return token.NodeClass == TExpNodeClass::enFIELD; }

// The next result table name of the process; a name another query holds is skipped.
String NextResultName() {
  static std::atomic<std::uint32_t> counter{0};
  return "QRESULT" + std::to_string(++counter);
}

// The name cut so that the suffix "_n" fits the field name length.
String WithSuffix(const String& name, std::uint32_t n) {
  const String suffix = "_" + std::to_string(n);
  return name.substr(0, kMaxFieldNameLength - suffix.size()) + suffix;
}

} // namespace

void TDataQuery::RaiseIfNotPlainSelect() const {
  const bool aggregated = std::any_of(ResultFields.begin(), ResultFields.end(), [](const TResultField& field) {
    return field.Calculation != TResultCalculation::rcNone;
  });
  if (aggregated || HasGroupBy || Distinct || HasUnion || UnionPart || !TargetName.empty() || SubSelect)
    RaiseNotYetExecutable();
}

// Per result column a typed tree and the result field it fills, with a unique name.
void TDataQuery::BuildResultColumns() {
  ResultTokens.clear();
  ResultValues.clear();
  ResultTargets.clear();
  // A column still to be named keeps the name parsing gave it, so of two equal names the first takes the suffix.
  std::size_t current = 0;
  const auto add = [&](TExpToken& token, const String& name) {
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
    target.FieldName = unique;
    target.ColumnName = unique;
    target.FieldNumber = static_cast<std::uint16_t>(ResultTargets.size() + 1);
    target.FieldType = token.DataType;
    target.SubType = token.SubType;
    target.Decimals = token.Decimals;
    ResultTargets.push_back(std::move(target));
    ResultValues.push_back(&token);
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
          add(*ResultTokens.back(), definition.FieldName);
        }
      }
      continue;
    }
    VerifyColumnExpression(expression, "source columns");
    const bool plain = IsPlainColumn(expression);
    if (!plain && (expression.DataType == kFieldTypeString || expression.DataType == kFieldBytes ||
                   expression.DataType == kFieldVarBytes)) {
      const std::size_t size = expression.DataType == kFieldTypeString ? expression.DataSize - 1 : expression.DataSize;
      if (size > kMaxExpressionSize)
        Raise("Column expression '" + field.ExpressionText + "' exceeds the maximum allowable field size");
    }
    add(expression, !field.ResultName.empty() ? field.ResultName.str()
                    : plain                   ? expression.FieldName.str()
                                              : String("Expression"));
  }
}

// A plain column keeps its field's type and size; an expression column takes its tree's type.
TTableStructure TDataQuery::ResultStructure() const {
  TTableStructure structure;
  TDataFileLayout& data = structure.Layout.Data;
  for (std::size_t i = 0; i < ResultTargets.size(); ++i) {
    const TExpToken& token = *ResultValues[i];
    TFieldDefinition field;
    if (IsPlainColumn(token)) {
      const auto& source = *dynamic_cast<TSourceTable*>(token.SourceTable);
      const TFieldDefinition origin = source.Cursor()->GetPhysicalFieldDefinition(token.FieldNumber);
      field.FieldType = origin.FieldType;
      field.SubType = origin.SubType;
      if (origin.HasDeclaredSize()) field.Size = origin.Size;
      field.Decimals = origin.Decimals;
      field.Description = origin.Description;
    } else {
      field.FieldType = token.DataType;
      field.SubType = token.SubType;
      if (field.HasDeclaredSize())
        field.Size = static_cast<std::uint8_t>(token.DataType == kFieldTypeString ? token.DataSize - 1 : token.DataSize);
      if (field.FieldType == kFieldTypeBCD) field.Decimals = token.Decimals;
    }
    field.FieldNumber = static_cast<std::uint16_t>(i + 1);
    field.FieldName = ResultTargets[i].FieldName.str();
    data.Fields.push_back(std::move(field));
  }
  data.LanguageID = LanguageID;
  data.SortID = SortID;
  return structure;
}

void TDataQuery::FreeResultTable() noexcept {
  if (!Result) return;
  try {
    TDataCursor& cursor = Result->Cursor();
    cursor.CloseCursor(false);
    cursor.DeleteTable();
  } catch (...) {
    // The table goes with the directory's in-memory tables at the latest.
  }
  Result.reset();
}

// A name another query of the process took meanwhile is passed over for the next one.
void TDataQuery::CreateResultTable() {
  for (;;) {
    Result = std::make_unique<TTableTarget>(statement_, NextResultName(), true);
    TDataCursor& cursor = Result->Cursor();
    if (Result->Directory().DataTableExists(Result->Location().TableName.view(), true)) {
      Result.reset();
      continue;
    }
    cursor.SetExclusive(true);
    TTableStructure structure = ResultStructure();
    cursor.CreateTable(structure, nullptr, false);
    cursor.OpenCursor(false);
    // Counters are copied as read, not numbered anew.
    cursor.SetSuppressAutoIncValues(true);
    break;
  }
  for (TUpdateField& target : ResultTargets) {
    const TFieldDefinition definition = Result->Cursor().GetPhysicalFieldDefinition(target.FieldNumber);
    target.PhysicalSize = definition.PhysicalSize;
    target.Size = definition.Size;
  }
}

void TDataQuery::CopyResultRow(TDataCursor& result, std::span<std::uint8_t> record) {
  const TEvaluateContext context = EvaluationContext(true);
  AppendFilledRecord(result, record, [&] {
    for (std::size_t i = 0; i < ResultValues.size(); ++i) {
      const TExpResult value = EvaluateExpressionToken(*ResultValues[i], context);
      WriteValue(ResultTargets[i], *value, result, record, ResultTargets[i].FieldName.view());
    }
  });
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
      for (std::size_t i = 0; i < ResultTargets.size() && column == ResultTargets.size(); ++i) {
        const TExpToken& token = *ResultValues[i];
        const bool byName = order.CorrelationName.empty() &&
                            qv::AnsiSameText(ResultTargets[i].FieldName.view(), order.ColumnName.view());
        const bool byField = IsPlainColumn(token) && qv::AnsiSameText(token.FieldName.view(), order.ColumnName.view()) &&
                             (order.CorrelationName.empty() ||
                              qv::AnsiSameText(token.TableName.view(), order.CorrelationName.view()));
        if ((byName || byField) && ResultTargets[i].FieldType != kFieldTypeBlob) column = i;
      }
      if (column == ResultTargets.size())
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
  if (Top >= 0) RowsAffected = std::min(RowsAffected, Top);
}

void TDataQuery::ExecuteSelectQuery(TDataCursor*& cursor) {
  RaiseIfNotPlainSelect();
  FreeResultTable();
  RowsAffected = 0;
  try {
    BuildResultColumns();
    const std::vector<std::size_t> ordering = OrderByColumns();
    StartJoinedRead();
    CreateResultTable();
    TDataCursor& result = Result->Cursor();
    std::vector<std::uint8_t> row(result.RecordSize());
    const std::int32_t hostLimit = statement_.MaxNumOfRows();
    // The host's limit ends the read; TOP does too unless the rows are sorted first.
    const std::int32_t readLimit = ordering.empty() ? Top : -1;
    for (bool found = FirstRecordRead();
         found && (hostLimit < 0 || RowsAffected < hostLimit) && (readLimit < 0 || RowsAffected < readLimit);
         found = NextRecordRead()) {
      if (!RowPassesTests()) continue;
      CopyResultRow(result, row);
      ++RowsAffected;
    }
    if (!ordering.empty()) SortResult(result, ordering);
    result.SetToBegin();
    cursor = &result;
  } catch (...) {
    FreeResultTable();
    throw;
  }
}

} // namespace novrix
