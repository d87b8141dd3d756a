// SELECT over one table: the result columns ("*", lists, aliases, expressions) and their names, the rows the WHERE
// conditions let through, ORDER BY, the host row limit and TOP, and the result table's life.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/testing/record_loader.h"
#include "engine/core/tests/table_invariants.h"
#include "engine/sql/parameter_set.h"
#include "tools/novrix-sql/sql_driver.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

// The values of one record, each after a blank.
std::string RowText(TDataCursor& cursor, std::span<std::uint8_t> record) {
  std::string text;
  for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n) text += " " + FieldText(cursor, record, n);
  return text;
}

class SqlSelect : public SqlFixture {
protected:
  // qvnumbers rows i = 0 .. 5 in insertion order: RECORD_NUM i mod 3 (indexed), PHONE_NUM 55500i (the primary
  // key), LOCATION 'Work' for odd i and NULL for even i (not indexed).
  void Seed() {
    auto statement = Statement();
    for (int i = 0; i < 6; ++i) {
      statement->PrepareStatement("INSERT INTO qvnumbers VALUES (" + std::to_string(i % 3) + ", '55500" +
                                  std::to_string(i) + "', " + (i % 2 != 0 ? "'Work'" : "NULL") + ")");
      TDataCursor* cursor = nullptr;
      statement->ExecuteStatement(cursor, 0, {}, {}, false);
    }
  }
  // Prepares and executes a statement without parameters on an object of its own.
  void Run(const std::string& sql) {
    auto statement = Statement();
    statement->PrepareStatement(sql);
    Execute(*statement);
  }
  // The table big of `rows` rows: n from 0 up, s the text; filled by doubling.
  void CreateBig(int rows, const std::string& text) {
    Run("CREATE TABLE big (n INTEGER, s CHAR(20))");
    Run("INSERT INTO big VALUES (0, '" + text + "')");
    for (int k = 1; k < rows; k *= 2) {
      const std::string step = std::to_string(k);
      Run("INSERT INTO big SELECT n + " + step + ", s FROM big WHERE n + " + step + " < " + std::to_string(rows));
    }
  }
  // The result's column names and its rows, "name name; v v; v v", or the error.
  std::string Select(TQueryStatement& statement, const std::string& sql) {
    std::string text;
    const std::string error = ErrorOf([&] {
      statement.PrepareStatement(sql);
      TDataCursor* cursor = nullptr;
      statement.ExecuteStatement(cursor, 0, {}, {}, false);
      text = Print(*cursor);
      if (statement.GetResultTable() != cursor) text = "result table differs";
    });
    return error.empty() ? text : error;
  }
  std::string Select(const std::string& sql) {
    auto statement = Statement();
    return Select(*statement, sql);
  }
  struct SelectCase {
    const char* Sql;
    const char* Result;
  };
  void Check(std::span<const SelectCase> cases) {
    for (const SelectCase& c : cases) EXPECT_EQ(Select(c.Sql), c.Result) << c.Sql;
  }
  static std::string Print(TDataCursor& cursor) {
    std::string text;
    for (std::uint16_t n = 1; n <= cursor.FieldCount(); ++n)
      text += (n > 1 ? " " : "") + cursor.FieldDefinition(n).FieldName;
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record) == 0) {
      text += ";";
      text += RowText(cursor, record);
    }
    return text;
  }
  // The tables the session's private directory holds.
  std::size_t PrivateTables() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PrivatePath()))
      if (entry.path().extension() == ".DAT" || entry.path().extension() == ".dat") ++count;
    return count;
  }
};

TEST_F(SqlSelect, SelectsReturnTheirColumnsAndTheRowsTheirConditionsLetThrough) {
  Seed();
  const SelectCase cases[] = {
      {"SELECT * FROM qvnumbers WHERE RECORD_NUM = 1",
       "RECORD_NUM PHONE_NUM LOCATION; 1 '555001' 'Work'; 1 '555004' NULL"},
      {"SELECT PHONE_NUM FROM qvnumbers WHERE LOCATION IS NULL", "PHONE_NUM; '555000'; '555002'; '555004'"},
      {"SELECT PHONE_NUM AS P, RECORD_NUM * 10 FROM qvnumbers WHERE UPPER(LOCATION) LIKE 'W%' AND RECORD_NUM > 0",
       "P Expression; '555001' 10; '555005' 20"},
      {"SELECT LOCATION, LOCATION FROM qvnumbers WHERE PHONE_NUM = '555003'", "LOCATION_1 LOCATION; 'Work' 'Work'"},
      {"SELECT n.* FROM qvnumbers n WHERE NOT (RECORD_NUM > 0)",
       "RECORD_NUM PHONE_NUM LOCATION; 0 '555000' NULL; 0 '555003' 'Work'"},
      {"SELECT PHONE_NUM FROM qvnumbers WHERE RECORD_NUM > 5", "PHONE_NUM"},
      {"SELECT PHONE_NUM FROM qvnumbers TOP 2", "PHONE_NUM; '555000'; '555001'"},
      {"SELECT * AS x FROM qvnumbers", "E11949 Invalid use of column correlation name 'x' for '*' specified in "
                                       "source columns"},
      {"SELECT q.* FROM qvnumbers n", "E11949 Invalid column name '*' or table correlation name 'q' specified in "
                                      "source columns"},
      {"SELECT PHONE_NUM FROM qvnumbers WHERE 1", "E11949 WHERE or JOIN clause must be a boolean expression"},
      {"SELECT COUNT(*) FROM qvnumbers", "Count Of *; 6"},
      {"SELECT PHONE_NUM FROM qvnumbers ORDER BY 2", "E11949 Invalid column number '2' specified in ORDER BY clause"},
      {"SELECT PHONE_NUM FROM qvnumbers ORDER BY q.PHONE_NUM",
       "E11949 Invalid column name 'PHONE_NUM' or table correlation name 'q' specified in ORDER BY clause"},
      // Over the empty phone book: no pair of rows.
      {"SELECT * FROM qvnumbers, qvnames",
       "RECORD_NUM PHONE_NUM LOCATION RECORD_NUM_1 NAME PRIORITY SOUND_FILE LAUNCH_FILE PICTURE_FILE PLAYBACK_FILE"},
  };
  Check(cases);
}

// ORDER BY by name, alias, field and number, mixed directions; TOP cuts the sorted rows, not the read.
TEST_F(SqlSelect, OrderedSelectsSortTheirRows) {
  Seed();
  const SelectCase cases[] = {
      {"SELECT PHONE_NUM FROM qvnumbers ORDER BY PHONE_NUM DESC",
       "PHONE_NUM; '555005'; '555004'; '555003'; '555002'; '555001'; '555000'"},
      {"SELECT RECORD_NUM AS R, PHONE_NUM FROM qvnumbers ORDER BY R DESC, 2",
       "R PHONE_NUM; 2 '555002'; 2 '555005'; 1 '555001'; 1 '555004'; 0 '555000'; 0 '555003'"},
      {"SELECT n.PHONE_NUM FROM qvnumbers n WHERE LOCATION IS NULL ORDER BY n.RECORD_NUM",
       "E11949 Invalid column name 'RECORD_NUM' or table correlation name 'n' specified in ORDER BY clause"},
      {"SELECT PHONE_NUM, RECORD_NUM FROM qvnumbers WHERE LOCATION IS NULL ORDER BY RECORD_NUM DESC",
       "PHONE_NUM RECORD_NUM; '555002' 2; '555004' 1; '555000' 0"},
      {"SELECT PHONE_NUM FROM qvnumbers ORDER BY PHONE_NUM DESC TOP 2", "PHONE_NUM; '555005'; '555004'"},
  };
  Check(cases);
}

