// UPDATE and DELETE over one table: the rows their WHERE conditions select (index filters and per-row tests alike),
// the transaction around them with its interval commits, and their progress reports.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/sql/parameter_set.h"
#include "tools/novrix-sql/sql_driver.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

class SqlChange : public SqlFixture {
protected:
  // qvnumbers rows i = 0 .. 9: RECORD_NUM i mod 4 (indexed), PHONE_NUM 55500i (the primary key), LOCATION 'Work'
  // for odd i and NULL for even i (not indexed).
  void Seed() {
    ASSERT_EQ(Run("DELETE FROM qvnumbers"), "");
    for (int i = 0; i < 10; ++i)
      ASSERT_EQ(Run("INSERT INTO qvnumbers VALUES (" + std::to_string(i % 4) + ", '55500" + std::to_string(i) +
                    "', " + (i % 2 != 0 ? "'Work'" : "NULL") + ")"),
                "");
  }
  // Each qvnumbers row in phone order as its RECORD_NUM and the first letter of its location ("-" for NULL).
  std::string Numbers() {
    std::string text;
    for (const auto& row : Rows("qvnumbers"))
      text += (text.empty() ? "" : " ") + row[0] + (row[2] == "NULL" ? "-" : row[2].substr(1, 1));
    return text;
  }
  std::string Run(const std::string& sql, std::uint32_t* rows = nullptr) {
    auto statement = Statement();
    const std::string error = ErrorOf([&] {
      statement->PrepareStatement(sql);
      Execute(*statement);
    });
    if (rows != nullptr) *rows = statement->RowsAffected();
    return error;
  }
};

// A table that had a record deleted and was closed takes its write lock again once it is opened anew: the open's
// index reads keep no read lock.
TEST_F(SqlChange, ATableReopenedAfterADeletionIsWritable) {
  session->CacheSettings().InternalLockTries = 3;
  ASSERT_EQ(Run("INSERT INTO qvlog (date) VALUES ('2003-05-01')"), "");
  {
    TDataCursor cursor(*directory, false);
    cursor.SetTableName("qvlog");
    cursor.OpenCursor(false);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    cursor.DeleteRecord(record, true);
  }
  EXPECT_EQ(Run("INSERT INTO qvlog (date) VALUES ('2003-05-02')"), "");
}

constexpr const char* kSeeded = "0- 1W 2- 3W 0- 1W 2- 3W 0- 1W";

struct ChangeCase {
  const char* Sql;
  std::uint32_t Rows;
  const char* After;
};

// Conditions on the indexed RECORD_NUM and PHONE_NUM become index filters, those on LOCATION per-row tests; both
// keep NULL two-valued (NULL <> 'Work' holds, NOT (NULL > 2) holds).
const ChangeCase kChanges[] = {
    {"UPDATE qvnumbers SET LOCATION = 'Home' WHERE RECORD_NUM = 1", 3, "0- 1H 2- 3W 0- 1H 2- 3W 0- 1H"},
    {"DELETE FROM qvnumbers WHERE LOCATION IS NULL", 5, "1W 3W 1W 3W 1W"},
    {"DELETE FROM qvnumbers WHERE UPPER(LOCATION) LIKE 'W%'", 5, "0- 2- 0- 2- 0-"},
    {"UPDATE qvnumbers SET RECORD_NUM = RECORD_NUM + 1 WHERE RECORD_NUM >= 0", 10, "1- 2W 3- 4W 1- 2W 3- 4W 1- 2W"},
    {"DELETE FROM qvnumbers", 10, ""},
    {"DELETE FROM qvnumbers WHERE RECORD_NUM > 5", 0, kSeeded},
    {"UPDATE qvnumbers SET LOCATION = NULL WHERE NOT (RECORD_NUM > 2)", 8, "0- 1- 2- 3W 0- 1- 2- 3W 0- 1-"},
    {"DELETE FROM qvnumbers WHERE PHONE_NUM = '555003' OR RECORD_NUM = 0", 4, "1W 2- 1W 2- 3W 1W"},
    {"UPDATE qvnumbers SET LOCATION = 'Cell' WHERE LOCATION <> 'Work'", 5, "0C 1W 2C 3W 0C 1W 2C 3W 0C 1W"},
    {"UPDATE qvnumbers SET LOCATION = 'Cell' WHERE RECORD_NUM <> 1", 7, "0C 1W 2C 3C 0C 1W 2C 3C 0C 1W"},
    {"DELETE FROM qvnumbers WHERE RECORD_NUM BETWEEN 1 AND 2 AND LOCATION IS NOT NULL", 3, "0- 2- 3W 0- 2- 3W 0-"},
    {"UPDATE qvnumbers SET PHONE_NUM = PHONE_NUM + '9' WHERE PHONE_NUM >= '555008'", 2,
     "0- 1W 2- 3W 0- 1W 2- 3W 0- 1W"},
};

