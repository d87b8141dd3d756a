// The query component: parameters found in the text, preparing once or per execution, SELECT and other statements,
// the flags that hold the database, row limits, saving a result, a parameter source and the stored form.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/datasets/tests/error_of.h"
#include "engine/datasets/tests/query_fixture.h"
#include "engine/errors/error_codes.h"
#include "engine/sql/query_statement.h"
#include "platform/data/dataset.h"
#include "platform/rtl/streams.h"

namespace novrix::testing {
namespace {

using QueryTest = QueryFixture;

TEST_F(QueryTest, ParametersAreFoundInTheText) {
  struct Case {
    const char* text;
    const char* prepared;
    std::vector<std::string> names;
  };
  // A colon inside quotes is plain text, so ':X' is untouched and only A is listed. A doubled
  // colon becomes a single one and makes no parameter. A name used twice gives two entries, since
  // each question mark needs its own, and a quoted name may contain a space. The prepared text
  // ends with a line break because it comes from a list of lines.
  const Case cases[] = {
      {"select * from t where a = :A and b = ':X'", "select * from t where a = ? and b = ':X'\r\n", {"A"}},
      {"select a::b from t", "select a:b from t\r\n", {}},
      {"where a = :P or b = :P", "where a = ? or b = ?\r\n", {"P", "P"}},
      {"values (:Date, :Name)", "values (?, ?)\r\n", {"Date", "Name"}},
      {"where a = :\"x y\"", "where a = ?\r\n", {"x y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNOVRIXQuery query(nullptr);
    SetText(query, c.text);
    EXPECT_EQ(query.Text(), c.prepared);
    std::vector<std::string> names;
    for (int i = 0; i < query.GetParamsCount(); ++i) names.push_back(query.Params().Item(i).Name());
    EXPECT_EQ(names, c.names);
  }
}

TEST_F(QueryTest, ANameUsedTwiceReachesTheFirstAndValuesSurviveATextChange) {
  TNOVRIXQuery query(nullptr);
  SetText(query, "where a = :P or b = :P and c = :Q");
  // The addresses are compared, so this must be the very first entry and not an equal one; the
  // small "p" also shows that names are found regardless of case.
  EXPECT_EQ(&query.ParamByName("p"), &query.Params().Item(0));
  query.ParamByName("Q").SetAsInteger(7);
  // Values are carried over by name, not by position: Q moves from third place to first and keeps
  // 7. R is new and null, and P, no longer in the text, is gone from the list.
  SetText(query, "where c = :Q and d = :R");
  EXPECT_EQ(query.ParamByName("Q").AsInteger(), 7);
  EXPECT_TRUE(query.ParamByName("R").IsNull());
  EXPECT_EQ(ErrorOf([&] { query.ParamByName("P"); }), "Parameter 'P' not found");
}

TEST_F(QueryTest, WithoutParamCheckTheListStaysAndTheTextGoesUnchanged) {
  TNOVRIXQuery query(nullptr);
  SetText(query, "where a = :A");
  // From here on the text is not searched. The list still holds A from the earlier text although
  // the new one names C, and the doubled colon stays doubled.
  query.SetParamCheck(false);
  SetText(query, "select a::b from t where c = :C");
  EXPECT_EQ(query.GetParamsCount(), 1);
  EXPECT_EQ(query.Params().Item(0).Name(), "A");
  EXPECT_EQ(query.Text(), "select a::b from t where c = :C\r\n");
}

TEST_F(QueryTest, PrepareKeepsOneStatementAcrossExecutions) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "UPDATE qvnumbers SET LOCATION = :Location WHERE PHONE_NUM = :PhoneNumber");
  query.ParamByName("Location").SetAsString("desk");
  query.ParamByName("PhoneNumber").SetAsString("5551001");
  query.Prepare();
  // The address is remembered to show that two executions use the same statement and do not build
  // a new one each time.
  const TQueryStatement* statement = query.StmtHandle();
  ASSERT_NE(statement, nullptr);
  query.ExecSQL();
  query.ExecSQL();
  EXPECT_EQ(query.StmtHandle(), statement);
  EXPECT_TRUE(query.Prepared());
  // One row is updated in each of the two executions; the result is 1 and not 2, so the count
  // belongs to the last execution.
  EXPECT_EQ(query.RowsAffected(), 1u);
  EXPECT_EQ(query.GetStatementType(), TSQLStatementType::stUpdate);
  // An explicit Prepare lasts until this call, which frees the statement and releases the
  // database; the remembered pointer must not be used afterwards.
  query.UnPrepare();
  EXPECT_EQ(query.StmtHandle(), nullptr);
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, WithoutPrepareEachExecutionPreparesAndLetsGo) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "DELETE FROM qvnumbers WHERE PHONE_NUM = :PhoneNumber");
  // Each pass prepares, runs and releases by itself, yet the affected count can still be read
  // afterwards. Two of the three numbers are deleted this way, which leaves 5552001.
  for (const char* number : {"5551001", "5551002"}) {
    query.ParamByName("PhoneNumber").SetAsString(number);
    query.ExecSQL();
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.StmtHandle(), nullptr);
    EXPECT_EQ(query.RowsAffected(), 1u);
    EXPECT_EQ(query.Database(), nullptr);
  }
  EXPECT_EQ(Select("SELECT * FROM qvnumbers", "PHONE_NUM"), std::vector<std::string>{"5552001"});
}

