// The program's own SQL texts, line by line as the call log, the phone book, the entry editor and the export build
// them, run through the query component with their parameters on the call-log and phone-book tables.
#include <gtest/gtest.h>

#include <functional>

#include "engine/datasets/tests/query_fixture.h"
#include "platform/rtl/dates.h"

namespace novrix::testing {
namespace {

// Adds three calls to the fixture's tables, on 10, 12 and 14 February 2003, through one insert
// query that is kept for the whole test. The dates lie on both sides of the limits used in the
// export cases.
class QueryProgramTest : public QueryFixture {
protected:
  void SetUp() override {
    QueryFixture::SetUp();
    const struct {
      int day, hour;
      const char* name;
      const char* number;
    } calls[] = {{10, 14, "SMITH JOHN", "5551001"}, {12, 9, "OUT OF AREA", "5559999"}, {14, 20, "BOB", "5552001"}};
    // The hour becomes a fraction of a day: 9 o'clock on the 12th is that date plus 0.375.
    for (const auto& call : calls) AddCall(qv::EncodeDate(2003, 2, call.day) + call.hour / 24.0, call.name, call.number);
  }

  // The call log's insert, prepared once as the program keeps it.
  void AddCall(qv::TDateTime when, const char* name, const char* number) {
    // Built on first use and again after TearDown has reset it, so SetUp can be run repeatedly
    // within one test.
    if (insert_ == nullptr) {
      insert_ = std::make_unique<TNOVRIXQuery>(nullptr);
      insert_->SetDatabaseName("Memory");
      insert_->SQL().Add("insert into qvlog (\"date\", \"name\", \"number\", \"rings\", \"call_params\")");
      insert_->SQL().Add("values (:Date, :Name, :Number, :Rings, :CallParams)");
    }
    // On the first call the values come before Prepare, so the parameters have their types by
    // then; later calls only replace values.
    insert_->ParamByName("Date").SetAsDateTime(when);
    insert_->ParamByName("Name").SetAsString(name);
    insert_->ParamByName("Number").SetAsString(number);
    insert_->ParamByName("Rings").SetAsWord(2);
    insert_->ParamByName("CallParams").SetAsWord(0);
    if (!insert_->Prepared()) insert_->Prepare();
    insert_->ExecSQL();
  }

  void TearDown() override {
    // Releases the prepared insert first, before the base class drops qvlog and closes the
    // database it was prepared on.
    insert_.reset();
    QueryFixture::TearDown();
  }

