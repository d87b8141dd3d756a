// The statement: preparing the first statement of a text, executing it and the rest of a script, and binding the
// parameter values of each execution.
#include "engine/sql/query_statement.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_values.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parameter_set.h"
#include "engine/sql/remote_statement.h"
#include "engine/sql/source_table.h"
#include "engine/storage/little_endian.h"
#include "engine/support/field_types.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::string_view kStatementClause = "SQL statement";

// The fields of a definition image the statement reads.
struct TParameterSlot {
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
  std::uint8_t PhysicalSize = 0;
  std::uint8_t PhysicalDecimals = 0;
  // Where the slot starts in the value buffer: one byte that is nonzero when a value is present,
  // then the value itself.
  std::size_t Offset = 0;
};

// Reads the few bytes needed straight from their fixed positions in the image. The offset takes
// two bytes, low byte first: 0x10 then 0x01 gives 272.
TParameterSlot ReadSlot(const TFieldImage& image) {
  TParameterSlot slot;
  slot.Type = image[84];
  slot.SubType = image[85];
  slot.PhysicalSize = image[88];
  slot.PhysicalDecimals = image[89];
  slot.Offset = GetLE<std::uint16_t>(std::span<const std::uint8_t>(image), 90);
  return slot;
}

// The size of the value without the presence byte before it. A BLOB slot has a fixed size because
// it holds a length and a pointer, not the contents.
std::size_t SlotValueSize(const TParameterSlot& slot) {
  return slot.Type == kFieldBlob ? kBlobParameterSlotSize : slot.PhysicalSize;
}

// Takes an index counted from 0 and reports it counted from 1, matching the numbers the printer
// gives parameters.
[[noreturn]] void RaiseParameterError(std::size_t index, std::string_view problem) {
  RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "",
             "Parameter " + std::to_string(index + 1) + " " + String(problem));
}

// Every definition and slot checked before anything runs: nothing is read outside the buffer.
void CheckParameters(std::uint16_t count, std::span<const TFieldImage* const> definitions,
                     std::span<const std::uint8_t> buffer) {
  if (count > kMaxStatementParameters)
    RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "",
               std::to_string(count) + " parameters given, at most " + std::to_string(kMaxStatementParameters) +
                   " are allowed");
  // Must come before the loop, which indexes the definitions up to count.
  if (count > definitions.size())
    RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "",
               std::to_string(count) + " parameters given with " + std::to_string(definitions.size()) +
                   " definitions");
  for (std::size_t i = 0; i < count; ++i) {
    if (definitions[i] == nullptr) RaiseParameterError(i, "has no definition");
    const TParameterSlot slot = ReadSlot(*definitions[i]);
    // The added 1 is the presence byte. A slot at offset 10 with a size of 21 needs a buffer of at
    // least 32 bytes. Checking this first is what allows the reads below.
    if (slot.Offset + 1 + SlotValueSize(slot) > buffer.size())
      RaiseParameterError(i, "lies outside the parameter buffer");
    // An absent value is NULL and its bytes are not examined, so they may hold anything.
    // BindParameter must not rely on them either.
    if (buffer[slot.Offset] == 0) continue;
    const auto value = buffer.subspan(slot.Offset + 1, SlotValueSize(slot));
    if (slot.Type == kFieldString && std::find(value.begin(), value.end(), 0) == value.end())
      RaiseParameterError(i, "is a string that does not end within its size");
    if (slot.Type == kFieldBlob) {
      std::uint32_t length = 0;
      std::uintptr_t reference = 0;
      // A BLOB slot holds a four-byte length followed directly by a pointer in the machine's own
      // width. They are copied out because the slot may start at any offset, without the alignment
      // a direct read would need.
      std::memcpy(&length, value.data(), 4);
      std::memcpy(&reference, value.data() + 4, sizeof reference);
      // One below the maximum leaves room for the zero byte BindParameter adds after a memo, so
      // length + 1 still fits.
      if (length > kMaxBlobLength - 1) RaiseParameterError(i, "is a BLOB longer than a BLOB can be");
      if (length > 0 && reference == 0) RaiseParameterError(i, "is a BLOB without its bytes");
    }
  }
}