TEST_F(QueryTest, ExecSQLOfASelectLeavesTheQueryOpenOnItsRows) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "SELECT PHONE_NUM FROM qvnumbers WHERE RECORD_NUM = :RecordNumber ORDER BY PHONE_NUM");
  query.ParamByName("RecordNumber").SetAsInteger(1);
  // A SELECT produces rows, so ExecSQL ends with the query open on them, as Open would. The
  // statement was prepared only for this, so the later Close unprepares it and lets the database
  // go.
  query.ExecSQL();
  ASSERT_TRUE(query.Active());
  EXPECT_EQ(Column(query, "PHONE_NUM"), (std::vector<std::string>{"5551001", "5551002"}));
  EXPECT_EQ(query.GetStatementType(), TSQLStatementType::stSelect);
  query.Close();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, OpeningAStatementWithoutResultFailsAndHoldsNothing) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "DELETE FROM qvnumbers WHERE RECORD_NUM = 2");
  // Open needs a cursor, and a DELETE yields none. The failure must also undo the preparation made
  // for it, leaving neither a statement nor a hold on the database.
  EXPECT_EQ(ErrorOf([&] { query.Open(); }), "Error creating table handle.");
  EXPECT_FALSE(query.Active());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, MisuseIsRefused) {
  struct Case {
    const char* name;
    std::function<void(TNOVRIXQuery&)> action;
    const char* message;
  };
  // Each action runs on a new query that has a database but no text. Opening first is part of two
  // cases, because Prepare and ExecSQL are refused only while the query is open.
  const Case cases[] = {
      {"empty text", [](TNOVRIXQuery& q) { q.ExecSQL(); }, "No SQL statement available"},
      {"prepare while open",
       [](TNOVRIXQuery& q) {
         SetText(q, "SELECT * FROM qvnames");
         q.Open();
         q.Prepare();
       },
       "Cannot perform this operation on an open dataset"},
      {"no value",
       [](TNOVRIXQuery& q) {
         SetText(q, "SELECT * FROM qvnames WHERE NAME = :Name");
         q.ExecSQL();
       },
       "No value for parameter 'Name'"},
      {"execute while open",
       [](TNOVRIXQuery& q) {
         SetText(q, "SELECT * FROM qvnames");
         q.Open();
         q.ExecSQL();
       },
       "Cannot perform this operation on an open dataset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNOVRIXQuery query(nullptr);
    query.SetDatabaseName("Memory");
    EXPECT_EQ(ErrorOf([&] { c.action(query); }), c.message);
    // Two of the actions leave the query open after the error. Once it is closed, all the cases
    // must end the same way: unprepared and without a database.
    query.Close();
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.Database(), nullptr);
  }
}

