/*
 * Checks the Variant value type through tables of inputs and expected outcomes: type codes,
 * conversions, arrays and comparison. Most tables are walked by a loop that runs one operation per
 * row, and rows expected to fail go through ErrorOf, which turns a raised EVariantError into its
 * message text. The expected messages are compared word for word, so rewording an error in the
 * implementation breaks these tests. The tests share no state, and each builds its own values.
 */
#include "platform/rtl/variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/rtl/dates.h"
#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// Currency counts in ten-thousandths, so Money(15000) is 1.5 and Money(3333) is 0.3333.
Currency Money(std::int64_t units) { return Currency::FromUnits(units); }

// Runs `call` and returns the EVariantError message, or nothing when it did not raise.
std::optional<String> ErrorOf(const std::function<void()>& call) {
  // Just EVariantError is caught; an exception of another type escapes to the test framework and
  // fails the test, so a wrong exception class is not mistaken for the expected error.
  try {
    call();
  } catch (const EVariantError& e) {
    return e.Message();
  }
  return std::nullopt;
}

TEST(Variant, TypeCodesAndNames) {
  // The integer rows pin how C++ types map to codes: an unsigned 8-bit 200 widens to Integer,
  // 4000000000u exceeds the signed 32-bit range and becomes Int64, and 5LL stays Int64 although it
  // would fit in Integer.
  const struct {
    Variant value;
    TVarType type;
    const char* name;
  } cases[] = {
      {Unassigned(), varEmpty, "Empty"},
      {Null(), varNull, "Null"},
      {Variant(std::int16_t{-3}), varSmallint, "Smallint"},
      {Variant(7), varInteger, "Integer"},
      {Variant(std::uint8_t{200}), varInteger, "Integer"},
      {Variant(4000000000u), varInt64, "Int64"},
      {Variant(5LL), varInt64, "Int64"},
      {Variant(2.5), varDouble, "Double"},
      {Variant(Money(15000)), varCurrency, "Currency"},
      {Variant::FromDate(36925.0), varDate, "Date"},
      {Variant("text"), varString, "String"},
      {Variant(true), varBoolean, "Boolean"},
      {VarArrayCreate(0, 1, varInteger), varArray | varInteger, "Array Integer"},
      {VarArrayOf({1, "a"}), varArray | varVariant, "Array Variant"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VarType(c.value), c.type) << c.name;
    // The name is derived from the code, so array rows also check that the array flag turns into
    // the "Array " prefix.
    EXPECT_EQ(VarTypeAsText(VarType(c.value)), c.name);
  }
  EXPECT_TRUE(VarIsNull(Null()));
  // Null and Unassigned are distinct states, and an empty string is neither of them.
  EXPECT_FALSE(VarIsNull(Unassigned()));
  EXPECT_TRUE(VarIsEmpty(Variant()));
  EXPECT_FALSE(VarIsEmpty(Variant("")));
}

TEST(Variant, ConversionToIntegerRoundsChecksRangeAndRefusesTheImpossible) {
  // A row with a result must convert without raising; a row without one must raise exactly the
  // given message. The halves show rounding to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
  // The text "1e30" is a readable number that is too large, so it reports overflow, while "12a" is
  // no number at all and reports a failed conversion.
  const struct {
    Variant value;
    std::optional<int> result;
    const char* error;
  } cases[] = {
      {Unassigned(), 0, nullptr},
      {Variant(std::int16_t{-5}), -5, nullptr},
      {Variant(2.5), 2, nullptr},
      {Variant(3.5), 4, nullptr},
      {Variant(-2.5), -2, nullptr},
      {Variant(Money(15000)), 2, nullptr},
      {Variant(" 12"), 12, nullptr},
      {Variant("$1F"), 31, nullptr},
      {Variant("2.5"), 2, nullptr},
      {Variant(true), -1, nullptr},
      {Variant::FromDate(36925.75), 36926, nullptr},
      {Variant("12a"), std::nullopt, "Could not convert variant of type (String) into type (Integer)"},
      {Null(), std::nullopt, "Could not convert variant of type (Null) into type (Integer)"},
      {VarArrayOf({1}), std::nullopt, "Could not convert variant of type (Array Variant) into type (Integer)"},
      {Variant(std::int64_t{1} << 40), std::nullopt,
       "Overflow while converting variant of type (Int64) into type (Integer)"},
      {Variant(1e300), std::nullopt, "Overflow while converting variant of type (Double) into type (Integer)"},
      {Variant("1e30"), std::nullopt, "Overflow while converting variant of type (String) into type (Integer)"},
  };
  for (const auto& c : cases) {
    int result = 0;
    const auto error = ErrorOf([&] { result = c.value.ToInteger(); });
    if (c.result) {
      // The streamed *error is evaluated only when the expectation fails, which is when the
      // optional holds a message.
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(result, *c.result) << VarToStr(c.value);
    } else {
      // The fallback text matches no expected message, so a conversion that wrongly succeeds fails
      // here instead of reading an empty optional.
      EXPECT_EQ(error.value_or("no error"), c.error);
    }
  }
  EXPECT_EQ(*ErrorOf([] { Variant(70000).ToSmallint(); }),
            "Overflow while converting variant of type (Integer) into type (Smallint)");
  // The lowest 64-bit value must be parsed as an integer, because the floating-point path refuses
  // a magnitude of 2^63.
  EXPECT_EQ(Variant("-9223372036854775808").ToInt64(), std::numeric_limits<std::int64_t>::min());
}

