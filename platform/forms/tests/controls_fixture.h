// Fixture of the standard and common controls' tests: a shown form to put controls on, synthetic input aimed at a
// control, and pixels of the form's rendering read in a control's client coordinates.
#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "forms_fixture.h"
#include "platform/forms/clipboard.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/stdctrls.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/scroll_bar.h"

namespace qv::testing {

class ControlsTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetBounds(50, 50, 520, 420);
  }
  // No handler or painting of a control may raise.
  void TearDown() override {
    EXPECT_THAT(errors, ::testing::IsEmpty());
    FormsTest::TearDown();
  }

public:
  // Public, so that tables of cases can drive them.
  using FormsTest::AltKey;
  using FormsTest::Keys;

  template <typename T>
  T* Add(TWinControl* parent, const String& name, TRect bounds, const String& caption = "") {
    return Make<T>(*form, parent, name, bounds, caption);
  }
  void ShowForm() {
    form->Show();
    app->ProcessMessages();
  }
  void Focus(TWinControl* control) {
    control->SetFocus();
    app->ProcessMessages();
  }
  void ClickAt(TControl* control, TPoint point) {
    InputClick(MouseButton::Left, control->ClientToScreen(point));
    app->ProcessMessages();
  }
  void ClickCenter(TControl* control) { ClickAt(control, {control->Width() / 2, control->Height() / 2}); }
  void Type(std::string_view text) {
    InputText(text);
    app->ProcessMessages();
  }
  // The key with modifiers held (VK_SHIFT, VK_CONTROL, VK_MENU).
  void Chord(std::initializer_list<int> modifiers, int key) {
    for (int modifier : modifiers) InputKeyDown(modifier);
    InputKey(key);
    for (int modifier : modifiers) InputKeyUp(modifier);
    app->ProcessMessages();
  }
  // The form's rendering; Pixel reads it at a control's client point.
  void Render() {
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    shot_ = RenderWindow(form->Handle());
  }
  // The resolved colour (0x00BBGGRR) at the point.
  TColor Pixel(TControl* control, TPoint point) {
    TRect window;
    GetWindowRect(form->Handle(), window);
    const TPoint at = control->ClientToScreen(point);
    return PixelToColor(shot_->Pixel(at.X - window.Left, at.Y - window.Top));
  }
  // Whether any pixel of the rectangle (a control's client coordinates) has the colour.
  bool AnyPixel(TControl* control, TRect rect, TColor color) {
    for (int y = rect.Top; y < rect.Bottom; ++y) {
      for (int x = rect.Left; x < rect.Right; ++x) {
        if (Pixel(control, {x, y}) == ColorToRGB(color)) return true;
      }
    }
    return false;
  }

  TForm* form = nullptr;
  std::vector<std::string> events;

private:
  std::shared_ptr<TSurface> shot_;
};

} // namespace qv::testing
