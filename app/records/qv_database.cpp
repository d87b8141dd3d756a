#include "app/records/qv_database.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <filesystem>

#include "engine/core/table_file_exchange.h"
#include "engine/datasets/session.h"
#include "engine/datasets/table.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/data_header.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/little_endian.h"
#include "engine/support/path_utilities.h"
#include "platform/os/os_directories.h"
#include "platform/os/os_errors.h"
#include "platform/os/os_file_info.h"
#include "platform/os/os_files.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_datetime.h"
#include "platform/rtl/strings.h"

namespace qv {

String QVDatabaseFolder(const String& programPath, const String& home) {
  if (!home.empty()) {
    const char last = home.back();
    return (last == '/' || last == '\\' || last == ':') ? home + "db" : home + "/db";
  }
  const std::size_t end = programPath.find_last_of("/\\:");
  return (end == String::npos ? String() : programPath.substr(0, end + 1)) + "db";
}

namespace {

// The absolute form of a folder named in the system's text; the current folder it may be relative to is the OS's
// (UTF-8) name.
String AbsoluteFolder(const String& folder) {
  const std::filesystem::path osFolder = std::filesystem::absolute(std::filesystem::path(Cp1252ToUtf8(folder)));
  return Utf8ToCp1252(osFolder.lexically_normal().string());
}

// The extensions under which the engine keeps the files of a table it replaced: optimize, restructure and repair
// (".DBK", ".IBK", ".BBK"), and the upgrade (".DUP", ".IUP", ".BUP").
constexpr std::string_view kBackupExtensions[] = {".DBK", ".IBK", ".BBK", ".DUP", ".IUP", ".BUP"};

bool IsBackupName(const String& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == String::npos) return false;
  const std::string_view extension = std::string_view(name).substr(dot);
  return std::any_of(std::begin(kBackupExtensions), std::end(kBackupExtensions),
                     [extension](std::string_view backup) { return SameText(extension, backup); });
}

// The names (without folder) of every file of the table in `folder`: the table's name with any extension, letter
// case ignored.
std::vector<String> TableFiles(const String& folder, const String& tableName) {
  std::vector<String> names;
  OSListFiles(names, folder + "/" + tableName + ".*", true);
  return names;
}

String JoinNames(const std::vector<String>& names) {
  String out;
  for (const String& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The folder a set-aside table's files go to: "damaged-YYYYMMDD-HHMMSS" in `folder` at `now`.
String DamagedFolderName(const String& folder, TDateTime now) {
  return folder + "/damaged-" + FormatDateTime("yyyymmdd-hhnnss", now);
}

} // namespace

bool IsDamageCode(std::uint16_t code) {
  using namespace novrix;
  switch (code) {
    case NOVRIX_KEYORRECDELETED:
    case NOVRIX_HEADERCORRUPT:
    case NOVRIX_FILECORRUPT:
    case NOVRIX_INDEXCORRUPT:
    // A file shorter than its header says (a read error without a platform error: see IsIOFailure).
    case NOVRIX_READERR:
    case NOVRIX_INVALIDIDXDESC:
    // A version byte the engine does not expect: for the program's own tables (the call log's older formats are
    // upgraded before it is opened) a destroyed header.
    case NOVRIX_OLDVERSION:
      return true;
    default:
      return false;
  }
}

namespace {

// Whether the error was raised by a file operation (a read, a write, a flush, an end set, a create) that the platform
// failed: the codes such a failure raises, with the platform's error it recorded. The platform's error is recorded
// with every raise, stale or not, so other codes never count; a read error without one is a short read (damage),
// while a write error counts with or without one (a write that wrote less).
bool FailedFileOperation(const novrix::ENOVRIXEngineError& error) {
  switch (error.ErrorCode()) {
    case novrix::NOVRIX_WRITEERR:
      return true;
    case novrix::NOVRIX_READERR:
    case novrix::NOVRIX_OSUNKNOWN:
    case novrix::NOVRIX_OSENODEV:
      return error.OSErrorCode() != 0;
    default:
      return false;
  }
}

} // namespace

bool IsDiskFull(const novrix::ENOVRIXEngineError& error) {
  return FailedFileOperation(error) && error.OSErrorCode() == ENOSPC;
}

bool IsIOFailure(const novrix::ENOVRIXEngineError& error) { return FailedFileOperation(error); }

bool HeldByMaintenance(const novrix::ENOVRIXEngineError& error) {
  const std::uint16_t code = error.ErrorCode();
  return code == novrix::NOVRIX_OSEACCES || code == novrix::NOVRIX_OSENOENT;
}

void TQVDatabaseGroup::Register(TQVDatabase& module) { modules_.push_back(&module); }

void TQVDatabaseGroup::Unregister(TQVDatabase& module) { std::erase(modules_, &module); }

void TQVDatabaseGroup::WithTablesReleased(TQVDatabase& owner, const std::function<void()>& work) {
  std::vector<TQVDatabase*> wereOpen;
  for (TQVDatabase* module : modules_) {
    if (module != &owner && module->IsOpen()) wereOpen.push_back(module);
  }
  const bool outer = !repairing_;
  repairing_ = true;
  try {
    for (TQVDatabase* module : modules_) module->Release();
    try {
      work();
    } catch (...) {
      owner.Open();
      for (TQVDatabase* module : wereOpen) module->Open();
      throw;
    }
    owner.Open();
    for (TQVDatabase* module : wereOpen) module->Open();
  } catch (...) {
    if (outer) repairing_ = false;
    throw;
  }
  if (outer) repairing_ = false;
}

void TQVDatabaseGroup::RepairAll() {
  for (TQVDatabase* module : modules_) module->RepairTables();
}

TQVDatabase::TQVDatabase(const String& databaseName, const String& title, const String& folder,
                         TQVDatabaseGroup& group, TRecordsUI& ui)
    : database_(std::make_unique<novrix::TNOVRIXDatabase>(nullptr)), title_(title), group_(group), ui_(ui) {
  database_->SetDatabaseName(databaseName);
  database_->SetDirectory(AbsoluteFolder(folder));
  // Every change to the program's tables is durable: on the disk when it returns (its journal entry synced before
  // the table files, those synced after), so a call reported stored outlives a power cut.
  database_->Session()->SetForceBufferFlush(true);
  group_.Register(*this);
}

TQVDatabase::~TQVDatabase() { group_.Unregister(*this); }

TEngineErrorOutcome TQVDatabase::HandleEngineError(const novrix::ENOVRIXEngineError& error) {
  if (IsIOFailure(error) || (opened_ && HeldByMaintenance(error))) return Report(error);
  if (IsDamageCode(error.ErrorCode()) && !group_.Repairing()) {
    if (database_->InTransaction()) return TEngineErrorOutcome::InTransaction;
    // The reopen after the repair reports its own damage through this policy: once is enough.
    const int fatalBefore = group_.FatalCount();
    try {
      Repair();
    } catch (const novrix::ENOVRIXEngineError& failed) {
      if (group_.FatalCount() != fatalBefore) return TEngineErrorOutcome::Fatal;
      return IsIOFailure(failed) ? Report(failed) : Fatal(failed);
    }
    return group_.FatalCount() != fatalBefore ? TEngineErrorOutcome::Fatal : TEngineErrorOutcome::Repaired;
  }
  return Fatal(error);
}

TEngineErrorOutcome TQVDatabase::Fatal(const novrix::ENOVRIXEngineError& error) {
  const std::uint16_t code = error.ErrorCode();
  if (code == novrix::NOVRIX_OSEACCES) {
    ui_.ShowError(
        "The database could not be opened.\nPlease check that the file(s) are not in use and that this account has "
        "write permissions to the directory '" +
        Directory() + "'\n\n" + error.Message());
  } else {
    ui_.ShowError(error.Message());
  }
  ui_.Terminate();
  group_.CountFatal();
  return TEngineErrorOutcome::Fatal;
}

void TQVDatabase::RetryWhileHeld(const std::function<void()>& work) {
  for (int tries = 0;; ++tries) {
    try {
      work();
      return;
    } catch (const novrix::ENOVRIXEngineError& error) {
      if (!HeldByMaintenance(error) || tries >= kHeldRetries || waitingForTables_) throw;
    }
    GetClock().Sleep(kHeldRetryWaitMs);
  }
}

void TQVDatabase::WhileOthersLetGo(const std::function<void()>& work) {
  novrix::TNOVRIXSession& session = novrix::Session();
  const std::uint8_t engineRetries = session.LockRetryCount();
  session.SetLockRetryCount(0);
  const std::int64_t deadline = GetClock().MonotonicMs() + kMaintenanceWaitMs;
  try {
    for (;;) {
      try {
        work();
        break;
      } catch (const novrix::ENOVRIXEngineError& error) {
        if (!HeldByMaintenance(error) || GetClock().MonotonicMs() >= deadline) throw;
      }
      GetClock().Sleep(kMaintenanceRetryMs);
    }
  } catch (...) {
    session.SetLockRetryCount(engineRetries);
    throw;
  }
  session.SetLockRetryCount(engineRetries);
}

bool TQVDatabase::WaitForTables(const novrix::ENOVRIXEngineError& error) {
  if (opened_ || !novrix::HeldByAnotherProcess(error)) return false;
  waitingForTables_ = true;
  return true;
}

bool TQVDatabase::TablesFree() const {
  std::vector<String> names;
  OSListFiles(names, Directory() + "/*", true);
  return std::none_of(names.begin(), names.end(), [this](const String& name) {
    const OSHandle handle = OSFileOpen(Directory() + "/" + name, kOSAccessRead | kOSShareReadWrite, false);
    if (handle != kInvalidOSHandle) {
      OSFileClose(handle);
      return false;
    }
    return OSLastError() == kShareRefusalError;
  });
}

void TQVDatabase::TryAgainAfterFailedIO(const std::function<void()>& work) {
  try {
    work();
    return;
  } catch (const novrix::ENOVRIXEngineError& error) {
    if (!IsIOFailure(error)) throw;
  }
  GetClock().Sleep(kHeldRetryWaitMs);
  work();
}

TEngineErrorOutcome TQVDatabase::Report(const novrix::ENOVRIXEngineError& error) {
  if (IsIOFailure(error)) {
    ShowFault(DescribeFailure(error));
  } else {
    ui_.ShowError(DescribeFailure(error));
  }
  return TEngineErrorOutcome::Reported;
}

void TQVDatabase::ShowFault(const String& text) {
  if (group_.InFaultEpisode()) return;
  group_.BeginFaultEpisode();
  ui_.ShowError(text);
}

void TQVDatabase::CloseReporting(TDataSet& data) {
  try {
    data.Close();
  } catch (const novrix::ENOVRIXEngineError& error) {
    ShowFault(DescribeFailure(error));
  } catch (const Exception& error) {
    ShowFault(error.Message());
  }
}

String TQVDatabase::DescribeFailure(const novrix::ENOVRIXEngineError& error) const {
  if (IsDiskFull(error)) {
    return "The disk holding the folder '" + Directory() + "' is full (" + std::strerror(ENOSPC) + "): '" +
           error.TableContext() + "' could not be written. Nothing was repaired or deleted.";
  }
  if (opened_ && HeldByMaintenance(error)) {
    return "The " + title_ + " in the folder '" + Directory() + "' is in use by another program (" + error.Message() +
           "); it is used again as soon as it is free.";
  }
  if (IsIOFailure(error)) {
    const String& file = error.TableContext();
    // The platform's reason in words; a write that wrote less without one, or an error without its file, in the
    // engine's.
    String failed = error.Message();
    if (!file.empty() && error.OSErrorCode() != 0) {
      failed = String(error.ErrorCode() == novrix::NOVRIX_READERR ? "reading '" : "writing '") +
               file.substr(file.find_last_of('/') + 1) + "' failed: " + std::strerror(error.OSErrorCode());
    }
    return "The " + title_ + " in the folder '" + Directory() + "' could not be read or written (" + failed +
           "). Nothing was repaired or deleted.";
  }
  return error.Message();
}

void TQVDatabase::Repair() {
  const bool outer = !group_.Repairing();
  try {
    // Tables another process holds are waited for, as for a write.
    group_.WithTablesReleased(*this, [this] { WhileOthersLetGo([this] { group_.RepairAll(); }); });
  } catch (...) {
    if (outer) ShowSetAsideNotes();
    throw;
  }
  if (outer) ShowSetAsideNotes();
}

void TQVDatabase::ShowSetAsideNotes() {
  const std::vector<String> notes = group_.TakeSetAsideNotes();
  if (notes.empty()) return;
  String text;
  for (const String& note : notes) text += (text.empty() ? "" : "\n\n") + note;
  ui_.ShowError(text + "\n\nNothing was deleted; monitoring and logging go on.");
}

void TQVDatabase::RepairOrSetAside(novrix::TNOVRIXTable& table, const std::function<void()>& restoreIndexes) {
  if (!table.Exists()) return;
  try {
    const std::optional<std::int64_t> indexed = RecordsIndexedIfCut(table.TableName());
    table.RepairTable(true);
    restoreIndexes();
    // A repair that ran may still leave a table that does not open, or whose records cannot be read.
    table.Open();
    std::int64_t kept = 0;
    for (table.First(); !table.Eof(); table.Next()) ++kept;
    table.Close();
    if (indexed && kept < *indexed) {
      group_.NoteSetAside("The " + title_ + "'s file " + table.TableName() + ".DAT was cut short: it holds " +
                          std::to_string(kept) + " of the " + std::to_string(*indexed) +
                          " records its index counted. The " + std::to_string(kept) + " were kept, the other " +
                          std::to_string(*indexed - kept) + " are lost.");
    }
    return;
  } catch (const novrix::ENOVRIXEngineError& error) {
    table.Close();
    if (!IsDamageCode(error.ErrorCode()) || IsIOFailure(error)) throw;
    const String tableName = table.TableName();
    if (JournalHoldsEntry(tableName)) {
      group_.NoteSetAside("The " + title_ + " could not be repaired (" + error.Message() + "). Its table " +
                          tableName + " was left as it is: its journal still holds changes not yet written.");
      return;
    }
    const std::vector<String> files = TableFiles(Directory(), tableName);
    const std::optional<String> folder = SetAside(files);
    if (!folder) throw;
    String note = "The " + title_ + " could not be read (" + error.Message() + "). Its table " + tableName +
                  " was set aside: its files (" + JoinNames(files) + ") were moved to the folder '" + *folder +
                  "', and a new, empty table " + tableName + " was made.";
    group_.NoteSetAside(note);
  }
}

std::optional<std::int64_t> TQVDatabase::RecordsIndexedIfCut(const String& tableName) const {
  const auto header = [this, &tableName](const char* extension, std::span<std::uint8_t> bytes) {
    std::ifstream file(Cp1252ToUtf8(Directory() + "/" + tableName + extension), std::ios::binary | std::ios::ate);
    const std::int64_t size = file ? static_cast<std::int64_t>(file.tellg()) : -1;
    file.seekg(0);
    const bool read =
        file && file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return read && bytes[8] == novrix::kDataFileVersion ? size : -1;
  };
  novrix::TDataHeader data;
  const std::int64_t size = header(".DAT", data.Bytes());
  if (size < 0 || data.RecordSize() == 0 || data.NextPhysicalRecord() == 0) return std::nullopt;
  const std::int64_t first = novrix::DataOffsetOf(data.FieldCount());
  const std::int64_t held = size > first ? (size - first) / data.RecordSize() : 0;
  if (held >= std::int64_t{data.NextPhysicalRecord()} - 1) return std::nullopt;
  // The index file's header: its live records at offset 3974 (docs/index-file-format.md).
  std::array<std::uint8_t, 3978> index{};
  if (header(".IDX", index) < 0) return std::nullopt;
  return novrix::GetLE<std::uint32_t>(index, 3974);
}

bool TQVDatabase::IndexesLost(novrix::TNOVRIXTable& table, std::initializer_list<const char*> names) {
  TIndexDefs& indexes = table.IndexDefs();
  // Read from the files as they are now, not as they were when last read.
  indexes.SetUpdated(false);
  indexes.Update();
  return std::any_of(names.begin(), names.end(), [&indexes](std::string_view name) {
    for (int i = 0; i < indexes.Count(); ++i) {
      const TIndexDef& index = indexes.Item(i);
      if (name.empty() ? index.Options().Contains(TIndexOption::ixPrimary) : SameText(index.Name(), name)) {
        return false;
      }
    }
    return true;
  });
}

bool TQVDatabase::JournalHoldsEntry(const String& tableName) const {
  // An entry starts with its magic (docs/journal-format.md); an emptied journal starts with zeros.
  static constexpr std::string_view kEntryMagic = "NVXJNL01";
  for (const String& name : TableFiles(Directory(), tableName)) {
    const std::size_t dot = name.rfind('.');
    if (dot == String::npos || !SameText(std::string_view(name).substr(dot), ".JNL")) continue;
    std::ifstream journal(Cp1252ToUtf8(Directory() + "/" + name), std::ios::binary);
    std::string head(kEntryMagic.size(), '\0');
    if (journal.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kEntryMagic) return true;
  }
  return false;
}

std::optional<String> TQVDatabase::SetAside(const std::vector<String>& files) {
  const String base = DamagedFolderName(Directory(), GetClock().Now());
  // Another table set aside in the same second goes into the same folder unless one of its names is taken there.
  String folder = base;
  for (int n = 2;; ++n) {
    const bool free = std::none_of(files.begin(), files.end(),
                                   [&folder](const String& name) { return OSFileExists(folder + "/" + name); });
    if (free) break;
    folder = base + "-" + std::to_string(n);
  }
  if (!OSForceDirectories(folder)) return std::nullopt;
  for (const String& name : files) {
    if (!OSFileRename(Directory() + "/" + name, folder + "/" + name)) return std::nullopt;
  }
  return folder;
}

void TQVDatabase::Optimize() {
  group_.WithTablesReleased(*this, [this] { WhileOthersLetGo([this] { OptimizeTables(); }); });
}

void TQVDatabase::ForceDirectory() { OSForceDirectories(Directory()); }

bool TQVDatabase::IndexFileLost(const String& tableName) const {
  const String base = Directory() + "/" + tableName;
  return novrix::DiskFileNameExists(base + ".DAT") && !novrix::DiskFileNameExists(base + ".IDX");
}

bool TQVDatabase::RestoreFromBackups(const String& tableName) {
  static constexpr std::array<std::array<const char*, 3>, 2> kBackupSets{{{".DBK", ".IBK", ".BBK"},
                                                                         {".DUP", ".IUP", ".BUP"}}};
  static constexpr std::array<const char*, 3> kFiles{".DAT", ".IDX", ".BLB"};
  const String base = Directory() + "/" + tableName;
  const auto set = std::find_if(kBackupSets.begin(), kBackupSets.end(),
                                [&](const auto& names) { return novrix::DiskFileNameExists(base + names[0]); });
  if (set == kBackupSets.end()) return false;
  // The data file last: while its backup is there, a restore cut short can be made again.
  for (std::size_t i = kFiles.size(); i-- > 0;) {
    const String current = base + kFiles[i];
    const String backup = base + (*set)[i];
    // A file the disk cannot show raises: taken for absent, a backup's file would be lost with the current one.
    const bool present = novrix::DiskFileNameExists(current);
    const bool fromBackup = novrix::DiskFileNameExists(backup);
    const bool done = fromBackup ? (!present || OSFileDelete(current)) && OSFileRename(backup, current)
                                 : !present || OSFileDelete(current);
    if (!done) novrix::RaiseError(novrix::NOVRIX_OSEACCES, "", "", "", fromBackup ? backup : current, "", "", "");
  }
  UI().ShowError("The table " + tableName + " was missing in '" + Directory() +
                 "'; it has been restored from its backup files.");
  return true;
}

bool TQVDatabase::CreateOrRestore(novrix::TNOVRIXTable& table, const std::function<void()>& create,
                                  const std::function<void()>& restructure) {
  const TTableState state = LookAtTable(table);
  // A missing table comes back from its backups when it has them; otherwise what is left of them is set aside.
  if (state == TTableState::Missing && !RestoreFromBackups(table.TableName())) {
    KeepBackups(table.TableName(), "is missing");
    create();
    return false;
  }
  if (state == TTableState::IndexLost) {
    KeepBackups(table.TableName(), "has lost its index file");
    restructure();
    return false;
  }
  return true;
}

TQVDatabase::TTableState TQVDatabase::LookAtTable(novrix::TNOVRIXTable& table) const {
  const auto look = [&] {
    if (!table.Exists()) return TTableState::Missing;
    return IndexFileLost(table.TableName()) ? TTableState::IndexLost : TTableState::Whole;
  };
  TTableState state = look();
  // Another process's maintenance exchanging the table's files has them away or half replaced between two renames,
  // the old ones under the backup names, while its intent record stands: no restore, new table or restructure may
  // touch them. Waited for as a held table. An exchange that ended between the look and the record's is looked past.
  for (int looks = 1; state != TTableState::Whole; ++looks) {
    if (novrix::FileExchangeRecorded(novrix::AddBS(Directory()), table.TableName(), false)) {
      novrix::RaiseError(novrix::NOVRIX_OSEACCES, "", "", "", Directory() + "/" + table.TableName() + ".XCH", "",
                         "", "");
    }
    if (looks == 2) break;
    state = look();
  }
  return state;
}

void TQVDatabase::KeepBackups(const String& tableName, const String& state) {
  std::vector<String> backups = TableFiles(Directory(), tableName);
  std::erase_if(backups, [](const String& name) { return !IsBackupName(name); });
  if (backups.empty()) return;
  const std::optional<String> folder = SetAside(backups);
  if (!folder) {
    // Making the table now would replace them at its next restructure or optimize.
    ui_.ShowError("The table " + tableName + " of the " + title_ + " " + state + ", and its backup files (" +
                  JoinNames(backups) + ") could not be moved out of the way into a folder of their own in '" +
                  Directory() + "'. Nothing was changed.");
    ui_.Terminate();
    group_.CountFatal();
    Abort();
  }
  ui_.ShowError("The table " + tableName + " of the " + title_ + " " + state + ". Backup files of it were found (" +
                JoinNames(backups) + "); they were kept in the folder '" + *folder + "', and a new table " +
                tableName + " was made. Nothing was deleted; monitoring and logging go on.");
}

} // namespace qv
