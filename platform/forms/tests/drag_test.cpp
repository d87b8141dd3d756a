// The drag manager: automatic and thresholded drags, the target's answer, the drop, and every way a drag ends
// without one (Escape, a refusing target, a lost capture), each leaving no capture behind.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/forms/tests/forms_test_base.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"

namespace qv::testing {
namespace {

class DragTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 400, 300);
    source = Make<TCustomControl>(*form, form, "Source", {10, 10, 110, 60});
    target = Make<TCustomControl>(*form, form, "Target", {200, 10, 300, 60});
    source->OnStartDrag = [this](TComponent*) { trace.push_back("start"); };
    source->OnEndDrag = [this](TComponent*, TComponent* to, int x, int y) {
      trace.push_back("end " + (to != nullptr ? to->Name() : std::string("none")) + " " + std::to_string(x) + "," +
                      std::to_string(y));
    };
    target->OnDragDrop = [this](TComponent*, TComponent* from, int x, int y) {
      trace.push_back("drop " + from->Name() + " " + std::to_string(x) + "," + std::to_string(y));
    };
    form->Show();
    app->ProcessMessages();
  }
  void Accepting(bool accept) {
    target->OnDragOver = [this, accept](TComponent*, TComponent*, int, int, TDragState state, bool& answer) {
      if (state == TDragState::dsDragEnter) trace.push_back("enter");
      answer = accept;
    };
  }
  TPoint On(TControl* control, int x, int y) { return control->ClientToScreen({x, y}); }

  TForm* form = nullptr;
  TCustomControl* source = nullptr;
  TCustomControl* target = nullptr;
  std::vector<std::string> trace;
};

TEST_F(DragTest, AnAutomaticDragDropsOnATargetThatAccepts) {
  source->SetDragMode(TDragMode::dmAutomatic);
  Accepting(true);
  InputMouseDown(MouseButton::Left, On(source, 20, 20));
  InputMouseMove(On(target, 30, 40));
  InputMouseUp(MouseButton::Left, On(target, 30, 40));
  app->ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "enter", "drop Source 30,40", "end Target 30,40"}));
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(source->Dragging());
}

TEST_F(DragTest, EveryOtherEndDropsNothing) {
  struct Case {
    const char* name;
    bool accept;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"a refusing target", false, [this] { InputMouseUp(MouseButton::Left, On(target, 30, 40)); }},
      {"Escape", true, [] { InputKey(VK_ESCAPE); }},
      {"the right button", true, [this] { InputMouseDown(MouseButton::Right, On(target, 30, 40)); }},
  };
  source->SetDragMode(TDragMode::dmAutomatic);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.clear();
    Accepting(c.accept);
    InputMouseDown(MouseButton::Left, On(source, 20, 20));
    InputMouseMove(On(target, 30, 40));
    c.end();
    app->ProcessMessages();
    ResetInput();
    EXPECT_EQ(trace, (std::vector<std::string>{"start", "enter", "end none 0,0"}));
    EXPECT_EQ(GetCapture(), nullptr);
  }
  // The capture taken away by the target's own handler.
  trace.clear();
  target->OnDragOver = [this](TComponent*, TComponent*, int, int, TDragState, bool& accept) {
    accept = true;
    SetCapture(form->Handle());
  };
  InputMouseDown(MouseButton::Left, On(source, 20, 20));
  InputMouseMove(On(target, 30, 40));
  InputMouseUp(MouseButton::Left, On(target, 30, 40));
  app->ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "end none 0,0"}));
}

TEST_F(DragTest, AThresholdDragStartsOnceTheMouseMovedFarEnough) {
  source->OnMouseDown = [this](TComponent*, TMouseButton, TShiftState, int, int) { source->BeginDrag(false, 5); };
  Accepting(true);
  InputMouseDown(MouseButton::Left, On(source, 20, 20));
  InputMouseMove(On(source, 24, 24));
  InputMouseUp(MouseButton::Left, On(source, 24, 24));
  app->ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"end none 0,0"})) << "4 pixels: no drag";
  trace.clear();
  InputMouseDown(MouseButton::Left, On(source, 20, 20));
  InputMouseMove(On(source, 25, 20));
  InputMouseMove(On(target, 5, 5));
  InputMouseUp(MouseButton::Left, On(target, 5, 5));
  app->ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "enter", "drop Source 5,5", "end Target 5,5"}));
}

} // namespace
} // namespace qv::testing
