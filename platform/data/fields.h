// Fields of a data set: `TField`, the typed view of one column of the active record, and one subclass per mapped
// field type (`CreateFieldOfType` picks it).
//
// A field reads and writes its value through its data set (`GetFieldData`/`SetFieldData`), in the native bytes of
// native_values.h; the data set decides which record buffer that is (the active record, the calculated-fields
// buffer, the filter buffer...). `Value` answers in the variant kinds that `Variant::Compare` orders as the grid's
// sorting, grouping and key lookups expect: Null for NULL, numbers as numbers (Integer, Int64, Double, Currency),
// dates as varDate, booleans as Boolean, text and BLOB bytes as String; bytes and var-bytes fields answer an array
// of byte values, which that comparison refuses.
//
// Ownership: a field is a component, owned by its owner (the data set for default fields). It registers with the
// data set given to `SetDataSet` and leaves it when freed; a data set freed first detaches its fields.
// Threads: the thread of its data set.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/data/native_values.h"
#include "platform/rtl/components.h"
#include "platform/rtl/streams.h"

namespace qv {

class TDataSet;
class TField;

enum class TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

using TFieldNotifyEvent = std::function<void(TField& sender)>;
using TFieldGetTextEvent = std::function<void(TField& sender, String& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField& sender, const String& text)>;

class TField : public TComponent {
public:
  explicit TField(TComponent* owner);
  ~TField() override;
  String ClassName() const override { return "TField"; }

  TDataSet* DataSet() const { return dataSet_; }
  // Leaves the former data set's field list and joins the new one's; refused while either is open.
  void SetDataSet(TDataSet* dataSet);

  const String& FieldName() const { return fieldName_; }
  void SetFieldName(const String& name) { fieldName_ = name; }
  int FieldNo() const { return fieldNo_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind) { fieldKind_ = kind; }
  bool Calculated() const { return fieldKind_ == TFieldKind::fkCalculated; }
  bool Lookup() const { return fieldKind_ == TFieldKind::fkLookup; }
  TFieldType DataType() const { return dataType_; }
  // Bytes of the native value in a record buffer (0 for BLOB types, which live out of the record).
  virtual std::size_t DataSize() const;
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  // Position of a calculated or lookup field's slot in the calculated-fields area.
  std::size_t Offset() const { return offset_; }
  int Index() const;

