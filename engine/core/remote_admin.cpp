/*
 * Sends administration requests through the client connection and turns the replies into values
 * for the caller. A call usually follows one path: Begin checks the connection and opens the
 * request, the arguments are packed, Execute sends it and checks the answer for an error, and the
 * reply's items are then unpacked. Small helpers cover requests of the same form, so most public
 * methods just choose a code and the arguments. Items carry no names here, so the order of packing
 * and unpacking is part of the protocol. The request and its reply both live in `client_`, so a
 * reply has to be read before the next request begins.
 */
#include "engine/core/remote_admin.h"

namespace novrix {

namespace {

// The longest log a reply may carry is what the reply holds: the item checks bound it.
String AsText(std::span<const std::uint8_t> bytes) { return String(bytes.begin(), bytes.end()); }

} // namespace

// The connection is checked before the request is touched, so a call without one fails with
// nothing packed. Arguments may be packed only between this and Execute.
void TRemoteAdministration::Begin(std::uint16_t code) {
  client_.CheckForConnection();
  client_.SetRequestCode(code);
  client_.BeginPack();
}

// The error check has to come before any unpacking: callers read the reply as the expected items
// as soon as this returns.
void TRemoteAdministration::Execute() {
  client_.EndPack();
  client_.SendReceive();
  client_.CheckForDataError();
}

void TRemoteAdministration::Plain(std::uint16_t code) {
  Begin(code);
  Execute();
}

// The texts are packed in the order listed, which is the order the request defines; swapping two
// arguments would still compile.
void TRemoteAdministration::Texts(std::uint16_t code, std::initializer_list<std::string_view> texts) {
  Begin(code);
  for (std::string_view text : texts) client_.PackText(text);
  Execute();
}

// --- Users ----------------------------------------------------------------------------------------------------------

void TRemoteAdministration::GetRemoteUserNames(std::vector<String>& names) {
  Plain(REQUEST_GETUSERNAMES);
  client_.UnpackTextList(names);
}

void TRemoteAdministration::GetRemoteUser(std::string_view user, String& firstText, String& secondText, bool& flag) {
  Texts(REQUEST_GETUSER, {user});
  // The texts wait in locals until the flag has been read too, so a reply that fails partway
  // leaves all three of the caller's outputs as they were.
  String first = client_.UnpackText();
  String second = client_.UnpackText();
  flag = client_.UnpackFlag();
  firstText = std::move(first);
  secondText = std::move(second);
}

// Adding and modifying a user send the same four items and differ just in the code. A new item
// added here goes into both requests.
void TRemoteAdministration::UserRequest(std::uint16_t code, std::string_view user, std::string_view firstText,
                                        std::string_view secondText, bool flag) {
  Begin(code);
  client_.PackText(user);
  client_.PackText(firstText);
  client_.PackText(secondText);
  client_.PackFlag(flag);
  Execute();
}

void TRemoteAdministration::AddRemoteUser(std::string_view user, std::string_view firstText,
                                          std::string_view secondText, bool flag) {
  UserRequest(REQUEST_ADDUSER, user, firstText, secondText, flag);
}

void TRemoteAdministration::ModifyRemoteUser(std::string_view user, std::string_view firstText,
                                             std::string_view secondText, bool flag) {
  UserRequest(REQUEST_MODIFYUSER, user, firstText, secondText, flag);
}

void TRemoteAdministration::ModifyRemoteUserPassword(std::string_view user, std::string_view password) {
  Texts(kRequestModifyUserPassword, {user, password});
}

void TRemoteAdministration::DeleteRemoteUser(std::string_view user) { Texts(REQUEST_DELETEUSER, {user}); }

// --- Databases ------------------------------------------------------------------------------------------------------

void TRemoteAdministration::GetRemoteDatabaseNames(std::vector<String>& names) {
  Plain(REQUEST_GETDBNAMES);
  client_.UnpackTextList(names);
}

void TRemoteAdministration::GetRemoteDatabase(std::string_view database, String& firstText, String& secondText) {
  Texts(REQUEST_GETDB, {database});
  // The first text is held back until the second has been read, so a failure in either read
  // changes neither output.
  String first = client_.UnpackText();
  secondText = client_.UnpackText();
  firstText = std::move(first);
}

void TRemoteAdministration::AddRemoteDatabase(std::string_view database, std::string_view firstText,
                                              std::string_view secondText) {
  Texts(REQUEST_ADDDB, {database, firstText, secondText});
}

void TRemoteAdministration::ModifyRemoteDatabase(std::string_view database, std::string_view firstText,
                                                 std::string_view secondText) {
  Texts(REQUEST_MODIFYDB, {database, firstText, secondText});
}

void TRemoteAdministration::DeleteRemoteDatabase(std::string_view database) { Texts(REQUEST_DELETEDB, {database}); }

void TRemoteAdministration::RightsRequest(std::uint16_t code, std::string_view database, std::string_view user,
                                          std::uint8_t rights) {
  Begin(code);
  client_.PackText(database);
  client_.PackText(user);
  // The argument's type sets the width of the packed value: the rights travel as one byte, and
  // GetRemoteDatabaseUser reads one byte back. Widening the parameter would change the request.
  client_.PackValue(rights);
  Execute();
}

void TRemoteAdministration::AddRemoteDatabaseUser(std::string_view database, std::string_view user,
                                                  std::uint8_t rights) {
  RightsRequest(REQUEST_ADDDBUSER, database, user, rights);
}

void TRemoteAdministration::ModifyRemoteDatabaseUser(std::string_view database, std::string_view user,
                                                     std::uint8_t rights) {
  RightsRequest(REQUEST_MODIFYDBUSER, database, user, rights);
}

void TRemoteAdministration::DeleteRemoteDatabaseUser(std::string_view database, std::string_view user) {
  Texts(REQUEST_DELETEDBUSER, {database, user});
}

std::uint8_t TRemoteAdministration::GetRemoteDatabaseUser(std::string_view database, std::string_view user) {
  Texts(REQUEST_GETDBUSER, {database, user});
  return client_.UnpackValue<std::uint8_t>();
}

void TRemoteAdministration::GetRemoteDatabaseUserNames(std::string_view database, std::vector<String>& names) {
  Texts(REQUEST_GETDBUSERNAMES, {database});
  client_.UnpackTextList(names);
}

// --- Server ---------------------------------------------------------------------------------------------------------

void TRemoteAdministration::GetRemoteConfig(TRemoteConfig& config) {
  Plain(REQUEST_GETCONFIG);
  // The whole reply is read into a local first, so a bad item halfway through does not leave the
  // caller with a mix of old and new settings.
  TRemoteConfig read;
  read.Flag = client_.UnpackFlag();
  for (std::uint16_t& number : read.Numbers) number = client_.UnpackValue<std::uint16_t>();
  read.Text = client_.UnpackText();
  client_.UnpackTextList(read.FirstList);
  client_.UnpackTextList(read.SecondList);
  config.Flag = read.Flag;
  config.Numbers = read.Numbers;
  config.Text = std::move(read.Text);
  // The lists are appended to, while the flag, numbers and text are replaced. Entries the caller
  // already had stay in front of those from the server, so pass empty lists to get the server's
  // alone.
  config.FirstList.insert(config.FirstList.end(), read.FirstList.begin(), read.FirstList.end());
  config.SecondList.insert(config.SecondList.end(), read.SecondList.begin(), read.SecondList.end());
}

// Packs the items in the order GetRemoteConfig unpacks them: flag, numbers, text, first list,
// second list. The two methods have to change together.
void TRemoteAdministration::ModifyRemoteConfig(const TRemoteConfig& config) {
  Begin(REQUEST_MODIFYCONFIG);
  client_.PackFlag(config.Flag);
  for (std::uint16_t number : config.Numbers) client_.PackValue(number);
  client_.PackText(config.Text);
  for (const std::vector<String>* list : {&config.FirstList, &config.SecondList}) {
    // A list goes out as a 32-bit count and then its entries: two entries make three items, and an
    // empty list is the count 0 alone.
    client_.PackValue(static_cast<std::uint32_t>(list->size()));
    for (const String& entry : *list) client_.PackText(entry);
  }
  Execute();
}

String TRemoteAdministration::GetRemoteLog() {
  Plain(REQUEST_GETLOG);
  const auto size = client_.UnpackValue<std::uint32_t>();
  const std::span<const std::uint8_t> text = client_.Reply().UnpackView();
  // The length is sent twice, as a number and as the size of the item itself, and the two must
  // agree: a size of 5 with an item of 4 bytes is refused.
  if (text.size() != size) RaiseBadItem();
  // The bytes are copied into the result, so it does not depend on the reply's buffer.
  return AsText(text);
}

void TRemoteAdministration::StartRemoteServer() { Plain(REQUEST_STARTSERVER); }

void TRemoteAdministration::StopRemoteServer() { Plain(REQUEST_STOPSERVER); }

qv::TDateTime TRemoteAdministration::GetRemoteDateTime() {
  Plain(kRequestGetDateTime);
  // The time travels as a double and becomes the date-time value without any conversion of zone;
  // the UTC variant differs just in its request code.
  return client_.UnpackValue<double>();
}

qv::TDateTime TRemoteAdministration::GetRemoteUTCDateTime() {
  Plain(kRequestGetUTCDateTime);
  return client_.UnpackValue<double>();
}

std::int32_t TRemoteAdministration::GetRemoteUpTime() {
  Plain(REQUEST_GETUPTIME);
  // The value is read as unsigned 32-bit and returned as signed, so one above 2147483647 comes out
  // negative.
  return static_cast<std::int32_t>(client_.UnpackValue<std::uint32_t>());
}

double TRemoteAdministration::GetRemoteMemoryUsage() {
  Plain(REQUEST_GETMEMORYUSAGE);
  return client_.UnpackValue<double>();
}

// A server older than kVersionServerName is not sent the request; the caller gets an empty text
// instead of an error. The connection is checked here as well as in Begin, because the version is
// consulted before Begin runs.
String TRemoteAdministration::AddressRequest(std::uint16_t code) {
  client_.CheckForConnection();
  if (client_.ServerEngineVersion() < kVersionServerName) return {};
  Plain(code);
  return client_.UnpackText();
}

String TRemoteAdministration::GetRemoteServerName() { return AddressRequest(REQUEST_GETSERVERNAME); }

String TRemoteAdministration::GetRemoteMainAddress() { return AddressRequest(REQUEST_GETMAINADDRESS); }

String TRemoteAdministration::GetRemoteAdminAddress() { return AddressRequest(REQUEST_GETADMINADDRESS); }

std::int32_t TRemoteAdministration::GetRemoteMainPort() {
  Plain(REQUEST_GETMAINPORT);
  return static_cast<std::int32_t>(client_.UnpackValue<std::uint32_t>());
}

std::int32_t TRemoteAdministration::GetRemoteAdminPort() {
  Plain(REQUEST_GETADMINPORT);
  return static_cast<std::int32_t>(client_.UnpackValue<std::uint32_t>());
}

// --- Sessions -------------------------------------------------------------------------------------------------------

std::int32_t TRemoteAdministration::GetRemoteSessionCount() {
  Plain(REQUEST_GETSESSIONS);
  return static_cast<std::int32_t>(client_.UnpackValue<std::uint32_t>());
}

std::int32_t TRemoteAdministration::GetRemoteConnectedSessionCount() {
  Plain(REQUEST_GETCONNECTEDSESSIONS);
  return static_cast<std::int32_t>(client_.UnpackValue<std::uint32_t>());
}

bool TRemoteAdministration::GetRemoteSessionInfo(std::uint32_t sessionNumber, TRemoteSessionInfo& info) {
  Begin(REQUEST_GETSESSIONINFO);
  client_.PackValue(sessionNumber);
  Execute();
  // The reply starts with a flag; when it is false nothing more is read, `info` stays unchanged
  // and the result is false.
  if (!client_.UnpackFlag()) return false;
  // Starts from the caller's record instead of an empty one, so ThirdText keeps its earlier value
  // when the server does not send it.
  TRemoteSessionInfo read = info;
  read.ID = client_.UnpackValue<std::uint32_t>();
  read.FirstTime = client_.UnpackValue<double>();
  read.SecondTime = client_.UnpackValue<double>();
  read.FirstText = client_.UnpackText();
  read.SecondText = client_.UnpackText();
  read.Flag = client_.UnpackFlag();
  // The third text is read only from servers new enough to send it; the others end their reply at
  // the flag, and reading on would ask for an item that is not there.
  if (client_.ServerEngineVersion() >= kVersionSessionInfoText) read.ThirdText = client_.UnpackText();
  info = std::move(read);
  return true;
}

// The result is the flag from the server's reply. A failed request leaves through Execute's error
// check instead, so false means the server answered the request with a false flag.
bool TRemoteAdministration::SessionRequest(std::uint16_t code, std::uint32_t sessionID) {
  Begin(code);
  client_.PackValue(sessionID);
  Execute();
  return client_.UnpackFlag();
}

bool TRemoteAdministration::DisconnectRemoteSession(std::uint32_t sessionID) {
  return SessionRequest(REQUEST_DISCONNECTSESSION, sessionID);
}

bool TRemoteAdministration::RemoveRemoteSession(std::uint32_t sessionID) {
  return SessionRequest(REQUEST_REMOVESESSION, sessionID);
}

} // namespace novrix
