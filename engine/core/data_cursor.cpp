/*
 * Takes a table cursor through its life: configure while closed, open through the directory,
 * follow changes made by others, close and give everything back. Opening fetches the table, then
 * `OpenLocal` or `OpenRemote` fills in fields, stamps, position and index; a failure on the way
 * closes the cursor again. Reads on a local table compare the cursor's three update stamps with
 * the table's and, when they differ, rebuild range, filters and position from a bookmark. Pages,
 * records and blocks are borrowed from the table's files through thin forwarding methods and must
 * be given back before the table goes.
 */
#include "engine/core/data_cursor.h"

#include <algorithm>
#include <exception>

#include "engine/core/data_session.h"
#include "engine/core/remote_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/invariant.h"
#include "engine/errors/last_error.h"
#include "engine/expr/exp_parser.h"
#include "engine/expr/token_tree.h"
#include "engine/storage/data_file.h"
#include "engine/storage/little_endian.h"
#include "engine/support/ansi_literals.h"
#include "engine/support/path_utilities.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::string_view kDataExtension = ".DAT";
constexpr std::size_t kMaxOriginLength = 100;
// A BLOB field: null-flag byte, u32 block reference, u32 signature.
constexpr std::uint16_t kBlobSignatureOffset = 5;
// One status byte at 0, the record number in bytes 1 to 4 and the record ID in bytes 5 to 8, which
// makes 9. The accessors below use these offsets directly.
constexpr std::size_t kRecordPrefixSize = 9;

// Guards the fixed offsets of the prefix accessors: a buffer of 8 bytes is refused although the
// status byte alone would fit, so one check serves all of them.
void CheckPrefix(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < kRecordPrefixSize) RaiseError(NOVRIX_OUTOFRANGE, "", "", "", "", "", "", "");
}

String Truncated(String text, std::size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

} // namespace

// The header values a closed cursor reports.
struct TDataCursor::HeaderValues {
  std::uint32_t LastRecordID = 0;
  std::uint16_t BlobBlockSize = 0;
  std::uint16_t LanguageID = 0;
  std::uint16_t SortID = 0;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  std::uint8_t Version = 0;
};

// Exactly one of `remote_` and `local_` is created, according to the directory, and owns the
// backend; `backend_` is a plain pointer to it. That choice stays for the cursor's life.
TDataCursor::TDataCursor(TDataDirectory& directory, bool noRemoteCreate) : directory_(&directory) {
  // A pooled bitmap keeps the bit count of its last use.
  for (auto& bitmap : bitmaps_) {
    bitmap = GetNewRecordsBitmapInstance();
    bitmap->ResizeBitmap(0);
  }
  textStopWords_.SetSorted(true);
  if (directory.IsRemote()) {
    remote_ = std::make_unique<TRemoteCursor>(*this, noRemoteCreate);
    backend_ = remote_.get();
  } else {
    local_ = MakeLocalBackend(*this);
    backend_ = local_.get();
  }
  // Registered last: if creating the backend throws, no destructor runs for this cursor, and the
  // directory must not be left with a pointer to it.
  directory.AddDataCursor(*this);
}

// Closes first, while the directory and backend still exist, then lets go of the server's cursor,
// the pooled bitmaps and the directory entry. After `DirectoryClosing` the cursor is already
// closed and has no directory, so just the bitmaps are left to return.
TDataCursor::~TDataCursor() {
  try {
    CloseCursor(true);
  } catch (...) {
    // A destructor cannot report; the table has been released by the directory either way.
  }
  if (remote_ && directory_ != nullptr) remote_->Free();
  for (auto& bitmap : bitmaps_) ReturnRecordsBitmapInstance(bitmap);
  if (directory_ != nullptr) directory_->RemoveDataCursor(*this);
}

// The way to reach the directory when the caller cannot go on without it. The pointer is null once
// `DirectoryClosing` has run, and that case becomes an engine error here instead of a null
// dereference.
TDataDirectory& TDataCursor::Directory() const {
  if (directory_ == nullptr) RaiseError(NOVRIX_NOCURRREC, "", "", "", tableName_, "", "", "");
  return *directory_;
}

// Called while the directory is still usable, and leaves the cursor as a closed shell: `opened_`
// is false, so a later `CloseCursor` returns at once and does not touch the table the directory
// has freed.
void TDataCursor::DirectoryClosing() {
  // The directory frees its tables next: give back what came from the table's pools and forget the table.
  ClosePosition();
  table_ = nullptr;
  ClearFields();
  opened_ = false;
  directory_ = nullptr;
}

// Rewrites the user data of each callback that is set, the callback filters included, and leaves
// the functions as they are. Unset callbacks and expression filters are skipped.
void TDataCursor::CheckCallbacks(std::uintptr_t value) {
  const auto replace = [value](auto& callback) {
    if (callback.Call != nullptr) callback.UserData = value;
  };
  replace(password_);
  replace(repairProgress_);
  replace(repairLog_);
  replace(upgradeProgress_);
  replace(upgradeLog_);
  replace(indexProgress_);
  replace(copyProgress_);
  replace(optimizeProgress_);
  replace(restructureProgress_);
  replace(dataLost_);
  replace(importProgress_);
  replace(exportProgress_);
  replace(backupProgress_);
  replace(restoreProgress_);
  for (auto& filter : filters_) {
    if (filter->IsCallback()) filter->SetUserData(value);
  }
}

// Reads `directory_` directly and not through `Directory()`: on a cursor without a directory that
// call would raise its own error and hide `code`. The database name is then left empty.
[[noreturn]] void TDataCursor::Raise(std::uint16_t code) const {
  const String database = directory_ != nullptr ? directory_->GetProperDataDirectoryName() : String();
  RaiseError(code, "", "", database, tableName_, "", "", "");
}

// Turns a backend status into an exception carrying `text` as its last detail; 0 means success and
// returns quietly.
void TDataCursor::CheckStatus(std::uint16_t status, std::string_view text) const {
  if (status == 0) return;
  const String database = directory_ != nullptr ? directory_->GetProperDataDirectoryName() : String();
  RaiseError(status, "", "", database, tableName_, "", "", text);
}

