/*
 * Carries a remote session's requests to its engine server over one socket and brings the replies
 * back. A request is built in `request_`, compressed when the session is not on a LAN, written by
 * Send and answered in `reply_`, from which the caller unpacks the items. The connection exchange
 * and the callback answers use the same two buffers, so a caller must connect before packing and
 * finish unpacking before the next request. Closing the socket keeps the session ID for a later
 * resume; `serverSession_` moves on when a server session is started or forgotten, which makes
 * older handles stale.
 */
#include "engine/core/remote_client.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/core/data_session.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "platform/os/os_system.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"

namespace novrix {

namespace {

// Bounds one Write or Read call, not a message: Send and ReadFully loop until the whole count has
// passed. A 150000-byte frame takes at least three writes, of up to 65536, 65536 and 18928 bytes.
constexpr std::size_t kSocketChunk = 65536;
// The longest real wait in one poll: the reply time-out itself runs on the process clock.
constexpr int kPollSliceMs = 50;

String Number(std::int64_t value) { return std::to_string(value); }

} // namespace

TRemoteClient::TRemoteClient(TDataSession& session) : session_(session) {}

// Closes the socket without sending a logout.
TRemoteClient::~TRemoteClient() { Disconnect(); }

// --- Connection -----------------------------------------------------------------------------------------------------

String TRemoteClient::GetRemoteLocation() const {
  const TRemoteSettings& settings = session_.RemoteSettings;
  return settings.RemoteHost.empty() ? settings.RemoteAddress : settings.RemoteHost;
}

bool TRemoteClient::Tracing() const { return session_.RemoteSettings.RemoteTrace; }

void TRemoteClient::Trace(std::string_view line) {
  if (Tracing()) session_.DoTrace(line.substr(0, kMaxRemoteTextLength));
}

// EndPack and Receive both ask this, so the suppression set by ExchangeParameters has to last from
// packing the request until its reply is unpacked.
bool TRemoteClient::Compressing() const { return !session_.IsLAN() && !suppressCompression_; }

void TRemoteClient::OpenSocket(bool again) {
  const TRemoteSettings& settings = session_.RemoteSettings;
  const std::uint32_t t0 = qv::GetClock().TickCount();
  if (!socket_.Open({settings.RemoteHost, settings.RemoteAddress, settings.RemotePort, settings.RemoteService})) {
    RaiseError(NOVRIX_REMOTECONNECT, GetRemoteLocation(), "", "", "", "", "", "");
  }
  if (!Tracing()) return;
  String line = again ? "Re-connection to " : "Connection to ";
  line += settings.RemoteService.empty() ? "port " + Number(settings.RemotePort) : "service " + settings.RemoteService;
  line += settings.RemoteHost.empty() ? " at address " + settings.RemoteAddress : " at host " + settings.RemoteHost;
  line += " completed in " + Number(qv::GetClock().TickCount() - t0) + " msecs";
  Trace(line);
}

// Starts a new server session even when an earlier one could be resumed, which makes the earlier
// handles stale; CheckForConnection is the call that prefers to resume.
void TRemoteClient::Connect() {
  if (Connected()) return;
  OpenSocket(false);
  SetConnectionParams();
  // Set only after the exchange succeeded: had it failed, there would be no session ID to resume,
  // and CheckForConnection must call Connect again.
  everConnected_ = true;
}

void TRemoteClient::Reconnect() {
  Disconnect();
  OpenSocket(true);
  SetReconnectionParams();
}

// Has to run before a request is packed. Starting a new session builds its parameter request in
// `request_` and does not put back what was there; only the resuming path does.
void TRemoteClient::CheckForConnection() {
  if (Connected()) return;
  if (everConnected_) {
    Reconnect();
  } else {
    Connect();
  }
}

void TRemoteClient::SetConnected(bool value) {
  if (value == Connected()) return;
  if (value) {
    Connect();
  } else {
    Disconnect();
  }
}

// Closes only the socket. The session ID, `everConnected_` and `loggedIn_` stay as they were,
// which is what lets Reconnect resume the session.
void TRemoteClient::Disconnect() { socket_.Close(); }

void TRemoteClient::Attach(int fd, std::int64_t serverVersion) {
  socket_.Adopt(fd);
  // Handles given out before the takeover become stale, as they would with a newly started
  // session.
  ++serverSession_;
  serverVersion_ = serverVersion;
  everConnected_ = true;
}

std::uint16_t TRemoteClient::ExchangeParameters() {
  // Parameter messages travel uncompressed in both directions. The flag is cleared on failure too,
  // otherwise every later message on an Internet session would be framed as uncompressed.
  suppressCompression_ = true;
  try {
    EndPack();
    Send();
    Receive();
  } catch (...) {
    suppressCompression_ = false;
    throw;
  }
  suppressCompression_ = false;
  return GetResultCode();
}

void TRemoteClient::RaiseRefusal() {
  // The code and the texts are in `reply_`, which closing the socket leaves alone. A reply with
  // items raises through CheckForDataError; an empty one raises the bare code with the location.
  const std::uint16_t code = GetResultCode();
  Disconnect();
  if (RemainingReplySize() > 0) CheckForDataError();
  RaiseError(code, GetRemoteLocation(), "", "", "", "", "", "");
}

void TRemoteClient::ForgetServerSession() {
  sessionID_ = 0;
  // Raising the counter here, and not only at the next connection, makes CheckCurrent refuse the
  // old handles at once.
  ++serverSession_;
  everConnected_ = false;
  loggedIn_ = false;
}

void TRemoteClient::SetConnectionParams() {
  SetRequestCode(REQUEST_CONNECTPARAMS);
  BeginPack();
  PackValue<std::int64_t>(kClientEngineVersion);
  PackFlag(session_.IsLAN());
  // The computer name followed directly by the process number, so two processes on one machine
  // send different texts: name "HOST" and process 1234 give "HOST1234".
  PackText(qv::OSGetComputerName() + Number(::getpid()));
  if (ExchangeParameters() != 0) RaiseRefusal();
  try {
    sessionID_ = UnpackValue<std::uint32_t>();
    // A new server session: the handles of the last one name nothing in it.
    ++serverSession_;
    // The version is an optional last item; a server that sends only the session ID is taken to
    // have the default version.
    serverVersion_ = RemainingReplySize() > 0 ? UnpackValue<std::int64_t>() : kDefaultServerVersion;
  } catch (...) {
    // A socket left open here would make Connected() true for a session whose parameters were
    // never fully read.
    Disconnect();
    throw;
  }
}

void TRemoteClient::SetReconnectionParams() {
  // SendReceive may be in the middle of sending a request when it reconnects. The reconnection
  // message overwrites `request_`, so the caller's request is set aside and put back on success
  // and failure alike, ready to be written again.
  const TRemoteRequest pending = request_;
  SetRequestCode(REQUEST_RECONNECT);
  BeginPack();
  PackValue<std::int64_t>(kClientEngineVersion);
  PackValue<std::uint32_t>(sessionID_);
  PackFlag(session_.IsLAN());
  std::uint16_t result;
  try {
    result = ExchangeParameters();
  } catch (...) {
    request_ = pending;
    throw;
  }
  request_ = pending;
  if (result == 0) return;
  // The server no longer holds the session (it restarted, or the session was removed): resuming it would be
  // refused for ever, so it is forgotten and the next Connect, Login or request starts a new one.
  ForgetServerSession();
  RaiseRefusal();
}

void TRemoteClient::Login() {
  CheckForConnection();
  TRemoteSettings& settings = session_.RemoteSettings;
  bool haveCredentials = !settings.RemoteUser.empty() && !settings.RemotePassword.empty();
  // Stored credentials use up one of the three tries. If they are invalid, `tries` becomes 1 and
  // DoLogin is asked up to twice more; without stored credentials it is asked up to three times.
  for (int tries = 0;;) {
    if (!haveCredentials && !session_.DoLogin()) {
      Disconnect();
      qv::Abort();
    }
    SetRequestCode(REQUEST_LOGIN);
    BeginPack();
    PackText(settings.RemoteUser);
    PackText(settings.RemotePassword);
    EndPack();
    Send();
    Receive();
    const std::uint16_t code = GetResultCode();
    if (code == 0) {
      loggedIn_ = true;
      return;
    }
    // Any other refusal ends the login at once and keeps the stored user and password; only an
    // invalid login clears them and asks again.
    if (code != NOVRIX_REMOTEINVLOGIN) {
      Disconnect();
      RaiseError(code, GetRemoteLocation(), settings.RemoteUser, "", "", "", "", "");
    }
    settings.RemoteUser.clear();
    settings.RemotePassword.clear();
    haveCredentials = false;
    if (++tries >= 3) {
      Disconnect();
      RaiseError(NOVRIX_REMOTEINVLOGIN, GetRemoteLocation(), "", "", "", "", "", "");
    }
  }
}

void TRemoteClient::Logout() {
  if (!Connected()) return;
  SetRequestCode(REQUEST_LOGOUT);
  BeginPack();
  EndPack();
  try {
    Send();
  } catch (const ENOVRIXEngineError&) {
    // The server forgets a session whose connection ends as well.
  }
  // Reached whether or not the message went out, so the client counts as logged out either way.
  loggedIn_ = false;
  Disconnect();
}

void TRemoteClient::SetSessionParams() {
  CheckForConnection();
  const TStorageSettings& settings = session_.Settings();
  SetRequestCode(REQUEST_SESSIONPARAMS);
  BeginPack();
  PackFlag(settings.ForceBufferFlush);
  PackFlag(settings.StrictChangeDetection);
  PackValue<std::uint8_t>(settings.LockRetryCount);
  PackValue<std::uint16_t>(settings.LockWaitTime);
  // Packed only for servers that know this item. Items are read by position, so an older server
  // must find the progress steps directly after the lock wait time.
  if (serverVersion_ >= kVersionLockProtocol) PackValue(static_cast<std::uint8_t>(session_.LockProtocol()));
  PackValue<std::uint16_t>(session_.ProgressSteps());
  Execute();
}

String TRemoteClient::GetRemoteEngineVersion() const {
  char text[32];
  // The version is held as a whole number scaled by 10000: 32500 gives "3.25".
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(serverVersion_) / 10000.0);
  return text;
}

