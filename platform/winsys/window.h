// Window handles as message targets and as rectangles on the screen: the window table, synchronous sends, the
// default procedure, the window tree with its z-order, geometry and visibility.
//
// A window is a record in one process-wide table, reached through its handle; the table owns the records. A
// handle is never reused while the process lives, so a stale handle simply names no window: sending to it does
// nothing and answers 0. Each window has a class name, a caption, a parent and an owner (both may be null), a
// window procedure, styles, and a window rectangle kept relative to its parent's client area (to the screen for
// top-level windows). Siblings are kept in z-order, topmost first; among top-level windows those with
// WS_EX_TOPMOST always stay above the others, and a window stays above its owner. Position changes go through
// SetWindowPos, which sends WM_WINDOWPOSCHANGING, WM_NCCALCSIZE (when the size or the frame changes) and
// WM_WINDOWPOSCHANGED; the default procedure turns the last into WM_MOVE and WM_SIZE.
//
// Threads: everything here runs on the main (GUI) thread, except IsWindow, which any thread may call (PostMessage
// uses it). A window procedure may send to any window, itself included, and may destroy windows, its own too: the
// record and the procedure that runs stay alive until the call returns.
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "platform/canvas/color.h"
#include "platform/canvas/region.h"
#include "platform/rtl/string_type.h"
#include "platform/winsys/messages.h"

namespace qv {

struct WindowParams {
  String className;
  String caption;
  HWND parent = nullptr;
  HWND owner = nullptr;
  // Empty: the default procedure.
  WNDPROC proc;
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD classStyle = 0;
  // The window rectangle, in the parent's client coordinates (screen coordinates without a parent).
  TRect bounds{};
  // The brush colour the default procedure erases the background with; clNone: no erasing.
  TColor background = clWindow;
};

// Creates the window and sends it WM_GETMINMAXINFO (when it limits the window's size, see SetWindowPos),
// WM_NCCREATE, WM_NCCALCSIZE and WM_CREATE; a window created with WS_VISIBLE is
// then shown. Answers null when the parent or owner is given but is not a window, or when WM_NCCREATE answers 0
// or WM_CREATE answers -1 (the window is destroyed again).
HWND CreateWindow(WindowParams params);

// Destroys the window: the destroy observers run, a visible window is hidden (activation, focus and capture leave
// it), it gets WM_DESTROY, then its children and the windows it owns are destroyed the same way (in creation
// order), and it gets WM_NCDESTROY. Afterwards the handle names no window; messages still queued for it are
// dropped and its timers are gone. Answers false for a handle that names no window or a window already being
// destroyed.
bool DestroyWindow(HWND window);

bool IsWindow(HWND window);

// Delivers the message synchronously: the send observers run, then the window's procedure; answers its result.
// A handle that names no window gets nothing and the answer is 0.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Calls the window's procedure without the send observers (what DispatchMessage does for a queued message).
LRESULT DeliverMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The default procedure: the frame, hit testing, activation, cursor, key-menu, close, erase, print and scroll-bar
// behaviours of a plain window, its size limits, the move and size loop (move_size.h) and the window menu (menu.h);
// 0 for everything else.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Replaces the window's procedure (an empty one means the default procedure) and answers the previous one, so
// that a wrapper can pass messages on to it. Answers an empty procedure for a handle that names no window.
WNDPROC SetWindowProc(HWND window, WNDPROC proc);

// The first top-level window, in creation order, whose class name and caption match without case; a null
// argument matches any. Windows being destroyed are not found.
HWND FindWindow(const char* className, const char* windowName);

// Through WM_GETTEXTLENGTH and WM_GETTEXT, and WM_SETTEXT: a window procedure may keep its text itself; the default
// handling keeps the caption of the window record.
String GetWindowText(HWND window);
bool SetWindowText(HWND window, const String& text);
String GetClassName(HWND window);
HWND GetParent(HWND window);
HWND GetOwner(HWND window);

// ---- Tree and z-order

// Makes `window` a child of `parent` (null: a top-level window) at the top of its new siblings. The handle, the
// window's rectangle numbers (now relative to the new parent), its capture and focus stay. Answers the previous
// parent (the desktop window for a top-level window), or null when a handle is not a window or the move would
// make a window its own ancestor.
HWND SetParent(HWND window, HWND parent);
// True when `window` is a descendant (child, grandchild, ...) of `parent`.
bool IsChild(HWND parent, HWND window);

enum : UINT { GW_HWNDFIRST = 0, GW_HWNDLAST = 1, GW_HWNDNEXT = 2, GW_HWNDPREV = 3, GW_OWNER = 4, GW_CHILD = 5 };
// Siblings in z-order (NEXT is the one below), the owner, the topmost child.
HWND GetWindow(HWND window, UINT command);
HWND GetTopWindow(HWND window);

enum : UINT { GA_PARENT = 1, GA_ROOT = 2, GA_ROOTOWNER = 3 };
HWND GetAncestor(HWND window, UINT flags);

// The top-level windows in z-order, topmost first, until the callback answers false. (One thread owns every window.)
bool EnumThreadWindows(const std::function<bool(HWND)>& callback);

// The desktop window: the parent that top-level windows are placed on, as large as the virtual screen.
HWND GetDesktopWindow();

// ---- Styles and window longs

inline constexpr int GWLP_HWNDPARENT = -8, GWL_ID = -12, GWL_STYLE = -16, GWL_EXSTYLE = -20, GWL_USERDATA = -21;
inline constexpr int GCL_STYLE = -26;
// Answers 0 for a handle that names no window. GWLP_HWNDPARENT is the owner of a top-level window. New styles
// take effect on the frame at the next SetWindowPos with SWP_FRAMECHANGED, as the platform does.
LONG_PTR GetWindowLongPtr(HWND window, int index);
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
DWORD GetClassLong(HWND window, int index);

// ---- Geometry

inline HWND const HWND_TOP = nullptr;
inline HWND const HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline HWND const HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);

