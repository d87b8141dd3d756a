/*
 * Implements a tree of visual controls and the messages that drive it: bounds, visibility, fonts
 * and colours, mouse and keyboard input, alignment, painting and the life of the native windows. A
 * message for a window passes through MainWndProc, WindowProc, WndProc and Dispatch and may end in
 * DefaultHandler; a control without a window gets mouse input and painting from its parent
 * instead. Property setters change a field first and then Perform a CM_ message, so derived
 * classes and children react along the same path. Windows are made on demand, parent before child,
 * and a shared map leads from a handle back to its control.
 */
#include "platform/forms/controls.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/forms/actions.h"
#include "platform/forms/forms.h"
#include "platform/forms/popup_menu.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/focus.h"

namespace qv {

namespace {

// Holds the controls whose window exists. CreateWnd adds the entry and WindowDestroyed erases it,
// so FindControl gives null for a window that belongs to no control. The function-local static is
// built on first use, whatever the order of static initialisation.
std::unordered_map<HWND, TWinControl*>& ControlsByWindow() {
  static std::unordered_map<HWND, TWinControl*> map;
  return map;
}

// The control that holds the mouse while a button is down on it (windowed or not).
TControl* captureControl = nullptr;

// Relies on the nine button messages being consecutive: down, up and double click for left, right
// and middle. HandleMouse does its arithmetic on the same order.
bool IsMouseButtonMessage(UINT message) { return message >= WM_LBUTTONDOWN && message <= WM_MBUTTONDBLCLK; }

// A negative value has the top bit set, which means the key is held; the toggle state in the low
// bit is ignored.
bool IsKeyBit(int vk) { return GetKeyState(vk) < 0; }

// Runs `paint` with a canvas over `dc` in the control's font and colour, reachable through `slot` meanwhile.
void PaintWithCanvas(TControl& control, HDC dc, TCanvas*& slot, const std::function<void()>& paint) {
  TCanvas canvas(*dc);
  canvas.Font().Assign(control.Font());
  canvas.Brush().SetColor(control.Color());
  // The slot points at a local canvas, so it may be used only while paint() runs. Both ways out
  // clear it, or the control would keep a pointer into a dead stack frame.
  slot = &canvas;
  try {
    paint();
  } catch (...) {
    slot = nullptr;
    throw;
  }
  slot = nullptr;
}

// F1 over `control`: the help topic of the control or of its nearest parent that has one (beside the control when its
// form has the help border icon), the help contents when none has one.
void AskHelp(TControl& control) {
  std::intptr_t context = 0;
  // Zero stands for "no topic": the walk stops at the first control with a nonzero context, or
  // past the topmost parent.
  for (TControl* c = &control; c != nullptr && context == 0; c = c->Parent()) context = c->HelpContext();
  if (context == 0) {
    Application->HelpCommand(HELP_FINDER, 0);
    return;
  }
  const TCustomForm* form = GetParentForm(&control);
  const bool popup = form != nullptr && form->BorderIcons().Contains(TBorderIcon::biHelp);
  Application->HelpCommand(popup ? HELP_CONTEXTPOPUP : HELP_CONTEXT, context);
}

} // namespace

TShiftState KeyboardShiftState() {
  TShiftState shift;
  if (IsKeyBit(VK_SHIFT)) shift.Include(TShiftStateItem::ssShift);
  if (IsKeyBit(VK_CONTROL)) shift.Include(TShiftStateItem::ssCtrl);
  if (IsKeyBit(VK_MENU)) shift.Include(TShiftStateItem::ssAlt);
  return shift;
}

// Builds the state from the flags a mouse message carries, so buttons and Shift/Ctrl are as they
// were for that message.
TShiftState MouseShiftState(WPARAM keyFlags) {
  TShiftState shift;
  if (keyFlags & MK_SHIFT) shift.Include(TShiftStateItem::ssShift);
  if (keyFlags & MK_CONTROL) shift.Include(TShiftStateItem::ssCtrl);
  if (keyFlags & MK_LBUTTON) shift.Include(TShiftStateItem::ssLeft);
  if (keyFlags & MK_RBUTTON) shift.Include(TShiftStateItem::ssRight);
  if (keyFlags & MK_MBUTTON) shift.Include(TShiftStateItem::ssMiddle);
  // The MK_ flags have no bit for Alt, so it is asked of the keyboard.
  if (IsKeyBit(VK_MENU)) shift.Include(TShiftStateItem::ssAlt);
  return shift;
}

// Gives the character after the last single '&', or 0 when there is none. A doubled "&&" is a
// literal ampersand and a trailing '&' counts for nothing: "&Save && E&xit" first yields 'S',
// skips the pair and ends with 'x'.
char AccelCharOf(const String& caption) {
  char result = 0;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (i + 1 >= caption.size()) break;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    result = caption[i + 1];
  }
  return result;
}

// Folds case for ASCII letters only. The accelerator goes through unsigned char so that a
// character above 127 does not turn negative and can still match a key in 128..255; keys outside
// 1..255 match nothing.
bool IsAccel(int key, const String& caption) {
  const char accel = AccelCharOf(caption);
  auto upper = [](int c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
  return accel != 0 && key > 0 && key < 256 && upper(static_cast<unsigned char>(accel)) == upper(key);
}

// Climbs to the topmost control and returns it only if it is a form; otherwise, and for a null
// argument, the result is null. A form asked about itself returns itself when it has no parent,
// and a form placed in another form yields the outer one.
TCustomForm* GetParentForm(TControl* control) {
  while (control != nullptr && control->Parent() != nullptr) control = control->Parent();
  return dynamic_cast<TCustomForm*>(control);
}

// ---- TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {
  // The lambda calls the virtual WndProc at message time, so overrides in derived classes run
  // although the handler is set here. Perform and MainWndProc both go through WindowProc, which
  // lets a replacement see the messages first.
  WindowProc = [this](TMessage& message) { WndProc(message); };
  font_.OnChange = [this] { FontChanged(); };
}

TControl::~TControl() {
  // The global must not outlive the control, or RouteMouseToChild would follow a dead pointer on
  // the next mouse message.
  if (captureControl == this) captureControl = nullptr;
  if (parent_ != nullptr) parent_->RemoveControl(this);
}

// Moves the control between parents: it leaves the old list first, then joins the new one, where
// InsertControl applies the inherited colour, font and hint settings. A null parent only detaches
// it.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  // A windowed control moving from one parent to another whose window exists (or, a top-level control, can be
  // made) keeps its window: handle, capture, focus and a loop running on it survive the move.
  auto* windowed = dynamic_cast<TWinControl*>(this);
  const bool keepWindow = windowed != nullptr && windowed->HandleAllocated() && parent_ != nullptr &&
                          parent != nullptr && (parent->HandleAllocated() || parent->Parent() == nullptr);
  if (parent_ != nullptr) parent_->RemoveControl(this, keepWindow);
  if (parent != nullptr) {
    // Must come before InsertControl and uses the global function, not this method. Handle() makes
    // the new parent's window if it is a top-level control without one.
    if (keepWindow) ::qv::SetParent(windowed->Handle(), parent->Handle());
    parent->InsertControl(this);
  }
}