// --- Messages -------------------------------------------------------------------------------------------------------

void TRemoteClient::EndPack() { request_.EndPack(Compressing()); }

void TRemoteClient::CommunicationLost() {
  Disconnect();
  RaiseError(NOVRIX_REMOTECOMMLOST, GetRemoteLocation(), "", "", "", "", "", "");
}

void TRemoteClient::Send() {
  const std::uint32_t t0 = qv::GetClock().TickCount();
  const std::span<const std::uint8_t> frame = request_.Frame();
  // Between a reply and the next request the server sends nothing: anything readable now is its close (or bytes
  // out of step with the exchange), and the request must not be written into that connection.
  if (socket_.WaitForData(0) != qv::TcpWait::TimedOut) socket_.Close();
  std::size_t sent = 0;
  while (socket_.Connected() && sent < frame.size()) {
    // Write may take fewer bytes than offered, so the next piece starts at `sent` and not at a
    // chunk boundary.
    const std::size_t written = socket_.Write(frame.subspan(sent, std::min(frame.size() - sent, kSocketChunk)));
    if (written == 0) break;
    sent += written;
  }
  if (frame.empty() || sent != frame.size()) CommunicationLost();
  if (Tracing()) {
    Trace("Send request - Code: " + TranslateMessageConstant(GetRequestCode()) + " Size: " + Number(frame.size()) +
          " Total Time: " + Number(qv::GetClock().TickCount() - t0) + " msecs");
  }
}