  String DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(const String& label) { displayLabel_ = label; }
  String DisplayName() const { return DisplayLabel(); }
  int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : DefaultDisplayWidth(); }
  void SetDisplayWidth(int width) { displayWidth_ = width; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment) { alignment_ = alignment; }
  const String& EditMask() const { return editMask_; }
  void SetEditMask(const String& mask) { editMask_ = mask; }
  const String& Origin() const { return origin_; }
  void SetOrigin(const String& origin) { origin_ = origin; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  // Not read-only, a data field of a data set that can be modified; in the set-key state, a key field.
  bool CanModify() const;
  // Whether a typed character can belong to the field's text.
  virtual bool IsValidChar(char c) const;

  // Lookup properties: the value of `LookupResultField` in `LookupDataSet` where `LookupKeyFields` equal this data
  // set's `KeyFields`. A lookup data set freed first leaves the field without one.
  const String& KeyFields() const { return keyFields_; }
  void SetKeyFields(const String& v) { keyFields_ = v; }
  TDataSet* LookupDataSet() const { return lookupDataSet_; }
  void SetLookupDataSet(TDataSet* dataSet);
  const String& LookupKeyFields() const { return lookupKeyFields_; }
  void SetLookupKeyFields(const String& v) { lookupKeyFields_ = v; }
  const String& LookupResultField() const { return lookupResultField_; }
  void SetLookupResultField(const String& v) { lookupResultField_ = v; }

  TFieldGetTextEvent OnGetText;
  TFieldSetTextEvent OnSetText;
  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

  bool IsNull() const;
  // The native bytes of the value; false (and `data` untouched) for NULL.
  bool GetData(TNativeBytes& data) const;
  // Null `data` writes NULL. Validates first (`OnValidate`), then hands the bytes to the data set.
  void SetData(const TNativeBytes* data);
  void Clear() { SetData(nullptr); }

  Variant Value() const;
  void SetValue(const Variant& value);
  // The value as it was before the edit began, from the copy the data set keeps (NULL where it keeps none; the
  // in-memory data set answers NULL for a new record and the current value while browsing), and the value being
  // edited; a new value may be written only while editing.
  Variant OldValue() const;
  Variant NewValue() const;
  void SetNewValue(const Variant& value);
  String AsString() const;
  void SetAsString(const String& value);
  std::int32_t AsInteger() const;
  void SetAsInteger(std::int32_t value) { SetValue(Variant(value)); }
  std::int64_t AsLargeInt() const;
  void SetAsLargeInt(std::int64_t value) { SetValue(Variant(value)); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetValue(Variant(value)); }
  void SetAsCurrency(Currency value) { SetValue(Variant(value)); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(Variant(value)); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime value) { SetValue(Variant::FromDate(value)); }

  // The text shown (display) or edited: `OnGetText` when assigned, else the type's own text. "" for NULL.
  String DisplayText() const { return GetText(true); }
  // DisplayText() and, in `value`, Value(), the field's data read once.
  virtual String DisplayTextAndValue(Variant& value) const;
  String Text() const { return GetText(false); }
  // `OnSetText` when assigned, else the type's conversion of the text.
  void SetText(const String& text);

  // Copies the value of another field (NULL stays NULL).
  void Assign(const TPersistent* source) override;
  // `OnValidate` for a data field about to receive a value.
  void Validate();
  // Fired after the value changed.
  void Change();
  // Asks the controls of the data set's links to take the input focus for this field: the links hear of it in turn
  // until one takes it.
  void FocusControl();
  // For a lookup field: reads its value through `LookupDataSet` (Null when the lookup data set is closed).
  void CalcLookupValue();

  // BLOB fields
  // Marks the BLOB written for the active record; any other record reads as unmodified.
  virtual bool Modified() const { return false; }
  virtual void SetModified(bool) {}

protected:
  TField(TComponent* owner, TFieldType type, int size);
  void Notification(TComponent* component, TOperation operation) override;
  virtual String GetText(bool displayText) const;
  virtual String TypeText(const Variant& value, bool displayText) const;
  virtual int DefaultDisplayWidth() const { return 10; }
  TDataSet& CheckDataSet() const;
  void SetDataType(TFieldType type) { dataType_ = type; }

private:
  friend class TDataSet;

  TDataSet* dataSet_ = nullptr;
  String fieldName_;
  int fieldNo_ = 0;
  TFieldKind fieldKind_ = TFieldKind::fkData;
  TFieldType dataType_ = TFieldType::ftUnknown;
  int size_ = 0;
  std::size_t offset_ = 0;
  String displayLabel_;
  int displayWidth_ = 0;
  TAlignment alignment_ = TAlignment::taLeftJustify;
  String editMask_;
  String origin_;
  bool readOnly_ = false;
  bool required_ = false;
  bool visible_ = true;
  String keyFields_;
  TDataSet* lookupDataSet_ = nullptr;
  String lookupKeyFields_;
  String lookupResultField_;
};

// ftString and ftFixedChar (`FixedChar`); `Size` characters.
class TStringField : public TField {
public:
  explicit TStringField(TComponent* owner, int size = 20, bool fixedChar = false);
  String ClassName() const override { return "TStringField"; }
  bool FixedChar() const { return DataType() == TFieldType::ftFixedChar; }

protected:
  int DefaultDisplayWidth() const override { return Size(); }
};

// Numbers: right-aligned, an optional `DisplayFormat` (a FormatFloat picture) for the display text.
class TNumericField : public TField {
public:
  const String& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const String& f) { displayFormat_ = f; }
  bool IsValidChar(char c) const override;

protected:
  TNumericField(TComponent* owner, TFieldType type);
  String TypeText(const Variant& value, bool displayText) const override;

private:
  String displayFormat_;
};

class TIntegerField : public TNumericField {
public:
  explicit TIntegerField(TComponent* owner) : TIntegerField(owner, TFieldType::ftInteger) {}
  String ClassName() const override { return "TIntegerField"; }

protected:
  TIntegerField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {}
  int DefaultDisplayWidth() const override { return 11; }
};

class TSmallintField : public TIntegerField {
public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, TFieldType::ftSmallint) {}
  String ClassName() const override { return "TSmallintField"; }

protected:
  int DefaultDisplayWidth() const override { return 6; }
};

class TWordField : public TIntegerField {
public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, TFieldType::ftWord) {}
  String ClassName() const override { return "TWordField"; }

protected:
  int DefaultDisplayWidth() const override { return 5; }
};

class TAutoIncField : public TIntegerField {
public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, TFieldType::ftAutoInc) {}
  String ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TNumericField {
public:
  explicit TLargeintField(TComponent* owner) : TNumericField(owner, TFieldType::ftLargeint) {}
  String ClassName() const override { return "TLargeintField"; }

protected:
  int DefaultDisplayWidth() const override { return 15; }
};

