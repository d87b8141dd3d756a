// The session components: `TNOVRIXSession` wraps one engine session (its settings, start and stop, its database
// components, temporary databases opened by name, table passwords and the engine's password and login requests),
// and `TNOVRIXSessionList`, the process's list of them, reached through `Sessions()`. The first session listed is
// the default session `Session()`, named "Default", which uses the engine's own default session.
//
// Ownership: a session created with an owner belongs to it; the list owns the default session and the sessions it
// opens by name, and frees them, last first, in `CloseAll` (which stops the engine); the program calls it before it
// ends. The list itself lives as long as the process. A session owns the engine
// session it started (not the default one, which the engine owns) and the temporary databases it made.
// Threads: one process-wide recursive lock, made by the list, serialises session start and stop and every
// `LockSession` ... `UnlockSession` bracket of any session, inside which that session's engine session is the
// engine's current one; the list guards its entries with a lock of its own. A bracket nested in another of the same
// session on the same thread only counts. Components otherwise belong to the thread that created them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/remote_admin.h"
#include "platform/os/critical_section.h"
#include "platform/rtl/components.h"
#include "platform/rtl/enum_set.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/thread_list.h"

namespace novrix {

using qv::TComponent;

class TNOVRIXDatabase;
class TNOVRIXSession;

enum class TNOVRIXDatabaseEvent { dbOpen, dbClose, dbAdd, dbRemove };
enum class TSessionType { stLocal, stRemote };
enum class TRemoteType { rtLAN, rtInternet };

// Remote administration: a user's rights on a server database; the engine's rights byte holds right n in bit n.
enum class TNOVRIXDatabaseRight { drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop };
using TNOVRIXDatabaseRights = qv::TSet<TNOVRIXDatabaseRight>;
std::uint8_t RightsToByte(TNOVRIXDatabaseRights rights);
// Bits 7 and up name no right and are ignored.
TNOVRIXDatabaseRights ByteToRights(std::uint8_t rights);

using TNOVRIXPasswordEvent = std::function<void(TNOVRIXSession& sender, bool& continueOn)>;
using TLoginEvent = std::function<void(TNOVRIXSession& sender, String& userName, String& password, bool& continueOn)>;
using TTraceEvent = std::function<void(TNOVRIXSession& sender, std::string_view message)>;
using TSessionNotifyEvent = std::function<void(TNOVRIXSession& sender)>;
using TNOVRIXDatabaseNotifyEvent = std::function<void(TNOVRIXDatabaseEvent event, TNOVRIXDatabase& database)>;

// What a session without `OnPassword` asks the user for a table password: true when one was entered (and added to
// the session). The prompt installed at start answers false; the password dialog replaces it.
using TPasswordPrompt = std::function<bool(TNOVRIXSession& session)>;
// Installs the prompt (an empty one restores the declining one) and returns the previous one.
TPasswordPrompt SetPasswordPrompt(TPasswordPrompt prompt);

// What a remote session without `OnRemoteLogin` asks the user for its login: the user name and password shown
// (the session's) and edited in place; true when the user confirmed. The prompt installed at start answers false
// (the login is declined); the login dialog replaces it.
using TLoginPrompt = std::function<bool(TNOVRIXSession& session, String& userName, String& password)>;
// Installs the prompt (an empty one restores the declining one) and returns the previous one.
TLoginPrompt SetLoginPrompt(TLoginPrompt prompt);

class TNOVRIXSessionList {
public:
  TNOVRIXSessionList();
  // Frees the sessions it owns, last first.
  ~TNOVRIXSessionList();
  TNOVRIXSessionList(const TNOVRIXSessionList&) = delete;
  TNOVRIXSessionList& operator=(const TNOVRIXSessionList&) = delete;

