#include "app/records/qv_database.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <filesystem>

#include "engine/core/table_file_exchange.h"
#include "engine/datasets/table.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/support/path_utilities.h"
#include "platform/os/os_directories.h"
#include "platform/os/os_file_info.h"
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

bool IsDiskFull(const novrix::ENOVRIXEngineError& error) {
  // The platform's error is recorded with every raise, stale or not: only errors of a file operation carry it.
  const std::uint16_t code = error.ErrorCode();
  const bool fileOperation = code == novrix::NOVRIX_READERR || code == novrix::NOVRIX_WRITEERR ||
                             code == novrix::NOVRIX_OSUNKNOWN;
  return fileOperation && error.OSErrorCode() == ENOSPC;
}

bool IsIOFailure(const novrix::ENOVRIXEngineError& error) {
  const std::uint16_t code = error.ErrorCode();
  // A short read raises the read error with no platform error.
  return (code == novrix::NOVRIX_READERR && error.OSErrorCode() != 0) || code == novrix::NOVRIX_WRITEERR ||
         IsDiskFull(error);
}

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
      if (!HeldByMaintenance(error) || tries >= kHeldRetries) throw;
    }
    GetClock().Sleep(kHeldRetryWaitMs);
  }
}

TEngineErrorOutcome TQVDatabase::Report(const novrix::ENOVRIXEngineError& error) {
  ui_.ShowError(DescribeFailure(error));
  return TEngineErrorOutcome::Reported;
}

String TQVDatabase::DescribeFailure(const novrix::ENOVRIXEngineError& error) const {
  if (IsDiskFull(error)) {
    return "The disk holding the folder '" + Directory() + "' is full: '" + error.TableContext() +
           "' could not be written. Nothing was repaired or deleted.";
  }
  if (opened_ && HeldByMaintenance(error)) {
    return "The " + title_ + " in the folder '" + Directory() + "' is in use by another program (" + error.Message() +
           "); it is used again as soon as it is free.";
  }
  if (IsIOFailure(error)) {
    return "The " + title_ + " in the folder '" + Directory() + "' could not be read or written (" + error.Message() +
           "). Nothing was repaired or deleted.";
  }
  return error.Message();
}

void TQVDatabase::Repair() {
  const bool outer = !group_.Repairing();
  try {
    // Tables another process holds are waited for, as for a write.
    group_.WithTablesReleased(*this, [this] { RetryWhileHeld([this] { group_.RepairAll(); }); });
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

void TQVDatabase::RepairOrSetAside(novrix::TNOVRIXTable& table) {
  if (!table.Exists()) return;
  try {
    table.RepairTable(true);
    // A repair that ran may still leave a table that does not open, or whose records cannot be read.
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
    }
    table.Close();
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
  group_.WithTablesReleased(*this, [this] { RetryWhileHeld([this] { OptimizeTables(); }); });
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
