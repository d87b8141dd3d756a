/*
 * Runs a loopback TCP server whose replies can be damaged, delayed or withheld on demand. The
 * accept thread makes a TServerConnection for an accepted socket, and that connection's own thread
 * loops in Run: a frame is read and recorded, Serve takes a pending fault, Execute calls the
 * handler and turns its exceptions into error replies, and Answer applies edits and faults before
 * writing. Sessions belong to the server and outlast connections, which hold a bare pointer to
 * theirs. Connection threads take the server's mutex for every request, so code that joins them
 * must not hold it.
 */
#include "tools/remoteserver/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "tools/remoteserver/server_requests.h"

namespace novrix::testserver {

namespace {

constexpr std::uint16_t kCallbackResponse = 75;
constexpr std::uint16_t kLogin = 1;
constexpr std::uint16_t kLogout = 2;
// A frame total above any client's cap.
constexpr std::uint32_t kOversizedTotal = 64u * 1024 * 1024 + 1;
// The longest a dropped connection waits for the client to acknowledge its close (on loopback it never takes long).
constexpr int kCloseWaitSeconds = 10;

// These codes are let through by Execute before login and run with the server's lock held, and
// TakeFault passes them over for everything but BadLogin.
bool IsSessionCode(std::uint16_t code) {
  return IsParameterCode(code) || code == kLogin || code == kLogout || code == kCallbackResponse;
}

// Overwrites four bytes in place, in the machine's own byte order; the caller must make sure that
// offset + 4 lies within the buffer.
void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// The order of the six texts is the numbering of TServerError::Slot, so Execute can index an array
// by slot and pass it on in sequence.
TItemWriter ErrorTexts(std::string_view user, std::string_view database, std::string_view table,
                       std::string_view field, std::string_view index, std::string_view text) {
  TItemWriter texts;
  texts.Text(user).Text(database).Text(table).Text(field).Text(index).Text(text);
  return texts;
}

// A zlib stream of zeros that inflates one byte past the largest frame.
const Bytes& ZipBombPayload() {
  // Built once, on first use, because deflating 64 MiB of zeros is slow; later faults share the
  // same bytes.
  static const Bytes payload = Deflate(Bytes(kOversizedTotal, 0), 1);
  return payload;
}

// Items a callback reply of each type carries.
TItemWriter CallbackItems(std::uint16_t type) {
  TItemWriter items;
  switch (type) {
  case 0:
    break;
  case 1:
    items.Add(Bytes(8, 0)).Value<std::uint32_t>(1);
    break;
  case 2:
  case 9:
    items.Text("step").Value<std::uint16_t>(50);
    break;
  case 3:
  case 10:
    items.Text("line");
    break;
  case 8:
    items.Value<std::uint8_t>(1).Text("context").Flag(true).Flag(false);
    break;
  default:
    items.Value<std::uint16_t>(50);
    break;
  }
  return items;
}

} // namespace

// --- Faults ---------------------------------------------------------------------------------------------------------

std::optional<TServerFault> ParseFault(std::string_view text) {
  // The flag tells whether the kind takes a number. It has to match the presence of a colon, so
  // both "cut" and "refuse:1" are rejected.
  static const std::map<std::string_view, std::pair<TFaultKind, bool>> kinds = {
      {"refuse", {TFaultKind::Refuse, false}},         {"cut", {TFaultKind::Cut, true}},
      {"lostreply", {TFaultKind::LostReply, false}},   {"noreply", {TFaultKind::NoReply, false}},
      {"slowreply", {TFaultKind::SlowReply, false}},
      {"shortframe", {TFaultKind::ShortFrame, false}}, {"bigframe", {TFaultKind::BigFrame, false}},
      {"badlength", {TFaultKind::BadLength, false}},   {"pastend", {TFaultKind::PastEnd, false}},
      {"wrongsize", {TFaultKind::WrongSize, false}},   {"badzip", {TFaultKind::BadZip, false}},
      {"zipbomb", {TFaultKind::ZipBomb, false}},       {"noreconnect", {TFaultKind::NoReconnect, false}},
      {"badlogin", {TFaultKind::BadLogin, true}},      {"error", {TFaultKind::Error, true}},
      {"callback", {TFaultKind::Callback, true}},      {"drop", {TFaultKind::Drop, true}},
  };
  const std::size_t colon = text.find(':');
  // Without a colon the position is npos, and substr then yields the whole text as the name.
  const auto found = kinds.find(text.substr(0, colon));
  if (found == kinds.end() || found->second.second != (colon != std::string_view::npos)) return std::nullopt;
  TServerFault fault{found->second.first, 0};
  if (colon != std::string_view::npos) {
    const std::string_view number = text.substr(colon + 1);
    int base = 10;
    const char* first = number.data();
    if (number.starts_with("0x")) {
      base = 16;
      first += 2;
    }
    // The number must fill the rest of the text and fit 32 bits: "error:0x2C23" gives 11299, while
    // "cut:", "cut:12a" and "cut:-1" give nullopt.
    const auto [end, error] = std::from_chars(first, number.data() + number.size(), fault.N, base);
    if (error != std::errc() || end != number.data() + number.size() || first == end) return std::nullopt;
  }
  return fault;
}

// --- Connection -----------------------------------------------------------------------------------------------------

class TServerConnection {
public:
  // The thread starts in the body, after the other members are initialised. AcceptLoop constructs
  // the connection while holding the server's mutex, so the first Record waits until the
  // connection is in the list.
  TServerConnection(TTestServer& server, int fd, std::uint32_t number) : server_(server), fd_(fd), number_(number) {
    thread_ = std::thread([this] { Run(); });
  }
  // The shutdown wakes a thread blocked in a read, so the join can finish. The descriptor is
  // closed last, or its number could be reused while the thread still reads from it. After Close
  // it is -1 and nothing is left to join or close.
  ~TServerConnection() {
    Shutdown();
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }
  // Ends the connection from another thread and returns once the client's side has acknowledged the close: its
  // next request then finds the connection closed instead of racing the close on its way.
  void Close() {
    if (fd_ < 0) return;
    Shutdown();
    if (thread_.joinable()) thread_.join();
    // With a non-zero linger time, close blocks until the peer has acknowledged the end of the
    // stream or the time has run out.
    const linger untilAcknowledged{1, kCloseWaitSeconds};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &untilAcknowledged, sizeof untilAcknowledged);
    ::close(std::exchange(fd_, -1));
  }
  // Asked anew for each frame, since a request may change the session's LAN setting; until the
  // connection has a session, frames are plain.
  bool Compressing() const { return session_ != nullptr && !session_->LAN; }
  std::uint32_t SessionID() const { return session_ == nullptr ? 0 : session_->ID; }