// An ORDER BY that a unique index gives (the call log's DATE descending) reads the rows along the index and sorts
// nothing, also without TOP and under a WHERE; the result is walked both ways with its record numbers and count as
// a sorted one. The calls were logged out of date order, so the physical order is not the index's.
TEST_F(SqlSelect, AnOrderByAUniqueIndexGivesReadsAlongIt) {
  for (const auto& [date, name] : {std::pair{"2003-01-03", "C"}, {"2003-01-01", "A"}, {"2003-01-05", "E"},
                                   {"2003-01-02", "B"}, {"2003-01-04", "D"}}) {
    auto insert = Statement();
    insert->PrepareStatement(std::string("INSERT INTO qvlog (DATE, NAME) VALUES ('") + date + "', '" + name + "')");
    TDataCursor* none = nullptr;
    insert->ExecuteStatement(none, 0, {}, {}, false);
  }
  // The rows of the calls named, in that order: call 'A' is of January 1st, 'B' of the 2nd, ...
  const auto rows = [](std::string_view names, std::string_view separator) {
    std::string text;
    for (const char name : names)
      text += std::string(separator) + "'" + name + "' 2003-01-0" + static_cast<char>('1' + (name - 'A')) +
              " 00:00:00.000";
    return text;
  };
  const struct {
    const char* Sql;
    bool IndexOrdered;
    const char* Names;
  } cases[] = {
      {"SELECT NAME, DATE FROM qvlog ORDER BY DATE DESC", true, "EDCBA"},
      {"SELECT NAME, DATE FROM qvlog WHERE DATE >= '2003-01-02' AND NAME <> 'D' ORDER BY DATE DESC", true,
       "ECB"},
      {"SELECT NAME, DATE FROM qvlog ORDER BY DATE DESC TOP 2", true, "ED"},
      {"SELECT NAME, DATE FROM qvlog ORDER BY DATE", false, "ABCDE"},
      {"SELECT NAME, DATE FROM qvlog ORDER BY NAME DESC", false, "EDCBA"},
  };
  for (const auto& c : cases) {
    auto statement = Statement();
    EXPECT_EQ(Select(*statement, c.Sql), "NAME DATE" + rows(c.Names, "; ")) << c.Sql;
    EXPECT_EQ(statement->MasterQuery()->IndexOrdered, c.IndexOrdered) << c.Sql;
  }
  auto statement = Statement();
  statement->PrepareStatement("SELECT NAME, DATE FROM qvlog ORDER BY DATE DESC");
  TDataCursor* cursor = nullptr;
  statement->ExecuteStatement(cursor, 0, {}, {}, false);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(cursor->GetRecordCount(), 5);
  std::vector<std::uint8_t> record(cursor->RecordSize());
  std::string backwards;
  cursor->SetToEnd();
  while (cursor->GetPriorRecord(record) == 0)
    backwards += " " + std::to_string(cursor->GetRecordNumber()) + RowText(*cursor, record);
  EXPECT_EQ(backwards, " 5" + rows("A", " ") + " 4" + rows("B", " ") + " 3" + rows("C", " ") + " 2" + rows("D", " ") +
                           " 1" + rows("E", " "));
}

// A WHERE range on the first column of the index a SELECT reads along is read as that key range alone (the plan's
// "range"), its bounds drawn together from every comparison of the column; what else the WHERE asks is tested on
// the range's rows, and anything the range cannot hold reads as before. The calls were logged out of date order.
TEST_F(SqlSelect, AWhereRangeOfTheOrderingIndexReadsOnlyTheKeysBetweenItsBounds) {
  for (const char name : std::string_view("ECGAIBHDF")) {
    auto insert = Statement();
    insert->PrepareStatement(std::string("INSERT INTO qvlog (DATE, NAME, NUMBER, RINGS) VALUES ('2003-01-0") +
                             static_cast<char>('1' + (name - 'A')) + "', '" + name + "', '55" + name + "', " +
                             std::to_string((name - 'A') % 3) + ")");
    Execute(*insert);
  }
  Seed();
  const struct {
    const char* Where;
    const char* Names;
    bool Range;
  } cases[] = {
      {"DATE >= '2003-01-04'", "IHGFED", true},
      {"DATE > '2003-01-04'", "IHGFE", true},
      {"DATE <= '2003-01-04'", "DCBA", true},
      {"DATE < '2003-01-04'", "CBA", true},
      {"DATE >= '2003-01-03' AND DATE <= '2003-01-06'", "FEDC", true},
      {"DATE <= '2003-01-08' AND DATE > '2003-01-03' AND DATE < '2003-01-06' AND DATE >= '2003-01-01'", "ED", true},
      {"DATE >= '2003-01-06' AND DATE <= '2003-01-02'", "", true},
      {"DATE > '2003-01-09'", "", true},
      {"DATE >= '2003-01-02' AND RINGS = 1", "HEB", true},
      {"NAME <> 'D' AND DATE >= '2003-01-02' AND DATE < '2003-01-09'", "HGFECB", true},
      {"DATE >= '2003-01-02' AND NUMBER = '55C'", "C", true},
      {"DATE >= '2003-01-08' OR NAME = 'A'", "IHA", false},
      {"DATE BETWEEN '2003-01-03' AND '2003-01-05'", "EDC", false},
      {"DATE = '2003-01-05'", "E", false},
      {"DATE >= NULL", "", false},
      {"RINGS = 2", "IFC", false},
  };
  for (const auto& c : cases) {
    const std::string sql = std::string("SELECT NAME, DATE FROM qvlog WHERE ") + c.Where + " ORDER BY DATE DESC";
    auto statement = Statement();
    std::string rows = "NAME DATE";
    for (const char name : std::string_view(c.Names))
      rows += std::string("; '") + name + "' 2003-01-0" + static_cast<char>('1' + (name - 'A')) + " 00:00:00.000";
    EXPECT_EQ(Select(*statement, sql), rows) << sql;
    EXPECT_EQ(statement->RowsAffected(), std::strlen(c.Names)) << sql;
    EXPECT_EQ(PrintQueryPlan(*statement).find("\n    range ") != std::string::npos, c.Range) << sql;
  }
  // The same over a text key, and under TOP; an ORDER BY the index does not give sorts as before.
  const SelectCase others[] = {
      {"SELECT PHONE_NUM FROM qvnumbers WHERE PHONE_NUM > '555001' AND PHONE_NUM <= '555004' ORDER BY PHONE_NUM",
       "PHONE_NUM; '555002'; '555003'; '555004'"},
      {"SELECT PHONE_NUM FROM qvnumbers WHERE PHONE_NUM < '555002' ORDER BY PHONE_NUM", "PHONE_NUM; '555000'; '555001'"},
      {"SELECT DATE FROM qvlog WHERE DATE >= '2003-01-03' ORDER BY DATE DESC TOP 2",
       "DATE; 2003-01-09 00:00:00.000; 2003-01-08 00:00:00.000"},
      {"SELECT DATE FROM qvlog WHERE DATE >= '2003-01-08' ORDER BY DATE",
       "DATE; 2003-01-08 00:00:00.000; 2003-01-09 00:00:00.000"},
  };
  Check(others);
}