void TControl::SetBounds(int left, int top, int width, int height) {
  // Negative sizes are clamped to 0 before the comparison, so repeating a negative size on an
  // already empty control changes nothing.
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  // A control without a window is drawn on its parent's surface, so the parent repaints. The
  // second call after the change covers a repaint that a resize handler may have forced in
  // between.
  if (parent_ != nullptr && visible_) parent_->Invalidate();
  BoundsChanged(left, top, width, height);
  if (parent_ != nullptr && visible_) parent_->Invalidate();
}

// Takes over new bounds, whether set by code or reported by the window, and starts what follows
// from them. The fields are stored first, so that the layout and the OnResize handler already see
// the new values.
void TControl::BoundsChanged(int left, int top, int width, int height) {
  const bool resized = width != width_ || height != height_;
  const bool moved = left != left_ || top != top_;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  // A move made outside the parent's own layout becomes the new reference for anchoring: later
  // shifts count from the parent's client size as it is now. During layout AnchorChildren keeps
  // the reference itself.
  if (parent_ != nullptr && !parent_->aligning_) parent_->anchorBase_[this] = parent_->ClientSize();
  if (resized) {
    if (auto* self = dynamic_cast<TWinControl*>(this)) self->Realign();
    Resize();
  }
  // An aligned control that was moved or resized is put back in line by its parent, and its
  // siblings get the space that is left. During the parent's own layout this request returns at
  // once because of aligning_.
  if ((resized || moved) && align_ != TAlign::alNone) RequestAlign();
}

void TControl::RequestAlign() {
  if (parent_ != nullptr) parent_->Realign();
}

void TControl::SetAlign(TAlign align) {
  if (align == align_) return;
  align_ = align;
  if (align_ == TAlign::alNone) return;
  RequestAlign();
}

void TControl::SetVisible(bool visible) {
  if (visible == visible_) return;
  // Marks the parent directly, since the control's own Invalidate does nothing while visible_ is
  // false. Windowed controls are left out because their window is shown or hidden in answer to
  // CM_VISIBLECHANGED.
  if (parent_ != nullptr && !dynamic_cast<TWinControl*>(this)) parent_->Invalidate();
  visible_ = visible;
  Perform(CM_VISIBLECHANGED, visible ? 1 : 0);
  // Hidden controls take no part in AlignControls, so the siblings' layout depends on this flag.
  RequestAlign();
}

void TControl::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Perform(CM_ENABLEDCHANGED);
}

void TControl::SetText(const String& text) {
  if (text == text_) return;
  text_ = text;
  Perform(CM_TEXTCHANGED);
}

void TControl::SetColor(TColor color) {
  // Setting a colour ends the inheritance even when the colour itself stays the same, hence the
  // position before the comparison.
  parentColor_ = false;
  if (color == color_) return;
  color_ = color;
  Perform(CM_COLORCHANGED);
}

void TControl::SetParentColor(bool value) {
  if (value == parentColor_) return;
  parentColor_ = value;
  // Turning inheritance on takes the parent's colour at once; turning it off keeps the current
  // one.
  if (value && parent_ != nullptr) Perform(CM_PARENTCOLORCHANGED);
}

void TControl::FontChanged() {
  // Runs on a change to the font. A change from outside ends the inheritance, while one copied
  // from the parent, marked by changingFontFromParent_, must not.
  if (!changingFontFromParent_) parentFont_ = false;
  Perform(CM_FONTCHANGED);
}

void TControl::SetParentFont(bool value) {
  if (value == parentFont_) return;
  parentFont_ = value;
  if (value && parent_ != nullptr) Perform(CM_PARENTFONTCHANGED);
}

void TControl::SetShowHint(bool value) {
  parentShowHint_ = false;
  if (value == showHint_) return;
  showHint_ = value;
  Perform(CM_SHOWHINTCHANGED);
}

// Registers with the menu so that Notification can clear popupMenu_ when the menu is destroyed.
// The old registration goes first, which also keeps setting the same menu twice balanced.
void TControl::SetPopupMenu(TPopupMenu* menu) {
  if (popupMenu_ != nullptr) popupMenu_->RemoveFreeNotification(this);
  popupMenu_ = menu;
  if (menu != nullptr) menu->FreeNotification(this);
}

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == popupMenu_) popupMenu_ = nullptr;
}

void TControl::SetCursor(TCursor cursor) {
  if (cursor == cursor_) return;
  cursor_ = cursor;
  Perform(CM_CURSORCHANGED);
}

// Handles the message at once on the caller's stack, without the message queue, and needs no
// window. This is how controls without a window get messages too.
LRESULT TControl::Perform(UINT message, WPARAM wParam, LPARAM lParam) {
  TMessage m{message, wParam, lParam, 0};
  WindowProc(m);
  return m.Result;
}

// Without a window of its own the control marks its rectangle in the parent's window. A hidden
// control, or a parent without a window, leaves nothing to mark.
void TControl::Invalidate() {
  if (parent_ != nullptr && parent_->HandleAllocated() && visible_) {
    const TRect r = BoundsRect();
    InvalidateRect(parent_->Handle(), &r, true);
  }
}

void TControl::Update() {
  if (parent_ != nullptr) parent_->Update();
}

TRect TControl::ClientRect() { return {0, 0, width_, height_}; }

void TControl::SetClientSize(int width, int height) {
  // A window's frame is known once it exists.
  if (auto* windowed = dynamic_cast<TWinControl*>(this)) windowed->HandleNeeded();
  const TRect client = ClientRect();
  // The difference between bounds and client area is the frame and stays constant. With a width of
  // 200 and a client width of 190, asking for 300 gives 200 + 300 - 190 = 310.
  SetBounds(left_, top_, width_ + width - client.Width(), height_ + height - client.Height());
}

// For a control without a window the origin is the parent's client origin plus its own offset. The
// windowed version asks the window system and makes the window if needed.
TPoint TControl::ClientOrigin() {
  if (parent_ == nullptr) return {left_, top_};
  const TPoint origin = parent_->ClientOrigin();
  return {origin.X + left_, origin.Y + top_};
}

// The list runs from bottom to top: PaintControls draws it forwards and ControlAtPos searches it
// backwards, so the last entry is both drawn last and hit first.
void TControl::BringToFront() {
  if (parent_ == nullptr) return;
  auto& list = parent_->controls_;
  std::erase(list, this);
  list.push_back(this);
  Invalidate();
}

