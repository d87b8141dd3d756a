// `TNOVRIXDBDataSet`: a data set bound by name to a database component of a session. While any reason to use the
// database holds (a set of flag numbers 0 to 15; flag 0 is the open cursor) the data set has the database open and
// is in its data-set list; the last reason gone, it leaves the list and gives the database back to its session.
// `TNOVRIXMasterDataLink` lets a detail data set follow named fields of a master data set.
//
// The database belongs to its owner or its session, never to the data set. One thread.
#pragma once

#include <bitset>
#include <functional>
#include <vector>

#include "engine/datasets/database.h"
#include "engine/datasets/novrix_dataset.h"
#include "engine/datasets/session.h"

namespace novrix {

class TNOVRIXDBDataSet : public TNOVRIXDataSet, public TDatabaseClient {
public:
  explicit TNOVRIXDBDataSet(qv::TComponent* owner) : TNOVRIXDataSet(owner) {}
  ~TNOVRIXDBDataSet() override;
  String ClassName() const override { return "TNOVRIXDBDataSet"; }

  const String& DatabaseName() const { return databaseName_; }
  // Refused while the data set is active or still holds its database.
  void SetDatabaseName(const String& name);
  const String& SessionName() const { return sessionName_; }
  void SetSessionName(const String& name);

  // Sets or clears one reason to hold the database: the first opens it, the last gives it back.
  virtual void SetDBFlag(int flag, bool value);
  bool DBFlag(int flag) const { return flag >= 0 && flag < 16 && flags_.test(static_cast<std::size_t>(flag)); }
  TNOVRIXDatabase* Database() const { return database_; }
  TDataDirectory* GetDBHandle() const { return database_ != nullptr ? database_->Handle() : nullptr; }
  TNOVRIXSession& GetDBSession() const;
  // The database closes: the data set closes.
  void Disconnect() override { Close(); }

protected:
  void InternalOpen() override;
  void InternalClose() override;
  TNOVRIXDatabase& OpenDatabase();
  void CloseDatabase(TNOVRIXDatabase* database);
  // A database named for this data set in the default session moves to the session this data set names.
  void CheckDBSessionName();

private:
  std::bitset<16> flags_;
  TNOVRIXDatabase* database_ = nullptr;
  String databaseName_;
  String sessionName_;
};

// The framework's master link over a data set of the engine: `OnMasterChange` is the master-record event (the
// master moved, or one of the named fields changed), `OnMasterDisable` the master-inactive event. The detail follows
// all named fields together: when one of them is freed the link drops every master field and stops following (no
// event: the field is going) until it is bound again, when the master opens or the names change.
class TNOVRIXMasterDataLink : public qv::TMasterDataLink {
public:
  explicit TNOVRIXMasterDataLink(TNOVRIXDataSet& detail) : qv::TMasterDataLink(detail) {}

protected:
  void FieldRemoved(TField& field) override;
};

} // namespace novrix
