// The session settings that the table files obey: cache limits, lock retries, change detection, forced flushing and
// the directory for temporary tables.
//
// A plain value with the engine's defaults. The session that owns the tables owns its settings; the storage code
// reads them through the table that holds its files (table_link.h) and never changes them. One thread at a time, as
// for the session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/os_system.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

struct TStorageSettings {
  // Limits of one table's record cache: bytes, then records.
  std::uint32_t MaxTableDataBufferSize = 16384;
  std::uint32_t MaxTableDataBufferCount = 8192;
  // Limits of one table's index page cache, in bytes.
  std::uint32_t MaxTableIndexBufferSize = 16384;
  // Limits of one table's BLOB block cache: bytes, then blocks.
  std::uint32_t MaxTableBlobBufferSize = 32768;
  std::uint32_t MaxTableBlobBufferCount = 8192;
  // The memory, in bytes, that the caches of every table of the process may hold together beyond the limits above,
  // which stay each table's floor, and up to the count limits (cache_budget.h). A cache that finds the budget spent
  // makes room among its own entries; inside a transaction it moves its changes to the table's gathered writes,
  // which keep a sixteenth of this in memory and the rest in a spill file in PrivateDir (data_table.h), and each
  // ordinary index then holds at most a 64th of it while it does not read its own pages back
  // (index_page_cache.h); where PrivateDir takes no file, they keep everything in memory and the transaction may go
  // past the budget.
  std::size_t CacheMemoryBudget = std::size_t{32} << 20;
  // Retries of a user record or table lock or a semaphore, and the wait between them in milliseconds: the lock is
  // tried LockRetryCount + 1 times.
  std::uint8_t LockRetryCount = 15;
  std::uint16_t LockWaitTime = 100;
  // The internal lock policy (the data write byte, the index and BLOB write regions and the read bytes): tries and
  // the pause between them in milliseconds. The engine keeps these values; tests shorten them.
  std::int32_t InternalLockTries = 32767;
  std::uint32_t InternalLockWait = 3;
  // Compare the file headers on disk before every read instead of trusting in-process stamps.
  bool StrictChangeDetection = false;
  // Force the OS buffers of a file to disk whenever the engine writes its header, definitions or truncates it.
  bool ForceBufferFlush = false;
  // Whether the writes of a disk table go through its journal (docs/journal-format.md). Kept only for the
  // benchmarks that measure what the journal costs: without it a killed writer may leave the files out of step.
  bool WriteJournal = true;
  // Where temporary tables and the spill files of transactions are made.
  String PrivateDir = qv::OSGetTempDirectory();
};

} // namespace novrix
