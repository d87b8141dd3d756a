/*
 * Carries out one interactive move or size of a window, by mouse or keyboard. RunMoveSizeLoop
 * turns away commands that cannot start, then feeds the messages of a CaptureLoop to a Tracker.
 * The Tracker turns each cursor position into a rectangle, measured from a base rectangle and an
 * anchor point, and lets the window adjust it before use. When the loop ends, the last rectangle
 * is kept or the first one restored.
 */
#include "platform/winsys/move_size.h"

#include <cstdint>

#include "platform/winsys/capture_loop.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

struct Edges {
  bool left = false, right = false, top = false, bottom = false;
};

Edges EdgesOf(WPARAM code) {
  switch (code) {
    case WMSZ_LEFT: return {true, false, false, false};
    case WMSZ_RIGHT: return {false, true, false, false};
    case WMSZ_TOP: return {false, false, true, false};
    case WMSZ_TOPLEFT: return {true, false, true, false};
    case WMSZ_TOPRIGHT: return {false, true, true, false};
    case WMSZ_BOTTOM: return {false, false, false, true};
    case WMSZ_BOTTOMLEFT: return {true, false, false, true};
    case WMSZ_BOTTOMRIGHT: return {false, true, false, true};
    default: return {};
  }
}

// Inverse of EdgesOf. Corner codes are sums: top 3 plus right 2 gives 5, WMSZ_TOPRIGHT. With no
// edge picked the answer is 0.
WPARAM CodeOf(const Edges& e) {
  const WPARAM horizontal = e.left ? WMSZ_LEFT : e.right ? WMSZ_RIGHT : 0;
  if (e.top) return horizontal ? horizontal + WMSZ_TOP : WMSZ_TOP;
  if (e.bottom) return horizontal ? horizontal + WMSZ_BOTTOM : WMSZ_BOTTOM;
  return horizontal;
}

class Tracker {
public:
  Tracker(HWND window, bool sizing, Edges edges, TPoint anchor)
      : window_(window), sizing_(sizing), edges_(edges), anchor_(anchor),
        live_(GetSystemSettings().dragFullWindows) {
    WindowRecordPtr record = FindWindowRecord(window);
    // start_ is kept for a cancel, base_ is what the cursor offset applies to, and current_ is the
    // last rectangle offered to the window.
    start_ = base_ = current_ = record ? record->rect : TRect{};
  }

  // Kept out of the constructor so that the limits are asked for after WM_ENTERSIZEMOVE. Must run
  // before the first Follow, because Proposed reads them when sizing.
  void BeginLimits() { limits_ = GetMinMaxInfo(window_); }

  // The rectangle for the cursor at `pt`, offered to the window through WM_MOVING / WM_SIZING.
  void Follow(TPoint pt) {
    TRect r = Proposed(pt);
    SendMessage(window_, sizing_ ? WM_SIZING : WM_MOVING, sizing_ ? CodeOf(edges_) : 0, reinterpret_cast<LPARAM>(&r));
    // The window may have rewritten r through the pointer, so the comparison comes after the send.
    if (r == current_) return;
    current_ = r;
    // Without full-window dragging only current_ changes here, and Finish places the window once.
    if (live_) Place(r);
  }

  // An arrow key: the first one on an axis of a keyboard size loop picks the border, the others move the cursor.
  void Arrow(int vk) {
    const bool horizontal = vk == VK_LEFT || vk == VK_RIGHT;
    const int sign = vk == VK_LEFT || vk == VK_UP ? -1 : 1;
    TPoint cursor = GetCursorPos();
    const bool picked = horizontal ? edges_.left || edges_.right : edges_.top || edges_.bottom;
    if (sizing_ && !picked) {
      WindowRecordPtr record = FindWindowRecord(window_);
      const TRect onScreen = MapWindowRect(record ? record->parent : nullptr, nullptr, current_);
      if (horizontal) {
        (sign < 0 ? edges_.left : edges_.right) = true;
        // Right is exclusive: with Left 100 and Right 300 the cursor lands on 100 or 299.
        cursor.X = sign < 0 ? onScreen.Left : onScreen.Right - 1;
      } else {
        (sign < 0 ? edges_.top : edges_.bottom) = true;
        cursor.Y = sign < 0 ? onScreen.Top : onScreen.Bottom - 1;
      }
      // Rebasing makes the offset zero at the picked border, so the border does not jump, and
      // keeps what the other axis already gained.
      base_ = current_;
      anchor_ = cursor;
    } else if (horizontal) {
      cursor.X = ClampToInt(std::int64_t{cursor.X} + sign * kKeyboardStep);
    } else {
      cursor.Y = ClampToInt(std::int64_t{cursor.Y} + sign * kKeyboardStep);
    }
    SetCursorPos(cursor);
    Follow(cursor);
  }

