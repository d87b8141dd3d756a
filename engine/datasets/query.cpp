/*
 * Runs SQL text as a data set: a text change rebuilds the parameters, preparation builds a
 * statement from the text, and an execution packs the parameter values and hands back the
 * statement's cursor. Opening goes through CreateHandle and CreateCursor; ExecSQL calls
 * CreateCursor itself and passes a SELECT's cursor on through executed_. The database-use flags
 * decide how long the statement lives, so SetDBFlag, SetPrepared and Close depend on each other's
 * order. The rest adds a row to an open result, reports table stamps, copies data with progress
 * events and feeds parameters from a master data set.
 */
#include "engine/datasets/query.h"

#include <algorithm>

#include "engine/datasets/ds_messages.h"
#include "engine/datasets/type_maps.h"
#include "engine/errors/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parameter_set.h"
#include "engine/sql/source_table.h"
#include "engine/storage/data_table.h"
#include "engine/sql/query_statement.h"
#include "platform/data/db_errors.h"

namespace novrix {

using qv::TFieldType;

namespace {

// Counted in characters without the closing zero: 250 characters give a data size of 251 and stay
// a string, 251 give 252 and go as a BLOB.
constexpr std::size_t kLongestStringParameter = 250;
constexpr std::size_t kLargestSlotValue = 255;
constexpr std::size_t kLastSlotStart = 0xFFFF;
constexpr std::uint8_t kBCDParameterDecimals = 4;

bool IsBlobFamily(TFieldType type) { return EngineFieldType(type) == kFieldTypeBlob; }

bool IsTextType(TFieldType type) { return type == TFieldType::ftString || type == TFieldType::ftFixedChar; }

// Only a view: the string must outlive every use of the span, which is why PackParam keeps the
// BLOB text in a named local.
std::span<const std::uint8_t> Bytes(const String& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Adds one parameter; the slot's value bytes take `room` bytes besides the flag.
void PackParam(const qv::TParam& param, TParameterSet& set, const qv::TComponent* component) {
  const TFieldType type = param.DataType();
  const std::uint8_t engineType = EngineFieldType(type);
  // An engine type of 0 means the parameter's type has no engine counterpart, as with a parameter
  // that was never given one.
  if (engineType == 0) qv::DatabaseErrorFmt(SNoParameterValue, {param.Name()}, component);
  const std::size_t size = param.GetDataSize();
  const bool asBlob = IsBlobFamily(type) || (IsTextType(type) && size > kLongestStringParameter + 1);
  if (asBlob) {
    const auto subType = static_cast<std::uint8_t>(EngineSubType(type));
    if (param.IsNull()) {
      set.AddNullBlob(subType);
    } else {
      const String value = param.AsString();
      set.AddBlob(subType, Bytes(value));
    }
    return;
  }
  // The declared size below is stored in one byte, so a larger size would be cut by the cast. Long
  // text has already left through the BLOB branch.
  if (size > kLargestSlotValue) {
    qv::DatabaseErrorFmt("Parameter '%s' is too long: a value of %d bytes does not fit its definition (at most 255)",
                         {param.Name(), static_cast<std::int64_t>(size)}, component);
  }
  std::vector<std::uint8_t> native(size, 0);
  param.GetData(native);
  const std::uint8_t decimals = engineType == kFieldTypeBCD ? kBCDParameterDecimals : 0;
  // A string's declared size is its length; its native data ends with a zero.
  const auto declared = static_cast<std::uint8_t>(engineType == kFieldTypeString && size > 0 ? size - 1 : size);
  if (param.IsNull()) {
    set.AddNull(engineType, 0, declared, decimals);
    return;
  }
  if (engineType == kFieldTypeString) {
    // The value ends at the first zero byte, then loses its trailing blanks. "ab" with two blanks
    // has data size 5 and declared size 4, and is sent as 2 bytes; four blanks shrink to length 0
    // and go as NULL.
    std::size_t length = std::find(native.begin(), native.end(), std::uint8_t{0}) - native.begin();
    while (length > 0 && native[length - 1] == ' ') --length;
    if (length == 0) {
      set.AddNull(engineType, 0, declared, decimals);
    } else {
      set.AddValue(engineType, 0, declared, decimals, std::span(native).first(length));
    }
    return;
  }
  set.AddValue(engineType, 0, declared, decimals, native);
}

} // namespace

void PackQueryParams(const qv::TParams& params, TParameterSet& set, const qv::TComponent* component) {
  if (params.Count() > kMaxStatementParameters) {
    qv::DatabaseErrorFmt("Too many parameters: %d (at most %d)",
                         {std::int64_t{params.Count()}, std::int64_t{kMaxStatementParameters}}, component);
  }
  // Holds the start of the next slot, which is the buffer's size after the previous parameter. The
  // check looks only at the start, so a slot beginning at 65535 is still accepted and the one
  // after it is refused.
  std::size_t offset = 0;
  for (int i = 0; i < params.Count(); ++i) {
    const qv::TParam& param = params.Item(i);
    // Slot offsets are 16-bit: a value that would start further on cannot be addressed.
    if (offset > kLastSlotStart) {
      qv::DatabaseErrorFmt("The parameter values take more than 65535 bytes: parameter '%s' does not fit",
                           {param.Name()}, component);
    }
    PackParam(param, set, component);
    // Names the entry PackParam has just added, so it must follow that call directly.
    set.NameLast(param.Name());
    offset = set.Buffer().size();
  }
}

// The engine's codes do not follow the enum's order, so a plain cast would be wrong: code 6 is
// stAlterTable here, while the enumerator with value 6 is stCreateIndex. The table must keep the
// order of the engine's codes.
TSQLStatementType InternalToStatementType(std::uint8_t code) {
  using enum TSQLStatementType;
  static constexpr TSQLStatementType kTypes[] = {stUnknown,     stSelect,    stInsert,          stUpdate,
                                                 stDelete,      stCreateTable, stAlterTable,    stDropTable,
                                                 stCreateIndex, stDropIndex, stStartTransaction, stRollbackTransaction,
                                                 stCommitTransaction};
  return code < std::size(kTypes) ? kTypes[code] : stUnknown;
}

// --- Parameter link ---------------------------------------------------------------------------------------------

void TNOVRIXQueryDataLink::ActiveChanged() {
  // A closed query is left alone; it picks up the master's values when it is next opened.
  if (query_.Active()) query_.RefreshParams();
}

void TNOVRIXQueryDataLink::CheckBrowseMode() {
  if (query_.Active()) query_.CheckBrowseMode();
}

void TNOVRIXQueryDataLink::RecordChanged(TField* field) {
  // A null field stands for a change of the whole record. A change to a single field of the master
  // does not reopen the query.
  if (field == nullptr && query_.Active()) query_.RefreshParams();
}

// --- Query ------------------------------------------------------------------------------------------------------

TNOVRIXQuery::TNOVRIXQuery(qv::TComponent* owner) : TNOVRIXDBDataSet(owner), params_(this), dataLink_(*this) {
  sql_.OnChange = [this](qv::TStringList&) { QueryChanged(); };
}

TNOVRIXQuery::~TNOVRIXQuery() {
  // Detached first, so that no later change to the text list can call QueryChanged on a query
  // being destroyed.
  sql_.OnChange = nullptr;
  try {
    Disconnect();
  } catch (...) {
    // Freeing goes on: the statement and the database are let go below and by the base.
  }
  // Needed for the case where Disconnect threw before it reached the statement; otherwise the
  // pointer is already empty.
  statement_.reset();
}

// While the component is loading, only text_ is derived: nothing is closed, and data_ and the
// parameter values are kept. Otherwise the query is disconnected first, since its statement
// belongs to the old text.
void TNOVRIXQuery::QueryChanged() {
  if (ComponentState().Contains(qv::TComponentStateItem::csLoading)) {
    text_ = params_.ParseSQL(sql_.Text(), false);
    return;
  }
  Disconnect();
  data_.clear();
  if (!paramCheck_ && !ComponentState().Contains(qv::TComponentStateItem::csDesigning)) {
    // With parameter checking off at run time the text goes to the engine as written and the
    // parameter list stays as it is.
    text_ = sql_.Text();
  } else {
    qv::TParams parsed(this);
    text_ = parsed.ParseSQL(sql_.Text(), true);
    // The old values move to the same-named new parameters before the list is replaced; in the
    // other order they would be lost. Changing "a = :X" to "a = :X and b = :Y" keeps the value of
    // X.
    parsed.AssignValues(params_);
    params_.Assign(&parsed);
  }
  DataEvent(qv::TDataEvent::dePropertyChange);
}

void TNOVRIXQuery::Disconnect() {
  // Must come before UnPrepare, because SetPrepared raises an error while a result handle exists.
  Close();
  UnPrepare();
}

// Frees the statement when the last of the 16 flags is cleared, and does so before the base class
// hears of it, while the database is still held. With flags 0 and 1 set, clearing 0 keeps the
// statement for the next execution; with flag 0 alone, clearing it unprepares.
void TNOVRIXQuery::SetDBFlag(int flag, bool value) {
  if (!value && DBFlag(flag)) {
    bool last = true;
    for (int other = 0; other < 16; ++other) {
      if (other != flag && DBFlag(other)) last = false;
    }
    if (last) SetPrepared(false);
  }
  TNOVRIXDBDataSet::SetDBFlag(flag, value);
}

// --- Preparing --------------------------------------------------------------------------------------------------

void TNOVRIXQuery::Prepare() {
  // The flag is set first because PrepareSQL needs the database handle.
  SetDBFlag(1, true);
  try {
    SetPrepared(true);
  } catch (...) {
    // A query that could not be prepared does not hold the database.
    SetDBFlag(1, false);
    throw;
  }
}

void TNOVRIXQuery::UnPrepare() {
  // Frees the statement whatever other flags are set, so it also works in the middle of an
  // execution that holds flag 0. The flag change after it then finds nothing left to unprepare.
  SetPrepared(false);
  SetDBFlag(1, false);
}

void TNOVRIXQuery::SetPrepare(bool value) {
  if (value) {
    Prepare();
  } else {
    UnPrepare();
  }
}

// Does nothing when the state already matches, which lets CreateCursor call it before every
// execution. prepared_ changes only after the work succeeded, so a failed preparation leaves it
// false.
void TNOVRIXQuery::SetPrepared(bool value) {
  if (Handle() != nullptr) qv::DatabaseError(qv::SDataSetOpen, this);
  if (value == prepared_) return;
  if (value) {
    if (text_.size() < 2) qv::DatabaseError(SEmptySQLStatement, this);
    PrepareSQL();
  } else {
    FreeStatement();
  }
  prepared_ = value;
}

void TNOVRIXQuery::PrepareSQL() {
  TDataDirectory* directory = GetDBHandle();
  if (directory == nullptr) qv::DatabaseError(SDatabaseClosed, this);
  // Kept in a local until the text is prepared: if anything below throws, the new statement is
  // destroyed and statement_ is untouched.
  auto statement = std::make_unique<TQueryStatement>(*directory);
  statement->RequestLive = requestLive_;
  statement->SetMaxNumOfRows(maxRowCount_);
  // Set before PrepareStatement so that a password can already be asked for during preparation.
  // The session travels as an integer holding its address, so it must outlive the statement.
  statement->SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&GetDBSession()),
                                 [](std::uintptr_t session, TQueryStatement&) {
                                   return TNOVRIXSession::GetPasswordCallback(session);
                                 });
  statement->PrepareStatement(text_);
  statement_ = std::move(statement);
}

