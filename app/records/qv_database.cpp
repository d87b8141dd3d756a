#include "app/records/qv_database.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "engine/datasets/table.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "platform/os/os_directories.h"
#include "platform/os/os_file_info.h"
#include "platform/rtl/cp1252.h"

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

} // namespace

bool IsDamageCode(std::uint16_t code) {
  using namespace novrix;
  switch (code) {
    case NOVRIX_KEYORRECDELETED:
    case NOVRIX_HEADERCORRUPT:
    case NOVRIX_FILECORRUPT:
    case NOVRIX_INDEXCORRUPT:
    case NOVRIX_READERR:
    case NOVRIX_WRITEERR:
    case NOVRIX_INVALIDIDXDESC:
      return true;
    default:
      return false;
  }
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

TQVDatabase::TQVDatabase(const String& databaseName, const String& folder, TQVDatabaseGroup& group, TRecordsUI& ui)
    : database_(std::make_unique<novrix::TNOVRIXDatabase>(nullptr)), group_(group), ui_(ui) {
  database_->SetDatabaseName(databaseName);
  database_->SetDirectory(AbsoluteFolder(folder));
  group_.Register(*this);
}

TQVDatabase::~TQVDatabase() { group_.Unregister(*this); }

TEngineErrorOutcome TQVDatabase::HandleEngineError(const novrix::ENOVRIXEngineError& error) {
  const std::uint16_t code = error.ErrorCode();
  if (IsDamageCode(code) && !group_.Repairing()) {
    if (database_->InTransaction()) return TEngineErrorOutcome::InTransaction;
    // The reopen after the repair reports its own damage through this policy: once is enough.
    const int fatalBefore = group_.FatalCount();
    try {
      Repair();
    } catch (const novrix::ENOVRIXEngineError& failed) {
      return group_.FatalCount() != fatalBefore ? TEngineErrorOutcome::Fatal : Fatal(failed);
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

void TQVDatabase::Repair() {
  group_.WithTablesReleased(*this, [this] { group_.RepairAll(); });
}

void TQVDatabase::Optimize() {
  group_.WithTablesReleased(*this, [this] { OptimizeTables(); });
}

void TQVDatabase::ForceDirectory() { OSForceDirectories(Directory()); }

bool TQVDatabase::IndexFileLost(const String& tableName) const {
  const String base = Directory() + "/" + tableName;
  return OSFileExists(base + ".DAT") && !OSFileExists(base + ".IDX");
}

bool TQVDatabase::RestoreFromBackups(const String& tableName) {
  static constexpr std::array<std::array<const char*, 3>, 2> kBackupSets{{{".DBK", ".IBK", ".BBK"},
                                                                         {".DUP", ".IUP", ".BUP"}}};
  static constexpr std::array<const char*, 3> kFiles{".DAT", ".IDX", ".BLB"};
  const String base = Directory() + "/" + tableName;
  const auto set = std::find_if(kBackupSets.begin(), kBackupSets.end(),
                                [&](const auto& names) { return OSFileExists(base + names[0]); });
  if (set == kBackupSets.end()) return false;
  // The data file last: while its backup is there, a restore cut short can be made again.
  for (std::size_t i = kFiles.size(); i-- > 0;) {
    const String current = base + kFiles[i];
    const String backup = base + (*set)[i];
    const bool present = OSFileExists(current);
    const bool done = OSFileExists(backup) ? (!present || OSFileDelete(current)) && OSFileRename(backup, current)
                                           : !present || OSFileDelete(current);
    if (!done) novrix::RaiseError(novrix::NOVRIX_OSEACCES, "", "", "", OSFileExists(backup) ? backup : current, "",
                                  "", "");
  }
  UI().ShowError("The table " + tableName + " was missing in '" + Directory() +
                 "'; it has been restored from its backup files.");
  return true;
}

bool TQVDatabase::CreateOrRestore(novrix::TNOVRIXTable& table, const std::function<void()>& create,
                                  const std::function<void()>& restructure) {
  if (!table.Exists() && !RestoreFromBackups(table.TableName())) {
    create();
    return false;
  }
  if (IndexFileLost(table.TableName())) {
    restructure();
    return false;
  }
  return true;
}

} // namespace qv
