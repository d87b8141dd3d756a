// SQL statements of a remote session against the test server over TCP on localhost: the items of each statement
// request per server version, results browsed through remote cursors (live and not), data changes and their
// counts, scripts and the transactions they mirror, the statement callbacks with their answers, saving a result,
// error replies and bad result descriptions.

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/data_directory.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parameter_set.h"
#include "engine/sql/query_statement.h"
#include "engine/core/remote_cursor.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/token_tree.h"
#include "tools/remoteserver/tests/remote_fixture.h"

namespace novrix::testserver {
namespace {

using Lines = std::vector<std::string>;

// The server's database "Phone" in a folder of its own with the table PHONE (Number integer, primary key; Name
// string of 20), holding Ann 1, Bob 2 and Cid 3, made through remote statements.
class RemoteStatementTest : public ::testing::Test {
protected:
  void TearDown() override {
    statements_.clear();
    remote_.reset();
    scratch_.reset();
  }

  void Start(std::optional<std::int64_t> version = 32500, TServerFault fault = {}, bool lan = true) {
    folder_ = scratch_.emplace("novrix-statement").Path() + "/";
    TServerOptions options;
    options.Version = version;
    options.Databases["Phone"] = folder_;
    remote_ = std::make_unique<RemoteFixture>(options, lan);
    remote_->LogIn();
    directory_ = &remote_->session.OpenDataDirectory("Phone", "", false);
    Run("CREATE TABLE PHONE (Number INTEGER, Name VARCHAR(20), PRIMARY KEY (Number))");
    Run("INSERT INTO PHONE VALUES (1, 'Ann'); INSERT INTO PHONE VALUES (2, 'Bob'); "
        "INSERT INTO PHONE VALUES (3, 'Cid')");
    statements_.clear();
    Server().ClearRequests();
    Server().SetFault(fault);
  }

  TTestServer& Server() { return remote_->server; }

  TQueryStatement& NewStatement(bool requestLive = false) {
    statements_.push_back(std::make_unique<TQueryStatement>(*directory_));
    statements_.back()->RequestLive = requestLive;
    return *statements_.back();
  }

  // Prepares and executes `text` on a new statement and returns its result cursor (nullptr unless a SELECT).
  TDataCursor* Run(std::string_view text, const TParameterSet& parameters = {}, bool requestLive = false) {
    TQueryStatement& statement = NewStatement(requestLive);
    statement.PrepareStatement(text);
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, parameters.Count(), parameters.Definitions(), parameters.Buffer(), false);
    return cursor;
  }

  // The values of a string field of every record of the result.
  static Lines Rows(TDataCursor& cursor, std::uint16_t field) {
    Lines rows;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    std::vector<std::uint8_t> value(256, 0);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      bool isNull = false;
      std::fill(value.begin(), value.end(), 0);
      cursor.GetField(field, record, value, isNull);
      rows.push_back(isNull ? "<null>" : std::string(reinterpret_cast<const char*>(value.data())));
    }
    return rows;
  }

  Lines Names() { return Rows(*Run("SELECT Name, Number FROM PHONE ORDER BY Number"), 1); }

  // The requests the server read since the last call, each as "code: items".
  Lines Sent() {
    Lines lines;
    for (const TRecordedRequest& request : Server().Requests()) {
      lines.push_back(std::to_string(request.Code) + ": " + DescribeItems(request.Items));
    }
    Server().ClearRequests();
    return lines;
  }
  std::vector<std::uint16_t> SentCodes() {
    std::vector<std::uint16_t> codes;
    for (const TRecordedRequest& request : Server().Requests()) codes.push_back(request.Code);
    Server().ClearRequests();
    return codes;
  }

  static TParameterSet IntegerParameter(std::int32_t value) {
    TParameterSet parameters;
    std::uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    parameters.AddValue(kFieldTypeInteger, 0, 0, 0, bytes);
    return parameters;
  }

