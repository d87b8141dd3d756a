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
  FreeTableCursor(cursor_);
  session_.CloseDataDirectory(directory_, false);
}

} // namespace novrix
