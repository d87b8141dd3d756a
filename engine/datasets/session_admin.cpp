// Remote administration of the server a session is logged in to: each call forwards to the engine session's
// administration requests (engine/core/remote_admin.h) inside the session lock; a local session sends nothing and
// answers as the engine answers for one (nothing to list, zeros, empty texts).
#include "engine/datasets/session.h"

#include "engine/core/remote_admin.h"

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"

namespace novrix {

namespace {

// Database rights use bits 0 to 6 of one byte, so bit 7 is never set on sending and is ignored on
// reading. The byte has room for eight rights at most.
constexpr int kRightCount = 7;

// Appends without clearing, so a caller that wants only the new names clears the list first.
void AddAll(const std::vector<String>& names, qv::TStrings& list) {
  for (const String& name : names) list.Add(name);
}

} // namespace

// The ordinal of each right is its bit position, so the order of the enumeration is part of what
// the server receives: reordering it would silently change the meaning of the byte. A set holding
// ordinals 0 and 2 gives 1 | 4 = 5.
std::uint8_t RightsToByte(TNOVRIXDatabaseRights rights) {
  std::uint8_t byte = 0;
  for (int right = 0; right < kRightCount; ++right) {
    if (rights.Contains(static_cast<TNOVRIXDatabaseRight>(right))) byte |= static_cast<std::uint8_t>(1u << right);
  }
  return byte;
}

// The inverse of RightsToByte: 5 gives back ordinals 0 and 2. A byte of 133 (128 + 4 + 1) gives
// the same set, because bit 7 is not looked at.
TNOVRIXDatabaseRights ByteToRights(std::uint8_t rights) {
  TNOVRIXDatabaseRights set;
  for (int right = 0; right < kRightCount; ++right) {
    if ((rights >> right) & 1u) set.Include(static_cast<TNOVRIXDatabaseRight>(right));
  }
  return set;
}

// The gate that each administration call passes: without a handle, or with a local one, the result
// is empty and the caller falls back to its default. It takes no lock itself, so the methods here
// take the session lock first and keep the returned object only while they hold it.
std::optional<TRemoteAdministration> TNOVRIXSession::RemoteAdmin() const {
  if (handle_ == nullptr || !handle_->IsRemote()) return std::nullopt;
  return TRemoteAdministration(handle_->Client());
}

// --- Users --------------------------------------------------------------------------------------------------------

void TNOVRIXSession::GetRemoteUserNames(qv::TStrings& list) {
  TSessionLock lock(*this);
  // Cleared before the request, so a local session ends with an empty list and a request that
  // throws leaves no stale names behind.
  list.Clear();
  std::vector<String> names;
  if (auto admin = RemoteAdmin()) admin->GetRemoteUserNames(names);
  // The caller's list is filled only after the request has returned in full, never with part of an
  // answer.
  AddAll(names, list);
}

// The output arguments go straight to the request. For a local session they keep the values the
// caller passed in, so a caller that may be local sets them beforehand.
void TNOVRIXSession::GetRemoteUser(const String& userName, String& firstText, String& secondText, bool& flag) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->GetRemoteUser(userName, firstText, secondText, flag);
}

void TNOVRIXSession::AddRemoteUser(const String& userName, const String& firstText, const String& secondText,
                                   bool flag) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->AddRemoteUser(userName, firstText, secondText, flag);
}

void TNOVRIXSession::ModifyRemoteUser(const String& userName, const String& firstText, const String& secondText,
                                      bool flag) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->ModifyRemoteUser(userName, firstText, secondText, flag);
}

void TNOVRIXSession::ModifyRemoteUserPassword(const String& userName, const String& newPassword) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->ModifyRemoteUserPassword(userName, newPassword);
}

// Like the other changing calls without a result, this returns quietly for a local session; the
// caller can't tell from it that nothing was sent.
void TNOVRIXSession::DeleteRemoteUser(const String& userName) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->DeleteRemoteUser(userName);
}

// Answered from the settings kept in the handle, without a request to the server. The text is
// empty until the session is logged in.
String TNOVRIXSession::GetCurrentRemoteUser() const {
  if (handle_ == nullptr || !handle_->GetLoggedIn()) return {};
  return handle_->RemoteSettings.RemoteUser;
}

// --- Databases ----------------------------------------------------------------------------------------------------

void TNOVRIXSession::GetRemoteDatabaseNames(qv::TStrings& list) {
  TSessionLock lock(*this);
  list.Clear();
  std::vector<String> names;
  if (auto admin = RemoteAdmin()) admin->GetRemoteDatabaseNames(names);
  AddAll(names, list);
}