void TNOVRIXQuery::FreeStatement() {
  // Points to a cursor the statement owns, so it is dropped together with the statement.
  executed_ = nullptr;
  statement_.reset();
}

void TNOVRIXQuery::SetMaxRowCount(std::int32_t value) {
  maxRowCount_ = value;
  // A prepared statement takes the new limit at once, unlike RequestLive, which is read only in
  // PrepareSQL.
  if (statement_ != nullptr) statement_->SetMaxNumOfRows(value);
}

void TNOVRIXQuery::SetReadOnly(bool value) {
  // Setting the value it already has is allowed on an open query; only a real change needs it
  // closed.
  if (value == readOnly_) return;
  CheckInactive();
  readOnly_ = value;
}

TSQLStatementType TNOVRIXQuery::GetStatementType() const {
  return statement_ != nullptr ? InternalToStatementType(statement_->StatementKind()) : TSQLStatementType::stUnknown;
}

bool TNOVRIXQuery::GetResultIsLive() const { return statement_ != nullptr && statement_->ResultIsLive(); }

// --- Rows taken into an open result ------------------------------------------------------------------------------

namespace {

// Whether two records of the same field layout hold the same value in every field (null flags included); the
// records' headers (status, number, ID) are left out.
bool SameFieldBytes(const TDataCursor& cursor, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  for (std::uint16_t number = 1; number <= cursor.FieldCount(); ++number) {
    const TFieldDefinition& field = cursor.PhysicalField(number);
    const std::size_t begin = field.Offset;
    // A field takes one flag byte plus its data: offset 10 with size 4 compares bytes 10 to 14.
    // The end is clamped to the length of a alone, so b must be at least as long.
    const std::size_t end = std::min<std::size_t>(begin + 1u + field.PhysicalSize, a.size());
    if (begin >= end) continue;
    if (!std::equal(a.begin() + begin, a.begin() + end, b.begin() + begin)) return false;
  }
  return true;
}

} // namespace

