// The docked window's frame: its size, hit codes, cursor, painting, close button and the dock background shown
// through it.
#include <array>
#include <cstdint>

#include "platform/canvas/edges.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/canvas/graphics.h"
#include "platform/forms/framework_messages.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/dock.h"
#include "ui/toolbar/dock_utils.h"

namespace qv {
namespace {

// The border on the sides that carry no handle. The docked sizes in dockable_window.cpp use a
// constant of the same name and value, and the two must change together.
constexpr int kDockedBorder = 2;
constexpr int kGripWidth = 3;

// Where the first grip line starts inside the handle.
int HandleOffset(bool closeButton, TTBDragHandleStyle style) {
  // Offsets count from inside the 2 pixel border, which DrawDragHandle adds. With a close button
  // the handle is 14 wide, so a double grip covers pixels 3 to 8 of it and a single grip 5 to 7,
  // both near the middle.
  switch (style) {
  case TTBDragHandleStyle::dhDouble: return closeButton ? 3 : 2;
  case TTBDragHandleStyle::dhNone: return 0;
  case TTBDragHandleStyle::dhSingle: return closeButton ? 5 : 1;
  }
  return 0;
}

bool InLeftRightDock(const TTBDock* dock) { return TBGetDockTypeOf(dock, false) == TTBDockType::dtLeftRight; }

// The small x of the close buttons, most significant bit leftmost.
constexpr std::array<std::uint8_t, 8> kCloseGlyph{0x00, 0xCC, 0x78, 0x30, 0x78, 0xCC, 0x00, 0x00};

// Paints the glyph's set bits into `rect` in the button-text colour, leaving the other pixels alone.
void DrawCloseGlyph(HDC dc, const TRect& rect) {
  // The mask is drawn in colour first, black glyph on white, and then turned monochrome, so that
  // the blit maps its two values through the text and background colours.
  TBitmap mask(8, 8);
  mask.Canvas().Brush().SetColor(clWhite);
  mask.Canvas().FillRect({0, 0, 8, 8});
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (kCloseGlyph[static_cast<std::size_t>(y)] & (0x80 >> x)) mask.Canvas().Handle().SetPixel(x, y, clBlack);
    }
  }
  mask.SetMonochrome(true);
  // Black mask pixels take the text colour and white ones the background colour, so the glyph
  // arrives as all ones and the rest as zeros, which is what the raster operation needs.
  const TColor text = dc->SetTextColor(clWhite);
  const TColor back = dc->SetBkColor(clBlack);
  const LogBrush brush = dc->SelectObject(GetSysColorBrush(COLOR_BTNTEXT));
  // The operation gives the brush where the source is ones and keeps the destination where it is
  // zeros. DrawCloseButton passes a 7 by 7 rectangle, so the mask's last row and column are not
  // copied.
  dc->BitBlt(rect.Left, rect.Top, rect.Width(), rect.Height(), &mask.Canvas().Handle(), 0, 0, ROP_DSPDxax);
  dc->SelectObject(brush);
  dc->SetBkColor(back);
  dc->SetTextColor(text);
}

void DrawRaisedEdge(HDC dc, TRect rect, bool fill) {
  DrawEdge(*dc, rect, BDR_RAISEDINNER, BF_RECT | (fill ? unsigned{BF_MIDDLE} : 0u));
}

} // namespace

// The result is relative to the window's top left corner, not the client's. A handle of 14 gives a
// side of 11: {3, 2, 14, 13} in a top or bottom dock, and with a client width of 100 {91, 3, 102,
// 14} in a left or right one.
TRect TTBCustomDockableWindow::GetDockedCloseButtonRect(bool leftRight) const {
  const int side = DragHandleWidth() - 3;
  if (!leftRight) return {3, 2, 3 + side, 2 + side};
  const int left = const_cast<TTBCustomDockableWindow*>(this)->ClientWidth() + 2 - side;
  return {left, 3, left + side, 3 + side};
}

