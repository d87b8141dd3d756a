/*
 * Runs the engine's sessions: a process-wide list names and owns them, and each session starts its
 * data session, passes on its settings and manages the databases opened through it. The default
 * session is made first and closed last, because starting it initializes the engine and stopping
 * it shuts the engine down; other sessions start it before themselves. Properties are stored in
 * the session object, sent to the data session at Start, and for some also while active through
 * ChangeSetting. Starting, stopping and session brackets share the list's lock, and many engine
 * calls act on the current data session, which Start, Stop and GetHandle set.
 */
#include "engine/datasets/session.h"

#include <algorithm>

#include "engine/core/engine_start.h"
#include "engine/core/remote_client.h"
#include "engine/datasets/database.h"
#include "engine/datasets/ds_messages.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

// Lower bounds for the buffer limits: SetLimit raises a smaller value to the bound instead of
// refusing it.
constexpr std::uint32_t kMinDataBufferSize = 8192;
constexpr std::uint32_t kMinDataBufferCount = 16;
constexpr std::uint32_t kMinIndexBufferSize = 16384;
constexpr std::uint32_t kMinBlobBufferSize = 8192;
constexpr std::uint32_t kMinBlobBufferCount = 32;
constexpr std::uint16_t kMaxProgressSteps = 100;

// Never destroyed: the engine's process-wide objects, made later, would be gone before it at exit. The program
// ends its sessions with CloseAll while the engine is still whole.
TNOVRIXSessionList& List() {
  static TNOVRIXSessionList* list = new TNOVRIXSessionList;
  return *list;
}

// Holds the process-wide fallback used when a session has no OnPassword handler. It is returned by
// reference so that SetPasswordPrompt can replace it.
TPasswordPrompt& PasswordPrompt() {
  static TPasswordPrompt prompt;
  return prompt;
}

TLoginPrompt& LoginPrompt() {
  static TLoginPrompt prompt;
  return prompt;
}

String Cut255(std::string_view text) { return String(text.substr(0, 255)); }

} // namespace

// Hands back the prompt it replaces, so a caller can install its own for a while and then restore
// the earlier one.
TPasswordPrompt SetPasswordPrompt(TPasswordPrompt prompt) {
  TPasswordPrompt previous = std::move(PasswordPrompt());
  PasswordPrompt() = std::move(prompt);
  return previous;
}

TLoginPrompt SetLoginPrompt(TLoginPrompt prompt) {
  TLoginPrompt previous = std::move(LoginPrompt());
  LoginPrompt() = std::move(prompt);
  return previous;
}

// --- Session list ---------------------------------------------------------------------------------------------------

TNOVRIXSessionList::TNOVRIXSessionList() : lock_(qv::OSAllocCriticalSection()) {
  qv::OSInitializeCriticalSection(*lock_);
}

TNOVRIXSessionList::~TNOVRIXSessionList() {
  // Sessions close while the lock still exists, because StartSession enters it to stop them.
  CloseAll();
  qv::OSDeleteCriticalSection(*lock_);
  qv::OSDeAllocCriticalSection(lock_);
}

void TNOVRIXSessionList::EnsureDefaultSession() {
  // The session constructor calls this method again; makingDefault_ ends that inner call, which
  // would otherwise create sessions without end.
  if (default_ != nullptr || makingDefault_) return;
  makingDefault_ = true;
  try {
    // The constructor registers the session through AddSession, and that is where default_ gets
    // its value.
    owned_.push_back(std::make_unique<TNOVRIXSession>(nullptr));
    owned_.back()->SetSessionName("Default");
  } catch (...) {
    makingDefault_ = false;
    throw;
  }
  makingDefault_ = false;
}

TNOVRIXSession& TNOVRIXSessionList::DefaultSession() {
  EnsureDefaultSession();
  return *default_;
}

void TNOVRIXSessionList::AddSession(TNOVRIXSession& session) {
  qv::TList& list = sessions_.LockList();
  // The emptiness test and the addition happen under one hold of the list, so two threads cannot
  // both find it empty and both become the default.
  if (list.Count() == 0) {
    session.default_ = true;
    default_ = &session;
  }
  list.Add(&session);
  sessions_.UnlockList();
}

