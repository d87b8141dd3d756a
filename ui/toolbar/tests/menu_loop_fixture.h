// The menu-loop tests' helpers: a host control whose toolbar view enters the menu loop on a press over an entry
// (as a toolbar does), a bar of items that record their selection and clicks, a recorder of accessibility events,
// and a script source that feeds steps to a running loop whenever it has taken all input so far.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/access/win_event.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/tests/toolbar_fixture.h"
#include "ui/toolbar/view.h"

namespace qv::testing {

// A control that owns a toolbar view, paints it and starts the menu loop on a left press over an entry.
class BarHost : public TCustomControl {
public:
  BarHost(TComponent* owner, TTBCustomItem* root) : TCustomControl(owner) {
    view = new TTBView(this, nullptr, root, this, true, false, false);
  }
  ~BarHost() override { DestroyComponents(); }
  TTBView* view;

protected:
  void Paint() override { view->DrawSubitems(*Canvas()); }
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override {
    TCustomControl::MouseDown(button, shift, x, y);
    if (button != TMouseButton::mbLeft) return;
    if (TTBItemViewer* viewer = view->ViewerFromPoint({x, y})) {
      view->Select(viewer, true);
      view->EnterToolbarLoop(TTBEnterToolbarLoopOptions{TTBEnterToolbarLoopOption::tbetMouseDown});
    }
  }
};

// Feeds one step to the loop each time the loop has taken all raw input. With the steps used up while the loop
// (`running`) still awaits input, it ends the loop by taking the capture away and notes that it ran out.
// A step either acts, or (`WaitFor`) holds the script until its condition holds, so that timers the loop has yet
// to take run first.
struct Step {
  template <typename F>
  Step(F action) : run(std::move(action)) {}  // NOLINT: steps are written as plain lambdas
  static Step WaitFor(std::function<bool()> condition) {
    Step step([] {});
    step.ready = std::move(condition);
    return step;
  }
  std::function<void()> run;
  std::function<bool()> ready;
};

class Script : public TEventSource {
public:
  Script(std::vector<Step> steps, std::function<bool()> running)
      : steps_(std::move(steps)), running_(std::move(running)) {}
  bool Pump() override {
    if (pumping_ || InputPending()) return false;
    if (next_ < steps_.size()) {
      Step& step = steps_[next_];
      if (step.ready && !step.ready()) return false;
      ++next_;
      step.run();
      return true;
    }
    if (running_() && !MessageWaiting()) {
      ranOut = true;
      ReleaseCapture();
      return true;
    }
    return false;
  }
  int EventDescriptor() const override { return -1; }
  bool ranOut = false;

private:
  bool MessageWaiting() {
    pumping_ = true;
    TMsg msg;
    const bool waiting = PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE);
    pumping_ = false;
    return waiting;
  }

  bool pumping_ = false;
  std::vector<Step> steps_;
  std::function<bool()> running_;
  std::size_t next_ = 0;
};

// Records accessibility events as "<event> <child>".
struct WinEventRecorder {
  std::vector<std::string> events;
  TWinEventRegistration registration{[this](DWORD event, HWND, LONG, LONG child) {
    const char* name = event == EVENT_SYSTEM_MENUSTART  ? "menustart"
                       : event == EVENT_SYSTEM_MENUEND  ? "menuend"
                       : event == EVENT_OBJECT_FOCUS    ? "focus"
                       : event == EVENT_SYSTEM_MENUPOPUPSTART ? "popupstart"
                       : event == EVENT_SYSTEM_MENUPOPUPEND   ? "popupend"
                                                              : "other";
    events.push_back(std::string(name) + " " + std::to_string(child));
  }};
};

class MenuLoopTest : public ToolbarTest {
protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetBounds(100, 100, 400, 200);
    host = new BarHost(form, &root);
    host->SetBounds(0, 0, 400, 24);
    host->SetParent(form);
  }
  void TearDown() override {
    form = nullptr;
    ToolbarTest::TearDown();
  }

  // An entry of the bar that records its clicks (with whether a view is still modal) and its selection.
  TTBCustomItem* Add(TTBCustomItem* item, const String& name, const String& caption) {
    item->SetName(name);
    item->SetCaption(caption);
    item->OnClick = [this, name](TComponent*) {
      trace.push_back("click " + std::string(name) +
                      (host->view->State.Contains(TTBViewStateFlag::vsModal) ? " (modal)" : ""));
    };
    item->OnSelect = [this](TTBCustomItem* sender, TTBItemViewer*, bool selecting) {
      if (selecting) trace.push_back("select " + std::string(sender->Name()));
    };
    root.Add(item);
    return item;
  }
  TTBCustomItem* Add(const String& name, const String& caption) { return Add(new TTBItem(nullptr), name, caption); }

  // The bar of six: File, Edit, a separator, View (disabled), Tools, Help.
  void MakeBar() {
    Add("File", "&File");
    Add("Edit", "&Edit");
    auto* separator = new TTBSeparatorItem(nullptr);
    separator->SetName("Sep");
    root.Add(separator);
    Add("View", "&View")->SetEnabled(false);
    Add("Tools", "&Tools");
    Add("Help", "&Help");
    Show();
  }
  void Show() {
    form->Show();
    app->ProcessMessages();
    host->view->ValidatePositions();
  }

  // The screen point inside the named entry.
  TPoint On(const String& name, int dx = 4, int dy = 4) {
    TTBItemViewer* viewer = host->view->Find(Item(name));
    return host->ClientToScreen({viewer->BoundsRect.Left + dx, viewer->BoundsRect.Top + dy});
  }

  TTBCustomItem* Item(const String& name) {
    for (int i = 0; i < root.Count(); ++i)
      if (root.GetItem(i)->Name() == name) return root.GetItem(i);
    return nullptr;
  }

  // Runs the loop from the keyboard with the first selectable entry selected, feeding `steps` as it waits.
  void RunKeyboardLoop(std::vector<Step> steps = {}) {
    Script script(std::move(steps), [this] {
      const HWND wnd = host->view->GetCaptureWnd();
      return wnd != nullptr && GetCapture() == wnd;
    });
    TEventSourceRegistration registration(script);
    host->view->SetSelected(host->view->FirstSelectable());
    host->view->EnterToolbarLoop({});
    ranOut = script.ranOut;
  }
  // Runs the window's message handling with `steps` fed as the loops wait (presses start loops through the host).
  void RunWithScript(std::vector<Step> steps) {
    Script script(std::move(steps), [this] {
      const HWND wnd = host->view->GetCaptureWnd();
      return wnd != nullptr && GetCapture() == wnd;
    });
    TEventSourceRegistration registration(script);
    app->ProcessMessages();
    ranOut = script.ranOut;
  }
  std::string SelectedName() const {
    TTBItemViewer* selected = host->view->Selected();
    return selected == nullptr ? "-" : std::string(selected->Item().Name());
  }

  TTBRootItem root{nullptr};
  TForm* form = nullptr;
  BarHost* host = nullptr;
  std::vector<std::string> trace;
  bool ranOut = false;
};

} // namespace qv::testing
