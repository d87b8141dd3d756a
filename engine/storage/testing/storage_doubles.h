// Test doubles of the storage layer: the table that owns the files, the cursor they work for, and a file list whose
// in-memory files count their reads and writes (the calls a disk file would make) and can be told to fail.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/errors/engine_error.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/file_list.h"
#include "engine/storage/table_link.h"
#include "engine/support/key_encoding.h"

namespace novrix::testing {

class FakeTable final : public TTableLink {
public:
  String GetTableName() const override { return "Calls"; }
  String GetProperDataDirectoryName() const override { return "Memory"; }
  const TStorageSettings& GetSettings() const override { return settings; }
  bool HasPrimaryIndex() const override { return primaryIndex; }
  bool HoldsTransactionWriteLock() const override { return transactionLocked; }
  bool IsWrittenByThisProcess() const override { return written; }
  void MarkWritten() override { written = true; }
  bool VerifyExpression(std::string_view text, std::uint8_t type) const override {
    return !verifier || verifier(text, type);
  }

  TStorageSettings settings;
  bool primaryIndex = false;
  bool transactionLocked = false;
  bool written = false;
  std::function<bool(std::string_view, std::uint8_t)> verifier;
};

// A cursor with a path down one index: the page and key counter of each level, and keys compared as bytes
// (reversed for a descending index).
class FakeCursor final : public TCursorLink {
public:
  bool ReadLockTable() override {
    ++readLocks;
    ++readDepth;
    return tableChanged;
  }
  int ReadLockDepth() override { return readDepth; }
  void ReadUnlockTable() override { --readDepth; }
  TReadAheadRun GetReadAheadRun(std::int32_t maximum, std::uint8_t direction) override {
    lastDirection = direction;
    return {std::min(maximum, readAhead), direction == 1};
  }
  void DoRepairLog(std::string_view line) override { log.emplace_back(line); }

  std::uint8_t GetActiveIndex() override { return activeIndex; }
  std::int32_t CompareKeys(const std::uint8_t* key1, const std::uint8_t* key2, std::uint16_t length) override {
    ++comparisons;
    return CompareBytes(key1, key2, length, descending);
  }
  int KeyByteOrder() override { return byteOrder; }
  std::uint8_t GetCurIndexLevel() override { return level; }
  void SetCurIndexLevel(std::uint8_t value) override { level = value; }
  void DecCurIndexLevel() override { --level; }
  std::uint32_t GetParentPageNumber() override { return level > 1 ? pages[level - 1] : 0; }
  std::uint16_t GetIndexKeyCounter() override { return counters[level]; }
  void SetIndexKeyCounter(std::uint16_t counter) override { counters[level] = counter; }

  bool tableChanged = false;
  int readLocks = 0;
  int readDepth = 0; // read locks taken and not given back
  std::int32_t readAhead = 1;
  std::uint8_t lastDirection = 0;
  std::vector<std::string> log;
  std::uint8_t activeIndex = 0;
  bool descending = false;
  // What KeyByteOrder answers; 0 (the default) sends every comparison of a page search through CompareKeys.
  int byteOrder = 0;
  long comparisons = 0;
  // Level 1 is the root.
  std::uint8_t level = 1;
  std::array<std::uint32_t, 64> pages{};
  std::array<std::uint16_t, 64> counters{};
};

// Traffic and faults shared by the counting files of one factory.
struct FileTraffic {
  // Reads of four bytes at offset 0 (a header's update stamp alone) count apart from the others.
  int reads = 0;
  int stampReads = 0;
  int writes = 0;
  std::vector<std::int64_t> writeOffsets;
  std::vector<std::size_t> writeSizes;
  std::vector<std::string> writeNames;
  std::vector<std::string> flushNames;
  bool failReads = false;
  bool shortWrites = false;
  // Calls counted while `counting` is set; the n-th lock, unlock, read or write call (1-based, 0 for none) fails.
  // A failed unlock leaves the lock in place, as a platform that refuses it would.
  bool counting = false;
  int locks = 0;
  int unlocks = 0;
  int countedReads = 0;
  int countedWrites = 0;
  int failLock = 0;
  int failUnlock = 0;
  int failRead = 0;
  int failWrite = 0;

