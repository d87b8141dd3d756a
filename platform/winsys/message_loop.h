// The message queue and the loops that drain it: posting, GetMessage/PeekMessage/DispatchMessage/WaitMessage,
// timers, and the outer and nested (modal) loops.
//
// There is one queue per process, served by the main (GUI) thread. Any thread may post; every other function runs
// on the main thread. Taking a message follows this order: posted messages (in posting order), then input (routed
// as it is taken, see input.h; what routing posts comes before the next input), then WM_QUIT when PostQuitMessage
// was called, then WM_PAINT for a window with something to paint (it stays until the window is validated), then
// WM_TIMER for the earliest timer that is due. Timers are made at the moment a message is taken, so at most one
// WM_TIMER per timer is ever waiting and a killed timer delivers nothing more; several missed intervals give one
// message. All times come from the injectable clock, so tests advance a VirtualClock and never wait. Messages
// posted to a window that is destroyed before they are taken are dropped.
//
// The loop also serves the run-time library's thread call-overs (TThread::Synchronize): they run whenever a
// function here looks at the queue, and a worker's call-over wakes a waiting loop. Exceptions escaping a window
// procedure, a timer or a call-over run by ProcessMessages, RunModalLoop or RunMessageLoop go to the application
// exception handler; GetMessage, PeekMessage and DispatchMessage themselves let them pass.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/winsys/messages.h"

namespace qv {

// Queues the message and wakes the loop. A null window posts a thread message. Answers false (and queues
// nothing) when the handle names no window.
bool PostMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// On the main thread a send (the window procedure has run when it returns); from any other thread a post that
// returns at once, the message being handled by the loop's next turn. Answers false when the handle names no window.
bool SendNotifyMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// Wakes a waiting loop so that it looks again (any thread).
void WakeMessageLoop();

// Asks the loop to end: WM_QUIT with wParam = exitCode is taken once the posted messages are gone.
void PostQuitMessage(int exitCode);

// Waits for a message for `window` (null: any) whose number lies in [filterMin, filterMax] (both 0: any) and
// removes it. WM_QUIT ignores the filters. Answers false for WM_QUIT.
bool GetMessage(TMsg& msg, HWND window = nullptr, UINT filterMin = 0, UINT filterMax = 0);

// Like GetMessage without waiting: answers whether a message was found; PM_REMOVE takes it off the queue.
bool PeekMessage(TMsg& msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);

// Waits until a message arrives that was not there at the last look, a timer falls due, or a thread call-over
// has been served.
void WaitMessage();

// Delivers the message to its window's procedure (without the send observers); a WM_TIMER of a timer with a
// callback goes to the callback instead. Thread messages and messages for destroyed windows do nothing.
LRESULT DispatchMessage(const TMsg& msg);

// Starts or restarts a timer. With a window, the timer is (window, id) and the answer is id (0 when the handle
// names no window); without one, a new id is chosen unless `id` names an existing thread timer. The first tick
// comes `elapseMs` after this call (at least 10 ms), then every `elapseMs`.
std::uintptr_t SetTimer(HWND window, std::uintptr_t id, std::uint32_t elapseMs, TIMERPROC callback = {});
bool KillTimer(HWND window, std::uintptr_t id);
// When the earliest timer falls due, in the injectable clock's monotonic milliseconds (it may lie in the past); none
// while no timer runs. Timers of destroyed windows do not count.
std::optional<std::int64_t> NextTimerDueMs();

// Dispatches everything waiting (and the timers that are due) without waiting. Meeting WM_QUIT, it posts it again
// for the loop outside and answers false; otherwise true.
bool ProcessMessages();

// A nested loop: dispatches messages, waiting when there are none, until `done()` is true (answers true) or
// WM_QUIT is taken (posts it again for the loop outside and answers false). `done` is checked before every message.
bool RunModalLoop(const std::function<bool()>& done);

// The outermost loop: runs until WM_QUIT and answers its exit code.
int RunMessageLoop();

} // namespace qv