void TNOVRIXSessionList::RemoveSession(TNOVRIXSession& session) {
  sessions_.Remove(&session);
  // Clears the pointer along with the entry, so that it does not outlive the session.
  if (default_ == &session) default_ = nullptr;
}

// Copies the pointers and releases the list, so callers can destroy sessions or run longer work
// without changing a list they are walking. The copy does not keep the sessions alive.
std::vector<TNOVRIXSession*> TNOVRIXSessionList::Snapshot() {
  std::vector<TNOVRIXSession*> result;
  qv::TList& list = sessions_.LockList();
  for (int i = 0; i < list.Count(); ++i) result.push_back(static_cast<TNOVRIXSession*>(list.Get(i)));
  sessions_.UnlockList();
  return result;
}

void TNOVRIXSessionList::CloseAll() {
  // The default session goes last: stopping it shuts the engine down.
  std::vector<TNOVRIXSession*> sessions = Snapshot();
  // With Default, A and B listed, the order is B, A, Default. Sessions made by the list are
  // destroyed, and their destructor stops them; the others are just stopped, since they belong to
  // their own creators.
  for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
    auto owned = std::find_if(owned_.begin(), owned_.end(), [&](const auto& entry) { return entry.get() == *it; });
    if (owned != owned_.end()) {
      owned_.erase(owned);
    } else {
      (*it)->SetActive(false);
    }
  }
}

int TNOVRIXSessionList::Count() {
  const int count = sessions_.LockList().Count();
  sessions_.UnlockList();
  return count;
}

// The list is released before the return, so the caller must make sure the session outlives its
// use of the reference.
TNOVRIXSession& TNOVRIXSessionList::GetSession(int index) {
  qv::TList& list = sessions_.LockList();
  auto* session = static_cast<TNOVRIXSession*>(list.Get(index));
  sessions_.UnlockList();
  return *session;
}

TNOVRIXSession* TNOVRIXSessionList::FindSession(std::string_view name) {
  // An empty name means the default session, which is created if needed, so null can come back
  // just for a name that was given and not found.
  if (name.empty()) return &DefaultSession();
  for (TNOVRIXSession* session : Snapshot()) {
    if (qv::AnsiSameText(session->SessionName(), name)) return session;
  }
  return nullptr;
}

TNOVRIXSession& TNOVRIXSessionList::GetSessionByName(std::string_view name) {
  TNOVRIXSession* session = FindSession(name);
  if (session == nullptr) qv::DatabaseErrorFmt(SInvalidSessionName, {String(name)});
  return *session;
}

TNOVRIXSession& TNOVRIXSessionList::OpenSession(std::string_view name) {
  TNOVRIXSession* session = FindSession(name);
  if (session == nullptr) {
    auto created = std::make_unique<TNOVRIXSession>(nullptr);
    // Named while the local pointer still owns it, so an exception here destroys the new session.
    // Once in owned_, it lives until CloseAll.
    created->SetSessionName(String(name));
    session = created.get();
    owned_.push_back(std::move(created));
  }
  session->SetActive(true);
  return *session;
}

TNOVRIXSession* TNOVRIXSessionList::GetCurrentSession() {
  TDataSession* current = NOVRIXStarted() ? GetCurrentDataSession() : nullptr;
  for (TNOVRIXSession* session : Snapshot()) {
    if (session->GetHandle() == current) return session;
  }
  return nullptr;
}

void TNOVRIXSessionList::SetCurrentSession(const TNOVRIXSession& session) { SetCurrentDataSession(session.Handle()); }

void TNOVRIXSessionList::GetSessionNames(qv::TStrings& names) {
  // The sessions are collected before BeginUpdate, and the catch pairs it with EndUpdate so that
  // an exception does not leave `names` in its updating state.
  const std::vector<TNOVRIXSession*> sessions = Snapshot();
  names.BeginUpdate();
  try {
    names.Clear();
    for (const TNOVRIXSession* session : sessions) names.Add(session->SessionName());
  } catch (...) {
    names.EndUpdate();
    throw;
  }
  names.EndUpdate();
}

void TNOVRIXSessionList::EnterLock() {
  qv::OSEnterCriticalSection(*lock_);
  ++lockEntries_;
}

void TNOVRIXSessionList::LeaveLock() { qv::OSLeaveCriticalSection(*lock_); }