  static bool Hit(bool counting, int& calls, int failAt) { return counting && ++calls == failAt; }
};

class CountingMemoryFile final : public TMemoryFile {
public:
  CountingMemoryFile(std::string_view name, FileTraffic& traffic) : TMemoryFile(name), traffic_(traffic) {}
  std::int64_t Read(std::int32_t handle, std::span<std::byte> buffer) override {
    ++(buffer.size() == 4 && Seek(handle, OSSeekOrigin::Current, 0) == 0 ? traffic_.stampReads : traffic_.reads);
    if (traffic_.failReads || FileTraffic::Hit(traffic_.counting, traffic_.countedReads, traffic_.failRead)) return -1;
    return TMemoryFile::Read(handle, buffer);
  }
  std::int64_t Write(std::int32_t handle, std::span<const std::byte> buffer) override {
    ++traffic_.writes;
    traffic_.writeOffsets.push_back(Seek(handle, OSSeekOrigin::Current, 0));
    traffic_.writeSizes.push_back(buffer.size());
    traffic_.writeNames.push_back(FileName());
    if (FileTraffic::Hit(traffic_.counting, traffic_.countedWrites, traffic_.failWrite)) return -1;
    if (traffic_.shortWrites && buffer.size() > 1) return TMemoryFile::Write(handle, buffer.first(1));
    return TMemoryFile::Write(handle, buffer);
  }

  bool Flush(std::int32_t handle) override {
    traffic_.flushNames.push_back(FileName());
    return TMemoryFile::Flush(handle);
  }
  bool Lock(std::uint64_t offset, std::uint64_t length) override {
    if (FileTraffic::Hit(traffic_.counting, traffic_.locks, traffic_.failLock)) return false;
    return TMemoryFile::Lock(offset, length);
  }
  bool Unlock(std::uint64_t offset, std::uint64_t length) override {
    if (FileTraffic::Hit(traffic_.counting, traffic_.unlocks, traffic_.failUnlock)) return false;
    return TMemoryFile::Unlock(offset, length);
  }

private:
  FileTraffic& traffic_;
};

class CountingFactory final : public TFileFactory {
public:
  explicit CountingFactory(FileTraffic& traffic) : traffic_(traffic) {}
  std::unique_ptr<TAbstractFile> MakeFile(std::string_view name, bool inMemory) const override {
    if (inMemory) return std::make_unique<CountingMemoryFile>(name, traffic_);
    return TFileFactory::MakeFile(name, false);
  }

private:
  FileTraffic& traffic_;
};

// A process file list of counting files for the life of the object.
class ScopedCountingFileList {
public:
  ScopedCountingFileList()
      : list_(std::make_unique<CountingFactory>(traffic)), previous_(SetFileList(&list_)) {}
  ~ScopedCountingFileList() { SetFileList(previous_); }
  ScopedCountingFileList(const ScopedCountingFileList&) = delete;
  ScopedCountingFileList& operator=(const ScopedCountingFileList&) = delete;

  TFileList& List() { return list_; }
  FileTraffic traffic;

private:
  TFileList list_;
  TFileList* previous_;
};

// The engine code of an exception raised by `action`, or 0 when nothing was raised.
inline std::uint16_t RaisedCode(const std::function<void()>& action) {
  try {
    action();
  } catch (const ENOVRIXEngineError& e) {
    return e.ErrorCode();
  }
  return 0;
}

inline std::span<const std::byte> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// The bytes of a value as the files store it.
template <class T>
std::string StoredBytes(T value) {
  std::string bytes(sizeof(T), '\0');
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// The whole in-memory file `name`, read behind the engine's back.
inline std::string MemoryFileBytes(const std::string& name) {
  TFileHandler raw;
  raw.FileName = name;
  raw.InMemory = true;
  raw.OpenFile();
  std::string bytes(static_cast<std::size_t>(raw.GetSize()), '\0');
  raw.Read({reinterpret_cast<std::byte*>(bytes.data()), bytes.size()}, false);
  return bytes;
}

// Overwrites the in-memory file `name` from `offset` with `bytes` behind the engine's back; no bytes cut the file
// at `offset`.
inline void PatchMemoryFile(const std::string& name, std::int64_t offset, const std::string& bytes) {
  TFileHandler raw;
  raw.FileName = name;
  raw.InMemory = true;
  raw.OpenFile();
  raw.Seek(offset, OSSeekOrigin::Begin);
  raw.Write(Bytes(bytes));
}

} // namespace novrix::testing
