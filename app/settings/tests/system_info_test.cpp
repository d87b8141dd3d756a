/*
 * Checks the parts of the settings object that describe or call the system: version names and
 * numbers, file versions, the temporary folder and opening a target in the shell. Version data
 * comes from a replaceable source, which a test fills through Use() with a made-up record and file
 * list; the shell service is replaced in the same way. Both are shared beyond a single test, so
 * the earlier ones are put back afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/settings/settings.h"
#include "app/settings/tests/settings_test_support.h"
#include "platform/config/inifile.h"
#include "platform/config/registry.h"
#include "platform/os/os_version.h"
#include "platform/os/shell_exec.h"
#include "platform/rtl/strings.h"

namespace qv {
namespace {

using testing::TestFolder;

class SystemInfo : public testing::SettingsFixture {
protected:
  // Kept so that TearDown() can restore it even when an assertion ends the test early.
  void SetUp() override { previous_ = GetVersionSource(); }
  void TearDown() override { SetVersionSource(previous_); }
  void Use(OSVersionRecord record, std::map<String, VS_FIXEDFILEINFO> files = {}) {
    SetVersionSource(std::make_shared<StaticVersionSource>(std::move(record), std::move(files)));
  }

private:
  std::shared_ptr<VersionSource> previous_;
};

TEST_F(SystemInfo, VersionTables) {
  const auto settings = Start();
  struct Case {
    OSVersionRecord record;
    int win9x;
    int winNT;
    String name;
  };
  // The name is the product, one space, then the service pack text as reported, so an empty pack
  // leaves a trailing space and " A " gives two spaces after 98. An unknown system is left with
  // the space alone. In both number columns 0 means the other family, or a version not recognised
  // such as 4.3, and 10 stands for versions past the named ones, such as 4.91 or NT 6.1.
  const Case cases[] = {
      {{VER_PLATFORM_WIN32_WINDOWS, 4, 0, "", ""}, 1, 0, "Windows 95 "},
      {{VER_PLATFORM_WIN32_WINDOWS, 4, 10, " A ", ""}, 2, 0, "Windows 98  A "},
      {{VER_PLATFORM_WIN32_WINDOWS, 4, 90, "", ""}, 3, 0, "Windows Me "},
      {{VER_PLATFORM_WIN32_WINDOWS, 4, 91, "", ""}, 10, 0, " "},
      {{VER_PLATFORM_WIN32_WINDOWS, 5, 0, "", ""}, 10, 0, " "},
      {{VER_PLATFORM_WIN32_WINDOWS, 4, 3, "", ""}, 0, 0, " "},
      {{VER_PLATFORM_WIN32_NT, 3, 51, "", ""}, 0, 5, "Windows NT 3.51 "},
      {{VER_PLATFORM_WIN32_NT, 4, 0, "Service Pack 6", ""}, 0, 5, "Windows NT 4.0 Service Pack 6"},
      {{VER_PLATFORM_WIN32_NT, 5, 0, "Service Pack 4", ""}, 0, 6, "Windows 2000 Service Pack 4"},
      {{VER_PLATFORM_WIN32_NT, 5, 1, "", ""}, 0, 7, "Windows XP "},
      {{VER_PLATFORM_WIN32_NT, 5, 2, "", ""}, 0, 10, "Windows 2003 "},
      {{VER_PLATFORM_WIN32_NT, 6, 1, "", ""}, 0, 10, "Windows NT 6.1 "},
      {{VER_PLATFORM_POSIX, 6, 1, "#1 SMP Debian", "Linux 6.1.0-13-amd64"}, 0, 0, "Linux 6.1.0-13-amd64 #1 SMP Debian"},
      {{0, 3, 1, "", ""}, 0, 0, " "},
  };
  for (const Case& c : cases) {
    // The source changes while the settings object lives on, so the version must be asked for at
    // each call and not remembered from start-up.
    Use(c.record);
    const String where = IntToStr(static_cast<int>(c.record.PlatformId)) + ":" +
                         IntToStr(static_cast<int>(c.record.MajorVersion)) + "." +
                         IntToStr(static_cast<int>(c.record.MinorVersion));
    EXPECT_EQ(GetWin9xVersion(), c.win9x) << where;
    EXPECT_EQ(settings->GetWinNTVersion(), c.winNT) << where;
    EXPECT_EQ(settings->GetWindowsVersionName(), c.name) << where;
  }
}

TEST_F(SystemInfo, TheRunningSystemIsNeitherWindows9xNorNT4) {
  // With no source set, the calls answer for the system the test runs on.
  SetVersionSource(nullptr);
  const auto settings = Start();
  EXPECT_EQ(GetWin9xVersion(), 0);
  EXPECT_NE(settings->GetWinNTVersion(), 5);
  // A search with rfind limited to position 0 tests for a prefix; what follows depends on the
  // machine.
  EXPECT_EQ(settings->GetWindowsVersionName().rfind("Linux ", 0), 0u);
  EXPECT_THROW(settings->GetFileVersion(ExeName()), Exception);
}

TEST_F(SystemInfo, FileVersionsComeFromTheVersionSource) {
  VS_FIXEDFILEINFO info;
  info.dwSignature = 0xFEEF04BD;
  info.dwFileVersionMS = 0x00050001;
  info.dwFileVersionLS = 0x0A280000;
  Use({VER_PLATFORM_WIN32_NT, 5, 1, "", ""}, {{"/usr/lib/unimdm.tsp", info}});
  const auto settings = Start();
  EXPECT_EQ(settings->GetFileVersion("/usr/lib/unimdm.tsp"), info);
  try {
    // A file that the source does not list has to raise an exception, so a caller cannot take an
    // empty record for version 0.
    settings->GetFileVersion("/usr/lib/other.tsp");
    ADD_FAILURE();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Version info not found");
  }
}

TEST_F(SystemInfo, SystemServiceIsAlwaysOffAndWrittenBackOff) {
  // Even a record of Windows 98 does not switch the service on: that code path does not exist here.
  Use({VER_PLATFORM_WIN32_WINDOWS, 4, 10, "", ""});
  testing::WriteFile(IniPath(), "[PROGRAM]\r\nSystemService=1\r\n");
  const auto settings = Start();
  EXPECT_FALSE(settings->ProgOptions.SystemService);
  EXPECT_EQ(TIniFile(IniPath()).ReadString("PROGRAM", "SystemService", ""), "0");
  // Start-up must not enter anything under \Software either, even though the file asked for the
  // service.
  EXPECT_FALSE(TRegistry(registry).KeyExists("\\Software"));
}

TEST_F(SystemInfo, TheTemporaryFolderIsTrimmedTerminatedAndCreated) {
  const String nested = folder / "a/b";
  struct Case {
    String reported;
    String result;
  };
  // A plain file stands where a folder would be needed, so "file/sub" cannot be created and the
  // result must be empty.
  testing::WriteFile(folder / "file", "x");
  const Case cases[] = {
      {"  " + folder.Path() + "  ", folder.Path() + "/"},
      {folder.Path() + "/", folder.Path() + "/"},
      {nested, nested + "/"},
      {"   ", ""},
      {"", ""},
      {folder / "file/sub", ""},
  };
  // Spaces around the path are cut and exactly one closing slash is ensured. The nested case lacks
  // both a and a/b, so parent folders have to be created as well.
  for (const Case& c : cases) EXPECT_EQ(PrepareTempDirectory(c.reported), c.result) << c.reported;
  EXPECT_TRUE(std::filesystem::is_directory(nested));

  const auto settings = Start();
  const String temp = settings->GetTempDirectory();
  // Stops here on an empty result, because back() on an empty string is undefined.
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '/');
  EXPECT_TRUE(std::filesystem::is_directory(temp));
}

TEST_F(SystemInfo, ShellOpenHandsTheTargetToTheShellService) {
  const auto recorder = std::make_shared<ShellRecorder>();
  const std::shared_ptr<ShellService> previous = SetShellService(recorder);
  const auto settings = Start();
  settings->ShellOpen("http://www.example.com/quorvel");
  settings->ShellOpen("/home/me/readme.txt");
  // Web address and file path must both arrive unchanged and in the order of the calls.
  EXPECT_EQ(recorder->Opened(), (std::vector<String>{"http://www.example.com/quorvel", "/home/me/readme.txt"}));
  SetShellService(previous);
  EXPECT_EQ(TSettings::BoolToYesNo(true), "yes");
  EXPECT_EQ(TSettings::BoolToYesNo(false), "no");
}

} // namespace
} // namespace qv
