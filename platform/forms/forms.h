// Forms and the objects around them: `TCustomForm` / `TForm` (a top-level window built in code, with its borders,
// placement, active control, default and cancel keys, modal showing and closing), `TFrame` (a reusable group of
// controls placed on a form), `TDataModule` (a container of non-visual components), `TApplication` (the hidden
// application window, the main form, the message loop with the key pipeline, minimising and exception handling)
// and `TScreen` (the forms in z-order, the active form and control, cursors and monitors).
//
// Ownership: forms made through `CreateForm` belong to their owner (usually the application), which frees them;
// `Release` and the close action caFree free an owned form once the handler that asked for it has returned (the
// form posts itself CM_RELEASE). The application and the screen are made by the program (usually on the stack of
// its entry) and are reached through the globals `Application` and `Screen` while they live; there is one of each.
//
// The key pipeline: every message the application's loops and the modal loop take passes the application's `OnMessage` first; a key message then goes
// to its control as CN_KEYDOWN / CN_CHAR / CN_SYSCHAR, which asks the popup menus and the form's `IsShortCut`; F1
// alone then asks the application's help for the help context of the control or its nearest parent that has one
// (the contents when none has); then the form's dialog keys and characters (Tab order, default and cancel buttons,
// accelerators), and last sends CM_APPKEYDOWN to the application window. A key taken on the way never reaches the
// window. System commands a form does not take (the key menu) go to the application window as CM_APPSYSCOMMAND.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/hint_window.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/observers.h"
#include "platform/winsys/screen.h"

namespace qv {

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
// biHelp only marks a form whose context help pops up beside the control; the frame draws no button for it.
enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TPosition { poDesigned, poScreenCenter, poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseEvent = std::function<void(TComponent* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TComponent* sender, bool& canClose)>;
using TShortCutEvent = std::function<void(TMessage& key, bool& handled)>;

class TCustomForm : public TWinControl {
public:
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;
  String ClassName() const override { return "TCustomForm"; }

  // Finishes building: `Loaded` for the components made while the form was being built (they are loading with
  // it), the form's last, then OnCreate. `CreateForm` calls it.
  virtual void AfterConstruction();

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle style);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons icons);
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle style);
  TWindowState WindowState() const { return windowState_; }
  void SetWindowState(TWindowState state);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }

  TWinControl* ActiveControl() const { return activeControl_; }
  // Makes the control the one that has (or gets, when the form is activated) the focus.
  void SetActiveControl(TWinControl* control);
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool value) { keyPreview_ = value; }
  bool Active() const { return active_; }

  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult result) { modalResult_ = result; }
  bool Modal() const { return modal_; }

  void Show();
  // Shows the form with the other forms disabled and runs a loop until ModalResult is set (or the application
  // ends, giving mrCancel); answers the result. EInvalidOperation for a form that is already visible or disabled.
  virtual TModalResult ShowModal();
  // A modal form gets mrCancel; otherwise OnCloseQuery may refuse, then OnClose picks the action (caHide by
  // default); closing the main form ends the application.
  void Close();
  bool CloseQuery();
  // Frees the form after the handler that called this returns (the form must have an owner).
  void Release();

  // The shortcut query; the key message's WParam is the key.
  virtual bool IsShortCut(TMessage& key);
  // Focuses the control (activating the form when needed). EInvalidOperation when it cannot take the focus.
  void FocusControl(TWinControl* control);
  // Records `control` as the one that has the focus (WM_SETFOCUS of a control calls it): CM_EXIT up from the old
  // focused control, CM_ENTER down to the new one. Answers false when a handler on the way moved the focus
  // elsewhere, so the control did not become the focused one.
  bool SetFocusedControl(TWinControl* control);

  bool CanFocus() override { return Visible() && Enabled(); }
  void SetFocus() override;

  TNotifyEvent OnCreate;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TNotifyEvent OnDestroy;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;
  TShortCutEvent OnShortCut;