// Each execution reads its own range: one that read a range leaves none on the table for the next, which a key seek
// of the same statement would otherwise look for inside it.
TEST_F(SqlSelect, ARangeGoesWithTheExecutionThatReadIt) {
  for (const char* date : {"2003-01-03", "2003-01-01", "2003-01-05", "2003-01-02", "2003-01-04"}) {
    auto insert = Statement();
    insert->PrepareStatement(std::string("INSERT INTO qvlog (DATE, NAME) VALUES ('") + date + "', '" + date + "')");
    Execute(*insert);
  }
  auto statement = Statement();
  statement->PrepareStatement("SELECT NAME, DATE FROM qvlog WHERE DATE = ? AND DATE >= ? ORDER BY DATE DESC");
  const struct {
    const char* Equal;
    const char* From;
    const char* Rows;
  } runs[] = {
      {"ts:2003-01-03T00:00:00", "ts:2003-01-01T00:00:00", "NAME DATE; '2003-01-03' 2003-01-03 00:00:00.000"},
      {"null:ts", "ts:2003-01-04T00:00:00", "NAME DATE"},
      {"ts:2003-01-02T00:00:00", "ts:2003-01-01T00:00:00", "NAME DATE; '2003-01-02' 2003-01-02 00:00:00.000"},
      {"ts:2003-01-05T00:00:00", "ts:2003-01-02T00:00:00", "NAME DATE; '2003-01-05' 2003-01-05 00:00:00.000"},
  };
  for (const auto& run : runs) {
    TParameterSet set;
    String error;
    ASSERT_TRUE(AddDriverParameter(run.Equal, set, error)) << error;
    ASSERT_TRUE(AddDriverParameter(run.From, set, error)) << error;
    TDataCursor* cursor = nullptr;
    statement->ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Print(*cursor), run.Rows) << run.Equal << " " << run.From;
  }
}

// The host's limit ends the read loop before the sort; 0 returns no row.
TEST_F(SqlSelect, TheRowLimitStopsTheRead) {
  Seed();
  auto statement = Statement();
  statement->SetMaxNumOfRows(2);
  EXPECT_EQ(Select(*statement, "SELECT PHONE_NUM FROM qvnumbers WHERE RECORD_NUM = 0"),
            "PHONE_NUM; '555000'; '555003'");
  EXPECT_EQ(statement->RowsAffected(), 2u);
  EXPECT_EQ(Select(*statement, "SELECT PHONE_NUM FROM qvnumbers ORDER BY PHONE_NUM DESC"),
            "PHONE_NUM; '555001'; '555000'");
  statement->SetMaxNumOfRows(0);
  EXPECT_EQ(Select(*statement, "SELECT PHONE_NUM FROM qvnumbers"), "PHONE_NUM");
}

// Each execution has only its own rows; the result table goes when the statement is freed or executing fails.
// A prepared SELECT executed again answers as the same text prepared afresh after its table's definitions changed
// or a change was refused: the same column names and rows, or the same error. The second execution keeps the
// columns of the first; the third meets the change.
class SqlPreparedSelect : public SqlSelect {
protected:
  void SetUp() override {
    SqlSelect::SetUp();
    Run("CREATE TABLE t (A INTEGER, B CHAR(10), C CHAR(10), PRIMARY KEY (A))");
    Run("INSERT INTO t VALUES (1, '10', 'x')");
    Run("INSERT INTO t VALUES (2, '-20', 'yy')");
  }
  // The statement prepared and executed twice; its printed result.
  std::string PrepareTwice(TQueryStatement& kept, const std::string& sql) {
    const std::string first = Select(kept, sql);
    EXPECT_EQ(ExecuteAgain(kept), first);
    return first;
  }
  std::string ExecuteAgain(TQueryStatement& kept) {
    std::string text;
    const std::string error = ErrorOf([&] {
      TDataCursor* cursor = nullptr;
      kept.ExecuteStatement(cursor, 0, {}, {}, false);
      text = Print(*cursor);
    });
    return error.empty() ? text : error;
  }
};

// Definitions changed in place, as a restructure that keeps the records changes names and texts: "*" expands to the
// new names, an alias or a generated name gives way to them, a name that went raises.
TEST_F(SqlPreparedSelect, ColumnsFollowDefinitionsChangedUnderTheStatement) {
  const struct {
    const char* Select;
    std::uint16_t Field;
    const char* Name;
    const char* Fresh;
  } cases[] = {
      {"SELECT * FROM t", 2, "BB", "A BB C; 1 '10' 'x'; 2 '-20' 'yy'"},
      {"SELECT t.*, A + 1 FROM t", 3, "Expression", "A B Expression Expression_1; 1 '10' 'x' 2; 2 '-20' 'yy' 3"},
      {"SELECT C AS X, * FROM t ORDER BY X DESC", 1, "X", "X X_1 B C; 'yy' 2 '-20' 'yy'; 'x' 1 '10' 'x'"},
      {"SELECT B || C AS BC, UPPER(C) FROM t", 3, "D",
       "E11949 Invalid column name 'C'"},
      {"SELECT COUNT(*), MAX(A) FROM t", 1, "N",
       "E11949 Invalid column name 'A'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Select);
    auto kept = Statement();
    const std::string first = PrepareTwice(*kept, c.Select);
    TDataCursor table(*directory, false);
    table.SetTableName("t");
    table.OpenCursor(false);
    const TFieldDefinition before = table.GetPhysicalFieldDefinition(c.Field);
    TFieldDefinition renamed = before;
    renamed.FieldName = c.Name;
    table.Table()->DataFile().UpdateFieldDefinitionByPos(c.Field, renamed);
    // An error is told by its column: the correlation name it shows is the one the statement bound before.
    const auto told = [](const std::string& answer) { return answer.substr(0, answer.find(" or table correlation")); };
    EXPECT_EQ(told(ExecuteAgain(*kept)), c.Fresh);
    EXPECT_EQ(told(Select(c.Select)), c.Fresh);
    table.Table()->DataFile().UpdateFieldDefinitionByPos(c.Field, before);
    EXPECT_EQ(ExecuteAgain(*kept), first);
  }
}

// Changes of the table's columns, indexes or whole table, from this directory or another session's on the same
// folder, wait for the statement that holds the table: refused, they leave its answer as a fresh statement's.
TEST_F(SqlPreparedSelect, ChangesOfItsTableAreRefusedWhileItHoldsIt) {
  const struct {
    const char* Select;
    const char* Change;
  } cases[] = {
      {"SELECT * FROM t", "ALTER TABLE t ADD D CHAR(5)"},
      {"SELECT t.*, A + 1 AS N FROM t ORDER BY N DESC", "ALTER TABLE t DROP B"},
      {"SELECT *, C AS B FROM t", "ALTER TABLE t REDEFINE C B2"},
      {"SELECT B AS X, C, A * 2 FROM t ORDER BY X", "ALTER TABLE t REDEFINE B INTEGER"},
      {"SELECT A, B FROM t WHERE C > 'a'", "CREATE INDEX ic ON t (C)"},
      {"SELECT * FROM t ORDER BY A", "ALTER TABLE t DROP PRIMARY KEY"},
      {"SELECT C, COUNT(*) AS K FROM t GROUP BY C", "DROP TABLE t"},
  };
  TDataSession other(false);
  TDataDirectory& elsewhere = other.OpenDataDirectory("", FolderPath(), false);
  for (TDataDirectory* changer : {directory, &elsewhere}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.Select) + (changer == directory ? "" : ", changed by another session"));
      auto kept = Statement();
      const std::string first = PrepareTwice(*kept, c.Select);
      auto change = Statement(changer);
      EXPECT_EQ(ErrorOf([&] {
                  change->PrepareStatement(c.Change);
                  Execute(*change);
                }).substr(0, 6),
                "E11013");
      EXPECT_EQ(ExecuteAgain(*kept), first);
      EXPECT_EQ(Select(c.Select), first);
    }
  }
  // Once the statement lets go, the table changes and a new preparation meets it.
  EXPECT_EQ(Select("SELECT * FROM t"), "A B C; 1 '10' 'x'; 2 '-20' 'yy'");
  Run("ALTER TABLE t ADD D CHAR(5)");
  EXPECT_EQ(Select("SELECT * FROM t"), "A B C D; 1 '10' 'x' NULL; 2 '-20' 'yy' NULL");
}

