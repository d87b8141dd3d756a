/*
 * Runs the life of forms, frames and data modules, the application's message loop, and the
 * screen's lists of forms and cursors. A form counts as loading from its constructor until
 * AfterConstruction, appears through VisibleChanged and goes through Close or, when modal,
 * CloseModal. Run takes messages one at a time, and PreDispatch sees them before their windows do
 * and may swallow them. Changes of focus pass through SetFocusedControl, which tells the controls
 * and the screen. Application and Screen can be null, and stored pointers to controls and forms
 * are cleared when those go away.
 */
#include "platform/forms/forms.h"

#include <algorithm>
#include <utility>

#include "platform/forms/message_box.h"
#include "platform/os/os_system.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/system_settings.h"

namespace qv {

// Set by the constructors of the one application and the one screen object and cleared by their
// destructors. Forms can exist without them, which is why the code below tests for null.
TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace {

// Loaded for the owned components still loading (theirs first), then for `component` itself when it is.
void FinishLoading(TComponent& component) {
  // The count is read again on each pass, so a component that a Loaded call adds to this owner is
  // reached too.
  for (int i = 0; i < component.ComponentCount(); ++i) FinishLoading(*component.Components(i));
  if (component.ComponentState().Contains(TComponentStateItem::csLoading)) component.Loaded();
}

// A component made for a container that is still being built is loading with it.
void JoinLoading(TComponent& owner, TComponent* component, TOperation operation) {
  // Only a direct component of this owner counts, and only while the owner itself is loading; one
  // added later at run time does not join.
  if (operation == TOperation::opInsert && component->Owner() == &owner &&
      owner.ComponentState().Contains(TComponentStateItem::csLoading)) {
    component->BeginLoading();
  }
}

void LoadOwned(TComponent& owner) {
  // The owned components finish first, so the owner's Loaded can rely on them. It then runs for
  // the owner whatever its state.
  for (int i = 0; i < owner.ComponentCount(); ++i) FinishLoading(*owner.Components(i));
  owner.Loaded();
}

// OnDestroy of a container that is still whole; an exception from it goes to the exception handler, never out of
// a destructor.
void RunOnDestroy(const TNotifyEvent& onDestroy, TComponent* sender) {
  if (!onDestroy) return;
  try {
    onDestroy(sender);
  } catch (...) {
    HandleException(std::current_exception());
  }
}

} // namespace

// ---- TCustomForm

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
  // Loading starts before a derived constructor makes any components, so that each one inserted
  // joins it through Notification. AfterConstruction ends it.
  BeginLoading();
  // The fields are set directly and not through their setters, so nothing is shown, resized or
  // repainted while the form is still being built.
  visible_ = false;
  width_ = 320;
  height_ = 240;
  color_ = clBtnFace;
  if (Screen != nullptr) Screen->AddForm(this);
}

// The order matters: OnDestroy runs while the components and the window still exist, then the
// components go, then the screen forgets the form, and the window goes last. RemoveForm still asks
// the form which controls it contains, so it must run before the base class is torn down.
TCustomForm::~TCustomForm() {
  // The form and its components are going from here on: OnDestroy and what the freeing sets off see that.
  SetDestroying();
  RunOnDestroy(OnDestroy, this);
  // The controls left are not aligned again into the room of those freed before them: their resize events would run
  // on a half-freed form.
  DisableAlign();
  DestroyComponents();
  if (Screen != nullptr) Screen->RemoveForm(this);
  DestroyHandle();
}

void TCustomForm::AfterConstruction() {
  // OnCreate comes after loading, so its handler sees a form whose components have all had their
  // Loaded call.
  LoadOwned(*this);
  if (OnCreate) OnCreate(this);
}

void TCustomForm::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  // The application window owns each form's window. TApplication::Minimize finds the forms to hide
  // by this ownership.
  params.wndParent = Application != nullptr ? Application->Handle() : nullptr;
  switch (borderStyle_) {
    case TFormBorderStyle::bsNone: params.style |= WS_POPUP; break;
    case TFormBorderStyle::bsSingle: params.style |= WS_CAPTION; break;
    case TFormBorderStyle::bsSizeable: params.style |= WS_CAPTION | WS_THICKFRAME; break;
    case TFormBorderStyle::bsDialog:
      params.style |= WS_POPUP | WS_CAPTION;
      params.exStyle |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      break;
    case TFormBorderStyle::bsToolWindow:
      params.style |= WS_CAPTION;
      params.exStyle |= WS_EX_TOOLWINDOW;
      break;
    case TFormBorderStyle::bsSizeToolWin:
      params.style |= WS_CAPTION | WS_THICKFRAME;
      params.exStyle |= WS_EX_TOOLWINDOW;
      break;
  }
  if (borderStyle_ != TFormBorderStyle::bsNone && borderIcons_.Contains(TBorderIcon::biSystemMenu)) {
    params.style |= WS_SYSMENU;
    // Only the two plain frames get minimise and maximise boxes. Dialogs and tool windows stop at
    // the system menu, whatever borderIcons_ holds.
    if (borderStyle_ == TFormBorderStyle::bsSingle || borderStyle_ == TFormBorderStyle::bsSizeable) {
      if (borderIcons_.Contains(TBorderIcon::biMinimize)) params.style |= WS_MINIMIZEBOX;
      if (borderIcons_.Contains(TBorderIcon::biMaximize)) params.style |= WS_MAXIMIZEBOX;
    }
  }
  if (formStyle_ == TFormStyle::fsStayOnTop) params.exStyle |= WS_EX_TOPMOST;
}