// ftFloat; `Currency` formats the display text as money.
class TFloatField : public TNumericField {
public:
  explicit TFloatField(TComponent* owner) : TFloatField(owner, TFieldType::ftFloat) {}
  String ClassName() const override { return "TFloatField"; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool value) { currency_ = value; }

protected:
  TFloatField(TComponent* owner, TFieldType type) : TNumericField(owner, type) {}
  String TypeText(const Variant& value, bool displayText) const override;

private:
  bool currency_ = false;
};

class TCurrencyField : public TFloatField {
public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, TFieldType::ftCurrency) { SetCurrency(true); }
  String ClassName() const override { return "TCurrencyField"; }
};

class TBCDField : public TNumericField {
public:
  explicit TBCDField(TComponent* owner) : TNumericField(owner, TFieldType::ftBCD) { SetSize(4); }
  String ClassName() const override { return "TBCDField"; }
  bool Currency() const { return currency_; }
  void SetCurrency(bool value) { currency_ = value; }

protected:
  String TypeText(const Variant& value, bool displayText) const override;

private:
  bool currency_ = false;
};

// `DisplayValues` "True;False" style: the texts for true and false.
class TBooleanField : public TField {
public:
  explicit TBooleanField(TComponent* owner);
  String ClassName() const override { return "TBooleanField"; }

protected:
  String TypeText(const Variant& value, bool displayText) const override;
  int DefaultDisplayWidth() const override { return 5; }

private:
  friend class TField;
  String trueText_ = "True";
  String falseText_ = "False";
};

// ftDateTime, and through its subclasses ftDate and ftTime; `DisplayFormat` is a FormatDateTime picture.
class TDateTimeField : public TField {
public:
  explicit TDateTimeField(TComponent* owner) : TDateTimeField(owner, TFieldType::ftDateTime) {}
  String ClassName() const override { return "TDateTimeField"; }
  const String& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(const String& f) { displayFormat_ = f; }

protected:
  TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  String TypeText(const Variant& value, bool displayText) const override;
  int DefaultDisplayWidth() const override { return 18; }

private:
  String displayFormat_;
};

class TDateField : public TDateTimeField {
public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, TFieldType::ftDate) {}
  String ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, TFieldType::ftTime) {}
  String ClassName() const override { return "TTimeField"; }
};

// ftBytes (`Size` bytes) and ftVarBytes (up to `Size` bytes).
class TBytesField : public TField {
public:
  explicit TBytesField(TComponent* owner, int size = 16) : TBytesField(owner, TFieldType::ftBytes, size) {}
  String ClassName() const override { return "TBytesField"; }
  std::size_t DataSize() const override;

protected:
  TBytesField(TComponent* owner, TFieldType type, int size) : TField(owner, type, size) {}
  // The bytes as characters (`Value` is an array of byte values).
  String TypeText(const Variant& value, bool displayText) const override;
};

class TVarBytesField : public TBytesField {
public:
  explicit TVarBytesField(TComponent* owner, int size = 16) : TBytesField(owner, TFieldType::ftVarBytes, size) {}
  String ClassName() const override { return "TVarBytesField"; }
};

// BLOB types: values held out of the record and reached through `CreateBlobStream`. The display text is the
// type's name in parentheses, upper case when the BLOB holds a value ("(MEMO)"), mixed case when NULL ("(Memo)").
class TBlobField : public TField {
public:
  explicit TBlobField(TComponent* owner, TFieldType type = TFieldType::ftBlob);
  String ClassName() const override { return "TBlobField"; }
  TFieldType BlobType() const { return DataType(); }

  bool Modified() const override;
  void SetModified(bool value) override;

  // Replaces the value by the whole of `stream`; needs the edit or insert state.
  void LoadFromStream(TStream& stream);
  // Writes the value (nothing for NULL).
  void SaveToStream(TStream& stream) const;

  String DisplayTextAndValue(Variant& value) const override;

protected:
  String GetText(bool displayText) const override;

private:
  bool modified_ = false;
  int modifiedRecord_ = -1;
};

class TMemoField : public TBlobField {
public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, TFieldType::ftMemo) {}
  String ClassName() const override { return "TMemoField"; }
};

class TGraphicField : public TBlobField {
public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, TFieldType::ftGraphic) {}
  String ClassName() const override { return "TGraphicField"; }
};

// A new field, owned by `owner`, of the class that maps `type` (formatted memo and typed binary are BLOB fields of
// that type). Types without a field class raise "Field '%s' is of an unknown type" with `name`.
TField& CreateFieldOfType(TComponent& owner, TFieldType type, int size, const String& name);

} // namespace qv
