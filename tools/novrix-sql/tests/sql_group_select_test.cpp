// Result columns and result tables of a SELECT: column names and their limits, where the result table lies and how
// long, an encrypted result's password, ORDER BY refusals, sorts larger than the cache, progress with abort, and
// the rows an INSERT ... SELECT copies.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "platform/rtl/strings.h"
#include "tools/novrix-sql/sql_driver.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

class SqlGroupSelect : public SqlFixture {
protected:
  // qvnumbers rows i = 0 .. count - 1: RECORD_NUM i mod 3, PHONE_NUM 5550000 + i, LOCATION 'Work' for odd i.
  void Seed(int count = 6) {
    auto statement = Statement();
    for (int i = 0; i < count; ++i) {
      statement->PrepareStatement("INSERT INTO qvnumbers VALUES (" + std::to_string(i % 3) + ", '" +
                                  std::to_string(5550000 + i) + "', " + (i % 2 != 0 ? "'Work'" : "NULL") + ")");
      Execute(*statement);
    }
  }
  // The result's visible column names and rows, "name name; v v; v v", or the error.
  std::string Select(TQueryStatement& statement, const std::string& sql) {
    std::string text;
    const std::string error = ErrorOf([&] {
      statement.PrepareStatement(sql);
      TDataCursor* cursor = nullptr;
      statement.ExecuteStatement(cursor, 0, {}, {}, false);
      text = Print(*cursor);
    });
    return error.empty() ? text : error;
  }
  std::string Select(const std::string& sql) {
    auto statement = Statement();
    return Select(*statement, sql);
  }
  static std::string Print(TDataCursor& cursor) {
    std::string text;
    std::uint16_t shown = 0;
    while (shown < cursor.FieldCount() && !cursor.FieldDefinition(shown + 1u).Hidden) ++shown;
    for (std::uint16_t n = 1; n <= shown; ++n) text += (n > 1 ? " " : "") + cursor.FieldDefinition(n).FieldName;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      text += ";";
      for (std::uint16_t n = 1; n <= shown; ++n) text += " " + FieldText(cursor, record, n);
    }
    return text;
  }
  // The files of the private directory with the extension (".DAT" for tables, ".TMP" for sort runs).
  std::size_t PrivateFiles(const std::string& extension) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PrivatePath()))
      if (qv::AnsiSameText(entry.path().extension().string(), extension)) ++count;
    return count;
  }
  std::size_t MemoryTables() {
    std::vector<String> names;
    memory->ListTableNames(names);
    return names.size();
  }
};

