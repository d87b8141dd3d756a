// A test server and a client session pointed at it, logged in on demand.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/data_session.h"
#include "engine/core/remote_client.h"
#include "engine/errors/engine_error.h"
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

inline Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

} // namespace novrix::testserver
