// Remote administration of the server a session is logged in to. Every request runs inside the session lock; a
// local session answers as the engine answers for one (nothing to list, zeros, empty texts).
#include "engine/datasets/session.h"

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"

namespace novrix {

namespace {

constexpr int kRightCount = 7;

String Cut255(const String& text) { return text.substr(0, 255); }

} // namespace

std::uint8_t RightsToByte(TNOVRIXDatabaseRights rights) {
  std::uint8_t byte = 0;
  for (int right = 0; right < kRightCount; ++right) {
    if (rights.Contains(static_cast<TNOVRIXDatabaseRight>(right))) byte |= static_cast<std::uint8_t>(1u << right);
  }
  return byte;
}

TNOVRIXDatabaseRights ByteToRights(std::uint8_t rights) {
  TNOVRIXDatabaseRights set;
  for (int right = 0; right < kRightCount; ++right) {
    if ((rights >> right) & 1u) set.Include(static_cast<TNOVRIXDatabaseRight>(right));
  }
  return set;
}

void TNOVRIXSession::RemoteRequest() const {
  if (handle_ == nullptr || !handle_->IsRemote()) return;
  // The requests go through the engine's remote client; without it the session has no server to ask.
  handle_->Remote();
  RaiseError(NOVRIX_REMOTECONNECT, Cut255(remote_.RemoteHost), Cut255(remote_.RemoteUser), "", "", "", "",
             "Remote administration is not available");
}

// --- Users --------------------------------------------------------------------------------------------------------

void TNOVRIXSession::GetRemoteUserNames(qv::TStrings& list) {
  TSessionLock lock(*this);
  list.Clear();
  RemoteRequest();
}

void TNOVRIXSession::GetRemoteUser(const String&, String&, String&, bool&) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::AddRemoteUser(const String&, const String&, const String&, bool) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::ModifyRemoteUser(const String&, const String&, const String&, bool) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::ModifyRemoteUserPassword(const String&, const String&) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::DeleteRemoteUser(const String&) {
  TSessionLock lock(*this);
  RemoteRequest();
}

String TNOVRIXSession::GetCurrentRemoteUser() const {
  if (handle_ == nullptr || !handle_->GetLoggedIn()) return {};
  return handle_->RemoteSettings.RemoteUser;
}

// --- Databases ----------------------------------------------------------------------------------------------------

void TNOVRIXSession::GetRemoteDatabaseNames(qv::TStrings& list) {
  TSessionLock lock(*this);
  list.Clear();
  RemoteRequest();
}

void TNOVRIXSession::GetRemoteDatabase(const String&, String&, String&) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::AddRemoteDatabase(const String&, const String&, const String&) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::ModifyRemoteDatabase(const String&, const String&, const String&) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::DeleteRemoteDatabase(const String&) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::GetRemoteDatabaseUserNames(const String&, qv::TStrings& list) {
  TSessionLock lock(*this);
  list.Clear();
  RemoteRequest();
}

void TNOVRIXSession::GetRemoteDatabaseUser(const String&, const String&, TNOVRIXDatabaseRights& rights) {
  TSessionLock lock(*this);
  const std::uint8_t byte = 0;
  RemoteRequest();
  rights = ByteToRights(byte);
}

void TNOVRIXSession::AddRemoteDatabaseUser(const String&, const String&, TNOVRIXDatabaseRights) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::ModifyRemoteDatabaseUser(const String&, const String&, TNOVRIXDatabaseRights) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::DeleteRemoteDatabaseUser(const String&, const String&) {
  TSessionLock lock(*this);
  RemoteRequest();
}

// --- Server -------------------------------------------------------------------------------------------------------

void TNOVRIXSession::GetRemoteConfig(bool&, std::array<std::uint16_t, 5>&, String&, qv::TStrings& firstList,
                                     qv::TStrings& secondList) {
  TSessionLock lock(*this);
  firstList.Clear();
  secondList.Clear();
  RemoteRequest();
}

void TNOVRIXSession::ModifyRemoteConfig(bool, const std::array<std::uint16_t, 5>&, const String&, const qv::TStrings&,
                                        const qv::TStrings&) {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::GetRemoteLog(qv::TStrings& list) {
  TSessionLock lock(*this);
  list.Clear();
  RemoteRequest();
}

void TNOVRIXSession::StartRemoteServer() {
  TSessionLock lock(*this);
  RemoteRequest();
}

void TNOVRIXSession::StopRemoteServer() {
  TSessionLock lock(*this);
  RemoteRequest();
}

String TNOVRIXSession::GetRemoteEngineVersion() {
  TSessionLock lock(*this);
  RemoteRequest();
  return {};
}

qv::TDateTime TNOVRIXSession::GetRemoteDateTime() {
  TSessionLock lock(*this);
  RemoteRequest();
  return 0;
}

qv::TDateTime TNOVRIXSession::GetRemoteUTCDateTime() {
  TSessionLock lock(*this);
  RemoteRequest();
  return 0;
}

std::int32_t TNOVRIXSession::GetRemoteUpTime() {
  TSessionLock lock(*this);
  RemoteRequest();
  return 0;
}

double TNOVRIXSession::GetRemoteMemoryUsage() {
  TSessionLock lock(*this);
  RemoteRequest();
  return 0;
}

String TNOVRIXSession::GetRemoteServerName() {
  TSessionLock lock(*this);
  RemoteRequest();
  return {};
}

String TNOVRIXSession::GetRemoteMainAddress() {
  TSessionLock lock(*this);
  RemoteRequest();
  return {};
}

std::int32_t TNOVRIXSession::GetRemoteMainPort() {
  TSessionLock lock(*this);
  RemoteRequest();
  return 0;
}

String TNOVRIXSession::GetRemoteAdminAddress() {
  TSessionLock lock(*this);
  RemoteRequest();
  return {};
}

std::int32_t TNOVRIXSession::GetRemoteAdminPort() {
  TSessionLock lock(*this);
  RemoteRequest();
  return 0;
}

std::int32_t TNOVRIXSession::GetRemoteSessionCount() {
  TSessionLock lock(*this);
  RemoteRequest();
  return 0;
}

std::int32_t TNOVRIXSession::GetRemoteConnectedSessionCount() {
  TSessionLock lock(*this);
  RemoteRequest();
  return 0;
}

bool TNOVRIXSession::GetRemoteSessionInfo(std::int32_t, std::int32_t&, qv::TDateTime&, qv::TDateTime&, String&,
                                          String&, TRemoteType&, String&) {
  TSessionLock lock(*this);
  RemoteRequest();
  return false;
}

bool TNOVRIXSession::DisconnectRemoteSession(std::int32_t) {
  TSessionLock lock(*this);
  RemoteRequest();
  return false;
}

bool TNOVRIXSession::RemoveRemoteSession(std::int32_t) {
  TSessionLock lock(*this);
  RemoteRequest();
  return false;
}

} // namespace novrix
