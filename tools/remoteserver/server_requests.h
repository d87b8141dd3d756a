// The test server's request dispatch: one table entry per request code, each a handler that reads the request's
// items and writes its reply items. The tables live in files of their own (server_session_requests.cpp: connection,
// login, session parameters, passwords, directories; server_admin_requests.cpp: administration;
// server_cursor_requests.cpp: cursors and tables; server_statement_requests.cpp: SQL statements) and are joined by the server at start.
//
// A handler runs on its connection's thread, holding the server's lock (`TTestServer::Mutex`), so that handlers of
// different connections never meet in the shared state; a handler that waits for a callback answer keeps the
// other connections waiting meanwhile. It raises `TServerError` (or lets an engine error pass) to answer with
// an error reply; it may interrupt its work with callback replies through `TServerCall::Callback`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tools/remoteserver/server_codec.h"
#include "tools/remoteserver/test_server.h"

namespace novrix {
class TDataCursor;
}

namespace novrix::testserver {

struct TServerCall {
  TTestServer& Server;
  TServerConnection& Connection;
  // The connection's session; nullptr before the connection or reconnection parameters.
  TServerSession*& Session;
  TItemReader& Items;
  TItemWriter& Reply;

  // The session, which a request other than the parameter requests needs; 0x2C23 without one.
  TServerSession& NeedSession() const;
  // The engine directory of a handle; 0x2C23 for an unknown one.
  TDataDirectory& Directory(std::uint32_t handle) const;
  // Sends a callback reply of `type` with `items`; when `answered`, reads the client's request 75 and returns its
  // items.
  std::optional<Bytes> Callback(std::uint16_t type, const TItemWriter& items, bool answered) const;
};

using TRequestHandler = void (*)(TServerCall& call);

struct TRequestEntry {
  std::uint16_t Code;
  TRequestHandler Handler;
};

std::span<const TRequestEntry> SessionRequests();
std::span<const TRequestEntry> AdminRequests();
std::span<const TRequestEntry> CursorRequests();
std::span<const TRequestEntry> StatementRequests();

// What the cursor requests answer about a cursor, for the result cursors of statements: the table's static
// information and the cursor information.
void PackResultStaticInfo(TServerCall& call, TDataCursor& cursor);
void PackResultCursorInfo(TServerCall& call, TDataCursor& cursor);
// The folder of a database the server serves, as a session's path callback (0x2C1E for one it does not serve).
void ServedDatabasePath(std::uintptr_t server, std::string_view name, String& path);

} // namespace novrix::testserver
