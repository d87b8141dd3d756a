// The remote client: a remote session's connection to its engine server and the request/reply cycle every remote
// operation goes through.
//
// Structure. A remote `TDataSession` owns one `TRemoteClient` (its `TRemoteSessionLink`, installed when the session
// becomes remote, reached as `TDataSession::Client()`). The client owns the socket, the request being built
// (`TRemoteRequest`) and the last reply (`TRemoteReply`, remote_message.h). Every remote operation follows one
// pattern: `CheckForConnection`, `SetRequestCode`, `BeginPack`, `Pack...` its items, `EndPack`, `SendReceive`,
// `CheckForDataError`, then `Unpack...` the reply items. The session's own requests (connection, login, session
// parameters, passwords, directories) are members here; the administration requests live in remote_admin.cpp;
// cursors build theirs on the same calls and keep a private copy of a reply (`Reply()` copied) when they must read it
// while other requests use the client. Operations that a server may interrupt with callback replies pass a
// `TRemoteCallbackHandler` to `SendReceive`.
//
// Sound bounds beyond the bare protocol: a reply frame is at most `MaxMessageSize` (and inflates to at most that);
// a frame that breaks the frame rules, a socket failure or a reply that does not come within the reply time-out
// (measured on the process clock) drops the connection and raises 0x2C0C; an item that breaks the item rules raises
// 15002 and leaves the connection usable. A request is written again after reconnecting only when it did not go out
// whole, so a request that reached the server never runs twice.
//
// Owned by its session; used by the session's thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/core/remote_link.h"
#include "engine/core/remote_message.h"
#include "platform/os/tcp_client.h"

namespace novrix {

class TDataSession;
class TRemoteClient;

// Serves the callback replies (result NOVRIX_REMOTECALLBACK) that a server sends while it runs an operation.
class TRemoteCallbackHandler {
public:
  virtual ~TRemoteCallbackHandler() = default;
  // Reads the items of a callback reply of `type` from the client's reply and, when the server waits for an answer,
  // builds it as request 75 with the client's packing calls and returns true; false for a type it passes over.
  virtual bool ServeCallback(std::uint16_t type, TRemoteClient& client) = 0;
};

// What a client answers without a handler: no password, a filter that lets nothing through, the data-lost flags
// as the server sent them; other types are passed over.
class TDefaultCallbackHandler : public TRemoteCallbackHandler {
public:
  bool ServeCallback(std::uint16_t type, TRemoteClient& client) override;
};

class TRemoteClient final : public TRemoteSessionLink {
public:
  explicit TRemoteClient(TDataSession& session);
  ~TRemoteClient() override;
  TRemoteClient(const TRemoteClient&) = delete;
  TRemoteClient& operator=(const TRemoteClient&) = delete;

  // --- TRemoteSessionLink ---
  bool Connected() const override { return socket_.Connected(); }
  bool LoggedIn() const override { return loggedIn_; }
  std::int64_t ServerEngineVersion() const override { return serverVersion_; }
  void Disconnect() override;
  void SetSessionParams() override;
  void AddPassword(std::string_view password) override;
  void DeletePassword(std::string_view password) override;
  void DeleteAllPasswords() override;
  std::uint32_t ServerSession() const override { return serverSession_; }
  TServerHandle OpenDataDirectory(std::string_view name) override;
  void CloseDataDirectory(TServerHandle handle) override;
  void GetTableNames(TServerHandle handle, std::vector<String>& names) override;
  bool TableExists(TServerHandle handle, std::string_view name, bool inMemory) override;
  void StartTransaction(TServerHandle handle) override;
  void CommitTransaction(TServerHandle handle, bool adjust, bool forceOSFlush) override;
  void RollbackTransaction(TServerHandle handle) override;

  // --- Server handles ---
  bool IsCurrent(const TServerHandle& handle) const { return handle.Session == serverSession_; }
  // Raises 0x2C0C for a handle of an earlier server session: the object it named went with that session.
  void CheckCurrent(const TServerHandle& handle) const;

  // --- Connection ---
  // Opens the socket (0x2C10 when it cannot) and exchanges the connection parameters; nothing when connected.
  void Connect();
  // Opens a new socket and resumes the server session with the reconnection parameters; the request being built
  // is kept. A server that refuses to resume the session no longer holds it: its error is raised and the session
  // forgotten, so that the next Connect, Login or request starts a new one (logged out).
  void Reconnect();
  // Connects again when not connected: resumes the server session when there was one, else starts one.
  void CheckForConnection();
  void SetConnected(bool value);
  // Logs in with the session's user and password, asking the login callback when they are not both set. A declined
  // login disconnects and aborts silently; three invalid logins disconnect and raise 11287.
  void Login();
  // Sends the logout without waiting for a reply and disconnects.
  void Logout();
  // The remote host, else the remote address.
  String GetRemoteLocation() const;
  std::uint32_t RemoteSessionID() const { return sessionID_; }
  // The server's engine version with two decimals ("3.25").
  String GetRemoteEngineVersion() const;
  // Takes over a connected socket as if the parameters had been exchanged (tests and fuzzing).
  void Attach(int fd, std::int64_t serverVersion);