  std::optional<qv::TScratchFolder> scratch_;
  std::string folder_;
  std::unique_ptr<RemoteFixture> remote_;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

std::string N(std::uint32_t handle) { return std::to_string(handle); }

// A SELECT with a parameter through every server version: parameters travel in request 78 before 79 below 3.09 and
// inside 79 from 3.09, when the prepare already describes the result; the result is browsed on the server.
TEST_F(RemoteStatementTest, ASelectTravelsAsEachServerVersionAsksAndItsResultIsBrowsedRemotely) {
  const std::string text = "SELECT Name FROM PHONE WHERE Number > ?";
  for (const std::optional<std::int64_t> version :
       {std::optional<std::int64_t>(), std::optional<std::int64_t>(30600), std::optional<std::int64_t>(30800),
        std::optional<std::int64_t>(30900), std::optional<std::int64_t>(32500)}) {
    SCOPED_TRACE(version.value_or(0));
    Start(version);
    const bool inExecute = version.value_or(30300) >= 30900;
    TQueryStatement& statement = NewStatement();
    const std::uint32_t h = statement.GetRemoteHandle();
    EXPECT_EQ(Sent(), Lines{"76: 1"}); // the directory's handle
    statement.SetMaxNumOfRows(10);
    statement.PrepareStatement(text);
    Lines prepared{"77: " + N(h) + " " + N(static_cast<std::uint32_t>(text.size())) + " '" + text + "' 0 10"};
    // From 3.09 the prepare describes the result, which lies in the directory the client calls "Remote_Query".
    if (inExecute) prepared.push_back("5: 'Remote_Query'");
    EXPECT_EQ(Sent(), prepared);
    EXPECT_EQ(statement.StatementKind(), kStatementSelect);
    EXPECT_EQ(statement.GetResultTable() != nullptr, inExecute);

    TDataCursor* cursor = nullptr;
    const TParameterSet parameter = IntegerParameter(1);
    statement.ExecuteStatement(cursor, 1, parameter.Definitions(), parameter.Buffer(), false);
    const Lines executed = inExecute ? Lines{"79: " + N(h) + " 1 [768] [5] 0"}
                                     : Lines{"78: " + N(h) + " 1 [768] [5]", "79: " + N(h) + " 0", "5: 'Remote_Query'"};
    EXPECT_EQ(Sent(), executed);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor, statement.GetResultTable());
    EXPECT_EQ(statement.RowsAffected(), 2u);
    EXPECT_EQ(cursor->FieldCount(), 1);
    EXPECT_EQ(Rows(*cursor, 1), (Lines{"Bob", "Cid"}));

    // A second execution with another value refills the result; from 3.09 it is the same cursor.
    const TParameterSet other = IntegerParameter(2);
    TDataCursor* again = nullptr;
    statement.ExecuteStatement(again, 1, other.Definitions(), other.Buffer(), false);
    if (inExecute) {
      EXPECT_EQ(again, cursor);
    }
    EXPECT_EQ(Rows(*again, 1), Lines{"Cid"});
    Server().ClearRequests();
    statements_.clear();
    const std::vector<std::uint16_t> freed{REQUEST_FREESTMT, REQUEST_CLOSEDATADIR};
    EXPECT_EQ(SentCodes(), freed);
    TearDown();
  }
}

// A live result is the table's own cursor on the server, seen through the result's field mapping; from 3.06 it
// names its database, which the client has open already, and a select-all result takes the table's own fields.
TEST_F(RemoteStatementTest, ALiveResultMapsTheTablesFieldsAndChangesReachTheTable) {
  const struct {
    std::int64_t version;
    const char* text;
    std::uint16_t fields;
    std::uint16_t nameField;
    std::vector<std::uint16_t> extraRequests; // beyond 77 and 79
  } cases[] = {
      {30300, "SELECT Name FROM PHONE", 1, 1, {REQUEST_OPENDATADIR}},
      {32500, "SELECT Name FROM PHONE", 1, 1, {}},
      {32500, "SELECT * FROM PHONE", 2, 2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.version));
    Start(c.version);
    TQueryStatement& statement = NewStatement(true);
    statement.PrepareStatement(c.text);
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, 0, {}, {}, false);
    EXPECT_TRUE(statement.ResultIsLive());
    EXPECT_EQ(statement.SelectAll(), c.fields == 2 && c.version >= 30600);
    std::vector<std::uint16_t> codes{REQUEST_CREATESTMT, REQUEST_PREPARESTMT, REQUEST_EXECUTESTMT};
    codes.insert(codes.begin() + (c.version >= 30900 ? 2 : 3), c.extraRequests.begin(), c.extraRequests.end());
    EXPECT_EQ(SentCodes(), codes);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->FieldCount(), c.fields);
    EXPECT_EQ(cursor->FieldDefinition(c.nameField).FieldName, "Name");
    EXPECT_EQ(Rows(*cursor, c.nameField), (Lines{"Ann", "Bob", "Cid"}));
    TearDown();
  }
}

