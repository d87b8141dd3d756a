// enginetrace: remote sessions against in-process test servers, their connection, login and administration.
#include <charconv>
#include <functional>
#include <sstream>

#include "engine/core/engine_start.h"
#include "engine/core/remote_admin.h"
#include "engine/core/remote_client.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "tools/enginetrace/engine_trace.h"
#include "tools/enginetrace/engine_trace_args.h"

namespace novrix {

namespace {

using TArgs = std::vector<std::string>;
using testserver::TTestServer;

// For an unsigned type from_chars takes no sign and no leading space, and it reports a number too
// large for 32 bits as an error, so "-1", "12x" and "4294967296" all end in the same failure. The
// end test is what catches "12x".
std::uint32_t Unsigned(const std::string& text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) ScriptFail("not a number: " + text);
  return value;
}

// The index counts the words of the whole line. In an administration command 0 is the command, 1
// the session, 2 the call and 3 its first argument. The result refers into the caller's list and
// lives no longer than it.
const std::string& Arg(const TArgs& words, std::size_t index) {
  if (index >= words.size()) ScriptFail("'" + words[1] + "' needs more arguments");
  return words[index];
}

std::vector<String> Split(const std::string& list) {
  std::vector<String> entries;
  std::istringstream in(list);
  // getline returns an empty entry between two commas but none after the last one: "a,,b" gives
  // three entries, "a," only one, and an empty text none at all.
  for (std::string entry; std::getline(in, entry, ',');) entries.push_back(entry);
  return entries;
}

std::string Listed(const std::vector<String>& names) {
  std::string text;
  for (const String& name : names) text += " " + TEngineTrace::Quote(name);
  return text;
}

// Fifteen significant digits are as many as a double keeps for sure, so a value such as 0.1 prints
// as "0.1" without the noise of its last binary digits.
std::string Real(double value) {
  std::ostringstream text;
  text.precision(15);
  text << value;
  return text.str();
}

// Runs one administration call: words[3] and on are its arguments; returns what follows "ok".
using TAdminCall = std::function<std::string(TRemoteAdministration&, TRemoteClient&, const TArgs&)>;

std::string Flag(bool value) { return value ? " 1" : " 0"; }

// The text with the test server's port (an ephemeral one, different in every run) shown as PORT.
std::string WithoutPort(std::string text, std::uint16_t port) {
  const std::string number = std::to_string(port);
  // Each round searches from the start, and the loop ends because the replacement contains no
  // digit. The digits are replaced wherever they stand, also within a longer number: with port
  // 5000, "150001" becomes "1PORT1".
  for (std::size_t at; (at = text.find(number)) != std::string::npos;) text.replace(at, number.size(), "PORT");
  return text;
}

const std::map<std::string, TAdminCall>& AdminCalls() {
  // Built at the first call and kept for the rest of the run, so iterators from separate calls of
  // AdminCalls belong to the same map; AdminCommand relies on that when it compares find() with
  // end(). Each entry returns either an empty text or one that starts with a space, since it is
  // printed straight after "ok".
  static const std::map<std::string, TAdminCall> calls = {
      {"GetUserNames",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         std::vector<String> names;
         admin.GetRemoteUserNames(names);
         return Listed(names);
       }},
      {"GetUser",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         String first, second;
         bool flag = false;
         admin.GetRemoteUser(Arg(w, 3), first, second, flag);
         return " " + TEngineTrace::Quote(first) + " " + TEngineTrace::Quote(second) + Flag(flag);
       }},
      {"AddUser",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         // The arguments are all evaluated before AddRemoteUser is entered, so a missing word or a
         // bad number ends the command before the call is made. The same holds for the other calls
         // that take values.
         admin.AddRemoteUser(Arg(w, 3), Arg(w, 4), Arg(w, 5), Unsigned(Arg(w, 6)) != 0);
         return std::string();
       }},
      {"ModifyUser",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         admin.ModifyRemoteUser(Arg(w, 3), Arg(w, 4), Arg(w, 5), Unsigned(Arg(w, 6)) != 0);
         return std::string();
       }},
      {"ModifyUserPassword",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         admin.ModifyRemoteUserPassword(Arg(w, 3), Arg(w, 4));
         return std::string();
       }},
      {"DeleteUser",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         admin.DeleteRemoteUser(Arg(w, 3));
         return std::string();
       }},
      {"GetDatabaseNames",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         std::vector<String> names;
         admin.GetRemoteDatabaseNames(names);
         return Listed(names);
       }},
      {"GetDatabase",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         String first, second;
         admin.GetRemoteDatabase(Arg(w, 3), first, second);
         return " " + TEngineTrace::Quote(first) + " " + TEngineTrace::Quote(second);
       }},
      {"AddDatabase",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         admin.AddRemoteDatabase(Arg(w, 3), Arg(w, 4), Arg(w, 5));
         return std::string();
       }},
      {"ModifyDatabase",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         admin.ModifyRemoteDatabase(Arg(w, 3), Arg(w, 4), Arg(w, 5));
         return std::string();
       }},
      {"DeleteDatabase",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         admin.DeleteRemoteDatabase(Arg(w, 3));
         return std::string();
       }},
      {"AddDatabaseUser",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         admin.AddRemoteDatabaseUser(Arg(w, 3), Arg(w, 4), static_cast<std::uint8_t>(Unsigned(Arg(w, 5))));
         return std::string();
       }},
      {"ModifyDatabaseUser",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         admin.ModifyRemoteDatabaseUser(Arg(w, 3), Arg(w, 4), static_cast<std::uint8_t>(Unsigned(Arg(w, 5))));
         return std::string();
       }},
      {"DeleteDatabaseUser",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         admin.DeleteRemoteDatabaseUser(Arg(w, 3), Arg(w, 4));
         return std::string();
       }},
      {"GetDatabaseUser",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         return " " + std::to_string(admin.GetRemoteDatabaseUser(Arg(w, 3), Arg(w, 4)));
       }},
      {"GetDatabaseUserNames",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         std::vector<String> names;
         admin.GetRemoteDatabaseUserNames(Arg(w, 3), names);
         return Listed(names);
       }},
      {"GetConfig",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         TRemoteConfig config;
         admin.GetRemoteConfig(config);
         // Order of the answer: flag, numbers, text, first list, "/", second list. Both lists vary
         // in length, and the slash shows where the first one ends.
         std::string text = Flag(config.Flag);
         for (std::uint16_t number : config.Numbers) text += " " + std::to_string(number);
         return text + " " + TEngineTrace::Quote(config.Text) + Listed(config.FirstList) + " /" +
                Listed(config.SecondList);
       }},
      {"ModifyConfig",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         TRemoteConfig config;
         config.Flag = Unsigned(Arg(w, 3)) != 0;
         for (std::size_t i = 0; i < config.Numbers.size(); ++i) {
           // The numbers take words 4 and up, and the text is read from word 9, so the fixed
           // positions fit only while Numbers has five entries, in words 4 to 8. A change to its
           // size means renumbering the words after it.
           config.Numbers[i] = static_cast<std::uint16_t>(Unsigned(Arg(w, 4 + i)));
         }
         config.Text = Arg(w, 9);
         config.FirstList = Split(Arg(w, 10));
         config.SecondList = Split(Arg(w, 11));
         admin.ModifyRemoteConfig(config);
         return std::string();
       }},
      {"GetLog",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + TEngineTrace::Quote(admin.GetRemoteLog());
       }},
      {"StartServer",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         admin.StartRemoteServer();
         return std::string();
       }},
      {"StopServer",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         admin.StopRemoteServer();
         return std::string();
       }},
      {"GetDateTime",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) { return " " + Real(admin.GetRemoteDateTime()); }},
      {"GetUTCDateTime",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + Real(admin.GetRemoteUTCDateTime());
       }},
      {"GetUpTime",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + std::to_string(admin.GetRemoteUpTime());
       }},
      {"GetMemoryUsage",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + Real(admin.GetRemoteMemoryUsage());
       }},
      {"GetServerName",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + TEngineTrace::Quote(admin.GetRemoteServerName());
       }},
      {"GetMainAddress",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + TEngineTrace::Quote(admin.GetRemoteMainAddress());
       }},
      {"GetAdminAddress",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + TEngineTrace::Quote(admin.GetRemoteAdminAddress());
       }},
      {"GetMainPort",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + std::to_string(admin.GetRemoteMainPort());
       }},
      {"GetAdminPort",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + std::to_string(admin.GetRemoteAdminPort());
       }},
      {"GetSessionCount",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + std::to_string(admin.GetRemoteSessionCount());
       }},
      {"GetConnectedSessionCount",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs&) {
         return " " + std::to_string(admin.GetRemoteConnectedSessionCount());
       }},
      {"GetSessionInfo",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         TRemoteSessionInfo info;
         // A false result leaves info unused and prints a plain 0; otherwise a 1 comes first, so a
         // reader can tell from the first value whether the details follow.
         if (!admin.GetRemoteSessionInfo(Unsigned(Arg(w, 3)), info)) return std::string(" 0");
         return " 1 " + std::to_string(info.ID) + " " + Real(info.FirstTime) + " " + Real(info.SecondTime) + " " +
                TEngineTrace::Quote(info.FirstText) + " " + TEngineTrace::Quote(info.SecondText) + Flag(info.Flag) +
                " " + TEngineTrace::Quote(info.ThirdText);
       }},
      {"DisconnectSession",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         return Flag(admin.DisconnectRemoteSession(Unsigned(Arg(w, 3))));
       }},
      {"RemoveSession",
       [](TRemoteAdministration& admin, TRemoteClient&, const TArgs& w) {
         return Flag(admin.RemoveRemoteSession(Unsigned(Arg(w, 3))));
       }},
      {"GetEngineVersion",
       [](TRemoteAdministration&, TRemoteClient& client, const TArgs&) {
         // The one call that asks the client and not the administration object, so the connection
         // is checked here first.
         client.CheckForConnection();
         return " " + TEngineTrace::Quote(client.GetRemoteEngineVersion());
       }},
  };
  return calls;
}

} // namespace

