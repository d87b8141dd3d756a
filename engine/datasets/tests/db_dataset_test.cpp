/*
 * Checks how a data set takes hold of a database and lets it go, and how a detail link listens to
 * its master. The first tests work on a folder table made in SetUp: a session finds or creates the
 * database for a data set, use flags keep it held, and closing from either side must leave no data
 * set attached. The later tests put a master and a detail over the same table, joined by a data
 * source, and count the callbacks that moving, field changes, closing and freeing a field produce.
 * The counters are reset just before the step under test, so earlier notifications do not disturb
 * the result.
 */
#include "engine/datasets/db_dataset.h"

#include <gtest/gtest.h>

#include "engine/datasets/tests/error_of.h"
#include <stdlib.h>

#include <filesystem>

#include "engine/datasets/tests/dataset_fixture.h"

namespace novrix::testing {
namespace {

// A bound data set over one table of its database.
class BoundTable : public TNOVRIXDBDataSet {
public:
  BoundTable(qv::TComponent* owner, std::string table) : TNOVRIXDBDataSet(owner), table_(std::move(table)) {}
  // Closing has to happen here, while table_ and the overridden CreateHandle still exist; once
  // this body has ended, only the base part of the object is left.
  ~BoundTable() override { Close(); }

protected:
  std::shared_ptr<TDataCursor> CreateHandle() override {
    // The cursor is built on the directory behind the held database, so a database must already be
    // attached when the handle is created.
    auto cursor = std::make_shared<TDataCursor>(*GetDBHandle(), false);
    cursor->SetTableName(table_);
    // Only a directory called "Memory" gives an in-memory table; the temporary folder used here
    // gives a disk table.
    cursor->SetInMemory(GetDBHandle()->Name() == "Memory");
    cursor->OpenCursor(false);
    return cursor;
  }

private:
  std::string table_;
};

class DBDataSetTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qv-bound-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    session_ = std::make_unique<TNOVRIXSession>(nullptr);
    session_->SetSessionName("Bound");
    // With connections not kept, the database opened below disappears from the session when it is
    // closed, which the count of 0 confirms. Tests then start with no database, and keeping is
    // switched on again for them.
    session_->SetKeepConnections(false);
    TNOVRIXDatabase& database = session_->OpenDatabase(folder_);
    TableSpec spec;
    spec.Fields = {MakeField("Number", 6)};
    TDataTable* table = nullptr;
    ASSERT_EQ(database.Handle()->CreateDataTable("Calls", TableFactory::Layout(spec), false, false, table), 0);
    table->FlushBuffers(false, true, true, true, false);
    ASSERT_EQ(database.Handle()->CloseDataTable(*table, false, false, false), 0);
    session_->CloseDatabase(database);
    ASSERT_EQ(session_->DatabaseCount(), 0);
    session_->SetKeepConnections(true);
  }
  void TearDown() override {
    // The session is destroyed before its folder is deleted, so no session object outlives the
    // files it worked on.
    session_.reset();
    std::filesystem::remove_all(folder_);
  }

  String folder_;
  std::unique_ptr<TNOVRIXSession> session_;
};

// Flags are reasons for holding the database, not separate uses. Setting flag 0 attaches it with a
// use count of 1, setting flag 1 leaves the count at 1, clearing flag 0 changes nothing, and
// clearing flag 1, the last one, detaches the data set.
TEST_F(DBDataSetTest, FlagsHoldTheDatabaseOnce) {
  BoundTable dataSet(nullptr, "Calls");
  dataSet.SetSessionName("Bound");
  dataSet.SetDatabaseName(folder_);
  dataSet.SetDBFlag(0, true);
  TNOVRIXDatabase* database = dataSet.Database();
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(database->Temporary());
  EXPECT_EQ(database->Directory(), folder_);
  EXPECT_EQ(database->UseCount(), 1);
  EXPECT_EQ(database->DataSetCount(), 1);
  dataSet.SetDBFlag(1, true);
  EXPECT_EQ(database->UseCount(), 1);
  dataSet.SetDBFlag(0, false);
  EXPECT_EQ(dataSet.Database(), database);
  // Held for another reason: the name cannot change.
  EXPECT_EQ(ErrorOf([&] { dataSet.SetDatabaseName("Other"); }),
            "Cannot perform this operation on an open database.");
  dataSet.SetDBFlag(1, false);
  EXPECT_EQ(dataSet.Database(), nullptr);
  // The pointer can still be read after the release because SetUp left connections kept, so the
  // temporary database stays in the session with nobody using it.
  EXPECT_EQ(database->UseCount(), 0);
  EXPECT_EQ(database->DataSetCount(), 0);
}

// Opening by folder name creates a temporary database. After Close it is gone when connections are
// not kept, and still there and connected when they are.
TEST_F(DBDataSetTest, TemporaryDatabasesFollowKeepConnections) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    session_->SetKeepConnections(keep);
    BoundTable dataSet(nullptr, "Calls");
    dataSet.SetSessionName("Bound");
    dataSet.SetDatabaseName(folder_);
    dataSet.Open();
    EXPECT_EQ(dataSet.RecordCount(), 0);
    ASSERT_NE(session_->FindDatabase(folder_), nullptr);
    dataSet.Close();
    TNOVRIXDatabase* left = session_->FindDatabase(folder_);
    EXPECT_EQ(left != nullptr, keep);
    if (left != nullptr) {
      EXPECT_TRUE(left->Connected());
      // A kept database is no longer tied to the data set, so the test removes it itself.
      delete left;
    }
  }
  // An unknown session fails before anything is held: the data set stays inactive and has no
  // database.
  BoundTable unknown(nullptr, "Calls");
  unknown.SetSessionName("Nowhere");
  unknown.SetDatabaseName(folder_);
  EXPECT_EQ(ErrorOf([&] { unknown.Open(); }), "Session name Nowhere is not valid.");
  EXPECT_FALSE(unknown.Active());
  EXPECT_EQ(unknown.Database(), nullptr);
}

