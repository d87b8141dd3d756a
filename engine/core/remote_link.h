// What a session and its directories ask of a connection to a remote engine server, and what a directory asks of
// the cursors and statements a server-side directory lists. A remote session installs its `TRemoteClient`
// (remote_client.h) as its `TRemoteSessionLink` when it becomes remote (tests may install another); cursors and
// statements of a server-side session register as `TDirectoryClient`s.
//
// The session owns its link; a directory does not own its clients. Calls come on the session's thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

// A handle a server gave, with the client's number of the server session that gave it. A server session that ends
// (forgotten by the server, or left for a new connection) takes its handles with it: in the next one the same number
// names nothing, or another object.
struct TServerHandle {
  std::uint32_t Value = 0;
  std::uint32_t Session = 0;
};

class TRemoteSessionLink {
public:
  virtual ~TRemoteSessionLink() = default;

  virtual bool Connected() const = 0;
  virtual bool LoggedIn() const = 0;
  // The server's engine version in ten-thousandths.
  virtual std::int64_t ServerEngineVersion() const = 0;
  virtual void Disconnect() = 0;
  // The client's number of its current server session: it changes whenever a new one starts or the last one is
  // forgotten.
  virtual std::uint32_t ServerSession() const = 0;
  // `value`, a handle the current server session gave.
  TServerHandle Stamp(std::uint32_t value) const { return {value, ServerSession()}; }
  // Sends the session's settings to the server again.
  virtual void SetSessionParams() = 0;

  virtual void AddPassword(std::string_view password) = 0;
  virtual void DeletePassword(std::string_view password) = 0;
  virtual void DeleteAllPasswords() = 0;

  // Opens the named database on the server (connecting again when needed) and returns its handle.
  virtual TServerHandle OpenDataDirectory(std::string_view name) = 0;
  // The directory requests below raise 0x2C0C, sending nothing, for a handle of an earlier server session; closing
  // one sends nothing either: the server let go of it with that session.
  virtual void CloseDataDirectory(TServerHandle handle) = 0;
  virtual void GetTableNames(TServerHandle handle, std::vector<String>& names) = 0;
  virtual bool TableExists(TServerHandle handle, std::string_view name, bool inMemory) = 0;
  virtual void StartTransaction(TServerHandle handle) = 0;
  virtual void CommitTransaction(TServerHandle handle, bool adjust, bool forceOSFlush) = 0;
  virtual void RollbackTransaction(TServerHandle handle) = 0;
};

// A cursor or statement listed by a server-side directory.
class TDirectoryClient {
public:
  virtual ~TDirectoryClient() = default;
  // Replaces the user data of every installed callback by `value`.
  virtual void CheckCallbacks(std::uintptr_t value) = 0;
  // The directory is being freed: the client has been taken off its list and must let go of the directory.
  virtual void DirectoryClosing() = 0;
};

} // namespace novrix