// Whether the slot holds an empty text: a string whose first byte ends it, or a memo of no bytes. An empty text is
// NULL, as the constant '' and a string field holding nothing are, so that a comparison with it gives the same
// rows whether a filter tests each row or an index range answers it.
bool IsEmptyText(const TParameterSlot& slot, std::span<const std::uint8_t> value) {
  if (slot.Type == kFieldString) return value.empty() || value[0] == 0;
  // Only memos count as text among BLOBs; any other BLOB of length 0 is a present but empty value
  // and does not become NULL.
  if (slot.Type != kFieldBlob || slot.SubType != kSubTypeMemo) return false;
  std::uint32_t length = 0;
  std::memcpy(&length, value.data(), 4);
  return length == 0;
}

// Copies one value into the token's own storage. CheckParameters must have accepted the slot
// first, since neither the bounds nor the BLOB's pointer is tested again here.
void BindParameter(TExpToken& token, const TParameterSlot& slot, std::span<const std::uint8_t> buffer) {
  const auto value = buffer.subspan(slot.Offset + 1, SlotValueSize(slot));
  const bool present = buffer[slot.Offset] != 0 && !IsEmptyText(slot, value);
  token.DataType = slot.Type;
  token.SubType = slot.SubType;
  if (slot.Type == kFieldBlob) {
    token.Decimals = 0;
    std::uint32_t length = 0;
    std::uintptr_t reference = 0;
    std::memcpy(&length, value.data(), 4);
    std::memcpy(&reference, value.data() + 4, sizeof reference);
    // An absent slot may hold any length, as CheckParameters skips it, so the length is dropped
    // before it can size the value.
    if (!present) length = 0;
    const bool memo = slot.SubType == kSubTypeMemo;
    // A memo gets one byte more than its length, and the fill leaves that byte zero as a
    // terminator: a memo of 5 bytes takes 6. Other BLOBs take exactly their length.
    const auto bytes = SizeValue(token, length + (memo ? 1u : 0u));
    std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (present && length > 0) std::memcpy(bytes.data(), reinterpret_cast<const void*>(reference), length);
  } else {
    token.Decimals = slot.PhysicalDecimals;
    const auto bytes = SizeValue(token, slot.PhysicalSize);
    std::copy(value.begin(), value.end(), bytes.begin());
  }
  // The type was set above even for an absent value, so this NULL is a typed one, unlike the type
  // 0 that BindParameters gives a token without a definition.
  token.IsNull = !present;
  if (!present) SetNullValue(token);
}

} // namespace

TQueryStatement::TQueryStatement(TDataDirectory& directory)
    : directory_(&directory), session_(directory.Session()), parser_(this) {
  directory.AddQueryStatement(*this);
  if (!directory.IsRemote()) return;
  // The destructor does not run when a constructor throws, so the registration made above has to
  // be undone here; otherwise the directory would keep a reference to a dead statement.
  try {
    remote_ = std::make_unique<TRemoteStatement>(*this);
  } catch (...) {
    directory.RemoveQueryStatement(*this);
    throw;
  }
}

// The parameter list holds plain pointers to tokens of the queries, so it is emptied before the
// queries go.
TQueryStatement::~TQueryStatement() {
  if (remote_) remote_->Free();
  parameters_.clear();
  FreeQueries();
  // Tested after the queries are freed, because freeing them may close the directory, and
  // DirectoryClosing then clears this pointer.
  if (directory_ != nullptr) directory_->RemoveQueryStatement(*this);
}

// Raises an error once the directory has closed, so callers can use the result without a test of
// their own.
TDataDirectory& TQueryStatement::Directory() const {
  if (directory_ == nullptr) RaiseError(NOVRIX_NOCURRREC, "", "", "", "", "", "", "");
  return *directory_;
}

std::uint32_t TQueryStatement::GetRemoteHandle() const { return remote_ ? remote_->Handle() : 0; }

std::uint16_t TQueryStatement::GetProgressPercent() const { return GetDataSession().GetProgressPercent(); }

void TQueryStatement::CheckLocal() const {
  if (Directory().IsRemote())
    RaiseError(NOVRIX_REMOTECONNECT, "", "", Directory().GetProperDataDirectoryName(), "", "", "", "");
}

// A new limit reaches an already prepared SELECT at once, without preparing it again. Other
// statements keep the -1 that PrepareQueries gave them, which is why the kind is tested.
void TQueryStatement::SetMaxNumOfRows(std::int32_t rows) {
  if (rows == maxNumOfRows_) return;
  maxNumOfRows_ = rows;
  if (TDataQuery* master = MasterQuery(); master != nullptr && master->StatementKind == kStatementSelect)
    master->RowLimit = rows;
}

