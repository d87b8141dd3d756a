// Window handles as message targets: the window table, synchronous sends and the default procedure.
//
// A window is a record in one process-wide table, reached through its handle; the table owns the records. A
// handle is never reused while the process lives, so a stale handle simply names no window: sending to it does
// nothing and answers 0. Each window has a class name, a caption, a parent and an owner (both may be null) and a
// window procedure; the record is where later layers add geometry, visibility, focus and painting state.
//
// Threads: everything here runs on the main (GUI) thread, except IsWindow, which any thread may call (PostMessage
// uses it). A window procedure may send to any window, itself included, and may destroy windows, its own too: the
// record and the procedure that runs stay alive until the call returns.
#pragma once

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
};

// Creates the window and sends it WM_CREATE. Answers null when the parent or owner is given but is not a window.
HWND CreateWindow(WindowParams params);

// Destroys the window: the destroy observers run, it gets WM_DESTROY, then its children and the windows it owns
// are destroyed the same way (in creation order), and it gets WM_NCDESTROY. Afterwards the handle names no window;
// messages still queued for it are dropped and its timers are gone. Answers false for a handle that names no
// window or a window already being destroyed.
bool DestroyWindow(HWND window);

bool IsWindow(HWND window);

// Delivers the message synchronously: the send observers run, then the window's procedure; answers its result.
// A handle that names no window gets nothing and the answer is 0.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Calls the window's procedure without the send observers (what DispatchMessage does for a queued message).
LRESULT DeliverMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The default procedure: answers 0 for every message.
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Replaces the window's procedure (an empty one means the default procedure) and answers the previous one, so
// that a wrapper can pass messages on to it. Answers an empty procedure for a handle that names no window.
WNDPROC SetWindowProc(HWND window, WNDPROC proc);

// The first top-level window, in creation order, whose class name and caption match without case; a null
// argument matches any. Windows being destroyed are not found.
HWND FindWindow(const char* className, const char* windowName);

String GetWindowText(HWND window);
bool SetWindowText(HWND window, const String& text);
String GetClassName(HWND window);
HWND GetParent(HWND window);
HWND GetOwner(HWND window);

// A hidden window of class "TPUtilWindow" whose messages go to `method` (which answers through TMessage::Result
// and passes what it does not handle to DefWindowProc itself). An empty method gives a window with the default
// procedure. DeallocateHWnd destroys it; a null or stale handle is ignored.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND window);

} // namespace qv
