// Table definitions: CREATE TABLE, CREATE INDEX, ALTER TABLE, DROP TABLE and DROP INDEX parse into their models or
// fail with their exact messages; CREATE TABLE and DROP TABLE run in the "Memory" directory and in a folder; limits
// that the engine's definition arrays set are refused before anything is written.
#include <filesystem>
#include <string>

#include "engine/core/data_cursor.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

// Definition statements are exercised at two depths. The tests driven by the large arrays of texts
// stop at parsing and compare the model text or the error text, while the tests that call Run
// execute on the folder or in memory and then read the outcome back with Exists or through a
// cursor from Open. Statements within one test share its directories, so a table or index made by
// one of them is still there for the next, and their order matters.
class SqlDefinition : public SqlFixture {
protected:
  // Prepares and executes the text on the directory; the error text, "" on success.
  std::string Run(const std::string& text, TDataDirectory* on = nullptr) {
    // The statement is made outside ErrorOf, so the text returned comes from preparing or
    // executing. An error in PrepareStatement skips Execute, and the caller sees a syntax error
    // and an engine error in the same form.
    auto statement = Statement(on);
    return ErrorOf([&] {
      statement->PrepareStatement(text);
      Execute(*statement);
    });
  }
  // Asks the folder unless another directory is passed. The in-memory flag follows from comparing
  // the address with the fixture's memory directory, so a caller has no second flag to keep in
  // step.
  bool Exists(const std::string& table, TDataDirectory* on = nullptr) {
    TDataDirectory& where = on != nullptr ? *on : *directory;
    return where.DataTableExists(table, &where == memory);
  }
  // An open cursor on a table of the directory.
  std::unique_ptr<TDataCursor> Open(const std::string& table, TDataDirectory& on) {
    // Table name and in-memory flag are set before OpenCursor, which needs them to find the table.
    // The caller owns the cursor; it should go out of scope before a later statement alters or
    // drops the same table.
    auto cursor = std::make_unique<TDataCursor>(on, false);
    cursor->SetTableName(table);
    cursor->SetInMemory(&on == memory);
    cursor->OpenCursor(false);
    return cursor;
  }
};

struct ModelCase {
  const char* Sql;
  // The value "_" marks a text that has to parse without error but whose model is not compared.
  const char* Model;
};

// In the dumps, type=6/29 is field type and subtype. They also pin how the parser normalizes:
// DECIMAL(10,2) keeps dec=2 but size=0, COMPRESS DUPBYTE, TRAILBYTE and FULL become 1, 2 and 3,
// the target d/t becomes d\t, and the stop words 'x y' + ' z' are joined first and then split into
// x, y and z. MINOR VERSION 2 before MAJOR VERSION 3 still gives 3.2, and AT 0 leaves no at= in
// the dump, unlike AT 1.
const ModelCase kDefinitionForms[] = {
    {"CREATE TABLE IF NOT EXISTS MEMORY \"dir\\t\" (a INTEGER NOT NULL DEFAULT '0', \"b c\" CHAR(20) DESCRIPTION "
     "x MIN 'A' MAXIMUM 'Z' CHARCASE UPPER, d DECIMAL(10,2), e BYTES(5), f AUTOINC, g MEMO, h BLOB(1, 2), "
     "DESC NOCASE PRIMARY KEY (a, 'b c') COMPRESS FULL)",
     "query 0 CREATE TABLE memory if-not-exists\n  target dir\\t\n"
     "  field a type=6/0 size=0 dec=0 required default='0'\n"
     "  field b c type=1/0 size=20 dec=0 description='x' min='A' max='Z' charcase=2\n"
     "  field d type=8/0 size=0 dec=2\n  field e type=9/0 size=5 dec=0\n  field f type=6/29 size=0 dec=0\n"
     "  field g type=3/22 size=0 dec=0\n  field h type=3/23 size=0 dec=0\n"
     "  index primary desc nocase compress=3 (a, b c)\n"},
    // The primary key after the last column's ",", a named constraint, and every table option in its order.
    {"create table t (a int, constraint pk unique primary key (a) text index (b, \"c\") stop words 'x y' + ' z' "
     "space chars ' -' include chars '_' description 'T' blob block size 1024 language 'German (Standard)' "
     "encrypted with pw user minor version 2 user major version 3 last autoinc -5);",
     "query 0 CREATE TABLE\n  target t\n  field a type=6/0 size=0 dec=0\n  index primary unique (a)\n"
     "  text-index (b, c)\n  stop-words 'x' 'y' 'z'\n  space-chars ' -'\n  include-chars '_'\n"
     "  description 'T'\n  blob-block-size 1024\n  user-version 3.2\n  last-autoinc -5\n"
     "  language 1031/0\n  encrypted pw\n"},
    {"CREATE TABLE t (a CHAR(250) LAST AUTOINC +7)", "_"},
    {"CREATE UNIQUE DESC NOCASE INDEX IF NOT EXISTS ix ON MEMORY d/t (a, 'b') COMPRESS DUPBYTE",
     "query 0 CREATE INDEX memory if-not-exists\n  target d\\t\n  index ix unique desc nocase compress=1 (a, b)\n"},
    {"CREATE INDEX \"my index\" ON t (a)", "query 0 CREATE INDEX\n  target t\n  index my index (a)\n"},
    // ADD at a position, REDEFINE with a new name and no type, DROP of a third column, in one statement.
    {"ALTER TABLE t ADD x CHAR(3) AT 1, REDEFINE y z, DROP COLUMN w, REDEFINE COLUMN v TIME NOT NULL, "
     "REDEFINE u AT 2 DEFAULT 'a' NOBACKUP",
     "query 0 ALTER TABLE nobackup\n  target t\n  field x add type=1/0 size=3 dec=0 at=1\n  field y>z redefine\n"
     "  field w drop\n  field v redefine type=10/0 size=0 dec=0 required\n  field u redefine at=2 default='a'\n"},
    {"ALTER TABLE t REDEFINE a b INTEGER, ADD c WORD AT 0",
     "query 0 ALTER TABLE\n  target t\n  field a>b redefine type=6/0 size=0 dec=0\n  field c add type=12/0 size=0 dec=0\n"},
    {"ALTER TABLE t DROP PRIMARY KEY, ADD CONSTRAINT c PRIMARY KEY (x) COMPRESS TRAILBYTE, DROP CONSTRAINT c "
     "PRIMARY KEY, REDEFINE DESC PRIMARY KEY (y)",
     "query 0 ALTER TABLE\n  target t\n  index primary drop\n  index primary add compress=2 (x)\n"
     "  index primary drop\n  index primary redefine desc (y)\n"},
    // Only table options; the alterations end at a "," followed by an option.
    {"ALTER TABLE t DESCRIPTION 'x'", "query 0 ALTER TABLE\n  target t\n  description 'x'\n"},
    {"ALTER TABLE t ADD a INT, DESCRIPTION 'x' LAST AUTOINC 10",
     "query 0 ALTER TABLE\n  target t\n  field a add type=6/0 size=0 dec=0\n  description 'x'\n"
     "  last-autoinc 10\n"},
    {"DROP TABLE IF EXISTS MEMORY t; DROP TABLE \"d\\t.dat\"",
     "query 0 DROP TABLE memory if-exists\n  target t\nquery 0 DROP TABLE\n  target d\\t.dat\n"},
    {"DROP INDEX IF EXISTS qvlog.IDX_NAME", "query 0 DROP INDEX if-exists\n  target qvlog\n  index-name IDX_NAME\n"},
    {"drop index dir\\qvlog.primary", "query 0 DROP INDEX\n  target dir\\qvlog\n  index-name primary\n"},
};

