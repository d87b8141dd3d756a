// The source table: the written name taken apart, the cursor opened on it, and its record buffer.
#include "engine/sql/source_table.h"

#include "engine/core/data_session.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/support/path_utilities.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

constexpr std::string_view kMemoryDirectory = "Memory";

// Spaces around the name and the case of its letters do not matter, so " memory " is the in-memory
// directory as well.
bool IsMemoryDirectory(const TDataDirectory& directory) {
  return qv::AnsiSameText(qv::Trim(directory.Name()), kMemoryDirectory);
}

} // namespace

// Splits the trimmed name. In a statement whose directory is on disk, "sub\orders.DAT" becomes
// "sub/orders.DAT", giving the table "orders" in the folder "sub"; plain "orders" takes the
// statement's own directory.
TTableLocation LocateTable(const TDataDirectory& statementDirectory, std::string_view name, bool inMemory) {
  // Written names may use "\" or "/"; the OS layer reads "/".
  String path = qv::Trim(name);
  ConvertSlashes(path);
  TTableLocation location;
  location.TableName = StripFilePathAndExtension(path, ".DAT");
  // The statement's directory puts a table in memory only when the name has no folder of its own;
  // the caller's flag does so even then, and the written folder is dropped below.
  location.InMemory = inMemory || (IsMemoryDirectory(statementDirectory) && !ContainsDirectory(path));
  const bool serverSide = statementDirectory.Session().ServerSide();
  if (location.InMemory) {
    location.DirectoryName = kMemoryDirectory;
  } else if (path.find('/') == String::npos) {
    // A server-side session finds directories by database name, a local one by path, so the same
    // field holds one or the other. OpenTableDirectory has to branch the same way.
    location.DirectoryName = serverSide ? statementDirectory.Name() : statementDirectory.GetDirectoryPath();
  } else {
    const String folder = RemoveLastDir(path);
    location.DirectoryName = serverSide ? RemoveAllBS(folder) : RemoveAllTrailingBS(folder);
  }
  return location;
}

TDataDirectory& OpenTableDirectory(TDataSession& session, const TTableLocation& location) {
  if (location.InMemory) {
    String processID;
    session.DoGetProcessID(processID);
    // The process ID stands where the other branches pass a path.
    return session.OpenDataDirectory(kMemoryDirectory, processID, false);
  }
  if (session.ServerSide()) {
    String path;
    session.DoGetPath(location.DirectoryName.str(), path);
    return session.OpenDataDirectory(location.DirectoryName.str(), path, false);
  }
  return session.OpenDataDirectory("", location.DirectoryName.str(), false);
}

// An error from the close is swallowed, since nothing may leave a noexcept function. The pointer
// ends up null either way, so a second call does nothing.
void FreeTableCursor(std::unique_ptr<TDataCursor>& cursor) noexcept {
  if (cursor == nullptr) return;
  try {
    cursor->CloseCursor(false);
  } catch (...) {
    // The destructor lets go of the table all the same.
  }
  cursor.reset();
}

TSourceTable::TSourceTable(TDataQuery& query) : query_(query) {}

TSourceTable::~TSourceTable() {
  Joins.clear();
  // A directory the session freed first has told the cursor; there is no use of it left to give back.
  const bool attached = directory_ != nullptr && (cursor_ == nullptr || cursor_->HasDirectory());
  // Whether the directory is still attached had to be settled before this, because the answer
  // comes from the cursor freed here. The directory goes last, as the cursor was built on it.
  FreeTableCursor(cursor_);
  if (attached) query_.Statement().GetDataSession().CloseDataDirectory(directory_, false);
}

void TSourceTable::SetInMemory(bool value) {
  if (cursor_ == nullptr || !cursor_->Opened()) InMemory = value;
}