bool TNOVRIXQuery::CanAddResultRow(const TNOVRIXQuery& row) const {
  TDataCursor* result = Handle();
  TDataCursor* source = row.Handle();
  // The order of the tests matters: the pointers are checked before the later terms use them. A
  // row limit of 0 also counts as a limit; only a negative one means none.
  if (!Active() || State() != qv::TDataSetState::dsBrowse || Filtered() || result == nullptr || source == nullptr ||
      !row.Active() || row.IsEmpty() || statement_ == nullptr || GetResultIsLive() || maxRowCount_ >= 0 ||
      result->ReadOnly() || result->Remote() != nullptr || result->Table() == nullptr ||
      result->Table()->HasBlobFields() || statement_->Queries().size() != 1) {
    return false;
  }
  const TDataQuery* query = statement_->MasterQuery();
  // The cursor shown must be the very one the master query's ORDER BY sorts, or re-sorting in
  // AddResultRow would not touch the rows on screen.
  if (query == nullptr || query->Result == nullptr || &query->Result->Cursor() != result ||
      query->OrderByFields.empty() || query->HasGroupBy || query->Distinct ||
      query->HasUnion || query->SingleRow || query->Top >= 0) {
    return false;
  }
  // AddResultRow copies the record as raw bytes, so sizes, offsets, types and names must agree
  // field by field. Field numbers start at 1.
  if (result->RecordSize() != source->RecordSize() || result->FieldCount() != source->FieldCount() ||
      row.RecordSize() != RecordSize()) {
    return false;
  }
  for (std::uint16_t number = 1; number <= result->FieldCount(); ++number) {
    const TFieldDefinition& a = result->PhysicalField(number);
    const TFieldDefinition& b = source->PhysicalField(number);
    if (a.FieldType != b.FieldType || a.SubType != b.SubType || a.PhysicalSize != b.PhysicalSize ||
        a.Offset != b.Offset || a.FieldName != b.FieldName) {
      return false;
    }
  }
  return true;
}

