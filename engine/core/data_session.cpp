// Implements the session: settings, private directory, passwords, directories and callbacks.
#include "engine/core/data_session.h"

#include <algorithm>
#include <optional>

#include "engine/core/engine_start.h"
#include "engine/core/remote_client.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/support/path_utilities.h"
#include "platform/os/os_directories.h"
#include "platform/os/os_system.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::string_view kMemoryDirectory = "Memory";
// Versions compare as plain integers, with 30400 standing for 3.04: a server that reports 30399 is
// not sent the lock protocol, one that reports 30400 is.
constexpr std::int64_t kLockProtocolServerVersion = 30400;

// Blanks around the name and letter case do not count, so " memory " names an in-memory directory
// too. OpenDataDirectory and FindDirectory both decide through this test and so agree on the kind.
bool IsMemoryName(std::string_view name) { return qv::AnsiSameText(qv::Trim(name), kMemoryDirectory); }

// The folder a local path names: the canonical path of the existing folder, so that every spelling of it ("x/./",
// a symbolic link, other letter case) is one directory; the path as written when no such folder exists.
String FolderIdentity(std::string_view path) {
  // The separator is taken off for the lookup and put back on either result, so that canonical and
  // unresolved paths have one form when FindDirectory compares them.
  const std::optional<String> canonical = qv::OSCanonicalDirectory(RemoveBS(path));
  return canonical ? AddBS(*canonical) : AddBS(path);
}

} // namespace

// The start-up directory is read once here. A later change of the process's working directory does
// not move it, nor the paths that fall back to it.
TDataSession::TDataSession(bool serverSide)
    : serverSide_(serverSide), startupDirectory_(AddBS(qv::OSGetCurrentDirectory())),
      privateDirectory_(qv::OSGetTempDirectory()) {
  // The settings hold their own copy of the effective directory, so whatever changes
  // privateDirectory_ must refresh it, as SetPrivateDirectory does.
  settings_.PrivateDir = GetPrivateDirectory();
}

TDataSession::~TDataSession() {
  // Both are tested because SetIsRemote(false) keeps the link of an earlier remote phase, and a
  // remote session can have had its link replaced by an empty one.
  if (remote_ && link_ != nullptr) {
    try {
      link_->Disconnect();
    } catch (...) {
      // A destructor cannot report; the connection is dropped with the link.
    }
  }
  passwords_.clear();
  // The directories refer to this session. Freed here they still find its members whole; left to
  // the member destructors they would go after the link, the settings and the passwords, which are
  // declared later and so destroyed earlier.
  FreeDataDirectories();
  ForgetCurrentDataSession(*this);
}

TRemoteSessionLink& TDataSession::Remote() const {
  if (link_ == nullptr) RaiseError(NOVRIX_REMOTECONNECT, "", "", "", "", "", "", "");
  return *link_;
}

TRemoteClient& TDataSession::Client() const {
  // The cast gives nullptr both for an empty link and for one of another kind set through
  // SetRemoteLink, so one test covers the two.
  auto* client = dynamic_cast<TRemoteClient*>(link_.get());
  if (client == nullptr) RaiseError(NOVRIX_REMOTECONNECT, "", "", "", "", "", "", "");
  return *client;
}

// --- Settings -------------------------------------------------------------------------------------------------------

void TDataSession::SettingsChanged() {
  // GetLoggedIn is true only with a link installed, which makes the dereference valid. A local
  // session has nobody to inform.
  if (remote_ && GetLoggedIn()) link_->SetSessionParams();
}

// The pattern of the setters below: compare first, so that an unchanged value costs no request,
// then store, then notify. The notification passes no values, so the new one must already be in
// the session.
void TDataSession::SetProgress(std::uint16_t steps) {
  if (progressSteps_ == steps) return;
  progressSteps_ = steps;
  SettingsChanged();
}

void TDataSession::SetForceBufferFlush(bool value) {
  if (settings_.ForceBufferFlush == value) return;
  settings_.ForceBufferFlush = value;
  SettingsChanged();
}

void TDataSession::SetStrictChangeDetection(bool value) {
  if (settings_.StrictChangeDetection == value) return;
  settings_.StrictChangeDetection = value;
  SettingsChanged();
}

void TDataSession::SetLockRetries(std::uint8_t count) {
  if (settings_.LockRetryCount == count) return;
  settings_.LockRetryCount = count;
  SettingsChanged();
}

void TDataSession::SetLockWait(std::uint16_t milliseconds) {
  if (settings_.LockWaitTime == milliseconds) return;
  settings_.LockWaitTime = milliseconds;
  SettingsChanged();
}

void TDataSession::SetLockProtocol(TLockProtocol protocol) {
  if (lockProtocol_ == protocol) return;
  lockProtocol_ = protocol;
  // The version is asked of the link after the login test, since before it there may be no link.
  // The protocol is stored in any case; an older server is just not told of it, which is why
  // SettingsChanged is not used here.
  if (remote_ && GetLoggedIn() && link_->ServerEngineVersion() >= kLockProtocolServerVersion) {
    link_->SetSessionParams();
  }
}