TEST_F(SqlDefinition, StatementsParseIntoTheirModels) {
  for (const ModelCase& c : kDefinitionForms) {
    // The "_" case combines the longest CHAR, 250, with an explicit plus sign on LAST AUTOINC; the
    // sign's effect on the value is covered by the next test.
    if (std::string(c.Model) == "_") EXPECT_EQ(ParseError(c.Sql), "") << c.Sql;
    else EXPECT_EQ(Model(c.Sql), c.Model) << c.Sql;
  }
}

// The number is read from the parsed query without executing anything. A statement with no LAST
// AUTOINC clause also yields -1, so an explicit -1 and an absent clause look the same in this
// field.
TEST_F(SqlDefinition, ASignedLastAutoIncTakesItsSign) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"ALTER TABLE t LAST AUTOINC 12", 12}, {"ALTER TABLE t LAST AUTOINC -1", -1},
      {"ALTER TABLE t LAST AUTOINC +3", 3}, {"ALTER TABLE t", -1}};
  for (const auto& [sql, value] : cases) {
    // A new statement for each text keeps the value of one case from showing up in the next, which
    // matters for the last one, where -1 has to be the default.
    auto statement = Statement();
    statement->ParseStatement(sql);
    EXPECT_EQ(statement->MasterQuery()->LastAutoInc, value) << sql;
  }
}

// Serves both the parse tests and the tests that execute. An empty Error means that the statement
// has to succeed.
struct ErrorCase {
  const char* Sql;
  // The form is "E", the code, a space and the message. Engine errors appear here with nothing
  // after the space, as in "E11010 ", so the trailing space is part of the expected text.
  const char* Error;
};

