// Field and index definitions of a data set: `TFieldDefs` of `TFieldDef` and `TIndexDefs` of `TIndexDef`, both
// collections of named definitions (`TDefCollection`).
//
// Ownership: each list belongs to its data set (a component, which may be absent) and owns its definitions.
// The owner hooks: `SetUpdateHook` gives the routine that refills the list from its source, run by `Update` while
// the list is not up to date (`Updated` false); `SetChangeHook` is told of every change of the list, except while
// the owning component is loading and while the list is refilled from its source (`Update`, `Refill`). Names are compared ignoring case. Errors are database errors carrying the
// owning component's name. Threads: one thread at a time.
#pragma once

#include <functional>

#include "platform/data/field_types.h"
#include "platform/rtl/collections.h"
#include "platform/rtl/enum_set.h"

namespace qv {

class TNamedItem : public TCollectionItem {
public:
  const String& Name() const { return name_; }
  // A name already held by another item of the list raises "Duplicate name '%s'".
  void SetName(const String& name);

private:
  String name_;
};

class TDefCollection : public TCollection {
public:
  TDefCollection(TCollectionItemClass itemClass, TComponent* dataSet);

  TComponent* DataSet() const { return dataSet_; }
  bool Updated() const { return updated_; }
  void SetUpdated(bool updated) { updated_ = updated; }
  void SetUpdateHook(std::function<void()> hook) { updateHook_ = std::move(hook); }
  void SetChangeHook(std::function<void(TDefCollection&)> hook) { changeHook_ = std::move(hook); }

  // Position of the definition of that name, -1 when none.
  int IndexOf(const String& name) const;
  TNamedItem* Find(const String& name) const;
  // Runs the update hook when not up to date (not again from inside it); the list is up to date afterwards.
  void Update();
  // Runs `fill` as a refill from the source (no change is told), then marks the list up to date.
  void Refill(const std::function<void()>& fill);

protected:
  void Update(TCollectionItem* item) override;

private:
  TComponent* dataSet_;
  bool updated_ = false;
  bool updating_ = false;
  std::function<void()> updateHook_;
  std::function<void(TDefCollection&)> changeHook_;
};

class TFieldDef : public TNamedItem {
public:
  String ClassName() const override { return "TFieldDef"; }
  void Assign(const TPersistent* source) override;

  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType type);
  int Size() const { return size_; }
  void SetSize(int size);
  int Precision() const { return precision_; }
  void SetPrecision(int precision);
  bool Required() const { return required_; }
  void SetRequired(bool required);
  bool InternalCalcField() const { return internalCalcField_; }
  void SetInternalCalcField(bool value);
  // The field's number in its source; a definition given none numbers itself by its position (Index + 1).
  int FieldNo() const { return fieldNo_ != 0 ? fieldNo_ : Index() + 1; }
  void SetFieldNo(int fieldNo) { fieldNo_ = fieldNo; }

private:
  TFieldType dataType_ = TFieldType::ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  bool required_ = false;
  bool internalCalcField_ = false;
  int fieldNo_ = 0;
};

class TFieldDefs : public TDefCollection {
public:
  explicit TFieldDefs(TComponent* dataSet = nullptr);
  String ClassName() const override { return "TFieldDefs"; }

  TFieldDef& Item(int index) const { return static_cast<TFieldDef&>(TCollection::Item(index)); }
  // An empty name raises "Field name missing"; a name in the list "Duplicate name '%s'".
  TFieldDef& Add(const String& name, TFieldType type, int size = 0, bool required = false);
  // The form a data set uses when it reads its source's fields.
  TFieldDef& Add(const String& name, TFieldType type, int size, int precision, bool required, int fieldNo,
                 bool internalCalcField);
  // Raises "Field '%s' not found".
  TFieldDef& Find(const String& name) const;
};

enum class TIndexOption { ixPrimary, ixUnique, ixDescending, ixCaseInsensitive, ixExpression, ixNonMaintained };
using TIndexOptions = TSet<TIndexOption>;

class TIndexDef : public TNamedItem {
public:
  String ClassName() const override { return "TIndexDef"; }
  void Assign(const TPersistent* source) override;

  // Field names separated by ";".
  const String& Fields() const { return fields_; }
  void SetFields(const String& fields);
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options);

private:
  String fields_;
  TIndexOptions options_;
};

class TIndexDefs : public TDefCollection {
public:
  explicit TIndexDefs(TComponent* dataSet = nullptr);
  String ClassName() const override { return "TIndexDefs"; }

  TIndexDef& Item(int index) const { return static_cast<TIndexDef&>(TCollection::Item(index)); }
  // A name in the list raises "Duplicate name '%s'"; an empty name is accepted.
  TIndexDef& Add(const String& name, const String& fields, TIndexOptions options);
  // Raises "Index '%s' not found".
  TIndexDef& Find(const String& name) const;
  // After `Update`: among the indexes that are neither descending nor expression indexes (and, when asked, are
  // case-insensitive), the first whose fields equal `fields`, else the first whose fields begin with `fields`
  // followed by ";"; names compare ignoring case. Null when none.
  TIndexDef* GetIndexForFields(const String& fields, bool caseInsensitive);
  // Raises "No index for fields '%s'" when GetIndexForFields(fields, false) finds none.
  TIndexDef& FindIndexForFields(const String& fields);
};

} // namespace qv
