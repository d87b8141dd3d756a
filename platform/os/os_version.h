// Which operating system and version the program runs on, and the version records of files, through one
// replaceable source.
//
// The process has one current source (`GetVersionSource`): by default `UnameVersionSource`, which describes the
// running kernel and knows no file versions (files here carry no version resources) but those the program names as
// parts of itself. Tests install a `StaticVersionSource` holding whatever record they need. Sources are shared
// (std::shared_ptr); any thread may call them; install a source before other threads use it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "platform/rtl/string_type.h"

namespace qv {

// Platform identifiers of an `OSVersionRecord`.
inline constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;  // Windows 95, 98, Me
inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;       // the NT family
inline constexpr std::uint32_t VER_PLATFORM_POSIX = 0x100;      // a POSIX system described by uname

struct OSVersionRecord {
  std::uint32_t PlatformId = 0;
  std::uint32_t MajorVersion = 0;
  std::uint32_t MinorVersion = 0;
  // The service-pack text; on a POSIX system the kernel's build text (uname's version).
  String CSDVersion;
  // POSIX systems only: the system's name and release ("Linux 6.1.0-13-amd64"); empty for the Windows platforms.
  String SystemName;
};

// The fixed part of a file's version information, field by field as the platform lays it out (52 bytes).
struct VS_FIXEDFILEINFO {
  std::uint32_t dwSignature = 0;
  std::uint32_t dwStrucVersion = 0;
  std::uint32_t dwFileVersionMS = 0;
  std::uint32_t dwFileVersionLS = 0;
  std::uint32_t dwProductVersionMS = 0;
  std::uint32_t dwProductVersionLS = 0;
  std::uint32_t dwFileFlagsMask = 0;
  std::uint32_t dwFileFlags = 0;
  std::uint32_t dwFileOS = 0;
  std::uint32_t dwFileType = 0;
  std::uint32_t dwFileSubtype = 0;
  std::uint32_t dwFileDateMS = 0;
  std::uint32_t dwFileDateLS = 0;
  bool operator==(const VS_FIXEDFILEINFO&) const = default;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

class VersionSource {
public:
  virtual ~VersionSource() = default;
  virtual OSVersionRecord GetVersionRecord() const = 0;
  // The fixed version record of the file; none when the file has no version information or cannot be read.
  virtual std::optional<VS_FIXEDFILEINFO> GetFileVersion(const String& fileName) const = 0;
};

// The fixed record of a file of version major.minor.release.build (signature and structure version set).
VS_FIXEDFILEINFO FileVersionRecord(std::uint16_t major, std::uint16_t minor, std::uint16_t release,
                                   std::uint16_t build);

// The running kernel as uname reports it: platform VER_PLATFORM_POSIX, major and minor taken from the leading
// numbers of the release. Files have no version information, but for the program's own files (names compare
// exactly), which carry the program's version.
class UnameVersionSource final : public VersionSource {
public:
  UnameVersionSource() = default;
  UnameVersionSource(std::set<String> programFiles, const VS_FIXEDFILEINFO& programVersion);
  OSVersionRecord GetVersionRecord() const override;
  std::optional<VS_FIXEDFILEINFO> GetFileVersion(const String& fileName) const override;

private:
  std::set<String> programFiles_;
  VS_FIXEDFILEINFO programVersion_{};
};

// A fixed record and a table of file versions (file names compare exactly).
class StaticVersionSource final : public VersionSource {
public:
  explicit StaticVersionSource(OSVersionRecord record, std::map<String, VS_FIXEDFILEINFO> files = {});
  OSVersionRecord GetVersionRecord() const override { return record_; }
  std::optional<VS_FIXEDFILEINFO> GetFileVersion(const String& fileName) const override;

private:
  OSVersionRecord record_;
  std::map<String, VS_FIXEDFILEINFO> files_;
};

// The current source (a UnameVersionSource unless another was installed).
std::shared_ptr<VersionSource> GetVersionSource();
// Installs `source` (null: back to the default) and answers the previous one.
std::shared_ptr<VersionSource> SetVersionSource(std::shared_ptr<VersionSource> source);

} // namespace qv
