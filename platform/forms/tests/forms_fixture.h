// Shared fixture of the forms tests: the window-system fixture with an application and a screen object; the tests
// drive formsdemo's test form.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/winsys/tests/winsys_fixture.h"
#include "tools/formsdemo/demo_form.h"

namespace qv::testing {

using TestForm = DemoForm;
using TestPanel = DemoPanel;

template <typename T>
T* Make(TComponent& owner, TWinControl* parent, const String& name, TRect bounds, const String& caption = "") {
  T* control = new T(&owner);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(parent);
  return control;
}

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
