// A remote engine server for tests and enginetrace: it listens on 127.0.0.1 at an ephemeral port, serves each
// connection on a thread of its own, and answers the protocol's requests through a dispatch table
// (server_requests.h) whose entries run on the local engine through server-side sessions (`TDataSession(true)`)
// or on small in-memory administration state (users, databases, rights, configuration, log).
//
// Per server: the engine version it reports (none: the connection reply carries only the session ID) and one fault
// (`TServerFault`) that it commits once, for the tests of the client's failure handling. The server records every
// request it reads (code and items) so that tests compare what went over the wire.
//
// The server owns its threads, sockets and sessions; `Stop` (also the destructor) closes every connection and joins
// every thread. Server sessions live on after their connection ends, so a client may resume them with request 0.
// Public members are safe from any thread. A request of a session runs under that session's lock (`TServerSession::
// Work`) alone, as the engine serves sessions on threads of their own: a request that waits for an engine lock another
// session holds from one request to the next (a table lock, a transaction) never keeps that session's next request,
// which would give the lock back, from running. The server's own state (sessions, administration, faults, the record
// of requests) is guarded by `Mutex()`, taken for moments and never while an engine lock is awaited; whoever holds
// both took a session's lock first.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "platform/rtl/clock.h"
#include "tools/remoteserver/server_codec.h"

namespace novrix::testserver {

enum class TFaultKind {
  None,
  Refuse,      // nothing listens: connecting fails
  Cut,         // the reply is cut after N bytes and the connection closed
  LostReply,   // the request is executed, then the connection closed without a reply
  NoReply,     // the request is never answered while the connection stays open
  SlowReply,   // the reply goes out a byte at a time, a minute of the clock apart, until the client closes
  ShortFrame,  // a reply whose total length is below 10
  BigFrame,    // a reply whose total length is above the client's cap
  BadLength,   // a reply whose payload length is not total - 10
  PastEnd,     // a reply whose first item claims more bytes than remain
  WrongSize,   // a reply whose first item is one byte longer than it should be
  BadZip,      // a reply whose payload is not a zlib stream
  ZipBomb,     // a reply whose payload inflates past the client's cap
  NoReconnect, // the connection closes after the next reply, and the reconnection is refused
  BadLogin,    // the first N logins are invalid
  Error,       // the next request is answered with error N and six texts
  Callback,    // the next reply is preceded by a callback reply of type N
  Drop,        // the next N connections close right after their login or reconnection reply
};

struct TServerFault {
  TFaultKind Kind = TFaultKind::None;
  std::uint32_t N = 0;
};

// Parses "KIND" or "KIND:N" (refuse, cut:N, lostreply, noreply, slowreply, shortframe, bigframe, badlength, pastend,
// wrongsize, badzip, zipbomb, noreconnect, badlogin:N, error:CODE, callback:TYPE, drop:N); nullopt for anything else.
std::optional<TServerFault> ParseFault(std::string_view text);

struct TServerOptions {
  // The engine version in ten-thousandths; none: the connection reply holds only the session ID.
  std::optional<std::int64_t> Version = 32500;
  TServerFault Fault;
  // Login names and passwords the server accepts.
  std::map<std::string, std::string> Users = {{"admin", "secret"}};
  // Database names and their folders ("Memory" is always there).
  std::map<std::string, std::string> Databases;
  // A virtual process clock that the server moves on while it keeps a client waiting for a reply, so that the
  // client's reply time-out passes without real waiting.
  qv::VirtualClock* Clock = nullptr;
};

// One request as the server read it.
struct TRecordedRequest {
  std::uint32_t Connection = 0;
  std::uint16_t Code = 0;
  std::vector<Bytes> Items;
};

// A server session: what survives a connection's end.
struct TServerSession {
  explicit TServerSession(std::uint32_t id);
  std::uint32_t ID;
  bool LAN = true;
  bool LoggedIn = false;
  bool Removed = false;
  std::string User;
  // The client's engine version from its connection parameters ("3.25"), and when it connected.
  std::string Client;
  qv::TDateTime Started = 0;
  // Held while a request of the session runs (recursive: a callback's answer may bring requests of its own).
  std::recursive_mutex Work;
  std::unique_ptr<TDataSession> Engine;
  std::map<std::uint32_t, TDataDirectory*> Directories;
  std::uint32_t NextHandle = 1;
  // Handles for the cursor requests (cursors, and the result cursors of statements).
  std::map<std::uint32_t, std::shared_ptr<void>> Objects;
  // Handles for the statement requests, from the same numbers.
  std::map<std::uint32_t, std::shared_ptr<void>> Statements;
  // The cursors (by handle) between a table image's begin request and its end request, and whether for a save. The
  // image is read or written within one request, since the files' sections it holds meanwhile belong to the thread
  // that took them and the next request may come on another connection; the table's lock (a byte range of its
  // files, which no thread owns) is what stays from the begin request to the end request.
  std::map<std::uint32_t, bool> Images;
};

// Raised by a handler: the request is answered with this error code, `Text` standing in the error reply's text
// number `Slot` (0 user, 1 database, 2 table, 3 field, 4 index, 5 free text) and the others empty.
struct TServerError {
  TServerError(std::uint16_t code, std::string text, int slot = 5) : Code(code), Text(std::move(text)), Slot(slot) {}
  std::uint16_t Code;
  std::string Text;
  int Slot;
};

class TServerConnection;

class TTestServer {
public:
  explicit TTestServer(TServerOptions options = {});
  ~TTestServer();
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;