// Most messages quote the token where parsing stopped, and '' means that the text ended there.
// Keywords can be taken as names, which moves the error to a later token: in CREATE INDEX ON t the
// index is named ON and 't' is found where ON should be, and in ALTER TABLE ADD a INT the table is
// named ADD. Clause order counts too, so NOT NULL after DEFAULT is reported as a missing right
// parenthesis. A bad AUTOINC value is quoted as an expression, hence ''x'' with its own quotes.
const ErrorCase kBadDefinitions[] = {
    {"CREATE VIEW v", "E11949 TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, "
                      "instead found 'VIEW'"},
    {"CREATE TABLE IF EXISTS t (a INT)", "E11949 NOT keyword expected after IF keyword, instead found 'EXISTS'"},
    {"CREATE TABLE IF NOT t (a INT)", "E11949 EXISTS keyword expected after NOT keyword, instead found 't'"},
    {"CREATE TABLE (a INT)", "E11949 Table name expected after CREATE TABLE keywords, instead found '('"},
    {"CREATE TABLE t a INT", "E11949 Left parentheses expected before list of table columns, instead found 'a'"},
    {"CREATE TABLE t (a)", "E11949 SQL data type keyword expected, instead found ')' in table column"},
    {"CREATE TABLE IF NOT EXISTS t (a CHAR(251))",
     "E11949 Length argument must be an integer greater than 0 and less than or equal to 250 in table column"},
    {"CREATE TABLE t (a INT DEFAULT '0' NOT NULL)",
     "E11949 Right parentheses expected after CREATE TABLE statement, instead found 'NOT'"},
    {"CREATE TABLE t (a INT NOT 1)", "E11949 NULL keyword expected after NOT keyword, instead found '1'"},
    {"CREATE TABLE t (a INT DEFAULT 0)", "E11949 Default expression expected after DEFAULT keyword, instead found '0'"},
    {"CREATE TABLE t (a INT MIN 0)",
     "E11949 Minimum expression expected after MIN or MINIMUM keyword, instead found '0'"},
    {"CREATE TABLE t (a INT MAXIMUM x)",
     "E11949 Maximum expression expected after MAX or MAXIMUM keyword, instead found 'x'"},
    {"CREATE TABLE t (a CHAR(2) CHARCASE TITLE)",
     "E11949 UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'TITLE'"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (a), PRIMARY KEY (a))",
     "E11949 Right parentheses expected after CREATE TABLE statement, instead found ','"},
    {"CREATE TABLE t (a INT PRIMARY KEY (a) UNIQUE PRIMARY KEY (a))",
     "E11949 Right parentheses expected after CREATE TABLE statement, instead found 'UNIQUE'"},
    {"CREATE TABLE t (a INT, UNIQUE KEY (a))", "E11949 PRIMARY keyword expected, instead found 'KEY'"},
    {"CREATE TABLE t (a INT, PRIMARY (a))", "E11949 KEY keyword expected after PRIMARY keyword, instead found '('"},
    {"CREATE TABLE t (a INT, PRIMARY KEY a)", "E11949 Left parentheses expected, instead found 'a'"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (a b))", "E11949 Right parentheses expected, instead found 'b'"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (t.a))",
     "E11949 Invalid use of table correlation name 't' specified in indexed columns"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (a, t.b))",
     "E11949 Invalid use of table correlation name 't' specified in indexed columns"},
    {"CREATE TABLE t (a INT, PRIMARY KEY (a) COMPRESS ALL)",
     "E11949 FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'ALL'"},
    {"CREATE TABLE t (a INT TEXT (a))", "E11949 INDEX keyword expected after TEXT keyword, instead found '('"},
    {"CREATE TABLE t (a INT TEXT INDEX a)",
     "E11949 Left parentheses expected after TEXTINDEX keyword, instead found 'a'"},
    {"CREATE TABLE t (a INT TEXT INDEX (a STOP WORDS 'x')",
     "E11949 Right parentheses expected after TEXT INDEX clause, instead found 'STOP'"},
    {"CREATE TABLE t (a INT TEXT INDEX (a) STOP 'x')",
     "E11949 WORDS keyword expected after STOP keyword, instead found 'x'"},
    {"CREATE TABLE t (a INT TEXT INDEX (a) SPACE ' ')",
     "E11949 CHARS keyword expected after SPACE keyword, instead found ' '"},
    {"CREATE TABLE t (a INT TEXT INDEX (a) INCLUDE '_')",
     "E11949 CHARS keyword expected after INCLUDE keyword, instead found '_'"},
    {"CREATE TABLE t (a INT TEXT INDEX (a) STOP WORDS a)", "E11949 Invalid column name 'a' or table correlation name '' specified in stop words"},
    {"CREATE TABLE t (a INT TEXT INDEX (a) STOP WORDS 5)", "E11949 String expression expected in stop words"},
    {"CREATE TABLE t (a INT BLOB SIZE 5)", "E11949 BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
    {"CREATE TABLE t (a INT BLOB BLOCK 5)", "E11949 SIZE keyword expected after BLOCK keyword, instead found '5'"},
    {"CREATE TABLE t (a INT BLOB BLOCK SIZE x)", "E11949 Integer value expected after SIZE keyword, instead found 'x'"},
    {"CREATE TABLE t (a INT USER VERSION 1)",
     "E11949 MAJOR or MINOR keyword expected after USER keyword, instead found 'VERSION'"},
    {"CREATE TABLE t (a INT USER MAJOR 1)", "E11949 VERSION keyword expected after MAJOR keyword, instead found '1'"},
    {"CREATE TABLE t (a INT USER MINOR 1)", "E11949 VERSION keyword expected after MINOR keyword, instead found '1'"},
    {"CREATE TABLE t (a INT USER MINOR VERSION x)",
     "E11949 Integer value expected after VERSION keyword, instead found 'x'"},
    {"CREATE TABLE t (a INT LAST 5)", "E11949 AUTOINC keyword expected after LAST keyword, instead found '5'"},
    {"CREATE TABLE t (a INT LAST AUTOINC)", "E11949 Unknown or unexpected symbol ')' found in next auto-increment number"},
    {"CREATE TABLE t (a INT LAST AUTOINC 'x')", "E11949 Integer value expected after AUTOINC keyword, instead found ''x''"},
    {"CREATE TABLE t (a INT LAST AUTOINC -1.5)",
     "E11949 Integer value expected after AUTOINC keyword, instead found '-1.5'"},
    {"CREATE TABLE t (a INT) x", "E11949 End of CREATE TABLE statement expected, instead found 'x'"},
    {"CREATE INDEX ON t (a)", "E11949 ON keyword expected after index name, instead found 't'"},
    {"CREATE INDEX (a)", "E11949 Index name expected after INDEX keyword, instead found '('"},
    {"CREATE UNIQUE ix ON t (a)", "E11949 INDEX keyword expected, instead found 'ix'"},
    {"CREATE INDEX ix t (a)", "E11949 ON keyword expected after index name, instead found 't'"},
    {"CREATE INDEX ix ON (a)", "E11949 Table name expected after ON keyword, instead found '('"},
    {"CREATE INDEX IF EXISTS ix ON t (a)", "E11949 NOT keyword expected after IF keyword, instead found 'EXISTS'"},
    {"ALTER t ADD a INT", "E11949 TABLE keyword expected, instead found 't'"},
    {"ALTER TABLE ADD a INT", "E11949 End of ALTER TABLE statement expected, instead found 'a'"},
    {"ALTER TABLE ,", "E11949 Table name expected after ALTER TABLE keywords, instead found ','"},
    {"ALTER TABLE t ADD a", "E11949 SQL data type keyword expected, instead found '' in table column"},
    {"ALTER TABLE t DROP CONSTRAINT c KEY", "E11949 PRIMARY keyword expected, instead found 'KEY'"},
    {"ALTER TABLE t DROP PRIMARY", "E11949 KEY keyword expected after PRIMARY keyword, instead found ''"},
    {"ALTER TABLE t ADD UNIQUE KEY (a)", "E11949 PRIMARY keyword expected, instead found 'KEY'"},
    {"ALTER TABLE t ADD a INT AT x", "E11949 Integer value expected after AT keyword, instead found 'x'"},
    {"ALTER TABLE t ADD a INT AT 65536", "E11949 Integer value expected after AT keyword, instead found '65536'"},
    {"ALTER TABLE t REDEFINE a NOT NULL DESCRIPTION 'd' x",
     "E11949 End of ALTER TABLE statement expected, instead found 'x'"},
    {"ALTER TABLE t NOBACKUP DESCRIPTION 'x'", "E11949 End of ALTER TABLE statement expected, instead found 'DESCRIPTION'"},
    {"CREATE TABLE t (a INT NOBACKUP)", "E11949 Right parentheses expected after CREATE TABLE statement, instead found 'NOBACKUP'"},
    {"DROP VIEW v", "E11949 TABLE or INDEX keyword expected, instead found 'VIEW'"},
    {"DROP TABLE IF t", "E11949 EXISTS keyword expected after IF keyword, instead found 't'"},
    {"DROP TABLE", "E11949 Table name expected after DROP TABLE keywords, instead found ''"},
    {"DROP TABLE t u", "E11949 End of DROP TABLE statement expected, instead found 'u'"},
    {"DROP INDEX IF NOT EXISTS t.i", "E11949 EXISTS keyword expected after IF keyword, instead found 'NOT'"},
    {"DROP INDEX ;", "E11949 Table name expected after DROP INDEX keywords, instead found ';'"},
    {"DROP INDEX dir\\;", "E11949 Table name expected after DROP INDEX keywords, instead found ';'"},
    {"DROP INDEX i", "E11949 Table name expected after DROP INDEX keywords, instead found 'i'"},
    {"DROP INDEX t.*", "E11949 * (all columns) symbol is not allowed in index name expression"},
};

