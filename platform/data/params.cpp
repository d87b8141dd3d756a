/*
 * Gives the parameters of an SQL text their typed values and turns them into native bytes and a
 * stored form. ParseSQL walks the text, puts a "?" for each ":Name" reference and, on request,
 * refills the list with one parameter per reference. Values arrive through SetValue or from a
 * field and leave through GetDataSize and GetData, which must agree on the size. SaveToStream and
 * the Reader used by LoadFromStream follow the same order of items, so a change to one needs the
 * same change in the other.
 */
#include "platform/data/params.h"

#include <cstring>
#include <optional>
#include <vector>

#include "platform/data/db_errors.h"
#include "platform/data/fields.h"
#include "platform/data/native_values.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/strings.h"

namespace qv {

// ---- one parameter ----

void TParam::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TParam*>(source);
  if (other == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  name_ = other->name_;
  dataType_ = other->dataType_;
  paramType_ = other->paramType_;
  value_ = other->value_;
  bound_ = other->bound_;
}

// Infers a type only while none is set, so a type given earlier stays whatever the variant holds.
// Null, Unassigned, arrays and variant types outside the switch leave an unknown type unknown.
void TParam::SetValue(const Variant& value) {
  if (paramType_ == TParamType::ptUnknown) paramType_ = TParamType::ptInput;
  if (dataType_ == TFieldType::ftUnknown) {
    switch (value.VarType()) {
    case varSmallint: dataType_ = TFieldType::ftSmallint; break;
    case varInteger: dataType_ = TFieldType::ftInteger; break;
    case varCurrency: dataType_ = TFieldType::ftBCD; break;
    case varDouble: dataType_ = TFieldType::ftFloat; break;
    case varDate: dataType_ = TFieldType::ftDateTime; break;
    case varBoolean: dataType_ = TFieldType::ftBoolean; break;
    case varString: dataType_ = TFieldType::ftString; break;
    default: break;
    }
  }
  value_ = value;
  // Null counts as a given value and binds the parameter; Unassigned unbinds it.
  bound_ = !value.IsEmpty();
}

// Writes the members directly: going through SetValue would turn an unknown direction into an
// input.
void TParam::AssignField(const TField& field) {
  name_ = field.FieldName();
  dataType_ = field.DataType();
  value_ = field.IsNull() ? Null() : field.Value();
  bound_ = true;
}

void TParam::SetTyped(TFieldType type, const Variant& value) {
  // Set before SetValue so that nothing is inferred: SetAsWord passes a 32-bit integer variant,
  // yet the type stays ftWord.
  dataType_ = type;
  SetValue(value);
}

const TComponent* TParam::Owner() const {
  const auto* params = dynamic_cast<const TParams*>(Collection());
  return params != nullptr ? params->Owner() : nullptr;
}

// The size follows type and value: "abc" takes 4 bytes as ftString or ftMemo (with the zero) and 3
// as ftBlob.
std::size_t TParam::GetDataSize() const {
  switch (dataType_) {
  case TFieldType::ftUnknown: DatabaseErrorFmt("Field '%s' is of an unknown type", {name_}, Owner());
  case TFieldType::ftWideString:
  case TFieldType::ftLargeint:
  case TFieldType::ftVariant:
  case TFieldType::ftInterface:
  case TFieldType::ftIDispatch:
  case TFieldType::ftGuid: DatabaseErrorFmt("Field '%s' is of an unsupported type", {name_}, Owner());
  case TFieldType::ftCursor:
  case TFieldType::ftADT:
  case TFieldType::ftArray:
  case TFieldType::ftReference:
  case TFieldType::ftDataSet: return 0;
  case TFieldType::ftMemo: return AsString().size() + 1;
  default: break;
  }
  const std::size_t fixed = FixedNativeSize(dataType_);
  if (fixed != 0) return fixed;
  if (dataType_ == TFieldType::ftBytes || dataType_ == TFieldType::ftVarBytes) {
    // Sized by the same conversion that GetData runs, so the two cannot differ.
    return IsNull() ? 0 : VariantToNative(dataType_, value_).size();
  }
  return AsString().size() + (IsBlobType(dataType_) ? 0 : 1);
}

void TParam::GetData(std::span<std::uint8_t> buffer) const {
  const std::size_t size = GetDataSize();
  if (buffer.size() < size) {
    DatabaseErrorFmt("Buffer of %d bytes too small for parameter '%s'", {buffer.size(), name_}, Owner());
  }
  // Leaves before the conversion, because the cursor, ADT, array, reference and data-set types
  // have no native value and converting them would raise.
  if (size == 0) return;
  // A null value gives the native form of an unassigned one: "", zero, false, day 693594.
  const Variant value = IsNull() ? Variant() : value_;
  const TNativeBytes native =
      VariantToNative(dataType_ == TFieldType::ftMemo ? TFieldType::ftString : dataType_, value);
  // Copies `size` bytes, so VariantToNative has to give at least what GetDataSize counted. Memo is
  // converted as ftString above to get its closing zero.
  std::memcpy(buffer.data(), native.data(), size);
}

// ---- the list ----

TParams::TParams(TComponent* owner) : TTypedCollection(ItemClassOf<TParam>("TParam")), owner_(owner) {}

TParam& TParams::CreateParam(TFieldType type, const String& name, TParamType paramType) {
  TParam& param = Add();
  param.SetName(name);
  param.SetDataType(type);
  param.SetParamType(paramType);
  return param;
}

// A linear search that stops at the first match. ParseSQL adds a parameter for each reference, so
// a name used twice in the text has two entries and this finds the earlier one.
TParam* TParams::FindParam(const String& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (AnsiSameText(Item(i).Name(), name)) return &Item(i);
  }
  return nullptr;
}