// Like `CheckStatus`, but the detail goes into the field name's place in the error, so that the
// message can name the BLOB field.
void TDataCursor::CheckBlobStatus(std::uint16_t status, std::string_view fieldName) const {
  if (status == 0) return;
  const String database = directory_ != nullptr ? directory_->GetProperDataDirectoryName() : String();
  RaiseError(status, "", "", database, tableName_, fieldName, "", "");
}

// --- Flags ---

void TDataCursor::SetTableName(std::string_view name) {
  CheckNotOpen();
  tableName_ = StripFilePathAndExtension(name, kDataExtension);
}

// This and the neighbouring settings are handed to the directory when the table is opened and
// shape how it is opened, so a later change would not reach the open table. Assigning the value
// already held also raises while the cursor is open.
void TDataCursor::SetExclusive(bool value) {
  CheckNotOpen();
  exclusive_ = value;
}

void TDataCursor::SetOverrideExclusive(bool value) {
  CheckNotOpen();
  overrideExclusive_ = value;
}

void TDataCursor::SetReadOnly(bool value) {
  CheckNotOpen();
  readOnly_ = value;
}

void TDataCursor::SetInMemory(bool value) {
  CheckNotOpen();
  inMemory_ = value;
}

// Unlike the settings above, repeating the present value is accepted on an open cursor; an actual
// change still needs a closed one. `SetIsSourceTable` follows the same rule.
void TDataCursor::SetIsTemporary(bool value) {
  if (value == temporary_) return;
  CheckNotOpen();
  temporary_ = value;
}

void TDataCursor::SetIsSourceTable(bool value) {
  if (value == sourceTable_) return;
  CheckNotOpen();
  sourceTable_ = value;
}

// May be switched while the cursor is open, as may the restructure mode: both are consulted at the
// time of use, for instance by `RefreshPosition`, which leaves the position alone during a repair.
void TDataCursor::SetRepairMode(bool value) { repairMode_ = value; }
void TDataCursor::SetRestructureMode(bool value) { restructureMode_ = value; }

void TDataCursor::SetSuppressAutoIncValues(bool value) {
  // A table without an autoincrement field has nothing to suppress, so the request is dropped
  // there. The flag that decides this is filled in by the open, so on a closed cursor the call has
  // no effect.
  if (!hasAutoIncField_ || value == suppressAutoIncValues_) return;
  suppressAutoIncValues_ = value;
  if (remote_) remote_->SuppressAutoInc(value);
}

