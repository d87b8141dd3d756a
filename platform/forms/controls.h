// The control classes every window of the program stands on: `TControl` (a rectangle inside a parent with its
// caption, colours, font, visibility and mouse events), `TGraphicControl` (painted by its parent, without a window
// of its own), `TWinControl` (a window of the window system, made when first needed, holding child controls with
// their alignment, tab order, focus and keys) and `TCustomControl` (a windowed control that paints itself on a
// canvas).
//
// Ownership: a control is a component, so its owner frees it; a parent does not own its children but drops them
// when it is freed first (they lose their parent and their windows). A windowed control owns its window: freeing
// the control destroys it, and a window destroyed from outside (with its parent) leaves the control without a
// handle, made again on the next use. The control's state (text, bounds, colours, children) lives in the control,
// so `RecreateWnd` loses nothing.
//
// Messages: every message of a control, whether sent to its window or performed directly (`Perform`), goes through
// `WindowProc` (initially `WndProc`), then `Dispatch`, whose handlers pass what they leave to `DefaultHandler`; a
// windowed control's default handler calls the window procedure its window was made with. An exception escaping a
// handler of a window message goes to the application exception handler.
//
// Dragging (drag_manager.cpp): one drag at a time in the process, from a windowed source, run in a capture loop on
// the source's window; the targets are the controls under the mouse, asked on every move. Each drag has a drag
// object, the source's own (`OnStartDrag` or `DoStartDrag` may supply one) or a plain one; the drag owns it and it
// lives until the drag has ended.
//
// Threads: the user-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/canvas/graphics.h"
#include "platform/forms/framework_messages.h"
#include "platform/rtl/components.h"
#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"

namespace qv {

class TWinControl;
class TCustomForm;
class TPopupMenu;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
// csMenuEvents: the control takes part in menu keys and system commands (docks, menu bars). csOpaque: the control's
// paint covers its whole client area, so its background is not erased first.
enum class TControlStyleItem {
  csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csOpaque, csDoubleClicks, csMenuEvents
};
using TControlStyle = TSet<TControlStyleItem>;
enum class TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;
enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Cursor numbers: the stock shapes are negative, 0 is "the parent's / the class's", registered ones positive.
using TCursor = int;
inline constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4, crSizeNESW = -6,
                         crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9, crHourGlass = -11, crDrag = -12,
                         crNoDrop = -13, crHSplit = -14, crVSplit = -15, crNo = -18, crHandPoint = -21,
                         crSizeAll = -22;

using TNotifyEvent = std::function<void(TComponent* sender)>;
using TMouseEvent = std::function<void(TComponent* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TComponent* sender, TShiftState shift, int x, int y)>;
using TKeyEvent = std::function<void(TComponent* sender, int& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TComponent* sender, char& key)>;

// Dragging a control onto another: automatic mode starts a drag on every left press.
enum class TDragMode { dmManual, dmAutomatic };
enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };
using TDragOverEvent =
    std::function<void(TComponent* sender, TComponent* source, int x, int y, TDragState state, bool& accept)>;
using TDragDropEvent = std::function<void(TComponent* sender, TComponent* source, int x, int y)>;
using TEndDragEvent = std::function<void(TComponent* sender, TComponent* target, int x, int y)>;
class TControl;

// What one drag carries: its source control, where the drag has got to, and how it ended. The manager asks it for
// the cursor on every move and tells it the end before the source's `DoEndDrag`.
class TDragObject {
public:
  explicit TDragObject(TControl* control) : control_(control) {}
  virtual ~TDragObject() = default;
  TDragObject(const TDragObject&) = delete;
  TDragObject& operator=(const TDragObject&) = delete;

  TControl* Control() const { return control_; }
  // The last screen point of the drag, and the control under it (none outside every control).
  TPoint DragPos() const { return dragPos_; }
  TControl* DragTarget() const { return dragTarget_; }
  // Set once the drag has ended with a drop.
  bool Dropped() const { return dropped_; }
  // The cursor while the target under the point (the target's client coordinates) accepts or refuses.
  virtual TCursor GetDragCursor(bool accepted, int x, int y);
  // The drag has ended on `target` (none: no drop) at its client point; `accepted` tells whether it dropped.
  virtual void Finished(TControl* target, int x, int y, bool accepted) { (void)target; (void)x; (void)y; (void)accepted; }

private:
  // The drag manager's record of the drag's progress.
  friend struct TDragProgress;
  TControl* control_;
  TPoint dragPos_{0, 0};
  TControl* dragTarget_ = nullptr;
  bool dropped_ = false;
};
using TStartDragEvent = std::function<void(TComponent* sender, std::unique_ptr<TDragObject>& dragObject)>;

