// The read bracket of one cursor operation: the change detection at its start and the release of the internal read
// lock at its end, failures included. Under strict change detection the bracket takes a read lock of its own (nested
// in any the table object already holds) and gives exactly that one back; otherwise it gives back the lock a page or
// record read took on the way, unless a lock was held when it began (that one belongs to an enclosing operation).
// Where the bracket owns that release, the first miss's lock stays until the bracket ends, so the operation checks
// for changes once and its further misses only read.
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
