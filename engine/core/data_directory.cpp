// Implements the data directory: table sharing, naming and listing, and transactions over its tables.
#include "engine/core/data_directory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

#include "engine/core/data_session.h"
#include "engine/core/table_file_exchange.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/transactions.h"
#include "engine/support/path_utilities.h"
#include "engine/support/value_convert.h"
#include "platform/os/os_file_info.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::string_view kDataExtension = ".DAT";
// Counters run from 0 to 65535, which is why five digits are enough for GetTempDataTableName.
constexpr std::uint32_t kTempNameCount = 65536;

bool SameTableName(std::string_view a, std::string_view b) { return qv::AnsiSameText(qv::Trim(a), qv::Trim(b)); }

// Exactly one of the two set: the use is not counted as a client's.
bool CountsClientUse(bool resultSet, bool sourceTable) { return resultSet == sourceTable; }

// Compares addresses and ignores a client that is not listed, so a client may be removed again
// after the destructor has already taken it off.
void RemoveClient(std::vector<TDirectoryClient*>& list, const TDirectoryClient& client) {
  auto it = std::find(list.begin(), list.end(), &client);
  if (it != list.end()) list.erase(it);
}

} // namespace

// For a folder, `path` must end with its separator: file names and the listing pattern are
// appended to it directly.
TDataDirectory::TDataDirectory(TDataSession& session, std::string_view name, std::string_view path)
    : session_(session), name_(name), path_(path) {}

TDataDirectory::~TDataDirectory() {
  // The rollback comes first, while the tables and their clients still exist. A remote directory
  // sends no request from here.
  if (!IsRemote()) {
    try {
      RollbackTransaction(false);
    } catch (...) {
      // A destructor cannot report; the tables are freed below, which gives back their locks.
    }
  }
  for (auto* list : {&statements_, &cursors_}) {
    while (!list->empty()) {
      // The client leaves the list before it is told, and the front is read anew each time. A
      // client that removes itself or others during DirectoryClosing therefore cannot upset the
      // loop.
      TDirectoryClient* client = list->front();
      list->erase(list->begin());
      client->DirectoryClosing();
    }
  }
  // The tables go last, since clients may refer to them until they have been told.
  tables_.clear();
}

const String& TDataDirectory::ProperName() const {
  return !session_.IsRemote() && !session_.ServerSide() ? path_ : name_;
}

const TStorageSettings& TDataDirectory::GetSettings() const { return session_.Settings(); }

bool TDataDirectory::VerifyExpression(std::string_view text, std::uint8_t fieldType) const {
  // The qualification reaches the free function; the bare name would call this method again
  // without end.
  return novrix::VerifyExpression(text, fieldType);
}

bool TDataDirectory::IsRemote() const { return session_.IsRemote(); }

TRemoteSessionLink& TDataDirectory::Remote() const { return session_.Remote(); }

bool TDataDirectory::IsMemoryDirectory() const { return qv::AnsiSameText(qv::Trim(name_), "Memory"); }

// --- Clients --------------------------------------------------------------------------------------------------------

// Every session's cursors and statements are listed: either may outlive its directory and is told when it goes.
void TDataDirectory::AddDataCursor(TDirectoryClient& cursor) { cursors_.push_back(&cursor); }

void TDataDirectory::RemoveDataCursor(TDirectoryClient& cursor) { RemoveClient(cursors_, cursor); }

void TDataDirectory::AddQueryStatement(TDirectoryClient& statement) { statements_.push_back(&statement); }

void TDataDirectory::RemoveQueryStatement(TDirectoryClient& statement) { RemoveClient(statements_, statement); }

void TDataDirectory::CheckCallbacks(std::uintptr_t value) {
  // The lists are walked in place, so a client must not join or leave them while it handles this
  // call.
  for (TDirectoryClient* cursor : cursors_) cursor->CheckCallbacks(value);
  for (TDirectoryClient* statement : statements_) statement->CheckCallbacks(value);
}

// --- Names ----------------------------------------------------------------------------------------------------------

void TDataDirectory::ListTableNames(std::vector<String>& names) const {
  names.clear();
  if (IsRemote()) {
    Remote().GetTableNames(remoteHandle_, names);
    return;
  }
  ListFiles(names, path_ + "*" + String(kDataExtension), IsMemoryDirectory(), false);
}

bool TDataDirectory::DataTableExists(std::string_view name, bool inMemory) const {
  if (IsRemote()) return Remote().TableExists(remoteHandle_, name, inMemory);
  // An exchange left half done is completed before the look, as the file may be missing under its
  // own name until then. The result is not used: unlike OpenFiles, this does not wait.
  FinishFileExchange(path_, name, inMemory);
  return FileNameExists(path_ + EnsureFileExt(name, kDataExtension, kDataExtension), inMemory);
}

