// A disk file whose n-th write (counted over the process) is torn: a part of it is written, then the process kills
// itself with SIGKILL, as a crash or power loss in the middle of a write would leave the file. A write torn at 0
// writes nothing (an empty write would set the end of the file there, which no cut write ever does). For crash
// harnesses that run the writer in a forked child.
//
// The kill point belongs to the child that writes; the files it makes count into it. One thread.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/storage/file_list.h"

namespace novrix::testing {

struct KillPoint {
  int write = 0;
  std::size_t tearAt = 0;
  int seen = 0;
};

class KillingFile : public TPhysicalFile {
public:
  KillingFile(std::string_view name, KillPoint& point) : TPhysicalFile(name), point_(point) {}
  std::int64_t Write(std::int32_t handle, std::span<const std::byte> buffer) override {
    if (++point_.seen == point_.write) {
      // An empty write sets the end of the file: any tear but 0 does it whole.
      if (point_.tearAt > 0) TPhysicalFile::Write(handle, buffer.first(std::min(point_.tearAt, buffer.size())));
      ::kill(::getpid(), SIGKILL);
    }
    return TPhysicalFile::Write(handle, buffer);
  }
  // An empty write (the end of the file set) goes through Write and is counted there.
  std::int64_t WriteAt(std::int32_t handle, std::int64_t offset, std::span<const std::byte> buffer) override {
    if (!buffer.empty() && ++point_.seen == point_.write) {
      if (point_.tearAt > 0) {
        TPhysicalFile::WriteAt(handle, offset, buffer.first(std::min(point_.tearAt, buffer.size())));
      }
      ::kill(::getpid(), SIGKILL);
    }
    return TPhysicalFile::WriteAt(handle, offset, buffer);
  }

  // A gathered write counts as one write of its parts joined.
  std::int64_t WriteAtGathered(std::int32_t handle, std::int64_t offset,
                               std::span<const std::span<const std::byte>> parts) override {
    std::vector<std::byte> joined;
    for (const auto part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return WriteAt(handle, offset, joined);
  }

private:
  KillPoint& point_;
};

class KillingFactory final : public TFileFactory {
public:
  explicit KillingFactory(KillPoint& point) : point_(point) {}
  std::unique_ptr<TAbstractFile> MakeFile(std::string_view name, bool inMemory) const override {
    if (inMemory) return TFileFactory::MakeFile(name, true);
    return std::make_unique<KillingFile>(name, point_);
  }

private:
  KillPoint& point_;
};

} // namespace novrix::testing
