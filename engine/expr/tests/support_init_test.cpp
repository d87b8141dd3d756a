/*
 * Checks that shared support objects are created in their listed order and freed in reverse. A
 * step joins a name with a create and a free function; the ordering tests use steps that only
 * write to a log, so the order can be compared as text. The last test runs the real start and exit
 * twice, to show that exit leaves nothing behind that disturbs a second start.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/support_init.h"
#include "engine/support/records_bitmap.h"

namespace novrix {
namespace {

std::vector<std::string> Names(std::span<const TSupportObjectStep> steps) {
  std::vector<std::string> names;
  for (const auto& step : steps) names.emplace_back(step.Name);
  return names;
}

TEST(SupportStartUp, ObjectsInTheirOrder) {
  EXPECT_EQ(Names(SupportObjectSteps()),
            (std::vector<std::string>{"case-mapping flag", "token pool", "bitmap pool", "collation-map cache"}));
}

TEST(SupportStartUp, CreatesInOrderAndFreesInReverse) {
  std::vector<std::string> log;
  auto step = [&](std::string name) {
    return TSupportObjectStep{"", [&log, name] { log.push_back("create " + name); },
                              [&log, name] { log.push_back("free " + name); }};
  };
  const std::vector<TSupportObjectStep> steps{step("a"), step("b"), step("c")};
  StartSupportObjects(steps);
  StopSupportObjects(steps);
  EXPECT_EQ(log, (std::vector<std::string>{"create a", "create b", "create c", "free c", "free b", "free a"}));
}

// The create function of b throws, so b was never built and must not be freed, and c is never
// reached. Only a is undone, and the exception still reaches the caller.
TEST(SupportStartUp, FailedStartFreesWhatItBuilt) {
  std::vector<std::string> log;
  const std::vector<TSupportObjectStep> steps{
      {"a", [&] { log.push_back("create a"); }, [&] { log.push_back("free a"); }},
      {"b", [] { throw std::runtime_error("no memory"); }, [&] { log.push_back("free b"); }},
      {"c", [&] { log.push_back("create c"); }, [&] { log.push_back("free c"); }}};
  EXPECT_THROW(StartSupportObjects(steps), std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"create a", "free a"}));
}

TEST(SupportStartUp, StartExitAndStartAgain) {
  for (int round = 0; round < 2; ++round) {
    InitializeSupportFunctions();
    ASSERT_NE(ExpTokenStack(), nullptr);
    EXPECT_FALSE(CaseMappingCopy());
    { TExpTree token = GetNewExpTokenInstance(); }
    // The token went back to the pool when its TExpTree left the block above.
    EXPECT_EQ(ExpTokenStack()->FreeCount(), 1u);
    auto bitmap = GetNewRecordsBitmapInstance();
    ReturnRecordsBitmapInstance(bitmap);
    EXPECT_EQ(RecordsBitmapStack().FreeCount(), 1u);
    ExitSupportFunctions();
    EXPECT_EQ(ExpTokenStack(), nullptr);
    EXPECT_EQ(RecordsBitmapStack().FreeCount(), 0u);
  }
}

} // namespace
} // namespace novrix
