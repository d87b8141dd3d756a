// Looks at the byte-range locks the kernel holds on a file (open-file-description locks, as /proc/locks lists them),
// and a clock whose pauses run a test's script, so a lock retry loop can be driven step by step.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/clock.h"

namespace novrix::testing {

using LockRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// One reading of /proc/locks: the ranges held on the file named MAJOR:MINOR:INODE.
inline LockRanges ReadLockedRanges(const std::string& inode) {
  LockRanges ranges;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    if (line.find("->") != std::string::npos) continue; // a waiter, not a holder
    std::istringstream fields(line);
    std::string id, kind, advisory, mode, pid, device, first, last;
    fields >> id >> kind >> advisory >> mode >> pid >> device >> first >> last;
    // Share modes are whole-file locks of another kind.
    if (kind != "OFDLCK") continue;
    if (device != inode) continue;
    ranges.emplace_back(std::stoull(first), last == "EOF" ? UINT64_MAX : std::stoull(last));
  }
  return ranges;
}

// First and last byte of every byte-range lock held on the file, in the order the kernel lists them. The kernel
// hands /proc/locks out a page per read and lets go of its lock list between pages, so a reading taken while other
// processes lock and unlock can show a line twice or miss one: the ranges are read until two readings agree.
inline LockRanges LockedRanges(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  // The kernel names the file as MAJOR:MINOR:INODE (the numbers of the device in hex): an inode number alone can
  // belong to a file of another file system that another process has locked.
  char name[64];
  std::snprintf(name, sizeof name, "%02x:%02x:%llu", ::major(info.st_dev), ::minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  const std::string inode = name;
  LockRanges ranges = ReadLockedRanges(inode);
  for (LockRanges again = ReadLockedRanges(inode); again != ranges; again = ReadLockedRanges(inode)) {
    ranges = std::move(again);
  }
  return ranges;
}

// A virtual clock whose every pause is counted and then runs `onSleep` (with the pause's number, from 1).
class ScriptedClock final : public qv::Clock {
public:
  qv::TDateTime Now() const override { return clock_.Now(); }
  std::uint32_t TickCount() const override { return clock_.TickCount(); }
  std::int64_t MonotonicMs() const override { return clock_.MonotonicMs(); }
  void Sleep(std::uint32_t ms) override {
    clock_.Sleep(ms);
    ++sleeps;
    if (onSleep) onSleep(sleeps);
  }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::int64_t ms,
               const std::function<bool()>& ready) override {
    return clock_.WaitFor(cv, lock, ms, ready);
  }

  int sleeps = 0;
  std::function<void(int)> onSleep;

private:
  qv::VirtualClock clock_;
};

} // namespace novrix::testing
