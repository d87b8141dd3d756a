// Aggregates, grouping and DISTINCT of a SELECT, and the rows an INSERT ... SELECT takes from its sub-select.
//
// Every row read becomes one result record whose aggregate columns hold that row's share: COUNT 1 (or null for a
// null argument), SUM, MIN and MAX the value in the column's output type, AVG the value besides a hidden count and a
// hidden float sum. Grouping sorts the result table on the GROUP BY columns and folds each group into its first
// record through the record sort's callbacks; a select list of aggregates alone folds every row into one record while
// reading. An AVG column gets its value from the hidden sum and count when its group closes, so a sum of dates or
// times never overflows the column's own type.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/token_tree.h"
#include "engine/sql/change_frame.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_fields.h"
#include "engine/storage/record_sort.h"
#include "engine/support/field_types.h"

namespace novrix {

namespace {

using enum TResultCalculation;

// The smallest buffer a cell value gets here and the length of the span handed to PutField,
// whatever the field's own size. kCopyBufferSize must not fall below it, because CopyColumnField
// passes this many bytes out of its scratch array.
constexpr std::size_t kValueBytes = 251;
// Holds any stored field: a physical size fits in a byte.
constexpr std::size_t kCopyBufferSize = 256;

// The stored bytes of a source field put into a result field of the same type (TStoredCopy); false for what goes
// through the cursors.
bool CopyStoredBytes(const TFieldDefinition& source, std::span<const std::uint8_t> from, const TFieldDefinition& target,
                     std::span<std::uint8_t> to) {
  const std::optional<TStoredCopy> copy = TStoredCopy::Of(source, from.size(), target, to.size());
  // Nothing has been written to the target at this point, so a caller that gets false can still
  // take the slower way through the cursor.
  if (!copy) return false;
  copy->Apply(from, to);
  return true;
}

// A result field's value as a constant token of the field's type.
TExpTree ReadCell(TDataCursor& cursor, std::uint16_t number, std::span<const std::uint8_t> record) {
  // Result fields are numbered from 1, while ResultColumns and ResultTargets are indexed from 0,
  // so callers pass a target's FieldNumber or index + 1.
  const TFieldDefinition& field = cursor.FieldDefinition(number);
  TExpTree token = GetNewExpTokenInstance();
  token->NodeClass = TExpNodeClass::enCONST;
  token->DataType = field.FieldType;
  token->SubType = field.SubType;
  token->Decimals = field.PhysicalDecimals;
  // Even a field of a few bytes gets 251, since WriteCell later passes that many bytes of the same
  // token back to PutField.
  const auto bytes = SizeValue(*token, static_cast<std::uint32_t>(std::max<std::size_t>(field.PhysicalSize, kValueBytes)));
  bool isNull = false;
  cursor.GetField(number, record, bytes, isNull);
  // The buffer can be larger than the field, so the data size is set to the field's physical size
  // and not to the buffer's.
  token->DataSize = field.PhysicalSize;
  token->IsNull = isNull;
  return token;
}

// Stores a token in a result field, a null as an empty span with no value bytes. The token is not
// const because its buffer may have to grow first.
void WriteCell(TDataCursor& cursor, std::uint16_t number, std::span<std::uint8_t> record, TExpToken& token) {
  if (token.IsNull) {
    cursor.PutField(number, record, {}, true, false);
    return;
  }
  // The span below covers 251 bytes, so a shorter buffer, such as one sized for a single number,
  // is grown first; otherwise the span would reach past its end.
  if (token.ValueBufferSize() < static_cast<std::int32_t>(kValueBytes))
    token.ResizeValueBuffer(static_cast<std::int32_t>(kValueBytes));
  cursor.PutField(number, record, std::span<const std::uint8_t>(token.ValueBuffer(), kValueBytes), true, false);
}

// A numeric, date, time or timestamp value as a number: days, milliseconds, currency as its value.
long double Magnitude(const TExpToken& token) {
  switch (token.DataType) {
  case kFieldFloat:
  case kFieldTimeStamp: return GetDoubleValue(token);
  // Currency is kept in units of a ten-thousandth: 125000 units give 12.5, and SetMagnitude
  // multiplies by the same 10000 on the way back.
  case kFieldTypeBCD: return static_cast<long double>(GetBcdUnits(token)) / 10000.0L;
  default: return static_cast<long double>(GetIntegerValue(token));
  }
}

// The inverse of Magnitude: the token's DataType picks the representation, so it must be set
// beforehand. Integer, date and time types lose the fraction by the cast, 7.9 becoming 7. The
// token is not null afterwards, even if it was before.
void SetMagnitude(TExpToken& token, long double value) {
  switch (token.DataType) {
  case kFieldFloat:
  case kFieldTimeStamp: SetDoubleValue(token, static_cast<double>(value)); break;
  case kFieldTypeBCD: SetBcdUnits(token, value * 10000.0L, token.Decimals); break;
  default: SetIntegerValue(token, static_cast<std::int64_t>(value)); break;
  }
  token.IsNull = false;
}

// One aggregate step: the group's value `b` takes in the record's non-null value `a`.
void ProcessCalculation(TResultCalculation calculation, const TExpToken& a, TExpToken& b) {
  // GroupRecords drops a null `a` before coming here, so nulls never change a result. `b` may
  // still be null when the group's earlier records were; MIN and MAX then take `a` as it is
  // instead of comparing.
  switch (calculation) {
  case rcSum:
  case rcRunSum: SetMagnitude(b, Magnitude(b) + Magnitude(a)); break;
  case rcMin:
    if (b.IsNull || Magnitude(a) < Magnitude(b)) SetMagnitude(b, Magnitude(a));
    break;
  case rcMax:
    if (b.IsNull || Magnitude(a) > Magnitude(b)) SetMagnitude(b, Magnitude(a));
    break;
  // Adds 1 and not the value of `a`, which is right only because each record's share of a COUNT is
  // either 1 or null.
  case rcCount: SetMagnitude(b, Magnitude(b) + 1); break;
  default: break;
  }
}

// The type is assigned before SetMagnitude, which chooses how to store the number by it.
TExpTree NumberToken(std::uint8_t type, long double value) {
  TExpTree token = GetNewExpTokenInstance();
  token->NodeClass = TExpNodeClass::enCONST;
  token->DataType = type;
  SetMagnitude(*token, value);
  return token;
}

// The range test relies on the aggregate operators standing together in TExpOperator, from eoSUM
// to eoAVG; an aggregate placed outside that range would not be recognised.
bool IsAggregateCall(const TExpToken& token) {
  return token.NodeClass == TExpNodeClass::enFUNC && token.Operator >= TExpOperator::eoSUM &&
         token.Operator <= TExpOperator::eoAVG;
}

// COUNT(*) arrives as a call whose first argument is a field token named "*". That token names no
// real column, which is why ReduceHavingExpression does not verify such a call.
bool IsCountAllCall(const TExpToken& token) {
  const TExpToken* argument = token.GetArgumentExpToken(0);
  return token.Operator == TExpOperator::eoCOUNT && argument != nullptr &&
         argument->NodeClass == TExpNodeClass::enFIELD && argument->FieldName.view() == "*";
}

} // namespace

// --- Result records ---

bool TResultFieldData::VerifyFieldData(TExpToken& column) {
  // Resolves a column by name against the select list; FindResultColumn returns the number of
  // targets when it finds none. Number, type and size are stored in the token so that
  // EvaluateFieldData can later go by the number alone.
  const std::size_t index = query_.FindResultColumn(column.TableName.view(), column.FieldName.view());
  if (index >= query_.ResultTargets.size()) return false;
  const auto number = static_cast<std::uint16_t>(index + 1);
  const TFieldDefinition& field = result_.FieldDefinition(number);
  column.FieldNumber = number;
  column.DataType = field.FieldType;
  column.SubType = field.SubType;
  column.SetDataSize(field.PhysicalSize);
  column.Decimals = field.PhysicalDecimals;
  return true;
}

// Needs column.FieldNumber to be set already, either by VerifyFieldData or directly, as
// GetRecordCount and ProcessSubSelectUpdateValues do.
bool TResultFieldData::EvaluateFieldData(std::span<const std::uint8_t> record, TExpToken& column) {
  const TFieldDefinition& field = result_.FieldDefinition(column.FieldNumber);
  if (field.FieldType == kFieldTypeBlob) {
    result_.ReadBlobValue(column.FieldNumber, record, column);
    return true;
  }
  const std::size_t size = std::max<std::size_t>(field.PhysicalSize, kValueBytes);
  column.ResizeValueBuffer(static_cast<std::int32_t>(size));
  bool isNull = false;
  result_.GetField(column.FieldNumber, record, std::span(column.ValueBuffer(), size), isNull);
  column.IsNull = isNull;
  if (field.FieldType == kFieldTypeString) {
    const auto* text = column.ValueBuffer();
    // A string's data size counts its terminating zero: "abc" gives 4 and an empty string 1.
    column.DataSize = static_cast<std::uint32_t>(std::find(text, text + size, 0) - text) + 1;
  } else {
    column.DataSize = field.PhysicalSize;
  }
  return true;
}

// An average cannot be merged with another, but sums and counts can: 2 and 4 average 3, and
// averaging that with 9 gives 6, while the sum 15 over the count 3 gives the correct 5. Hence each
// AVG column has these two fields beside it.
void TDataQuery::AddHiddenColumns(TTableStructure& structure) const {
  for (const TResultColumn& column : ResultColumns) {
    if (column.Calculation != rcAvg) continue;
    for (const auto& [number, type, name] : {std::tuple{column.AvgCountField, kFieldTypeInteger, "Sys__Avg__Count"},
                                             std::tuple{column.AvgSumField, kFieldFloat, "Sys__Avg__Sum"}}) {
      TFieldDefinition field;
      field.FieldNumber = number;
      field.FieldType = type;
      // The field number in the name keeps the hidden fields of several AVG columns apart.
      field.FieldName = name + std::to_string(number);
      field.Hidden = true;
      structure.Layout.Data.Fields.push_back(std::move(field));
    }
  }
}

// Fills one record from the current source rows, each column by the cheapest way open to it: the
// copy plan, then a copy of the single field, then evaluation of its expression.
void TDataQuery::PopulateResultRecord(TDataCursor& result, std::span<std::uint8_t> record) {
  const std::span<const std::uint8_t> copied = copyPlan_.CopyRow(result, record);
  if (copyPlan_.CopiedEveryColumn()) return;
  const TEvaluateContext context = RowContext();
  for (std::size_t i = 0; i < ResultColumns.size(); ++i) {
    // The span from CopyRow may be shorter than the column list, so the index is checked first; a
    // column beyond its end counts as not copied.
    if (i < copied.size() && copied[i] != 0) continue;
    const TResultColumn& column = ResultColumns[i];
    const TUpdateField& target = ResultTargets[i];
    if (column.CountAll) {
      WriteCell(result, target.FieldNumber, record, *NumberToken(kFieldTypeInteger, 1));
      continue;
    }
    if (column.CopyTable != nullptr && CopyColumnField(result, column, target, record)) continue;
    const TExpToken& value = EvaluateInSlots(*ResultValues[i], context);
    // The argument's value does not matter, only whether it is null: the cell gets 1 or null, and
    // GroupRecords skips the null ones.
    if (column.Calculation == rcCount) {
      TExpTree one = NumberToken(kFieldTypeInteger, 1);
      one->IsNull = value.IsNull;
      WriteCell(result, target.FieldNumber, record, *one);
      continue;
    }
    WriteValue(target, value, result, record, target.FieldName.view());
    if (column.Calculation != rcAvg) continue;
    // A null adds 0 to both hidden fields, so it does not pull the average down: 4, null and 6
    // give the sum 10 and the count 2, hence 5. It also means the hidden fields are never null
    // when GroupRecords adds them up.
    WriteCell(result, column.AvgCountField, record, *NumberToken(kFieldTypeInteger, value.IsNull ? 0 : 1));
    WriteCell(result, column.AvgSumField, record, *NumberToken(kFieldFloat, value.IsNull ? 0 : Magnitude(value)));
  }
}

// What the evaluator and WriteValue would do for a column token of this field, without either: the null row of an
// outer join and a null field put null; otherwise the stored bytes go in as WriteValue puts a value of the field's
// own type (at most its scratch size).
bool TDataQuery::CopyColumnField(TDataCursor& result, const TResultColumn& column, const TUpdateField& target,
                                 std::span<std::uint8_t> record) {
  const TFieldDefinition& field = result.GetFieldDefinition(target.FieldNumber);
  // With different types the value has to be converted, so false sends the caller on to the
  // evaluator and WriteValue.
  if (field.FieldType != column.CopyField.FieldType) return false;
  TSourceTable& table = *column.CopyTable;
  if (table.EndOfTable) {
    result.PutField(target.FieldNumber, record, {}, true, false);
    return true;
  }
  // Copying stored bytes bypasses PutField, so it is done only when the result has no computed
  // fields.
  if (!result.HasComputedFields() && CopyStoredBytes(column.CopyField, table.RecordBuffer(), field, record)) return true;
  // Zeroed because 251 bytes go to PutField below even when the field fills only a few of them.
  std::array<std::uint8_t, kCopyBufferSize> bytes{};
  bool isNull = false;
  table.Cursor()->InternalGetField(column.CopyField, table.RecordBuffer(), bytes, isNull);
  if (isNull) result.PutField(target.FieldNumber, record, {}, true, false);
  else result.PutField(target.FieldNumber, record, std::span(bytes.data(), kValueBytes), true, false);
  return true;
}

// Chooses the columns whose fields can be copied without evaluation: those that are a plain source
// field of the same type as the result field. Start runs before the early return, so a result with
// computed fields still gets a started plan, with no columns added.
void TDataQuery::PrepareCopyPlan(TDataCursor& result) {
  copyPlan_.Start(result, ResultColumns.size());
  if (result.HasComputedFields()) return;
  for (std::size_t i = 0; i < ResultColumns.size(); ++i) {
    const TResultColumn& column = ResultColumns[i];
    if (column.CopyTable == nullptr) continue;
    const TFieldDefinition& field = result.GetFieldDefinition(ResultTargets[i].FieldNumber);
    if (field.FieldType == column.CopyField.FieldType)
      copyPlan_.Add(i, *column.CopyTable, column.CopyField, field, result.RecordSize());
  }
}

// Folds one source row into the single result record of a select list of aggregates. `row` is
// scratch space refilled for each row, and `group` keeps the running totals between calls.
// COUNT(x) over null, 5 and 7 goes 0, 1, 2.
void TDataQuery::AccumulateSingleRow(TDataCursor& result, std::span<std::uint8_t> row, std::span<std::uint8_t> group,
                                     bool first) {
  result.InitRecord(row);
  PopulateResultRecord(result, row);
  if (first) {
    // Marks the start of a pass, so that GroupRecords does not take running sums to carry on from
    // an earlier group.
    GroupingPass = true;
    GroupRecords(true, row, row);
    // The copy comes after GroupRecords, which has turned a null count in `row` into 0; copied
    // earlier, `group` would keep the null.
    std::copy(row.begin(), row.end(), group.begin());
  } else {
    GroupRecords(false, row, group);
  }
}

// Over no rows the row is null but for its counts, which are 0.
void TDataQuery::AppendSingleRow(TDataCursor& result, std::span<std::uint8_t> group, std::int32_t rows) {
  if (rows > 0) {
    AverageRecords(group);
  } else {
    // No row has been folded into `group`, so it is initialised here before the counts are set.
    result.InitRecord(group);
    for (std::size_t i = 0; i < ResultColumns.size(); ++i)
      if (ResultColumns[i].Calculation == rcCount)
        WriteCell(result, ResultTargets[i].FieldNumber, group, *NumberToken(kFieldTypeInteger, 0));
  }
  result.AppendRecord(group, false);
}

// --- Grouping callbacks ---

bool TDataQuery::GroupRecords(bool startsGroup, std::span<std::uint8_t> record, std::span<std::uint8_t> group) {
  // Called once with startsGroup for the first record of a group and then without it for each
  // further record, whose shares are added to `group`.
  TDataCursor& result = Result->Cursor();
  // A new group after the first of the pass: its running sums carry on from the group before.
  const bool carry = startsGroup && !GroupingPass;
  for (std::size_t i = 0; i < ResultColumns.size(); ++i) {
    const TResultColumn& column = ResultColumns[i];
    const std::uint16_t number = ResultTargets[i].FieldNumber;
    if (column.Calculation == rcNone) continue;
    // The first record already holds its own share, so nothing is added to it. A running sum past
    // the first group is the exception and goes on to the addition below: 10 in `group` and 5 in
    // `record` make 15.
    if (startsGroup && !(carry && column.Calculation == rcRunSum)) {
      if (column.Calculation != rcCount) continue;
      TExpTree count = ReadCell(result, number, group);
      // A count is never null in the result. Without this, a group whose arguments are all null
      // would show null instead of 0.
      if (count->IsNull) WriteCell(result, number, group, *NumberToken(kFieldTypeInteger, 0));
      continue;
    }
    if (column.Calculation == rcAvg) {
      // Only the hidden count and sum are added up; the visible AVG column keeps a single row's
      // value until AverageRecords overwrites it.
      for (const std::uint16_t hidden : {column.AvgCountField, column.AvgSumField}) {
        TExpTree a = ReadCell(result, hidden, record);
        TExpTree b = ReadCell(result, hidden, group);
        ProcessCalculation(rcSum, *a, *b);
        WriteCell(result, hidden, group, *b);
      }
      continue;
    }
    TExpTree a = ReadCell(result, number, record);
    if (a->IsNull) continue;
    TExpTree b = ReadCell(result, number, group);
    ProcessCalculation(column.Calculation, *a, *b);
    WriteCell(result, number, group, *b);
  }
  // Only the first call of a pass finds the flag set, so whoever starts a pass must set it again,
  // as ExecuteGrouping and AccumulateSingleRow do.
  GroupingPass = false;
  return true;
}

// A group without values averages to 0; dates and times are truncated to whole days and milliseconds.
void TDataQuery::AverageRecords(std::span<std::uint8_t> group) {
  // Must run after the last record of the group has been folded in, since it divides the hidden
  // totals as they stand.
  TDataCursor& result = Result->Cursor();
  for (std::size_t i = 0; i < ResultColumns.size(); ++i) {
    const TResultColumn& column = ResultColumns[i];
    if (column.Calculation != rcAvg) continue;
    const long double count = Magnitude(*ReadCell(result, column.AvgCountField, group));
    long double average = count == 0 ? 0 : Magnitude(*ReadCell(result, column.AvgSumField, group)) / count;
    // Read for the field's type, subtype and decimals; its old value is replaced and its null flag
    // cleared by SetMagnitude.
    TExpTree value = ReadCell(result, ResultTargets[i].FieldNumber, group);
    // Days 7 and 8 average 7.5, which is stored as day 7.
    if (value->DataType == kFieldDate || value->DataType == kFieldTime) average = std::trunc(average);
    SetMagnitude(*value, average);
    WriteCell(result, ResultTargets[i].FieldNumber, group, *value);
  }
}

// Evaluates HAVING against the finished group record instead of the source tables, which works
// because ReduceHavingExpression has turned its aggregate calls into references to result columns.
// A null result rejects the group just as false does.
bool TDataQuery::HavingRecords(std::span<std::uint8_t> group) {
  TResultFieldData fields(*this, Result->Cursor());
  TEvaluateContext context = EvaluationContext(false);
  context.FieldCallback = &fields;
  context.RecordBuffer = group;
  const TExpResult value = EvaluateExpressionToken(*Having, context);
  return !value->IsNull && GetBooleanWord(*value) > 0;
}

// --- GROUP BY, DISTINCT and HAVING ---

std::vector<std::size_t> TDataQuery::GroupByColumns() const {
  // Returns indexes from 0 into ResultTargets, in the order of the clause; that order becomes the
  // sort order and is what OrderBySatisfiedByGrouping compares.
  if (GroupByFields.size() > kMaxCreateColumns) Raise("Maximum number of columns (1024) in GROUP BY clause exceeded");
  std::vector<std::size_t> columns;
  for (const TGroupByField& group : GroupByFields) {
    std::size_t column = ResultTargets.size();
    // Zero means the column was given by name. GROUP BY 2 gives index 1, and a number past the
    // select list is an error.
    if (group.ColumnNumber != 0) {
      column = group.ColumnNumber - 1u;
      if (column >= ResultTargets.size())
        Raise("Invalid column number '" + std::to_string(group.ColumnNumber) + "' specified in GROUP BY clause");
    } else {
      column = FindResultColumn(group.CorrelationName.view(), group.ColumnName.view());
      if (column == ResultTargets.size())
        Raise("Invalid column name '" + group.ColumnName.str() + "' or table correlation name '" +
              group.CorrelationName.str() + "' specified in GROUP BY clause");
    }
    if (ResultTargets[column].FieldType == kFieldTypeBlob)
      Raise("Invalid BLOB column '" + ResultTargets[column].FieldName.str() + "' specified in GROUP BY clause");
    columns.push_back(column);
  }
  return columns;
}

void TDataQuery::CheckDistinctColumns() const {
  // DISTINCT sorts on every result column, so the limit applies to the whole select list and a
  // single BLOB in it is enough to refuse the query.
  if (ResultTargets.size() > kMaxCreateColumns) Raise("Maximum number of columns (1024) in DISTINCT clause exceeded");
  for (const TUpdateField& target : ResultTargets)
    if (target.FieldType == kFieldTypeBlob)
      Raise("Invalid BLOB column '" + target.FieldName.str() + "' specified in DISTINCT clause");
}

// The grouping sort already gives the order when ORDER BY lists the GROUP BY columns (or, for DISTINCT, every result
// column) in their order, all ascending and with case.
bool TDataQuery::OrderBySatisfiedByGrouping(std::span<const std::size_t> ordering) const {
  if (HasUnion || UnionPart || OrderByNoCase || ordering.empty() ||
      std::any_of(OrderByFields.begin(), OrderByFields.end(), [](const TOrderByField& f) { return f.Descending; }))
    return false;
  std::vector<std::size_t> grouped;
  // Follows the same precedence as ExecuteGrouping, GROUP BY before DISTINCT, and must stay in
  // step with it, or the ORDER BY would be compared with a sort that is not the one carried out.
  if (HasGroupBy && !SingleRow) {
    grouped = GroupByColumns();
  } else if (Distinct && !SingleRow) {
    for (std::size_t i = 0; i < ResultTargets.size(); ++i) grouped.push_back(i);
  } else {
    return false;
  }
  // Both lists must match in length and order: with grouping on columns 0 and 1, neither an
  // ordering on 0 alone nor one on 1 and 0 qualifies.
  return std::equal(ordering.begin(), ordering.end(), grouped.begin(), grouped.end());
}

void TDataQuery::ExecuteGrouping(TDataCursor& result) {
  // The rows were already folded into one record while reading, so there is nothing left to sort.
  if (SingleRow) return;
  TSortRequest request;
  std::vector<std::size_t> columns;
  if (HasGroupBy) {
    columns = GroupByColumns();
    request.Grouping = true;
    request.GroupCallback = [this](std::uintptr_t, bool startsGroup, std::span<std::uint8_t> record,
                                   std::span<std::uint8_t> group) { return GroupRecords(startsGroup, record, group); };
    // Only AVG needs work when a group closes; the other aggregates are complete once the last
    // record has been folded in.
    request.FinalizeGroup = std::any_of(ResultColumns.begin(), ResultColumns.end(),
                                        [](const TResultColumn& column) { return column.Calculation == rcAvg; });
    request.FinalizeCallback = [this](std::uintptr_t, bool, std::span<std::uint8_t>, std::span<std::uint8_t> group) {
      AverageRecords(group);
      return true;
    };
    request.Having = HasHaving;
    request.HavingCallback = [this](std::uintptr_t, bool, std::span<std::uint8_t>, std::span<std::uint8_t> group) {
      return HavingRecords(group);
    };
    // Set just before the sort so that the first group starts its running sums afresh.
    GroupingPass = true;
  } else if (Distinct) {
    for (std::size_t i = 0; i < ResultTargets.size(); ++i) columns.push_back(i);
    request.Distinct = true;
  } else {
    return;
  }
  for (const std::size_t column : columns)
    request.Fields.push_back(result.GetPhysicalFieldDefinition(static_cast<std::uint16_t>(column + 1)));
  request.UserData = reinterpret_cast<std::uintptr_t>(this);
  // TOP may cut the rows here only if no later sort changes their order. With another ORDER BY,
  // TOP 2 would keep the first two groups in grouping order and not the two that the ORDER BY puts
  // first, so -1 is passed instead.
  request.MaxRecords = orderBy_.empty() || OrderBySatisfiedByGrouping(orderBy_) ? Top : -1;
  result.SortRecordBuffers(request);
  result.Refresh();
}

// Each aggregate call becomes a reference to the result column computing the same; the tree keeps that form for
// every later execution.
void TDataQuery::ReduceHavingExpression(TExpToken& token) {
  // Aggregates are replaced from the top down, and a replaced call is not searched further. On a
  // later execution no aggregate calls are left, so the walk changes nothing.
  if (IsAggregateCall(token)) {
    if (!IsCountAllCall(token)) VerifyColumnExpression(token, "HAVING clause");
    const auto found = std::find_if(ResultColumns.begin(), ResultColumns.end(), [&](const TResultColumn& column) {
      return column.Calculation != rcNone && CompareExpressionTokens(&token, column.Source);
    });
    // An aggregate in HAVING must also stand in the select list, because only result columns are
    // computed: HAVING SUM(x) fails when the list has just COUNT(*).
    if (found == ResultColumns.end()) Raise("Expression in HAVING clause not found in source columns");
    // The token owns its arguments through plain pointers. Each one is handed to a TExpTree that
    // frees it at the end of the iteration, and the list is cleared right after so that no
    // dangling pointer remains.
    for (TExpToken* argument : token.Arguments) TExpTree free(argument);
    token.Arguments.clear();
    token.NodeClass = TExpNodeClass::enFIELD;
    token.Operator = TExpOperator::eoNOTDEFINED;
    token.FieldName = ResultTargets[static_cast<std::size_t>(found - ResultColumns.begin())].FieldName;
    token.TableName = std::string_view();
    token.SourceTable = nullptr;
    return;
  }
  for (TExpToken* child : {token.LeftOperand, token.RightOperand, token.ThirdOperand})
    if (child != nullptr) ReduceHavingExpression(*child);
  for (TExpToken* argument : token.Arguments)
    if (argument != nullptr) ReduceHavingExpression(*argument);
}

void TDataQuery::VerifyHavingExpression() {
  // Comes before the verification, which resolves names against the result columns through the
  // callback and so needs the aggregate calls already replaced.
  ReduceHavingExpression(*Having);
  TResultFieldData fields(*this, Result->Cursor());
  const String& database = statement_.Directory().ProperName();
  TVerifyOptions options;
  options.ErrorCode = NOVRIX_SQLPARSE;
  options.DatabaseName = database;
  options.ClauseText = "HAVING clause";
  options.Owner = this;
  options.FieldCallback = &fields;
  VerifyExpressionToken(options, *Having, nullptr, false);
  // Checked last, since the expression's type is settled by the verification.
  if (Having->DataType != kFieldBoolean) Raise("HAVING clause must be a boolean expression");
}

// --- Sub-selects ---

void TDataQuery::BuildSubSelectFilter(TExpToken& comparison) {
  // Keeps its own copy of the comparison's left value, to be looked up by GetRecordCount. It has
  // to be called again whenever that value changes.
  const TExpToken& value = *comparison.LeftOperand;
  SubSelectValue = GetNewExpTokenInstance();
  SubSelectValue->NodeClass = TExpNodeClass::enCONST;
  SubSelectValue->DataType = value.DataType;
  SubSelectValue->SubType = value.SubType;
  SubSelectValue->Decimals = value.Decimals;
  const auto bytes = SizeValue(*SubSelectValue, value.DataSize);
  const auto source = value.Value();
  // Copies no more than the smaller of the two buffers holds.
  std::copy_n(source.begin(), std::min(source.size(), bytes.size()), bytes.begin());
  SubSelectValue->IsNull = value.IsNull;
}

// The result rows whose single column equals the value of the last BuildSubSelectFilter, by the rule of `=`
// (and of an IN list): a NULL value matches the NULL rows.
std::int32_t TDataQuery::GetRecordCount() {
  // Counts by reading the whole result table on each call, comparing its first column with the
  // saved value: 5 against the rows 5, 7, 5 gives 2. Without a result or a saved value the count
  // is 0.
  if (!Result || !SubSelectValue) return 0;
  TDataCursor& result = Result->Cursor();
  TResultFieldData fields(*this, result);
  TExpTree column = GetNewExpTokenInstance();
  column->NodeClass = TExpNodeClass::enCONST;
  // Set by hand because this token never passes through VerifyFieldData, and EvaluateFieldData
  // finds the field by this number.
  column->FieldNumber = 1;
  const TFieldDefinition& field = result.FieldDefinition(1);
  column->DataType = field.FieldType;
  column->SubType = field.SubType;
  column->Decimals = field.PhysicalDecimals;
  TExpTree equal = GetNewExpTokenInstance();
  equal->DataType = kFieldBoolean;
  SizeValue(*equal, 2);
  std::vector<std::uint8_t> record(result.RecordSize());
  std::int32_t count = 0;
  result.SetToBegin();
  while (result.GetNextRecord(record) == 0) {
    fields.EvaluateFieldData(record, *column);
    EvaluateBinary(TExpOperator::eoEQ, *SubSelectValue, *column, *equal, LanguageID, SortID);
    if (!equal->IsNull && GetBooleanWord(*equal) > 0) ++count;
  }
  return count;
}

// --- INSERT ... SELECT ---

// One value per result column of the sub-select: a reference to that column of its result table.
void TDataQuery::ProcessSubSelectUpdateValues() {
  // The sub-select must already have its result table, whose field definitions give the types
  // here. Values are paired with the target columns by position, not by name.
  TDataQuery& source = *InsertSubSelect;
  TDataCursor& rows = source.Result->Cursor();
  UpdateValues.clear();
  for (std::size_t i = 0; i < source.ResultTargets.size(); ++i) {
    TUpdateValue value;
    value.Text = source.ResultColumnText(i);
    value.Value = GetNewExpTokenInstance();
    TExpToken& token = *value.Value;
    token.NodeClass = TExpNodeClass::enFIELD;
    token.FieldName = source.ResultTargets[i].FieldName;
    const auto number = static_cast<std::uint16_t>(i + 1);
    const TFieldDefinition& field = rows.FieldDefinition(number);
    token.FieldNumber = number;
    token.DataType = field.FieldType;
    token.SubType = field.SubType;
    token.SetDataSize(field.PhysicalSize);
    token.Decimals = field.PhysicalDecimals;
    UpdateValues.push_back(std::move(value));
  }
  // ExecuteSubSelectInsertQuery indexes UpdateFields by the position of the value, so a mismatch
  // has to stop the statement before the first row is written.
  if (UpdateFields.size() != UpdateValues.size()) Raise("The number of values must match the number of table columns");
}

void TDataQuery::ExecuteSubSelectInsertQuery() {
  TDataQuery& source = *InsertSubSelect;
  ProcessSubSelectUpdateValues();
  TSourceTable& table = *GetMasterSourceTable();
  TDataCursor& cursor = *table.Cursor();
  cursor.SetSuppressAutoIncValues(NoAutoInc);
  RowsAffected = 0;
  TDataCursor& rows = source.Result->Cursor();
  // The context holds a span over this buffer, so it must keep its size and place for the whole
  // loop; each GetNextRecord refills it and the value tokens then read the new row.
  std::vector<std::uint8_t> buffer(rows.RecordSize());
  TResultFieldData fields(source, rows);
  TEvaluateContext context = EvaluationContext(false);
  context.FieldCallback = &fields;
  context.RecordBuffer = buffer;
  const std::span<std::uint8_t> record = table.RecordBuffer();
  TRowProgress progress(statement_, rows.GetRecordCount());
  TChangeFrame frame(*table.Directory(), cursor, GetCommitInterval(cursor), CommitIntervalGiven, Flush);
  std::int32_t written = 0;
  rows.SetToBegin();
  for (bool go = true; go && rows.GetNextRecord(buffer) == 0;) {
    // Asked after the row has been read but before it is written, so a false answer still lets
    // this row in and ends the loop after it.
    go = progress.Reached();
    AppendFilledRecord(cursor, record, [&] {
      for (std::size_t i = 0; i < UpdateValues.size(); ++i) {
        const TExpResult value = EvaluateExpressionToken(*UpdateValues[i].Value, context);
        WriteValue(UpdateFields[i], *value, cursor, record, UpdateValues[i].Text);
      }
    });
    frame.RowWritten(++written, RowsAffected);
  }
  // Reached after a loop that ran out of rows or was stopped by the progress check; an exception
  // from a row passes it by.
  frame.End(written, RowsAffected);
  progress.Finish();
}

} // namespace novrix