TParam& TParams::ParamByName(const String& name) const {
  TParam* param = FindParam(name);
  if (param == nullptr) DatabaseErrorFmt("Parameter '%s' not found", {name}, owner_);
  return *param;
}

void TParams::AssignValues(const TParams& source) {
  for (int i = 0; i < source.Count(); ++i) {
    // Names unknown here are skipped, and parameters without a counterpart in `source` keep what
    // they have.
    if (TParam* param = FindParam(source.Item(i).Name())) param->Assign(&source.Item(i));
  }
}

namespace {

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '`'; }

bool EndsName(char c) { return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n'; }

} // namespace

// The ANSI code page (Windows-1252) has no double-byte characters, so every byte is one character here.
String TParams::ParseSQL(std::string_view text, bool create) {
  if (create) Clear();
  String result;
  result.reserve(text.size());
  // True while the scan is between quotes, where a colon is plain text: in "x = ':a'" nothing is
  // replaced.
  bool literal = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool doubleColon = i + 1 < text.size() && text[i + 1] == ':';
    if (c == ':' && !literal && !doubleColon) {
      const std::size_t start = i + 1;
      std::size_t end = start;
      bool quotedName = false;
      // Inside quotes the ending characters are part of the name, so `:"My Name" ` runs to the
      // blank after the closing quote and yields My Name. A quote that is never closed takes the
      // name to the end of the text.
      for (; end < text.size() && (literal || !EndsName(text[end])); ++end) {
        if (!IsQuote(text[end])) continue;
        literal = !literal;
        if (end == start) quotedName = true;
      }
      std::string_view name = text.substr(start, end - start);
      if (quotedName) {
        name.remove_prefix(1);
        // The name can be empty by now, when a lone quote followed the colon, and back() needs a
        // character.
        if (!name.empty() && IsQuote(name.back())) name.remove_suffix(1);
      }
      if (create) Add().SetName(String(name));
      result += '?';
      // The character that ended the name is taken over as it is.
      if (end < text.size()) result += text[end];
      // Steps over the ending character copied above: "id=:Id and" becomes "id=? and". At the end
      // of the text this lands past it and ends the loop.
      i = end + 1;
    } else if (c == ':' && !literal) {
      result += ':';
      // A doubled colon stands for one literal colon, so "a::b" gives "a:b" and no parameter.
      i += 2;
    } else {
      if (IsQuote(c)) literal = !literal;
      result += c;
      ++i;
    }
  }
  return result;
}

// ---- stored form ----

