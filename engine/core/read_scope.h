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
// The bracket ends one of two ways: after the operation returned, the cursor's state is checked and the lock given
// back (a failure there is the operation's); after the operation failed, the lock goes back quietly and the
// operation's failure is the one reported. TReadScope, on the stack of the operation, tells them apart by the
// exceptions in flight at its start and end; TReadScope::Run, for the reads made once a row, by how the operation's
// body leaves, which costs nothing on the way out.
//
// Lives on the stack of one cursor call; the cursor outlives it. One thread, the cursor's.
#pragma once

#include <exception>

#include "engine/core/data_cursor.h"

namespace novrix {

class TReadBracket {
public:
  explicit TReadBracket(TDataCursor& cursor)
      : cursor_(cursor), held_(cursor.Table() != nullptr && cursor.Table()->ReadLocked()) {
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
  TReadBracket(const TReadBracket&) = delete;
  TReadBracket& operator=(const TReadBracket&) = delete;

  // After the operation returned.
  void End() {
    if (!Owns()) return;
    cursor_.EndReadOperation();
    cursor_.CheckState();
    cursor_.ReadUnlockTable();
  }
  // After the operation failed.
  void Fail() noexcept {
    if (!Owns()) return;
    cursor_.EndReadOperation();
    Release();
  }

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
  bool held_;
  bool locked_ = false;
};

class TReadScope {
public:
  explicit TReadScope(TDataCursor& cursor) : exceptions_(std::uncaught_exceptions()), bracket_(cursor) {}
  ~TReadScope() noexcept(false) {
    if (std::uncaught_exceptions() == exceptions_) {
      bracket_.End();
      return;
    }
    bracket_.Fail();
  }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

  // `body()` inside a bracket of `cursor`; its result is returned once the bracket ended.
  template <class Body>
  static auto Run(TDataCursor& cursor, Body&& body) {
    TReadBracket bracket(cursor);
    auto result = [&] {
      try {
        return body();
      } catch (...) {
        bracket.Fail();
        throw;
      }
    }();
    bracket.End();
    return result;
  }

private:
  int exceptions_;
  TReadBracket bracket_;
};

} // namespace novrix