// Gives out the lowest free number, starting at 0: with 0 and 2 taken it returns 1, and with 0 and
// 1 taken it adds 2.
int TNOVRIXSessionList::TakeAutoNumber() {
  EnterLock();
  auto free = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
  // Worked out before push_back, which can move the storage and leave the iterator invalid.
  const auto number = static_cast<int>(free - autoNumbers_.begin());
  if (free == autoNumbers_.end()) {
    autoNumbers_.push_back(true);
  } else {
    *free = true;
  }
  LeaveLock();
  return number;
}

void TNOVRIXSessionList::FreeAutoNumber(int number) {
  EnterLock();
  // Numbers that were not given out, such as -1, are ignored.
  if (number >= 0 && static_cast<std::size_t>(number) < autoNumbers_.size()) autoNumbers_[number] = false;
  LeaveLock();
}

TNOVRIXSessionList& Sessions() {
  // The default session is made with the list, so that it is the first one listed.
  TNOVRIXSessionList& list = List();
  list.DefaultSession();
  return list;
}

TNOVRIXSession& Session() { return Sessions().DefaultSession(); }

// --- Session --------------------------------------------------------------------------------------------------------

TNOVRIXSession::TNOVRIXSession(TComponent* owner) : TComponent(owner) {
  // Checked before registration, so a refused session does not enter the list.
  ValidateAutoSession(owner, false);
  // Makes the default session first, since AddSession would otherwise make this one the default in
  // an empty list. List() is used instead of Sessions(), because DefaultSession would have nothing
  // to return while the default session is itself under construction.
  List().EnsureDefaultSession();
  List().AddSession(*this);
}

TNOVRIXSession::~TNOVRIXSession() {
  // Stopping comes first, while the databases and the list entry are still in place.
  SetActive(false);
  if (autoSessionNumber_ >= 0) List().FreeAutoNumber(autoSessionNumber_);
  // Databases owned elsewhere forget the session; those it made go with it.
  for (TNOVRIXDatabase* database : std::vector(databases_)) {
    if (database->Owner() != this) database->SessionFreed();
  }
  // Owned components are destroyed here, while members such as databases_ still exist; they would
  // be gone by the time the base destructor runs.
  DestroyComponents();
  List().RemoveSession(*this);
}

void TNOVRIXSession::SetActive(bool value) {
  // During loading the properties arrive one by one, so the request is just noted and Loaded
  // carries it out once the rest are set.
  if (ComponentState().Contains(qv::TComponentStateItem::csLoading)) {
    streamedActive_ = value;
    return;
  }
  if (value != Active()) StartSession(value);
}

// Starts the session if necessary. Either way its data session is the current one on return, so
// calling this is more than a plain read.
TDataSession* TNOVRIXSession::GetHandle() {
  if (handle_ != nullptr) {
    SetCurrentDataSession(handle_);
  } else {
    SetActive(true);
  }
  return handle_;
}

void TNOVRIXSession::LockSession() {
  // Only the thread whose bracket is open may see its own count; any other thread waits for the lock.
  if (lockOwner_.load() == std::this_thread::get_id()) {
    ++lockCount_;
    return;
  }
  // Ownership is recorded after the lock is entered and cleared before it is left, so a thread
  // finds its own id here just while it holds the lock.
  List().EnterLock();
  lockOwner_.store(std::this_thread::get_id());
  ++lockCount_;
  try {
    MakeCurrent();
  } catch (...) {
    // Undoes the count, the owner and the lock, as the caller gets no bracket to close when this
    // fails.
    UnlockSession();
    throw;
  }
}

void TNOVRIXSession::UnlockSession() {
  // Each call must match a LockSession on the same thread. Two nested brackets take the count to
  // 2, and the lock is released by the second unlock.
  if (--lockCount_ > 0) return;
  lockOwner_.store(std::thread::id());
  List().LeaveLock();
}

void TNOVRIXSession::StartSession(bool active) {
  // The same thread can enter this lock again further down, as when Start starts the default
  // session first, so the lock has to admit its holder more than once.
  List().EnterLock();
  try {
    if (active) {
      Start();
    } else {
      Stop();
    }
  } catch (...) {
    List().LeaveLock();
    throw;
  }
  List().LeaveLock();
}