namespace {

template <typename T>
void Put(TStream& stream, T value) {
  stream.WriteBuffer(&value, sizeof(T));
}

void PutText(TStream& stream, const String& text) {
  Put<std::uint32_t>(stream, static_cast<std::uint32_t>(text.size()));
  stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

void PutVariant(TStream& stream, const Variant& value) {
  const TVarType type = value.VarType();
  Put<std::uint16_t>(stream, type);
  if (type & varArray) {
    const int low = VarArrayLowBound(value, 1);
    const int high = VarArrayHighBound(value, 1);
    // The count is stored without the bounds, so an array with bounds 1 to 3 is read back as 0 to
    // 2. Each element carries its own type word.
    Put<std::uint32_t>(stream, static_cast<std::uint32_t>(high - low + 1));
    for (int i = low; i <= high; ++i) PutVariant(stream, value.GetElement(i));
    return;
  }
  switch (type) {
  case varEmpty:
  case varNull: break;
  case varSmallint: Put(stream, value.ToSmallint()); break;
  case varInteger: Put(stream, value.ToInteger()); break;
  case varInt64: Put(stream, value.ToInt64()); break;
  case varDouble: Put(stream, value.ToDouble()); break;
  case varDate: Put(stream, value.ToDate()); break;
  case varCurrency: Put(stream, value.ToCurrency().Units()); break;
  case varBoolean: Put<std::uint8_t>(stream, value.ToBoolean() ? 1 : 0); break;
  case varString: PutText(stream, value.ToString()); break;
  // By now the type word and the parameters before it are already in the stream.
  default: throw EWriteError(Format("A parameter value of type %d cannot be stored", {type}));
  }
}

// Reads with every length checked against what the stream still holds.
class Reader {
public:
  explicit Reader(TStream& stream) : stream_(stream) {}

  template <typename T>
  T Get() {
    T value;
    Need(sizeof(T));
    stream_.ReadBuffer(&value, sizeof(T));
    return value;
  }

  String Text() {
    const auto length = Get<std::uint32_t>();
    // Checked before the string is allocated, so a corrupt length cannot ask for gigabytes.
    Need(length);
    String text(length, '\0');
    stream_.ReadBuffer(text.data(), length);
    return text;
  }

  // With `inArray` set, an array type falls through to Bad, which limits nesting to one level.
  Variant Value(bool inArray) {
    const auto type = Get<std::uint16_t>();
    if ((type & varArray) != 0 && !inArray) {
      const auto count = Get<std::uint32_t>();
      Need(count * std::uint64_t{2}); // every element takes its two type bytes at least
      // Keeps the count within int for the upper bound computed next.
      if (count > 0x7FFFFFFF) Bad();
      Variant array = VarArrayCreate(0, static_cast<int>(count) - 1, static_cast<TVarType>(type & varTypeMask));
      for (std::uint32_t i = 0; i < count; ++i) array.PutElement(static_cast<int>(i), Value(true));
      return array;
    }
    switch (type) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varSmallint: return Variant(Get<std::int16_t>());
    case varInteger: return Variant(Get<std::int32_t>());
    case varInt64: return Variant(Get<std::int64_t>());
    case varDouble: return Variant(Get<double>());
    case varDate: return Variant::FromDate(Get<double>());
    case varCurrency: return Variant(Currency::FromUnits(Get<std::int64_t>()));
    case varBoolean: return Variant(Get<std::uint8_t>() != 0);
    case varString: return Variant(Text());
    default: Bad();
    }
  }

  [[noreturn]] static void Bad() { throw EReadError("Invalid parameter data"); }

private:
  void Need(std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(stream_.Size() - stream_.Position())) Bad();
  }
  TStream& stream_;
};

} // namespace

void TParams::SaveToStream(TStream& stream) const {
  Put<std::uint32_t>(stream, static_cast<std::uint32_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    const TParam& param = Item(i);
    PutText(stream, param.Name());
    Put(stream, static_cast<std::uint8_t>(param.DataType()));
    Put(stream, static_cast<std::uint8_t>(param.ParamType()));
    Put<std::uint8_t>(stream, param.Bound() ? 1 : 0);
    PutVariant(stream, param.Value());
  }
}

void TParams::LoadFromStream(TStream& stream) {
  // Filled apart from this list, which changes only in the final Assign; an exception on the way
  // leaves it untouched.
  TParams loaded;
  Reader reader(stream);
  try {
    const auto count = reader.Get<std::uint32_t>();
    // The count itself is not checked: one that is too large runs into the end of the stream and
    // raises there.
    for (std::uint32_t i = 0; i < count; ++i) {
      TParam& param = loaded.Add();
      param.SetName(reader.Text());
      const std::optional<TFieldType> type = FieldTypeFromCode(reader.Get<std::uint8_t>());
      const auto paramType = reader.Get<std::uint8_t>();
      const auto bound = reader.Get<std::uint8_t>();
      if (!type || paramType > static_cast<std::uint8_t>(TParamType::ptResult) || bound > 1) Reader::Bad();
      param.SetDataType(*type);
      // The type goes in first so that SetValue does not infer one. Direction and bound state
      // follow, because SetValue changes both.
      param.SetValue(reader.Value(false));
      param.SetParamType(static_cast<TParamType>(paramType));
      param.SetBound(bound != 0);
    }
  } catch (const EVariantError&) {
    Reader::Bad(); // an array element that its element type cannot hold
  } catch (const EConvertError&) {
    Reader::Bad();
  }
  Assign(&loaded);
}

} // namespace qv
