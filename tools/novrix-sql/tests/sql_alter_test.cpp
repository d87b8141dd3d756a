// ALTER TABLE: columns added, redefined and dropped in one statement with their values kept where they belong, the
// primary key dropped, added and redefined, table options alone, backups, and the statements refused with nothing
// changed.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

using Rows_ = std::vector<std::vector<std::string>>;

// Each test starts from the same small table t, and a loop over cases calls MakeTable again so
// that no case sees what the one before it did. Tests change t through Run, then compare what
// Columns, Files and the row dump report with literal values.
class SqlAlter : public SqlFixture {
protected:
  void SetUp() override {
    SqlFixture::SetUp();
    MakeTable();
  }

  // t (A, B, C) with two rows, made anew; backups of an earlier t go.
  void MakeTable() {
    if (directory->DataTableExists("t", false)) {
      ASSERT_EQ(Run("DROP TABLE t"), "");
    }
    // Removing a file that does not exist is no error, so the first call needs no check. A backup
    // left by an earlier ALTER would otherwise appear in the file list expected after NOBACKUP.
    for (const char* backup : {"t.DBK", "t.IBK"}) std::filesystem::remove(FolderPath() + "/" + backup);
    ASSERT_EQ(Run("CREATE TABLE t (A INTEGER, B CHAR(10), C CHAR(10), PRIMARY KEY (A))"), "");
    // B holds numbers as text so that it can be redefined as INTEGER. As text '-20' sorts before
    // '10', while A runs 1, 2, so a key on B shows as a reversed row order.
    ASSERT_EQ(Run("INSERT INTO t VALUES (1, '10', 'x')"), "");
    ASSERT_EQ(Run("INSERT INTO t VALUES (2, '-20', 'y')"), "");
  }

  // Preparing and executing both happen inside the lambda, so an error from either step comes back
  // as text; "" means the statement ran.
  std::string Run(const std::string& text) {
    auto statement = Statement();
    return ErrorOf([&] {
      statement->PrepareStatement(text);
      Execute(*statement);
    });
  }

  // The column names of t in order, each with its type code.
  std::vector<std::string> Columns() {
    // A cursor opened anew on each call reads the definition as the last ALTER left it.
    TDataCursor cursor(*directory, false);
    cursor.SetTableName("t");
    cursor.OpenCursor(false);
    std::vector<std::string> columns;
    // Field numbers start at 1, so the loop includes FieldCount itself.
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) {
      const TFieldDefinition& field = cursor.FieldDefinition(n);
      columns.push_back(field.FieldName + ":" + std::to_string(field.FieldType));
    }
    return columns;
  }

  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FolderPath())) {
      const std::string name = entry.path().filename().string();
      // Searching only at position 0 makes this a prefix test.
      if (name.rfind("t.", 0) == 0) names.insert(name);
    }
    return names;
  }
};

