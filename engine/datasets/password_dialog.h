// The password dialog's logic: the user adds table passwords to a session's list (or removes them) and confirms,
// after which the engine tries the table again. The window is the form layer's; it shows the state this logic sets
// through `TPasswordDialogView` and calls the handlers below for the user's actions.
//
// The logic belongs to the caller of `PasswordDialog` and lives for one showing; it does not own the view or the
// session. One thread (the user-interface thread).
#pragma once

#include "engine/datasets/session.h"

namespace novrix {

enum class TPasswordDialogResult { prNone, prOK, prCancel };

class TNOVRIXPasswordDialog;

// What the logic needs of the window: the edit box's text and focus, the enabled states of Add, Remove and OK, and
// the modal showing.
class TPasswordDialogView {
public:
  virtual ~TPasswordDialogView() = default;
  virtual String EditText() const = 0;
  virtual void SetEditText(const String& text) = 0;
  virtual void FocusEdit() = 0;
  virtual void SetAddEnabled(bool enabled) = 0;
  virtual void SetRemoveEnabled(bool enabled) = 0;
  virtual void SetOKEnabled(bool enabled) = 0;
  // Shows the window modally until `dialog` has a modal result (the window's OK and Cancel buttons call
  // `OKButtonClick` and `CancelButtonClick`; closing it otherwise cancels).
  virtual void ShowModal(TNOVRIXPasswordDialog& dialog) = 0;
};

class TNOVRIXPasswordDialog {
public:
  // Add, Remove and OK start disabled.
  TNOVRIXPasswordDialog(TNOVRIXSession& session, TPasswordDialogView& view);

  // Add and Remove are enabled exactly with text; OK with text or once a password was added.
  void EditChange();
  void AddButtonClick();
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  // Adds the edit box's text (also an empty one) and closes with OK.
  void OKButtonClick();
  void CancelButtonClick() { modalResult_ = TPasswordDialogResult::prCancel; }

  TPasswordDialogResult ModalResult() const { return modalResult_; }
  bool Added() const { return added_; }

private:
  TNOVRIXSession& session_;
  TPasswordDialogView& view_;
  bool added_ = false;
  TPasswordDialogResult modalResult_ = TPasswordDialogResult::prNone;
};

// Shows the dialog for `session` in `view`; true when it closed with OK.
bool PasswordDialog(TNOVRIXSession& session, TPasswordDialogView& view);

} // namespace novrix
