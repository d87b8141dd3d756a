// A read run held for a scope: the operations of one cursor inside it (a statement's read loop, a walk over a table)
// share one look at the table's header stamps, taken when the run begins, instead of one look each; the cursor's
// misses still lock and compare, and the first operation after the run looks again (data_cursor.h, BeginReadRun).
// A run holds no lock, so it may span callbacks into the program.
//
// Lives on the stack of its caller; the cursor outlives it. One thread, the cursor's.
#pragma once

#include "engine/core/data_cursor.h"

namespace novrix {

class TReadRun {
public:
  explicit TReadRun(TDataCursor& cursor) : cursor_(cursor) { cursor_.BeginReadRun(); }
  ~TReadRun() { cursor_.EndReadRun(); }
  TReadRun(const TReadRun&) = delete;
  TReadRun& operator=(const TReadRun&) = delete;

private:
  TDataCursor& cursor_;
};

} // namespace novrix