TEST_F(DBDataSetTest, ClosingTheDatabaseClosesItsDataSets) {
  session_->SetKeepConnections(false);
  // This database is created explicitly under the name "Calls", so the data sets reach the folder
  // through that name and not through a path. It is declared before them and therefore destroyed
  // after them.
  auto database = std::make_unique<TNOVRIXDatabase>(nullptr);
  database->SetSessionName("Bound");
  database->SetDatabaseName("Calls");
  database->SetDirectory(folder_);
  BoundTable first(nullptr, "Calls"), second(nullptr, "Calls");
  for (BoundTable* dataSet : {&first, &second}) {
    dataSet->SetSessionName("Bound");
    dataSet->SetDatabaseName("Calls");
    dataSet->Open();
  }
  EXPECT_EQ(database->DataSetCount(), 2);
  EXPECT_EQ(database->UseCount(), 2);
  // Closing from the database side has to close both data sets and detach them, taking the data
  // set count from 2 to 0.
  database->Close();
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(first.Database(), nullptr);
  EXPECT_EQ(database->DataSetCount(), 0);
}

class MasterLinkTest : public DataSetFixture {};

TEST_F(MasterLinkTest, FollowsOnlyTheNamedFields) {
  TableSpec spec;
  spec.Fields = {MakeField("Number", 6), MakeField("Name", 1, 10)};
  Create("Master", spec);
  Load("Master", {{"1", "Ann"}, {"2", "Bob"}});
  TableDataSet master(*directory, "Master");
  TableDataSet detail(*directory, "Master");
  master.Open();
  detail.Open();
  qv::TDataSource source(nullptr);
  source.SetDataSet(&master);
  TNOVRIXMasterDataLink link(detail);
  int records = 0;
  int inactive = 0;
  link.OnMasterChange = [&](qv::TDataLink&) { ++records; };
  link.OnMasterDisable = [&](qv::TDataLink&) { ++inactive; };
  link.SetDataSource(&source);
  // One unknown name spoils the whole list: "Number" exists, yet the link ends with no fields at
  // all.
  EXPECT_THROW(link.SetFieldNames("Number;Missing"), qv::EDatabaseError);
  EXPECT_TRUE(link.Fields().empty());
  link.SetFieldNames("Number");
  ASSERT_EQ(link.Fields().size(), 1u);
  records = 0;
  master.Next();
  EXPECT_EQ(records, 1);
  // A change of another field of the master does not concern the detail.
  master.SetKeyBuffer(qv::TKeyIndex::kiLookup, true);
  master.Cancel();
  records = 0;
  // The event carries the changed field, and the link compares it with its own: "Name" is not
  // linked and counts 0, "Number" is linked and counts 1.
  master.DataEvent(qv::TDataEvent::deFieldChange, &master.FieldByName("Name"));
  EXPECT_EQ(records, 0);
  master.DataEvent(qv::TDataEvent::deFieldChange, &master.FieldByName("Number"));
  EXPECT_EQ(records, 1);
  inactive = 0;
  master.Close();
  EXPECT_EQ(inactive, 1);
}

// A detail follows the master by all of its named fields together: when one of them is freed the link stops
// following (no master field left) rather than narrowing the detail by the fields that remain, until the master
// opens again.
TEST_F(MasterLinkTest, StopsFollowingWhenAMasterFieldIsFreed) {
  TableSpec spec;
  spec.Fields = {MakeField("Number", 6), MakeField("Name", 1, 10)};
  Create("Master", spec);
  Load("Master", {{"1", "Ann"}, {"2", "Bob"}, {"3", "Cy"}});
  TableDataSet master(*directory, "Master");
  TableDataSet detail(*directory, "Master");
  master.Open();
  detail.Open();
  qv::TDataSource source(nullptr);
  source.SetDataSet(&master);
  TNOVRIXMasterDataLink link(detail);
  int records = 0;
  link.OnMasterChange = [&](qv::TDataLink&) { ++records; };
  link.SetDataSource(&source);
  link.SetFieldNames("Number;Name");
  ASSERT_EQ(link.Fields().size(), 2u);
  // FieldByName returns a reference to the field object, so this really destroys it while the link
  // still refers to it. The link must drop its whole list, "Number" included.
  delete &master.FieldByName("Name");
  EXPECT_TRUE(link.Fields().empty());
  records = 0;
  master.Next();
  // "Number" still exists and was named in the link, but with the list empty neither the move nor
  // this event may reach the detail.
  master.DataEvent(qv::TDataEvent::deFieldChange, &master.FieldByName("Number"));
  EXPECT_EQ(records, 0);
  master.Close();
  // Reopening gives the master both fields again, and the link finds them from the names it kept,
  // without another SetFieldNames.
  master.Open();
  EXPECT_EQ(link.Fields().size(), 2u);
  records = 0;
  master.Next();
  EXPECT_EQ(records, 1);
}

} // namespace
} // namespace novrix::testing