std::uint16_t TDataSession::GetProgressPercent() const {
  // Integer division: 20 steps give 5, 3 steps give 33, and more than 100 steps give 0.
  return progressSteps_ == 0 ? 100 : static_cast<std::uint16_t>(100 / progressSteps_);
}

String TDataSession::GetPrivateDirectory() const {
  return privateDirectory_.empty() ? startupDirectory_ : privateDirectory_;
}

void TDataSession::SetPrivateDirectory(std::string_view directory) {
  // The comparison below uses the normalised text, so giving the same directory again without its
  // final separator counts as no change.
  const String value = directory.empty() ? String() : AddBS(directory);
  if (value == privateDirectory_) return;
  privateDirectory_ = value;
  // Read through the getter, so that a cleared directory puts the start-up directory into the
  // settings and not an empty path.
  settings_.PrivateDir = GetPrivateDirectory();
}

void TDataSession::SetIsRemote(bool value) {
  if (GetConnected()) return;
  remote_ = value;
  // An existing link is kept, be it one set beforehand or one left from an earlier remote phase.
  // The client refers back to this session, which therefore must stay at its address.
  if (remote_ && link_ == nullptr) link_ = std::make_unique<TRemoteClient>(*this);
}

void TDataSession::SetIsLAN(bool value) {
  if (!GetConnected()) lan_ = value;
}

// --- Passwords ------------------------------------------------------------------------------------------------------

void TDataSession::AddPassword(std::string_view password) {
  // The remote branch leaves passwords_ and its change counter alone.
  if (remote_) {
    Remote().AddPassword(password);
    return;
  }
  // Refusing duplicates keeps each password in the list at most once, which is why DeletePassword
  // can stop at the first match.
  if (password.empty() || CheckForPassword(password)) return;
  passwords_.emplace_back(password);
  ++passwordListChanges_;
}

void TDataSession::DeletePassword(std::string_view password) {
  if (remote_) {
    Remote().DeletePassword(password);
    return;
  }
  auto it = std::find_if(passwords_.begin(), passwords_.end(),
                         [&](const String& entry) { return qv::AnsiCompareStr(entry, password) == 0; });
  if (it == passwords_.end()) return;
  passwords_.erase(it);
  ++passwordListChanges_;
}

void TDataSession::DeleteAllPasswords() {
  if (remote_) {
    Remote().DeleteAllPasswords();
    return;
  }
  // Tested before the list is cleared. Emptying a list of five counts as one change, emptying an
  // empty one as none.
  if (!passwords_.empty()) ++passwordListChanges_;
  passwords_.clear();
}

bool TDataSession::CheckForPassword(std::string_view password) const {
  return std::any_of(passwords_.begin(), passwords_.end(),
                     [&](const String& entry) { return qv::AnsiCompareStr(entry, password) == 0; });
}

// --- Directories ----------------------------------------------------------------------------------------------------

TDataDirectory* TDataSession::FindDirectory(std::string_view path, bool memory) const {
  // The wanted path is resolved once, but each listed folder again at every search, so a folder
  // created or relinked since it was opened is compared by what it names now.
  const String identity = memory ? String(path) : FolderIdentity(path);
  for (const auto& directory : directories_) {
    // An in-memory directory and a folder on disk are never one directory, whatever their paths.
    if (IsMemoryName(directory->Name()) != memory) continue;
    const String listed = qv::Trim(directory->GetDirectoryPath());
    if (qv::AnsiSameText(memory ? listed : FolderIdentity(listed), identity)) return directory.get();
  }
  return nullptr;
}

TDataDirectory* TDataSession::FindDirectoryByName(std::string_view name) const {
  for (const auto& directory : directories_) {
    // A directory of an earlier server session stays with what still uses it: its handle names nothing now.
    if (directory->ServerHandle().Session != Remote().ServerSession()) continue;
    // The path plays no part: a remote directory is known by its name, blanks around it and letter
    // case aside.
    if (qv::AnsiSameText(qv::Trim(directory->Name()), qv::Trim(name))) return directory.get();
  }
  return nullptr;
}

// The new directory starts with the one use of its opener. The list holds pointers, so the
// returned reference stays valid when the vector grows.
TDataDirectory& TDataSession::AddDirectory(std::string_view name, std::string_view path) {
  auto directory = std::make_unique<TDataDirectory>(*this, name, path);
  directory->IncUseCount();
  directories_.push_back(std::move(directory));
  return *directories_.back();
}

