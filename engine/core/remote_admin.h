// Administration of a remote session's engine server: its users, databases and the users' rights on them, its
// configuration and log, starting and stopping it, its clock and resources, and its sessions. Each call is one
// request through the session's client (remote_client.h): it connects again when needed, sends the request, raises
// the server's error and reads the reply items in their order. What the server keeps under each text, flag and
// number is the server's business; these calls only carry them.
//
// A value over the client it borrows; the session's thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/core/remote_client.h"
#include "platform/rtl/clock.h"

namespace novrix {

struct TRemoteConfig {
  bool Flag = false;
  std::array<std::uint16_t, 5> Numbers{};
  String Text;
  std::vector<String> FirstList;
  std::vector<String> SecondList;
};

struct TRemoteSessionInfo {
  std::uint32_t ID = 0;
  qv::TDateTime FirstTime = 0;
  qv::TDateTime SecondTime = 0;
  String FirstText;
  String SecondText;
  bool Flag = false;
  // Sent by servers of version 3.08 and later only; left as it was otherwise.
  String ThirdText;
};

class TRemoteAdministration {
public:
  explicit TRemoteAdministration(TRemoteClient& client) : client_(client) {}

  // Users. The name lists are appended to.
  void GetRemoteUserNames(std::vector<String>& names);
  void GetRemoteUser(std::string_view user, String& firstText, String& secondText, bool& flag);
  void AddRemoteUser(std::string_view user, std::string_view firstText, std::string_view secondText, bool flag);
  void ModifyRemoteUser(std::string_view user, std::string_view firstText, std::string_view secondText, bool flag);
  void ModifyRemoteUserPassword(std::string_view user, std::string_view password);
  void DeleteRemoteUser(std::string_view user);

  // Databases and the users' rights on them (a rights byte: right n in bit n).
  void GetRemoteDatabaseNames(std::vector<String>& names);
  void GetRemoteDatabase(std::string_view database, String& firstText, String& secondText);
  void AddRemoteDatabase(std::string_view database, std::string_view firstText, std::string_view secondText);
  void ModifyRemoteDatabase(std::string_view database, std::string_view firstText, std::string_view secondText);
  void DeleteRemoteDatabase(std::string_view database);
  void AddRemoteDatabaseUser(std::string_view database, std::string_view user, std::uint8_t rights);
  void ModifyRemoteDatabaseUser(std::string_view database, std::string_view user, std::uint8_t rights);
  void DeleteRemoteDatabaseUser(std::string_view database, std::string_view user);
  std::uint8_t GetRemoteDatabaseUser(std::string_view database, std::string_view user);
  void GetRemoteDatabaseUserNames(std::string_view database, std::vector<String>& names);

  // The server. `GetRemoteConfig` appends to the config's lists.
  void GetRemoteConfig(TRemoteConfig& config);
  void ModifyRemoteConfig(const TRemoteConfig& config);
  // The whole log text.
  String GetRemoteLog();
  void StartRemoteServer();
  void StopRemoteServer();
  qv::TDateTime GetRemoteDateTime();
  qv::TDateTime GetRemoteUTCDateTime();
  std::int32_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  // The name and addresses come from servers of version 3.11 and later; older ones are not asked (empty).
  String GetRemoteServerName();
  String GetRemoteMainAddress();
  std::int32_t GetRemoteMainPort();
  String GetRemoteAdminAddress();
  std::int32_t GetRemoteAdminPort();

  // The server's sessions.
  std::int32_t GetRemoteSessionCount();
  std::int32_t GetRemoteConnectedSessionCount();
  // False when the server has no session of that number; `info` is then untouched.
  bool GetRemoteSessionInfo(std::uint32_t sessionNumber, TRemoteSessionInfo& info);
  bool DisconnectRemoteSession(std::uint32_t sessionID);
  bool RemoveRemoteSession(std::uint32_t sessionID);

private:
  // Connects again when needed and starts request `code`.
  void Begin(std::uint16_t code);
  // Sends the built request and checks the reply for an error.
  void Execute();
  // A request without items.
  void Plain(std::uint16_t code);
  // A request whose items are the given texts.
  void Texts(std::uint16_t code, std::initializer_list<std::string_view> texts);
  String AddressRequest(std::uint16_t code);
  void UserRequest(std::uint16_t code, std::string_view user, std::string_view firstText, std::string_view secondText,
                   bool flag);
  void RightsRequest(std::uint16_t code, std::string_view database, std::string_view user, std::uint8_t rights);
  // A request of one session ID whose reply is a success flag.
  bool SessionRequest(std::uint16_t code, std::uint32_t sessionID);

  TRemoteClient& client_;
};

} // namespace novrix
