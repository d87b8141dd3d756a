// The contract between a control that edits its cells in place and the small editor window it places over a cell.
//
// `TCustomdiContainer` is the base of every hosting control (the tree list and so both grids): it answers a fixed
// set of editor queries, each with a base answer a host overrides. `TdiInplaceEdit` is the base of every in-place
// editor: it asks its container for everything (text, mask, limit, colours, font, read-only state, whether a key may
// change the text) and routes navigation keys back to it. The host owns its editor (a child control) and reuses it for
// every cell; the editor only refers to its container and never owns it.
//
// `TdiInplacePopupControl` is a drop-down that closes when the user clicks outside it; one popup shows at a time, and
// while it shows a get-message observer (the thread's mouse hook) hides it on an outside press. `TdiContainerHintWindow`
// is the host's hint. `TextToDate` reads a cell's date text; `KillMessage` removes one pending message.
//
// Threads: the user-interface thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/forms/controls.h"
#include "platform/forms/forms.h"
#include "platform/forms/hint_window.h"
#include "platform/forms/stdctrls.h"
#include "platform/rtl/clock.h"
#include "platform/winsys/observers.h"

namespace qv {

class TdiInplaceEdit;

class TCustomdiContainer : public TCustomControl {
public:
  explicit TCustomdiContainer(TComponent* owner) : TCustomControl(owner) {}
  // Frees the editors it owns and detaches the others while it is still a container: an editor that loses the
  // focus as the window goes must not ask a half-destroyed container.
  ~TCustomdiContainer() override;
  String ClassName() const override { return "TCustomdiContainer"; }

  // The editor queries, in slot order, with the base answers.
  virtual TEditCharCase GetCharCase() { return TEditCharCase::ecNormal; }
  virtual TColor GetEditColor() { return Color(); }
  virtual TFont& GetEditFont() { return Font(); }
  virtual String GetEditMask() { return {}; }
  virtual String GetEditText() { return {}; }
  virtual int GetEditLimit() { return 0; }
  // Keys the editor does not route itself: the control's own OnKeyDown.
  virtual void InplaceEditKeyDown(int& key, TShiftState shift);
  virtual bool CanEditModify() { return false; }
  virtual bool CanEditAcceptKey(char key) { (void)key; return false; }
  virtual void RedrawSelection() {}
  virtual bool IsEditorMoved() { return false; }
  virtual bool IsFlatStyle() { return true; }
  virtual bool IsImmediateEditor() { return false; }
  virtual bool IsShowButtonAlways() { return false; }
  virtual bool IsTabs() { return false; }
  virtual bool GetReadOnly() { return false; }
  virtual TFormBorderStyle GetEditorBorderStyle() { return TFormBorderStyle::bsNone; }
  virtual bool CheckEditorWidth() { return true; }
  virtual bool HideDrawFocusRect() { return false; }

protected:
  // The editor hands its routed keys to the container's own key handlers.
  friend class TdiInplaceEdit;
};

class TdiInplaceEdit : public TWinControl {
public:
  explicit TdiInplaceEdit(TComponent* owner);
  String ClassName() const override { return "TdiInplaceEdit"; }

  TCustomdiContainer* Container() const { return container_; }
  void SetContainer(TCustomdiContainer* container) { container_ = container; }

  // Places the editor on `rect` (the container's client coordinates): shown, focused, all text selected, activated
  // on its first show unless activation is locked. An empty rectangle hides it.
  void Move(const TRect& rect) { InternalMove(rect); }
  void Show();
  bool Shown() const { return shown_; }
  void InvalidateEdit();
  void LockActivate() { ++activateLock_; }
  void UnLockActivate() { --activateLock_; }
  // The width the editor needs for `width` of text.
  int CheckWidth(int width);
  TColor GetEditorColor();
  TEditCharCase GetDefaultCharCase();
  String GetDefaultEditMask();
  String GetDefaultEditText();
  int GetDefaultMaxLength();

  // Set by the host while it takes the editor away; cleared by UpdateContents.
  bool Hiding() const { return hiding_; }
  void SetHiding(bool value) { hiding_ = value; }
  // The host's own left press at the message time: a press on an immediate editor within the double-click time
  // after it is a double click.
  void StampClick(std::uint32_t time) { lastClickTime_ = time == 0 ? 1 : time; }

