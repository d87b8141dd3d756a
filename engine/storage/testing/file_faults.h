// An I/O fault layer for tests: a plan of faults (the n-th read, write, flush, end-of-file set, create or folder sync
// through a file of the files whose names end in a suffix fails with an errno such as EIO or ENOSPC, or every one from
// the n-th on), and a process file list whose disk and in-memory files consult it before every transfer. A failed call
// does nothing to the file and records its errno as the platform's last error, as a real failure does, so the engine
// raises and words the error it would raise for the disk.
//
// Nothing of this is in the engine's own files: a program or test without a `ScopedFaultyFileList` runs the plain
// files, so the layer costs nothing while it is off. Tests of every layer above storage install one around the code
// they drive (it must be in place before the tables are opened, since a file object is made at its first open).
//
// The plan is shared by the files of one list and may be changed while they are in use (`Clear` is the fault
// clearing); its calls are serialised, so threads of one process may share it. After a fork the child has a copy.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/file_list.h"
#include "platform/os/os_errors.h"
#include "platform/rtl/strings.h"

namespace novrix::testing {

// What a file is asked to do. A write of no bytes (the end of the file set) is SetEnd, not Write; FolderFlush is the
// sync of the folder that holds the file.
enum class FaultOp : std::uint8_t { Read, Write, Flush, SetEnd, Create, FolderFlush };

struct FaultRule {
  // The end of the file's name, letter case ignored ("qvlog.DAT", ".JNL"); empty for every file.
  std::string suffix;
  FaultOp op = FaultOp::Write;
  // The matching call that fails first (1-based); 0 never fails (the rule only counts).
  int nth = 1;
  // Every matching call from the n-th on fails, not the n-th alone.
  bool onward = false;
  int error = EIO;
  // The matching calls so far, failed or not.
  int seen = 0;
};

class FaultPlan {
public:
  // Adds a rule; answers its number for `Seen`.
  std::size_t Add(FaultRule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
    return rules_.size() - 1;
  }
  // Drops every rule: the fault has cleared.
  void Clear() {
    std::lock_guard lock(mutex_);
    rules_.clear();
  }
  int Seen(std::size_t rule) const {
    std::lock_guard lock(mutex_);
    return rule < rules_.size() ? rules_[rule].seen : 0;
  }
  // How many calls failed since the plan was made.
  int Failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  // The errno a call of `op` on the file fails with, or 0 when it goes through. Every matching rule counts the call.
  int Check(FaultOp op, std::string_view fileName) {
    std::lock_guard lock(mutex_);
    int error = 0;
    for (FaultRule& rule : rules_) {
      if (rule.op != op || !EndsWithText(fileName, rule.suffix)) continue;
      ++rule.seen;
      const bool hit = rule.nth > 0 && (rule.seen == rule.nth || (rule.onward && rule.seen > rule.nth));
      if (hit && error == 0) error = rule.error;
    }
    if (error != 0) ++failures_;
    return error;
  }

private:
  static bool EndsWithText(std::string_view name, std::string_view suffix) {
    return suffix.size() <= name.size() && qv::SameText(name.substr(name.size() - suffix.size()), suffix);
  }

  mutable std::mutex mutex_;
  std::vector<FaultRule> rules_;
  int failures_ = 0;
};

// A file of kind `Base` (TPhysicalFile, TMemoryFile or a test's own disk file) that asks the plan before each call.
// A call one override makes through another (a positioned write of a memory file goes through its plain write) is
// asked once.
template <class Base>
class FaultyFile final : public Base {
public:
  // `extra` goes to the base's constructor after the name (a killing file's kill point).
  template <class... Extra>
  FaultyFile(std::string_view name, FaultPlan& plan, Extra&... extra) : Base(name, extra...), plan_(plan) {}

  std::int32_t CreateNew() override {
    if (const int error = Asked(FaultOp::Create)) return Failed<std::int32_t>(error, -qv::OSMapError(error));
    return Pass([&] { return Base::CreateNew(); });
  }
  std::int64_t Read(std::int32_t handle, std::span<std::byte> buffer) override {
    if (const int error = Asked(FaultOp::Read)) return Failed<std::int64_t>(error, -1);
    return Pass([&] { return Base::Read(handle, buffer); });
  }
  std::int64_t ReadAt(std::int32_t handle, std::int64_t offset, std::span<std::byte> buffer) override {
    if (const int error = Asked(FaultOp::Read)) return Failed<std::int64_t>(error, -1);
    return Pass([&] { return Base::ReadAt(handle, offset, buffer); });
  }
  std::int64_t Write(std::int32_t handle, std::span<const std::byte> buffer) override {
    if (const int error = Asked(WriteOp(buffer))) return Failed<std::int64_t>(error, -1);
    return Pass([&] { return Base::Write(handle, buffer); });
  }
  std::int64_t WriteAt(std::int32_t handle, std::int64_t offset, std::span<const std::byte> buffer) override {
    if (const int error = Asked(WriteOp(buffer))) return Failed<std::int64_t>(error, -1);
    return Pass([&] { return Base::WriteAt(handle, offset, buffer); });
  }
  // A gathered write is asked about as one write of its parts joined.
  std::int64_t WriteAtGathered(std::int32_t handle, std::int64_t offset,
                               std::span<const std::span<const std::byte>> parts) override {
    std::vector<std::byte> joined;
    for (const auto part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return WriteAt(handle, offset, joined);
  }
  bool Flush(std::int32_t handle) override {
    if (const int error = Asked(FaultOp::Flush)) return Failed<bool>(error, false);
    return Pass([&] { return Base::Flush(handle); });
  }
  bool FlushFolder() override {
    if (const int error = Asked(FaultOp::FolderFlush)) return Failed<bool>(error, false);
    return Pass([&] { return Base::FlushFolder(); });
  }

private:
  static FaultOp WriteOp(std::span<const std::byte> buffer) { return buffer.empty() ? FaultOp::SetEnd : FaultOp::Write; }
  int Asked(FaultOp op) { return inside_ ? 0 : plan_.Check(op, this->FileName()); }
  template <class T>
  static T Failed(int error, T result) {
    qv::OSSetLastError(error);
    return result;
  }
  template <class Call>
  auto Pass(Call call) {
    const bool outer = !inside_;
    inside_ = true;
    auto result = call();
    if (outer) inside_ = false;
    return result;
  }

  FaultPlan& plan_;
  bool inside_ = false;
};

class FaultyFactory final : public TFileFactory {
public:
  explicit FaultyFactory(FaultPlan& plan) : plan_(plan) {}
  std::unique_ptr<TAbstractFile> MakeFile(std::string_view name, bool inMemory) const override {
    if (inMemory) return std::make_unique<FaultyFile<TMemoryFile>>(name, plan_);
    return std::make_unique<FaultyFile<TPhysicalFile>>(name, plan_);
  }

private:
  FaultPlan& plan_;
};

// The process's file list made of faulty files for the life of the object; the previous list comes back after.
class ScopedFaultyFileList {
public:
  ScopedFaultyFileList() : list_(std::make_unique<FaultyFactory>(plan)), previous_(SetFileList(&list_)) {}
  ~ScopedFaultyFileList() { SetFileList(previous_); }
  ScopedFaultyFileList(const ScopedFaultyFileList&) = delete;
  ScopedFaultyFileList& operator=(const ScopedFaultyFileList&) = delete;

  FaultPlan plan;

private:
  TFileList list_;
  TFileList* previous_;
};

} // namespace novrix::testing
