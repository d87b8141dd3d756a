// Shared fixture of the telephony tests: a simulated provider installed over a memory registry for the test's
// life, the process clock set to a virtual clock (or, for a modem that answers by itself, the system clock), and
// a main window that records the (message, wParam) pairs it is sent. Main thread only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/telephony/telephony.h"
#include "platform/config/registry_store.h"
#include "platform/rtl/clock.h"
#include "platform/telephony/simulated_provider.h"
#include "platform/winsys/window.h"

namespace qv {

class TelephonyFixture : public ::testing::Test {
protected:
  explicit TelephonyFixture(bool realTime = false)
      : scoped_(realTime ? static_cast<Clock&>(systemClock_) : static_cast<Clock&>(clock_)) {
    previous_ = SetLineServiceProvider(provider_);
    // The current user's store too, where the line API keeps its own dialing location.
    previousRegistry_ = SetRegistryStore(registry_);
    window_ = CreateWindow({"TMainForm", "Quorvel", nullptr, nullptr, [this](HWND, UINT message, WPARAM w, LPARAM) {
                              Received(message, w);
                              return LRESULT{0};
                            }});
  }
  ~TelephonyFixture() override {
    telephony_.reset();
    DestroyWindow(window_);
    SetLineServiceProvider(previous_);
    SetRegistryStore(previousRegistry_);
  }

  // What the main window does with a message it is sent: records it.
  virtual void Received(UINT message, WPARAM wParam) { messages_.push_back({message, wParam}); }

  std::vector<UINT> Numbers() const {
    std::vector<UINT> numbers;
    for (const auto& [message, wParam] : messages_) numbers.push_back(message);
    return numbers;
  }
  int Count(UINT message) const {
    return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                          [&](const auto& m) { return m.first == message; }));
  }

  VirtualClock clock_;
  SystemClock systemClock_;
  ScopedClock scoped_;
  std::shared_ptr<MemoryRegistryStore> registry_ = std::make_shared<MemoryRegistryStore>();
  std::shared_ptr<SimulatedProvider> provider_ = std::make_shared<SimulatedProvider>(registry_);
  std::shared_ptr<LineServiceProvider> previous_;
  std::shared_ptr<RegistryStore> previousRegistry_;
  std::unique_ptr<CTelephony> telephony_;
  HWND window_ = nullptr;
  std::vector<std::pair<UINT, WPARAM>> messages_;
};

} // namespace qv