void TQueryStatement::SetPasswordCallback(std::uintptr_t userData, TQueryPasswordCallback function) {
  password_ = {userData, function};
}
void TQueryStatement::SetQueryProgressCallback(std::uintptr_t userData, TQueryProgressCallback function) {
  progress_ = {userData, function};
}
void TQueryStatement::SetQueryStatementCallback(std::uintptr_t userData, TQueryStatementCallback function) {
  statementDone_ = {userData, function};
}
void TQueryStatement::SetSaveProgressCallback(std::uintptr_t userData, TSaveProgressCallback function) {
  saveProgress_ = {userData, function};
}

// Replaces the user data of the callbacks that are installed and leaves their functions alone. One
// that is not installed keeps its old user data.
void TQueryStatement::CheckCallbacks(std::uintptr_t value) {
  const auto check = [value](auto& callback) {
    if (callback.Call != nullptr) callback.UserData = value;
  };
  check(password_);
  check(progress_);
  check(statementDone_);
  check(saveProgress_);
}

// Drops what depends on the directory while the pointer is still set, then forgets it. With
// prepared_ cleared, a later ExecuteStatement raises an error instead of running queries that are
// gone. This call can also arrive from inside FreeQueries, which finds the list already empty
// then.
void TQueryStatement::DirectoryClosing() {
  if (remote_) remote_->DropResult();
  parameters_.clear();
  FreeQueries();
  prepared_ = false;
  directory_ = nullptr;
}

bool TQueryStatement::AskForPassword() {
  return password_.Call != nullptr && password_.Call(password_.UserData, *this);
}

void TQueryStatement::DoQueryProgress(std::uint16_t percent, bool& abort) {
  if (progress_.Call == nullptr) return;
  // The read locks are given back before control passes to the callback, so they are not held for
  // as long as it takes. Without a callback they stay as they are.
  for (TSourceReadLocks* locks : readLocks_) locks->GiveBack();
  progress_.Call(progress_.UserData, *this, percent, abort);
}

void TQueryStatement::RemoveReadLocks(const TSourceReadLocks& locks) noexcept {
  std::erase(readLocks_, &locks);
}

void TQueryStatement::DoSaveProgress(std::uint16_t percent) {
  if (saveProgress_.Call != nullptr) saveProgress_.Call(saveProgress_.UserData, *this, percent);
}

// Takes ownership and returns the query's index. The list holds pointers, so references to a query
// stay valid when the list grows or is reordered.
std::size_t TQueryStatement::AddDataQuery(std::unique_ptr<TDataQuery> query) {
  queries_.push_back(std::move(query));
  return queries_.size() - 1;
}

// The target is the position in the finished list, after the removal: moving 0 to 2 turns A B C D
// into B C A D, and moving 3 to 1 gives A D B C. An index outside the list leaves it unchanged.
void TQueryStatement::MoveDataQuery(std::size_t from, std::size_t to) {
  if (from >= queries_.size() || to >= queries_.size() || from == to) return;
  auto query = std::move(queries_[from]);
  queries_.erase(queries_.begin() + static_cast<std::ptrdiff_t>(from));
  queries_.insert(queries_.begin() + static_cast<std::ptrdiff_t>(to), std::move(query));
}

// The master is whichever query stands first, so moving a query to position 0 makes it the master.
TDataQuery* TQueryStatement::MasterQuery() const { return queries_.empty() ? nullptr : queries_.front().get(); }

// A live result has no table of its own: the cursor returned is that of the master's source table.
// Otherwise it is the stored result's cursor, or null when there is none.
TDataCursor* TQueryStatement::GetResultTable() const {
  if (remote_) return remote_->ResultCursor();
  const TDataQuery* master = MasterQuery();
  if (master != nullptr && master->LiveResult) return master->GetMasterSourceTable()->Cursor();
  return master != nullptr && master->Result ? &master->Result->Cursor() : nullptr;
}

void TQueryStatement::SaveResultToTable(std::string_view database, std::string_view tableName,
                                        bool reportProgress) {
  if (remote_) return remote_->SaveResultToTable(database, tableName, reportProgress);
  TDataCursor* result = GetResultTable();
  if (result == nullptr) return;
  // The result lives in the in-memory directory: "no database" means the statement's own.
  String destination(database);
  if (qv::Trim(destination).empty()) {
    // An in-memory directory is addressed by its name, any other by its path, so the two cases
    // need different destinations.
    const bool memory = qv::AnsiSameText(qv::Trim(Directory().Name()), "Memory");
    destination = memory ? String("Memory") : Directory().GetDirectoryPath();
  }
  result->CopyTable(destination, tableName, false, false);
}