TEST(Variant, ConversionToTextFloatBooleanCurrencyAndDate) {
  // This date is day number 36925, the value that other rows use directly.
  const TDateTime date = EncodeDate(2001, 2, 3);
  const struct {
    Variant value;
    const char* text;
  } texts[] = {
      {Unassigned(), ""},
      {Variant(-12), "-12"},
      {Variant(1.5), "1.5"},
      {Variant(Money(3333)), "0.3333"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant::FromDate(date), "2/3/2001"},
      {Variant("as is"), "as is"},
  };
  for (const auto& t : texts) EXPECT_EQ(t.value.ToString(), t.text);
  // ToString raises on Null while VarToStr maps it to an empty string, which is why the failure
  // messages in these tests use VarToStr.
  EXPECT_EQ(*ErrorOf([] { Null().ToString(); }), "Could not convert variant of type (Null) into type (String)");
  EXPECT_EQ(VarToStr(Null()), "");

  // Text is matched against True and False without regard to case, then read as a number, where
  // nonzero means true. "yes" is neither, so it must raise, as must Null.
  const struct {
    Variant value;
    std::optional<bool> result;
  } booleans[] = {{Variant("true"), true}, {Variant("FALSE"), false}, {Variant("0"), false}, {Variant("2.5"), true},
                  {Variant(0.0), false},   {Unassigned(), false},     {Variant("yes"), std::nullopt},
                  {Null(), std::nullopt}};
  for (const auto& b : booleans) {
    bool result = false;
    const auto error = ErrorOf([&] { result = b.value.ToBoolean(); });
    // Whether an error occurred must agree with the row in both directions; the message itself is
    // not compared here.
    EXPECT_EQ(error.has_value(), !b.result.has_value()) << VarToStr(b.value);
    if (b.result) {
      EXPECT_EQ(result, *b.result) << VarToStr(b.value);
    }
  }

  EXPECT_DOUBLE_EQ(Variant("1.25").ToDouble(), 1.25);
  EXPECT_DOUBLE_EQ(Variant(Money(12345)).ToDouble(), 1.2345);
  // True converts to -1 in numeric types, not to 1.
  EXPECT_DOUBLE_EQ(Variant(true).ToDouble(), -1.0);
  EXPECT_EQ(*ErrorOf([] { Variant("x").ToDouble(); }), "Could not convert variant of type (String) into type (Double)");
  // Currency keeps four decimals: 1.23456 rounds to 1.2346, which is 12346 units, and 0.12345678
  // rounds to 1235 units.
  EXPECT_EQ(Variant("1.23456").ToCurrency(), Money(12346));
  EXPECT_EQ(Variant(0.12345678).ToCurrency(), Money(1235));
  // The largest 64-bit integer cannot be scaled by 10000 within 64 bits, so this has to be
  // reported as overflow.
  EXPECT_EQ(*ErrorOf([] { Variant(std::numeric_limits<std::int64_t>::max()).ToCurrency(); }),
            "Overflow while converting variant of type (Int64) into type (Currency)");
  EXPECT_DOUBLE_EQ(Variant("2/3/2001").ToDate(), date);
  EXPECT_DOUBLE_EQ(Variant(36925).ToDate(), 36925.0);
  EXPECT_EQ(*ErrorOf([] { Variant("tomorrow").ToDate(); }), "Could not convert variant of type (String) into type (Date)");
}

