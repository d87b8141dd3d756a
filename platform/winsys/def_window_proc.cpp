// The default window procedure: what a plain window does with the messages it does not handle itself.

#include <algorithm>
#include <vector>

#include "platform/canvas/gdi_objects.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/menu.h"
#include "platform/winsys/move_size.h"
#include "platform/winsys/nonclient.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/scroll_bar.h"
#include "platform/winsys/window.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

// A key that is down has the top bit of its state set, which makes the signed value negative.
bool ShiftDown() { return GetKeyState(VK_SHIFT) < 0; }

// Falls back to the window itself when TopLevelOf finds nothing, so that a command still has a
// target.
HWND Root(HWND window) {
  HWND top = TopLevelOf(window);
  return top ? top : window;
}

// Answers 0 without sending when the window has no record, no parent or no WS_CHILD style, so the
// climb ends at a top-level window. A parent that leaves the message to DefWindowProc passes it on
// in turn, and so it rises one level at a time.
LRESULT PassToParent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record || !record->parent || !(record->style & WS_CHILD)) return 0;
  return SendMessage(record->parent, message, wParam, lParam);
}

void SendWindowPosChanged(HWND window, const WINDOWPOS& pos) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return;
  if (!(pos.flags & SWP_NOMOVE)) {
    const TRect& r = record->rect;
    // WM_MOVE reports the origin of the client area, not of the frame: a window at Left 100 whose
    // client area starts 4 pixels in reports 104.
    SendMessage(window, WM_MOVE, 0, MAKELPARAM(r.Left + record->client.Left, r.Top + record->client.Top));
  }
  // A changed frame can alter the client area while the outer size stays the same, so
  // SWP_FRAMECHANGED brings a WM_SIZE even together with SWP_NOSIZE.
  if (!(pos.flags & SWP_NOSIZE) || (pos.flags & SWP_FRAMECHANGED)) {
    const WPARAM kind = (record->style & WS_MAXIMIZE) ? SIZE_MAXIMIZED : SIZE_RESTORED;
    SendMessage(window, WM_SIZE, kind, MAKELPARAM(record->client.Width(), record->client.Height()));
  }
}

LRESULT SetCursorFor(HWND window, WPARAM wParam, LPARAM lParam) {
  // The parent is asked first, and a nonzero answer means that it has set the cursor; setting one
  // here as well would undo its choice.
  if (PassToParent(window, WM_SETCURSOR, wParam, lParam)) return 1;
  // The hit-test code is the low word of lParam. It is read as a signed 16-bit number because some
  // codes, such as HTERROR, are negative.
  switch (static_cast<std::int16_t>(LOWORD(static_cast<std::uintptr_t>(lParam)))) {
    case HTCLIENT: SetCursor(IDC_ARROW); return 1;
    case HTLEFT:
    case HTRIGHT: SetCursor(IDC_SIZEWE); return 1;
    case HTTOP:
    case HTBOTTOM: SetCursor(IDC_SIZENS); return 1;
    case HTTOPLEFT:
    case HTBOTTOMRIGHT: SetCursor(IDC_SIZENWSE); return 1;
    case HTTOPRIGHT:
    case HTBOTTOMLEFT: SetCursor(IDC_SIZENESW); return 1;
    default: SetCursor(IDC_ARROW); return 0;
  }
}

bool LooksActive(HWND window) { return GetActiveWindow() == Root(window) && ApplicationIsActive(); }

void NonClientPaint(HWND window, WPARAM region, bool active) {
  // WM_NCPAINT passes either a region handle or the value 1 for the whole frame, so 0 and 1 must
  // not be used as a pointer; they paint without a clip region.
  const HRGN rgn = region > 1 ? reinterpret_cast<HRGN>(region) : nullptr;
  HDC dc = GetDCEx(window, rgn, DCX_WINDOW | (rgn ? DCX_INTERSECTRGN : 0));
  if (!dc) return;
  PaintDefaultFrame(window, *dc, active);
  ReleaseDC(window, dc);
}

LRESULT EraseBackground(HWND window, HDC dc) {
  WindowRecordPtr record = FindWindowRecord(window);
  // A background of clNone means that the window is not erased here; the answer 0 tells the sender
  // that nothing was painted.
  if (!record || !dc || record->background == clNone) return 0;
  dc->FillRect(Bounds(0, 0, record->client.Width(), record->client.Height()), CreateSolidBrush(record->background));
  return 1;
}

