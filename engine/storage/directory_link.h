// What a shared open table asks of the directory that keeps it: the directory's path, its name for error messages,
// the session settings, the expression check of field defaults and limits, and whether a maintenance in another
// process is exchanging a table's files.
//
// The directory layer implements this interface and outlives every table it keeps; a table holds the reference for
// its whole life. Calls come on the thread of the session that owns the directory.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/storage_settings.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

class TDirectoryLink {
public:
  virtual ~TDirectoryLink() = default;

  // The folder the table files live in, ending with "/" (empty for the in-memory directory).
  virtual String GetDirectoryPath() const = 0;
  // The directory's name as error messages show it.
  virtual String GetProperDataDirectoryName() const = 0;
  virtual const TStorageSettings& GetSettings() const = 0;
  // Whether a field's default, minimum or maximum expression text is acceptable for the field type.
  virtual bool VerifyExpression(std::string_view text, std::uint8_t fieldType) const = 0;
  // Whether the table's files are being exchanged by a maintenance (or were left mid-exchange by a killed one): a
  // file of the table may be missing for a moment and come back. None where tables are never exchanged.
  virtual bool FileExchangePending(std::string_view /*tableName*/) const { return false; }
};

} // namespace novrix
