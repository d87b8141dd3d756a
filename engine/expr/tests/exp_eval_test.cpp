#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/expr/builtin_eval.h"
#include "engine/expr/exp_eval.h"
#include "engine/expr/exp_values.h"
#include "engine/expr/tests/exp_fake_table.h"
#include "engine/expr/token_tree.h"

namespace novrix {
namespace {

using namespace testing_support;

FakeTable NumbersTable() {
  FakeTable table;
  table.Add("n", kFieldInteger, 4);
  table.Add("si", kFieldSmallInt, 2);
  table.Add("b", kFieldBoolean, 2);
  table.Add("s", kFieldString, 11);
  table.Set<std::int32_t>("n", 7);
  table.Set<std::int16_t>("si", -1);
  table.Set<std::uint16_t>("b", 1);
  table.SetText("s", "abc");
  return table;
}

TExpResult Evaluate(const TExpToken& tree, FakeTable& table) {
  TEvaluateContext context;
  context.FieldCallback = &table;
  return EvaluateExpressionToken(tree, context);
}

// The side an operator or function does not need is never read: the counting callback proves it.
TEST(ExpressionEvaluation, UnneededOperandsAreNeverEvaluated) {
  struct Case {
    const char* Text;
    const char* Untouched;
    std::uint16_t Expected; // the value word of the result
  };
  const std::vector<Case> cases = {
      {"n = 1 AND FALSE", "n", 0},           {"n = 1 OR TRUE", "n", 1},
      {"si = 1 AND n = 8", "si", 0},         {"IF(TRUE, n, si) = 7", "si", 1},
      {"IF(FALSE, si, n) = 7", "si", 1},     {"COALESCE(5, n) = 5", "n", 1},
      {"COALESCE(n, si) = 7", "si", 1},      {"IFNULL(n THEN si ELSE 3) = 3", "si", 1},
      {"n BETWEEN 9 AND si", "si", 0},       {"n IN (7, si)", "si", 1},
      {"n NOT IN (7, si)", "si", 0}};
  for (const Case& c : cases) {
    ScopedTokenPool pool;
    FakeTable table = NumbersTable();
    TExpTree tree = Verified(c.Text, table);
    const TExpResult result = Evaluate(*tree, table);
    EXPECT_EQ(GetBooleanWord(*result), c.Expected) << c.Text;
    EXPECT_EQ(table.Reads(c.Untouched), 0) << c.Text;
  }
}

// Every token an evaluation takes goes back to the pool, also when the evaluation raises.
TEST(ExpressionEvaluation, PoolBalancesAfterEveryEvaluation) {
  const std::vector<const char*> texts = {
      "n + 1 > si",           "s LIKE 'a%' OR n IN (1, 2, 3)",  "SUBSTRING(s FROM 2) = 'bc'",
      "NOT b AND n <> 7",     "IF(b, s, 'x') = 'abc'",         "CAST(n AS CHAR(5)) = '7'",
      "REPLACE('a' WITH 'bb' IN s) = 'bbbc'", "EXTRACT(YEAR FROM CAST('2004-01-01' AS DATE)) = 2004",
      "ROUND(CAST(n AS FLOAT) TO 2) > 1.5",   "CAST(2147483647 AS DECIMAL(10,0)) * 2147483647 * 2147483647 > 0",
      "REPLACE('a' WITH 'aaaaaaaaaaaaaaaaaaaa' IN REPLACE('a' WITH 'aaaaaaaaaaaaaaaaaaaa' IN s)) = s"};
  for (const char* text : texts) {
    ScopedTokenPool pool;
    FakeTable table = NumbersTable();
    TExpTree tree = Verified(text, table);
    {
      TExpResult warmUp;
      try {
        warmUp = Evaluate(*tree, table);
      } catch (const qv::Exception&) {
      }
    }
    const std::size_t before = pool.FreeCount();
    for (int round = 0; round < 3; ++round) {
      try {
        const TExpResult result = Evaluate(*tree, table);
      } catch (const qv::Exception&) {
      }
      EXPECT_EQ(pool.FreeCount(), before) << text;
    }
  }
}

// Evaluated row after row in result slots, a tree gives what a pooled evaluation gives for each row, in the same
// token every row, and a slot carries nothing of an earlier row: a shorter text after a longer one, a NULL after a
// value, a value after a NULL.
TEST(ExpressionEvaluation, ResultSlotsGiveEachRowItsOwnValue) {
  const std::vector<const char*> texts = {
      "IFNULL(s THEN 'none' ELSE s + ' - ' + s)", "s + CAST(n AS CHAR(5))", "n + si", "n IN (7, si) AND s LIKE 'a%'",
      "COALESCE(s, 'x')",  "IF(b, s, UPPER(s))",   "SUBSTRING(s FROM 2)", "IF(b, s, IF(n > 0, 'x', UPPER(s)))"};
  struct Row {
    const char* Text; // nullptr: NULL
    std::int32_t N;
    std::uint16_t B;
  };
  const std::vector<Row> rows = {{"abcdefghij", 7, 1}, {"ab", 8, 0}, {nullptr, 7, 1}, {"abc", -2, 0}, {"", 0, 1}};
  for (const char* text : texts) {
    ScopedTokenPool pool;
    FakeTable table = NumbersTable();
    TExpTree tree = Verified(text, table);
    TExpSlots slots;
    TEvaluateContext context;
    context.FieldCallback = &table;
    context.Slots = &slots;
    const TExpToken* slot = nullptr;
    for (std::size_t i = 0; i < rows.size() * 2; ++i) {
      const Row& row = rows[i % rows.size()];
      if (row.Text == nullptr) table.SetNull("s");
      else table.SetText("s", row.Text);
      table.Set<std::int32_t>("n", row.N);
      table.Set<std::uint16_t>("b", row.B);
      const TExpResult expected = Evaluate(*tree, table);
      const TExpToken& value = EvaluateInSlots(*tree, context);
      if (slot == nullptr) slot = &value;
      EXPECT_EQ(&value, slot) << text << " row " << i;
      EXPECT_EQ(value.IsNull, expected->IsNull) << text << " row " << i;
      EXPECT_EQ(value.DataType, expected->DataType) << text << " row " << i;
      EXPECT_EQ(value.DataSize, expected->DataSize) << text << " row " << i;
      const auto a = value.Value();
      const auto b = expected->Value();
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << text << " row " << i;
    }
  }
}

// Constants read where they stand as operands of + and as the branch IFNULL takes give the values worked out by hand,
// in a pooled evaluation and in slots alike: texts before, between and after a column (NULL and empty read as empty
// by +), a constant of another type than IFNULL's result converted to it, a constant that is the result's own type,
// numbers on either side of +.
TEST(ExpressionEvaluation, ConstantOperandsGiveTheValuesWorkedOutByHand) {
  struct Case {
    const char* Text;
    const char* S;        // the row's s; nullptr: NULL
    const char* Expected; // a text result, or the number as %g; nullptr: NULL
  };
  const std::vector<Case> cases = {
      {"IFNULL(s THEN 'none' ELSE s + ' - ' + s)", "abc", "abc - abc"},
      {"IFNULL(s THEN 'none' ELSE s + ' - ' + s)", nullptr, "none"},
      {"'<' + s + '>'", "abc", "<abc>"},
      {"'<' + s + '>'", nullptr, "<>"},
      {"'<' + s + '>'", "", "<>"},
      {"IFNULL(s THEN 2.5 ELSE n)", nullptr, "2.5"},
      {"IFNULL(s THEN 2.5 ELSE n)", "x", "7"},
      {"IFNULL(s THEN n ELSE 3)", "x", "3"},
      {"IFNULL(s THEN n ELSE 3)", nullptr, "7"},
      {"IFNULL(s THEN 0 ELSE 1)", "x", "1"},
      {"1 + si", "x", "0"},
      {"n * 3", "x", "21"},
  };
  for (const Case& c : cases) {
    ScopedTokenPool pool;
    FakeTable table = NumbersTable();
    if (c.S == nullptr) table.SetNull("s");
    else table.SetText("s", c.S);
    TExpTree tree = Verified(c.Text, table);
    TExpSlots slots;
    TEvaluateContext context;
    context.FieldCallback = &table;
    context.Slots = &slots;
    const TExpResult pooled = Evaluate(*tree, table);
    const TExpToken* inSlots = &EvaluateInSlots(*tree, context);
    for (const TExpToken* value : {static_cast<const TExpToken*>(pooled.get()), inSlots}) {
      if (c.Expected == nullptr) {
        EXPECT_TRUE(value->IsNull) << c.Text;
        continue;
      }
      EXPECT_FALSE(value->IsNull) << c.Text << " " << (c.S != nullptr ? c.S : "NULL");
      if (IsTextType(value->DataType)) {
        EXPECT_EQ(GetTextValue(*value), c.Expected) << c.Text;
      } else {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(GetExtendedValue(*value)));
        EXPECT_STREQ(text, c.Expected) << c.Text << " " << (c.S != nullptr ? c.S : "NULL");
      }
    }
  }
}

// A value put into a result of its own type (what IF, IFNULL and CAST hand on) takes the destination's size: a text
// up to its zero cut to the room before the destination's zero, raw bytes whole (zeros among them kept), and zeros
// behind, whatever the destination held before.
TEST(ExpressionEvaluation, AValueOfTheSameTypeTakesTheDestinationsSizeAndNothingOfItsOldBytes) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* Name;
    std::uint8_t Type;
    Bytes Source;
    std::uint32_t Size; // of the destination
    Bytes Expected;
  };
  const std::vector<Case> cases = {
      {"text into a larger string", kFieldString, {'a', 'b', 'c', 0, 0}, 8, {'a', 'b', 'c', 0, 0, 0, 0, 0}},
      {"text cut to the room", kFieldString, {'a', 'b', 'c', 0}, 3, {'a', 'b', 0}},
      {"bytes after the zero left behind", kFieldString, {'a', 'b', 0, 'z', 'z', 0}, 6, {'a', 'b', 0, 0, 0, 0}},
      {"empty text", kFieldString, {0, 0, 0}, 4, {0, 0, 0, 0}},
      {"integer", kFieldInteger, {7, 0, 0, 0}, 4, {7, 0, 0, 0}},
      {"raw bytes with a zero inside", kFieldBytes, {1, 0, 2}, 5, {1, 0, 2, 0, 0}},
      {"raw bytes cut", kFieldBytes, {1, 2, 3, 4}, 2, {1, 2}}};
  for (const Case& c : cases) {
    TExpToken source;
    source.DataType = c.Type;
    const auto from = SizeValue(source, static_cast<std::uint32_t>(c.Source.size()));
    std::copy(c.Source.begin(), c.Source.end(), from.begin());
    source.IsNull = false;
    TExpToken destination;
    destination.DataType = c.Type;
    const auto old = SizeValue(destination, 200);
    std::fill(old.begin(), old.end(), std::uint8_t{0xEE});
    destination.DataSize = c.Size;
    destination.IsNull = true;
    EvaluateExpression(destination, source);
    EXPECT_FALSE(destination.IsNull) << c.Name;
    const auto value = destination.Value();
    EXPECT_EQ(Bytes(value.begin(), value.end()), c.Expected) << c.Name;
  }
}