TEST_F(SqlGroupSelect, ResultColumnsAreNamedAndLimited) {
  Seed(2);
  const std::string alias40 = std::string(10, 'A') + std::string(10, 'B') + std::string(10, 'C') + std::string(10, 'D');
  const std::string last30 = alias40.substr(10);
  std::string columns = "PHONE_NUM";
  for (int i = 0; i < 1024; ++i) columns += ", RECORD_NUM AS C" + std::to_string(i);
  const struct {
    std::string Sql;
    std::string Result;
  } cases[] = {
      {"SELECT COUNT(*) FROM qvnumbers", "Count Of *; 2"},
      {"SELECT COUNT(*) AS CALLCOUNT FROM qvnumbers", "CALLCOUNT; 2"},
      {"SELECT MAX(RECORD_NUM), AVG(RECORD_NUM + 1) FROM qvnumbers", "Max Of RECORD_NUM Average Of Expr; 1 1.5"},
      {"SELECT PHONE_NUM AS " + alias40 + " FROM qvnumbers WHERE RECORD_NUM = 0", last30 + "; '5550000'"},
      {"SELECT PHONE_NUM AS " + alias40 + ", LOCATION AS " + last30 + " FROM qvnumbers WHERE RECORD_NUM = 0",
       last30.substr(2) + "_1 " + last30 + "; '5550000' NULL"},
      {"SELECT * AS x FROM qvnumbers",
       "E11949 Invalid use of column correlation name 'x' for '*' specified in source columns"},
      {"SELECT " + columns + " FROM qvnumbers", "E11949 Maximum number of columns (1024) in result set exceeded"},
      {"SELECT LENGTH(PHONE_NUM || '" + std::string(235, 'x') + "') FROM qvnumbers WHERE RECORD_NUM = 0",
       "Expression; 242"},
      {"SELECT RECORD_NUM, COUNT(*) FROM qvnumbers",
       "E11949 Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(Select(c.Sql), c.Result) << c.Sql;
  // A string expression of 250 characters fits, one of 251 does not.
  EXPECT_EQ(Select("SELECT PHONE_NUM || '" + std::string(235, 'x') + "' FROM qvnumbers").substr(0, 11), "Expression;");
  EXPECT_EQ(Select("SELECT PHONE_NUM || '" + std::string(236, 'x') + "' FROM qvnumbers").substr(0, 44),
            "E11949 Column expression 'PHONE_NUM || 'xxxx");
}

// A result that outgrows the session's result memory moves to the private directory with the rows it holds, BLOBs
// included, and goes on there: every budget gives the same rows, grouped and sorted alike.
TEST_F(SqlGroupSelect, AResultBeyondTheResultMemoryMovesToAFileWithItsRows) {
  CreateNotes();
  for (const auto& [n, text, memo] : {std::tuple{1, "one", "memo one"}, {2, "two", "memo two"}, {3, "three", nullptr},
                                      {1, "four", "memo four"}, {2, "five", "memo five"}, {0, "six", "memo six"}})
    AddNote(n, text, memo, "b");
  const char* statements[] = {"SELECT N, S, M, B FROM notes ORDER BY S DESC",
                              "SELECT N, COUNT(*) FROM notes GROUP BY N", "SELECT DISTINCT N FROM notes"};
  for (const char* sql : statements) {
    const std::string expected = Select(sql);
    ASSERT_EQ(expected.find("E1"), std::string::npos) << expected;
    // No memory, or room for less than the first row: the rest goes on in the file.
    for (const std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{1}}) {
      session->MaxResultMemorySize = budget;
      auto statement = Statement();
      EXPECT_EQ(Select(*statement, sql), expected) << sql << " in " << budget << " bytes";
      EXPECT_EQ(PrivateFiles(".DAT"), 1u) << sql << " in " << budget << " bytes";
      EXPECT_EQ(MemoryTables(), 0u) << sql << " in " << budget << " bytes";
    }
    session->MaxResultMemorySize = 1u << 20;
    auto statement = Statement();
    EXPECT_EQ(Select(*statement, sql), expected) << sql;
    EXPECT_EQ(PrivateFiles(".DAT"), 0u) << sql;
    EXPECT_EQ(MemoryTables(), 1u) << sql;
  }
}

// A BLOB column can be ordered by neither its number nor its name; by name it used to sort by block numbers.
TEST_F(SqlGroupSelect, OrderByABlobColumnIsRefused) {
  CreateNotes();
  AddNote(1, "a", "memo", "b");
  EXPECT_EQ(Select("SELECT N, M FROM notes ORDER BY 2"),
            "E11949 Invalid column number '2' specified in ORDER BY clause");
  EXPECT_EQ(Select("SELECT N, M FROM notes ORDER BY M"),
            "E11949 Invalid column name 'M' or table correlation name '' specified in ORDER BY clause");
  EXPECT_EQ(Select("SELECT DISTINCT N, B FROM notes"), "E11949 Invalid BLOB column 'B' specified in DISTINCT clause");
}

// A temporary result of a session that keeps no result in memory lies in the private directory until its statement
// goes, also when executing failed; an INTO table stays, in "Memory" with INTO MEMORY.
TEST_F(SqlGroupSelect, ResultTablesLieWhereTheirNameSaysAndLiveAsLongAsTheyShould) {
  Seed();
  session->MaxResultMemorySize = 0;
  auto statement = Statement();
  EXPECT_EQ(Select(*statement, "SELECT PHONE_NUM FROM qvnumbers WHERE RECORD_NUM = 2"),
            "PHONE_NUM; '5550002'; '5550005'");
  EXPECT_EQ(PrivateFiles(".DAT"), 1u);
  EXPECT_NE(Select(*statement, "SELECT PHONE_NUM FROM qvnumbers WHERE RECORD_NUM = 'x'"), "");
  EXPECT_EQ(PrivateFiles(".DAT"), 0u);
  EXPECT_EQ(Select(*statement, "SELECT PHONE_NUM INTO MEMORY kept FROM qvnumbers WHERE RECORD_NUM = 1"),
            "PHONE_NUM; '5550001'; '5550004'");
  EXPECT_EQ(Select(*statement, "SELECT RECORD_NUM, COUNT(*) INTO counts FROM qvnumbers GROUP BY RECORD_NUM"),
            "RECORD_NUM Count Of *; 0 2; 1 2; 2 2");
  statement.reset();
  EXPECT_EQ(PrivateFiles(".DAT"), 0u);
  EXPECT_EQ(MemoryTables(), 1u);
  EXPECT_EQ(Select("SELECT * FROM MEMORY kept"), "PHONE_NUM; '5550001'; '5550004'");
  EXPECT_EQ(Rows("counts").size(), 3u);
}

// The session knows an encrypted result's password only while the table is made: afterwards, and after a failure,
// it is gone again; a password the session held before stays.
TEST_F(SqlGroupSelect, AnEncryptedResultsPasswordLeavesTheSession) {
  Seed();
  EXPECT_EQ(Select("SELECT PHONE_NUM INTO secret FROM qvnumbers WHERE RECORD_NUM = 2 ENCRYPTED WITH 'pw'"),
            "PHONE_NUM; '5550002'; '5550005'");
  EXPECT_FALSE(session->CheckForPassword("pw"));
  EXPECT_NE(Select("SELECT PHONE_NUM INTO secret FROM qvnumbers WHERE RECORD_NUM = 'x' ENCRYPTED WITH 'pw'"), "");
  EXPECT_FALSE(session->CheckForPassword("pw"));
  session->AddPassword("pw");
  EXPECT_EQ(Select("SELECT PHONE_NUM INTO secret FROM qvnumbers WHERE RECORD_NUM = 1 ENCRYPTED WITH 'pw'"),
            "PHONE_NUM; '5550001'; '5550004'");
  EXPECT_TRUE(session->CheckForPassword("pw"));
}

// With a record cache of 8 records the sort of 200 rows goes through run files; none is left afterwards.
TEST_F(SqlGroupSelect, AResultLargerThanTheCacheSortsThroughRunFiles) {
  Seed(200);
  session->CacheSettings().MaxTableDataBufferCount = 8;
  auto statement = Statement();
  std::string expected = "PHONE_NUM";
  for (int i = 199; i >= 190; --i) expected += "; '" + std::to_string(5550000 + i) + "'";
  EXPECT_EQ(Select(*statement, "SELECT PHONE_NUM FROM qvnumbers ORDER BY PHONE_NUM DESC TOP 10"), expected);
  EXPECT_EQ(Select(*statement, "SELECT RECORD_NUM, COUNT(*) FROM qvnumbers GROUP BY RECORD_NUM"),
            "RECORD_NUM Count Of *; 0 67; 1 67; 2 66");
  EXPECT_EQ(PrivateFiles(".TMP"), 0u);
}

// A progress callback that aborts at its first report ends the read: the rows so far are the result, no error.
TEST_F(SqlGroupSelect, AnAbortedSelectReturnsItsRowsSoFar) {
  Seed(100);
  struct TReports {
    std::vector<int> Percent;
    bool Abort = false;
  } reports;
  const auto callback = [](std::uintptr_t data, TQueryStatement&, std::uint16_t percent, bool& abort) {
    auto& r = *reinterpret_cast<TReports*>(data);
    r.Percent.push_back(percent);
    abort = r.Abort;
    return true;
  };
  auto statement = Statement();
  statement->SetQueryProgressCallback(reinterpret_cast<std::uintptr_t>(&reports), callback);
  EXPECT_EQ(Select(*statement, "SELECT COUNT(*) FROM qvnumbers"), "Count Of *; 100");
  EXPECT_EQ(std::count(reports.Percent.begin(), reports.Percent.end(), 100), 1);
  reports = {};
  reports.Abort = true;
  const std::string rows = Select(*statement, "SELECT PHONE_NUM FROM qvnumbers");
  ASSERT_EQ(reports.Percent.size(), 2u);
  EXPECT_EQ(reports.Percent.back(), 100);
  // Of 100 rows, the first report comes after as many rows as its percentage.
  EXPECT_EQ(statement->RowsAffected(), static_cast<std::uint32_t>(reports.Percent.front()));
  EXPECT_LT(statement->RowsAffected(), 100u);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), ';'), reports.Percent.front());
  // TOP without ORDER BY stops reading at its fifth row: no report between the fifth row's and the final 100.
  reports = {};
  EXPECT_EQ(Select(*statement, "SELECT PHONE_NUM FROM qvnumbers TOP 5"),
            "PHONE_NUM; '5550000'; '5550001'; '5550002'; '5550003'; '5550004'");
  ASSERT_FALSE(reports.Percent.empty());
  EXPECT_EQ(reports.Percent.back(), 100);
  EXPECT_LE(reports.Percent.size() == 1 ? 0 : reports.Percent[reports.Percent.size() - 2], 5);
}

