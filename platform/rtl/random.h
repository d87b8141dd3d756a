// The process's one pseudo-random generator, as the system's run-time library keeps it: `Randomize` seeds it from
// the clock and the process, `Random` draws from it. Every caller of the process shares this one source.
//
// A process forked from another carries a copy of the generator; so that two processes never draw the same
// sequence, the first draw in a process other than the one that seeded mixes that process's ID into the state.
// Thread-safe: draws and seeding are serialised by one lock.
#pragma once

#include <cstdint>

namespace qv {

// Seeds from the injectable clock's date, time and tick count, and the process ID.
void Randomize();
// Seeds with a known value: the draws that follow are the same every time (in the same process).
void SetRandSeed(std::uint32_t seed);
// A number from 0 to range - 1; 0 for a range of 0.
std::uint32_t Random(std::uint32_t range);

} // namespace qv
