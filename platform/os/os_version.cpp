/*
 * Answers which system the program runs on and which version a file carries, through a
 * process-wide source that a mutex guards. The default source asks uname on each call and cuts the
 * numbers out of the release text; the other one returns the data it was built with. Callers get a
 * shared pointer, so a source that is replaced while in use lives on until its last holder drops
 * it.
 */
#include "platform/os/os_version.h"

#include <sys/utsname.h>

#include <cerrno>
#include <mutex>
#include <string_view>

#include "platform/os/os_errors.h"
#include "platform/os/os_name_mapping.h"

namespace qv {

namespace {

String ToText(std::string_view osText) { return os_detail::FromOSName(osText).value_or(String()); }

// The leading decimal number of `text` from `pos` (0 when there is none or it does not fit); `pos` moves past it.
std::uint32_t TakeNumber(std::string_view text, std::size_t& pos) {
  std::uint32_t value = 0;
  bool overflow = false;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    const std::uint32_t digit = static_cast<std::uint32_t>(text[pos] - '0');
    // True when value * 10 + digit would exceed 32 bits: after 429496729 a digit 5 still fits
    // (4294967295) and a digit 6 does not. The scan goes on after an overflow, so that `pos` still
    // ends behind the whole number.
    if (value > (UINT32_MAX - digit) / 10) overflow = true;
    else value = value * 10 + digit;
  }
  return overflow ? 0 : value;
}

std::mutex sourceMutex;
std::shared_ptr<VersionSource> currentSource;

} // namespace

VS_FIXEDFILEINFO FileVersionRecord(std::uint16_t major, std::uint16_t minor, std::uint16_t release,
                                   std::uint16_t build) {
  VS_FIXEDFILEINFO record;
  record.dwSignature = 0xFEEF04BD;
  record.dwStrucVersion = 0x00010000;
  // The high half holds the first number and the low half the second: 6 and 1 give 0x00060001.
  record.dwFileVersionMS = record.dwProductVersionMS = std::uint32_t{major} << 16 | minor;
  record.dwFileVersionLS = record.dwProductVersionLS = std::uint32_t{release} << 16 | build;
  return record;
}

UnameVersionSource::UnameVersionSource(std::set<String> programFiles, const VS_FIXEDFILEINFO& programVersion)
    : programFiles_(std::move(programFiles)), programVersion_(programVersion) {}

OSVersionRecord UnameVersionSource::GetVersionRecord() const {
  OSVersionRecord record;
  record.PlatformId = VER_PLATFORM_POSIX;
  struct utsname names {};
  if (::uname(&names) != 0) {
    // The caller still gets a record, with the POSIX platform, version 0.0 and empty texts.
    OSSetLastError(errno);
    return record;
  }
  const std::string_view release(names.release);
  std::size_t pos = 0;
  record.MajorVersion = TakeNumber(release, pos);
  // "6.1.0-13-amd64" gives 6 and 1, and the rest is not parsed. Without a point directly after the
  // first number the minor version stays 0.
  if (pos < release.size() && release[pos] == '.') {
    ++pos;
    record.MinorVersion = TakeNumber(release, pos);
  }
  record.SystemName = ToText(names.sysname) + " " + ToText(release);
  record.CSDVersion = ToText(names.version);
  return record;
}

std::optional<VS_FIXEDFILEINFO> UnameVersionSource::GetFileVersion(const String& fileName) const {
  if (!programFiles_.contains(fileName)) return std::nullopt;
  return programVersion_;
}

StaticVersionSource::StaticVersionSource(OSVersionRecord record, std::map<String, VS_FIXEDFILEINFO> files)
    : record_(std::move(record)), files_(std::move(files)) {}

std::optional<VS_FIXEDFILEINFO> StaticVersionSource::GetFileVersion(const String& fileName) const {
  const auto found = files_.find(fileName);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

std::shared_ptr<VersionSource> GetVersionSource() {
  std::lock_guard guard(sourceMutex);
  // Made at the first request, and again at the next request after null was installed.
  if (!currentSource) currentSource = std::make_shared<UnameVersionSource>();
  return currentSource;
}

std::shared_ptr<VersionSource> SetVersionSource(std::shared_ptr<VersionSource> source) {
  std::lock_guard guard(sourceMutex);
  // Null when no source was installed or asked for yet.
  std::shared_ptr<VersionSource> previous = std::move(currentSource);
  currentSource = std::move(source);
  return previous;
}

} // namespace qv