// Draws the window into the caller's device context, with the origin at the window's top-left
// corner: first the frame, then the client area, then the children. Each part runs between SaveDC
// and RestoreDC, so that its origin and clipping do not carry over to the next.
void Print(HWND window, HDC dc, LPARAM flags) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record || !dc) return;
  if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(window)) return;
  if (flags & PRF_NONCLIENT) {
    const int saved = dc->SaveDC();
    PaintDefaultFrame(window, *dc, LooksActive(window));
    dc->RestoreDC(saved);
  }
  if (flags & (PRF_CLIENT | PRF_ERASEBKGND)) {
    const int saved = dc->SaveDC();
    dc->OffsetViewportOrgEx(record->client.Left, record->client.Top);
    dc->IntersectClipRect(0, 0, record->client.Width(), record->client.Height());
    if (flags & PRF_ERASEBKGND) SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc));
    if (flags & PRF_CLIENT) SendMessage(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), flags);
    dc->RestoreDC(saved);
  }
  if (!(flags & PRF_CHILDREN)) return;
  // Bottom of the z-order first, so that windows above paint over those below.
  const std::vector<HWND> children(record->children.rbegin(), record->children.rend());
  // The loop walks a copy of the handles because a print handler may create or destroy windows;
  // each handle is therefore looked up again before use.
  for (HWND c : children) {
    WindowRecordPtr child = FindWindowRecord(c);
    if (!child || !(child->style & WS_VISIBLE)) continue;
    const int saved = dc->SaveDC();
    // A child's rectangle is relative to its parent's client area, so both offsets add up: a
    // client area at 4 and a child at 10 put the child's origin at 14. Deeper levels add theirs in
    // the same way through the nested WM_PRINT.
    dc->OffsetViewportOrgEx(record->client.Left + child->rect.Left, record->client.Top + child->rect.Top);
    dc->IntersectClipRect(0, 0, child->rect.Width(), child->rect.Height());
    // Visibility was checked for the whole window at the start and WS_VISIBLE is tested here for
    // the child, so the flag is not handed down.
    SendMessage(c, WM_PRINT, reinterpret_cast<WPARAM>(dc), flags & ~PRF_CHECKVISIBLE);
    dc->RestoreDC(saved);
  }
}

LRESULT NonClientButtonDown(HWND window, WPARAM hit, LPARAM lParam) {
  const TPoint point = LParamToPoint(lParam);
  const int code = static_cast<int>(hit);
  switch (code) {
    case HTVSCROLL: TrackScrollBar(window, SB_VERT, point); break;
    case HTHSCROLL: TrackScrollBar(window, SB_HORZ, point); break;
    // The low four bits of a system command are free for details: here they carry the hit code,
    // which SystemCommand masks off when it chooses the case.
    case HTCAPTION: SendMessage(window, WM_SYSCOMMAND, SC_MOVE + HTCAPTION, lParam); break;
    case HTSIZE: SendMessage(window, WM_SYSCOMMAND, SC_SIZE + WMSZ_BOTTOMRIGHT, lParam); break;
    default:
      // The sizing borders, in the order of the WMSZ_ edges.
      if (code >= HTLEFT && code <= HTBOTTOMRIGHT) {
        // The border hit codes run from HTLEFT (10) to HTBOTTOMRIGHT (17) and the edges from
        // WMSZ_LEFT (1) to WMSZ_BOTTOMRIGHT (8). A press on HTTOP (12) gives 12 - 10 + 1 = 3,
        // which is WMSZ_TOP. The sum relies on both lists keeping the same order.
        SendMessage(window, WM_SYSCOMMAND, SC_SIZE + static_cast<WPARAM>(code - HTLEFT + 1), lParam);
      }
      break;
  }
  return 0;
}

// The command the maximise box gives, and a double click on the caption: maximise, or restore a maximised window;
// nothing for a window without WS_MAXIMIZEBOX.
void ToggleMaximized(HWND window) {
  const auto style = static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE));
  if (!(style & WS_MAXIMIZEBOX)) return;
  SendMessage(window, WM_SYSCOMMAND, (style & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE, 0);
}

// A release over a caption button runs its command (the press itself does nothing, so a press slid off is void).
void NonClientButtonUp(HWND window, WPARAM hit, LPARAM lParam) {
  const HWND root = Root(window);
  switch (hit) {
    case HTCLOSE: SendMessage(root, WM_SYSCOMMAND, SC_CLOSE, lParam); break;
    case HTMINBUTTON:
      if (GetWindowLongPtr(root, GWL_STYLE) & WS_MINIMIZEBOX) SendMessage(root, WM_SYSCOMMAND, SC_MINIMIZE, lParam);
      break;
    case HTMAXBUTTON: ToggleMaximized(root); break;
    default: break;
  }
}