TEST(ExpressionEvaluation, ColumnWithoutCallbackRaisesUnlessItHoldsAStringConstant) {
  ScopedTokenPool pool;
  FakeTable table = NumbersTable();
  TExpTree tree = Verified("n = 7", table);
  try {
    EvaluateExpressionToken(*tree, TEvaluateContext{});
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), NOVRIX_SQLPARSE);
    EXPECT_EQ(error.TextContext(), "Internal error: Column 'n' specified illegally");
  }
  // A string constant taken for a column keeps its text when no callback is given.
  TExpTree named = Verified("'s' = 's'", table);
  ASSERT_EQ(named->LeftOperand->NodeClass, TExpNodeClass::enFIELD);
  EXPECT_EQ(GetBooleanWord(*EvaluateExpressionToken(*named, TEvaluateContext{})), 1);
}

// A built text is bounded by what its result can hold, a string field's 250 characters (or the size its node was
// given) and a memo's BLOB limit, and the bound is checked before the text is built: a REPLACE that would take
// gigabytes raises the engine's error at once.
TEST(ExpressionEvaluation, BuiltTextsStayWithinWhatTheirResultHolds) {
  constexpr std::int64_t kTooLong = -1;
  struct Case {
    const char* Name;
    std::string Text;
    std::string S;   // value of the CHAR(250) column s (s2 holds 200 b)
    std::size_t M;   // length of the memo m, all a
    std::int64_t Length;
  };
  const std::string a200(200, 'a');
  const std::string a4000(4000, 'a');
  std::string nested = "'a'";
  for (int i = 0; i < 9; ++i) nested = "REPLACE('a' WITH 'aaaaaaaaaa' IN " + nested + ")";
  const std::vector<Case> cases = {
      {"string at the field limit", "REPLACE('a' WITH 'bb' IN s)", std::string(125, 'a'), 0, 250},
      {"string past the field limit", "REPLACE('a' WITH 'bb' IN s)", std::string(126, 'a'), 0, kTooLong},
      {"long constant copied", "REPLACE('x' WITH 'y' IN '" + a4000 + "')", "", 0, 4000},
      {"long constant grown", "REPLACE('a' WITH 'aa' IN '" + a4000 + "')", "", 0, kTooLong},
      {"nine nested string REPLACEs", nested, "", 0, kTooLong},
      {"memo grows past the string limit", "REPLACE('a' WITH 'bbbb' IN m)", "", 60000, 240000},
      {"memo past the BLOB limit", "REPLACE('a' WITH '" + std::string(40000, 'b') + "' IN m)", "", 60000, kTooLong},
      {"strings concatenated", "s + s2", a200, 0, 400},
      {"string and memo concatenated", "s + m", a200, 60000, 60200},
      {"grown REPLACE concatenated", "REPLACE('a' WITH 'bb' IN s) + s2", std::string(125, 'a'), 0, 450}};
  for (const Case& c : cases) {
    ScopedTokenPool pool;
    FakeTable table;
    table.Add("s", kFieldString, 251);
    table.Add("s2", kFieldString, 251);
    table.Add("m", kFieldBlob, 0, 0, kSubTypeMemo);
    table.SetText("s", c.S);
    table.SetText("s2", std::string(200, 'b'));
    table.SetText("m", std::string(c.M, 'a'));
    TExpTree tree = Verified(c.Text, table);
    try {
      const TExpResult result = Evaluate(*tree, table);
      EXPECT_EQ(static_cast<std::int64_t>(GetTextValue(*result).size()), c.Length) << c.Name;
    } catch (const ENOVRIXEngineError& error) {
      EXPECT_EQ(c.Length, kTooLong) << c.Name << ": " << error.TextContext();
      EXPECT_EQ(error.ErrorCode(), NOVRIX_SQLPARSE) << c.Name;
      EXPECT_EQ(error.TextContext(), "Result of REPLACE function exceeds the maximum allowable field size") << c.Name;
    }
  }
}

