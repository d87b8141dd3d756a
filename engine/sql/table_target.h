// The table a table-definition statement (CREATE, ALTER, DROP) names: where it lies, one use of that directory
// through the statement's session, and a cursor on the table, closed, with the table's name. The statement's
// executors set the cursor's flags and run the table operations on it.
//
// Owned by its query; it gives the directory back to the session when it goes. The statement's thread.
#pragma once

#include <memory>
#include <string_view>

#include "engine/core/data_cursor.h"
#include "engine/sql/source_table.h"

namespace novrix {

class TQueryStatement;

class TTableTarget {
public:
  TTableTarget(TQueryStatement& statement, std::string_view name, bool inMemory);
  ~TTableTarget();
  TTableTarget(const TTableTarget&) = delete;
  TTableTarget& operator=(const TTableTarget&) = delete;

  const TTableLocation& Location() const { return location_; }
  TDataDirectory& Directory() const { return *directory_; }
  TDataCursor& Cursor() const { return *cursor_; }

private:
  TDataSession& session_;
  TTableLocation location_;
  TDataDirectory* directory_;
  std::unique_ptr<TDataCursor> cursor_;
};

} // namespace novrix
