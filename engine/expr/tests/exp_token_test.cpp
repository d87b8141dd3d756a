/*
 * Checks the life of an expression token: taken from and returned to the pool, its value buffer
 * resized, then compared, copied, refreshed and packed into bytes. Pool tests install a
 * ScopedTokenPool first, since GetNewExpTokenInstance and ReturnExpTokenInstance work on the pool
 * that is in place, while the other tests use plain tokens on the stack. Such stack tokens link to
 * each other by raw pointer, so tests that fill an argument list empty it before the tokens are
 * destroyed. Copy and Refresh are checked against each other: Copy fills a new token, Refresh
 * brings a used one back to the source's state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/tests/exp_test_support.h"
#include "engine/expr/token_tree.h"

namespace novrix {
namespace {

using testing_support::ScopedTokenPool;
using enum TExpNodeClass;
using enum TExpOperator;

// Takes one token more than the pool keeps, so the 257th return finds it full and the count stays
// at 256. Returning a null pointer must be accepted and must not change the count.
TEST(TokenPool, KeepsAtMost256FreeTokens) {
  ScopedTokenPool pool;
  std::vector<TExpTree> taken;
  for (int i = 0; i < 257; ++i) taken.push_back(GetNewExpTokenInstance());
  for (auto& tree : taken) tree.reset();
  EXPECT_EQ(pool.FreeCount(), 256u);
  TExpToken* nothing = nullptr;
  ReturnExpTokenInstance(nothing);
  EXPECT_EQ(pool.FreeCount(), 256u);
}

TEST(TokenPool, ReusedTokenStartsLikeANewOne) {
  ScopedTokenPool pool;
  TExpTree first = GetNewExpTokenInstance();
  EXPECT_EQ(first->OptimizeCount, -1);
  EXPECT_EQ(first->OptimizeCost, -1);
  // Remembered so that the second request can be shown to hand out this very token.
  TExpToken* const address = first.get();
  // Large enough to outgrow the initial 256 bytes, so reuse has to bring the buffer back to its
  // first size as well as clear it.
  first->SetDataSize(1001);
  std::memset(first->ValueBuffer(), 'x', 1000);
  first->TokenText = "text";
  first->FieldName = "name";
  first->OptimizeCount = 5;
  first->OptimizeCost = 7;
  first->JoinType = TJoinType::jtLeftOuter;
  first->IsNull = true;
  // Ownership leaves the smart pointer before the manual return; otherwise the token would go back
  // twice. The return takes the pointer by reference and nulls it.
  TExpToken* raw = first.release();
  ReturnExpTokenInstance(raw);
  EXPECT_EQ(raw, nullptr);

  TExpTree again = GetNewExpTokenInstance();
  // Without this the checks below would prove nothing, because a newly created token would pass
  // them too.
  ASSERT_EQ(again.get(), address);
  EXPECT_EQ(again->ValueBufferSize(), 256);
  EXPECT_EQ(again->ValueBuffer()[0], 0);
  EXPECT_EQ(again->DataSize, 0u);
  EXPECT_TRUE(again->Arguments.empty());
  EXPECT_EQ(again->OptimizeCount, -1);
  EXPECT_EQ(again->OptimizeCost, -1);
  EXPECT_EQ(again->JoinType, TJoinType::jtNone);
  EXPECT_TRUE(again->TokenText.empty());
  EXPECT_TRUE(again->FieldName.empty());
  EXPECT_FALSE(again->IsNull);
}

TEST(TokenPool, ReusedTokenWhoseBufferWasFreedGetsTheInitialBuffer) {
  ScopedTokenPool pool;
  TExpTree token = GetNewExpTokenInstance();
  token->SetDataSize(4);
  // A data size of zero leaves the token with a null buffer, and in that state it goes back to the
  // pool. The next taker must still find 256 bytes to write to.
  token->SetDataSize(0); // frees the buffer
  EXPECT_EQ(token->ValueBuffer(), nullptr);
  token.reset();
  TExpTree again = GetNewExpTokenInstance();
  ASSERT_NE(again->ValueBuffer(), nullptr);
  EXPECT_EQ(again->ValueBufferSize(), 256);
}

TEST(TokenPool, WithoutPoolTokensAreCreatedAndDestroyed) {
  // Precondition: no pool is installed here, so each ScopedTokenPool in an earlier test must have
  // removed its own when it ended.
  ASSERT_EQ(ExpTokenStack(), nullptr);
  TExpTree token = GetNewExpTokenInstance();
  EXPECT_EQ(token->OptimizeCount, -1);
  token.reset(); // freed, nothing kept
  EXPECT_EQ(ExpTokenStack(), nullptr);
}

TEST(ExpToken, ValueBufferGrowsInBlocksAndOnlyGrows) {
  TExpToken token;
  EXPECT_EQ(token.ValueBufferSize(), 256);
  // Sizes are rounded up to blocks of 256, so 257 bytes need two blocks, 512.
  token.ResizeValueBuffer(257);
  EXPECT_EQ(token.ValueBufferSize(), 512);
  token.ValueBuffer()[300] = 7;
  // A smaller request other than zero is ignored: size and contents stay, and byte 511, added by
  // the growth and never written, still reads zero.
  token.ResizeValueBuffer(10);
  EXPECT_EQ(token.ValueBufferSize(), 512);
  EXPECT_EQ(token.ValueBuffer()[300], 7);
  EXPECT_EQ(token.ValueBuffer()[511], 0);
  // Zero is the one request that shrinks: it frees the buffer and leaves a null pointer.
  token.ResizeValueBuffer(0);
  EXPECT_EQ(token.ValueBufferSize(), 0);
  EXPECT_EQ(token.ValueBuffer(), nullptr);
}

// Setting the size a token already has must neither move nor clear its buffer, so a caller may
// repeat the call after writing a value.
TEST(ExpToken, SetDataSizeOfTheCurrentSizeKeepsTheValue) {
  TExpToken token;
  token.SetDataSize(4);
  token.ValueBuffer()[0] = 42;
  const std::uint8_t* buffer = token.ValueBuffer();
  token.SetDataSize(4);
  EXPECT_EQ(token.ValueBuffer(), buffer);
  EXPECT_EQ(token.ValueBuffer()[0], 42);
}

TEST(ExpToken, ArgumentsExtendWithEmptyEntries) {
  TExpToken token;
  TExpToken argument;
  EXPECT_EQ(token.GetArgumentExpToken(0), nullptr);
  // Setting index 2 in an empty list makes it three long, with null at 0 and 1. Reading past the
  // end, as with index 3, gives null instead of failing.
  token.SetArgumentExpToken(2, &argument);
  ASSERT_EQ(token.Arguments.size(), 3u);
  EXPECT_EQ(token.GetArgumentExpToken(0), nullptr);
  EXPECT_EQ(token.GetArgumentExpToken(1), nullptr);
  EXPECT_EQ(token.GetArgumentExpToken(2), &argument);
  EXPECT_EQ(token.GetArgumentExpToken(3), nullptr);
  // The argument is a local declared after the token and so destroyed before it; emptying the list
  // keeps the token from holding a dangling pointer at its own destruction.
  token.Arguments.clear();
}

// Makes a four-byte integer constant. The size is set before the value is copied, so that the
// buffer is there to take it. The text is stored separately and need not match the value.
void MakeInteger(TExpToken& token, std::int32_t value, std::string_view text) {
  token.NodeClass = enCONST;
  token.TokenText = text;
  token.DataType = 6;
  token.SetDataSize(4);
  std::memcpy(token.ValueBuffer(), &value, 4);
}

TEST(ExpToken, CompareLooksAtTheNodeNotItsText) {
  struct Case {
    const char* name;
    // Applied to the second of two equal tokens, so each row tests a single difference.
    void (*change)(TExpToken&);
    bool equal;
  };
  // The first three rows change things Compare passes over: the spelling, the join type and the
  // optimiser's count. Each later row changes something that makes two nodes different.
  const Case cases[] = {
      {"different text", [](TExpToken& t) { t.TokenText = "0x7"; }, true},
      {"join type", [](TExpToken& t) { t.JoinType = TJoinType::jtInner; }, true},
      {"optimiser estimates", [](TExpToken& t) { t.OptimizeCount = 3; }, true},
      {"null flag", [](TExpToken& t) { t.IsNull = true; }, false},
      {"value", [](TExpToken& t) { t.ValueBuffer()[0] = 8; }, false},
      {"operator", [](TExpToken& t) { t.Operator = eoADD; }, false},
      {"data size", [](TExpToken& t) { t.SetDataSize(8); }, false},
      {"decimals", [](TExpToken& t) { t.Decimals = 2; }, false},
      {"case flag", [](TExpToken& t) { t.CaseInsensitive = true; }, false},
      {"parameter flag", [](TExpToken& t) { t.IsParameter = true; }, false},
  };
  for (const Case& c : cases) {
    // Both tokens are built anew for each row, so no change carries over into the next.
    TExpToken a;
    TExpToken b;
    MakeInteger(a, 7, "7");
    MakeInteger(b, 7, "7");
    c.change(b);
    EXPECT_EQ(a.Compare(b), c.equal) << c.name;
  }
}

TEST(ExpToken, CompareIgnoresNameCaseAndNonConstantValues) {
  TExpToken a;
  TExpToken b;
  a.NodeClass = b.NodeClass = enFIELD;
  a.FieldName = "Name";
  b.FieldName = "NAME";
  a.TableName = "calls";
  b.TableName = "CALLS";
  a.ValueBuffer()[0] = 1; // not looked at for columns
  EXPECT_TRUE(a.Compare(b));
  // Shows that names do count: only their case was ignored above.
  b.FieldName = "Other";
  EXPECT_FALSE(a.Compare(b));
}

// Copy takes the operand and argument pointers as they are, without cloning what they point to.
// The third operand and the pack offset are not taken and stay null and zero in the copy.
TEST(ExpToken, CopySharesLinksAndKeepsTheThirdOperandOut) {
  TExpToken left, right, third, argument, source, copy;
  MakeInteger(source, 12, "12");
  source.JoinType = TJoinType::jtRightOuter;
  source.LeftOperand = &left;
  source.RightOperand = &right;
  source.ThirdOperand = &third;
  source.Arguments = {&argument};
  source.LeftPackOffset = 99;
  copy.Copy(source);
  // Holds although the source has a third operand and the copy has none.
  EXPECT_TRUE(copy.Compare(source));
  EXPECT_EQ(copy.JoinType, TJoinType::jtRightOuter);
  EXPECT_EQ(copy.LeftOperand, &left);
  EXPECT_EQ(copy.RightOperand, &right);
  EXPECT_EQ(copy.ThirdOperand, nullptr);
  EXPECT_EQ(copy.Arguments, source.Arguments);
  EXPECT_EQ(copy.LeftPackOffset, 0u);
  EXPECT_EQ(copy.TokenText, "12");
  // Both lists name the same stack token, so both must be emptied before the tokens are destroyed.
  source.Arguments.clear();
  copy.Arguments.clear();
}

// A refresh leaves a token's value buffer as a copy would make it from the source, whatever the token held: the
// source's bytes and zeros beyond them in a buffer that was larger, grown to a larger source's (its bytes past the
// token's old size included), and none for a source without one; the buffer kept where it is large enough.
TEST(ExpToken, RefreshLeavesTheValueBufferACopyWouldMake) {
  const auto filled = [](TExpToken& token, std::int32_t size, std::uint8_t byte) {
    token.ResizeValueBuffer(size);
    // Fills the whole allocated buffer, not just the data size, because the comparison below
    // covers all of its bytes.
    std::memset(token.ValueBuffer(), byte, static_cast<std::size_t>(token.ValueBufferSize()));
  };
  const auto bytes = [](const TExpToken& token) {
    return std::vector<std::uint8_t>(token.ValueBuffer(), token.ValueBuffer() + token.ValueBufferSize());
  };
  const struct {
    std::int32_t slot;   // the refreshed token's buffer size before
    std::int32_t source; // the source's (0: none)
  } cases[] = {{256, 256}, {512, 256}, {256, 768}, {256, 0}, {0, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + " " + std::to_string(c.source));
    TExpToken source, slot, copy;
    MakeInteger(source, 12, "12");
    // A resize to anything but zero only grows, so the buffer is dropped first; then the next call
    // gives exactly the size the case asks for.
    source.ResizeValueBuffer(0);
    // The source and the slot are filled with different bytes, so a leftover of the slot's old
    // contents shows up in the comparison.
    if (c.source > 0) filled(source, c.source, 0x5A);
    slot.ResizeValueBuffer(0);
    if (c.slot > 0) filled(slot, c.slot, 0xA5);
    const std::uint8_t* before = slot.ValueBuffer();
    copy.ResizeValueBuffer(0);
    copy.Copy(source);
    slot.Refresh(source);
    const std::int32_t size = std::max(c.source, c.slot);
    EXPECT_EQ(slot.ValueBufferSize(), c.source == 0 ? 0 : size);
    // Without a source buffer there are no bytes to compare, and the check below for a kept buffer
    // would wrongly apply: for {256, 0}, 256 >= 0 holds but the slot's buffer is gone.
    if (c.source == 0) continue;
    std::vector<std::uint8_t> expected = bytes(copy);
    // The copy started without a buffer and has the source's size. For {512, 256} this adds 256
    // zeros, which the slot must show in place of its old bytes.
    expected.resize(static_cast<std::size_t>(size), 0);
    EXPECT_EQ(bytes(slot), expected);
    if (c.slot >= c.source) {
      EXPECT_EQ(slot.ValueBuffer(), before);
    }
    EXPECT_EQ(slot.DataSize, source.DataSize);
  }
}

// A refresh makes a slot that an earlier evaluation changed everywhere what a copy makes of the source: every plain
// field the source's, no arguments; the slot's texts, names, third operand and pack offsets stay its own.
TEST(ExpToken, RefreshTakesEveryFieldACopyTakesAndKeepsTheSlotsOwn) {
  TExpToken left, right, parent, third, argument, source, slot;
  // These two integers only lend their addresses: the test needs distinct non-null pointers to
  // compare, not working objects.
  int sourceTable = 0;
  int subSelect = 0;
  source.NodeClass = enFUNC;
  source.Operator = eoIFNULL;
  source.OptimizeLevel = TOptimizeLevel::olPartial;
  source.OptimizeFlag = true;
  // Numeric fields run from 11 to 22 here and from 31 to 42 in the slot, so a field that is
  // skipped, or filled from its neighbour, gives a wrong number below. A field added to the token
  // needs a value in both blocks and a check.
  source.OptimizeCount = 11;
  source.OptimizeCost = 12;
  source.FieldNumber = 13;
  source.SourceTable = reinterpret_cast<TExpressionSource*>(&sourceTable);
  source.SubSelectQuery = reinterpret_cast<TExpressionSubSelect*>(&subSelect);
  source.IsNull = true;
  source.IsParameter = true;
  source.CompareLength = 14;
  source.CaseInsensitive = true;
  source.DataType = 15;
  source.SubType = 16;
  source.SetDataSize(17);
  source.Decimals = 18;
  source.ConstantAsColumn = true;
  source.SavedDataType = 19;
  source.SavedSubType = 20;
  source.SavedDataSize = 21;
  source.SavedDecimals = 22;
  source.JoinType = TJoinType::jtFullOuter;
  source.Parent = &parent;
  source.LeftOperand = &left;
  source.RightOperand = &right;
  source.TokenText = "source";
  source.FieldName = "source";
  source.TableName = "source";
  source.ThirdOperand = &argument;
  source.LeftPackOffset = 1;
  source.Arguments = {&argument};

  // Also gives the slot the source's argument list, which the refresh then has to empty.
  slot.Copy(source);
  // What an evaluation may leave in a slot: a result of another type, its own links cleared, a value written.
  slot.NodeClass = enCONST;
  slot.Operator = eoADD;
  slot.OptimizeLevel = TOptimizeLevel::olFull;
  slot.OptimizeFlag = false;
  slot.OptimizeCount = 31;
  slot.OptimizeCost = 32;
  slot.FieldNumber = 33;
  slot.SourceTable = nullptr;
  slot.SubSelectQuery = nullptr;
  slot.IsNull = false;
  slot.IsParameter = false;
  slot.CompareLength = 34;
  slot.CaseInsensitive = false;
  slot.DataType = 35;
  slot.SubType = 36;
  slot.SetDataSize(37);
  // The source's value is never written and stays zero, so a zero first byte after the refresh
  // shows that these were overwritten.
  std::memset(slot.ValueBuffer(), 'x', 37);
  slot.Decimals = 38;
  slot.ConstantAsColumn = false;
  slot.SavedDataType = 39;
  slot.SavedSubType = 40;
  slot.SavedDataSize = 41;
  slot.SavedDecimals = 42;
  slot.JoinType = TJoinType::jtInner;
  slot.Parent = nullptr;
  slot.LeftOperand = nullptr;
  slot.RightOperand = nullptr;
  slot.TokenText = "slot";
  slot.FieldName = "slot";
  slot.TableName = "slot";
  slot.ThirdOperand = &third;
  slot.LeftPackOffset = 2;
  slot.RightPackOffset = 3;
  slot.ThirdPackOffset = 4;
  slot.ArgumentsPackOffset = 5;

  slot.Refresh(source);
  EXPECT_EQ(slot.NodeClass, enFUNC);
  EXPECT_EQ(slot.Operator, eoIFNULL);
  EXPECT_EQ(slot.OptimizeLevel, TOptimizeLevel::olPartial);
  EXPECT_TRUE(slot.OptimizeFlag);
  EXPECT_EQ(slot.OptimizeCount, 11);
  EXPECT_EQ(slot.OptimizeCost, 12);
  EXPECT_EQ(slot.FieldNumber, 13);
  EXPECT_EQ(slot.SourceTable, source.SourceTable);
  EXPECT_EQ(slot.SubSelectQuery, source.SubSelectQuery);
  EXPECT_TRUE(slot.IsNull);
  EXPECT_TRUE(slot.IsParameter);
  EXPECT_EQ(slot.CompareLength, 14u);
  EXPECT_TRUE(slot.CaseInsensitive);
  EXPECT_EQ(slot.DataType, 15);
  EXPECT_EQ(slot.SubType, 16);
  EXPECT_EQ(slot.DataSize, 17u);
  EXPECT_EQ(slot.ValueBuffer()[0], 0);
  EXPECT_EQ(slot.Decimals, 18);
  EXPECT_TRUE(slot.ConstantAsColumn);
  EXPECT_EQ(slot.SavedDataType, 19);
  EXPECT_EQ(slot.SavedSubType, 20);
  EXPECT_EQ(slot.SavedDataSize, 21u);
  EXPECT_EQ(slot.SavedDecimals, 22);
  EXPECT_EQ(slot.JoinType, TJoinType::jtFullOuter);
  EXPECT_EQ(slot.Parent, &parent);
  EXPECT_EQ(slot.LeftOperand, &left);
  EXPECT_EQ(slot.RightOperand, &right);
  EXPECT_TRUE(slot.Arguments.empty());
  EXPECT_EQ(slot.TokenText, "slot");
  EXPECT_EQ(slot.FieldName.str(), "slot");
  EXPECT_EQ(slot.TableName.str(), "slot");
  EXPECT_EQ(slot.ThirdOperand, &third);
  EXPECT_EQ(slot.LeftPackOffset, 2u);
  EXPECT_EQ(slot.RightPackOffset, 3u);
  EXPECT_EQ(slot.ThirdPackOffset, 4u);
  EXPECT_EQ(slot.ArgumentsPackOffset, 5u);
  // Only the source still lists the argument; the refresh has emptied the slot's list.
  source.Arguments.clear();
}

// Copies the four bytes out because a word may start at any offset: after a first item of one
// byte, the next length stands at offset 5. The caller must keep at + 4 within the buffer.
std::uint32_t ReadWord(const std::vector<std::uint8_t>& buffer, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, buffer.data() + at, 4);
  return value;
}

// Walks the items of one block: their lengths in order.
std::vector<std::uint32_t> ItemLengths(const std::vector<std::uint8_t>& buffer, std::size_t count) {
  std::vector<std::uint32_t> lengths;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    lengths.push_back(ReadWord(buffer, at));
    // Each item is a four-byte length followed by that many bytes, so an empty item still takes
    // four. Nothing stops at the end of the buffer: count must not exceed the items present.
    at += 4 + lengths.back();
  }
  return lengths;
}

TEST(ExpToken, PackedItemsFollowTheLayout) {
  TExpToken token;
  MakeInteger(token, 5, "5");
  std::vector<std::uint8_t> buffer;
  const std::uint32_t end = token.CopyToBuffer(TPackLayout::Current, buffer, 0);
  EXPECT_EQ(end, token.GetTotalPackSize(TPackLayout::Current));
  EXPECT_EQ(buffer.size(), end);
  // Eighteen length words make 72 bytes and the contents add 39, so these items take 111 bytes.
  EXPECT_EQ(ItemLengths(buffer, 18),
            (std::vector<std::uint32_t>{1, 1, 1, 1, 0, 2, 4, 4, 1, 4, 1, 1, 1, 1, 4, 4, 4, 4}));
  // Counted back from the end: item 18 takes the last eight bytes, a length and a value, so the
  // value of item 17 starts twelve bytes before the end.
  EXPECT_EQ(ReadWord(buffer, end - 12), 0u); // argument count (item 17)
  EXPECT_EQ(ReadWord(buffer, end - 4), 0u);          // arguments offset (item 18)

  std::vector<std::uint8_t> old;
  const std::uint32_t oldEnd = token.CopyToBuffer(TPackLayout::Old, old, 0);
  EXPECT_EQ(oldEnd, token.GetTotalPackSize(TPackLayout::Old));
  // The old layout has the same items without the last one, so its items are eight bytes shorter.
  EXPECT_EQ(ItemLengths(old, 17), (std::vector<std::uint32_t>{1, 1, 1, 1, 0, 2, 4, 4, 1, 4, 1, 1, 1, 1, 4, 4, 4}));
}

} // namespace
} // namespace novrix
