// `TThreadList`: a `TList` guarded by a mutex, for lists that several threads share.
//
// `LockList` locks the list and gives access to it until the matching `UnlockList`; `Add`, `Remove` and `Clear`
// take the lock themselves. The lock is not re-entrant: a thread that holds it must not take it again.
// The list owns only its slots, never what the items point at.
#pragma once

#include <mutex>

#include "platform/rtl/lists.h"

namespace qv {

class TThreadList {
public:
  TList& LockList();
  void UnlockList();

  // Adds the item unless it is already in the list.
  void Add(void* item);
  void Remove(void* item);
  void Clear();

private:
  std::mutex mutex_;
  TList list_;
};

} // namespace qv
