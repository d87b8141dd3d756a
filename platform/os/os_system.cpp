/*
 * Asks the OS about the process and the machine and hands the answers back as Windows-1252 text.
 * OS names pass through `ToText` on the way out, and file names go through the name mapping on the
 * way in. Failed calls go through `Fail` with an empty text or false as the result. Two pieces of
 * state last for the process: the temporary folder, made on first use, and the message handler.
 */
#include "platform/os/os_system.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/os_errors.h"
#include "platform/os/os_fd.h"
#include "platform/os/os_name_mapping.h"
#include "platform/os/process_temp_folder.h"

namespace qv {

namespace {

using os_detail::Fail;

String ToText(std::string_view osName) { return os_detail::FromOSName(osName).value_or(String()); }

// The base folder of the process's temporary folder: $TMPDIR, or /tmp when that is unset.
std::string TempBase() {
  // Read only when the temporary folder is first asked for; an empty value counts as unset.
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

} // namespace

String OSGetCurrentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return Fail(errno, String());
    buffer.resize(buffer.size() * 2);
  }
  return ToText(buffer.data());
}

String OSGetTempDirectory() {
  // A function-local static: concurrent first callers wait for one construction, and its
  // destructor runs at normal exit.
  static const TProcessTempFolder folder(TempBase());
  if (folder.Path().empty()) return String();
  const String path = ToText(folder.Path());
  // An empty path stays empty, since adding the "/" would turn it into the root folder.
  return path.empty() ? path : path + "/";
}

String OSGetModuleFileName() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return Fail(errno, String());
    // `readlink` cuts a long path silently and adds no zero byte, so a completely filled buffer
    // may hold a cut path and is retried at twice the size.
    if (static_cast<std::size_t>(n) < buffer.size()) return ToText(std::string_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

String OSGetComputerName() {
  // The last byte is never offered to `gethostname`, so the text ends in a zero byte even if the
  // name is cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return Fail(errno, String());
  std::string_view name(host);
  name = name.substr(0, name.find('.'));
  return ToText(name.substr(0, 15));
}

String OSGetUserName() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  String name;
  // A user without an entry gives result 0 with `found` null, hence both tests before falling back
  // to $USER.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    name = ToText(found->pw_name);
  } else if (const char* user = std::getenv("USER")) {
    name = ToText(user);
  }
  return name.substr(0, 255);
}

bool OSTempFileName(std::string_view dir, std::string_view ext, String& name) {
  String folder(dir);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  const String prefix = folder + std::to_string(::getpid()) + "_" + std::to_string(::gettid()) + "_";
  const std::string osFolder = folder.empty() ? std::string() : os_detail::ResolveOSPath(folder) + "/";
  constexpr int kMaxTries = 100000;
  for (int counter = 0; counter < kMaxTries; ++counter) {
    const String candidate = prefix + std::to_string(counter) + String(ext);
    // `candidate` keeps the caller's spelling of the folder while the file is opened under the
    // resolved one: for "/tmp/a/12_34_0.tmp" only "12_34_0.tmp" is appended to `osFolder`.
    const std::string osPath = osFolder + os_detail::ToOSName(candidate.substr(folder.size()));
    const int fd = ::open(osPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      name = candidate;
      return true;
    }
    // Only a name already taken moves on to the next counter; other errors would recur for each
    // name.
    if (errno != EEXIST) return Fail(errno, false);
  }
  return Fail(EEXIST, false);
}

namespace {
OSMessageHandler& MessageHandler() {
  static OSMessageHandler handler;
  return handler;
}
} // namespace

OSMessageHandler SetOSMessageHandler(OSMessageHandler handler) {
  return std::exchange(MessageHandler(), std::move(handler));
}

void OSMessage(std::string_view text, std::string_view caption) {
  // Calls a copy, so a handler that installs another one does not destroy itself while running.
  if (const OSMessageHandler handler = MessageHandler()) {
    handler(text, caption);
    return;
  }
  std::cerr << os_detail::ToOSName(caption) << ": " << os_detail::ToOSName(text) << std::endl;
}

std::int64_t OSGetVersion() { return 51000; }

std::int32_t OSGetPlatform() { return 2; }

} // namespace qv
