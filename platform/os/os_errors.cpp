/*
 * Keeps two error numbers for each thread, one for platform calls and one for sockets, and
 * translates errno values to engine numbers.
 */
#include "platform/os/os_errors.h"

#include <cerrno>

namespace qv {

// The header writes 16 without <cerrno>. Where EBUSY differed, a share refusal would miss its case
// in `OSMapError`, so the build stops.
static_assert(kShareRefusalError == EBUSY);

namespace {
thread_local int lastError = 0;
thread_local int lastSocketError = 0;
} // namespace

int OSLastError() { return lastError; }
void OSSetLastError(int error) { lastError = error; }

int OSLastSocketError() { return lastSocketError; }
void OSSetLastSocketError(int error) { lastSocketError = error; }

std::uint16_t OSMapError(int error) {
  switch (error) {
  case ENOENT:
  case ENOTDIR:
    return kOSENOENT;
  case EMFILE:
  case ENFILE:
    return kOSEMFILE;
  case EACCES:
  case EPERM:
  case EROFS:
  case EBUSY:
  case ETXTBSY:
  case EISDIR: // the platform denies access to a folder opened as a file
    return kOSEACCES;
  case EBADF:
    return kOSEBADF;
  case ENOMEM:
    return kOSENOMEM;
  case ENODEV:
  case ENXIO:
    return kOSENODEV;
  case EXDEV:
    return kOSENOTSAM;
  // An error of 0 (none recorded) lands here too.
  default:
    return kOSUNKNOWN;
  }
}

std::uint16_t OSLastNativeError() { return OSMapError(lastError); }

} // namespace qv
