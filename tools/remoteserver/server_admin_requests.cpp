// The server's administration requests, on the server's in-memory state: users, databases and rights, the
// configuration and log, the server's run state, clock and addresses, and its sessions.
#include <array>

#include "engine/errors/error_codes.h"
#include "tools/remoteserver/server_requests.h"

namespace novrix::testserver {

namespace {

// Versions are compared as whole numbers, 31100 being 3.11. The two limits decide which reply
// items or requests a server of the configured version knows.
constexpr std::int64_t kVersionSessionText = 30800;
constexpr std::int64_t kVersionServerName = 31100;
// A fixed figure, so the memory request has the same reply on each run.
constexpr double kMemoryUsage = 1572864.0;

// The version the server plays. Without a configured one it is 30300, below both limits above, so
// the session text is left out and the name and address requests are refused.
std::int64_t Version(const TServerCall& call) { return call.Server.Options().Version.value_or(30300); }

// Looks up without creating: operator[] on the map would add an empty user for a mistyped name.
// The error carries the name that was not found, and the result refers to the stored user, so
// changes through it stay.
TTestServer::TUser& FindUser(const TServerCall& call, const std::string& name) {
  const auto found = call.Server.Users.find(name);
  if (found == call.Server.Users.end()) throw TServerError(NOVRIX_REMOTENOUSER, name, 0);
  return found->second;
}

// The same lookup for databases, with their own error code.
TTestServer::TDatabase& FindDatabase(const TServerCall& call, const std::string& name) {
  const auto found = call.Server.Databases.find(name);
  if (found == call.Server.Databases.end()) throw TServerError(NOVRIX_REMOTENODB, name, 1);
  return found->second;
}

// Collects the keys in the map's own iteration order. It serves the users, the databases and the
// rights of one database alike.
template <class Map>
std::vector<std::string> Names(const Map& map) {
  std::vector<std::string> names;
  for (const auto& [name, value] : map) names.push_back(name);
  return names;
}

// --- Users ----------------------------------------------------------------------------------------------------------

void UserNames(TServerCall& call) { call.Reply.TextList(Names(call.Server.Users)); }

// Replies with the three fields in the order in which ReadUser takes them. The password is not
// part of the reply.
void GetUser(TServerCall& call) {
  const TTestServer::TUser& user = FindUser(call, call.Items.Text());
  call.Reply.Text(user.First).Text(user.Second).Flag(user.Flag);
}

// Items are read one after another, so the order of these lines is the order on the wire. Password
// is left alone: ModifyUserPassword is the handler that sets it.
void ReadUser(TServerCall& call, TTestServer::TUser& user) {
  user.First = call.Items.Text();
  user.Second = call.Items.Text();
  user.Flag = call.Items.Flag();
}

void AddUser(TServerCall& call) {
  const std::string name = call.Items.Text();
  // The test must come before Users[name], which creates the entry and would make a duplicate look
  // like a new user.
  if (call.Server.Users.contains(name)) throw TServerError(NOVRIX_REMOTEDUPUSER, name, 0);
  ReadUser(call, call.Server.Users[name]);
}

// The name is the first item and is consumed by FindUser before ReadUser takes the fields, so an
// unknown name throws before anything changes.
void ModifyUser(TServerCall& call) { ReadUser(call, FindUser(call, call.Items.Text())); }

void ModifyUserPassword(TServerCall& call) {
  TTestServer::TUser& user = FindUser(call, call.Items.Text());
  user.Password = call.Items.Text();
}

void DeleteUser(TServerCall& call) {
  const std::string name = call.Items.Text();
  // Called for its exception: erase on a missing name would do nothing and the request would seem
  // to succeed.
  FindUser(call, name);
  call.Server.Users.erase(name);
}

// --- Databases ------------------------------------------------------------------------------------------------------

void DatabaseNames(TServerCall& call) { call.Reply.TextList(Names(call.Server.Databases)); }

void GetDatabase(TServerCall& call) {
  const TTestServer::TDatabase& database = FindDatabase(call, call.Items.Text());
  call.Reply.Text(database.First).Text(database.Second);
}

void AddDatabase(TServerCall& call) {
  const std::string name = call.Items.Text();
  // Tested before operator[] below creates the entry, as in AddUser.
  if (call.Server.Databases.contains(name)) throw TServerError(NOVRIX_REMOTEDUPDB, name, 1);
  TTestServer::TDatabase& database = call.Server.Databases[name];
  database.First = call.Items.Text();
  database.Second = call.Items.Text();
}

void ModifyDatabase(TServerCall& call) {
  TTestServer::TDatabase& database = FindDatabase(call, call.Items.Text());
  database.First = call.Items.Text();
  database.Second = call.Items.Text();
}

void DeleteDatabase(TServerCall& call) {
  const std::string name = call.Items.Text();
  // Raises the error for an unknown name, which erase would pass over in silence.
  FindDatabase(call, name);
  call.Server.Databases.erase(name);
}

// The rights entry of a database user; `create` makes it (0x2C22 when it exists), else 0x2C21 when it is missing.
std::uint8_t& Rights(TServerCall& call, bool create) {
  // Reads the database name and then the user name, so a caller finds the rights value as the next
  // item.
  TTestServer::TDatabase& database = FindDatabase(call, call.Items.Text());
  const std::string user = call.Items.Text();
  // The user must exist on the server too, not just in the database's rights.
  FindUser(call, user);
  // One comparison covers both errors: create with an entry present is true == true, a duplicate;
  // no create with none present is false == false, a missing entry.
  if (create == database.Rights.contains(user)) {
    throw TServerError(create ? NOVRIX_REMOTEDUPDBUSER : NOVRIX_REMOTENODBUSER, user, 0);
  }
  // For a new entry operator[] inserts a zero, which the caller then overwrites; otherwise it
  // finds the existing one.
  return database.Rights[user];
}

void AddDatabaseUser(TServerCall& call) {
  std::uint8_t& rights = Rights(call, true);
  // The value is read after Rights has consumed both names; the reference writes straight into the
  // database's map.
  rights = call.Items.Value<std::uint8_t>();
}

void ModifyDatabaseUser(TServerCall& call) {
  std::uint8_t& rights = Rights(call, false);
  rights = call.Items.Value<std::uint8_t>();
}

void DeleteDatabaseUser(TServerCall& call) {
  TTestServer::TDatabase& database = FindDatabase(call, call.Items.Text());
  const std::string user = call.Items.Text();
  // Goes by the count erase returns instead of calling Rights, so the user need not exist on the
  // server any more for the entry to be removed.
  if (database.Rights.erase(user) == 0) throw TServerError(NOVRIX_REMOTENODBUSER, user, 0);
}

void GetDatabaseUser(TServerCall& call) { call.Reply.Value<std::uint8_t>(Rights(call, false)); }

void DatabaseUserNames(TServerCall& call) {
  call.Reply.TextList(Names(FindDatabase(call, call.Items.Text()).Rights));
}

// --- Server ---------------------------------------------------------------------------------------------------------

void GetConfig(TServerCall& call) {
  const TTestServer::TConfig& config = call.Server.Config;
  // The items go out in the order in which ModifyConfig reads them: flag, numbers, text and the
  // two lists.
  call.Reply.Flag(config.Flag);
  for (std::uint16_t number : config.Numbers) call.Reply.Value(number);
  call.Reply.Text(config.Text).TextList(config.First).TextList(config.Second);
}

void ModifyConfig(TServerCall& call) {
  // Filled as a local copy and assigned at the end, so an item that is missing or malformed throws
  // before the server's configuration changes.
  TTestServer::TConfig config;
  config.Flag = call.Items.Flag();
  for (std::uint16_t& number : config.Numbers) number = call.Items.Value<std::uint16_t>();
  config.Text = call.Items.Text();
  config.First = call.Items.TextList();
  config.Second = call.Items.TextList();
  call.Server.Config = config;
}

void GetLog(TServerCall& call) {
  std::string text;
  // Each line ends in a line feed, the last one too: "a" and "bc" give a size of 5 and the bytes
  // "a\nbc\n". An empty log gives size 0 and an empty item.
  for (const std::string& line : call.Server.Log) text += line + "\n";
  call.Reply.Value<std::uint32_t>(static_cast<std::uint32_t>(text.size()));
  call.Reply.Add({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void StartServer(TServerCall& call) { call.Server.Running = true; }
void StopServer(TServerCall& call) { call.Server.Running = false; }
void DateTime(TServerCall& call) { call.Reply.Value<double>(qv::GetClock().Now()); }
void MemoryUsage(TServerCall& call) { call.Reply.Value<double>(kMemoryUsage); }

// Whole seconds since the start, rounded down: 2999 ms gives 2. It uses the monotonic clock, so
// setting the wall clock does not disturb it.
void UpTime(TServerCall& call) {
  call.Reply.Value<std::uint32_t>(
      static_cast<std::uint32_t>((qv::GetClock().MonotonicMs() - call.Server.StartedMs) / 1000));
}

void Port(TServerCall& call) { call.Reply.Value<std::uint32_t>(call.Server.Port()); }

// The name and addresses are known to servers of version 3.11 and later only.
void Named(TServerCall& call, std::string_view text) {
  // An older server answers as it would to a request code it does not know.
  if (Version(call) < kVersionServerName) throw TServerError(NOVRIX_REMOTEINVREQUEST, "unknown request");
  call.Reply.Text(text);
}

void ServerName(TServerCall& call) { Named(call, "NOVRIX test server"); }
void Address(TServerCall& call) { Named(call, "127.0.0.1"); }

// --- Sessions -------------------------------------------------------------------------------------------------------

void SessionCount(TServerCall& call) {
  // Counts sessions that have not logged in as well; ConnectedSessionCount leaves those out.
  call.Reply.Value<std::uint32_t>(static_cast<std::uint32_t>(call.Server.Sessions().size()));
}

void ConnectedSessionCount(TServerCall& call) {
  std::uint32_t count = 0;
  for (const TServerSession* session : call.Server.Sessions()) count += session->LoggedIn ? 1 : 0;
  call.Reply.Value<std::uint32_t>(count);
}

// The request carries a position in the session list, not an ID. With two sessions, 0 and 1 are
// answered in full and 2 gets a false flag alone.
void SessionInfo(TServerCall& call) {
  const auto number = call.Items.Value<std::uint32_t>();
  const std::vector<TServerSession*> sessions = call.Server.Sessions();
  call.Reply.Flag(number < sessions.size());
  if (number >= sessions.size()) return;
  const TServerSession& session = *sessions[number];
  // The ID sent here is what DisconnectSession and RemoveSession take. The server's present time
  // goes beside the start time, so both come from the same clock.
  call.Reply.Value<std::uint32_t>(session.ID).Value<double>(session.Started).Value<double>(qv::GetClock().Now());
  call.Reply.Text(session.User).Text(session.Client).Flag(session.LAN);
  if (Version(call) >= kVersionSessionText) call.Reply.Text(session.LoggedIn ? "logged in" : "not logged in");
}

void DisconnectSession(TServerCall& call) {
  const auto id = call.Items.Value<std::uint32_t>();
  // A session cannot disconnect itself: its own ID gives false, and the && then skips the call.
  call.Reply.Flag(id != call.NeedSession().ID && call.Server.DisconnectSession(id));
}

void RemoveSession(TServerCall& call) {
  const auto id = call.Items.Value<std::uint32_t>();
  TServerSession* session = call.Server.FindSession(id);
  // Refuses an unknown ID, the caller's own session and one removed before, so a second request
  // for the same ID answers false.
  const bool removable = session != nullptr && session != &call.NeedSession() && !session->Removed;
  if (removable) {
    session->Removed = true;
    call.Server.DisconnectSession(id);
  }
  call.Reply.Flag(removable);
}

// Pairs each request code with its handler. DateTime, Address and Port stand under two codes each.
constexpr std::array kRequests = {
    TRequestEntry{87, UserNames},          TRequestEntry{91, GetUser},
    TRequestEntry{88, AddUser},            TRequestEntry{89, ModifyUser},
    TRequestEntry{119, ModifyUserPassword}, TRequestEntry{90, DeleteUser},
    TRequestEntry{10, DatabaseNames},      TRequestEntry{95, GetDatabase},
    TRequestEntry{92, AddDatabase},        TRequestEntry{93, ModifyDatabase},
    TRequestEntry{94, DeleteDatabase},     TRequestEntry{97, AddDatabaseUser},
    TRequestEntry{98, ModifyDatabaseUser}, TRequestEntry{99, DeleteDatabaseUser},
    TRequestEntry{100, GetDatabaseUser},   TRequestEntry{96, DatabaseUserNames},
    TRequestEntry{102, GetConfig},         TRequestEntry{101, ModifyConfig},
    TRequestEntry{103, GetLog},            TRequestEntry{104, StartServer},
    TRequestEntry{105, StopServer},        TRequestEntry{117, DateTime},
    TRequestEntry{118, DateTime},          TRequestEntry{106, UpTime},
    TRequestEntry{107, MemoryUsage},       TRequestEntry{127, ServerName},
    TRequestEntry{125, Address},           TRequestEntry{108, Port},
    TRequestEntry{126, Address},           TRequestEntry{109, Port},
    TRequestEntry{110, SessionCount},      TRequestEntry{111, ConnectedSessionCount},
    TRequestEntry{112, SessionInfo},       TRequestEntry{113, DisconnectSession},
    TRequestEntry{114, RemoveSession},
};

} // namespace

// The span views an array with static storage, so it stays valid for the whole run.
std::span<const TRequestEntry> AdminRequests() { return kRequests; }

} // namespace novrix::testserver