void TNOVRIXSession::Start() {
  // Runs before the name is checked and before there is a handle, so the handler can still supply
  // the name and other settings.
  if (OnStartup) OnStartup(*this);
  if (sessionName_.empty()) qv::DatabaseError(SSessionNameMissing);
  if (!default_) Session().SetActive(true);
  // The default session uses the data session that is current once the engine is initialized;
  // others make their own and keep it in ownHandle_, with handle_ pointing into it.
  if (default_) {
    InitializeNOVRIX();
    handle_ = GetCurrentDataSession();
  } else {
    ownHandle_ = StartDataSession(false);
    handle_ = ownHandle_.get();
    SetCurrentDataSession(handle_);
  }
  try {
    ApplySettings();
    if (sessionType_ == TSessionType::stLocal) {
      handle_->SetIsRemote(false);
      return;
    }
    handle_->SetIsLAN(remoteType_ == TRemoteType::rtLAN);
    handle_->RemoteSettings = remote_;
    // The trace flag is kept apart from remote_, so it is written after the assignment that would
    // overwrite it.
    handle_->RemoteSettings.RemoteTrace = remoteTrace_;
    handle_->SetIsRemote(true);
    TRemoteClient& client = handle_->Client();
    handle_->SetTraceCallback(reinterpret_cast<std::uintptr_t>(this), RemoteTraceCallback);
    // Needed during login alone, so it is removed on success and on failure; the trace callback
    // stays set after Start. Both receive this session as their user data.
    handle_->SetLoginCallback(reinterpret_cast<std::uintptr_t>(this), RemoteLoginCallback);
    try {
      client.Login();
      client.SetSessionParams();
    } catch (...) {
      handle_->SetLoginCallback(0, nullptr);
      throw;
    }
    handle_->SetLoginCallback(0, nullptr);
  } catch (...) {
    // handle_ is already set here, so Stop can undo a partial start, including the engine start
    // made by the default session, before the error goes on.
    Stop();
    throw;
  }
}

// Needs handle_ to be set. It sends every stored setting, including those changed while the
// session was inactive, when ChangeSetting had nothing to send them to.
void TNOVRIXSession::ApplySettings() {
  handle_->SetPrivateDirectory(Cut255(privateDir_));
  handle_->SetStrictChangeDetection(strictChangeDetection_);
  handle_->SetForceBufferFlush(forceBufferFlush_);
  handle_->SetLockRetries(lockRetryCount_);
  handle_->SetLockWait(lockWaitTime_);
  handle_->SetLockProtocol(lockProtocol_);
  handle_->SetProgress(progressSteps_);
  TStorageSettings& cache = handle_->CacheSettings();
  cache.MaxTableDataBufferSize = limits_.MaxTableDataBufferSize;
  cache.MaxTableDataBufferCount = limits_.MaxTableDataBufferCount;
  cache.MaxTableIndexBufferSize = limits_.MaxTableIndexBufferSize;
  cache.MaxTableBlobBufferSize = limits_.MaxTableBlobBufferSize;
  cache.MaxTableBlobBufferCount = limits_.MaxTableBlobBufferCount;
}

void TNOVRIXSession::Stop() {
  if (handle_ == nullptr) return;
  // Made current first, so that the closing below acts on this session and not on whichever was
  // used last.
  SetCurrentDataSession(handle_);
  // Works on a copy in reverse, because removing a database takes it out of databases_. This is
  // done while the handle and any remote connection still exist.
  const std::vector<TNOVRIXDatabase*> databases = databases_;
  for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
    // Temporary databases made by this session are destroyed; the rest are closed and stay listed
    // for the next start.
    if ((*it)->Temporary() && (*it)->Owner() == this) {
      delete *it;
    } else {
      (*it)->Close();
    }
  }
  if (sessionType_ != TSessionType::stLocal && handle_->GetConnected()) {
    handle_->Remote().Disconnect();
    handle_->SetTraceCallback(0, nullptr);
  }
  // Cleared before the data session goes, so the pointer does not refer to something destroyed.
  handle_ = nullptr;
  if (default_) {
    ExitNOVRIX();
  } else {
    CloseDataSession(ownHandle_);
    // The data session just closed was the current one, so the default session's takes its place
    // if that session is running.
    if (TNOVRIXSession* fallback = List().FindSession(""); fallback != nullptr && fallback->handle_ != nullptr) {
      SetCurrentDataSession(fallback->handle_);
    }
  }
}

