// Internal to platform/os: the failure convention of the layer's file functions and the owner of a raw descriptor.
//
// `Fail` records an error as the calling thread's last platform error and gives the failure result, so a function
// can answer in one statement. A `UniqueFd` owns one descriptor (or none, when negative) and closes it on
// destruction unless it was released; it is not copied. Any thread may use them.
#pragma once

#include <unistd.h>

#include <utility>

#include "platform/os/os_errors.h"

namespace qv::os_detail {

// Records `error` as the thread's last platform error and gives `result`.
template <typename T>
T Fail(int error, T result) {
  OSSetLastError(error);
  return result;
}

class UniqueFd {
public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

} // namespace qv::os_detail
