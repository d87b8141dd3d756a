// Upgrading a table of an older file version: the old files are read and converted in memory (table_upgrade.h),
// the converted files written as work files in the table's own directory, all of them exchanged together for the
// old ones, which stay as ".DUP", ".IUP" and ".BUP", and the indexes rebuilt by a repair that reports through the
// upgrade's callbacks.
#include <exception>

#include "engine/core/data_cursor.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/table_file_exchange.h"
#include "engine/core/table_upgrade.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/file_handler.h"
#include "engine/support/ansi_literals.h"
#include "engine/support/path_utilities.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_datetime.h"

namespace novrix {

namespace {

struct TTableFileKind {
  const char* Extension;
  const char* Backup;
};
constexpr TTableFileKind kData{".DAT", ".DUP"};
constexpr TTableFileKind kIndex{".IDX", ".IUP"};
constexpr TTableFileKind kBlob{".BLB", ".BUP"};

TFileBytes ReadWholeFile(const String& name, bool inMemory) {
  TFileHandler file;
  file.FileName = name;
  file.InMemory = inMemory;
  file.Exclusive = true;
  file.OpenFile();
  TFileBytes bytes(static_cast<std::size_t>(file.GetSize()));
  file.ReadAt(0, std::as_writable_bytes(std::span(bytes)), false);
  return bytes;
}

// The work files of one upgrade: made under exclusive temporary names, deleted unless kept; each is named in the
// table's work file record as soon as it exists.
class TWorkFiles {
public:
  TWorkFiles(String directory, std::string_view dataFileName, bool inMemory)
      : directory_(std::move(directory)), inMemory_(inMemory), record_(dataFileName, inMemory) {}
  ~TWorkFiles() {
    for (const String& name : names_) {
      try {
        TFileHandler file;
        file.FileName = name;
        file.InMemory = inMemory_;
        if (file.Exists()) file.DeleteFile();
      } catch (...) {
        // A work file left behind is only litter; the upgrade's own outcome is what counts.
      }
    }
  }
  TWorkFiles(const TWorkFiles&) = delete;
  TWorkFiles& operator=(const TWorkFiles&) = delete;

  String Write(const char* extension, const TFileBytes& bytes) {
    names_.push_back(GetTempFileName(directory_, extension, inMemory_));
    record_.Add(names_.back());
    TFileHandler file;
    file.FileName = names_.back();
    file.InMemory = inMemory_;
    file.Exclusive = true;
    file.CreateFile();
    file.WriteAt(0, std::as_bytes(std::span(bytes)));
    file.Flush();
    file.CloseFile();
    return names_.back();
  }
  // The exchange moved them into place.
  void Keep() { names_.clear(); }

private:
  String directory_;
  bool inMemory_;
  TWorkFileRecord record_;
  std::vector<String> names_;
};

String Now() { return qv::DateTimeToStr(qv::GetClock().Now()); }

} // namespace

void TDataCursor::UpgradeTable(bool sendProgress, bool sendLog) {
  CheckNotOpen();
  if (remote_) return remote_->UpgradeTable(sendProgress, sendLog);
  const String version = VersionToStr(kDataFileVersion);
  const String path = Directory().GetDirectoryPath() + tableName_;
  const auto fileName = [&](const char* extension) { return EnsureFileExt(path, extension, extension); };
  const auto log = [this](std::string_view line) { DoUpgradeLog(line.substr(0, 255)); };

  TTableFiles old;
  old.Data = ReadWholeFile(fileName(kData.Extension), inMemory_);
  TTableUpgrade upgrade(tableName_, std::move(old), GetProgressPercent(),
                        [this](std::string_view step, std::uint16_t percent) { DoUpgradeProgress(step, percent); },
                        log);
  const TDataHeader& header = upgrade.OldHeader();
  if (header.Encrypted()) AcquirePassword(upgrade.StoredPassword());
  if (header.Version() == kDataFileVersion) {
    log(tableName_ + " is already at the highest table version of " + version + ", upgrade aborted");
    return;
  }
  if (header.Version() > kDataFileVersion) {
    log(tableName_ + " is already at a higher table version then the current engine version, upgrade aborted");
    return;
  }
  log("Upgrade of table " + tableName_ + " to version " + version + " started at " + Now());

  upgrade.TakeFiles(ReadWholeFile(fileName(kIndex.Extension), inMemory_),
                    upgrade.HasBlobFields() ? ReadWholeFile(fileName(kBlob.Extension), inMemory_) : TFileBytes{});
  const TTableFiles files = upgrade.Convert();

  {
    TWorkFiles work(Directory().GetDirectoryPath(), path, inMemory_);
    TFileExchange exchange(inMemory_);
    exchange.Add(fileName(kData.Extension), fileName(kData.Backup), work.Write(kData.Extension, files.Data));
    exchange.Add(fileName(kIndex.Extension), fileName(kIndex.Backup), work.Write(kIndex.Extension, files.Index));
    if (upgrade.HasBlobFields()) {
      exchange.Add(fileName(kBlob.Extension), fileName(kBlob.Backup), work.Write(kBlob.Extension, files.Blob));
    }
    exchange.Exchange();
    work.Keep();
  }

  SetRepairProgressCallback(reinterpret_cast<std::uintptr_t>(this), &TDataCursor::RepairProgressBridge);
  SetRepairLogCallback(reinterpret_cast<std::uintptr_t>(this), &TDataCursor::RepairLogBridge);
  const bool exclusive = exclusive_;
  exclusive_ = true;
  try {
    RepairTable(false, true, sendProgress, sendLog, true);
  } catch (...) {
    exclusive_ = exclusive;
    throw;
  }
  exclusive_ = exclusive;
  log("Upgrade of table " + tableName_ + " to version " + version + " completed at " + Now());
  SetUpgradeProgressCallback(0, nullptr);
  SetUpgradeLogCallback(0, nullptr);
}

} // namespace novrix