void TCustomForm::SetBorderStyle(TFormBorderStyle style) {
  if (style == borderStyle_) return;
  borderStyle_ = style;
  // The frame comes from the styles CreateParams sets, so the window is made again. A handle kept
  // from before the call may be stale afterwards.
  RecreateWnd();
}

void TCustomForm::SetBorderIcons(TBorderIcons icons) {
  if (icons == borderIcons_) return;
  borderIcons_ = icons;
  RecreateWnd();
}

void TCustomForm::SetFormStyle(TFormStyle style) {
  if (style == formStyle_) return;
  formStyle_ = style;
  // Staying on top can be changed on a live window, so this one is not made again. Without a
  // window the new style waits for CreateParams.
  if (HandleAllocated()) {
    SetWindowPos(Handle(), style == TFormStyle::fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void TCustomForm::SetWindowState(TWindowState state) {
  if (state == windowState_) return;
  windowState_ = state;
  // On a hidden form the state is only stored, and VisibleChanged applies it when the form is
  // shown.
  if (HandleAllocated() && Visible()) {
    ShowWindow(Handle(), state == TWindowState::wsMinimized   ? SW_MINIMIZE
                         : state == TWindowState::wsMaximized ? SW_MAXIMIZE
                                                              : SW_RESTORE);
  }
}

void TCustomForm::SetActiveControl(TWinControl* control) {
  // Null is allowed and clears the active control. The form itself and controls outside it are
  // refused, since the focus code would otherwise hand the focus to a window that is not in this
  // form.
  if (control != nullptr && (!ContainsControl(control) || control == this)) {
    throw EInvalidOperation("Invalid control for the active control of " + Name());
  }
  // In the active form the focus moves at once. Otherwise the control is only remembered and gets
  // the focus from the WM_ACTIVATE branch of Dispatch.
  if (active_ && control != nullptr && control->CanFocus()) {
    FocusControl(control);
    return;
  }
  activeControl_ = control;
}

void TCustomForm::FocusControl(TWinControl* control) {
  if (!control->CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  // Set before the focus moves: SetFocus may activate the form, and the WM_ACTIVATE branch then
  // gives the focus to whatever activeControl_ holds.
  activeControl_ = control;
  if (Visible()) ::qv::SetFocus(control->Handle());
}

void TCustomForm::SetFocus() {
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  if (activeControl_ != nullptr && activeControl_->CanFocus()) {
    FocusControl(activeControl_);
  } else {
    ::qv::SetFocus(Handle());
  }
}

// Moves the focus record to a control and tells those left and entered. From an edit in panel A to
// one in panel B, the first edit and A get CM_EXIT, then B and the second edit get CM_ENTER;
// within one panel, the panel gets neither. The answer is false when a handler moved the focus
// elsewhere meanwhile.
bool TCustomForm::SetFocusedControl(TWinControl* control) {
  activeControl_ = control;
  if (Screen != nullptr) Screen->SetActiveControl(control);
  if (focusedControl_ == control) return true;
  TWinControl* old = focusedControl_;
  focusedControl_ = control;
  // The nearest parent of both keeps the focus inside it: it neither exits nor enters.
  TWinControl* common = this;
  for (TWinControl* w = old; w != nullptr && w != this; w = w->Parent()) {
    if (w->ContainsControl(control)) {
      common = w;
      break;
    }
  }
  for (TWinControl* w = old; w != nullptr && w != common; w = w->Parent()) {
    w->Perform(CM_EXIT);
    // A handler that moves the focus runs this method again from inside, which changes
    // focusedControl_. The outer walk then stops, so it does not report a move that is out of
    // date.
    if (focusedControl_ != control) return false;
  }
  std::vector<TWinControl*> entering;
  for (TWinControl* w = control; w != nullptr && w != common; w = w->Parent()) entering.push_back(w);
  // The list was gathered from the control outwards and is walked backwards, so a parent is
  // entered before its child.
  for (auto it = entering.rbegin(); it != entering.rend(); ++it) {
    (*it)->Perform(CM_ENTER);
    if (focusedControl_ != control) return false;
  }
  return true;
}

// Drops the pointers to a control that is going and to anything inside it, so that freeing a panel
// does not leave the focus on one of its edits. The screen does the same with its own pointer.
void TCustomForm::ControlLeaving(TControl* control) {
  auto inside = [control](TWinControl* w) {
    if (w == nullptr) return false;
    auto* windowed = dynamic_cast<TWinControl*>(control);
    return w == control || (windowed != nullptr && windowed->ContainsControl(w));
  };
  if (inside(activeControl_)) activeControl_ = nullptr;
  if (inside(focusedControl_)) focusedControl_ = nullptr;
  if (Screen != nullptr) Screen->ControlLeaving(control);
}

void TCustomForm::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  JoinLoading(*this, component, operation);
  if (operation == TOperation::opRemove) {
    if (component == activeControl_) activeControl_ = nullptr;
    if (component == focusedControl_) focusedControl_ = nullptr;
  }
}

void TCustomForm::Show() {
  SetVisible(true);
  BringToFront();
  // A disabled window is not activated: while another form is modal, this form's window may be
  // disabled, and it must not take the activation from there.
  if (windowState_ != TWindowState::wsMinimized && IsWindowEnabled(Handle())) SetActiveWindow(Handle());
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}

void TCustomForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}

void TCustomForm::PlaceOnShow() {
  // A form is placed only on its first showing; later ones leave it where the user has moved it.
  if (placed_) return;
  placed_ = true;
  TRect area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  switch (position_) {
    case TPosition::poDesigned: return;
    case TPosition::poScreenCenter:
    case TPosition::poDesktopCenter: break;
    case TPosition::poMainFormCenter:
    case TPosition::poOwnerFormCenter: {
      TCustomForm* over = Application != nullptr ? Application->MainForm() : nullptr;
      if (position_ == TPosition::poOwnerFormCenter) over = dynamic_cast<TCustomForm*>(Owner());
      // Without a usable form to centre over, such as an owner that is no form or one with no
      // window yet, the area stays the whole screen.
      if (over != nullptr && over != this && over->HandleAllocated()) GetWindowRect(over->Handle(), area);
      break;
    }
  }
  // Half of the spare room goes to each side: on a screen 1024 wide a form 320 wide starts at 352.
  // A form larger than the area gets a negative offset.
  SetBounds(area.Left + (area.Width() - Width()) / 2, area.Top + (area.Height() - Height()) / 2, Width(), Height());
}

void TCustomForm::VisibleChanged() {
  if (Visible()) {
    // The window is made and placed and the first control chosen before OnShow, and OnShow runs
    // before the window appears, so what its handler changes is there from the first paint.
    HandleNeeded();
    PlaceOnShow();
    if (activeControl_ == nullptr) activeControl_ = FindNextControl(nullptr, true, true, false);
    DoShow();
    ShowWindow(Handle(), windowState_ == TWindowState::wsMaximized   ? SW_SHOWMAXIMIZED
                         : windowState_ == TWindowState::wsMinimized ? SW_SHOWMINNOACTIVE
                                                                     : SW_SHOWNORMAL);
  } else {
    DoHide();
    if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
  }
  NotifyControls(CM_SHOWINGCHANGED);
}

void TCustomForm::Activated(bool active) {
  // A repeated message for the same state fires no event. On deactivation the screen keeps this
  // form as its active one until another form is activated or this one is freed.
  if (active == active_) return;
  active_ = active;
  if (active) {
    if (Screen != nullptr) Screen->SetActiveForm(this);
    if (OnActivate) OnActivate(this);
  } else if (OnDeactivate) {
    OnDeactivate(this);
  }
}

bool TCustomForm::IsShortCut(TMessage& key) {
  bool handled = false;
  if (OnShortCut) OnShortCut(key, handled);
  return handled;
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  // A modal form is only marked here. ShowModal sees the result between two messages and calls
  // CloseModal, which asks CloseQuery and OnClose.
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = TCloseAction::caHide;
  DoClose(action);
  switch (action) {
    case TCloseAction::caNone: return;
    case TCloseAction::caHide:
    case TCloseAction::caMinimize:
    case TCloseAction::caFree:
      // Closing the main form ends the program whatever the action, except caNone.
      if (Application != nullptr && Application->MainForm() == this) {
        Application->Terminate();
      } else if (action == TCloseAction::caHide) {
        Hide();
      } else if (action == TCloseAction::caMinimize) {
        SetWindowState(TWindowState::wsMinimized);
      } else {
        Release();
      }
      return;
  }
}

// Asks whether a modal form may close now that it has a result. Setting the result back to mrNone
// keeps the loop in ShowModal running, so a refusal from OnCloseQuery or caNone from OnClose
// leaves the form open.
void TCustomForm::CloseModal() {
  TCloseAction action = TCloseAction::caNone;
  if (CloseQuery()) {
    action = TCloseAction::caHide;
    DoClose(action);
  }
  if (action == TCloseAction::caNone) modalResult_ = mrNone;
  else if (action == TCloseAction::caFree) Release();
}

void TCustomForm::Release() {
  // The CM_RELEASE branch deletes only a form with an owner, so one without is refused here.
  if (Owner() == nullptr) throw EInvalidOperation("Form '" + Name() + "' has no owner to be released from");
  // The message is posted and the form not deleted at once, so that the handlers now running on it
  // can return first.
  PostMessage(Handle(), CM_RELEASE);
}

TModalResult TCustomForm::ShowModal() {
  if (Visible() || !Enabled() || modal_) throw EInvalidOperation("Cannot make a visible window modal");
  // A drag or menu in progress is ended first, or it would hold on to the mouse while the modal
  // form needs it.
  if (GetCapture() != nullptr) SendMessage(GetCapture(), WM_CANCELMODE);
  ReleaseCapture();
  HWND window = Handle();
  HWND previousActive = GetActiveWindow();
  std::vector<HWND> disabled;
  EnumThreadWindows([&](HWND w) {
    // Only windows enabled now are noted, so nested modal forms undo just their own work. If A
    // disabled the main form and B then disables A, the end of B enables A and leaves the main
    // form disabled.
    if (w != window && IsWindowVisible(w) && IsWindowEnabled(w)) disabled.push_back(w);
    return true;
  });
  for (HWND w : disabled) EnableWindow(w, false);
  modal_ = true;
  // Cleared before Show, so a result set in OnShow counts and ends the loop at its first check.
  modalResult_ = mrNone;
  StandAboveTopmostWindows();
  // The other windows are enabled before the form hides. If they were still disabled at that
  // moment, the system would find none here to activate and could turn to another program.
  auto restore = [&] {
    for (HWND w : disabled) {
      if (IsWindow(w)) EnableWindow(w, true);
    }
    modal_ = false;
    if (HandleAllocated()) Hide();
    if (std::exchange(madeTopmost_, false) && HandleAllocated()) {
      SetWindowPos(Handle(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (previousActive != nullptr && IsWindow(previousActive) && IsWindowVisible(previousActive)) {
      SetActiveWindow(previousActive);
    }
  };
  try {
    Show();
    const bool ended = RunModalLoop([this] {
      // ProcessMessages, called inside a modal form, may have taken the WM_QUIT already. The
      // Terminated test ends the loop then, and without asking CloseQuery.
      if (Application != nullptr && Application->Terminated()) modalResult_ = mrCancel;
      else if (modalResult_ != mrNone) CloseModal();
      const bool done = modalResult_ != mrNone;
      // The loop takes its next message right after this answer: that one goes through the key pipeline.
      if (!done && Application != nullptr) Application->pipelineArmed_ = true;
      return done;
    });
    // WM_QUIT (Terminate) ended the loop: it stays posted for the loop outside.
    if (!ended) modalResult_ = mrCancel;
  } catch (...) {
    // Without this an exception from OnShow or OnClose would leave every other window disabled.
    restore();
    throw;
  }
  restore();
  return modalResult_;
}

void TCustomForm::StandAboveTopmostWindows() {
  const HWND window = Handle();
  const auto topmost = [](HWND w) { return (GetWindowLongPtr(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  bool topmostShown = false;
  EnumThreadWindows([&](HWND other) {
    // Answering false ends the enumeration, so topmostShown keeps the value of the window that was
    // found.
    topmostShown = other != window && IsWindowVisible(other) && topmost(other);
    return !topmostShown;
  });
  if (!topmostShown) return;
  // Noted only if this call raises the window, so that ShowModal lowers again just what was raised
  // here. A second call finds the window topmost already and leaves the note as it is.
  if (!topmost(window)) madeTopmost_ = true;
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TCustomForm::DialogKey(TMessage& message) {
  // GetKeyState is negative while a key is down, so ">= 0" means not pressed. With Alt held, the
  // key goes straight to the controls through Broadcast.
  if (GetKeyState(VK_MENU) >= 0) {
    switch (message.WParam) {
      case VK_TAB:
        if (GetKeyState(VK_CONTROL) >= 0) {
          // Tab goes forward and Shift+Tab back through the whole form. Ctrl+Tab falls through to
          // Broadcast, so a control can use it.
          SelectNext(activeControl_, GetKeyState(VK_SHIFT) >= 0, true);
          message.Result = 1;
          return;
        }
        break;
      case VK_LEFT:
      case VK_RIGHT:
      case VK_UP:
      case VK_DOWN:
        // Arrow keys move among the children of the active control's parent, right and down going
        // forward. They do not reach Broadcast, even when there is no active control.
        if (activeControl_ != nullptr && activeControl_->Parent() != nullptr) {
          activeControl_->Parent()->SelectNext(activeControl_,
                                               message.WParam == VK_RIGHT || message.WParam == VK_DOWN, false);
          message.Result = 1;
        }
        return;
      default: break;
    }
  }
  Broadcast(message);
}

void TCustomForm::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case CM_VISIBLECHANGED: VisibleChanged(); return;
    case CM_DIALOGKEY: DialogKey(message); return;
    case WM_ACTIVATE: {
      const bool active = LOWORD(message.WParam) != WA_INACTIVE;
      Activated(active);
      // The active control gets the focus in place of the default handling, which would put it on
      // the form's own window. A minimised form is left to the default.
      if (active && !IsIconic(Handle()) && activeControl_ != nullptr && activeControl_->CanFocus()) {
        ::qv::SetFocus(activeControl_->Handle());
        return;
      }
      DefaultHandler(message);
      return;
    }
    case WM_SETFOCUS:
      // The form's own window passes the focus on, so that keys reach the control the user last
      // worked in.
      if (activeControl_ != nullptr && activeControl_->CanFocus()) {
        ::qv::SetFocus(activeControl_->Handle());
        return;
      }
      DefaultHandler(message);
      return;
    case WM_CLOSE: Close(); return;
    case WM_SIZE:
      DefaultHandler(message);
      // Sizes that arrive while the form is hidden are ignored, or they would overwrite a state
      // set for its first showing.
      if (Visible()) {
        windowState_ = message.WParam == SIZE_MAXIMIZED   ? TWindowState::wsMaximized
                       : message.WParam == SIZE_MINIMIZED ? TWindowState::wsMinimized
                                                          : TWindowState::wsNormal;
      }
      return;
    case WM_SYSCOMMAND: {
      // The system uses the low four bits of the command for itself, so they are cut off before
      // comparing: 0xF022 becomes 0xF020, SC_MINIMIZE.
      const UINT command = static_cast<UINT>(message.WParam) & 0xFFF0;
      // Alt with a letter is offered to the application window, whose hooks may act on it. Space
      // and "-" open the window menus and are left to the default handling, as is a key pressed
      // while the mouse is captured.
      if (command == SC_KEYMENU && message.LParam != ' ' && message.LParam != '-' && GetCapture() == nullptr &&
          !IsIconic(Handle()) && Perform(CM_APPSYSCOMMAND, message.WParam, message.LParam) != 0) {
        return;
      }
      // Minimising the main form minimises the whole application, so its other forms hide too.
      // Minimize works through ShowWindow and not through this command, so it does not come back
      // here.
      if (command == SC_MINIMIZE && Application != nullptr && Application->MainForm() == this) {
        Application->Minimize();
        return;
      }
      if (command == SC_RESTORE && Application != nullptr && Application->MainForm() == this &&
          Application->Minimized()) {
        Application->Restore();
        return;
      }
      DefaultHandler(message);
      return;
    }
    case CM_APPSYSCOMMAND:
      message.Result =
          Application != nullptr ? SendMessage(Application->Handle(), CM_APPSYSCOMMAND, message.WParam, message.LParam)
                                 : 0;
      return;
    case CM_RELEASE:
      // The object is gone after this, so nothing may touch a member on the way out.
      if (Owner() != nullptr) delete this;
      return;
    default: TWinControl::Dispatch(message);
  }
}

// ---- TFrame

TFrame::TFrame(TComponent* owner) : TCustomControl(owner) {
  BeginLoading();
  color_ = clBtnFace;
  SetParentColor(true);
}

// Ends the loading the constructor began. A frame has no creation event to fire, unlike a form or
// a data module.
void TFrame::AfterConstruction() { LoadOwned(*this); }

void TFrame::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  JoinLoading(*this, component, operation);
}

// ---- TDataModule

TDataModule::TDataModule(TComponent* owner) : TComponent(owner) { BeginLoading(); }

// The same order as for a form, without controls or a window: the handler runs while the owned
// components are still there.
TDataModule::~TDataModule() {
  SetDestroying();
  RunOnDestroy(OnDestroy, this);
  DestroyComponents();
}

void TDataModule::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  JoinLoading(*this, component, operation);
}

void TDataModule::AfterConstruction() {
  LoadOwned(*this);
  if (OnCreate) OnCreate(this);
}

// ---- TApplication

TApplication::TApplication(TComponent* owner) : TComponent(owner) {
  if (Application != nullptr) throw EInvalidOperation("There is an application object already");
  WindowParams params;
  params.className = "TApplication";
  params.style = WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX;
  params.background = clNone;
  params.proc = [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    TMessage m{message, wParam, lParam, 0};
    // No exception may leave a window procedure, since the caller is the window system. It goes to
    // the exception handler, and the message is answered with the result so far.
    try {
      WndProc(m);
    } catch (...) {
      ::qv::HandleException(std::current_exception());
    }
    return m.Result;
  };
  handle_ = CreateWindow(std::move(params));
  if (handle_ == nullptr) throw EInvalidOperation("Cannot make the application window");
  // Set only once the window exists, so a failed construction leaves the global null.
  Application = this;
  // The handler in place before is kept, as is the message handler below, and the destructor puts
  // both back.
  previousHandler_ = SetExceptionHandler([this](const Exception& error) { HandleException(error); });
  previousOSMessage_ = SetOSMessageHandler([](std::string_view text, std::string_view caption) {
    MessageBox(MessageBoxOwner(), String(text), String(caption), MB_OK | MB_ICONASTERISK);
  });
  observer_ = AddGetMessageObserver([this](TMsg& msg, bool removing) {
    // Only a message taken by the framework's own loops goes through the key pipeline. The flag
    // serves one message and is cleared before PreDispatch runs, so a loop started inside a
    // handler is not armed by accident. A look that does not remove the message leaves the flag
    // set.
    if (!removing || !std::exchange(pipelineArmed_, false)) return;
    try {
      // A handled message becomes WM_NULL, which the loops below pass over.
      if (PreDispatch(msg)) msg.message = WM_NULL;
    } catch (...) {
      msg.message = WM_NULL;
      ::qv::HandleException(std::current_exception());
    }
  });
}

TApplication::~TApplication() {
  // The hint window goes first, so that forms freed below find no hint window to hide.
  SetShowHint(false);
  // The components go while the global and the handlers are still in place, because the forms
  // among them use both as they are freed.
  DestroyComponents();
  RemoveObserver(observer_);
  SetExceptionHandler(previousHandler_);
  SetOSMessageHandler(std::move(previousOSMessage_));
  HWND window = std::exchange(handle_, nullptr);
  // The procedure is emptied first, so that the messages sent by DestroyWindow do not reach this
  // half-destroyed object.
  SetWindowProc(window, {});
  DestroyWindow(window);
  Application = nullptr;
}

void TApplication::Initialize() {}

void TApplication::SetTitle(const String& title) {
  title_ = title;
  SetWindowText(handle_, title);
}

void TApplication::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // The pointers are dropped as their targets go. Losing the control under the hint also cancels
  // the hint, which would otherwise appear for a freed control.
  if (component == mainForm_) mainForm_ = nullptr;
  if (component == hintWindow_) hintWindow_ = nullptr;
  if (component == hintControl_) {
    hintControl_ = nullptr;
    CancelHint();
  }
}

void TApplication::Run() {
  if (mainForm_ != nullptr && showMainForm_) mainForm_->Show();
  while (!terminated_) HandleMessage();
}

// This only posts WM_QUIT. terminated_ becomes true when a loop takes that message, so the code
// after the call still runs.
void TApplication::Terminate() { PostQuitMessage(0); }

bool TApplication::TakeMessage(TMsg& msg) {
  // The flag is up only for this one look and is lowered again for the case that no message was
  // there to use it.
  pipelineArmed_ = true;
  const bool taken = PeekMessage(msg, nullptr, 0, 0, PM_REMOVE);
  pipelineArmed_ = false;
  return taken;
}

void TApplication::HandleMessage() {
  // The try covers a single message, so an exception from one handler is reported and the loop
  // goes on with the next.
  try {
    TMsg msg;
    if (!TakeMessage(msg)) {
      // With an empty queue the thread sleeps until something arrives and then returns, so Run
      // tests terminated_ before it looks again.
      WaitMessage();
      return;
    }
    if (msg.message == WM_QUIT) {
      terminated_ = true;
      return;
    }
    if (msg.message == WM_NULL) return;
    TranslateMessage(msg);
    DispatchMessage(msg);
  } catch (...) {
    ::qv::HandleException(std::current_exception());
  }
}

// Empties the queue without waiting, for use inside long work. Handlers run from here, so the
// caller's objects may change or be freed during the call.
void TApplication::ProcessMessages() {
  TMsg msg;
  for (;;) {
    try {
      if (!TakeMessage(msg)) return;
      if (msg.message == WM_QUIT) {
        // The WM_QUIT is used up here, so the flag is the only trace that makes Run and a modal
        // loop end.
        terminated_ = true;
        return;
      }
      if (msg.message == WM_NULL) continue;
      TranslateMessage(msg);
      DispatchMessage(msg);
    } catch (...) {
      ::qv::HandleException(std::current_exception());
    }
  }
}

bool TApplication::PreDispatch(TMsg& msg) {
  if (msg.message == WM_QUIT || msg.message == WM_NULL) return false;
  bool handled = false;
  // OnMessage comes first and can keep a message from both the hints and the key handling. True
  // means that the window will not see the message.
  if (OnMessage) OnMessage(msg, handled);
  if (handled) return true;
  if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) MouseMessageToHint(msg);
  return IsKeyMsg(msg);
}

bool TApplication::IsKeyMsg(TMsg& msg) {
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST || msg.hwnd == nullptr) return false;
  HWND window = msg.hwnd;
  while (window != nullptr && TWinControl::FindControl(window) == nullptr) window = GetParent(window);
  if (window == nullptr) return false;
  // The control receives the key as CN_BASE plus the message number before any translation. An
  // answer other than 0 means it used the key, which is then not dispatched.
  return SendMessage(window, CN_BASE + msg.message, msg.wParam, msg.lParam) != 0;
}

bool TApplication::IsShortCut(TMessage& key) {
  bool handled = false;
  if (OnShortCut) OnShortCut(key, handled);
  // The main form is asked only while another form is active. Its window must also be enabled, so
  // its shortcuts stay silent while a modal form has disabled it.
  if (!handled && mainForm_ != nullptr && (Screen == nullptr || Screen->ActiveForm() != mainForm_) &&
      mainForm_->HandleAllocated() && IsWindowEnabled(mainForm_->Handle())) {
    handled = mainForm_->IsShortCut(key);
  }
  return handled;
}

void TApplication::WndProc(TMessage& message) {
  // The list is copied, so a hook may add or remove hooks while it runs. One removed during this
  // pass can still be called in it.
  const auto hooks = hooks_;
  // The hook added last is asked first, and one that answers true ends the message with the result
  // it has set.
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
    if (it->second(message)) return;
  }
  switch (message.Msg) {
    case WM_TIMER:
      if (HintTimer(message.WParam)) return;
      break;
    case WM_SYSCOMMAND:
      switch (message.WParam & 0xFFF0) {
        case SC_MINIMIZE: Minimize(); return;
        case SC_RESTORE: Restore(); return;
        case SC_CLOSE:
          if (mainForm_ != nullptr) mainForm_->Close();
          return;
        default: break;
      }
      break;
    case WM_CLOSE:
      if (mainForm_ != nullptr) mainForm_->Close();
      return;
    case WM_ACTIVATEAPP:
      active_ = message.WParam != 0;
      if (active_ && OnActivate) OnActivate(this);
      if (!active_ && OnDeactivate) OnDeactivate(this);
      break;
    case CM_APPKEYDOWN: {
      // The key is packed again as WM_KEYDOWN, so shortcut handlers see the same form whether it
      // came from a form or from here.
      TMessage key{WM_KEYDOWN, message.WParam, message.LParam, 0};
      message.Result = IsShortCut(key) ? 1 : 0;
      return;
    }
    case CM_APPSYSCOMMAND:
      // Sent to this same window as a real system command, so that the hooks see it. The result of
      // 1 tells the form that the key was used.
      SendMessage(handle_, WM_SYSCOMMAND, message.WParam, message.LParam);
      message.Result = 1;
      return;
    default: break;
  }
  message.Result = DefWindowProc(handle_, message.Msg, message.WParam, message.LParam);
}

std::uint64_t TApplication::HookMainWindow(TWindowHook hook) {
  // Ids count up and are not given out again, so removing a hook twice does nothing the second
  // time.
  hooks_.emplace_back(++lastHookId_, std::move(hook));
  return lastHookId_;
}

void TApplication::UnhookMainWindow(std::uint64_t id) {
  std::erase_if(hooks_, [id](const auto& entry) { return entry.first == id; });
}

void TApplication::Minimize() {
  if (minimized_) return;
  minimized_ = true;
  ShowWindow(handle_, SW_MINIMIZE);
  const HWND main = mainForm_ != nullptr && mainForm_->HandleAllocated() ? mainForm_->Handle() : nullptr;
  hiddenByMinimize_.clear();
  EnumThreadWindows([this, main](HWND w) {
    // Only windows visible now are noted, so Restore does not show a form the program had hidden
    // itself. The main form is left out because it is minimised below and not hidden.
    if (w != handle_ && w != main && GetOwner(w) == handle_ && IsWindowVisible(w)) hiddenByMinimize_.push_back(w);
    return true;
  });
  // Hiding waits until the enumeration is over, so that the set of windows does not change under
  // it.
  for (HWND w : hiddenByMinimize_) ShowWindow(w, SW_HIDE);
  if (main != nullptr && IsWindowVisible(main)) ShowWindow(main, SW_MINIMIZE);
  if (OnMinimize) OnMinimize(this);
}

void TApplication::Restore() {
  if (!minimized_) return;
  minimized_ = false;
  // Out of its minimised state, and hidden again.
  ShowWindow(handle_, SW_SHOWNOACTIVATE);
  ShowWindow(handle_, SW_HIDE);
  // The windows come back in the reverse of the order noted, without being activated; the main
  // form is activated after them. One destroyed in the meantime is skipped.
  for (auto it = hiddenByMinimize_.rbegin(); it != hiddenByMinimize_.rend(); ++it) {
    if (IsWindow(*it)) ShowWindow(*it, SW_SHOWNA);
  }
  hiddenByMinimize_.clear();
  const HWND main = mainForm_ != nullptr && mainForm_->HandleAllocated() ? mainForm_->Handle() : nullptr;
  if (main != nullptr && IsIconic(main)) ShowWindow(main, SW_RESTORE);
  if (main != nullptr && IsWindowVisible(main)) SetActiveWindow(main);
  if (OnRestore) OnRestore(this);
}

void TApplication::HandleException(const Exception& error) {
  // EAbort ends an operation silently, so it reaches neither OnException nor the user.
  if (dynamic_cast<const EAbort*>(&error) != nullptr) return;
  if (OnException) OnException(this, error);
  else ShowException(error);
}

void TApplication::ShowException(const Exception& error) {
  String text = error.Message();
  // "Disk full" is shown as "Disk full."; an empty message stays empty.
  if (!text.empty() && text.back() != '.') text += '.';
  MessageBox(MessageBoxOwner(), text, title_, MB_OK | MB_ICONSTOP);
}

bool TApplication::HelpCommand(UINT command, std::intptr_t data) {
  bool callHelp = true;
  bool result = false;
  if (OnHelp) result = OnHelp(command, data, callHelp);
  // The help file is used unless OnHelp cleared callHelp, and its result then replaces the one
  // from the handler.
  if (callHelp && !helpFile_.empty()) result = CurrentHelpService().Help(helpFile_, command, data);
  return result;
}

// ---- TScreen

namespace {

// A 16 x 16 cursor from rows of "X" (black), "." (white) and " " (transparent).
HCURSOR MakeCursor(int hotX, int hotY, const std::array<const char*, 16>& rows) {
  // Two bytes for each of the 16 rows make 32. AND bits of 1 with XOR bits of 0 leave the screen
  // as it is, so the cursor starts out fully transparent.
  std::vector<std::uint8_t> andMask(32, 0xFF), xorMask(32, 0);
  for (int y = 0; y < 16; ++y) {
    // A row may be shorter than 16, and the rest of it stays transparent. Give all 16 rows, with
    // "" for a blank one: a missing row would be a null pointer.
    for (int x = 0; x < 16 && rows[static_cast<std::size_t>(y)][x] != 0; ++x) {
      const char c = rows[static_cast<std::size_t>(y)][x];
      if (c == ' ') continue;
      // The leftmost pixel is the highest bit: x = 10 in row 3 is byte 3 * 2 + 1 = 7 and bit 0x80
      // >> 2 = 0x20. Clearing the AND bit gives black, and setting the XOR bit as well gives
      // white.
      const std::size_t byte = static_cast<std::size_t>(y * 2 + x / 8);
      const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
      andMask[byte] &= static_cast<std::uint8_t>(~bit);
      if (c == '.') xorMask[byte] |= bit;
    }
  }
  return CreateCursor(hotX, hotY, 16, 16, andMask, xorMask);
}

HCURSOR MakeFrameworkCursor(TCursor cursor) {
  switch (cursor) {
    case crDrag:
      return MakeCursor(0, 0, {"X", "XX", "X.X", "X..X", "X...X", "X....X", "X.....X", "X..XXXX", "X.X",
                               "XX  XXXXXX", "X   X....X", "    X....X", "    X....X", "    XXXXXX", "", ""});
    case crHSplit:
      return MakeCursor(7, 7, {"      XXXX", "      X..X", "      X..X", "   X  X..X  X", "  XX  X..X  XX",
                               " X.XXXX..XXXX.X", "X..............X", " X.XXXX..XXXX.X", "  XX  X..X  XX",
                               "   X  X..X  X", "      X..X", "      X..X", "      XXXX", "", "", ""});
    case crVSplit:
      return MakeCursor(7, 7, {"       X", "      X.X", "     X...X", "    XXX.XXX", "XXXXXXX.XXXXXXXX",
                               "X..............X", "X..............X", "XXXXXXX.XXXXXXXX", "    XXX.XXX",
                               "     X...X", "      X.X", "       X", "", "", "", ""});
    // 0 tells Cursors that there is no drawing for this number, and it goes on to the stock
    // cursors.
    default: return 0;
  }
}

HCURSOR StockCursor(TCursor cursor) {
  switch (cursor) {
    case crCross: return LoadCursor(IDC_CROSS);
    case crIBeam: return LoadCursor(IDC_IBEAM);
    case crSizeNESW: return LoadCursor(IDC_SIZENESW);
    case crSizeNS: return LoadCursor(IDC_SIZENS);
    case crSizeNWSE: return LoadCursor(IDC_SIZENWSE);
    case crSizeWE: return LoadCursor(IDC_SIZEWE);
    case crSizeAll: return LoadCursor(IDC_SIZEALL);
    case crHourGlass: return LoadCursor(IDC_WAIT);
    case crNo:
    case crNoDrop: return LoadCursor(IDC_NO);
    case crHandPoint: return LoadCursor(IDC_HAND);
    default: return LoadCursor(IDC_ARROW);
  }
}

} // namespace

TScreen::TScreen(TComponent* owner) : TComponent(owner) {
  if (Screen != nullptr) throw EInvalidOperation("There is a screen object already");
  Screen = this;
}

TScreen::~TScreen() {
  // Only cursors drawn here are destroyed. Handles given to SetCursors stay with whoever made
  // them.
  for (const auto& [number, handle] : madeCursors_) DestroyCursor(handle);
  Screen = nullptr;
}

void TScreen::AddForm(TCustomForm* form) { forms_.push_back(form); }

void TScreen::RemoveForm(TCustomForm* form) {
  // The form leaves the list before the events below fire, so their handlers no longer find it
  // among the forms.
  std::erase(forms_, form);
  if (activeForm_ == form) SetActiveForm(nullptr);
  if (activeControl_ != nullptr && form->ContainsControl(activeControl_)) SetActiveControl(nullptr);
}

void TScreen::ControlLeaving(TControl* control) {
  auto* windowed = dynamic_cast<TWinControl*>(control);
  if (activeControl_ != nullptr &&
      (activeControl_ == control || (windowed != nullptr && windowed->ContainsControl(activeControl_)))) {
    SetActiveControl(nullptr);
  }
}

void TScreen::SetActiveForm(TCustomForm* form) {
  if (form == activeForm_) return;
  activeForm_ = form;
  if (OnActiveFormChange) OnActiveFormChange(this);
}

void TScreen::SetActiveControl(TWinControl* control) {
  if (control == activeControl_) return;
  activeControl_ = control;
  if (OnActiveControlChange) OnActiveControlChange(this);
}

std::vector<TCustomForm*> TScreen::FormsInZOrder() const {
  std::vector<TCustomForm*> ordered;
  EnumThreadWindows([&](HWND window) {
    auto* form = dynamic_cast<TCustomForm*>(TWinControl::FindControl(window));
    // Windows that belong to no form of this screen are skipped, including the application window
    // and hints.
    if (form != nullptr && std::find(forms_.begin(), forms_.end(), form) != forms_.end()) ordered.push_back(form);
    return true;
  });
  // Forms the enumeration did not reach, such as those without a window yet, follow at the end in
  // the order they were made, so the count always equals FormCount.
  for (TCustomForm* form : forms_) {
    if (std::find(ordered.begin(), ordered.end(), form) == ordered.end()) ordered.push_back(form);
  }
  return ordered;
}

int TScreen::FormCount() const { return static_cast<int>(forms_.size()); }

int TScreen::ModalFormCount() const {
  return static_cast<int>(
      std::count_if(forms_.begin(), forms_.end(), [](const TCustomForm* form) { return form->Modal(); }));
}

void TScreen::BringModalFormsToFront() {
  const auto ordered = FormsInZOrder();
  // Going from the back to the front raises the foremost modal form last, which leaves the forms
  // in the same order among themselves.
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    TCustomForm* form = *it;
    if (form->Modal() && form->HandleAllocated() && IsWindowVisible(form->Handle())) form->StandAboveTopmostWindows();
  }
}

