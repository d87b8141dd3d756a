// The in-place editor base against a container: key routing and filtering, the window procedure's rules, placement,
// the drop-down popup, the hint window, and the two free functions.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/format_datetime.h"
#include "platform/rtl/format_settings.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/message_loop.h"
#include "ui/grid/tests/tree_list_fixture.h"

namespace qv::testing {
namespace {

// A container whose editor answers are fields, recording the keys the editor routes to it.
class TestContainer : public TCustomdiContainer {
public:
  using TCustomdiContainer::TCustomdiContainer;
  bool CanEditModify() override { return modify; }
  bool CanEditAcceptKey(char) override { return accept; }
  bool IsEditorMoved() override { return moved; }
  bool IsImmediateEditor() override { return immediate; }
  bool IsTabs() override { return tabs; }
  bool IsShowButtonAlways() override { return showButtonAlways; }
  bool CheckEditorWidth() override { return checkWidth; }
  TFormBorderStyle GetEditorBorderStyle() override { return border; }
  void RedrawSelection() override { ++redraws; }
  // Modifier presses are left out, so a key sent with ShiftKey adds one entry at most. The key
  // itself is not changed, so the editor goes on to handle it.
  void InplaceEditKeyDown(int& key, TShiftState) override {
    if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) inplaceKeys.push_back(key);
  }

  // By default the container allows changes, takes any character and does not report the editor as
  // moved; a test changes only the answers it is about.
  bool modify = true, accept = true, moved = false, immediate = false, tabs = true;
  bool showButtonAlways = false, checkWidth = true;
  TFormBorderStyle border = TFormBorderStyle::bsNone;
  int redraws = 0;
  std::vector<int> keys, inplaceKeys;
  std::vector<UINT> messages;

protected:
  // Records without calling the base, so Tab, Return and the arrows have no effect here that could
  // move the focus.
  void KeyDown(int& key, TShiftState) override { keys.push_back(key); }
  void WndProc(TMessage& message) override {
    if (message.Msg == CM_CANCELMODE || message.Msg == WM_MOUSEWHEEL) messages.push_back(message.Msg);
    TCustomdiContainer::WndProc(message);
  }
};

class InplaceEditTest : public TreeListTest {
protected:
  // Move comes after the form is shown because it also focuses the editor; it makes the first
  // activation, from which the tests count. The beep observer is set last, so that only beeps from
  // the test body are counted.
  void SetUp() override {
    TreeListTest::SetUp();
    form = app->CreateForm<TForm>();
    form->SetBounds(100, 100, 400, 300);
    container = Make<TestContainer>(*form, form, "Grid", {10, 10, 300, 200});
    container->SetTabStop(true);
    editor = new TestEditor(container);
    editor->SetContainer(container);
    editor->SetParent(container);
    form->Show();
    app->ProcessMessages();
    editor->Move({20, 20, 120, 38});
    app->ProcessMessages();
    previousBeep = SetBeepObserver([this](UINT) { ++beeps; });
  }
  void TearDown() override {
    // The observer captures this, so the previous one is put back before the fixture goes.
    SetBeepObserver(previousBeep);
    TreeListTest::TearDown();
  }
  void ShiftKey(int shift, int key) {
    InputKeyDown(shift);
    InputKey(key);
    InputKeyUp(shift);
    app->ProcessMessages();
  }

