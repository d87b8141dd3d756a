/*
 * Checks the expression parser from its token reader up to whole trees, parameters and type
 * definitions. A test sets the text, steps to the first token with `NextToken` and only then
 * parses, either by hand or through the shared `Parse` helper. Tests that build tokens first
 * install a pool of their own and declare it before the trees, so the trees are gone before the
 * pool is. `RecordingStatement` takes the statement's part where parameters and sub-selects are
 * read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/expr/exp_context.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/tests/exp_test_support.h"
#include "engine/expr/token_tree.h"

namespace novrix {
namespace {

using testing_support::Parse;
using testing_support::ScopedTokenPool;
using enum TExpNodeClass;
using enum TExpOperator;
using enum TParseModifiers;

TEST(ExpressionLexer, EndOfTextRepeatsAndHasNoText) {
  TExpressionParser parser;
  parser.SetExpression("a");
  EXPECT_EQ(parser.NextToken(), 1);
  EXPECT_EQ(parser.GetCurPos(), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(parser.NextToken(), 0);
    EXPECT_EQ(parser.TokenAsString(), "");
    EXPECT_TRUE(parser.CheckToken('\0'));
  }
}

// Keywords and strings are compared without regard to case, but each kind of quoting reads
// differently: single and double quotes give a string, while brackets give a token that is neither
// the keyword nor a string, though it passes as symbol or string.
TEST(ExpressionLexer, KeywordsAreSymbolsOnly) {
  TExpressionParser parser;
  parser.SetExpression("select 'SELECT' [select] \"Select\"");
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenSymbol("SELECT"));
  parser.NextToken();
  EXPECT_FALSE(parser.CheckTokenSymbol("SELECT"));
  EXPECT_TRUE(parser.CheckTokenString("select"));
  EXPECT_TRUE(parser.TokenIsString());
  parser.NextToken();
  EXPECT_FALSE(parser.CheckTokenSymbol("SELECT"));
  EXPECT_FALSE(parser.CheckTokenString("SELECT"));
  EXPECT_TRUE(parser.TokenIsSymbolOrString());
  parser.NextToken();
  EXPECT_TRUE(parser.CheckTokenString("SELECT"));
  // The position is where the current token starts, counted from 0 and including its quote: the
  // double quote stands at index 25.
  EXPECT_EQ(parser.GetCurPos(), 25u);
}

// The text runs from the marked token up to the comma. The line break goes while the blank after
// it stays, giving "a + b"; the comment and the blanks around it, standing before the comma, are
// left out.
TEST(ExpressionLexer, ExpressionTextDropsLineBreaksAndKeepsBlanks) {
  TExpressionParser parser;
  parser.SetExpression("a +\r\n b /* c */ ,c");
  parser.NextToken();
  parser.MarkExpressionLiteral();
  while (!parser.CheckToken(',')) parser.NextToken();
  EXPECT_EQ(parser.ExpressionAsString(), "a + b");
}

TEST(ExpressionLexer, TextIsCopied) {
  std::string text = "abc";
  TExpressionParser parser;
  parser.SetExpression(text);
  text = "xyz";
  parser.NextToken();
  EXPECT_EQ(parser.TokenAsString(), "abc");
}

// Words keep the case they were typed in. Two-character comparisons come out with a blank between
// the characters whether or not one was typed, whereas both spellings of the concatenation
// operator come out closed up.
TEST(ExpressionParser, OperatorNodesKeepTheirTextAsWritten) {
  ScopedTokenPool pool;
  struct Case {
    const char* text;
    const char* tokenText;
  };
  const Case cases[] = {{"a < > b", "< >"},       {"a<>b", "< >"},
                        {"a <= b", "< ="},        {"a >= b", "> ="},
                        {"a || b", "||"},         {"a | | b", "||"},
                        {"a and b", "and"},       {"x not between 1 and 2", "not between"},
                        {"x Is Not Null", "Is Not Null"}, {"x NOT IN (1)", "NOT IN"},
                        {"upper(a)", "upper"},    {"sum(a)", "sum"}};
  for (const Case& c : cases) {
    TExpTree tree = Parse(c.text, ParseOption(pmAllowExtPredicates) | ParseOption(pmAllowAggregates));
    EXPECT_EQ(tree->TokenText, c.tokenText) << c.text;
  }
}

// Types as they stand before verification, when a column name has none yet. Arithmetic here
// follows its left operand: "1 + a" has the constant's 6, "a + 1" the unbound column's 0.
TEST(ExpressionParser, ProvisionalTypes) {
  ScopedTokenPool pool;
  struct Case {
    const char* text;
    std::uint8_t dataType;
  };
  const Case cases[] = {{"a = b", 4},     {"a OR b", 4},      {"NOT a", 4},          {"x LIKE 'a'", 4},
                        {"x IS NULL", 4}, {"1 + a", 6},       {"a + 1", 0},          {"2.5 * a", 7},
                        {"-5", 6},        {"'a' || b", 1},    {"ROUND(1.5)", 7},     {"LENGTH(s)", 6},
                        {"TEXTOCCURS('a' IN m)", 12}, {"CAST(a AS SMALLINT)", 5}, {"COALESCE(1)", 0}};
  for (const Case& c : cases) EXPECT_EQ(Parse(c.text)->DataType, c.dataType) << c.text;
  TExpTree round = Parse("ROUND(2.25 TO 1)");
  EXPECT_EQ(round->DataSize, 8u);
}

