/*
 * Drives open menus and toolbars from a private message loop that lasts while one window holds the
 * mouse capture. EnterToolbarLoop creates the handler, which takes the capture, and RunModalLoop
 * then lets a Loop peek, remove and route messages to the views chained from the root through
 * OpenViewerView. Handlers report the end by setting the root view's DoneActionData, which is
 * tested after each handled message. The last mouse position is shared by the whole file, so that
 * real movement can be told from repeated move messages. Cleaning up comes before the done action
 * is processed, and also happens when an exception passes through.
 */
#include "ui/toolbar/modal_loop.h"

#include <climits>
#include <memory>
#include <optional>

#include "platform/access/win_event.h"
#include "platform/forms/forms.h"
#include "platform/forms/hint_window.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/view.h"

namespace qv {

namespace {

// Only X carries the mark. Message coordinates are 16 bits wide, so no real position can equal it.
constexpr int kStale = INT_MIN;
TPoint lastMousePos{kStale, 0};

TPoint MessagePos() {
  const DWORD pos = GetMessagePos();
  // The halves are read as signed, since a monitor left of or above the primary one has negative
  // coordinates: 0xFFF6 is -10, not 65526.
  return {static_cast<std::int16_t>(pos & 0xFFFF), static_cast<std::int16_t>(pos >> 16)};
}

void CancelAppHint() {
  if (Application != nullptr) Application->CancelHint();
}

// The screen point of a mouse message (client coordinates of its window).
TPoint ScreenPointOf(const TMsg& msg) {
  TPoint p = LParamToPoint(msg.lParam);
  ClientToScreen(msg.hwnd, p);
  return p;
}

// The innermost open view is the one that gets keys and characters.
TTBView* DeepestView(TTBView& root) {
  TTBView* view = &root;
  while (view->OpenViewerView() != nullptr) view = view->OpenViewerView();
  return view;
}

// The view of the open chain whose window has the handle, or null.
TTBView* ViewOfWindow(TTBView& root, HWND wnd) {
  for (TTBView* view = &root; view != nullptr; view = view->OpenViewerView())
    if (view->Window() != nullptr && view->Window()->HandleAllocated() && view->Window()->Handle() == wnd)
      return view;
  return nullptr;
}

// The shift state of a key message: the keys as they were, and Alt from the key data.
TShiftState KeyShift(const TMsg& msg) {
  TShiftState shift = KeyboardShiftState();
  // Bit 29 of a key message's data is set when Alt was down as the key was pressed.
  if (msg.lParam & (1 << 29)) shift.Include(TShiftStateItem::ssAlt);
  return shift;
}

// One run of the loop: the state the message handlers share.
class Loop {
public:
  Loop(TTBView& root, HWND window, bool trackRightButton)
      : root_(root), window_(window), trackRightButton_(trackRightButton) {}

  void Run(bool mouseDown, bool executeSelected, bool fromMSAA);

private:
  bool Done() const { return root_.DoneActionData.DoneAction != TTBDoneAction::tbdaNone; }
  bool ClickEndsLoop(const TMsg& msg);
  void Handle(const TMsg& msg);
  void TimerStep(TTBView& view, TTBViewTimerID id);
  void Keyboard(const TMsg& msg);
  void Accelerator(const TMsg& msg);
  void MouseMove(const TMsg& msg);
  void MousePress(const TMsg& msg);
  void MouseRelease(const TMsg& msg);
  void MouseWheel(const TMsg& msg);
  void MouseMoved();
  void UpdateAllSelections(TPoint point, bool allowNewSelection);
  // The view and viewer that get mouse input (the viewer may be null).
  std::pair<TTBView*, TTBItemViewer*> MouseInputTarget();
  void UpdateAppHint();
  bool MouseIsDown() const {
    return GetKeyState(VK_LBUTTON) < 0 || (trackRightButton_ && GetKeyState(VK_RBUTTON) < 0);
  }

