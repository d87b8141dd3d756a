// `TQVDatabase`: the base of the program's two database modules (the call log and the phone book). It owns the
// module's database component, which names the db folder, declares the five maintenance operations both modules
// implement, and carries the one policy for engine failures (`HandleEngineError`): repair damaged tables, or tell
// the user and ask the program to end.
//
// A read or write the platform fails (a flaky disk, a full one, a network folder gone) is no damage: the policy
// tells the user, naming the cause (a full disk by its folder), repairs nothing and ends nothing; the journal keeps a
// change whose write was cut, and the next access writes it. Damage is repaired.
//
// The program's own tables never stop the monitor: a table the repair cannot read is set aside, its files (backups
// included) moved into "damaged-YYYYMMDD-HHMMSS" in the db folder by the clock's time, and the module makes it
// afresh; nothing is deleted. A table is never made afresh beside backup files of an earlier optimize, repair or
// upgrade either (a later optimize would replace them): they are moved into such a folder first. Either way one box
// names the table and the folder.
//
// Every change a module makes is durable (the session's forced buffer flush, docs/journal-format.md): a call reported
// stored or an entry saved is on the disk when the engine returns.
//
// Both modules name the same folder, so they share one engine directory; their prepared statements and open data
// sets keep tables open. `TQVDatabaseGroup` lists the modules so that a repair or an optimization of either first
// releases every table of both (closes the data sets, unprepares the statements), works with exclusive access, and
// then reopens what was open. The group also bounds repairs: while one runs, a damage code goes to the fatal rule.
//
// Ownership: a module owns its components; it refers to the group and the user interface, which outlive it.
// Main thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/records/records_ui.h"
#include "engine/datasets/database.h"
#include "platform/data/dataset.h"
#include "engine/errors/engine_error.h"

namespace novrix {
class TNOVRIXTable;
} // namespace novrix

namespace qv {

class TQVDatabase;

// The db folder: the folder of `programPath` (up to and including its last "/", "\" or ":"), or `home` with a
// separator when a home folder was given, followed by "db".
String QVDatabaseFolder(const String& programPath, const String& home = String());

// The modules sharing one db folder.
class TQVDatabaseGroup {
public:
  void Register(TQVDatabase& module);
  void Unregister(TQVDatabase& module);
  // Releases the tables of every module, runs `work`, then reopens `owner` (also when `work` raised) and every
  // other module that was open. A second damage code during this goes to the fatal rule (see `Repairing`).
  void WithTablesReleased(TQVDatabase& owner, const std::function<void()>& work);
  // Runs `RepairTables` of every module.
  void RepairAll();
  bool Repairing() const { return repairing_; }
  // Notes a table set aside during the current repair; `Repair` shows the notes in one box when it ends.
  void NoteSetAside(const String& text) { setAside_.push_back(text); }
  // The notes so far, emptied.
  std::vector<String> TakeSetAsideNotes() { return std::exchange(setAside_, {}); }
  // How many times the policy of any module has shown its box and asked the program to end; a repair that went
  // fatal inside (a damage code while reopening) is not reported a second time.
  int FatalCount() const { return fatalCount_; }
  void CountFatal() { ++fatalCount_; }
  // A fault episode of the db folder: from the first box of a failed file operation (`TQVDatabase::ShowFault`) until
  // the log next stores a call (a look-up that reads again says nothing of a disk that cannot be written). Its later
  // failures show no box of their own: they would only say the same again, and the calls they concern are named
  // when the log gives up on them.
  bool InFaultEpisode() const { return faultShown_; }
  void BeginFaultEpisode() { faultShown_ = true; }
  void EndFaultEpisode() { faultShown_ = false; }

private:
  std::vector<TQVDatabase*> modules_;
  std::vector<String> setAside_;
  bool repairing_ = false;
  int fatalCount_ = 0;
  bool faultShown_ = false;
};

// What the policy did with an engine error.
enum class TEngineErrorOutcome {
  Repaired,       // the module was repaired; nothing shown
  Fatal,          // a box was shown and the program asked to end
  InTransaction,  // a damage code inside a transaction: the caller re-raises so the transaction rolls back whole
  Reported,       // a read or write the platform failed: a box named the cause; nothing repaired, nothing ended
};

class TQVDatabase {
public:
  // How many times, and how far apart on the clock, an open or a write that met the tables held by a maintenance
  // in another process (`HeldByMaintenance`), or a failed write, is tried again: long enough for an optimize of
  // the program's tables to end.
  static constexpr int kHeldRetries = 3;
  static constexpr std::uint32_t kHeldRetryWaitMs = 500;
  // How long, and how often, a repair or an optimization tries again to take the tables while another process (a
  // writer, a reader, the running program) has them open: one wait on the clock, the engine's own waits off inside.
  static constexpr std::int64_t kMaintenanceWaitMs = 5000;
  static constexpr std::uint32_t kMaintenanceRetryMs = 250;

