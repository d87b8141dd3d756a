// Pairs the change detection of a cursor read with the release of the read lock, failures included: the lock the
// strict change detection takes, and the one a page, record or block read takes when it finds the table changed.
// A lock that was held when the read began belongs to an enclosing operation and stays.
//
// A scope lives on the stack of one cursor operation and refers to its cursor, which outlives it. One thread.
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
      cursor.CheckForChangeDetection();
    } catch (...) {
      Release();
      throw;
    }
  }
  ~TReadScope() noexcept(false) {
    if (held_) return;
    if (std::uncaught_exceptions() == exceptions_) {
      cursor_.ReadUnlockTable();
      return;
    }
    Release();
  }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

private:
  void Release() noexcept {
    if (held_) return;
    try {
      cursor_.ReadUnlockTable();
    } catch (...) {
      // The read's own failure is the one to report.
    }
  }

  TDataCursor& cursor_;
  int exceptions_;
  bool held_;
};

} // namespace novrix