// The WHERE tree typed at one execution serves the next while the tables' definitions and the parameters' types
// stay: whatever was bound before (another type, NULL, an empty or a long text, a text read as a date), each execution
// of the kept statement answers as the same text prepared afresh with the same values, rows or error; so it does
// after its table's definitions changed in place and were put back.
TEST_F(SqlPreparedSelect, AKeptWhereAnswersAsAFreshStatement) {
  Run("CREATE TABLE d (K INTEGER, W TIMESTAMP, N CHAR(40), PRIMARY KEY (K))");
  Run("CREATE INDEX dn ON d (N)");
  const std::string longText(39, 'q');
  Run("INSERT INTO d VALUES (1, '2003-01-01', 'ab')");
  Run("INSERT INTO d VALUES (2, '2003-01-02', '" + longText + "')");
  Run("INSERT INTO d VALUES (3, '2003-01-03', NULL)");
  Run("INSERT INTO d VALUES (4, '2003-01-04', 'ab')");
  const std::string longValue = "str:" + longText;
  const struct {
    const char* Select;
    std::vector<std::vector<std::string>> Runs;
  } cases[] = {
      {"SELECT K, N FROM d WHERE N = ?",
       {{"str:ab"}, {"str:"}, {"null:str"}, {longValue}, {"str:ab"}, {"i32:5"}, {"str:ab"}, {"memo:ab"}, {"str:ab"}}},
      {"SELECT K FROM d WHERE K > ? AND K <= ?",
       {{"i32:1", "i32:3"}, {"i32:0", "i32:2"}, {"i64:1", "i32:3"}, {"null:i32", "i32:3"}, {"f64:0.5", "i32:2"},
        {"str:1", "i32:3"}, {"i32:2", "i32:4"}}},
      {"SELECT K FROM d WHERE W >= ?",
       {{"ts:2003-01-02T00:00:00"}, {"str:2003-01-03"}, {"str:2003-01-02"}, {"str:no date"}, {"str:2003-01-04"},
        {"ts:2003-01-03T00:00:00"}}},
      {"SELECT COUNT(*) AS C FROM d WHERE N = ? AND K <> ?",
       {{"str:ab", "i32:1"}, {"str:ab", "i32:7"}, {"str:", "i32:1"}, {"null:str", "null:i32"}, {longValue, "i32:1"},
        {"str:ab", "str:x"}, {"str:ab", "i32:4"}}},
      {"SELECT K FROM d WHERE ROUND(CAST(K AS FLOAT) * 1.5 TO ?) > 2",
       {{"i32:1"}, {"i32:40"}, {"i32:0"}, {"i32:-1"}, {"i32:2"}}},
      {"SELECT a.K, b.W FROM d a, d b WHERE a.N = ? AND a.K = b.K",
       {{"str:ab"}, {longValue}, {"null:str"}, {"i32:1"}, {"str:ab"}}},
  };
  const auto execute = [&](TQueryStatement& statement, const std::vector<std::string>& values) {
    std::string text;
    const std::string error = ErrorOf([&] {
      TParameterSet set;
      String bad;
      for (const std::string& value : values)
        if (!AddDriverParameter(value, set, bad)) return ADD_FAILURE() << value << ": " << bad;
      TDataCursor* cursor = nullptr;
      statement.ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
      text = Print(*cursor);
    });
    return error.empty() ? text : error;
  };
  const auto fresh = [&](const char* sql, const std::vector<std::string>& values) {
    auto statement = Statement();
    statement->PrepareStatement(sql);
    return execute(*statement, values);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Select);
    auto kept = Statement();
    kept->PrepareStatement(c.Select);
    const std::string first = execute(*kept, c.Runs.front());
    EXPECT_NE(first.substr(0, 2), "E1") << first;
    EXPECT_NE(first.find(';'), std::string::npos) << first;
    for (const auto& run : c.Runs) EXPECT_EQ(execute(*kept, run), fresh(c.Select, run)) << run.front();
    // N renamed in place under the statement, then put back: the kept tree meets both.
    TDataCursor table(*directory, false);
    table.SetTableName("d");
    table.OpenCursor(false);
    const TFieldDefinition before = table.GetPhysicalFieldDefinition(3);
    TFieldDefinition renamed = before;
    renamed.FieldName = "M";
    table.Table()->DataFile().UpdateFieldDefinitionByPos(3, renamed);
    const std::string gone = execute(*kept, c.Runs.front());
    EXPECT_EQ(gone.substr(0, gone.find(" or table correlation")),
              fresh(c.Select, c.Runs.front()).substr(0, gone.find(" or table correlation")));
    table.Table()->DataFile().UpdateFieldDefinitionByPos(3, before);
    EXPECT_EQ(execute(*kept, c.Runs.front()), first);
    EXPECT_EQ(execute(*kept, c.Runs.back()), fresh(c.Select, c.Runs.back()));
  }
}

TEST_F(SqlSelect, TheResultTableLivesUntilTheStatementIsFreed) {
  Seed();
  // Kept in no memory, the result lies in the private directory.
  session->MaxResultMemorySize = 0;
  const std::size_t before = PrivateTables();
  auto statement = Statement();
  statement->PrepareStatement("SELECT PHONE_NUM FROM qvnumbers WHERE RECORD_NUM = ?");
  for (const auto& [value, rows] : {std::pair{"i32:1", "PHONE_NUM; '555001'; '555004'"},
                                    std::pair{"i32:2", "PHONE_NUM; '555002'; '555005'"}}) {
    TParameterSet set;
    String error;
    ASSERT_TRUE(AddDriverParameter(value, set, error));
    TDataCursor* cursor = nullptr;
    statement->ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(Print(*cursor), rows) << value;
    EXPECT_EQ(PrivateTables(), before + 1);
  }
  statement.reset();
  EXPECT_EQ(PrivateTables(), before);
  statement = Statement();
  EXPECT_NE(Select(*statement, "SELECT PHONE_NUM FROM qvnumbers WHERE 1"), "");
  EXPECT_EQ(statement->GetResultTable(), nullptr);
  EXPECT_EQ(PrivateTables(), before);
}