// --- Databases ------------------------------------------------------------------------------------------------------

void TNOVRIXSession::AddDatabase(TNOVRIXDatabase& database) {
  databases_.push_back(&database);
  // The handler runs after the list has changed, both here and on removal, so it sees the new
  // state.
  DBNotification(TNOVRIXDatabaseEvent::dbAdd, database);
}

void TNOVRIXSession::RemoveDatabase(TNOVRIXDatabase& database) {
  auto it = std::find(databases_.begin(), databases_.end(), &database);
  // A database that is not listed is ignored without a notification, so a repeated removal is
  // reported once.
  if (it == databases_.end()) return;
  databases_.erase(it);
  DBNotification(TNOVRIXDatabaseEvent::dbRemove, database);
}

void TNOVRIXSession::DBNotification(TNOVRIXDatabaseEvent event, TNOVRIXDatabase& database) {
  if (OnDBNotify) OnDBNotify(event, database);
}

TNOVRIXDatabase* TNOVRIXSession::FindDatabase(std::string_view name) const {
  for (TNOVRIXDatabase* database : databases_) {
    if (qv::AnsiSameText(database->DatabaseName(), name)) return database;
  }
  return nullptr;
}

TNOVRIXDatabase* TNOVRIXSession::DoFindDatabase(std::string_view name, const TComponent* owner) const {
  if (owner != nullptr) {
    // A database with the same owner as the caller is preferred when several share a name,
    // provided its handle may be shared. Otherwise the first one with that name is taken, whoever
    // owns it.
    for (TNOVRIXDatabase* database : databases_) {
      if (database->Owner() == owner && database->HandleShared() && qv::AnsiSameText(database->DatabaseName(), name))
        return database;
    }
  }
  return FindDatabase(name);
}

TDataDirectory* TNOVRIXSession::FindDatabaseHandle(std::string_view name) const {
  for (TNOVRIXDatabase* database : databases_) {
    if (database->Connected() && database->HandleShared() && qv::AnsiSameText(database->DatabaseName(), name))
      return database->Handle();
  }
  return nullptr;
}

// Each successful call adds one use, which CloseDatabase takes back. A name that matches no
// database creates a temporary one owned by this session.
TNOVRIXDatabase& TNOVRIXSession::DoOpenDatabase(std::string_view name, const TComponent* owner) {
  TSessionLock lock(*this);
  TNOVRIXDatabase* database = DoFindDatabase(name, owner);
  if (database == nullptr) {
    database = new TNOVRIXDatabase(this); // owned by this session
    try {
      database->SetTemporary(true);
      database->SetDatabaseName(String(name));
      const bool remote = sessionType_ != TSessionType::stLocal;
      // Compared ignoring case. In a local session this name gets no directory, while any other
      // name is itself taken as the directory; a remote session passes both on as the remote
      // database name.
      if (qv::AnsiSameText(name, "Memory")) {
        if (remote) database->SetRemoteDatabase(String(name));
      } else if (remote) {
        database->SetRemoteDatabase(String(name));
      } else {
        database->SetDirectory(String(name));
      }
      database->SetKeepConnection(keepConnections_);
    } catch (...) {
      delete database;
      throw;
    }
  }
  database->Open();
  // Counted after Open, so a failed open leaves no use behind.
  database->SetUseCount(database->UseCount() + 1);
  return *database;
}

void TNOVRIXSession::CloseDatabase(TNOVRIXDatabase& database) {
  // The count stops at 0. After two opens the first close leaves 1 and returns; the second reaches
  // 0 and closes the database, unless it is to keep its connection.
  if (database.UseCount() > 0) database.SetUseCount(database.UseCount() - 1);
  if (database.UseCount() != 0 || database.KeepConnection() || database.Closing()) return;
  if (database.Temporary()) {
    // The reference is dead after this, so callers must not touch a temporary database once they
    // have closed it. The state test prevents a second delete when the call comes from its own
    // destruction.
    if (!database.ComponentState().Contains(qv::TComponentStateItem::csDestroying)) delete &database;
  } else {
    database.Close();
  }
}

