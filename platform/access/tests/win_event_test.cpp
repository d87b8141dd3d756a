/*
 * Checks, by the log that listeners write, that an event reaches just the listeners registered at
 * that moment.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/access/win_event.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

TEST(WinEvents, ReachTheListenersRegisteredWhenTheyAreRaised) {
  std::vector<std::string> heard;
  auto listen = [&heard](const std::string& name) {
    return std::make_unique<TWinEventRegistration>([&heard, name](DWORD event, HWND, LONG object, LONG child) {
      heard.push_back(name + " " + std::to_string(event) + " " + std::to_string(object) + " " +
                      std::to_string(child));
    });
  };
  NotifyWinEvent(EVENT_SYSTEM_MENUSTART, nullptr, OBJID_CLIENT, CHILDID_SELF);
  auto first = listen("a");
  std::unique_ptr<TWinEventRegistration> second;
  // A listener that removes the other one while an event is delivered: the removed one hears nothing more.
  TWinEventRegistration remover([&](DWORD, HWND, LONG, LONG) { second.reset(); });
  // Made after `remover`, so it would be told later and is already gone when its turn comes.
  second = listen("b");
  NotifyWinEvent(EVENT_OBJECT_FOCUS, nullptr, OBJID_CLIENT, 2);
  first.reset();
  NotifyWinEvent(EVENT_SYSTEM_MENUEND, nullptr, OBJID_CLIENT, CHILDID_SELF);
  // Only "a" hears the focus event: 0x8005 is 32773, OBJID_CLIENT is -4 and the child is 2. The
  // menu start came before it registered, the menu end after it was reset.
  EXPECT_THAT(heard, ElementsAre("a 32773 -4 2"));
}

} // namespace
} // namespace qv::testing