TEST_F(SqlDefinition, BadStatementsRaiseTheirMessages) {
  // Parsing alone has to raise these errors; no table is needed. EXPECT lets the loop go on after
  // a mismatch, and the streamed text tells which entry failed.
  for (const ErrorCase& c : kBadDefinitions) EXPECT_EQ(ParseError(c.Sql), c.Error) << c.Sql;
}

// The engine keeps at most 16 key columns and 1024 columns per table, and 50 characters of a DEFAULT, MIN or MAX
// expression: a statement beyond them is refused whole, and nothing is written.
TEST_F(SqlDefinition, StatementsBeyondTheDefinitionLimitsAreRefusedBeforeAnythingIsWritten) {
  std::string columns, keys;
  // Builds "c1 INT, c2 INT, ..." up to c1025, one column beyond the limit of 1024. The keys below
  // run from c1 to c17, one beyond 16. Shorter lists are cut out of these two strings further
  // down.
  for (int i = 1; i <= 1025; ++i) columns += (i > 1 ? ", c" : "c") + std::to_string(i) + " INT";
  for (int i = 1; i <= 17; ++i) keys += (i > 1 ? ", c" : "c") + std::to_string(i);
  const std::string sixty(60, 'x');
  // Sql stays empty because the statements are assembled at run time in texts. The two arrays are
  // paired by position, so an entry added to one needs its partner at the same place in the other.
  const ErrorCase cases[] = {
      {"", "E11949 A table cannot have more than 1024 columns"},
      {"", "E11949 An index cannot have more than 16 columns"},
      {"", "E11949 An index cannot have more than 16 columns"},
      {"", "E11949 An index cannot have more than 16 columns"},
      {"", "E11949 Default expression longer than 50 characters"},
      {"", "E11949 Minimum expression longer than 50 characters"},
      {"", "E11949 Maximum expression longer than 50 characters"},
  };
  // The second text cuts the columns before c18, so its 17 key columns all exist and their number
  // is the sole reason for refusal. The text index and CREATE INDEX cases name columns that their
  // tables lack, which shows that the count is tested ahead of the names. The three expressions
  // have 60 characters against a limit of 50.
  const std::string texts[] = {
      "CREATE TABLE big (" + columns + ")",
      "CREATE TABLE big (" + columns.substr(0, columns.find(", c18 ")) + ", PRIMARY KEY (" + keys + "))",
      "CREATE TABLE big (c1 INT TEXT INDEX (" + keys + "))",
      "CREATE INDEX ix ON qvlog (" + keys + ")",
      "CREATE TABLE big (c1 CHAR(100) DEFAULT '" + sixty + "')",
      "CREATE TABLE big (c1 CHAR(100) MIN '" + sixty + "')",
      "ALTER TABLE qvlog REDEFINE name MAX '" + sixty + "'",
  };
  // The first text lists 1025 columns, so a failure message shows just its first 80 characters.
  for (std::size_t i = 0; i < std::size(texts); ++i) EXPECT_EQ(Run(texts[i]), cases[i].Error) << texts[i].substr(0, 80);
  EXPECT_FALSE(Exists("big"));
  // At the limits themselves the statement runs.
  EXPECT_EQ(Run("CREATE TABLE big (c1 CHAR(100) DEFAULT '" + std::string(50, 'x') + "', " +
                columns.substr(columns.find("c2 ")).substr(0, columns.find(", c1024 ") - columns.find("c2 ")) +
                ", PRIMARY KEY (" + keys.substr(0, keys.find(", c17")) + "))"),
            "");
  // Reading the definitions back through a cursor shows what was stored, which a successful run
  // alone would not tell.
  auto cursor = Open("big", *directory);
  // c1 is written out with its DEFAULT, and c2 to c1023 are cut from the long list, since the cut
  // ends before ", c1024 ". Together that makes 1023 fields.
  EXPECT_EQ(cursor->FieldCount(), 1023);
  // The key list is cut before ", c17", which leaves c1 to c16 and fills the key array.
  EXPECT_EQ(cursor->GetIndexDefinition(0).KeyFieldCount, 16);
  // The full 50 characters come back, so an expression of exactly the permitted length is not
  // shortened.
  EXPECT_EQ(cursor->FieldDefinition(1).DefaultValue, std::string(50, 'x'));
}