TEST_F(SqlChange, UpdatesAndDeletesChangeExactlyTheRowsTheirConditionsSelect) {
  for (const ChangeCase& c : kChanges) {
    Seed();
    ASSERT_EQ(Numbers(), kSeeded);
    std::uint32_t rows = 99;
    EXPECT_EQ(Run(c.Sql, &rows), "") << c.Sql;
    EXPECT_EQ(rows, c.Rows) << c.Sql;
    EXPECT_EQ(Numbers(), c.After) << c.Sql;
  }
}

// The WHERE tree survives an execution: the next one filters by the newly bound value.
TEST_F(SqlChange, ASecondExecutionFiltersByItsOwnParameterValues) {
  Seed();
  auto statement = Statement();
  statement->PrepareStatement("DELETE FROM qvnumbers WHERE RECORD_NUM = ?");
  for (const auto& [value, rows] : {std::pair{"i32:1", 3u}, std::pair{"i32:2", 2u}, std::pair{"i32:1", 0u}}) {
    TParameterSet set;
    String error;
    ASSERT_TRUE(AddDriverParameter(value, set, error));
    TDataCursor* cursor = nullptr;
    statement->ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
    EXPECT_EQ(statement->RowsAffected(), rows) << value;
  }
  EXPECT_EQ(Numbers(), "0- 3W 0- 3W 0-");
}

TEST_F(SqlChange, StatementsThatCannotRunAreRefused) {
  const struct {
    const char* Sql;
    const char* Error;
  } cases[] = {
      {"DELETE FROM qvnumbers WHERE 1", "E11949 WHERE or JOIN clause must be a boolean expression"},
      {"UPDATE qvnumbers SET LOCATION = 'x' WHERE RECORD_NUM + 1",
       "E11949 WHERE or JOIN clause must be a boolean expression"},
      {"DELETE FROM qvnumbers WHERE RECORD_NUM = 1 COMMIT INTERVAL 0", "E11949 COMMIT INTERVAL must be at least 1"},
      {"UPDATE qvnumbers n SET LOCATION = 'x' WHERE q.RECORD_NUM = 1", "E11949 "},
      {"DELETE FROM qvnumbers n, qvnames m WHERE n.RECORD_NUM + m.RECORD_NUM = n.RECORD_NUM",
       "E11949 The join condition cannot contain multiple table correlation names"},
  };
  Seed();
  for (const auto& c : cases) {
    const std::string error = Run(c.Sql);
    EXPECT_EQ(error.substr(0, std::string(c.Error).size()), c.Error) << c.Sql;
    EXPECT_NE(error, "") << c.Sql;
  }
  EXPECT_EQ(Numbers(), kSeeded);
}

// A key violation at the third row: with COMMIT INTERVAL 2 the first two rows stay committed and are reported; in
// the statement's own transaction without an interval nothing stays; inside the caller's transaction nothing is
// committed and ROLLBACK restores every row.
TEST_F(SqlChange, AFailureRollsBackOnlySinceTheLastIntervalCommit) {
  const auto seed = [&](const std::string& table) {
    ASSERT_EQ(Run("CREATE TABLE " + table + " (a INT, PRIMARY KEY (a))"), "");
    for (int a : {1, 2, 3, 4, 13}) ASSERT_EQ(Run("INSERT INTO " + table + " VALUES (" + std::to_string(a) + ")"), "");
  };
  const auto keys = [&](const std::string& table) {
    std::string text;
    for (const auto& row : Rows(table)) text += row[0] + " ";
    return text;
  };
  seed("t1");
  std::uint32_t rows = 99;
  EXPECT_EQ(Run("UPDATE t1 SET a = a + 10 WHERE a < 10 COMMIT INTERVAL 2", &rows).substr(0, 6), "E9729 ");
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(keys("t1"), "3 4 11 12 13 ");
  seed("t2");
  rows = 99;
  EXPECT_EQ(Run("UPDATE t2 SET a = a + 10 WHERE a < 10", &rows).substr(0, 6), "E9729 ");
  EXPECT_EQ(rows, 0u);
  EXPECT_EQ(keys("t2"), "1 2 3 4 13 ");
  ASSERT_EQ(Run("START TRANSACTION"), "");
  EXPECT_EQ(Run("DELETE FROM t2 WHERE a > 1", &rows), "");
  EXPECT_EQ(rows, 4u);
  EXPECT_EQ(keys("t2"), "1 ");
  ASSERT_EQ(Run("ROLLBACK"), "");
  EXPECT_EQ(keys("t2"), "1 2 3 4 13 ");
}

