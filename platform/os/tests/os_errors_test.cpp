/*
 * Checks how errno values map to engine numbers and that last errors are kept per thread.
 */
#include "platform/os/os_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace qv {
namespace {

TEST(OSErrors, PlatformErrorsMapToEngineNumbers) {
  const struct {
    int error;
    std::uint16_t engine;
  } cases[] = {
      {ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
      {EPERM, 11013},  {EROFS, 11013},   {EBUSY, 11013},  {ETXTBSY, 11013}, {kShareRefusalError, 11013},
      {EISDIR, 11013}, // opening a folder as a file is denied access
      {EBADF, 11014},  {ENOMEM, 11016},  {ENODEV, 11023}, {ENXIO, 11023},  {EXDEV, 11025},
      {EEXIST, 11047}, {EINVAL, 11047},  {ENOSPC, 11047}, {0, 11047},
  };
  // Different causes share a number, so the errno cannot be got back from it: EEXIST, EINVAL,
  // ENOSPC and 0 all give 11047.
  for (const auto& c : cases) EXPECT_EQ(OSMapError(c.error), c.engine) << "errno " << c.error;
}

TEST(OSErrors, LastErrorsBelongToTheCallingThread) {
  OSSetLastError(ENOENT);
  OSSetLastSocketError(ECONNRESET);
  std::thread other([] {
    EXPECT_EQ(OSLastError(), 0);
    EXPECT_EQ(OSLastSocketError(), 0);
    OSSetLastError(EBADF);
  });
  other.join();
  // After the join the other thread's EBADF has surely been set; ENOENT still standing shows it
  // stayed there.
  EXPECT_EQ(OSLastError(), ENOENT);
  EXPECT_EQ(OSLastNativeError(), kOSENOENT);
  EXPECT_EQ(OSLastSocketError(), ECONNRESET);
}

} // namespace
} // namespace qv