  // Sends the type as the first item, followed by the given items, in a frame of its own ahead of
  // the real reply. A lost connection throws TCodecError: from Serve this ends Run, while inside a
  // handler it reaches Execute's catch and becomes an error reply.
  std::optional<Bytes> Callback(std::uint16_t type, const TItemWriter& items, bool answered) {
    TItemWriter reply;
    reply.Value<std::uint16_t>(type);
    Bytes data = reply.Data();
    data.insert(data.end(), items.Data().begin(), items.Data().end());
    if (!WriteAll(fd_, EncodeFrame(NOVRIX_REMOTECALLBACK, data, Compressing()))) throw TCodecError("closed");
    if (!answered) return std::nullopt;
    return ReadAnswer();
  }

private:
  // Reads the client's answer. A callback may make requests of its own before it answers (a password callback adds
  // the password to the session): they are served in between.
  std::optional<Bytes> ReadAnswer() {
    for (;;) {
      TFrame answer;
      if (!ReadFrame(fd_, Compressing(), answer)) throw TCodecError("closed");
      server_.Record(number_, answer);
      if (answer.Code == kCallbackResponse) return answer.Payload;
      // False means the connection is to end, for instance after a logout; throwing unwinds the
      // outer request that still waits for its answer.
      if (!Serve(answer)) throw TCodecError("closed");
    }
  }