LRESULT SystemCommand(HWND window, WPARAM command, LPARAM lParam) {
  // Masking removes the detail bits: SC_MOVE + HTCAPTION is 0xF012 and selects SC_MOVE (0xF010).
  // The move and size loop gets the command unmasked, so the edge or hit code reaches it.
  switch (command & 0xFFF0) {
    case SC_MOVE:
    case SC_SIZE: RunMoveSizeLoop(window, command); break;
    // Closing is only a request: WM_CLOSE goes through the window's own procedure, which can
    // refuse it, and the default handling destroys the window.
    case SC_CLOSE: SendMessage(window, WM_CLOSE); break;
    case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
    case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); break;
    case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
    case SC_KEYMENU:
      // Alt+Space: the window menu under the caption's top-left corner.
      if (lParam == ' ') {
        const FrameLayout frame = GetFrameLayout(window);
        TRect r;
        GetWindowRect(window, r);
        const TRect below = frame.caption.IsEmpty() ? frame.insideBorder : frame.caption;
        OpenSystemMenu(window, {r.Left + below.Left, r.Top + below.Bottom + 1}, true);
      }
      break;
    default: break;
  }
  return 0;
}

// The keyboard cues live with the top-level window.
void ChangeUiState(HWND window, int action, int flags) {
  WindowRecordPtr record = FindWindowRecord(TopLevelOf(window));
  if (!record) return;
  switch (action) {
    // The bits stand for hidden cues, so UIS_SET hides the ones named in flags and UIS_CLEAR shows
    // them.
    case UIS_SET: record->uiState |= static_cast<DWORD>(flags); break;
    case UIS_CLEAR: record->uiState &= ~static_cast<DWORD>(flags); break;
    case UIS_INITIALIZE:
      // Hidden cues unless the user is working with the keyboard.
      record->uiState = LastInputWasKey() ? 0 : UISF_HIDEACCEL | UISF_HIDEFOCUS;
      break;
    default: break;
  }
}

DWORD QueryUiState(HWND window) {
  WindowRecordPtr record = FindWindowRecord(TopLevelOf(window));
  return record ? record->uiState : 0;
}

LRESULT Key(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Bit 29 of a key message's lParam tells that Alt was held. F10 arrives as a system key without
  // it, which is why the bit is tested separately.
  const bool alt = (lParam & (1 << 29)) != 0;
  switch (message) {
    case WM_SYSKEYDOWN:
      if (wParam == VK_MENU) ChangeUiState(window, UIS_CLEAR, UISF_HIDEACCEL);
      if (wParam == VK_F4 && alt) SendMessage(Root(window), WM_SYSCOMMAND, SC_CLOSE, 0);
      // An lParam of -1 marks a context menu asked for from the keyboard, with no mouse position
      // to open it at.
      if (wParam == VK_F10 && ShiftDown()) SendMessage(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), -1);
      return 0;
    case WM_SYSKEYUP:
      // The menu command waits for the release, because at the press it is not yet known whether
      // Alt will be combined with another key. Shift+F10 is left out, having asked for the context
      // menu on the way down.
      if ((wParam == VK_MENU && MenuKeyTappedAlone()) || (wParam == VK_F10 && !ShiftDown() && !alt)) {
        SendMessage(Root(window), WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    case WM_SYSCHAR:
      // The typed character travels as lParam of SC_KEYMENU, where SystemCommand opens the window
      // menu for a space. Enter and Escape (27) are not menu letters and stop here.
      if (alt && wParam != '\r' && wParam != 27) SendMessage(Root(window), WM_SYSCOMMAND, SC_KEYMENU, wParam);
      return 0;
    case WM_KEYUP:
      if (wParam == VK_APPS) SendMessage(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), -1);
      return 0;
    default: return 0;
  }
}

} // namespace

