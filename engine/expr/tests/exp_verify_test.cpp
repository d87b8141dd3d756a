/*
 * Runs parsed expressions through VerifyExpressionToken and checks the errors it raises and what
 * it leaves in the tree. Columns are bound through a fake table that counts its lookups; function
 * tables and sub-selects come from small fakes defined here. Trees are taken from a
 * ScopedTokenPool, which each test declares first so that it outlives them. The last test covers
 * the tree predicates, of which ContainsNots depends on the parent links set by verification.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/expr/exp_verify.h"
#include "engine/expr/tests/exp_fake_table.h"
#include "engine/expr/token_tree.h"

namespace novrix {
namespace {

using namespace testing_support;

// Columns are numbered from 1 in the order they are added, so n is 1 and s is 2; the binding test
// relies on this.
FakeTable SmallTable() {
  FakeTable table;
  table.Add("n", kFieldInteger, 4);
  table.Add("s", kFieldString, 11);
  table.Add("b", kFieldBoolean, 2);
  return table;
}

// Turns the outcome into a text that can be compared: the message of an engine error, or "no
// error". An exception of another type passes through and fails the test.
String VerifyError(TExpToken& tree, const TVerifyOptions& options, bool strings = true) {
  try {
    VerifyExpressionToken(options, tree, nullptr, strings);
  } catch (const ENOVRIXEngineError& error) {
    return error.TextContext();
  }
  return "no error";
}

// A failed verification leaves a whole tree: freeing it returns every token, the boolean rewrites' included, so a
// second round takes and returns exactly as many.
TEST(ExpressionVerification, FailedVerificationLeavesATreeTheCallerFrees) {
  for (const char* text :
       {"b AND n = 'x'", "NOT b OR x = 1", "IF(b, 1, 'a') = 1 AND b", "b AND TRIM(BOTH s FROM s) = 'a'"}) {
    ScopedTokenPool pool;
    FakeTable table = SmallTable();
    std::size_t afterRound[2] = {};
    for (std::size_t& free : afterRound) {
      TExpTree tree = Parse(text);
      EXPECT_NE(VerifyError(*tree, FilterOptions(&table)), "no error") << text;
      tree.reset();
      // Read only after the tree is gone, so that the tokens it gave back are counted.
      free = pool.FreeCount();
    }
    EXPECT_EQ(afterRound[0], afterRound[1]) << text;
  }
}

// A long quoted text is shortened, so that the message keeps what follows it within its 255 characters.
TEST(ExpressionVerification, LongQuotedTextsAreShortenedBeforeTheMessageEnds) {
  ScopedTokenPool pool;
  FakeTable table = SmallTable();
  // With all 240 characters the name alone would carry the message past 255, as 21 characters
  // stand before it. Only 40 are kept, followed by three dots.
  TExpTree tree = Parse("[" + std::string(240, 'x') + "] = 1");
  const String message = VerifyError(*tree, FilterOptions(&table));
  EXPECT_LE(message.size(), 255u);
  EXPECT_TRUE(message.starts_with("Invalid column name '" + std::string(40, 'x') + "...' or table correlation name"))
      << message;
  EXPECT_TRUE(message.ends_with(" specified in filter expression")) << message;
}

TEST(ExpressionVerification, ColumnsBindThroughTheCallback) {
  ScopedTokenPool pool;
  FakeTable table = SmallTable();
  TExpTree tree = Verified("s = 'abc' AND n = 1", table);
  // The root is the AND: s is on the left of its left comparison and n on the left of its right
  // one.
  EXPECT_EQ(tree->LeftOperand->LeftOperand->FieldNumber, 2);
  EXPECT_EQ(tree->RightOperand->LeftOperand->FieldNumber, 1);
  EXPECT_EQ(tree->LeftOperand->LeftOperand->Parent, tree->LeftOperand);
  // 'abc' names no column: it was asked for and stays a constant.
  EXPECT_EQ(table.Lookups(), 3);
  EXPECT_EQ(tree->LeftOperand->RightOperand->NodeClass, TExpNodeClass::enCONST);
  EXPECT_TRUE(tree->LeftOperand->RightOperand->FieldName.empty());
  // "*" is never looked up.
  TExpTree all = Parse("COUNT(*)", ParseOption(TParseModifiers::pmAllowAggregates) |
                                      ParseOption(TParseModifiers::pmAllowAllFields));
  VerifyExpressionToken(FilterOptions(&table), *all, nullptr, true);
  EXPECT_EQ(table.Lookups(), 3);
}

// Plays both roles: it records each requested name and returns itself as the source, so a test can
// tell that a token's SourceTable came from this owner.
class CountingOwner final : public TExpressionOwner, public TExpressionSource {
public:
  TExpressionSource* AddFunctionTable(std::string_view name) override {
    names.emplace_back(name);
    return this;
  }
  bool TextSearch(std::uint16_t, std::string_view, std::string_view) override { return false; }
  std::int32_t TextOccurs(std::uint16_t, std::string_view, std::string_view) override { return 0; }
  std::int32_t GetLastRecordID() override { return 5; }
  std::vector<std::string> names;
};

TEST(ExpressionVerification, LastAutoIncMakesASourceTableOnlyInsideAQuery) {
  ScopedTokenPool pool;
  CountingOwner owner;
  TExpTree inFilter = Parse("LASTAUTOINC('orders')");
  // These options get no owner here, so the function verifies but its SourceTable stays null.
  VerifyExpressionToken(FilterOptions(nullptr), *inFilter, nullptr, false);
  EXPECT_EQ(inFilter->SourceTable, nullptr);
  TVerifyOptions query = FilterOptions(nullptr);
  query.Owner = &owner;
  TExpTree inQuery = Parse("IDENT_CURRENT('orders')");
  VerifyExpressionToken(query, *inQuery, nullptr, false);
  EXPECT_EQ(inQuery->SourceTable, static_cast<TExpressionSource*>(&owner));
  // One request in all, with the name stripped of its quotes; the filter above asked for nothing.
  EXPECT_EQ(owner.names, std::vector<std::string>{"orders"});
}

class FakeSubSelect final : public TExpressionSubSelect {
public:
  FakeSubSelect(std::size_t columns, bool found) : columns_(columns), found_(found) {}
  std::size_t GetResultColumnCount() const override { return columns_; }
  // Types the token as a four-byte integer whatever it returns; the result alone says whether the
  // column was found.
  bool VerifySubSelectFieldData(TExpToken& token) override {
    token.DataType = kFieldInteger;
    token.DataSize = 4;
    return found_;
  }
  void BuildSubSelectFilter(TExpToken&) override {}
  std::int32_t GetRecordCount() override { return 0; }

private:
  std::size_t columns_;
  bool found_;
};

TEST(ExpressionVerification, SubSelectsHaveOneResultColumn) {
  ScopedTokenPool pool;
  FakeTable table = SmallTable();
  struct Case {
    std::size_t Columns;
    bool Found;
    const char* Message;
  };
  for (const Case& c : {Case{2, true, "More than 1 column for sub-select  specified in filter expression"},
                        Case{1, false, "Invalid column name '' or table correlation name '' specified in filter expression"},
                        Case{1, true, "no error"}}) {
    // Declared before the tree that points to it, and so destroyed after it.
    FakeSubSelect query(c.Columns, c.Found);
    TExpTree tree = Parse("n = 1");
    TExpTree in = GetNewExpTokenInstance();
    // The IN node is put together by hand: its first argument is the column n taken from a parsed
    // comparison, its second a tuple that carries the sub-select.
    in->NodeClass = TExpNodeClass::enEXTBINARY;
    in->Operator = TExpOperator::eoSUBIN;
    in->Arguments.push_back(tree->LeftOperand);
    // The column now belongs to the IN node. Clearing the old link keeps it from being freed with
    // both trees.
    tree->LeftOperand = nullptr;
    TExpTree tuple = GetNewExpTokenInstance();
    tuple->NodeClass = TExpNodeClass::enTUPLE;
    tuple->SubSelectQuery = &query;
    in->Arguments.push_back(tuple.release());
    EXPECT_EQ(VerifyError(*in, FilterOptions(&table)), c.Message);
  }
}

TEST(ExpressionVerification, TreePredicates) {
  ScopedTokenPool pool;
  const TParseOptions options = ParseOption(TParseModifiers::pmAllowExtPredicates) |
                                ParseOption(TParseModifiers::pmAllowAggregates);
  struct Case {
    const char* Text;
    bool Ors, Fields, Aggregates;
  };
  // ContainsOrs finds an OR at the top or below a NOT, but not one inside an AND, as the third row
  // shows. ContainsFields also looks into argument lists and below a unary minus.
  for (const Case& c : {Case{"a = 1 OR b = 2", true, true, false}, Case{"NOT (a = 1 OR b = 2)", true, true, false},
                        Case{"a = 1 AND (b = 2 OR c = 3)", false, true, false}, Case{"1 = 2", false, false, false},
                        Case{"UPPER('x') = 'X'", false, false, false}, Case{"SUM(a) > 1", false, true, true},
                        Case{"1 IN (2, a)", false, true, false}, Case{"-a < 1", false, true, false}}) {
    TExpTree tree = Parse(c.Text, options);
    EXPECT_EQ(ContainsOrs(tree.get()), c.Ors) << c.Text;
    EXPECT_EQ(ContainsFields(tree.get()), c.Fields) << c.Text;
    EXPECT_EQ(ContainsAggregates(tree.get()), c.Aggregates) << c.Text;
  }
  // A token under NOT, found by climbing the parents that verification sets.
  FakeTable table = SmallTable();
  TExpTree tree = Verified("NOT (n = 1 AND s = 'a') OR n = 2", table);
  // From the OR down through the NOT and the AND to n = 1, so the climb has to pass the AND before
  // it meets the NOT. The right operand, n = 2, climbs straight to the OR and finds none; null
  // gives false.
  const TExpToken* underNot = tree->LeftOperand->LeftOperand->LeftOperand;
  EXPECT_TRUE(ContainsNots(underNot));
  EXPECT_FALSE(ContainsNots(tree->RightOperand));
  EXPECT_FALSE(ContainsNots(nullptr));
}

} // namespace
} // namespace novrix
