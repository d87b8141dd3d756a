/*
 * Runs the frame of the popup that hosts a floating window: it creates the window, paints the
 * border, caption and close button, and turns mouse and activation messages into calls on the
 * hosted window. Messages enter through `Dispatch`. `HitTest` answers where the cursor is, and the
 * system hands that code back in the button messages, where `ButtonDown` picks sizing, closing or
 * moving by it. Painting and hit testing share the same rectangle functions, so a part that moves
 * must be changed there for both to agree. While no hosted window is set, messages go to the base
 * form untouched.
 */
#include "ui/toolbar/floating_window.h"

#include "platform/canvas/edges.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/forms/framework_messages.h"
#include "platform/forms/shortcuts.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/dock_utils.h"

namespace qv {
namespace {

using enum TTBToolWindowNCRedrawWhatElement;

// Changes visibility alone: with these flags the zero position and size given to `SetWindowPos`
// are ignored.
constexpr UINT kShowHideFlags = SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;

// A failed query counts as no gradient.
bool GradientCaptionsEnabled() {
  bool gradient = false;
  return SystemParametersInfo(SPI_GETGRADIENTCAPTIONS, 0, &gradient, 0) && gradient;
}

bool Designing(const TComponent& component) {
  return component.ComponentState().Contains(TComponentStateItem::csDesigning);
}

// One pixel less than the system's small caption: that last row is the separating line
// `DrawCaptionParts` fills below the caption. A system height of 18 gives a caption of 17 rows and
// one row of line.
int CaptionHeight() { return GetSmallCaptionHeight() - 1; }

// A window DC has its origin at the window's outer corner, so painting needs the size of the
// window and not its screen position.
TRect WindowRectAtZero(HWND window) {
  TRect r{};
  GetWindowRect(window, r);
  return {0, 0, r.Width(), r.Height()};
}

} // namespace

TTBFloatingWindowParent::TTBFloatingWindowParent(TComponent* owner) : TCustomForm(owner) {}

// Reads the hosted window and the parent form, whose setters just store the pointer: both have to
// be set before the handle is created to shape the window.
void TTBFloatingWindowParent::CreateParams(TCreateParams& params) {
  TCustomForm::CreateParams(params);
  const bool resizable = dockableWindow_ != nullptr && dockableWindow_->Resizable();
  if (Designing(*this)) {
    // In the designer the base style is kept and only extended; at run time it is replaced as a
    // whole.
    params.style |= WS_BORDER | (resizable ? WS_THICKFRAME : 0);
  } else {
    // Without these class bits a resize does not invalidate the whole window, which would flicker.
    params.classStyle &= ~(CS_HREDRAW | CS_VREDRAW);
    // The hosted window fills the client area: the frame clips it out, or a paint of the frame that comes after
    // the hosted window's own (a drop paints that at once) would cover its items.
    params.style = WS_POPUP | WS_BORDER | WS_CLIPCHILDREN | (resizable ? WS_THICKFRAME : 0);
  }
  params.exStyle = WS_EX_TOOLWINDOW;
  // Owned by the form it floats for, so that it stays above it.
  if (parentForm_ != nullptr) params.wndParent = parentForm_->Handle();
}

// A desktop shows it as a palette of its form that never keeps the activation, not as a menu, although its
// styles are a menu's.
void TTBFloatingWindowParent::CreateWnd() {
  // The presentation is set on a handle, so the base has to create it first.
  TCustomForm::CreateWnd();
  SetWindowPresentation(Handle(), TWindowPresentation::Utility);
}

// The hosted window places itself.
void TTBFloatingWindowParent::AlignControls(TControl*, TRect&) {}

// For an MDI child this gives the form of the frame, since the activation belongs to a top-level
// window.
TCustomForm* TTBFloatingWindowParent::HostForm() const {
  if (dockableWindow_ == nullptr) return nullptr;
  TCustomForm* form = TBGetToolWindowParentForm(dockableWindow_);
  return form != nullptr ? GetMDIParent(form) : nullptr;
}

// ---- Geometry and hit test

TRect TTBFloatingWindowParent::GetCaptionRect(bool withoutCloseButton) const {
  // Without a hosted window the border counts as zero, so the rectangle is still defined.
  const TPoint border = dockableWindow_ != nullptr ? dockableWindow_->GetFloatingBorderSize() : TPoint{};
  const int height = CaptionHeight();
  // With a border of 4, a caption height of 17 and a client width of 200 this is {4, 4, 204, 21};
  // leaving out the close button moves the right side to 187.
  TRect r{border.X, border.Y, border.X + const_cast<TTBFloatingWindowParent*>(this)->ClientWidth(),
          border.Y + height};
  if (withoutCloseButton) r.Right -= height;
  return r;
}

// As wide as the caption is high, for example {187, 4, 204, 21} in a caption {4, 4, 204, 21}.
TRect TTBFloatingWindowParent::GetCloseButtonRect() const {
  const TRect caption = GetCaptionRect(false);
  return {caption.Right - CaptionHeight(), caption.Top, caption.Right, caption.Bottom};
}

// Reads the hosted window unchecked; `Dispatch` has ruled out null before it calls this.
int TTBFloatingWindowParent::HitTest(TPoint screenPoint) {
  TRect window{};
  GetWindowRect(Handle(), window);
  const TPoint p{screenPoint.X - window.Left, screenPoint.Y - window.Top};
  const int width = window.Width(), height = window.Height();
  // The caption goes first because the close button lies inside it. With the caption hidden there
  // is no close button hit either.
  if (dockableWindow_->ShowCaption() && GetCaptionRect(false).Contains(p.X, p.Y)) {
    return dockableWindow_->CloseButton() && GetCloseButtonRect().Contains(p.X, p.Y) ? HitCloseButton : HitCaption;
  }
  // A window of fixed size has no sizing borders, so the rest of its frame answers nothing.
  if (!dockableWindow_->Resizable()) return HTNOWHERE;
  const TPoint b = dockableWindow_->GetFloatingBorderSize();
  // The right and bottom borders reach one pixel further inwards.
  const bool left = p.X >= 0 && p.X < b.X;
  // With a width of 200 and a border of 4 the left border is 0 to 3 and the right one 195 to 199.
  const bool right = p.X >= width - b.X - 1 && p.X < width;
  const bool top = p.Y >= 0 && p.Y < b.Y;
  const bool bottom = p.Y >= height - b.Y - 1 && p.Y < height;
  // Without corner handles a point in a corner belongs to the top or bottom border, as these are
  // tested first.
  if (!dockableWindow_->DockableWindowStyles().Contains(TTBDockableWindowStyle::tbdsResizeEightCorner)) {
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    return HTNOWHERE;
  }
  // Corner handles stretch along the borders. With a small caption height of 18 and a border of 4
  // the corner is 21: on the left border of a window 100 high, 0 to 20 is top left, 79 to 99
  // bottom left and the rest plain left. In a window shorter than two corners the first one wins
  // the overlap.
  const int corner = GetSmallCaptionHeight() - 1 + b.X;
  const auto along = [](int at, int extent, int corner, int before, int middle, int after) {
    return at < corner ? before : at >= extent - corner ? after : middle;
  };
  if (left) return along(p.Y, height, corner, HTTOPLEFT, HTLEFT, HTBOTTOMLEFT);
  if (right) return along(p.Y, height, corner, HTTOPRIGHT, HTRIGHT, HTBOTTOMRIGHT);
  if (top) return along(p.X, width, corner, HTTOPLEFT, HTTOP, HTTOPRIGHT);
  if (bottom) return along(p.X, width, corner, HTBOTTOMLEFT, HTBOTTOM, HTBOTTOMRIGHT);
  return HTNOWHERE;
}

// ---- Painting

void TTBFloatingWindowParent::RedrawNCArea(TTBToolWindowNCRedrawWhat what) {
  if (!HandleAllocated() || !IsWindowVisible(Handle())) return;
  HDC dc = GetWindowDC(Handle());
  DrawNCArea(dc, what);
  ReleaseDC(Handle(), dc);
}

// The outer `SaveDC` and `RestoreDC` pair gives the caller its clip region back, whichever parts
// were painted.
void TTBFloatingWindowParent::DrawNCArea(HDC dc, TTBToolWindowNCRedrawWhat what) {
  if (!HandleAllocated() || dockableWindow_ == nullptr) return;
  const TRect r = WindowRectAtZero(Handle());
  const int saved = dc->SaveDC();
  dc->IntersectClipRect(r.Left, r.Top, r.Right, r.Bottom);
  if (what.Contains(twrdBorder)) {
    TRect edge = r;
    DrawEdge(*dc, edge, EDGE_RAISED, BF_RECT);
    const TPoint b = dockableWindow_->GetFloatingBorderSize();
    const int ring = dc->SaveDC();
    // The raised edge takes the outer two pixels and the face colour the rest of the border: with
    // a border of 4, pixels 0 and 1 are edge, 2 and 3 are face. The clip has its own saved state
    // because the caption, drawn next, lies inside the excluded area.
    dc->ExcludeClipRect(b.X, b.Y, r.Right - b.X, r.Bottom - b.Y);
    dc->FillRect(InflateRect(r, -2, -2), GetSysColorBrush(COLOR_BTNFACE));
    dc->RestoreDC(ring);
  }
  if (dockableWindow_->ShowCaption()) DrawCaptionParts(dc, what, GradientCaptionsEnabled());
  dc->RestoreDC(saved);
}

// Caption and close button can be asked for separately, so a press of the button repaints its face
// alone. Both read the hosted window's state anew at each paint.
void TTBFloatingWindowParent::DrawCaptionParts(HDC dc, TTBToolWindowNCRedrawWhat what, bool gradient) {
  const bool closeButton = dockableWindow_->CloseButton();
  const bool inactive = dockableWindow_->InactiveCaption();
  if (what.Contains(twrdCaption)) {
    const int saved = dc->SaveDC();
    if (closeButton && what.Contains(twrdCloseButton)) {
      const TRect button = GetCloseButtonRect();
      dc->ExcludeClipRect(button.Left, button.Top, button.Right, button.Bottom);
    }
    const unsigned flags = DC_SMALLCAP | DC_TEXT | (inactive ? 0u : DC_ACTIVE) | (gradient ? DC_GRADIENT : 0u);
    DrawCaption(*dc, GetCaptionRect(closeButton), Caption(), flags);
    const TRect full = GetCaptionRect(false);
    // The row left free by `CaptionHeight`; it runs on below the close button.
    dc->FillRect({full.Left, full.Bottom, full.Right, full.Bottom + 1}, GetSysColorBrush(COLOR_BTNFACE));
    dc->RestoreDC(saved);
  }
  if (!closeButton) return;
  const TRect button = GetCloseButtonRect();
  // The face is smaller than its square: {187, 4, 204, 21} gives {187, 6, 202, 19}, 15 by 13
  // pixels.
  const TRect face{button.Left, button.Top + 2, button.Right - 2, button.Bottom - 2};
  // Fills the margin around the face in the caption's colour. The face is clipped out, so a
  // caption repaint without the button leaves the face on the screen as it was.
  if (what.Contains(twrdCaption)) {
    const int saved = dc->SaveDC();
    dc->ExcludeClipRect(face.Left, face.Top, face.Right, face.Bottom);
    const int color = gradient ? (inactive ? COLOR_GRADIENTINACTIVECAPTION : COLOR_GRADIENTACTIVECAPTION)
                               : (inactive ? COLOR_INACTIVECAPTION : COLOR_ACTIVECAPTION);
    dc->FillRect(button, GetSysColorBrush(color));
    dc->RestoreDC(saved);
  }
  if (what.Contains(twrdCloseButton)) {
    DrawFrameControl(*dc, face, DFC_CAPTION, DFCS_CAPTIONCLOSE | (closeButtonDown_ ? DFCS_PUSHED : 0u));
  }
}

// The state is stored before the repaint, which reads it; a repeated state paints nothing.
void TTBFloatingWindowParent::SetCloseButtonState(bool pushed) {
  if (pushed == closeButtonDown_) return;
  closeButtonDown_ = pushed;
  RedrawNCArea({twrdCloseButton});
}

// ---- Mouse entry points

void TTBFloatingWindowParent::ButtonDown(TMessage& message) {
  const int code = static_cast<int>(message.WParam);
  // These hit codes are consecutive, from 10 to 17 in Win32, so the subtraction gives 0 to 7;
  // `TTBSizeHandle` has to list its handles in the same order. `HTTOP`, 12, becomes 2.
  if (code >= HTLEFT && code <= HTBOTTOMRIGHT) {
    if (dockableWindow_->Resizable()) dockableWindow_->BeginSizing(static_cast<TTBSizeHandle>(code - HTLEFT));
    return;
  }
  if (code == HitCloseButton) {
    TRect window{};
    GetWindowRect(Handle(), window);
    // The button's rectangle is in window coordinates and is moved to screen coordinates for the
    // loop.
    const TRect button = OffsetRect(GetCloseButtonRect(), window.Left, window.Top);
    if (CloseButtonLoop(Handle(), button, [this](bool pushed) { SetCloseButtonState(pushed); })) {
      dockableWindow_->Close();
    }
    return;
  }
  if (code == HitCaption) {
    // The grab point is handed over in the hosted window's client coordinates, not in those of
    // this frame.
    const TPoint client = dockableWindow_->ScreenToClient(LParamToPoint(message.LParam));
    dockableWindow_->BeginMoving(client.X, client.Y);
    return;
  }
  TCustomForm::Dispatch(message);
}

// ---- Visibility and activation

void TTBFloatingWindowParent::ShowingChanged() {
  // Both conditions must hold for the window to appear: the form's own visibility and the state
  // the hosted window decided. Without a handle there is nothing to show yet.
  if (!HandleAllocated()) return;
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               kShowHideFlags | (Visible() && shouldShow_ ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

// The form's caption keeps looking active while the floating window is, and the activation goes back to the form.
void TTBFloatingWindowParent::Activate(TMessage& message) {
  TCustomForm* form = HostForm();
  const bool hasForm = form != nullptr && form->HandleAllocated();
  // Only the low word tells the activation; the high word carries the minimized state.
  const bool active = LOWORD(static_cast<std::uintptr_t>(message.WParam)) != WA_INACTIVE;
  if (hasForm) SendMessage(form->Handle(), WM_NCACTIVATE, active ? 1 : 0, 0);
  if (!active) return;
  // A hidden window must not hold the activation, so another one is looked for.
  if (!IsWindowVisible(Handle())) {
    if (HWND other = FindWindowToActivate(Handle())) SetActiveWindow(other);
  } else if (hasForm && form->Handle() != reinterpret_cast<HWND>(message.LParam)) {
    // Skipped when `LParam`, here the window losing the activation, is the form itself.
    SetActiveWindow(form->Handle());
  }
}

// A click brings the window to the top without taking the activation; the form becomes active when it is not.
void TTBFloatingWindowParent::MouseActivate(TMessage& message) {
  message.Result = MA_NOACTIVATE;
  // `MA_NOACTIVATE` also suppresses the usual raise, so the window is raised by hand.
  SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (dockableWindow_ == nullptr || dockableWindow_->FloatingMode() != TTBFloatingMode::fmOnTopOfParentForm ||
      !dockableWindow_->ActivateParent()) {
    return;
  }
  TCustomForm* form = TBGetToolWindowParentForm(dockableWindow_);
  if (form == nullptr || GetActiveWindow() == Handle()) return;
  TCustomForm* mdiParent = GetMDIParent(form);
  // An MDI child cannot be the active window: its frame is activated, and the child is then raised
  // within it.
  if (mdiParent->HandleAllocated()) SetActiveWindow(mdiParent->Handle());
  if (mdiParent != form && form->HandleAllocated()) BringWindowToTop(form->Handle());
}

// Escape without modifiers returns the focus to the parent form. False leaves the key to the base
// class.
bool TTBFloatingWindowParent::DialogKey(TMessage& message) {
  if (static_cast<int>(message.WParam) != VK_ESCAPE || parentForm_ == nullptr ||
      !KeyDataToShiftState(message.LParam).Empty()) {
    return false;
  }
  parentForm_->SetFocus();
  message.Result = 1;
  return true;
}

// Past the null check the handlers may use the hosted window freely. A case that breaks out of the
// switch goes on to the base form; one that returns keeps the message from it, unless it called
// the base itself.
void TTBFloatingWindowParent::Dispatch(TMessage& message) {
  if (dockableWindow_ == nullptr) {
    TCustomForm::Dispatch(message);
    return;
  }
  const bool designing = Designing(*this);
  switch (message.Msg) {
  // The rectangle comes in as the window and goes out as the client area. In both forms of the
  // message it is the first thing to adjust. {100, 100, 308, 250} with insets {4, 22} and {4, 4}
  // becomes {104, 122, 304, 246}.
  case WM_NCCALCSIZE: {
    TRect& client = message.WParam != 0 ? reinterpret_cast<NCCALCSIZE_PARAMS*>(message.LParam)->rgrc[0]
                                        : *reinterpret_cast<TRect*>(message.LParam);
    TPoint topLeft, bottomRight;
    dockableWindow_->GetFloatingNCArea(topLeft, bottomRight);
    client = {client.Left + topLeft.X, client.Top + topLeft.Y, client.Right - bottomRight.X,
              client.Bottom - bottomRight.Y};
    message.Result = 0;
    return;
  }
  case WM_GETMINMAXINFO: {
    // The base fills the structure first, then the limits are replaced: the system's minimum width
    // would be too large for a small toolbar.
    TCustomForm::Dispatch(message);
    auto* info = reinterpret_cast<MINMAXINFO*>(message.LParam);
    info->ptMinTrackSize = {1, 1};
    info->ptMaxTrackSize = {32767, 32767};
    return;
  }
  case CM_TEXTCHANGED:
    TCustomForm::Dispatch(message);
    RedrawNCArea({twrdCaption});
    return;
  case WM_NCHITTEST:
    // The base separates client area from frame; only points of the frame need the own hit test.
    TCustomForm::Dispatch(message);
    if (message.Result != HTCLIENT) message.Result = HitTest(LParamToPoint(message.LParam));
    return;
  case WM_NCPAINT: {
    HDC dc = GetWindowDC(Handle());
    // A `WParam` of 1 means the whole frame and is not a region handle.
    SelectNCUpdateRgn(Handle(), dc, message.WParam > 1 ? reinterpret_cast<HRGN>(message.WParam) : nullptr);
    DrawNCArea(dc, kRedrawAllNC);
    ReleaseDC(Handle(), dc);
    message.Result = 0;
    return;
  }
  case WM_PRINT: HandleWMPrint(Handle(), message, [this](HWND, HDC dc) { DrawNCArea(dc, kRedrawAllNC); }); return;
  case WM_PRINTCLIENT: HandleWMPrintClient(*this, message); return;
  case WM_NCLBUTTONDOWN: ButtonDown(message); return;
  case WM_NCLBUTTONDBLCLK:
    if (static_cast<int>(message.WParam) == HitCaption) dockableWindow_->DoubleClick();
    return;
  case WM_NCRBUTTONUP: dockableWindow_->ShowNCContextMenu(LParamToPoint(message.LParam)); return;
  case WM_MOVE:
    // The base handles the move first, so that the hosted window is told afterwards.
    TCustomForm::Dispatch(message);
    dockableWindow_->Moved();
    return;
  // Kept from the base, so that `shouldShow_` is honoured.
  case CM_SHOWINGCHANGED: ShowingChanged(); return;
  case CM_VISIBLECHANGED:
    // Shown without taking the activation from the form it floats for (a form shows itself activated).
    if (designing || !Visible()) break;
    // The handle must exist before `ShowingChanged`, which otherwise returns at once. The controls
    // inside are told last.
    HandleNeeded();
    ShowingChanged();
    NotifyControls(CM_SHOWINGCHANGED);
    return;
  case CM_DIALOGKEY:
    if (DialogKey(message)) return;
    break;
  case WM_CLOSE:
    // Alt+F4 closes the form; the floating window never closes this way.
    if (TCustomForm* form = HostForm(); form != nullptr && form->HandleAllocated()) {
      SendMessage(form->Handle(), WM_CLOSE);
    }
    return;
  case WM_ACTIVATE:
    // In the designer the form activates like an ordinary one.
    if (designing) break;
    Activate(message);
    return;
  case WM_MOUSEACTIVATE:
    if (designing) break;
    MouseActivate(message);
    return;
  default: break;
  }
  TCustomForm::Dispatch(message);
}

} // namespace qv
