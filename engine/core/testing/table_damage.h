// Damage done to a healthy table on purpose, one fault at a time, through the table's own format code: the fault
// injector of the verification and repair tests, the fuzz targets and enginetrace. Each fault is one that a crash,
// a bad disk or a foreign writer leaves behind and that the verification reports.
//
// Stateless; the caller owns the directory, which must not hold the table open. One thread: the session's.
#pragma once

#include <optional>
#include <string_view>

#include "engine/core/data_directory.h"

namespace novrix {

enum class TTableFault {
  IndexRecordCount,   // the index header counts one live record too many
  RecordIDZero,       // the first live record has record ID 0
  NoDeletedKey,       // the first live record's "Sys Deleted" entry is gone
  NoIndexKey,         // the first live record's key is gone from the first index
  BlobBeyondFile,     // the first live record's first BLOB field names a block beyond the BLOB file
  DeletedBlob,        // the first deleted record's first BLOB field names a block
  DuplicateKey,       // the second live record takes the first's primary key values (its index keys stay)
  LastIDBelow,        // the data header's last record ID is below the highest record ID
  TextParams,         // the text-index parameter page holds garbage
  NoIndexFile,        // the index file is deleted
  DataHeader,         // the data header counts two physical records more than the file holds
  NoBlobFile,         // the BLOB file is deleted
  DefinitionsCut,     // the data file ends inside its first field definition
  IndexReserved,      // a reserved byte of the index header is not zero
  BlobReserved,       // a reserved byte of the BLOB file header is not zero
  NullFlag,           // the first live record's first field has a null-flag byte of 2
};

// The enginetrace names: idxcount, id0, nodeleted, nokey, blobref, deletedblob, dupkey, lastid, textparams, noidx,
// header, noblb, defscut, idxreserved, blbreserved, nullflag.
std::optional<TTableFault> TableFaultByName(std::string_view name);

// Damages the closed table. Raises 0x2205 when the table lacks what the fault needs (live records, a deleted
// record, an index, a BLOB field, a primary index), the engine's errors of the open, and the file layer's.
void InflictTableFault(TDataDirectory& directory, std::string_view tableName, TTableFault fault, bool inMemory);

} // namespace novrix
