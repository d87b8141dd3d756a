// BLOB values and word searches in SQL expressions: memo and BLOB columns of a source table read whole, TEXTSEARCH
// and TEXTOCCURS over a table's string and memo columns, a row that fails after a BLOB value was written, and the
// driver printing BLOB contents.
#include <string>

#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_values.h"
#include "engine/sql/parameter_set.h"
#include "tools/novrix-sql/tests/sql_fixture.h"

namespace novrix::testing {
namespace {

const std::string kLongMemo = "a memo longer than any string field: " + std::string(600, 'm');

class SqlBlob : public SqlFixture {
protected:
  void SetUp() override {
    SqlFixture::SetUp();
    CreateNotes();
    AddNote(1, "alpha beta", kLongMemo.c_str(), "\x01\x7F\xFF");
    AddNote(2, nullptr, "Gamma alpha, delta ALPHA alphabet", nullptr);
    AddNote(3, "gamma", nullptr, nullptr);
  }
  void TearDown() override {
    statement_.reset();
    SqlFixture::TearDown();
  }

  // Prepares `UPDATE notes SET n = <expression>` and evaluates the value over record `n` (physical order) of the
  // source table, read into its record buffer as the statement reads its rows.
  TExpResult ValueOver(const std::string& expression, int n) {
    statement_ = Statement();
    statement_->PrepareStatement("UPDATE notes SET n = " + expression);
    TDataQuery& query = *statement_->MasterQuery();
    TSourceTable& table = *query.GetMasterSourceTable();
    TDataCursor& cursor = *table.Cursor();
    cursor.SetToBegin();
    for (int i = 0; i < n; ++i) EXPECT_EQ(cursor.GetNextRecord(table.RecordBuffer()), 0);
    const TEvaluateContext context{table.RecordBuffer(), &query, query.LanguageID, query.SortID};
    return EvaluateExpressionToken(*query.UpdateValues.front().Value, context);
  }

  TSourceTable& Notes() const { return *statement_->MasterQuery()->GetMasterSourceTable(); }

private:
  std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(SqlBlob, MemoAndBlobColumnsAreReadWholeAndTheRowKeepsItsReferences) {
  const TExpResult memo = ValueOver("m", 1);
  const std::vector<std::uint8_t> row(Notes().RecordBuffer().begin(), Notes().RecordBuffer().end());
  EXPECT_FALSE(memo->IsNull);
  EXPECT_EQ(memo->DataSize, kLongMemo.size() + 1);
  EXPECT_EQ(GetTextValue(*memo), kLongMemo);

  const TExpResult blob = ValueOver("b", 1);
  const auto bytes = blob->Value();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), (std::vector<std::uint8_t>{0x01, 0x7F, 0xFF}));
  EXPECT_TRUE(std::equal(row.begin(), row.end(), Notes().RecordBuffer().begin()));
  EXPECT_EQ(Notes().Cursor()->OpenBlobCount(), 0u);