  // Leaves the window where the loop ended (accepted) or where it began.
  void Finish(bool accepted) {
    const TRect target = accepted ? current_ : start_;
    WindowRecordPtr record = FindWindowRecord(window_);
    if (record && record->rect != target) Place(target);
  }

private:
  // Offsets count from base_ and not from the last result, so changes the window made to one
  // proposal do not pile up in the next.
  TRect Proposed(TPoint pt) const {
    const std::int64_t dx = std::int64_t{pt.X} - anchor_.X;
    const std::int64_t dy = std::int64_t{pt.Y} - anchor_.Y;
    if (!sizing_) {
      return SizedRect(ClampToInt(base_.Left + dx), ClampToInt(base_.Top + dy), base_.Width(), base_.Height());
    }
    std::int64_t left = base_.Left, top = base_.Top, right = base_.Right, bottom = base_.Bottom;
    // With Left 100, Right 300 and the left edge dragged by 30, cx is 300 - 130 = 170. Dragging
    // past the opposite edge gives 0, not a negative width.
    int cx = ClampToInt(std::max<std::int64_t>(0, (edges_.left ? right - (left + dx) : right + (edges_.right ? dx : 0) - left)));
    int cy = ClampToInt(std::max<std::int64_t>(0, (edges_.top ? bottom - (top + dy) : bottom + (edges_.bottom ? dy : 0) - top)));
    ApplyTrackLimits(limits_, false, cx, cy);
    // The border that moves follows the cursor; the opposite one stays.
    if (edges_.left) left = right - cx;
    if (edges_.top) top = bottom - cy;
    return SizedRect(ClampToInt(left), ClampToInt(top), cx, cy);
  }

  void Place(const TRect& r) {
    SetWindowPos(window_, nullptr, r.Left, r.Top, r.Width(), r.Height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | (sizing_ ? 0 : SWP_NOSIZE));
  }

  HWND window_;
  bool sizing_;
  Edges edges_;
  TPoint anchor_;
  bool live_;
  MINMAXINFO limits_;
  TRect start_, base_, current_;
};

bool IsArrow(WPARAM vk) { return vk == VK_LEFT || vk == VK_RIGHT || vk == VK_UP || vk == VK_DOWN; }

} // namespace

void RunMoveSizeLoop(HWND window, WPARAM command) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record || (record->style & (WS_MINIMIZE | WS_MAXIMIZE))) return;
  const bool sizing = (command & 0xFFF0) == SC_SIZE;
  // 0xF002 is SC_SIZE with code 2, the right edge; a bare 0xF000 means the keyboard.
  const WPARAM code = command & 0x0F;
  const bool fromMouse = code != 0;
  if (fromMouse && GetKeyState(VK_LBUTTON) >= 0) return;  // the press is over already
  // On a desktop the window manager moves and sizes the windows it manages, from the press itself.
  if (fromMouse && MoveOrSizeOnDisplay(window, command)) return;
  if (!fromMouse && sizing && !(record->style & WS_THICKFRAME)) return;
  // From the mouse the window follows it from where the message that started the loop found the cursor (callers
  // sending SC_MOVE from a press handler pass no point); from the keyboard, from where the cursor is now.
  const TPoint anchor = fromMouse ? LParamToPoint(static_cast<LPARAM>(GetMessagePos())) : GetCursorPos();
  Tracker tracker(window, sizing, sizing && fromMouse ? EdgesOf(code) : Edges{}, anchor);
  SendMessage(window, WM_ENTERSIZEMOVE);
  tracker.BeginLimits();
  // Stays false unless a mouse button or Enter confirms, so any other end of the loop restores the
  // start.
  bool accepted = false;
  {
    CaptureLoop loop(window);
    loop.Run([&](const TMsg& msg) {
      switch (msg.message) {
        case WM_MOUSEMOVE: tracker.Follow(msg.pt); return LoopStep::Consumed;
        case WM_LBUTTONUP:
        case WM_LBUTTONDOWN:
          // A loop begun by a press ends on the release; one begun from the keyboard ends on a
          // press. The opposite event is swallowed.
          if (fromMouse == (msg.message == WM_LBUTTONDOWN)) return LoopStep::Consumed;
          tracker.Follow(msg.pt);
          accepted = true;
          return LoopStep::End;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
          if (msg.wParam == VK_ESCAPE) return LoopStep::End;
          if (msg.wParam == VK_RETURN) {
            accepted = true;
            return LoopStep::End;
          }
          if (IsArrow(msg.wParam)) tracker.Arrow(static_cast<int>(msg.wParam));
          return LoopStep::Consumed;
        case WM_KEYUP:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP: return LoopStep::Consumed;
        default: return LoopStep::Dispatch;
      }
    });
  }
  // A handler run during the loop may have destroyed the window.
  if (!IsWindow(window)) return;
  tracker.Finish(accepted);
  SendMessage(window, WM_EXITSIZEMOVE);
}

} // namespace qv