  std::unique_ptr<TNOVRIXQuery> insert_;
};

// SetUp has already prepared the insert and run it three times, so the handle taken at the start
// must survive another good insert. The repeated date is written with the same expression and
// therefore gives exactly the same key.
TEST_F(QueryProgramTest, TheCallLogInsertKeepsItsStatementAndRefusesADuplicateDate) {
  const TQueryStatement* statement = insert_->StmtHandle();
  AddCall(qv::EncodeDate(2003, 3, 10) + 14 / 24.0 + 5 / 1440.0, "NEW CALLER", "5550000");
  EXPECT_EQ(insert_->StmtHandle(), statement);
  try {
    AddCall(qv::EncodeDate(2003, 3, 10) + 14 / 24.0 + 5 / 1440.0, "AGAIN", "5550000");
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 9729);
  }
  EXPECT_TRUE(insert_->Prepared()); // a key violation is no SQL error: the statement stays
  // Both attempts used this number, so a second row would appear here if the refused insert had
  // stored anything.
  EXPECT_EQ(Select("SELECT NAME, CALL_PARAMS FROM qvlog WHERE NUMBER = '5550000'", "NAME"),
            std::vector<std::string>{"NEW CALLER"});
}

// Runs each text on freshly built tables and compares the rows in order. Deletions and updates
// return no rows, so a SELECT run afterwards shows what they left behind.
TEST_F(QueryProgramTest, TheProgramsStatementsGiveTheirRows) {
  struct Case {
    const char* name;
    std::vector<const char*> lines;
    std::function<void(TNOVRIXQuery&)> params;
    // The rows to compare: the statement's own (a SELECT), else this SELECT's afterwards.
    const char* check;
    const char* field;
    std::vector<std::string> rows;
  };
  // A date without a time counts from midnight: '2003-02-12' keeps the call of that day at 9:00,
  // and '2003-02-13' as upper limit leaves out the one on the 14th. The first export sorts by date
  // downwards, so BOB on the 14th comes before OUT OF AREA.
  const Case cases[] = {
      {"call deletion", {"delete from qvlog where date = :Date"},
       [](TNOVRIXQuery& q) { q.ParamByName("Date").SetAsDateTime(qv::EncodeDate(2003, 2, 12) + 9 / 24.0); },
       "SELECT NUMBER FROM qvlog ORDER BY NUMBER", "NUMBER", {"5551001", "5552001"}},
      {"export of the last 30 days", {"SELECT * FROM QVLOG", "WHERE DATE >= '2003-02-12'", "ORDER BY ", "DATE", "DESC"},
       nullptr, nullptr, "NAME", {"BOB", "OUT OF AREA"}},
      {"export of a range",
       {"SELECT * FROM QVLOG", "WHERE DATE >= '2003-02-10' AND DATE <= '2003-02-13'", "ORDER BY ", "NAME", "ASC"},
       nullptr, nullptr, "NAME", {"OUT OF AREA", "SMITH JOHN"}},
      {"number deletion", {"DELETE FROM QVNumbers", "WHERE PHONE_NUM=:PhoneNumber"},
       [](TNOVRIXQuery& q) { q.ParamByName("PhoneNumber").SetAsString("5551002"); },
       "SELECT PHONE_NUM FROM qvnumbers ORDER BY PHONE_NUM", "PHONE_NUM", {"5551001", "5552001"}},
      {"an entry's numbers deleted", {"DELETE FROM QVNumbers WHERE RECORD_NUM=:RecordNumber;"},
       [](TNOVRIXQuery& q) { q.ParamByName("RecordNumber").SetAsInteger(1); },
       "SELECT PHONE_NUM FROM qvnumbers", "PHONE_NUM", {"5552001"}},
      {"location update", {"UPDATE QVNumbers", "SET LOCATION =:Location", "WHERE PHONE_NUM =:PhoneNumber"},
       [](TNOVRIXQuery& q) {
         q.ParamByName("Location").SetAsString("office");
         q.ParamByName("PhoneNumber").SetAsString("5552001");
       },
       "SELECT LOCATION FROM qvnumbers WHERE RECORD_NUM = 2", "LOCATION", {"office"}},
      {"a blank location stored as NULL", {"UPDATE QVNumbers", "SET LOCATION =:Location", "WHERE PHONE_NUM =:PhoneNumber"},
       [](TNOVRIXQuery& q) {
         // A blank string is packed as NULL. The fixture gives every number a location, so IS NULL
         // can find just the updated row.
         q.ParamByName("Location").SetAsString("  ");
         q.ParamByName("PhoneNumber").SetAsString("5552001");
       },
       "SELECT PHONE_NUM FROM qvnumbers WHERE LOCATION IS NULL", "PHONE_NUM", {"5552001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases change the tables, so they are rebuilt each time. TearDown comes first because the
    // test framework has already run SetUp; its own TearDown at the end matches the last SetUp
    // here. The query below ends with its iteration, before the database is closed again.
    TearDown();
    SetUp();
    TNOVRIXQuery query(nullptr);
    query.SetDatabaseName("Memory");
    for (const char* line : c.lines) query.SQL().Add(line);
    if (c.params) c.params(query);
    // Serves both kinds of statement: a SELECT leaves the query active with its rows, a deletion
    // or update leaves it inactive.
    query.ExecSQL();
    if (c.check == nullptr) {
      ASSERT_TRUE(query.Active());
      EXPECT_EQ(Column(query, c.field), c.rows);
    } else {
      EXPECT_FALSE(query.Active());
      EXPECT_EQ(Select(c.check, c.field), c.rows);
    }
  }
}

} // namespace
} // namespace novrix::testing