void TEngineTrace::ServerCommand(const TArgs& words) {
  if (words.size() < 2) ScriptFail("'server' needs a name");
  testserver::TServerOptions options;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Has to come before the general "version=" test, which this word would also match: Unsigned
    // would then be given "none" and fail the script.
    if (word == "version=none") {
      options.Version = std::nullopt;
    } else if (word.starts_with("version=")) {
      options.Version = Unsigned(word.substr(8));
    } else if (word.starts_with("fault=")) {
      const std::optional<testserver::TServerFault> fault = testserver::ParseFault(word.substr(6));
      if (!fault) ScriptFail("unknown fault '" + word.substr(6) + "'");
      options.Fault = *fault;
    } else {
      ScriptFail("unknown server option '" + word + "'");
    }
  }
  options.Databases["Data"] = folder_ + "/";
  // Gives a null pointer when the program's clock is not a VirtualClock; when it is one, the
  // server is handed that same clock object.
  options.Clock = dynamic_cast<qv::VirtualClock*>(&qv::GetClock());
  // The new server is built before the entry is assigned. Reusing a name destroys the earlier
  // server, and sessions opened against that one keep its port number, since they copied it.
  servers_[words[1]] = std::make_unique<TTestServer>(std::move(options));
  out_ << "ok\n";
}

