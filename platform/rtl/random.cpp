#include "platform/rtl/random.h"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <random>

#include "platform/rtl/clock.h"

namespace qv {

namespace {

struct Generator {
  std::mutex lock;
  std::mt19937 engine;
  pid_t owner = ::getpid();
};

Generator& Process() {
  static Generator generator;
  return generator;
}

void Seed(Generator& generator, std::initializer_list<std::uint32_t> parts) {
  std::seed_seq sequence(parts);
  generator.engine.seed(sequence);
  generator.owner = ::getpid();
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
  const pid_t self = ::getpid();
  if (self != generator.owner) {
    Seed(generator, {static_cast<std::uint32_t>(generator.engine()), static_cast<std::uint32_t>(self)});
  }
  return std::uniform_int_distribution<std::uint32_t>(0, range - 1)(generator.engine);
}

} // namespace qv
