/*
 * Checks how database components live inside a session: opening by name, name rules, shared
 * handles, transactions, and what closing or losing the session does. The fixture gives each test
 * a fresh folder and a session named Databases, and databases find that session by its name, so
 * the session has to exist before they are set up. Errors are compared by their message text
 * through ErrorOf, which answers "(no error)" when nothing was raised.
 */
#include "engine/datasets/database.h"

#include <gtest/gtest.h>

#include "engine/datasets/tests/error_of.h"
#include <stdlib.h>

#include <filesystem>

#include "engine/datasets/session.h"
#include "platform/rtl/exceptions.h"

namespace novrix {
namespace {

using novrix::testing::ErrorOf;

class DatabaseTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and is copied to folder_ only afterwards.
    char pattern[] = "/tmp/qv-database-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    session_ = std::make_unique<TNOVRIXSession>(nullptr);
    session_->SetSessionName("Databases");
    session_->SetKeepConnections(false);
  }
  void TearDown() override {
    // The session goes first so that its databases are closed before their folder is deleted. A
    // test may already have reset it, and a second reset does nothing.
    session_.reset();
    std::filesystem::remove_all(folder_);
  }
  // Gives a database that is set up but not open, owned by the caller. The session name is set
  // before the database name so that the duplicate check runs in the test's session. If that check
  // raises, the unique_ptr frees the unfinished database.
  std::unique_ptr<TNOVRIXDatabase> Make(const String& name) {
    auto database = std::make_unique<TNOVRIXDatabase>(nullptr);
    database->SetSessionName("Databases");
    database->SetDatabaseName(name);
    database->SetDirectory(folder_);
    return database;
  }

  String folder_;
  std::unique_ptr<TNOVRIXSession> session_;
};

TEST_F(DatabaseTest, OpeningByNameMakesTemporaryDatabases) {
  TNOVRIXDatabase& memory = session_->OpenDatabase("Memory");
  EXPECT_TRUE(memory.Temporary());
  EXPECT_TRUE(memory.Connected());
  EXPECT_EQ(memory.Directory(), "");
  EXPECT_EQ(memory.RemoteDatabase(), "");
  EXPECT_EQ(memory.Handle()->Name(), "Memory");
  EXPECT_EQ(memory.UseCount(), 1);
  // The lookup ignores case and returns the same object, and each open adds one use that needs its
  // own CloseDatabase.
  EXPECT_EQ(&session_->OpenDatabase("memory"), &memory);
  EXPECT_EQ(memory.UseCount(), 2);

  TNOVRIXDatabase& disk = session_->OpenDatabase(folder_);
  EXPECT_EQ(disk.Directory(), folder_);
  EXPECT_EQ(disk.Handle()->GetDirectoryPath(), folder_ + "/");

  qv::TStringList names;
  session_->GetDatabaseNames(names);
  ASSERT_EQ(names.Count(), 1); // the path is left out
  EXPECT_EQ(names.Get(0), "Memory");

  // The last release of a temporary database frees it when connections are not kept.
  session_->CloseDatabase(memory);
  EXPECT_EQ(session_->DatabaseCount(), 2);
  // This release takes the use count from 1 to 0 and frees the object, so the reference memory
  // must not be used from here on; the check below goes by name.
  session_->CloseDatabase(memory);
  EXPECT_EQ(session_->DatabaseCount(), 1);
  EXPECT_EQ(session_->FindDatabase("Memory"), nullptr);
}

TEST_F(DatabaseTest, NamesAreCheckedForDuplicatesAndPaths) {
  auto calls = Make("Calls");
  EXPECT_EQ(ErrorOf([&] { Make("CALLS"); }), "Database name CALLS already exists.");
  // Both sharing handles: accepted.
  calls->SetHandleShared(true);
  auto twin = std::make_unique<TNOVRIXDatabase>(nullptr);
  // The sharing flag is set before the name because setting the name is what runs the duplicate
  // check.
  twin->SetSessionName("Databases");
  twin->SetHandleShared(true);
  EXPECT_EQ(ErrorOf([&] { twin->SetDatabaseName("Calls"); }), "(no error)");
  // An unused temporary database of that name is freed instead.
  TNOVRIXDatabase& temporary = session_->OpenDatabase("Book");
  session_->CloseDatabase(temporary);
  session_->SetKeepConnections(true);
  TNOVRIXDatabase& kept = session_->OpenDatabase("Phone");
  // Dropping the count by hand makes Phone unused without a call to CloseDatabase. Make then takes
  // over the name, and kept must not be used after that.
  kept.SetUseCount(0);
  auto phone = Make("Phone");
  EXPECT_EQ(session_->FindDatabase("Phone"), phone.get());

  for (const char* name : {"a\\b", "c:x"}) {
    auto database = std::make_unique<TNOVRIXDatabase>(nullptr);
    EXPECT_EQ(ErrorOf([&] { database->SetDatabaseName(name); }),
              "Database name " + String(name) + " is not valid.");
  }
  auto slashed = std::make_unique<TNOVRIXDatabase>(nullptr);
  slashed->SetDirectory("x\\y");
  EXPECT_EQ(slashed->Directory(), "x/y");
  EXPECT_EQ(ErrorOf([&] { slashed->Open(); }), "Database name is missing.");
}