// InMemory is both an input and a result here, so SetInMemory has to come before this call to have
// a say in where the table lies.
void TSourceTable::SetTableName(std::string_view name) {
  if (cursor_ != nullptr && cursor_->Opened()) return;
  const TTableLocation location = LocateTable(query_.Statement().Directory(), name, InMemory);
  InMemory = location.InMemory;
  TableName = location.TableName;
  DirectoryName = location.DirectoryName;
  // Only an empty correlation name is filled in, so an alias set earlier stays.
  if (CorrelationName.empty()) CorrelationName = TableName;
}

void TSourceTable::SetAliasName(std::string_view name) {
  if (cursor_ != nullptr && cursor_->Opened()) return;
  CorrelationName = name;
}

// The directory is taken on the first call only and kept for later ones, while the cursor is made
// anew each time. If the open throws, both members stay set and the destructor gives them back.
void TSourceTable::Open(std::uintptr_t userData, TPasswordCallback password, bool writable) {
  TDataSession& session = query_.Statement().GetDataSession();
  if (directory_ == nullptr) directory_ = &OpenTableDirectory(session, {DirectoryName, TableName, InMemory});
  cursor_ = std::make_unique<TDataCursor>(*directory_, false);
  cursor_->SetTableName(TableName.str());
  cursor_->SetReadOnly(!writable);
  cursor_->SetExclusive(false);
  cursor_->SetInMemory(InMemory);
  cursor_->SetIsSourceTable(true);
  cursor_->SetPasswordCallback(userData, password);
  try {
    cursor_->OpenCursor(false);
  } catch (...) {
    // The callback and its user data belong to the caller, so they are taken out on the failing
    // path as well as on the normal one.
    cursor_->SetPasswordCallback(0, nullptr);
    throw;
  }
  cursor_->SetPasswordCallback(0, nullptr);
  // The old buffer may not fit the new cursor's record size; InitializeRecordBuffer sizes it
  // again.
  record_.clear();
}

void TSourceTable::InitializeRecordBuffer() {
  record_.assign(cursor_ != nullptr ? cursor_->RecordSize() : 0, 0);
}

// Physical fields count from 1, which leaves 0 free to mean that no field matches or that the
// table is not open.
std::uint16_t TSourceTable::FindField(std::string_view name) const {
  if (cursor_ == nullptr || !cursor_->Opened()) return 0;
  const std::uint16_t count = cursor_->GetPhysicalFieldCount();
  for (std::uint16_t number = 1; number <= count; ++number)
    if (qv::AnsiSameText(cursor_->PhysicalField(number).FieldName, name)) return number;
  return 0;
}

// The word searches run by the table's cursor, with its text-index parameters and locale.
bool TSourceTable::TextSearch(std::uint16_t fieldNumber, std::string_view words, std::string_view text) {
  return OpenCursor().TextSearch(fieldNumber, words, text);
}

std::int32_t TSourceTable::TextOccurs(std::uint16_t fieldNumber, std::string_view words, std::string_view text) {
  return OpenCursor().TextOccurs(fieldNumber, words, text);
}

// The dereference at the end relies on RaiseError throwing, as the cursor may be null there.
TDataCursor& TSourceTable::OpenCursor() const {
  if (cursor_ == nullptr || !cursor_->Opened()) {
    RaiseError(NOVRIX_NOCURRREC, "", "", "", TableName.str(), "", "", "");
  }
  return *cursor_;
}

std::int32_t TSourceTable::GetLastRecordID() {
  // Without a cursor the answer is 0, not the error that the text searches raise.
  if (cursor_ == nullptr) return 0;
  return static_cast<std::int32_t>(cursor_->GetLastRecordID());
}

TSourceReadRuns::TSourceReadRuns(std::span<const std::unique_ptr<TSourceTable>> tables) {
  runs_.reserve(tables.size());
  for (const auto& table : tables) {
    if (table->Cursor() != nullptr) runs_.push_back(std::make_unique<TReadRun>(*table->Cursor()));
  }
}