void TNOVRIXSession::GetRemoteDatabase(const String& databaseName, String& firstText, String& secondText) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->GetRemoteDatabase(databaseName, firstText, secondText);
}

void TNOVRIXSession::AddRemoteDatabase(const String& databaseName, const String& firstText,
                                       const String& secondText) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->AddRemoteDatabase(databaseName, firstText, secondText);
}

void TNOVRIXSession::ModifyRemoteDatabase(const String& databaseName, const String& firstText,
                                          const String& secondText) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->ModifyRemoteDatabase(databaseName, firstText, secondText);
}

void TNOVRIXSession::DeleteRemoteDatabase(const String& databaseName) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->DeleteRemoteDatabase(databaseName);
}

void TNOVRIXSession::GetRemoteDatabaseUserNames(const String& databaseName, qv::TStrings& list) {
  TSessionLock lock(*this);
  list.Clear();
  std::vector<String> names;
  if (auto admin = RemoteAdmin()) admin->GetRemoteDatabaseUserNames(databaseName, names);
  AddAll(names, list);
}

void TNOVRIXSession::GetRemoteDatabaseUser(const String& databaseName, const String& userName,
                                           TNOVRIXDatabaseRights& rights) {
  TSessionLock lock(*this);
  // Starting at zero makes the answer for a local session the empty set, so the caller's previous
  // rights are overwritten in either case.
  std::uint8_t byte = 0;
  if (auto admin = RemoteAdmin()) byte = admin->GetRemoteDatabaseUser(databaseName, userName);
  rights = ByteToRights(byte);
}

void TNOVRIXSession::AddRemoteDatabaseUser(const String& databaseName, const String& userName,
                                           TNOVRIXDatabaseRights rights) {
  TSessionLock lock(*this);
  // The rights travel as the single byte built by RightsToByte, with a zero bit for each right
  // left out of the set.
  if (auto admin = RemoteAdmin()) admin->AddRemoteDatabaseUser(databaseName, userName, RightsToByte(rights));
}

void TNOVRIXSession::ModifyRemoteDatabaseUser(const String& databaseName, const String& userName,
                                              TNOVRIXDatabaseRights rights) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->ModifyRemoteDatabaseUser(databaseName, userName, RightsToByte(rights));
}

void TNOVRIXSession::DeleteRemoteDatabaseUser(const String& databaseName, const String& userName) {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->DeleteRemoteDatabaseUser(databaseName, userName);
}

// --- Server -------------------------------------------------------------------------------------------------------

void TNOVRIXSession::GetRemoteConfig(bool& flag, std::array<std::uint16_t, 5>& numbers, String& text,
                                     qv::TStrings& firstList, qv::TStrings& secondList) {
  TSessionLock lock(*this);
  // Both lists are cleared before the test for a remote session, while the flag, the numbers and
  // the text are assigned only after a successful request. A local session or a failed request
  // therefore leaves empty lists beside the caller's old scalar values.
  firstList.Clear();
  secondList.Clear();
  auto admin = RemoteAdmin();
  if (!admin) return;
  TRemoteConfig config;
  admin->GetRemoteConfig(config);
  flag = config.Flag;
  numbers = config.Numbers;
  text = config.Text;
  AddAll(config.FirstList, firstList);
  AddAll(config.SecondList, secondList);
}

void TNOVRIXSession::ModifyRemoteConfig(bool flag, const std::array<std::uint16_t, 5>& numbers, const String& text,
                                        const qv::TStrings& firstList, const qv::TStrings& secondList) {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  if (!admin) return;
  // Aggregate initialization follows the declaration order of TRemoteConfig, so a field inserted
  // there must be inserted here too. The two lists start empty and are filled by index below.
  TRemoteConfig config{flag, numbers, text, {}, {}};
  for (int i = 0; i < firstList.Count(); ++i) config.FirstList.push_back(firstList[i]);
  for (int i = 0; i < secondList.Count(); ++i) config.SecondList.push_back(secondList[i]);
  // The whole configuration is sent in one request, so a caller that wants to change one setting
  // passes the others along with their present values.
  admin->ModifyRemoteConfig(config);
}

void TNOVRIXSession::GetRemoteLog(qv::TStrings& list) {
  TSessionLock lock(*this);
  list.Clear();
  // The log arrives as one text rather than as separate names, which is why it goes through
  // SetText and not AddAll.
  if (auto admin = RemoteAdmin()) list.SetText(admin->GetRemoteLog());
}

