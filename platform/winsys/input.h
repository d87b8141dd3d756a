// Mouse and keyboard input: the synthetic input API and the routing every input source goes through.
//
// A presenter (or a test) reports raw input here: the mouse moved to a screen point, a button went down or up, the
// wheel turned, a key went down or up. Raw input waits in an input queue; the message loop takes it after the
// posted messages, and only then is it routed, as the platform does: with a capture window every mouse message
// goes to it as a client message; otherwise the deepest window under the point is hit-tested with WM_NCHITTEST
// (HTTRANSPARENT passes to the windows below), gets WM_SETCURSOR, on a button press WM_MOUSEACTIVATE when it is not
// the active window (whose answer decides activation and whether the click is eaten), and then a client (HTCLIENT)
// or non-client message. Presses on the same window and button within the double-click time and rectangle become
// double clicks when the window's class has CS_DBLCLKS (always in the non-client area). Keys go to the focus window
// (to the active window as system keys when nothing has the focus); Alt held or F10 make system-key messages, and
// the key state that GetKeyState answers is the one of the last key message taken. Main thread only, except
// GetCursorPos, which any thread may call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/winsys/messages.h"

namespace qv {

// Virtual-key codes.
enum : int {
  VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_CANCEL = 0x03, VK_MBUTTON = 0x04, VK_BACK = 0x08, VK_TAB = 0x09,
  VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
  VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24,
  VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
  VK_LWIN = 0x5B, VK_APPS = 0x5D, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B, VK_SUBTRACT = 0x6D,
  VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73, VK_F10 = 0x79, VK_F12 = 0x7B, VK_NUMLOCK = 0x90,
  VK_SCROLL = 0x91, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
  VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB, VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD,
  VK_OEM_7 = 0xDE, VK_PROCESSKEY = 0xE5, VK_PACKET = 0xE7
};

enum class MouseButton { Left, Right, Middle };

// ---- Raw input (what a presenter reports; tests call these directly)

void InputMouseMove(TPoint screenPoint);
void InputMouseDown(MouseButton button, TPoint screenPoint);
void InputMouseUp(MouseButton button, TPoint screenPoint);
// Down and up at the point.
void InputClick(MouseButton button, TPoint screenPoint);
// Wheel turn in multiples of WHEEL_DELTA (120) per notch, positive away from the user.
void InputMouseWheel(int delta, TPoint screenPoint);
void InputKeyDown(int vk);
// A key down from a display whose keyboard layout decided the character: TranslateMessage makes `character`
// (Windows-1252) of it instead of what the US layout would, and nothing when it is empty. VK_PACKET carries the
// character as its own key.
void InputKeyDown(int vk, std::optional<unsigned char> character);
void InputKeyUp(int vk);
// Down and up.
void InputKey(int vk);
// The display says which keys are down now (virtual keys), as it does when the focus comes back to the program: a
// release it delivered elsewhere meanwhile (the Alt of an Alt+Tab, which the window manager took) no longer leaves
// that key held. Every other key is up from here on and toggles stay; no key message is made, and an Alt press
// this ends opens no menu. Queued like the other raw input, so the keys waiting before it are taken as they came.
void InputKeysHeld(std::span<const int> held);
// Types each character: keys with Shift as the US layout needs them; characters no key makes arrive as
// VK_PACKET key messages that translate to the character itself.
void InputText(std::string_view text);
// Forgets waiting raw input, pressed keys and buttons, the double-click memory and mouse tracking; puts the
// cursor at (0, 0). For test fixtures.
void ResetInput();

inline constexpr int WHEEL_DELTA = 120;

// ---- Routing hooks of the message loop

// Takes (routes) the next raw input when it yields a message for the filter; with `remove` false the routed
// message stays first in line.
bool TakeInputMessage(TMsg& msg, HWND window, UINT filterMin, UINT filterMax, bool remove);
bool InputPending();
// Whether the input waiting to be routed ends in a key release, a mouse button release or a wheel turn: a driver of
// fake input knows by it that the display handed over a whole gesture, before the messages in front are taken.
bool RawInputEndsWithRelease();

// ---- Messages and key state

// Turns a key message taken from the queue into a character message (WM_CHAR, WM_SYSCHAR) taken next, from the
// key and the shift state as they were at that key. Answers whether it made one.
bool TranslateMessage(const TMsg& msg);

// High bit (negative answer): the key is down; low bit: the key is toggled (Caps Lock, Num Lock).
std::int16_t GetKeyState(int vk);
using KeyboardState = std::array<std::uint8_t, 256>;
void GetKeyboardState(KeyboardState& state);
void SetKeyboardState(const KeyboardState& state);

// The cursor position and the position and time of the last message taken from the queue.
TPoint GetCursorPos();
bool SetCursorPos(TPoint screenPoint);
// Confines the cursor to `rect` (screen coordinates; null frees it): every position input reports from then on, and
// the present one, is moved inside the rectangle. GetClipCursor answers the rectangle, or the virtual screen when
// the cursor is free.
bool ClipCursor(const TRect* rect);
bool GetClipCursor(TRect& rect);
// The pointer is at `screenPoint` outside our windows (the display reported it there, as for a click on a tray
// icon): GetCursorPos answers it from now on, and no mouse message is made.
void NoteCursorPos(TPoint screenPoint);
DWORD GetMessagePos();
std::uint32_t GetMessageTime();
// Called by the queue as it takes a message.
void NoteMessageTaken(const TMsg& msg);
// For the default procedure: whether the Alt key of the system key-up being handled was pressed and released with
// no other key or button in between.
bool MenuKeyTappedAlone();
// Whether the last raw input taken was a key (rather than the mouse).
bool LastInputWasKey();

// Cursors: stock shapes identified by their numbers; a presenter shows them.
using HCURSOR = std::uintptr_t;
enum : HCURSOR {
  IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_CROSS = 32515, IDC_SIZENWSE = 32642,
  IDC_SIZENESW = 32643, IDC_SIZEWE = 32644, IDC_SIZENS = 32645, IDC_SIZEALL = 32646, IDC_NO = 32648,
  IDC_HAND = 32649
};
HCURSOR LoadCursor(HCURSOR id);

// A cursor of our own, `width` x `height` pixels (1..256), from two 1-bit masks of rows padded to whole bytes: where
// the AND mask bit is 0 the XOR mask bit paints (1 white, 0 black); where it is 1 the screen shows through. Answers
// 0 when a size is out of range or a mask is too short. DestroyCursor forgets it (answers false for a stock shape or
// an unknown handle).
HCURSOR CreateCursor(int xHotSpot, int yHotSpot, int width, int height, std::span<const std::uint8_t> andMask,
                     std::span<const std::uint8_t> xorMask);
bool DestroyCursor(HCURSOR cursor);
struct CursorImage {
  int xHotSpot = 0;
  int yHotSpot = 0;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> andMask;
  std::vector<std::uint8_t> xorMask;
};
// The image of a cursor made with CreateCursor; none for stock shapes and unknown handles.
std::optional<CursorImage> GetCursorImage(HCURSOR cursor);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// Mouse hover and leave tracking, of the client area or (TME_NONCLIENT) of the non-client area of one window at a
// time; the window must be under the cursor in that area. With TME_LEAVE, WM_MOUSELEAVE (WM_NCMOUSELEAVE) is posted
// once the cursor leaves the area, at once when it is not there now, and all tracking of the window ends. With
// TME_HOVER, WM_MOUSEHOVER (key flags, client point) or WM_NCMOUSEHOVER (hit code, screen point) is posted once
// the cursor has rested for the hover time (dwHoverTime, HOVER_DEFAULT or 0: the system's) inside the hover
// rectangle around it (a move out of it starts the time again); hover tracking then ends. The time runs on the
// injectable clock. TME_CANCEL stops the given kinds; TME_QUERY fills `track` with the tracking in force.
inline constexpr DWORD TME_HOVER = 0x1, TME_LEAVE = 0x2, TME_NONCLIENT = 0x10, TME_QUERY = 0x40000000,
                       TME_CANCEL = 0x80000000;
inline constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
struct TRACKMOUSEEVENT {
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = 0;
};
bool TrackMouseEvent(TRACKMOUSEEVENT& track);

} // namespace qv
