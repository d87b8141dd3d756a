/*
 * Keeps named field and index definitions in lists that can be refilled on demand from a source
 * and that report edits to their owner. Setters store a value and call Changed; the protected
 * Update override then decides whether the change hook runs. Two flags steer this: updating_
 * silences the hook and stops re-entry during a refill, while updated_ makes later Update calls do
 * nothing until it is cleared. Of the lookups, GetIndexForFields runs Update first, and
 * FindIndexForFields through it; the name lookups search the list as it stands.
 */
#include "platform/data/definitions.h"

#include "platform/data/db_errors.h"
#include "platform/rtl/strings.h"

namespace qv {

void TNamedItem::SetName(const String& name) {
  // This comparison is exact, so changing only the case of a name goes on and is stored.
  if (name == name_) return;
  if (auto* defs = dynamic_cast<TDefCollection*>(Collection())) {
    const int existing = defs->IndexOf(name);
    // IndexOf ignores case and can find this very item, hence the test against Index(): renaming
    // "id" to "ID" is no duplicate. Empty names are exempt, so several items may be unnamed.
    if (!name.empty() && existing >= 0 && existing != Index()) {
      DatabaseErrorFmt("Duplicate name '%s'", {name}, defs->DataSet());
    }
  }
  name_ = name;
  Changed(false);
}

TDefCollection::TDefCollection(TCollectionItemClass itemClass, TComponent* dataSet)
    : TCollection(std::move(itemClass)), dataSet_(dataSet) {}

int TDefCollection::IndexOf(const String& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (AnsiSameText(static_cast<const TNamedItem&>(TCollection::Item(i)).Name(), name)) return i;
  }
  return -1;
}

TNamedItem* TDefCollection::Find(const String& name) const {
  const int index = IndexOf(name);
  return index >= 0 ? &static_cast<TNamedItem&>(TCollection::Item(index)) : nullptr;
}

void TDefCollection::Update() {
  if (updated_ || updating_) return;
  // Without a hook there is nothing to read, so the list simply counts as up to date.
  if (updateHook_) {
    Refill(updateHook_);
  } else {
    updated_ = true;
  }
}

void TDefCollection::Refill(const std::function<void()>& fill) {
  // The earlier value is restored rather than false, so a refill run inside another one leaves the
  // outer one silent.
  const bool wasUpdating = updating_;
  updating_ = true;
  try {
    fill();
  } catch (...) {
    // updated_ is left as it was, so after a failed fill of a stale list the next Update tries
    // again.
    updating_ = wasUpdating;
    throw;
  }
  updating_ = wasUpdating;
  updated_ = true;
}

void TDefCollection::Update(TCollectionItem*) {
  if (updating_) return;
  if (dataSet_ != nullptr && dataSet_->ComponentState().Contains(TComponentStateItem::csLoading)) return;
  if (changeHook_) changeHook_(*this);
}

void TFieldDef::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TFieldDef*>(source);
  if (other == nullptr) {
    TNamedItem::Assign(source);
    return;
  }
  // The bracket groups the changes below; both ways out must call EndUpdate to keep it balanced.
  if (Collection() != nullptr) Collection()->BeginUpdate();
  try {
    // The name goes first because it can raise on a duplicate, before any other value has been
    // overwritten.
    SetName(other->Name());
    dataType_ = other->dataType_;
    size_ = other->size_;
    precision_ = other->precision_;
    required_ = other->required_;
    internalCalcField_ = other->internalCalcField_;
    // Copies the stored number, not FieldNo(): a 0 stays 0, and the copy numbers itself by its own
    // position.
    fieldNo_ = other->fieldNo_;
    Changed(false);
  } catch (...) {
    if (Collection() != nullptr) Collection()->EndUpdate();
    throw;
  }
  if (Collection() != nullptr) Collection()->EndUpdate();
}

void TFieldDef::SetDataType(TFieldType type) {
  dataType_ = type;
  Changed(false);
}

void TFieldDef::SetSize(int size) {
  size_ = size;
  Changed(false);
}

void TFieldDef::SetPrecision(int precision) {
  precision_ = precision;
  Changed(false);
}

void TFieldDef::SetRequired(bool required) {
  required_ = required;
  Changed(false);
}

void TFieldDef::SetInternalCalcField(bool value) {
  internalCalcField_ = value;
  Changed(false);
}

