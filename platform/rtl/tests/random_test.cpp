/*
 * Checks the range and repeatability of the draws, seeding from the installed clock, and what a
 * forked child draws. The generator keeps state between calls, so each comparison of sequences
 * starts from a seed set just before it.
 */
#include "platform/rtl/random.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/rtl/clock.h"

namespace qv {
namespace {

std::vector<std::uint32_t> Draws(int count) {
  std::vector<std::uint32_t> draws;
  for (int i = 0; i < count; ++i) draws.push_back(Random(65536));
  return draws;
}

TEST(Random, DrawsStayInRangeAndRepeatForOneSeed) {
  SetRandSeed(1234);
  const std::vector<std::uint32_t> first = Draws(8);
  SetRandSeed(1234);
  EXPECT_EQ(Draws(8), first);
  for (std::uint32_t range : {1u, 2u, 7u}) {
    for (int i = 0; i < 50; ++i) EXPECT_LT(Random(range), range);
  }
  // No value lies below 0, so the empty range has a fixed answer.
  EXPECT_EQ(Random(0), 0u);
}

TEST(Random, RandomizeSeedsFromTheClock) {
  VirtualClock clock(45000.25, 777);
  ScopedClock scoped(clock);
  Randomize();
  const std::vector<std::uint32_t> first = Draws(8);
  Randomize();
  EXPECT_EQ(Draws(8), first) << "the same clock reading, the same process";
  clock.Advance(1);
  Randomize();
  EXPECT_NE(Draws(8), first);
}

TEST(Random, AForkedProcessDrawsItsOwnSequence) {
  SetRandSeed(99);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child inherits a copy of the seeded state; unless the fork is noticed, both processes
  // would draw the same eight values. It leaves through _exit so that it does not run the
  // remaining tests.
  if (child == 0) {
    const std::vector<std::uint32_t> draws = Draws(8);
    const auto written = ::write(pipe[1], draws.data(), draws.size() * sizeof(std::uint32_t));
    ::_exit(written == static_cast<ssize_t>(draws.size() * sizeof(std::uint32_t)) ? 0 : 1);
  }
  ::close(pipe[1]);
  std::vector<std::uint32_t> theirs(8);
  // With the parent's write end closed, a child that dies early gives end of file here instead of
  // a hang.
  const auto read = ::read(pipe[0], theirs.data(), theirs.size() * sizeof(std::uint32_t));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(read, static_cast<ssize_t>(theirs.size() * sizeof(std::uint32_t)));
  EXPECT_NE(Draws(8), theirs);
}

} // namespace
} // namespace qv
