// The file exchange of table maintenance, and the intent record that makes it whole again after a kill (the record's
// layout: docs/table-file-exchange.md).
#include "engine/core/table_file_exchange.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>

#include "engine/core/data_cursor.h"
#include "engine/errors/last_error.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/little_endian.h"
#include "engine/support/path_utilities.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_file_info.h"
#include "platform/os/os_files.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::array<std::uint8_t, 4> kIntentMagic{'N', 'X', 'C', 'H'};
constexpr std::array<std::uint8_t, 4> kWorkMagic{'N', 'X', 'W', 'K'};
constexpr std::uint16_t kWorkVersion = 1;
constexpr std::uint16_t kIntentVersion = 1;
constexpr std::uint8_t kIntentOneSided = 0x01;
constexpr std::uint16_t kIntentBackupsDropped = 0x0001;
// Three files of three names of at most a path's length: far below this.
constexpr std::size_t kIntentMaxSize = 16384;

TFileExchange::TStepHook& StepHook() {
  static TFileExchange::TStepHook hook;
  return hook;
}

String FolderOf(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  return String(slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1));
}

String FileNameOf(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  return String(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

String IntentNameOf(std::string_view dataFileName) { return EnsureFileExt(dataFileName, ".DAT", ".XCH"); }
String WorkRecordNameOf(std::string_view dataFileName) { return EnsureFileExt(dataFileName, ".DAT", ".XWK"); }

// An OS handle closed when the scope ends.
class TOSHandle {
public:
  explicit TOSHandle(qv::OSHandle handle) : handle_(handle) {}
  ~TOSHandle() { Close(); }
  TOSHandle(const TOSHandle&) = delete;
  TOSHandle& operator=(const TOSHandle&) = delete;
  bool Valid() const { return handle_ != qv::kInvalidOSHandle; }
  qv::OSHandle Get() const { return handle_; }
  void Close() {
    if (Valid()) qv::OSFileClose(handle_);
    handle_ = qv::kInvalidOSHandle;
  }

private:
  qv::OSHandle handle_;
};

void PutName(std::vector<std::uint8_t>& bytes, std::string_view name) {
  const auto length = static_cast<std::uint16_t>(name.size());
  bytes.push_back(static_cast<std::uint8_t>(length & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(length >> 8));
  bytes.insert(bytes.end(), name.begin(), name.end());
}

std::uint32_t Checksum(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Reads the names of a record; nothing when it is not whole (its writer was cut short before any rename).
class TIntentReader {
public:
  explicit TIntentReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  struct TEntry {
    bool OneSided = false;
    String Current;
    String Backup;
    String Replacement;
  };

  bool BackupsDropped = false;

  std::optional<std::vector<TEntry>> Read() {
    if (bytes_.size() < 14 || !std::equal(kIntentMagic.begin(), kIntentMagic.end(), bytes_.begin())) return {};
    const std::size_t end = bytes_.size() - 4;
    if (GetLE<std::uint32_t>(bytes_, end) != Checksum(bytes_.first(end))) return {};
    if (GetLE<std::uint16_t>(bytes_, 4) != kIntentVersion) return {};
    BackupsDropped = (GetLE<std::uint16_t>(bytes_, 6) & kIntentBackupsDropped) != 0;
    const std::uint16_t count = GetLE<std::uint16_t>(bytes_, 8);
    pos_ = 10;
    std::vector<TEntry> entries;
    for (std::uint16_t i = 0; i < count; ++i) {
      if (pos_ + 1 > end) return {};
      TEntry entry;
      entry.OneSided = (bytes_[pos_++] & kIntentOneSided) != 0;
      if (!Name(end, entry.Current) || !Name(end, entry.Backup) || !Name(end, entry.Replacement)) return {};
      // Names only: a name with a folder in it is no record of ours.
      for (const String* name : {&entry.Current, &entry.Backup, &entry.Replacement}) {
        if (name->find('/') != String::npos) return {};
      }
      if (entry.Current.empty() || entry.Backup.empty()) return {};
      entries.push_back(std::move(entry));
    }
    if (pos_ != end) return {};
    return entries;
  }

private:
  bool Name(std::size_t end, String& name) {
    if (pos_ + 2 > end) return false;
    const std::uint16_t length = GetLE<std::uint16_t>(bytes_, pos_);
    pos_ += 2;
    if (length > end - pos_) return false;
    name.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
    pos_ += length;
    return true;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

bool DiskFileExists(const String& name) {
  TFileHandler file;
  file.FileName = name;
  return file.Exists();
}

void DeleteDiskFile(const String& name) {
  TFileHandler file;
  file.FileName = name;
  if (file.Exists()) file.DeleteFile();
}

void RenameDiskFile(const String& from, const String& to) {
  TFileHandler file;
  file.FileName = from;
  file.RenameFile(to);
}

// One file of a cut-short exchange brought to its end. The renames ran in two rounds (every current file to its
// backup name, then every replacement to the current name), so a replacement still there has not taken the
// current name yet, and a current file beside it is the old one, still to be kept as the backup.
void FinishFile(const String& folder, const TIntentReader::TEntry& entry) {
  const String current = folder + entry.Current;
  const String backup = folder + entry.Backup;
  const String replacement = entry.Replacement.empty() ? String() : folder + entry.Replacement;
  const bool pending = replacement.empty() || DiskFileExists(replacement);
  if (!pending) return;
  if (DiskFileExists(current)) {
    DeleteDiskFile(backup);
    RenameDiskFile(current, backup);
  }
  if (!replacement.empty()) RenameDiskFile(replacement, current);
}

// Finishes the table's cut-short exchange; false while the exchange's own process still holds its record.
bool FinishIntent(const String& intent) {
  if (!qv::OSFileExists(intent)) return true;
  std::vector<std::uint8_t> bytes(kIntentMaxSize + 1);
  {
    // Refused while the exchange's own process holds the record: the exchange is still running.
    TOSHandle handle(qv::OSFileOpen(intent, qv::kOSAccessRead | qv::kOSShareExclusive, false));
    if (!handle.Valid()) return false;
    const std::int64_t read = qv::OSFileRead(handle.Get(), std::as_writable_bytes(std::span(bytes)));
    bytes.resize(read < 0 || static_cast<std::size_t>(read) > kIntentMaxSize ? 0 : static_cast<std::size_t>(read));
    TIntentReader reader(bytes);
    if (const auto entries = reader.Read()) {
      const String folder = FolderOf(intent);
      for (const TIntentReader::TEntry& entry : *entries) FinishFile(folder, entry);
      if (reader.BackupsDropped) {
        for (const TIntentReader::TEntry& entry : *entries) DeleteDiskFile(folder + entry.Backup);
      }
    }
  }
  qv::OSFileDelete(intent);
  return true;
}

std::vector<std::uint8_t> WorkRecord(const std::vector<String>& files) {
  std::vector<std::uint8_t> bytes(kWorkMagic.begin(), kWorkMagic.end());
  bytes.resize(8);
  PutLE(std::span(bytes), 4, kWorkVersion);
  PutLE(std::span(bytes), 6, static_cast<std::uint16_t>(files.size()));
  for (const String& file : files) PutName(bytes, file);
  const std::uint32_t sum = Checksum(bytes);
  bytes.resize(bytes.size() + 4);
  PutLE(std::span(bytes), bytes.size() - 4, sum);
  return bytes;
}

// The file names of a work file record; nothing when it is not whole.
std::optional<std::vector<String>> ReadWorkRecord(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !std::equal(kWorkMagic.begin(), kWorkMagic.end(), bytes.begin())) return {};
  const std::size_t end = bytes.size() - 4;
  if (GetLE<std::uint32_t>(bytes, end) != Checksum(bytes.first(end))) return {};
  if (GetLE<std::uint16_t>(bytes, 4) != kWorkVersion) return {};
  const std::uint16_t count = GetLE<std::uint16_t>(bytes, 6);
  std::size_t pos = 8;
  std::vector<String> files;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (pos + 2 > end) return {};
    const std::uint16_t length = GetLE<std::uint16_t>(bytes, pos);
    pos += 2;
    if (length == 0 || length > end - pos) return {};
    String name(reinterpret_cast<const char*>(bytes.data() + pos), length);
    pos += length;
    // Names only: a name with a folder in it is no record of ours.
    if (name.find('/') != String::npos || name == "." || name == "..") return {};
    files.push_back(std::move(name));
  }
  if (pos != end) return {};
  return files;
}

// The name without its extension, for comparing with the table's own.
String FileStem(std::string_view name) {
  const std::size_t dot = name.find_last_of('.');
  return String(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// Deletes the work files a killed maintenance of the table left. A file another handle still has open is left:
// a live process uses it. The table's own files are never work files, whatever the record says.
void DropWorkFiles(const String& dataFileName) {
  const String record = WorkRecordNameOf(dataFileName);
  if (!qv::OSFileExists(record)) return;
  std::vector<std::uint8_t> bytes(kIntentMaxSize + 1);
  {
    TOSHandle handle(qv::OSFileOpen(record, qv::kOSAccessRead | qv::kOSShareExclusive, false));
    if (!handle.Valid()) return;
    const std::int64_t read = qv::OSFileRead(handle.Get(), std::as_writable_bytes(std::span(bytes)));
    bytes.resize(read < 0 || static_cast<std::size_t>(read) > kIntentMaxSize ? 0 : static_cast<std::size_t>(read));
    const String folder = FolderOf(record);
    const String table = FileStem(FileNameOf(record));
    for (const String& name : ReadWorkRecord(bytes).value_or(std::vector<String>{})) {
      if (qv::AnsiSameText(FileStem(name), table)) continue;
      const String path = folder + name;
      if (!qv::OSFileExists(path)) continue;
      TOSHandle unused(qv::OSFileOpen(path, qv::kOSAccessRead | qv::kOSShareExclusive, false));
      if (unused.Valid()) qv::OSFileDelete(path);
    }
  }
  qv::OSFileDelete(record);
}

} // namespace

bool FinishFileExchange(std::string_view directoryPath, std::string_view tableName, bool inMemory) {
  if (inMemory) return true;
  const String dataFileName = String(directoryPath) + String(tableName);
  if (!FinishIntent(IntentNameOf(dataFileName))) return false;
  DropWorkFiles(dataFileName);
  return true;
}

bool FileExchangeRecorded(std::string_view directoryPath, std::string_view tableName, bool inMemory) {
  return !inMemory && qv::OSFileExists(IntentNameOf(String(directoryPath) + String(tableName)));
}

TWorkFileRecord::TWorkFileRecord(std::string_view dataFileName, bool inMemory)
    : name_(WorkRecordNameOf(dataFileName)), inMemory_(inMemory) {}

TWorkFileRecord::~TWorkFileRecord() {
  if (handle_ == qv::kInvalidOSHandle) return;
  qv::OSFileClose(handle_);
  qv::OSFileDelete(name_);
}

void TWorkFileRecord::Add(std::string_view fileName) {
  if (inMemory_) return;
  files_.push_back(FileNameOf(fileName));
  const std::vector<std::uint8_t> bytes = WorkRecord(files_);
  if (handle_ == qv::kInvalidOSHandle) handle_ = qv::OSFileCreate(name_, false);
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (handle_ == qv::kInvalidOSHandle || qv::OSFileWriteAt(handle_, 0, std::as_bytes(std::span(bytes))) != size ||
      qv::OSFileSeek(handle_, qv::OSSeekOrigin::Begin, size) != size || !qv::OSSetEndOfFile(handle_) ||
      !qv::OSFileFlush(handle_)) {
    const std::uint16_t error = qv::OSLastNativeError();
    files_.pop_back();
    RaiseError(error, "", "", "", name_, "", "", "");
  }
}

void TWorkFileRecord::AddTable(std::string_view directoryPath, std::string_view tableName) {
  const String table = String(directoryPath) + String(tableName);
  for (const char* extension : {".DAT", ".IDX", ".BLB", ".JNL"}) Add(EnsureFileExt(table, ".DAT", extension));
}

void TFileExchange::SetStepHook(TStepHook hook) { StepHook() = std::move(hook); }

void TFileExchange::Add(std::string_view current, std::string_view backup, std::string_view replacement) {
  files_.push_back({String(current), String(backup), String(replacement)});
}

void TFileExchange::AddOneSided(std::string_view current, std::string_view backup, std::string_view replacement) {
  files_.push_back({String(current), String(backup), String(replacement), true});
}

bool TFileExchange::Exists(const String& name) const {
  TFileHandler file;
  file.FileName = name;
  file.InMemory = inMemory_;
  return file.Exists();
}

void TFileExchange::Rename(const String& from, const String& to) {
  if (StepHook()) StepHook()(step_);
  ++step_;
  TFileHandler file;
  file.FileName = from;
  file.InMemory = inMemory_;
  file.RenameFile(to);
  done_.push_back({from, to});
}

std::vector<std::uint8_t> TFileExchange::IntentRecord() const {
  std::vector<std::uint8_t> bytes(kIntentMagic.begin(), kIntentMagic.end());
  bytes.resize(10);
  PutLE(std::span(bytes), 4, kIntentVersion);
  PutLE(std::span(bytes), 6, keepBackups_ ? std::uint16_t{0} : kIntentBackupsDropped);
  PutLE(std::span(bytes), 8, static_cast<std::uint16_t>(files_.size()));
  for (const TFile& file : files_) {
    bytes.push_back(file.OneSided ? kIntentOneSided : 0);
    PutName(bytes, FileNameOf(file.Current));
    PutName(bytes, FileNameOf(file.Backup));
    PutName(bytes, FileNameOf(file.Replacement));
  }
  const std::uint32_t sum = Checksum(bytes);
  bytes.resize(bytes.size() + 4);
  PutLE(std::span(bytes), bytes.size() - 4, sum);
  return bytes;
}

qv::OSHandle TFileExchange::WriteIntent(const String& name) const {
  const std::vector<std::uint8_t> bytes = IntentRecord();
  const qv::OSHandle handle = qv::OSFileCreate(name, false);
  if (handle == qv::kInvalidOSHandle) return handle;
  const auto written = qv::OSFileWrite(handle, std::as_bytes(std::span(bytes)));
  if (written != static_cast<std::int64_t>(bytes.size()) || !qv::OSFileFlush(handle)) {
    qv::OSFileClose(handle);
    qv::OSFileDelete(name);
    return qv::kInvalidOSHandle;
  }
  return handle;
}

TFileExchange::~TFileExchange() { DropIntent(); }

void TFileExchange::Prepare() {
  if (inMemory_ || files_.empty() || intent_ != qv::kInvalidOSHandle) return;
  // The record says every replacement is whole, and after a power cut its renames are finished from it: their bytes
  // go to the disk first.
  for (const TFile& file : files_) {
    if (file.Replacement.empty()) continue;
    TFileHandler replacement;
    replacement.FileName = file.Replacement;
    replacement.FlushNamed();
  }
  intentName_ = IntentNameOf(files_.front().Current);
  intent_ = WriteIntent(intentName_);
  if (intent_ == qv::kInvalidOSHandle) RaiseError(qv::OSLastNativeError(), "", "", "", intentName_, "", "", "");
}

void TFileExchange::DropIntent() {
  if (intent_ == qv::kInvalidOSHandle) return;
  qv::OSFileClose(intent_);
  intent_ = qv::kInvalidOSHandle;
  qv::OSFileDelete(intentName_);
}

void TFileExchange::FlushFolder() const {
  if (intent_ == qv::kInvalidOSHandle) return;
  TFileHandler::FlushFolderOf(intentName_, false);
}

void TFileExchange::Exchange() {
  Prepare();
  try {
    // The record's name reaches the disk before any rename can.
    FlushFolder();
    for (const TFile& file : files_) {
      TFileHandler backup;
      backup.FileName = file.Backup;
      backup.InMemory = inMemory_;
      if (backup.Exists()) backup.DeleteFile();
      if (!file.OneSided || Exists(file.Current)) Rename(file.Current, file.Backup);
    }
    for (const TFile& file : files_) {
      if (!file.Replacement.empty()) Rename(file.Replacement, file.Current);
    }
    // Every rename reaches the disk before the record or a backup goes.
    FlushFolder();
  } catch (...) {
    Undo();
    DropIntent();
    throw;
  }
  if (!keepBackups_) {
    DeleteBackups();
    // The removals reach the disk while the record still names the backups: a power cut before then brings back
    // the record with them, and the next open deletes them again; after it, a record alone.
    FlushFolder();
  }
  DropIntent();
}

void TFileExchange::Undo() {
  while (!done_.empty()) {
    const TRename rename = done_.back();
    done_.pop_back();
    try {
      TFileHandler file;
      file.FileName = rename.To;
      file.InMemory = inMemory_;
      file.RenameFile(rename.From);
    } catch (...) {
      // The first failure is the one reported; the other files still go back.
    }
  }
}

void TFileExchange::DeleteBackups() {
  for (const TFile& file : files_) {
    TFileHandler backup;
    backup.FileName = file.Backup;
    backup.InMemory = inMemory_;
    if (backup.Exists()) backup.DeleteFile();
  }
}

void DeleteWorkJournalQuietly(TDataCursor& work) {
  const String table = work.Directory().GetDirectoryPath() + work.TableName();
  try {
    TFileHandler data;
    data.FileName = EnsureFileExt(table, ".DAT", ".DAT");
    data.InMemory = work.InMemory();
    // A work data file still there was not exchanged: its journal belongs to it.
    if (data.Exists()) return;
    TFileHandler journal;
    journal.FileName = EnsureFileExt(table, ".DAT", ".JNL");
    journal.InMemory = work.InMemory();
    if (journal.Exists()) journal.DeleteFile();
  } catch (...) {
    // Left behind as litter; the operation went through.
  }
}

void DeleteWorkTableQuietly(TDataCursor& work) {
  try {
    work.CloseCursor(false);
    work.DeleteTable();
  } catch (...) {
    // A work table cut short while it was made does not open; its files go by name below.
  }
  // What the delete left: the files of a table that did not open, and the journal of a write that failed.
  const String table = work.Directory().GetDirectoryPath() + work.TableName();
  for (const char* extension : {".DAT", ".IDX", ".BLB", ".JNL"}) {
    try {
      TFileHandler file;
      file.FileName = EnsureFileExt(table, ".DAT", extension);
      file.InMemory = work.InMemory();
      if (file.Exists()) file.DeleteFile();
    } catch (...) {
      // Left behind as litter; see the header.
    }
  }
}

} // namespace novrix
