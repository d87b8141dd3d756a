// A session: the engine's unit of configuration and ownership. It holds the settings every table operation of its
// cursors obeys (storage_settings.h, plus progress steps and lock protocol), the private directory for temporary
// tables, the table passwords the user entered, its open data directories and the callbacks through which the
// engine asks its host for a login, reports a trace line or asks for process, path and rights information.
//
// A session is local (tables are files of this process) or remote (every operation is a request to a server through
// its `TRemoteSessionLink`: the `TRemoteClient` it makes when it becomes remote, remote_client.h). The
// session owns its directories and its link; the engine (engine_start.h) owns the default session, the dataset layer
// the others. One thread at a time; nothing is locked.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/remote_link.h"
#include "engine/storage/storage_settings.h"
#include "platform/rtl/string_type.h"

namespace novrix {

enum class TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// Rights of a user on a database: bit numbers of the rights byte.
enum class TDataRight : std::uint8_t { drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop };

using TLoginCallback = bool (*)(std::uintptr_t userData, String& userName, String& password);
using TTraceCallback = void (*)(std::uintptr_t userData, std::string_view message);
using TGetProcessIDCallback = void (*)(std::uintptr_t userData, String& processID);
using TGetPathCallback = void (*)(std::uintptr_t userData, std::string_view databaseName, String& path);
using TGetRightsCallback = void (*)(std::uintptr_t userData, std::string_view databaseName, std::uint8_t& rights);
// Reports a missing right by raising; the result is not used.
using TCheckRightsCallback = bool (*)(std::uintptr_t userData, TDataDirectory& directory, std::uint8_t right);

// Where a remote session finds its server and who it logs in as; written by the dataset layer before it connects.
struct TRemoteSettings {
  String RemoteHost;
  String RemoteAddress = "127.0.0.1";
  std::uint32_t RemotePort = 12005;
  String RemoteService;
  String RemoteUser;
  String RemotePassword;
  bool RemoteTrace = false;
  std::uint32_t ReplyTimeout = 300; // seconds
  // The largest reply frame accepted, also after inflating.
  std::uint32_t MaxMessageSize = 64u * 1024 * 1024;
};

class TRemoteClient;

class TDataSession {
public:
  explicit TDataSession(bool serverSide);
  // Disconnects a remote session, forgets the passwords, frees every directory. A session that is the current one
  // stops being current.
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  bool ServerSide() const { return serverSide_; }

  // --- Settings ---
  const TStorageSettings& Settings() const { return settings_; }
  // The cache limits, which the dataset layer writes directly; the other settings go through the setters.
  TStorageSettings& CacheSettings() { return settings_; }
  std::uint16_t ProgressSteps() const { return progressSteps_; }
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  // Each setter does nothing for an unchanged value; a remote, logged-in session sends its settings again.
  void SetProgress(std::uint16_t steps);
  void SetForceBufferFlush(bool value);
  void SetStrictChangeDetection(bool value);
  void SetLockRetries(std::uint8_t count);
  void SetLockWait(std::uint16_t milliseconds);
  // Sent to servers of version 3.04 or later only.
  void SetLockProtocol(TLockProtocol protocol);
  // 100 divided by the progress steps; 100 when they are 0.
  std::uint16_t GetProgressPercent() const;

  // The private directory, or the start-up directory when it is empty.
  String GetPrivateDirectory() const;
  // An empty (or blank) text clears it; any other is trimmed and ends with "/".
  void SetPrivateDirectory(std::string_view directory);
  const String& StartupDirectory() const { return startupDirectory_; }
  // The bytes of rows a statement's temporary result keeps in memory; a result that grows beyond them goes to a
  // table in the private directory (0: every result does).
  std::uint64_t MaxResultMemorySize = 8u * 1024 * 1024;
  // The longest BLOB value a cursor of the session builds in memory, in bytes: a PutBlob or TruncateBlob that would
  // make an open value longer returns 0x2B08 (out of memory) before anything is allocated, and the value stays as
  // it was. A REPLACE of a filter, computed field or statement that would build a longer memo raises 0x2B08 alike.
  std::uint64_t MaxBlobMemorySize = 256u * 1024 * 1024;

