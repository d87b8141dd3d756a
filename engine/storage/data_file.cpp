// Implements the header and field definitions of docs/data-file-format.md.
#include "engine/storage/data_file.h"

#include <algorithm>
#include <atomic>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/file_locks.h"
#include "engine/storage/record_cache.h"
#include "engine/support/scrambler.h"
#include "platform/os/os_locale.h"

namespace novrix {

namespace {

// Locks count down from their bases. Record 1 locks byte 0xFFFFFFFD, which is also the last byte
// of the table region (0xF4143DFD + 200000001 - 1), so a table lock meets the lock of every record
// from 1 to 200000001. Semaphore 0 sits one byte below the region and the others further down, so
// a table lock leaves them alone.
constexpr std::uint64_t kRecordLockBase = 0xFFFFFFFE;
constexpr std::uint64_t kTableRegionStart = 0xF4143DFD;
constexpr std::uint64_t kTableRegionLength = 200000001;
constexpr std::uint64_t kSemaphoreBase = 0xF4143DFC;

// Works on a copy, so the caller's text stays as it is. The same call serves both directions:
// StoreTexts scrambles with it and Unscrambled gets the text back by running it again with the
// same seeds.
String Scrambled(std::string_view text, std::uint8_t low, std::uint8_t high) {
  String bytes(text);
  EncryptBuffer(reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<std::int32_t>(bytes.size()), low, high);
  return bytes;
}

// Generations are unique in the process, so that a value never stands for two sets of definitions, not even of two
// files one after the other at the same address.
std::uint64_t NextFieldsGeneration() {
  static std::atomic<std::uint64_t> last{0};
  // The first value given out is 1. Relaxed order is enough, since only the uniqueness of the
  // number matters and no other data is published with it.
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace

TDataFile::TDataFile(TTableLink& table)
    : table_(table), fieldsGeneration_(NextFieldsGeneration()), cache_(std::make_unique<TRecordCache>(*this)) {}

// The qualified name calls this class's own CloseFile, as a destructor cannot reach an override in
// a derived class any more.
TDataFile::~TDataFile() { TDataFile::CloseFile(); }

void TDataFile::RaiseTableError(std::uint16_t code) const {
  RaiseError(code, "", "", GetProperDataDirectoryName(), GetTableName(), "", "", "");
}

// The number of records the cache may hold: the byte limit divided by the record size, capped by
// the count limit and at least 1. With 32768 bytes, records of 100 bytes and a count limit of 200,
// 327 would fit and the result is 200. A record size of 0 skips the division and leaves the count
// limit.
std::uint32_t TDataFile::CacheLimit() const {
  const TStorageSettings& settings = table_.GetSettings();
  std::uint32_t r = GetRecordSize();
  std::uint32_t limit = settings.MaxTableDataBufferCount;
  if (r != 0) limit = std::min(settings.MaxTableDataBufferSize / r, limit);
  return std::max<std::uint32_t>(limit, 1);
}

// Cuts the texts by bytes, the description to 50 and the password to 15, before any scrambling.
// The header's encrypted flag picks the branch, so it must be set before this call. A table that
// is not encrypted keeps no password, whatever was passed.
void TDataFile::StoreTexts(std::string_view password, std::string_view description) {
  description = description.substr(0, std::min<std::size_t>(description.size(), 50));
  if (GetEncrypted()) {
    password = password.substr(0, std::min<std::size_t>(password.size(), 15));
    header_.SetRawPassword(Scrambled(password, kHeaderSeedLow, kHeaderSeedHigh));
    header_.SetRawDescription(Scrambled(description, kHeaderSeedLow, kHeaderSeedHigh));
  } else {
    header_.SetRawPassword("");
    header_.SetRawDescription(description);
  }
}

String TDataFile::Unscrambled(const String& raw) const {
  return GetEncrypted() ? Scrambled(raw, kHeaderSeedLow, kHeaderSeedHigh) : raw;
}

String TDataFile::GetDescription() const { return Unscrambled(header_.RawDescription()); }

String TDataFile::GetPassword() const { return GetEncrypted() ? Unscrambled(header_.RawPassword()) : String(); }

// The state of a table without records: record numbers start at 1, so 1 is the append position,
// and a free record of 0 means an empty chain. The last BLOB signature is not reset here.
void TDataFile::ResetRecordCounters() {
  header_.SetUpdateStamp(0);
  header_.SetNextFreeRecord(0);
  header_.SetNextPhysicalRecord(1);
  header_.SetLastRecordID(0);
  MarkHeaderChanged();
}

// All checks of the layout come before the file now open is closed, so a refused layout leaves
// that file and its header as they were. The new header and definitions are only marked as changed
// here; WriteHeader and WriteFields put them into the file.
void TDataFile::CreateDataFile(const TDataFileLayout& layout) {
  // A table the header check would refuse at its first open is not created.
  if (layout.LanguageID != 0 && !qv::OSValidLocale(qv::OSLocaleID(layout.LanguageID, layout.SortID))) {
    RaiseTableError(NOVRIX_CANNOTLOADLDDRV);
  }
  if (layout.Fields.size() > kMaxFieldCount) RaiseTableError(NOVRIX_FLDLIMIT);
  std::vector<TFieldDefinition> fields = layout.Fields;
  std::size_t blobFields = 0;
  for (const TFieldDefinition& field : fields) {
    if (field.FieldType != kFieldTypeBlob) continue;
    // Tested before counting, so exactly kMaxBlobFieldCount BLOB fields pass and the next one
    // raises the error.
    if (blobFields == kMaxBlobFieldCount) RaiseTableError(NOVRIX_BLOBLIMIT);
    ++blobFields;
  }
  std::uint32_t recordSize = LayoutRecord(fields);
  if (recordSize > kMaxRecordSize) RaiseTableError(NOVRIX_RECTOOBIG);

  if (IsOpen()) CloseFile();
  header_.Clear();
  header_.SetLanguageID(layout.LanguageID);
  header_.SetSortID(layout.SortID);
  header_.SetUserMajorVersion(layout.UserMajorVersion);
  header_.SetUserMinorVersion(layout.UserMinorVersion);
  // Must come before StoreTexts, which reads this flag to decide whether to scramble the texts and
  // keep the password.
  header_.SetEncrypted(layout.Encrypted);
  StoreTexts(layout.Password, layout.Description);
  header_.SetFieldCount(static_cast<std::uint16_t>(fields.size()));
  header_.SetBlobBlockSizeWord(layout.BlobBlockSize);
  header_.SetBlobFieldCount(static_cast<std::uint16_t>(blobFields));
  header_.SetVersion(kDataFileVersion);
  header_.SetRecordSize(static_cast<std::uint16_t>(recordSize));
  ResetRecordCounters();
  ChangeFields() = std::move(fields);
  fieldsChanged_ = true;
  TFileHandler::CreateFile();
  // As many records as fit in 8192 bytes, but at least one: 81 for records of 100 bytes, 1 for
  // records of 10000. The inner maximum keeps a record size of 0 from dividing by zero.
  readAheadCount_ = std::max<std::int32_t>(1, 8192 / std::max<std::int32_t>(1, recordSize));
  cache_->FreeRecordBuffers();
  cache_->AdjustRecordBuffers(CacheLimit());
}

// The order matters: the version is checked before other header values are used, and the field
// count before ReadFields sizes its buffer by it. Opening an open file does nothing.
void TDataFile::OpenFile() {
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  try {
    ReadHeader();
    CheckHeaderVersion();
    std::uint16_t r = GetRecordSize();
    readAheadCount_ = r == 0 ? 1 : std::max<std::int32_t>(1, 8192 / r);
    if (GetFieldCount() > kMaxFieldCount) RaiseTableError(NOVRIX_HEADERCORRUPT);
    ReadFields();
    cache_->FreeRecordBuffers();
    cache_->AdjustRecordBuffers(CacheLimit());
    cache_->ClearCounters();
  } catch (...) {
    // A failed open must not leave a handle or half-read definitions behind, or the next OpenFile
    // would take the file for open and return at once.
    ChangeFields().clear();
    CloseHandle();
    throw;
  }
}

// Does not call WriteHeader or WriteFields, so a caller that wants pending changes kept writes
// them first.
void TDataFile::CloseFile() {
  if (!IsOpen()) return;
  ChangeFields().clear();
  cache_->FreeRecordBuffers();
  cache_->ClearCounters();
  CloseHandle();
}

void TDataFile::CheckHeaderVersion() const {
  if (header_.Version() != kDataFileVersion) RaiseTableError(NOVRIX_OLDVERSION);
}

void TDataFile::ReadHeader() {
  ReadAt(0, std::as_writable_bytes(std::span<std::uint8_t>(header_.Bytes())), false);
  header_.SetHeaderChanged(false);
}

// Returns whether it wrote. Each write raises the update stamp, which is how StampMoved in another
// session notices it. The changed mark goes only after the write, so when WriteAt throws, the next
// call tries again.
bool TDataFile::WriteHeader(bool force) {
  if (!force && !header_.HeaderChanged()) return false;
  header_.SetUpdateStamp(header_.UpdateStamp() + 1);
  header_.SetEngineVersion(kEngineVersion);
  header_.SetStoredLastUpdated(qv::GetClock().Now() - kStoredDateDelta);
  WriteAt(0, std::as_bytes(std::span<const std::uint8_t>(header_.Bytes())));
  table_.MarkWritten();
  header_.SetHeaderChanged(false);
  return true;
}

// Compares for inequality only, so a stamp that was set back counts as a change as well.
bool TDataFile::StampMoved() { return ReadStoredStamp(false, 0, 0) != header_.UpdateStamp(); }

// Reads just the stamp first and the whole header only if that differs. With `always`, the header
// on disk is taken over and true returned even when the stamps agree. Taking it over replaces
// header changes not yet written, and clears their mark.
bool TDataFile::CheckForChanges(bool always) {
  if (!always && !StampMoved()) return false;
  TDataHeader onDisk;
  ReadAt(0, std::as_writable_bytes(std::span<std::uint8_t>(onDisk.Bytes())), false);
  if (!always && onDisk.UpdateStamp() == header_.UpdateStamp()) return false;
  // Another writer cannot change the layout while the table is open here: a header that does is damaged, and one
  // whose counts disagree with the file too. The header held stays, so every later read meets the damage again.
  const TDataHeader held = header_;
  const bool sameLayout = onDisk.RecordSize() == held.RecordSize() && onDisk.FieldCount() == held.FieldCount() &&
                          onDisk.BlobBlockSize() == held.BlobBlockSize();
  // The new header goes in before the checks because CheckCounts works on the member; the handler
  // below puts the held one back if a check fails.
  header_ = onDisk;
  try {
    if (!sameLayout) RaiseTableError(NOVRIX_HEADERCORRUPT);
    CheckCounts();
  } catch (...) {
    header_ = held;
    throw;
  }
  header_.SetHeaderChanged(false);
  return true;
}

void TDataFile::UpdateHeaderStamp() {
  header_.SetUpdateStamp(header_.UpdateStamp() + 1);
  MarkHeaderChanged();
  table_.MarkWritten();
}

// Ends above both the held stamp and `beyond`: held 5 and beyond 9 give 10, held 12 and beyond 9
// give 13.
void TDataFile::AdvanceUpdateStamp(std::uint32_t beyond) {
  header_.SetUpdateStamp(std::max(header_.UpdateStamp(), beyond));
  UpdateHeaderStamp();
}

void TDataFile::SetNextPhysicalRecord(std::uint32_t next) {
  header_.SetNextPhysicalRecord(next);
  MarkHeaderChanged();
}

void TDataFile::ClearHeader() {
  // An empty write sets the end of the file, here right behind the field definitions: all records
  // go and the definitions stay. The reset header is only marked as changed and still has to be
  // written.
  WriteAt(DataOffsetOf(GetFieldCount()), {});
  if (table_.GetSettings().ForceBufferFlush) Flush();
  ResetRecordCounters();
}

void TDataFile::ReadFields() {
  const std::size_t count = GetFieldCount();
  std::vector<std::uint8_t> block(count * kFieldDefinitionSize);
  // A file that ends inside its definitions is damaged, not unreadable.
  if (ReadAt(static_cast<std::int64_t>(kDataHeaderSize), std::as_writable_bytes(std::span<std::uint8_t>(block)), true) <
      block.size()) {
    RaiseTableError(NOVRIX_HEADERCORRUPT);
  }
  // WriteFields scrambles all definitions as one block with the record seeds, so they are
  // unscrambled as one block with the same seeds before being split.
  if (GetEncrypted()) {
    DecryptBuffer(block.data(), static_cast<std::int32_t>(block.size()), kRecordSeedLow, kRecordSeedHigh);
  }
  // This takes the new generation for the whole reload, so the additions below can go to `fields_`
  // directly.
  ChangeFields().clear();
  fields_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::span<const std::uint8_t, kFieldDefinitionSize> image(block.data() + i * kFieldDefinitionSize,
                                                              kFieldDefinitionSize);
    fields_.push_back(DecodeFieldDefinition(image));
  }
  fieldsChanged_ = false;
}

bool TDataFile::WriteFields() {
  if (!fieldsChanged_) return false;
  std::vector<std::uint8_t> block(fields_.size() * kFieldDefinitionSize);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    std::span<std::uint8_t, kFieldDefinitionSize> image(block.data() + i * kFieldDefinitionSize,
                                                        kFieldDefinitionSize);
    EncodeFieldDefinition(fields_[i], image);
  }
  if (GetEncrypted()) {
    EncryptBuffer(block.data(), static_cast<std::int32_t>(block.size()), kRecordSeedLow, kRecordSeedHigh);
  }
  // An empty write would set the end of the file there and cut away every record.
  if (!block.empty()) {
    WriteAt(static_cast<std::int64_t>(kDataHeaderSize), std::as_bytes(std::span<const std::uint8_t>(block)));
  }
  if (table_.GetSettings().ForceBufferFlush) Flush();
  // Cleared last, so that a failed write or flush leaves the definitions due for the next call.
  fieldsChanged_ = false;
  return true;
}

void TDataFile::UpdateHeader(std::string_view password, std::string_view description, std::uint32_t lastRecordID,
                             std::uint16_t userMajorVersion, std::uint16_t userMinorVersion) {
  StoreTexts(password, description);
  header_.SetLastRecordID(lastRecordID);
  header_.SetUserMajorVersion(userMajorVersion);
  header_.SetUserMinorVersion(userMinorVersion);
  MarkHeaderChanged();
}

// `n` counts from 1. FieldType is not taken over: the record size and the BLOB field count in the
// header were worked out from the types at creation.
void TDataFile::UpdateFieldDefinitionByPos(int n, const TFieldDefinition& definition) {
  if (n < 1 || static_cast<std::size_t>(n) > fields_.size()) RaiseTableError(NOVRIX_OUTOFRANGE);
  TFieldDefinition& field = ChangeFields()[static_cast<std::size_t>(n - 1)];
  field.FieldNumber = definition.FieldNumber;
  field.FieldName = definition.FieldName;
  field.SubType = definition.SubType;
  field.Description = definition.Description;
  field.CharCase = definition.CharCase;
  field.MinValue = definition.MinValue;
  field.MaxValue = definition.MaxValue;
  field.DefaultValue = definition.DefaultValue;
  fieldsChanged_ = true;
}

// The reference points into the list of definitions and is valid only until the list is cleared or
// refilled, as on closing the file.
const TFieldDefinition& TDataFile::GetFieldDefinitionByPos(int n) const {
  if (n < 1 || static_cast<std::size_t>(n) > fields_.size()) RaiseTableError(NOVRIX_OUTOFRANGE);
  return fields_[static_cast<std::size_t>(n - 1)];
}

// Hands out a copy with Position filled in from the place in the list, counted from 1;
// `definition` is untouched when nothing matches. FindFieldDefinition instead points at the stored
// entry, without setting Position.
bool TDataFile::GetFieldDefinitionByNumber(std::uint16_t number, TFieldDefinition& definition) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].FieldNumber != number) continue;
    definition = fields_[i];
    definition.Position = static_cast<std::uint16_t>(i + 1);
    return true;
  }
  return false;
}