void TControl::SendToBack() {
  if (parent_ == nullptr) return;
  auto& list = parent_->controls_;
  std::erase(list, this);
  list.insert(list.begin(), this);
  // The whole parent is repainted, as siblings that were covered must now appear over this
  // control.
  parent_->Invalidate();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::WndProc(TMessage& message) {
  // Automatic drag mode: a left press starts a drag instead of reaching the control.
  if ((message.Msg == WM_LBUTTONDOWN || message.Msg == WM_LBUTTONDBLCLK) && dragMode_ == TDragMode::dmAutomatic &&
      !Dragging() && dynamic_cast<TWinControl*>(this) != nullptr) {
    // The press is consumed here, so in automatic drag mode neither MouseDown nor a click follows
    // from it. While a drag is running the message passes on as usual.
    BeginDrag(true);
    return;
  }
  Dispatch(message);
}

// Turns a button message into MouseDown, MouseUp, Click and DblClick, with the point in this
// control's client coordinates. Press and release are linked by clicking_ and captureControl.
void TControl::HandleMouse(TMessage& message) {
  const TPoint p = LParamToPoint(message.LParam);
  TShiftState shift = MouseShiftState(message.WParam);
  const UINT m = message.Msg;
  // The three messages of a button are consecutive and the buttons follow one another as left,
  // right, middle, so an upper bound is enough to tell them apart.
  const TMouseButton button = (m <= WM_LBUTTONDBLCLK)   ? TMouseButton::mbLeft
                              : (m <= WM_RBUTTONDBLCLK) ? TMouseButton::mbRight
                                                        : TMouseButton::mbMiddle;
  // WM_RBUTTONUP, for example, lies 4 after WM_LBUTTONDOWN, and 4 % 3 = 1 means a release.
  const int kind = static_cast<int>(m - WM_LBUTTONDOWN) % 3;  // 0 down, 1 up, 2 double click
  if (kind == 0 || kind == 2) {
    if (controlStyle_.Contains(TControlStyleItem::csCaptureMouse)) {
      // Without a window of its own the control borrows the parent's for the capture.
      // RouteMouseToChild then uses captureControl to hand the messages back, even when the mouse
      // has left the control.
      captureControl = this;
      auto* windowed = dynamic_cast<TWinControl*>(this);
      HWND window = windowed != nullptr ? windowed->Handle() : (parent_ != nullptr ? parent_->Handle() : nullptr);
      if (window != nullptr) SetCapture(window);
    }
    // Without csDoubleClicks the second press counts as an ordinary one, so fast clicking gives a
    // Click for each release. With it, clicking_ stays unset and the release after a double click
    // raises no further Click.
    if (kind == 2 && controlStyle_.Contains(TControlStyleItem::csDoubleClicks)) {
      shift.Include(TShiftStateItem::ssDouble);
      MouseDown(button, shift, p.X, p.Y);
      if (button == TMouseButton::mbLeft) DblClick();
      return;
    }
    if (button == TMouseButton::mbLeft && controlStyle_.Contains(TControlStyleItem::csClickEvents)) clicking_ = true;
    MouseDown(button, shift, p.X, p.Y);
    return;
  }
  // The flag is cleared before any handler runs, so one press can lead to one click at most.
  const bool wasClicking = std::exchange(clicking_, false);
  if (captureControl == this) {
    captureControl = nullptr;
    ReleaseCapture();
  }
  // A click needs the press and the release on the same control: letting go outside the client
  // area cancels it. Click comes before MouseUp.
  if (button == TMouseButton::mbLeft && wasClicking && ClientRect().Contains(p.X, p.Y)) Click();
  MouseUp(button, shift, p.X, p.Y);
  if (m != WM_RBUTTONUP) return;
  // The right button's release asks for the context menu, at the release point (screen), from the window that got
  // it (a graphic control's parent finds the control again under the point).
  auto* windowed = dynamic_cast<TWinControl*>(this);
  TWinControl* owner = windowed != nullptr ? windowed : parent_;
  if (owner != nullptr && owner->HandleAllocated()) {
    SendMessage(owner->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(owner->Handle()),
                PointToLParam(ClientToScreen(p)));
  }
}

// Returns false for a component that is not an action or does not accept this control as its
// target, so the caller can go on to another candidate.
bool TControl::ExecuteAction(TComponent* action) {
  auto* basic = dynamic_cast<TBasicAction*>(action);
  if (basic == nullptr || !basic->HandlesTarget(this)) return false;
  basic->ExecuteTarget(this);
  return true;
}

bool TControl::UpdateAction(TComponent* action) {
  auto* basic = dynamic_cast<TBasicAction*>(action);
  if (basic == nullptr || !basic->HandlesTarget(this)) return false;
  basic->UpdateTarget(this);
  return true;
}

// The result tells the caller whether a menu was shown; false lets the request go on to the
// parent.
bool TControl::ContextMenu(TPoint screenPoint) {
  if (popupMenu_ == nullptr || !popupMenu_->AutoPopup()) return false;
  // From the keyboard (-1, -1) the menu comes at the control's centre.
  if (screenPoint.X == -1 && screenPoint.Y == -1) screenPoint = ClientToScreen({Width() / 2, Height() / 2});
  // Set before Popup so that the menu's handlers can find out which control it was opened for.
  popupMenu_->SetPopupComponent(this);
  popupMenu_->Popup(screenPoint.X, screenPoint.Y);
  return true;
}

void TControl::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_CONTEXTMENU:
      message.Result = ContextMenu(LParamToPoint(message.LParam)) ? 1 : 0;
      return;
    case WM_MOUSEMOVE:
      MouseMove(MouseShiftState(message.WParam), GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam));
      return;
    case CM_MOUSELEAVE:
      if (OnMouseLeave) OnMouseLeave(this);
      return;
    case CM_ENABLEDCHANGED:
    case CM_COLORCHANGED:
    case CM_FONTCHANGED:
    case CM_TEXTCHANGED:
    case CM_SYSCOLORCHANGE: Invalidate(); return;
    case CM_PARENTCOLORCHANGED:
      if (parentColor_ && parent_ != nullptr) {
        SetColor(parent_->Color());
        // SetColor has just cleared the flag as for an explicit colour, so it is set again to keep
        // the control following its parent. CM_PARENTSHOWHINTCHANGED does the same for its own
        // flag.
        parentColor_ = true;
      }
      return;
    case CM_PARENTFONTCHANGED:
      if (parentFont_ && parent_ != nullptr) {
        // Tells FontChanged that this assignment is inherited; otherwise the control would stop
        // following its parent's font after the first change.
        changingFontFromParent_ = true;
        font_.Assign(parent_->Font());
        changingFontFromParent_ = false;
      }
      return;
    case CM_PARENTSHOWHINTCHANGED:
      if (parentShowHint_ && parent_ != nullptr) {
        SetShowHint(parent_->ShowHint());
        parentShowHint_ = true;
      }
      return;
    case CM_CANCELMODE:
      if (captureControl == this) {
        captureControl = nullptr;
        ReleaseCapture();
      }
      // With the flag cleared, a release that arrives after the cancel raises no Click.
      clicking_ = false;
      return;
    default:
      if (IsMouseButtonMessage(message.Msg)) {
        HandleMouse(message);
        return;
      }
      DefaultHandler(message);
  }
}

