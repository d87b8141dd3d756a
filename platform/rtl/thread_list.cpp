/*
 * Mutating calls hold the mutex for one whole operation, while LockList returns with it still held
 * until the same thread calls UnlockList.
 */
#include "platform/rtl/thread_list.h"

namespace qv {

TList& TThreadList::LockList() {
  mutex_.lock();
  return list_;
}

void TThreadList::UnlockList() { mutex_.unlock(); }

void TThreadList::Add(void* item) {
  std::lock_guard lock(mutex_);
  if (list_.IndexOf(item) < 0) list_.Add(item);
}

void TThreadList::Remove(void* item) {
  std::lock_guard lock(mutex_);
  list_.Remove(item);
}

void TThreadList::Clear() {
  std::lock_guard lock(mutex_);
  list_.Clear();
}

} // namespace qv
