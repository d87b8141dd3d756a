// The comm handle table: distinct non-zero handles, the port shared while in use, closing once.
#include "platform/serial/comm_handles.h"

#include <gtest/gtest.h>

#include "platform/serial/pty_modem.h"

namespace qv {
namespace {

TEST(CommHandles, NameTheirPortUntilClosedAndAreNeverReused) {
  PtyModem modem;
  const std::uintptr_t first = AddCommHandle(modem.OpenPort());
  const std::uintptr_t second = AddCommHandle(modem.OpenPort());
  EXPECT_NE(first, 0u);
  EXPECT_NE(first, second);
  const std::shared_ptr<SerialPort> inUse = CommPortOf(first);
  ASSERT_NE(inUse, nullptr);
  EXPECT_TRUE(CloseCommHandle(first));
  EXPECT_FALSE(CloseCommHandle(first));
  EXPECT_EQ(CommPortOf(first), nullptr);
  // A thread that still holds the port sees it closed, not freed.
  EXPECT_FALSE(inUse->IsOpen());
  Overlapped op;
  EXPECT_EQ(inUse->ReadFile(op, 16).status, IoStatus::Failed);
  // The other handle is a port of its own.
  EXPECT_TRUE(CommPortOf(second)->IsOpen());
  EXPECT_TRUE(CloseCommHandle(second));
  const std::uintptr_t third = AddCommHandle(modem.OpenPort());
  EXPECT_NE(third, first);
  EXPECT_TRUE(CloseCommHandle(third));
  EXPECT_EQ(CommPortOf(0), nullptr);
  EXPECT_FALSE(CloseCommHandle(0));
}

} // namespace
} // namespace qv
