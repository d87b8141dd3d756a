// A power cut for tests: a model of what one folder's disk holds after the power goes, and files that feed it.
//
// The model keeps, for each file of the folder, the bytes it had at its last sync through the engine (a file there
// when the model was made, or made there behind its back, counts as synced as the model first saw it), and the
// folder's names as of its last folder sync (the names there when the model was made count as synced). A power cut
// leaves every name of that last folder sync, each holding the bytes its file had at its last sync; a name made,
// renamed or removed since is as before. Three models of the writes made since the last sync of a file: all of them
// lost (`DropUnsynced`); each 4 KiB page of the file that changed since kept or lost and the file's end kept or set
// back, drawn from a seed (`SomePagesKept`: the page cache written out in any order up to the cut; a page past the
// synced end that was not kept reads as zeros); or all of them kept, only the names not synced lost (`WritesKept`).
//
// `PowerCutFile` is a disk file that reports its creations, syncs, renames and removals to the model and counts its
// writes and syncs: at the write or sync numbered `PowerCutDisk::cutAt` (before it happens) the power goes, that is
// the folder is laid as the cut leaves it and the process kills itself with SIGKILL, as harnesses that run the writer
// in a forked child expect. `LayCut` lays the same outcome into another folder and leaves the process's files alone,
// for tests that then open the copy in the same process. It stacks under the fault layer (file_faults.h), whose
// failed calls never reach it, so a failed sync syncs nothing here either.
//
// Files outside the folder are not modelled: they keep whatever was written to them. One thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/file_list.h"
#include "engine/storage/testing/file_faults.h"

namespace novrix::testing {

enum class PowerCutModel : std::uint8_t { DropUnsynced, SomePagesKept, WritesKept };

class PowerCutDisk {
public:
  // `folder` holds the files modelled (with or without a separator at its end).
  explicit PowerCutDisk(std::string_view folder);

  // The write or sync (counted from 1 over the folder's files) before which the power goes; 0 never.
  int cutAt = 0;
  PowerCutModel model = PowerCutModel::DropUnsynced;
  std::uint32_t seed = 0;

  // The writes and syncs of the folder's files so far.
  int Events() const { return events_; }
  // Lays into `target` (the modelled folder itself, or an existing other folder) what a cut now leaves of the
  // folder: in the folder itself the names made since its last folder sync go; in another one only the names the
  // cut leaves are written.
  void LayCut(std::string_view target) const;

  // What the files report. `name` is a file's name as the engine gives it; names outside the folder are ignored.
  // Counts a write or sync of the file, cutting the power when it is the one numbered cutAt.
  void Event(std::string_view name);
  // Before a file is opened, made, renamed or removed: a name there that the model has not seen yet is taken as
  // synced, bytes and name.
  void Learn(std::string_view name);
  void Created(std::string_view name);
  void Synced(std::string_view name);
  void FolderSynced(std::string_view name);
  void Renamed(std::string_view from, std::string_view to);
  void Removed(std::string_view name);

private:
  struct TInode {
    std::vector<std::byte> synced;
  };
  using TNames = std::map<std::string, std::shared_ptr<TInode>>;

  // The name's path when it is in the folder, else empty.
  std::string InFolder(std::string_view name) const;
  // The bytes the cut leaves of the file synced as `inode`.
  std::vector<std::byte> CutBytes(const TInode& inode, std::uint32_t draw) const;

  std::string folder_;
  // The names as they are now, and as of the last folder sync; a name's file is shared by both.
  TNames names_;
  TNames syncedNames_;
  int events_ = 0;
};

// A disk file of the model's folder (see above). `disk` outlives it.
class PowerCutFile : public TPhysicalFile {
public:
  PowerCutFile(std::string_view name, PowerCutDisk& disk) : TPhysicalFile(name), disk_(disk) {}

  std::int32_t CreateNew() override;
  std::int32_t Open() override;
  std::int32_t Rename(std::string_view newName) override;
  std::int32_t Delete() override;
  std::int64_t Write(std::int32_t handle, std::span<const std::byte> buffer) override;
  std::int64_t WriteAt(std::int32_t handle, std::int64_t offset, std::span<const std::byte> buffer) override;
  std::int64_t WriteAtGathered(std::int32_t handle, std::int64_t offset,
                               std::span<const std::span<const std::byte>> parts) override;
  bool Flush(std::int32_t handle) override;
  bool FlushFolder() override;

private:
  PowerCutDisk& disk_;
};

// Disk files that ask the fault plan first and then go to the model (`FaultyFile<PowerCutFile>`); files in memory
// are plain.
class PowerCutFactory final : public TFileFactory {
public:
  PowerCutFactory(FaultPlan& plan, PowerCutDisk& disk) : plan_(plan), disk_(disk) {}
  std::unique_ptr<TAbstractFile> MakeFile(std::string_view name, bool inMemory) const override;

private:
  FaultPlan& plan_;
  PowerCutDisk& disk_;
};

// The process's file list made of such files over `folder` for the life of the object (no fault until `plan` has
// one, no cut unless `disk`'s cutAt is set); the previous list comes back after.
class ScopedPowerCutFileList {
public:
  explicit ScopedPowerCutFileList(std::string_view folder)
      : disk(folder), list_(std::make_unique<PowerCutFactory>(plan, disk)), previous_(SetFileList(&list_)) {}
  ~ScopedPowerCutFileList() { SetFileList(previous_); }
  ScopedPowerCutFileList(const ScopedPowerCutFileList&) = delete;
  ScopedPowerCutFileList& operator=(const ScopedPowerCutFileList&) = delete;

  FaultPlan plan;
  PowerCutDisk disk;

private:
  TFileList list_;
  TFileList* previous_;
};

} // namespace novrix::testing