bool TRemoteClient::WaitForReply(std::int64_t deadline) {
  while (socket_.Connected()) {
    // The clock is read again for each slice of at most 50 ms. With 120 ms left and nothing
    // arriving, the waits are about 50, 50 and 20 ms; at exactly 0 left the socket is still polled
    // once.
    const std::int64_t left = deadline - qv::GetClock().MonotonicMs();
    if (left < 0) return false;
    switch (socket_.WaitForData(static_cast<int>(std::min<std::int64_t>(left, kPollSliceMs)))) {
    case qv::TcpWait::Ready:
      return true;
    case qv::TcpWait::Failed:
      return false;
    case qv::TcpWait::TimedOut:
      break;
    }
  }
  return false;
}

// The deadline is a fixed point in time shared by all the pieces, so `bytes` may be partly filled
// when this returns false.
bool TRemoteClient::ReadFully(std::uint8_t* bytes, std::size_t count, std::int64_t deadline) {
  std::size_t received = 0;
  while (received < count) {
    if (!WaitForReply(deadline)) return false;
    const std::size_t read = socket_.Read({bytes + received, std::min(count - received, kSocketChunk)});
    if (read == 0) return false;
    received += read;
  }
  return true;
}

void TRemoteClient::Receive() {
  const std::uint32_t t0 = qv::GetClock().TickCount();
  const std::uint32_t maxSize = session_.RemoteSettings.MaxMessageSize;
  // One time-out for the whole reply: a server that trickles it out does not get a new one for each piece.
  const std::int64_t deadline =
      qv::GetClock().MonotonicMs() + std::int64_t{session_.RemoteSettings.ReplyTimeout} * 1000;
  std::uint8_t lengthBytes[4];
  if (!ReadFully(lengthBytes, sizeof lengthBytes, deadline)) CommunicationLost();
  std::uint32_t total;
  std::memcpy(&total, lengthBytes, sizeof total);
  // The length is checked before the buffer is resized, so a bad value cannot cause a huge
  // allocation or make `total - 4` wrap below zero.
  if (total < kMessageHeaderSize || total > maxSize) CommunicationLost();
  std::vector<std::uint8_t>& buffer = reply_.Buffer();
  buffer.resize(total);
  // The length counts its own four bytes. They go back to the front because the reply is unpacked
  // as a whole frame, and only `total - 4` bytes remain to be read.
  std::copy_n(lengthBytes, 4, buffer.data());
  if (!ReadFully(buffer.data() + 4, total - 4, deadline)) CommunicationLost();
  try {
    reply_.BeginUnpack(Compressing(), maxSize);
  } catch (const TRemoteFrameError&) {
    CommunicationLost();
  }
  if (Tracing()) {
    const std::uint16_t code = GetResultCode();
    Trace("Receive reply - Code: " + (code == 0 ? String() : TranslateErrorConstant(code)) +
          " Size: " + Number(reply_.TotalLength()) + " Total Time: " + Number(qv::GetClock().TickCount() - t0) +
          " msecs");
  }
}

