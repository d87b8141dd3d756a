/*
 * Tracks what a folder would hold after a power cut and can lay that state on disk. Two maps from
 * path to shared inode carry it: `names_` follows creations, renames and removals at once,
 * `syncedNames_` catches up when a folder sync succeeds. Overrides that open, make, rename or
 * remove a file call `Learn` before the real operation, and changes are reported once it has
 * succeeded. Writes and syncs pass through `Event` first, which at `cutAt` runs `LayCut` and kills
 * the process. `LayCut` takes its names from `syncedNames_` and its bytes from `CutBytes`.
 */
#include "engine/storage/testing/power_cut.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace novrix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPageBytes = 4096;

// A file that cannot be opened reads as no bytes, not as an error.
std::vector<std::byte> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

void WriteBytes(const std::string& path, std::span<const std::byte> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("the power cut could not write " + path);
}

std::string Normal(std::string_view name) { return fs::path(name).lexically_normal().string(); }

// The folder's path, normalised, without a separator at its end.
std::string FolderPath(std::string_view folder) {
  // The added separator makes "/tmp/db" and "/tmp/db/" both normalise to "/tmp/db/", which then
  // loses its end; the size check keeps the root "/" whole.
  std::string path = Normal(std::string(folder) + "/");
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Counts the calls one override makes through another (an end set through WriteAt goes through Write) once.
class Outer {
public:
  // `outer_` takes the flag's old value before the body sets it, so a nested guard sees true and
  // leaves the reset to the outermost one.
  explicit Outer(bool& inside) : inside_(inside), outer_(!inside) { inside_ = true; }
  ~Outer() {
    if (outer_) inside_ = false;
  }
  Outer(const Outer&) = delete;
  Outer& operator=(const Outer&) = delete;
  bool IsOuter() const { return outer_; }

private:
  bool& inside_;
  bool outer_;
};

// One flag per thread, shared by all files, not one per file.
thread_local bool insideWrite = false;

} // namespace

PowerCutDisk::PowerCutDisk(std::string_view folder) : folder_(FolderPath(folder)) {
  if (!fs::is_directory(folder_)) return;
  for (const auto& entry : fs::directory_iterator(folder_)) Learn(entry.path().string());
}

// Matches direct children by text: with folder "/tmp/db", "/tmp/db/x/../a" gives "/tmp/db/a",
// while "/tmp/db/x/a" gives empty. Links are not resolved.
std::string PowerCutDisk::InFolder(std::string_view name) const {
  std::string path = Normal(name);
  return fs::path(path).parent_path().string() == folder_ ? path : std::string();
}

// For a new file written, flushed and folder-synced, the events are 1, 2 and 3: `cutAt` 3 still
// loses the name, 4 keeps it with the flushed bytes.
void PowerCutDisk::Event(std::string_view name) {
  // The count starts at 1, so a `cutAt` of 0 never matches.
  if (InFolder(name).empty() || ++events_ != cutAt) return;
  LayCut(folder_);
  ::kill(::getpid(), SIGKILL);
}

void PowerCutDisk::Learn(std::string_view name) {
  const std::string path = InFolder(name);
  if (path.empty() || names_.contains(path) || syncedNames_.contains(path) || !fs::is_regular_file(path)) return;
  auto inode = std::make_shared<TInode>();
  inode->synced = ReadBytes(path);
  // Both maps get the same inode, so a sync made after a rename also updates the bytes the old
  // name comes back with.
  names_[path] = inode;
  syncedNames_[path] = inode;
}

void PowerCutDisk::Created(std::string_view name) {
  const std::string path = InFolder(name);
  // A file made over one of that name keeps it (emptied, unsynced); a new one holds nothing synced.
  if (!path.empty() && !names_.contains(path)) names_[path] = std::make_shared<TInode>();
}

void PowerCutDisk::Synced(std::string_view name) {
  const std::string path = InFolder(name);
  if (const auto found = names_.find(path); found != names_.end()) found->second->synced = ReadBytes(path);
}

void PowerCutDisk::FolderSynced(std::string_view name) {
  // Copies pointers, not bytes: a new file whose folder was synced but which was never flushed
  // keeps its name and, under `DropUnsynced`, is empty.
  if (!InFolder(name).empty()) syncedNames_ = names_;
}

void PowerCutDisk::Renamed(std::string_view from, std::string_view to) {
  const std::string source = InFolder(from);
  const std::string target = InFolder(to);
  if (target.empty()) {
    // `syncedNames_` still holds the source, so a cut before the next folder sync brings it back.
    names_.erase(source);
    return;
  }
  const auto found = names_.find(source);
  std::shared_ptr<TInode> inode;
  if (found != names_.end()) {
    inode = found->second;
    names_.erase(found);
  } else {
    // A file moved in from elsewhere: its bytes taken as synced there, its name here not.
    inode = std::make_shared<TInode>();
    inode->synced = ReadBytes(target);
  }
  names_[target] = inode;
}

void PowerCutDisk::Removed(std::string_view name) { names_.erase(InFolder(name)); }