// What a definition stores, without what a cursor adds in memory (origin, position) or a file adds (pages).
std::string Stored(const TFieldDefinition& f) {
  // Builds one line per field so that a failed comparison shows both definitions in full. Numbers
  // go through to_string because a small integer appended directly to a string would be added as a
  // character. Offset and physical size are included, so two tables match here when their record
  // layouts do as well as their declarations.
  return std::to_string(f.FieldNumber) + " " + f.FieldName + " " + f.Description + " " + std::to_string(f.FieldType) +
         "/" + std::to_string(f.SubType) + " " + std::to_string(f.Size) + "." + std::to_string(f.Decimals) + " " +
         std::to_string(f.PhysicalSize) + "." + std::to_string(f.PhysicalDecimals) + " @" + std::to_string(f.Offset) +
         (f.Required ? " required" : "") + " case=" + std::to_string(f.CharCase) + " min=" + f.MinValue +
         " max=" + f.MaxValue + " default=" + f.DefaultValue;
}

std::string Stored(const TIndexDefinition& i) {
  // The index's own flags come first, then its key fields by number, so column order within the
  // key counts in the comparison.
  std::string text = i.Name + " size=" + std::to_string(i.KeySize) + " desc=" + std::to_string(i.Descending) +
                     " nocase=" + std::to_string(i.CaseInsensitive) + " unique=" + std::to_string(i.Unique) +
                     " compress=" + std::to_string(i.Compression) + " keys";
  // A key field is ordered descending by the index's flag or its own.
  for (std::size_t k = 0; k < kMaxKeyFields; ++k)
    text += " " + std::to_string(i.KeyFields[k]) + (k < i.KeyFieldCount && (i.Descending | i.FieldDescending[k]) ? "d" : "");
  return text;
}