TEST_F(DatabaseTest, SharedHandlesAreBorrowed) {
  auto owner = Make("Calls");
  owner->SetHandleShared(true);
  owner->Open();
  auto borrower = std::make_unique<TNOVRIXDatabase>(nullptr);
  borrower->SetSessionName("Databases");
  borrower->SetHandleShared(true);
  borrower->SetDatabaseName("Calls");
  borrower->Open();
  EXPECT_EQ(borrower->Handle(), owner->Handle());
  // Closing the borrower must leave the owner's handle open. The session holds one directory for
  // both, and listing the tables afterwards has no expectation of its own: an error raised there
  // would fail the test.
  borrower->Close();
  ASSERT_TRUE(owner->Connected());
  EXPECT_EQ(session_->Handle()->DirectoryCount(), 1u);
  std::vector<String> tables;
  owner->Handle()->ListTableNames(tables);
  EXPECT_EQ(ErrorOf([&] { owner->SetDirectory("/elsewhere"); }),
            "Cannot perform this operation on an open database.");
}

TEST_F(DatabaseTest, TransactionsAreCheckedFirst) {
  auto database = Make("Calls");
  EXPECT_EQ(ErrorOf([&] { database->StartTransaction(); }),
            "Cannot perform this operation on a closed database.");
  database->Open();
  EXPECT_EQ(ErrorOf([&] { database->Commit(); }), "Database Calls has no active transaction.");
  EXPECT_EQ(ErrorOf([&] { database->Rollback(); }), "Database Calls has no active transaction.");
  database->StartTransaction();
  EXPECT_TRUE(database->InTransaction());
  EXPECT_EQ(ErrorOf([&] { database->StartTransaction(); }), "Database Calls already has an active transaction.");
  database->Commit(true);
  EXPECT_FALSE(database->InTransaction());
  // Starting again after the commit shows that the ended transaction left nothing behind that
  // would refuse a new one.
  database->StartTransaction();
  database->Rollback();
  EXPECT_FALSE(database->InTransaction());
}

TEST_F(DatabaseTest, ClosingDisconnectsDataSetsLastFirst) {
  struct Client : TDatabaseClient {
    Client(TNOVRIXDatabase& database, std::vector<int>& order, int id) : database(database), order(order), id(id) {}
    // The client takes itself off the list while the database is closing, so Close has to cope
    // with a list that shrinks during its walk. The pushed ids record the order of the calls.
    void Disconnect() override {
      order.push_back(id);
      database.RemoveDataSet(*this);
    }
    TNOVRIXDatabase& database;
    std::vector<int>& order;
    int id;
  };
  auto database = Make("Calls");
  database->Open();
  std::vector<int> order;
  Client a(*database, order, 1), b(*database, order, 2), c(*database, order, 3);
  for (Client* client : {&a, &b, &c}) database->AddDataSet(*client);
  database->Close();
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(database->DataSetCount(), 0);
  EXPECT_FALSE(database->Connected());
}

TEST_F(DatabaseTest, RemovingTheSessionFallsBackToTheDefault) {
  auto database = Make("Calls");
  database->Open();
  ASSERT_EQ(database->Session(), session_.get());
  // The database outlives its session here: it is closed and its session name is cleared. An empty
  // name stands for the default session, which is why the next Open succeeds and Session() is the
  // one found.
  session_.reset();
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(database->SessionName(), "");
  database->Open();
  EXPECT_EQ(database->Session(), &Session());
  EXPECT_TRUE(database->Connected());
}

} // namespace
} // namespace novrix