// The shift state of a key message's time, and of a mouse message's key flags.
TShiftState KeyboardShiftState();
TShiftState MouseShiftState(WPARAM keyFlags);
// The accelerator character of a caption: the one after the last "&" that is not part of "&&"; 0 when none.
char AccelCharOf(const String& caption);
// Whether `key` is the accelerator of `caption`, ignoring case.
bool IsAccel(int key, const String& caption);

class TControl : public TComponent {
public:
  explicit TControl(TComponent* owner);
  ~TControl() override;
  String ClassName() const override { return "TControl"; }

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  TRect BoundsRect() const { return {left_, top_, left_ + width_, top_ + height_}; }
  void SetLeft(int value) { SetBounds(value, top_, width_, height_); }
  void SetTop(int value) { SetBounds(left_, value, width_, height_); }
  void SetWidth(int value) { SetBounds(left_, top_, value, height_); }
  void SetHeight(int value) { SetBounds(left_, top_, width_, value); }
  virtual void SetBounds(int left, int top, int width, int height);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors anchors) { anchors_ = anchors; }

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  // Caption and Text are one string.
  const String& Caption() const { return text_; }
  const String& Text() const { return text_; }
  void SetCaption(const String& text) { SetText(text); }
  void SetText(const String& text);

  TColor Color() const { return color_; }
  void SetColor(TColor color);
  bool ParentColor() const { return parentColor_; }
  void SetParentColor(bool value);
  // Changing the font (through any of its setters) clears ParentFont.
  TFont& Font() { return font_; }
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool value);

  const String& Hint() const { return hint_; }
  void SetHint(const String& hint) { hint_ = hint; }
  // The help topic F1 asks for over this control; 0 leaves it to the parents (a form's is its window's topic).
  std::intptr_t HelpContext() const { return helpContext_; }
  void SetHelpContext(std::intptr_t context) { helpContext_ = context; }
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool value);
  bool ParentShowHint() const { return parentShowHint_; }
  // The popup menu; cleared when the menu is freed.
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* menu);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

  TControlStyle ControlStyle() const { return controlStyle_; }
  void SetControlStyle(TControlStyle style) { controlStyle_ = style; }

  // Runs the message through WindowProc at once and answers its result.
  LRESULT Perform(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  TWndMethod WindowProc;

  virtual void Invalidate();
  virtual void Update();

  // The client area in client coordinates; a descendant may narrow it.
  virtual TRect ClientRect();
  int ClientWidth() { return ClientRect().Width(); }
  int ClientHeight() { return ClientRect().Height(); }
  TSize ClientSize() { const TRect r = ClientRect(); return {r.Width(), r.Height()}; }
  void SetClientSize(int width, int height);
  // The screen position of the client area's top-left corner.
  virtual TPoint ClientOrigin();
  TPoint ClientToScreen(TPoint point) { const TPoint o = ClientOrigin(); return {point.X + o.X, point.Y + o.Y}; }
  TPoint ScreenToClient(TPoint point) { const TPoint o = ClientOrigin(); return {point.X - o.X, point.Y - o.Y}; }

  virtual void BringToFront();
  virtual void SendToBack();

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TNotifyEvent OnMouseLeave;
  TNotifyEvent OnResize;

  // Runs the click (OnClick); check controls of later layers call it when their state changes.
  virtual void Click();

  // ---- Dragging (a windowed control as the source)
  TDragMode DragMode() const { return dragMode_; }
  void SetDragMode(TDragMode mode) { dragMode_ = mode; }
  // Drags the control: at once, or once the mouse has moved `threshold` pixels from where it is now (-1: the
  // system's drag distance). A nested loop holds the mouse capture: each move asks the control under the mouse
  // (`DragOver`); releasing the left button over one that accepts drops there (`DragDrop`); Escape, the right
  // button or a lost capture end it without a drop. `DoEndDrag` runs on every way out, with the target or none.
  void BeginDrag(bool immediate, int threshold = -1);
  bool Dragging() const;
  // The drag under way, if any, ends at the next message (with the drop when `drop` and a target accepts).
  void EndDrag(bool drop);
  // The drag's target asks whether `source` may be dropped at the client point: OnDragOver, refused without one.
  virtual void DragOver(TControl* source, int x, int y, TDragState state, bool& accept);
  virtual void DragDrop(TControl* source, int x, int y);
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  // May put a drag object of its own into the argument.
  TStartDragEvent OnStartDrag;
  TEndDragEvent OnEndDrag;
  // The object of the drag under way from this control (none when it drags nothing).
  TDragObject* DragObject() const;

  // Action forwarding: a control that can carry out (or update itself for) `action`, a component of the action
  // layer, does so and answers true; the base takes an action that handles the control as its target.
  virtual bool ExecuteAction(TComponent* action);
  virtual bool UpdateAction(TComponent* action);

protected:
  virtual void WndProc(TMessage& message);
  virtual void Dispatch(TMessage& message);
  virtual void DefaultHandler(TMessage& message);

  virtual void DblClick();
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void Resize();
  // The drag has started (the mouse moved far enough): OnStartDrag, which may supply the drag object (left empty,
  // the drag makes a plain one).
  virtual void DoStartDrag(std::unique_ptr<TDragObject>& dragObject);
  // The drag has ended, dropped on `target` (null: not dropped); the point is in the target's client coordinates.
  virtual void DoEndDrag(TControl* target, int x, int y);
  // Forgets the popup menu when it is freed.
  void Notification(TComponent* component, TOperation operation) override;
  // The parent's alignment is asked again (after an aligned control changed its size or visibility).
  void RequestAlign();
  // Called with the new bounds after they changed (from a setter or from the window).
  void BoundsChanged(int left, int top, int width, int height);

  TControlStyle controlStyle_{TControlStyleItem::csCaptureMouse, TControlStyleItem::csClickEvents,
                              TControlStyleItem::csSetCaption, TControlStyleItem::csDoubleClicks};
  TColor color_ = clWindow;

private:
  friend class TWinControl;
  friend class TCustomForm;
  void FontChanged();
  void HandleMouse(TMessage& message);
  // Pops the popup menu up for WM_CONTEXTMENU at the screen point when it has AutoPopup; answers whether it did.
  bool ContextMenu(TPoint screenPoint);

  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = TAlign::alNone;
  TAnchors anchors_{TAnchorKind::akLeft, TAnchorKind::akTop};
  bool visible_ = true;
  bool enabled_ = true;
  String text_;
  bool parentColor_ = false;
  TFont font_;
  bool parentFont_ = true;
  bool changingFontFromParent_ = false;
  String hint_;
  std::intptr_t helpContext_ = 0;
  bool showHint_ = false;
  bool parentShowHint_ = true;
  TPopupMenu* popupMenu_ = nullptr;
  TCursor cursor_ = crDefault;
  // A left press began on this control: the release inside it clicks.
  bool clicking_ = false;
  TDragMode dragMode_ = TDragMode::dmManual;
};

