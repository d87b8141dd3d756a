#include "engine/sql/table_target.h"

#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"

namespace novrix {

TTableTarget::TTableTarget(TQueryStatement& statement, std::string_view name, bool inMemory)
    : session_(statement.GetDataSession()),
      location_(LocateTable(statement.Directory(), name, inMemory)),
      directory_(&OpenTableDirectory(session_, location_)) {
  try {
    cursor_ = std::make_unique<TDataCursor>(*directory_, false);
    cursor_->SetTableName(location_.TableName.str());
    cursor_->SetInMemory(location_.InMemory);
  } catch (...) {
    cursor_.reset();
    session_.CloseDataDirectory(directory_, false);
    throw;
  }
}

TTableTarget::~TTableTarget() {
  // A directory the session freed first has told the cursor; there is no use of it left to give back.
  const bool attached = cursor_ != nullptr && cursor_->HasDirectory();
  FreeTableCursor(cursor_);
  if (attached) session_.CloseDataDirectory(directory_, false);
}

} // namespace novrix
