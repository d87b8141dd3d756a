/*
 * Holds a database for a data set by counting reasons as bits in flags_. Opening and closing the
 * cursor drive flag 0, and subclasses may set others; SetDBFlag obtains the database through the
 * named session at the first bit and returns it at the last.
 */
#include "engine/datasets/db_dataset.h"

#include <algorithm>

#include "engine/datasets/ds_messages.h"
#include "engine/support/path_utilities.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/strings.h"

namespace novrix {

TNOVRIXDBDataSet::~TNOVRIXDBDataSet() {
  // Called here because this class's InternalClose can no longer be reached from the base
  // destructor.
  Close();
  // Reasons a subclass left set still hold the database.
  if (database_ != nullptr) {
    database_->RemoveDataSet(*this);
    CloseDatabase(database_);
    database_ = nullptr;
  }
}

void TNOVRIXDBDataSet::InternalOpen() {
  // The database must be held before the cursor opens; InternalClose reverses the order.
  SetDBFlag(0, true);
  TNOVRIXDataSet::InternalOpen();
}

void TNOVRIXDBDataSet::InternalClose() {
  TNOVRIXDataSet::InternalClose();
  SetDBFlag(0, false);
}

void TNOVRIXDBDataSet::SetDBFlag(int flag, bool value) {
  if (flag < 0 || flag >= 16) return;
  const auto bit = static_cast<std::size_t>(flag);
  if (value) {
    if (flags_.test(bit)) return;
    // With flags 0 and 3, setting 0 opens the database and setting 3 adds a bit; clearing 0
    // changes nothing more, and clearing 3 gives it back. The bit is set last, so a failed open
    // leaves no reason recorded.
    if (flags_.none()) {
      CheckDBSessionName();
      database_ = &OpenDatabase();
      database_->AddDataSet(*this);
    }
    flags_.set(bit);
  } else {
    if (!flags_.test(bit)) return;
    flags_.reset(bit);
    if (flags_.none() && database_ != nullptr) {
      TNOVRIXDatabase* database = database_;
      // Cleared first, because giving the database back may free a temporary one.
      database_ = nullptr;
      database->RemoveDataSet(*this);
      CloseDatabase(database);
    }
  }
}

TNOVRIXDatabase& TNOVRIXDBDataSet::OpenDatabase() {
  return Sessions().GetSessionByName(sessionName_).DoOpenDatabase(databaseName_, Owner());
}

void TNOVRIXDBDataSet::CloseDatabase(TNOVRIXDatabase* database) {
  if (database != nullptr && database->Session() != nullptr) database->Session()->CloseDatabase(*database);
}

void TNOVRIXDBDataSet::CheckDBSessionName() {
  if (sessionName_.empty() || databaseName_.empty()) return;
  TNOVRIXSession* session = Sessions().FindSession(sessionName_);
  // Nothing moves if the named session is unknown or already has such a database.
  if (session == nullptr || session->DoFindDatabase(databaseName_, Owner()) != nullptr) return;
  if (TNOVRIXDatabase* database = Session().DoFindDatabase(databaseName_, Owner())) database->CheckSessionName(true);
}

TNOVRIXSession& TNOVRIXDBDataSet::GetDBSession() const {
  if (database_ != nullptr && database_->Session() != nullptr) return *database_->Session();
  if (TNOVRIXSession* session = Sessions().FindSession(sessionName_)) return *session;
  return Session();
}

void TNOVRIXDBDataSet::SetDatabaseName(const String& name) {
  String value = name.substr(0, 255);
  ConvertSlashes(value);
  if (ComponentState().Contains(qv::TComponentStateItem::csLoading)) {
    databaseName_ = value;
    return;
  }
  if (value == databaseName_) return;
  CheckInactive();
  // An inactive data set can still hold its database through a flag other than 0.
  if (database_ != nullptr) qv::DatabaseError(SDatabaseOpen, this);
  databaseName_ = value;
  DataEvent(qv::TDataEvent::dePropertyChange);
}

void TNOVRIXDBDataSet::SetSessionName(const String& name) {
  CheckInactive();
  sessionName_ = name;
  DataEvent(qv::TDataEvent::dePropertyChange);
}

void TNOVRIXMasterDataLink::FieldRemoved(TField& field) {
  // Fields the link does not follow are ignored.
  if (std::find(Fields().begin(), Fields().end(), &field) != Fields().end()) ForgetFields();
}

} // namespace novrix
