// Accessibility events: what the program tells assistive clients about menus and focus as it happens (a menu loop
// started or ended, a popup opened or closed, the focus moved to an entry). Every event goes, in order, to the
// listeners registered at the time; a listener registered or removed while an event is delivered takes effect from
// the next event. Without listeners an event costs nothing.
//
// A listener stays registered for as long as its registration object lives (RAII). User-interface thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/winsys/messages.h"

namespace qv {

using LONG = std::int32_t;

inline constexpr DWORD EVENT_SYSTEM_MENUSTART = 0x0004, EVENT_SYSTEM_MENUEND = 0x0005,
                       EVENT_SYSTEM_MENUPOPUPSTART = 0x0006, EVENT_SYSTEM_MENUPOPUPEND = 0x0007,
                       EVENT_OBJECT_FOCUS = 0x8005;
inline constexpr LONG OBJID_CLIENT = -4;
inline constexpr LONG CHILDID_SELF = 0;

using TWinEventListener = std::function<void(DWORD event, HWND window, LONG object, LONG child)>;

// Delivers the event to every registered listener.
void NotifyWinEvent(DWORD event, HWND window, LONG object, LONG child);

class TWinEventRegistration {
public:
  explicit TWinEventRegistration(TWinEventListener listener);
  ~TWinEventRegistration();
  TWinEventRegistration(const TWinEventRegistration&) = delete;
  TWinEventRegistration& operator=(const TWinEventRegistration&) = delete;

  void Notify(DWORD event, HWND window, LONG object, LONG child) const { listener_(event, window, object, child); }

private:
  TWinEventListener listener_;
};

} // namespace qv