void TEngineTrace::RemoteSessionCommand(const TArgs& words) {
  const auto server = servers_.find(Arg(words, 3));
  if (server == servers_.end()) ScriptFail("unknown server '" + words[3] + "'");
  ownedSessions_.push_back(StartDataSession(false));
  TDataSession& session = *ownedSessions_.back();
  // The state lives on the heap because both callbacks keep its address as a number. Moving the
  // unique_ptr into remotes_ below does not change that address, but the entry must stay there as
  // long as the session can still call back.
  auto state = std::make_unique<TRemoteState>();
  state->Trace = this;
  state->Port = server->second->Port();
  session.RemoteSettings.RemotePort = state->Port;
  for (std::size_t i = 4; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "internet") {
      session.SetIsLAN(false);
    } else if (word == "trace") {
      session.RemoteSettings.RemoteTrace = true;
    } else if (word.starts_with("user=")) {
      session.RemoteSettings.RemoteUser = word.substr(5);
    } else if (word.starts_with("password=")) {
      session.RemoteSettings.RemotePassword = word.substr(9);
    } else if (word.starts_with("timeout=")) {
      session.RemoteSettings.ReplyTimeout = Unsigned(word.substr(8));
    } else {
      ScriptFail("unknown session option '" + word + "'");
    }
  }
  session.SetIsRemote(true);
  const auto userData = reinterpret_cast<std::uintptr_t>(state.get());
  // The lambdas capture nothing; all they need comes in through the number, which is turned back
  // into the state.
  session.SetTraceCallback(userData, [](std::uintptr_t data, std::string_view line) {
    auto& remote = *reinterpret_cast<TRemoteState*>(data);
    remote.Trace->out_ << "trace " << Quote(WithoutPort(std::string(line), remote.Port)) << "\n";
  });
  session.SetLoginCallback(userData, [](std::uintptr_t data, String& user, String& password) {
    auto& remote = *reinterpret_cast<TRemoteState*>(data);
    remote.Trace->out_ << "asked login\n";
    // The answer is looked up at the moment of asking, so LoginAnswerCommand can set or withdraw
    // it while the session exists. Without one the callback returns false and leaves user and
    // password untouched. The line above is printed in both cases.
    if (!remote.Login) return false;
    user = remote.Login->first;
    password = remote.Login->second;
    return true;
  });
  // The session gets its name only after the options have been read, so a bad option leaves both
  // maps as they were. They use the same key, because AdminCommand looks up the session in one and
  // its port in the other.
  sessions_[words[1]] = &session;
  remotes_[words[1]] = std::move(state);
  out_ << "ok\n";
}

