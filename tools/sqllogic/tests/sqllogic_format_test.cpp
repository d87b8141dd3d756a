// The record parser, the renderer, MD5 and the comparison, checked on hand-written records and, when the shared
// corpus is there, on its expected values with SQLite as the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/sqllogic/slt_peer.h"
#include "tools/sqllogic/slt_record.h"
#include "tools/sqllogic/slt_runner.h"
#include "tools/sqllogic/slt_translate.h"

namespace novrix::sqllogic {
namespace {

// Covers the record kinds in one text, along with a comment, continued SQL, stacked conditions and
// a blank line ending in CR LF. The comment and the blank lines produce no records, which leaves
// six.
TEST(SqlLogicFormat, ParsesEveryRecordKind) {
  const std::string text =
      "# a comment\n"
      "hash-threshold 8\n"
      "\n"
      "statement ok\n"
      "CREATE TABLE t1(a INTEGER,\n"
      "  b TEXT)\n"
      "\n"
      "skipif mysql\n"
      "onlyif novrix # trailing words are ignored\n"
      "statement error\n"
      "INSERT INTO nope VALUES(1)\n"
      "\n"
      "query IT rowsort label-7\n"
      "SELECT a, b\n"
      "FROM t1\n"
      "----\n"
      "1\n"
      "x\n"
      "\r\n"
      "query R valuesort\n"
      "SELECT 1.5\n"
      "\n"
      "halt\n";
  std::string error;
  const auto records = ParseRecords(text, error);
  ASSERT_TRUE(records) << error;
  ASSERT_EQ(records->size(), 6u);
  const auto& r = *records;
  EXPECT_EQ(r[0].Kind, TRecordKind::HashThreshold);
  EXPECT_EQ(r[0].Threshold, 8);
  EXPECT_EQ(r[1].Kind, TRecordKind::StatementOk);
  EXPECT_EQ(r[1].Sql, "CREATE TABLE t1(a INTEGER,\n  b TEXT)");
  EXPECT_EQ(r[1].Line, 4);
  EXPECT_EQ(r[2].Kind, TRecordKind::StatementError);
  EXPECT_EQ(r[2].Line, 8);
  ASSERT_EQ(r[2].Conditions.size(), 2u);
  EXPECT_TRUE(AppliesTo(r[2], "novrix"));
  EXPECT_FALSE(AppliesTo(r[2], "sqlite")); // onlyif novrix
  // Both conditions rule mysql out: skipif names it and onlyif names another engine.
  EXPECT_FALSE(AppliesTo(r[2], "mysql"));
  EXPECT_EQ(r[3].Kind, TRecordKind::Query);
  EXPECT_EQ(r[3].Types, "IT");
  EXPECT_EQ(r[3].Sort, TSortMode::RowSort);
  EXPECT_EQ(r[3].Label, "label-7");
  EXPECT_EQ(r[3].Sql, "SELECT a, b\nFROM t1");
  EXPECT_EQ(r[3].Expected, (std::vector<std::string>{"1", "x"}));
  EXPECT_EQ(r[4].Sort, TSortMode::ValueSort);
  // A query without a `----` line is accepted and expects no values.
  EXPECT_TRUE(r[4].Expected.empty());
  EXPECT_EQ(r[5].Kind, TRecordKind::Halt);
}

TEST(SqlLogicFormat, RefusesMalformedRecordsNamingTheLine) {
  const struct {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"statement maybe\nSELECT 1\n", "line 1: unknown record 'statement'"},
      {"\nquery IX\nSELECT 1\n", "line 2: column types must be I, R or T"},
      {"query I upsidedown\nSELECT 1\n", "line 1: unknown sort mode 'upsidedown'"},
      {"statement ok\n\nSELECT 1\n", "line 1: the record has no SQL"},
      {"skipif\nstatement ok\nSELECT 1\n", "line 1: skipif needs an engine name"},
      {"onlyif sqlite\n", "line 2: a condition must be followed by its record"},
      {"hash-threshold many\n", "line 1: unknown record 'hash-threshold'"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseRecords(c.Text, error)) << c.Text;
    EXPECT_EQ(error, c.Error) << c.Text;
  }
}

TEST(SqlLogicFormat, RendersValuesByColumnType) {
  const struct {
    TValue Value;
    char Type;
    const char* Text;
  } cases[] = {
      {std::monostate(), 'I', "NULL"},  {std::monostate(), 'T', "NULL"},   {std::int64_t{-42}, 'I', "-42"},
      {2.99, 'I', "2"},                 {-2.99, 'I', "-2"},                {std::string("17abc"), 'I', "17"},
      {std::int64_t{7}, 'R', "7.000"},  {3.5, 'R', "3.500"},              {2.0 / 3.0, 'R', "0.667"},
      {std::string(""), 'T', "(empty)"}, {std::string("a\tb\xe9"), 'T', "a@b@"}, {std::int64_t{5}, 'T', "5"},
      {1.0, 'T', "1.0"},                {0.25, 'T', "0.25"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderValue(c.Value, c.Type), c.Text) << c.Text;
}

TEST(SqlLogicFormat, SortsOnTheRenderedText) {
  // Two rows share the value 10, so the row sort has to go on to the second column to order them.
  const std::vector<std::vector<TValue>> rows = {
      {std::int64_t{10}, std::string("b")}, {std::int64_t{9}, std::string("a")}, {std::int64_t{10}, std::string("a")}};
  EXPECT_EQ(RenderResult(rows, "IT", TSortMode::NoSort), (std::vector<std::string>{"10", "b", "9", "a", "10", "a"}));
  // "10" sorts before "9": the format sorts text, not numbers.
  EXPECT_EQ(RenderResult(rows, "IT", TSortMode::RowSort), (std::vector<std::string>{"10", "a", "10", "b", "9", "a"}));
  // A value sort takes the rows apart: the six values are sorted as one list, so the result no
  // longer shows which number belonged to which letter.
  EXPECT_EQ(RenderResult(rows, "IT", TSortMode::ValueSort),
            (std::vector<std::string>{"10", "10", "9", "a", "a", "b"}));
}

// The lengths sit around MD5's block of 64 bytes. Padding needs at least one marker byte and eight
// length bytes: 55 + 9 = 64 just fits, 56 + 9 = 65 spills into another block. 64 bytes fill a
// block and leave the padding a block of its own; 1000 bytes are 15 full blocks and 40 bytes over.
TEST(SqlLogicFormat, Md5MatchesKnownDigestsAcrossBlockBoundaries) {
  const struct {
    std::string Bytes;
    const char* Digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"}, // padding fits the block
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"}, // padding needs a second block
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
      {std::string(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.Bytes), c.Digest) << c.Bytes.size();
  // HashValues gets text that is already rendered, so NULL and the empty string go in as `NULL`
  // and `(empty)`.
  EXPECT_EQ(HashValues({"1", "NULL", "(empty)", "2.500", "x@y"}), "e4ea3519f90aa9c0bda32039b62b046d");
}

// The four values are two rows of two columns. The expected lines may hold one value each, one row
// each with blanks between the values, or a single line with the count and the hash. The number of
// lines helps to tell the forms apart: four lines are values, two lines are rows. With the hash
// form the count is checked first, so a right hash with a count of 5 still reports the count.
TEST(SqlLogicFormat, ComparesEachExpectedForm) {
  const std::vector<std::string> values = {"1", "a b", "2", "c"};
  const struct {
    std::vector<std::string> Expected;
    const char* Difference;
  } cases[] = {
      {{"1", "a b", "2", "c"}, ""},
      {{"1 a b", "2 c"}, ""},
      {{"4 values hashing to " + HashValues(values)}, ""},
      {{"1", "a b", "2", "d"}, "value 4: expected 'd', got 'c'"},
      {{"1 a b", "2 d"}, "row 2: expected '2 d', got '2 c'"},
      {{"5 values hashing to " + HashValues(values)}, "expected 5 values, got 4"},
      {{"4 values hashing to 00000000000000000000000000000000"},
       "expected hash 00000000000000000000000000000000, got 66e903aaffb21a46626f51dc42691756"},
      {{"1", "a b"}, "row 1: expected '1', got '1 a b'"}, // two lines of two columns: read as rows
      {{"1", "a b", "2"}, "expected 3 values, got 4; first extra value 'c'"},
      {{"1", "a c", "2"}, "expected 3 values, got 4; value 2 expected 'a c', got 'a b'"},
      {{}, "expected 0 values, got 4; first extra value '1'"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareResult(values, 2, c.Expected), c.Difference);
  // An empty result matches an empty expectation.
  EXPECT_EQ(CompareResult({}, 1, {}), "");
}

// The calls share `labels`, so their order matters: the last two records carry the label `same`,
// and the second is checked after the first has passed with the same rows.
TEST(SqlLogicFormat, QueryOutcomesAgainstTheRecord) {
  std::string error;
  const auto records = ParseRecords(
      "statement ok\nX\n\nstatement error\nX\n\nquery II rowsort same\nX\n----\n1\n2\n\nquery II rowsort same\nX\n----\n"
      "1\n2\n",
      error);
  ASSERT_TRUE(records) << error;
  // Lives across all calls below, as it must across the records of one script.
  std::map<std::string, std::string> labels;
  TOutcome failed;
  failed.Ok = false;
  failed.Error = "E11949 nope";
  TOutcome rows;
  rows.Columns = 2;
  rows.Rows = {{std::int64_t{1}, std::int64_t{2}}};
  // Changes just the column count; the row still has two values. The message about columns
  // therefore shows that the count is checked before the values.
  TOutcome wide = rows;
  wide.Columns = 3;
  const auto& r = *records;
  EXPECT_EQ(RecordDifference(r[0], TOutcome(), labels), "");
  EXPECT_EQ(RecordDifference(r[0], failed, labels), "statement failed: E11949 nope");
  EXPECT_EQ(RecordDifference(r[1], failed, labels), "");
  // An outcome left at its defaults counts as success, which a `statement error` record must
  // report.
  EXPECT_EQ(RecordDifference(r[1], TOutcome(), labels), "statement succeeded, an error was expected");
  EXPECT_EQ(RecordDifference(r[2], failed, labels), "query failed: E11949 nope");
  EXPECT_EQ(RecordDifference(r[2], wide, labels), "expected 2 columns, got 3");
  EXPECT_EQ(RecordDifference(r[2], rows, labels), "");
  EXPECT_EQ(RecordDifference(r[3], rows, labels), "");
}

// The expected texts fix the spacing as well: a rewritten definition has a blank between all
// tokens, so `varchar(5)` turns into `varchar ( 5 )`, while the inserted `VARCHAR(250)` is one
// token and stays closed. The unique index mixes a DESC column with a plain one and so gets no
// DESC in front. The SELECT and the INSERT hold the keywords inside strings and must come back
// byte for byte.
TEST(SqlLogicTranslate, FitsCorpusDefinitionsToTheDialect) {
  const struct {
    const char* From;
    const char* To;
  } cases[] = {
      {"CREATE TABLE tab0(pk INTEGER PRIMARY KEY, col0 INTEGER, col1 FLOAT, col2 TEXT)",
       "CREATE TABLE tab0 ( pk INTEGER , col0 INTEGER , col1 FLOAT , col2 VARCHAR(250) , PRIMARY KEY ( pk ) )"},
      {"create table t(a text, b varchar(5))", "create table t ( a VARCHAR(250) , b varchar ( 5 ) )"},
      {"CREATE INDEX idx ON tab1 (col0 DESC, col1 DESC)", "CREATE DESC INDEX idx ON tab1 ( col0 , col1 )"},
      {"CREATE UNIQUE INDEX idx ON tab1 (col0 DESC,col3)", "CREATE UNIQUE INDEX idx ON tab1 ( col0 , col3 )"},
      {"CREATE INDEX idx ON tab1 (col4 ASC)", "CREATE INDEX idx ON tab1 ( col4 )"},
      {"SELECT pk FROM tab0 WHERE col2 = 'TEXT'", "SELECT pk FROM tab0 WHERE col2 = 'TEXT'"},
      {"INSERT INTO t VALUES('a b', 'PRIMARY KEY')", "INSERT INTO t VALUES('a b', 'PRIMARY KEY')"},
      {"CREATE TABLE t(a INTEGER, b TEXT DEFAULT 'x y')",
       "CREATE TABLE t ( a INTEGER , b VARCHAR(250) DEFAULT 'x y' )"},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateDefinition(c.From), c.To) << c.From;
}

// The corpus's own expected values and hashes, reproduced with SQLite as the engine: the parser, the renderer, the
// sort modes and MD5 read the format as its authors wrote it.
TEST(SqlLogicFormat, ReproducesCorpusResultsWithSqlite) {
  const std::filesystem::path corpus = QV_SLT_CORPUS;
  for (const char* name : {"select1.test", "evidence/in1.test"}) {
    // Binary mode hands the parser the line endings as they are in the file.
    std::ifstream file(corpus / name, std::ios::binary);
    // The skip returns from the whole test, so a missing first file also leaves out the second.
    if (!file) GTEST_SKIP() << "no corpus at " << corpus;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::string error;
    const auto records = ParseRecords(text, error);
    ASSERT_TRUE(records) << error;
    // A new peer and new labels for each script keep tables and label hashes of one script out of
    // the next.
    TSqlitePeer sqlite;
    std::map<std::string, std::string> labels;
    int queries = 0;
    for (const TRecord& record : *records) {
      // Conditions are tested before the halt below, so a halt meant for another engine doesn't
      // end the script here.
      if (!AppliesTo(record, "sqlite") || record.Kind == TRecordKind::HashThreshold) continue;
      if (record.Kind == TRecordKind::Halt) break;
      // The comparison adds 1 for a query and 0 for a statement.
      queries += record.Kind == TRecordKind::Query;
      EXPECT_EQ(RecordDifference(record, sqlite.Run(record.Sql), labels), "") << name << ":" << record.Line;
    }
    // Without this lower bound the test would also pass if the parser returned hardly any queries.
    EXPECT_GT(queries, 100) << name;
  }
}

} // namespace
} // namespace novrix::sqllogic