// The application's tables written in SQL get the fields and primary indexes of the fixture's.
TEST_F(SqlDefinition, TheApplicationTablesCreatedBySqlMatchTheFixture) {
  // The scripts run in the memory directory because the folder already holds the fixture's tables
  // under the same names; that way both versions exist side by side.
  const char* script[] = {
      "CREATE TABLE qvlog (\"DATE\" TIMESTAMP NOT NULL, \"NAME\" CHAR(20), \"NUMBER\" CHAR(15), RINGS WORD, "
      "CALL_PARAMS WORD DEFAULT '0', DESC PRIMARY KEY (\"DATE\") DESCRIPTION QVLOG)",
      "CREATE TABLE qvnames (RECORD_NUM AUTOINC NOT NULL, NAME CHAR(20) NOT NULL, PRIORITY CHAR(1) NOT NULL "
      "DEFAULT 'N' CHARCASE UPPER, SOUND_FILE CHAR(250), LAUNCH_FILE CHAR(250), PICTURE_FILE CHAR(250), "
      "PLAYBACK_FILE CHAR(250), PRIMARY KEY (RECORD_NUM) COMPRESS DUPBYTE DESCRIPTION QVNames)",
      "CREATE TABLE qvnumbers (RECORD_NUM INTEGER NOT NULL, PHONE_NUM CHAR(15) NOT NULL, LOCATION CHAR(10), "
      "PRIMARY KEY (PHONE_NUM) DESCRIPTION QVNumbers)"};
  // ASSERT ends the test here, since the cursors below cannot open a table that failed to be
  // created.
  for (const char* sql : script) ASSERT_EQ(Run(sql, memory), "") << sql;
  for (const char* table : {"qvlog", "qvnames", "qvnumbers"}) {
    auto fixture = Open(table, *directory);
    auto created = Open(table, *memory);
    // Equal counts are required before the loop, because n runs to the fixture's count and is used
    // on both cursors.
    ASSERT_EQ(created->FieldCount(), fixture->FieldCount()) << table;
    // Field numbers start at 1, whereas the index slot read after the loop is 0, the primary
    // index.
    for (std::uint16_t n = 1; n <= fixture->FieldCount(); ++n)
      EXPECT_EQ(Stored(created->FieldDefinition(n)), Stored(fixture->FieldDefinition(n))) << table << " field " << n;
    EXPECT_EQ(Stored(created->GetIndexDefinition(0)), Stored(fixture->GetIndexDefinition(0))) << table;
    EXPECT_EQ(created->GetDescription(), fixture->GetDescription()) << table;
  }
}

// CREATE TABLE and DROP TABLE in a folder and in "Memory": IF [NOT] EXISTS, the engine's own errors passing
// through, and the files going with DROP.
TEST_F(SqlDefinition, TablesAreCreatedAndDroppedInAFolderAndInMemory) {
  // Both directories get the same statements and have to give the same codes, so the folder and
  // the in-memory table are held to one behaviour. The trace names the directory in a failure
  // message.
  for (TDataDirectory* on : {directory, memory}) {
    SCOPED_TRACE(on == memory ? "Memory" : "folder");
    EXPECT_EQ(Run("CREATE TABLE t (a INTEGER, b CHAR(5), PRIMARY KEY (a))", on), "");
    EXPECT_TRUE(Exists("t", on));
    // The statement declares one CHAR column while t has two columns. It succeeds without touching
    // the table, and the field count of 2 on the next line proves that the first definition is
    // still in place.
    EXPECT_EQ(Run("CREATE TABLE IF NOT EXISTS t (x CHAR(9))", on), "");
    EXPECT_EQ(Open("t", *on)->FieldCount(), 2);
    // Without IF NOT EXISTS the same text fails with the code for a table that is already present.
    EXPECT_EQ(Run("CREATE TABLE t (x CHAR(9))", on), "E13060 ");
    // The cursor opened above was a temporary that ended with its own line, so nothing of this
    // test holds t open when it is dropped.
    EXPECT_EQ(Run("DROP TABLE t", on), "");
    EXPECT_FALSE(Exists("t", on));
    EXPECT_EQ(Run("DROP TABLE IF EXISTS t", on), "");
    // The table is gone by now, so the plain DROP reports it as missing, while the IF EXISTS form
    // before it passed in the same state.
    EXPECT_EQ(Run("DROP TABLE t", on), "E11010 ");
  }
  // Looks at the disk itself instead of asking the engine, so a data or index file left behind
  // would be noticed even if the engine no longer listed the table.
  EXPECT_FALSE(std::filesystem::exists(FolderPath() + "/t.DAT"));
  EXPECT_FALSE(std::filesystem::exists(FolderPath() + "/t.IDX"));
  // MEMORY names the in-memory table from a folder's statement.
  EXPECT_EQ(Run("CREATE TABLE MEMORY m (a INT)"), "");
  // The pair of checks tells that the table went to memory and that no table of that name appeared
  // in the folder on which the statement ran.
  EXPECT_TRUE(Exists("m", memory));
  EXPECT_FALSE(Exists("m"));
}

// Deleting an encrypted table needs its password: the statement's password callback is asked for it.
TEST_F(SqlDefinition, DroppingAnEncryptedTableAsksForItsPassword) {
  ASSERT_EQ(Run("CREATE TABLE secret (a INT ENCRYPTED WITH pw)"), "");
  // Empties the session's passwords, so the DROP below cannot rely on one known from creating the
  // table.
  session->DeleteAllPasswords();
  // Run sets no password callback, so the drop fails, and the next line confirms that the refused
  // drop left the table in place.
  EXPECT_EQ(Run("DROP TABLE secret"), "E10498 ");
  EXPECT_TRUE(Exists("secret"));
  auto statement = Statement();
  int asked = 0;
  // The callback receives a single integer as its data, so the session and the counter travel in
  // this struct, whose address is passed as that integer. It lives on the stack until the test
  // ends and therefore covers the later Prepare and Execute.
  struct TAsk {
    TDataSession* Session;
    int* Asked;
  } ask{session, &asked};
  // The lambda captures nothing and works through data alone. It adds the password to the session
  // before it returns true, so the password is available when the drop goes on.
  statement->SetPasswordCallback(reinterpret_cast<std::uintptr_t>(&ask), [](std::uintptr_t data, TQueryStatement&) {
    auto& a = *reinterpret_cast<TAsk*>(data);
    ++*a.Asked;
    a.Session->AddPassword("pw");
    return true;
  });
  statement->PrepareStatement("DROP TABLE secret");
  EXPECT_EQ(ErrorOf([&] { Execute(*statement); }), "");
  // One question has to be enough: a second call would mean that the password added by the first
  // was not picked up.
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(Exists("secret"));
}