  // A session added to an empty list is the default session.
  void AddSession(TNOVRIXSession& session);
  void RemoveSession(TNOVRIXSession& session);
  // Frees the sessions the list owns, last first, and stops the others.
  void CloseAll();
  int Count();
  TNOVRIXSession& GetSession(int index);
  // "" is the default session; else the first with that name, case ignored.
  TNOVRIXSession* FindSession(std::string_view name);
  // Raises "Session name %s is not valid." when none has the name.
  TNOVRIXSession& GetSessionByName(std::string_view name);
  // The session of that name, or a new one owned by the list; active either way.
  TNOVRIXSession& OpenSession(std::string_view name);
  // The first session whose engine session (started if need be) was current when the call began.
  TNOVRIXSession* GetCurrentSession();
  // Makes `session`'s engine session the engine's current one, also when it has none (no session is current then).
  void SetCurrentSession(const TNOVRIXSession& session);
  // `names` becomes the sessions' names, in list order.
  void GetSessionNames(qv::TStrings& names);

  // The process-wide session lock.
  void EnterLock();
  void LeaveLock();
  // How often the lock was entered, for those who check that nested brackets do not enter it again.
  std::uint64_t LockEntries() const { return lockEntries_.load(); }
  // Under the lock: the lowest free auto-session number, then marked used; a number given back.
  int TakeAutoNumber();
  void FreeAutoNumber(int number);

  // The default session's creation is the list's: it happens once, when the list is first reached.
  TNOVRIXSession& DefaultSession();
  void EnsureDefaultSession();

private:
  std::vector<TNOVRIXSession*> Snapshot();

  qv::TThreadList sessions_;
  std::vector<bool> autoNumbers_;
  std::unique_ptr<qv::OSCriticalSection> lock_;
  std::atomic<std::uint64_t> lockEntries_{0};
  std::vector<std::unique_ptr<TNOVRIXSession>> owned_;
  TNOVRIXSession* default_ = nullptr;
  bool makingDefault_ = false;
};

// The process's session list and its default session "Default".
TNOVRIXSessionList& Sessions();
TNOVRIXSession& Session();

class TNOVRIXSession : public TComponent {
public:
  explicit TNOVRIXSession(TComponent* owner);
  ~TNOVRIXSession() override;
  String ClassName() const override { return "TNOVRIXSession"; }

  TDataSession* Handle() const { return handle_; }
  bool Active() const { return handle_ != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool IsDefault() const { return default_; }
  // Starts an inactive session; makes the engine session current.
  TDataSession* GetHandle();
  void MakeCurrent() { GetHandle(); }
  void LockSession();
  void UnlockSession();
  static String EngineVersion() { return "3.25"; }

  // Databases
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  TNOVRIXDatabase& Database(int index) const { return *databases_.at(static_cast<std::size_t>(index)); }
  void AddDatabase(TNOVRIXDatabase& database);
  void RemoveDatabase(TNOVRIXDatabase& database);
  TNOVRIXDatabase* FindDatabase(std::string_view name) const;
  TNOVRIXDatabase* DoFindDatabase(std::string_view name, const TComponent* owner) const;
  TDataDirectory* FindDatabaseHandle(std::string_view name) const;
  TNOVRIXDatabase& OpenDatabase(std::string_view name) { return DoOpenDatabase(name, nullptr); }
  TNOVRIXDatabase& DoOpenDatabase(std::string_view name, const TComponent* owner);
  void CloseDatabase(TNOVRIXDatabase& database);
  void DropConnections();
  void GetDatabaseNames(qv::TStrings& names) const;
  void GetTableNames(std::string_view databaseName, qv::TStrings& names);
  void DBNotification(TNOVRIXDatabaseEvent event, TNOVRIXDatabase& database);
  TNOVRIXDatabaseNotifyEvent OnDBNotify;

  // Passwords
  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();
  // OnPassword, or the password prompt; true when a password was supplied.
  bool GetPassword();
  // The engine's password callback: user data is the session.
  static bool GetPasswordCallback(std::uintptr_t userData);

  // Names
  const String& SessionName() const { return sessionName_; }
  void SetSessionName(const String& name);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }

  // Engine settings: stored while inactive, passed on at once while active.
  const String& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(const String& value);
  std::uint16_t ProgressSteps() const { return progressSteps_; }
  // Values above 100 are ignored.
  void SetProgressSteps(std::uint16_t value);
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);
  std::uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(std::uint8_t value);
  std::uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(std::uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);
  bool RemoteTrace() const { return remoteTrace_; }
  void SetRemoteTrace(bool value);
  // Buffer limits, each raised to its minimum.
  std::uint32_t MaxTableDataBufferSize() const { return limits_.MaxTableDataBufferSize; }
  std::uint32_t MaxTableDataBufferCount() const { return limits_.MaxTableDataBufferCount; }
  std::uint32_t MaxTableIndexBufferSize() const { return limits_.MaxTableIndexBufferSize; }
  std::uint32_t MaxTableBlobBufferSize() const { return limits_.MaxTableBlobBufferSize; }
  std::uint32_t MaxTableBlobBufferCount() const { return limits_.MaxTableBlobBufferCount; }
  void SetMaxTableDataBufferSize(std::uint32_t value);
  void SetMaxTableDataBufferCount(std::uint32_t value);
  void SetMaxTableIndexBufferSize(std::uint32_t value);
  void SetMaxTableBlobBufferSize(std::uint32_t value);
  void SetMaxTableBlobBufferCount(std::uint32_t value);

  // Connection: only while inactive.
  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType value);
  TRemoteType RemoteType() const { return remoteType_; }
  void SetRemoteType(TRemoteType value);
  const TRemoteSettings& Remote() const { return remote_; }
  void SetRemoteService(const String& value);
  void SetRemoteHost(const String& value);
  void SetRemoteAddress(const String& value);
  void SetRemotePort(std::uint32_t value);
  void SetRemoteUser(const String& value);
  void SetRemotePassword(const String& value);

  void CheckInactive() const;

  TSessionNotifyEvent OnStartup;
  TNOVRIXPasswordEvent OnPassword;
  TLoginEvent OnRemoteLogin;
  TTraceEvent OnRemoteTrace;

  void Loaded() override;

  // --- Remote administration (session_admin.cpp) ---
  // Each runs inside LockSession ... UnlockSession (also when it fails) on the engine session. A local session
  // answers as the engine does for one: lists empty (cleared first), numbers 0, texts empty, false. A remote one
  // sends the request through the engine's remote client and raises what the server or the connection reports.
  void GetRemoteUserNames(qv::TStrings& list);
  void GetRemoteUser(const String& userName, String& firstText, String& secondText, bool& flag);
  void AddRemoteUser(const String& userName, const String& firstText, const String& secondText, bool flag);
  void ModifyRemoteUser(const String& userName, const String& firstText, const String& secondText, bool flag);
  void ModifyRemoteUserPassword(const String& userName, const String& newPassword);
  void DeleteRemoteUser(const String& userName);
  // The user the engine session logged in as; empty while inactive. Takes no lock.
  String GetCurrentRemoteUser() const;
  void GetRemoteDatabaseNames(qv::TStrings& list);
  void GetRemoteDatabase(const String& databaseName, String& firstText, String& secondText);
  void AddRemoteDatabase(const String& databaseName, const String& firstText, const String& secondText);
  void ModifyRemoteDatabase(const String& databaseName, const String& firstText, const String& secondText);
  void DeleteRemoteDatabase(const String& databaseName);
  void GetRemoteDatabaseUserNames(const String& databaseName, qv::TStrings& list);
  void GetRemoteDatabaseUser(const String& databaseName, const String& userName, TNOVRIXDatabaseRights& rights);
  void AddRemoteDatabaseUser(const String& databaseName, const String& userName, TNOVRIXDatabaseRights rights);
  void ModifyRemoteDatabaseUser(const String& databaseName, const String& userName, TNOVRIXDatabaseRights rights);
  void DeleteRemoteDatabaseUser(const String& databaseName, const String& userName);
  void GetRemoteConfig(bool& flag, std::array<std::uint16_t, 5>& numbers, String& text, qv::TStrings& firstList,
                       qv::TStrings& secondList);
  void ModifyRemoteConfig(bool flag, const std::array<std::uint16_t, 5>& numbers, const String& text,
                          const qv::TStrings& firstList, const qv::TStrings& secondList);
  void GetRemoteLog(qv::TStrings& list);
  void StartRemoteServer();
  void StopRemoteServer();
  String GetRemoteEngineVersion();
  qv::TDateTime GetRemoteDateTime();
  qv::TDateTime GetRemoteUTCDateTime();
  std::int32_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  String GetRemoteServerName();
  String GetRemoteMainAddress();
  std::int32_t GetRemoteMainPort();
  String GetRemoteAdminAddress();
  std::int32_t GetRemoteAdminPort();
  std::int32_t GetRemoteSessionCount();
  std::int32_t GetRemoteConnectedSessionCount();
  // False when the server has no such session; the texts and the type are then left as they were.
  bool GetRemoteSessionInfo(std::int32_t sessionNumber, std::int32_t& sessionID, qv::TDateTime& firstTime,
                            qv::TDateTime& secondTime, String& firstText, String& secondText,
                            TRemoteType& remoteType, String& thirdText);
  bool DisconnectRemoteSession(std::int32_t sessionID);
  bool RemoveRemoteSession(std::int32_t sessionID);