void TTBCustomDockableWindow::DockedNCCalcSize(TMessage& message) {
  TCustomControl::Dispatch(message);
  message.Result = 0;
  if (!docked_) return;
  // With a nonzero WParam the proposed window rectangle is the first of the structure's three;
  // otherwise LParam points at the rectangle itself.
  TRect& client = message.WParam != 0 ? reinterpret_cast<NCCALCSIZE_PARAMS*>(message.LParam)->rgrc[0]
                                      : *reinterpret_cast<TRect*>(message.LParam);
  TPoint topLeft, bottomRight;
  GetDockedNCArea(topLeft, bottomRight, InLeftRightDock(currentDock_));
  // GetDockedNCArea reserves the handle without asking the dock, so a dock that forbids dragging
  // gets plain borders here, as in CalcNCSizes.
  if (!currentDock_->AllowDrag()) topLeft = {kDockedBorder, kDockedBorder};
  client = {client.Left + topLeft.X, client.Top + topLeft.Y, client.Right - bottomRight.X,
            client.Bottom - bottomRight.Y};
}

void TTBCustomDockableWindow::DockedHitTest(TMessage& message) {
  TCustomControl::Dispatch(message);
  // Client hits stay as the framework answered. The rest of the frame, its plain borders included,
  // becomes either the close button or the drag area.
  if (!docked_ || message.Result == HTCLIENT) return;
  TRect window{};
  GetWindowRect(Handle(), window);
  const TPoint at = LParamToPoint(message.LParam);
  const TPoint p{at.X - window.Left, at.Y - window.Top};
  const bool onButton = closeButtonWhenDocked_ && currentDock_->AllowDrag() &&
                        GetDockedCloseButtonRect(InLeftRightDock(currentDock_)).Contains(p.X, p.Y);
  message.Result = onButton ? HitCloseButton : HitDragArea;
}

// Returns false to let the framework choose the cursor, which also happens when the message comes
// from a child window.
bool TTBCustomDockableWindow::DockedSetCursor(TMessage& message) {
  if (!docked_ || !currentDock_->AllowDrag() || reinterpret_cast<HWND>(message.WParam) != Handle() ||
      LOWORD(static_cast<std::uintptr_t>(message.LParam)) != HitDragArea ||
      dragHandleStyle_ == TTBDragHandleStyle::dhNone) {
    return false;
  }
  TRect window{};
  GetWindowRect(Handle(), window);
  const TPoint cursor = GetCursorPos();
  const int distance = InLeftRightDock(currentDock_) ? cursor.Y - window.Top : cursor.X - window.Left;
  // The hit code covers the whole frame, so the distance from the handle's edge narrows it down: a
  // 14 pixel handle plus the 2 pixel border accepts 0 to 15.
  if (distance >= DragHandleWidth() + 2) return false;
  ::qv::SetCursor(LoadCursor(IDC_SIZEALL));
  message.Result = 1;
  return true;
}

void TTBCustomDockableWindow::DockedNCButtonDown(TMessage& message) {
  const TPoint at = LParamToPoint(message.LParam);
  switch (static_cast<int>(message.WParam)) {
  case HitDragArea:
    if (IsMovable()) {
      // BeginMoving takes client coordinates, as in MouseDown; on the handle one of them is
      // negative.
      const TPoint client = ScreenToClient(at);
      BeginMoving(client.X, client.Y);
    }
    return;
  case HitCloseButton: {
    TRect window{};
    GetWindowRect(Handle(), window);
    // The button's rectangle is relative to the window and is moved to screen coordinates for the
    // tracking loop, which reports the pressed look through SetCloseButtonState.
    const TRect button = OffsetRect(GetDockedCloseButtonRect(InLeftRightDock(currentDock_)), window.Left, window.Top);
    if (CloseButtonLoop(Handle(), button, [this](bool pushed) { SetCloseButtonState(pushed); })) Close();
    return;
  }
  default: TCustomControl::Dispatch(message);
  }
}

