/*
 * Keeps one table of hook procedures and turns the dispatcher's notifications into calls on them.
 * Installing a procedure records the slots that call raised, and the first user of a slot adds its
 * observer; uninstalling takes back the latest record, and the last user removes the observer.
 * When an observer fires, it translates the event into a hook code and passes it to the
 * registrations holding that code. A procedure registered without raising slots is therefore
 * reached only while another registration keeps the slot's observer in place.
 */
#include "ui/toolbar/thread_hooks.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "platform/winsys/observers.h"

namespace qv {
namespace {

constexpr std::size_t kSlotCount = 3;
using SlotSet = std::array<bool, kSlotCount>;

struct Registration {
  THookProc proc;
  THookProcCodes codes;
  // One entry per registration call still held: the slots that call raised.
  std::vector<SlotSet> calls;
};

struct Slot {
  ObserverId observer = 0;
  int useCount = 0;
};

struct HookState {
  // Touching the dispatcher's observer list first makes it outlive this state, whose end removes the observers.
  HookState() { RemoveObserver(0); }
  ~HookState() {
    for (Slot& slot : slots) {
      if (slot.observer != 0) RemoveObserver(slot.observer);
    }
  }
  HookState(const HookState&) = delete;
  HookState& operator=(const HookState&) = delete;

  std::array<Slot, kSlotCount> slots;
  std::vector<Registration> registrations;
};

HookState& State() {
  static HookState state;
  return state;
}

// The result points into the vector, so adding or erasing a registration can leave it dangling;
// callers must be done with it before they change the list.
Registration* Find(THookProc proc) {
  auto& registrations = State().registrations;
  auto it = std::find_if(registrations.begin(), registrations.end(),
                         [proc](const Registration& registration) { return registration.proc == proc; });
  return it == registrations.end() ? nullptr : &*it;
}

// Two codes share the CallWndProc slot, so a call asking for both still counts as one use of it.
SlotSet SlotsNeeded(THookProcCodes codes) {
  SlotSet needed{};
  needed[static_cast<std::size_t>(THookSlot::CallWndProc)] =
      codes.Contains(THookProcCode::hpSendActivateApp) || codes.Contains(THookProcCode::hpSendWindowPosChanged);
  needed[static_cast<std::size_t>(THookSlot::Cbt)] = codes.Contains(THookProcCode::hpPreDestroy);
  needed[static_cast<std::size_t>(THookSlot::GetMessage)] = codes.Contains(THookProcCode::hpGetMessage);
  return needed;
}

// Calls every registration holding `code`, in registration order, on a snapshot: a procedure may register or
// release procedures while it runs, and one released meanwhile is not called.
void CallProcs(THookProcCode code, HWND window, WPARAM wParam, LPARAM lParam) {
  std::vector<THookProc> procs;
  for (const Registration& registration : State().registrations) {
    if (registration.codes.Contains(code)) procs.push_back(registration.proc);
  }
  for (THookProc proc : procs) {
    if (Find(proc) == nullptr) continue;
    try {
      proc(code, window, wParam, lParam);
    } catch (...) {
      // A failing procedure stops neither the others nor the message.
    }
  }
}

ObserverId AddSlotObserver(THookSlot slot) {
  switch (slot) {
  case THookSlot::CallWndProc:
    return AddSendObserver([](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
      if (message == WM_ACTIVATEAPP) CallProcs(THookProcCode::hpSendActivateApp, window, wParam, lParam);
      if (message == WM_WINDOWPOSCHANGED) CallProcs(THookProcCode::hpSendWindowPosChanged, window, wParam, lParam);
    });
  case THookSlot::Cbt:
    return AddDestroyObserver([](HWND window) { CallProcs(THookProcCode::hpPreDestroy, window, 0, 0); });
  case THookSlot::GetMessage:
    return AddGetMessageObserver([](TMsg& msg, bool removing) {
      CallProcs(THookProcCode::hpGetMessage, nullptr, removing ? PM_REMOVE : 0, reinterpret_cast<LPARAM>(&msg));
    });
  }
  return 0;
}

void RaiseSlots(const SlotSet& slots) {
  for (std::size_t index = 0; index < kSlotCount; ++index) {
    if (!slots[index]) continue;
    Slot& slot = State().slots[index];
    ++slot.useCount;
    if (slot.observer == 0) slot.observer = AddSlotObserver(static_cast<THookSlot>(index));
  }
}

void LowerSlots(const SlotSet& slots) {
  for (std::size_t index = 0; index < kSlotCount; ++index) {
    if (!slots[index]) continue;
    Slot& slot = State().slots[index];
    if (slot.useCount > 0) --slot.useCount;
    if (slot.useCount == 0 && slot.observer != 0) {
      // The id is set to 0 before RemoveObserver runs, so the slot already reads as having no
      // observer during that call.
      RemoveObserver(std::exchange(slot.observer, 0));
    }
  }
}

} // namespace

void InstallHookProc(THookProc proc, THookProcCodes codes, bool registerOnly) {
  Registration* registration = Find(proc);
  if (registration == nullptr) {
    State().registrations.push_back({proc, codes, {}});
    registration = &State().registrations.back();
  }
  const SlotSet raised = registerOnly ? SlotSet{} : SlotsNeeded(codes);
  // A register-only call pushes an empty set too, so installs and releases stay paired one to one
  // and the reference count is the length of this list.
  registration->calls.push_back(raised);
  RaiseSlots(raised);
}

void UninstallHookProc(THookProc proc) {
  Registration* registration = Find(proc);
  if (registration == nullptr) return;
  // Copied out because the pop and the erase below destroy the original. The list has at least one
  // entry here: installing pushes one for each call, and a registration is erased together with
  // its last.
  const SlotSet raised = registration->calls.back();
  registration->calls.pop_back();
  if (registration->calls.empty()) {
    std::erase_if(State().registrations, [proc](const Registration& entry) { return entry.proc == proc; });
  }
  // For example, after an install for hpGetMessage and then a register-only one, the first release
  // lowers nothing and the second lowers the GetMessage slot.
  LowerSlots(raised);
}

int HookProcRefCount(THookProc proc) {
  const Registration* registration = Find(proc);
  return registration == nullptr ? 0 : static_cast<int>(registration->calls.size());
}

int HookSlotUseCount(THookSlot slot) { return State().slots[static_cast<std::size_t>(slot)].useCount; }

} // namespace qv
