// Puts new files of a table in place of its current ones as one step: every current file is renamed to its backup
// name (an older file of that name deleted first) and every new file renamed to the current name; when any rename
// fails, every rename made so far is undone in reverse order, so the table is left with all its old files or all
// its new ones. The backups are deleted afterwards when the caller keeps none. Used by the upgrade, and by
// optimizing and restructuring tables.
//
// Every rename stays within the table's directory, so that it never copies. A value owned by the running
// operation; one thread.
//
// A process killed between two renames would leave the table without files. On disk the exchange therefore first
// writes an intent record beside the table ("<table>.XCH", docs/table-file-exchange.md) naming every file of it, and
// holds the record open (an exclusive share lock) until the last rename is done; then deletes it. Whoever opens,
// creates or looks for the table next calls `FinishFileExchange`: a record whose writer is gone means the renames
// were cut short, and they are finished, since every replacement was complete before the record was written. A
// record that is not whole was cut short before any rename and only goes. Against a power cut every replacement is
// synced before the record is written (whole on the disk, as the record says), and the folder is synced after the
// record is written (its name on the disk before any rename), after the last rename (the renames on the disk
// before the record or a backup goes) and after the backups that are not kept were deleted (before the record goes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/os/os_files.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

class TDataCursor;

// Finishes an exchange of the table's files that a killed process left behind (see above); nothing when there is
// none, when the table is in memory, or while the exchange's own process still holds its record. Then deletes the
// work files a killed maintenance of the table left (`TWorkFileRecord`). Raises the file layer's error of a rename
// that fails. False while a live exchange holds the record (the table's files may be missing or replaced any
// moment), true otherwise.
bool FinishFileExchange(std::string_view directoryPath, std::string_view tableName, bool inMemory);
// Whether the table has an intent record: an exchange of its files runs, or a killed one waits to be finished.
bool FileExchangeRecorded(std::string_view directoryPath, std::string_view tableName, bool inMemory);

// The work files a maintenance makes beside a table before its exchange. Each is named in a record beside the table
// ("<table>.XWK", docs/table-file-exchange.md) before it is made; the record is held open (an exclusive share lock)
// while the operation runs and deleted when this goes, after the work files were deleted or exchanged. So the work
// files of a killed repair, optimize, restructure or upgrade are known to the next `FinishFileExchange` of the table,
// which deletes them once that table's exchange is finished. Nothing on disk for tables in memory.
class TWorkFileRecord {
public:
  // `dataFileName`: the table's data file with its folder (the extension may be missing).
  TWorkFileRecord(std::string_view dataFileName, bool inMemory);
  ~TWorkFileRecord();
  TWorkFileRecord(const TWorkFileRecord&) = delete;
  TWorkFileRecord& operator=(const TWorkFileRecord&) = delete;

  // Names a work file in the table's folder before it is made; raises the OS error when the record cannot be
  // written (then the file must not be made).
  void Add(std::string_view fileName);
  // Names the data, index, BLOB and journal file of a work table of the table's folder.
  void AddTable(std::string_view directoryPath, std::string_view tableName);

private:
  String name_;
  bool inMemory_;
  std::vector<String> files_;
  qv::OSHandle handle_ = qv::kInvalidOSHandle;
};

// Closes and deletes the work table of a failed copy, optimize or restructure: its data, index, BLOB and journal
// files, also of a work table cut short while it was made (which does not open). A work table that cannot be
// deleted is only litter: the operation's own failure is what is reported, so nothing this raises leaves.
void DeleteWorkTableQuietly(TDataCursor& work);
// After the work table's files took the table's place: its journal, which no exchange moves (an empty one a failed
// read at its close kept), goes, so that no later work table of that name meets it.
void DeleteWorkJournalQuietly(TDataCursor& work);

class TFileExchange {
public:
  explicit TFileExchange(bool inMemory) : inMemory_(inMemory) {}
  // An intent record written but never used (no Exchange) goes.
  ~TFileExchange();
  TFileExchange(const TFileExchange&) = delete;
  TFileExchange& operator=(const TFileExchange&) = delete;

  // One file: its current name, the name it is kept under, the name of the file that replaces it.
  void Add(std::string_view current, std::string_view backup, std::string_view replacement);
  // A file on one side only (a BLOB file the table gains or loses): the current file, when there is one, goes to
  // its backup name, and the replacement, when not empty, takes the current name.
  void AddOneSided(std::string_view current, std::string_view backup, std::string_view replacement);
  // Whether the backups stay after the exchange (the default) or are deleted once every file is in place.
  void SetKeepBackups(bool keep) { keepBackups_ = keep; }
  // Writes the intent record and holds it, once every file was added and every replacement is complete: called
  // while the table is still held exclusively, so that whoever opens the table after the maintenance let it go
  // finds the exchange running and waits for it instead of opening files about to be renamed. Syncs every
  // replacement first. Raises the OS error when the record cannot be written, 9218 when a replacement cannot be
  // synced.
  void Prepare();
  // Prepares when that was not done, then renames. Raises the file layer's error of the first rename that failed,
  // after undoing the others. Every file lies in the table's folder, and the first one added is the data file (the
  // intent record is named after it).
  void Exchange();

  // Called before each rename with its number from 0 (a test raises from it to fail that rename).
  using TStepHook = std::function<void(std::size_t)>;
  static void SetStepHook(TStepHook hook);

private:
  struct TFile {
    String Current;
    String Backup;
    String Replacement;
    bool OneSided = false;
  };
  struct TRename {
    String From;
    String To;
  };
  bool Exists(const String& name) const;
  // The intent record's bytes, and the record written and flushed under `name`, its handle held open (the
  // exclusive share lock that tells others the exchange is running); kInvalidOSHandle when that failed.
  std::vector<std::uint8_t> IntentRecord() const;
  qv::OSHandle WriteIntent(const String& name) const;
  void Rename(const String& from, const String& to);
  // Syncs the names of the table's folder (nothing in memory or without a record).
  void FlushFolder() const;
  void Undo();
  void DeleteBackups();
  // Lets the intent record go: closed and deleted.
  void DropIntent();

  bool inMemory_;
  bool keepBackups_ = true;
  std::vector<TFile> files_;
  std::vector<TRename> done_;
  std::size_t step_ = 0;
  String intentName_;
  qv::OSHandle intent_ = qv::kInvalidOSHandle;
};

} // namespace novrix
