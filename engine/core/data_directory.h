// A data directory: one database as a session sees it, a folder on disk, the in-memory directory "Memory" or a
// database on a server. It keeps one shared open table (`TDataTable`) per open table name, so that every cursor of
// the session on a table shares its caches and locks, names and lists its tables, and runs the session's
// transactions over them.
//
// The session (data_session.h) makes, shares and frees its directories; a directory owns its tables and keeps a
// table listed while a cursor uses it or a transaction holds it. It lists its cursors and statements
// (`TDirectoryClient`, not owned) and tells each of them when it goes: a cursor left on it then answers 0x2205, and
// a statement's result or source cursor may outlive it when the session frees its directories. Used by the
// session's thread only; nothing here is locked.
//
// Table calls return a status: 0 success, -11013 when the table is in use in a way that forbids the call, -11010
// when a table to close is not listed; the storage layer's errors pass through. A table matches a name when both
// names, trimmed, are equal with letter case ignored and its in-memory flag is the one asked for.
//
// The first open of a disk table waits, LockRetryCount times LockWaitTime apart on the clock, while a maintenance in
// another process holds its files (opened exclusively) or exchanges them (table_file_exchange.h), and then raises
// 11013 naming the table; a file missing for a moment or replaced during that exchange is never taken for a table
// that does not exist, and files an exchange renamed away while they were being opened are opened again.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/remote_link.h"
#include "engine/errors/engine_error.h"
#include "engine/storage/data_table.h"
#include "engine/storage/directory_link.h"

namespace novrix {

class TDataSession;

inline constexpr int kStatusTableInUse = -11013;
inline constexpr int kStatusTableNotFound = -11010;

class TDataDirectory final : public TDirectoryLink {
public:
  TDataDirectory(TDataSession& session, std::string_view name, std::string_view path);
  // Rolls a local directory's transaction back, tells a server-side directory's clients it closes, frees the tables.
  ~TDataDirectory() override;
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  // TDirectoryLink.
  String GetDirectoryPath() const override { return path_; }
  // The path for a local session that is not server side, else the name.
  String GetProperDataDirectoryName() const override { return ProperName(); }
  // The same without a copy, for error contexts named at every execution; valid while the directory lives.
  const String& ProperName() const;
  const TStorageSettings& GetSettings() const override;
  bool VerifyExpression(std::string_view text, std::uint8_t fieldType) const override;
  bool FileExchangePending(std::string_view tableName) const override;

  TDataSession& Session() const { return session_; }
  const String& Name() const { return name_; }
  std::uint32_t RemoteHandle() const { return remoteHandle_.Value; }
  const TServerHandle& ServerHandle() const { return remoteHandle_; }
  void SetRemoteHandle(TServerHandle handle) { remoteHandle_ = handle; }
  bool IsRemote() const;
  bool InTransaction() const { return inTransaction_; }

  std::uint16_t UseCount() const { return useCount_; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() {
    if (useCount_ > 0) --useCount_;
  }

  bool GetHasOpenTables() const { return !tables_.empty(); }
  std::size_t TableCount() const { return tables_.size(); }
  // The cache counters of every table this directory has opened since it was opened itself, the tables it has
  // closed since included.
  TCacheCounters GetCacheCounters() const;

  // The statements of the directory; cursors on server-side directories only (nothing for other sessions).
  void AddDataCursor(TDirectoryClient& cursor);
  void RemoveDataCursor(TDirectoryClient& cursor);
  void AddQueryStatement(TDirectoryClient& statement);
  void RemoveQueryStatement(TDirectoryClient& statement);
  // Passes the value to every listed cursor, then every listed statement.
  void CheckCallbacks(std::uintptr_t value);

  // Replaces `names` by the names of the directory's tables, without extension: the in-memory tables when the
  // directory is "Memory", the ".DAT" files of its folder otherwise.
  void ListTableNames(std::vector<String>& names) const;
  bool DataTableExists(std::string_view name, bool inMemory) const;
  // The first of <thread>00000.DAT, <thread>00001.DAT, ... that is no table yet, <thread> being the calling
  // thread's whole identifier in decimal. Raises 0x3304 when all 65536 names are taken.
  String GetTempDataTableName(bool inMemory) const;
  String GetTempDataTableName(bool inMemory, std::int64_t threadID) const;

  // `resultSet` and `sourceTable` set together or both clear count a client use of the table. A repair's open
  // (`replaceDamagedIndex`) that opens the files makes an index file with an unreadable header anew, the damaged
  // file kept under the index backup name.
  int OpenDataTable(std::string_view name, TDataTable*& table, bool exclusive, bool overrideExclusive, bool inMemory,
                    bool temporary, bool resultSet, bool sourceTable, bool replaceDamagedIndex = false);
  int CloseDataTable(TDataTable& table, bool dropTemporary, bool resultSet, bool sourceTable);
  // Creates the table's files and leaves it open, exclusive, with one use.
  int CreateDataTable(std::string_view name, const TTableLayout& layout, bool inMemory, bool temporary,
                      TDataTable*& table);
  int RenameDataTable(std::string_view name, std::string_view newName, bool backup, bool inMemory);
  // Deletes the table's files, synced to the disk unless the table is `temporary` (a query's result, which no one
  // looks for after a crash).
  int DeleteDataTable(std::string_view name, bool inMemory, bool temporary = false);

  // Starting twice does nothing. A table opened later joins the transaction. A commit with `adjust` ends the
  // transaction; without it the transaction goes on. Commit and rollback free the tables no cursor uses any more.
  void StartTransaction(bool noRequest);
  void CommitTransaction(bool adjust, bool forceOSFlush, bool noRequest);
  void RollbackTransaction(bool noRequest);

private:
  // The listed table matching the name, or nullptr.
  TDataTable* FindTable(std::string_view name, bool inMemory) const;
  std::vector<TDataTable*> TableList() const;
  void RemoveTable(const TDataTable& table);
  bool IsMemoryDirectory() const;
  // Opens one use of the table, counts the client use and joins the directory's transaction; undoes the open
  // when joining fails.
  void OpenCounted(TDataTable& table, bool counted, bool replaceDamagedIndex);
  // Opens the table's files, waiting while a maintenance in another process holds or exchanges them (see above).
  void OpenFiles(TDataTable& table, bool replaceDamagedIndex);
  // One try of OpenFiles: false, the files closed again, when an exchange of them ran or runs meanwhile.
  bool OpenedUnexchanged(TDataTable& table, bool replaceDamagedIndex);
  // Whether an open that failed with `error` may go through once a maintenance in another process let the files
  // go: they were held exclusively there, or a file missing is back or is being exchanged.
  bool MayOpenLater(const ENOVRIXEngineError& error, const TDataTable& table) const;
  TRemoteSessionLink& Remote() const;

  TDataSession& session_;
  TServerHandle remoteHandle_;
  String name_;
  String path_;
  std::vector<std::unique_ptr<TDataTable>> tables_;
  TCacheCounters closedCounters_; // of the tables that left the list
  std::vector<TDirectoryClient*> cursors_;
  std::vector<TDirectoryClient*> statements_;
  std::uint16_t useCount_ = 0;
  bool inTransaction_ = false;
};

} // namespace novrix
