// `Variant`: a value that carries its own type, as data-aware code passes field values, keys and sort keys around.
//
// A variant is Unassigned (empty), Null, a small integer, integer, 64-bit integer, double, Currency, date
// (TDateTime), string, boolean, or a one-dimensional array of variants or of one of those types. Type numbers are
// the framework's (`varInteger` is 3, `varString` is 0x100, an array or's in `varArray`).
//
// Ownership and threads: a variant is a plain value; copying it copies an array's elements too. Any thread may use
// its own variants.
// Invariants: a conversion either yields a value or raises `EVariantError` ("Could not convert variant of type
// (%s) into type (%s)", or "Overflow while converting ..." when the value does not fit); nothing converts
// silently into garbage. Comparing values that have no common kind raises as well.
//
// Conversion rules: Empty is 0, "" or false; Null converts to nothing but Null; booleans are -1 (true) and 0
// (false) as numbers and "True"/"False" as text; floats become integers by rounding half to even; strings are read
// with the process format settings (integers in decimal or hex, then as floats; dates as date and time text).
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <variant>

#include "platform/rtl/clock.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/string_type.h"

namespace qv {

using TVarType = std::uint16_t;

inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varUnknown = 0x000D;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;

class Variant;
struct VarArrayData;

// An array's elements, copied with the variant that holds them.
class VarArrayBox {
public:
  explicit VarArrayBox(std::unique_ptr<VarArrayData> data);
  VarArrayBox(const VarArrayBox& other);
  VarArrayBox(VarArrayBox&&) noexcept;
  VarArrayBox& operator=(const VarArrayBox& other);
  VarArrayBox& operator=(VarArrayBox&&) noexcept;
  ~VarArrayBox();

  VarArrayData& Data() const { return *data_; }

private:
  std::unique_ptr<VarArrayData> data_;
};

class Variant {
public:
  // Unassigned.
  Variant() = default;
  Variant(bool value) : value_(value) {}
  Variant(std::int16_t value) : value_(value) {}
  Variant(std::int32_t value) : value_(value) {}
  Variant(std::int64_t value) : value_(value) {}
  // Other integer types: an Integer when the value type fits 32 bits, else an Int64.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, std::int16_t> &&
             !std::same_as<T, std::int32_t> && !std::same_as<T, std::int64_t> && sizeof(T) <= 8)
  Variant(T value) : Variant(Widen(value)) {}
  Variant(double value) : value_(value) {}
  Variant(Currency value) : value_(value) {}
  Variant(String value) : value_(std::move(value)) {}
  Variant(const char* value) : value_(String(value)) {}
  Variant(std::string_view value) : value_(String(value)) {}
  static Variant FromDate(TDateTime value);
  static Variant MakeNull();

  TVarType VarType() const;
  bool IsNull() const { return std::holds_alternative<NullTag>(value_); }
  bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
  bool IsArray() const { return std::holds_alternative<VarArrayBox>(value_); }

  std::int16_t ToSmallint() const;
  std::int32_t ToInteger() const;
  std::int64_t ToInt64() const;
  double ToDouble() const;
  Currency ToCurrency() const;
  TDateTime ToDate() const;
  bool ToBoolean() const;
  // Null raises; see VarToStr for the lenient form.
  String ToString() const;

  // Array elements; an index outside the bounds raises "Variant or safe array index out of bounds". Putting
  // converts the value to the array's element type.
  Variant GetElement(int index) const;
  void PutElement(int index, const Variant& value);
  Variant operator[](int index) const { return GetElement(index); }

  // -1, 0 or 1. Null is equal to Null and below everything else; Empty compares as 0, "" or false; a string
  // against a number is read as a number; arrays, and strings that are no numbers, raise.
  static int Compare(const Variant& a, const Variant& b);
  friend bool operator==(const Variant& a, const Variant& b) { return Compare(a, b) == 0; }
  friend bool operator<(const Variant& a, const Variant& b) { return Compare(a, b) < 0; }
  friend bool operator>(const Variant& a, const Variant& b) { return Compare(a, b) > 0; }
  friend bool operator<=(const Variant& a, const Variant& b) { return Compare(a, b) <= 0; }
  friend bool operator>=(const Variant& a, const Variant& b) { return Compare(a, b) >= 0; }

private:
  struct NullTag {};
  struct DateValue {
    TDateTime value;
  };
  friend VarArrayData* ArrayOf(const Variant& v);
  std::int64_t IntegerValue(TVarType to) const;
  template <class T>
  T NarrowInteger(TVarType to) const;
  template <class T>
  static Variant Widen(T value) {
    if constexpr (sizeof(T) < 4 || (sizeof(T) == 4 && std::is_signed_v<T>)) {
      return Variant(static_cast<std::int32_t>(value));
    } else {
      static_assert(sizeof(T) < 8 || std::is_signed_v<T>, "unsigned 64-bit values have no variant type");
      return Variant(static_cast<std::int64_t>(value));
    }
  }
  explicit Variant(VarArrayBox array) : value_(std::move(array)) {}
  friend Variant VarArrayCreate(int low, int high, TVarType elementType);

  std::variant<std::monostate, NullTag, std::int16_t, std::int32_t, std::int64_t, double, Currency, DateValue, String,
               bool, VarArrayBox>
      value_;
};

Variant Null();
Variant Unassigned();
bool VarIsNull(const Variant& v);
bool VarIsEmpty(const Variant& v);
TVarType VarType(const Variant& v);
// "Integer", "String", "Array Variant", ...
String VarTypeAsText(TVarType type);
// The value as text; Null gives the empty string.
String VarToStr(const Variant& v);
// Converts to one of the types a variant holds (arrays excepted); raises as the conversions do.
Variant VarAsType(const Variant& v, TVarType type);

// Elements low..high of one element type (varVariant for mixed values), each the type's zero (Empty for variants).
Variant VarArrayCreate(int low, int high, TVarType elementType);
// An array of variants indexed from 0.
Variant VarArrayOf(std::initializer_list<Variant> values);
int VarArrayDimCount(const Variant& v);
// Bounds of dimension 1; other dimensions and non-arrays raise.
int VarArrayLowBound(const Variant& v, int dim);
int VarArrayHighBound(const Variant& v, int dim);

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };
// Empty and Null are equal only to themselves and "not equal" to everything else; other values compare as
// Variant::Compare does (raising where it raises).
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b);

} // namespace qv