TSourceReadLocks::TSourceReadLocks(TQueryStatement& statement, std::span<const std::unique_ptr<TSourceTable>> tables)
    : statement_(statement) {
  for (const auto& table : tables) {
    TDataCursor* cursor = table->Cursor();
    if (cursor != nullptr && cursor->Opened() && cursor->Remote() == nullptr) cursors_.push_back(cursor);
  }
  // Room for every cursor is set aside now, so that noting a lock in Take cannot fail for want of
  // memory and leave a lock nobody gives back.
  held_.reserve(cursors_.size());
  for (TDataCursor* cursor : cursors_) {
    // A cursor that an enclosing read already defers for asks that one, which locks it as well.
    if (cursor->DeferredReadLocks() == nullptr) cursor->DeferReadLocks(this);
  }
  deferring_ = true;
  statement_.AddReadLocks(*this);
}

TSourceReadLocks::~TSourceReadLocks() {
  // No cursor may go on pointing at this object, nor the statement keep it registered, once it is
  // gone.
  StopDeferring();
  statement_.RemoveReadLocks(*this);
  GiveBack();
}

void TSourceReadLocks::StopDeferring() noexcept {
  if (!deferring_) return;
  deferring_ = false;
  for (TDataCursor* cursor : cursors_) {
    if (cursor->DeferredReadLocks() == this) cursor->DeferReadLocks(nullptr);
  }
}

bool TSourceReadLocks::TakeDeferredReadLocks(TDataCursor& cursor) {
  // Deferring ends before any lock is taken, so the locking inside Take does not find this object
  // still waiting to be asked.
  StopDeferring();
  return Take(&cursor);
}

bool TSourceReadLocks::Take(const TDataCursor* asking) {
  // Set before the first lock, so that a failure halfway goes through GiveBack as a held state.
  holding_ = true;
  since_ = qv::GetClock().MonotonicMs();
  bool changed = false;
  try {
    for (TDataCursor* cursor : cursors_) {
      const int depth = cursor->ReadLockDepth();
      if (asking == nullptr || cursor == asking) {
        if (cursor->ReadLockTable() && cursor == asking) changed = true;
      } else {
        // In the middle of the asking cursor's operation the others are not moved (a refresh reads their tables'
        // caches, which that operation may be reading): each compares its stamps with its table's and refreshes at
        // its own next operation.
        if (TDataTable* table = cursor->Table()) table->ReadLockTable();
      }
      // The depth before and after shows whether this call added a lock; only those cursors are
      // unlocked later.
      if (cursor->ReadLockDepth() > depth) held_.push_back(cursor);
    }
  } catch (...) {
    GiveBack();
    throw;
  }
  return changed;
}

void TSourceReadLocks::GiveBack() noexcept {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
    try {
      (*it)->ReadUnlockTable();
    } catch (...) {
      // A read byte whose release failed goes when its file closes.
    }
  }
  held_.clear();
  // Dating the pause back by its full length lets the next Pace lock again at once: given back at
  // 1000 ms, since_ is 995, and 1000 - 995 reaches the 5 ms pause.
  if (holding_) since_ = qv::GetClock().MonotonicMs() - kReadLockPauseMs;
  holding_ = false;
}

void TSourceReadLocks::Pace() {
  if (deferring_) return;
  // The counter runs only while the locks are held: from 64, the first 63 calls return here and
  // the 64th reads the clock. During a pause the clock is read at each call.
  if (holding_ && --rowsToLook_ > 0) return;
  rowsToLook_ = kRowsPerClockLook;
  const std::int64_t now = qv::GetClock().MonotonicMs();
  if (holding_) {
    if (now - since_ < kReadLockSliceMs) return;
    GiveBack();
    // Overrides the back-dated time GiveBack has just set, so that a used-up slice is followed by
    // a real pause. Locks taken at 1000 ms and given back at 1100 ms return at 1105 ms at the
    // earliest.
    since_ = now;
    return;
  }
  if (now - since_ >= kReadLockPauseMs) Take();
}

} // namespace novrix