protected:
  void Notification(TComponent* component, qv::TOperation operation) override;

private:
  friend class TNOVRIXSessionList;

  // Inside the session lock: the administration requests of a remote engine session; none for a local one.
  std::optional<TRemoteAdministration> RemoteAdmin() const;

  void StartSession(bool active);
  void Start();
  void Stop();
  void ApplySettings();
  // Under LockSession when active: `store` changes the value and answers whether it changed; a change reaches
  // the engine session through `apply`.
  template <class Store, class Apply>
  void ChangeSetting(Store store, Apply apply);
  void SetLimit(std::uint32_t TStorageSettings::*limit, std::uint32_t value, std::uint32_t minimum);
  void ValidateAutoSession(const TComponent* owner, bool all) const;
  void UpdateAutoSessionName();
  void SetSessionNames();
  static bool RemoteLoginCallback(std::uintptr_t userData, String& userName, String& password);
  static void RemoteTraceCallback(std::uintptr_t userData, std::string_view message);

  TDataSession* handle_ = nullptr;
  std::unique_ptr<TDataSession> ownHandle_;
  std::vector<TNOVRIXDatabase*> databases_;
  bool streamedActive_ = false;
  bool keepConnections_ = true;
  bool default_ = false;
  bool autoSessionName_ = false;
  bool updatingAutoName_ = false;
  String sessionName_;
  int autoSessionNumber_ = -1;
  String privateDir_;
  std::uint16_t progressSteps_ = 20;
  std::atomic<std::thread::id> lockOwner_{};
  int lockCount_ = 0;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  std::uint8_t lockRetryCount_ = 15;
  std::uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = TLockProtocol::lpPessimistic;
  TSessionType sessionType_ = TSessionType::stLocal;
  TRemoteType remoteType_ = TRemoteType::rtLAN;
  bool remoteTrace_ = false;
  TRemoteSettings remote_;
  TStorageSettings limits_;
};

// Brackets LockSession ... UnlockSession.
class TSessionLock {
public:
  explicit TSessionLock(TNOVRIXSession& session) : session_(session) { session_.LockSession(); }
  ~TSessionLock() { session_.UnlockSession(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

private:
  TNOVRIXSession& session_;
};

} // namespace novrix