TFieldDefs::TFieldDefs(TComponent* dataSet) : TDefCollection(ItemClassOf<TFieldDef>("TFieldDef"), dataSet) {}

TFieldDef& TFieldDefs::Add(const String& name, TFieldType type, int size, bool required) {
  // Field number 0 means numbering by position, so the third definition added this way reports 3.
  return Add(name, type, size, 0, required, 0, false);
}

TFieldDef& TFieldDefs::Add(const String& name, TFieldType type, int size, int precision, bool required, int fieldNo,
                           bool internalCalcField) {
  // Both checks come before the item is created, so a refused name leaves the list unchanged.
  if (name.empty()) DatabaseError("Field name missing", DataSet());
  if (IndexOf(name) >= 0) DatabaseErrorFmt("Duplicate name '%s'", {name}, DataSet());
  BeginUpdate();
  auto& def = static_cast<TFieldDef&>(TCollection::Add());
  def.SetName(name);
  def.SetDataType(type);
  def.SetSize(size);
  def.SetPrecision(precision);
  def.SetRequired(required);
  def.SetFieldNo(fieldNo);
  def.SetInternalCalcField(internalCalcField);
  EndUpdate();
  return def;
}

TFieldDef& TFieldDefs::Find(const String& name) const {
  TNamedItem* item = TDefCollection::Find(name);
  if (item == nullptr) DatabaseErrorFmt("Field '%s' not found", {name}, DataSet());
  return static_cast<TFieldDef&>(*item);
}

void TIndexDef::Assign(const TPersistent* source) {
  const auto* other = dynamic_cast<const TIndexDef*>(source);
  if (other == nullptr) {
    TNamedItem::Assign(source);
    return;
  }
  SetName(other->Name());
  fields_ = other->fields_;
  options_ = other->options_;
  Changed(false);
}

void TIndexDef::SetFields(const String& fields) {
  fields_ = fields;
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions options) {
  options_ = options;
  Changed(false);
}

TIndexDefs::TIndexDefs(TComponent* dataSet) : TDefCollection(ItemClassOf<TIndexDef>("TIndexDef"), dataSet) {}

TIndexDef& TIndexDefs::Add(const String& name, const String& fields, TIndexOptions options) {
  // Unnamed indexes skip the duplicate check, so more than one can be in the list.
  if (!name.empty() && IndexOf(name) >= 0) DatabaseErrorFmt("Duplicate name '%s'", {name}, DataSet());
  BeginUpdate();
  auto& def = static_cast<TIndexDef&>(TCollection::Add());
  def.SetName(name);
  def.SetFields(fields);
  def.SetOptions(options);
  EndUpdate();
  return def;
}

TIndexDef& TIndexDefs::Find(const String& name) const {
  TNamedItem* item = TDefCollection::Find(name);
  if (item == nullptr) DatabaseErrorFmt("Index '%s' not found", {name}, DataSet());
  return static_cast<TIndexDef&>(*item);
}

TIndexDef* TIndexDefs::GetIndexForFields(const String& fields, bool caseInsensitive) {
  Update();
  auto usable = [&](const TIndexDef& def) {
    const TIndexOptions options = def.Options();
    if (options.Contains(TIndexOption::ixDescending) || options.Contains(TIndexOption::ixExpression)) return false;
    // Asking for case-insensitive narrows the choice; not asking accepts both kinds.
    return !caseInsensitive || options.Contains(TIndexOption::ixCaseInsensitive);
  };
  // Exact matches get a full pass of their own, so one late in the list still wins over an
  // earlier, longer index.
  for (int i = 0; i < Count(); ++i) {
    TIndexDef& def = Item(i);
    if (usable(def) && AnsiSameText(def.Fields(), fields)) return &def;
  }
  for (int i = 0; i < Count(); ++i) {
    TIndexDef& def = Item(i);
    const String& own = def.Fields();
    // The length test also keeps own[fields.size()] below within the string.
    if (!usable(def) || own.size() <= fields.size()) continue;
    // For "A;B", an index on "A;B;C" matches since its character 3 is ';', while "A;BC" has 'C'
    // there and is passed over.
    if (AnsiSameText(std::string_view(own).substr(0, fields.size()), fields) && own[fields.size()] == ';') {
      return &def;
    }
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(const String& fields) {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseErrorFmt("No index for fields '%s'", {fields}, DataSet());
  return *def;
}

} // namespace qv