// A live result is the table's own cursor: in the order of the index that matches its ORDER BY (a descending one only
// for a descending ORDER BY), showing the result columns, and a change through it changes the table. Whatever no
// index serves gives a result table.
TEST_F(SqlGroupSelect, ALiveResultIsTheTablesCursor) {
  Seed();
  const struct {
    const char* Sql;
    bool Live;
    const char* Result;
  } cases[] = {
      {"SELECT LOCATION, RECORD_NUM FROM qvnumbers WHERE UPPER(LOCATION) = 'WORK' ORDER BY RECORD_NUM", true,
       "LOCATION RECORD_NUM; 'Work' 0; 'Work' 1; 'Work' 2"},
      {"SELECT PHONE_NUM FROM qvnumbers WHERE RECORD_NUM = 1", true, "PHONE_NUM; '5550001'; '5550004'"},
      {"SELECT PHONE_NUM, RECORD_NUM FROM qvnumbers WHERE RECORD_NUM > 0 ORDER BY RECORD_NUM DESC, PHONE_NUM", false,
       "PHONE_NUM RECORD_NUM; '5550002' 2; '5550005' 2; '5550001' 1; '5550004' 1"},
      {"SELECT NAME, DATE FROM qvlog ORDER BY DATE DESC", true, "NAME DATE"},
      {"SELECT NAME, DATE FROM qvlog ORDER BY DATE", false, "NAME DATE"},
      {"SELECT RECORD_NUM FROM qvnumbers WHERE PHONE_NUM < '5550002' ORDER BY RECORD_NUM DESC", false,
       "RECORD_NUM; 1; 0"},
      {"SELECT DISTINCT RECORD_NUM FROM qvnumbers", false, "RECORD_NUM; 0; 1; 2"},
      {"SELECT RECORD_NUM + 1 FROM qvnumbers WHERE RECORD_NUM = 2", false, "Expression; 3; 3"},
  };
  for (const auto& c : cases) {
    auto statement = Statement();
    statement->RequestLive = true;
    EXPECT_EQ(Select(*statement, c.Sql), c.Result) << c.Sql;
    EXPECT_EQ(statement->ResultIsLive(), c.Live) << c.Sql;
  }
  auto statement = Statement();
  statement->RequestLive = true;
  statement->PrepareStatement("SELECT LOCATION FROM qvnumbers WHERE PHONE_NUM = '5550000'");
  TDataCursor* cursor = nullptr;
  statement->ExecuteStatement(cursor, 0, {}, {}, false);
  ASSERT_TRUE(statement->ResultIsLive());
  std::vector<std::uint8_t> record(cursor->RecordSize());
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(record), 0);
  cursor->GetCurrentRecord(record, true);
  std::vector<std::uint8_t> value(251, 0);
  std::memcpy(value.data(), "Home", 4);
  cursor->PutField(1, record, value, true, false);
  cursor->ModifyRecord(record, true, false);
  statement.reset();
  EXPECT_EQ(Select("SELECT LOCATION FROM qvnumbers WHERE PHONE_NUM = '5550000'"), "LOCATION; 'Home'");
}