void TDataCursor::CheckExclusive() const {
  if (!exclusive_) Raise(NOVRIX_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
  if (readOnly_) Raise(NOVRIX_OSEACCES);
}

void TDataCursor::CheckNotOpen() const {
  if (opened_) Raise(NOVRIX_TABLEOPEN);
}

// --- Open ---

void TDataCursor::OpenCursor(bool alreadyOpenOnServer) {
  if (opened_) return;
  fields_.clear();
  TDataTable* table = nullptr;
  const int status = Directory().OpenDataTable(tableName_, table, exclusive_, overrideExclusive_, inMemory_,
                                              temporary_, resultSet_, sourceTable_,
                                              repairMode_ && replaceDamagedIndex_);
  // The directory reports failure as a negated error code: a status of -5 raises error 5. Zero and
  // positive values are successes.
  if (status < 0) Raise(static_cast<std::uint16_t>(-status));
  table_ = table;
  // Set before the set-up runs, because `CloseCursor` ignores a cursor that is not marked open; a
  // failed set-up would then leave the table in use.
  opened_ = true;
  SetUpOrClose(
      [&] {
        if (remote_) {
          OpenRemote(alreadyOpenOnServer);
        } else {
          OpenLocal(true);
        }
      },
      true);
}

// Runs `setUp` and, if it throws, closes the cursor before passing the same exception on, so that
// the caller finds the cursor either ready or closed. A second failure during that close is
// swallowed.
void TDataCursor::SetUpOrClose(const std::function<void()>& setUp, bool dropTemporary) {
  try {
    setUp();
  } catch (...) {
    try {
      CloseCursor(dropTemporary);
    } catch (...) {
      // The set-up's own failure is the one to report.
    }
    throw;
  }
}

// Can turn `readOnly_` on but never off, so a cursor the program asked to be read-only stays so on
// writable files. `filesReadOnly_` is kept apart because it also switches change detection off.
void TDataCursor::TakeFilesReadOnly() {
  if (table_->ReadOnly()) readOnly_ = true;
  filesReadOnly_ = table_->ReadOnlyAttribute();
  if (filesReadOnly_) readOnly_ = true;
}

// The order matters: headers are checked before anything is read from them, the password comes
// before the fields, and the fields and record size are known before a position is set up. The
// index, range and filters need that position, and `SetToBegin` needs all of them.
void TDataCursor::OpenLocal(bool checkHeaders) {
  TDataTable& table = *table_;
  TakeFilesReadOnly();
  if (checkHeaders) CheckTableHeaders();
  CheckTablePassword();
  TakeTableFields();
  SynchLastUpdateStamps();
  SetUpPosition();
  // A repair stops at a bare position: choosing an index or reading the first record would depend
  // on the very files being repaired.
  if (!repairMode_) {
    if (table.IndexRecreated()) RebuildMissingIndex();
    // A source table starts in physical order, without an index; any other starts on index
    // position 0.
    TakeIndexPosition(sourceTable_ ? kNoIndexPos : 0);
    CancelRange();
    RefreshRangeAndFilters();
    SetToBegin();
  }
}

// The server opens its side first. The table's read-only state, fields and starting index are then
// taken over; there is no local header check, password request or move to the first record.
void TDataCursor::OpenRemote(bool alreadyOpenOnServer) {
  remote_->Open(alreadyOpenOnServer);
  TakeFilesReadOnly();
  // An open cursor has a current record and page, also when the server keeps the records.
  SetUpPosition();
  const std::uint8_t position = remote_->TakeOpenPosition();
  TakeTableFields();
  TakeIndexPosition(position);
}

// The navigation mode is worked out after the position is set, since it depends on which index, if
// any, is active.
void TDataCursor::TakeIndexPosition(std::uint8_t position) {
  InternalSetIndexPos(position);
  bitmapNavigation_ = GetIsPhysicalNavigation();
}

// Checked by the table's sole user, so further cursors on the same table skip the cost. Repair and
// restructure skip it because they must be able to open a table with damaged headers, and a
// transaction that holds its lock skips it too.
void TDataCursor::CheckTableHeaders() {
  TDataTable& table = *table_;
  if (repairMode_ || restructureMode_ || table.UseCount() != 1) return;
  if (table.TransactionInProgress && table.Locks().TransactionLocked()) return;
  // The lock keeps writers out while the headers are compared. It is given back on both paths, and
  // on the failing one an unlock error must not replace the header error.
  table.ReadLockTable();
  try {
    table.CheckHeaders();
  } catch (...) {
    try {
      table.ReadUnlockTable();
    } catch (...) {
      // The header's defect is the error to report.
    }
    throw;
  }
  table.ReadUnlockTable();
}

void TDataCursor::CheckTablePassword() {
  const TDataFile& data = table_->DataFile();
  if (data.GetEncrypted()) AcquirePassword(data.GetPassword());
}

// Returns at once if the session already holds the password. Otherwise the callback is asked again
// and again: a wrong password that was added changes the list count and earns another try, while a
// refusal, a missing callback or an unchanged count ends in an error.
void TDataCursor::AcquirePassword(std::string_view password) {
  const TDataSession& session = Directory().Session();
  while (!session.CheckForPassword(password)) {
    const std::uint32_t changes = session.PasswordListChanges();
    // A callback that goes on without giving the session a password would be asked for ever.
    if (!AskForPassword() || session.PasswordListChanges() == changes) Raise(NOVRIX_NOTSUFFTABLERIGHTS);
  }
}

// The cursor keeps its own copies of language, sort and record size, and the character map is
// built from the first two. `fieldCount_` must be set before `GetPhysicalFields`, which loops up
// to it.
void TDataCursor::TakeTableFields() {
  const TDataFile& data = OpenTable().DataFile();
  languageID_ = data.GetLanguageID();
  sortID_ = data.GetSortID();
  GetLanguageCharMap(languageID_, sortID_, charMap_);
  fieldCount_ = data.GetFieldCount();
  recordSize_ = data.GetRecordSize();
  GetPhysicalFields();
}

// Rebuilds the field list from the table's file and gathers the flags that summarise it, so that
// later code can skip work no field needs. Positions count from 1, so field n ends up at
// `fields_[n - 1]`.
void TDataCursor::GetPhysicalFields() {
  hasValidityChecks_ = false;
  hasDefaults_ = false;
  hasComputedFields_ = false;
  hasAutoIncField_ = false;
  fields_.clear();
  fields_.reserve(fieldCount_);
  const TDataFile& data = table_->DataFile();
  for (int n = 1; n <= fieldCount_; ++n) {
    TFieldDefinition field = data.GetFieldDefinitionByPos(n);
    if (field.IsAutoInc()) hasAutoIncField_ = true;
    // A required field needs the check as much as a bound does: without it a required null would be stored.
    if (field.Required || field.CharCase != 0 || !field.MinValue.empty() || !field.MaxValue.empty()) {
      hasValidityChecks_ = true;
    }
    if (!field.DefaultValue.empty()) hasDefaults_ = true;
    // Fields of an ordinary table point to themselves as their origin. In a result set they get
    // just their own number, and a result set that serves as a source table keeps what its file
    // stores.
    if (!resultSet_) {
      GiveOrigin(field);
    } else if (!sourceTable_) {
      field.SourceFieldNumber = field.FieldNumber;
    }
    fields_.push_back(std::move(field));
  }
}

// Table `orders` with field `Total` gives the origin `orders.Total`, cut at 100. On the server the
// database is given by its name, elsewhere by its directory path.
void TDataCursor::GiveOrigin(TFieldDefinition& field) const {
  const String database = Directory().Session().ServerSide() ? Directory().Name() : Directory().GetDirectoryPath();
  field.Origin = Truncated(tableName_ + "." + field.FieldName, kMaxOriginLength);
  field.SourceFieldNumber = field.FieldNumber;
  field.DatabaseName = Truncated(database, kMaxOriginLength);
}

// States the rule the navigation code relies on: an open cursor has a table, and a local one also
// has its own record and page instances.
void TDataCursor::CheckState() const {
  NOVRIX_CHECK(!opened_ || table_ != nullptr);
  // A remote cursor's position is what its server last reported.
  if (remote_ != nullptr) return;
  NOVRIX_CHECK(!opened_ || (currentRecord_ != nullptr && currentPage_ != nullptr));
}

// Starts from a neutral place: the first key, a range covering the whole index, neither end
// reached. For an empty table the range runs from 1 to 0, so it holds nothing. The record and page
// come from the table's pools and go back in `ClosePosition`.
void TDataCursor::SetUpPosition() {
  currentRecord_ = table_->DataFile().GetNewRecordInstance();
  currentPage_ = table_->IndexFile().GetNewPageInstance();
  keyPosition_ = 1;
  logicalRecordNumber_ = 1;
  actualRecordCount_ = table_->IndexFile().GetActualRecordCount();
  rangeFirst_ = 1;
  rangeLast_ = actualRecordCount_;
  rangeActive_ = false;
  leafInRange_ = {};
  rangeLowKey_.assign(kRangeKeySize, 0);
  rangeHighKey_.assign(kRangeKeySize, 0);
  bitmapNavigation_ = false;
  filteredRecordCount_ = 0;
  bof_ = false;
  eof_ = false;
}

// --- Close ---

void TDataCursor::CloseCursor(bool dropTemporary) {
  if (!opened_) return;
  // Whatever fails below, the cursor ends closed and detached from its table; the first failure passes on.
  std::exception_ptr failure;
  // Each stage has its own try block so that one failure does not skip the stages after it. The
  // remote side goes first, while the cursor still has its table and position.
  try {
    if (remote_) remote_->Close();
  } catch (...) {
    failure = std::current_exception();
  }
  // Has to precede `ClosePosition`: building the missing keys works through the cursor, which
  // still needs its record, page and index position here.
  try {
    if (table_ != nullptr && !remote_) KeyOrForgetUnkeyedRecords(dropTemporary);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    ClosePosition();
    if (table_ != nullptr && !remote_) WriteTextIndexParams();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // A reused cursor reloads the parameters of its next table and writes nothing it did not change there.
  textParamsChanged_ = false;
  textParamsLoaded_ = false;
  int status = 0;
  if (table_ != nullptr) {
    TDataTable& table = *table_;
    // Cleared before the directory is called, so that the cursor holds no pointer to the table
    // even if closing it throws.
    table_ = nullptr;
    try {
      status = Directory().CloseDataTable(table, dropTemporary, resultSet_, sourceTable_);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  ClearFields();
  opened_ = false;
  // An exception caught on the way takes precedence over a bad status from the directory; the
  // status is raised when nothing else failed.
  if (failure) std::rethrow_exception(failure);
  if (status < 0) Raise(static_cast<std::uint16_t>(-status));
}

// A close that drops a temporary table no other cursor uses drops its unwritten changes, and so the keys left for
// later; any other close leaves the table with every key.
void TDataCursor::KeyOrForgetUnkeyedRecords(bool dropTemporary) {
  TDataTable& table = *table_;
  // Zero means that no records are waiting for their keys.
  if (table.UnkeyedRecordsFrom == 0) return;
  if (dropTemporary && table.IsTemporary() && table.Exclusive() && !table.ReadOnly() && table.UseCount() == 1 &&
      !table.TransactionInProgress) {
    table.UnkeyedRecordsFrom = 0;
    return;
  }
  BuildUnkeyedRecords();
}

// Drops whatever belongs to a place in the table: BLOBs, filters, bitmaps, range and page path.
// `table_` must still be set, since the record and page are returned to the pools of its files;
// without a table they are simply freed.
void TDataCursor::ClosePosition() {
  FreeAllBlobs(true, false);
  filters_.clear();
  bitmapNavigation_ = false;
  // Emptied and kept, not returned: the bitmaps belong to the cursor until its destructor and are
  // used again by the next open.
  for (auto& bitmap : bitmaps_) bitmap->ResizeBitmap(0);
  rangeActive_ = false;
  leafInRange_ = {};
  rangeLowKey_.clear();
  rangeLowKey_.shrink_to_fit();
  rangeHighKey_.clear();
  rangeHighKey_.shrink_to_fit();
  if (table_ != nullptr) {
    if (currentRecord_) table_->DataFile().ReturnRecordInstance(currentRecord_);
    if (currentPage_) table_->IndexFile().ReturnPageInstance(currentPage_);
  }
  currentRecord_.reset();
  currentPage_.reset();
  logicalRecordNumber_ = 0;
  physicalRecordNumber_ = 0;
  keyPosition_ = 0;
  indexLevel_ = 1;
  parentPages_.fill(0);
  keyCounters_.fill(0);
  actualRecordCount_ = 0;
  rangeFirst_ = 0;
  rangeLast_ = 0;
  filteredRecordCount_ = 0;
  bof_ = false;
  eof_ = false;
}

// Forgets what described the table and drops the callbacks, except the two for upgrade. As a
// failed open also passes through here, a program has to set its other callbacks again before the
// next open, the password callback among them.
void TDataCursor::ClearFields() {
  languageID_ = 0;
  sortID_ = 0;
  fields_.clear();
  fieldExpressions_.clear();
  FreeKeyFieldDefinitions();
  fieldCount_ = 0;
  recordSize_ = 0;
  hasValidityChecks_ = false;
  hasDefaults_ = false;
  hasComputedFields_ = false;
  hasAutoIncField_ = false;
  const auto upgradeProgress = upgradeProgress_;
  const auto upgradeLog = upgradeLog_;
  password_ = {};
  repairProgress_ = {};
  repairLog_ = {};
  indexProgress_ = {};
  copyProgress_ = {};
  optimizeProgress_ = {};
  restructureProgress_ = {};
  dataLost_ = {};
  importProgress_ = {};
  exportProgress_ = {};
  backupProgress_ = {};
  restoreProgress_ = {};
  upgradeProgress_ = upgradeProgress;
  upgradeLog_ = upgradeLog;
}

// --- Clone and refresh ---

std::unique_ptr<TDataCursor> TDataCursor::NewClone() {
  auto clone = std::make_unique<TDataCursor>(Directory(), true);
  clone->tableName_ = tableName_;
  clone->exclusive_ = exclusive_;
  // Lets the clone share a table its source holds exclusively. It also keeps change detection on
  // in the clone, which has to notice what the source writes.
  clone->overrideExclusive_ = exclusive_;
  clone->readOnly_ = readOnly_;
  clone->inMemory_ = inMemory_;
  clone->resultSet_ = resultSet_;
  clone->sourceTable_ = sourceTable_;
  return clone;
}

// A remote clone is made on the server and then opened here as already open. A local one opens the
// same table again and rebuilds the source's view, under one read lock where the change check took
// one, so that the files stay still in between.
std::unique_ptr<TDataCursor> TDataCursor::CloneCursor() {
  if (remote_) {
    auto clone = NewClone();
    remote_->CloneOnServer(*clone->remote_);
    clone->OpenCursor(true);
    return clone;
  }
  // Only the read lock taken here is released: another operation on the table may hold one of its own.
  const bool locked = CheckForChangeDetection();
  const auto release = [this, locked] {
    if (locked) ReadUnlockTable();
  };
  try {
    auto clone = NewClone();
    clone->OpenCursor(false);
    clone->TakeViewOf(*this);
    release();
    return clone;
  } catch (...) {
    try {
      release();
    } catch (...) {
      // The clone's failure is the error to report.
    }
    throw;
  }
}

// The order follows the dependencies: fields before index, index before range, because setting an
// index determines `keySize_`, and the place last, since it must be found within the finished
// range and filters.
void TDataCursor::TakeViewOf(TDataCursor& source) {
  const auto sameField = [](const TFieldDefinition& a, const TFieldDefinition& b) {
    return qv::SameText(a.FieldName, b.FieldName) && a.FieldType == b.FieldType && a.SubType == b.SubType &&
           a.Size == b.Size && a.Computed == b.Computed;
  };
  // Compares the fields pair by pair in order, names without regard to case. A source with the
  // table's own fields needs no mapping, and the clone keeps those it took on opening.
  if (!std::equal(fields_.begin(), fields_.end(), source.fields_.begin(), source.fields_.end(), sameField)) {
    SetFieldMapping(source.fields_);
  }
  if (source.GetIsPhysicalNavigation()) {
    SetIndexPos(kNoIndexPos);
  } else {
    SetIndexName(source.activeIndexName_);
  }
  if (source.rangeActive_) {
    // The stored keys are handed over as they are, cut from the fixed-size buffers to the key size
    // of the index just chosen.
    SetRange(true, std::span(source.rangeLowKey_).first(keySize_), 0, std::span(source.rangeHighKey_).first(keySize_),
             0);
  }
  for (const auto& filter : source.filters_) {
    const TFilterHandle handle =
        filter->IsCallback()
            ? AddFilter(filter->UserData(), filter->Callback(), filter->Settings())
            : AddFilter(CopyExpressionTokens(filter->Expression()), filter->Settings());
    if (filter->Active()) ActivateFilter(handle);
  }
  // The source's place: its record, or before the first or after the last record.
  if (source.bof_ && source.eof_) return;
  if (source.bof_) {
    SetToBegin();
  } else if (source.eof_) {
    SetToEnd();
  } else {
    SetToBookmark(source.GetBookmark(), false, false);
  }
}

// Refreshes even when nothing has changed. `LockForRead` returns true if it already refreshed on
// the way; otherwise the same two steps run here, still under the lock, which is given back on
// both paths.
void TDataCursor::Refresh() {
  if (remote_) return remote_->Refresh();
  OpenTable();
  const bool refreshed = LockForRead(true);
  try {
    if (!refreshed) {
      RefreshAfterChange();
      RefreshPosition();
    }
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

// --- Change detection ---

void TDataCursor::SynchLastUpdateStamps() {
  const TDataTable& table = OpenTable();
  lastDataUpdateStamp_ = table.GetLastDataUpdateStamp();
  lastIndexUpdateStamp_ = table.GetLastIndexUpdateStamp();
  lastBlobUpdateStamp_ = table.GetLastBlobUpdateStamp();
}

bool TDataCursor::PerformChangeDetection() const {
  // A remote cursor learns of changes from its server's replies.
  if (remote_) return false;
  // An exclusive cursor has no other writers to watch for, unless it shares the table by override,
  // as a clone does. Files marked read-only are taken as unchanging.
  if ((exclusive_ && !overrideExclusive_) || filesReadOnly_) return false;
  const TDataTable& table = OpenTable();
  return lastDataUpdateStamp_ != table.GetLastDataUpdateStamp() ||
         lastIndexUpdateStamp_ != table.GetLastIndexUpdateStamp() ||
         lastBlobUpdateStamp_ != table.GetLastBlobUpdateStamp();
}

bool TDataCursor::CheckForCursorChanges() {
  if (!PerformChangeDetection()) return false;
  RefreshAfterChange();
  RefreshPosition();
  return true;
}

// Carries the cursor across a change by bookmark, because record numbers and pages may have moved.
// The bookmark is taken before range and filters are rebuilt, as it must describe the old place.
void TDataCursor::RefreshPosition() {
  if (repairMode_ || currentPage_ == nullptr) return;
  const bool onRecord = !(bof_ && eof_);
  const std::vector<std::uint8_t> bookmark = GetBookmark();
  RefreshRangeAndFilters();
  if (onRecord) {
    // Keeps the begin and end flags, and switches change detection off for this move, which is
    // itself part of handling a change.
    SetToBookmark(bookmark, true, true);
  } else {
    ResetIndexPosition();
  }
}

// Run before a local read. The result says whether a read lock was taken that the caller must give
// back; false means there is none to release, even if the cursor was refreshed.
bool TDataCursor::CheckForChangeDetection() {
  TDataTable& table = OpenTable();
  if (Directory().GetSettings().StrictChangeDetection) {
    // In strict mode each operation takes its own lock level and so looks at the files each time,
    // whatever the stamps say.
    LockForRead(true);
    return true;
  }
  if (readRuns_ > 0 || !table.StampsMoved()) {
    // Nobody wrote since the table last looked (or an enclosing lock shuts writers out, or the read run this
    // operation belongs to looked when it began): the caches hold the files as they were then, and only this
    // cursor's view may lag behind the table's.
    CheckForCursorChanges();
    return false;
  }
  // Another process changed the files: the read lock takes the new headers in and drops what is stale, even when
  // every page and record the operation needs was cached. The lock stays for the operation, whose misses then
  // neither lock nor check again, unless a filter calls back into the program while the operation runs.
  LockForRead(false);
  if (!table.ReadLocked()) return false;
  if (!HasCallbackFilter()) return true;
  ReadUnlockTable();
  return false;
}

// Lets a series of reads share one change check. The outermost run checks and releases the lock at
// once; runs nested in it just count. The count rises after the check, so a check that throws
// leaves no run open.
void TDataCursor::BeginReadRun() {
  if (readRuns_ == 0 && !remote_ && CheckForChangeDetection()) ReadUnlockTable();
  ++readRuns_;
}

void TDataCursor::EndReadRun() noexcept {
  if (readRuns_ > 0) --readRuns_;
}

// Inactive filters count too. The answer decides whether a lock may be held across an operation,
// since a callback hands control to the program.
bool TDataCursor::HasCallbackFilter() const {
  return std::any_of(filters_.begin(), filters_.end(), [](const auto& filter) { return filter->IsCallback(); });
}

void TDataCursor::RefreshAfterChange() {
  // The stamps come first: `RefreshPosition` navigates afterwards, and a change check made on the
  // way then finds them equal and does not start another refresh.
  SynchLastUpdateStamps();
  actualRecordCount_ = table_->IndexFile().GetActualRecordCount();
}

bool TDataCursor::ReadLockTable() { return LockForRead(false); }

// Takes the read lock and refreshes the cursor if the table or its stamps changed, returning
// whether it refreshed. False does not mean unlocked. With `nest` a level is added even to a
// locked table; without it a held lock is reused, so a depth of 1 stays 1 instead of becoming 2.
bool TDataCursor::LockForRead(bool nest) {
  TDataTable& table = OpenTable();
  if (deferredReadLocks_ != nullptr && !table.ReadLocked() && !HasCallbackFilter()) {
    return LockWithDeferredReadLocks(table);
  }
  // Remembered so that the failure path can tell a level added here from one that an outer caller
  // holds and will release itself.
  const int depth = table.Locks().ReadDepth();
  const bool changed = (nest || !table.ReadLocked()) && table.ReadLockTable();
  try {
    if (!changed && !PerformChangeDetection()) return false;
    RefreshAfterChange();
    RefreshPosition();
  } catch (...) {
    // A lock whose refresh failed is given back here: the caller never learns it holds it.
    if (table.Locks().ReadDepth() > depth) {
      try {
        table.ReadUnlockTable();
      } catch (...) {
        // The refresh's failure is the one to report.
      }
    }
    throw;
  }
  return true;
}

// Used when a reader has put off its locks until one proves necessary. The pointer is cleared
// first, so that a lock request made while those locks are being taken follows the ordinary path
// and does not come back here.
bool TDataCursor::LockWithDeferredReadLocks(TDataTable& table) {
  TDeferredReadLocks& locks = *deferredReadLocks_;
  deferredReadLocks_ = nullptr;
  const bool changed = locks.TakeDeferredReadLocks(*this);
  // Counted inside the reader's lock, so that whoever gives back the lock it asked for leaves the reader's held.
  if (table.ReadLocked()) table.ReadLockTable();
  return changed;
}

int TDataCursor::ReadLockDepth() { return table_ != nullptr ? table_->Locks().ReadDepth() : 0; }

void TDataCursor::ReadUnlockTable() {
  if (table_ != nullptr) table_->ReadUnlockTable();
}

// Tells the storage layer whether a lock taken for a cache miss may stay for the rest of the read
// operation. A callback filter forbids it, as the program would otherwise run with the table
// locked.
bool TDataCursor::KeepsMissReadLock() { return readOperations_ > 0 && !HasCallbackFilter(); }

// --- Callbacks ---

void TDataCursor::SetPasswordCallback(std::uintptr_t userData, TPasswordCallback function) {
  password_ = {userData, function};
}
void TDataCursor::SetRepairProgressCallback(std::uintptr_t userData, TSteppedProgressCallback function) {
  repairProgress_ = {userData, function};
}
void TDataCursor::SetRepairLogCallback(std::uintptr_t userData, TLogCallback function) {
  repairLog_ = {userData, function};
}
void TDataCursor::SetUpgradeProgressCallback(std::uintptr_t userData, TSteppedProgressCallback function) {
  upgradeProgress_ = {userData, function};
}
void TDataCursor::SetUpgradeLogCallback(std::uintptr_t userData, TLogCallback function) {
  upgradeLog_ = {userData, function};
}
void TDataCursor::SetIndexProgressCallback(std::uintptr_t userData, TProgressCallback function) {
  indexProgress_ = {userData, function};
}
void TDataCursor::SetCopyProgressCallback(std::uintptr_t userData, TProgressCallback function) {
  copyProgress_ = {userData, function};
}
void TDataCursor::SetOptimizeProgressCallback(std::uintptr_t userData, TProgressCallback function) {
  optimizeProgress_ = {userData, function};
}
void TDataCursor::SetRestructureProgressCallback(std::uintptr_t userData, TProgressCallback function) {
  restructureProgress_ = {userData, function};
}
void TDataCursor::SetDataLostCallback(std::uintptr_t userData, TDataLostCallback function) {
  dataLost_ = {userData, function};
}
void TDataCursor::SetImportProgressCallback(std::uintptr_t userData, TProgressCallback function) {
  importProgress_ = {userData, function};
}
void TDataCursor::SetExportProgressCallback(std::uintptr_t userData, TProgressCallback function) {
  exportProgress_ = {userData, function};
}
void TDataCursor::SetBackupProgressCallback(std::uintptr_t userData, TProgressCallback function) {
  backupProgress_ = {userData, function};
}
void TDataCursor::SetRestoreProgressCallback(std::uintptr_t userData, TProgressCallback function) {
  restoreProgress_ = {userData, function};
}

// False without a callback, which `AcquirePassword` treats like a refusal.
bool TDataCursor::AskForPassword() {
  return password_.Call != nullptr && password_.Call(password_.UserData, *this);
}

void TDataCursor::DoRepairLog(std::string_view line) {
  if (repairLog_.Call != nullptr) repairLog_.Call(repairLog_.UserData, *this, line);
}

// --- Storage callbacks ---


void TDataCursor::SetCurIndexLevel(std::uint8_t level) {
  // Levels count from 1 and serve as indexes into the page path less one, so the clamp keeps both
  // arrays in bounds: level 0 becomes 1 and uses slot 0. The two steppers below stop at the same
  // limits.
  indexLevel_ = std::clamp<std::uint8_t>(level, 1, kMaxIndexLevels);
}

void TDataCursor::DecCurIndexLevel() {
  if (indexLevel_ > 1) --indexLevel_;
}

void TDataCursor::IncCurIndexLevel() {
  if (indexLevel_ < kMaxIndexLevels) ++indexLevel_;
}

std::uint32_t TDataCursor::GetParentPageNumber() { return parentPages_[indexLevel_ - 1u]; }
void TDataCursor::SetParentPageNumber(std::uint32_t number) { parentPages_[indexLevel_ - 1u] = number; }
std::uint16_t TDataCursor::GetIndexKeyCounter() { return keyCounters_[indexLevel_ - 1u]; }
void TDataCursor::SetIndexKeyCounter(std::uint16_t counter) { keyCounters_[indexLevel_ - 1u] = counter; }

// --- Pages, records and blocks ---

void TDataCursor::SetRootPageNumber(std::uint32_t page) { OpenTable().IndexFile().SetRootPageNumber(indexPos_, page); }

// Writes to the entry of the active index, so the index position must be set before the call.
void TDataCursor::SetDataRootPageNumber(std::uint32_t page) {
  OpenTable().IndexFile().SetDataRootPageNumber(indexPos_, page);
}

bool TDataCursor::GetRootPage(TPage*& page, bool& retry) {
  return OpenTable().IndexFile().GetRootPage(*this, page, retry);
}

// Starts again for as long as the index file asks for it, so callers see just success or a final
// false. `GetRootPage` leaves that decision to its caller.
bool TDataCursor::GetDataRootPage(TPage*& page) {
  TIndexFile& index = OpenTable().IndexFile();
  bool restart = false;
  do {
    if (index.GetDataRootPage(*this, page, restart)) return true;
  } while (restart);
  return false;
}

// A page obtained here stays borrowed until it is given back through `PutPage`.
bool TDataCursor::GetPage(std::uint32_t number, bool free, TPage*& page) {
  return OpenTable().IndexFile().GetPage(*this, number, page, free);
}

void TDataCursor::PutPage(TPage* page) { OpenTable().IndexFile().PutPage(page); }
bool TDataCursor::GetNextFreePage(TPage*& page) { return OpenTable().IndexFile().GetNextFreePage(*this, page); }
void TDataCursor::SetNextFreePage(TPage& page) { OpenTable().IndexFile().SetNextFreePage(page); }
std::unique_ptr<TPage> TDataCursor::GetNewPageInstance() { return OpenTable().IndexFile().GetNewPageInstance(); }
void TDataCursor::ReturnPageInstance(std::unique_ptr<TPage>& page) { OpenTable().IndexFile().ReturnPageInstance(page); }
std::unique_ptr<TRecord> TDataCursor::GetNewRecordInstance() { return OpenTable().DataFile().GetNewRecordInstance(); }

void TDataCursor::ReturnRecordInstance(std::unique_ptr<TRecord>& record) {
  OpenTable().DataFile().ReturnRecordInstance(record);
}

// The record belongs to the table's cache and must be returned with `PutRecord`; `TRecordHold`
// does that at the end of a scope.
bool TDataCursor::GetRecord(std::uint32_t number, bool readAhead, bool cursorReadAhead, std::uint8_t direction,
                            TRecord*& record) {
  return OpenTable().DataFile().GetRecord(*this, number, readAhead, cursorReadAhead, direction, record);
}

void TDataCursor::PutRecord(TRecord* record) { OpenTable().DataFile().PutRecord(record); }

bool TDataCursor::GetNextFreeRecord(TRecord*& record) {
  if (!OpenTable().DataFile().GetNextFreeRecord(*this, record)) return false;
  // Sized for this table before the caller fills it in.
  record->SetRecordSize(recordSize_);
  return true;
}

void TDataCursor::SetNextFreeRecord(TRecord& record) { OpenTable().DataFile().SetNextFreeRecord(record); }
std::uint32_t TDataCursor::GetNextFreeRecordNumber() const { return OpenTable().DataFile().GetNextFreeRecordNumber(); }

void TDataCursor::SetNextFreeRecordNumber(std::uint32_t number) {
  OpenTable().DataFile().SetNextPhysicalRecord(number);
}

std::uint32_t TDataCursor::GetNextFreeRecordID() { return OpenTable().DataFile().GetNextFreeRecordID(); }
void TDataCursor::SetNextFreeRecordID(std::uint32_t id) { OpenTable().DataFile().SetNextFreeRecordID(id); }
std::uint32_t TDataCursor::GetNextFreeBlobSignature() { return OpenTable().DataFile().GetNextFreeBlobSignature(); }
bool TDataCursor::GetNextFreeBlock(TBlock*& block) { return OpenTable().BlobFile().GetNextFreeBlock(*this, block); }

bool TDataCursor::GetBlock(std::uint32_t number, bool readAhead, std::int64_t count, TBlock*& block) {
  return OpenTable().BlobFile().GetBlock(*this, number, readAhead, count, block);
}

void TDataCursor::PutBlock(TBlock* block) { OpenTable().BlobFile().PutBlock(block); }

// --- Record prefix ---

std::uint8_t TDataCursor::GetRecordStatus(std::span<const std::uint8_t> buffer) {
  CheckPrefix(buffer);
  return buffer[0];
}

void TDataCursor::PutRecordStatus(std::span<std::uint8_t> buffer, std::uint8_t status) {
  CheckPrefix(buffer);
  buffer[0] = status;
}

std::uint32_t TDataCursor::GetRecordNo(std::span<const std::uint8_t> buffer) {
  CheckPrefix(buffer);
  return GetLE<std::uint32_t>(buffer, 1);
}

void TDataCursor::PutRecordNo(std::span<std::uint8_t> buffer, std::uint32_t number) {
  CheckPrefix(buffer);
  PutLE<std::uint32_t>(buffer, 1, number);
}

std::uint32_t TDataCursor::GetRecordID(std::span<const std::uint8_t> buffer) {
  CheckPrefix(buffer);
  return GetLE<std::uint32_t>(buffer, 5);
}

void TDataCursor::PutRecordID(std::span<std::uint8_t> buffer, std::uint32_t id) {
  CheckPrefix(buffer);
  PutLE<std::uint32_t>(buffer, 5, id);
}

// Field numbers count from 1, and 0 is refused. `physical` looks the offset up in the table's own
// file; otherwise it comes from the cursor's field list, which a field mapping can replace, so the
// same number may lead to another offset.
std::uint16_t TDataCursor::BlobFieldOffset(std::uint16_t field, bool physical) const {
  if (physical) {
    const TDataFile& data = OpenTable().DataFile();
    if (field == 0 || field > data.GetFieldCount()) Raise(NOVRIX_OUTOFRANGE);
    return data.GetFieldDefinitionByPos(field).Offset;
  }
  if (field == 0 || field > fields_.size()) Raise(NOVRIX_OUTOFRANGE);
  return fields_[field - 1u].Offset;
}

std::uint32_t TDataCursor::GetBlobSignature(std::uint16_t field, std::span<const std::uint8_t> buffer,
                                            bool physical) const {
  // For a field at offset 20 the signature starts at 25 and takes bytes 25 to 28, so the buffer
  // must hold at least 29 bytes.
  const std::size_t at = BlobFieldOffset(field, physical) + std::size_t{kBlobSignatureOffset};
  if (at + 4 > buffer.size()) Raise(NOVRIX_OUTOFRANGE);
  return GetLE<std::uint32_t>(buffer, at);
}

void TDataCursor::PutBlobSignature(std::uint16_t field, std::span<std::uint8_t> buffer, bool physical,
                                   std::uint32_t value) const {
  const std::size_t at = BlobFieldOffset(field, physical) + std::size_t{kBlobSignatureOffset};
  if (at + 4 > buffer.size()) Raise(NOVRIX_OUTOFRANGE);
  PutLE<std::uint32_t>(buffer, at, value);
}

// --- Table properties ---

TDataCursor::HeaderValues TDataCursor::ReadHeaderValues() {
  HeaderValues values;
  if (table_ != nullptr) {
    const TDataFile& data = table_->DataFile();
    values.LastRecordID = data.GetLastRecordID();
    values.BlobBlockSize = data.GetBlobBlockSize();
    values.LanguageID = languageID_;
    values.SortID = sortID_;
    values.UserMajorVersion = data.GetUserMajorVersion();
    values.UserMinorVersion = data.GetUserMinorVersion();
    values.Version = data.GetVersionNum();
    return values;
  }
  TDataHeader header;
  GetDataHeader(header);
  values.LastRecordID = header.LastRecordID();
  // The block size is trusted just for the current file format; a header of another version
  // reports 0, which also makes the block's data size 0.
  values.BlobBlockSize = header.Version() == kDataFileVersion ? header.BlobBlockSize() : 0;
  values.LanguageID = header.LanguageID();
  values.SortID = header.SortID();
  values.UserMajorVersion = header.UserMajorVersion();
  values.UserMinorVersion = header.UserMinorVersion();
  values.Version = header.Version();
  return values;
}

std::int32_t TDataCursor::GetLastRecordID() { return static_cast<std::int32_t>(ReadHeaderValues().LastRecordID); }
std::uint16_t TDataCursor::GetBlobBlockSize() { return ReadHeaderValues().BlobBlockSize; }

std::uint16_t TDataCursor::GetBlobBlockBufferSize() {
  // A damaged header may hold a size below the block header; it has no room for data.
  const std::uint16_t size = GetBlobBlockSize();
  return size > kBlockHeaderSize ? static_cast<std::uint16_t>(size - kBlockHeaderSize) : 0;
}

std::uint16_t TDataCursor::GetLanguageID() { return ReadHeaderValues().LanguageID; }
std::uint16_t TDataCursor::GetSortID() { return ReadHeaderValues().SortID; }
std::uint16_t TDataCursor::GetUserMajorVersion() { return ReadHeaderValues().UserMajorVersion; }
std::uint16_t TDataCursor::GetUserMinorVersion() { return ReadHeaderValues().UserMinorVersion; }
String TDataCursor::GetVersionNum() { return VersionToStr(ReadHeaderValues().Version); }

std::uint16_t TDataCursor::GetProgressPercent() const { return Directory().Session().GetProgressPercent(); }
bool TDataCursor::GetIsRemote() const { return Directory().Session().IsRemote(); }
bool TDataCursor::GetIsLAN() const { return Directory().Session().IsLAN(); }
bool TDataCursor::GetConnected() const { return Directory().Session().GetConnected(); }

std::uint32_t TDataCursor::GetRemoteHandle() const { return remote_ ? remote_->Handle() : 0; }

std::uint16_t TDataCursor::GetLastRequestCode() const { return remote_ ? remote_->GetLastRequestCode() : 0; }

// A local cursor reports 1, and setting a size on it is ignored.
std::int32_t TDataCursor::GetRemoteReadSize() const { return remote_ ? remote_->RemoteReadSize() : 1; }

void TDataCursor::SetRemoteReadSize(std::int32_t count) {
  if (remote_) remote_->SetRemoteReadSize(count);
}

// A snapshot of the place in the index: the page, the key on it and the path of parent pages down
// to it. Without a current page the number is 0, and a negative record number is raised to 0
// before it becomes unsigned.
TIndexPositionBlock TDataCursor::GetIndexPositionBlock() const {
  TIndexPositionBlock block;
  // The client reports this number as its record number: counted from the range's first key, as locally.
  block.LogicalRecordNumber = static_cast<std::uint32_t>(std::max(GetRecordNumber(), 0));
  block.PageNumber = currentPage_ ? currentPage_->GetPageNumber() : 0;
  block.KeyPosition = keyPosition_;
  block.IndexLevel = indexLevel_;
  block.ParentPages = parentPages_;
  block.KeyCounters = keyCounters_;
  return block;
}

TPhysicalPositionBlock TDataCursor::GetPhysicalPositionBlock() const {
  return {physicalRecordNumber_, activeIndexName_};
}

// Replaces the local position with the one the server reported. The record count is not part of
// that report and is read from the table's index file, so the table must be open.
void TDataCursor::TakeServerPosition(const TServerPosition& position) {
  logicalRecordNumber_ = position.LogicalRecordNumber;
  keyPosition_ = position.KeyPosition;
  indexLevel_ = position.IndexLevel;
  physicalRecordNumber_ = position.PhysicalRecordNumber;
  actualRecordCount_ = OpenTable().IndexFile().GetActualRecordCount();
  bof_ = position.Bof;
  eof_ = position.Eof;
}

TDataCursor::TServerPosition TDataCursor::ServerPosition() const {
  // The reverse of `TakeServerPosition`. The values are matched by order, so the list must follow
  // the members of `TServerPosition`.
  return {logicalRecordNumber_, keyPosition_, indexLevel_, physicalRecordNumber_, bof_, eof_};
}

std::int64_t TDataCursor::GetRemoteEngineVersion() const {
  return Directory().Session().Remote().ServerEngineVersion();
}

} // namespace novrix
