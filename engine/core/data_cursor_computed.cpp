// The computed fields of a cursor's field list: their expressions, evaluated over a record buffer whenever a stored
// field of it is written, and the field values the evaluation reads, BLOBs whole.
#include <algorithm>
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/exp_eval.h"
#include "engine/support/field_types.h"

namespace novrix {

namespace {

// Hands the evaluator's field reads to the cursor.
class TCalculatedFieldSource final : public TFieldCallback {
public:
  explicit TCalculatedFieldSource(TDataCursor& cursor) : cursor_(cursor) {}
  bool EvaluateFieldData(std::span<const std::uint8_t> record, TExpToken& column) override {
    return cursor_.EvaluateCalculatedFieldData(record, column);
  }

private:
  TDataCursor& cursor_;
};

// Sets a flag for the length of a scope.
class TFlagScope {
public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

private:
  bool& flag_;
};

} // namespace

void TDataCursor::SetFieldExpression(std::uint16_t field, TExpTree expression) {
  if (!GetFieldDefinition(field).Computed) Raise(NOVRIX_INVALIDFLDTYPE);
  if (expression) {
    fieldExpressions_[field] = std::move(expression);
  } else {
    fieldExpressions_.erase(field);
  }
}

void TDataCursor::CalculateComputedFields(std::span<std::uint8_t> record) {
  // A buffer of the table's own layout holds no computed fields.
  if (fieldExpressions_.empty() || calculatingFields_ || record.size() < recordSize_) return;
  TFlagScope calculating(calculatingFields_);
  TCalculatedFieldSource source(*this);
  const TEvaluateContext context{record, &source, languageID_, sortID_, Directory().Session().MaxBlobMemorySize};
  for (const auto& [number, expression] : fieldExpressions_) {
    const TExpResult result = EvaluateExpressionToken(*expression, context);
    if (result->IsNull) {
      PutField(number, record, {}, true, false);
    } else {
      PutField(number, record, result->Value(), true, false);
    }
  }
}

bool TDataCursor::EvaluateCalculatedFieldData(std::span<const std::uint8_t> record, TExpToken& column) {
  if (evaluatingFieldData_) return true;
  TFlagScope evaluating(evaluatingFieldData_);
  const TFieldDefinition field = GetPhysicalFieldDefinition(column.FieldNumber);
  if (field.FieldType == kFieldTypeBlob) {
    ReadBlobValue(column.FieldNumber, record, column);
    return true;
  }
  bool isNull = true;
  column.SetDataSize(std::max<std::uint32_t>(column.DataSize, field.PhysicalSize));
  GetPhysicalField(column.FieldNumber, record, column.Value(), isNull);
  if (field.FieldType == kFieldTypeString) {
    const auto value = column.Value();
    const auto length = static_cast<std::uint32_t>(std::find(value.begin(), value.end(), 0) - value.begin());
    column.SetDataSize(length + 1);
  }
  column.IsNull = isNull;
  return true;
}

void TDataCursor::ReadBlobValue(std::uint16_t field, std::span<const std::uint8_t> record, TExpToken& column) {
  const TFieldDefinition definition = GetPhysicalFieldDefinition(field);
  if (definition.FieldType != kFieldTypeBlob) Raise(NOVRIX_NOTABLOB);
  bool isNull = true;
  InternalGetField(definition, record, {}, isNull);
  column.IsNull = isNull;
  if (isNull) {
    std::ranges::fill(column.Value(), std::uint8_t{0});
    return;
  }
  // The value is opened on a copy of the record: the caller's buffer keeps its reference.
  std::vector<std::uint8_t> copy(record.begin(), record.end());
  std::int32_t size = 0;
  if (const std::uint16_t status = OpenBlob(field, copy, 0, true, false, size); status != 0) Raise(status);
  std::uint16_t status = 0;
  try {
    column.SetDataSize(static_cast<std::uint32_t>(size) + (definition.SubType == kSubTypeMemo ? 1u : 0u));
    std::ranges::fill(column.Value(), std::uint8_t{0});
    std::int32_t read = 0;
    status = GetBlob(field, copy, 0, size, column.Value(), read, true);
  } catch (...) {
    FreeBlob(field, copy, true);
    throw;
  }
  const std::uint16_t freed = FreeBlob(field, copy, true);
  if (status != 0) Raise(status);
  if (freed != 0) Raise(freed);
}

} // namespace novrix
