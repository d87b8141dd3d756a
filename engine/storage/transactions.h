// Transactions over a directory's open tables. Inside a transaction each table holds its data write byte from start
// to end, so other writers wait; its changes stay in its caches; readers elsewhere keep reading the last committed
// state from disk. The commit takes the index and BLOB write regions (waiting until the readers have left), writes
// everything and releases all; the rollback drops the cached changes and rereads the headers.
//
// The per-table steps work on one shared open table (data_table.h); the directory passes run them over its tables
// in the directory's list order: start in list order, commit as three passes in reverse order (every begin-commit,
// then every commit, then every end-commit), rollback in reverse order. When more than one table that writes
// through its journal takes part, their commit is one: every table's journal entry, the directory's commit record,
// then the files (journal.h), so that a process killed at any point leaves all of the changes or none. The
// directory owns the tables; these functions keep no state. One thread: the session's.
//
// Invariants: a failed step leaves no lock of its own behind; a rollback always ends the transaction and gives back
// every transaction lock and internal write lock of every table, whatever fails on the way (the first error is
// raised afterwards), so another process can lock the tables again.
#pragma once

#include <functional>
#include <span>

namespace novrix {

class TDataTable;

// One table's steps; each does nothing for a read-only table or (but the start) for one not in a transaction.
void StartTransaction(TDataTable& table);
void BeginCommitTransaction(TDataTable& table);
void CommitTransaction(TDataTable& table, bool adjust, bool forceOSFlush);
// With `end` false the transaction goes on: the deferred record unlocks are carried out and the write regions
// released, the data write byte kept.
void EndCommitTransaction(TDataTable& table, bool end);
void RollbackTransaction(TDataTable& table);
bool GetTransactionInProgress(const TDataTable& table);

// A directory's tables in its list order. `unused` is called for each table that no cursor uses once the
// transaction has ended (the directory closes and frees it).
using TUnusedTable = std::function<void(TDataTable&)>;

// Starts on every table; when one fails, those already started are rolled back before the error passes on.
void StartTransaction(std::span<TDataTable* const> tables);
void CommitTransaction(std::span<TDataTable* const> tables, bool end, bool forceOSFlush,
                       const TUnusedTable& unused = {});
void RollbackTransaction(std::span<TDataTable* const> tables, const TUnusedTable& unused = {});

} // namespace novrix