  // `databaseName` names the module's database component, whose Directory is `folder`; `title` names the module
  // to the user ("call log", "phone book").
  TQVDatabase(const String& databaseName, const String& title, const String& folder, TQVDatabaseGroup& group,
              TRecordsUI& ui);
  virtual ~TQVDatabase();
  TQVDatabase(const TQVDatabase&) = delete;
  TQVDatabase& operator=(const TQVDatabase&) = delete;

  // Creates missing tables, upgrades or repairs old ones, opens the module's data sets and prepares its statements.
  virtual void Open() = 0;
  // Closes the module's data sets.
  virtual void Close() = 0;
  // Releases the tables of every module of the group, repairs them all with the index rebuild forced (the failing
  // operation's code does not tell which table is damaged, and the log's view reads all three), reopens. Tables
  // set aside on the way are named in one box at the end. Both wait for tables another process holds, for at most
  // kMaintenanceWaitMs (`WhileOthersLetGo`), and then raise what they met.
  void Repair();
  // Releases the tables of every module, rewrites the module's tables in the order of their primary index, reopens.
  void Optimize();
  // Writes the buffered changes of the module's data sets to disk.
  virtual void Flush() = 0;
  // Closes every data set and unprepares every statement that holds a table open.
  virtual void Release() = 0;
  // Whether the module's data sets are open.
  virtual bool IsOpen() const = 0;
  // On released tables: repair (index rebuild forced), or rewrite in primary-index order without backup files.
  virtual void RepairTables() = 0;
  virtual void OptimizeTables() = 0;

  // The engine-error policy: a failed read or write (`IsIOFailure`), and tables held by a maintenance once the
  // module had opened (`HeldByMaintenance`), are reported (`Report`); damage codes repair
  // the module (not inside a transaction, and at most once per failing operation); 0x2B05 shows the access text
  // naming the folder; any other code shows the engine's text; the last two ask the program to end.
  TEngineErrorOutcome HandleEngineError(const novrix::ENOVRIXEngineError& error);
  // What went wrong in the user's words: a failed file operation by the module, its folder, the file and the
  // platform's reason (a full disk by the folder it holds and the file it could not write), any other error by the
  // engine's text.
  String DescribeFailure(const novrix::ENOVRIXEngineError& error) const;

  // Whether the module's last open met its tables held by another process (a maintenance holding them, see
  // `novrix::HeldByAnotherProcess`) before the module had ever opened: nothing was shown, and the module stays closed until
  // an `Open` finds them free.
  bool WaitingForTables() const { return waitingForTables_; }
  // Whether no file of the db folder is held by another process's open that refuses sharing: a look that waits for
  // nothing, so that a module waiting for its tables tries `Open` only once they are free.
  bool TablesFree() const;