// End of the chain for a control without a window: there is no window procedure to ask, so the
// message counts as not handled.
void TControl::DefaultHandler(TMessage& message) { message.Result = 0; }

// ---- TGraphicControl

void TGraphicControl::PaintOn(HDC dc) { PaintWithCanvas(*this, dc, canvas_, [this] { Paint(); }); }

// ---- TWinControl

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {
  controlStyle_.Include(TControlStyleItem::csAcceptsControls);
}

TWinControl::~TWinControl() {
  // Leave the parent while this is still a windowed control, so that it drops it from its tab order too.
  if (Parent() != nullptr) Parent()->RemoveControl(this);
  // Children are detached, not deleted. Their parent pointers must be cleared, or their own
  // destructors would call RemoveControl on a dead parent.
  for (TControl* control : controls_) control->parent_ = nullptr;
  controls_.clear();
  tabList_.clear();
  if (captureControl == this) captureControl = nullptr;
  DestroyHandle();
}

// Climbs from the window under the point to the first one that belongs to a control. A windowless
// child at that place is returned in preference to its parent; otherwise the control of the window
// itself is.
TControl* FindDragTarget(TPoint screenPoint, bool allowDisabled) {
  for (HWND window = WindowFromPoint(screenPoint); window != nullptr; window = GetParent(window)) {
    TWinControl* control = TWinControl::FindControl(window);
    if (control == nullptr) continue;
    TControl* child = control->ControlAtPos(control->ScreenToClient(screenPoint), allowDisabled);
    return child != nullptr && dynamic_cast<TWinControl*>(child) == nullptr ? child : control;
  }
  return nullptr;
}

TWinControl* TWinControl::FindControl(HWND window) {
  auto& map = ControlsByWindow();
  auto it = map.find(window);
  return it == map.end() ? nullptr : it->second;
}

// Makes the window on first use. Asking again while it is being made, before the first message has
// brought the handle, would recurse and throws instead.
HWND TWinControl::Handle() {
  if (handle_ == nullptr) {
    if (creating_) throw EInvalidOperation("Control '" + Name() + "' is making its window");
    if (parent_ != nullptr) parent_->HandleNeeded();
    // Tested again because the parent's CreateWnd also makes the windows of its children, and so
    // perhaps this one.
    if (handle_ == nullptr) CreateWnd();
  }
  return handle_;
}

void TWinControl::CreateParams(TCreateParams& params) {
  params.caption = Text();
  params.x = Left();
  params.y = Top();
  params.width = Width();
  params.height = Height();
  params.winClassName = ClassName();
  params.classStyle = CS_DBLCLKS;
  if (Parent() != nullptr) {
    params.style = WS_CHILD | WS_CLIPSIBLINGS;
    params.wndParent = Parent()->Handle();
  }
  params.style |= WS_CLIPCHILDREN;
  // Only a child starts visible here. A control without a parent gets no WS_VISIBLE from this
  // method and has to be shown separately.
  if (Visible() && (Parent() != nullptr)) params.style |= WS_VISIBLE;
  if (!Enabled()) params.style |= WS_DISABLED;
  if (tabStop_) params.style |= WS_TABSTOP;
}

