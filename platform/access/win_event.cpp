/*
 * Keeps the live registrations in one list, in order of registration, and calls them in turn for
 * each event; the constructor adds an entry and the destructor removes it.
 */
#include "platform/access/win_event.h"

#include <algorithm>
#include <vector>

namespace qv {
namespace {

std::vector<TWinEventRegistration*>& Listeners() {
  static std::vector<TWinEventRegistration*> listeners;
  return listeners;
}

} // namespace

TWinEventRegistration::TWinEventRegistration(TWinEventListener listener) : listener_(std::move(listener)) {
  Listeners().push_back(this);
}

TWinEventRegistration::~TWinEventRegistration() { std::erase(Listeners(), this); }

void NotifyWinEvent(DWORD event, HWND window, LONG object, LONG child) {
  // A copy: a listener may register or unregister others while it is told.
  const std::vector<TWinEventRegistration*> listeners = Listeners();
  for (TWinEventRegistration* registration : listeners) {
    // Compares pointers only: a registration destroyed by an earlier listener is skipped before it
    // would be dereferenced.
    if (std::find(Listeners().begin(), Listeners().end(), registration) == Listeners().end()) continue;
    registration->Notify(event, window, object, child);
  }
}

} // namespace qv