const TFieldDefinition* TDataFile::FindFieldDefinition(std::uint16_t number) const {
  for (const TFieldDefinition& field : fields_)
    if (field.FieldNumber == number) return &field;
  return nullptr;
}

// The way to the definitions for changing them: the new generation tells holders of an older one
// that what they derived from the definitions is outdated.
std::vector<TFieldDefinition>& TDataFile::ChangeFields() {
  fieldsGeneration_ = NextFieldsGeneration();
  return fields_;
}

// Returns the position in the list, counted from 1, and not the FieldNumber member; 0 means no
// such field. Names are compared under the table's own language and sort order.
int TDataFile::GetFieldNumber(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (qv::OSCompareStrings(GetLanguageID(), GetSortID(), fields_[i].FieldName, name, 0, true) == 0) {
      return static_cast<int>(i + 1);
    }
  }
  return 0;
}

bool TDataFile::GetFieldDefinitionByName(std::string_view name, TFieldDefinition& definition) const {
  int position = GetFieldNumber(name);
  if (position == 0) return false;
  definition = fields_[static_cast<std::size_t>(position - 1)];
  definition.Position = static_cast<std::uint16_t>(position);
  return true;
}

// Worked out from the header, not asked of the file system. With an append position of 11 and
// records of 100 bytes, it is the data offset plus 1000. The cast comes first so that the product
// is formed in 64 bits.
std::int64_t TDataFile::GetFileSize() const {
  return DataOffsetOf(GetFieldCount()) +
         (static_cast<std::int64_t>(header_.NextPhysicalRecord()) - 1) * GetRecordSize();
}