protected:
  friend class TWinControl;
  friend class TScreen;
  void CreateParams(TCreateParams& params) override;
  void Dispatch(TMessage& message) override;
  void Notification(TComponent* component, TOperation operation) override;
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& action);
  void KeyDown(int& key, TShiftState shift) override { TWinControl::KeyDown(key, shift); }
  void KeyPress(char& key) override { TWinControl::KeyPress(key); }
  void KeyUp(int& key, TShiftState shift) override { TWinControl::KeyUp(key, shift); }

private:
  void ControlLeaving(TControl* control);
  void VisibleChanged();
  void PlaceOnShow();
  void Activated(bool active);
  void CloseModal();
  void DialogKey(TMessage& message);
  // While modal: joins the topmost band, on its top, when a topmost window of the program shows (the popup of a
  // call, a window kept on top), so that the form the user must answer is in front of it and takes its clicks.
  void StandAboveTopmostWindows();

  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
  TBorderIcons borderIcons_{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
  TFormStyle formStyle_ = TFormStyle::fsNormal;
  TWindowState windowState_ = TWindowState::wsNormal;
  TPosition position_ = TPosition::poDesigned;
  TWinControl* activeControl_ = nullptr;
  TWinControl* focusedControl_ = nullptr;
  bool keyPreview_ = false;
  bool active_ = false;
  bool modal_ = false;
  bool placed_ = false;
  bool madeTopmost_ = false;  // joined the topmost band while modal only
  TModalResult modalResult_ = mrNone;
};

class TForm : public TCustomForm {
public:
  explicit TForm(TComponent* owner) : TCustomForm(owner) {}
  String ClassName() const override { return "TForm"; }
};

// Makes a form (or frame, or data module) of class T owned by `owner`, constructed with `args`, and finishes
// building it; the owner frees it.
template <typename T, typename... Args>
T* CreateNewForm(TComponent& owner, Args&&... args) {
  T* form = new T(&owner, std::forward<Args>(args)...);
  try {
    form->AfterConstruction();
  } catch (...) {
    delete form;
    throw;
  }
  return form;
}

// The same without an owner: the caller holds it.
template <typename T, typename... Args>
std::unique_ptr<T> MakeForm(Args&&... args) {
  auto form = std::make_unique<T>(nullptr, std::forward<Args>(args)...);
  form->AfterConstruction();
  return form;
}

// A group of controls built in code and placed on a form like one control; `Loaded` reaches its components.
class TFrame : public TCustomControl {
public:
  explicit TFrame(TComponent* owner);
  String ClassName() const override { return "TFrame"; }
  // Finishes building: the components' Loaded, the frame's last.
  void AfterConstruction();

protected:
  void Notification(TComponent* component, TOperation operation) override;
};

// A non-visual container of components, owned by the application.
class TDataModule : public TComponent {
public:
  explicit TDataModule(TComponent* owner);
  ~TDataModule() override;
  String ClassName() const override { return "TDataModule"; }
  virtual void AfterConstruction();
  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

protected:
  void Notification(TComponent* component, TOperation operation) override;
};

// Help commands passed to the help service.
inline constexpr UINT HELP_CONTEXT = 0x0001, HELP_QUIT = 0x0002, HELP_CONTEXTPOPUP = 0x0008, HELP_FINDER = 0x000B;
using THelpEvent = std::function<bool(UINT command, std::intptr_t data, bool& callHelp)>;
using TMessageEvent = std::function<void(TMsg& msg, bool& handled)>;
using TExceptionEvent = std::function<void(TComponent* sender, const Exception& error)>;
// A hook of the application window: answers true when it handled the message (and set its Result).
using TWindowHook = std::function<bool(TMessage& message)>;

class TApplication : public TComponent {
public:
  explicit TApplication(TComponent* owner);
  ~TApplication() override;
  String ClassName() const override { return "TApplication"; }

  // Makes the application window and installs the exception handler; the constructor already does both, so
  // this only makes sure of it.
  void Initialize();
  // The hidden application window (class "TApplication", the title as its text).
  HWND Handle() const { return handle_; }
  const String& Title() const { return title_; }
  void SetTitle(const String& title);

