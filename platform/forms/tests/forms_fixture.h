// Shared fixture of the forms tests: the window-system fixture with an application and a screen object, and the
// small controls the tests build their forms from (an edit, a button with default / cancel roles and a check box,
// as the controls layer will provide them).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/winsys/tests/winsys_fixture.h"

namespace qv::testing {

// An edit: takes the focus on a press, wants characters, and adds typed characters to its text.
class TestEdit : public TCustomControl {
public:
  explicit TestEdit(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }

protected:
  void Dispatch(TMessage& message) override {
    switch (message.Msg) {
      case WM_GETDLGCODE: message.Result = DLGC_WANTCHARS | DLGC_WANTARROWS; return;
      case WM_CHAR: {
        TCustomControl::Dispatch(message);
        if (message.WParam >= ' ') SetText(Text() + static_cast<char>(message.WParam));
        return;
      }
      case WM_LBUTTONDOWN:
        if (CanFocus()) SetFocus();
        break;
      default: break;
    }
    TCustomControl::Dispatch(message);
  }
};

// A button: Enter presses the default one, Esc the cancel one, Alt+its accelerator any; a press sets the form's
// modal result to its own.
class TestButton : public TCustomControl {
public:
  explicit TestButton(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }
  bool isDefault = false;
  bool isCancel = false;
  TModalResult modalResult = mrNone;

  void Click() override {
    TCustomControl::Click();
    if (modalResult != mrNone) {
      if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(modalResult);
    }
  }

protected:
  void Dispatch(TMessage& message) override {
    switch (message.Msg) {
      case CM_DIALOGKEY:
        if (((message.WParam == VK_RETURN && isDefault) || (message.WParam == VK_ESCAPE && isCancel)) && CanFocus()) {
          Click();
          message.Result = 1;
        }
        return;
      case CM_DIALOGCHAR:
        if (IsAccel(static_cast<int>(message.WParam), Caption()) && CanFocus()) {
          Click();
          message.Result = 1;
        }
        return;
      default: TCustomControl::Dispatch(message);
    }
  }
};

// A check box: a click toggles it; setting Checked in code fires OnClick as a click does.
class TestCheck : public TCustomControl {
public:
  explicit TestCheck(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }
  bool Checked() const { return checked_; }
  void SetChecked(bool value) {
    if (value == checked_) return;
    checked_ = value;
    TCustomControl::Click();
  }
  void Click() override { SetChecked(!checked_); }

protected:
  void Dispatch(TMessage& message) override {
    if (message.Msg == CM_DIALOGCHAR) {
      if (IsAccel(static_cast<int>(message.WParam), Caption()) && CanFocus()) {
        SetFocus();
        Click();
        message.Result = 1;
      }
      return;
    }
    TCustomControl::Dispatch(message);
  }

private:
  bool checked_ = false;
};

// A panel: a plain windowed container.
class TestPanel : public TCustomControl {
public:
  explicit TestPanel(TComponent* owner) : TCustomControl(owner) {}
};

template <typename T>
T* Make(TComponent& owner, TWinControl* parent, const String& name, TRect bounds, const String& caption = "") {
  T* control = new T(&owner);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(parent);
  return control;
}

// The test form: an edit, "OK" (default) and "Cancel" (cancel) buttons, a panel with two check boxes; every
// enter, exit and click is written to `trace`.
class TestForm : public TForm {
public:
  explicit TestForm(TComponent* owner) : TForm(owner) {
    SetBounds(100, 100, 400, 300);
    edit = Make<TestEdit>(*this, this, "Edit", Bounds(10, 10, 200, 24));
    ok = Make<TestButton>(*this, this, "OK", Bounds(10, 50, 80, 24), "&OK");
    ok->isDefault = true;
    ok->modalResult = mrOk;
    cancel = Make<TestButton>(*this, this, "Cancel", Bounds(100, 50, 80, 24), "Cancel");
    cancel->isCancel = true;
    cancel->modalResult = mrCancel;
    panel = Make<TestPanel>(*this, this, "Panel", Bounds(10, 90, 300, 100));
    check1 = Make<TestCheck>(*this, panel, "Check1", Bounds(10, 10, 120, 20), "&Alpha");
    check2 = Make<TestCheck>(*this, panel, "Check2", Bounds(10, 40, 120, 20), "&Beta");
    for (TWinControl* c : std::vector<TWinControl*>{edit, ok, cancel, panel, check1, check2}) {
      const std::string name = c->Name();
      c->OnEnter = [this, name](TComponent*) { trace.push_back("enter " + name); };
      c->OnExit = [this, name](TComponent*) { trace.push_back("exit " + name); };
      c->OnClick = [this, name](TComponent*) { trace.push_back("click " + name); };
    }
  }

  std::string FocusedName() const {
    TWinControl* focused = TWinControl::FindControl(GetFocus());
    return focused != nullptr ? focused->Name() : std::string("(none)");
  }

  TestEdit* edit;
  TestButton* ok;
  TestButton* cancel;
  TestPanel* panel;
  TestCheck* check1;
  TestCheck* check2;
  std::vector<std::string> trace;
};

class FormsTest : public WinsysTest {
protected:
  void SetUp() override {
    WinsysTest::SetUp();
    screen = std::make_unique<TScreen>(nullptr);
    app = std::make_unique<TApplication>(nullptr);
    app->OnException = [this](TComponent*, const Exception& e) { errors.push_back(e.Message()); };
  }
  void TearDown() override {
    app.reset();
    screen.reset();
    WinsysTest::TearDown();
  }

  // Types the keys through the synthetic input and handles what they cause.
  void Keys(std::initializer_list<int> keys) {
    for (int key : keys) InputKey(key);
    app->ProcessMessages();
  }
  void ShiftTab() {
    InputKeyDown(VK_SHIFT);
    InputKey(VK_TAB);
    InputKeyUp(VK_SHIFT);
    app->ProcessMessages();
  }
  void AltKey(int key) {
    InputKeyDown(VK_MENU);
    InputKey(key);
    InputKeyUp(VK_MENU);
    app->ProcessMessages();
  }
  static TPoint CenterOf(TControl* control) {
    return control->ClientToScreen({control->Width() / 2, control->Height() / 2});
  }

  std::unique_ptr<TScreen> screen;
  std::unique_ptr<TApplication> app;
};

} // namespace qv::testing