// Each call uses up one ID. After kMaxRecordID the count starts again at 1, so 0 is not given out.
std::uint32_t TDataFile::GetNextFreeRecordID() {
  std::uint32_t id = header_.LastRecordID();
  if (id >= kMaxRecordID) id = 0;
  header_.SetLastRecordID(++id);
  MarkHeaderChanged();
  return id;
}

void TDataFile::SetNextFreeRecordID(std::uint32_t id) {
  // An unchanged value leaves the header unmarked, which spares a header write and the raised
  // stamp that would make other sessions refresh.
  if (id == header_.LastRecordID()) return;
  header_.SetLastRecordID(id);
  MarkHeaderChanged();
}

std::uint32_t TDataFile::GetNextFreeBlobSignature() {
  std::uint32_t signature = header_.LastBlobSignature();
  if (signature >= kMaxRecordID) signature = 0;
  header_.SetLastBlobSignature(++signature);
  MarkHeaderChanged();
  return signature;
}

// The head of the chain of deleted records, or the append position when the chain is empty.
// Without a primary index the answer is the append position even if the chain has entries.
std::uint32_t TDataFile::GetNextFreeRecordNumber() const {
  std::uint32_t next = header_.NextFreeRecord();
  if (next == 0 || !table_.HasPrimaryIndex()) return header_.NextPhysicalRecord();
  return next;
}