TEST_F(QueryTest, ASyntaxErrorLeavesTheQueryUnpreparedAndTheDatabaseFree) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "SELEKT * FROM qvnames");
  // The engine's error code is checked here, not the message, so the exception is caught directly.
  // FAIL covers the case where Prepare raises nothing.
  try {
    query.Prepare();
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), NOVRIX_SQLPARSE);
  }
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.StmtHandle(), nullptr);
  EXPECT_EQ(query.Database(), nullptr);
  query.SetDatabaseName("Other"); // refused while a flag still held the database
  // No database called "Other" has been set up, so execution fails while looking for it, and that
  // failure must not leave a hold behind either.
  EXPECT_THROW(query.ExecSQL(), qv::EDatabaseError);
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, AnSQLErrorDuringExecutionUnprepares) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "SELECT * FROM qvnames WHERE RECORD_NUM = :A");
  query.ParamByName("A").SetAsString("abc");
  // Prepare succeeds, because the wrong value matters only when the statement runs. The failing
  // ExecSQL then undoes even this explicit preparation.
  query.Prepare();
  try {
    query.ExecSQL(); // a text where the column is a number
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), NOVRIX_SQLPARSE);
  }
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.Database(), nullptr);
}

TEST_F(QueryTest, RequestLiveReachesTheNextStatementAndTheRowLimitAtOnce) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "SELECT * FROM qvnumbers");
  query.Prepare();
  // The statement already exists here. It took RequestLive when it was prepared and keeps false,
  // while the row limit is passed on to it at once: two of the three numbers are shown.
  query.SetRequestLive(true);
  query.SetMaxRowCount(2);
  EXPECT_FALSE(query.StmtHandle()->RequestLive);
  EXPECT_EQ(query.StmtHandle()->MaxNumOfRows(), 2);
  query.Open();
  EXPECT_EQ(Column(query, "PHONE_NUM").size(), 2u);
  query.Close();
  // Only a new statement picks up the changed RequestLive, so the query has to be unprepared and
  // prepared again.
  query.UnPrepare();
  query.Prepare();
  EXPECT_TRUE(query.StmtHandle()->RequestLive);
  query.UnPrepare();
}

TEST_F(QueryTest, ReadOnlyChangesOnlyWhileClosed) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "SELECT * FROM qvnames");
  query.Open();
  // The refusal comes from the query being open; after Close the same call is accepted.
  EXPECT_EQ(ErrorOf([&] { query.SetReadOnly(true); }), "Cannot perform this operation on an open dataset");
  query.Close();
  query.SetReadOnly(true);
  query.Open();
  EXPECT_FALSE(query.CanModify());
}

TEST_F(QueryTest, SaveToTableCopiesTheOpenResult) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "SELECT * FROM qvnumbers WHERE RECORD_NUM = 1");
  // Saving a closed query is silently ignored and raises no error. The table is therefore never
  // created, and selecting from it fails.
  query.SaveToTable("Memory", "saved"); // closed: nothing
  EXPECT_THROW(Select("SELECT * FROM saved", "PHONE_NUM"), ENOVRIXEngineError);
  query.Open();
  // The database was set as "Memory" and is given here in capitals, so its name is found
  // regardless of case.
  query.SaveToTable("MEMORY", "saved");
  query.Close();
  EXPECT_EQ(Select("SELECT * FROM saved ORDER BY PHONE_NUM", "LOCATION"),
            (std::vector<std::string>{"home", "work"}));
}

