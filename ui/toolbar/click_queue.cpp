#include "ui/toolbar/click_queue.h"

#include <cstddef>
#include <exception>
#include <vector>

#include "platform/rtl/exceptions.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/item.h"

namespace qv {

namespace {

enum class SlotState { free, pending, cancelled };

struct Slot {
  SlotState state = SlotState::free;
  TTBCustomItem* item = nullptr;
};

struct ClickThreadState {
  unsigned itemCount = 0;
  HWND window = nullptr;
  std::vector<Slot> queue;
};

thread_local ClickThreadState clickState;

// Takes the slot's item (null for a cancelled slot or a stale index) and trims free slots off the end.
TTBCustomItem* TakeSlot(LPARAM index) {
  std::vector<Slot>& queue = clickState.queue;
  TTBCustomItem* item = nullptr;
  if (index >= 0 && static_cast<std::size_t>(index) < queue.size()) {
    Slot& slot = queue[static_cast<std::size_t>(index)];
    if (slot.state == SlotState::pending) item = slot.item;
    slot = Slot{};
  }
  while (!queue.empty() && queue.back().state == SlotState::free) queue.pop_back();
  return item;
}

void ClickWindowProc(TMessage& message) {
  if (message.Msg != TBM_DEFERREDCLICK) {
    message.Result = DefWindowProc(clickState.window, message.Msg, message.WParam, message.LParam);
    return;
  }
  TTBCustomItem* item = TakeSlot(message.LParam);
  if (item == nullptr) return;
  try {
    item->Click();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

} // namespace

bool QueueItemClick(TTBCustomItem* item, WPARAM flag) {
  if (clickState.window == nullptr) clickState.window = AllocateHWnd(ClickWindowProc);
  std::vector<Slot>& queue = clickState.queue;
  std::size_t index = 0;
  while (index < queue.size() && queue[index].state != SlotState::free) ++index;
  if (index == queue.size()) queue.emplace_back();
  queue[index] = Slot{SlotState::pending, item};
  if (PostMessage(clickState.window, TBM_DEFERREDCLICK, flag, static_cast<LPARAM>(index))) return true;
  // No message will ever come for this slot: free it and say that the command was lost.
  TakeSlot(static_cast<LPARAM>(index));
  HandleException(std::make_exception_ptr(EOSError("The deferred click of a toolbar item could not be posted")));
  return false;
}

void ClickWindowAddRef() { ++clickState.itemCount; }

void ClickWindowRelease() {
  if (clickState.itemCount > 0 && --clickState.itemCount == 0) DestroyClickWindow();
}

void RemoveQueuedClicks(const TTBCustomItem* item) {
  if (item == nullptr) return;
  for (Slot& slot : clickState.queue)
    if (slot.state == SlotState::pending && slot.item == item) slot = Slot{SlotState::cancelled, nullptr};
}

void DestroyClickWindow() {
  if (clickState.window != nullptr) DeallocateHWnd(clickState.window);
  clickState.window = nullptr;
  clickState.queue.clear();
}

HWND ClickWindowHandle() { return clickState.window; }

} // namespace qv
