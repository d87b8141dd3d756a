// Executable invariants of the engine: `NOVRIX_CHECK(condition)` states what the surrounding code relies on and,
// in builds without NDEBUG (the Debug and sanitizer builds) or with NOVRIX_CHECKS defined (the fuzz builds), aborts
// with the file, the line and the condition when it does not hold. A release build neither evaluates nor reports it.
//
// A failed check is a fault of the engine itself, never of its input: damaged files, bad requests and wrong calls
// raise the engine's errors (last_error.h) as before, and a condition that such input can break is no invariant.
// Safe from any thread.
#pragma once

namespace novrix {

// Writes "NOVRIX_CHECK failed: <condition> at <file>:<line>" to the standard error and aborts.
[[noreturn]] void InvariantFailed(const char* condition, const char* file, int line) noexcept;

} // namespace novrix

#if defined(NDEBUG) && !defined(NOVRIX_CHECKS)
#define NOVRIX_CHECK(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#else
#define NOVRIX_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::novrix::InvariantFailed(#condition, __FILE__, __LINE__))
#endif
