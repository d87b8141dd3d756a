// The server's session requests: connection and reconnection parameters, login and logout, session parameters,
// table passwords, and the directory requests that need no cursor.
#include <array>
#include <mutex>

#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "tools/remoteserver/server_requests.h"

namespace novrix::testserver {

namespace {

// Starts a new session for the connection. Items must be read in the order the client wrote them,
// so even the text that is not used has to be taken from the reader.
void ConnectParams(TServerCall& call) {
  const auto version = call.Items.Value<std::int64_t>();
  const bool lan = call.Items.Flag();
  call.Items.Text();
  TServerSession& session = call.Server.NewSession();
  session.LAN = lan;
  // Keeps the major and minor numbers and drops the last two digits: 30912 gives 30912 / 10000 = 3
  // and 912 / 100 = 9, so "3.9".
  session.Client = std::to_string(version / 10000) + "." + std::to_string(version % 10000 / 100);
  session.Started = qv::GetClock().Now();
  // `Session` is a reference to the connection's own pointer, so this assignment is what lets the
  // requests that follow find the session.
  call.Session = &session;
  call.Reply.Value<std::uint32_t>(session.ID);
  // The reply has this second item only when the server was started with a version option;
  // otherwise the session ID stands alone.
  if (call.Server.Options().Version) call.Reply.Value<std::int64_t>(*call.Server.Options().Version);
}

// Attaches the connection to an existing session, which keeps its login state and open handles. An
// unknown ID, a different LAN flag and a removed session all get the same error, and `Session`
// stays unchanged then.
void Reconnect(TServerCall& call) {
  call.Items.Value<std::int64_t>();
  TServerSession* session = call.Server.FindSession(call.Items.Value<std::uint32_t>());
  const bool lan = call.Items.Flag();
  if (session == nullptr || session->LAN != lan || session->Removed) throw TServerError(NOVRIX_REMOTEUNKNOWN, "no such session");
  call.Session = session;
}

// An unknown user and a wrong password give the same answer, and the session changes only after
// both checks pass.
void Login(TServerCall& call) {
  TServerSession& session = call.NeedSession();
  const std::string user = call.Items.Text();
  const std::string password = call.Items.Text();
  const auto found = call.Server.Users.find(user);
  if (found == call.Server.Users.end() || found->second.Password != password) {
    throw TServerError(NOVRIX_REMOTEINVLOGIN, "");
  }
  session.LoggedIn = true;
  session.User = user;
}

// Accepted without a session too. Only the flag is cleared; the session, its user name and its
// directories remain.
void Logout(TServerCall& call) {
  if (call.Session != nullptr) call.Session->LoggedIn = false;
}

// Applies the items one by one as they are read, so the order of the calls is the order of the
// items on the wire.
void SessionParams(TServerCall& call) {
  TDataSession& engine = *call.NeedSession().Engine;
  engine.SetForceBufferFlush(call.Items.Flag());
  engine.SetStrictChangeDetection(call.Items.Flag());
  engine.SetLockRetries(call.Items.Value<std::uint8_t>());
  engine.SetLockWait(call.Items.Value<std::uint16_t>());
  const std::int64_t version = call.Server.Options().Version.value_or(30300);
  // The lock protocol item is read only from version 30400 on. Without a version option 30300
  // applies and the next item is already the progress value. Only the lowest bit counts, so 3
  // selects protocol 1.
  if (version >= 30400) engine.SetLockProtocol(static_cast<TLockProtocol>(call.Items.Value<std::uint8_t>() & 1));
  engine.SetProgress(call.Items.Value<std::uint16_t>());
}

void AddPassword(TServerCall& call) { call.NeedSession().Engine->AddPassword(call.Items.Text()); }
void DeletePassword(TServerCall& call) { call.NeedSession().Engine->DeletePassword(call.Items.Text()); }
void DeleteAllPasswords(TServerCall& call) { call.NeedSession().Engine->DeleteAllPasswords(); }

void OpenDirectory(TServerCall& call) {
  TServerSession& session = call.NeedSession();
  std::string name = call.Items.Text();
  // Statement results that are not live are opened by the client under this name; they are reached by their
  // cursor handles alone, so the session's in-memory directory stands for it.
  if (name == "Remote_Query") name = "Memory";
  std::string path;
  // "Memory" has no folder and opens with an empty path; another name must be among the served
  // databases, or the request fails before a directory is opened or a handle used.
  if (name != "Memory") {
    std::lock_guard lock(call.Server.Mutex());
    const auto found = call.Server.Databases.find(name);
    if (found == call.Server.Databases.end()) throw TServerError(NOVRIX_REMOTENODB, name, 1);
    path = found->second.First;
  }
  TDataDirectory& directory = session.Engine->OpenDataDirectory(name, path, false);
  // The counter also numbers statements and their results, so a handle of one kind never equals
  // one of another within the session.
  const std::uint32_t handle = session.NextHandle++;
  session.Directories[handle] = &directory;
  call.Reply.Value<std::uint32_t>(handle);
}

// The map holds plain pointers, so the entry must go once the engine has closed the directory. An
// unknown handle raises an error before anything is closed.
void CloseDirectory(TServerCall& call) {
  const auto handle = call.Items.Value<std::uint32_t>();
  TDataDirectory& directory = call.Directory(handle);
  call.Session->Engine->CloseDataDirectory(&directory, false);
  call.Session->Directories.erase(handle);
}

void TableNames(TServerCall& call) {
  std::vector<String> names;
  call.Directory(call.Items.Value<std::uint32_t>()).ListTableNames(names);
  call.Reply.TextList(names);
}

void TableExists(TServerCall& call) {
  TDataDirectory& directory = call.Directory(call.Items.Value<std::uint32_t>());
  const std::string name = call.Items.Text();
  call.Reply.Flag(directory.DataTableExists(name, call.Items.Flag()));
}

void StartTransaction(TServerCall& call) {
  call.Directory(call.Items.Value<std::uint32_t>()).StartTransaction(false);
}

void CommitTransaction(TServerCall& call) {
  TDataDirectory& directory = call.Directory(call.Items.Value<std::uint32_t>());
  // Read into a variable first because C++ does not fix the order in which arguments are
  // evaluated; two reads within the call could swap the flags.
  const bool adjust = call.Items.Flag();
  directory.CommitTransaction(adjust, call.Items.Flag(), false);
}

void RollbackTransaction(TServerCall& call) {
  call.Directory(call.Items.Value<std::uint32_t>()).RollbackTransaction(false);
}

constexpr std::array kRequests = {
    TRequestEntry{82, ConnectParams},     TRequestEntry{0, Reconnect},
    TRequestEntry{1, Login},              TRequestEntry{2, Logout},
    TRequestEntry{3, SessionParams},      TRequestEntry{7, AddPassword},
    TRequestEntry{8, DeletePassword},     TRequestEntry{9, DeleteAllPasswords},
    TRequestEntry{5, OpenDirectory},      TRequestEntry{6, CloseDirectory},
    TRequestEntry{4, TableNames},         TRequestEntry{46, TableExists},
    TRequestEntry{11, StartTransaction},  TRequestEntry{12, CommitTransaction},
    TRequestEntry{13, RollbackTransaction},
};

} // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const TRequestEntry> SessionRequests() { return kRequests; }

} // namespace novrix::testserver
