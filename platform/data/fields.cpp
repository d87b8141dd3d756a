/*
 * Gives typed access to one column of a data set's current record. Reads go from GetData through
 * Value or AsString to a variant or text, and writes go from SetAsString or SetValue through
 * VariantToNative to SetData; the data set holds the bytes, so a field caches no value. Display
 * and edit text pass through GetText, which prefers the OnGetText handler and otherwise calls the
 * TypeText of the subclass. Value access needs an attached data set and raises an error without
 * one.
 */
#include "platform/data/fields.h"

#include <algorithm>

#include "platform/data/dataset.h"
#include "platform/data/db_errors.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/strings.h"

namespace qv {

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::TField(TComponent* owner, TFieldType type, int size) : TComponent(owner), dataType_(type), size_(size) {}

TField::~TField() {
  // The data set lists this field by pointer, so the field has to leave that list before its
  // memory goes.
  if (dataSet_ != nullptr) dataSet_->RemoveField(*this);
}

void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // Both data sets are checked before either list changes, so a refusal leaves the field attached
  // where it was. The dataSet_ pointer is not assigned here: TDataSet, a friend, maintains it as
  // fields are added and removed.
  if (dataSet_ != nullptr) dataSet_->CheckInactive();
  if (dataSet != nullptr) dataSet->CheckInactive();
  if (dataSet_ != nullptr) dataSet_->RemoveField(*this);
  if (dataSet != nullptr) dataSet->AddField(*this);
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
  if (dataSet == lookupDataSet_) return;
  // The free notification is what lets Notification clear the pointer when the lookup data set is
  // destroyed, so it has to move along with the pointer.
  if (lookupDataSet_ != nullptr) RemoveFreeNotification(lookupDataSet_);
  lookupDataSet_ = dataSet;
  FreeNotification(dataSet);
}

void TField::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component != nullptr && component == lookupDataSet_) {
    lookupDataSet_ = nullptr;
  }
}

