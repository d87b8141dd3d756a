// What a table's files ask of the table that owns them: names for error messages, the session settings, whether
// the table has a primary index, holds its transaction write lock or has been written by this process, and the
// expression check of field defaults and limits.
//
// The shared open table implements this interface and outlives its files; the files keep a reference to it for
// their whole life. Calls come on the thread that holds the table.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/storage/storage_settings.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

class TTableLink {
public:
  virtual ~TTableLink() = default;

  // The table's name and its directory's proper name: the contexts of the errors the files raise.
  virtual String GetTableName() const = 0;
  virtual String GetProperDataDirectoryName() const = 0;

  virtual const TStorageSettings& GetSettings() const = 0;

  // Tables without a primary index never reuse the slots of deleted records.
  virtual bool HasPrimaryIndex() const = 0;
  // While the table holds its transaction write lock, its changes stay in the caches until commit.
  virtual bool HoldsTransactionWriteLock() const = 0;
  // Whether this process has written to the table's files; a short read of records is then accepted from an
  // exclusive or write-locked file, since this process may have cut it.
  virtual bool IsWrittenByThisProcess() const = 0;
  // Records that this process has written to the table's files.
  virtual void MarkWritten() = 0;

  // Whether a field's default, minimum or maximum expression text is acceptable for the field type (empty text
  // always is): the expression library's check, asked by the header check and repair.
  virtual bool VerifyExpression(std::string_view text, std::uint8_t fieldType) const = 0;
};

} // namespace novrix