// A result that is not live holds the rows of its execution, in memory or in a file: a change made to the table
// while the caller walks the result (an UPDATE of every row, a DELETE, an INSERT) shows neither in the rows still to
// come, nor in the record count, nor when the caller goes back. A live result is the table's cursor and shows them.
TEST_F(SqlSelect, AResultKeepsTheRowsOfItsExecutionWhileTheTableChanges) {
  const struct {
    const char* Sql;
    std::uint64_t Memory;
    bool Live;
  } cases[] = {
      {"SELECT PHONE_NUM, LOCATION FROM qvnumbers", 8u << 20, false},
      {"SELECT PHONE_NUM, LOCATION FROM qvnumbers", 0, false},
      {"SELECT PHONE_NUM, LOCATION FROM qvnumbers ORDER BY LOCATION DESC, PHONE_NUM", 8u << 20, false},
      {"SELECT PHONE_NUM, LOCATION FROM qvnumbers ORDER BY PHONE_NUM TOP 4", 8u << 20, false},
      {"SELECT PHONE_NUM, LOCATION FROM qvnumbers", 8u << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    auto change = Statement();
    const auto run = [&](const std::string& sql) {
      change->PrepareStatement(sql);
      TDataCursor* none = nullptr;
      change->ExecuteStatement(none, 0, {}, {}, false);
    };
    run("DELETE FROM qvnumbers");
    Seed();
    session->MaxResultMemorySize = c.Memory;
    auto statement = Statement();
    statement->RequestLive = c.Live;
    statement->PrepareStatement(c.Sql);
    TDataCursor* cursor = nullptr;
    statement->ExecuteStatement(cursor, 0, {}, {}, false);
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(statement->ResultIsLive(), c.Live);
    std::vector<std::uint8_t> record(cursor->RecordSize());
    const auto walk = [&] {
      std::vector<std::string> rows;
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record) == 0) rows.push_back(RowText(*cursor, record));
      return rows;
    };
    const std::vector<std::string> before = walk();
    const std::int32_t count = cursor->GetRecordCount();
    ASSERT_GE(before.size(), 4u);
    // The caller stands on the first row when the table changes.
    cursor->SetToBegin();
    ASSERT_EQ(cursor->GetNextRecord(record), 0);
    std::vector<std::string> seen{RowText(*cursor, record)};
    run("UPDATE qvnumbers SET LOCATION = 'Moved'");
    run("DELETE FROM qvnumbers WHERE PHONE_NUM = '555003'");
    run("INSERT INTO qvnumbers VALUES (7, '555009', 'New')");
    while (cursor->GetNextRecord(record) == 0) seen.push_back(RowText(*cursor, record));
    std::vector<std::string> back;
    cursor->SetToEnd();
    while (cursor->GetPriorRecord(record) == 0) back.insert(back.begin(), RowText(*cursor, record));
    if (c.Live) {
      // The rows still to come and every row read again are the table's rows now.
      EXPECT_EQ(cursor->GetRecordCount(), count);
      EXPECT_NE(seen, before);
      EXPECT_EQ(back.size(), before.size());
      EXPECT_EQ(std::count_if(back.begin(), back.end(),
                              [](const std::string& row) { return row.find("'Moved'") != std::string::npos; }),
                5);
      EXPECT_EQ(std::count(back.begin(), back.end(), " '555009' 'New'"), 1);
      continue;
    }
    EXPECT_EQ(seen, before);
    EXPECT_EQ(back, before);
    EXPECT_EQ(cursor->GetRecordCount(), count);
    EXPECT_EQ(walk(), before);
  }
}

// A result of thousands of rows (more than one block of them) in memory, in a file, or moved from memory to a file
// half-way, in the order it was read or sorted: it counts its rows, reads them in their order both ways and by
// bookmark, and a row deleted from it leaves its count and both directions; a row changed in it reads with its new
// value both ways; saved to a table, the table holds the rows that remain.
TEST_F(SqlSelect, AResultOfThousandsOfRowsReadsAsItsRowsWhereverItIsKept) {
  constexpr int kRows = 4096;
  CreateBig(kRows, "row  ");
  for (const bool sorted : {false, true})
    for (const std::uint64_t memory : {std::uint64_t{8} << 20, std::uint64_t{0}, std::uint64_t{100000}}) {
      SCOPED_TRACE(memory);
      SCOPED_TRACE(sorted);
      session->MaxResultMemorySize = memory;
      auto statement = Statement();
      statement->PrepareStatement(sorted ? "SELECT n, s FROM big ORDER BY n DESC" : "SELECT n, s FROM big");
      TDataCursor* cursor = nullptr;
      statement->ExecuteStatement(cursor, 0, {}, {}, false);
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(cursor->InMemory(), memory > 100000);
      std::vector<std::uint8_t> record(cursor->RecordSize());
      const auto numbers = [&](bool backward) {
        std::vector<int> seen;
        if (backward) {
          cursor->SetToEnd();
          while (cursor->GetPriorRecord(record) == 0)
            seen.insert(seen.begin(), std::stoi(FieldText(*cursor, record, 1)));
        } else {
          cursor->SetToBegin();
          while (cursor->GetNextRecord(record) == 0) seen.push_back(std::stoi(FieldText(*cursor, record, 1)));
        }
        return seen;
      };
      std::vector<int> expected(kRows);
      for (int i = 0; i < kRows; ++i) expected[static_cast<std::size_t>(i)] = sorted ? kRows - 1 - i : i;
      EXPECT_EQ(cursor->GetRecordCount(), kRows);
      EXPECT_EQ(numbers(false), expected);
      EXPECT_EQ(numbers(true), expected);
      // Row 3000 by its bookmark, then deleted.
      cursor->SetToBegin();
      for (int i = 0; i <= 3000; ++i) ASSERT_EQ(cursor->GetNextRecord(record), 0);
      EXPECT_EQ(cursor->GetPhysicalRecordNumber(), 3001);
      EXPECT_EQ(FieldText(*cursor, record, 2), "'row'");
      const std::vector<std::uint8_t> bookmark = cursor->GetBookmark();
      cursor->SetToBegin();
      ASSERT_TRUE(cursor->SetToBookmark(bookmark, false, false));
      ASSERT_EQ(cursor->GetCurrentRecord(record), 0);
      EXPECT_EQ(FieldText(*cursor, record, 1), std::to_string(expected[3000]));
      cursor->DeleteRecord(record, true);
      expected.erase(expected.begin() + 3000);
      EXPECT_EQ(cursor->GetRecordCount(), kRows - 1);
      EXPECT_EQ(numbers(false), expected);
      EXPECT_EQ(numbers(true), expected);
      // Row 100 takes a new value, read at once and after the rows around it.
      cursor->SetToBegin();
      for (int i = 0; i <= 100; ++i) ASSERT_EQ(cursor->GetNextRecord(record), 0);
      ASSERT_EQ(cursor->GetCurrentRecord(record, true), 0);
      const std::int32_t changed = 1000000;
      cursor->PutField(1, record, std::span(reinterpret_cast<const std::uint8_t*>(&changed), sizeof changed), true,
                       false);
      cursor->ModifyRecord(record, true, false);
      expected[100] = changed;
      ASSERT_EQ(cursor->GetCurrentRecord(record), 0);
      EXPECT_EQ(FieldText(*cursor, record, 1), "1000000");
      EXPECT_EQ(numbers(false), expected);
      EXPECT_EQ(numbers(true), expected);
      statement->SaveResultToTable("", "saved", false);
      EXPECT_EQ(Rows("saved").size(), expected.size());
      Run("DROP TABLE saved");
    }
}