String TDataDirectory::GetTempDataTableName(bool inMemory) const {
  return GetTempDataTableName(inMemory, static_cast<std::int64_t>(::gettid()));
}

String TDataDirectory::GetTempDataTableName(bool inMemory, std::int64_t threadID) const {
  // The whole thread identifier: two threads never share a prefix, so they never pick one name.
  const String prefix = std::to_string(std::llabs(threadID));
  String candidate;
  for (std::uint32_t n = 0; n < kTempNameCount; ++n) {
    // Room for the five digits of 65535 and the terminating zero.
    char counter[8];
    std::snprintf(counter, sizeof counter, "%05u", static_cast<unsigned>(n));
    candidate = prefix + counter + String(kDataExtension);
    // The name is only found free, not reserved; it is taken once the caller creates the table.
    if (!DataTableExists(candidate, inMemory)) return candidate;
  }
  // Reached when all the names exist; `candidate` then still holds the last one tried, which the
  // error reports.
  RaiseError(NOVRIX_TABLEEXISTS, "", "", GetProperDataDirectoryName(), candidate, "", "", "");
}

// --- Tables ---------------------------------------------------------------------------------------------------------

TDataTable* TDataDirectory::FindTable(std::string_view name, bool inMemory) const {
  // The in-memory flag is part of the match, so a disk table and an in-memory table of one name
  // are separate entries.
  for (const auto& table : tables_) {
    if (table->InMemory() == inMemory && SameTableName(table->GetTableName(), name)) return table.get();
  }
  return nullptr;
}

// A snapshot for commit and rollback, whose callback may erase from tables_ through
// CloseDataTable; walking tables_ itself would then use dead iterators. The pointers own nothing.
std::vector<TDataTable*> TDataDirectory::TableList() const {
  std::vector<TDataTable*> list;
  list.reserve(tables_.size());
  for (const auto& table : tables_) list.push_back(table.get());
  return list;
}

TCacheCounters TDataDirectory::GetCacheCounters() const {
  // Three parts make the total: tables that left the list, earlier opens of the listed tables, and
  // their present opens. Each part is counted once because a table's closed counters move to
  // closedCounters_ just as it leaves.
  TCacheCounters counters = closedCounters_;
  for (const auto& table : tables_) {
    counters += table->ClosedCacheCounters();
    counters += table->GetCacheCounters();
  }
  return counters;
}

void TDataDirectory::RemoveTable(const TDataTable& table) {
  auto it = std::find_if(tables_.begin(), tables_.end(), [&](const auto& entry) { return entry.get() == &table; });
  if (it == tables_.end()) return;
  // Taken before the erase, which destroys the table and leaves the reference dangling.
  closedCounters_ += table.ClosedCacheCounters();
  tables_.erase(it);
}

bool TDataDirectory::FileExchangePending(std::string_view tableName) const {
  return !IsRemote() && FileExchangeRecorded(path_, tableName, false);
}

// Decides whether OpenFiles tries again. Files held by another process are worth a wait. A missing
// file is so only if an exchange is recorded or the file named in the error is back by now;
// otherwise the table really is absent and the caller hears at once.
bool TDataDirectory::MayOpenLater(const ENOVRIXEngineError& error, const TDataTable& table) const {
  if (IsRemote() || table.InMemory()) return false;
  if (HeldByAnotherProcess(error)) return true;
  return error.ErrorCode() == NOVRIX_OSENOENT &&
         (FileExchangePending(table.GetTableName()) || qv::OSFileExists(error.TableContext()));
}

bool TDataDirectory::OpenedUnexchanged(TDataTable& table, bool replaceDamagedIndex) {
  // The flag applies to this one open. It is cleared on failure as well, because a listed table
  // object outlives the call and must not replace an index at some later ordinary open.
  table.SetReplaceDamagedIndex(replaceDamagedIndex);
  try {
    table.OpenTable();
  } catch (...) {
    table.SetReplaceDamagedIndex(false);
    throw;
  }
  table.SetReplaceDamagedIndex(false);
  // An exchange renames the files only while its record exists, so with the record looked for first, files still
  // under their names then are the ones the table keeps.
  if (IsRemote() || table.InMemory() || (!FileExchangePending(table.GetTableName()) && table.FilesStillNamed())) {
    return true;
  }
  // The open succeeded, but perhaps on files that are being renamed away; they are closed, and
  // false makes OpenFiles try again.
  table.CloseTable(false);
  return false;
}

