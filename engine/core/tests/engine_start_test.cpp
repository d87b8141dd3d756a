#include "engine/core/engine_start.h"

#include <gtest/gtest.h>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"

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
  SetCurrentDataSession(session.get());
  EXPECT_EQ(GetCurrentDataSession(), session.get());
  SetCurrentDataSession(nullptr);
  EXPECT_EQ(GetCurrentDataSession(), nullptr);

  SetCurrentDataSession(session.get());
  CloseDataSession(session);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(GetCurrentDataSession(), nullptr); // never left pointing at the freed session
  CloseDataSession(session);                   // nothing to free

  SetCurrentDataSession(defaultSession);
}

} // namespace
} // namespace novrix