void TNOVRIXSession::StartRemoteServer() {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->StartRemoteServer();
}

void TNOVRIXSession::StopRemoteServer() {
  TSessionLock lock(*this);
  if (auto admin = RemoteAdmin()) admin->StopRemoteServer();
}

String TNOVRIXSession::GetRemoteEngineVersion() {
  TSessionLock lock(*this);
  // The administration object serves only as a test here. Passing it also proves that the handle
  // is not null, which the direct use of the handle's client below depends on.
  if (!RemoteAdmin()) return {};
  // The version comes with the connection: a session that has none yet connects first.
  TRemoteClient& client = handle_->Client();
  client.CheckForConnection();
  return client.GetRemoteEngineVersion();
}

qv::TDateTime TNOVRIXSession::GetRemoteDateTime() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  // A local session gives 0, the zero date, which a caller has to treat as "no server" rather than
  // as a real time.
  return admin ? admin->GetRemoteDateTime() : 0;
}

qv::TDateTime TNOVRIXSession::GetRemoteUTCDateTime() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin ? admin->GetRemoteUTCDateTime() : 0;
}

std::int32_t TNOVRIXSession::GetRemoteUpTime() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin ? admin->GetRemoteUpTime() : 0;
}

double TNOVRIXSession::GetRemoteMemoryUsage() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin ? admin->GetRemoteMemoryUsage() : 0;
}

String TNOVRIXSession::GetRemoteServerName() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  // Both branches of the conditional need the same type, so the empty text is spelled as a String;
  // bare braces would not compile here.
  return admin ? admin->GetRemoteServerName() : String();
}

String TNOVRIXSession::GetRemoteMainAddress() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin ? admin->GetRemoteMainAddress() : String();
}

std::int32_t TNOVRIXSession::GetRemoteMainPort() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin ? admin->GetRemoteMainPort() : 0;
}

String TNOVRIXSession::GetRemoteAdminAddress() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin ? admin->GetRemoteAdminAddress() : String();
}

std::int32_t TNOVRIXSession::GetRemoteAdminPort() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin ? admin->GetRemoteAdminPort() : 0;
}

std::int32_t TNOVRIXSession::GetRemoteSessionCount() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin ? admin->GetRemoteSessionCount() : 0;
}

std::int32_t TNOVRIXSession::GetRemoteConnectedSessionCount() {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin ? admin->GetRemoteConnectedSessionCount() : 0;
}

bool TNOVRIXSession::GetRemoteSessionInfo(std::int32_t sessionNumber, std::int32_t& sessionID,
                                          qv::TDateTime& firstTime, qv::TDateTime& secondTime, String& firstText,
                                          String& secondText, TRemoteType& remoteType, String& thirdText) {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  if (!admin) return false;
  TRemoteSessionInfo info;
  // The third text goes in as well as out: the caller's value is placed in the request record
  // before the call, so it must be set to something meaningful, or emptied, beforehand.
  info.ThirdText = thirdText;
  // When the request answers false, the outputs keep their old values and must not be read as
  // session data. A negative number wraps in the cast: -1 is sent as 4294967295.
  if (!admin->GetRemoteSessionInfo(static_cast<std::uint32_t>(sessionNumber), info)) return false;
  // Session IDs are unsigned in the engine and signed here, so a large one shows as negative:
  // 4000000000 becomes -294967296. The casts in DisconnectRemoteSession and RemoveRemoteSession
  // turn it back into the same ID.
  sessionID = static_cast<std::int32_t>(info.ID);
  firstTime = info.FirstTime;
  secondTime = info.SecondTime;
  firstText = info.FirstText;
  secondText = info.SecondText;
  remoteType = info.Flag ? TRemoteType::rtLAN : TRemoteType::rtInternet;
  thirdText = info.ThirdText;
  return true;
}

// Takes the ID that GetRemoteSessionInfo returns, not the session number passed to it. False
// covers both a local session, where the second operand is never evaluated, and a request that
// answered false.
bool TNOVRIXSession::DisconnectRemoteSession(std::int32_t sessionID) {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin && admin->DisconnectRemoteSession(static_cast<std::uint32_t>(sessionID));
}

// Addressed by ID with the same conversion and the same two meanings of false as
// DisconnectRemoteSession.
bool TNOVRIXSession::RemoveRemoteSession(std::int32_t sessionID) {
  TSessionLock lock(*this);
  auto admin = RemoteAdmin();
  return admin && admin->RemoveRemoteSession(static_cast<std::uint32_t>(sessionID));
}

} // namespace novrix