void TDataDirectory::OpenFiles(TDataTable& table, bool replaceDamagedIndex) {
  const TStorageSettings& settings = GetSettings();
  // With a LockRetryCount of 3 there are four tries and three sleeps; with 0 there is one try and
  // no sleep.
  for (int tries = 0;; ++tries) {
    const bool last = tries >= settings.LockRetryCount;
    if (IsRemote() || FinishFileExchange(path_, table.GetTableName(), table.InMemory())) {
      try {
        if (OpenedUnexchanged(table, replaceDamagedIndex)) return;
      } catch (const ENOVRIXEngineError& error) {
        // Keeps the original error: at the last try, or when waiting cannot help, it goes to the
        // caller unchanged.
        if (last || !MayOpenLater(error, table)) throw;
      }
    }
    // Reached on the last try when no error was caught: the exchange could not be finished, or the
    // files were exchanged during the open.
    if (last) RaiseError(NOVRIX_OSEACCES, "", "", GetProperDataDirectoryName(), table.GetTableName(), "", "", "");
    qv::GetClock().Sleep(settings.LockWaitTime);
  }
}

// Opens, joins a running transaction, then counts. With the count last, a failure in either
// earlier step leaves no client use to take back.
void TDataDirectory::OpenCounted(TDataTable& table, bool counted, bool replaceDamagedIndex) {
  OpenFiles(table, replaceDamagedIndex);
  if (inTransaction_) {
    try {
      novrix::StartTransaction(table);
    } catch (...) {
      // The caller gets no table, so the use just opened must not stay behind.
      table.CloseTable(false);
      throw;
    }
  }
  if (counted) table.IncClientUseCount();
}

int TDataDirectory::OpenDataTable(std::string_view name, TDataTable*& table, bool exclusive, bool overrideExclusive,
                                  bool inMemory, bool temporary, bool resultSet, bool sourceTable,
                                  bool replaceDamagedIndex) {
  const bool counted = CountsClientUse(resultSet, sourceTable);
  TDataTable* listed = FindTable(name, inMemory);
  // An idle entry, unused and not held by a transaction, is opened afresh and may take the new
  // flags. An entry in use keeps the flags it was opened with.
  if (listed != nullptr && listed->UseCount() == 0 && !GetTransactionInProgress(*listed)) {
    listed->SetExclusive(exclusive);
    listed->SetInMemory(inMemory);
    listed->SetIsTemporary(temporary);
    OpenCounted(*listed, counted, replaceDamagedIndex);
    table = listed;
    return 0;
  }
  if (listed != nullptr) {
    // Exclusive use on either side forbids sharing unless overridden. A table with no uses that a
    // transaction still holds does not conflict and is reopened below.
    if (listed->UseCount() > 0 && (listed->Exclusive() || exclusive) && !overrideExclusive) return kStatusTableInUse;
    // The table object is shared, so this adds a use without the waiting and exchange handling of
    // OpenFiles.
    listed->OpenTable();
    if (counted) listed->IncClientUseCount();
    table = listed;
    return 0;
  }
  auto created = std::make_unique<TDataTable>(*this);
  created->SetTableName(name);
  created->SetRemote(IsRemote());
  created->SetExclusive(exclusive);
  created->SetInMemory(inMemory);
  created->SetIsTemporary(temporary);
  // Opened before it is listed: if this throws, the unique_ptr frees the new table and the list is
  // as it was.
  OpenCounted(*created, counted, replaceDamagedIndex);
  tables_.push_back(std::move(created));
  table = tables_.back().get();
  return 0;
}