// A control without a window: its parent paints it (Paint on a canvas over the parent's device context, moved to
// the control's corner and clipped to it) and hands it the mouse messages over its rectangle.
class TGraphicControl : public TControl {
public:
  explicit TGraphicControl(TComponent* owner) : TControl(owner) {}
  String ClassName() const override { return "TGraphicControl"; }
  // Only valid while the control paints.
  TCanvas* Canvas() { return canvas_; }

protected:
  friend class TWinControl;
  virtual void Paint() {}
  void PaintOn(HDC dc);

private:
  TCanvas* canvas_ = nullptr;
};

// What a windowed control asks the window system for; `CreateParams` fills it and descendants change it.
struct TCreateParams {
  String caption;
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD classStyle = 0;
  int x = 0, y = 0, width = 0, height = 0;
  HWND wndParent = nullptr;
  String winClassName;
  // The window procedure the control's own procedure replaces (empty: the default procedure).
  WNDPROC classProc;
};

class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;
  String ClassName() const override { return "TWinControl"; }

  // The window, made (with the parents' windows) when it does not exist yet.
  HWND Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  void HandleNeeded() { Handle(); }
  // The control of a window the framework made, or null.
  static TWinControl* FindControl(HWND window);

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int index) const { return controls_.at(static_cast<std::size_t>(index)); }
  bool ContainsControl(const TControl* control) const;
  // The topmost visible child (enabled unless `allowDisabled`) whose rectangle holds the client point.
  TControl* ControlAtPos(TPoint point, bool allowDisabled);

  bool TabStop() const { return tabStop_; }
  void SetTabStop(bool value);
  // This control's windowed descendants in tab order, depth first.
  virtual void GetTabOrderList(std::vector<TWinControl*>& list);
  // The next (or previous) control after `current` in tab order among this control's descendants, wrapping;
  // with `checkTabStop` only tab stops, with `checkParent` only direct children. Skips controls that cannot take
  // the focus.
  TWinControl* FindNextControl(TWinControl* current, bool forward, bool checkTabStop, bool checkParent);
  void SelectNext(TWinControl* current, bool forward, bool checkTabStop);

  // Visible and enabled up to the form, the form included.
  virtual bool CanFocus();
  virtual void SetFocus();
  bool Focused() const;
  // Visible, with every parent showing (a form: its window is visible).
  bool Showing() const;

  // Sends the message to every child until one answers non-zero.
  void Broadcast(TMessage& message);
  void NotifyControls(UINT message);

  void RecreateWnd();
  // Places the aligned and anchored children in the client area (`AdjustClientRect` of it), unless aligning was
  // turned off for good (a form being freed).
  void Realign();
  void DisableAlign() { ++alignDisabled_; }

  void SetBounds(int left, int top, int width, int height) override;
  TRect ClientRect() override;
  TPoint ClientOrigin() override;
  void Invalidate() override;
  void Update() override;
  void BringToFront() override;
  void SendToBack() override;

  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TKeyEvent OnKeyDown;
  TKeyPressEvent OnKeyPress;
  TKeyEvent OnKeyUp;