  void Run() {
    try {
      TFrame frame;
      while (ReadFrame(fd_, Compressing(), frame)) {
        server_.Record(number_, frame);
        if (!Serve(frame)) break;
      }
    } catch (const TCodecError&) {
      // A client that breaks the frame rules loses its connection.
    }
    // Only shuts the socket down. The descriptor stays open until Close or the destructor has
    // joined this thread, so other threads can still call Shutdown on it meanwhile.
    Shutdown();
  }

  struct TFound {
    TRequestHandler Handler = nullptr;
    // Whether the handler reads or changes the server's state (sessions, logins, administration) rather than only
    // its session's engine objects.
    bool ServerState = false;
  };
  // The first table that lists the code wins, and an unknown code gives a null handler. The
  // administration table is recognised by its address, so AdminRequests() has to return the same
  // storage on each call.
  TFound Find(std::uint16_t code) const {
    for (auto table : {SessionRequests(), AdminRequests(), CursorRequests(), StatementRequests()}) {
      for (const TRequestEntry& entry : table) {
        if (entry.Code == code) return {entry.Handler, IsSessionCode(code) || table.data() == AdminRequests().data()};
      }
    }
    return {};
  }

  // Runs the request; returns the reply's result code and fills its items.
  std::uint16_t Execute(const TFrame& frame, TItemWriter& reply) {
    TItemReader items(frame.Payload);
    TServerCall call{server_, *this, session_, items, reply};
    try {
      const TFound found = Find(frame.Code);
      if (found.Handler == nullptr) throw TServerError(NOVRIX_REMOTEINVREQUEST, "unknown request");
      // The session's lock first, then the server's (see test_server.h); a request that only works on the
      // session's engine objects holds the server's lock not at all, since it may wait for an engine lock.
      std::unique_lock<std::recursive_mutex> work;
      // A connection without a session yet has no session lock to take and runs under the server's
      // lock alone.
      if (session_ != nullptr) work = std::unique_lock(session_->Work);
      std::unique_lock state(server_.Mutex());
      // LoggedIn is read under the server's lock, which is why that lock is taken even for
      // requests that release it just below.
      if (!IsSessionCode(frame.Code) && (session_ == nullptr || !session_->LoggedIn)) {
        throw TServerError(NOVRIX_REMOTENOTAUTH, "");
      }
      if (!found.ServerState) state.unlock();
      found.Handler(call);
      // The handler must consume every item. This check comes after it ran, so its effects stay
      // although the client gets an error.
      if (!items.AtEnd()) throw TServerError(NOVRIX_REMOTEINVREQUEST, "items left over");
      return 0;
    } catch (const TServerError& error) {
      std::string_view texts[6];
      // A slot outside 0 to 5 is clamped, so 9 lands in the free text. The new reply replaces
      // whatever items the handler had already written.
      texts[std::clamp(error.Slot, 0, 5)] = error.Text;
      reply = ErrorTexts(texts[0], texts[1], texts[2], texts[3], texts[4], texts[5]);
      return error.Code;
    } catch (const ENOVRIXEngineError& error) {
      reply = ErrorTexts(error.UserContext(), error.DatabaseContext(), error.TableContext(), error.FieldContext(),
                         error.IndexContext(), error.TextContext());
      return error.EngineCode();
    } catch (const TCodecError& error) {
      reply = ErrorTexts("", "", "", "", "", error.what());
      return NOVRIX_REMOTEINVREQUEST;
    }
  }

