// The data-aware edit and combo box: each shows one field of a data source's active record through its own
// `TFieldDataLink`. The user's first change puts the data set in the edit state (through the source's `AutoEdit`);
// when it cannot be edited (read-only field or data set, `AutoEdit` off while browsing) the change is refused.
// Leaving the control, and the data set's `UpdateRecord` (which `Post` runs), write the control's text into the
// field; Esc, the data set's `Cancel` and every scroll show the field's value again. The edit takes at most as many
// characters as its string field holds (`MaxLength`), unless the caller set a length of its own.
//
// Ownership: each control owns its link; the data source is the caller's and unlinks the control when it goes
// first. User-interface thread only.
#pragma once

#include "platform/data/dataset.h"
#include "platform/forms/stdctrls.h"

namespace qv {

// What both controls share: the link to their field, named by data source and field name.
class TFieldBinding {
public:
  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const String& DataField() const { return link_.FieldName(); }
  void SetDataField(const String& name) { link_.SetFieldName(name); }
  TField* Field() const { return link_.Field(); }
  bool ReadOnly() const { return link_.ReadOnly(); }

protected:
  TFieldDataLink link_;
};

class TDBEdit : public TCustomEdit, public TFieldBinding {
public:
  explicit TDBEdit(TComponent* owner);
  String ClassName() const override { return "TDBEdit"; }

  using TFieldBinding::ReadOnly;
  // Read-only here means the control never edits its field, whatever the data set allows.
  void SetReadOnly(bool value);

protected:
  void Dispatch(TMessage& message) override;
  void Change() override;
  // Browsing, the edit is read-only until the first key edits the set: it looks so only when it cannot edit.
  bool LooksReadOnly() const override { return !link_.CanModify(); }

private:
  // Shows the field: its editing text while focused, its display text otherwise.
  void ShowField();
  // Asks to edit before a key that changes the text; false (the key refused) when the field cannot be edited.
  bool EditForKey(const TMessage& message);

  bool focused_ = false;
  bool showing_ = false;
  // The length last taken from the field (0: none); a MaxLength other than it is the caller's own.
  int fieldMaxLength_ = 0;
};

class TDBComboBox : public TComboBox, public TFieldBinding {
public:
  explicit TDBComboBox(TComponent* owner);
  String ClassName() const override { return "TDBComboBox"; }

  void SetReadOnly(bool value) { link_.SetReadOnly(value); }

protected:
  void Dispatch(TMessage& message) override;
  // A change the data set cannot take is undone: the field's value is shown again.
  void Change() override;

private:
  void ShowField();

  bool showing_ = false;
};

} // namespace qv