// IS NULL gets no operator of its own: it becomes an equality whose right operand is a constant
// with `IsNull` set and no type. Code that handles equality nodes therefore meets this form too.
TEST(ExpressionParser, IsNullComparesWithANullConstant) {
  ScopedTokenPool pool;
  TExpTree tree = Parse("x IS NULL");
  EXPECT_EQ(tree->NodeClass, enBINARY);
  EXPECT_EQ(tree->Operator, eoEQ);
  ASSERT_NE(tree->RightOperand, nullptr);
  EXPECT_EQ(tree->RightOperand->NodeClass, enCONST);
  EXPECT_EQ(tree->RightOperand->TokenText, "NULL");
  EXPECT_TRUE(tree->RightOperand->IsNull);
  EXPECT_EQ(tree->RightOperand->DataType, 0);
}

TEST(ExpressionParser, CharacterConstantHoldsTheCharacterAndItsDigits) {
  ScopedTokenPool pool;
  TExpTree tree = Parse("#65");
  EXPECT_EQ(tree->TokenText, "65");
  // Two bytes: the character with code 65 and the zero that ends the text. The token text keeps
  // the digits instead.
  EXPECT_EQ(tree->DataSize, 2u);
  EXPECT_EQ(tree->ValueBuffer()[0], 65);
  EXPECT_EQ(tree->ValueBuffer()[1], 0);
}

TEST(ExpressionParser, ErrorsCarryTheOwnersCodeAndContexts) {
  TExpressionParser parser;
  parser.ErrorCode = 11949;
  parser.DatabaseName = "db";
  parser.TableName = "calls";
  parser.ClauseText = "WHERE clause";
  parser.SetExpression("a = ");
  parser.NextToken();
  try {
    parser.ParseExpression1(0);
    FAIL();
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), 11949);
    EXPECT_EQ(error.DatabaseContext(), "db");
    EXPECT_EQ(error.TableContext(), "calls");
    EXPECT_EQ(error.FieldContext(), "");
    // The input ends where an operand is due, so the symbol quoted in the message is the empty
    // text of the end token.
    EXPECT_EQ(error.TextContext(), "Unknown or unexpected symbol '' found in WHERE clause");
  }
}

TEST(ExpressionParser, FailedParseReturnsEveryToken) {
  ScopedTokenPool pool;
  {
    // Holding 200 tokens at once forces the pool to make that many; leaving the block hands them
    // all back. The parses below then draw on this stock, and a token lost by a failed parse would
    // show as a count below 200.
    std::vector<TExpTree> filler;
    for (int i = 0; i < 200; ++i) filler.push_back(GetNewExpTokenInstance());
  }
  ASSERT_EQ(pool.FreeCount(), 200u);
  const char* failing[] = {"a = 1 AND b IN (1, 2, 3", "UPPER(a) || SUBSTRING(b FROM 1 FOR", "IF(a, b, c) + (d",
                           "x BETWEEN 1 + 2 OR", "CAST(a AS DECIMAL(10 2))", "COALESCE(a, b, c d",
                           "((((((a + b) * c) - d) / e) = f) AND 'abc"};
  for (const char* text : failing) {
    EXPECT_THROW(Parse(text), ENOVRIXEngineError) << text;
    EXPECT_EQ(pool.FreeCount(), 200u) << text;
  }
}

TEST(ExpressionParser, NestingIsLimited) {
  ScopedTokenPool pool;
  const std::string deep = std::string(100000, '(') + "a" + std::string(100000, ')');
  EXPECT_THROW(Parse(deep), ENOVRIXEngineError);
  std::string signs;
  for (int i = 0; i < 50000; ++i) signs += "NOT (";
  EXPECT_THROW(Parse(signs + "a"), ENOVRIXEngineError);
  std::string chain = "a";
  // No parentheses here, yet the limit still applies: chained operators nest through the left
  // operand, so each OR makes the tree one level deeper.
  for (int i = 0; i < 50000; ++i) chain += " OR a";
  EXPECT_THROW(Parse(chain), ENOVRIXEngineError);
  // A parser that raised can parse again.
  TExpressionParser parser;
  parser.SetExpression(deep);
  parser.NextToken();
  EXPECT_THROW(parser.ParseExpression1(0), ENOVRIXEngineError);
  // A depth of 100 has to pass, on the same parser that has just failed, so nothing of the earlier
  // depth may be carried over.
  parser.SetExpression(std::string(100, '(') + "a" + std::string(100, ')'));
  parser.NextToken();
  // Parentheses leave no node behind; the result is the column's own node.
  EXPECT_EQ(parser.ParseExpression1(0)->FieldName.view(), "a");
}