TEST_F(QueryTest, AResultIsExportedAndImportedAsDelimitedText) {
  char pattern[] = "/tmp/qv-query-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/numbers.txt";
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "SELECT PHONE_NUM, LOCATION FROM qvnumbers WHERE RECORD_NUM = 1 ORDER BY PHONE_NUM DESC");
  // Unlike SaveToTable, an export from a closed query is an error.
  EXPECT_EQ(ErrorOf([&] { query.ExportTable(file, ',', true, "", "", "", '.'); }),
            "Cannot perform this operation on a closed dataset");
  query.Open();
  int exported = 0;
  query.OnExportProgress = [&](TNOVRIXQuery&, std::uint16_t) { ++exported; };
  // The field list decides the columns and their order in the file: LOCATION comes first although
  // the query selects PHONE_NUM first. The rows keep the query's descending order, so 5551002 is
  // written before 5551001.
  query.ExportTable(file, ';', true, "LOCATION;PHONE_NUM", "", "", '.');
  // Only some progress has to be reported; how often is left open.
  EXPECT_GT(exported, 0);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_EQ(text.str(), "LOCATION;PHONE_NUM\r\n\"work\";\"5551002\"\r\n\"home\";\"5551001\"\r\n");
  // Into the live result of another table, which shows the rows at once.
  Run("CREATE TABLE memnumbers (PHONE_NUM CHAR(15), LOCATION CHAR(10))");
  TNOVRIXQuery target(nullptr);
  target.SetDatabaseName("Memory");
  // The import goes through this result into its table, so the result has to be live. That is also
  // why a separate query finds the rows afterwards.
  target.SetRequestLive(true);
  SetText(target, "SELECT * FROM memnumbers");
  target.Open();
  int imported = 0;
  target.OnImportProgress = [&](TNOVRIXQuery&, std::uint16_t) { ++imported; };
  target.ImportTable(file, ';', true, "", "", "", '.');
  EXPECT_GT(imported, 0);
  // The rows appear in the order of the file, 5551002 first, and without reopening the query.
  EXPECT_EQ(Column(target, "PHONE_NUM"), (std::vector<std::string>{"5551002", "5551001"}));
  target.Close();
  EXPECT_EQ(Select("SELECT * FROM memnumbers ORDER BY LOCATION", "LOCATION"),
            (std::vector<std::string>{"home", "work"}));
  std::filesystem::remove_all(pattern);
}

TEST_F(QueryTest, BrowsingGoesOnWhereItWasAfterASave) {
  TNOVRIXQuery query(nullptr);
  query.SetDatabaseName("Memory");
  SetText(query, "SELECT PHONE_NUM FROM qvnumbers ORDER BY PHONE_NUM");
  query.Open();
  // Moves to the second of three rows, so that a save which lost the place would show. The next
  // step must reach 5552001, the third, and stepping back must reach 5551002 again.
  query.Next();
  query.SaveToTable("", "saved");
  query.Next();
  EXPECT_EQ(query.FieldByName("PHONE_NUM").AsString(), "5552001");
  // Standing on the last row is not yet the end; Eof becomes true only on a move beyond it.
  EXPECT_FALSE(query.Eof());
  query.Prior();
  EXPECT_EQ(query.FieldByName("PHONE_NUM").AsString(), "5551002");
  query.Close();
  // All three rows are saved although browsing stood on the second, so the copy does not depend on
  // the position.
  EXPECT_EQ(Select("SELECT PHONE_NUM FROM saved", "PHONE_NUM").size(), 3u);
}