std::vector<std::byte> PowerCutDisk::CutBytes(const TInode& inode, std::uint32_t draw) const {
  if (model == PowerCutModel::DropUnsynced) return inode.synced;
  // The file's bytes now, when a name still leads to it.
  const auto current = std::find_if(names_.begin(), names_.end(),
                                    [&](const auto& entry) { return entry.second.get() == &inode; });
  // Removed or replaced since the folder sync: its later bytes can no longer be read by name, so
  // the synced ones stand in.
  if (current == names_.end()) return inode.synced;
  const std::vector<std::byte> now = ReadBytes(current->first);
  if (model == PowerCutModel::WritesKept) return now;
  std::mt19937 pick(seed ^ draw);
  // The first draw picks the length, then each page draws its source. With 5000 bytes synced and
  // 9000 now, a kept length of 9000 gives pages at 0, 4096 and 8192; if the last comes from the
  // synced bytes, 8192 to 8999 are zeros.
  std::vector<std::byte> left(pick() % 2 == 0 ? inode.synced.size() : now.size());
  for (std::size_t page = 0; page < left.size(); page += kPageBytes) {
    const std::vector<std::byte>& from = pick() % 2 == 0 ? inode.synced : now;
    const std::size_t end = std::min(left.size(), page + kPageBytes);
    for (std::size_t i = page; i < end; ++i) left[i] = i < from.size() ? from[i] : std::byte{0};
  }
  return left;
}

void PowerCutDisk::LayCut(std::string_view target) const {
  const std::string into = FolderPath(target);
  // Every file's bytes are worked out before any is written: a name written may lead to another name's file.
  std::vector<std::pair<std::string, std::vector<std::byte>>> left;
  std::uint32_t draw = 0;
  for (const auto& [path, inode] : syncedNames_) {
    // The draw number differs per file, so files choose independently, yet the same seed and state
    // repeat the same outcome.
    left.emplace_back(into + "/" + fs::path(path).filename().string(), CutBytes(*inode, ++draw));
  }
  // Must follow the loop above: after an unsynced rename of a to b, a's bytes are read through b,
  // which is removed here.
  if (into == folder_) {
    for (const auto& [path, inode] : names_) {
      if (!syncedNames_.contains(path)) fs::remove(path);
    }
  }
  for (const auto& [path, bytes] : left) WriteBytes(path, bytes);
}

std::int32_t PowerCutFile::CreateNew() {
  // Before the base call, which may empty an existing file whose bytes the model has not yet
  // taken.
  disk_.Learn(FileName());
  const std::int32_t handle = TPhysicalFile::CreateNew();
  if (handle > 0) disk_.Created(FileName());
  return handle;
}

std::int32_t PowerCutFile::Open() {
  disk_.Learn(FileName());
  return TPhysicalFile::Open();
}

std::int32_t PowerCutFile::Rename(std::string_view newName) {
  const std::string from(FileName());
  disk_.Learn(from);
  // A target about to be replaced must be learned now; its old bytes stay under `syncedNames_`
  // until the next folder sync.
  disk_.Learn(newName);
  const std::int32_t status = TPhysicalFile::Rename(newName);
  if (status == 0) disk_.Renamed(from, newName);
  return status;
}

std::int32_t PowerCutFile::Delete() {
  disk_.Learn(FileName());
  const std::int32_t status = TPhysicalFile::Delete();
  if (status == 0) disk_.Removed(FileName());
  return status;
}

std::int64_t PowerCutFile::Write(std::int32_t handle, std::span<const std::byte> buffer) {
  const Outer outer(insideWrite);
  if (outer.IsOuter()) disk_.Event(FileName());
  return TPhysicalFile::Write(handle, buffer);
}

std::int64_t PowerCutFile::WriteAt(std::int32_t handle, std::int64_t offset, std::span<const std::byte> buffer) {
  const Outer outer(insideWrite);
  if (outer.IsOuter()) disk_.Event(FileName());
  return TPhysicalFile::WriteAt(handle, offset, buffer);
}

std::int64_t PowerCutFile::WriteAtGathered(std::int32_t handle, std::int64_t offset,
                                           std::span<const std::span<const std::byte>> parts) {
  const Outer outer(insideWrite);
  if (outer.IsOuter()) disk_.Event(FileName());
  return TPhysicalFile::WriteAtGathered(handle, offset, parts);
}

bool PowerCutFile::Flush(std::int32_t handle) {
  disk_.Event(FileName());
  // The model takes the file's bytes after the sync succeeds; a failed one leaves the earlier
  // synced bytes in force.
  const bool synced = TPhysicalFile::Flush(handle);
  if (synced) disk_.Synced(FileName());
  return synced;
}

bool PowerCutFile::FlushFolder() {
  disk_.Event(FileName());
  const bool synced = TPhysicalFile::FlushFolder();
  if (synced) disk_.FolderSynced(FileName());
  return synced;
}

std::unique_ptr<TAbstractFile> PowerCutFactory::MakeFile(std::string_view name, bool inMemory) const {
  if (inMemory) return TFileFactory::MakeFile(name, true);
  // A write or sync the plan fails takes no event number, so adding a fault shifts what `cutAt`
  // hits.
  return std::make_unique<FaultyFile<PowerCutFile>>(name, plan_, disk_);
}

} // namespace novrix::testing
