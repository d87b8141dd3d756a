// The forms layer's test fixture, for every library above it too: the window-system fixture with an application and
// a screen object, a recording message box and a recording popup menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/forms/popup_menu.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {

template <typename T>
T* Make(TComponent& owner, TWinControl* parent, const String& name, TRect bounds, const String& caption = "") {
  T* control = new T(&owner);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(parent);
  return control;
}

// A popup menu stub: records where it popped up and for which control, and takes one shortcut key.
class RecordingPopupMenu : public TPopupMenu {
public:
  using TPopupMenu::TPopupMenu;
  void Popup(int x, int y) override {
    SetPopupPoint({x, y});
    DoPopup(this);
    popups.push_back({x, y});
    components.push_back(PopupComponent());
  }
  bool IsShortCut(const TMessage& key) override {
    const bool taken = key.Msg == WM_KEYDOWN && static_cast<int>(key.WParam) == shortCutKey &&
                       KeyboardShiftState().Contains(TShiftStateItem::ssCtrl);
    if (taken) ++shortCuts;
    return taken;
  }
  std::vector<TPoint> popups;
  std::vector<TComponent*> components;
  int shortCutKey = 0;
  int shortCuts = 0;
};

// The message-box answerer of the tests: records each box (and whether its owner was enabled meanwhile) and gives
// the next answer of its list (the box's default button once the list is used up).
class RecordingMessageBox : public TMessageBoxService {
public:
  struct Box {
    String text, caption;
    UINT flags;
    bool ownerEnabled;
  };
  int MessageBox(HWND owner, const String& text, const String& caption, UINT flags) override {
    boxes.push_back({text, caption, flags, owner != nullptr && IsWindowEnabled(owner)});
    if (answers.empty()) return DefaultButton(flags);
    const int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  std::vector<Box> boxes;
  std::vector<int> answers;
};

class FormsTest : public WinsysTest {
protected:
  void SetUp() override {
    WinsysTest::SetUp();
    screen = std::make_unique<TScreen>(nullptr);
    app = std::make_unique<TApplication>(nullptr);
    app->OnException = [this](TComponent*, const Exception& e) { errors.push_back(e.Message()); };
    messageBoxes = std::make_shared<RecordingMessageBox>();
    previousMessageBoxes = SetMessageBoxService(messageBoxes);
  }
  void TearDown() override {
    SetMessageBoxService(previousMessageBoxes);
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
  std::shared_ptr<RecordingMessageBox> messageBoxes;
  std::shared_ptr<TMessageBoxService> previousMessageBoxes;
};

} // namespace qv::testing
