// Deferred clicks: a menu records the chosen item, closes, and the item's `Click` runs later from the message loop,
// posted to a hidden click window of the item's thread.
//
// Per thread: a count of live items and item viewers, the click window (created by the first deferred click,
// destroyed with the thread's last item or viewer) and a queue of slots. A slot is free, holds an item whose click is
// pending or a viewer whose accessibility selection is pending, or is cancelled: its object was freed before the
// message arrived. A cancelled slot becomes free only when its message is taken, so
// a message never delivers a click queued after its own. A message whose slot index is outside the queue, or that
// arrives after the window is gone, does nothing.
//
// Exceptions raised by a deferred click go to the application exception handler; the message loop goes on.
#pragma once

#include "platform/winsys/messages.h"

namespace qv {

class TTBCustomItem;
class TTBItemViewer;

// Posted to the click window: wParam is the receiver's flag (0 for item clicks), lParam the slot index.
inline constexpr UINT TBM_DEFERREDCLICK = WM_USER + 0x100;

// Queues a click of `item`; answers whether the message was posted. When posting fails the slot is freed again
// and the failure reaches the application exception handler.
bool QueueItemClick(TTBCustomItem* item, WPARAM flag);
// Queues the accessibility selection of `viewer`; a non-zero flag asks it to execute after selecting.
bool QueueItemClick(TTBItemViewer* viewer, WPARAM flag);

// Count an item in and out of its thread; the last release destroys the click window.
void ClickWindowAddRef();
void ClickWindowRelease();
// Cancels the pending clicks of `item`, or the pending selections of `viewer`.
void RemoveQueuedClicks(const TTBCustomItem* item);
void RemoveQueuedClicks(const TTBItemViewer* viewer);
// Destroys the thread's click window and its queue; later messages find no window.
void DestroyClickWindow();
// The thread's click window, or null.
HWND ClickWindowHandle();

} // namespace qv
