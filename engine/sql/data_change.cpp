// Data changes: the target columns and values of INSERT and UPDATE checked while preparing, the one row of an
// INSERT ... VALUES written through the target's cursor, and UPDATE and DELETE over the joined rows of their tables
// inside a transaction frame that commits at an interval of rows.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/operator_types.h"
#include "engine/sql/change_frame.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/field_types.h"
#include "engine/support/text_formats.h"
#include "engine/support/text_utilities.h"
#include "engine/support/value_convert.h"

namespace novrix {

namespace {

constexpr std::uint8_t kOpenReadWrite = 2;

// The bytes of a value written into a record: the widest non-BLOB value and a terminator.
constexpr std::size_t kScratchSize = 251;
// The longest text a string field holds.
constexpr std::size_t kMaxText = 250;

// INSERT ... VALUES refers to no table: every column reference in a value is refused by the verifier.
class TNoFields final : public TVerifyFieldCallback {
public:
  bool VerifyFieldData(TExpToken&) override { return false; }
};

bool IsDateTimeType(std::uint8_t type) {
  return type == kFieldDate || type == kFieldTime || type == kFieldTimeStamp;
}

std::uint32_t DateTimeWidth(std::uint8_t type) { return type == kFieldTimeStamp ? 8 : 4; }

// Whether an integer lies in the range of the integer column type (a large integer holds any).
bool IntegerFits(std::int64_t number, std::uint8_t type) {
  switch (type) {
  case kFieldSmallInt: return number >= INT16_MIN && number <= INT16_MAX;
  case kFieldWord: return number >= 0 && number <= UINT16_MAX;
  case kFieldInteger: return number >= INT32_MIN && number <= INT32_MAX;
  default: return true;
  }
}

bool ContainsParameters(const TExpToken* token) {
  if (token == nullptr) return false;
  if (token->IsParameter) return true;
  return ContainsParameters(token->LeftOperand) || ContainsParameters(token->RightOperand) ||
         std::any_of(token->Arguments.begin(), token->Arguments.end(),
                     [](const TExpToken* argument) { return ContainsParameters(argument); });
}

TUpdateField FieldOf(TSourceTable& table, std::uint16_t number) {
  const TFieldDefinition definition = table.Cursor()->GetPhysicalFieldDefinition(number);
  TUpdateField field;
  field.Table = &table;
  field.CorrelationName = table.CorrelationName;
  field.FieldName = definition.FieldName;
  field.ColumnName = definition.FieldName;
  field.FieldNumber = number;
  field.FieldType = definition.FieldType;
  field.SubType = definition.SubType;
  field.Size = definition.Size;
  field.PhysicalSize = definition.PhysicalSize;
  field.Decimals = definition.PhysicalDecimals;
  return field;
}

} // namespace

void TDataQuery::AddAllUpdateFields(TSourceTable& table) {
  const std::uint16_t count = table.Cursor()->GetPhysicalFieldCount();
  for (std::uint16_t number = 1; number <= count; ++number) {
    if (table.Cursor()->GetPhysicalFieldDefinition(number).Hidden) continue;
    UpdateFields.push_back(FieldOf(table, number));
  }
}

void TDataQuery::VerifyUpdateFields(bool isInsert) {
  // "*" columns are replaced at the end of the list by every selectable field of their table.
  std::vector<TUpdateField> listed = std::move(UpdateFields);
  std::vector<TSourceTable*> allOf;
  UpdateFields.clear();
  for (TUpdateField& field : listed) {
    const auto invalid = [&] {
      Raise("Invalid column name '" + field.ColumnName.str() + "' or table correlation name '" +
            field.CorrelationName.str() + "' specified in table columns");
    };
    std::uint16_t number = 0;
    TSourceTable* table = FindSourceTableForField(field.CorrelationName.str(), field.ColumnName.str(), number);
    if (field.ColumnName.view() == "*") {
      if (!isInsert || table == nullptr) invalid();
      allOf.push_back(table);
      continue;
    }
    if (table == nullptr || number == 0) invalid();
    TUpdateField resolved = FieldOf(*table, number);
    resolved.ExpressionText = std::move(field.ExpressionText);
    resolved.Column = std::move(field.Column);
    UpdateFields.push_back(std::move(resolved));
  }
  for (TSourceTable* table : allOf) AddAllUpdateFields(*table);
  if (!InsertSelect && UpdateFields.size() != UpdateValues.size())
    Raise("The number of values must match the number of table columns");
}

// A value with parameters is typed by the values bound to them: it is verified at each execution, after binding;
// the others once, while preparing.
void TDataQuery::VerifyUpdateValues(bool bound) {
  const bool isInsert = StatementKind == kStatementInsert;
  TNoFields noFields;
  const String& database = statement_.Directory().ProperName();
  TVerifyOptions options;
  options.ErrorCode = NOVRIX_SQLPARSE;
  options.DatabaseName = database;
  options.ClauseText = isInsert ? "insert values" : "update values";
  options.Owner = this;
  options.FieldCallback = isInsert ? static_cast<TVerifyFieldCallback*>(&noFields) : this;
  for (std::size_t i = 0; i < UpdateValues.size(); ++i) {
    TExpToken& value = *UpdateValues[i].Value;
    const TUpdateField& field = UpdateFields[i];
    if (ContainsParameters(&value) != bound) continue;
    VerifyExpressionToken(options, value, nullptr, false);
    if (value.NodeClass != TExpNodeClass::enCONST || value.IsParameter || value.IsNull ||
        value.DataType == field.FieldType)
      continue;
    if (value.DataType == kFieldString && IsDateTimeType(field.FieldType)) {
      std::array<std::uint8_t, kScratchSize + 1> buffer{};
      const std::string_view text = GetTextValue(value);
      std::memcpy(buffer.data(), text.data(), std::min(text.size(), kScratchSize));
      if (!ConvertStringToDateTime(buffer, field.FieldType))
        Raise("Date, time, or timestamp expression expected, instead found '" + ShortenedForMessage(value.TokenText) +
              "' in update values");
      value.DataType = field.FieldType;
      value.SubType = field.SubType;
      value.Decimals = field.Decimals;
      const auto bytes = SizeValue(value, DateTimeWidth(field.FieldType));
      std::copy_n(buffer.begin(), bytes.size(), bytes.begin());
      continue;
    }
    if (!CheckBinaryTypes(TExpOperator::eoEQ, field.FieldType, field.SubType, value.DataType, value.SubType))
      Raise("Type mismatch between column '" + field.ColumnName.str() + "' and constant '" +
            ShortenedForMessage(value.TokenText) + "' in update values");
  }
}

void TDataQuery::ExecuteInsertQuery() {
  TSourceTable& table = *GetMasterSourceTable();
  TDataCursor& cursor = *table.Cursor();
  cursor.SetSuppressAutoIncValues(NoAutoInc);
  RowsAffected = 0;
  VerifyUpdateValues(true);
  const std::span<std::uint8_t> record = table.RecordBuffer();
  // The values are evaluated in the row slots, kept between executions of a prepared INSERT: no pooled token per
  // node and row.
  TEvaluateContext context = EvaluationContext(false);
  context.Slots = &rowSlots_;
  const auto fill = [&] {
    for (std::size_t i = 0; i < UpdateValues.size(); ++i) {
      const TExpToken& value = EvaluateInSlots(*UpdateValues[i].Value, context);
      WriteValue(UpdateFields[i], value, cursor, record, UpdateValues[i].Text);
    }
  };
  // COMMIT FLUSH asks for the row on the disk when the statement returns. Outside a transaction the row is written
  // in one of the statement's own, committed durably as a change of many rows is; inside the caller's transaction
  // the caller's commit decides, as for those.
  std::optional<TChangeFrame> flushed;
  if (Flush) flushed.emplace(*table.Directory(), cursor, 1, false, true);
  // Passed by reference: the function holds the reference in place, where the lambda's captures would take a heap
  // block at every row.
  AppendFilledRecord(cursor, record, std::cref(fill));
  RowsAffected = 1;
  if (flushed) flushed->End(1, RowsAffected);
}

void TDataQuery::AppendFilledRecord(TDataCursor& cursor, std::span<std::uint8_t> record,
                                    const std::function<void()>& fill, bool reposition) {
  cursor.InitRecord(record);
  try {
    fill();
    cursor.AppendRecord(record, reposition);
  } catch (...) {
    // The first failure is the one reported.
    try {
      cursor.CancelAllBlobs(record);
    } catch (...) {
    }
    throw;
  }
}

void TDataQuery::WriteValue(const TUpdateField& field, const TExpToken& value, TDataCursor& cursor,
                            std::span<std::uint8_t> record, std::string_view valueText) {
  if (value.IsNull) {
    cursor.PutField(field.FieldNumber, record, {}, true, false);
    return;
  }
  if (field.FieldType == kFieldBlob) {
    WriteBlobValue(field, value, cursor, record);
    return;
  }
  // An integer into an integer column that holds it: its low bytes at the column's width, as the conversion between
  // the integer types stores it, without the conversion's buffers. One that does not fit takes the path below.
  if (IsIntegerType(value.DataType) && IsIntegerType(field.FieldType)) {
    const std::int64_t number = GetIntegerValue(value);
    if (IntegerFits(number, field.FieldType)) {
      std::array<std::uint8_t, sizeof number> bytes{};
      std::memcpy(bytes.data(), &number, sizeof number);
      cursor.PutField(field.FieldNumber, record, bytes, true, false);
      return;
    }
  }
  const auto statement = [&] {
    return String(StatementKind == kStatementInsert ? " in INSERT statement" : " in UPDATE statement");
  };
  // A number is never stored wrapped into a field too narrow for it.
  if ((StatementKind == kStatementInsert || StatementKind == kStatementUpdate) && !FitsIntegerType(value, field.FieldType))
    Raise("Value " + ShortenedForMessage(valueText) + " is out of range for column " + field.ColumnName.str() +
          statement());
  const std::span<const std::uint8_t> bytes = value.Value();
  const std::size_t limit = IsTextType(value.DataType) ? kMaxText : kScratchSize;
  const std::size_t length = std::min(bytes.size(), limit);
  // A string into a string field goes in as it is: the field takes the text up to its first zero, at most the
  // field's room, which is what it would find in the scratch below (the same bytes followed by zeros).
  if (value.DataType == kFieldString && field.FieldType == kFieldString &&
      cursor.GetFieldDefinition(field.FieldNumber).FieldType == kFieldString) {
    cursor.PutField(field.FieldNumber, record, bytes.first(length), true, false);
    return;
  }
  // A text is cut to what a string field holds and always ends with its zero byte.
  std::array<std::uint8_t, kScratchSize + 1> scratch{};
  std::copy_n(bytes.begin(), length, scratch.begin());
  if (value.DataType != field.FieldType &&
      !ConvertExpression(value.DataType, static_cast<std::uint32_t>(length), value.Decimals, field.FieldType,
                         field.PhysicalSize, field.Decimals, scratch))
    Raise("Type mismatch between column " + field.ColumnName.str() + " and constant value " +
          ShortenedForMessage(valueText) + statement());
  cursor.PutField(field.FieldNumber, record, std::span(scratch.data(), kScratchSize), true, false);
}

// The value replaces the BLOB's contents in an open value of the record, freed when the record is posted: the post
// writes it into the BLOB file. A text or memo value's last byte is its terminating zero, which is not stored.
void TDataQuery::WriteBlobValue(const TUpdateField& field, const TExpToken& value, TDataCursor& cursor,
                                std::span<std::uint8_t> record) {
  const auto check = [&](std::uint16_t status) {
    if (status == 0) return;
    RaiseError(status, "", "", statement_.Directory().GetProperDataDirectoryName(),
               field.Table != nullptr ? field.Table->TableName.str() : String(), field.FieldName.str(), "", "");
  };
  std::span<const std::uint8_t> bytes = value.Value();
  const bool terminated =
      value.DataType == kFieldString || (value.DataType == kFieldBlob && value.SubType == kSubTypeMemo);
  if (terminated && !bytes.empty()) bytes = bytes.first(bytes.size() - 1);
  std::int32_t size = 0;
  check(cursor.OpenBlob(field.FieldNumber, record, kOpenReadWrite, true, true, size));
  if (StatementKind == kStatementUpdate) check(cursor.TruncateBlob(field.FieldNumber, record, 0, true));
  check(cursor.PutBlob(field.FieldNumber, record, 0, static_cast<std::int64_t>(bytes.size()), bytes, true));
}


void TDataQuery::CheckCommitInterval() const {
  if (CommitIntervalGiven && CommitInterval < 1) Raise("COMMIT INTERVAL must be at least 1");
}

// The rows a statement's own transaction holds before it commits: as many as twice the table's record cache holds
// or a quarter of the process's cache budget holds, whichever is more, at most the cache's record count, and at least
// 1 for a record larger than both.
std::int32_t TDataQuery::GetCommitInterval(TDataCursor& cursor) const {
  if (CommitIntervalGiven) return CommitInterval;
  const TStorageSettings& settings = statement_.GetDataSession().Settings();
  const std::uint64_t size = std::max<std::uint32_t>(cursor.GetPhysicalRecordSize(), 1);
  const std::uint64_t byCache = std::min<std::uint64_t>(2u * settings.MaxTableDataBufferSize / size,
                                                        settings.MaxTableDataBufferCount);
  const std::uint64_t byBudget =
      std::min<std::uint64_t>(settings.CacheMemoryBudget / 4 / size, settings.MaxTableDataBufferCount);
  const std::uint64_t rows = std::max(byCache, byBudget);
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(rows, 1, std::numeric_limits<std::int32_t>::max()));
}