// Errors that only the definitions show: key columns that name no column, and structure errors of the engine.
TEST_F(SqlDefinition, DefinitionErrorsRaiseBeforeTheTableIsCreated) {
  // These texts are well formed and fail when their names and values are resolved. The third asks
  // for qvlog with IF NOT EXISTS although qvlog exists, and still raises the error, so key columns
  // are resolved before the existence of the table can end the statement quietly. An index name of
  // '' in a message is the primary index.
  const ErrorCase cases[] = {
      {"CREATE TABLE t (a INT, PRIMARY KEY (b))", "E11949 Invalid field name 'b' specified for index ''"},
      {"CREATE TABLE t (a CHAR(5) TEXT INDEX (x))", "E11949 Invalid field name 'x' specified for text index"},
      {"CREATE TABLE IF NOT EXISTS qvlog (a INT, PRIMARY KEY (b))",
       "E11949 Invalid field name 'b' specified for index ''"},
      // Names keep the format's 30 characters; two that agree in them clash.
      {"CREATE TABLE t (abcdefghijabcdefghijabcdefghij1 INT, abcdefghijabcdefghijabcdefghij2 INT)", "E10038 "},
      {"CREATE TABLE t (a INT DEFAULT 'x')", "E10006 "},
  };
  // Compares as many characters as the expected text has. The full E11949 messages are matched up
  // to their end, while E10038 and E10006 are matched by code, whatever text follows.
  for (const ErrorCase& c : cases) EXPECT_EQ(Run(c.Sql).substr(0, std::string(c.Error).size()), c.Error) << c.Sql;
  EXPECT_FALSE(Exists("t"));
}

// The options are given out of their natural order on purpose of coverage: the minor version
// precedes the major one, and the stop words come as an expression of two strings. Each value is
// then read back from the stored table.
TEST_F(SqlDefinition, TheTextIndexAndTheTableOptionsAreStored) {
  ASSERT_EQ(Run("CREATE TABLE t (a CHAR(40), b MEMO, c INT TEXT INDEX (a, b) STOP WORDS 'the a' + ' an' "
                "SPACE CHARS ' -' INCLUDE CHARS 'abc' DESCRIPTION 'My table' BLOB BLOCK SIZE 1024 "
                "USER MINOR VERSION 2 USER MAJOR VERSION 3)"),
            "");
  auto cursor = Open("t", *directory);
  // The text index occupies a slot of its own in the index definitions and stores its columns as
  // field numbers: a is 1 and b is 2, while c, field 3, is not part of it.
  const TIndexDefinition text = cursor->GetIndexDefinition(kTextSlot);
  EXPECT_EQ(text.KeyFieldCount, 2);
  EXPECT_EQ(text.KeyFields[0], 1);
  EXPECT_EQ(text.KeyFields[1], 2);
  // This is a reference obtained from the cursor, so the cursor has to stay alive while the words
  // are read.
  const TLanguageStringList& words = cursor->GetTextStopWords();
  // 'the a' + ' an' is joined to "the a an" and split into three words, which come back sorted as
  // a, an, the. The count is asserted first so that the indexed reads below stay in range.
  ASSERT_EQ(words.Count(), 3);
  EXPECT_EQ(words.Strings(0), "a");
  EXPECT_EQ(words.Strings(1), "an");
  EXPECT_EQ(words.Strings(2), "the");
  // Space characters are kept as a set, so their order in the SQL text plays no part; ' -' stands
  // for the space and the hyphen.
  TCharSet space;
  space.set(' ').set('-');
  EXPECT_EQ(cursor->GetTextSpaceChars(), space);
  EXPECT_EQ(cursor->GetTextIncludeChars(), StringToCharSet("abc"));
  EXPECT_EQ(cursor->GetDescription(), "My table");
  TDataHeader header;
  cursor->GetDataHeader(header);
  EXPECT_EQ(header.UserMajorVersion(), 3);
  EXPECT_EQ(header.UserMinorVersion(), 2);
  EXPECT_EQ(header.BlobBlockSize(), 1024);
}