// A stored boolean word other than 0 and 1 still gives 0 or 1 from every operator that passes it on.
TEST(ExpressionEvaluation, BooleanWordsAreZeroOrOne) {
  ScopedTokenPool pool;
  FakeTable table = NumbersTable();
  table.Set<std::uint16_t>("b", 5);
  for (const char* text : {"b", "b AND TRUE", "TRUE AND b", "b OR FALSE", "NOT (NOT b)", "IF(b, b, b)"}) {
    TExpTree tree = Parse(text);
    TVerifyOptions options = FilterOptions(&table);
    options.TransformBooleans = false;
    VerifyExpressionToken(options, *tree, nullptr, false);
    EXPECT_EQ(GetBooleanWord(*Evaluate(*tree, table)), 1) << text;
  }
}

TEST(ExpressionEvaluation, LeadingCharactersComparison) {
  ScopedTokenPool pool;
  auto text = [](const char* value) {
    TExpTree token = GetNewExpTokenInstance();
    token->DataType = kFieldString;
    SetTextValue(*token, value);
    token->IsNull = *value == 0;
    return token;
  };
  struct Case {
    const char* Left;
    const char* Right;
    std::uint16_t Length;
    bool CaseInsensitive;
    bool Equal;
  };
  for (const Case& c : {Case{"Smith", "Sm", 2, false, true}, Case{"Smith", "sm", 2, false, false},
                        Case{"Smith", "sm", 2, true, true}, Case{"S", "Sm", 2, false, false},
                        Case{"Smith", "Smith", 0, false, true}, Case{"Smith", "Smi", 0, false, false},
                        Case{"", "Sm", 2, false, false}, Case{"", "", 2, false, true}}) {
    TExpTree left = text(c.Left);
    TExpTree right = text(c.Right);
    TExpTree result = GetNewExpTokenInstance();
    EvaluateCompare(TExpOperator::eoEQ, c.Length, c.CaseInsensitive, *left, *right, *result, 0, 0);
    EXPECT_EQ(GetBooleanWord(*result), c.Equal ? 1 : 0) << c.Left << " " << c.Right;
    EvaluateCompare(TExpOperator::eoNE, c.Length, c.CaseInsensitive, *left, *right, *result, 0, 0);
    EXPECT_EQ(GetBooleanWord(*result), c.Equal ? 0 : 1) << c.Left << " " << c.Right;
  }
}

} // namespace
} // namespace novrix
