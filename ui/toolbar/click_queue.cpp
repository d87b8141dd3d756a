/*
 * Posts a slot index to a hidden window and turns it back into a call when the message is
 * dispatched, so no object pointer travels in the message. `Queue` fills a slot and posts,
 * `ClickWindowProc` takes the slot and calls `Click` or `AccSelect`, and `Cancel` empties slots
 * whose object is going away. The state is `thread_local`, so queueing, cancelling and releasing
 * for one object must happen on the same thread.
 */
#include "ui/toolbar/click_queue.h"

#include <cstddef>
#include <exception>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/item.h"
#include "ui/toolbar/viewer.h"

namespace qv {

namespace {

enum class SlotState { free, pending, cancelled };

struct Slot {
  SlotState state = SlotState::free;
  TTBCustomItem* item = nullptr;
  TTBItemViewer* viewer = nullptr;
};

struct ClickThreadState {
  unsigned itemCount = 0;
  HWND window = nullptr;
  std::vector<Slot> queue;
};

thread_local ClickThreadState clickState;

// Takes the slot's content (nothing for a cancelled slot or a stale index) and trims free slots off the end.
Slot TakeSlot(LPARAM index) {
  std::vector<Slot>& queue = clickState.queue;
  Slot taken;
  if (index >= 0 && static_cast<std::size_t>(index) < queue.size()) {
    Slot& slot = queue[static_cast<std::size_t>(index)];
    if (slot.state == SlotState::pending) taken = slot;
    // Frees a cancelled slot as well, since its message has now come. With two pending slots,
    // taking index 0 leaves it free for reuse, and taking index 1 afterwards trims both.
    slot = Slot{};
  }
  while (!queue.empty() && queue.back().state == SlotState::free) queue.pop_back();
  return taken;
}

void ClickWindowProc(TMessage& message) {
  if (message.Msg != TBM_DEFERREDCLICK) {
    message.Result = DefWindowProc(clickState.window, message.Msg, message.WParam, message.LParam);
    return;
  }
  // Copied out before the call, because the handler may queue, cancel or clear slots while it
  // runs.
  const Slot slot = TakeSlot(message.LParam);
  try {
    if (slot.item != nullptr) slot.item->Click();
    if (slot.viewer != nullptr) slot.viewer->AccSelect(message.WParam != 0);
  } catch (...) {
    HandleException(std::current_exception());
  }
}

bool Queue(const Slot& pending, WPARAM flag) {
  if (clickState.window == nullptr) clickState.window = AllocateHWnd(ClickWindowProc);
  std::vector<Slot>& queue = clickState.queue;
  // The lowest free slot is reused. Cancelled ones are passed over because their messages are
  // still on the way.
  std::size_t index = 0;
  while (index < queue.size() && queue[index].state != SlotState::free) ++index;
  if (index == queue.size()) queue.emplace_back();
  queue[index] = pending;
  if (PostMessage(clickState.window, TBM_DEFERREDCLICK, flag, static_cast<LPARAM>(index))) return true;
  // No message will ever come for this slot: free it and say that the command was lost.
  TakeSlot(static_cast<LPARAM>(index));
  HandleException(std::make_exception_ptr(EOSError("The deferred click of a toolbar item could not be posted")));
  return false;
}

template <typename T>
void Cancel(T* Slot::*member, const T* object) {
  // A viewer's slot has a null `item` and an item's slot a null `viewer`, so a null `object` would
  // match pending slots of the other kind.
  if (object == nullptr) return;
  for (Slot& slot : clickState.queue)
    if (slot.state == SlotState::pending && slot.*member == object) slot = Slot{SlotState::cancelled};
}

} // namespace

bool QueueItemClick(TTBCustomItem* item, WPARAM flag) { return Queue(Slot{SlotState::pending, item}, flag); }

bool QueueItemClick(TTBItemViewer* viewer, WPARAM flag) {
  return Queue(Slot{SlotState::pending, nullptr, viewer}, flag);
}

void ClickWindowAddRef() { ++clickState.itemCount; }

void ClickWindowRelease() {
  // The first test keeps a surplus release from wrapping the unsigned count.
  if (clickState.itemCount > 0 && --clickState.itemCount == 0) DestroyClickWindow();
}

void RemoveQueuedClicks(const TTBCustomItem* item) { Cancel(&Slot::item, item); }

void RemoveQueuedClicks(const TTBItemViewer* viewer) { Cancel(&Slot::viewer, viewer); }

void DestroyClickWindow() {
  if (clickState.window != nullptr) DeallocateHWnd(clickState.window);
  clickState.window = nullptr;
  clickState.queue.clear();
}

HWND ClickWindowHandle() { return clickState.window; }

} // namespace qv
