/*
 * Checks the process-wide start and stop of the engine and the current data session that goes with
 * them. The engine, the current session and the random generator are shared by the whole process,
 * so tests set the state they depend on first and the fixture stops the engine afterwards. A start
 * supplies a default session and seeds the generator from the clock, and a stop takes that session
 * away again.
 */
#include "engine/core/engine_start.h"

#include <gtest/gtest.h>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/random.h"

namespace novrix {
namespace {

// Every test leaves the engine stopped.
class EngineStart : public ::testing::Test {
protected:
  void TearDown() override { ExitNOVRIX(); }
};

TEST_F(EngineStart, CurrentSessionBeforeStartRaisesNotInitialized) {
  ExitNOVRIX();
  try {
    GetCurrentDataSession();
    FAIL() << "no error";
  } catch (const ENOVRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), NOVRIX_NOTINITIALIZED);
    EXPECT_EQ(e.DatabaseContext(), "");
  }
}

TEST_F(EngineStart, StartSeedsTheProcessGeneratorFromTheClock) {
  qv::VirtualClock clock(45100.5, 4242);
  qv::ScopedClock scoped(clock);
  auto drawsAfterStart = [] {
    ExitNOVRIX();
    // A known seed before the start: a start that did not reseed would repeat the draws of seed 1,
    // which the comparison with `unseeded` below would catch.
    qv::SetRandSeed(1);
    InitializeNOVRIX();
    std::vector<std::uint32_t> draws;
    for (int i = 0; i < 4; ++i) draws.push_back(qv::Random(65536));
    return draws;
  };
  const std::vector<std::uint32_t> first = drawsAfterStart();
  EXPECT_EQ(drawsAfterStart(), first) << "seeded anew from the same clock reading";
  qv::SetRandSeed(1);
  std::vector<std::uint32_t> unseeded;
  for (int i = 0; i < 4; ++i) unseeded.push_back(qv::Random(65536));
  EXPECT_NE(first, unseeded) << "the start seeded the generator";
  clock.Advance(1);
  EXPECT_NE(drawsAfterStart(), first);
}

TEST_F(EngineStart, SecondStartKeepsTheOneDefaultSession) {
  InitializeNOVRIX();
  TDataSession* first = GetCurrentDataSession();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->ServerSide());
  InitializeNOVRIX();
  EXPECT_EQ(GetCurrentDataSession(), first);
  ExitNOVRIX();
  EXPECT_FALSE(NOVRIXStarted());
  EXPECT_THROW(GetCurrentDataSession(), ENOVRIXEngineError);
  ExitNOVRIX(); // without a start: nothing
  InitializeNOVRIX();
  EXPECT_NE(GetCurrentDataSession(), nullptr);
}

TEST_F(EngineStart, CurrentSessionSwitchesAndForgetsAFreedSession) {
  InitializeNOVRIX();
  TDataSession* defaultSession = GetCurrentDataSession();
  auto session = StartDataSession(true);
  EXPECT_TRUE(session->ServerSide());
  // Only a plain pointer is handed over; `session` stays the owner and must outlive its time as
  // the current session.
  SetCurrentDataSession(session.get());
  EXPECT_EQ(GetCurrentDataSession(), session.get());
  SetCurrentDataSession(nullptr);
  EXPECT_EQ(GetCurrentDataSession(), nullptr);

  SetCurrentDataSession(session.get());
  // Closing the current session leaves no current one; it does not fall back to the default
  // session.
  CloseDataSession(session);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(GetCurrentDataSession(), nullptr); // never left pointing at the freed session
  CloseDataSession(session);                   // nothing to free

  SetCurrentDataSession(defaultSession);
}

} // namespace
} // namespace novrix
