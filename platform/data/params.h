// Parameters of SQL text: `TParams`, a collection of `TParam`, with the parser that finds the parameter references
// (":Name") in a text.
//
// A parameter holds a name, a data type, a direction (`ParamType`) and a value (a `Variant`); it is null while its
// value is Null or Unassigned, and bound once a value was given. Its native data (`GetData`, `GetDataSize`) is the
// native value of its type (native_values.h), with these differences: memo values end with a zero like strings,
// the other BLOB types give their characters without one, and the cursor, ADT, array, reference and data-set types
// have no data (size 0).
//
// Stored form (`SaveToStream`/`LoadFromStream`, the "ParamData" a query keeps): u32 count, then per parameter the
// name (u32 length, characters), data type (u8), parameter type (u8), bound (u8) and the value (u16 variant type,
// then by type: nothing for Unassigned and Null, i16, i32, i64, f64 for double and date, i64 currency units, u8
// boolean, u32 length and characters for a string, u32 count and the elements for an array). Everything is
// little-endian. Reading validates every code and length against the stream and raises EReadError for bad data,
// leaving the list as it was.
//
// Ownership: the list belongs to its component (a query, which may be absent) and owns its parameters.
// Threads: one thread at a time.
#pragma once

#include <cstdint>
#include <span>

#include "platform/data/field_types.h"
#include "platform/rtl/collections.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/variant.h"

namespace qv {

class TField;

enum class TParamType : std::uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam : public TCollectionItem {
public:
  String ClassName() const override { return "TParam"; }
  // Another parameter: its name, type, direction, value and bound state.
  void Assign(const TPersistent* source) override;

  const String& Name() const { return name_; }
  void SetName(const String& name) { name_ = name; }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type) { dataType_ = type; }
  TParamType ParamType() const { return paramType_; }
  void SetParamType(TParamType type) { paramType_ = type; }
  bool Bound() const { return bound_; }
  void SetBound(bool bound) { bound_ = bound; }

  const Variant& Value() const { return value_; }
  // Takes the value; a parameter without a type takes the value's (smallint, integer, BCD for currency, float,
  // date-time, boolean, string), a parameter without a direction becomes an input.
  void SetValue(const Variant& value);
  bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
  void Clear() { value_ = Null(); }
  // Takes the field's name, data type and value (null when the field is) and becomes bound; the direction stays.
  void AssignField(const TField& field);

  // Each setter sets the data type and the value.
  void SetAsString(const String& value) { SetTyped(TFieldType::ftString, Variant(value)); }
  void SetAsMemo(const String& value) { SetTyped(TFieldType::ftMemo, Variant(value)); }
  void SetAsBlob(const String& value) { SetTyped(TFieldType::ftBlob, Variant(value)); }
  void SetAsSmallInt(std::int16_t value) { SetTyped(TFieldType::ftSmallint, Variant(value)); }
  void SetAsWord(std::uint16_t value) { SetTyped(TFieldType::ftWord, Variant(std::int32_t{value})); }
  void SetAsInteger(std::int32_t value) { SetTyped(TFieldType::ftInteger, Variant(value)); }
  void SetAsFloat(double value) { SetTyped(TFieldType::ftFloat, Variant(value)); }
  void SetAsCurrency(double value) { SetTyped(TFieldType::ftCurrency, Variant(value)); }
  void SetAsBCD(Currency value) { SetTyped(TFieldType::ftBCD, Variant(value)); }
  void SetAsBoolean(bool value) { SetTyped(TFieldType::ftBoolean, Variant(value)); }
  void SetAsDate(TDateTime value) { SetTyped(TFieldType::ftDate, Variant::FromDate(value)); }
  void SetAsTime(TDateTime value) { SetTyped(TFieldType::ftTime, Variant::FromDate(value)); }
  void SetAsDateTime(TDateTime value) { SetTyped(TFieldType::ftDateTime, Variant::FromDate(value)); }

  // A null value reads as "", 0, false or 0.0.
  String AsString() const { return IsNull() ? String() : value_.ToString(); }
  std::int32_t AsInteger() const { return IsNull() ? 0 : value_.ToInteger(); }
  std::int16_t AsSmallInt() const { return IsNull() ? 0 : value_.ToSmallint(); }
  double AsFloat() const { return IsNull() ? 0.0 : value_.ToDouble(); }
  Currency AsBCD() const { return IsNull() ? Currency() : value_.ToCurrency(); }
  bool AsBoolean() const { return !IsNull() && value_.ToBoolean(); }
  TDateTime AsDateTime() const { return IsNull() ? 0.0 : value_.ToDate(); }

  // Raises "Field '%s' is of an unknown type" for ftUnknown, "Field '%s' is of an unsupported type" for the wide
  // string, large integer, variant, interface, dispatch-interface and GUID types.
  std::size_t GetDataSize() const;
  // Writes GetDataSize() bytes of native data to the start of `buffer`; a smaller buffer raises EDatabaseError.
  void GetData(std::span<std::uint8_t> buffer) const;

private:
  void SetTyped(TFieldType type, const Variant& value);
  const TComponent* Owner() const;

  String name_;
  TFieldType dataType_ = TFieldType::ftUnknown;
  TParamType paramType_ = TParamType::ptUnknown;
  Variant value_;
  bool bound_ = false;
};

class TParams : public TTypedCollection<TParam> {
public:
  explicit TParams(TComponent* owner = nullptr);
  String ClassName() const override { return "TParams"; }
  TComponent* Owner() const { return owner_; }

  TParam& CreateParam(TFieldType type, const String& name, TParamType paramType);
  // The first parameter of that name, ignoring case; null when none.
  TParam* FindParam(const String& name) const;
  // Raises "Parameter '%s' not found".
  TParam& ParamByName(const String& name) const;
  // For each parameter of `source`, the first of the same name here takes it over (`Assign`).
  void AssignValues(const TParams& source);

  // The text with every parameter reference replaced by "?". With `create`, the list is emptied first and gets
  // one parameter per reference, in order.
  String ParseSQL(std::string_view text, bool create);

  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);

private:
  TComponent* owner_;
};

} // namespace qv
