/*
 * Converts, compares and indexes dynamically typed values. VarType derives a type code from the
 * alternative currently held, and the conversions switch on that code to reach the stored value,
 * raising EVariantError when it cannot be converted or does not fit. Array storage sits in
 * VarArrayData behind VarArrayBox, whose deep copy gives Variant value semantics. Typed arrays
 * pass elements through VarAsType, which leads back to the same conversions, so storing an element
 * follows the same rules as converting a value. Compare picks a common kind for its two operands
 * and then relies on those conversions too.
 */
#include "platform/rtl/variant.h"

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/strings.h"

namespace qv {

// items[i] holds the element with index low + i. The upper bound is not stored but follows as low
// + size - 1, so an empty array has an upper bound one below its lower bound. Unless elementType
// is varVariant, the elements must hold that type; code that writes to items directly has to keep
// this rule.
struct VarArrayData {
  TVarType elementType = varVariant;
  int low = 0;
  std::vector<Variant> items;
};

VarArrayBox::VarArrayBox(std::unique_ptr<VarArrayData> data) : data_(std::move(data)) {}
// Copies the elements too, and nested arrays along with them, so two Variants do not share
// storage. The source must hold data: a box that was moved from is empty and may not be copied.
VarArrayBox::VarArrayBox(const VarArrayBox& other) : data_(std::make_unique<VarArrayData>(*other.data_)) {}
VarArrayBox::VarArrayBox(VarArrayBox&&) noexcept = default;
VarArrayBox& VarArrayBox::operator=(const VarArrayBox& other) {
  // The new copy is complete before the old data is released, so a failed allocation leaves this
  // box unchanged.
  if (this != &other) data_ = std::make_unique<VarArrayData>(*other.data_);
  return *this;
}
VarArrayBox& VarArrayBox::operator=(VarArrayBox&&) noexcept = default;
VarArrayBox::~VarArrayBox() = default;

// Returns null for a value that is not an array; callers use this as their type test. The pointer
// refers to the Variant's own storage and ends with it or with the next assignment to it.
VarArrayData* ArrayOf(const Variant& v) {
  const auto* box = std::get_if<VarArrayBox>(&v.value_);
  return box ? &box->Data() : nullptr;
}

namespace {

[[noreturn]] void CastError(TVarType from, TVarType to) {
  throw EVariantError("Could not convert variant of type (" + VarTypeAsText(from) + ") into type (" +
                      VarTypeAsText(to) + ")");
}

[[noreturn]] void OverflowError(TVarType from, TVarType to) {
  throw EVariantError("Overflow while converting variant of type (" + VarTypeAsText(from) + ") into type (" +
                      VarTypeAsText(to) + ")");
}

[[noreturn]] void InvalidOperation() { throw EVariantError("Invalid variant operation"); }

[[noreturn]] void BoundsError() { throw EVariantError("Variant or safe array index out of bounds"); }

// A float rounded half to even into 64 bits, or an overflow error.
std::int64_t RoundToInt64(Extended value, TVarType from, TVarType to) {
  // The range is checked before rounding, because a value outside 64 bits has no integer result.
  // The negated comparison together with the NaN test sends NaN and both infinities to the error.
  // The limit applies to the magnitude, so -2^63 is refused on this path as well.
  if (std::isnan(value) || !(std::fabs(value) < 9223372036854775807.0L)) OverflowError(from, to);
  return Round(value);
}

// Turns the parser's EConvertError into false so that the caller can try another reading of the
// text; other exceptions pass through.
bool TryStringToInt64(const String& s, std::int64_t& value) {
  try {
    value = StrToInt64(s);
    return true;
  } catch (const EConvertError&) {
    return false;
  }
}

// Dates and booleans count as numbers here, since both have a numeric value. Empty is left out,
// and Compare admits it separately.
bool IsNumberKind(TVarType t) {
  return t == varSmallint || t == varInteger || t == varInt64 || t == varDouble || t == varCurrency ||
         t == varDate || t == varBoolean;
}

bool IsIntegerKind(TVarType t) { return t == varSmallint || t == varInteger || t == varInt64; }

template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

// ---- construction and type ----

Variant Variant::FromDate(TDateTime value) {
  Variant v;
  v.value_ = DateValue{value};
  return v;
}

Variant Variant::MakeNull() {
  Variant v;
  v.value_ = NullTag{};
  return v;
}

TVarType Variant::VarType() const {
  // Indexed by the position of the held alternative, so the order must match the alternatives of
  // value_ exactly; adding or moving one there requires the same change here.
  static constexpr TVarType kTypes[] = {varEmpty, varNull,     varSmallint, varInteger, varInt64, varDouble,
                                        varCurrency, varDate, varString,   varBoolean, varArray};
  // Arrays are handled before the table, because their code combines the array flag with the
  // element type: an Integer array yields varArray | varInteger.
  if (const VarArrayData* array = ArrayOf(*this)) return static_cast<TVarType>(varArray | array->elementType);
  return kTypes[value_.index()];
}

// ---- conversions ----

std::int64_t Variant::IntegerValue(TVarType to) const {
  const TVarType from = VarType();
  switch (from) {
  case varEmpty: return 0;
  case varSmallint: return std::get<std::int16_t>(value_);
  case varInteger: return std::get<std::int32_t>(value_);
  case varInt64: return std::get<std::int64_t>(value_);
  case varDouble: return RoundToInt64(std::get<double>(value_), from, to);
  case varDate: return RoundToInt64(std::get<DateValue>(value_).value, from, to);
  // No range check is needed: a currency is a 64-bit count of ten-thousandths, so its whole part
  // is far inside the 64-bit range.
  case varCurrency: return Round(std::get<Currency>(value_).ToExtended());
  case varBoolean: return std::get<bool>(value_) ? -1 : 0;
  case varString: {
    const String& s = std::get<String>(value_);
    std::int64_t value = 0;
    // The integer reading comes first because it is exact over the full 64-bit range and accepts
    // forms such as "$1F" (31). Text that fails it is read as a float and rounded: "2.5" gives 2,
    // and "1e30" parses but then overflows.
    if (TryStringToInt64(s, value)) return value;
    Extended number = 0;
    if (TryStrToFloat(s, number)) return RoundToInt64(number, from, to);
    CastError(from, to);
  }
  // Null and arrays end here, as they have no numeric value.
  default: CastError(from, to);
  }
}

// The value in the range of `to`, or an overflow error naming it.
template <class T>
T Variant::NarrowInteger(TVarType to) const {
  // Conversion to 64 bits comes first, so there are two places where overflow can arise: 1e300
  // already fails inside IntegerValue, while 70000 for Smallint passes it and fails the check
  // below.
  const std::int64_t value = IntegerValue(to);
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) OverflowError(VarType(), to);
  return static_cast<T>(value);
}

std::int64_t Variant::ToInt64() const { return IntegerValue(varInt64); }
std::int32_t Variant::ToInteger() const { return NarrowInteger<std::int32_t>(varInteger); }
std::int16_t Variant::ToSmallint() const { return NarrowInteger<std::int16_t>(varSmallint); }

double Variant::ToDouble() const {
  const TVarType from = VarType();
  switch (from) {
  case varEmpty: return 0.0;
  case varSmallint: return std::get<std::int16_t>(value_);
  case varInteger: return std::get<std::int32_t>(value_);
  case varInt64: return static_cast<double>(std::get<std::int64_t>(value_));
  case varDouble: return std::get<double>(value_);
  case varDate: return std::get<DateValue>(value_).value;
  case varCurrency: return std::get<Currency>(value_).ToDouble();
  case varBoolean: return std::get<bool>(value_) ? -1.0 : 0.0;
  case varString: {
    Extended number = 0;
    if (TryStrToFloat(std::get<String>(value_), number)) return static_cast<double>(number);
    CastError(from, varDouble);
  }
  default: CastError(from, varDouble);
  }
}

Currency Variant::ToCurrency() const {
  const TVarType from = VarType();
  // Arithmetic errors from the currency functions are reported as a variant overflow naming the
  // source type. Text that cannot be parsed is handled by the inner try and becomes a conversion
  // error instead.
  try {
    switch (from) {
    case varEmpty: return Currency();
    case varSmallint:
    case varInteger:
    case varInt64:
    // Booleans share the integer path, so True becomes -1.
    case varBoolean: return Currency::FromInt(ToInt64());
    case varDouble:
    case varDate: return Currency::FromExtended(ToDouble());
    case varCurrency: return std::get<Currency>(value_);
    case varString: {
      try {
        return StrToCurr(std::get<String>(value_));
      } catch (const EConvertError&) {
        CastError(from, varCurrency);
      }
    }
    default: CastError(from, varCurrency);
    }
  } catch (const EMathError&) {
    OverflowError(from, varCurrency);
  }
}

TDateTime Variant::ToDate() const {
  const TVarType from = VarType();
  if (from == varString) {
    TDateTime value = 0;
    if (TryStrToDateTime(std::get<String>(value_), value)) return value;
    CastError(from, varDate);
  }
  if (IsNull() || IsArray()) CastError(from, varDate);
  return ToDouble();
}

bool Variant::ToBoolean() const {
  const TVarType from = VarType();
  switch (from) {
  case varEmpty: return false;
  case varBoolean: return std::get<bool>(value_);
  case varSmallint:
  case varInteger:
  case varInt64: return ToInt64() != 0;
  case varDouble:
  case varDate: return ToDouble() != 0.0;
  // Tests the raw units, so the smallest amount, 0.0001, already counts as true.
  case varCurrency: return std::get<Currency>(value_).Units() != 0;
  case varString: {
    const String& s = std::get<String>(value_);
    // The words are tried before the number; other text must be numeric, so "2.5" is true, "0" is
    // false and "yes" raises.
    if (AnsiSameText(s, "True")) return true;
    if (AnsiSameText(s, "False")) return false;
    Extended number = 0;
    if (TryStrToFloat(s, number)) return number != 0;
    CastError(from, varBoolean);
  }
  default: CastError(from, varBoolean);
  }
}

String Variant::ToString() const {
  const TVarType from = VarType();
  switch (from) {
  case varEmpty: return String();
  case varSmallint:
  case varInteger:
  case varInt64: return IntToStr(ToInt64());
  case varDouble: return FloatToStr(std::get<double>(value_));
  case varDate: return DateTimeToStr(std::get<DateValue>(value_).value);
  case varCurrency: return CurrToStr(std::get<Currency>(value_));
  case varBoolean: return std::get<bool>(value_) ? "True" : "False";
  case varString: return std::get<String>(value_);
  // Null raises here; VarToStr is the variant of this call that accepts it.
  default: CastError(from, varString);
  }
}

// ---- arrays ----

Variant Variant::GetElement(int index) const {
  const VarArrayData* array = ArrayOf(*this);
  if (!array) InvalidOperation();
  // The subtraction is done in 64 bits because index and low may lie at opposite ends of the int
  // range. For bounds 1 to 3, index 2 gives offset 1, index 0 gives -1 and index 4 gives 3, the
  // last two being out of bounds. The element is returned as a copy, so changing the result does
  // not change the array.
  const std::int64_t offset = static_cast<std::int64_t>(index) - array->low;
  if (offset < 0 || offset >= static_cast<std::int64_t>(array->items.size())) BoundsError();
  return array->items[static_cast<std::size_t>(offset)];
}

void Variant::PutElement(int index, const Variant& value) {
  VarArrayData* array = ArrayOf(*this);
  if (!array) InvalidOperation();
  const std::int64_t offset = static_cast<std::int64_t>(index) - array->low;
  if (offset < 0 || offset >= static_cast<std::int64_t>(array->items.size())) BoundsError();
  // Conversion happens before the assignment, so a value that cannot be converted raises and
  // leaves the old element in place. Arrays of varVariant take the value as it is, including Null
  // and nested arrays.
  array->items[static_cast<std::size_t>(offset)] =
      array->elementType == varVariant ? value : VarAsType(value, array->elementType);
}

Variant VarArrayCreate(int low, int high, TVarType elementType) {
  // Computed in 64 bits so that extreme bounds do not overflow. Bounds 0 to -1 give a count of 0,
  // a valid empty array, while 5 to 3 gives -1 and is refused.
  const std::int64_t count = static_cast<std::int64_t>(high) - low + 1;
  const bool knownType = elementType == varVariant || elementType == varSmallint || elementType == varInteger ||
                         elementType == varInt64 || elementType == varDouble || elementType == varCurrency ||
                         elementType == varDate || elementType == varBoolean || elementType == varString;
  if (count < 0 || !knownType) throw EVariantError("Error creating variant or safe array");
  auto data = std::make_unique<VarArrayData>();
  data->elementType = elementType;
  data->low = low;
  // Converting an empty Variant yields the zero of the element type, such as 0, False or an empty
  // string. Elements of a varVariant array start out Unassigned.
  const Variant zero = elementType == varVariant ? Variant() : VarAsType(Variant(), elementType);
  try {
    data->items.assign(static_cast<std::size_t>(count), zero);
  } catch (const std::bad_alloc&) {
    throw EVariantError("Error creating variant or safe array");
  }
  return Variant(VarArrayBox(std::move(data)));
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  Variant result = VarArrayCreate(0, static_cast<int>(values.size()) - 1, varVariant);
  // Replaces the placeholder elements directly, without conversion, which is allowed because the
  // array was created with element type varVariant.
  ArrayOf(result)->items.assign(values.begin(), values.end());
  return result;
}

int VarArrayDimCount(const Variant& v) { return v.IsArray() ? 1 : 0; }

int VarArrayLowBound(const Variant& v, int dim) {
  const VarArrayData* array = ArrayOf(v);
  if (!array) throw EVariantError("Variant is not an array");
  if (dim != 1) throw EVariantError("Variant array bounds error");
  return array->low;
}

int VarArrayHighBound(const Variant& v, int dim) {
  // An array starting at 1 with three elements gives 1 + 3 - 1 = 3.
  return VarArrayLowBound(v, dim) + static_cast<int>(ArrayOf(v)->items.size()) - 1;
}

// ---- comparison ----

int Variant::Compare(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray()) InvalidOperation();
  // The operands are "is not Null" flags, so Null equals Null and sorts below everything else,
  // Unassigned and the empty string included.
  if (a.IsNull() || b.IsNull()) return Sign(!a.IsNull(), !b.IsNull());
  const TVarType ta = a.VarType();
  const TVarType tb = b.VarType();
  if (ta == varEmpty && tb == varEmpty) return 0;
  if (ta == varString || tb == varString) {
    // Empty becomes an empty string here, so it equals "". Sign reduces the comparison result to
    // -1, 0 or 1.
    if (ta == tb || ta == varEmpty || tb == varEmpty) return Sign(AnsiCompareStr(a.ToString(), b.ToString()), 0);
    // A string against a number is read as the other side's kind.
    if (ta == varBoolean || tb == varBoolean) return Sign(a.ToBoolean(), b.ToBoolean());
    // The order of these tests sets the reading of the text: against a boolean as True or False,
    // against a date as a date, otherwise as a number. Text that does not fit that reading raises,
    // as "abc" against 5 does.
    if (ta == varDate || tb == varDate) return Sign(a.ToDate(), b.ToDate());
    return Sign(static_cast<Extended>(a.ToDouble()), static_cast<Extended>(b.ToDouble()));
  }
  if ((ta == varBoolean || ta == varEmpty) && (tb == varBoolean || tb == varEmpty)) {
    return Sign(a.ToBoolean(), b.ToBoolean());
  }
  // Integers are compared without going through floating point, since a double cannot tell 2^62
  // from 2^62 + 1. Empty takes part as 0.
  if ((IsIntegerKind(ta) || ta == varEmpty) && (IsIntegerKind(tb) || tb == varEmpty)) {
    return Sign(a.ToInt64(), b.ToInt64());
  }
  if (ta == varCurrency && tb == varCurrency) return Sign(a.ToCurrency(), b.ToCurrency());
  if ((IsNumberKind(ta) || ta == varEmpty) && (IsNumberKind(tb) || tb == varEmpty)) {
    const auto value = [](const Variant& v) {
      return v.VarType() == varCurrency ? std::get<Currency>(v.value_).ToExtended()
                                        : static_cast<Extended>(v.ToDouble());
    };
    return Sign(value(a), value(b));
  }
  InvalidOperation();
}