// Found by a linear search of the data set's list, so the position follows any reordering; -1
// means no data set.
int TField::Index() const {
  if (dataSet_ == nullptr) return -1;
  const auto& list = dataSet_->FieldList();
  return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

std::size_t TField::DataSize() const {
  switch (dataType_) {
  case TFieldType::ftString:
  case TFieldType::ftFixedChar:
  case TFieldType::ftWideString:
  // One byte beyond the size holds the terminating zero, so a string field of size 20 takes 21
  // bytes. A negative size counts as 0 and gives 1.
  case TFieldType::ftGuid: return static_cast<std::size_t>(std::max(size_, 0)) + 1;
  default: return FixedNativeSize(dataType_);
  }
}

TDataSet& TField::CheckDataSet() const {
  if (dataSet_ == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", {DisplayName()});
  return *dataSet_;
}

bool TField::CanModify() const {
  if (dataSet_ == nullptr) return false;
  // While a search key is being entered, only key membership counts; a read-only or calculated
  // field is not refused on that ground.
  if (dataSet_->State() == TDataSetState::dsSetKey) return dataSet_->IsKeyField(*this);
  return !readOnly_ && fieldKind_ == TFieldKind::fkData && dataSet_->CanModify();
}

bool TField::IsValidChar(char c) const {
  // The cast matters where char is signed: a character such as 0xE9 would be negative and be
  // refused along with the control characters below 32.
  return static_cast<unsigned char>(c) >= 32;
}

bool TField::IsNull() const {
  TNativeBytes data;
  return !GetData(data);
}

bool TField::GetData(TNativeBytes& data) const {
  return CheckDataSet().GetFieldData(*this, data);
}

void TField::SetData(const TNativeBytes* data) {
  CheckDataSet().SetFieldData(*this, data);
}

Variant TField::Value() const {
  TNativeBytes data;
  if (!GetData(data)) return Null();
  return NativeToVariant(dataType_, data);
}

Variant TField::OldValue() const {
  return CheckDataSet().GetStateFieldValue(TDataSetState::dsOldValue, *this);
}

Variant TField::NewValue() const {
  return CheckDataSet().GetStateFieldValue(TDataSetState::dsNewValue, *this);
}

// Writes to the new-value state explicitly, whereas SetValue leaves the choice of buffer to the
// data set.
void TField::SetNewValue(const Variant& value) {
  CheckDataSet().SetStateFieldValue(TDataSetState::dsNewValue, *this, value);
}

void TField::SetValue(const Variant& value) {
  // Both variant states, Null and Empty, are stored as NULL and never reach the conversion.
  if (value.IsNull() || value.IsEmpty()) {
    SetData(nullptr);
    return;
  }
  TNativeBytes data = VariantToNative(dataType_, value);
  // Keeps an overlong value within its slot in the record. For a string field of size 5 the slot
  // is 6 bytes, so longer data is cut to 6 and the last byte becomes the terminator, leaving five
  // characters. A DataSize of 0, as for BLOB types, means no limit.
  if (const std::size_t size = DataSize(); size > 0 && data.size() > size) {
    data.resize(size);
    data.back() = 0;
  }
  SetData(&data);
}

String TField::AsString() const {
  TNativeBytes data;
  if (!GetData(data)) return String();
  return NativeToText(dataType_, data);
}

void TField::SetAsString(const String& value) {
  // Empty text cannot be converted to a number or date, so for those types it clears the field.
  // For ftString, ftFixedChar and BLOB types it goes on to SetValue as an empty string, which is
  // distinct from NULL.
  if (value.empty() && !IsBlobType(dataType_) && dataType_ != TFieldType::ftString &&
      dataType_ != TFieldType::ftFixedChar) {
    SetData(nullptr);
    return;
  }
  SetValue(Variant(value));
}

// NULL reads as 0 here, and as 0, false or a default date in the accessors below, so a caller who
// must tell NULL from zero has to ask IsNull.
std::int32_t TField::AsInteger() const {
  const Variant v = Value();
  return v.IsNull() ? 0 : v.ToInteger();
}
std::int64_t TField::AsLargeInt() const {
  const Variant v = Value();
  return v.IsNull() ? 0 : v.ToInt64();
}
double TField::AsFloat() const {
  const Variant v = Value();
  return v.IsNull() ? 0.0 : v.ToDouble();
}
bool TField::AsBoolean() const {
  const Variant v = Value();
  return v.IsNull() ? false : v.ToBoolean();
}
TDateTime TField::AsDateTime() const {
  const Variant v = Value();
  return v.IsNull() ? TDateTime{} : v.ToDate();
}

String TField::GetText(bool displayText) const {
  String text;
  // The handler runs for NULL values too and starts from an empty text, so it can supply a caption
  // for NULL. The cast is needed because the event takes a non-const sender.
  if (OnGetText) {
    OnGetText(const_cast<TField&>(*this), text, displayText);
    return text;
  }
  const Variant v = Value();
  return v.IsNull() ? String() : TypeText(v, displayText);
}

String TField::DisplayTextAndValue(Variant& value) const {
  value = Value();
  // With a handler the text has to come from GetText; otherwise the value already read is
  // formatted, sparing a second read. NULL is filtered out here and in GetText, so TypeText
  // overrides can convert without testing for it.
  if (OnGetText) return GetText(true);
  return value.IsNull() ? String() : TypeText(value, true);
}

String TField::TypeText(const Variant& value, bool) const {
  return VarToStr(value);
}

void TField::SetText(const String& text) {
  // A handler replaces the default conversion entirely: unless it stores something itself, the
  // field keeps its value.
  if (OnSetText) {
    OnSetText(*this, text);
  } else {
    SetAsString(text);
  }
}

void TField::Assign(const TPersistent* source) {
  // A source that is not a field, or is null, goes to the inherited Assign. Between fields the
  // value travels as a variant, so the two data types may differ as long as the conversion exists.
  const auto* field = dynamic_cast<const TField*>(source);
  if (field == nullptr) {
    TComponent::Assign(source);
    return;
  }
  SetValue(field->Value());
}

void TField::Validate() {
  if (OnValidate) OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

void TField::FocusControl() {
  if (dataSet_ == nullptr) return;
  TField* field = this;
  dataSet_->FocusControlLinks(field);
}

void TField::CalcLookupValue() {
  TDataSet& ds = CheckDataSet();
  // Starting from Null means that a missing or closed lookup data set clears the field instead of
  // leaving the result of an earlier record.
  Variant result = Null();
  if (lookupDataSet_ != nullptr && lookupDataSet_->Active()) {
    result = lookupDataSet_->Lookup(lookupKeyFields_, ds.FieldValues(keyFields_), lookupResultField_);
  }
  SetValue(result);
}

// --- numbers

TNumericField::TNumericField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {
  SetAlignment(TAlignment::taRightJustify);
}

bool TNumericField::IsValidChar(char c) const {
  const char dec = DefaultFormatSettings().DecimalSeparator;
  const bool isFloat = DataType() == TFieldType::ftFloat || DataType() == TFieldType::ftCurrency ||
                       DataType() == TFieldType::ftBCD;
  // Tests single characters, not their arrangement, so "1-2" passes here and fails only on
  // conversion. Integer types refuse the decimal separator and the exponent letter.
  return (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         (isFloat && (c == dec || c == 'e' || c == 'E'));
}

String TNumericField::TypeText(const Variant& value, bool displayText) const {
  if (displayText && !displayFormat_.empty()) return FormatFloat(displayFormat_, value.ToDouble());
  return VarToStr(value);
}

String TFloatField::TypeText(const Variant& value, bool displayText) const {
  // An explicit display format wins over the currency flag. Edit text uses neither, so it stays
  // free of currency symbols and picture characters; its 15 significant digits show 0.1 + 0.2 as
  // 0.3.
  if (displayText && !DisplayFormat().empty()) return FormatFloat(DisplayFormat(), value.ToDouble());
  if (displayText && currency_) return FloatToStrF(value.ToDouble(), TFloatFormat::ffCurrency, 15, DefaultFormatSettings().CurrencyDecimals);
  return FloatToStrF(value.ToDouble(), TFloatFormat::ffGeneral, 15, 0);
}

String TBCDField::TypeText(const Variant& value, bool displayText) const {
  if (displayText && !DisplayFormat().empty()) return FormatFloat(DisplayFormat(), value.ToDouble());
  // Goes through Currency, not double, so decimal fractions are not disturbed by binary rounding;
  // only the display format above converts to double.
  if (displayText && currency_) return CurrToStrF(value.ToCurrency(), TFloatFormat::ffCurrency, DefaultFormatSettings().CurrencyDecimals);
  return CurrToStr(value.ToCurrency());
}

// --- booleans

TBooleanField::TBooleanField(TComponent* owner) : TField(owner, TFieldType::ftBoolean, 0) {}

String TBooleanField::TypeText(const Variant& value, bool) const {
  return value.ToBoolean() ? trueText_ : falseText_;
}

// --- dates

String TDateTimeField::TypeText(const Variant& value, bool displayText) const {
  const TDateTime v = value.ToDate();
  // The format applies to display only; edit text uses the standard form for the data type, so a
  // date field shows no time part.
  if (displayText && !displayFormat_.empty()) return FormatDateTime(displayFormat_, v);
  switch (DataType()) {
  case TFieldType::ftDate: return DateToStr(v);
  case TFieldType::ftTime: return TimeToStr(v);
  default: return DateTimeToStr(v);
  }
}

// --- bytes

std::size_t TBytesField::DataSize() const {
  const auto size = static_cast<std::size_t>(std::max(Size(), 0));
  // Unlike strings, plain bytes have no terminator: size 16 takes 16 bytes, and a var-bytes field
  // of the same size takes 18.
  return DataType() == TFieldType::ftVarBytes ? size + 2 : size;
}

String TBytesField::TypeText(const Variant&, bool) const {
  // The variant passed in is an array of byte values, so it is ignored and the native data is read
  // again as text.
  return AsString();
}

// --- BLOBs

TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}

bool TBlobField::Modified() const {
  // The flag counts only for the record that was active when it was set, so moving to another
  // record makes the field read as unmodified without a reset.
  return modified_ && DataSet() != nullptr && modifiedRecord_ == static_cast<int>(DataSet()->ActiveRecord());
}

void TBlobField::SetModified(bool value) {
  modified_ = value;
  if (value && DataSet() != nullptr) modifiedRecord_ = static_cast<int>(DataSet()->ActiveRecord());
}

void TBlobField::LoadFromStream(TStream& stream) {
  auto blob = CheckDataSet().CreateBlobStream(*this, TBlobStreamMode::bmWrite);
  // A count of 0 copies the whole source from its beginning, wherever its position stood.
  blob->CopyFrom(stream, 0);
  if (auto* own = dynamic_cast<TBlobStream*>(blob.get())) own->Flush();
}

void TBlobField::SaveToStream(TStream& stream) const {
  auto blob = CheckDataSet().CreateBlobStream(const_cast<TBlobField&>(*this), TBlobStreamMode::bmRead);
  // The size test makes NULL and an empty BLOB alike write nothing to the target.
  if (blob->Size() > 0) stream.CopyFrom(*blob, 0);
}

String TBlobField::DisplayTextAndValue(Variant& value) const {
  value = Value();
  return GetText(true);
}

String TBlobField::GetText(bool displayText) const {
  if (OnGetText) return TField::GetText(displayText);
  // Only a memo offers its content as edit text; the other BLOB types give the parenthesised name
  // for editing as well.
  if (DataType() == TFieldType::ftMemo && !displayText) return AsString();
  String name;
  switch (DataType()) {
  case TFieldType::ftMemo: name = "Memo"; break;
  case TFieldType::ftGraphic: name = "Graphic"; break;
  case TFieldType::ftFmtMemo: name = "FmtMemo"; break;
  case TFieldType::ftTypedBinary: name = "TypedBinary"; break;
  default: name = "Blob"; break;
  }
  const String text = "(" + name + ")";
  // A graphic field shows "(Graphic)" while NULL and "(GRAPHIC)" once it holds data.
  return IsNull() ? text : AnsiUpperCase(text);
}

// The constructor hands the new field to the owner, so the caller must not delete the returned
// reference as its own. The field is not yet attached to a data set; that takes a separate
// SetDataSet. The size is used for string and byte types only.
TField& CreateFieldOfType(TComponent& owner, TFieldType type, int size, const String& name) {
  TField* field = nullptr;
  switch (type) {
  case TFieldType::ftString: field = new TStringField(&owner, size); break;
  case TFieldType::ftFixedChar: field = new TStringField(&owner, size, true); break;
  case TFieldType::ftSmallint: field = new TSmallintField(&owner); break;
  case TFieldType::ftInteger: field = new TIntegerField(&owner); break;
  case TFieldType::ftWord: field = new TWordField(&owner); break;
  case TFieldType::ftAutoInc: field = new TAutoIncField(&owner); break;
  case TFieldType::ftLargeint: field = new TLargeintField(&owner); break;
  case TFieldType::ftBoolean: field = new TBooleanField(&owner); break;
  case TFieldType::ftFloat: field = new TFloatField(&owner); break;
  case TFieldType::ftCurrency: field = new TCurrencyField(&owner); break;
  case TFieldType::ftBCD: field = new TBCDField(&owner); break;
  case TFieldType::ftDate: field = new TDateField(&owner); break;
  case TFieldType::ftTime: field = new TTimeField(&owner); break;
  case TFieldType::ftDateTime: field = new TDateTimeField(&owner); break;
  case TFieldType::ftBytes: field = new TBytesField(&owner, size); break;
  case TFieldType::ftVarBytes: field = new TVarBytesField(&owner, size); break;
  case TFieldType::ftMemo: field = new TMemoField(&owner); break;
  case TFieldType::ftGraphic: field = new TGraphicField(&owner); break;
  case TFieldType::ftBlob:
  case TFieldType::ftFmtMemo:
  case TFieldType::ftTypedBinary: field = new TBlobField(&owner, type); break;
  // Raises, so the pointer is never null after the switch. ftWideString and ftGuid end here too,
  // although DataSize knows them.
  default: DatabaseErrorFmt("Field '%s' is of an unknown type", {name});
  }
  field->SetFieldName(name);
  return *field;
}

TStringField::TStringField(TComponent* owner, int size, bool fixedChar)
    : TField(owner, fixedChar ? TFieldType::ftFixedChar : TFieldType::ftString, size) {}

} // namespace qv