  // Returns whether the connection goes on; false makes Run, or a waiting ReadAnswer, end it.
  bool Serve(const TFrame& frame) {
    const TServerFault fault = server_.TakeFault(frame.Code);
    // A NoReconnect fault taken with an earlier request set this flag. The reconnection is dropped
    // before it is executed and gets no reply.
    if (frame.Code == 0 && server_.TakeRefusedReconnection()) return false;
    TItemWriter reply;
    std::uint16_t code;
    // These two faults answer without executing the request, so a refused login leaves the session
    // as it was. The error number is cut to 16 bits: 0x12C23 is sent as 0x2C23.
    if (fault.Kind == TFaultKind::Error || fault.Kind == TFaultKind::BadLogin) {
      code = fault.Kind == TFaultKind::Error ? static_cast<std::uint16_t>(fault.N) : NOVRIX_REMOTEINVLOGIN;
      reply = ErrorTexts("user", "database", "table", "field", "index", "text");
    } else {
      code = Execute(frame, reply);
    }
    // Logout is executed but never answered; the connection just ends.
    if (frame.Code == kLogout) return false;
    if (fault.Kind == TFaultKind::Callback) {
      const auto type = static_cast<std::uint16_t>(fault.N);
      // The request has already taken effect when the callback goes out. Only types 0, 1 and 8
      // wait for an answer, which is read and discarded before the real reply is sent.
      Callback(type, CallbackItems(type), type == 0 || type == 1 || type == 8);
    }
    return Answer(frame.Code, code, reply, fault);
  }