protected:
  friend class TControl;
  friend class TCustomForm;
  virtual void CreateParams(TCreateParams& params);
  virtual void CreateWnd();
  virtual void DestroyWnd();
  void DestroyHandle();
  virtual void AlignControls(TControl* control, TRect& rect);
  virtual void AdjustClientRect(TRect& rect) { (void)rect; }
  virtual void PaintWindow(HDC dc) { (void)dc; }
  void PaintControls(HDC dc);

  virtual void DoEnter();
  virtual void DoExit();
  virtual void KeyDown(int& key, TShiftState shift);
  virtual void KeyPress(char& key);
  virtual void KeyUp(int& key, TShiftState shift);

  void WndProc(TMessage& message) override;
  void Dispatch(TMessage& message) override;
  void DefaultHandler(TMessage& message) override;

private:
  void InsertControl(TControl* control);
  // `keepWindow`: the control moves to another parent that takes its window over, so the window stays.
  void RemoveControl(TControl* control, bool keepWindow = false);
  LRESULT MainWndProc(UINT message, WPARAM wParam, LPARAM lParam);
  void UpdateBoundsFromWindow();
  void WindowDestroyed();
  bool RouteMouseToChild(TMessage& message);
  void PaintHandler();
  void AnchorChildren(TSize newClient);
  // The key pipeline's steps for a key taken from the queue (CN_* messages); true when the key was taken.
  bool DoKeyDownPipeline(TMessage& message);
  bool FireKeyDown(int& key, TShiftState shift);
  bool FireKeyPress(char& key);
  bool FireKeyUp(int& key, TShiftState shift);

  HWND handle_ = nullptr;
  WNDPROC defaultProc_;
  // Children in z-order, bottom first (graphic and windowed).
  std::vector<TControl*> controls_;
  // Windowed children in tab order.
  std::vector<TWinControl*> tabList_;
  bool tabStop_ = false;
  int alignDisabled_ = 0;
  bool aligning_ = false;
  // Each child's parent client size when its bounds were last set: anchors keep their distances from there.
  std::unordered_map<TControl*, TSize> anchorBase_;
  bool creating_ = false;
};

// A windowed control that paints itself: `Paint` draws on `Canvas`, which holds the window's device context while
// it paints.
class TCustomControl : public TWinControl {
public:
  explicit TCustomControl(TComponent* owner) : TWinControl(owner) {}
  String ClassName() const override { return "TCustomControl"; }
  TCanvas* Canvas() { return canvas_; }

protected:
  virtual void Paint() {}
  void PaintWindow(HDC dc) override;

private:
  TCanvas* canvas_ = nullptr;
};


// The form that holds the control (its topmost parent when that is a form), or null.
TCustomForm* GetParentForm(TControl* control);

// The control under a screen point: the control of the window there (or of its nearest parent window that has one),
// or the topmost graphic child of it under the point (disabled ones only with `allowDisabled`); null over no window
// of ours.
TControl* FindDragTarget(TPoint screenPoint, bool allowDisabled);

} // namespace qv