  TTBView& root_;
  HWND window_;
  bool trackRightButton_;
  bool mouseDownOnMenu_ = false;
};

// Deals first with the press or the execution that started the loop, which may already finish it,
// and then pumps messages until the capture moves, a click or WM_QUIT ends it, or a done action is
// recorded.
void Loop::Run(bool mouseDown, bool executeSelected, bool fromMSAA) {
  if (mouseDown) {
    if (TTBItemViewer* viewer = root_.Selected()) {
      const TPoint p = viewer->ScreenToClient(MessagePos());
      // The press came before the loop, so it is handed on here with the position of the last
      // message.
      viewer->MouseDown(TShiftState{}, p.X, p.Y, mouseDownOnMenu_);
      if (Done()) return;
    }
    // That press does not count as one made inside the loop, so later releases start from a
    // cleared flag.
    mouseDownOnMenu_ = false;
  } else if (executeSelected) {
    root_.ExecuteSelected(!fromMSAA);
    if (Done()) return;
  }
  bool first = true;
  while (GetCapture() == window_) {
    // The first pass looks at the queue without waiting, because messages may already be there.
    if (!first) WaitMessage();
    first = false;
    TMsg msg;
    while (GetCapture() == window_ && PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // The press is tested while still in the queue. One that ends the loop stays there, and the
      // window it was meant for receives it afterwards.
      if ((msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN) && ClickEndsLoop(msg)) return;
      // The message may have gone since it was peeked; then the capture is checked and the queue
      // peeked again.
      if (!PeekMessage(msg, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) continue;
      if (msg.message == WM_QUIT) {
        // The program is quitting: the menu ends without a command and the loop outside gets the quit.
        root_.DoneActionData = TTBDoneActionData{};
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      Handle(msg);
      if (Done()) return;
      // A handler marked the position stale, so the selection, hint and cursor are worked out
      // afresh even though the mouse may not have moved.
      if (lastMousePos.X == kStale) {
        lastMousePos = MessagePos();
        MouseMoved();
      }
      UpdateAppHint();
    }
  }
}

// Decides whether a button press belongs to the menus. A press on an open popup does, and so does
// one inside the root toolbar's client area if it lands on something that takes clicks; any other
// press ends the loop.
bool Loop::ClickEndsLoop(const TMsg& msg) {
  const TPoint p = ScreenPointOf(msg);
  TControl* target = FindDragTarget(p, true);
  for (TTBView* view = &root_; view != nullptr; view = view->OpenViewerView())
    if (view->IsPopup() && target != nullptr && view->Window() == target) return false;
  TWinControl* rootWindow = root_.Window();
  if (!root_.IsToolbar() || rootWindow == nullptr || !rootWindow->HandleAllocated() ||
      msg.hwnd != rootWindow->Handle())
    return true;
  TRect client;
  GetClientRect(msg.hwnd, client);
  const TPoint local = LParamToPoint(msg.lParam);
  if (!client.Contains(local.X, local.Y)) return true;
  // A right press the menu does not track ends it and reaches the bar (a menu bar left selected by Escape).
  if (msg.message != WM_LBUTTONDOWN) return !trackRightButton_;
  // The selection must follow the press before it is judged. A separator or a control item has the
  // clicks-transparent style, so pressing one ends the loop and the press goes through to the
  // window.
  UpdateAllSelections(p, true);
  TTBItemViewer* selected = root_.Selected();
  return selected == nullptr || !root_.MouseOverSelected() ||
         selected->Item().ItemStyle().Contains(TTBItemStyleFlag::tbisClicksTransparent);
}

void Loop::Handle(const TMsg& msg) {
  if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) CancelAppHint();
  switch (msg.message) {
  case WM_TIMER: {
    TTBView* view = ViewOfWindow(root_, msg.hwnd);
    // The four view timers are numbered from the base and run here for popups of the open chain.
    // Any other timer goes to its window as usual.
    if (view != nullptr && view->IsPopup() && msg.wParam >= kViewTimerBase && msg.wParam <= kViewTimerBase + 3)
      TimerStep(*view, static_cast<TTBViewTimerID>(msg.wParam - kViewTimerBase));
    else
      DispatchMessage(msg);
    break;
  }
  // These messages are dropped on purpose: dispatching them would let the window behind act on
  // keys and buttons while the menu is open.
  case WM_SYSTIMER:
  case WM_KEYF1:
  case WM_CONTEXTMENU:
  case WM_KEYUP:
  case WM_DEADCHAR:
  case WM_SYSKEYUP:
  case WM_SYSDEADCHAR:
  case WM_KEYLAST:
  case WM_RBUTTONDBLCLK:
  case WM_MBUTTONDOWN:
  case WM_MBUTTONUP:
  case WM_MBUTTONDBLCLK:
    break;
  case WM_KEYDOWN:
  case WM_SYSKEYDOWN:
    Keyboard(msg);
    break;
  case WM_CHAR:
  case WM_SYSCHAR:
    Accelerator(msg);
    break;
  case WM_MOUSEMOVE:
    MouseMove(msg);
    break;
  case WM_LBUTTONDOWN:
  case WM_LBUTTONDBLCLK:
    MousePress(msg);
    break;
  case WM_RBUTTONDOWN:
    if (trackRightButton_) MousePress(msg);
    break;
  case WM_LBUTTONUP:
    MouseRelease(msg);
    break;
  case WM_RBUTTONUP:
    if (trackRightButton_) MouseRelease(msg);
    break;
  case WM_MOUSEWHEEL:
    MouseWheel(msg);
    break;
  default:
    DispatchMessage(msg);
    break;
  }
}

void Loop::TimerStep(TTBView& view, TTBViewTimerID id) {
  switch (id) {
  case TTBViewTimerID::tiOpen:
    // Child popups are closed first, so that the new one replaces a sibling's that may still be
    // open.
    view.CloseChildPopups();
    view.OpenChildPopup(false);
    break;
  case TTBViewTimerID::tiClose:
    view.CloseChildPopups();
    break;
  case TTBViewTimerID::tiScrollUp:
    // The timer repeats while there is more to scroll to and stops itself once the arrow is gone.
    if (view.ShowUpArrow())
      view.Scroll(false);
    else
      view.StopTimer(id);
    break;
  case TTBViewTimerID::tiScrollDown:
    if (view.ShowDownArrow())
      view.Scroll(true);
    else
      view.StopTimer(id);
    break;
  }
}

void Loop::Keyboard(const TMsg& msg) {
  int key = static_cast<int>(msg.wParam);
  // While a tracked button is held the keyboard is ignored, except for F1.
  if (MouseIsDown() && key != VK_F1) return;
  TTBView* active = DeepestView(root_);
  const TShiftState shift = KeyShift(msg);
  // The selected viewer sees the key before its view does. A handler takes the key by setting it
  // to 0, which keeps it from the view and from the translation below.
  if (TTBItemViewer* selected = active->Selected()) {
    selected->KeyDown(key, shift);
    if (Done()) return;
  }
  if (key != 0) {
    active->KeyDown(key, shift);
    if (Done()) return;
  }
  // Translation queues the character message that Accelerator later receives, so a key already
  // taken yields no character.
  if (key != 0) TranslateMessage(msg);
}

// Looks for the item of the innermost view whose accelerator matches the character, starting from
// the current selection. When `only` comes back set the item is executed at once; otherwise it is
// just selected and scrolled into view.
void Loop::Accelerator(const TMsg& msg) {
  if (MouseIsDown()) return;
  TTBView* active = DeepestView(root_);
  const char key = static_cast<char>(msg.wParam & 0xFF);
  bool only = false;
  if (TTBItemViewer* found = active->NextSelectableWithAccel(active->Selected(), key, false, only)) {
    active->SetSelected(found);
    active->ScrollSelectedIntoView();
    if (only) active->ExecuteSelected(true);
    return;
  }
  const HWND activeWindow = GetActiveWindow();
  // With no submenu open, a space or a minus that matches no item of a toolbar ends the loop in
  // favour of the active window's system menu. Other unmatched characters beep.
  if ((key == ' ' || key == '-') && root_.IsToolbar() && active == &root_ && activeWindow != nullptr)
    root_.EndModalWithSystemMenu(activeWindow, static_cast<unsigned char>(key));
  else
    MessageBeep(0);
}

void Loop::MouseMove(const TMsg& msg) {
  const TPoint p = ScreenPointOf(msg);
  // The system also sends move messages when windows open or close under a resting pointer.
  // Skipping an unchanged position keeps those from overriding a selection made with the keys.
  if (p != lastMousePos) {
    lastMousePos = p;
    MouseMoved();
  }
  const auto [view, viewer] = MouseInputTarget();
  if (viewer != nullptr) {
    const TPoint local = viewer->ScreenToClient(p);
    viewer->MouseMove(local.X, local.Y);
  }
}

void Loop::MousePress(const TMsg& msg) {
  CancelAppHint();
  mouseDownOnMenu_ = false;
  // A press inside the loop means that the release which follows it is a real one and must count.
  root_.State.Exclude(TTBViewStateFlag::vsIgnoreFirstMouseUp);
  const TPoint p = ScreenPointOf(msg);
  // The selection is moved to the pressed point first, because MouseInputTarget picks its viewer
  // from it.
  UpdateAllSelections(p, true);
  const auto [view, viewer] = MouseInputTarget();
  if (viewer != nullptr) {
    TShiftState shift;
    // The second press of a double click arrives as this message instead of a button-down, so it
    // is handed on as a press with the double flag.
    if (msg.message == WM_LBUTTONDBLCLK) shift.Include(TShiftStateItem::ssDouble);
    const TPoint local = viewer->ScreenToClient(p);
    viewer->MouseDown(shift, local.X, local.Y, mouseDownOnMenu_);
  }
  // The press has already updated the selection, so a move message for the same point must not do
  // so again.
  lastMousePos = MessagePos();
}

// Gives the release to the viewer under the mouse. Without one, a release inside a popup leaves
// the menu open, while a release outside the views or on the bare root toolbar ends the loop.
void Loop::MouseRelease(const TMsg& msg) {
  const TPoint p = ScreenPointOf(msg);
  UpdateAllSelections(p, false);
  const auto [view, viewer] = MouseInputTarget();
  if (viewer != nullptr) {
    const TPoint local = viewer->ScreenToClient(p);
    viewer->MouseUp(local.X, local.Y, mouseDownOnMenu_);
    return;
  }
  if (view != nullptr && !(view == &root_ && root_.IsToolbar())) return;
  // The release of the click that opened the menu may arrive here. The flag spares the menu that
  // one release and is then used up.
  if (root_.State.Contains(TTBViewStateFlag::vsIgnoreFirstMouseUp))
    root_.State.Exclude(TTBViewStateFlag::vsIgnoreFirstMouseUp);
  else
    root_.EndModal();
}

void Loop::MouseWheel(const TMsg& msg) {
  const auto [view, viewer] = MouseInputTarget();
  if (viewer == nullptr) return;
  // Unlike the other mouse messages, a wheel message already carries screen coordinates, so
  // ScreenPointOf would shift them wrongly.
  const TPoint local = viewer->ScreenToClient(LParamToPoint(msg.lParam));
  // The high word is signed: turning the wheel towards the user gives a negative amount.
  viewer->MouseWheel(static_cast<std::int16_t>(HIWORD(msg.wParam)), local.X, local.Y);
}

// Brings selection, hint and cursor in line with lastMousePos, which the caller has set
// beforehand.
void Loop::MouseMoved() {
  UpdateAllSelections(lastMousePos, true);
  TTBView* view = DeepestView(root_);
  TTBItemViewer* viewer = view->Selected();
  HCURSOR cursor = 0;
  if (viewer != nullptr && view->Window() != nullptr) {
    TWinControl* window = view->Window();
    const bool wantsHint = view->Style.Contains(TTBViewStyleFlag::vsAlwaysShowHints) ||
                           viewer->Item().EffectiveOptions().Contains(TTBItemOption::tboShowHint);
    if (wantsHint && !view->Capture() && Application != nullptr) {
      window->Update();
      // The loop keeps move messages to itself, so the application's hint logic is fed one built
      // from the screen position, in the window's client coordinates.
      TMessage message{WM_MOUSEMOVE, 0, PointToLParam(window->ScreenToClient(lastMousePos)), 0};
      Application->HintMouseMessage(window, message);
    } else {
      CancelAppHint();
    }
    viewer->GetCursor(viewer->ScreenToClient(lastMousePos), cursor);
  } else {
    CancelAppHint();
  }
  SetCursor(cursor != 0 ? cursor : LoadCursor(IDC_ARROW));
}

// A view that holds the capture is the only one updated. Otherwise the chain is updated from the
// innermost view outwards, stopping at the root even if that has a parent view.
void Loop::UpdateAllSelections(TPoint point, bool allowNewSelection) {
  for (TTBView* view = &root_; view != nullptr; view = view->OpenViewerView()) {
    if (view->Capture()) {
      view->UpdateSelection(point, allowNewSelection);
      return;
    }
  }
  for (TTBView* view = DeepestView(root_); view != nullptr; view = view == &root_ ? nullptr : view->ParentView())
    view->UpdateSelection(point, allowNewSelection);
}

// Prefers a view with the capture, then searches from the root inwards. A null viewer beside a
// view means the mouse is in that window but over no selected item; two nulls mean it is in none
// of them.
std::pair<TTBView*, TTBItemViewer*> Loop::MouseInputTarget() {
  for (TTBView* view = &root_; view != nullptr; view = view->OpenViewerView())
    if (view->Capture()) return {view, view->Selected()};
  for (TTBView* view = &root_; view != nullptr; view = view->OpenViewerView()) {
    if (view->Selected() != nullptr && view->MouseOverSelected()) return {view, view->Selected()};
    if (view->State.Contains(TTBViewStateFlag::vsMouseInWindow)) return {view, nullptr};
  }
  return {nullptr, nullptr};
}

void Loop::UpdateAppHint() {
  if (Application == nullptr) return;
  TTBView* view = &root_;
  // The walk stops before a submenu with nothing selected, so a submenu that has just opened
  // leaves the hint of its parent item showing.
  while (view->OpenViewerView() != nullptr && view->OpenViewerView()->Selected() != nullptr)
    view = view->OpenViewerView();
  Application->SetHint(view->Selected() != nullptr ? GetLongHint(view->Selected()->Item().Hint()) : String());
}

void RemoveTypedCharacters() {
  RemoveMessages(WM_CHAR, WM_DEADCHAR);
  RemoveMessages(WM_SYSCHAR, WM_SYSDEADCHAR);
  RemoveMessages(WM_KEYF1, WM_KEYF1);
}

// Holds the item a done action clicks through the item's free notification: a handler run as the menu closes may
// free it.
class TDoneActionGuard : public TComponent {
public:
  explicit TDoneActionGuard(const TTBDoneActionData& data) : TComponent(nullptr), data_(data) {
    if (data_.ClickItem != nullptr) FreeNotification(data_.ClickItem);
  }
  ~TDoneActionGuard() override {
    if (data_.ClickItem != nullptr) RemoveFreeNotification(data_.ClickItem);
  }
  const TTBDoneActionData& Data() const { return data_; }

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    // With the item gone there is nothing left to click, so the action is dropped along with the
    // pointer.
    if (operation == TOperation::opRemove && component == data_.ClickItem) {
      data_.ClickItem = nullptr;
      data_.DoneAction = TTBDoneAction::tbdaNone;
    }
  }

private:
  TTBDoneActionData data_;
};

} // namespace

// Runs a toolbar's loop from start to end: takes the capture, marks the view modal, pumps
// messages, tidies up and then carries out what the user chose.
void TTBView::EnterToolbarLoop(TTBEnterToolbarLoopOptions options) {
  // The view is already inside a loop, and a second one must not start on it.
  if (State.Contains(TTBViewStateFlag::vsModal)) return;
  auto handler = std::make_unique<TTBModalHandler>(window_->Handle());
  // The state is cleared for the new run, but whether accelerators are shown has to survive that.
  const bool showAccels = State.Contains(TTBViewStateFlag::vsShowAccels);
  State = TTBViewState{};
  if (showAccels) State.Include(TTBViewStateFlag::vsShowAccels);
  State.Include(TTBViewStateFlag::vsModal);
  if (selected_ != nullptr) NotifyFocusEvent();
  // Shared by the normal and the exceptional way out. Timers and popups go while the handler still
  // exists; resetting it comes last and releases the capture.
  const auto leave = [this, &handler] {
    State.Exclude(TTBViewStateFlag::vsModal);
    StopAllTimers();
    CloseChildPopups();
    UpdateSelection(GetCursorPos(), true);
    handler.reset();
  };
  // Filled after the loop, when the done action is known, and before leave(), since closing the
  // popups can run code that frees the clicked item.
  std::optional<TDoneActionGuard> done;
  try {
    handler->RunModalLoop(*this, options.Contains(TTBEnterToolbarLoopOption::tbetMouseDown),
                          options.Contains(TTBEnterToolbarLoopOption::tbetExecuteSelected),
                          options.Contains(TTBEnterToolbarLoopOption::tbetFromMSAA), false);
    done.emplace(DoneActionData);
  } catch (...) {
    leave();
    throw;
  }
  leave();
  SetAccelsVisibility(false);
  SetSelected(nullptr);
  // Reads the guarded copy, in which an item freed in the meantime has already been cleared. An
  // exception from the loop skips this step.
  ProcessDoneAction(done->Data());
}

void MarkLastMousePosStale() { lastMousePos.X = kStale; }

TTBModalHandler::TTBModalHandler(HWND existingWindow) : window_(existingWindow) {
  // Starting from the current position keeps a menu that opens under a resting mouse from taking
  // the first move message as movement.
  lastMousePos = MessagePos();
  if (window_ == nullptr) {
    window_ = AllocateHWnd({});
    createdWindow_ = true;
  }
  SetCapture(window_);
  SetCursor(LoadCursor(IDC_ARROW));
  NotifyWinEvent(EVENT_SYSTEM_MENUSTART, window_, OBJID_CLIENT, CHILDID_SELF);
  menuStartSent_ = true;
}

TTBModalHandler::~TTBModalHandler() {
  // Another window may have taken the capture to end the loop, and it must not lose it here.
  if (GetCapture() == window_) ReleaseCapture();
  if (menuStartSent_) NotifyWinEvent(EVENT_SYSTEM_MENUEND, window_, OBJID_CLIENT, CHILDID_SELF);
  // The window is freed last, because the menu-end event still names it.
  if (createdWindow_) DeallocateHWnd(window_);
}

void TTBModalHandler::RunModalLoop(TTBView& rootView, bool mouseDown, bool executeSelected, bool fromMSAA,
                                   bool trackRightButton) {
  // A result left from an earlier run would make the loop finish at once.
  rootView.DoneActionData = TTBDoneActionData{};
  rootView.ValidatePositions();
  rootView.SetCaptureWnd(window_);
  // Runs after both a normal end and an exception. The views give up their capture before they
  // lose the capture window.
  const auto cleanUp = [&rootView] {
    rootView.CancelCapture();
    rootView.SetCaptureWnd(nullptr);
    if (Application != nullptr) Application->SetHint(String());
    RemoveTypedCharacters();
  };
  Loop loop(rootView, window_, trackRightButton);
  try {
    loop.Run(mouseDown, executeSelected, fromMSAA);
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
}

} // namespace qv