void TNOVRIXSession::DropConnections() {
  // Goes backwards by index and tests the size again, since a delete can remove entries from
  // databases_ during the loop.
  for (auto it = databases_.size(); it-- > 0;) {
    if (it >= databases_.size()) continue;
    TNOVRIXDatabase* database = databases_[it];
    if (database->Temporary() && database->UseCount() == 0) delete database;
  }
}

void TNOVRIXSession::GetDatabaseNames(qv::TStrings& names) const {
  std::vector<String> list;
  for (const TNOVRIXDatabase* database : databases_) {
    const String& name = database->DatabaseName();
    // Temporary databases opened by directory carry the path as their name, and such names are
    // left out.
    if (!name.empty() && !LooksLikePath(name)) list.push_back(name);
  }
  std::sort(list.begin(), list.end(), [](const String& a, const String& b) { return qv::AnsiCompareText(a, b) < 0; });
  names.BeginUpdate();
  names.Clear();
  for (const String& name : list) names.Add(name);
  names.EndUpdate();
}

void TNOVRIXSession::GetTableNames(std::string_view databaseName, qv::TStrings& names) {
  // Emptied before the open, so a failure there leaves no names of another database behind.
  names.BeginUpdate();
  names.Clear();
  names.EndUpdate();
  TNOVRIXDatabase& database = OpenDatabase(databaseName);
  try {
    std::vector<String> tables;
    database.Handle()->ListTableNames(tables);
    names.BeginUpdate();
    for (const String& table : tables) names.Add(table);
    names.EndUpdate();
  } catch (...) {
    // Gives back the use taken by the open on this path too; otherwise the count would not return
    // to 0.
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

// --- Passwords and callbacks ----------------------------------------------------------------------------------------

void TNOVRIXSession::AddPassword(std::string_view password) {
  TSessionLock lock(*this);
  // Cut to the same 255 characters as in RemovePassword, so a longer password can be removed with
  // the text it was added with.
  handle_->AddPassword(Cut255(password));
}

void TNOVRIXSession::RemovePassword(std::string_view password) {
  TSessionLock lock(*this);
  handle_->DeletePassword(Cut255(password));
}

void TNOVRIXSession::RemoveAllPasswords() {
  TSessionLock lock(*this);
  handle_->DeleteAllPasswords();
}

bool TNOVRIXSession::GetPassword() {
  if (OnPassword) {
    // A handler that leaves this alone declines. Without a handler the process-wide prompt
    // decides, and without a prompt the answer is no.
    bool continueOn = false;
    OnPassword(*this, continueOn);
    return continueOn;
  }
  const TPasswordPrompt& prompt = PasswordPrompt();
  return prompt ? prompt(*this) : false;
}

bool TNOVRIXSession::GetPasswordCallback(std::uintptr_t userData) {
  return reinterpret_cast<TNOVRIXSession*>(userData)->GetPassword();
}

bool TNOVRIXSession::RemoteLoginCallback(std::uintptr_t userData, String& userName, String& password) {
  auto* session = reinterpret_cast<TNOVRIXSession*>(userData);
  // Unlike GetPassword, a handler that leaves the flag alone lets the login go on; with neither
  // handler nor prompt it is refused.
  bool continueOn = true;
  if (session->OnRemoteLogin) {
    session->OnRemoteLogin(*session, userName, password, continueOn);
  } else {
    const TLoginPrompt& prompt = LoginPrompt();
    continueOn = prompt ? prompt(*session, userName, password) : false;
  }
  userName = Cut255(userName);
  password = Cut255(password);
  return continueOn;
}

void TNOVRIXSession::RemoteTraceCallback(std::uintptr_t userData, std::string_view message) {
  auto* session = reinterpret_cast<TNOVRIXSession*>(userData);
  if (session->OnRemoteTrace) session->OnRemoteTrace(*session, message);
}

// --- Names ----------------------------------------------------------------------------------------------------------

void TNOVRIXSession::CheckInactive() const {
  if (Active()) qv::DatabaseError(SSessionActive);
}

void TNOVRIXSession::SetSessionName(const String& name) {
  // While the name is automatic, just UpdateAutoSessionName may set it, which it signals with
  // updatingAutoName_.
  if (autoSessionName_ && !updatingAutoName_) qv::DatabaseError(SAutoSessionActive);
  CheckInactive();
  // An empty name skips the lookup, since FindSession would answer with the default session. It
  // may be stored, but Start refuses it.
  if (!name.empty()) {
    TNOVRIXSession* other = List().FindSession(name);
    if (other != nullptr && other != this) qv::DatabaseErrorFmt(SDuplicateSessionName, {name});
  }
  sessionName_ = name;
}

void TNOVRIXSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (value) {
    CheckInactive();
    // Checked before a number is taken, so a refusal uses none up.
    ValidateAutoSession(Owner(), true);
    autoSessionNumber_ = List().TakeAutoNumber();
    autoSessionName_ = true;
    UpdateAutoSessionName();
  } else {
    if (autoSessionNumber_ >= 0) List().FreeAutoNumber(autoSessionNumber_);
    // Reset so that the destructor does not free a number another session may have taken since.
    // The last automatic name stays in place.
    autoSessionNumber_ = -1;
    autoSessionName_ = false;
  }
}

void TNOVRIXSession::ValidateAutoSession(const TComponent* owner, bool all) const {
  if (owner == nullptr) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* other = dynamic_cast<TNOVRIXSession*>(owner->Components(i));
    if (other == nullptr || other == this) continue;
    // With `all`, any other session of the same owner is a conflict; without it, just one that is
    // named automatically. A session without an owner passes both.
    if (all) qv::DatabaseError(SAutoSessionExclusive);
    if (other->AutoSessionName()) qv::DatabaseError(SAutoSessionExists);
  }
}