// Every joined row the WHERE conditions and joins let through, its row of the changed table changed by `change`
// inside the transaction frame, with progress per record of that table. A row of the changed table reached several
// times through a join counts once; after a delete the row now at the cursor is read again with its joins.
void TDataQuery::ExecuteChangeQuery(const std::function<void(TDataCursor&, std::span<std::uint8_t>)>& change) {
  TSourceTable& table = *GetChangeTargetTable();
  TDataCursor& cursor = *table.Cursor();
  RowsAffected = 0;
  const TSourceReadRuns runs(SourceTables);
  StartJoinedRead();
  const std::span<std::uint8_t> record = table.RecordBuffer();
  TRowProgress progress(statement_, cursor.GetRecordCount());
  TChangeFrame frame(*table.Directory(), cursor, GetCommitInterval(cursor), CommitIntervalGiven, Flush);
  const bool deleting = StatementKind == kStatementDelete;
  std::int32_t rows = 0;
  std::int32_t lastSeen = 0;
  std::int32_t lastChanged = 0;
  bool go = true;
  for (bool found = FirstRecordRead(); found && go;) {
    if (const std::int32_t number = cursor.GetPhysicalRecordNumber(); number != lastSeen) {
      lastSeen = number;
      go = progress.Reached();
    }
    if (!RowPassesTests()) {
      found = NextRecordRead();
      continue;
    }
    const std::int32_t number = cursor.GetPhysicalRecordNumber();
    change(cursor, record);
    if (deleting || number != lastChanged) frame.RowWritten(++rows, RowsAffected);
    lastChanged = number;
    found = deleting ? RefreshRecordRead() : NextRecordRead();
  }
  frame.End(rows, RowsAffected);
  progress.Finish();
}