TCustomForm* TScreen::Forms(int index) const {
  // The order is worked out anew on each call, and index 0 is the front form. A loop that
  // activates or frees forms as it goes may meet one twice or miss one, so take a copy first.
  const auto ordered = FormsInZOrder();
  if (index < 0 || index >= static_cast<int>(ordered.size())) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  return ordered[static_cast<std::size_t>(index)];
}

void TScreen::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  if (cursor != crDefault) {
    ::qv::SetCursor(Cursors(cursor));
    return;
  }
  // For crDefault the window under the pointer is asked to choose its own cursor, as if the mouse
  // had just moved. Without this the old shape would stay until the next real move.
  const TPoint p = GetCursorPos();
  HWND window = WindowFromPoint(p);
  if (window != nullptr) {
    SendMessage(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  } else {
    ::qv::SetCursor(LoadCursor(IDC_ARROW));
  }
}

HCURSOR TScreen::Cursors(TCursor cursor) const {
  // Cursors set by the program win over drawn ones, and these over the stock ones. A drawn cursor
  // is kept in madeCursors_, so each number is drawn once and the destructor can free it.
  for (const auto& [number, handle] : cursors_) {
    if (number == cursor) return handle;
  }
  for (const auto& [number, handle] : madeCursors_) {
    if (number == cursor) return handle;
  }
  if (HCURSOR made = MakeFrameworkCursor(cursor)) {
    madeCursors_.emplace_back(cursor, made);
    return made;
  }
  return StockCursor(cursor);
}

void TScreen::SetCursors(TCursor cursor, HCURSOR handle) {
  // A second call for the same number replaces the handle and does not free the old one.
  for (auto& entry : cursors_) {
    if (entry.first == cursor) {
      entry.second = handle;
      return;
    }
  }
  cursors_.emplace_back(cursor, handle);
}

int TScreen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }
int TScreen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }

MONITORINFO TScreen::Monitors(int index) const {
  const auto& monitors = GetMonitors();
  if (index < 0 || index >= static_cast<int>(monitors.size())) {
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  }
  const MonitorSpec& spec = monitors[static_cast<std::size_t>(index)];
  // The first monitor in the list is reported as the primary one.
  return {spec.monitor, spec.work, index == 0 ? MONITORINFOF_PRIMARY : 0};
}

} // namespace qv
