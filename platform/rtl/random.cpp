/*
 * Keeps one lazily built Mersenne Twister behind a mutex, which seeding and drawing both take
 * before they touch the engine. Seeding goes through one helper that spreads its parts over the
 * engine's state and clears the fork mark. A fork handler sets that mark in the child, whose next
 * draw reseeds from the copied state and the new process ID.
 */
#include "platform/rtl/random.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/rtl/clock.h"

namespace qv {

namespace {

// A draw asks for no process ID (a system call each): a fork marks the child's copy instead, whose first draw then
// mixes the child's ID in.
struct Generator {
  std::mutex lock;
  std::mt19937 engine;
  std::atomic<bool> forked{false};
};

Generator& Process() {
  static Generator generator;
  // The static initialiser registers the handler once, however often this is called.
  static const bool watching = [] {
    ::pthread_atfork(nullptr, nullptr, [] { generator.forked.store(true, std::memory_order_relaxed); });
    return true;
  }();
  (void)watching;
  return generator;
}

void Seed(Generator& generator, std::initializer_list<std::uint32_t> parts) {
  std::seed_seq sequence(parts);
  generator.engine.seed(sequence);
  generator.forked.store(false, std::memory_order_relaxed);
}

} // namespace

void Randomize() {
  const TDateTime now = GetClock().Now();
  std::uint64_t bits = 0;
  std::memcpy(&bits, &now, sizeof bits);
  Generator& generator = Process();
  std::lock_guard guard(generator.lock);
  Seed(generator, {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32), GetClock().TickCount(),
                   static_cast<std::uint32_t>(::getpid())});
}

void SetRandSeed(std::uint32_t seed) {
  Generator& generator = Process();
  std::lock_guard guard(generator.lock);
  Seed(generator, {seed});
}

std::uint32_t Random(std::uint32_t range) {
  if (range == 0) return 0;
  Generator& generator = Process();
  std::lock_guard guard(generator.lock);
  if (generator.forked.load(std::memory_order_relaxed)) {
    Seed(generator, {static_cast<std::uint32_t>(generator.engine()), static_cast<std::uint32_t>(::getpid())});
  }
  // Both bounds are inclusive, hence range - 1; the zero test above keeps it from wrapping round.
  return std::uniform_int_distribution<std::uint32_t>(0, range - 1)(generator.engine);
}

} // namespace qv