// The order of these calls fixes the parameter numbers: BindParameters pairs the tokens with the
// given values by position.
void TQueryStatement::AddParameter(TExpToken& parameter) { parameters_.push_back(&parameter); }

void TQueryStatement::ParseSubSelect(TExpressionParser&, TExpToken& node) {
  auto query = std::make_unique<TDataQuery>(*this);
  query->RequestLive = true;
  TDataQuery& subSelect = *query;
  // The query joins the list before it is parsed, so a sub-select nested inside it is appended
  // behind it. ExecuteQueries runs from the back and thus reaches the inner one first. The
  // reference taken above stays good after the move, because the query object itself does not
  // move.
  AddDataQuery(std::move(query));
  subSelect.ParseQuery(true, false, nullptr);
  node.SubSelectQuery = &subSelect;
}

// Later queries refer to earlier ones (UNION parents, sub-selects): free from the last.
void TQueryStatement::FreeQueries() {
  // Freeing a query may free the statement's own directory (its tables held the last use of it), which then tells
  // the statement: the queries are off the list before the first goes.
  std::vector<std::unique_ptr<TDataQuery>> queries = std::move(queries_);
  queries_.clear();
  while (!queries.empty()) queries.pop_back();
}

// Clears the state of the previous text and parses the first statement only. The parser stays
// where that statement ended, and ParseNextStatement continues from there.
void TQueryStatement::ParseStatement(std::string_view text) {
  CheckLocal();
  prepared_ = false;
  parameters_.clear();
  FreeQueries();
  parameterBase_ = 0;
  advanced_ = false;
  inScript_ = false;
  // The whole text is kept so that RestartText can prepare it again after a script has run.
  text_ = String(text);
  parser_.ErrorCode = NOVRIX_SQLPARSE;
  parser_.DatabaseName = std::string_view();
  parser_.TableName = std::string_view();
  parser_.ClauseText = kStatementClause;
  DiscardingOnFailure([&] {
    parser_.SetExpression(text_);
    parser_.NextToken();
    ParseMasterQuery();
  });
}

// The master is added to an empty list and so gets index 0, ahead of the sub-selects that parsing
// it may add.
void TQueryStatement::ParseMasterQuery() {
  AddDataQuery(std::make_unique<TDataQuery>(*this));
  MasterQuery()->ParseQuery(false, false, nullptr);
}

// Runs a step and, if it throws, drops the partly built queries before passing the exception on.
// The parameters go first because they point into those queries.
template <class Body>
void TQueryStatement::DiscardingOnFailure(Body body) {
  try {
    body();
  } catch (...) {
    parameters_.clear();
    FreeQueries();
    throw;
  }
}

bool TQueryStatement::ParseNextStatement() {
  // Token kind 0 is the end of the text.
  if (parser_.TokenKind() == 0) return false;
  // Must happen before the list is cleared. If the first statement had 2 parameters, the base
  // becomes 2 and the next statement starts with the third value.
  parameterBase_ += parameters_.size();
  parameters_.clear();
  FreeQueries();
  // Set before parsing, so that even when this statement fails, the next ExecuteStatement goes
  // back to the start of the text.
  advanced_ = true;
  DiscardingOnFailure([&] { ParseMasterQuery(); });
  return true;
}

void TQueryStatement::PrepareStatement(std::string_view text) {
  if (remote_) return remote_->Prepare(text);
  ParseStatement(text);
  DiscardingOnFailure([&] { PrepareQueries(); });
  prepared_ = true;
}

// Sets the master's access and row limit first, since preparing reads them from the query. A
// SELECT opens its sources for writing only if a live result was asked for; other statements
// write, and the row limit does not apply to them.
void TQueryStatement::PrepareQueries() {
  TDataQuery& master = *MasterQuery();
  statementKind_ = master.StatementKind;
  if (statementKind_ == kStatementSelect) {
    master.SourceWrite = RequestLive;
    master.RowLimit = maxNumOfRows_;
  } else {
    master.SourceWrite = true;
    master.RowLimit = -1;
  }
  // Goes from the last query to the first, so the master is prepared after the queries it refers
  // to. Only then are its result flags copied and reported to the callback, once for each
  // statement of a script.
  for (std::size_t i = queries_.size(); i-- > 0;) queries_[i]->PrepareQuery();
  resultIsLive_ = master.LiveResult;
  resultOnSource_ = master.LiveResult;
  selectAll_ = master.SelectAll;
  if (statementDone_.Call != nullptr)
    statementDone_.Call(statementDone_.UserData, *this, statementKind_, resultIsLive_, resultOnSource_, selectAll_);
}