bool TNOVRIXQuery::AddResultRow(const TNOVRIXQuery& row) {
  if (!CanAddResultRow(row)) return false;
  TDataCursor& result = *Handle();
  const std::size_t size = result.RecordSize();
  const qv::TRecordBuffer active = row.GetActiveRecBuf();
  if (active == nullptr) return false;
  std::vector<std::uint8_t> added(active, active + size);
  std::vector<std::uint8_t> read(size);
  // A separate copy for the search below, so the comparison does not depend on what AppendRecord
  // does with the buffer it is given.
  const std::vector<std::uint8_t> stored = added;
  result.AppendRecord(added, false);
  // 0 means not found yet. With rows A, B, B, C after sorting and B as the new one, the matches
  // set 2 and then 3, and C ends the loop with 3.
  std::int32_t place = 0;
  try {
    // The rows stand in the ORDER BY's order again, the new one after those equal to it: its place is the last of
    // the first run of rows whose fields are its own.
    statement_->MasterQuery()->ExecuteOrderBy(true);
    CursorPosChanged();
    result.SetToBegin();
    while (result.GetNextRecord(read) == 0) {
      if (SameFieldBytes(result, read, stored)) place = result.GetRecordNumber();
      else if (place != 0) break;
    }
    if (place != 0 && result.SetToRecordNumber(place)) {
      ResyncAdded();
      return true;
    }
  } catch (...) {
    // The buffers hold records of the result as it was: they are read anew before the error goes on.
    try {
      // An error from First is swallowed here so that the rethrow below passes on the original
      // one.
      First();
    } catch (...) {
    }
    throw;
  }
  // Not found again: the records are shown anew from the first.
  First();
  // Still true, because the row is in the result even though its place was not found.
  return true;
}

