// Implements the transaction steps of one table and the directory passes over its tables.
#include "engine/storage/transactions.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/storage/data_table.h"
#include "engine/storage/file_list.h"

namespace novrix {

namespace {

bool InTransaction(const TDataTable& table) { return !table.ReadOnly() && table.TransactionInProgress; }

// Runs every step; the first exception passes on once all have run.
class FirstError {
public:
  template <class Step>
  void Run(Step&& step) {
    try {
      step();
    } catch (...) {
      if (!error_) error_ = std::current_exception();
    }
  }
  void Raise() const {
    if (error_) std::rethrow_exception(error_);
  }

private:
  std::exception_ptr error_;
};

} // namespace

void StartTransaction(TDataTable& table) {
  if (table.ReadOnly() || table.TransactionInProgress) return;
  if (table.Exclusive()) table.FlushBuffers(false, false, false, false, false);
  table.IndexFile().FlushPageBuffers(true);
  table.UnkeyedRecordsAtStart = table.UnkeyedRecordsFrom;
  table.TransactionInProgress = true;
  try {
    table.Locks().TransactionWriteLockTable();
  } catch (...) {
    // A table whose lock failed is not in a transaction: its last cursor may close it.
    table.TransactionInProgress = false;
    throw;
  }
}

void BeginCommitTransaction(TDataTable& table) {
  if (!InTransaction(table)) return;
  table.WriteLockTable(true);
}

void CommitTransaction(TDataTable& table, bool adjust, bool forceOSFlush) {
  if (!InTransaction(table)) return;
  table.TransactionInProgress = false;
  try {
    table.FlushBuffers(adjust, false, false, false, forceOSFlush);
    table.IndexFile().FlushPageBuffers(true);
  } catch (...) {
    table.TransactionInProgress = true;
    throw;
  }
  table.TransactionInProgress = true;
}

void EndCommitTransaction(TDataTable& table, bool end) {
  if (!InTransaction(table)) return;
  TTableLocks& locks = table.Locks();
  if (end) {
    FirstError error;
    error.Run([&] { table.WriteUnlockTable(); });
    error.Run([&] { locks.TransactionWriteUnlockTable(); });
    table.TransactionInProgress = false;
    error.Raise();
    return;
  }
  // The transaction goes on: what waited for its end is done now, the data write byte stays.
  FirstError error;
  table.TransactionInProgress = false;
  error.Run([&] { locks.ReleaseDeferredLocks(); });
  table.TransactionInProgress = true;
  error.Run([&] { table.WriteUnlockTable(); });
  error.Raise();
}

void RollbackTransaction(TDataTable& table) {
  if (!InTransaction(table)) return;
  table.TransactionInProgress = false;
  FirstError error;
  error.Run([&] { table.FreeBuffers(true, true); });
  error.Run([&] { table.IndexFile().FreePageBuffers(true); });
  // Keys built inside the transaction went with its pages.
  table.UnkeyedRecordsFrom = table.UnkeyedRecordsAtStart;
  // After a failed commit the write regions may still be held.
  error.Run([&] { table.WriteUnlockTable(); });
  error.Run([&] { table.Locks().TransactionWriteUnlockTable(); });
  error.Raise();
}

bool GetTransactionInProgress(const TDataTable& table) { return table.TransactionInProgress; }

void StartTransaction(std::span<TDataTable* const> tables) {
  // The memory kept for the next results goes back to the heap, where the transaction's writes will need it.
  TMemoryFile::ReleasePooledBlocks();
  std::size_t started = 0;
  try {
    for (; started < tables.size(); ++started) StartTransaction(*tables[started]);
  } catch (...) {
    while (started-- > 0) {
      try {
        RollbackTransaction(*tables[started]);
      } catch (...) {
        // The first error is the one to report.
      }
    }
    throw;
  }
}

namespace {

void ReleaseUnused(std::span<TDataTable* const> tables, const TUnusedTable& unused) {
  if (!unused) return;
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    if (!(*it)->TransactionInProgress && (*it)->UseCount() == 0) unused(**it);
  }
}

} // namespace

namespace {

// Empties the journals of a transaction that did not reach its commit record; recovery would drop them anyway.
void DropEntries(std::span<TDataTable* const> tables) {
  for (TDataTable* table : tables) {
    try {
      table->EmptyJournal();
    } catch (...) {
      // The entry stays without its commit record: recovery drops it.
    }
  }
}

// Commits several journaled tables all or none: every table's entry, then the directory's commit record (the
// commit point), then the files, then the record is removed and the journals emptied (docs/journal-format.md).
void CommitTogether(std::span<TDataTable* const> tables, bool forceOSFlush) {
  const std::uint64_t id = NewTransactionId();
  const String directory = tables.front()->DirectoryPath();
  const bool durable = forceOSFlush || tables.front()->GetSettings().ForceBufferFlush;
  std::vector<std::string> names;
  for (TDataTable* table : tables) names.emplace_back(table->GetTableName());
  for (TDataTable* table : tables) table->TransactionInProgress = false;
  try {
    for (TDataTable* table : tables) table->GatherChanges();
    // The earlier writes the entries build on reach the disk before any entry or the commit record.
    if (durable) {
      for (TDataTable* table : tables) table->SyncUnsyncedFiles();
    }
    try {
      for (TDataTable* table : tables) table->WriteGatheredEntry(id, names, durable);
      WriteCommitRecord(directory, id, durable);
    } catch (...) {
      DropEntries(tables);
      throw;
    }
    for (TDataTable* table : tables) table->ApplyGatheredWrites(durable);
    // The record goes before the journals are emptied: a stop between leaves entries without their record, which
    // recovery drops over files that hold them already; the other way round it would leave a record no journal names.
    RemoveCommitRecord(directory, id, durable);
    for (TDataTable* table : tables) table->EmptyJournal();
    for (TDataTable* table : tables) {
      table->AdjustBuffers();
      table->IndexFile().FlushPageBuffers(true);
    }
  } catch (...) {
    for (TDataTable* table : tables) table->TransactionInProgress = true;
    throw;
  }
  for (TDataTable* table : tables) table->TransactionInProgress = true;
}

} // namespace

void CommitTransaction(std::span<TDataTable* const> tables, bool end, bool forceOSFlush, const TUnusedTable& unused) {
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) BeginCommitTransaction(**it);
  std::vector<TDataTable*> journaled;
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    if (InTransaction(**it) && (*it)->Journaled()) journaled.push_back(*it);
  }
  if (journaled.size() > 1) CommitTogether(journaled, forceOSFlush);
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    if (journaled.size() < 2 || !(*it)->Journaled()) CommitTransaction(**it, true, forceOSFlush);
  }
  FirstError error;
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    error.Run([&] { EndCommitTransaction(**it, end); });
  }
  if (end) ReleaseUnused(tables, unused);
  error.Raise();
}

void RollbackTransaction(std::span<TDataTable* const> tables, const TUnusedTable& unused) {
  FirstError error;
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    error.Run([&] { RollbackTransaction(**it); });
  }
  ReleaseUnused(tables, unused);
  error.Raise();
}

} // namespace novrix
