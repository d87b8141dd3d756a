/*
 * Hands out modem commands one at a time. Next shows the front command without removing it, Take
 * removes it and holds back the rest, and ConfirmOK lets the next one through. The event is set
 * after the lock is released, so a woken thread need not wait for it.
 */
#include "app/telephony/write_queue.h"

namespace qv {

void TWriteQueue::Append(const std::vector<String>& commands) {
  {
    std::lock_guard guard(mutex_);
    commands_.insert(commands_.end(), commands.begin(), commands.end());
  }
  changed_.Set();
}

void TWriteQueue::Clear() {
  {
    std::lock_guard guard(mutex_);
    commands_.clear();
    awaitingOK_ = false;
  }
  changed_.Set();
}

std::optional<String> TWriteQueue::Next() const {
  std::lock_guard guard(mutex_);
  if (awaitingOK_ || commands_.empty()) return std::nullopt;
  return commands_.front();
}

bool TWriteQueue::Take(const String& command) {
  std::lock_guard guard(mutex_);
  // The front is compared again because the list may have changed since Next.
  if (awaitingOK_ || commands_.empty() || commands_.front() != command) return false;
  commands_.pop_front();
  awaitingOK_ = true;
  return true;
}

bool TWriteQueue::ConfirmOK() {
  bool done = false;
  {
    std::lock_guard guard(mutex_);
    if (!awaitingOK_) return false;
    awaitingOK_ = false;
    done = commands_.empty();
  }
  changed_.Set();
  return done;
}

bool TWriteQueue::AwaitingOK() const {
  std::lock_guard guard(mutex_);
  return awaitingOK_;
}

std::vector<String> TWriteQueue::Commands() const {
  std::lock_guard guard(mutex_);
  return {commands_.begin(), commands_.end()};
}

} // namespace qv
