/*
 * Ties a named database component to a session and to the engine directory that the session opens
 * for it. Names and paths are checked as they are set, and again by Open, which joins and starts
 * the session before asking it for a handle. A non-null handle_ means connected, and most property
 * changes are refused while it is set. Close works backwards: data sets first, then the directory.
 * While a form is loading, values are just stored, and Loaded acts on them.
 */
#include "engine/datasets/database.h"

#include <algorithm>

#include "engine/datasets/ds_messages.h"
#include "engine/datasets/session.h"
#include "engine/support/path_utilities.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::size_t kMaxNameLength = 255;

// Back slashes written by the system's rules become the platform separator; at most 255 characters.
String NormalisedName(const String& name) {
  String result = name.substr(0, kMaxNameLength);
  ConvertSlashes(result);
  return result;
}

} // namespace

bool LooksLikePath(std::string_view name) { return name.find_first_of(":\\/") != std::string_view::npos; }

TNOVRIXDatabase::TNOVRIXDatabase(TComponent* owner) : TComponent(owner) {
  // The first auto-named session among the owner's components wins, then the owner itself if it is
  // a session, then the default session.
  TNOVRIXSession* session = nullptr;
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount() && session == nullptr; ++i) {
      auto* candidate = dynamic_cast<TNOVRIXSession*>(owner->Components(i));
      if (candidate != nullptr && candidate->AutoSessionName()) session = candidate;
    }
    if (session == nullptr) session = dynamic_cast<TNOVRIXSession*>(owner);
  }
  if (session == nullptr) session = &novrix::Session();
  sessionName_ = session->SessionName();
  JoinSession(*session);
}

TNOVRIXDatabase::~TNOVRIXDatabase() {
  // Closing comes first because Close reaches the engine through session_, which must still be
  // joined.
  Close();
  dataSets_.clear();
  if (session_ != nullptr) session_->RemoveDatabase(*this);
}

// Does not leave an earlier session: callers remove the database from it first, or have none.
void TNOVRIXDatabase::JoinSession(TNOVRIXSession& session) {
  session_ = &session;
  session.AddDatabase(*this);
}

void TNOVRIXDatabase::SetSession(TNOVRIXSession& session) {
  if (session_ == &session) return;
  if (session_ != nullptr) session_->RemoveDatabase(*this);
  sessionName_ = session.SessionName();
  JoinSession(session);
}

void TNOVRIXDatabase::SessionFreed() {
  // Needs session_ still set to release the directory, so the pointer is cleared last.
  Close();
  if (session_ != nullptr && !session_->IsDefault()) sessionName_.clear();
  session_ = nullptr;
}

void TNOVRIXDatabase::Open() {
  if (handle_ != nullptr) return;
  // Fires before the checks, so a handler can still supply the database or session name.
  if (BeforeConnect) BeforeConnect(*this);
  CheckDatabaseName();
  CheckSessionName(true);
  // A borrowed handle ends the open here, without the lock or the dbOpen notification; if none is
  // found, the database opens its own.
  if (handleShared_ && OpenFromExistingDB()) return;
  TSessionLock lock(*session_);
  // A temporary database may bear a path as its name. The engine then gets an empty name, and
  // directory_ tells it the folder.
  const String name = databaseName_.empty() || LooksLikePath(databaseName_) ? String() : databaseName_;
  TDataSession* engineSession = session_->Handle();
  if (engineSession == nullptr) return;
  if (engineSession->IsRemote()) {
    handle_ = &engineSession->OpenDataDirectory(remoteDatabase_.substr(0, kMaxNameLength), "", false);
  } else {
    handle_ = &engineSession->OpenDataDirectory(name.substr(0, kMaxNameLength),
                                                directory_.substr(0, kMaxNameLength), false);
  }
  session_->DBNotification(TNOVRIXDatabaseEvent::dbOpen, *this);
}

void TNOVRIXDatabase::Close() {
  if (handle_ == nullptr) return;
  // Sent while handle_ is still valid and the data sets are still listed.
  if (session_ != nullptr) session_->DBNotification(TNOVRIXDatabaseEvent::dbClose, *this);
  closing_ = true;
  try {
    // The list is read afresh on each pass because Disconnect normally removes the entry itself:
    // with A and B listed, B goes first, then A.
    while (!dataSets_.empty()) {
      TDatabaseClient* last = dataSets_.back();
      last->Disconnect();
      // A data set that did not leave the list would be asked again for ever.
      if (!dataSets_.empty() && dataSets_.back() == last) dataSets_.pop_back();
    }
  } catch (...) {
    // handle_ is kept, so the database still counts as connected and a later Close resumes with
    // the data sets that remain.
    closing_ = false;
    throw;
  }
  closing_ = false;
  // A borrowed directory is dropped without being closed, since another database opened it.
  if (!acquired_ && session_ != nullptr && session_->Handle() != nullptr) {
    session_->Handle()->CloseDataDirectory(handle_, false);
  }
  acquired_ = false;
  handle_ = nullptr;
  useCount_ = 0;
}

void TNOVRIXDatabase::SetConnected(bool value) {
  if (Reading()) {
    // Opening waits for Loaded, as the names and directory may not have been read yet.
    streamedConnected_ = value;
    return;
  }
  if (value) {
    Open();
  } else {
    Close();
  }
}

