// The drag manager: automatic and thresholded drags, the target's answer, the drop, and every way a drag ends
// without one (Escape, a refusing target, a lost capture), each leaving no capture behind.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/tests/forms_test_base.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"

namespace qv::testing {
namespace {

// Two controls side by side on one form, whose handlers write each step of a drag to one trace. A
// test can so compare the steps, their order and their positions with a single list.
class DragTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetBounds(0, 0, 400, 300);
    source = Make<TCustomControl>(*form, form, "Source", {10, 10, 110, 60});
    target = Make<TCustomControl>(*form, form, "Target", {200, 10, 300, 60});
    source->OnStartDrag = [this](TComponent*, std::unique_ptr<TDragObject>&) { trace.push_back("start"); };
    source->OnEndDrag = [this](TComponent*, TComponent* to, int x, int y) {
      // The target may be null, which is how a drag that ended without a drop is reported; it is
      // written as "none".
      trace.push_back("end " + (to != nullptr ? to->Name() : std::string("none")) + " " + std::to_string(x) + "," +
                      std::to_string(y));
    };
    target->OnDragDrop = [this](TComponent*, TComponent* from, int x, int y) {
      trace.push_back("drop " + from->Name() + " " + std::to_string(x) + "," + std::to_string(y));
    };
    form->Show();
    app->ProcessMessages();
  }
  // Replaces the target's handler. Only the entering is traced, so the number of moves over the
  // target does not change the expected list, while the answer is given on each call. The flag is
  // captured by value because the handler outlives this call.
  void Accepting(bool accept) {
    target->OnDragOver = [this, accept](TComponent*, TComponent*, int, int, TDragState state, bool& answer) {
      if (state == TDragState::dsDragEnter) trace.push_back("enter");
      answer = accept;
    };
  }
  // The input functions take screen positions, while the tests think in a control's client
  // coordinates.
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
  // The drop comes before the end, and both report the position relative to the target, not to the
  // screen.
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
  // Each case supplies the input that ends the drag. The target accepts in the Escape and right
  // button cases, so the missing drop there comes from the way the drag ended and not from a
  // refusal.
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
    // Escape and the right button end the drag with the left button still down, so the input state
    // is reset before the next case presses it again.
    ResetInput();
    // A drag without a drop ends with no target and 0,0, even though the mouse was at 30,40 over
    // the target.
    EXPECT_EQ(trace, (std::vector<std::string>{"start", "enter", "end none 0,0"}));
    EXPECT_EQ(GetCapture(), nullptr);
  }
  // The capture taken away by the target's own handler.
  trace.clear();
  // The handler accepts, yet moving the capture to the form ends the drag without a drop. It does
  // not trace the entering, so "enter" is missing from the expected list.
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
  // False asks for a drag that waits until the mouse has moved 5 pixels, instead of starting at
  // the press.
  source->OnMouseDown = [this](TComponent*, TMouseButton, TShiftState, int, int) { source->BeginDrag(false, 5); };
  Accepting(true);
  InputMouseDown(MouseButton::Left, On(source, 20, 20));
  // The distance counts for each axis: 4 across and 4 down is about 5.7 pixels on the diagonal,
  // but neither axis reaches 5. The source still hears an end, without a start before it.
  InputMouseMove(On(source, 24, 24));
  InputMouseUp(MouseButton::Left, On(source, 24, 24));
  app->ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"end none 0,0"})) << "4 pixels: no drag";
  trace.clear();
  InputMouseDown(MouseButton::Left, On(source, 20, 20));
  // 25 - 20 is 5 on one axis, which is just enough to start.
  InputMouseMove(On(source, 25, 20));
  InputMouseMove(On(target, 5, 5));
  InputMouseUp(MouseButton::Left, On(target, 5, 5));
  app->ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "enter", "drop Source 5,5", "end Target 5,5"}));
}