TEST_F(RemoteStatementTest, DataChangesReportTheRowsTheyAffectedAlsoSummedOverAScript) {
  for (const std::int64_t version : {30800, 32500}) {
    SCOPED_TRACE(version);
    Start(version, {}, version == 30800); // the later version over an Internet session
    const struct {
      const char* text;
      std::uint32_t rows;
      Lines names;
    } steps[] = {
        {"INSERT INTO PHONE VALUES (4, 'Dan')", 1, {"Ann", "Bob", "Cid", "Dan"}},
        {"UPDATE PHONE SET Name = 'Eve' WHERE Number > 2", 2, {"Ann", "Bob", "Eve", "Eve"}},
        {"DELETE FROM PHONE WHERE Number = 1", 1, {"Bob", "Eve", "Eve"}},
        {"INSERT INTO PHONE VALUES (7, 'Gil'); INSERT INTO PHONE VALUES (8, 'Hal'); DELETE FROM PHONE WHERE Number < 4",
         4, {"Eve", "Gil", "Hal"}},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.text);
      TQueryStatement& statement = NewStatement();
      statement.PrepareStatement(step.text);
      TDataCursor* cursor = reinterpret_cast<TDataCursor*>(1);
      statement.ExecuteStatement(cursor, 0, {}, {}, false);
      EXPECT_EQ(cursor, nullptr);
      EXPECT_EQ(statement.RowsAffected(), step.rows);
      EXPECT_EQ(statement.GetResultTable(), nullptr);
      EXPECT_EQ(Names(), step.names);
    }
    // Parameters of every kind the row has, in 78 or in 79.
    TParameterSet parameters = IntegerParameter(9);
    const char name[] = "Ida";
    parameters.AddValue(kFieldTypeString, 0, 20, 0, std::span(reinterpret_cast<const std::uint8_t*>(name), 4));
    Run("INSERT INTO PHONE VALUES (?, ?)", parameters);
    EXPECT_EQ(Names().back(), "Ida");
    TearDown();
  }
}

// Callback 13 announces each statement of a script as it runs; the transactions the script starts, rolls back
// or commits are mirrored on the client's directory without requests of their own.
TEST_F(RemoteStatementTest, AScriptsTransactionsAreMirroredOnTheClientsDirectory) {
  Start();
  TQueryStatement& statement = NewStatement();
  statement.PrepareStatement("START TRANSACTION; INSERT INTO PHONE VALUES (5, 'Fay')");
  TDataCursor* cursor = nullptr;
  statement.ExecuteStatement(cursor, 0, {}, {}, false);
  EXPECT_TRUE(directory_->InTransaction());
  EXPECT_EQ(statement.StatementKind(), kStatementInsert);
  EXPECT_EQ(statement.RowsAffected(), 1u);
  TQueryStatement& rollback = NewStatement();
  rollback.PrepareStatement("ROLLBACK");
  rollback.ExecuteStatement(cursor, 0, {}, {}, false);
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(Names(), (Lines{"Ann", "Bob", "Cid"}));
  for (const std::uint16_t code : SentCodes()) {
    EXPECT_TRUE(code != REQUEST_STARTTXN && code != REQUEST_ROLLBACKTXN && code != REQUEST_COMMITTXN) << code;
  }

  // Run again, the script announces its statements again; a COMMIT ends the mirrored transaction.
  statement.ExecuteStatement(cursor, 0, {}, {}, false);
  EXPECT_TRUE(directory_->InTransaction());
  TQueryStatement& commit = NewStatement();
  commit.PrepareStatement("COMMIT");
  commit.ExecuteStatement(cursor, 0, {}, {}, false);
  EXPECT_FALSE(directory_->InTransaction());
  EXPECT_EQ(Names(), (Lines{"Ann", "Bob", "Cid", "Fay"}));
}

