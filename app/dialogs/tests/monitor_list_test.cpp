// The monitor list: the monitors found at construction, their rectangles read afresh at each look-up, the list's
// index error outside it and "Invalid monitor handle." for a monitor that has gone since.
#include <gtest/gtest.h>

#include "app/dialogs/monitor_list.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

const MonitorSpec kPrimary{{0, 0, 1280, 1024}, {0, 0, 1280, 994}};
const MonitorSpec kSecond{{1280, 0, 2304, 768}, {1280, 0, 2304, 740}};

class MonitorListTest : public WinsysTest {};

// The message an item look-up raises, or "" when it answers.
template <typename E>
String Raised(TMonitorList& list, int index) {
  try {
    list.GetItem(index);
  } catch (const E& e) {
    return e.Message();
  }
  return "";
}

TEST_F(MonitorListTest, OneMonitorGivesItsRectanglesAndTheListsIndexErrorBeyondIt) {
  SetMonitors({kPrimary});
  TMonitorList list;
  ASSERT_EQ(list.GetCount(), 1);
  const TMonitorRecord& item = list.GetItem(0);
  EXPECT_EQ(item.MonitorRect, kPrimary.monitor);
  EXPECT_EQ(item.WorkRect, kPrimary.work);
  EXPECT_EQ(Raised<EListError>(list, 1), "List index out of bounds (1)");
  EXPECT_EQ(Raised<EListError>(list, -1), "List index out of bounds (-1)");
}

// The count stays as found; the rectangles follow the monitors as they are now, and one that went away is refused.
TEST_F(MonitorListTest, TheCountIsFixedAndARemovedMonitorIsAnInvalidHandle) {
  SetMonitors({kPrimary, kSecond});
  TMonitorList list;
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetItem(1).WorkRect, kSecond.work);

  const MonitorSpec taller{{0, 0, 1280, 1024}, {0, 40, 1280, 1024}}; // the task bar moved to the top
  SetMonitors({taller});
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetItem(0).WorkRect, taller.work);
  EXPECT_EQ(Raised<Exception>(list, 1), "Invalid monitor handle.");

  SetMonitors({kPrimary, kSecond, {{-1024, 0, 0, 768}, {-1024, 0, 0, 768}}});
  EXPECT_EQ(list.GetCount(), 2) << "a monitor added later is not listed";
  EXPECT_EQ(list.GetItem(1).MonitorRect, kSecond.monitor) << "and one that came back answers again";
}

} // namespace
} // namespace qv::testing