std::vector<std::uint32_t> TNOVRIXQuery::SourceStamps() {
  std::vector<std::uint32_t> stamps;
  if (statement_ == nullptr || !Active()) return stamps;
  for (const std::unique_ptr<TDataQuery>& query : statement_->Queries()) {
    for (const std::unique_ptr<TSourceTable>& source : query->SourceTables) {
      TDataCursor* cursor = source->Cursor();
      // One source that cannot be asked empties the whole answer, since stamps for only some
      // tables could hide a change.
      if (cursor == nullptr || cursor->Remote() != nullptr || cursor->Table() == nullptr) return {};
      TDataTable& table = *cursor->Table();
      if (table.StampsMoved()) return {};
      // Three stamps per source table, in query and table order: two tables give six numbers.
      // Callers compare whole lists, so this order must stay stable.
      stamps.push_back(table.GetLastDataUpdateStamp());
      stamps.push_back(table.GetLastIndexUpdateStamp());
      stamps.push_back(table.GetLastBlobUpdateStamp());
    }
  }
  return stamps;
}

// --- Executing --------------------------------------------------------------------------------------------------

TDataCursor* TNOVRIXQuery::CreateCursor() {
  if (sql_.Count() == 0) qv::DatabaseError(SEmptySQLStatement, this);
  SetPrepared(true);
  // The master's values have to be in the parameters before GetQueryCursor packs them.
  if (GetDataSource() != nullptr) SetParamsFromCursor();
  return GetQueryCursor();
}

TDataCursor* TNOVRIXQuery::GetQueryCursor() {
  try {
    // Owns the definitions and the buffer that Execute receives as views, so it has to live until
    // the call returns.
    TParameterSet set;
    PackQueryParams(params_, set, this);
    return Execute(set.Count(), set.Definitions(), set.Buffer());
  } catch (const ENOVRIXEngineError& error) {
    // The statement is of no further use after an SQL error: the next execution prepares the text again.
    if (error.ErrorCode() == NOVRIX_SQLPARSE) UnPrepare();
    throw;
  }
}

TDataCursor* TNOVRIXQuery::Execute(std::uint16_t count, std::span<const TFieldImage* const> definitions,
                                   std::span<const std::uint8_t> buffer) {
  // The callback is always registered, but progress is requested only if a handler is assigned at
  // the time of the call.
  statement_->SetQueryProgressCallback(reinterpret_cast<std::uintptr_t>(this), QueryProgress);
  TDataCursor* cursor = nullptr;
  statement_->ExecuteStatement(cursor, count, definitions, buffer, static_cast<bool>(OnQueryProgress));
  // A result the engine made read-only also turns the query read-only, which makes CanModifyData
  // refuse edits.
  if (cursor != nullptr && cursor->ReadOnly()) readOnly_ = true;
  rowsAffected_ = statement_->RowsAffected();
  executionTime_ = statement_->ExecutionTime();
  return cursor;
}

std::shared_ptr<TDataCursor> TNOVRIXQuery::CreateHandle() {
  // Takes the cursor ExecSQL left, if there is one, and clears the member in the same step, so a
  // SELECT is not executed twice and the cursor is used for one open only.
  TDataCursor* cursor = executed_ != nullptr ? std::exchange(executed_, nullptr) : CreateCursor();
  // The result belongs to the statement.
  if (cursor == nullptr) return nullptr;
  // The deleter does nothing, since the statement frees the cursor. The handle must therefore be
  // released before the statement is.
  return std::shared_ptr<TDataCursor>(cursor, [](TDataCursor*) {});
}

void TNOVRIXQuery::ExecSQL() {
  CheckInactive();
  // Holds the database and the statement during the execution. Clearing it afterwards also
  // unprepares the query unless Prepare holds flag 1.
  SetDBFlag(0, true);
  try {
    TDataCursor* cursor = CreateCursor();
    if (GetStatementType() == TSQLStatementType::stSelect && cursor != nullptr) {
      executed_ = cursor;
      try {
        // Reaches CreateHandle, which picks up executed_. On success flag 0 stays set for the open
        // result; on failure the outer handler clears it.
        Open();
      } catch (...) {
        executed_ = nullptr;
        throw;
      }
      executed_ = nullptr;
      return;
    }
    SetDBFlag(0, false);
  } catch (...) {
    SetDBFlag(0, false);
    throw;
  }
}

void TNOVRIXQuery::SaveToTable(const String& databaseName, const String& tableName) {
  if (statement_ == nullptr || Handle() == nullptr) return;
  statement_->SetSaveProgressCallback(reinterpret_cast<std::uintptr_t>(this), SaveProgress);
  // Both names are cut to their first 255 characters.
  statement_->SaveResultToTable(std::string_view(databaseName).substr(0, 255),
                                std::string_view(tableName).substr(0, 255), static_cast<bool>(OnSaveProgress));
  // The copy leaves the result's cursor at its end: it goes back to the record the data set shows.
  CursorPosChanged();
  UpdateCursorPos();
}

