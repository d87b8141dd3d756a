// INSERT ... VALUES end to end: records appended through the target's cursor.
#include <string>
#include <vector>

#include "engine/core/data_cursor.h"
#include "engine/core/table_structure.h"
#include "engine/sql/parameter_set.h"
#include "platform/rtl/dates.h"
#include "tools/novrix-sql/sql_driver.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

// Runs INSERT statements through the SQL driver and checks what reached the table, by reading it
// back as printed text with Rows or PrintedTable. Statements with ? markers get their values from
// Params, which turns driver texts into a TParameterSet that Run hands to ExecuteStatement;
// statements made of literals go through the fixture's Execute. The tests cover repeated
// execution, defaults and truncation, NOAUTOINC, BLOB values, multi-statement scripts and
// rollback.
class SqlInsert : public SqlFixture {
protected:
  static void Run(TQueryStatement& statement, const TParameterSet& set) {
    // ExecuteStatement wants a cursor variable, but the tests ignore it and read the table itself
    // afterwards.
    TDataCursor* cursor = nullptr;
    statement.ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
  }

  // Each text is a type, a colon and the value, as in "word:2", or "null:" and the type for a
  // typed NULL; their order must follow the ? markers.
  static TParameterSet Params(std::initializer_list<const char*> values) {
    TParameterSet set;
    String error;
    // A refused text fails the test but does not stop the loop, so the statement would then run
    // with too few parameters.
    for (const char* value : values) EXPECT_TRUE(AddDriverParameter(value, set, error)) << value;
    return set;
  }
};

constexpr const char* kCallInsert =
    "insert into qvlog (\"date\", \"name\", \"number\", \"rings\", \"call_params\")\nvalues (?, ?, ?, ?, ?)";

TEST_F(SqlInsert, TheCallInsertPreparedOnceAppendsAThousandCalls) {
  auto statement = Statement();
  statement->PrepareStatement(kCallInsert);
  for (int i = 0; i < 1000; ++i) {
    char stamp[32];
    // One call per second from midnight: i = 999 gives 0 hours, 999 / 60 = 16 minutes and 999 % 60
    // = 39 seconds.
    std::snprintf(stamp, sizeof stamp, "ts:2003-05-01T%02d:%02d:%02d", i / 3600, i / 60 % 60, i % 60);
    const std::string name = "str:Caller " + std::to_string(i);
    Run(*statement, Params({stamp, name.c_str(), "str:5551234", "word:2", "word:0"}));
    ASSERT_EQ(statement->RowsAffected(), 1u);
  }
  const auto rows = Rows("qvlog");
  ASSERT_EQ(rows.size(), 1000u);
  // Rows come back latest date first, so the last call inserted is at the front.
  EXPECT_EQ(rows.front(), (std::vector<std::string>{"2003-05-01 00:16:39.000", "'Caller 999'", "'5551234'", "2", "0"}));
}

// Unlisted columns take their defaults; a name longer than the field is cut; NULL values write NULL.
TEST_F(SqlInsert, ACallIsStoredAsTheTableDefinesIt) {
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO qvlog (date, name, number) VALUES (?, ?, ?)");
  Run(*statement, Params({"ts:2003-05-01T10:00:00", "str:A caller name of thirty chars!", "null:str"}));
  auto literal = Statement();
  literal->PrepareStatement("INSERT INTO qvlog (date, rings) VALUES ('2003-05-02', 3)");
  Execute(*literal);
  // The literal row was inserted second but has the later date, so it comes first. The name is cut
  // to 20 characters, and call_params, listed by neither statement, is 0 in both rows.
  EXPECT_EQ(Rows("qvlog"), (std::vector<std::vector<std::string>>{
                               {"2003-05-02 00:00:00.000", "NULL", "NULL", "3", "0"},
                               {"2003-05-01 10:00:00.000", "'A caller name of thi'", "NULL", "NULL", "0"}}));
}

