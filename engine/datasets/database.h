// `TNOVRIXDatabase`: one engine data directory for a session, named by `DatabaseName` for the data sets that use
// it: a folder (`Directory`), the in-memory directory "Memory", or a server's database (`RemoteDatabase`). It opens
// and closes the directory through its session, lists the data sets using it (disconnecting them, last first, when
// it closes) and runs the directory's transactions. Databases a session makes on demand from a name are temporary
// and live while their use count is above 0 or the session keeps connections.
//
// Ownership: the directory belongs to the engine session; a database releases it at close unless it borrowed it
// (`HandleShared`). The data sets are not owned. Opening runs under its session's lock; one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/core/data_directory.h"
#include "platform/rtl/components.h"

namespace novrix {

using qv::String;
using qv::TComponent;

class TNOVRIXSession;

// A data set as the database it uses sees it.
class TDatabaseClient {
public:
  virtual ~TDatabaseClient() = default;
  // Closes the data set, which then leaves the database's list.
  virtual void Disconnect() = 0;
};

using TDatabaseNotifyEvent = std::function<void(class TNOVRIXDatabase& sender)>;

// A name holding ":" or a path separator is a path, not a database name.
bool LooksLikePath(std::string_view name);

class TNOVRIXDatabase : public TComponent {
public:
  explicit TNOVRIXDatabase(TComponent* owner);
  ~TNOVRIXDatabase() override;
  String ClassName() const override { return "TNOVRIXDatabase"; }

  void Open();
  void Close();
  bool Connected() const { return handle_ != nullptr; }
  void SetConnected(bool value);
  TDataDirectory* Handle() const { return handle_; }
  static String EngineVersion() { return "3.25"; }

  void StartTransaction();
  void Commit(bool forceFlush = false);
  void Rollback();
  bool InTransaction() const { return handle_ != nullptr && handle_->InTransaction(); }

  int DataSetCount() const { return static_cast<int>(dataSets_.size()); }
  TDatabaseClient& DataSet(int index) const { return *dataSets_.at(static_cast<std::size_t>(index)); }
  void AddDataSet(TDatabaseClient& dataSet);
  void RemoveDataSet(TDatabaseClient& dataSet);

  const String& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const String& name);
  const String& Directory() const { return directory_; }
  void SetDirectory(const String& path);
  const String& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(const String& name);
  const String& SessionName() const { return sessionName_; }
  void SetSessionName(const String& name);
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value);
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool value) { handleShared_ = value; }
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }
  int UseCount() const { return useCount_; }
  // While Close disconnects the data sets: a data set giving the database back must not free it.
  bool Closing() const { return closing_; }
  void SetUseCount(int count) { useCount_ = count; }
  TNOVRIXSession* Session() const { return session_; }
  // Joins the session an auto-named session hands it.
  void SetSession(TNOVRIXSession& session);
  // The session is being freed: the database closes and falls back to the default session.
  void SessionFreed();

  void CheckActive() const;
  void CheckInactive() const;
  void CheckDatabaseName() const;
  // Finds (required: raising for an unknown name) and joins the session of `SessionName`, validates the database
  // name (clearing it when refused), and starts the session when required.
  void CheckSessionName(bool required);
  void ValidateName(const String& name);
  bool OpenFromExistingDB();

  TDatabaseNotifyEvent BeforeConnect;

  void Loaded() override;

protected:
  void Notification(TComponent* component, qv::TOperation operation) override;

private:
  void JoinSession(TNOVRIXSession& session);
  // A changed value needs a closed database, except while the database is read from a form.
  void StoreWhileClosed(String& target, const String& value);
  bool Reading() const { return ComponentState().Contains(qv::TComponentStateItem::csLoading); }

  std::vector<TDatabaseClient*> dataSets_;
  bool keepConnection_ = true;
  bool temporary_ = false;
  bool streamedConnected_ = false;
  bool acquired_ = false;
  bool handleShared_ = false;
  bool closing_ = false;
  int useCount_ = 0;
  TDataDirectory* handle_ = nullptr;
  TNOVRIXSession* session_ = nullptr;
  String sessionName_;
  String databaseName_;
  String directory_;
  String remoteDatabase_;
};

} // namespace novrix