// INSERT ... SELECT copies the sub-select's rows inside its own transaction; a failing row takes back the rows of
// the statement that were not committed.
TEST_F(SqlGroupSelect, InsertSelectCopiesTheSubSelectsRows) {
  Seed();
  auto statement = Statement();
  statement->PrepareStatement("CREATE TABLE MEMORY memnumbers (RECORD_NUM INTEGER, PHONE_NUM VARCHAR(15), "
                              "LOCATION VARCHAR(10), PRIMARY KEY (PHONE_NUM))");
  Execute(*statement);
  statement->PrepareStatement("INSERT INTO MEMORY memnumbers SELECT * FROM QVNumbers WHERE RECORD_NUM = 1");
  Execute(*statement);
  EXPECT_EQ(statement->RowsAffected(), 2u);
  EXPECT_EQ(Select("SELECT * FROM MEMORY memnumbers"),
            "RECORD_NUM PHONE_NUM LOCATION; 1 '5550001' 'Work'; 1 '5550004' NULL");
  statement->PrepareStatement("INSERT INTO MEMORY memnumbers SELECT * FROM QVNumbers WHERE RECORD_NUM <> 2");
  EXPECT_NE(ErrorOf([&] { Execute(*statement); }), "");
  EXPECT_EQ(Select("SELECT COUNT(*) FROM MEMORY memnumbers"), "Count Of *; 2");
}

} // namespace
} // namespace novrix::testing