TEST_F(QueryTest, ADataSourceSuppliesUnboundParametersAndAScrollReopens) {
  TNOVRIXQuery master(nullptr);
  master.SetDatabaseName("Memory");
  SetText(master, "SELECT RECORD_NUM, NAME FROM qvnames ORDER BY RECORD_NUM");
  qv::TDataSource source(nullptr);
  source.SetDataSet(&master);
  TNOVRIXQuery detail(nullptr);
  detail.SetDatabaseName("Memory");
  // The parameter is matched with the master's RECORD_NUM field regardless of case, and no value
  // is set for it here.
  SetText(detail, "SELECT PHONE_NUM FROM qvnumbers WHERE RECORD_NUM = :record_num ORDER BY PHONE_NUM");
  detail.SetDataSource(&source);
  // The master is opened first because the detail takes its parameter from the master's current
  // record: record 1 gives the numbers 5551001 and 5551002.
  master.Open();
  detail.Open();
  EXPECT_EQ(Column(detail, "PHONE_NUM"), (std::vector<std::string>{"5551001", "5551002"}));
  // The parameter took the master field's name, type and value, and is left unbound for the next record.
  const qv::TParam& param = detail.ParamByName("RECORD_NUM");
  EXPECT_EQ(param.Name(), "RECORD_NUM");
  EXPECT_EQ(param.DataType(), master.FieldByName("RECORD_NUM").DataType());
  EXPECT_EQ(param.AsInteger(), 1);
  EXPECT_FALSE(param.Bound());
  // Moving the master to record 2 reopens the detail with the new value; the test itself does
  // nothing to the detail.
  master.Next();
  EXPECT_EQ(Column(detail, "PHONE_NUM"), std::vector<std::string>{"5552001"});

  std::vector<TField*> masterFields;
  std::vector<TField*> detailFields;
  detail.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  // The addresses are compared, so the list must hold the master's own field object.
  EXPECT_EQ(masterFields[0], &master.FieldByName("RECORD_NUM"));
  EXPECT_TRUE(detailFields.empty()); // the result has no RECORD_NUM

  // A parameter given a value stays with it.
  detail.Close();
  detail.ParamByName("RECORD_NUM").SetAsInteger(1);
  // Marks the value as the parameter's own, so opening does not replace it. The master stands on
  // record 2, which has one number; the two rows found show that the value 1 was used.
  detail.ParamByName("RECORD_NUM").SetBound(true);
  detail.Open();
  EXPECT_EQ(Column(detail, "PHONE_NUM").size(), 2u);
}

TEST_F(QueryTest, AParameterWithoutMasterFieldAndACircularLinkAreRefused) {
  TNOVRIXQuery master(nullptr);
  master.SetDatabaseName("Memory");
  SetText(master, "SELECT RECORD_NUM FROM qvnames");
  qv::TDataSource source(nullptr);
  source.SetDataSet(&master);
  TNOVRIXQuery detail(nullptr);
  detail.SetDatabaseName("Memory");
  // The master selects only RECORD_NUM, so nothing can supply PHONE. Opening the detail fails and
  // must leave it without a database.
  SetText(detail, "SELECT * FROM qvnumbers WHERE PHONE_NUM = :PHONE");
  detail.SetDataSource(&source);
  master.Open();
  EXPECT_EQ(ErrorOf([&] { detail.Open(); }), "Field 'PHONE' not found");
  EXPECT_EQ(detail.Database(), nullptr);

  qv::TDataSource own(nullptr);
  // This source leads back to the detail itself, so accepting it would make the query wait on its
  // own records for its parameters.
  own.SetDataSet(&detail);
  EXPECT_EQ(ErrorOf([&] { detail.SetDataSource(&own); }), "Circular data links are not allowed.");
}

TEST_F(QueryTest, StoredDataAndParamDataRoundTrip) {
  TNOVRIXQuery query(nullptr);
  SetText(query, "where a = :A and b = :B");
  query.ParamByName("A").SetAsInteger(42);
  query.ParamByName("B").SetAsString("text");
  qv::TMemoryStream params;
  query.WriteParamData(params);
  qv::TMemoryStream data;
  // The length is given explicitly because the block contains a zero byte, which would end it
  // early if it were treated as a C string.
  data.WriteBuffer("\x01\x02\x00\x03", 4);
  // Writing leaves the position at the end of the stream, so it has to go back to the start before
  // the query can read the four bytes. The parameter stream is rewound below for the same reason.
  data.SetPosition(0);
  query.ReadBinaryData(data);

  TNOVRIXQuery copy(nullptr);
  params.SetPosition(0);
  // The copy has no SQL text, so its two parameters, with their names and values, can come only
  // from the stream.
  copy.ReadParamData(params);
  ASSERT_EQ(copy.GetParamsCount(), 2);
  EXPECT_EQ(copy.ParamByName("A").AsInteger(), 42);
  EXPECT_EQ(copy.ParamByName("B").AsString(), "text");
  qv::TMemoryStream written;
  query.WriteBinaryData(written);
  // Four bytes were read in and four are written out, so the block is stored without any addition
  // of its own.
  EXPECT_EQ(written.Size(), 4);

  SetText(query, "where c = :C"); // a new text lets the block go
  EXPECT_FALSE(query.HasData());
}

} // namespace
} // namespace novrix::testing