TEST_F(SqlInsert, NoAutoIncKeepsAGivenValue) {
  auto kept = Statement();
  kept->PrepareStatement("INSERT INTO qvnames (record_num, name) VALUES (42, 'Kept') NOAUTOINC");
  Execute(*kept);
  auto counted = Statement();
  // Without NOAUTOINC the given 7 is replaced by a generated number.
  counted->PrepareStatement("INSERT INTO qvnames (record_num, name) VALUES (7, 'Counted')");
  Execute(*counted);
  const auto rows = Rows("qvnames");
  ASSERT_EQ(rows.size(), 2u);
  // Rows are told apart by name, so the check does not depend on their order.
  for (const auto& row : rows) {
    if (row[1] == "'Kept'") EXPECT_EQ(row[0], "42");
    else EXPECT_NE(row[0], "7");
  }
}

TEST_F(SqlInsert, BlobColumnsTakeNullAndMemoValues) {
  CreateNotes();
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO notes (n, m, b) VALUES (?, ?, ?)");
  Run(*statement, Params({"i32:1", "memo:it's", "null:blob"}));
  Run(*statement, Params({"i32:2", "null:memo", "blob:00FF"}));
  auto literal = Statement();
  literal->PrepareStatement("INSERT INTO notes (n, m) VALUES (3, 'a' + 'b')");
  Execute(*literal);
  // The memo bytes are the characters' codes: 69 74 27 73 is it's, and 61 62 is the concatenated
  // ab. S is listed by no statement and stays NULL.
  EXPECT_EQ(PrintedTable("notes"), "cols N:i32 S:str(40) M:memo B:blob\n"
                                   "row 1 | NULL | x'69742773' | NULL\n"
                                   "row 2 | NULL | NULL | x'00FF'\n"
                                   "row 3 | NULL | x'6162' | NULL\n"
                                   "ok TABLE 3\n");
}

// Later statements of a script bind the values that follow the earlier statements' parameters.
TEST_F(SqlInsert, ScriptParametersBindAcrossStatements) {
  auto script = Statement();
  script->PrepareStatement("INSERT INTO qvlog (date, name) VALUES (?, ?); INSERT INTO qvlog (date, name) VALUES (?, ?)");
  // The first INSERT takes values 1 and 2, the second 3 and 4.
  Run(*script, Params({"ts:2003-05-01T10:00:00", "str:First", "ts:2003-05-01T11:00:00", "str:Second"}));
  EXPECT_EQ(script->RowsAffected(), 2u);
  const auto rows = Rows("qvlog");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "'Second'");
  EXPECT_EQ(rows[1][1], "'First'");
}

TEST_F(SqlInsert, ScriptCountsAddUpAndARollbackGoesBackToTheStart) {
  auto script = Statement();
  script->PrepareStatement(
      "INSERT INTO qvlog (date) VALUES ('2003-05-01'); INSERT INTO qvlog (date) VALUES ('2003-05-02');");
  Execute(*script);
  EXPECT_EQ(script->RowsAffected(), 2u);
  auto undone = Statement();
  undone->PrepareStatement("INSERT INTO qvlog (date) VALUES ('2003-05-03'); START TRANSACTION; "
                           "INSERT INTO qvlog (date) VALUES ('2003-05-04'); ROLLBACK");
  Execute(*undone);
  // The row before START TRANSACTION stays and counts; ROLLBACK removes the later row and its
  // count. With the first script's two rows, three remain.
  EXPECT_EQ(undone->RowsAffected(), 1u);
  EXPECT_EQ(Rows("qvlog").size(), 3u);
}

// A text value is written as at most 250 characters and always ends within the scratch buffer.
TEST_F(SqlInsert, ALongTextIsCutToWhatAStringFieldHolds) {
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO qvnames (name, sound_file) VALUES ('x', '" + std::string(200, 'a') +
                              "' + '" + std::string(100, 'b') + "')");
  Execute(*statement);
  const auto rows = Rows("qvnames");
  ASSERT_EQ(rows.size(), 1u);
  // 200 + 100 = 300 characters are cut to 250, which keeps all the a's and 50 of the b's.
  EXPECT_EQ(rows[0][3], "'" + std::string(200, 'a') + std::string(50, 'b') + "'");
}

} // namespace
} // namespace novrix::testing
