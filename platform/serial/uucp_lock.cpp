#include "platform/serial/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"

namespace qv {
namespace {

// A lock file is a few bytes; anything longer is not read further.
constexpr std::size_t kMaxLockFileBytes = 128;

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  // EPERM: the process exists but belongs to someone else.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// "locked by process 1234 (minicom)": the process's command name when the system tells it.
String OwnerText(long pid) {
  String text = "locked by process " + std::to_string(pid);
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (std::getline(comm, name) && !name.empty()) text += " (" + Utf8ToCp1252(name) + ")";
  return text;
}

// A lock file that names no process may be one another program is still writing its process ID into: it holds the
// port for this long after its last change, and is stale afterwards.
constexpr double kUnnamedLockSeconds = 30;
constexpr double kSecondsPerDay = 86400;
constexpr TDateTime kUnixEpoch = 25569.0;
const char* const kUnnamedLockText = "locked: its lock file names no process yet";

bool RecentlyChanged(const std::string& osFile) {
  struct stat status {};
  if (stat(osFile.c_str(), &status) != 0) return false;
  const std::time_t changed = status.st_mtime;
  std::tm local{};
  if (localtime_r(&changed, &local) == nullptr) return false;
  const TDateTime changedAt =
      kUnixEpoch + (static_cast<double>(changed) + static_cast<double>(local.tm_gmtoff)) / kSecondsPerDay;
  const double age = (GetClock().Now() - changedAt) * kSecondsPerDay;
  return age > -kUnnamedLockSeconds && age < kUnnamedLockSeconds;
}

} // namespace

String UucpLock::FileName(const String& path) {
  const std::size_t slash = path.rfind('/');
  return "LCK.." + (slash == String::npos ? path : path.substr(slash + 1));
}

long UucpLock::OwnerOf(const String& lockFile) {
  const int fd = open(Cp1252ToUtf8(lockFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char buffer[kMaxLockFileBytes + 1] = {};
  const ssize_t n = read(fd, buffer, kMaxLockFileBytes);
  close(fd);
  if (n <= 0) return 0;
  // The ASCII form; some old programs wrote the process ID as a binary 4-byte integer.
  const char* p = buffer;
  while (*p == ' ') ++p;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(p, &end, 10);
  if (end != p && errno == 0 && pid > 0 && (*end == '\n' || *end == '\0' || *end == ' ')) return pid;
  if (n == 4) {
    std::int32_t binary = 0;
    std::memcpy(&binary, buffer, 4);
    return binary > 0 ? binary : 0;
  }
  return 0;
}

std::unique_ptr<UucpLock> UucpLock::Acquire(const String& folder, const String& path, String& reason) {
  const String file = folder + "/" + FileName(path);
  const std::string osFile = Cp1252ToUtf8(file);
  const std::string temporary = Cp1252ToUtf8(folder) + "/LTMP." + std::to_string(getpid());
  char content[16];
  std::snprintf(content, sizeof content, "%10ld\n", static_cast<long>(getpid()));
  // Two tries: the second after a stale lock was removed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      // No right to write locks here: only look whether someone else holds the port.
      const long owner = OwnerOf(file);
      if (owner != 0 && ProcessAlive(owner)) {
        reason = OwnerText(owner);
        return nullptr;
      }
      if (owner == 0 && RecentlyChanged(osFile)) {
        reason = kUnnamedLockText;
        return nullptr;
      }
      return std::unique_ptr<UucpLock>(new UucpLock(String()));
    }
    const bool written = write(fd, content, std::strlen(content)) == static_cast<ssize_t>(std::strlen(content));
    close(fd);
    const bool linked = written && link(temporary.c_str(), osFile.c_str()) == 0;
    const int linkError = errno;
    unlink(temporary.c_str());
    if (linked) return std::unique_ptr<UucpLock>(new UucpLock(file));
    if (!written || linkError != EEXIST) {
      reason = "cannot write the lock file " + file + ": " + std::strerror(written ? linkError : EIO);
      return nullptr;
    }
    const long owner = OwnerOf(file);
    if (owner != 0 && ProcessAlive(owner)) {
      reason = owner == getpid() ? String("in use by this program") : OwnerText(owner);
      return nullptr;
    }
    if (owner == 0 && RecentlyChanged(osFile)) {
      reason = kUnnamedLockText;
      return nullptr;
    }
    unlink(osFile.c_str());  // stale: its process is gone, or it named none for too long
  }
  reason = "the lock file " + file + " keeps coming back";
  return nullptr;
}

UucpLock::~UucpLock() {
  if (file_.empty()) return;
  if (OwnerOf(file_) == getpid()) unlink(Cp1252ToUtf8(file_).c_str());
}

} // namespace qv