// Returns with the first reply that is not a callback, left in `reply_`, whether it reports
// success or an error. There may be any number of callbacks before it.
void TRemoteClient::ReceiveServing(TRemoteCallbackHandler* callbacks) {
  for (;;) {
    Receive();
    if (GetResultCode() != NOVRIX_REMOTECALLBACK) return;
    const auto type = UnpackValue<std::uint16_t>();
    TDefaultCallbackHandler defaults;
    bool answer = false;
    try {
      answer = (callbacks != nullptr ? *callbacks : defaults).ServeCallback(type, *this);
    } catch (...) {
      // The server waits for an answer that will not come: only a new connection gets it going again.
      Disconnect();
      throw;
    }
    // The answer was built in `request_` and has replaced the original request, so from here on
    // that request could not be written again.
    if (answer) Send();
  }
}

void TRemoteClient::SendReceive(TRemoteCallbackHandler* callbacks) {
  // Only Send is inside this retry. A second failure is passed on, as is an error from Reconnect
  // itself.
  for (bool retried = false;;) {
    try {
      Send();
      break;
    } catch (const ENOVRIXEngineError&) {
      if (retried) throw;
    }
    // Nothing of the request reached the server: resume the session and write it once more.
    Reconnect();
    retried = true;
  }
  try {
    ReceiveServing(callbacks);
  } catch (const ENOVRIXEngineError& error) {
    // Other errors, and this code raised while the socket is still open, for example by a callback
    // handler, are not a lost reply and pass through unchanged.
    if (error.EngineCode() != NOVRIX_REMOTECOMMLOST || Connected()) throw;
    // The server may have run the request: it is not sent again. The next request finds the session resumed.
    try {
      Reconnect();
    } catch (const ENOVRIXEngineError&) {
      // The next request tries again.
    }
    // Raised even when the reconnection worked: the caller has no reply and cannot tell whether
    // the operation took effect.
    RaiseError(NOVRIX_REMOTECOMMLOST, GetRemoteLocation(), "", "", "", "", "", "");
  }
}