  std::uint16_t Port() const { return port_; }
  const TServerOptions& Options() const { return options_; }
  void SetFault(TServerFault fault);
  // The next reply to a request of `code` has its items (each a u32 count and its bytes) passed through `edit`
  // before it is sent: a reply of any shape a test needs.
  void SetReplyEdit(std::uint16_t code, std::function<void(Bytes& items)> edit);
  void Stop();

  std::vector<TRecordedRequest> Requests() const;
  void ClearRequests();
  // How many requests of `code` the server read.
  std::size_t Count(std::uint16_t code) const;
  // Waits until the server has read `count` requests of `code`: for requests that get no reply.
  void AwaitCount(std::uint16_t code, std::size_t count) const;
  // Closes every open connection (their sessions stay) and returns once each client has acknowledged its close,
  // so that the client's next request finds its connection closed.
  void DropConnections();
  // Closes every connection and forgets every session, as a server that restarted on the same port.
  void ForgetSessions();
  // Closes the connections of one session; false when none has it.
  bool DisconnectSession(std::uint32_t id);
  // The sessions in the order of their IDs.
  std::vector<TServerSession*> Sessions() const;
  // For tools and tests only, beside the protocol: runs `work` on the server's cursor behind cursor handle `handle`
  // of session `session` (or on the directory behind directory handle `handle`), under the session's lock, so that it
  // never meets a request. The client learns of what it changed through its next reply, as of any other cursor's
  // change. 0x2C23 for an unknown session or handle.
  void OnServerCursor(std::uint32_t session, std::uint32_t handle, const std::function<void(TDataCursor&)>& work);
  void OnServerDirectory(std::uint32_t session, std::uint32_t handle,
                         const std::function<void(TDataDirectory&)>& work);

  // --- For the handlers (the server's state under Mutex()) ---
  std::recursive_mutex& Mutex() const { return mutex_; }
  TServerSession& NewSession();
  TServerSession* FindSession(std::uint32_t id);
  // Takes the pending fault when it applies to a request of `code`; None otherwise.
  TServerFault TakeFault(std::uint16_t code);
  // Whether this reconnection is the one a NoReconnect fault refuses (asked once per reconnection).
  bool TakeRefusedReconnection();
  // The pending reply edit for a reply to `code`, taken; none when another code is pending.
  std::function<void(Bytes& items)> TakeReplyEdit(std::uint16_t code);
  // Whether the connection closes after its reply to `code` (a Drop fault).
  bool TakeDrop(std::uint16_t code);
  // Administration state.
  struct TUser {
    std::string Password, First, Second;
    bool Flag = false;
  };
  struct TDatabase {
    std::string First, Second;
    std::map<std::string, std::uint8_t> Rights;
  };
  struct TConfig {
    bool Flag = false;
    std::uint16_t Numbers[5] = {};
    std::string Text;
    std::vector<std::string> First, Second;
  };
  std::int64_t StartedMs = 0;
  std::map<std::string, TUser> Users;
  std::map<std::string, TDatabase> Databases;
  TConfig Config;
  std::vector<std::string> Log;
  bool Running = true;

private:
  friend class TServerConnection;
  void AcceptLoop();
  void Record(std::uint32_t connection, const TFrame& frame);
  // Runs `work` on the entry `handle` of a session's handle list under the session's lock; 0x2C23 (`what` as its
  // text) when the session or handle is unknown.
  template <class Objects, class Work>
  void OnServed(std::uint32_t session, Objects TServerSession::*objects, std::uint32_t handle, std::string_view what,
                const Work& work);

  TServerOptions options_;
  mutable std::recursive_mutex mutex_;
  mutable std::condition_variable_any recorded_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;
  std::vector<std::unique_ptr<TServerConnection>> connections_;
  std::map<std::uint32_t, std::unique_ptr<TServerSession>> sessions_;
  std::uint32_t nextSessionID_ = 1000;
  std::uint32_t nextConnection_ = 1;
  std::vector<TRecordedRequest> requests_;
  bool refuseReconnection_ = false;
  std::uint16_t replyEditCode_ = 0;
  std::function<void(Bytes& items)> replyEdit_;
  std::atomic<bool> stopping_{false};
};

} // namespace novrix::testserver
