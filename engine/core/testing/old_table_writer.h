// Writes tables in the older file versions 0 to 4 (old_table_format.h) from a structure and rows, so that the
// upgrade can be tested and shown without any real old file. The rows become records 1 .. n with record IDs 1 .. n;
// deleted rows stay in the file on the free-record chain; BLOB values become chains of consecutive blocks linked by
// byte offsets. No index page is written: the upgrade carries none over.
//
// Pure apart from the files written; the caller owns everything. One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/data_table.h"

namespace novrix {

// One row: per field in field order its value (nullopt: null), in the bytes a record holds after the field's flag
// (numbers little-endian, a string's text), except a BCD value, which is the old form: a little-endian 64-bit count
// of ten-thousandths, and a BLOB value, which is the whole value (empty: no value). An auto-increment field's value
// is ignored: it is the record ID.
struct TOldRow {
  std::vector<std::optional<std::string>> Values;
  bool Deleted = false;
};

struct TOldTable {
  std::uint8_t Version = 4;
  // Fields with number, name, type, subtype, declared size and decimals; the primary index (no key fields: none)
  // and the secondary indexes; block size, encryption, password, locale and description of the data file.
  TTableLayout Layout;
  std::vector<TOldRow> Rows;
};

// Writes `path` + ".DAT", ".IDX" and, with BLOB fields, ".BLB" (`path` is the directory path and the table name).
// Raises 0x2301 for a version above 4, more than 1024 fields or a row with more values than fields, and the file
// layer's errors.
void WriteOldTable(std::string_view path, const TOldTable& table, bool inMemory);

} // namespace novrix