bool TNOVRIXDatabase::OpenFromExistingDB() {
  handle_ = session_->FindDatabaseHandle(databaseName_);
  acquired_ = handle_ != nullptr;
  return acquired_;
}

void TNOVRIXDatabase::AddDataSet(TDatabaseClient& dataSet) {
  // Listing a data set twice has no effect, so one RemoveDataSet is enough to take it out.
  if (std::find(dataSets_.begin(), dataSets_.end(), &dataSet) == dataSets_.end()) dataSets_.push_back(&dataSet);
}

void TNOVRIXDatabase::RemoveDataSet(TDatabaseClient& dataSet) {
  std::erase(dataSets_, &dataSet);
}

void TNOVRIXDatabase::StartTransaction() {
  CheckActive();
  // Transactions do not nest at this level: a second start raises, as do Commit and Rollback
  // without a running transaction.
  if (handle_->InTransaction()) qv::DatabaseErrorFmt(SBeginTransError, {databaseName_});
  handle_->StartTransaction(false);
}

void TNOVRIXDatabase::Commit(bool forceFlush) {
  CheckActive();
  if (!InTransaction()) qv::DatabaseErrorFmt(SEndTransError, {databaseName_});
  handle_->CommitTransaction(true, forceFlush, false);
}

void TNOVRIXDatabase::Rollback() {
  CheckActive();
  if (!InTransaction()) qv::DatabaseErrorFmt(SEndTransError, {databaseName_});
  handle_->RollbackTransaction(false);
}

void TNOVRIXDatabase::CheckActive() const {
  if (handle_ == nullptr) qv::DatabaseError(SDatabaseClosed);
}

void TNOVRIXDatabase::CheckInactive() const {
  if (handle_ != nullptr) qv::DatabaseError(SDatabaseOpen);
}

void TNOVRIXDatabase::CheckDatabaseName() const {
  if (databaseName_.empty() && !temporary_) qv::DatabaseError(SDatabaseNameMissing);
}

void TNOVRIXDatabase::CheckSessionName(bool required) {
  TNOVRIXSession* session =
      required ? &Sessions().GetSessionByName(sessionName_) : Sessions().FindSession(sessionName_);
  if (session != nullptr && session != session_) {
    // The move comes before ValidateName, which compares the name with the databases of the
    // session just joined.
    if (session_ != nullptr) session_->RemoveDatabase(*this);
    JoinSession(*session);
  }
  try {
    ValidateName(databaseName_);
  } catch (...) {
    databaseName_.clear();
    throw;
  }
  if (required && session_ != nullptr) session_->Open();
}

// Case is ignored in the comparison. A namesake is accepted when both share handles, is deleted
// when it is temporary and unused, and otherwise raises.
void TNOVRIXDatabase::ValidateName(const String& name) {
  if (name.empty() || session_ == nullptr) return;
  for (int i = 0; i < session_->DatabaseCount(); ++i) {
    TNOVRIXDatabase& other = session_->Database(i);
    if (&other == this || !qv::AnsiSameText(other.DatabaseName(), name)) continue;
    if (other.HandleShared() && handleShared_) return;
    if (other.Temporary() && other.UseCount() == 0) {
      delete &other;
      // Must leave the loop here: the deleted database has removed itself from the session's list,
      // so the index and count no longer fit.
      return;
    }
    qv::DatabaseErrorFmt(SDuplicateDatabaseName, {name});
  }
}

void TNOVRIXDatabase::SetDatabaseName(const String& name) {
  const String value = NormalisedName(name);
  if (Reading()) {
    databaseName_ = value;
    return;
  }
  if (value == databaseName_) return;
  CheckInactive();
  // Tests the name as given, before slashes were converted or the text cut; temporary databases
  // are exempt.
  if (!value.empty() && !temporary_ && LooksLikePath(name)) qv::DatabaseErrorFmt(SInvalidDatabaseName, {name});
  // Validated before it is stored, so a refused name leaves the old one in place.
  ValidateName(value);
  databaseName_ = value;
}

void TNOVRIXDatabase::StoreWhileClosed(String& target, const String& value) {
  if (!Reading() && value != target) CheckInactive();
  target = value;
}

void TNOVRIXDatabase::SetDirectory(const String& path) { StoreWhileClosed(directory_, NormalisedName(path)); }

void TNOVRIXDatabase::SetRemoteDatabase(const String& name) {
  StoreWhileClosed(remoteDatabase_, RemoveAllBS(NormalisedName(name)));
}

void TNOVRIXDatabase::SetSessionName(const String& name) {
  if (Reading()) {
    sessionName_ = name;
    return;
  }
  CheckInactive();
  if (name == sessionName_) return;
  sessionName_ = name;
  // An unknown session name is accepted for now and the database stays in its present session;
  // Open raises if the name is still unknown.
  CheckSessionName(false);
}

void TNOVRIXDatabase::SetKeepConnection(bool value) {
  if (value == keepConnection_) return;
  keepConnection_ = value;
  // With users left, the connection stays open for them.
  if (!value && useCount_ == 0) Close();
}

void TNOVRIXDatabase::Loaded() {
  TComponent::Loaded();
  if (streamedConnected_) {
    Open();
  } else {
    // Joins the named session if it exists, without starting it; Open does its own, stricter
    // check.
    CheckSessionName(false);
  }
}

void TNOVRIXDatabase::Notification(TComponent* component, qv::TOperation operation) {
  TComponent::Notification(component, operation);
}

} // namespace novrix