  // The virtual operations, in slot order.
  virtual void DoSetFocus() {}
  virtual TRect GetButtonRect() { return {-1, -1, -1, -1}; }
  virtual int GetButtonWidth() { return 0; }
  virtual bool PtInButton(TPoint point) { (void)point; return false; }
  virtual bool EditCanModify();
  virtual void BoundsChanged() {}
  virtual TFormBorderStyle GetBorderStyle() = 0;
  virtual void SetBorderStyle(TFormBorderStyle style) = 0;
  virtual bool GetReadOnly();
  virtual void SetReadOnly(bool value) { (void)value; }
  virtual bool GetDisableCloseEditor() { return disableCloseEditor_; }
  virtual void DeSelect() {}
  // `focusWindow` is the window that receives the focus.
  virtual void DoKillFocus(HWND focusWindow);
  virtual void SelectAll() {}
  virtual void ValidateEdit() {}
  virtual String GetEditingText() { return Text(); }
  virtual void SetEditingText(const String& text);
  virtual void UpdateContents();
  virtual void MouseClick() {}
  virtual void MouseButtonClick(int x, int y) { (void)x; (void)y; }
  virtual bool IsFlatStyle();
  virtual bool IsFocused() { return Focused(); }
  virtual bool IsQuickButtonClick();
  virtual bool IsSupportedAction() { return false; }
  virtual bool PtInDropDownRect(TPoint point) { return PtInButton(point); }
  virtual void ActivateEdit() {}
  virtual void Hide();

protected:
  void WndProc(TMessage& message) override;
  void Dispatch(TMessage& message) override;
  void KeyDown(int& key, TShiftState shift) override;
  void KeyPress(char& key) override;
  void KeyUp(int& key, TShiftState shift) override;
  void DblClick() override;
  void SetDisableCloseEditor(bool value) { disableCloseEditor_ = value; }

private:
  void InternalMove(const TRect& rect);
  // Whether the window procedure lets the message through (set-focus, mouse and key rules).
  bool FilterMessage(TMessage& message);

  TCustomdiContainer* container_ = nullptr;
  bool shown_ = false;
  int activateLock_ = 0;
  bool disableCloseEditor_ = false;
  bool hiding_ = false;
  // Message time of the last left press an immediate editor kept as a single click; 0 after a double click.
  std::uint32_t lastClickTime_ = 0;
};

// A drop-down of an in-place editor that closes on a press outside it.
class TdiInplacePopupControl : public TCustomControl {
public:
  TdiInplacePopupControl(TComponent* owner, TdiInplaceEdit* editor);
  ~TdiInplacePopupControl() override;
  String ClassName() const override { return "TdiInplacePopupControl"; }

  // An attached popup belongs to its editor's form.
  bool Attached() const { return attached_; }
  void SetAttached(bool value) { attached_ = value; }
  TdiInplaceEdit* Editor() const { return editor_; }

  virtual void ShowPopup();
  // The flag has no effect.
  virtual void HidePopup(bool flag = false);
  // The popup that is showing, or null.
  static TdiInplacePopupControl* ShowingPopup();

protected:
  void CreateParams(TCreateParams& params) override;
  void Dispatch(TMessage& message) override;

private:
  void RemoveHook();
  void HookMessage(TMsg& msg);

  bool attached_ = true;
  TdiInplaceEdit* editor_;
  std::optional<ObserverId> hook_;
};

// The container's hint: a raised-edge tool window in the status font, placed at a point and kept on the screen.
class TdiContainerHintWindow : public THintWindow {
public:
  explicit TdiContainerHintWindow(TComponent* owner);
  String ClassName() const override { return "TdiContainerHintWindow"; }
  // Shows `text` at the screen point without activating; the font argument has no effect.
  void ActivateHint(TPoint point, const String& text, const TFont* font = nullptr);
  using THintWindow::ActivateHint;

protected:
  void Paint() override;

private:
  // The status font of the non-client metrics (8 points of the default font when they cannot be read).
  void TakeStatusFont();
};

// A cell's date text: dots read as blanks, then the run-time library's date conversion. EConvertError for text that
// is no date.
TDateTime TextToDate(const String& text);

// Removes one pending `message` of the window; a removed WM_QUIT is posted again with its exit code.
void KillMessage(HWND window, UINT message);

} // namespace qv