void TRemoteClient::CheckForDataError() {
  const std::uint16_t code = GetResultCode();
  if (code == 0) return;
  String texts[6];
  // All six texts are read before raising, since their positions decide which error parameter each
  // one fills.
  for (String& text : texts) text = UnpackText();
  RaiseError(code, GetRemoteLocation(), texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
}

void TRemoteClient::Execute() {
  EndPack();
  SendReceive();
  CheckForDataError();
}

void TRemoteClient::UnpackTextList(std::vector<String>& names) {
  // The upper bound handed over with the count is a quarter of the bytes left, so 400 remaining
  // bytes allow at most 100 texts. This keeps the reserve below in proportion to the reply.
  const std::uint32_t count = reply_.UnpackCount(0, RemainingReplySize() / 4);
  names.reserve(names.size() + count);
  for (std::uint32_t i = 0; i < count; ++i) names.push_back(UnpackText());
}

bool TDefaultCallbackHandler::ServeCallback(std::uint16_t type, TRemoteClient& client) {
  switch (static_cast<TRemoteCallbackType>(type)) {
  case TRemoteCallbackType::Password:
  case TRemoteCallbackType::Filter:
    client.SetRequestCode(REQUEST_CALLBACKRESPONSE);
    client.BeginPack();
    client.PackFlag(false);
    client.EndPack();
    return true;
  case TRemoteCallbackType::DataLost: {
    // The first two items are read only to get past them to the two flags. Reading the reply while
    // building the answer is possible because they use separate buffers.
    client.UnpackValue<std::uint8_t>();
    client.UnpackText();
    const bool continueOn = client.UnpackFlag();
    const bool stopAsking = client.UnpackFlag();
    client.SetRequestCode(REQUEST_CALLBACKRESPONSE);
    client.BeginPack();
    client.PackFlag(continueOn);
    client.PackFlag(stopAsking);
    client.EndPack();
    return true;
  }
  default:
    // No answer is built, so ReceiveServing sends nothing and waits for the next reply.
    return false;
  }
}

// --- Session and directory requests ---------------------------------------------------------------------------------

void TRemoteClient::AddPassword(std::string_view password) {
  CheckForConnection();
  SetRequestCode(REQUEST_ADDPASSWORD);
  BeginPack();
  PackText(password);
  Execute();
}

void TRemoteClient::DeletePassword(std::string_view password) {
  CheckForConnection();
  SetRequestCode(REQUEST_DELPASSWORD);
  BeginPack();
  PackText(password);
  Execute();
}

void TRemoteClient::DeleteAllPasswords() {
  CheckForConnection();
  SetRequestCode(REQUEST_DELALLPASSWORDS);
  BeginPack();
  Execute();
}

void TRemoteClient::CheckCurrent(const TServerHandle& handle) const {
  if (!IsCurrent(handle)) RaiseError(NOVRIX_REMOTECOMMLOST, GetRemoteLocation(), "", "", "", "", "", "");
}

TServerHandle TRemoteClient::OpenDataDirectory(std::string_view name) {
  CheckForConnection();
  SetRequestCode(REQUEST_OPENDATADIR);
  BeginPack();
  PackText(name);
  Execute();
  // The handle is tied to the current server session, so it survives a resumed connection but not
  // a new session.
  return Stamp(UnpackValue<std::uint32_t>());
}

void TRemoteClient::BeginDirectoryRequest(std::uint16_t code, const TServerHandle& handle) {
  // Checked before connecting, so a stale handle raises without opening a socket.
  CheckCurrent(handle);
  CheckForConnection();
  SetRequestCode(code);
  BeginPack();
  PackValue(handle.Value);
}

void TRemoteClient::DirectoryRequest(std::uint16_t code, const TServerHandle& handle) {
  BeginDirectoryRequest(code, handle);
  Execute();
}

void TRemoteClient::CloseDataDirectory(TServerHandle handle) {
  // A stale handle is ignored instead of raising, because its directory already went with its
  // session.
  if (IsCurrent(handle)) DirectoryRequest(REQUEST_CLOSEDATADIR, handle);
}

void TRemoteClient::GetTableNames(TServerHandle handle, std::vector<String>& names) {
  // UnpackTextList appends, so the old names have to go first; if the request fails the list is
  // left empty.
  names.clear();
  DirectoryRequest(REQUEST_GETTABLENAMES, handle);
  UnpackTextList(names);
}

bool TRemoteClient::TableExists(TServerHandle handle, std::string_view name, bool inMemory) {
  BeginDirectoryRequest(REQUEST_TABLEEXISTS, handle);
  PackText(name);
  PackFlag(inMemory);
  Execute();
  return UnpackFlag();
}

void TRemoteClient::StartTransaction(TServerHandle handle) { DirectoryRequest(REQUEST_STARTTXN, handle); }

void TRemoteClient::CommitTransaction(TServerHandle handle, bool adjust, bool forceOSFlush) {
  BeginDirectoryRequest(REQUEST_COMMITTXN, handle);
  PackFlag(adjust);
  PackFlag(forceOSFlush);
  // When the reply is lost this raises NOVRIX_REMOTECOMMLOST without sending the commit again, so
  // the caller must not take that error as proof that nothing was committed.
  Execute();
}

void TRemoteClient::RollbackTransaction(TServerHandle handle) { DirectoryRequest(REQUEST_ROLLBACKTXN, handle); }

} // namespace novrix