  // Makes a form (or data module) owned by the application; the first form becomes the main form.
  template <typename T, typename... Args>
  T* CreateForm(Args&&... args) {
    T* made = CreateNewForm<T>(*this, std::forward<Args>(args)...);
    if constexpr (std::is_base_of_v<TCustomForm, T>) {
      if (mainForm_ == nullptr) mainForm_ = made;
    }
    return made;
  }
  TCustomForm* MainForm() const { return mainForm_; }
  bool ShowMainForm() const { return showMainForm_; }
  void SetShowMainForm(bool value) { showMainForm_ = value; }

  // Shows the main form (unless ShowMainForm is off) and handles messages until Terminate.
  void Run();
  // Ends the loop (and any modal form) at its next turn.
  void Terminate();
  bool Terminated() const { return terminated_; }
  void ProcessMessages();
  // Handles one message, waiting for one when none is there.
  void HandleMessage();

  // The application's own window is never presented: minimising hides the windows it owns but the main form, which
  // is minimised itself and stands for the program on the desktop (its window manager lists it, and restoring it
  // there restores the application). `Restore` brings them all back, the application's window staying hidden.
  void Minimize();
  void Restore();
  bool Minimized() const { return minimized_; }
  bool Active() const { return active_; }

  // The installed exception handler: OnException when assigned, otherwise ShowException.
  void HandleException(const Exception& error);
  // Shows the error's message in a message box: the title as caption, the stop icon, a full stop added when the
  // message ends without one.
  void ShowException(const Exception& error);

  // Hooks see every message of the application window first, the latest hooked first.
  std::uint64_t HookMainWindow(TWindowHook hook);
  void UnhookMainWindow(std::uint64_t id);

  const String& HelpFile() const { return helpFile_; }
  void SetHelpFile(const String& file) { helpFile_ = file; }
  bool HelpContext(std::intptr_t context) { return HelpCommand(HELP_CONTEXT, context); }
  // OnHelp first; then, when there is a help file, the help service with it.
  bool HelpCommand(UINT command, std::intptr_t data);

  // Hints. The mouse resting HintPause ms over a control whose ShowHint is on (the first such control up the parent
  // chain) shows the short part of its hint under the mouse for HintHidePause ms; entering the control puts the
  // long part in Hint. Moving out of the hint's CursorRect hides it and starts over; a button press cancels it.
  // The pauses run on the window system's timers (the injectable clock).
  bool ShowHint() const { return showHint_; }
  // Whether hints name the shortcut of their command ("Print (Ctrl+P)"); on by default.
  bool HintShortCuts() const { return hintShortCuts_; }
  void SetHintShortCuts(bool value) { hintShortCuts_ = value; }
  // Off hides the hint and frees the hint window.
  void SetShowHint(bool value);
  int HintPause() const { return hintPause_; }
  void SetHintPause(int ms) { hintPause_ = ms; }
  int HintShortPause() const { return hintShortPause_; }
  void SetHintShortPause(int ms) { hintShortPause_ = ms; }
  int HintHidePause() const { return hintHidePause_; }
  void SetHintHidePause(int ms) { hintHidePause_ = ms; }
  const String& Hint() const { return hint_; }
  // Runs OnHint when the text changes.
  void SetHint(const String& hint);
  // Hides the hint and forgets the control under the mouse, so the next move starts over.
  void CancelHint();
  // Hands the hint logic a mouse message (client coordinates of `control`); the application's loops do it for
  // every mouse message they take.
  void HintMouseMessage(TControl* control, const TMessage& message);
  // The hint window, made on the first hint; null before.
  THintWindow* HintWindow() const { return hintWindow_; }