  // Faults act in two stages: the first switch alters the items, so the frame around them stays
  // consistent, and the second alters the encoded frame itself.
  bool Answer(std::uint16_t request, std::uint16_t code, TItemWriter& reply, TServerFault fault) {
    // Evaluated after the request ran, so it sees the session's present setting; replies to
    // parameter codes go out plain regardless.
    const bool compress = Compressing() && !IsParameterCode(request);
    Bytes items = reply.Data();
    if (const auto edit = server_.TakeReplyEdit(request)) edit(items);
    switch (fault.Kind) {
    case TFaultKind::LostReply:
      return false;
    case TFaultKind::NoReply:
      KeepWaiting();
      return false;
    case TFaultKind::PastEnd:
      if (items.size() < 4) items.resize(4);
      // The count is set to the size of all items including its own four bytes, so it claims four
      // too many: with 12 bytes it says 12 while 8 follow. An empty reply becomes a count of 4
      // with nothing after it.
      PutU32(items, 0, static_cast<std::uint32_t>(items.size()));
      break;
    case TFaultKind::WrongSize:
      if (items.size() < 4) items.resize(4);
      std::uint32_t size;
      std::memcpy(&size, items.data(), sizeof size);
      // The count and the data grow together, so later items still parse: a 2-byte item becomes 3
      // bytes ending in zero. An empty reply becomes one item of a single zero byte. The original
      // count must lie within the items, since it gives the insertion point.
      PutU32(items, 0, size + 1);
      items.insert(items.begin() + 4 + size, 0);
      break;
    default:
      break;
    }
    Bytes bytes = EncodeFrame(code, items, compress);
    // The changes below rely on the frame's layout: the total length at offset 0, the payload
    // length at offset 6 and the payload from offset 10.
    switch (fault.Kind) {
    case TFaultKind::Cut:
      // An N beyond the frame's size sends the whole frame, and 0 sends nothing; the connection
      // ends either way.
      bytes.resize(std::min<std::size_t>(bytes.size(), fault.N));
      WriteAll(fd_, bytes);
      return false;
    case TFaultKind::ShortFrame:
      PutU32(bytes, 0, 9);
      bytes.resize(9);
      break;
    case TFaultKind::BigFrame:
      // Only the ten header bytes are sent, so the client has to judge the announced total without
      // receiving that much data.
      PutU32(bytes, 0, kOversizedTotal);
      bytes.resize(10);
      break;
    case TFaultKind::BadLength:
      // One more than the true length: a 5-byte payload makes a frame of 15 bytes whose length
      // field says 6.
      PutU32(bytes, 6, static_cast<std::uint32_t>(bytes.size() - 9));
      break;
    case TFaultKind::BadZip:
      // Encoded without compression so that the text reaches the client as it stands.
      bytes = EncodeFrame(code, Bytes{'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}, false);
      break;
    case TFaultKind::ZipBomb:
      // The payload is a zlib stream already; compressing it here would wrap it twice.
      bytes = EncodeFrame(code, ZipBombPayload(), false);
      break;
    default:
      break;
    }
    // TakeDrop uses up one of the drops, so it is asked once per reply, and not at all when
    // NoReconnect closes the connection anyway.
    if (fault.Kind == TFaultKind::NoReconnect || server_.TakeDrop(request)) {
      CloseAfter(bytes);
      return false;
    }
    if (fault.Kind == TFaultKind::SlowReply) return Trickle(bytes);
    return WriteAll(fd_, bytes);
  }

  // Sends the reply with one stray byte after it, in the same write, and closes. The client finds the stray byte
  // as it reads the reply's last bytes, so it drops the connection before writing its next request; the close
  // alone could reach it only after that request went out (the kernel may send the reply and the close apart).
  void CloseAfter(std::span<const std::uint8_t> bytes) {
    Bytes ended(bytes.begin(), bytes.end());
    ended.push_back(0);
    WriteAll(fd_, ended);
    ::shutdown(fd_, SHUT_WR);
  }

  // Writes the reply a byte at a time, a minute of the virtual clock apart, while the client keeps the connection.
  bool Trickle(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
      pollfd entry{fd_, POLLIN, 0};
      // Any event on the socket, be it data or a close from the client, stops the trickle, as does
      // the server stopping. The poll also paces the bytes at about a millisecond of real time
      // each, while a 20-byte reply moves the virtual clock 20 minutes.
      if (server_.stopping_ || ::poll(&entry, 1, 1) != 0 || !WriteAll(fd_, std::span(&byte, 1))) return false;
      if (server_.Options().Clock != nullptr) server_.Options().Clock->Advance(60000);
    }
    return true;
  }

  // Holds the request unanswered until the client gives up, moving the virtual clock on meanwhile.
  void KeepWaiting() {
    pollfd entry{fd_, POLLIN, 0};
    // Each 10 ms without an event counts as a minute on the virtual clock. The stop flag is
    // checked every round, so Stop can join this thread even if the client never gives up.
    while (!server_.stopping_ && ::poll(&entry, 1, 10) == 0) {
      if (server_.Options().Clock != nullptr) server_.Options().Clock->Advance(60000);
    }
  }

  TTestServer& server_;
  // Set to -1 once Close has closed it.
  int fd_;
  std::uint32_t number_;
  // Owned by the server's session list, so the connection's thread must have ended before the
  // session is destroyed.
  TServerSession* session_ = nullptr;
  std::thread thread_;
};

// --- Calls ----------------------------------------------------------------------------------------------------------

TServerSession& TServerCall::NeedSession() const {
  if (Session == nullptr) throw TServerError(NOVRIX_REMOTEINVREQUEST, "no session");
  return *Session;
}

// Handles are looked up in the calling session only, so one session's handle means nothing in
// another. The throw becomes an error reply in Execute.
TDataDirectory& TServerCall::Directory(std::uint32_t handle) const {
  TServerSession& session = NeedSession();
  const auto found = session.Directories.find(handle);
  if (found == session.Directories.end()) throw TServerError(NOVRIX_REMOTEINVREQUEST, "unknown directory");
  return *found->second;
}

std::optional<Bytes> TServerCall::Callback(std::uint16_t type, const TItemWriter& items, bool answered) const {
  return Connection.Callback(type, items, answered);
}

// --- Server ---------------------------------------------------------------------------------------------------------

TServerSession::TServerSession(std::uint32_t id) : ID(id), Engine(std::make_unique<TDataSession>(true)) {}

// Users and databases are copied into the administration state, so changes made there leave
// Options() as given.
TTestServer::TTestServer(TServerOptions options)
    : StartedMs(qv::GetClock().MonotonicMs()), options_(std::move(options)) {
  for (const auto& [name, password] : options_.Users) Users[name].Password = password;
  for (const auto& [name, folder] : options_.Databases) Databases[name].First = folder;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address asks for port 0, so the kernel picks a free one and getsockname reads it back.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("test server: no port");
  }
  port_ = ntohs(address.sin_port);
  // A refusing server keeps its port bound but never listens: connecting to it is refused.
  if (options_.Fault.Kind == TFaultKind::Refuse) return;
  if (::listen(listener_, 16) != 0) throw std::runtime_error("test server: cannot listen");
  // Started last, when the port is known and the socket already listens.
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TTestServer::~TTestServer() { Stop(); }

// The order matters: the flag releases connections that hold a client waiting, shutting the
// listener down wakes accept, and joining the accept thread means that no connection is added
// after the list is taken. A second call returns at once.
void TTestServer::Stop() {
  if (stopping_.exchange(true)) return;
  ::shutdown(listener_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(listener_);
  std::vector<std::unique_ptr<TServerConnection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  // Destroying the connections joins their threads, which may be waiting for the mutex in Record;
  // doing this under the lock would deadlock. The sessions go afterwards, when no connection
  // points to them.
  connections.clear();
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

void TTestServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // An interrupted call is retried; any other failure ends the loop, including the one caused
      // by Stop shutting the listener down.
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // An ended connection stays in the list until Stop takes it, so pointers into the list survive
    // a client's leaving.
    connections_.push_back(std::make_unique<TServerConnection>(*this, fd, nextConnection_++));
  }
}

// Replaces a fault not yet committed. Refuse acts only in the constructor and does nothing when
// set here, and a reconnection refusal that is already armed stays armed.
void TTestServer::SetFault(TServerFault fault) {
  std::lock_guard lock(mutex_);
  options_.Fault = fault;
}

void TTestServer::Record(std::uint32_t connection, const TFrame& frame) {
  TRecordedRequest request{connection, frame.Code, {}};
  try {
    request.Items = SplitItems(frame.Payload);
  } catch (const TCodecError&) {
    // A payload that does not split into items is kept whole as a single item, so malformed
    // requests are recorded too.
    request.Items = {frame.Payload};
  }
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  // Notified before the request is served, so a thread woken in AwaitCount may run before the
  // request has had its effect.
  recorded_.notify_all();
}

std::vector<TRecordedRequest> TTestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TTestServer::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::size_t TTestServer::Count(std::uint16_t code) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const auto& request) { return request.Code == code; }));
}