// A result read a step at a time in either direction, the way a grid reads it: each step reads the record one away,
// most of them from the run of records the read before took ahead, which serves only while nothing changed the
// result since. A seeded walk of steps both ways, jumps to either end and rows changed through the cursor or through a
// clone standing on the same row (each change then read at once, and again from its neighbours) over results that
// are empty, of one row, of a few windows of rows within the memory file's first block, across its blocks' edges, in
// a file, or moved to a file half-way; every step gives the row, or the end, that the rows and the changes so far
// say.
TEST_F(SqlSelect, AResultReadStepByStepBothWaysGivesEachRowAsLastChanged) {
  constexpr int kBig = 4096;
  CreateBig(kBig, "row");
  const struct {
    int Rows;
    std::uint64_t Memory;
    bool Sorted;
  } cases[] = {
      {0, std::uint64_t{8} << 20, false},   {1, std::uint64_t{8} << 20, false},   {700, std::uint64_t{8} << 20, false},
      {kBig, std::uint64_t{8} << 20, false}, {kBig, std::uint64_t{8} << 20, true}, {kBig, 0, true},
      {kBig, 100000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Rows << " rows, memory " << c.Memory << (c.Sorted ? ", sorted" : ""));
    session->MaxResultMemorySize = c.Memory;
    auto statement = Statement();
    statement->PrepareStatement("SELECT n, s FROM big WHERE n < " + std::to_string(c.Rows) +
                                (c.Sorted ? " ORDER BY n DESC" : ""));
    TDataCursor* cursor = nullptr;
    statement->ExecuteStatement(cursor, 0, {}, {}, false);
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->GetRecordCount(), c.Rows);
    std::vector<int> expected(static_cast<std::size_t>(c.Rows));
    for (int i = 0; i < c.Rows; ++i) expected[static_cast<std::size_t>(i)] = c.Sorted ? c.Rows - 1 - i : i;
    std::vector<std::uint8_t> record(cursor->RecordSize());
    // The row the cursor stands on: -1 before the first, Rows past the last.
    int at = -1;
    cursor->SetToBegin();
    const auto step = [&](bool forward) {
      const int next = forward ? std::min(at + 1, c.Rows) : std::max(at - 1, -1);
      const std::uint16_t status = forward ? cursor->GetNextRecord(record) : cursor->GetPriorRecord(record);
      at = next;
      if (at < 0 || at >= c.Rows) {
        ASSERT_NE(status, 0) << at;
        return;
      }
      ASSERT_EQ(status, 0) << at;
      ASSERT_EQ(FieldText(*cursor, record, 1), std::to_string(expected[static_cast<std::size_t>(at)])) << at;
    };
    // Gives the row the cursor stands on a new n through `by` (the cursor, or a clone standing where it stands).
    int changes = 0;
    const auto change = [&](TDataCursor& by) {
      std::vector<std::uint8_t> edited(by.RecordSize());
      ASSERT_EQ(by.GetCurrentRecord(edited, true), 0);
      const std::int32_t value = 1000000 + changes++;
      by.PutField(1, edited, std::span(reinterpret_cast<const std::uint8_t*>(&value), sizeof value), true, false);
      by.ModifyRecord(edited, true, false);
      expected[static_cast<std::size_t>(at)] = value;
      ASSERT_EQ(cursor->GetCurrentRecord(record), 0);
      EXPECT_EQ(FieldText(*cursor, record, 1), std::to_string(value)) << at;
    };
    std::uint32_t seed = 2026;
    for (int move = 0; move < 6000 && !HasFatalFailure(); ++move) {
      seed = seed * 1103515245u + 12345u;
      const std::uint32_t pick = (seed >> 16) % 100;
      const bool onRow = at >= 0 && at < c.Rows;
      if (pick < 2) {
        cursor->SetToBegin();
        at = -1;
      } else if (pick < 4) {
        cursor->SetToEnd();
        at = c.Rows;
      } else if (pick < 6 && onRow) {
        change(*cursor);
        // Read again from either side.
        step(true);
        step(false);
        step(false);
      } else if (pick < 7 && onRow) {
        const std::unique_ptr<TDataCursor> clone = cursor->CloneCursor();
        change(*clone);
        step(false);
        step(true);
      } else {
        // Runs of steps one way, longer than the read ahead now and then, so that reads cross windows.
        const bool forward = pick % 2 == 0;
        const int run = pick < 90 ? 1 + static_cast<int>(pick % 7) : 300;
        for (int k = 0; k < run && !HasFatalFailure(); ++k) step(forward);
      }
    }
    // Every row as last changed, both ways.
    std::vector<int> seen;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) seen.push_back(std::stoi(FieldText(*cursor, record, 1)));
    EXPECT_EQ(seen, expected);
    seen.clear();
    cursor->SetToEnd();
    while (cursor->GetPriorRecord(record) == 0) seen.insert(seen.begin(), std::stoi(FieldText(*cursor, record, 1)));
    EXPECT_EQ(seen, expected);
  }
}

// A result in memory of several blocks of rows, after whatever first needs the rows' "Sys Deleted" keys: a walk
// of that index's leaves alone, a row deleted through a clone of its cursor or through the cursor itself (rows of the first, a middle and the last
// block), a row appended, the cursor closed and opened again (and the deleted rows then found through those keys),
// the statement executed again over its kept result, a deletion inside a transaction that is rolled back. Each time
// every slot has exactly its key, and the result reads as its rows both ways.
TEST_F(SqlSelect, AResultInMemoryHasEveryRowsKeyWhenAnOperationNeedsIt) {
  constexpr int kRows = 6000;
  CreateBig(kRows, "row");
  session->MaxResultMemorySize = std::uint64_t{8} << 20;
  enum class TAction { Walks, CloneDeletes, CursorDeletes, Appends, Reopens, ExecutesAgain, RollsBack };
  for (const TAction action : {TAction::Walks, TAction::CloneDeletes, TAction::CursorDeletes, TAction::Appends,
                               TAction::Reopens, TAction::ExecutesAgain, TAction::RollsBack}) {
    SCOPED_TRACE(static_cast<int>(action));
    auto statement = Statement();
    statement->PrepareStatement("SELECT n, s FROM big");
    TDataCursor* cursor = nullptr;
    statement->ExecuteStatement(cursor, 0, {}, {}, false);
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(cursor->InMemory());
    std::vector<std::uint8_t> record(cursor->RecordSize());
    std::vector<int> expected(kRows);
    for (int i = 0; i < kRows; ++i) expected[static_cast<std::size_t>(i)] = i;
    // Deletes the rows at these places (counted before any of them goes) through `by`.
    const auto remove = [&](TDataCursor& by, std::vector<int> places) {
      std::sort(places.rbegin(), places.rend());
      for (const int place : places) {
        by.SetToBegin();
        for (int i = 0; i <= place; ++i) ASSERT_EQ(by.GetNextRecord(record), 0);
        by.DeleteRecord(record, true);
        expected.erase(expected.begin() + place);
      }
    };
    // The clone reads what it changed: the cursor it was cloned from keeps the count and bitmaps it had.
    std::unique_ptr<TDataCursor> clone;
    switch (action) {
    case TAction::Walks:
      break;
    case TAction::CloneDeletes:
      clone = cursor->CloneCursor();
      remove(*clone, {4000});
      cursor = clone.get();
      break;
    case TAction::CursorDeletes:
      remove(*cursor, {0, 2500, kRows - 1});
      break;
    case TAction::Appends: {
      cursor->InitRecord(record);
      const std::int32_t added = kRows;
      cursor->PutField(1, record, std::span(reinterpret_cast<const std::uint8_t*>(&added), sizeof added), true,
                       false);
      cursor->AppendRecord(record, false);
      expected.push_back(added);
      break;
    }
    case TAction::Reopens:
      // The table is opened anew from its files each time: the keys are in them or nowhere.
      for (const int place : {10, 5000}) {
        cursor->CloseCursor(false);
        cursor->OpenCursor(false);
        remove(*cursor, {place});
      }
      cursor->CloseCursor(false);
      cursor->OpenCursor(false);
      break;
    case TAction::ExecutesAgain:
      remove(*cursor, {3000});
      for (int again = 0; again < 2; ++again) {
        statement->ExecuteStatement(cursor, 0, {}, {}, false);
        ASSERT_NE(cursor, nullptr);
        ASSERT_TRUE(cursor->InMemory());
      }
      expected.resize(kRows);
      for (int i = 0; i < kRows; ++i) expected[static_cast<std::size_t>(i)] = i;
      remove(*cursor, {1});
      break;
    case TAction::RollsBack: {
      cursor->Directory().StartTransaction(false);
      const std::vector<int> all = expected;
      remove(*cursor, {5});
      cursor->Directory().RollbackTransaction(false);
      expected = all;
      cursor->CloseCursor(false);
      cursor->OpenCursor(false);
      break;
    }
    }
    EXPECT_EQ(CheckTableInvariants(*cursor), std::vector<std::string>{});
    EXPECT_EQ(cursor->GetRecordCount(), static_cast<std::int32_t>(expected.size()));
    for (const bool backward : {false, true}) {
      std::vector<int> seen;
      if (backward) {
        cursor->SetToEnd();
        while (cursor->GetPriorRecord(record) == 0) seen.insert(seen.begin(), std::stoi(FieldText(*cursor, record, 1)));
      } else {
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record) == 0) seen.push_back(std::stoi(FieldText(*cursor, record, 1)));
      }
      EXPECT_EQ(seen, expected) << backward;
    }
  }
}