void TTBCustomDockableWindow::DockedNCMouseMove(TMessage& message) {
  // A tracking request ends once its leave message is sent, so it is renewed on each move;
  // WM_NCMOUSELEAVE then clears the hover.
  CallTrackMouseEvent(Handle(), TME_LEAVE | TME_NONCLIENT);
  const bool hover = static_cast<int>(message.WParam) == HitCloseButton;
  if (hover == closeButtonHover_) return;
  closeButtonHover_ = hover;
  RedrawNCArea();
}

// Asks through the window's own WM_NCHITTEST, so the answer follows the same rules as
// DockedHitTest. WindowFromPoint first rules out a cursor over another window.
bool TTBCustomDockableWindow::CursorOnDockedCloseButton() {
  const TPoint cursor = GetCursorPos();
  return docked_ && HandleAllocated() && WindowFromPoint(cursor) == Handle() &&
         SendMessage(Handle(), WM_NCHITTEST, 0, PointToLParam(cursor)) == HitCloseButton;
}

void TTBCustomDockableWindow::CancelNCHover() {
  if (!closeButtonHover_) return;
  closeButtonHover_ = false;
  RedrawNCArea();
}

void TTBCustomDockableWindow::SetCloseButtonState(bool pushed) {
  if (pushed == closeButtonDown_) return;
  closeButtonDown_ = pushed;
  RedrawNCArea();
}

// Paints at once through a window DC, whose origin is the window's corner, instead of waiting for
// WM_NCPAINT.
void TTBCustomDockableWindow::RedrawNCArea() {
  if (!HandleAllocated() || !IsWindowVisible(Handle())) return;
  HDC dc = GetWindowDC(Handle());
  DrawNCArea(dc);
  ReleaseDC(Handle(), dc);
}

void TTBCustomDockableWindow::DrawNCArea(HDC dc) {
  if (!docked_ || !HandleAllocated()) return;
  TRect window{};
  GetWindowRect(Handle(), window);
  TRect r{0, 0, window.Width(), window.Height()};
  const int saved = dc->SaveDC();
  dc->IntersectClipRect(r.Left, r.Top, r.Right, r.Bottom);
  const LogBrush brush = CreateSolidBrush(Color());
  // EraseWithDockBackground makes the same test, so frame and client switch to the dock's pattern
  // together.
  const bool usingBackground = currentDock_->UsingBackground() && currentDock_->BackgroundOnToolbars();
  if (borderStyle_ == TFormBorderStyle::bsSingle) {
    DrawRaisedEdge(dc, r, false);
  } else {
    dc->FrameRect(r, brush);
  }
  // The border is two pixels wide: the outer ring is done above, and this fills the inner one
  // unless the pattern will cover it.
  if (!usingBackground) dc->FrameRect(InflateRect(r, -1, -1), brush);
  if (usingBackground) DrawDockBackgroundInFrame(dc, r);
  if (currentDock_->AllowDrag()) {
    DrawDragHandle(dc, brush, usingBackground);
    if (closeButtonWhenDocked_) DrawCloseButton(dc);
  }
  dc->RestoreDC(saved);
}

