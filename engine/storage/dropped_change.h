// What a dropped journal entry may have left in a table's files. A change's entry is written before any table byte,
// so a dropped entry (incomplete, or of a transaction never committed) normally stands for files nobody touched; but
// a change whose table writes stopped partway (the data file written, the index not) and whose entry was damaged
// afterwards leaves records in the data file that no index names: an insert that was reported failed would appear
// once the table is read past its indexes. Records are appended at the data file's end and their keys follow in the
// index file, so the records beyond the count of "Sys Deleted" (one entry per record, live or deleted) are such a
// change's; they are cut before the table is trusted.
//
// Works on open handlers of the data and index files, under the table's write lock or with the table open
// exclusively, before the table objects read the headers. A tree that cannot be walked is left to the header checks
// and the repair.
#pragma once

#include <cstdint>

#include "engine/storage/file_handler.h"

namespace novrix {

// After a dropped journal entry: cuts the records past the last one "Sys Deleted" counts from the data file (its
// header's record count and its end), synced. Answers the records cut.
std::uint32_t CutUnindexedRecords(TFileHandler& data, TFileHandler& index);

} // namespace novrix