void TTestServer::AwaitCount(std::uint16_t code, std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Count locks the recursive mutex a second time inside the predicate. The wait gives up only its
  // own level, so a caller already holding Mutex() would keep Record out and wait forever. There
  // is no time limit.
  recorded_.wait(lock, [&] { return Count(code) >= count; });
}

void TTestServer::DropConnections() {
  std::vector<TServerConnection*> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) open.push_back(connection.get());
  }
  // Close joins the connection's thread, which may need the mutex to finish its request, so the
  // pointers are collected under the lock and closed without it.
  for (TServerConnection* connection : open) connection->Close();
}

// Connections end first because their threads use the sessions through bare pointers. Numbering is
// not reset, so a client's old ID finds nothing afterwards.
void TTestServer::ForgetSessions() {
  DropConnections();
  std::lock_guard lock(mutex_);
  sessions_.clear();
}

bool TTestServer::DisconnectSession(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  bool found = false;
  for (const auto& connection : connections_) {
    if (connection->SessionID() != id) continue;
    // Only shuts the socket down and does not join, so a request can disconnect its own session
    // without waiting for its own thread.
    connection->Shutdown();
    found = true;
  }
  return found;
}

// The pointers stay owned by the server and dangle after ForgetSessions or Stop.
std::vector<TServerSession*> TTestServer::Sessions() const {
  std::lock_guard lock(mutex_);
  std::vector<TServerSession*> sessions;
  for (const auto& [id, session] : sessions_) sessions.push_back(session.get());
  return sessions;
}

