// Which platform and version the program runs on, file versions, the temporary folder and opening documents.
// Running as a system service exists only on Windows 95, 98 and Me, which this program never runs on, so nothing
// here registers one.
#include "app/settings/settings.h"

#include "platform/os/os_directories.h"
#include "platform/os/os_system.h"
#include "platform/os/shell_exec.h"
#include "platform/rtl/strings.h"

namespace qv {

namespace {

bool Is(const OSVersionRecord& record, std::uint32_t major, std::uint32_t minor) {
  return record.MajorVersion == major && record.MinorVersion == minor;
}

} // namespace

// Windows 95 family only. The major version is settled first, so the switch sees nothing but 4.x:
// 4.10 gives 2, 4.95 gives 10 through the default branch, and an unlisted minor below 90, such as
// 4.50, gives 0.
int GetWin9xVersion() {
  const OSVersionRecord record = GetVersionSource()->GetVersionRecord();
  if (record.PlatformId != VER_PLATFORM_WIN32_WINDOWS) return 0;
  if (record.MajorVersion > 4) return 10;
  if (record.MajorVersion < 4) return 0;
  switch (record.MinorVersion) {
    case 0: return 1;
    case 10: return 2;
    case 90: return 3;
    default: return record.MinorVersion > 90 ? 10 : 0;
  }
}

int TSettings::GetWinNTVersion() const {
  const OSVersionRecord record = GetVersionSource()->GetVersionRecord();
  if (record.PlatformId != VER_PLATFORM_WIN32_NT) return 0;
  // Must precede the exact pairs: 3.51 and 4.0 both end here as 5. What is left after the pairs
  // gives 10, so 5.2 counts as later than XP.
  if (record.MajorVersion <= 4) return 5;
  if (Is(record, 5, 0)) return 6;
  if (Is(record, 5, 1)) return 7;
  return 10;
}

String TSettings::GetWindowsVersionName() const {
  const OSVersionRecord record = GetVersionSource()->GetVersionRecord();
  // Stays empty when no branch names the system, for example 4.50 of the 95 family; the result
  // then begins with the blank.
  String name;
  if (record.PlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    if (Is(record, 4, 0)) name = "Windows 95";
    else if (Is(record, 4, 10)) name = "Windows 98";
    else if (Is(record, 4, 90)) name = "Windows Me";
  } else if (record.PlatformId == VER_PLATFORM_WIN32_NT) {
    // Exact pairs come first; other NT versions are spelled out in numbers, so 6.1 becomes
    // "Windows NT 6.1".
    if (Is(record, 5, 0)) name = "Windows 2000";
    else if (Is(record, 5, 1)) name = "Windows XP";
    else if (Is(record, 5, 2)) name = "Windows 2003";
    else name = "Windows NT " + IntToStr(static_cast<std::int64_t>(record.MajorVersion)) + "." +
                IntToStr(static_cast<std::int64_t>(record.MinorVersion));
  } else if (record.PlatformId == VER_PLATFORM_POSIX) {
    name = record.SystemName;
  }
  return name + " " + record.CSDVersion;
}

VS_FIXEDFILEINFO TSettings::GetFileVersion(const String& fileName) const {
  const std::optional<VS_FIXEDFILEINFO> info = GetVersionSource()->GetFileVersion(fileName);
  if (!info) throw Exception("Version info not found");
  return *info;
}

String PrepareTempDirectory(const String& reported) {
  String folder = Trim(reported);
  // Returning here keeps back() off an empty string and avoids turning an empty report into "/",
  // the root folder.
  if (folder.empty()) return folder;
  if (folder.back() != '/') folder += '/';
  if (!OSDirectoryExists(folder)) OSForceDirectories(folder);
  // The folder is looked up again because the result of creating it is not examined; this check
  // alone decides between the path and the empty answer.
  return OSDirectoryExists(folder) ? folder : String();
}

String TSettings::GetTempDirectory() const { return PrepareTempDirectory(OSGetTempDirectory()); }

void TSettings::ShellOpen(const String& target) const { GetShellService()->Open(target); }

} // namespace qv