// Takes the head off the chain by moving the header on to the record's own link. When the read
// fails, the chain stays as it was. The append position is not advanced here; that is left to
// SetNextPhysicalRecord.
bool TDataFile::GetNextFreeRecord(TCursorLink& cursor, TRecord*& record) {
  if (!GetRecord(cursor, GetNextFreeRecordNumber(), false, false, 1, record)) return false;
  header_.SetNextFreeRecord(record->GetNextFreeRecord());
  MarkHeaderChanged();
  return true;
}

// Puts the record at the head of the chain, so the last one deleted is reused first. With an
// append position of 11 and an empty chain, deleting 5 stores link 0 and head 5; deleting 8 then
// stores link 5 and head 8.
void TDataFile::SetNextFreeRecord(TRecord& record) {
  record.SetIsDeleted(true);
  std::uint32_t next = GetNextFreeRecordNumber();
  record.SetNextFreeRecord(next == header_.NextPhysicalRecord() ? 0 : next);
  header_.SetNextFreeRecord(record.GetRecordNumber());
  MarkHeaderChanged();
}

// Drops only the head in the header; the deleted records keep their marks and links.
void TDataFile::ClearFreeRecordChain() {
  header_.SetNextFreeRecord(0);
  MarkHeaderChanged();
}

bool TDataFile::GetRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                          std::uint8_t direction, TRecord*& record, bool bound) {
  return cache_->GetRecord(cursor, n, readAhead, cursorReadAhead, direction, record, bound);
}

