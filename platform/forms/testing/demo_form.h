// The forms framework's test form: an edit, "OK" (the default button) and "Cancel" (the cancel button), a panel
// holding the check boxes "&Alpha" and "&Beta", and a status line naming the focused control and the last event.
// Every enter, exit and click of its windowed controls is written to the form's trace. formsdemo shows it; the
// forms tests drive it.
//
// The controls are the least that the test form needs, in the classic look the canvas draws (edges and frame
// controls): the edit wants characters and adds them to its text; a button is pressed by a click, the space bar,
// Enter when it has the focus or is the default one and no button has the focus, Esc when it is the cancel one and
// Alt with its accelerator, and sets the form's modal result to its own; a check box toggles and clicks, and setting `Checked` in code clicks too.
//
// Ownership: the form owns its controls. User-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/forms.h"

namespace qv {

class DemoEdit : public TCustomControl {
public:
  explicit DemoEdit(TComponent* owner);

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;
};

class DemoButton : public TCustomControl {
public:
  explicit DemoButton(TComponent* owner);
  bool isDefault = false;
  bool isCancel = false;
  TModalResult modalResult = mrNone;
  void Click() override;

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;
};

class DemoCheck : public TCustomControl {
public:
  explicit DemoCheck(TComponent* owner);
  bool Checked() const { return checked_; }
  void SetChecked(bool value);
  // A click toggles the box.
  void Click() override { SetChecked(!checked_); }

protected:
  void Paint() override;
  void Dispatch(TMessage& message) override;

private:
  bool checked_ = false;
};

class DemoPanel : public TCustomControl {
public:
  explicit DemoPanel(TComponent* owner) : TCustomControl(owner) {}

protected:
  void Paint() override;
};

class DemoForm;

class StatusLine : public TGraphicControl {
public:
  StatusLine(TComponent* owner, const DemoForm& form) : TGraphicControl(owner), form_(form) {}

protected:
  void Paint() override;

private:
  const DemoForm& form_;
};

class DemoForm : public TForm {
public:
  explicit DemoForm(TComponent* owner);
  String ClassName() const override { return "DemoForm"; }

  // The name of the control that has the focus, or "(none)".
  static std::string FocusedName();
  const std::string& LastEvent() const { return lastEvent_; }

  DemoEdit* edit;
  DemoButton* ok;
  DemoButton* cancel;
  DemoPanel* panel;
  DemoCheck* check1;
  DemoCheck* check2;
  StatusLine* status;
  std::vector<std::string> trace;

private:
  template <typename T>
  T* Add(TWinControl* parent, const String& name, TRect bounds, const String& caption = "");
  void Note(const std::string& event);

  std::string lastEvent_ = "(none)";
};

} // namespace qv
