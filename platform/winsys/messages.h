// Message numbers, handle types and message records of the window system.
//
// Window handles are opaque values that are never reused while the process lives; null is "no window". The
// numbers are those of the platform the program was designed for, so that messages the program defines from
// `WM_USER` keep their values. Plain declarations only: no state, usable from any thread.
#pragma once

#include <cstdint>
#include <functional>

namespace qv {

struct WindowHandleTag;
using HWND = WindowHandleTag*;

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT SC_RESTORE = 0xF120;

// PeekMessage options.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// A message taken from the queue.
struct TMsg {
  HWND hwnd = nullptr;
  UINT message = WM_NULL;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // Tick count of the injectable clock when the message was posted (or the timer message made).
  std::uint32_t time = 0;
};

// A message as a window method sees it; the method leaves its answer in `Result`.
struct TMessage {
  UINT Msg = WM_NULL;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};

using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
using TWndMethod = std::function<void(TMessage&)>;
// Timer callback: (window, WM_TIMER, timer id, tick count).
using TIMERPROC = std::function<void(HWND, UINT, WPARAM, std::uint32_t)>;

} // namespace qv