bool TDataFile::GetIndexedRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                                 std::uint8_t direction, TRecord*& record, bool bound) {
  // Cleared before the check, so a caller that catches the error does not go on with an old
  // pointer.
  record = nullptr;
  // Record 0 would be a read error and the append position an empty new record: both are a damaged index.
  if (n == 0 || n > GetPhysicalRecordsUsed()) RaiseTableError(NOVRIX_INDEXCORRUPT);
  return GetRecord(cursor, n, readAhead, cursorReadAhead, direction, record, bound);
}

void TDataFile::PutRecord(TRecord* record) { cache_->PutRecord(record); }

// Keeps the range rule of GetIndexedRecord, but fills the caller's `target` instead of handing out
// a record pointer.
bool TDataFile::ReadIndexedRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                                  std::uint8_t direction, TRecord& target) {
  if (n == 0 || n > GetPhysicalRecordsUsed()) RaiseTableError(NOVRIX_INDEXCORRUPT);
  return ReadRecord(cursor, n, readAhead, cursorReadAhead, direction, target);
}

bool TDataFile::ReadRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                           std::uint8_t direction, TRecord& target) {
  return cache_->ReadRecord(cursor, n, readAhead, cursorReadAhead, direction, target);
}

std::unique_ptr<TRecord> TDataFile::GetNewRecordInstance() { return cache_->GetNewRecordInstance(); }