void TNOVRIXSession::UpdateAutoSessionName() {
  updatingAutoName_ = true;
  try {
    // Numbers start at 0 but names at 1: a component named Main with number 0 becomes "Main_1".
    SetSessionName(qv::Format("%s_%d", {Name(), autoSessionNumber_ + 1}));
  } catch (...) {
    updatingAutoName_ = false;
    throw;
  }
  updatingAutoName_ = false;
  SetSessionNames();
}

void TNOVRIXSession::SetSessionNames() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* database = dynamic_cast<TNOVRIXDatabase*>(Owner()->Components(i));
    // Databases of the same owner that name another session are moved to this one; those that
    // already match are left alone.
    if (database != nullptr && database->SessionName() != sessionName_) database->SetSession(*this);
  }
}

void TNOVRIXSession::Loaded() {
  TComponent::Loaded();
  // Databases are attached before the session starts, so they already refer to it by then.
  if (autoSessionName_) SetSessionNames();
  if (streamedActive_) SetActive(true);
}

void TNOVRIXSession::Notification(TComponent* component, qv::TOperation operation) {
  TComponent::Notification(component, operation);
  // Covers databases added after the name was set, which SetSessionNames could not reach.
  if (autoSessionName_ && operation == qv::TOperation::opInsert) {
    if (auto* database = dynamic_cast<TNOVRIXDatabase*>(component)) database->SetSession(*this);
  }
}

// --- Settings -------------------------------------------------------------------------------------------------------

template <class Store, class Apply>
void TNOVRIXSession::ChangeSetting(Store store, Apply apply) {
  // While inactive the value is just stored, and ApplySettings sends it at the next start. While
  // active it is stored under the session lock and sent on if it differs from the old one.
  if (!Active()) {
    store();
    return;
  }
  TSessionLock lock(*this);
  if (store()) apply(*handle_);
}

namespace {

// Reports whether the value changed, which is how ChangeSetting avoids sending the engine a
// setting it already has.
template <class T>
bool StoreChanged(T& target, const T& value) {
  if (target == value) return false;
  target = value;
  return true;
}

} // namespace

void TNOVRIXSession::SetPrivateDir(const String& value) {
  // The property keeps the full text; the engine gets the first 255 characters.
  ChangeSetting([&] { return StoreChanged(privateDir_, value); },
                [&](TDataSession& s) { s.SetPrivateDirectory(Cut255(privateDir_)); });
}

void TNOVRIXSession::SetProgressSteps(std::uint16_t value) {
  // A value above 100 is ignored and the old one stays, whereas the buffer limits are adjusted to
  // their bound.
  if (value > kMaxProgressSteps) return;
  ChangeSetting([&] { return StoreChanged(progressSteps_, value); }, [&](TDataSession& s) { s.SetProgress(value); });
}