TEST_F(SqlAlter, ColumnChangesOfOneStatementKeepEachValueWithItsColumn) {
  struct Case {
    const char* sql;
    std::vector<std::string> columns;
    Rows_ rows;
  };
  // In the expected columns 6 is INTEGER and 1 is CHAR. AT 1 puts a column first, while AT 0
  // leaves D last.
  const std::vector<Case> cases = {
      {"ALTER TABLE t ADD X INTEGER AT 1, REDEFINE B BB, DROP C",
       {"X:6", "A:6", "BB:1"},
       {{"NULL", "1", "'10'"}, {"NULL", "2", "'-20'"}}},
      // The added columns take numbers above every old one, also above the dropped column's: they get no values.
      {"ALTER TABLE t DROP C, ADD E CHAR(10), ADD F CHAR(10)",
       {"A:6", "B:1", "E:1", "F:1"},
       {{"1", "'10'", "NULL", "NULL"}, {"2", "'-20'", "NULL", "NULL"}}},
      {"ALTER TABLE t REDEFINE B INTEGER, ADD D INTEGER AT 0",
       {"A:6", "B:6", "C:1", "D:6"},
       {{"1", "10", "'x'", "NULL"}, {"2", "-20", "'y'", "NULL"}}},
      {"ALTER TABLE t REDEFINE C AT 1", {"C:1", "A:6", "B:1"}, {{"'x'", "1", "'10'"}, {"'y'", "2", "'-20'"}}},
      {"ALTER TABLE t DESCRIPTION 'only options'",
       {"A:6", "B:1", "C:1"},
       {{"1", "'10'", "'x'"}, {"2", "'-20'", "'y'"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    MakeTable();
    EXPECT_EQ(Run(c.sql), "");
    EXPECT_EQ(Columns(), c.columns);
    EXPECT_EQ(Rows("t"), c.rows);
  }
}

TEST_F(SqlAlter, ThePrimaryKeyIsDroppedAddedAndRedefined) {
  struct Case {
    const char* sql;
    std::string error;
    Rows_ rows; // in primary-key order
  };
  // The first case fails because t already has a key; dropping it earlier in the same statement
  // lets ADD pass.
  const std::vector<Case> cases = {
      {"ALTER TABLE t ADD PRIMARY KEY (B)", "E11949 Cannot REDEFINE the primary key using the ADD keyword",
       {{"1", "'10'", "'x'"}, {"2", "'-20'", "'y'"}}},
      {"ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (B)", "", {{"2", "'-20'", "'y'"}, {"1", "'10'", "'x'"}}},
      {"ALTER TABLE t REDEFINE DESC PRIMARY KEY (A)", "", {{"2", "'-20'", "'y'"}, {"1", "'10'", "'x'"}}},
      {"ALTER TABLE t DROP PRIMARY KEY", "", {{"1", "'10'", "'x'"}, {"2", "'-20'", "'y'"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    MakeTable();
    EXPECT_EQ(Run(c.sql), c.error);
    EXPECT_EQ(Rows("t"), c.rows);
  }
}

TEST_F(SqlAlter, BackupsAreKeptUnlessNobackup) {
  EXPECT_EQ(Run("ALTER TABLE t ADD D INTEGER"), "");
  EXPECT_EQ(Files(), (std::set<std::string>{"t.DAT", "t.DBK", "t.IBK", "t.IDX"}));
  // The first ALTER left a column D and two backup files, so the NOBACKUP half needs a new t.
  MakeTable();
  EXPECT_EQ(Run("ALTER TABLE t ADD D INTEGER NOBACKUP"), "");
  EXPECT_EQ(Files(), (std::set<std::string>{"t.DAT", "t.IDX"}));
}

TEST_F(SqlAlter, RefusedStatementsChangeNothing) {
  std::string tooMany = "ALTER TABLE t ";
  // The 3 columns of t plus 1022 new ones make 1025, one above the limit.
  for (int i = 0; i < 1022; ++i) tooMany += (i == 0 ? "ADD X" : ", ADD X") + std::to_string(i) + " INTEGER";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ALTER TABLE t REDEFINE Q INTEGER", "E11949 Column Q not found"},
      {"ALTER TABLE t DROP Q", "E11949 Column Q not found"},
      {tooMany, "E11949 A table cannot have more than 1024 columns"},
      {"ALTER TABLE t ADD PRIMARY KEY (A)", "E11949 Cannot REDEFINE the primary key using the ADD keyword"},
  };
  // The snapshots are taken once and t is not remade between cases, so a trace of a refused
  // statement, such as a backup file, fails its own case and may fail later ones.
  const auto before = Files();
  const Rows_ rows = Rows("t");
  for (const auto& [sql, error] : cases) {
    // The statement with 1022 columns would flood the trace, so only its start is shown.
    SCOPED_TRACE(sql.substr(0, 60));
    EXPECT_EQ(Run(sql), error);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Rows("t"), rows);
    EXPECT_EQ(Columns(), (std::vector<std::string>{"A:6", "B:1", "C:1"}));
  }
}

} // namespace
} // namespace novrix::testing