void TDataQuery::ExecuteUpdateQuery() {
  GetChangeTargetTable()->Cursor()->SetSuppressAutoIncValues(NoAutoInc);
  VerifyUpdateValues(true);
  // The values are evaluated in the row slots: no pooled token per node and row.
  const TEvaluateContext context = RowContext();
  std::vector<std::uint8_t> stored;
  const TDataCursor::TChangeRun run(*GetChangeTargetTable()->Cursor());
  ExecuteChangeQuery([&](TDataCursor& cursor, std::span<std::uint8_t> record) {
    cursor.GetCurrentRecord(record, true);
    try {
      for (std::size_t i = 0; i < UpdateValues.size(); ++i) {
        const TExpToken& value = EvaluateInSlots(*UpdateValues[i].Value, context);
        WriteValue(UpdateFields[i], value, cursor, record, UpdateValues[i].Text);
      }
      cursor.ModifyRecord(record, true, false);
    } catch (...) {
      cursor.CancelRecord();
      throw;
    }
    // The joins that follow see the record as stored; one the filters no longer show keeps what was written. A
    // lone table's next read replaces the buffer anyway.
    if (SourceTables.size() == 1) return;
    stored.resize(record.size());
    if (cursor.GetCurrentRecord(stored, false) == 0) std::copy(stored.begin(), stored.end(), record.begin());
  });
}

void TDataQuery::ExecuteDeleteQuery() {
  ExecuteChangeQuery([](TDataCursor& cursor, std::span<std::uint8_t> record) { cursor.DeleteRecord(record, false); });
}

} // namespace novrix