class RecordingStatement final : public TExpressionStatement {
public:
  // Keeps a bare pointer, valid only while the tree that owns the token lives.
  void AddParameter(TExpToken& parameter) override { parameters.push_back(&parameter); }
  void ParseSubSelect(TExpressionParser& parser, TExpToken& node) override {
    EXPECT_TRUE(parser.CheckTokenSymbol("SELECT"));
    EXPECT_EQ(node.NodeClass, enTUPLE);
    EXPECT_EQ(node.TokenText, "select");
    node.SubSelectQuery = query;
    // Called with the parser still on SELECT, so that word is stepped over before the column is
    // read. The closing parenthesis is left for the caller.
    parser.NextToken();
    columns.push_back(parser.ParseExpression1(ParseOption(pmAllowParameters)));
  }
  std::vector<TExpToken*> parameters;
  // Owns the sub-select's column trees, which keeps a parameter recorded inside one alive for the
  // later checks.
  std::vector<TExpTree> columns;
  TExpressionSubSelect* query = &subSelect;

private:
  // Gives fixed answers: one column, no field bound, no records. The test compares only its
  // address.
  class TNoQuery final : public TExpressionSubSelect {
  public:
    std::size_t GetResultColumnCount() const override { return 1; }
    bool VerifySubSelectFieldData(TExpToken&) override { return false; }
    void BuildSubSelectFilter(TExpToken&) override {}
    std::int32_t GetRecordCount() override { return 0; }
  } subSelect;
};

TEST(ExpressionParser, StatementGetsParametersInTextOrderAndReadsSubSelects) {
  ScopedTokenPool pool;
  RecordingStatement statement;
  const TParseOptions options =
      ParseOption(pmAllowExtPredicates) | ParseOption(pmAllowParameters) | ParseOption(pmAllowSubSelects);
  TExpTree tree = Parse("? = a AND b IN (select ?) AND c = ?", options, &statement);
  ASSERT_EQ(statement.parameters.size(), 3u);
  // AND groups to the left, so the tree is ((? = a AND b IN ...) AND c = ?) and the IN node is the
  // right side of the inner AND.
  const TExpToken* inPredicate = tree->LeftOperand->RightOperand;
  EXPECT_EQ(statement.parameters[0], tree->LeftOperand->LeftOperand->LeftOperand);
  EXPECT_EQ(statement.parameters[1], statement.columns[0].get());
  EXPECT_EQ(statement.parameters[2], tree->RightOperand->RightOperand);
  for (const TExpToken* parameter : statement.parameters) {
    EXPECT_TRUE(parameter->IsParameter);
    EXPECT_EQ(parameter->TokenText, "?");
    EXPECT_EQ(parameter->NodeClass, enCONST);
  }
  ASSERT_EQ(inPredicate->Arguments.size(), 2u);
  EXPECT_EQ(inPredicate->Operator, eoSUBIN);
  // The second argument is the tuple node that was passed to `ParseSubSelect`, where the query was
  // attached.
  EXPECT_EQ(inPredicate->Arguments[1]->SubSelectQuery, statement.query);
}

TEST(ParseDataTypeExpression, MissingTypeMayBeAllowed) {
  ScopedTokenPool pool;
  TExpressionParser parser;
  parser.SetExpression("NOT NULL");
  parser.NextToken();
  TExpTree column = GetNewExpTokenInstance();
  parser.ParseDataTypeExpression(*column, 0, true);
  EXPECT_EQ(column->DataType, 0);
  EXPECT_TRUE(parser.CheckTokenSymbol("NOT"));
  // The allowed miss consumed nothing, so this call starts from the same NOT and raises only
  // because the flag is now false.
  EXPECT_THROW(parser.ParseDataTypeExpression(*column, 0, false), ENOVRIXEngineError);
}

TEST(ParseDataTypeExpression, ColumnDefinitionKeepsIndexZeroEmpty) {
  ScopedTokenPool pool;
  TExpressionParser parser;
  parser.SetExpression("decimal(12, 4) DEFAULT");
  parser.NextToken();
  TExpTree column = GetNewExpTokenInstance();
  parser.ParseDataTypeExpression(*column, 0, false);
  EXPECT_EQ(column->DataType, 8);
  ASSERT_EQ(column->Arguments.size(), 3u);
  // The numbers in parentheses start at index 1, and index 0 is a null entry, so code walking the
  // arguments of a type must expect one.
  EXPECT_EQ(column->Arguments[0], nullptr);
  EXPECT_EQ(column->Arguments[1]->TokenText, "12");
  EXPECT_EQ(column->Arguments[2]->TokenText, "4");
  EXPECT_TRUE(parser.CheckTokenSymbol("DEFAULT"));
}

} // namespace
} // namespace novrix
