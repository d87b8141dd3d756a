#include "platform/winsys/observers.h"

#include <algorithm>
#include <memory>
#include <variant>
#include <vector>

namespace qv {
namespace {

struct Registration {
  ObserverId id;
  std::variant<SendObserver, DestroyObserver, GetMessageObserver> observer;
};

// The registrations are never changed in place: a change makes a new list, so that a notification walks the list
// it started with (which it holds) however the observers it calls register or unregister, and no message copies it.
using RegistrationList = std::vector<Registration>;

std::shared_ptr<const RegistrationList>& Registrations() {
  static std::shared_ptr<const RegistrationList> registrations = std::make_shared<const RegistrationList>();
  return registrations;
}

ObserverId Add(std::variant<SendObserver, DestroyObserver, GetMessageObserver> observer) {
  static ObserverId lastId = 0;
  auto list = std::make_shared<RegistrationList>(*Registrations());
  list->push_back({++lastId, std::move(observer)});
  Registrations() = std::move(list);
  return lastId;
}

bool IsRegistered(ObserverId id) {
  const RegistrationList& current = *Registrations();
  return std::any_of(current.begin(), current.end(), [id](const Registration& r) { return r.id == id; });
}

// Calls every observer of kind T registered when the notification starts; one removed meanwhile is not called.
template <typename T, typename... Args>
void NotifyAll(Args&&... args) {
  const std::shared_ptr<const RegistrationList> snapshot = Registrations();
  for (const Registration& registration : *snapshot) {
    const T* observer = std::get_if<T>(&registration.observer);
    if (!observer || !IsRegistered(registration.id)) continue;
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
  if (!IsRegistered(id)) return;
  auto list = std::make_shared<RegistrationList>(*Registrations());
  std::erase_if(*list, [id](const Registration& registration) { return registration.id == id; });
  Registrations() = std::move(list);
}

void NotifySendObservers(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (Registrations()->empty()) return;
  NotifyAll<SendObserver>(window, message, wParam, lParam);
}

void NotifyDestroyObservers(HWND window) {
  if (Registrations()->empty()) return;
  NotifyAll<DestroyObserver>(window);
}

void NotifyGetMessageObservers(TMsg& msg, bool removing) {
  if (Registrations()->empty()) return;
  NotifyAll<GetMessageObserver>(msg, removing);
}

} // namespace qv