  EXPECT_TRUE(ValueOver("m", 3)->IsNull);
  EXPECT_TRUE(ValueOver("b", 2)->IsNull);
  // Text operators take the memo's whole text.
  EXPECT_EQ(GetTextValue(*ValueOver("m + '!'", 2)), "Gamma alpha, delta ALPHA alphabet!");
}

TEST_F(SqlBlob, TextSearchAndTextOccursLookForWordsOfAStringOrMemoColumn) {
  struct Case {
    const char* Expression;
    int Row;
    std::int64_t Expected;
  };
  const Case cases[] = {
      {"TEXTSEARCH('alpha' IN s)", 1, 1},
      {"TEXTSEARCH('beta alpha' IN s)", 1, 1},
      {"TEXTSEARCH('alpha gamma' IN s)", 1, 0},
      {"TEXTSEARCH('delta gamma' IN m)", 2, 1},
      {"TEXTSEARCH('alph*' IN m)", 2, 1},
      {"TEXTSEARCH('mm' IN m)", 1, 0},
      {"TEXTSEARCH('alpha' IN s)", 2, 0}, // a null column has no words
      {"TEXTSEARCH('alpha' IN m)", 3, 0},
      {"TEXTOCCURS('alpha' IN m)", 2, 2}, // case ignored; "alphabet" is another word
      {"TEXTOCCURS('alph*' IN m)", 2, 3},
      {"TEXTOCCURS('alpha delta' IN m)", 2, 3},
      {"TEXTOCCURS('gamma' IN s)", 3, 1},
      {"TEXTOCCURS('gamma' IN m)", 1, 0},
  };
  for (const Case& c : cases) {
    const TExpResult value = ValueOver(c.Expression, c.Row);
    EXPECT_EQ(GetIntegerValue(*value), c.Expected) << c.Expression << " row " << c.Row;
  }
}

// The row fails at its second value, after the memo was written into an open value of the record. Needs the
// cursor's InitRecord.
TEST_F(SqlBlob, ARowThatFailsLeavesNoBlobValueOpen) {
  auto statement = Statement();
  statement->PrepareStatement("INSERT INTO notes (m, n) VALUES (?, ?)");
  TParameterSet set;
  String error;
  ASSERT_TRUE(AddDriverParameter("memo:" + kLongMemo, set, error));
  ASSERT_TRUE(AddDriverParameter("str:not a number", set, error));
  EXPECT_EQ(ErrorOf([&] {
              TDataCursor* cursor = nullptr;
              statement->ExecuteStatement(cursor, set.Count(), set.Definitions(), set.Buffer(), false);
            }),
            "E11949 Type mismatch between column N and constant value ? in INSERT statement");
  EXPECT_EQ(statement->MasterQuery()->GetMasterSourceTable()->Cursor()->OpenBlobCount(), 0u);
}

// REPLACE and concatenation can make a memo many times longer than its text: a result past the session's BLOB
// memory limit is refused with the out-of-memory error before it is built, in a select list as in an UPDATE, and
// the stored memo stays as it was.
TEST_F(SqlBlob, AMemoResultPastTheSessionsBlobMemoryIsRefused) {
  session->MaxBlobMemorySize = 4000; // the long memo is 638 bytes, 600 of them 'm'
  const char* const grow = "REPLACE('m' WITH '0123456789' IN M)";
  const std::string refused = "E11016 Result of REPLACE function exceeds the memory limit of BLOB values";
  const char* const seven = "M || M || M || M || M || M || M"; // 4466 bytes
  const std::string refusedJoin = "E11016 Result of concatenation exceeds the memory limit of BLOB values";
  struct Case {
    std::string Sql;
    std::string Error;
  };
  const Case cases[] = {
      {std::string("SELECT LENGTH(") + grow + ") FROM notes", refused},
      {std::string("UPDATE notes SET M = ") + grow, refused},
      {"SELECT LENGTH(REPLACE('m' WITH '012345' IN M)) FROM notes", ""}, // 3638 bytes: within the limit
      {std::string("SELECT LENGTH(") + seven + ") FROM notes", refusedJoin},
      {std::string("UPDATE notes SET M = ") + seven, refusedJoin},
      {"SELECT LENGTH(M || M || M || M || M || M) FROM notes", ""}, // 3828 bytes
  };
  for (const Case& c : cases) {
    auto statement = Statement();
    statement->PrepareStatement(c.Sql);
    EXPECT_EQ(ErrorOf([&] { Execute(*statement); }), c.Error) << c.Sql;
  }
  EXPECT_EQ(GetTextValue(*ValueOver("m", 1)), kLongMemo);
}

TEST_F(SqlBlob, TheDriverPrintsBlobContentsInHex) {
  const auto hex = [](const std::string& text) {
    std::string digits = "x'";
    for (const unsigned char c : text) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02X", c);
      digits += pair;
    }
    return digits + "'";
  };
  EXPECT_EQ(PrintedTable("notes"), "cols N:i32 S:str(40) M:memo B:blob\n"
                                   "row 1 | 'alpha beta' | " + hex(kLongMemo) + " | x'017FFF'\n"
                                   "row 2 | NULL | " + hex("Gamma alpha, delta ALPHA alphabet") + " | NULL\n"
                                   "row 3 | 'gamma' | NULL | NULL\n"
                                   "ok TABLE 3\n");
}

} // namespace
} // namespace novrix::testing
