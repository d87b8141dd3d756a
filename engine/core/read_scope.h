// The read bracket of one cursor operation: the change detection at its start and the release of the internal read
// lock at its end, failures included. Unless the table object already holds a read lock (that one belongs to an
// enclosing operation, which checked for changes when it took it), the bracket looks at the stamps on disk once,
// without a lock, so a change another process made is seen even by an operation that finds everything it needs in
// the caches; when they moved it takes the read lock, which brings the change in. A lock the bracket or its first
// cache miss takes stays until the bracket ends, so the operation checks for changes once and its further misses
// only read; where a filter calls back into the program the lock goes at once, and each miss takes and gives back
// its own. Under strict change detection the lock nests in any the table object already holds and exactly that one
// goes back.
//
// Lives on the stack of one cursor call; the cursor outlives it. One thread, the cursor's.
#pragma once

#include <exception>

#include "engine/core/data_cursor.h"

namespace novrix {

class TReadScope {
public:
  explicit TReadScope(TDataCursor& cursor)
      : cursor_(cursor), exceptions_(std::uncaught_exceptions()),
        held_(cursor.Table() != nullptr && cursor.Table()->ReadLocked()) {
    // Closing, and the directory going, take the table away together with the open state.
    cursor.CheckState();
    try {
      locked_ = cursor.CheckForChangeDetection();
    } catch (...) {
      Release();
      throw;
    }
    if (Owns()) cursor_.BeginReadOperation();
  }
  ~TReadScope() noexcept(false) {
    if (!Owns()) return;
    cursor_.EndReadOperation();
    if (std::uncaught_exceptions() == exceptions_) {
      cursor_.CheckState();
      cursor_.ReadUnlockTable();
      return;
    }
    Release();
  }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

private:
  bool Owns() const { return locked_ || !held_; }
  void Release() noexcept {
    if (!Owns()) return;
    try {
      cursor_.ReadUnlockTable();
    } catch (...) {
      // The operation's own failure is the one to report.
    }
  }

  TDataCursor& cursor_;
  int exceptions_;
  bool held_;
  bool locked_ = false;
};

} // namespace novrix