int TDataDirectory::CloseDataTable(TDataTable& table, bool dropTemporary, bool resultSet, bool sourceTable) {
  auto it = std::find_if(tables_.begin(), tables_.end(), [&](const auto& entry) { return entry.get() == &table; });
  if (it == tables_.end()) return kStatusTableNotFound;
  // A close whose flush fails has still released the use and closed the files: the table leaves the list
  // before the failure passes on.
  std::exception_ptr failure;
  // A table kept only for its transaction has no uses left; there is nothing to close, and the
  // call merely lets it leave the list.
  if (table.UseCount() > 0) {
    try {
      table.CloseTable(dropTemporary);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (table.UseCount() == 0 && !GetTransactionInProgress(table)) {
    closedCounters_ += table.ClosedCacheCounters();
    // Destroys the table, so `table` must not be touched after this, by the caller either. A table
    // that still has uses or a transaction stays and gives back only its client use.
    tables_.erase(it);
  } else if (CountsClientUse(resultSet, sourceTable)) {
    table.DecClientUseCount();
  }
  if (failure) std::rethrow_exception(failure);
  return 0;
}

int TDataDirectory::CreateDataTable(std::string_view name, const TTableLayout& layout, bool inMemory, bool temporary,
                                    TDataTable*& table) {
  TDataTable* listed = FindTable(name, inMemory);
  // Unlike opening, creating also refuses a table that only a transaction still holds, since its
  // files would be replaced beneath it.
  if (listed != nullptr && (listed->UseCount() > 0 || GetTransactionInProgress(*listed))) return kStatusTableInUse;
  // Finishes an interrupted exchange under this name first, so that it cannot later rename old
  // files over the new ones.
  if (!IsRemote()) FinishFileExchange(path_, name, inMemory);
  std::unique_ptr<TDataTable> created;
  if (listed == nullptr) {
    created = std::make_unique<TDataTable>(*this);
    created->SetTableName(name);
  }
  TDataTable& target = listed != nullptr ? *listed : *created;
  target.SetExclusive(true);
  target.SetInMemory(inMemory);
  target.SetIsTemporary(temporary);
  target.CreateTable(layout);
  // Listed only after CreateTable succeeded; a failed creation leaves no new entry behind.
  if (created != nullptr) tables_.push_back(std::move(created));
  table = &target;
  return 0;
}

int TDataDirectory::RenameDataTable(std::string_view name, std::string_view newName, bool backup, bool inMemory) {
  TDataTable* listed = FindTable(name, inMemory);
  if (listed != nullptr) {
    if (listed->UseCount() > 0) return kStatusTableInUse;
    listed->RenameTable(newName, backup);
    return 0;
  }
  // A table that is not listed is renamed through a short-lived object, which never enters
  // tables_.
  TDataTable temporary(*this);
  temporary.SetTableName(name);
  temporary.SetInMemory(inMemory);
  temporary.RenameTable(newName, backup);
  return 0;
}

int TDataDirectory::DeleteDataTable(std::string_view name, bool inMemory, bool temporary) {
  TDataTable* listed = FindTable(name, inMemory);
  if (listed != nullptr) {
    if (listed->UseCount() > 0) return kStatusTableInUse;
    // The flag is only ever raised here: passing false leaves a table already marked temporary as
    // it is.
    if (temporary) listed->SetIsTemporary(true);
    listed->DeleteTable();
    // Comes after the deletion, so a table whose files could not be deleted stays listed.
    RemoveTable(*listed);
    return 0;
  }
  TDataTable closed(*this);
  closed.SetTableName(name);
  closed.SetInMemory(inMemory);
  closed.SetIsTemporary(temporary);
  closed.DeleteTable();
  return 0;
}

// --- Transactions ---------------------------------------------------------------------------------------------------

void TDataDirectory::StartTransaction(bool noRequest) {
  if (inTransaction_) return;
  // The server is asked first, then the local tables. If either throws, inTransaction_ stays false
  // and the start can be tried again.
  if (IsRemote() && !noRequest) Remote().StartTransaction(remoteHandle_);
  const std::vector<TDataTable*> tables = TableList();
  novrix::StartTransaction(std::span<TDataTable* const>(tables));
  inTransaction_ = true;
}

void TDataDirectory::CommitTransaction(bool adjust, bool forceOSFlush, bool noRequest) {
  if (IsRemote() && !noRequest) Remote().CommitTransaction(remoteHandle_, adjust, forceOSFlush);
  // Commits over a copy of the list, because the callback may drop tables from it. The callback's
  // two equal flags make CloseDataTable give back a client use when the table stays.
  const std::vector<TDataTable*> tables = TableList();
  novrix::CommitTransaction(std::span<TDataTable* const>(tables), adjust, forceOSFlush,
                            [this](TDataTable& table) { CloseDataTable(table, true, false, false); });
  // A commit without `adjust` keeps the transaction going: its tables still hold their transaction locks.
  if (adjust) inTransaction_ = false;
}

void TDataDirectory::RollbackTransaction(bool noRequest) {
  // A failing server request throws before any local table is rolled back and before the flag is
  // cleared.
  if (IsRemote() && !noRequest) Remote().RollbackTransaction(remoteHandle_);
  const std::vector<TDataTable*> tables = TableList();
  // The rollback always ends the transaction, also when a table's rollback fails.
  inTransaction_ = false;
  novrix::RollbackTransaction(std::span<TDataTable* const>(tables),
                              [this](TDataTable& table) { CloseDataTable(table, true, false, false); });
}

} // namespace novrix