TDataDirectory& TDataSession::OpenDataDirectory(std::string_view name, std::string_view path, bool localOnly) {
  if (!remote_) {
    const bool memory = IsMemoryName(name);
    String directoryPath = AddBS(path);
    // An in-memory directory keeps its empty path, which is an identity of its own.
    if (directoryPath.empty() && !memory) directoryPath = startupDirectory_;
    // A shared directory keeps the name of its first opener. Opening "a" on an existing folder
    // "data" and then "b" on "data/." returns the first directory, now with two uses.
    if (TDataDirectory* shared = FindDirectory(directoryPath, memory)) {
      shared->IncUseCount();
      return *shared;
    }
    return AddDirectory(name, directoryPath);
  }
  if (TDataDirectory* shared = FindDirectoryByName(name)) {
    shared->IncUseCount();
    return *shared;
  }
  // A directory opened on the client only (the server opened it for a statement) has no handle of its own, but
  // belongs to the current server session all the same.
  const TServerHandle handle = localOnly ? Remote().Stamp(0) : Remote().OpenDataDirectory(name);
  // The server has answered before anything is listed, so an open that raises leaves no entry
  // behind.
  TDataDirectory& directory = AddDirectory(name, "");
  directory.SetRemoteHandle(handle);
  return directory;
}

void TDataSession::CloseDataDirectory(TDataDirectory* directory, bool localOnly) {
  // The pointer is compared and not dereferenced, so nullptr and a foreign directory simply match
  // no entry.
  auto it = std::find_if(directories_.begin(), directories_.end(),
                         [&](const auto& entry) { return entry.get() == directory; });
  if (it == directories_.end() || (*it)->UseCount() == 0) return;
  (*it)->DecUseCount();
  if ((*it)->UseCount() > 0) return;
  // The handle is read from the directory itself, so the entry can be erased only after this call.
  if (remote_ && !localOnly) Remote().CloseDataDirectory((*it)->ServerHandle());
  directories_.erase(it);
}

// Use counts are ignored and no close request is sent: references still held to these directories
// end here.
void TDataSession::FreeDataDirectories() {
  while (!directories_.empty()) directories_.erase(directories_.begin());
}

// --- Callbacks ------------------------------------------------------------------------------------------------------

void TDataSession::SetLoginCallback(std::uintptr_t userData, TLoginCallback function) { login_ = {userData, function}; }
void TDataSession::SetTraceCallback(std::uintptr_t userData, TTraceCallback function) { trace_ = {userData, function}; }
void TDataSession::SetGetProcessIDCallback(std::uintptr_t userData, TGetProcessIDCallback function) {
  getProcessID_ = {userData, function};
}
void TDataSession::SetGetPathCallback(std::uintptr_t userData, TGetPathCallback function) {
  getPath_ = {userData, function};
}
void TDataSession::SetGetRightsCallback(std::uintptr_t userData, TGetRightsCallback function) {
  getRights_ = {userData, function};
}
void TDataSession::SetCheckRightsCallback(std::uintptr_t userData, TCheckRightsCallback function) {
  checkRights_ = {userData, function};
}

bool TDataSession::DoLogin() {
  if (!RemoteSettings.RemoteUser.empty() && !RemoteSettings.RemotePassword.empty()) return true;
  if (login_.Call == nullptr) return false;
  // The callback writes straight into RemoteSettings, so a user and password it fills in stay
  // there and spare the next call the question.
  return login_.Call(login_.UserData, RemoteSettings.RemoteUser, RemoteSettings.RemotePassword);
}

void TDataSession::DoTrace(std::string_view message) {
  if (trace_.Call == nullptr) return;
  try {
    trace_.Call(trace_.UserData, message);
  } catch (...) {
    // Tracing never disturbs the operation it reports on.
  }
}

void TDataSession::DoGetProcessID(String& processID) {
  if (getProcessID_.Call != nullptr) getProcessID_.Call(getProcessID_.UserData, processID);
}

void TDataSession::DoGetPath(std::string_view databaseName, String& path) {
  if (getPath_.Call != nullptr) getPath_.Call(getPath_.UserData, databaseName, path);
}

void TDataSession::DoGetRights(std::string_view databaseName, std::uint8_t& rights) {
  if (getRights_.Call != nullptr) getRights_.Call(getRights_.UserData, databaseName, rights);
}

// Unlike in DoTrace, an exception passes through to the caller, and it is the one way the callback
// can refuse.
void TDataSession::DoCheckRights(TDataDirectory& directory, std::uint8_t right) {
  if (checkRights_.Call != nullptr) checkRights_.Call(checkRights_.UserData, directory, right);
}

template <class Function>
void TDataSession::CheckCallback(Callback<Function>& callback, std::uintptr_t value) {
  if (callback.Call != nullptr) callback.UserData = value;
}

// Each callback is listed by hand, so a newly added one needs its line here. One that is not
// installed keeps its user data.
void TDataSession::CheckCallbacks(std::uintptr_t value) {
  CheckCallback(login_, value);
  CheckCallback(trace_, value);
  CheckCallback(getProcessID_, value);
  CheckCallback(getPath_, value);
  CheckCallback(getRights_, value);
  CheckCallback(checkRights_, value);
  for (const auto& directory : directories_) directory->CheckCallbacks(value);
}

} // namespace novrix