void TDataFile::ReturnRecordInstance(std::unique_ptr<TRecord>& record) { cache_->ReturnRecordInstance(record); }

bool TDataFile::FlushRecordBuffers() { return cache_->FlushRecordBuffers(); }

void TDataFile::NoteModifiedRecord(std::uint32_t n) { cache_->NoteModified(n); }

void TDataFile::FreeRecordBuffers() { cache_->FreeRecordBuffers(); }

// The limit is worked out anew on each call, so changed session settings take effect here.
void TDataFile::AdjustRecordBuffers() { cache_->AdjustRecordBuffers(CacheLimit()); }

// The last argument of LockRegion tells taking (true) from giving back (false); both calls of a
// pair must name the same bytes.
bool TDataFile::UserWriteLockRecord(std::uint32_t n) { return LockRegion(kRecordLockBase - n, 1, true); }
bool TDataFile::UserWriteUnlockRecord(std::uint32_t n) { return LockRegion(kRecordLockBase - n, 1, false); }
bool TDataFile::UserWriteLockTable() { return LockRegion(kTableRegionStart, kTableRegionLength, true); }
bool TDataFile::UserWriteUnlockTable() { return LockRegion(kTableRegionStart, kTableRegionLength, false); }
bool TDataFile::UserLockSemaphore(std::uint16_t n) { return LockRegion(kSemaphoreBase - n, 1, true); }
bool TDataFile::UserUnlockSemaphore(std::uint16_t n) { return LockRegion(kSemaphoreBase - n, 1, false); }
bool TDataFile::WriteUnlock() { return LockRegion(kDataWriteByte, 1, false); }

// Repeats the attempt through RetryInternalLock as the session's settings direct, while the user
// locks above make a single LockRegion call and return its result.
bool TDataFile::WriteLock() {
  return RetryInternalLock(table_.GetSettings(), [this] { return LockRegion(kDataWriteByte, 1, true); });
}

} // namespace novrix