// A plain column's value comes into the result as the table stores it, for every stored type, null and full-length
// values included; the null row of an outer join reads as null in every column.
TEST_F(SqlSelect, PlainColumnsCarryTheStoredValuesOfEveryType) {
  auto statement = Statement();
  for (const std::string& sql : {
           std::string("CREATE TABLE every (id AUTOINC, s CHAR(250), v VARCHAR(5), si SMALLINT, w WORD, i INTEGER, "
                       "l LARGEINT, d DECIMAL(10,2), f FLOAT, m MONEY, dt DATE, tm TIME, ts TIMESTAMP, b BOOLEAN, "
                       "PRIMARY KEY (id))"),
           "INSERT INTO every (s, v, si, w, i, l, d, f, m, dt, tm, ts, b) VALUES ('" + std::string(250, 'x') +
               "', 'ab  ', -32768, 65535, -2147483648, 9007199254740993, 12345678.91, -1.5e300, 2.25, '2024-02-29', "
               "'23:59:59', '1999-12-31 23:59:59', TRUE)",
           std::string("INSERT INTO every (s) VALUES (NULL)"),
           std::string("INSERT INTO every (s, v, si, i, b) VALUES ('', 'z', 0, 0, FALSE)")}) {
    statement->PrepareStatement(sql);
    TDataCursor* cursor = nullptr;
    statement->ExecuteStatement(cursor, 0, {}, {}, false);
  }
  std::string stored = "id s v si w i l d f m dt tm ts b";
  for (const auto& row : Rows("every")) {
    stored += ";";
    for (const std::string& value : row) stored += " " + value;
  }
  EXPECT_EQ(Select("SELECT * FROM every"), stored);
  EXPECT_EQ(Select("SELECT * FROM every ORDER BY id"), stored);
  Seed();
  const std::string nulls(" NULL NULL NULL NULL NULL NULL NULL NULL NULL NULL NULL NULL NULL NULL");
  EXPECT_EQ(Select("SELECT e.* FROM qvnumbers n LEFT OUTER JOIN every e ON e.id = n.RECORD_NUM + 10 "
                   "WHERE n.PHONE_NUM < '555002'"),
            "id s v si w i l d f m dt tm ts b;" + nulls + ";" + nulls);
}

// Whatever bytes a stored field holds beside its value (a text's blanks and the bytes after its end, the data of a
// null, a null byte other than 1), a plain column puts into the result what reading the field and putting the value
// would: the columns copied side by side as one run of bytes and the columns copied apart alike.
TEST_F(SqlSelect, PlainColumnsPutWhatAReadOfTheStoredBytesGives) {
  using namespace std::string_view_literals;
  auto create = Statement();
  create->PrepareStatement("CREATE TABLE raw (s CHAR(6), w WORD, t TIMESTAMP)");
  Execute(*create);
  TDataCursor source(*directory, false);
  source.SetTableName("raw");
  source.OpenCursor(false);
  // Per field of a row: its null byte and its data bytes (the rest of the field repeats the last byte).
  const struct {
    std::uint8_t Flag[3];
    std::string_view Data[3];
  } rows[] = {
      {{1, 2, 1}, {"ab  \0zz"sv, "\x07\0"sv, "\x01\x02\x03\x04\x05\x06\x07\x08"sv}},
      {{0, 0, 0}, {"qq"sv, "\xFF\xFF"sv, "\xAB"sv}},
      {{1, 1, 3}, {"      "sv, "\0\0"sv, "\x10\x20"sv}},
      {{1, 1, 1}, {"abcdefX"sv, "\x01\x02"sv, "\0"sv}},
  };
  std::vector<std::vector<std::uint8_t>> stored;
  for (const auto& row : rows) {
    std::vector<std::uint8_t> record(source.RecordSize(), 0);
    for (std::uint16_t n = 1; n <= 3; ++n) {
      const TFieldDefinition& field = source.FieldDefinition(n);
      const std::string_view data = row.Data[n - 1];
      record[field.Offset] = row.Flag[n - 1];
      for (std::size_t k = 0; k < field.PhysicalSize; ++k)
        record[field.Offset + 1u + k] = static_cast<std::uint8_t>(data[std::min(k, data.size() - 1)]);
    }
    TRecordLoader(source).Load(record);
    stored.push_back(std::move(record));
  }
  for (const char* sql : {"SELECT * FROM raw", "SELECT t, s, w FROM raw"}) {
    auto statement = Statement();
    statement->PrepareStatement(sql);
    TDataCursor* result = nullptr;
    statement->ExecuteStatement(result, 0, {}, {}, false);
    ASSERT_NE(result, nullptr);
    std::vector<std::uint8_t> record(result->RecordSize());
    result->SetToBegin();
    for (const std::vector<std::uint8_t>& from : stored) {
      ASSERT_EQ(result->GetNextRecord(record), 0) << sql;
      std::vector<std::uint8_t> expected(result->RecordSize(), 0);
      for (std::uint16_t n = 1; n <= 3; ++n) {
        const TFieldDefinition& field = result->FieldDefinition(n);
        std::vector<std::uint8_t> value(256, 0);
        bool isNull = false;
        std::uint16_t number = 1;
        while (source.FieldDefinition(number).FieldName != field.FieldName) ++number;
        source.GetField(number, from, value, isNull);
        result->PutField(n, expected, isNull ? std::span<const std::uint8_t>() : std::span(value).first(251), true,
                         false);
        const auto at = [&](const std::vector<std::uint8_t>& bytes) {
          return std::vector<std::uint8_t>(bytes.begin() + field.Offset,
                                           bytes.begin() + field.Offset + 1 + field.PhysicalSize);
        };
        EXPECT_EQ(at(record), at(expected)) << sql << ", column " << field.FieldName;
      }
    }
  }
}