// From 3.09 a script's later SELECT is described by its callback 13 and the execution's reply positions it; below,
// the execution's reply describes it.
TEST_F(RemoteStatementTest, AScriptEndingInALiveSelectHandsBackItsResult) {
  for (const std::int64_t version : {30800, 32500}) {
    SCOPED_TRACE(version);
    Start(version);
    TQueryStatement& statement = NewStatement(true);
    statement.PrepareStatement("INSERT INTO PHONE VALUES (4, 'Dan'); SELECT Name FROM PHONE");
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, 0, {}, {}, false);
    EXPECT_EQ(statement.StatementKind(), kStatementSelect);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Rows(*cursor, 1), (Lines{"Ann", "Bob", "Cid", "Dan"}));
    TearDown();
  }
}

struct CallbackLog {
  std::vector<std::uint16_t> percents;
  int passwords = 0;
  std::vector<std::uint16_t> saved;
  bool abortAt50 = false;
};

// Query progress reaches the callback and its abort flag goes back; saving a result reports its progress and makes
// the table on the server; a table password is asked through callback 11 and the answer goes back.
TEST_F(RemoteStatementTest, CallbacksOfARunningStatementReachTheStatementAndTheirAnswersGoBack) {
  Start();
  remote_->session.SetProgress(4);
  Run("INSERT INTO PHONE VALUES (4, 'Dan'); INSERT INTO PHONE VALUES (5, 'Eve'); INSERT INTO PHONE VALUES (6, 'Fay')");
  CallbackLog log;
  TQueryStatement& statement = NewStatement();
  statement.SetQueryProgressCallback(reinterpret_cast<std::uintptr_t>(&log),
                                     [](std::uintptr_t data, TQueryStatement&, std::uint16_t percent, bool& abort) {
                                       auto& self = *reinterpret_cast<CallbackLog*>(data);
                                       self.percents.push_back(percent);
                                       abort = self.abortAt50 && percent >= 50;
                                       return true;
                                     });
  statement.SetSaveProgressCallback(reinterpret_cast<std::uintptr_t>(&log),
                                    [](std::uintptr_t data, TQueryStatement&, std::uint16_t percent) {
                                      reinterpret_cast<CallbackLog*>(data)->saved.push_back(percent);
                                      return true;
                                    });
  statement.PrepareStatement("SELECT Name FROM PHONE WHERE Number > 1");
  TDataCursor* cursor = nullptr;
  statement.ExecuteStatement(cursor, 0, {}, {}, true);
  EXPECT_FALSE(log.percents.empty());
  EXPECT_EQ(Rows(*cursor, 1).size(), 5u);
  Server().ClearRequests();
  log.percents.clear();
  log.abortAt50 = true;
  statement.ExecuteStatement(cursor, 0, {}, {}, true);
  // The reports end at the first one answered with the abort flag, but for the final 100.
  ASSERT_GE(log.percents.size(), 3u);
  EXPECT_GE(log.percents[log.percents.size() - 2], 50);
  EXPECT_LT(log.percents[log.percents.size() - 3], 50);
  EXPECT_EQ(log.percents.back(), 100);
  EXPECT_LT(Rows(*cursor, 1).size(), 5u);
  const auto answers = Server().Count(REQUEST_CALLBACKRESPONSE);
  EXPECT_EQ(answers, log.percents.size());

  Server().ClearRequests();
  statement.SaveResultToTable("Phone", "SAVED", true);
  EXPECT_EQ(Sent().front(), "81: " + N(statement.GetRemoteHandle()) + " 'SAVED' 'Phone' 1");
  EXPECT_FALSE(log.saved.empty());
  EXPECT_EQ(Rows(*Run("SELECT Name FROM SAVED"), 1), Rows(*cursor, 1));

  // An encrypted table whose password the session lacks: the callback is asked and "no" ends the statement.
  Run("CREATE TABLE SECRET (Number INTEGER, PRIMARY KEY (Number) ENCRYPTED WITH 'pw')");
  TQueryStatement& secret = NewStatement();
  secret.SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&log), [](std::uintptr_t data, TQueryStatement&) {
    ++reinterpret_cast<CallbackLog*>(data)->passwords;
    return false;
  });
  EXPECT_NE(RaisedCode([&] { secret.PrepareStatement("SELECT * FROM SECRET"); }), 0);
  EXPECT_EQ(log.passwords, 1);
  EXPECT_EQ(Names().size(), 6u) << "the session goes on";
}