  // --- Messages ---
  void SetRequestCode(std::uint16_t code) { request_.SetRequestCode(code); }
  std::uint16_t GetRequestCode() const { return request_.GetRequestCode(); }
  void BeginPack() { request_.BeginPack(); }
  void Pack(std::span<const std::uint8_t> bytes) { request_.Pack(bytes); }
  void PackText(std::string_view text) { request_.PackText(text); }
  void PackFlag(bool value) { request_.PackFlag(value); }
  template <class T>
  void PackValue(T value) {
    request_.PackValue(value);
  }
  // Compresses the payload on an Internet session, except while parameters are exchanged.
  void EndPack();
  const TRemoteRequest& Request() const { return request_; }

  // Writes the request (0x2C0C and disconnected when it cannot).
  void Send();
  // Reads one whole reply within the reply time-out and checks its frame (0x2C0C and disconnected when it cannot).
  void Receive();
  // Send and Receive, serving callback replies through `callbacks` (passed over without one). Resends once after
  // reconnecting when the request did not go out whole; when the reply is lost after a whole request, reconnects
  // and raises 0x2C0C.
  void SendReceive(TRemoteCallbackHandler* callbacks = nullptr);
  std::uint16_t GetResultCode() const { return reply_.GetResultCode(); }
  // Raises the reply's error code with the remote location and the reply's six texts; nothing for result 0.
  void CheckForDataError();

  TRemoteReply& Reply() { return reply_; }
  std::uint32_t Unpack(std::span<std::uint8_t> destination) { return reply_.Unpack(destination); }
  void UnpackExact(std::span<std::uint8_t> destination) { reply_.UnpackExact(destination); }
  template <class T>
  T UnpackValue() {
    return reply_.UnpackValue<T>();
  }
  bool UnpackFlag() { return reply_.UnpackFlag(); }
  String UnpackText() { return reply_.UnpackText(); }
  std::uint32_t SkipUnpack() { return reply_.SkipUnpack(); }
  std::uint32_t RemainingReplySize() const { return reply_.RemainingReplySize(); }
  // A list reply: a count and that many texts, appended to `names`.
  void UnpackTextList(std::vector<String>& names);

private:
  bool Compressing() const;
  bool Tracing() const;
  void Trace(std::string_view line);
  // Opens the socket and writes the connection trace line; 0x2C10 when it cannot.
  void OpenSocket(bool again);
  void SetConnectionParams();
  void SetReconnectionParams();
  // Sends a parameter request uncompressed and reads its reply; answers the reply's result code.
  std::uint16_t ExchangeParameters();
  // Disconnects and raises the result code of a refusing parameter reply, with its texts when it carries them.
  [[noreturn]] void RaiseRefusal();
  // Drops what the client knows of its server session (ID, logged in): the next connection starts a new one.
  void ForgetServerSession();
  // Drops the connection and raises 0x2C0C.
  [[noreturn]] void CommunicationLost();
  // Waits for readable data until `deadline` (milliseconds of the process clock's monotonic time) passes.
  bool WaitForReply(std::int64_t deadline);
  bool ReadFully(std::uint8_t* bytes, std::size_t count, std::int64_t deadline);
  void ReceiveServing(TRemoteCallbackHandler* callbacks);
  // Connects when needed and starts request `code` of the directory `handle` (0x2C0C when it is stale).
  void BeginDirectoryRequest(std::uint16_t code, const TServerHandle& handle);
  // A request of the directory `handle` with no further items whose reply carries nothing.
  void DirectoryRequest(std::uint16_t code, const TServerHandle& handle);
  // Runs a built request through SendReceive and CheckForDataError.
  void Execute();

  TDataSession& session_;
  qv::OSTcpClient socket_;
  TRemoteRequest request_;
  TRemoteReply reply_;
  std::uint32_t sessionID_ = 0;
  // Counts the server sessions this client started or forgot; handles carry the number they were given under.
  std::uint32_t serverSession_ = 0;
  std::int64_t serverVersion_ = 0;
  bool everConnected_ = false;
  bool loggedIn_ = false;
  bool suppressCompression_ = false;
};

} // namespace novrix
