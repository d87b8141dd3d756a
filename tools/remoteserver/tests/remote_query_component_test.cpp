// The dataset layer's query component on a remote session: its text runs on the server, with named parameters,
// and a SELECT opens the query on the remote result.

#include <string>
#include <vector>

#include "engine/datasets/database.h"
#include "engine/datasets/query.h"
#include "engine/datasets/session.h"
#include "platform/rtl/clock.h"
#include "tools/remoteserver/tests/remote_fixture.h"

namespace novrix::testserver {
namespace {

// Gives each test its own server, with the database "Calls" in a scratch folder, and a session and
// database component connected to it. The components find each other by name: a query names the
// session and the local "CallsDB", which stands for the server's "Calls". SetUp opens the
// database, after which Run executes a statement once and Prepare fills in a query that the test
// keeps and reuses.
class RemoteQueryComponentTest : public ::testing::Test {
protected:
  void SetUp() override {
    TServerOptions options;
    options.Databases["Calls"] = folder_;
    server_ = std::make_unique<TTestServer>(options);
    session_.SetSessionName("RemoteQueries");
    session_.SetSessionType(TSessionType::stRemote);
    session_.SetRemotePort(server_->Port());
    session_.SetRemoteUser("admin");
    session_.SetRemotePassword("secret");
    database_.SetSessionName("RemoteQueries");
    database_.SetDatabaseName("CallsDB");
    database_.SetRemoteDatabase("Calls");
    database_.Open();
  }
  void TearDown() override {
    // Closed from the inside out, while the server is still there to answer.
    database_.Close();
    session_.Close();
    server_.reset();
  }

  void Prepare(TNOVRIXQuery& query, const std::string& text) {
    query.SetSessionName("RemoteQueries");
    query.SetDatabaseName("CallsDB");
    query.SQL().SetText(text);
  }
  void Run(const std::string& text) {
    TNOVRIXQuery query(nullptr);
    Prepare(query, text);
    query.ExecSQL();
  }

  qv::VirtualClock clock_;
  qv::ScopedClock scoped_{clock_};
  qv::TScratchFolder scratch_{"novrix-query"};
  // Initialised from scratch_, so it must stay declared after it.
  std::string folder_ = scratch_.Path() + "/";
  std::unique_ptr<TTestServer> server_;
  TNOVRIXSession session_{nullptr};
  TNOVRIXDatabase database_{nullptr};
};

TEST_F(RemoteQueryComponentTest, AQueryRunsOnTheServerAndOpensOnItsResult) {
  Run("CREATE TABLE names (NUM INTEGER NOT NULL, NAME CHAR(20), PRIMARY KEY (NUM))");
  TNOVRIXQuery insert(nullptr);
  Prepare(insert, "INSERT INTO names (NUM, NAME) VALUES (:Num, :Name)");
  insert.Prepare();
  // The same prepared query runs three times with new parameter values, each adding one row.
  for (const auto& [number, name] : {std::pair{1, "Ann"}, {2, "Bob"}, {3, "Cid"}}) {
    insert.ParamByName("Num").SetAsInteger(number);
    insert.ParamByName("Name").SetAsString(name);
    insert.ExecSQL();
    EXPECT_EQ(insert.RowsAffected(), 1u);
  }
  // One preparation is for the CREATE TABLE in Run, the other for the insert.
  EXPECT_EQ(server_->Count(REQUEST_PREPARESTMT), 2u) << "a prepared insert is prepared once";

  TNOVRIXQuery select(nullptr);
  Prepare(select, "SELECT NAME FROM names WHERE NUM >= :Low ORDER BY NAME DESC");
  select.ParamByName("Low").SetAsInteger(2);
  select.Open();
  std::vector<std::string> names;
  for (select.First(); !select.Eof(); select.Next()) names.push_back(select.FieldByName("NAME").AsString());
  // NUM >= 2 leaves Bob and Cid, and the descending order puts Cid first.
  EXPECT_EQ(names, (std::vector<std::string>{"Cid", "Bob"}));
  EXPECT_EQ(select.RecordCount(), 2);
  select.Close();
}

} // namespace
} // namespace novrix::testserver
