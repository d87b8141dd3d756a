// A test server and a client session pointed at it, logged in on demand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/remote_client.h"
#include "engine/errors/engine_error.h"
#include "platform/os/scratch_folder.h"
#include "tools/remoteserver/test_server.h"

namespace novrix::testserver {

struct RemoteFixture {
  explicit RemoteFixture(TServerOptions options = {}, bool lan = true) : server(std::move(options)) {
    session.SetIsLAN(lan);
    session.SetIsRemote(true);
    session.RemoteSettings.RemotePort = server.Port();
    session.RemoteSettings.RemoteUser = "admin";
    session.RemoteSettings.RemotePassword = "secret";
  }
  TRemoteClient& Client() { return session.Client(); }
  // Connects and logs in.
  void LogIn() { Client().Login(); }

  TTestServer server;
  TDataSession session{false};
};

// The engine error code that `call` raises; 0 when it raises none.
inline std::uint16_t RaisedCode(const std::function<void()>& call) {
  try {
    call();
  } catch (const ENOVRIXEngineError& error) {
    return error.EngineCode();
  }
  return 0;
}

inline TServerOptions Faulty(TFaultKind kind, std::uint32_t n = 0) {
  TServerOptions options;
  options.Fault = {kind, n};
  return options;
}

inline TServerOptions Versioned(std::optional<std::int64_t> version) {
  TServerOptions options;
  options.Version = version;
  return options;
}

// A request's items as text: items of 1, 2 and 4 bytes as numbers, longer printable items quoted, others as their
// size in brackets.
inline std::string DescribeItems(const std::vector<Bytes>& items) {
  std::ostringstream out;
  for (const Bytes& item : items) {
    if (out.tellp() > 0) out << ' ';
    if (item.size() == 1 || item.size() == 2 || item.size() == 4) {
      std::uint32_t value = 0;
      std::memcpy(&value, item.data(), item.size());
      out << value;
    } else if (!item.empty() &&
               std::all_of(item.begin(), item.end(), [](std::uint8_t c) { return c >= 32 && c < 127; })) {
      out << '\'' << std::string(item.begin(), item.end()) << '\'';
    } else {
      out << '[' << item.size() << ']';
    }
  }
  return out.str();
}

inline Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

} // namespace novrix::testserver
