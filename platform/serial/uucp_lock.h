// UUCP lock files: the convention by which programs that use serial ports (modem programs, terminal programs,
// fax and caller-ID daemons) tell each other that a port is taken. The lock of /dev/ttyUSB0 is the file
// "LCK..ttyUSB0" in the system's lock folder; it holds the owner's process ID as ten characters, right-justified,
// and a line feed.
//
// `UucpLock::Acquire` respects a lock whose process is alive (the port is refused with the reason), removes a
// stale one (its process is gone, or the file holds no process ID), and writes our own atomically (a private file
// linked to the lock's name, so two programs cannot both win). A lock folder we may not write to is not an error:
// the port is taken without a lock file, as other programs do in that case. The lock object owns its file and
// removes it when destroyed.
//
// Any thread; one lock object is used by one thread at a time.
#pragma once

#include <memory>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv {

// The system's lock folder.
inline constexpr std::string_view kSystemLockFolder = "/var/lock";

class UucpLock {
public:
  // The lock for the device `path` (only its last name counts) in `folder`: a lock object, or none with `reason`
  // saying who holds the port.
  static std::unique_ptr<UucpLock> Acquire(const String& folder, const String& path, String& reason);
  // Removes the lock file when it is still ours.
  ~UucpLock();
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // The lock file's path; empty when the folder could not be written and no file was made.
  const String& File() const { return file_; }

  // The lock file's name for a device path ("/dev/ttyUSB0" gives "LCK..ttyUSB0").
  static String FileName(const String& path);
  // The process ID a lock file names; 0 when it names none.
  static long OwnerOf(const String& lockFile);

private:
  explicit UucpLock(String file) : file_(std::move(file)) {}
  String file_;
};

} // namespace qv