TEST(Variant, ArraysHaveBoundsTypedElementsAndValueSemantics) {
  // Elements of a typed array start as the zero of their type, so reading index 2 before any write
  // gives Integer 0.
  Variant numbers = VarArrayCreate(1, 3, varInteger);
  EXPECT_EQ(VarArrayDimCount(numbers), 1);
  EXPECT_EQ(VarArrayLowBound(numbers, 1), 1);
  EXPECT_EQ(VarArrayHighBound(numbers, 1), 3);
  EXPECT_EQ(VarType(numbers[2]), varInteger);
  EXPECT_EQ(numbers[2].ToInteger(), 0);
  // The text is converted to the element type on storing, so the element remains an Integer.
  numbers.PutElement(2, "7");
  EXPECT_EQ(VarType(numbers[2]), varInteger);
  EXPECT_EQ(numbers[2].ToInteger(), 7);

  // Copying a Variant duplicates its array, so the later write of 8 must leave the copy at 7.
  const Variant copy = numbers;
  numbers.PutElement(2, 8);
  EXPECT_EQ(copy[2].ToInteger(), 7);

  // The calls capture the array by reference and run in the loop below. Those on it are expected
  // to raise.
  const struct {
    const char* what;
    std::function<void()> call;
    const char* message;
  } errors[] = {
      {"below", [&] { numbers.GetElement(0); }, "Variant or safe array index out of bounds"},
      {"above", [&] { numbers.PutElement(4, 1); }, "Variant or safe array index out of bounds"},
      {"element type", [&] { numbers.PutElement(1, "x"); },
       "Could not convert variant of type (String) into type (Integer)"},
      {"not an array", [] { Variant(1).GetElement(0); }, "Invalid variant operation"},
      {"second dimension", [&] { VarArrayHighBound(numbers, 2); }, "Variant array bounds error"},
      {"bounds reversed", [] { VarArrayCreate(5, 3, varVariant); }, "Error creating variant or safe array"},
      {"element kind", [] { VarArrayCreate(0, 1, varUnknown); }, "Error creating variant or safe array"},
  };
  for (const auto& e : errors) EXPECT_EQ(ErrorOf(e.call).value_or("no error"), e.message) << e.what;

  const Variant mixed = VarArrayOf({1, "a", Null()});
  EXPECT_EQ(VarArrayHighBound(mixed, 1), 2);
  EXPECT_EQ(VarType(mixed[1]), varString);
  EXPECT_TRUE(VarIsNull(mixed[2]));
  // An empty list gives bounds 0 to -1, so a loop from low to high runs zero times.
  EXPECT_EQ(VarArrayHighBound(VarArrayOf({}), 1), -1);
}

TEST(Variant, ComparisonAcrossKinds) {
  const TDateTime date = EncodeDate(2001, 2, 3);
  const std::int64_t big = std::int64_t{1} << 62;
  // The order is -1, 0 or 1, and an absent order means that Compare must raise. "10" against 9
  // gives 1 because the text is read as a number; compared as text it would sort first. The pair
  // 2^62 and 2^62 + 1 would be equal as doubles, so it proves that integers are compared as
  // integers.
  const struct {
    Variant a;
    Variant b;
    std::optional<int> order;
  } cases[] = {
      {Null(), Null(), 0},
      {Null(), Variant(5), -1},
      {Variant(""), Null(), 1},
      {Unassigned(), Variant(0), 0},
      {Unassigned(), Variant(""), 0},
      {Unassigned(), Variant(false), 0},
      {Variant("abc"), Variant("abd"), -1},
      {Variant("B"), Variant("a"), -1},
      {Variant("10"), Variant(9), 1},
      {Variant(3), Variant(2.5), 1},
      {Variant(Money(15000)), Variant(1.5), 0},
      {Variant(Money(15001)), Variant(Money(15000)), 1},
      {Variant(big), Variant(big + 1), -1},
      {Variant::FromDate(date), Variant("2/3/2001"), 0},
      {Variant::FromDate(date), Variant(36925), 0},
      {Variant(false), Variant(true), -1},
      {Variant("True"), Variant(true), 0},
      {Variant("abc"), Variant(5), std::nullopt},
      {VarArrayOf({1}), Variant(1), std::nullopt},
  };
  for (const auto& c : cases) {
    // Compare does not return 2, so a result that was never assigned cannot pass for a valid
    // order.
    int order = 2;
    const auto error = ErrorOf([&] { order = Variant::Compare(c.a, c.b); });
    if (c.order) {
      EXPECT_FALSE(error) << *error;
      EXPECT_EQ(order, *c.order) << VarToStr(c.a) << " vs " << VarToStr(c.b);
      // Swapping the operands must negate the order, which also covers the mirrored type pairs.
      EXPECT_EQ(Variant::Compare(c.b, c.a), -*c.order);
    } else {
      EXPECT_TRUE(error) << VarToStr(c.a);
    }
  }
  EXPECT_TRUE(Variant(2) < Variant(3));
  EXPECT_TRUE(Variant("x") == Variant("x"));
  // Equality between incompatible values raises instead of yielding false.
  EXPECT_THROW((void)(Variant("x") == Variant(1)), EVariantError);

  // VarCompareValue is stricter than Compare about missing values: Unassigned against 0 is
  // vrNotEqual here, while Compare gives 0 for the same pair.
  const struct {
    Variant a;
    Variant b;
    TVariantRelationship relation;
  } relations[] = {
      {Unassigned(), Variant(0), TVariantRelationship::vrNotEqual},
      {Unassigned(), Unassigned(), TVariantRelationship::vrEqual},
      {Null(), Variant(1), TVariantRelationship::vrNotEqual},
      {Null(), Null(), TVariantRelationship::vrEqual},
      {Variant(1), Variant(2), TVariantRelationship::vrLessThan},
      {Variant("b"), Variant("a"), TVariantRelationship::vrGreaterThan},
  };
  for (const auto& r : relations) EXPECT_EQ(VarCompareValue(r.a, r.b), r.relation);
}

} // namespace
} // namespace qv