  novrix::TNOVRIXDatabase& QVDatabaseDB() { return *database_; }
  const String& DatabaseName() const { return database_->DatabaseName(); }
  const String& Directory() const { return database_->Directory(); }

protected:
  TRecordsUI& UI() { return ui_; }
  TQVDatabaseGroup& Group() { return group_; }
  // Creates the db folder when it is missing.
  void ForceDirectory();
  // Whether the table's data file is there without its index file. The engine then makes an empty index file that
  // has lost the table's indexes and their definitions (unique keys included); the module restructures the table
  // to its schema to get them back.
  bool IndexFileLost(const String& tableName) const;
  // Runs `create` when the table is missing, or `restructure` when its index file was lost; true when the table
  // was there whole (neither ran). A missing table with backups beside it is restored from them first (see
  // `RestoreFromBackups`); backup files that remain are set aside (with a box) before either runs, never written over.
  bool CreateOrRestore(novrix::TNOVRIXTable& table, const std::function<void()>& create,
                       const std::function<void()>& restructure);
  // Repairs the closed table with the index rebuild forced, when it exists, then runs `restoreIndexes`, which gives
  // it back the indexes of its definitions that the repair could not keep (an unreadable index file is made anew
  // without them). A data file cut short that lost records its index counted is noted for the group's box with the
  // count. A damage code from the repair, or from opening the table afterwards, sets the table's files aside (noted
  // for the group's box); the module's next open makes the table afresh. A table whose journal holds an entry (a
  // change not yet in its files) is never set aside: the note says it was left as it is. A failed read or write is
  // raised, never taken for damage.
  void RepairOrSetAside(novrix::TNOVRIXTable& table, const std::function<void()>& restoreIndexes);
  // Whether the closed table lacks one of the indexes `names` ("" the primary index): its index file was made anew,
  // or a restructure was cut short.
  static bool IndexesLost(novrix::TNOVRIXTable& table, std::initializer_list<const char*> names);
  // A table whose data file is missing while a backup of it is there: the backups take the table's names again,
  // the maintenance set (".DBK", ".IBK", ".BBK") before the upgrade set (".DUP", ".IUP", ".BUP"); a file of the
  // table without its backup goes, since without the data file it belongs to no table. True when the table was
  // restored; false when there was no backup of its data file. A rename that fails raises 0x2B05 naming the file:
  // the backups stay as they are and nothing is created.
  bool RestoreFromBackups(const String& tableName);
  enum class TTableState { Whole, Missing, IndexLost };
  // Whether the table's data file is missing, or its index file lost, or both are there. While another process
  // exchanges the table's files (a maintenance's intent record stands beside it) a table not whole raises 0x2B05
  // naming the record instead, so that `RetryWhileHeld` waits.
  TTableState LookAtTable(novrix::TNOVRIXTable& table) const;
  // Called once the module's tables opened: from then on tables held by a maintenance are reported, not fatal.
  void NoteOpened() {
    opened_ = true;
    waitingForTables_ = false;
  }
  // For an open that failed with `error`: before the module ever opened, tables held by another process are waited
  // for (`WaitingForTables`) and true is answered, with nothing shown; false for anything else (the policy's).
  bool WaitForTables(const novrix::ENOVRIXEngineError& error);
  bool Opened() const { return opened_; }
  // Runs `work`, and again (at most kHeldRetries times, kHeldRetryWaitMs apart) while it meets the tables held by a
  // maintenance; then raises what it met. A module waiting for its tables (`WaitingForTables`) tries once.
  void RetryWhileHeld(const std::function<void()>& work);
  // Runs `work` (a maintenance), and again every kMaintenanceRetryMs while it meets tables another process holds,
  // until kMaintenanceWaitMs passed on the clock; then raises what it met. The engine's waits for a held file are
  // off meanwhile, so that this is the only wait.
  void WhileOthersLetGo(const std::function<void()>& work);
  // Runs `work`, and once more (kHeldRetryWaitMs later) when a file operation of it failed: a passing hiccup of the
  // disk while the module opens shows no box. A second failure is raised.
  void TryAgainAfterFailedIO(const std::function<void()>& work);
  // Rules 2 and 3 alone: the box, then Terminate.
  TEngineErrorOutcome Fatal(const novrix::ENOVRIXEngineError& error);
  // The box of a failed read or write (`DescribeFailure`), unless the fault episode has shown one (`ShowFault`);
  // nothing ends.
  TEngineErrorOutcome Report(const novrix::ENOVRIXEngineError& error);
  // Shows the box of a failed file operation when it is the first of its fault episode (see `TQVDatabaseGroup`).
  void ShowFault(const String& text);
  // Closes the data set; a failure while closing is reported as a failed file operation (once per fault episode)
  // and the close completes: a close never raises.
  void CloseReporting(TDataSet& data);
  // Whether the table's journal file holds an entry.
  bool JournalHoldsEntry(const String& tableName) const;

private:
  // Moves the files (names in the db folder) into a damaged folder of the clock's second, or of a suffixed name
  // when one of them is taken there; answers the folder, or nothing when a file could not be moved (those moved
  // stay moved).
  std::optional<String> SetAside(const std::vector<String>& files);
  // Before the table in `state` is made afresh: its backup files are set aside and the user told; when they cannot
  // be moved, a box, Terminate, and EAbort instead.
  void KeepBackups(const String& tableName, const String& state);
  void ShowSetAsideNotes();
  // When the table's data file holds fewer records than its header counts (a file cut short, or a count raised by
  // damage): the live records its index file counts, which the repair's count of records kept tells apart.
  std::optional<std::int64_t> RecordsIndexedIfCut(const String& tableName) const;

  std::unique_ptr<novrix::TNOVRIXDatabase> database_;
  String title_;
  TQVDatabaseGroup& group_;
  TRecordsUI& ui_;
  bool opened_ = false;
  bool waitingForTables_ = false;
};

// Whether an engine code means damaged table data (a read error only without a platform error: `IsIOFailure`).
bool IsDamageCode(std::uint16_t code);
// Whether the error is the platform failing a file operation (a read, write, flush, end set or create: 9217 or 11047
// or 11023 with the platform's error, 9218 with or without), a full disk among them: no damage.
bool IsIOFailure(const novrix::ENOVRIXEngineError& error);
// Whether the error may be a maintenance in another process at the tables: held (11013), or met between the steps
// of its exchange of the files (11010).
bool HeldByMaintenance(const novrix::ENOVRIXEngineError& error);
// Whether the error is a full disk.
bool IsDiskFull(const novrix::ENOVRIXEngineError& error);

} // namespace qv