// WITH LOCKS reads under a read lock on every source table and gives the locks back: the statement runs again, and
// a cursor of the session write-locks each table afterwards.
TEST_F(SqlSelect, WithLocksReadsTheRowsAndGivesTheLocksBack) {
  Seed();
  auto statement = Statement();
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Select(*statement, "SELECT n.PHONE_NUM FROM qvnumbers n, qvnames m WITH LOCKS"), "PHONE_NUM");
    EXPECT_EQ(Select(*statement, "SELECT PHONE_NUM FROM qvnumbers WHERE RECORD_NUM = 1 WITH LOCKS"),
              "PHONE_NUM; '555001'; '555004'");
  }
  for (const char* table : {"qvnumbers", "qvnames"}) {
    TDataCursor cursor(*directory, false);
    cursor.SetTableName(table);
    cursor.OpenCursor(false);
    EXPECT_EQ(ErrorOf([&] {
                cursor.UserWriteLockTable();
                cursor.UserWriteUnlockTable();
              }),
              "")
        << table;
  }
}

// An empty text is NULL wherever it comes from: the constant '' and a parameter bound to an empty string give the
// same rows, and a condition on an indexed column (answered through the index, in a SELECT, an UPDATE, a DELETE
// and a join) gives the rows the same condition gives on a copy of the table without the index (tested row by row).
TEST_F(SqlSelect, AnEmptyTextIsNullWhetherAnIndexOrEachRowAnswersTheCondition) {
  // Rows 1 'a', 2 '', 3 NULL, 4 'b'; "keyed" has an index on s, "plain" none. In memory, to be quick.
  {
    auto statement = Statement(memory);
    for (const char* sql : {"CREATE TABLE plain (id INTEGER, s VARCHAR(10), PRIMARY KEY (id))",
                            "INSERT INTO plain VALUES (1, 'a')", "INSERT INTO plain VALUES (2, '')",
                            "INSERT INTO plain VALUES (3, NULL)", "INSERT INTO plain VALUES (4, 'b')",
                            "CREATE TABLE keyed (id INTEGER, s VARCHAR(10), PRIMARY KEY (id))",
                            "CREATE INDEX bys ON keyed (s)", "INSERT INTO keyed SELECT * FROM plain"}) {
      statement->PrepareStatement(sql);
      Execute(*statement);
    }
  }

  // Runs the statement, "?" bound to an empty string; answers the ids the SELECT gives, or the rows affected.
  const auto run = [&](const std::string& sql) {
    auto statement = Statement(memory);
    std::string ids;
    const std::string error = ErrorOf([&] {
      statement->PrepareStatement(sql);
      TParameterSet set;
      String problem;
      if (sql.find('?') != std::string::npos) {
        ASSERT_TRUE(AddDriverParameter("str:", set, problem)) << problem;
      }
      TDataCursor* cursor = nullptr;
      statement->ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
      if (cursor == nullptr) {
        ids = std::to_string(statement->RowsAffected()) + " rows";
        return;
      }
      std::vector<std::uint8_t> record(cursor->RecordSize());
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record) == 0) ids += (ids.empty() ? "" : " ") + FieldText(*cursor, record, 1);
    });
    return error.empty() ? ids : error;
  };
  const auto replace = [](std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  };
  const struct {
    const char* where;
    const char* ids;
  } cases[] = {
      {"s = ?", "2 3"},
      {"s <> ?", "1 4"},
      {"NOT (s = ?)", "1 4"},
      {"s < ?", ""},
      {"s <= ?", "2 3"},
      {"s > ?", "1 4"},
      {"s >= ?", "1 2 3 4"},
      {"s IN (?, 'b')", "2 3 4"},
      {"s NOT IN (?)", "1 4"},
      {"s BETWEEN ? AND 'a'", "1 2 3"},
      {"s LIKE ?", ""},
      {"s IS NULL", "2 3"},
      {"s IS NOT NULL", "1 4"},
  };
  for (const auto& c : cases) {
    for (const char* table : {"plain", "keyed"}) {
      const std::string what = std::string(table) + " WHERE " + c.where;
      const std::string where = replace(c.where, "?", "''");
      // The constant '' says what an empty text is.
      EXPECT_EQ(run("SELECT id FROM " + std::string(table) + " WHERE " + where + " ORDER BY id"), c.ids) << where;
      EXPECT_EQ(run("SELECT id FROM " + std::string(table) + " WHERE " + c.where + " ORDER BY id"), c.ids) << what;
      // The table as the inner one of a join, read through the condition for each row of the other.
      EXPECT_EQ(run("SELECT o.id FROM plain o JOIN " + std::string(table) + " t ON t.id = o.id WHERE " +
                    replace(c.where, "s", "t.s") + " ORDER BY o.id"),
                c.ids)
          << "join " << what;
    }
  }
  // UPDATE and DELETE change the rows the SELECT finds, and only those: one after the other on each table.
  const struct {
    const char* sql;
    const char* affected;
  } changes[] = {
      {"UPDATE %t SET id = id + 10 WHERE s = ?", "2 rows"},
      {"DELETE FROM %t WHERE s < ?", "0 rows"},
      {"DELETE FROM %t WHERE s <> ?", "2 rows"},
      {"UPDATE %t SET id = id + 10 WHERE s IN (?, 'a')", "2 rows"},
  };
  for (const char* table : {"plain", "keyed"}) {
    for (const auto& change : changes) {
      const std::string sql = replace(change.sql, "%t", table);
      EXPECT_EQ(run(sql), change.affected) << sql;
    }
    EXPECT_EQ(run(std::string("SELECT id FROM ") + table + " ORDER BY id"), "22 23") << table;
  }
}

void RunOn(TDataDirectory& on, const std::string& sql) {
  TQueryStatement statement(on);
  statement.PrepareStatement(sql);
  Execute(statement);
}

// A string field whose flag byte says it has a value but that holds no text is NULL, as the empty text is: IS NULL
// finds it and IS NOT NULL does not, row by row and through an index on the field, ascending or descending.
TEST_F(SqlSelect, AStringFieldWithoutTextIsNullOnEveryPath) {
  CreateNotes();
  AddNote(1, "z", nullptr, nullptr);
  AddNote(2, nullptr, nullptr, nullptr);
  AddNote(3, "x", nullptr, nullptr);
  AddNote(4, "a", nullptr, nullptr);
  {
    // Record 1's text goes, its flag byte stays.
    TDataCursor cursor(*directory, false);
    cursor.SetTableName("notes");
    cursor.OpenCursor(false);
    std::vector<std::uint8_t> record(cursor.RecordSize());
    cursor.SetToBegin();
    ASSERT_EQ(cursor.GetNextRecord(record), 0);
    ASSERT_EQ(cursor.GetCurrentRecord(record, true), 0);
    const std::uint16_t flag = cursor.FieldDefinition(2).Offset;
    ASSERT_EQ(record.at(flag), 1);
    record.at(flag + 1u) = 0;
    cursor.ModifyRecord(record, true, false);
  }
  const SelectCase cases[] = {
      {"SELECT N FROM notes WHERE S IS NULL ORDER BY N", "N; 1; 2"},
      {"SELECT N FROM notes WHERE S IS NOT NULL ORDER BY N", "N; 3; 4"},
      {"SELECT N FROM notes WHERE NOT (S IS NULL) ORDER BY N", "N; 3; 4"},
      {"SELECT N FROM notes WHERE S = NULL ORDER BY N", "N; 1; 2"},
      {"SELECT N FROM notes WHERE S < 'b' ORDER BY N", "N; 1; 2; 4"},
  };
  for (const char* index : {"", "CREATE INDEX ns ON notes (S)", "CREATE DESC INDEX nd ON notes (S)"}) {
    if (*index != 0) {
      RunOn(*directory, "DROP INDEX IF EXISTS notes.ns");
      RunOn(*directory, index);
    }
    Check(cases);
  }
}

} // namespace
} // namespace novrix::testing