// Makes the window from CreateParams, then those of the windowed children, and finally lays the
// children out. The order matters: children ask for this handle in their own CreateParams, and the
// layout needs the real client size.
void TWinControl::CreateWnd() {
  TCreateParams params;
  CreateParams(params);
  defaultProc_ = params.classProc ? params.classProc : WNDPROC(DefWindowProc);
  WindowParams window;
  window.className = params.winClassName;
  window.caption = params.caption;
  // The same field has two meanings: with WS_CHILD it is the parent, otherwise the owner, unless
  // it is the desktop.
  if (params.style & WS_CHILD) window.parent = params.wndParent;
  else if (params.wndParent != GetDesktopWindow()) window.owner = params.wndParent;
  window.style = params.style;
  window.exStyle = params.exStyle;
  window.classStyle = params.classStyle;
  window.bounds = {params.x, params.y, params.x + params.width, params.y + params.height};
  window.background = clNone;
  window.proc = [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
    // The window is the control's from its first message on.
    if (creating_ && handle_ == nullptr) {
      handle_ = hwnd;
      ControlsByWindow()[hwnd] = this;
    }
    return MainWndProc(message, wParam, lParam);
  };
  // Lets the procedure above adopt the handle from messages sent before CreateWindow returns. It
  // must be reset on failure too, or Handle() would refuse every later attempt.
  creating_ = true;
  HWND made = nullptr;
  try {
    made = CreateWindow(std::move(window));
  } catch (...) {
    creating_ = false;
    throw;
  }
  creating_ = false;
  if (made == nullptr) {
    // The handle may already have been adopted from an early message, so the map entry and the
    // field are taken back.
    WindowDestroyed();
    throw EInvalidOperation("Cannot make a window for " + ClassName());
  }
  handle_ = made;
  ControlsByWindow()[made] = this;
  // The window system may have limited the size.
  UpdateBoundsFromWindow();
  for (TControl* control : controls_) {
    if (auto* child = dynamic_cast<TWinControl*>(control); child != nullptr && !child->HandleAllocated()) {
      child->CreateWnd();
    }
  }
  // Children keep their z-order: the first in the list is at the bottom.
  for (TControl* control : controls_) {
    if (auto* child = dynamic_cast<TWinControl*>(control)) {
      SetWindowPos(child->handle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  Realign();
}

void TWinControl::DestroyWnd() {
  // Kept in a local because WindowDestroyed clears handle_ before the window itself is destroyed.
  HWND window = handle_;
  // Messages of the window's last moments go to the procedure the control replaced.
  SetWindowProc(window, defaultProc_);
  // Done by hand: once the procedure has been replaced, this control no longer hears its own
  // WM_NCDESTROY.
  WindowDestroyed();
  // The children's windows go with it; each child hears WM_NCDESTROY and forgets its handle.
  DestroyWindow(window);
}

void TWinControl::DestroyHandle() {
  if (handle_ != nullptr) DestroyWnd();
}

// Forgets the handle without touching the window. It may run more than once, as a null handle is
// simply skipped.
void TWinControl::WindowDestroyed() {
  if (handle_ != nullptr) ControlsByWindow().erase(handle_);
  handle_ = nullptr;
}

// Destroys and remakes the window, for settings that take effect only at creation. A control that
// has no window yet needs nothing, since its first window will use the current settings.
void TWinControl::RecreateWnd() {
  if (handle_ == nullptr) return;
  TWinControl* focused = FindControl(GetFocus());
  // Destroying the window also takes the children's windows and the focus with it. The focus is
  // remembered only when it was on this control or inside it.
  if (focused != nullptr && !ContainsControl(focused)) focused = nullptr;
  DestroyHandle();
  HandleNeeded();
  if (focused != nullptr && focused->CanFocus()) focused->SetFocus();
}

LRESULT TWinControl::MainWndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  TMessage m{message, wParam, lParam, 0};
  // Exceptions stop here and go to HandleException instead of unwinding through the window system
  // that called. The result then is what the handlers had set so far, 0 by default.
  try {
    WindowProc(m);
  } catch (...) {
    HandleException(std::current_exception());
  }
  return m.Result;
}

void TWinControl::DefaultHandler(TMessage& message) {
  if (handle_ == nullptr) {
    message.Result = 0;
    return;
  }
  message.Result = defaultProc_(handle_, message.Msg, message.WParam, message.LParam);
}

// Copies the window's real position into the control's fields, in the parent's client coordinates.
// Nothing happens when the numbers agree, which is what ends the loop between SetBounds and
// WM_WINDOWPOSCHANGED.
void TWinControl::UpdateBoundsFromWindow() {
  TRect r;
  if (!GetWindowRect(handle_, r)) return;
  if (parent_ != nullptr) r = MapWindowRect(nullptr, parent_->Handle(), r);
  if (r.Left != Left() || r.Top != Top() || r.Width() != Width() || r.Height() != Height()) {
    BoundsChanged(r.Left, r.Top, r.Width(), r.Height());
  }
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == Left() && top == Top() && width == Width() && height == Height()) return;
  // With a window, the window system decides: the fields follow from what the window really got,
  // not from the numbers asked for. Without one, the numbers are stored as they are and used later
  // by CreateParams.
  if (handle_ != nullptr) {
    SetWindowPos(handle_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // A window already at these numbers sends nothing; the control's copy follows either way.
    UpdateBoundsFromWindow();
  } else {
    BoundsChanged(left, top, width, height);
  }
}

TRect TWinControl::ClientRect() {
  TRect r{0, 0, Width(), Height()};
  if (handle_ != nullptr) GetClientRect(handle_, r);
  return r;
}

TPoint TWinControl::ClientOrigin() {
  TPoint p{0, 0};
  ::qv::ClientToScreen(Handle(), p);
  return p;
}

void TWinControl::Invalidate() {
  if (handle_ != nullptr) InvalidateRect(handle_, nullptr, true);
}

void TWinControl::Update() {
  if (handle_ != nullptr) UpdateWindow(handle_);
}

void TWinControl::BringToFront() {
  TControl::BringToFront();
  if (handle_ != nullptr) SetWindowPos(handle_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void TWinControl::SendToBack() {
  TControl::SendToBack();
  if (handle_ != nullptr) SetWindowPos(handle_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Adds the control at the top of the z-order and the end of the tab order. The lists and parent_
// are set before the messages go out, because their handlers read the parent's values.
void TWinControl::InsertControl(TControl* control) {
  if (!ControlStyle().Contains(TControlStyleItem::csAcceptsControls) && dynamic_cast<TCustomForm*>(this) == nullptr) {
    throw EInvalidOperation("Control '" + control->Name() + "' cannot have '" + Name() + "' as its parent");
  }
  controls_.push_back(control);
  control->parent_ = this;
  // The reference size for the anchors is taken on joining, so only later changes of the client
  // size move the control.
  anchorBase_[control] = ClientSize();
  auto* windowed = dynamic_cast<TWinControl*>(control);
  if (windowed != nullptr) tabList_.push_back(windowed);
  if (control->ParentColor()) control->Perform(CM_PARENTCOLORCHANGED);
  if (control->ParentFont()) control->Perform(CM_PARENTFONTCHANGED);
  if (control->ParentShowHint()) control->Perform(CM_PARENTSHOWHINTCHANGED);
  // If this window already exists, the child gets its own now; otherwise CreateWnd makes it along
  // with the parent's.
  if (windowed != nullptr && handle_ != nullptr) windowed->HandleNeeded();
  if (control->Align() != TAlign::alNone) Realign();
  control->Invalidate();
  Perform(CM_CONTROLCHANGE, reinterpret_cast<WPARAM>(control), 1);
}

// Undoes InsertControl. The messages, the repaint and ControlLeaving come first, while the control
// still has its parent and its place; parent_ is cleared after the window has gone. With
// keepWindow the window stays for the next parent.
void TWinControl::RemoveControl(TControl* control, bool keepWindow) {
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(control), 0);
  control->Invalidate();
  if (TCustomForm* form = GetParentForm(this)) form->ControlLeaving(control);
  std::erase(controls_, control);
  anchorBase_.erase(control);
  if (auto* windowed = dynamic_cast<TWinControl*>(control)) {
    std::erase(tabList_, windowed);
    if (!keepWindow) windowed->DestroyHandle();
  }
  control->parent_ = nullptr;
  if (control->Align() != TAlign::alNone) Realign();
}

// A control contains itself; null is contained in nothing.
bool TWinControl::ContainsControl(const TControl* control) const {
  while (control != nullptr && control != this) control = control->Parent();
  return control == this;
}

// Returns the topmost direct child at a client point and does not look into grandchildren. Hidden
// children, and disabled ones unless allowed, are passed over, so a sibling below them may be
// found.
TControl* TWinControl::ControlAtPos(TPoint point, bool allowDisabled) {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    TControl* control = *it;
    if (control->Visible() && (control->Enabled() || allowDisabled) && control->BoundsRect().Contains(point.X, point.Y)) {
      return control;
    }
  }
  return nullptr;
}

void TWinControl::SetTabStop(bool value) {
  if (value == tabStop_) return;
  tabStop_ = value;
  if (handle_ != nullptr) {
    const LONG_PTR style = GetWindowLongPtr(handle_, GWL_STYLE);
    // Changes only the one bit of the live window's style; the other style bits keep their values.
    SetWindowLongPtr(handle_, GWL_STYLE, value ? (style | WS_TABSTOP) : (style & ~LONG_PTR{WS_TABSTOP}));
  }
  Perform(CM_TABSTOPCHANGED);
}

// Appends depth first: each windowed child is followed by its own descendants before the next
// sibling comes.
void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) {
  for (TWinControl* control : tabList_) {
    list.push_back(control);
    control->GetTabOrderList(list);
  }
}

// Searches the flattened tab order in a circle, starting next to current, and tries current itself
// last. It returns null when nothing qualifies.
TWinControl* TWinControl::FindNextControl(TWinControl* current, bool forward, bool checkTabStop, bool checkParent) {
  std::vector<TWinControl*> list;
  GetTabOrderList(list);
  if (list.empty()) return nullptr;
  const int count = static_cast<int>(list.size());
  int start = static_cast<int>(std::find(list.begin(), list.end(), current) - list.begin());
  // An unknown or null current starts just outside the list: with three entries, forward starts at
  // 2 so that (2 + 1) % 3 = 0 is tried first, and backward starts at 0 so that entry 2 is.
  if (start == count) start = forward ? count - 1 : 0;
  int i = start;
  for (int step = 0; step < count; ++step) {
    i = forward ? (i + 1) % count : (i + count - 1) % count;
    TWinControl* candidate = list[static_cast<std::size_t>(i)];
    if ((!checkTabStop || candidate->TabStop()) && (!checkParent || candidate->Parent() == this) &&
        candidate->CanFocus()) {
      return candidate;
    }
  }
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool forward, bool checkTabStop) {
  // With tab stops ignored, the search is limited to direct children of this control, as for arrow
  // keys inside a group.
  if (TWinControl* next = FindNextControl(current, forward, checkTabStop, !checkTabStop)) next->SetFocus();
}

bool TWinControl::CanFocus() {
  TCustomForm* form = GetParentForm(this);
  // Outside a form only the control's own flags count; inside one, every parent up to and
  // including the form must be visible and enabled.
  if (form == nullptr) return Visible() && Enabled();
  for (TControl* control = this; control != nullptr; control = control->Parent()) {
    if (!control->Visible() || !control->Enabled()) return false;
  }
  return true;
}

// Inside a form the request goes through the form. Only the form itself, or a control without one,
// sets the window focus directly and throws when that is not possible.
void TWinControl::SetFocus() {
  TCustomForm* form = GetParentForm(this);
  if (form != nullptr && form != this) {
    form->FocusControl(this);
    return;
  }
  if (!CanFocus()) throw EInvalidOperation("Cannot focus a disabled or invisible window");
  ::qv::SetFocus(Handle());
}

bool TWinControl::Focused() const { return handle_ != nullptr && GetFocus() == handle_; }

// A control without a parent asks its window, while a child relies on its own flag and those of
// its parents, so it may count as showing before its window exists.
bool TWinControl::Showing() const {
  if (Parent() == nullptr) return handle_ != nullptr && IsWindowVisible(handle_);
  return Visible() && Parent()->Showing();
}

// Offers the message to the children until one gives a nonzero result. It walks a copy because a
// handler may change the list, and skips children that have left since.
void TWinControl::Broadcast(TMessage& message) {
  const std::vector<TControl*> controls = controls_;
  for (TControl* control : controls) {
    if (std::find(controls_.begin(), controls_.end(), control) == controls_.end()) continue;
    control->WindowProc(message);
    if (message.Result != 0) return;
  }
}

// Unlike Broadcast, this does not stop at a nonzero result: the message is news for all children,
// not a question.
void TWinControl::NotifyControls(UINT message) {
  TMessage m{message, 0, 0, 0};
  const std::vector<TControl*> controls = controls_;
  for (TControl* control : controls) control->WindowProc(m);
}

// Places the children anew: first the anchored ones for the change in size, then the aligned ones
// in the adjusted client area. aligning_ stops the recursion when a child's new bounds ask for
// layout again, and is reset on an exception too.
void TWinControl::Realign() {
  if (alignDisabled_ > 0 || aligning_) return;
  aligning_ = true;
  try {
    TRect client = ClientRect();
    AnchorChildren({client.Width(), client.Height()});
    AdjustClientRect(client);
    AlignControls(nullptr, client);
  } catch (...) {
    aligning_ = false;
    throw;
  }
  aligning_ = false;
}

// Shifts or stretches the unaligned children by the change in client size since their reference
// was taken. When the width grows from 200 to 240, dx is 40: left and right anchors widen by 40,
// right alone moves by 40, neither moves by 20, and left alone changes nothing.
void TWinControl::AnchorChildren(TSize newClient) {
  for (TControl* control : controls_) {
    if (control->Align() != TAlign::alNone) continue;
    auto base = anchorBase_.find(control);
    if (base == anchorBase_.end()) continue;
    const TSize old = base->second;
    // The reference moves on before SetBounds, so the same change is not applied a second time.
    base->second = newClient;
    const TAnchors a = control->Anchors();
    const int dx = newClient.cx - old.cx;
    const int dy = newClient.cy - old.cy;
    if (dx == 0 && dy == 0) continue;
    int left = control->Left(), top = control->Top(), width = control->Width(), height = control->Height();
    const bool l = a.Contains(TAnchorKind::akLeft), r = a.Contains(TAnchorKind::akRight);
    const bool t = a.Contains(TAnchorKind::akTop), b = a.Contains(TAnchorKind::akBottom);
    if (l && r) width += dx;
    else if (r) left += dx;
    else if (!l) left += dx / 2;
    if (t && b) height += dy;
    else if (b) top += dy;
    else if (!t) top += dy / 2;
    control->SetBounds(left, top, width, height);
  }
}

// Each placed control cuts its strip off rect, and the next gets the rest. In a 200 x 100 area, a
// top control of height 20 leaves 200 x 80, a left one of width 50 then takes 50 x 80, and
// alClient gets 150 x 80.
void TWinControl::AlignControls(TControl* /*control*/, TRect& rect) {
  auto placeAll = [&](TAlign align) {
    std::vector<TControl*> list;
    for (TControl* c : controls_) {
      if (c->Align() == align && c->Visible()) list.push_back(c);
    }
    // Controls on the same side keep their visual order: the one nearest the edge is placed first.
    // Equal positions keep their order in the list because the sort is stable.
    std::stable_sort(list.begin(), list.end(), [align](TControl* a, TControl* b) {
      switch (align) {
        case TAlign::alTop: return a->Top() < b->Top();
        case TAlign::alBottom: return a->Top() + a->Height() > b->Top() + b->Height();
        case TAlign::alLeft: return a->Left() < b->Left();
        case TAlign::alRight: return a->Left() + a->Width() > b->Left() + b->Width();
        default: return false;
      }
    });
    for (TControl* c : list) {
      const int w = c->Width(), h = c->Height();
      switch (align) {
        case TAlign::alTop:
          c->SetBounds(rect.Left, rect.Top, rect.Width(), h);
          rect.Top += h;
          break;
        case TAlign::alBottom:
          c->SetBounds(rect.Left, rect.Bottom - h, rect.Width(), h);
          rect.Bottom -= h;
          break;
        case TAlign::alLeft:
          c->SetBounds(rect.Left, rect.Top, w, rect.Height());
          rect.Left += w;
          break;
        case TAlign::alRight:
          c->SetBounds(rect.Right - w, rect.Top, w, rect.Height());
          rect.Right -= w;
          break;
        case TAlign::alClient: c->SetBounds(rect.Left, rect.Top, rect.Width(), rect.Height()); break;
        case TAlign::alNone: break;
      }
    }
  };
  // The order decides who gets the corners: top and bottom take the full width, left and right
  // only the height between them, and alClient the remainder.
  for (TAlign align : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    placeAll(align);
  }
}

// Draws the windowless children from bottom to top, each clipped to its bounds. Windowed children
// are passed over, as they paint through their own WM_PAINT.
void TWinControl::PaintControls(HDC dc) {
  for (TControl* control : controls_) {
    auto* graphic = dynamic_cast<TGraphicControl*>(control);
    if (graphic == nullptr || !graphic->Visible()) continue;
    const TRect r = graphic->BoundsRect();
    if (!dc->RectVisible(r)) continue;
    const int saved = dc->SaveDC();
    dc->IntersectClipRect(r.Left, r.Top, r.Right, r.Bottom);
    // Makes the child's top left corner its (0, 0): with Left at 30, a point the child draws at x
    // = 0 lands at 30 in the parent. RestoreDC undoes this and the clipping for the next child.
    dc->OffsetWindowOrgEx(-r.Left, -r.Top);
    try {
      graphic->PaintOn(dc);
    } catch (...) {
      dc->RestoreDC(saved);
      throw;
    }
    dc->RestoreDC(saved);
  }
}

// The control paints itself first and its windowless children over that. EndPaint must follow a
// successful BeginPaint, even when painting throws.
void TWinControl::PaintHandler() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(handle_, paint);
  if (dc == nullptr) return;
  try {
    PaintWindow(dc);
    PaintControls(dc);
  } catch (...) {
    EndPaint(handle_, paint);
    throw;
  }
  EndPaint(handle_, paint);
}

// Hands mouse messages to a windowless child: the one holding the capture if it belongs here,
// otherwise the enabled one under the point. A false result means this control handles the message
// itself.
bool TWinControl::RouteMouseToChild(TMessage& message) {
  if (message.Msg != WM_MOUSEMOVE && !IsMouseButtonMessage(message.Msg)) return false;
  TControl* target = nullptr;
  if (captureControl != nullptr && captureControl->Parent() == this &&
      dynamic_cast<TWinControl*>(captureControl) == nullptr) {
    target = captureControl;
  } else {
    TControl* hit = ControlAtPos(LParamToPoint(message.LParam), false);
    if (hit != nullptr && dynamic_cast<TWinControl*>(hit) == nullptr) target = hit;
  }
  if (target == nullptr) return false;
  const TPoint p = LParamToPoint(message.LParam);
  // The point becomes relative to the child: (50, 40) over a child at (30, 25) arrives as (20,
  // 15). Under capture it may be negative or lie beyond the child's size.
  message.Result = target->Perform(message.Msg, message.WParam, MAKELPARAM(p.X - target->Left(), p.Y - target->Top()));
  return true;
}

void TWinControl::WndProc(TMessage& message) {
  // Comes before the base class, so a press on a windowless child does not start the parent's
  // automatic drag.
  if (RouteMouseToChild(message)) return;
  TControl::WndProc(message);
}

// Gives a form with KeyPreview the key before the control. A handler eats the key by setting it to
// 0, and true then stops further handling. The form is left out when it is the control itself, or
// its handler would run twice.
bool TWinControl::FireKeyDown(int& key, TShiftState shift) {
  TCustomForm* form = GetParentForm(this);
  if (form != nullptr && form != this && form->KeyPreview()) {
    form->KeyDown(key, shift);
    if (key == 0) return true;
  }
  KeyDown(key, shift);
  return key == 0;
}

bool TWinControl::FireKeyPress(char& key) {
  TCustomForm* form = GetParentForm(this);
  if (form != nullptr && form != this && form->KeyPreview()) {
    form->KeyPress(key);
    if (key == 0) return true;
  }
  KeyPress(key);
  return key == 0;
}

bool TWinControl::FireKeyUp(int& key, TShiftState shift) {
  TCustomForm* form = GetParentForm(this);
  if (form != nullptr && form != this && form->KeyPreview()) {
    form->KeyUp(key, shift);
    if (key == 0) return true;
  }
  KeyUp(key, shift);
  return key == 0;
}

void TWinControl::KeyDown(int& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyPress(char& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::KeyUp(int& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

// Offers a key to the shortcuts, then to the form as a dialog key and at last to the application,
// before the control sees it as ordinary input. True means somebody took it.
bool TWinControl::DoKeyDownPipeline(TMessage& message) {
  const int key = static_cast<int>(message.WParam);
  // Takes the CN_ offset off again, so the shortcut code sees the original key message.
  TMessage keyMessage{message.Msg - CN_BASE, message.WParam, message.LParam, 0};
  // Shortcuts: the popup menus of this control and its parents, then the form's.
  for (TControl* control = this; control != nullptr; control = control->Parent()) {
    if (control->PopupMenu() != nullptr && control->PopupMenu()->IsShortCut(keyMessage)) return true;
  }
  TCustomForm* form = GetParentForm(this);
  if (form != nullptr && form->IsShortCut(keyMessage)) return true;
  // Dialog keys, unless the control wants them itself.
  LRESULT mask = 0;
  switch (key) {
    case VK_TAB: mask = DLGC_WANTTAB; break;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN: mask = DLGC_WANTARROWS; break;
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_CANCEL: mask = DLGC_WANTALLKEYS; break;
    default: break;
  }
  // The form gets the key only when the control claims it neither through CM_WANTSPECIALKEY nor
  // through its WM_GETDLGCODE bits. A control that answers DLGC_WANTTAB, for example, keeps Tab
  // for itself.
  if (mask != 0 && form != nullptr && Perform(CM_WANTSPECIALKEY, message.WParam, message.LParam) == 0 &&
      (Perform(WM_GETDLGCODE) & mask) == 0 && form->Perform(CM_DIALOGKEY, message.WParam, message.LParam) != 0) {
    return true;
  }
  // A held Alt goes to the form as a dialog key too (a menu bar shows its underlines), whatever the control wants.
  if (key == VK_MENU && form != nullptr && form->Perform(CM_DIALOGKEY, message.WParam, message.LParam) != 0) {
    return true;
  }
  return Application != nullptr && SendMessage(Application->Handle(), CM_APPKEYDOWN, message.WParam, message.LParam) != 0;
}

void TWinControl::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_CONTEXTMENU: {
      const TPoint at = LParamToPoint(message.LParam);
      // The keyboard's request (-1, -1) has no position, so no child is looked up for it.
      if (at.X != -1 || at.Y != -1) {
        TControl* child = ControlAtPos(ScreenToClient(at), false);
        if (child != nullptr && dynamic_cast<TWinControl*>(child) == nullptr &&
            child->Perform(WM_CONTEXTMENU, message.WParam, message.LParam) != 0) {
          message.Result = 1;
          return;
        }
      }
      if (ContextMenu(at)) {
        message.Result = 1;
        return;
      }
      // Up to the parent window.
      DefaultHandler(message);
      return;
    }
    case WM_PAINT:
      // A WM_PAINT that carries a DC paints into it, as WM_PRINTCLIENT does (off-screen painting).
      if (message.WParam == 0) {
        PaintHandler();
        return;
      }
      [[fallthrough]];
    case WM_PRINTCLIENT: {
      HDC dc = reinterpret_cast<HDC>(message.WParam);
      // The DC belongs to the caller, so its state is put back after painting.
      const int saved = dc->SaveDC();
      PaintWindow(dc);
      PaintControls(dc);
      dc->RestoreDC(saved);
      return;
    }
    case WM_ERASEBKGND: {
      // An opaque control's paint covers its whole client area: filling it first would only be painted over.
      if (controlStyle_.Contains(TControlStyleItem::csOpaque)) {
        message.Result = 1;
        return;
      }
      TCanvas canvas(*reinterpret_cast<HDC>(message.WParam));
      canvas.Brush().SetColor(Color());
      canvas.FillRect(ClientRect());
      message.Result = 1;
      return;
    }
    case WM_WINDOWPOSCHANGED:
      // The default handling comes first; the handle is tested afterwards because the window may
      // be gone by then.
      DefaultHandler(message);
      if (handle_ != nullptr) UpdateBoundsFromWindow();
      return;
    case WM_SETFOCUS: {
      DefaultHandler(message);
      TCustomForm* form = GetParentForm(this);
      if (form != nullptr && form != this) form->SetFocusedControl(this);
      return;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      int key = static_cast<int>(message.WParam);
      const bool eaten = FireKeyDown(key, KeyboardShiftState());
      // A handler may replace the key as well as eat it, and the default handling must see the
      // replacement.
      message.WParam = static_cast<WPARAM>(key);
      if (eaten) return;
      // F1 that the control's own handlers left asks for help, as the window's default handling would.
      if (key == VK_F1 && message.Msg == WM_KEYDOWN && Application != nullptr && KeyboardShiftState().Empty()) {
        AskHelp(*this);
        return;
      }
      DefaultHandler(message);
      return;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      int key = static_cast<int>(message.WParam);
      const bool eaten = FireKeyUp(key, KeyboardShiftState());
      message.WParam = static_cast<WPARAM>(key);
      if (!eaten) DefaultHandler(message);
      return;
    }
    case WM_CHAR: {
      // The handlers may change the character or eat it (0); the message carries what is left.
      char key = static_cast<char>(message.WParam);
      const bool eaten = FireKeyPress(key);
      // The cast avoids sign extension: a char above 127 could be negative and would become a huge
      // WParam.
      message.WParam = static_cast<unsigned char>(key);
      if (!eaten) DefaultHandler(message);
      return;
    }
    case WM_MOUSEMOVE: {
      // A leave request is used up once it has been reported, so it is renewed on each move.
      TRACKMOUSEEVENT track{TME_LEAVE, handle_, 0};
      TrackMouseEvent(track);
      TControl::Dispatch(message);
      return;
    }
    case WM_MOUSELEAVE: Perform(CM_MOUSELEAVE); return;
    case WM_SETCURSOR: {
      // A graphic child under the mouse shows its own cursor.
      TCursor own = Cursor();
      TControl* child = ControlAtPos(ScreenToClient(GetCursorPos()), false);
      if (child != nullptr && dynamic_cast<TWinControl*>(child) == nullptr && child->Cursor() != crDefault)
        own = child->Cursor();
      // A cursor set for the whole screen wins over the control's and the child's. If crDefault
      // remains, or the mouse is outside the client area, the default handling chooses.
      const TCursor cursor = Screen != nullptr && Screen->Cursor() != crDefault ? Screen->Cursor() : own;
      if (cursor != crDefault && LOWORD(static_cast<std::uintptr_t>(message.LParam)) == HTCLIENT) {
        ::qv::SetCursor(Screen != nullptr ? Screen->Cursors(cursor) : LoadCursor(IDC_ARROW));
        message.Result = 1;
        return;
      }
      DefaultHandler(message);
      return;
    }
    // By default a control claims no special keys, so Tab, arrows, Enter and Escape go to the
    // form; one that needs them answers with DLGC_ bits.
    case WM_GETDLGCODE: message.Result = 0; return;
    case CN_KEYDOWN:
    case CN_SYSKEYDOWN: message.Result = DoKeyDownPipeline(message) ? 1 : 0; return;
    case CN_CHAR: {
      TCustomForm* form = GetParentForm(this);
      message.Result = (form != nullptr && (Perform(WM_GETDLGCODE) & DLGC_WANTCHARS) == 0 &&
                        form->Perform(CM_DIALOGCHAR, message.WParam, message.LParam) != 0)
                           ? 1
                           : 0;
      return;
    }
    case CN_SYSCHAR: {
      TCustomForm* form = GetParentForm(this);
      // Alt+Space is left alone, so that the window's system menu still opens.
      message.Result = (form != nullptr && message.WParam != ' ')
                           ? form->Perform(CM_DIALOGCHAR, message.WParam, message.LParam)
                           : 0;
      return;
    }
    case CM_DIALOGKEY:
    // Goes from child to child and through windowed children further down, until one reports that
    // it has used the key.
    case CM_DIALOGCHAR: Broadcast(message); return;
    case CM_ENTER: DoEnter(); return;
    case CM_EXIT: DoExit(); return;
    case CM_COLORCHANGED:
      Invalidate();
      // Children that follow their parent take the new colour, and their own CM_COLORCHANGED
      // carries it to the next level; for the others it ends there.
      NotifyControls(CM_PARENTCOLORCHANGED);
      return;
    case CM_FONTCHANGED:
      Invalidate();
      NotifyControls(CM_PARENTFONTCHANGED);
      return;
    case CM_SHOWHINTCHANGED: NotifyControls(CM_PARENTSHOWHINTCHANGED); return;
    case WM_SETTINGCHANGE:
      Perform(CM_WININICHANGE, message.WParam, message.LParam);
      DefaultHandler(message);
      return;
    case CM_WININICHANGE: {
      const std::vector<TControl*> controls = controls_;
      for (TControl* control : controls) control->Perform(CM_WININICHANGE, message.WParam, message.LParam);
      return;
    }
    case WM_SYSCOLORCHANGE:
    case CM_SYSCOLORCHANGE:
      Invalidate();
      NotifyControls(CM_SYSCOLORCHANGE);
      // Only the system's own message has a default handling; the CM_ form is what this control
      // passes down the tree.
      if (message.Msg == WM_SYSCOLORCHANGE) DefaultHandler(message);
      return;
    case CM_ENABLEDCHANGED:
      if (handle_ != nullptr) EnableWindow(handle_, Enabled());
      Invalidate();
      // The children of a disabled control are disabled with it (their own setting stays): they repaint.
      NotifyControls(CM_ENABLEDCHANGED);
      return;
    case CM_VISIBLECHANGED:
      if (handle_ != nullptr && Parent() != nullptr) ShowWindow(handle_, Visible() ? SW_SHOWNA : SW_HIDE);
      else if (Visible() && Parent() != nullptr && Parent()->HandleAllocated()) HandleNeeded();
      NotifyControls(CM_SHOWINGCHANGED);
      return;
    case CM_TEXTCHANGED:
      if (handle_ != nullptr) SetWindowText(handle_, Text());
      Invalidate();
      return;
    case WM_NCDESTROY:
      DefaultHandler(message);
      // Must follow the default handling, which still needs handle_.
      WindowDestroyed();
      return;
    default: TControl::Dispatch(message);
  }
}

// ---- TCustomControl

void TCustomControl::PaintWindow(HDC dc) { PaintWithCanvas(*this, dc, canvas_, [this] { Paint(); }); }

} // namespace qv