// A callback that raises while the server waits for its answer ends the statement: the connection goes (the server
// would wait for ever), the error passes on, and the next request connects again.
TEST_F(RemoteStatementTest, ACallbackThatRaisesEndsTheStatementAndTheNextRequestReconnects) {
  Start();
  TQueryStatement& statement = NewStatement();
  statement.SetQueryProgressCallback(0, [](std::uintptr_t, TQueryStatement&, std::uint16_t, bool&) -> bool {
    RaiseError(NOVRIX_OUTOFRANGE, "", "", "", "", "", "", "the host gave up");
  });
  statement.PrepareStatement("SELECT Name FROM PHONE");
  TDataCursor* cursor = nullptr;
  EXPECT_EQ(RaisedCode([&] { statement.ExecuteStatement(cursor, 0, {}, {}, true); }), NOVRIX_OUTOFRANGE);
  EXPECT_FALSE(remote_->Client().Connected());
  EXPECT_EQ(Names(), (Lines{"Ann", "Bob", "Cid"}));
  EXPECT_EQ(Server().Count(REQUEST_RECONNECT), 1u);
}

TEST_F(RemoteStatementTest, AnErrorReplyRaisesTheServersErrorWithItsTexts) {
  Start();
  TQueryStatement& statement = NewStatement();
  try {
    statement.PrepareStatement("SELECT * FROM NOSUCH");
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    // What the server's engine raised for the same text, with the server's location in front.
    TDataSession local(false);
    TDataDirectory& directory = local.OpenDataDirectory("", folder_, false);
    TQueryStatement same(directory);
    try {
      same.PrepareStatement("SELECT * FROM NOSUCH");
      FAIL() << "no local error";
    } catch (const ENOVRIXEngineError& expected) {
      EXPECT_EQ(error.EngineCode(), expected.EngineCode());
      EXPECT_EQ(error.TableContext(), expected.TableContext());
      EXPECT_EQ(error.TextContext(), expected.TextContext());
    }
  }
  EXPECT_FALSE(statement.Prepared());
  TDataCursor* cursor = nullptr;
  EXPECT_EQ(RaisedCode([&] { statement.ExecuteStatement(cursor, 0, {}, {}, false); }), NOVRIX_SQLPARSE);
  EXPECT_EQ(Names().size(), 3u);
}

// Bad replies to the statement requests: an item past the end or of the wrong size raises 15002, the statement is
// left unprepared or without a result, and the session goes on.
TEST_F(RemoteStatementTest, ABadReplyToAStatementRequestRaisesAndTheSessionGoesOn) {
  enum class Stage { Create, Prepare, Execute };
  for (const TFaultKind kind : {TFaultKind::PastEnd, TFaultKind::WrongSize}) {
    for (const Stage stage : {Stage::Create, Stage::Prepare, Stage::Execute}) {
      SCOPED_TRACE(static_cast<int>(stage));
      Start(32500, stage == Stage::Create ? TServerFault{kind, 0} : TServerFault{});
      TQueryStatement* statement = nullptr;
      const std::uint16_t created = RaisedCode([&] { statement = &NewStatement(); });
      if (stage == Stage::Create) {
        EXPECT_EQ(created, NOVRIX_UNCOMPRESS);
      } else {
        ASSERT_NE(statement, nullptr);
        if (stage == Stage::Prepare) Server().SetFault({kind, 0});
        const std::uint16_t prepared = RaisedCode([&] { statement->PrepareStatement("SELECT Name FROM PHONE"); });
        EXPECT_EQ(prepared, stage == Stage::Prepare ? NOVRIX_UNCOMPRESS : 0);
        EXPECT_EQ(statement->Prepared(), stage != Stage::Prepare);
        if (stage == Stage::Execute) {
          Server().SetFault({kind, 0});
          TDataCursor* cursor = nullptr;
          EXPECT_EQ(RaisedCode([&] { statement->ExecuteStatement(cursor, 0, {}, {}, false); }), NOVRIX_UNCOMPRESS);
          EXPECT_EQ(cursor, nullptr);
        }
      }
      EXPECT_EQ(Names(), (Lines{"Ann", "Bob", "Cid"}));
      TearDown();
    }
  }
}

