// Observer points of the message dispatcher: code that must see messages not addressed to its own windows (the
// toolbar framework's shared hooks, tests) registers here instead of wrapping every window.
//
// Three points: before a sent message reaches its window procedure; before a window is destroyed (ahead of its
// WM_DESTROY); and when GetMessage or PeekMessage takes a message from the queue, where the observer may change
// the record (turning it into WM_NULL neutralises it). Observers run in registration order. An exception thrown by
// an observer is discarded: it never stops the other observers nor the message. Registration and the calls happen
// on the main (GUI) thread only; an observer may unregister itself or others while it runs.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/winsys/messages.h"

namespace qv {

using SendObserver = std::function<void(HWND, UINT, WPARAM, LPARAM)>;
using DestroyObserver = std::function<void(HWND)>;
// `removing` is true when the message leaves the queue (GetMessage, PeekMessage with PM_REMOVE).
using GetMessageObserver = std::function<void(TMsg&, bool removing)>;

using ObserverId = std::uint64_t;

ObserverId AddSendObserver(SendObserver observer);
ObserverId AddDestroyObserver(DestroyObserver observer);
ObserverId AddGetMessageObserver(GetMessageObserver observer);
// Unknown or already removed ids are ignored.
void RemoveObserver(ObserverId id);

// Called by the dispatcher at the three points.
void NotifySendObservers(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void NotifyDestroyObservers(HWND window);
void NotifyGetMessageObservers(TMsg& msg, bool removing);

} // namespace qv