// A record larger than twice the record cache makes the statement's commit interval 1, not 0.
TEST_F(SqlChange, ATableOfFortyKilobyteRecordsIsUpdated) {
  std::string columns = "a INT";
  for (int i = 0; i < 160; ++i) columns += ", s" + std::to_string(i) + " CHAR(250)";
  ASSERT_EQ(Run("CREATE TABLE big (" + columns + ")"), "");
  ASSERT_EQ(Run("INSERT INTO big (a, s0) VALUES (1, 'x')"), "");
  ASSERT_EQ(Run("INSERT INTO big (a, s0) VALUES (2, 'y')"), "");
  std::uint32_t rows = 0;
  EXPECT_EQ(Run("UPDATE big SET a = a + 1", &rows), "");
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(Rows("big")[1][0], "3");
}

// An integer value of any integer type is stored at its column's width when it fits the column, whichever type the
// value has (a small integer into a large one, a large integer into a word); one that does not fit is refused with
// the column named, and the row keeps its value.
TEST_F(SqlChange, IntegerValuesAreStoredInIntegerColumnsOfEveryWidthOrRefused) {
  ASSERT_EQ(Run("CREATE TABLE ints (id AUTOINC, si SMALLINT, w WORD, i INTEGER, l LARGEINT, PRIMARY KEY (id))"), "");
  ASSERT_EQ(Run("INSERT INTO ints (si, w, i, l) VALUES (-2, 7, 100000, 5000000000)"), "");
  const struct {
    const char* Set;
    const char* Error; // the start of the error, "" for none
    const char* After; // si w i l
  } cases[] = {
      {"si = si - 32766", "", "-32768 7 100000 5000000000"},
      {"si = si - 1", "E11949 Value si - 1 is out of range for column si", "-32768 7 100000 5000000000"},
      {"si = w + 32760", "", "32767 7 100000 5000000000"},
      {"w = l - 4999934465", "", "32767 65535 100000 5000000000"},
      {"w = w + 1", "E11949 Value w + 1 is out of range for column w", "32767 65535 100000 5000000000"},
      {"w = si - 32768", "E11949 Value si - 32768 is out of range for column w", "32767 65535 100000 5000000000"},
      {"i = l - 2852516353", "", "32767 65535 2147483647 5000000000"},
      {"i = l", "E11949 Value l is out of range for column i", "32767 65535 2147483647 5000000000"},
      {"i = 0 - i - 1", "", "32767 65535 -2147483648 5000000000"},
      {"l = i + si", "", "32767 65535 -2147483648 -2147450881"},
      {"si = NULL, w = 3", "", "NULL 3 -2147483648 -2147450881"},
  };
  for (const auto& c : cases) {
    const std::string error = Run(std::string("UPDATE ints SET ") + c.Set);
    EXPECT_EQ(error.substr(0, std::string(c.Error).size()), c.Error) << c.Set;
    EXPECT_EQ(error.empty(), std::string(c.Error).empty()) << c.Set << ": " << error;
    const auto rows = Rows("ints");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][1] + " " + rows[0][2] + " " + rows[0][3] + " " + rows[0][4], c.After) << c.Set;
  }
}

// Progress: 100 once at the end of a whole DELETE; a callback that aborts at its first report leaves the rows
// deleted so far deleted, without an error.
TEST_F(SqlChange, ProgressReachesAHundredOnceAndAnAbortStopsTheLoop) {
  Seed();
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
  statement->PrepareStatement("DELETE FROM qvnumbers WHERE RECORD_NUM <> 3");
  Execute(*statement);
  EXPECT_EQ(statement->RowsAffected(), 8u);
  ASSERT_FALSE(reports.Percent.empty());
  EXPECT_EQ(std::count(reports.Percent.begin(), reports.Percent.end(), 100), 1);
  EXPECT_EQ(reports.Percent.back(), 100);
  Seed();
  reports = {};
  reports.Abort = true;
  EXPECT_EQ(ErrorOf([&] { Execute(*statement); }), "");
  EXPECT_EQ(statement->RowsAffected(), 1u);
  EXPECT_EQ(Rows("qvnumbers").size(), 9u);
}

} // namespace
} // namespace novrix::testing
