#include "app/shell/timing_stamps.h"

#include <time.h>

#include "platform/winsys/event_source.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"

namespace qv {

std::int64_t MonotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1'000;
}

// Pumped whenever the loop looks at its queue: the first time no message, input, painting or due timer waits, the
// stamp is taken; then it does nothing.
class TTimingStamps::IdleStamp final : public TEventSource {
public:
  explicit IdleStamp(TTimingStamps& stamps) : stamps_(stamps), registration_(*this) {}

  bool Pump() override {
    if (done_ || busy_) return false;
    // Looking at the queue pumps the sources again: not this one meanwhile.
    busy_ = true;
    TMsg waiting;
    const bool idle = !PeekMessage(waiting, nullptr, 0, 0, PM_NOREMOVE);
    busy_ = false;
    if (!idle) return false;
    done_ = true;
    stamps_.StampPresented("ready");
    return false;
  }
  int EventDescriptor() const override { return -1; }

private:
  TTimingStamps& stamps_;
  bool done_ = false;
  bool busy_ = false;
  TEventSourceRegistration registration_;
};

TTimingStamps::TTimingStamps(const std::string& path) : file_(path, std::ios::out | std::ios::trunc) {}

TTimingStamps::~TTimingStamps() = default;

void TTimingStamps::Stamp(std::string_view name, std::int64_t at) {
  file_ << name << ' ' << at << '\n';
  file_.flush();
}

void TTimingStamps::StampPresented(std::string_view name) {
  if (TPresenter* presenter = CurrentPresenter()) presenter->Present();
  Stamp(name);
}

void TTimingStamps::StampWhenIdle() { idle_ = std::make_unique<IdleStamp>(*this); }

} // namespace qv
