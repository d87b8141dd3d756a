// The edit actions extended to the grid's in-place text editors: `TdiEditCut`, `TdiEditCopy`, `TdiEditPaste` and
// `TdiEditClear` on `TdiEditAction`, itself the framework's edit action.
//
// An action acts on what the framework's edit action acts on (a focused edit control), and else on a focused in-place
// text editor that supports actions: the one it is bound to (`Edit`), or, unbound, whichever is focused when the
// action is offered to the controls. A masked editor routes cut, paste and clear through its mask (clear blanks every
// editable position). Binding registers the action for the editor's free notification, so a freed editor leaves the
// action unbound. Cut, Copy and Clear are enabled while the target has a selection; Paste while the clipboard holds
// text. The action owns nothing; user-interface thread only.
#pragma once

#include "platform/forms/std_actions.h"
#include "ui/grid/in_place_text_edit.h"

namespace qv {

class TdiEditAction : public TEditAction {
public:
  explicit TdiEditAction(TComponent* owner) : TEditAction(owner) {}
  ~TdiEditAction() override;
  String ClassName() const override { return "TdiEditAction"; }

  // The in-place editor the action is bound to; none: any focused one.
  TdiInplaceTextEdit* Edit() const { return edit_; }
  void SetEdit(TdiInplaceTextEdit* edit);

  bool HandlesTarget(TComponent* target) override;

protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The target as an in-place text editor; null when it is none.
  static TdiInplaceTextEdit* GetEdit(TComponent* target) { return dynamic_cast<TdiInplaceTextEdit*>(target); }
  // Enabled while the target, an edit control or an in-place editor, has a selection.
  void EnableForSelection(TComponent* target);

private:
  TdiInplaceTextEdit* edit_ = nullptr;
};

class TdiEditCut : public TdiEditAction {
public:
  using TdiEditAction::TdiEditAction;
  String ClassName() const override { return "TdiEditCut"; }
  void UpdateTarget(TComponent* target) override { EnableForSelection(target); }
  void ExecuteTarget(TComponent* target) override;
};

class TdiEditCopy : public TdiEditAction {
public:
  using TdiEditAction::TdiEditAction;
  String ClassName() const override { return "TdiEditCopy"; }
  void UpdateTarget(TComponent* target) override { EnableForSelection(target); }
  void ExecuteTarget(TComponent* target) override;
};

class TdiEditPaste : public TdiEditAction {
public:
  using TdiEditAction::TdiEditAction;
  String ClassName() const override { return "TdiEditPaste"; }
  void UpdateTarget(TComponent* target) override;
  void ExecuteTarget(TComponent* target) override;
};

class TdiEditClear : public TdiEditAction {
public:
  using TdiEditAction::TdiEditAction;
  String ClassName() const override { return "TdiEditClear"; }
  void UpdateTarget(TComponent* target) override { EnableForSelection(target); }
  void ExecuteTarget(TComponent* target) override;
};

} // namespace qv
