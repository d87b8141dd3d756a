// The standard edit actions: Cut, Copy, Paste and Delete (which clears the selection) for the focused edit control.
//
// `TEditAction` targets a `TCustomEdit` that has the input focus: the one it is bound to (`Control`), or, unbound,
// whichever edit is focused when the action is offered to the controls. Binding registers the action for the edit's
// free notification, so a freed edit leaves the action unbound. Cut, Copy and Delete are enabled while the edit has
// a selection; Paste while the clipboard holds text. The action owns nothing; user-interface thread only.
#pragma once

#include "platform/forms/actions.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TEditAction : public TCustomAction {
public:
  explicit TEditAction(TComponent* owner) : TCustomAction(owner) {}
  ~TEditAction() override;
  String ClassName() const override { return "TEditAction"; }

  // The edit the action is bound to; none: any focused edit.
  TCustomEdit* Control() const { return control_; }
  void SetControl(TCustomEdit* control);

  bool HandlesTarget(TComponent* target) override;

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The target as an edit; null when it is none.
  static TCustomEdit* GetControl(TComponent* target) { return dynamic_cast<TCustomEdit*>(target); }
  // Enabled while the target edit has a selection.
  void EnableForSelection(TComponent* target);

private:
  TCustomEdit* control_ = nullptr;
};

class TEditCut : public TEditAction {
public:
  using TEditAction::TEditAction;
  String ClassName() const override { return "TEditCut"; }
  void UpdateTarget(TComponent* target) override { EnableForSelection(target); }
  void ExecuteTarget(TComponent* target) override;
};

class TEditCopy : public TEditAction {
public:
  using TEditAction::TEditAction;
  String ClassName() const override { return "TEditCopy"; }
  void UpdateTarget(TComponent* target) override { EnableForSelection(target); }
  void ExecuteTarget(TComponent* target) override;
};

class TEditPaste : public TEditAction {
public:
  using TEditAction::TEditAction;
  String ClassName() const override { return "TEditPaste"; }
  void UpdateTarget(TComponent* target) override;
  void ExecuteTarget(TComponent* target) override;
};

class TEditDelete : public TEditAction {
public:
  using TEditAction::TEditAction;
  String ClassName() const override { return "TEditDelete"; }
  void UpdateTarget(TComponent* target) override { EnableForSelection(target); }
  void ExecuteTarget(TComponent* target) override;
};

} // namespace qv
