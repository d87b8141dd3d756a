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

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/data_session.h"
#include "platform/os/critical_section.h"
#include "platform/rtl/components.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/thread_list.h"

namespace novrix {

using qv::TComponent;

class TNOVRIXDatabase;
class TNOVRIXSession;

enum class TNOVRIXDatabaseEvent { dbOpen, dbClose, dbAdd, dbRemove };
enum class TSessionType { stLocal, stRemote };
enum class TRemoteType { rtLAN, rtInternet };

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
  void GetSessionNames(qv::TStrings& names);
  // The session of that name, or a new one owned by the list; active either way.
  TNOVRIXSession& OpenSession(std::string_view name);
  // The first session whose engine session (started if need be) was current when the call began.
  TNOVRIXSession* GetCurrentSession();
  void SetCurrentSession(TNOVRIXSession* session);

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
  void SetRemoteHost(const String& value);
  void SetRemoteAddress(const String& value);
  void SetRemotePort(std::uint32_t value);
  void SetRemoteService(const String& value);
  void SetRemoteUser(const String& value);
  void SetRemotePassword(const String& value);

  void CheckInactive() const;

  TSessionNotifyEvent OnStartup;
  TNOVRIXPasswordEvent OnPassword;
  TLoginEvent OnRemoteLogin;
  TTraceEvent OnRemoteTrace;

  void Loaded() override;

protected:
  void Notification(TComponent* component, qv::TOperation operation) override;

private:
  friend class TNOVRIXSessionList;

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