void TNOVRIXQuery::TransferText(bool import, const TTextTransfer& text) {
  // Ensures an open result, so Handle() can be dereferenced below.
  CheckActive();
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  if (import) {
    TransferData(*Handle(), true, text, self, ImportProgress, static_cast<bool>(OnImportProgress));
  } else {
    TransferData(*Handle(), false, text, self, ExportProgress, static_cast<bool>(OnExportProgress));
  }
}

bool TNOVRIXQuery::ImportProgress(std::uintptr_t userData, TDataCursor&, std::uint16_t percentDone) {
  auto& query = *reinterpret_cast<TNOVRIXQuery*>(userData);
  if (query.OnImportProgress) query.OnImportProgress(query, percentDone);
  return true;
}

bool TNOVRIXQuery::ExportProgress(std::uintptr_t userData, TDataCursor&, std::uint16_t percentDone) {
  auto& query = *reinterpret_cast<TNOVRIXQuery*>(userData);
  if (query.OnExportProgress) query.OnExportProgress(query, percentDone);
  return true;
}

// The handler stops the execution through abort; the return value is true in every case.
bool TNOVRIXQuery::QueryProgress(std::uintptr_t userData, TQueryStatement&, std::uint16_t percentDone, bool& abort) {
  auto& query = *reinterpret_cast<TNOVRIXQuery*>(userData);
  if (query.OnQueryProgress) query.OnQueryProgress(query, percentDone, abort);
  return true;
}

bool TNOVRIXQuery::SaveProgress(std::uintptr_t userData, TQueryStatement&, std::uint16_t percentDone) {
  auto& query = *reinterpret_cast<TNOVRIXQuery*>(userData);
  if (query.OnSaveProgress) query.OnSaveProgress(query, percentDone);
  return true;
}

// --- Parameter source -------------------------------------------------------------------------------------------

void TNOVRIXQuery::SetDataSource(qv::TDataSource* source) {
  // Checked before linking, because a query that depends on itself would keep reopening itself.
  if (IsLinkedTo(source)) qv::DatabaseError(SCircularDataLink, this);
  dataLink_.SetDataSource(source);
}

void TNOVRIXQuery::SetParamsFromCursor() {
  qv::TDataSet* master = dataLink_.DataSet();
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < params_.Count(); ++i) {
    qv::TParam& param = params_.Item(i);
    if (param.Bound()) continue;
    // Looks the field up by the parameter's name, so each unbound parameter must be named after a
    // field of the master.
    param.AssignField(master->FieldByName(param.Name()));
    // A parameter left bound would be skipped by the test above at the next execution and keep the
    // value of the old master record.
    param.SetBound(false);
  }
}

void TNOVRIXQuery::RefreshParams() {
  DisableControls();
  try {
    qv::TDataSet* master = dataLink_.DataSet();
    // A master in key-entry state holds search values rather than a record, so the query is not
    // reopened from it.
    if (master != nullptr && master->Active() && master->State() != qv::TDataSetState::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    // Balances DisableControls on the error path too; otherwise the attached controls would stay
    // frozen.
    EnableControls();
    throw;
  }
  EnableControls();
}

void TNOVRIXQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) const {
  masterFields.clear();
  detailFields.clear();
  qv::TDataSet* master = dataLink_.DataSet();
  if (master == nullptr) return;
  for (int i = 0; i < params_.Count(); ++i) {
    const String& name = params_.Item(i).Name();
    TField* masterField = master->FindField(name);
    // Parameters without a field in the master take no part in the link.
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    if (TField* own = FindField(name)) detailFields.push_back(own);
  }
}

// --- Stored form ------------------------------------------------------------------------------------------------

void TNOVRIXQuery::ReadBinaryData(qv::TStream& stream) {
  // Reads from the current position to the end of the stream; a position beyond the end counts as
  // an empty block.
  const std::int64_t size = stream.Size() - stream.Position();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  if (!block.empty()) stream.ReadBuffer(block.data(), static_cast<std::int64_t>(block.size()));
  // Replaced only after the read succeeded, so a stream error leaves the previous block in place.
  data_ = std::move(block);
}

void TNOVRIXQuery::WriteBinaryData(qv::TStream& stream) const {
  if (!data_.empty()) stream.WriteBuffer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

} // namespace novrix
