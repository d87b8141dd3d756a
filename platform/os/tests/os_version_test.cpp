/*
 * Checks the sources of version facts: the running kernel through uname, a list of the program's
 * own files, and a fixed source put in their place. The current source is shared by the whole
 * process, so the last test keeps the one it replaced and sets it again at its end.
 */
#include "platform/os/os_version.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdio>
#include <string>

namespace qv {
namespace {

TEST(OSVersion, UnameDescribesTheRunningKernel) {
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  const OSVersionRecord record = UnameVersionSource().GetVersionRecord();
  EXPECT_EQ(record.PlatformId, VER_PLATFORM_POSIX);
  EXPECT_EQ(record.SystemName, std::string(names.sysname) + " " + names.release);
  EXPECT_EQ(record.CSDVersion, names.version);
  unsigned major = 0, minor = 0;
  // A release such as 6.8.0-generic is read as major 6 and minor 8; the rest is ignored.
  ASSERT_EQ(std::sscanf(names.release, "%u.%u", &major, &minor), 2);
  EXPECT_EQ(record.MajorVersion, major);
  EXPECT_EQ(record.MinorVersion, minor);
  EXPECT_EQ(UnameVersionSource().GetFileVersion("/proc/self/exe"), std::nullopt);
}

TEST(OSVersion, TheProgramsOwnFilesCarryItsVersionAndNoOtherFileHasOne) {
  // Each pair shares 32 bits, the first number in the high half: 1 and 2 give 0x00010002, 3 and
  // 65535 give 0x0003FFFF. 65535 is the largest number a half can hold.
  const VS_FIXEDFILEINFO version = FileVersionRecord(1, 2, 3, 65535);
  EXPECT_EQ(version.dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(version.dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(version.dwFileVersionLS, 0x0003FFFFu);
  const UnameVersionSource source({"modem.tsp", "simulated.tsp"}, version);
  EXPECT_EQ(source.GetFileVersion("modem.tsp"), version);
  EXPECT_EQ(source.GetFileVersion("simulated.tsp"), version);
  // Names match exactly: another case or a leading folder makes it a different file.
  for (const char* other : {"MODEM.TSP", "/usr/lib/modem.tsp", "unimdm.tsp", ""}) {
    EXPECT_EQ(source.GetFileVersion(other), std::nullopt) << other;
  }
  EXPECT_EQ(source.GetVersionRecord().SystemName, UnameVersionSource().GetVersionRecord().SystemName);
}

TEST(OSVersion, TheCurrentSourceIsReplaceable) {
  VS_FIXEDFILEINFO info;
  info.dwFileVersionMS = 0x00050001;
  const auto fixed = std::make_shared<StaticVersionSource>(
      OSVersionRecord{VER_PLATFORM_WIN32_NT, 5, 1, "Service Pack 2", ""}, std::map<String, VS_FIXEDFILEINFO>{{"unimdm.tsp", info}});
  const std::shared_ptr<VersionSource> previous = SetVersionSource(fixed);
  EXPECT_EQ(GetVersionSource()->GetVersionRecord().CSDVersion, "Service Pack 2");
  EXPECT_EQ(GetVersionSource()->GetFileVersion("unimdm.tsp"), info);
  EXPECT_EQ(GetVersionSource()->GetFileVersion("other.tsp"), std::nullopt);
  // Null brings back a source that describes the running system.
  SetVersionSource(nullptr);
  EXPECT_EQ(GetVersionSource()->GetVersionRecord().PlatformId, VER_PLATFORM_POSIX);
  SetVersionSource(previous);
}

} // namespace
} // namespace qv