void TEngineTrace::LoginAnswerCommand(const TArgs& words) {
  const auto remote = remotes_.find(words[1]);
  if (remote == remotes_.end()) ScriptFail("'" + words[1] + "' is no remote session");
  // "decline" is a reserved word in this place and needs no password; anything else is a user name
  // and must be followed by one.
  if (Arg(words, 3) == "decline") {
    remote->second->Login.reset();
  } else {
    remote->second->Login.emplace(words[3], Arg(words, 4));
  }
  out_ << "ok\n";
}

void TEngineTrace::ConnectionCommand(const TArgs& words) {
  TRemoteClient& client = Session(Arg(words, 1)).Client();
  if (words[0] == "connect") {
    client.Connect();
  } else if (words[0] == "logout") {
    client.Logout();
  } else {
    // A login that ends in EAbort is a normal outcome for the trace and gets its own line; other
    // exceptions pass through to the caller.
    try {
      client.Login();
    } catch (const qv::EAbort&) {
      out_ << "aborted\n";
      return;
    }
  }
  out_ << "ok\n";
}

void TEngineTrace::AdminCommand(const TArgs& words) {
  TRemoteClient& client = Session(Arg(words, 1)).Client();
  const auto call = AdminCalls().find(Arg(words, 2));
  if (call == AdminCalls().end()) ScriptFail("unknown administration call '" + words[2] + "'");
  TRemoteAdministration admin(client);
  const std::string values = call->second(admin, client, words);
  // The call has run to its end before anything is written, so a failing one leaves no
  // half-printed "ok" line.
  out_ << "ok" << WithoutPort(values, remotes_.at(words[1])->Port) << "\n";
}

} // namespace novrix
