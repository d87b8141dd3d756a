/*
 * Exercises expression trees after parsing: packing them to bytes and back, converting between the
 * current and the older shape, copying, comparing, freeing and querying. The current shape keeps
 * function operands in Arguments, while the older one spreads them over LeftOperand, RightOperand
 * and ThirdOperand. The older layout therefore needs a fixed order: convert to the old shape,
 * pack, unpack, convert back. Each test opens a ScopedTokenPool before it builds a tree, and
 * several read its FreeCount to prove that no token was lost or returned twice.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/expr/tests/exp_test_support.h"
#include "engine/expr/token_tree.h"

namespace novrix {
namespace {

using testing_support::Parse;
using testing_support::ScopedTokenPool;
using enum TExpNodeClass;
using enum TExpOperator;
using enum TParseModifiers;

// The generated texts contain SUM(y), an aggregate, so they are parsed with these options instead
// of the defaults of Parse.
constexpr TParseOptions kAll = ParseOption(pmAllowAggregates) | ParseOption(pmAllowAllFields) |
                               ParseOption(pmAllowExtPredicates) | ParseOption(pmAllowParameters);

// Copies the bytes because a word can start at any offset, such as 7, where a direct read would be
// misaligned. At least four bytes must remain after the offset.
std::uint32_t Word(const std::vector<std::uint8_t>& buffer, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, buffer.data() + at, 4);
  return value;
}

TEST(PackExpressionTokens, SingleConstantIsOneBlock) {
  ScopedTokenPool pool;
  TExpTree tree = Parse("42");
  std::vector<std::uint8_t> buffer;
  const std::int32_t size = PackExpressionTokens(tree.get(), buffer);
  EXPECT_EQ(static_cast<std::uint32_t>(size), tree->GetTotalPackSize(TPackLayout::Current));
  EXPECT_EQ(buffer.size(), static_cast<std::size_t>(size));
  EXPECT_EQ(tree->LeftPackOffset, 0u);
  EXPECT_EQ(tree->RightPackOffset, 0u);
  EXPECT_EQ(tree->ArgumentsPackOffset, 0u);
  EXPECT_EQ(PackExpressionTokens(nullptr, buffer), 0);
  EXPECT_EQ(buffer.size(), static_cast<std::size_t>(size)); // left alone
}

TEST(PackExpressionTokens, BinaryNodeIsFollowedByItsOperands) {
  ScopedTokenPool pool;
  TExpTree tree = Parse("A = B");
  std::vector<std::uint8_t> buffer;
  const std::int32_t size = PackExpressionTokens(tree.get(), buffer);
  const std::uint32_t own = tree->GetTotalPackSize(TPackLayout::Current);
  const std::uint32_t a = tree->LeftOperand->GetTotalPackSize(TPackLayout::Current);
  const std::uint32_t b = tree->RightOperand->GetTotalPackSize(TPackLayout::Current);
  // Offsets count from the start of the buffer: the root block comes first, then the whole left
  // operand, then the right one.
  EXPECT_EQ(tree->LeftPackOffset, own);
  EXPECT_EQ(tree->RightPackOffset, own + a);
  EXPECT_EQ(static_cast<std::uint32_t>(size), own + a + b);
  // The block of A starts with its text "A".
  EXPECT_EQ(Word(buffer, own), 1u);
  EXPECT_EQ(buffer[own + 4], 'A');
}

TEST(PackExpressionTokens, FunctionArgumentsFollowTheFunction) {
  ScopedTokenPool pool;
  TExpTree tree = Parse("SUBSTRING(X FROM 2 FOR 3)");
  std::vector<std::uint8_t> buffer;
  PackExpressionTokens(tree.get(), buffer);
  const std::uint32_t own = tree->GetTotalPackSize(TPackLayout::Current);
  EXPECT_EQ(tree->ArgumentsPackOffset, own);
  // The block of the function ends with its argument data, so these words are found by counting
  // back from its end. The text of X begins four bytes into its own block, after the length word.
  EXPECT_EQ(Word(buffer, own - 12), 3u); // item 17: the number of arguments
  EXPECT_EQ(Word(buffer, own - 4), own); // item 18: where X starts
  EXPECT_EQ(buffer[own + 4], 'X');
}

// Random trees over every node shape the parser builds.
class TreeGenerator {
public:
  // A fixed seed repeats the same sequence of trees, so a failure can be reproduced.
  explicit TreeGenerator(unsigned seed) : random_(seed) {}

  std::string Expression(int depth) {
    // At depth 0 only the four leaf cases can be drawn, which ends the recursion.
    const int pick = Pick(depth <= 0 ? 4 : 14);
    switch (pick) {
    case 0: return "c" + std::to_string(Pick(5));
    // Reaches 2,999,999,999, past the largest signed 32-bit value of 2,147,483,647, so wider
    // integer constants occur as well.
    case 1: return std::to_string(Pick(3000000000));
    case 2: return "'s" + std::to_string(Pick(9)) + "'";
    case 3: return Pick(2) ? "NULL" : "1.5";
    case 4: return "(" + Expression(depth - 1) + (Pick(2) ? " + " : " * ") + Expression(depth - 1) + ")";
    case 5: return "(NOT (" + Expression(depth - 1) + " = " + Expression(depth - 1) + "))";
    case 6: return "-" + Expression(0);
    case 7: return "UPPER(" + Expression(depth - 1) + ")";
    case 8: return "SUBSTRING(" + Expression(depth - 1) + " FROM 1" + (Pick(2) ? " FOR 2)" : ")");
    case 9: return "IF(" + Expression(depth - 1) + " > 1, " + Expression(depth - 1) + ", " + Expression(0) + ")";
    case 10: return "(" + Expression(0) + " IN (1, 2, " + Expression(0) + "))";
    case 11: return "(" + Expression(0) + " BETWEEN 1 AND " + Expression(0) + ")";
    // Members of an IN list are leaves because the older shape chains them through RightOperand,
    // and ConvertToOldExpressionTokens refuses a member that already uses that link. The bounds of
    // BETWEEN and the first two operands of REPLACE are leaves too.
    case 12: return "REPLACE('a' WITH " + Expression(0) + " IN " + Expression(depth - 1) + ")";
    default: return "COALESCE(" + Expression(depth - 1) + ", [x], SUM(y))";
    }
  }

private:
  long long Pick(long long n) { return std::uniform_int_distribution<long long>(0, n - 1)(random_); }
  std::mt19937 random_;
};

TEST(PackExpressionTokens, UnpackingGivesTheSameTree) {
  ScopedTokenPool pool;
  TreeGenerator generator(7);
  for (int i = 0; i < 200; ++i) {
    const std::string text = generator.Expression(4);
    TExpTree tree = Parse(text, kAll);
    std::vector<std::uint8_t> buffer;
    const std::int32_t size = PackExpressionTokens(tree.get(), buffer);
    TExpTree back;
    EXPECT_EQ(UnpackExpressionTokens(buffer, back), static_cast<std::uint32_t>(size)) << text;
    EXPECT_TRUE(CompareExpressionTokens(tree.get(), back.get())) << text;
  }
}

TEST(PackExpressionTokens, OlderLayoutCarriesTheOlderShape) {
  ScopedTokenPool pool;
  TreeGenerator generator(11);
  for (int i = 0; i < 200; ++i) {
    const std::string text = generator.Expression(4);
    TExpTree tree = Parse(text, kAll);
    // The copy must be taken first, since the conversion on the next line rearranges the tree in
    // place.
    TExpTree expected = CopyExpressionTokens(tree.get());
    ConvertToOldExpressionTokens(tree.get());
    std::vector<std::uint8_t> buffer;
    const std::int32_t size = OldPackExpressionTokens(tree.get(), buffer);
    TExpTree back;
    EXPECT_EQ(OldUnpackExpressionTokens(buffer, back), static_cast<std::uint32_t>(size)) << text;
    ConvertFromOldExpressionTokens(back.get());
    // COALESCE keeps its arguments in the list, which the older layout cannot carry.
    if (text.find("COALESCE") == std::string::npos) {
      EXPECT_TRUE(CompareExpressionTokens(expected.get(), back.get())) << text;
    }
  }
}

// Holding the node pointers across both conversions shows that the nodes are relinked and not
// copied. The list 1, 2, 3 hangs from the RightOperand of the IN node, each member pointing to the
// next.
TEST(ConvertToOldExpressionTokens, InListBecomesAChainAndBack) {
  ScopedTokenPool pool;
  TExpTree tree = Parse("x IN (1, 2, 3)");
  TExpToken* x = tree->Arguments[0];
  TExpToken* one = tree->Arguments[1];
  TExpToken* two = tree->Arguments[2];
  TExpToken* three = tree->Arguments[3];
  ConvertToOldExpressionTokens(tree.get());
  EXPECT_TRUE(tree->Arguments.empty());
  EXPECT_EQ(tree->LeftOperand, x);
  EXPECT_EQ(tree->RightOperand, one);
  EXPECT_EQ(one->RightOperand, two);
  EXPECT_EQ(two->RightOperand, three);
  EXPECT_EQ(three->RightOperand, nullptr);
  ConvertFromOldExpressionTokens(tree.get());
  EXPECT_EQ(tree->Arguments, (std::vector<TExpToken*>{x, one, two, three}));
  EXPECT_EQ(tree->LeftOperand, nullptr);
  EXPECT_EQ(tree->RightOperand, nullptr);
  // The chain link has to be cleared, or the node for 2 would be reachable both from Arguments and
  // from the node for 1.
  EXPECT_EQ(one->RightOperand, nullptr);
}

// Operands beyond the second are chained or go to ThirdOperand. SUBSTRING(s FROM 2 FOR 3) puts s
// left and 2 right, and 3 hangs from the RightOperand of 2. REPLACE('a' WITH 'b' IN s) puts its
// last argument s left, 'a' right and 'b' behind 'a'. IF has no chain; its third argument uses
// ThirdOperand.
TEST(ConvertToOldExpressionTokens, OperandsTakeTheirOlderPlaces) {
  ScopedTokenPool pool;
  struct Case {
    const char* text;
    int left, right, third, chainedFrom, chainedTo; // argument indexes, -1 for none
  };
  const Case cases[] = {
      {"SUBSTRING(s FROM 2 FOR 3)", 0, 1, -1, 1, 2}, {"REPLACE('a' WITH 'b' IN s)", 2, 0, -1, 0, 1},
      {"POS('a' IN s)", 1, 0, -1, -1, -1},          {"IF(a > 1, 2, 3)", 0, 1, 2, -1, -1},
      {"ROUND(a TO 2)", 0, 1, -1, -1, -1},          {"x BETWEEN 1 AND 2", 0, 1, -1, 1, 2},
      {"CAST(x AS DECIMAL(10, 2))", 0, 1, -1, 1, 2}, {"UPPER(a)", 0, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    TExpTree tree = Parse(c.text);
    const std::vector<TExpToken*> arguments = tree->Arguments;
    auto argument = [&](int index) { return index < 0 ? nullptr : arguments[static_cast<std::size_t>(index)]; };
    ConvertToOldExpressionTokens(tree.get());
    EXPECT_EQ(tree->LeftOperand, argument(c.left)) << c.text;
    EXPECT_EQ(tree->RightOperand, argument(c.right)) << c.text;
    EXPECT_EQ(tree->ThirdOperand, argument(c.third)) << c.text;
    if (c.chainedFrom >= 0) {
      EXPECT_EQ(argument(c.chainedFrom)->RightOperand, argument(c.chainedTo)) << c.text;
    }
    ConvertFromOldExpressionTokens(tree.get());
    EXPECT_EQ(tree->Arguments, arguments) << c.text;
    EXPECT_EQ(tree->ThirdOperand, nullptr) << c.text;
  }
}

// A chained operand needs its RightOperand free. In BETWEEN a * 2 AND 3 the link from * to 2 would
// have to hold 3, and in x IN (1, a + b) the b would read as a further list member. The refusal
// must come before any change, even for a node nested under NOT, so the tree still equals its
// copy.
TEST(ConvertToOldExpressionTokens, RefusesAnOperandItWouldOverwrite) {
  ScopedTokenPool pool;
  for (const char* text : {"x IN (1, a + b)", "SUBSTRING(s FROM 1 + 1)", "NOT (x BETWEEN a * 2 AND 3)"}) {
    TExpTree tree = Parse(text);
    TExpTree before = CopyExpressionTokens(tree.get());
    try {
      ConvertToOldExpressionTokens(tree.get());
      ADD_FAILURE() << text;
    } catch (const ENOVRIXEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), NOVRIX_INVALIDFILTER);
    }
    EXPECT_TRUE(CompareExpressionTokens(tree.get(), before.get())) << text;
  }
}

TEST(ConvertToOldExpressionTokens, RefusesANodeThatAlreadyHasOperandLinks) {
  ScopedTokenPool pool;
  TExpTree tree = Parse("UPPER(a)");
  // release() hands the new token to the tree, so freeing the tree returns three tokens: UPPER, a
  // and this one.
  tree->LeftOperand = GetNewExpTokenInstance().release();
  EXPECT_THROW(ConvertToOldExpressionTokens(tree.get()), ENOVRIXEngineError);
  EXPECT_EQ(tree->Arguments.size(), 1u);
  tree.reset();
  EXPECT_EQ(pool.FreeCount(), 3u);
}

// In the older shape UPPER uses LeftOperand only. The tokens placed in the other two links go back
// to the pool during the conversion, giving 2 free, and freeing UPPER and a makes 4.
TEST(ConvertFromOldExpressionTokens, LinksTheShapeDoesNotUseAreReturned) {
  ScopedTokenPool pool;
  TExpTree tree = Parse("UPPER(a)");
  ConvertToOldExpressionTokens(tree.get());
  tree->RightOperand = GetNewExpTokenInstance().release();
  tree->ThirdOperand = GetNewExpTokenInstance().release();
  ConvertFromOldExpressionTokens(tree.get());
  ASSERT_EQ(tree->Arguments.size(), 1u);
  EXPECT_EQ(tree->Arguments[0]->FieldName.view(), "a");
  EXPECT_EQ(pool.FreeCount(), 2u);
  tree.reset();
  EXPECT_EQ(pool.FreeCount(), 4u);
}

// In the old shape the 3 is held by ThirdOperand alone, so freeing must follow that link as well.
TEST(ConvertToOldExpressionTokens, FreeingAnOldShapeTreeReturnsTheThirdOperand) {
  ScopedTokenPool pool;
  TExpTree tree = Parse("IF(a > 1, 2, 3)");
  ConvertToOldExpressionTokens(tree.get());
  tree.reset();
  EXPECT_EQ(pool.FreeCount(), 6u); // IF, >, a, 1, 2 and 3
}

// Returns 1 when unpacking raises the engine error and 0 when it succeeds. It also checks the
// error code and that the root stays empty, so a caller never gets a partly built tree.
std::size_t UnpackFailure(std::span<const std::uint8_t> bytes, TPackLayout layout) {
  TExpTree root;
  try {
    if (layout == TPackLayout::Current) UnpackExpressionTokens(bytes, root);
    else OldUnpackExpressionTokens(bytes, root);
  } catch (const ENOVRIXEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), NOVRIX_REMOTEINVREQUEST);
    EXPECT_EQ(root, nullptr);
    return 1;
  }
  return 0;
}

TEST(UnpackExpressionTokens, EveryTruncationRaisesAndReturnsItsTokens) {
  ScopedTokenPool pool;
  for (TPackLayout layout : {TPackLayout::Current, TPackLayout::Old}) {
    TExpTree tree = Parse("a = 1 AND SUBSTRING(s FROM 2) <> 'x'");
    std::vector<std::uint8_t> buffer;
    if (layout == TPackLayout::Current) PackExpressionTokens(tree.get(), buffer);
    else OldPackExpressionTokens(tree.get(), buffer);
    tree.reset();
    // Counted once the parsed tree is back in the pool. Each failed unpack may draw tokens for the
    // nodes it had begun, and must have returned them all by the end of the loop.
    const std::size_t pooled = pool.FreeCount();
    for (std::size_t length = 1; length < buffer.size(); ++length)
      EXPECT_EQ(UnpackFailure(std::span(buffer).first(length), layout), 1u) << length;
    EXPECT_EQ(pool.FreeCount(), pooled);
  }
}

// A buffer holding the block of one string constant.
std::vector<std::uint8_t> PackedConstant() {
  TExpTree tree = Parse("'abc'");
  std::vector<std::uint8_t> buffer;
  PackExpressionTokens(tree.get(), buffer);
  return buffer;
}

TEST(UnpackExpressionTokens, MalformedItemsRaise) {
  ScopedTokenPool pool;
  const std::vector<std::uint8_t> good = PackedConstant();
  TExpTree root;
  // The undamaged block must unpack first, so that each failure below is due to the changed bytes.
  ASSERT_EQ(UnpackExpressionTokens(good, root), good.size());
  // Length words of this block: text (3 bytes) at 0, class at 7, operator at 12, level at 17, name at 22,
  // number at 26, data size at 32 (its value at 36), value at 40.
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t word;
  };
  // The last word also tests for overflow: the value starts at 44, and 44 + 0xFFFFFFF0 wraps to 28
  // in 32 bits, which would look like an end inside the buffer.
  const Case cases[] = {{"text longer than the buffer", 0, 100000},
                        {"node class of two bytes", 7, 2},
                        {"unknown node class", 11, 13},
                        {"unknown operator", 16, 200},
                        {"data size differs from the value", 36, 5},
                        {"value longer than the buffer", 40, 0xFFFFFFF0u}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    // Offsets 11 and 16 hold one-byte values behind the length words at 7 and 12. Writing four
    // bytes there would also damage the next length word and hide which check failed.
    if (c.at == 11 || c.at == 16) bad[c.at] = static_cast<std::uint8_t>(c.word);
    else std::memcpy(bad.data() + c.at, &c.word, 4);
    EXPECT_EQ(UnpackFailure(bad, TPackLayout::Current), 1u) << c.name;
  }
}

TEST(UnpackExpressionTokens, NameLongerThan255Raises) {
  ScopedTokenPool pool;
  TExpToken token;
  token.NodeClass = enFIELD;
  token.TokenText = "x";
  std::vector<std::uint8_t> buffer;
  token.CopyToBuffer(TPackLayout::Current, buffer, 0);
  // Replace the empty name item (at 5 + 5 + 5 + 5 = 20 for a one-byte text) by 256 bytes.
  const std::size_t at = 4 + 1 + 15;
  std::uint32_t length = 256;
  std::vector<std::uint8_t> bad(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  bad.insert(bad.end(), reinterpret_cast<std::uint8_t*>(&length), reinterpret_cast<std::uint8_t*>(&length) + 4);
  bad.insert(bad.end(), 256, 'n');
  // Skips the old length word of zero at offset 20, so the items after the name follow the 256 new
  // bytes intact.
  bad.insert(bad.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at + 4), buffer.end());
  EXPECT_EQ(UnpackFailure(bad, TPackLayout::Current), 1u);
}

TEST(UnpackExpressionTokens, HugeArgumentCountAndDeepNestingRaise) {
  ScopedTokenPool pool;
  {
    std::vector<std::uint8_t> buffer = PackedConstant();
    // Claims 268,435,456 arguments, with the first one starting exactly at the end of the buffer,
    // where no bytes are left. The two words patched below are the count and the first argument
    // offset at the end of the block.
    const std::uint32_t count = 0x10000000u;
    const std::uint32_t offset = static_cast<std::uint32_t>(buffer.size());
    std::memcpy(buffer.data() + buffer.size() - 12, &count, 4);
    std::memcpy(buffer.data() + buffer.size() - 4, &offset, 4);
    EXPECT_EQ(UnpackFailure(buffer, TPackLayout::Current), 1u);
  }
  {
    // A chain of 2,000 NOT nodes.
    TExpTree root = GetNewExpTokenInstance();
    // The tail only points into the tree; each new token is owned through the LeftOperand of its
    // parent. The chain can be packed, but unpacking has to refuse the depth.
    TExpToken* tail = root.get();
    for (int i = 0; i < 2000; ++i) {
      tail->NodeClass = enUNARY;
      tail->Operator = eoNOT;
      tail->LeftOperand = GetNewExpTokenInstance().release();
      tail = tail->LeftOperand;
    }
    std::vector<std::uint8_t> buffer;
    PackExpressionTokens(root.get(), buffer);
    EXPECT_EQ(UnpackFailure(buffer, TPackLayout::Current), 1u);
  }
}

// Freeing the copy returns exactly its own nine tokens, and the original can still be read down to
// the column a. A node shared by both trees would break the count of 18 at the end.
TEST(CopyExpressionTokens, CopyIsIndependentOfTheOriginal) {
  ScopedTokenPool pool;
  TExpTree original = Parse("UPPER(a) = 'X' OR b IN (1, 2)");
  TExpTree copy = CopyExpressionTokens(original.get());
  EXPECT_TRUE(CompareExpressionTokens(original.get(), copy.get()));
  EXPECT_NE(copy->LeftOperand, original->LeftOperand);
  copy.reset();
  const std::size_t pooled = pool.FreeCount();
  EXPECT_EQ(pooled, 9u); // OR, =, UPPER, a, 'X', IN, b, 1, 2
  EXPECT_EQ(original->LeftOperand->LeftOperand->Arguments[0]->FieldName.view(), "a");
  original.reset();
  EXPECT_EQ(pool.FreeCount(), 18u);
  EXPECT_EQ(CopyExpressionTokens(nullptr), nullptr);
}

// The letter case of function and column names does not count, nor does the kind of quotes around
// a string. 1 and 1.0 differ although their values are equal, and a longer argument list is never
// equal to a shorter one.
TEST(CompareExpressionTokens, WalksBothTrees) {
  ScopedTokenPool pool;
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {{"A + B", "A * B", false},         {"UPPER(A)", "UPPER(B)", false},
                        {"UPPER(A)", "upper(a)", true},     {"x IN (1, 2)", "x IN (1, 2, 3)", false},
                        {"SUBSTRING(s FROM 1)", "SUBSTRING(s FROM 1 FOR 2)", false},
                        {"a = 'x'", "a = \"x\"", true},     {"a = 1", "a = 1.0", false}};
  for (const Case& c : cases) {
    TExpTree a = Parse(c.a);
    TExpTree b = Parse(c.b);
    EXPECT_EQ(CompareExpressionTokens(a.get(), b.get()), c.equal) << c.a << " / " << c.b;
  }
  TExpTree a = Parse("a");
  EXPECT_TRUE(CompareExpressionTokens(nullptr, nullptr));
  EXPECT_FALSE(CompareExpressionTokens(a.get(), nullptr));
  EXPECT_FALSE(CompareExpressionTokens(nullptr, a.get()));
}

TEST(FreeExpressionTokens, ClearsTheRootAndIgnoresNone) {
  ScopedTokenPool pool;
  TExpToken* none = nullptr;
  FreeExpressionTokens(none);
  EXPECT_EQ(pool.FreeCount(), 0u);
  // release() gives up the ownership held by TExpTree, so the tokens are returned once, by
  // FreeExpressionTokens, which also sets the pointer to null.
  TExpToken* root = Parse("a + 1").release();
  FreeExpressionTokens(root);
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(pool.FreeCount(), 3u);
}

TEST(TreeQueries, FieldTokensAggregatesAndCaseTests) {
  ScopedTokenPool pool;
  EXPECT_EQ(GetOperatorForAggregate("count"), eoCOUNT);
  EXPECT_EQ(GetOperatorForAggregate("RunSum"), eoRUNSUM);
  EXPECT_EQ(GetOperatorForAggregate("TOTAL"), eoNOTDEFINED);

  struct Case {
    const char* text;
    const char* field; // first column, "" for none
    // The first flag needs only UPPER at the root, whatever its argument. The second needs UPPER
    // or LOWER directly on a column, so UPPER(f || 'x') fails it, although the search for a column
    // still finds f deeper in the tree.
    bool upper, caseField, textSearch;
  };
  const Case cases[] = {{"1 + b", "b", false, false, false},
                        {"-c", "c", false, false, false},
                        {"UPPER(d)", "d", true, true, false},
                        {"LOWER(e)", "e", false, true, false},
                        {"UPPER('x')", "", true, false, false},
                        {"UPPER(f || 'x')", "f", true, false, false},
                        {"TEXTSEARCH('w' IN g)", "g", false, false, true},
                        {"x IN (1)", "x", false, false, false},
                        {"1", "", false, false, false}};
  for (const Case& c : cases) {
    TExpTree tree = Parse(c.text);
    const TExpToken* field = GetFieldToken(tree.get());
    // No column is reported as a null pointer, which is mapped to the empty string used in the
    // table.
    EXPECT_EQ(field ? String(field->FieldName.view()) : String(), c.field) << c.text;
    EXPECT_EQ(IsCaseInsensitiveToken(tree.get()), c.upper) << c.text;
    EXPECT_EQ(IsCaseInsensitiveField(tree.get()), c.caseField) << c.text;
    EXPECT_EQ(IsTextSearchFunc(tree.get()), c.textSearch) << c.text;
  }
}

} // namespace
} // namespace novrix