  TMessageEvent OnMessage;
  TNotifyEvent OnHint;
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TExceptionEvent OnException;
  TShortCutEvent OnShortCut;
  THelpEvent OnHelp;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TCustomForm;
  void WndProc(TMessage& message);
  // Runs the steps before dispatch for a message taken from the queue; true when the message was handled.
  bool PreDispatch(TMsg& msg);
  bool IsKeyMsg(TMsg& msg);
  bool IsShortCut(TMessage& key);
  void MouseMessageToHint(const TMsg& msg);
  void SetHintControl(TControl* control);
  void ActivateHint();
  // Handles the hint timers of the application window; answers whether `id` was one.
  bool HintTimer(WPARAM id);
  // Takes the next message through the pipeline.
  bool TakeMessage(TMsg& msg);

  HWND handle_ = nullptr;
  String title_;
  TCustomForm* mainForm_ = nullptr;
  bool showMainForm_ = true;
  bool terminated_ = false;
  bool active_ = false;
  bool minimized_ = false;
  // The forms Minimize hid, shown again by Restore.
  std::vector<HWND> hiddenByMinimize_;
  String helpFile_;
  // Set just before the application's own loops and the modal loop take a message: only those messages go through
  // the pipeline, never those a nested loop (a menu, a drag) takes for itself.
  bool pipelineArmed_ = false;
  ObserverId observer_ = 0;
  ExceptionHandler previousHandler_;
  std::function<void(std::string_view, std::string_view)> previousOSMessage_;
  std::vector<std::pair<std::uint64_t, TWindowHook>> hooks_;
  std::uint64_t lastHookId_ = 0;
  bool showHint_ = true;
  bool hintShortCuts_ = true;
  int hintPause_ = 500;
  int hintShortPause_ = 50;
  int hintHidePause_ = 2500;
  String hint_;
  // Owned by the application (a component of it).
  THintWindow* hintWindow_ = nullptr;
  // Not owned: a free notification clears it.
  TControl* hintControl_ = nullptr;
  TRect hintCursorRect_;
  TPoint hintCursor_;
};

class TScreen : public TComponent {
public:
  explicit TScreen(TComponent* owner);
  ~TScreen() override;
  String ClassName() const override { return "TScreen"; }

  // Every form; those with windows in z-order (topmost first), then the others in creation order.
  int FormCount() const;
  TCustomForm* Forms(int index) const;
  // How many forms are modal now, in one pass over them (for callers that ask at every turn of the loop).
  int ModalFormCount() const;
  // Puts the shown modal forms back in front of every other window of the program, in their order: a window that
  // came up topmost while one is up (a call's popup) goes behind them.
  void BringModalFormsToFront();
  TCustomForm* ActiveForm() const { return activeForm_; }
  TWinControl* ActiveControl() const { return activeControl_; }

  // The cursor of the whole application (crDefault: each control's own); set at once.
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);
  // The cursor handle of a cursor number: stock shapes, the drag and split cursors, registered ones; the arrow
  // for an unknown number.
  HCURSOR Cursors(TCursor cursor) const;
  // Registers a cursor of the program's own under a number: usually positive, but registered numbers are looked up
  // before the stock shapes, so a negative number outside the stock ones (a library's private cursor) works too.
  void SetCursors(TCursor cursor, HCURSOR handle);

  int Width() const;
  int Height() const;
  MONITORINFO Monitors(int index) const;

  TNotifyEvent OnActiveFormChange;
  TNotifyEvent OnActiveControlChange;

private:
  friend class TCustomForm;
  void AddForm(TCustomForm* form);
  void RemoveForm(TCustomForm* form);
  void SetActiveForm(TCustomForm* form);
  void SetActiveControl(TWinControl* control);
  void ControlLeaving(TControl* control);
  std::vector<TCustomForm*> FormsInZOrder() const;

  std::vector<TCustomForm*> forms_;
  TCustomForm* activeForm_ = nullptr;
  TWinControl* activeControl_ = nullptr;
  TCursor cursor_ = crDefault;
  std::vector<std::pair<TCursor, HCURSOR>> cursors_;
  // The drag and split cursors, made on first use and destroyed with the screen.
  mutable std::vector<std::pair<TCursor, HCURSOR>> madeCursors_;
};

// The application and the screen while they live.
extern TApplication* Application;
extern TScreen* Screen;

} // namespace qv