void TNOVRIXSession::SetForceBufferFlush(bool value) {
  ChangeSetting([&] { return StoreChanged(forceBufferFlush_, value); },
                [&](TDataSession& s) { s.SetForceBufferFlush(value); });
}

void TNOVRIXSession::SetStrictChangeDetection(bool value) {
  ChangeSetting([&] { return StoreChanged(strictChangeDetection_, value); },
                [&](TDataSession& s) { s.SetStrictChangeDetection(value); });
}

void TNOVRIXSession::SetLockRetryCount(std::uint8_t value) {
  ChangeSetting([&] { return StoreChanged(lockRetryCount_, value); }, [&](TDataSession& s) { s.SetLockRetries(value); });
}

void TNOVRIXSession::SetLockWaitTime(std::uint16_t value) {
  ChangeSetting([&] { return StoreChanged(lockWaitTime_, value); }, [&](TDataSession& s) { s.SetLockWait(value); });
}

void TNOVRIXSession::SetLockProtocol(TLockProtocol value) {
  ChangeSetting([&] { return StoreChanged(lockProtocol_, value); }, [&](TDataSession& s) { s.SetLockProtocol(value); });
}

void TNOVRIXSession::SetRemoteTrace(bool value) {
  ChangeSetting([&] { return StoreChanged(remoteTrace_, value); },
                [&](TDataSession& s) { s.RemoteSettings.RemoteTrace = value; });
}

// One member pointer selects the same field in limits_ and in the engine's cache settings, so the
// two cannot drift apart. A data buffer size of 1000 is stored and sent as 8192.
void TNOVRIXSession::SetLimit(std::uint32_t TStorageSettings::*limit, std::uint32_t value, std::uint32_t minimum) {
  value = std::max(value, minimum);
  ChangeSetting([&] { return StoreChanged(limits_.*limit, value); },
                [&](TDataSession& s) { s.CacheSettings().*limit = value; });
}

void TNOVRIXSession::SetMaxTableDataBufferSize(std::uint32_t value) {
  SetLimit(&TStorageSettings::MaxTableDataBufferSize, value, kMinDataBufferSize);
}
void TNOVRIXSession::SetMaxTableDataBufferCount(std::uint32_t value) {
  SetLimit(&TStorageSettings::MaxTableDataBufferCount, value, kMinDataBufferCount);
}
void TNOVRIXSession::SetMaxTableIndexBufferSize(std::uint32_t value) {
  SetLimit(&TStorageSettings::MaxTableIndexBufferSize, value, kMinIndexBufferSize);
}
void TNOVRIXSession::SetMaxTableBlobBufferSize(std::uint32_t value) {
  SetLimit(&TStorageSettings::MaxTableBlobBufferSize, value, kMinBlobBufferSize);
}
void TNOVRIXSession::SetMaxTableBlobBufferCount(std::uint32_t value) {
  SetLimit(&TStorageSettings::MaxTableBlobBufferCount, value, kMinBlobBufferCount);
}

// Fixed while active, because Stop reads the type again to decide whether there is a connection to
// end.
void TNOVRIXSession::SetSessionType(TSessionType value) {
  CheckInactive();
  sessionType_ = value;
}
void TNOVRIXSession::SetRemoteType(TRemoteType value) {
  CheckInactive();
  remoteType_ = value;
}
// This and the remote settings after it are copied to the data session just once, in Start before
// the login. A change while active would have no effect, so it raises an error instead.
void TNOVRIXSession::SetRemoteService(const String& value) {
  CheckInactive();
  remote_.RemoteService = value;
}
void TNOVRIXSession::SetRemoteHost(const String& value) {
  CheckInactive();
  remote_.RemoteHost = value;
}
void TNOVRIXSession::SetRemoteAddress(const String& value) {
  CheckInactive();
  remote_.RemoteAddress = value;
}
void TNOVRIXSession::SetRemotePort(std::uint32_t value) {
  CheckInactive();
  remote_.RemotePort = value;
}
void TNOVRIXSession::SetRemoteUser(const String& value) {
  CheckInactive();
  remote_.RemoteUser = value;
}
void TNOVRIXSession::SetRemotePassword(const String& value) {
  CheckInactive();
  remote_.RemotePassword = value;
}

} // namespace novrix