void TQueryStatement::ExecuteQueries(TDataCursor*& cursor) {
  double time = 0;
  // Stops at index 1, leaving the master for last: with three queries the order is 2, 1, 0. The
  // cursors of the others are not passed on, but their time counts towards the total.
  for (std::size_t i = queries_.size(); i-- > 1;) {
    TDataCursor* scratch = nullptr;
    queries_[i]->ExecuteQuery(scratch);
    time += queries_[i]->ExecutionTime;
  }
  TDataQuery& master = *MasterQuery();
  // A data change that fails after committing rows at an interval reports those rows.
  try {
    master.ExecuteQuery(cursor);
  } catch (...) {
    rowsAffected_ = static_cast<std::uint32_t>(master.RowsAffected);
    throw;
  }
  executionTime_ = time + master.ExecutionTime;
  rowsAffected_ = static_cast<std::uint32_t>(master.RowsAffected);
}

// A token without a value in this execution is NULL, whatever an earlier execution bound to it.
void TQueryStatement::BindParameters(const TParameterValues& values) {
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    TExpToken& token = *parameters_[i];
    // The token's position in the whole text: with a base of 2, the second token here takes the
    // fourth definition.
    const std::size_t k = parameterBase_ + i;
    if (k < values.Definitions.size()) {
      BindParameter(token, ReadSlot(*values.Definitions[k]), values.Buffer);
    } else {
      token.DataType = 0;
      token.SubType = 0;
      token.Decimals = 0;
      SetNullValue(token);
    }
  }
}

void TQueryStatement::RestartText() {
  // A copy, so that the view passed on does not refer to the member ParseStatement is about to
  // replace.
  const String text = text_;
  PrepareStatement(text);
}

void TQueryStatement::ExecuteStatement(TDataCursor*& cursor, std::uint16_t count,
                                       std::span<const TFieldImage* const> definitions,
                                       std::span<const std::uint8_t> buffer, bool reportProgress) {
  cursor = nullptr;
  if (!prepared_) RaiseError(NOVRIX_SQLPARSE, "", "", "", "", "", "", "The SQL statement has not been prepared");
  // Covers the values of the whole script, not just of the first statement, so a bad value is
  // reported before any statement has changed data.
  CheckParameters(count, definitions, buffer);
  if (remote_) return remote_->Execute(cursor, definitions.first(count), buffer, reportProgress);
  // An earlier execution went on to later statements, and the queries now held are no longer those
  // of the first. A text with a single statement skips this and runs its prepared queries again.
  if (advanced_) RestartText();
  const TParameterValues values{definitions.first(count), buffer};
  inScript_ = false;
  BindParameters(values);
  ExecuteQueries(cursor);
  RunScript(cursor, values);
}

// Parses, prepares and runs the remaining statements one at a time. Each is prepared only after
// the one before it has run, so it can use a table that one created. The cursor passes through
// every execution, and time and row counts are added up.
void TQueryStatement::RunScript(TDataCursor*& cursor, const TParameterValues& values) {
  double time = executionTime_;
  std::uint32_t rows = rowsAffected_;
  std::uint32_t beforeStart = rows;
  while (parser_.TokenKind() != 0) {
    inScript_ = true;
    ParseNextStatement();
    DiscardingOnFailure([&] { PrepareQueries(); });
    BindParameters(values);
    ExecuteQueries(cursor);
    time += executionTime_;
    // The count noted at the start of a transaction is restored on rollback. With 5 rows before
    // the start and 3 inside, the total goes from 5 to 8 and back to 5.
    if (statementKind_ == kStatementStartTransaction) beforeStart = rows;
    else if (statementKind_ == kStatementRollback) rows = beforeStart;
    else rows += rowsAffected_;
    // ExecuteQueries overwrites both members with the figures of one statement, so the running
    // totals are written back after each.
    executionTime_ = time;
    rowsAffected_ = rows;
  }
}

} // namespace novrix