template <class Objects, class Work>
void TTestServer::OnServed(std::uint32_t session, Objects TServerSession::*objects, std::uint32_t handle,
                           std::string_view what, const Work& work) {
  // Sessions stay until the server stops or forgets them, which it does only with no connection left.
  if (TServerSession* served = FindSession(session)) {
    // FindSession has released the server's lock by now, which keeps the order of session first,
    // server second. This waits for a running request of the session to finish.
    std::lock_guard lock(served->Work);
    Objects& listed = served->*objects;
    const auto found = listed.find(handle);
    if (found != listed.end()) return work(found->second);
  }
  RaiseError(NOVRIX_REMOTEINVREQUEST, "", "", "", "", "", "", what);
}

void TTestServer::OnServerCursor(std::uint32_t session, std::uint32_t handle,
                                 const std::function<void(TDataCursor&)>& work) {
  // The cast from void is unchecked: it relies on Objects holding nothing but cursors.
  OnServed(session, &TServerSession::Objects, handle, "no such cursor",
           [&](const std::shared_ptr<void>& object) { work(*std::static_pointer_cast<TDataCursor>(object)); });
}

void TTestServer::OnServerDirectory(std::uint32_t session, std::uint32_t handle,
                                    const std::function<void(TDataDirectory&)>& work) {
  OnServed(session, &TServerSession::Directories, handle, "no such directory",
           [&](TDataDirectory* directory) { work(*directory); });
}

// IDs count up from 1000 and are not given out again when sessions are forgotten.
TServerSession& TTestServer::NewSession() {
  std::lock_guard lock(mutex_);
  const std::uint32_t id = nextSessionID_++;
  return *(sessions_[id] = std::make_unique<TServerSession>(id));
}

TServerSession* TTestServer::FindSession(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(id);
  return found == sessions_.end() ? nullptr : found->second.get();
}

// One edit is pending at a time; a second call replaces the first, even for another code.
void TTestServer::SetReplyEdit(std::uint16_t code, std::function<void(Bytes& items)> edit) {
  std::lock_guard lock(mutex_);
  replyEditCode_ = code;
  replyEdit_ = std::move(edit);
}

std::function<void(Bytes& items)> TTestServer::TakeReplyEdit(std::uint16_t code) {
  std::lock_guard lock(mutex_);
  // An edit for another code stays pending. With nothing pending the stored code is 0, so a
  // request 0 gets past this test, but it receives an empty function, which Answer treats as no
  // edit.
  if (code != replyEditCode_) return {};
  replyEditCode_ = 0;
  return std::exchange(replyEdit_, {});
}

TServerFault TTestServer::TakeFault(std::uint16_t code) {
  std::lock_guard lock(mutex_);
  TServerFault& fault = options_.Fault;
  switch (fault.Kind) {
  case TFaultKind::None:
  case TFaultKind::Refuse:
  // Left in place for TakeDrop, which is asked when the reply is about to go out.
  case TFaultKind::Drop:
    return {};
  case TFaultKind::BadLogin:
    if (code != kLogin) return {};
    // With N = 2 the first login leaves 1, the second reaches 0 and clears the fault, and the
    // third is handled normally. N = 0 acts like 1.
    if (fault.N == 0 || --fault.N == 0) fault = {};
    return {TFaultKind::BadLogin, 0};
  default:
    break;
  }
  if (IsSessionCode(code)) return {};
  // Copied before clearing, since fault refers to the stored option itself. The remaining kinds
  // thus strike once, on the first request that is not a session code.
  const TServerFault taken = fault;
  fault = {};
  if (taken.Kind == TFaultKind::NoReconnect) refuseReconnection_ = true;
  return taken;
}

bool TTestServer::TakeRefusedReconnection() {
  std::lock_guard lock(mutex_);
  return std::exchange(refuseReconnection_, false);
}

bool TTestServer::TakeDrop(std::uint16_t code) {
  std::lock_guard lock(mutex_);
  TServerFault& fault = options_.Fault;
  if (fault.Kind != TFaultKind::Drop || !(code == 0 || code == kLogin)) return false;
  // With N = 3 the counter goes 3, 2, 1 and is then cleared, which makes three drops; 0 acts like
  // 1. Replies to codes other than 0 and login leave it untouched.
  if (fault.N <= 1) fault = {};
  else --fault.N;
  return true;
}

} // namespace novrix::testserver
