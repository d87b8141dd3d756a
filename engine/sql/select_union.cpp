// UNION: each part of a chain runs as a SELECT of its own; the query before a part takes the part's rows into its
// result, the chain merged from its end, and a UNION without ALL then drops the duplicate rows across and within the
// parts. The parts' columns must agree with the query before them in count and type.
#include <algorithm>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/expr/exp_eval.h"
#include "engine/sql/data_query.h"
#include "engine/sql/result_fields.h"
#include "engine/storage/record_sort.h"

namespace novrix {

String TDataQuery::ResultColumnText(std::size_t column) const {
  const TExpToken* source = ResultColumns[column].Source;
  for (const TResultField& field : ResultFields)
    if (field.Expression.get() == source) return field.ExpressionText;
  return source != nullptr ? source->FieldName.str() : String();
}

void TDataQuery::CheckUnionColumns() const {
  const TDataQuery& part = *NextUnionQuery;
  const String kind = UnionType == TUnionType::utUnion ? "UNION" : "UNION ALL";
  if (part.ResultTargets.size() != ResultTargets.size())
    Raise("The number of columns  in the " + kind + " query must match the  number of columns in the master query");
  for (std::size_t i = 0; i < ResultTargets.size(); ++i)
    if (part.ResultTargets[i].FieldType != ResultTargets[i].FieldType)
      Raise("Type mismatch between column expression '" + part.ResultColumnText(i) + "' in the " + kind +
            " query and column expression '" + ResultColumnText(i) + "' in the master query");
}

void TDataQuery::ExecuteUnionMerge() {
  if (NextUnionQuery == nullptr || !NextUnionQuery->Result) return;
  TDataQuery& part = *NextUnionQuery;
  part.ExecuteUnionMerge();
  TDataCursor& target = Result->Cursor();
  TDataCursor& rows = part.Result->Cursor();
  TResultFieldData fields(part, rows);
  std::vector<std::uint8_t> from(rows.RecordSize());
  std::vector<std::uint8_t> to(target.RecordSize());
  TEvaluateContext context = EvaluationContext(false);
  context.FieldCallback = &fields;
  context.RecordBuffer = from;
  std::vector<TExpTree> columns;
  for (std::size_t i = 0; i < ResultTargets.size(); ++i) {
    TExpTree column = GetNewExpTokenInstance();
    column->NodeClass = TExpNodeClass::enFIELD;
    column->FieldNumber = static_cast<std::uint16_t>(i + 1);
    columns.push_back(std::move(column));
  }
  rows.SetToBegin();
  while (rows.GetNextRecord(from) == 0) {
    AppendFilledRecord(target, to, [&] {
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const TExpResult value = EvaluateExpressionToken(*columns[i], context);
        WriteValue(ResultTargets[i], *value, target, to, ResultTargets[i].FieldName.view());
      }
    });
  }
  target.Refresh();
  ExecuteUnionGrouping(target);
  target.SetToBegin();
}

void TDataQuery::ExecuteUnionGrouping(TDataCursor& result) {
  if (UnionType != TUnionType::utUnion) return;
  TSortRequest request;
  for (std::size_t i = 0; i < ResultTargets.size(); ++i)
    request.Fields.push_back(result.GetPhysicalFieldDefinition(static_cast<std::uint16_t>(i + 1)));
  request.Distinct = true;
  result.SortRecordBuffers(request);
  result.Refresh();
}

} // namespace novrix