// The dock's pattern lines up with the dock's own: the drawing rectangle starts where the dock's parent's client
// area does.
void TTBCustomDockableWindow::DrawDockBackgroundInFrame(HDC dc, const TRect& r) {
  TWinControl* form = currentDock_->Parent();
  if (form == nullptr) return;
  TRect window{};
  GetWindowRect(Handle(), window);
  const TPoint formOrigin = form->ClientOrigin();
  // If the window starts at 110 and the form's client area at 100, the rectangle starts at -10 in
  // window coordinates.
  const TRect drawRect{r.Left - (window.Left - formOrigin.X), r.Top - (window.Top - formOrigin.Y), r.Right, r.Bottom};
  const TPoint client = ClientOrigin();
  const TRect clientRect = Bounds(client.X - window.Left, client.Y - window.Top, ClientWidth(), ClientHeight());
  const int saved = dc->SaveDC();
  // The clip spares the outer ring drawn before and the client area, which erases itself. It must
  // be restored even when drawing throws, since the caller goes on using the DC.
  dc->IntersectClipRect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1);
  dc->ExcludeClipRect(clientRect.Left, clientRect.Top, clientRect.Right, clientRect.Bottom);
  try {
    currentDock_->DrawBackground(dc, drawRect);
  } catch (...) {
    dc->RestoreDC(saved);
    throw;
  }
  dc->RestoreDC(saved);
}

void TTBCustomDockableWindow::DrawDragHandle(HDC dc, const LogBrush& brush, bool usingBackground) {
  const bool leftRight = InLeftRightDock(currentDock_);
  // The far edge of the client area in window coordinates: its size across plus the 2 pixel
  // border.
  const int extent = (leftRight ? ClientWidth() : ClientHeight()) + 2;
  const int handle = DragHandleWidth();
  const int saved = dc->SaveDC();
  if (dragHandleStyle_ != TTBDragHandleStyle::dhNone) {
    int x = HandleOffset(closeButtonWhenDocked_, dragHandleStyle_) + 2;
    int y1 = 2;
    int y2 = extent;
    const int inset = dragHandleStyle_ == TTBDragHandleStyle::dhSingle ? 1 : 0;
    // The grips give up 12 pixels to a close button, at the top in a horizontal dock and at the
    // right in a vertical one. With a client height of 22 they run from 14 to 24.
    if (closeButtonWhenDocked_) (leftRight ? y2 : y1) += leftRight ? -(handle - 2) : handle - 2;
    const int grips = dragHandleStyle_ == TTBDragHandleStyle::dhSingle ? 1 : 2;
    for (int i = 0; i < grips; ++i, x += kGripWidth) {
      const TRect grip = leftRight ? TRect{y1 + inset, x, y2 - inset, x + kGripWidth}
                                   : TRect{x, y1 + inset, x + kGripWidth, y2 - inset};
      DrawRaisedEdge(dc, grip, true);
      const TPoint end = leftRight ? TPoint{y2 - 1 - inset, x} : TPoint{x, y2 - 1 - inset};
      dc->SetPixel(end.X, end.Y, clBtnHighlight);
      // Taking the grip out of the clip keeps the fill below from painting over it.
      dc->ExcludeClipRect(grip.Left, grip.Top, grip.Right, grip.Bottom);
    }
  }
  if (!usingBackground) {
    dc->FillRect(leftRight ? TRect{2, 2, extent, handle + 2} : TRect{2, 2, handle + 2, extent}, brush);
  }
  dc->RestoreDC(saved);
}

void TTBCustomDockableWindow::DrawCloseButton(HDC dc) {
  TRect r = GetDockedCloseButtonRect(InLeftRightDock(currentDock_));
  // Pressed wins over hover, and the glyph then shifts by one pixel to follow the sunken edge.
  if (closeButtonDown_) {
    TRect edge = r;
    DrawEdge(*dc, edge, BDR_SUNKENOUTER, BF_RECT);
  } else if (closeButtonHover_) {
    DrawRaisedEdge(dc, r, false);
  }
  r = InflateRect(r, -2, -2);
  if (closeButtonDown_) r = OffsetRect(r, 1, 1);
  DrawCloseGlyph(dc, r);
}

void TTBCustomDockableWindow::ShowNCContextMenu(TPoint screenPoint) {
  // The point lies on the frame, so ContextMenu takes its own popup path for it rather than the
  // framework's.
  SendMessage(Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Handle()), PointToLParam(screenPoint));
}

} // namespace qv