// Chooses the default action by message number; a message without a case answers 0. wParam and
// lParam are cast to pointers on the strength of that number alone, so the sender must pass the
// type that belongs to the message.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCALCSIZE: {
      if (lParam == 0) return 0;
      // With a nonzero wParam, lParam points to NCCALCSIZE_PARAMS, whose first rectangle is the
      // proposed window; otherwise it points to a single rectangle. Either way the client
      // rectangle is written over the input.
      TRect& rect = wParam ? reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : *reinterpret_cast<TRect*>(lParam);
      rect = DefaultClientRect(window, rect);
      return 0;
    }
    case WM_NCHITTEST: return DefaultHitTest(window, LParamToPoint(lParam));
    case WM_NCPAINT: NonClientPaint(window, wParam, LooksActive(window)); return 0;
    case WM_NCACTIVATE:
      // The caption is drawn at once in its new state.
      if (IsShownOnScreen(window)) NonClientPaint(window, 1, wParam != 0);
      return 1;
    case WM_ERASEBKGND: return EraseBackground(window, reinterpret_cast<HDC>(wParam));
    case WM_SETTEXT: return SetDefaultWindowText(window, reinterpret_cast<const char*>(lParam)) ? 1 : 0;
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(DefaultWindowText(window).size());
    case WM_GETTEXT: {
      // A buffer size of 0 must leave here, since wParam - 1 below would wrap round to a huge
      // count.
      if (wParam == 0 || lParam == 0) return 0;
      const String text = DefaultWindowText(window);
      // One byte is kept for the terminator: "Hello" with a wParam of 4 copies "Hel", ends it at
      // index 3 and answers 3.
      const std::size_t count = std::min<std::size_t>(text.size(), wParam - 1);
      char* buffer = reinterpret_cast<char*>(lParam);
      text.copy(buffer, count);
      buffer[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // The pair marks the window as painted; without it the update region would stay and WM_PAINT
      // would keep coming.
      BeginPaint(window, paint);
      EndPaint(window, paint);
      return 0;
    }
    case WM_PRINT: Print(window, reinterpret_cast<HDC>(wParam), lParam); return 0;
    case WM_WINDOWPOSCHANGING: {
      auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
      WindowRecordPtr record = FindWindowRecord(window);
      if (pos && record && !(pos->flags & SWP_NOSIZE) && HasSizeLimits(*record)) {
        // The limits are applied to cx and cy in the sender's structure, before the new size takes
        // effect.
        ApplyTrackLimits(GetMinMaxInfo(window), (record->style & WS_MINIMIZE) != 0, pos->cx, pos->cy);
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGED:
      // WM_MOVE and WM_SIZE are derived here, so a window procedure that keeps this message to
      // itself does not get them from this path.
      if (lParam) SendWindowPosChanged(window, *reinterpret_cast<const WINDOWPOS*>(lParam));
      return 0;
    case WM_ACTIVATE:
      // ActivateWindow records the window as active before it sends this message, so SetFocus
      // finds the activation done and does not start another.
      if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(window)) SetFocus(window);
      return 0;
    case WM_MOUSEACTIVATE: {
      const LRESULT parent = PassToParent(window, message, wParam, lParam);
      return parent ? parent : MA_ACTIVATE;
    }
    case WM_SETCURSOR: return SetCursorFor(window, wParam, lParam);
    case WM_MOUSEWHEEL: return PassToParent(window, message, wParam, lParam);
    case WM_CONTEXTMENU: return PassToParent(window, message, wParam, lParam);
    case WM_RBUTTONUP: {
      TPoint point = LParamToPoint(lParam);
      // Button messages carry client coordinates while WM_CONTEXTMENU expects screen coordinates.
      ClientToScreen(window, point);
      SendMessage(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), PointToLParam(point));
      return 0;
    }
    case WM_NCRBUTTONUP:
      // Non-client messages already carry screen coordinates, so lParam is used without
      // conversion.
      if (wParam == HTCAPTION) OpenSystemMenu(window, LParamToPoint(lParam), false);
      else SendMessage(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), lParam);
      return 0;
    case WM_NCLBUTTONDOWN: return NonClientButtonDown(window, wParam, lParam);
    case WM_NCLBUTTONUP: NonClientButtonUp(window, wParam, lParam); return 0;
    case WM_NCLBUTTONDBLCLK:
      if (wParam == HTCAPTION) ToggleMaximized(Root(window));
      return 0;
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
    case WM_KEYUP: return Key(window, message, wParam, lParam);
    case WM_SYSCOMMAND: return SystemCommand(window, wParam, lParam);
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_CHANGEUISTATE: ChangeUiState(window, LOWORD(wParam), HIWORD(wParam)); return 0;
    case WM_QUERYUISTATE: return QueryUiState(window);
    case WM_CANCELMODE:
      // Giving up the capture also ends a CaptureLoop running for this window, because its Run
      // tests the capture on each pass.
      if (GetCapture() == window) ReleaseCapture();
      return 0;
    default: return 0;
  }
}

} // namespace qv