TVariantRelationship VarCompareValue(const Variant& a, const Variant& b) {
  // Missing values are settled before Compare is called, because Compare would treat Unassigned as
  // 0 or "" and would order Null below other values. Here they equal only their own kind, so
  // Unassigned against Null is vrNotEqual. An array raises only when the other side is neither of
  // these.
  if (a.IsEmpty() || b.IsEmpty()) {
    return a.IsEmpty() && b.IsEmpty() ? TVariantRelationship::vrEqual : TVariantRelationship::vrNotEqual;
  }
  if (a.IsNull() || b.IsNull()) {
    return a.IsNull() && b.IsNull() ? TVariantRelationship::vrEqual : TVariantRelationship::vrNotEqual;
  }
  const int c = Variant::Compare(a, b);
  if (c == 0) return TVariantRelationship::vrEqual;
  return c < 0 ? TVariantRelationship::vrLessThan : TVariantRelationship::vrGreaterThan;
}

// ---- free functions ----

Variant Null() { return Variant::MakeNull(); }
Variant Unassigned() { return Variant(); }
bool VarIsNull(const Variant& v) { return v.IsNull(); }
bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
TVarType VarType(const Variant& v) { return v.VarType(); }

String VarTypeAsText(TVarType type) {
  String text;
  // The array flag is masked off to find the base name and added back as a prefix at the end. A
  // code without a name is shown as a dollar sign and hexadecimal digits, so error messages can be
  // built for unknown types too.
  switch (type & varTypeMask) {
  case varEmpty: text = "Empty"; break;
  case varNull: text = "Null"; break;
  case varSmallint: text = "Smallint"; break;
  case varInteger: text = "Integer"; break;
  case varSingle: text = "Single"; break;
  case varDouble: text = "Double"; break;
  case varCurrency: text = "Currency"; break;
  case varDate: text = "Date"; break;
  case varBoolean: text = "Boolean"; break;
  case varVariant: text = "Variant"; break;
  case varUnknown: text = "Unknown"; break;
  case varByte: text = "Byte"; break;
  case varInt64: text = "Int64"; break;
  case varString: text = "String"; break;
  default: text = "$" + IntToHex(static_cast<int>(type & varTypeMask), 4); break;
  }
  return (type & varArray) ? "Array " + text : text;
}

// Just Null is special here; an array still raises from ToString.
String VarToStr(const Variant& v) { return v.IsNull() ? String() : v.ToString(); }

Variant VarAsType(const Variant& v, TVarType type) {
  switch (type) {
  case varEmpty:
    // Conversion to Empty or Null discards the value, whatever it was, but an array is refused
    // rather than dropped.
    if (v.IsArray()) CastError(v.VarType(), type);
    return Variant();
  case varNull:
    if (v.IsArray()) CastError(v.VarType(), type);
    return Null();
  case varSmallint: return Variant(v.ToSmallint());
  case varInteger: return Variant(v.ToInteger());
  case varInt64: return Variant(v.ToInt64());
  case varDouble: return Variant(v.ToDouble());
  case varCurrency: return Variant(v.ToCurrency());
  case varDate: return Variant::FromDate(v.ToDate());
  case varBoolean: return Variant(v.ToBoolean());
  case varString: return Variant(v.ToString());
  // Codes that can be named but not produced, such as varSingle, varByte and varVariant, end here,
  // as do array codes, even when the value already has that array type.
  default: CastError(v.VarType(), type);
  }
}

} // namespace qv
