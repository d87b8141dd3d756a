/*
 * Reports a broken invariant on the standard error, flushed first because abort need not flush
 * open streams.
 */
#include "engine/errors/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace novrix {

void InvariantFailed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "NOVRIX_CHECK failed: %s at %s:%d\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

} // namespace novrix