// A drag object of the source's own: it chooses the cursor, follows the drag and hears its end.
class HandDrag : public TDragObject {
public:
  HandDrag(TControl* control, std::vector<std::string>& trace) : TDragObject(control), trace_(trace) {}
  // The two cursors differ from each other and from crNoDrop, so a test can tell an accepted from
  // a refused position and this object from a plain one.
  TCursor GetDragCursor(bool accepted, int, int) override { return accepted ? crHandPoint : crHSplit; }
  void Finished(TControl* target, int x, int y, bool accepted) override {
    trace_.push_back("finished " + (target != nullptr ? target->Name() : std::string("none")) + " " +
                     std::to_string(x) + "," + std::to_string(y) + (accepted ? " accepted" : ""));
  }

private:
  // A reference to the caller's list, which has to outlive the drag object; the fixture's trace
  // does.
  std::vector<std::string>& trace_;
};

TEST_F(DragTest, TheDragObjectChoosesTheCursorAndHearsTheEnd) {
  source->SetDragMode(TDragMode::dmAutomatic);
  TDragObject* made = nullptr;
  source->OnStartDrag = [&](TComponent*, std::unique_ptr<TDragObject>& object) {
    // The drag takes over the object through the unique_ptr. The raw pointer kept beside it serves
    // to compare addresses and is not dereferenced.
    object = std::make_unique<HandDrag>(source, trace);
    made = object.get();
  };
  // The cursor and the object's position are set after the target answered: each answer reads the previous move's.
  std::vector<std::string> seen;
  // Builds a target handler that notes what it finds at each call and gives a fixed answer. The
  // flag is copied because it ends with this call, while the rest refers to variables of the test.
  const auto record = [&](bool accept) {
    return [&, accept](TComponent*, TComponent*, int x, int y, TDragState, bool& answer) {
      TDragObject* object = source->DragObject();
      const TPoint pos = object != nullptr ? object->DragPos() : TPoint{};
      seen.push_back(std::to_string(x) + "," + std::to_string(y) + (object == made ? " own" : " plain") +
                     (object != nullptr && object->Control() == source ? " of Source" : "") +
                     (GetCursor() == Screen->Cursors(crHandPoint) ? " hand" : "") +
                     (GetCursor() == Screen->Cursors(crHSplit) ? " split" : "") +
                     (GetCursor() == Screen->Cursors(crNoDrop) ? " nodrop" : "") +
                     (pos == On(target, x - 1, y) ? " at previous" : ""));
      answer = accept;
    };
  };
  target->OnDragOver = record(true);
  InputMouseDown(MouseButton::Left, On(source, 20, 20));
  // The refusal here leaves the split cursor behind, which the target's first answer then finds.
  // That answer accepts, so the second one finds the hand.
  InputMouseMove(On(source, 20, 40));  // over the source, which takes nothing
  InputMouseMove(On(target, 30, 40));
  InputMouseMove(On(target, 31, 40));
  InputMouseUp(MouseButton::Left, On(target, 31, 40));
  app->ProcessMessages();
  EXPECT_EQ(seen, (std::vector<std::string>{"30,40 own of Source split", "31,40 own of Source hand at previous"}));
  // Guards the index size() - 2 below.
  ASSERT_GE(trace.size(), 2u);
  // The drag object hears the end before the source's OnEndDrag does.
  EXPECT_EQ(trace[trace.size() - 2], "finished Target 31,40 accepted");
  EXPECT_EQ(trace.back(), "end Target 31,40");
  EXPECT_EQ(source->DragObject(), nullptr);

  // Without an object of its own the drag carries a plain one for the source.
  source->OnStartDrag = [](TComponent*, std::unique_ptr<TDragObject>&) {};
  // With null here, an entry reads "plain" only if the drag has an object at all, since a null one
  // would compare equal.
  made = nullptr;
  seen.clear();
  target->OnDragOver = record(false);
  InputMouseDown(MouseButton::Left, On(source, 20, 20));
  InputMouseMove(On(target, 30, 40));
  InputMouseMove(On(target, 31, 40));
  InputKey(VK_ESCAPE);
  app->ProcessMessages();
  // The no-drop cursor is already there at the first answer, before this target has refused
  // anything.
  EXPECT_EQ(seen, (std::vector<std::string>{"30,40 plain of Source nodrop", "31,40 plain of Source nodrop at previous"}));
  EXPECT_FALSE(source->Dragging());
}

} // namespace
} // namespace qv::testing