  TForm* form = nullptr;
  TestContainer* container = nullptr;
  TestEditor* editor = nullptr;
  int beeps = 0;
  std::function<void(UINT)> previousBeep;
};

TEST_F(InplaceEditTest, MovePlacesShowsFocusesAndActivatesOnce) {
  EXPECT_TRUE(editor->Shown());
  EXPECT_TRUE(editor->Focused());
  EXPECT_EQ(editor->BoundsRect(), (TRect{20, 20, 120, 38}));
  EXPECT_EQ(editor->activations, 1);
  // The editor is shown already, so this call only places it and the count stays at the 1 from
  // SetUp's Move.
  editor->Move({20, 40, 120, 58});
  EXPECT_EQ(editor->activations, 1);
  // A single border covers one more pixel on each side.
  container->border = TFormBorderStyle::bsSingle;
  editor->Move({20, 40, 120, 58});
  EXPECT_EQ(editor->BoundsRect(), (TRect{19, 39, 121, 59}));
  EXPECT_EQ(editor->border, TFormBorderStyle::bsSingle);
  // An empty rectangle hides it; the next show activates again unless activation is locked.
  editor->Move({});
  EXPECT_FALSE(editor->Shown());
  editor->LockActivate();
  editor->Move({20, 20, 120, 38});
  EXPECT_EQ(editor->activations, 1);
  editor->UnLockActivate();
}

// What the editor takes from its container: its color, whether a press on its button acts at once, and whether it
// widens to the text it shows (by 20 pixels over the text, never narrower than it is); without a container its own.
TEST_F(InplaceEditTest, ColorQuickButtonAndWidthComeFromTheContainer) {
  container->SetColor(clRed);
  editor->SetColor(clBlue);
  EXPECT_EQ(editor->GetEditorColor(), clRed);
  EXPECT_FALSE(editor->IsQuickButtonClick());
  container->showButtonAlways = true;
  EXPECT_TRUE(editor->IsQuickButtonClick());
  ASSERT_EQ(editor->Width(), 100);
  // 50 plus 20 is 70, less than the editor's 100, so 100 stays; 150 plus 20 gives 170.
  EXPECT_EQ(editor->CheckWidth(50), 100);
  EXPECT_EQ(editor->CheckWidth(150), 170);
  container->checkWidth = false;
  EXPECT_EQ(editor->CheckWidth(150), 100);
  editor->SetContainer(nullptr);
  EXPECT_EQ(editor->GetEditorColor(), clBlue);
  EXPECT_FALSE(editor->IsQuickButtonClick());
  EXPECT_EQ(editor->CheckWidth(150), 100);
  editor->SetContainer(container);
}

TEST_F(InplaceEditTest, NavigationKeysGoToTheContainer) {
  Keys({VK_TAB, VK_RETURN, VK_ESCAPE, VK_UP, VK_DOWN, VK_NEXT, VK_INSERT});
  EXPECT_EQ(container->keys, (std::vector<int>{VK_TAB, VK_RETURN, VK_ESCAPE, VK_UP, VK_DOWN, VK_NEXT, VK_INSERT}));
  EXPECT_EQ(editor->typed, "") << "no Tab or Return character reaches the editor";
  EXPECT_TRUE(editor->Focused());

  // Alt+Tab stays in the editor.
  container->keys.clear();
  ShiftKey(VK_MENU, VK_TAB);
  EXPECT_TRUE(container->keys.empty());
  // Other keys go to the container's in-place handler, then the editor.
  Keys({'A'});
  // The Tab is from Alt+Tab above: it came through the in-place handler and not through KeyDown.
  // Alt itself is filtered out by TestContainer.
  EXPECT_EQ(container->inplaceKeys, (std::vector<int>{VK_TAB, 'A'}));
  EXPECT_EQ(editor->typed, "a");
}

TEST_F(InplaceEditTest, RefusedKeysAreDroppedWithABeep) {
  container->accept = false;
  Keys({'A'});
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(editor->typed, "");

  // Without modification: Delete and Shift+Insert are dropped, Ctrl+Insert passes.
  container->accept = true;
  container->modify = false;
  container->inplaceKeys.clear();
  Keys({VK_DELETE});
  ShiftKey(VK_SHIFT, VK_INSERT);
  ShiftKey(VK_CONTROL, VK_INSERT);
  // A single entry means that just one Insert got through; a Shift+Insert that passed would add a
  // second, as the list keeps no shift state.
  EXPECT_EQ(container->inplaceKeys, (std::vector<int>{VK_INSERT}));
  Keys({'B', VK_BACK});
  EXPECT_EQ(editor->typed, "");
}

TEST_F(InplaceEditTest, F2DeselectsUnlessTheContainerTakesIt) {
  Keys({VK_F2});
  // TestContainer records F2 but leaves the key set, so the editor still handles it and deselects.
  EXPECT_EQ(editor->deselects, 1);
  EXPECT_EQ(container->inplaceKeys, (std::vector<int>{VK_F2}));
}

TEST_F(InplaceEditTest, KeysAreDroppedWhileTheEditorIsMoved) {
  container->moved = true;
  Keys({VK_TAB, 'A'});
  EXPECT_TRUE(container->keys.empty());
  EXPECT_EQ(editor->typed, "");
}

TEST_F(InplaceEditTest, ASecondPressOnAnImmediateEditorIsADoubleClick) {
  container->immediate = true;
  int doubles = 0;
  container->OnDblClick = [&](TComponent*) { ++doubles; };
  const TPoint at = editor->ClientToScreen({5, 5});
  InputClick(MouseButton::Left, at);
  app->ProcessMessages();
  // One past the limit, so the second click is no double click but starts the time anew. The third
  // comes half the limit later and does count; the event is raised on the container, not on the
  // editor.
  Advance(GetDoubleClickTime() + 1);
  InputClick(MouseButton::Left, at);
  app->ProcessMessages();
  EXPECT_EQ(doubles, 0) << "too late";
  Advance(GetDoubleClickTime() / 2);
  InputClick(MouseButton::Left, at);
  app->ProcessMessages();
  EXPECT_EQ(doubles, 1);
}

TEST_F(InplaceEditTest, AWheelTurnReachesTheContainer) {
  InputMouseWheel(-120, editor->ClientToScreen({5, 5}));
  app->ProcessMessages();
  // The container gets the cancel first and then the wheel. Its WndProc records just these two
  // messages, so others in between would not show.
  EXPECT_EQ(container->messages, (std::vector<UINT>{CM_CANCELMODE, WM_MOUSEWHEEL}));
}

TEST_F(InplaceEditTest, SetFocusIsProcessedOnlyWhenTheFormTakesTheContainer) {
  auto* other = Make<TestContainer>(*form, form, "Other", {10, 250, 100, 20});
  other->SetFocus();
  // SetUp's Move has focused the editor already, so the test compares with the count at this
  // point.
  const int focused = editor->setFocusCount;
  // Leaving `other` moves the focus elsewhere: the form does not take the container.
  other->OnExit = [&](TComponent*) { other->SetFocus(); };
  editor->SetFocus();
  EXPECT_EQ(editor->setFocusCount, focused);
  other->OnExit = nullptr;
  editor->SetFocus();
  EXPECT_EQ(editor->setFocusCount, focused + 1);
}

TEST_F(InplaceEditTest, ThePopupHidesOnAnOutsideClickAndSwallowsAClickOnTheDropDownArea) {
  // In client coordinates the area is the right 20 of the editor's 100 pixels, so the click at 90
  // falls on it and the one at 5 does not.
  editor->button = {80, 0, 100, 18};
  auto* popup = new TdiInplacePopupControl(form, editor);
  popup->SetBounds(300, 300, 100, 80);
  popup->ShowPopup();
  app->ProcessMessages();
  EXPECT_EQ(TdiInplacePopupControl::ShowingPopup(), popup);

  // A click on the drop-down area hides it and is swallowed.
  std::vector<UINT> editorMouse;
  editor->OnMouseDown = [&](TComponent*, TMouseButton, TShiftState, int, int) { editorMouse.push_back(1); };
  InputClick(MouseButton::Left, editor->ClientToScreen({90, 5}));
  app->ProcessMessages();
  EXPECT_EQ(TdiInplacePopupControl::ShowingPopup(), nullptr);
  EXPECT_FALSE(popup->Visible());
  EXPECT_TRUE(editorMouse.empty());

  // An outside click elsewhere hides it and goes on.
  popup->ShowPopup();
  InputClick(MouseButton::Left, editor->ClientToScreen({5, 5}));
  app->ProcessMessages();
  EXPECT_FALSE(popup->Visible());
  EXPECT_EQ(editorMouse.size(), 1u);
}

TEST_F(InplaceEditTest, HintWindowStaysOnTheMonitorAndLetsTheMouseThrough) {
  TdiContainerHintWindow hint(nullptr);
  // The point is 10 pixels from the right bound checked below and 4 from the bottom one, too near
  // for the text, so the window has to be moved back to pass.
  hint.ActivateHint(TPoint{1270, 1020}, "A hint text");
  TRect rect;
  GetWindowRect(hint.Handle(), rect);
  EXPECT_LE(rect.Right, 1280);
  EXPECT_LE(rect.Bottom, 1024);
  EXPECT_GT(rect.Width(), 6);
  // The point lies inside the hint's rectangle, yet the hit test must pass the hint by and answer
  // another window or none.
  EXPECT_NE(WindowFromPoint({rect.Left + 2, rect.Top + 2}), hint.Handle());
}

TEST_F(InplaceEditTest, TextToDate) {
  // The expected dates use the default settings with only the separator changed, so the test holds
  // whichever of day and month comes first.
  TFormatSettings slashes = DefaultFormatSettings();
  slashes.DateSeparator = '/';
  EXPECT_DOUBLE_EQ(TextToDate("1.2.2003"), StrToDate("1/2/2003", slashes));
  EXPECT_DOUBLE_EQ(TextToDate("1 2 2003"), StrToDate("1/2/2003", slashes));
  // Neither 32 nor 13 can be a month, so the last text is bad in any order of its parts.
  for (const char* bad : {"", "no date", "32.13.2003"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(TextToDate(bad), EConvertError);
  }
}

TEST_F(InplaceEditTest, KillMessageRemovesOnePendingMessageAndKeepsAQuit) {
  HWND window = editor->Handle();
  PostMessage(window, WM_CHAR, 'a', 0);
  PostMessage(window, WM_CHAR, 'b', 0);
  // Both messages wait unprocessed in the queue, in the order posted; the 'a' goes and the 'b'
  // stays.
  KillMessage(window, WM_CHAR);
  TMsg msg;
  ASSERT_TRUE(PeekMessage(msg, window, WM_CHAR, WM_CHAR, PM_REMOVE));
  EXPECT_EQ(msg.wParam, WPARAM{'b'});
  EXPECT_FALSE(PeekMessage(msg, window, WM_CHAR, WM_CHAR, PM_REMOVE));

  PostQuitMessage(7);
  KillMessage(nullptr, WM_QUIT);
  // Removing the quit here also keeps it from ending a message loop that runs later. Its exit code
  // 7 must have come through unchanged.
  ASSERT_TRUE(PeekMessage(msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, WPARAM{7});
}

} // namespace
} // namespace qv::testing