  // --- Remote ---
  bool IsRemote() const { return remote_; }
  bool IsLAN() const { return lan_; }
  // Both are ignored while connected.
  void SetIsRemote(bool value);
  void SetIsLAN(bool value);
  bool GetConnected() const { return link_ != nullptr && link_->Connected(); }
  bool GetLoggedIn() const { return link_ != nullptr && link_->LoggedIn(); }
  // Replaces the link that a session installs when it becomes remote (its `TRemoteClient`).
  void SetRemoteLink(std::unique_ptr<TRemoteSessionLink> link) { link_ = std::move(link); }
  // The installed link; raises 0x2C10 when there is none.
  TRemoteSessionLink& Remote() const;
  // The session's remote client; raises 0x2C10 when the session has none.
  TRemoteClient& Client() const;
  TRemoteSettings RemoteSettings;

  // --- Table passwords (exact comparison; a remote session forwards each call) ---
  // An empty password or one already known is ignored.
  void AddPassword(std::string_view password);
  void DeletePassword(std::string_view password);
  void DeleteAllPasswords();
  bool CheckForPassword(std::string_view password) const;
  // Grows with every change of the password list: a caller that asked for a password sees whether one came.
  std::uint32_t PasswordListChanges() const { return passwordListChanges_; }

  // --- Directories ---
  // A local directory is shared by path: "Memory" directories by their path text, others by their folder (the
  // start-up directory for an empty path), which every spelling of an existing folder names alike: its canonical
  // path, letter case ignored. A remote one by name. The returned directory belongs to the session.
  TDataDirectory& OpenDataDirectory(std::string_view name, std::string_view path, bool localOnly);
  // Counts one use down and frees the directory at the last; nothing for nullptr, an unknown directory or one
  // without uses.
  void CloseDataDirectory(TDataDirectory* directory, bool localOnly);
  bool GetHasOpenDirectories() const { return !directories_.empty(); }
  std::size_t DirectoryCount() const { return directories_.size(); }

  // --- Callbacks (a nullptr function removes one) ---
  void SetLoginCallback(std::uintptr_t userData, TLoginCallback function);
  void SetTraceCallback(std::uintptr_t userData, TTraceCallback function);
  void SetGetProcessIDCallback(std::uintptr_t userData, TGetProcessIDCallback function);
  void SetGetPathCallback(std::uintptr_t userData, TGetPathCallback function);
  void SetGetRightsCallback(std::uintptr_t userData, TGetRightsCallback function);
  void SetCheckRightsCallback(std::uintptr_t userData, TCheckRightsCallback function);
  // True at once when the remote user and password are both set; false without a login callback; otherwise the
  // callback's answer, which may fill in the user and password.
  bool DoLogin();
  // Errors of the trace callback are swallowed.
  void DoTrace(std::string_view message);
  // Without a callback the out values stay as they are and the check passes.
  void DoGetProcessID(String& processID);
  void DoGetPath(std::string_view databaseName, String& path);
  void DoGetRights(std::string_view databaseName, std::uint8_t& rights);
  void DoCheckRights(TDataDirectory& directory, std::uint8_t right);
  // Replaces the user data of every installed callback by `value` and passes it to every directory.
  void CheckCallbacks(std::uintptr_t value);

private:
  template <class Function>
  struct Callback {
    std::uintptr_t UserData = 0;
    Function Call = nullptr;
  };

  // Sends the settings again when the session is remote and logged in.
  void SettingsChanged();
  TDataDirectory* FindDirectory(std::string_view path, bool memory) const;
  // A remote session's open directory of that name, of the current server session (or opened on the client only).
  TDataDirectory* FindDirectoryByName(std::string_view name) const;
  TDataDirectory& AddDirectory(std::string_view name, std::string_view path);
  void FreeDataDirectories();
  template <class Function>
  void CheckCallback(Callback<Function>& callback, std::uintptr_t value);

  bool serverSide_;
  std::vector<std::unique_ptr<TDataDirectory>> directories_;
  String startupDirectory_;
  String privateDirectory_;
  std::uint16_t progressSteps_ = 20;
  std::vector<String> passwords_;
  std::uint32_t passwordListChanges_ = 0;
  TStorageSettings settings_;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  bool remote_ = false;
  bool lan_ = true;
  std::unique_ptr<TRemoteSessionLink> link_;
  Callback<TLoginCallback> login_;
  Callback<TTraceCallback> trace_;
  Callback<TGetProcessIDCallback> getProcessID_;
  Callback<TGetPathCallback> getPath_;
  Callback<TGetRightsCallback> getRights_;
  Callback<TCheckRightsCallback> checkRights_;
};

} // namespace novrix
