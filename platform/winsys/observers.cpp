#include "platform/winsys/observers.h"

#include <variant>
#include <vector>

namespace qv {
namespace {

struct Registration {
  ObserverId id;
  std::variant<SendObserver, DestroyObserver, GetMessageObserver> observer;
};

std::vector<Registration>& Registrations() {
  static std::vector<Registration> registrations;
  return registrations;
}

ObserverId Add(std::variant<SendObserver, DestroyObserver, GetMessageObserver> observer) {
  static ObserverId lastId = 0;
  Registrations().push_back({++lastId, std::move(observer)});
  return lastId;
}

// Calls every observer of kind T on a snapshot, so that observers may register or unregister while running;
// one removed meanwhile is not called.
template <typename T, typename... Args>
void NotifyAll(Args&&... args) {
  const std::vector<Registration> snapshot = Registrations();
  for (const Registration& registration : snapshot) {
    const T* observer = std::get_if<T>(&registration.observer);
    if (!observer) continue;
    bool stillRegistered = false;
    for (const Registration& current : Registrations()) stillRegistered |= current.id == registration.id;
    if (!stillRegistered) continue;
    try {
      (*observer)(args...);
    } catch (...) {
      // An observer never stops the others nor the message.
    }
  }
}

} // namespace

ObserverId AddSendObserver(SendObserver observer) { return Add(std::move(observer)); }
ObserverId AddDestroyObserver(DestroyObserver observer) { return Add(std::move(observer)); }
ObserverId AddGetMessageObserver(GetMessageObserver observer) { return Add(std::move(observer)); }

void RemoveObserver(ObserverId id) {
  std::erase_if(Registrations(), [id](const Registration& registration) { return registration.id == id; });
}

void NotifySendObservers(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Registrations().empty()) return;
  NotifyAll<SendObserver>(window, message, wParam, lParam);
}

void NotifyDestroyObservers(HWND window) {
  if (Registrations().empty()) return;
  NotifyAll<DestroyObserver>(window);
}

void NotifyGetMessageObservers(TMsg& msg, bool removing) {
  if (Registrations().empty()) return;
  NotifyAll<GetMessageObserver>(msg, removing);
}

} // namespace qv