// A computed field of a result's field mapping brings its packed expression from servers of 3.08 on; its size item
// must be the expression's, and older servers send none.
TEST_F(RemoteStatementTest, AComputedResultFieldTakesItsExpressionFrom308) {
  TFieldDefinition computed;
  computed.FieldNumber = 1;
  computed.FieldName = "Total";
  computed.FieldType = kFieldTypeInteger;
  computed.PhysicalSize = 4;
  computed.Computed = true;
  TFieldImage image{};
  EncodeFieldDefinition(computed, image);
  std::vector<std::uint8_t> tokens;
  TExpressionParser parser;
  parser.SetExpression("1 + 2");
  parser.NextToken();
  PackExpressionTokens(parser.ParseExpression1(0).get(), tokens);
  const auto size = static_cast<std::uint32_t>(tokens.size());
  const struct {
    const char* name;
    std::int64_t version;
    std::function<void(TItemWriter&)> build;
    bool good;
  } cases[] = {
      {"an expression from 3.08", 30800, [&](TItemWriter& w) { w.Value<std::uint32_t>(1).Add(image).Value(size).Add(tokens); },
       true},
      {"none below 3.08", 30600, [&](TItemWriter& w) { w.Value<std::uint32_t>(1).Add(image); }, true},
      {"a size that is not the expression's", 30800,
       [&](TItemWriter& w) { w.Value<std::uint32_t>(1).Add(image).Value(size + 1).Add(tokens); }, false},
      {"no expression from 3.08", 30800, [&](TItemWriter& w) { w.Value<std::uint32_t>(1).Add(image); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.version);
    auto owned = std::make_unique<TDataCursor>(*directory_, false);
    TDataCursor& cursor = *owned;
    cursor.SetTableName("PHONE");
    cursor.OpenCursor(false);
    TItemWriter items;
    c.build(items);
    TRemoteReply reply;
    reply.Assign(EncodeFrame(0, items.Data(), false), false, kDefaultMaxMessageSize);
    const std::uint16_t raised = RaisedCode([&] { cursor.Remote()->UnpackResultSetFields(reply); });
    EXPECT_EQ(raised, c.good ? 0 : NOVRIX_UNCOMPRESS);
    EXPECT_EQ(cursor.FieldCount(), c.good ? 1 : 2);
    if (c.good) {
      EXPECT_TRUE(cursor.FieldDefinition(1).Computed);
    }
    owned.reset();
    TearDown();
  }
}

// A statement and its live result of a server session that was forgotten send nothing: the new session gives the
// same handles to other objects.
TEST_F(RemoteStatementTest, AStatementOfAForgottenServerSessionSendsNothing) {
  Start();
  TQueryStatement& statement = NewStatement(true);
  statement.PrepareStatement("SELECT Name FROM PHONE");
  TDataCursor* cursor = nullptr;
  statement.ExecuteStatement(cursor, 0, {}, {}, false);
  ASSERT_NE(cursor, nullptr);
  Server().ForgetSessions();
  EXPECT_EQ(RaisedCode([&] { statement.PrepareStatement("SELECT Number FROM PHONE"); }), NOVRIX_REMOTEUNKNOWN);
  remote_->LogIn();
  Server().ClearRequests();
  EXPECT_EQ(RaisedCode([&] { statement.PrepareStatement("SELECT Number FROM PHONE"); }), NOVRIX_REMOTECOMMLOST);
  EXPECT_EQ(RaisedCode([&] { cursor->SetToBegin(); }), NOVRIX_REMOTECOMMLOST);
  statements_.clear();
  EXPECT_EQ(Sent(), Lines{});
}

} // namespace
} // namespace novrix::testserver