inline constexpr UINT SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOREDRAW = 0x0008,
                      SWP_NOACTIVATE = 0x0010, SWP_FRAMECHANGED = 0x0020, SWP_SHOWWINDOW = 0x0040,
                      SWP_HIDEWINDOW = 0x0080, SWP_NOCOPYBITS = 0x0100, SWP_NOOWNERZORDER = 0x0200,
                      SWP_NOSENDCHANGING = 0x0400, SWP_DEFERERASE = 0x2000, SWP_ASYNCWINDOWPOS = 0x4000;

// What WM_WINDOWPOSCHANGING and WM_WINDOWPOSCHANGED point to (lParam); a changing handler may edit it.
struct WINDOWPOS {
  HWND hwnd = nullptr;
  HWND hwndInsertAfter = nullptr;
  int x = 0, y = 0, cx = 0, cy = 0;
  UINT flags = 0;
};

// What WM_NCCALCSIZE with wParam 1 points to: on entry rgrc[0] is the new window rectangle, rgrc[1] the old one
// and rgrc[2] the old client rectangle (all in parent client coordinates); on return rgrc[0] is the new client
// rectangle. With wParam 0, lParam points to one TRect, the window rectangle, turned into the client rectangle.
struct NCCALCSIZE_PARAMS {
  TRect rgrc[3];
  WINDOWPOS* lppos = nullptr;
};

// What WM_GETMINMAXINFO points to (lParam); the handler may change any field. The defaults: the maximized size is
// the work area of the window's monitor (the parent's client area for a child window) and the maximized position
// its top-left corner (ptMaxPosition counts from there); the tracking sizes are SM_CXMINTRACK / SM_CYMINTRACK and
// the virtual screen grown by the sizing frame on each side.
struct MINMAXINFO {
  TPoint ptReserved;
  TPoint ptMaxSize;
  TPoint ptMaxPosition;
  TPoint ptMinTrackSize;
  TPoint ptMaxTrackSize;
};

// Sizes are limited by WM_GETMINMAXINFO for windows with a sizing frame and for overlapped (neither popup nor
// child) windows with a caption: at creation and, through the default handling of WM_WINDOWPOSCHANGING, at every
// SetWindowPos that sets a size; maximizing uses the maximized size and position, the size loop the tracking sizes.
// Other windows take any size.
bool SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
bool MoveWindow(HWND window, int x, int y, int width, int height, bool repaint);
bool BringWindowToTop(HWND window);

enum : int {
  SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_MAXIMIZE = 3,
  SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7, SW_SHOWNA = 8, SW_RESTORE = 9
};
// Answers whether the window was visible before. Sends WM_SHOWWINDOW when the visibility changes.
bool ShowWindow(HWND window, int command);

// Screen coordinates of the whole window; the client rectangle in client coordinates (origin 0, 0).
bool GetWindowRect(HWND window, TRect& rect);
bool GetClientRect(HWND window, TRect& rect);
bool ClientToScreen(HWND window, TPoint& point);
bool ScreenToClient(HWND window, TPoint& point);
// Maps client coordinates of `from` into client coordinates of `to` (null: the screen).
void MapWindowPoints(HWND from, HWND to, std::span<TPoint> points);
TRect MapWindowRect(HWND from, HWND to, const TRect& rect);

// The deepest visible, enabled window under the screen point whose hit test is not HTTRANSPARENT; null over the
// bare desktop.
HWND WindowFromPoint(TPoint screenPoint);
inline constexpr UINT CWP_ALL = 0, CWP_SKIPINVISIBLE = 1, CWP_SKIPDISABLED = 2, CWP_SKIPTRANSPARENT = 4;
// The direct child of `parent` that contains the point (parent client coordinates), the parent itself when none
// does and the point is inside it, null when it lies outside.
HWND ChildWindowFromPoint(HWND parent, TPoint point, UINT flags = CWP_ALL);

bool IsWindowVisible(HWND window);
bool IsWindowEnabled(HWND window);
// Sends WM_ENABLE when the state changes; disabling takes the focus and the capture away from the window.
// Answers whether the window was disabled before.
bool EnableWindow(HWND window, bool enable);
bool IsIconic(HWND window);
bool IsZoomed(HWND window);
// The rectangle the window has when neither minimised nor maximised (where a restore puts it), in the coordinates
// of GetWindowRect; false for no window.
bool GetNormalWindowRect(HWND window, TRect& rect);

// How a presenter shows a top-level window on a desktop where its styles cannot tell: a window set to Utility
// before it is first shown (a floating tool palette) is a managed utility window of its owner that never keeps the
// activation, where the same styles would otherwise make a menu-like popup. Default: the styles decide.
enum class TWindowPresentation { Default, Utility };
bool SetWindowPresentation(HWND window, TWindowPresentation presentation);
TWindowPresentation GetWindowPresentation(HWND window);

// The window region, in window coordinates: only its pixels are shown and hit. Null removes it.
bool SetWindowRgn(HWND window, std::optional<TRegion> region, bool redraw);
std::optional<TRegion> GetWindowRgn(HWND window);

// A hidden window of class "TPUtilWindow" whose messages go to `method` (which answers through TMessage::Result
// and passes what it does not handle to DefWindowProc itself). An empty method gives a window with the default
// procedure. DeallocateHWnd destroys it; a null or stale handle is ignored.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND window);

} // namespace qv