TEST_F(SqlDefinition, CharCaseAndDefaultReachTheFieldDefinitions) {
  ASSERT_EQ(Run("CREATE TABLE t (a CHAR(5) CHARCASE UPPER, b INT NOT NULL DEFAULT '7' MIN '1' MAX '9')"), "");
  auto cursor = Open("t", *directory);
  // The number 2 is what UPPER parses to, the same value that the model dump prints as charcase=2.
  EXPECT_EQ(cursor->FieldDefinition(1).CharCase, 2);
  // DEFAULT, MIN and MAX are stored as the text between the quotes, even for an integer column.
  EXPECT_EQ(cursor->FieldDefinition(2).DefaultValue, "7");
  EXPECT_EQ(cursor->FieldDefinition(2).MinValue, "1");
  EXPECT_EQ(cursor->FieldDefinition(2).MaxValue, "9");
  EXPECT_TRUE(cursor->FieldDefinition(2).Required);
  // The record is a plain buffer of the table's record size. It is never posted, so the test
  // exercises the field conversion without adding a row.
  std::vector<std::uint8_t> record(cursor->RecordSize());
  const std::string text = "abc";
  // The length is size() + 1 so that the terminating zero goes in with the three letters.
  cursor->PutField(1, record, std::span(reinterpret_cast<const std::uint8_t*>(text.c_str()), text.size() + 1), true,
                   false);
  // 251 bytes hold the longest CHAR value, 250 characters, and its terminating zero.
  std::vector<std::uint8_t> value(251);
  bool isNull = false;
  cursor->GetField(1, record, value, isNull);
  // The lower-case text comes back as ABC, so CHARCASE UPPER takes effect in the field calls
  // themselves.
  EXPECT_STREQ(reinterpret_cast<const char*>(value.data()), "ABC");
}

// CREATE INDEX adds a secondary index with the statement's attributes, DROP INDEX deletes one by name, PRIMARY
// meaning the primary index; IF [NOT] EXISTS makes a present or missing index no error.
TEST_F(SqlDefinition, IndexesAreAddedAndDeleted) {
  // Opens a new cursor on each call, so the names reflect the table as it is at that moment, and
  // closes it on return. The brackets keep an empty name visible: the unnamed primary index would
  // appear as "[]".
  const auto indexNames = [&](const std::string& table) {
    auto cursor = Open(table, *directory);
    std::string names;
    for (std::uint8_t slot : cursor->IndexSlots()) names += "[" + cursor->GetIndexDefinition(slot).Name + "]";
    return names;
  };
  EXPECT_EQ(Run("CREATE UNIQUE DESC NOCASE INDEX IDX_CALL ON qvlog (name, rings) COMPRESS FULL"), "");
  {
    // The enclosing block ends this cursor before the statements below change the indexes of the
    // same table.
    auto cursor = Open("qvlog", *directory);
    const std::vector<std::uint8_t> slots = cursor->IndexSlots();
    ASSERT_EQ(slots.size(), 3u);
    // NAME is field 2 and RINGS is field 4 of qvlog. Both carry "d" from the index-wide DESC, and
    // compress=3 is FULL.
    EXPECT_EQ(Stored(cursor->GetIndexDefinition(slots.back())),
              "IDX_CALL size=25 desc=1 nocase=1 unique=1 compress=3 keys 2d 4d 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  }
  // These run in order against one table, and each result depends on those before it. IDX_CALL
  // exists at first, so IF NOT EXISTS passes and the plain CREATE fails; it is then dropped under
  // a lower-case name, which shows that case does not matter. After that the plain DROP fails and
  // the IF EXISTS form passes. The primary index goes through the same steps, and the last entry
  // shows that a table without one can still be altered.
  const ErrorCase cases[] = {
      {"CREATE INDEX IF NOT EXISTS idx_call ON qvlog (rings)", ""},
      {"CREATE INDEX IDX_CALL ON qvlog (rings)", "E10027 "},
      {"CREATE INDEX ix ON qvlog (nothing)", "E11949 Invalid field name 'nothing' specified for index 'ix'"},
      {"CREATE INDEX ix ON missing (a)", "E11010 "},
      {"DROP INDEX qvlog.idx_call", ""},
      {"DROP INDEX qvlog.IDX_CALL", "E10022 "},
      {"DROP INDEX IF EXISTS qvlog.IDX_CALL", ""},
      {"DROP INDEX qvlog.Primary", ""},
      {"DROP INDEX IF EXISTS qvlog.PRIMARY", ""},
      {"DROP INDEX qvlog.PRIMARY", "E10022 "},
      {"ALTER TABLE qvlog ADD x INT", ""},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(Run(c.Sql), c.Error) << c.Sql;
  // Both dropped indexes are absent, and IDX_NUMBER, which no statement here names, has survived
  // the drops and the ALTER TABLE.
  EXPECT_EQ(indexNames("qvlog"), "[IDX_NUMBER]");
  // A new index is filled from the rows already there.
  ASSERT_EQ(Run("INSERT INTO qvnumbers VALUES (1, '555', NULL)"), "");
  // MEMORY directs the statement to the memory directory, which has no qvnumbers in this test; the
  // folder's table is not used in its place.
  ASSERT_EQ(Run("CREATE INDEX IDX_LOCATION ON MEMORY qvnumbers (location)"), "E11010 ");
  ASSERT_EQ(Run("CREATE INDEX IDX_LOCATION ON qvnumbers (location)"), "");
  auto cursor = Open("qvnumbers", *directory);
  // The count is taken with the new index selected. The row's location is NULL, so a NULL key has
  // its entry in the index as well.
  cursor->SetIndexName("IDX_LOCATION");
  EXPECT_EQ(cursor->GetRecordCount(), 1);
}

} // namespace
} // namespace novrix::testing
