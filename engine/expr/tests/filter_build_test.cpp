/*
 * Checks that building a filter from a verified tree keeps its meaning, leaves the source tree
 * unchanged and gives its tokens back to the pool. The helpers for trailing wildcards and for
 * mirroring a comparison are tested on their own. The largest test makes random comparisons,
 * evaluates the verified and the built tree on the same random record of a fake table and expects
 * equal results. Both evaluations read the one shared table, so a record is set before the pair
 * and not between them.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/expr/exp_eval.h"
#include "engine/expr/filter_build.h"
#include "engine/expr/tests/exp_fake_table.h"
#include "engine/expr/token_tree.h"
#include "platform/rtl/bcd.h"

namespace novrix {
namespace {

using namespace testing_support;

// True only if a run of wildcards ends the text, something stands before it and no wildcard comes
// earlier: "abc**" passes, "*" and "a*b*" do not. An empty wildcard never matches.
TEST(FilterBuilding, EndsWithWildCard) {
  struct Case {
    const char* Text;
    const char* Wildcard;
    bool Expected;
  };
  for (const Case& c : {Case{"abc*", "*", true}, Case{"a*", "*", true}, Case{"abc**", "*", true},
                        Case{"abc", "*", false}, Case{"*", "*", false}, Case{"*abc", "*", false},
                        Case{"a*b", "*", false}, Case{"a*b*", "*", false}, Case{"", "*", false},
                        Case{"abc%%", "%", true}, Case{"abc*", "%", false}, Case{"abc*", "", false}})
    EXPECT_EQ(EndsWithWildCard(c.Text, c.Wildcard), c.Expected) << c.Text << " " << c.Wildcard;
}

TEST(FilterBuilding, ReverseBinaryToken) {
  ScopedTokenPool pool;
  struct Case {
    const char* Text;
    TExpOperator Mirrored;
  };
  // Swapping the operands has to turn the operator round to keep the meaning: a < b becomes b > a.
  // Equality and inequality read the same both ways and stay.
  for (const Case& c : {Case{"a < b", TExpOperator::eoGT}, Case{"a <= b", TExpOperator::eoGE},
                        Case{"a > b", TExpOperator::eoLT}, Case{"a >= b", TExpOperator::eoLE},
                        Case{"a = b", TExpOperator::eoEQ}, Case{"a <> b", TExpOperator::eoNE}}) {
    TExpTree tree = Parse(c.Text);
    ReverseBinaryToken(*tree);
    EXPECT_EQ(tree->Operator, c.Mirrored) << c.Text;
    EXPECT_EQ(tree->LeftOperand->FieldName.view(), "b") << c.Text;
    EXPECT_EQ(tree->RightOperand->FieldName.view(), "a") << c.Text;
  }
  // An operator without a mirror image is left as it is.
  TExpTree sum = Parse("a + b");
  ReverseBinaryOperator(*sum);
  EXPECT_EQ(sum->Operator, TExpOperator::eoADD);
}

TEST(FilterBuilding, SourceTreeStaysAndBuiltTreeGoesBackToThePool) {
  ScopedTokenPool pool;
  FakeTable table;
  table.Add("s", kFieldString, 11);
  table.Add("n", kFieldInteger, 4);
  for (const char* text : {"s = 'Sm*' AND n < 2.7", "s LIKE 'a%' OR n IN (1, 2.5)", "UPPER(s) = UPPER('x')",
                           "n = 2.7 OR NOT (n > 5 - 1)"}) {
    TExpTree tree = Verified(text, table);
    // A separate copy taken before building, since a change made to the tree itself could not be
    // seen by comparing it with itself.
    const TExpTree before = CopyExpressionTokens(tree.get());
    TFilterBuildOptions options;
    options.FieldCallback = &table;
    for (int round = 0; round < 2; ++round) {
      const std::size_t free = pool.FreeCount();
      TExpTree built = BuildNextFilterExpression(*tree, options);
      built.reset();
      // The first round may create tokens and so raise the free count. From the second on the pool
      // is filled, and the count must come back to where it was.
      if (round == 1) {
        EXPECT_EQ(pool.FreeCount(), free) << text;
      }
    }
    EXPECT_TRUE(CompareExpressionTokens(tree.get(), before.get())) << text;
  }
}

// Folding must not change a result: for random comparisons of a column with a field-free expression, the built
// tree and the verified tree agree on random records of every numeric and date type.
class FoldingProperty {
public:
  FoldingProperty() {
    table_.Add("si", kFieldSmallInt, 2);
    table_.Add("w", kFieldWord, 2);
    table_.Add("n", kFieldInteger, 4);
    table_.Add("li", kFieldLargeInt, 8);
    table_.Add("f", kFieldFloat, 8);
    table_.Add("bc", kFieldBCD, 34, 2);
    table_.Add("d", kFieldDate, 4);
    table_.Add("ts", kFieldTimeStamp, 8);
  }

  void Run(int comparisons, int recordsEach) {
    static const char* const kOperators[] = {"=", "<>", "<", "<=", ">", ">="};
    static const char* const kNumericColumns[] = {"si", "w", "n", "li", "f", "bc"};
    for (int i = 0; i < comparisons; ++i) {
      // About one comparison in four is on a date or timestamp column; the constant has to be of
      // the matching kind.
      const bool dates = Pick(4) == 0;
      const std::string column = dates ? (Pick(2) == 0 ? "d" : "ts") : kNumericColumns[Pick(6)];
      const std::string text = column + " " + kOperators[Pick(6)] + " " + (dates ? DateConstant() : NumberConstant());
      TExpTree tree = Verified(text, table_);
      TFilterBuildOptions options;
      options.FieldCallback = &table_;
      TExpTree built = BuildNextFilterExpression(*tree, options);
      // The tree is built once and then evaluated on several records, as a filter would be. Only
      // the compared column is set, because the expression reads no other.
      for (int r = 0; r < recordsEach; ++r) {
        SetRecord(column);
        const std::uint16_t original = Value(*tree);
        const std::uint16_t folded = Value(*built);
        // Leaves Run at the first difference; the message gives the expression and the record
        // value needed to repeat it.
        ASSERT_EQ(original, folded) << text << " with " << column << " = " << shown_;
      }
    }
  }

private:
  // Gives 0 to n - 1, both included, so n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string Whole() {
    // Values on either side of the 16-bit and 32-bit limits, where a folded constant may no longer
    // fit the column's type. 9007199254740993 is 2^53 + 1, which a double cannot hold exactly.
    static const char* const kEdges[] = {"0",          "1",           "-1",          "2",
                                         "32767",      "32768",       "-32768",      "-32769",
                                         "65535",      "65536",       "2147483647",  "-2147483648",
                                         "2147483648", "-2147483649", "1099511627776", "9007199254740993",
                                         "922337203685477", "922337203685478"};
    if (Pick(2) == 0) return kEdges[Pick(std::size(kEdges))];
    return std::to_string(std::uniform_int_distribution<int>(-100000, 100000)(random_));
  }

  // A whole number a small integer holds (a CAST of any other is refused).
  std::string SmallWhole() {
    // Draws until one fits. The loop ends because several edge values, such as 0 and 32767, are in
    // range.
    for (;;) {
      const std::string whole = Whole();
      const long long value = std::stoll(whole);
      if (value >= -32768 && value <= 32767) return whole;
    }
  }

  std::string NumberConstant() {
    switch (Pick(7)) {
    case 0: return Whole();
    // Three decimals ending in 5, such as 32767.475, lie halfway between two values of a column
    // with two decimals, where rounding the constant could change the result.
    case 1: return Whole() + "." + std::to_string(Pick(10)) + std::to_string(Pick(10)) + "5";
    case 2: return Whole() + ".5";
    case 3: return "CAST('" + Whole() + "." + std::to_string(Pick(100)) + "' AS DECIMAL(10,2))";
    case 4: return "CAST(" + SmallWhole() + " AS SMALLINT)";
    // Arithmetic without a field gives the builder something to fold. Tripling 2147483647 gives
    // 6442450941, beyond 32 bits.
    case 5: return "(" + Whole() + " + 0.25)";
    default: return "(" + Whole() + " * 3)";
    }
  }

  std::string DateConstant() {
    // Days from the 10th to the 19th of January to March 2004; month and day always have two
    // digits without padding.
    const std::string day = "2004-0" + std::to_string(1 + Pick(3)) + "-1" + std::to_string(Pick(10));
    switch (Pick(4)) {
    case 0: return "CAST('" + day + "' AS DATE)";
    case 1: return "CAST('" + day + "' AS TIMESTAMP)";
    case 2: return "CAST('" + day + " " + std::to_string(10 + Pick(12)) + ":30' AS TIMESTAMP)";
    default: return "(CAST('" + day + "' AS DATE) + " + std::to_string(Pick(3)) + ")";
    }
  }

  void SetRecord(const std::string& column) {
    const int kind = Pick(10);
    // One record in ten is null, so both trees must also agree when there is no value.
    if (kind == 0) {
      table_.SetNull(column);
      shown_ = "NULL";
      return;
    }
    const std::string whole = Whole();
    const long long value = std::stoll(whole);
    shown_ = whole;
    // Numbers too large for the column wrap: 32768 is stored as -32768 in si. That is harmless to
    // the test, as both trees read the same stored value.
    if (column == "si") table_.Set<std::int16_t>(column, static_cast<std::int16_t>(value));
    else if (column == "w") table_.Set<std::uint16_t>(column, static_cast<std::uint16_t>(value));
    else if (column == "n") table_.Set<std::int32_t>(column, static_cast<std::int32_t>(value));
    else if (column == "li") table_.Set<std::int64_t>(column, static_cast<std::int64_t>(value));
    else if (column == "f") table_.Set<double>(column, static_cast<double>(value) + Pick(4) * 0.25);
    else if (column == "bc") {
      // Units are ten-thousandths. The remainder keeps the product within 64 bits, and the second
      // term adds whole hundredths: 5 with a pick of 25 gives 50000 + 2500 = 52500 units, or 5.25.
      const long long units = (value % 100000000000LL) * 10000 + Pick(100) * 100;
      table_.Set(column, qv::CurrToTBCD(qv::Currency::FromUnits(units), 2));
    } else {
      const std::int32_t day = 731581 + Pick(100); // from 2004-01-01
      // The hundred days reach to 9 April 2004, so records fall before, on and after the
      // constants. A timestamp counts milliseconds; 37800000 of them are 10:30 hours, so times are
      // 0:00, 10:30 or 21:00 and can equal a constant exactly.
      if (column == "d") table_.Set<std::int32_t>(column, day);
      else table_.Set<double>(column, day * 86400000.0 + Pick(3) * 37800000.0);
      shown_ = "day " + std::to_string(day);
    }
  }

  std::uint16_t Value(const TExpToken& tree) {
    TEvaluateContext context;
    context.FieldCallback = &table_;
    return GetBooleanWord(*EvaluateExpressionToken(tree, context));
  }

  FakeTable table_;
  // A fixed seed, so that a failure comes back on the next run with the same standard library.
  std::mt19937 random_{20040229};
  std::string shown_;
};

TEST(FilterBuilding, FoldingNeverChangesAComparison) {
  ScopedTokenPool pool;
  // 4000 comparisons on 8 records each make 32000 pairs of evaluations.
  FoldingProperty().Run(4000, 8);
}

} // namespace
} // namespace novrix
