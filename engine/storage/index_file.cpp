// Implements the header, definitions, page access and locks of docs/index-file-format.md.
#include "engine/storage/index_file.h"

#include <algorithm>
#include <atomic>
#include <numeric>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/support/path_utilities.h"
#include "engine/support/scrambler.h"
#include "engine/support/word_lists.h"

namespace novrix {

namespace {

// Holds an index file's header in memory and hands out its pages through a page cache, with
// temporary indexes diverted to a second file. Changes to counts, roots and definitions are made
// in header_ and marked; WriteHeader later stores a copy without the temporary indexes and raises
// the update stamp, which CheckForChanges compares with the stored one to notice another writer.
// Cached pages are tied to slots, so code that shifts definitions between slots must remap the
// cache with them. Pages given back are linked into a free chain for their slot and reused before
// new ones are appended.
constexpr std::uint32_t kBytesPerCachedPage = 8192;

// Maps each slot to itself, so callers overwrite just the entries that move before passing the map
// to RemapSlots, where -1 drops a slot's pages.
std::array<int, kIndexSlotCount> IdentitySlots() {
  std::array<int, kIndexSlotCount> slots;
  std::iota(slots.begin(), slots.end(), 0);
  return slots;
}

} // namespace

namespace {

// Each index file counts its page changes from a range of its own: 2^32 values apart.
std::uint64_t FirstPageChange() {
  // The atomic gives each file a distinct number even when several are constructed at once, and
  // relaxed order is enough because only uniqueness matters. The first file counts from 1 << 32,
  // the second from 2 << 32.
  static std::atomic<std::uint64_t> files{0};
  return (files.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}

} // namespace

TIndexFile::TIndexFile(TTableLink& table, const TDataFile& data)
    : table_(table), data_(data), pageChanges_(FirstPageChange()), cache_(std::make_unique<TIndexPageCache>(*this)),
      accessLocks_(*this) {}

TIndexFile::~TIndexFile() { TIndexFile::CloseFile(); }

void TIndexFile::RaiseTableError(std::uint16_t code) const {
  RaiseError(code, "", "", GetProperDataDirectoryName(), GetTableName(), "", "", "");
}

// Integer division drops the remainder: a budget of 20000 bytes allows 2 pages, and one below 8192
// allows 0.
std::size_t TIndexFile::PageCacheLimit() const {
  return table_.GetSettings().MaxTableIndexBufferSize / kBytesPerCachedPage;
}

// Encryption belongs to the data file, so it comes from data_, while the other values come from
// the slot's definition.
TPageFormat TIndexFile::FormatOf(std::uint8_t slot) const {
  TPageFormat format;
  format.KeySize = header_.KeySize(slot);
  format.IndexNumber = slot;
  format.Descending = header_.Descending(slot) != 0;
  format.Unique = header_.Unique(slot) != 0;
  format.CountsOmitted = header_.CountsOmitted(slot) != 0;
  format.Compression = header_.Compression(slot);
  format.Encrypted = data_.GetEncrypted();
  return format;
}

void TIndexFile::ReadPageAt(std::uint8_t slot, std::uint32_t n, std::span<std::uint8_t> buffer) {
  // Slots from kDeletedSlot up are not asked for a temporary flag; their pages are in this file.
  const bool temporary = slot < kDeletedSlot && header_.Temporary(slot);
  if (temporary && temporaryFile_ == nullptr) RaiseTableError(NOVRIX_INDEXCORRUPT);
  TFileHandler& file = temporary ? *temporaryFile_ : *this;
  file.ReadAt(PageOffsetOf(n), std::as_writable_bytes(buffer.first(kIndexPageSize)), false);
}

// The caller names the file here, whereas ReadPageAt derives it from the slot. The buffer may hold
// a run of consecutive pages starting at `first`, which must then all belong to the same file.
void TIndexFile::WritePagesAt(bool temporary, std::uint32_t first, std::span<const std::uint8_t> buffer) {
  if (temporary && temporaryFile_ == nullptr) RaiseTableError(NOVRIX_INDEXCORRUPT);
  TFileHandler& file = temporary ? *temporaryFile_ : *this;
  file.WriteAt(PageOffsetOf(first), std::as_bytes(buffer));
}

void TIndexFile::OpenFile() {
  if (IsOpen()) return;
  TFileHandler::OpenFile();
  // The handle is already open, so a failed read or check has to close it before the error goes
  // on. Otherwise the IsOpen test above would make a later call return as though the header had
  // been accepted.
  try {
    ReadHeader();
    CheckHeaderVersion();
    if (header_.IndexCount() > kTextSlot) RaiseTableError(NOVRIX_HEADERCORRUPT);
    cache_->ClearCounters();
    cache_->AdjustPageBuffers(PageCacheLimit());
  } catch (...) {
    CloseHandle();
    throw;
  }
}

// Temporary indexes go first, while the header and cache still describe their slots. WriteHeader
// is not called here, so changes pending in header_ must be stored beforehand.
void TIndexFile::CloseFile() {
  if (!IsOpen()) return;
  DeleteTemporaryIndexes();
  cache_->FreePageBuffers(true);
  cache_->FreePageBuffers(false);
  cache_->ClearCounters();
  CloseHandle();
}

// Page numbers start at 1, which leaves 0 free to mean "no page" in the root and free chain
// fields. The header is only marked as changed, so a WriteHeader has to follow.
void TIndexFile::CreateFile() {
  if (IsOpen()) CloseFile();
  header_.Clear();
  header_.SetVersion(kIndexFileVersion);
  header_.SetNextEndingPage(1);
  TIndexDefinition deleted;
  deleted.Name = "Sys Deleted";
  deleted.KeySize = kDeletedKeySize;
  header_.SetDefinition(kDeletedSlot, deleted);
  TIndexDefinition text;
  text.Name = "Sys Text";
  text.KeySize = kTextKeySize;
  text.Compression = kCompressBoth;
  header_.SetDefinition(kTextSlot, text);
  MarkHeaderChanged();
  TFileHandler::CreateFile();
  cache_->ClearCounters();
  cache_->AdjustPageBuffers(PageCacheLimit());
}

void TIndexFile::CheckHeaderVersion() const {
  if (header_.Version() != kIndexFileVersion) RaiseTableError(NOVRIX_OLDVERSION);
}

// Whether to decrypt is asked of the data file, so its encryption state must be known before this
// header is read.
void TIndexFile::ReadHeaderImage(TIndexHeader& image) {
  ReadAt(0, std::as_writable_bytes(std::span(image.Bytes())), false);
  if (data_.GetEncrypted()) {
    DecryptBuffer(image.Bytes().data(), static_cast<std::int32_t>(kIndexHeaderSize), kRecordSeedLow,
                  kRecordSeedHigh);
  }
}

void TIndexFile::TakeHeader(const TIndexHeader& read) {
  // The temporary indexes live only here; they go after the permanent indexes of the header read, their cached
  // pages along. Pages cached under a slot that a temporary index now takes are dropped.
  std::vector<std::pair<int, TIndexDefinition>> temporaries;
  for (int slot = 1; slot <= std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes); ++slot) {
    if (header_.Temporary(slot)) temporaries.emplace_back(slot, header_.Definition(slot));
  }
  header_ = read;
  // The permanent part now equals what was read, so nothing is pending; changes to it that were
  // not yet written have just been replaced.
  header_.SetHeaderChanged(false);
  if (temporaries.empty()) return;
  std::array<int, kIndexSlotCount> newSlot = IdentitySlots();
  std::array<bool, kIndexSlotCount> source{}, target{};
  int next = std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes) + 1;
  for (auto& [slot, definition] : temporaries) {
    source[slot] = true;
    // No secondary slot is left, so this temporary index is dropped from the header and its cached
    // pages with it.
    if (next > kMaxSecondaryIndexes) {
      newSlot[slot] = -1;
      continue;
    }
    header_.SetDefinition(next, definition);
    target[next] = true;
    newSlot[slot] = next++;
  }
  // If slot 3 was temporary and the header read now has three permanent indexes, the temporary one
  // moves to 4: newSlot[3] is 4, and slot 4, a target but not a source, gets -1.
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    if (!source[slot] && target[slot]) newSlot[slot] = -1;
  }
  header_.SetIndexCount(static_cast<std::uint8_t>(next - 1));
  cache_->RemapSlots(newSlot);
}

void TIndexFile::ReadHeader() {
  TIndexHeader read;
  ReadHeaderImage(read);
  TakeHeader(read);
}

// Works on a copy, so header_ keeps its temporary indexes. Permanent definitions are packed
// towards slot 1 and the rest zeroed: with two permanent and two temporary indexes, slots 1 and 2
// stay, 3 and 4 are cleared and the stored count is 2.
TIndexHeader TIndexFile::GetWriteHeader() const {
  TIndexHeader out = header_;
  const int count = std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes);
  int kept = 0;
  for (int slot = 1; slot <= count; ++slot) {
    if (header_.Temporary(slot)) continue;
    ++kept;
    std::copy(header_.SlotBytes(slot).begin(), header_.SlotBytes(slot).end(), out.SlotBytes(kept).begin());
  }
  for (int slot = kept + 1; slot <= count; ++slot) std::fill(out.SlotBytes(slot).begin(), out.SlotBytes(slot).end(), 0);
  // A deleted temporary definition kept after the last index is no more written than a live one.
  for (int slot = count + 1; slot <= kMaxSecondaryIndexes; ++slot) {
    if (header_.Temporary(slot)) std::fill(out.SlotBytes(slot).begin(), out.SlotBytes(slot).end(), 0);
  }
  if (count == header_.IndexCount()) out.SetIndexCount(static_cast<std::uint8_t>(kept));
  // The primary slot lies outside the loops above, so it needs its own test.
  if (header_.Temporary(kPrimarySlot)) {
    std::fill(out.SlotBytes(kPrimarySlot).begin(), out.SlotBytes(kPrimarySlot).end(), 0);
  }
  return out;
}

// Returns whether a header was written. The stamp rises in header_ before the copy is taken, so
// memory and file hold the same value and CheckForChanges does not take this write for another's.
bool TIndexFile::WriteHeader(bool force) {
  if (!force && !header_.HeaderChanged()) return false;
  header_.SetUpdateStamp(header_.UpdateStamp() + 1);
  TIndexHeader out = GetWriteHeader();
  // Only the copy is encrypted; header_ must stay readable.
  if (data_.GetEncrypted()) {
    EncryptBuffer(out.Bytes().data(), static_cast<std::int32_t>(kIndexHeaderSize), kRecordSeedLow, kRecordSeedHigh);
  }
  WriteAt(0, std::as_bytes(std::span(out.Bytes())));
  table_.MarkWritten();
  // Cleared after the write, so that if WriteAt throws, a marked header stays marked and a later
  // call stores it.
  header_.SetHeaderChanged(false);
  return true;
}

bool TIndexFile::StampMoved() {
  return ReadStoredStamp(data_.GetEncrypted(), kRecordSeedLow, kRecordSeedHigh) !=
         header_.UpdateStamp();
}

// The stamp alone is compared first, which spares reading the whole header when nothing changed.
// After the full read it is compared again, and an equal stamp leaves header_ untouched. On true,
// temporary indexes may have moved to other slots.
bool TIndexFile::CheckForChanges() {
  if (!StampMoved()) return false;
  TIndexHeader read;
  ReadHeaderImage(read);
  if (read.UpdateStamp() == header_.UpdateStamp()) return false;
  TakeHeader(read);
  return true;
}

// The next WriteHeader raises the stamp once more: 7 becomes 8 here and 9 in the file.
void TIndexFile::UpdateHeaderStamp() {
  header_.SetUpdateStamp(header_.UpdateStamp() + 1);
  MarkHeaderChanged();
  table_.MarkWritten();
}

// The result lies past both stamps: holding 7, a `beyond` of 10 gives 11 and a `beyond` of 4 gives
// 8.
void TIndexFile::AdvanceUpdateStamp(std::uint32_t beyond) {
  header_.SetUpdateStamp(std::max(header_.UpdateStamp(), beyond));
  UpdateHeaderStamp();
}

// Keeps the index definitions but resets what refers to pages: roots and free chains become 0 and
// the file's next new page is 1 again. The cache is emptied first because its pages belong to the
// old contents.
void TIndexFile::ClearHeader() {
  cache_->FreePageBuffers(false);
  WriteAt(static_cast<std::int64_t>(kIndexHeaderSize), {});
  if (table_.GetSettings().ForceBufferFlush) Flush();
  header_.SetVersion(kIndexFileVersion);
  header_.SetNextEndingPage(1);
  header_.SetActualRecordCount(0);
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    header_.SetRootPage(slot, 0);
    header_.SetNextFreePage(slot, 0);
    header_.SetDataRootPage(slot, 0);
  }
  MarkHeaderChanged();
}

// Setting the value already held leaves the header unmarked, so an unforced WriteHeader has
// nothing to store and the stamp does not move. The root, free page and count setters below do the
// same.
void TIndexFile::SetActualRecordCount(std::uint32_t n) {
  if (header_.ActualRecordCount() == n) return;
  header_.SetActualRecordCount(n);
  MarkHeaderChanged();
}

void TIndexFile::SetRootPageNumber(std::uint8_t slot, std::uint32_t n) {
  if (header_.RootPage(slot) == n) return;
  header_.SetRootPage(slot, n);
  MarkHeaderChanged();
}

void TIndexFile::SetDataRootPageNumber(std::uint8_t slot, std::uint32_t n) {
  if (header_.DataRootPage(slot) == n) return;
  header_.SetDataRootPage(slot, n);
  MarkHeaderChanged();
}

// A stored 0 means the slot's chain is empty, and the answer is then the page just past the end:
// with the ending page at 12 it returns 12. SetNextFreePage relies on this to recognise an empty
// chain.
std::uint32_t TIndexFile::GetNextFreePageNumber(std::uint8_t slot) const {
  std::uint32_t next = header_.NextFreePage(slot);
  return next == 0 ? GetNextEndingPageNumber(slot) : next;
}

void TIndexFile::SetNextFreePageNumber(std::uint8_t slot, std::uint32_t n) {
  if (header_.NextFreePage(slot) == n) return;
  header_.SetNextFreePage(slot, n);
  MarkHeaderChanged();
}

std::uint32_t TIndexFile::GetNextEndingPageNumber(std::uint8_t slot) const {
  // Temporary indexes share one counter for their own file, while the other slots share the
  // header's.
  if (slot < kDeletedSlot && header_.Temporary(slot)) return temporaryNextEnding_;
  return header_.NextEndingPage();
}

void TIndexFile::SetNextEndingPageNumber(std::uint8_t slot, std::uint32_t n) {
  // This counter is not part of the header, so nothing is marked for writing.
  if (slot < kDeletedSlot && header_.Temporary(slot)) {
    temporaryNextEnding_ = n;
    return;
  }
  if (header_.NextEndingPage() == n) return;
  header_.SetNextEndingPage(n);
  MarkHeaderChanged();
}

void TIndexFile::SetNoPrimaryIndex(bool value) {
  if (value) {
    TIndexDefinition primary = header_.Definition(kPrimarySlot);
    ClearIndexDefinition(primary);
    // Whole images are compared because clearing an already empty primary definition changes
    // nothing, and the header should then stay unmarked.
    TIndexHeader::Image before = header_.Bytes();
    header_.SetDefinition(kPrimarySlot, primary);
    if (before != header_.Bytes()) MarkHeaderChanged();
  }
  if (header_.NoPrimaryIndex() == value) return;
  header_.SetNoPrimaryIndex(value);
  MarkHeaderChanged();
}

void TIndexFile::SetIndexCount(std::uint8_t n) {
  if (header_.IndexCount() == n) return;
  header_.SetIndexCount(n);
  MarkHeaderChanged();
}

std::array<std::uint16_t, kMaxKeyFields> TIndexFile::GetKeyFields(std::uint8_t slot) const {
  return header_.Definition(slot).KeyFields;
}

// Starts from the slot's current definition, so values not copied, such as NextFreePage, survive.
// The root becomes 0, and GetRootPage finds no page until a new one is set.
void TIndexFile::SetIndexDefinition(std::uint8_t slot, const TIndexDefinition& definition) {
  TIndexDefinition d = header_.Definition(slot);
  d.Name = definition.Name.substr(0, std::min(definition.Name.size(), kMaxIndexNameLength));
  d.KeySize = definition.KeySize;
  d.Descending = definition.Descending;
  d.CaseInsensitive = definition.CaseInsensitive;
  d.Unique = definition.Unique;
  d.CountsOmitted = definition.CountsOmitted;
  d.Compression = definition.Compression;
  d.KeyFieldCount = definition.KeyFieldCount;
  d.FieldDescending = definition.FieldDescending;
  d.KeyFields = definition.KeyFields;
  d.Temporary = definition.Temporary;
  d.RootPage = 0;
  d.Reserved94 = 0;
  header_.SetDefinition(slot, d);
  MarkHeaderChanged();
}

// Changes only the name and field numbers. Root page, key size and key field count stay, so the
// new numbers must suit the keys already stored.
void TIndexFile::UpdateIndexDefinition(std::uint8_t slot, const TIndexDefinition& definition) {
  TIndexDefinition d = header_.Definition(slot);
  d.Name = definition.Name.substr(0, std::min(definition.Name.size(), kMaxIndexNameLength));
  d.KeyFields = definition.KeyFields;
  header_.SetDefinition(slot, d);
  MarkHeaderChanged();
}

// KeyFieldCount must not exceed kMaxKeyFields, or the loop would run past KeyFields; both callers
// test that first. A field number the lookup does not find is passed over.
void TIndexFile::CheckKeyFields(const TIndexDefinition& definition, std::string_view indexContext) const {
  for (std::size_t i = 0; i < definition.KeyFieldCount; ++i) {
    TFieldDefinition field;
    if (data_.GetFieldDefinitionByNumber(definition.KeyFields[i], field) && field.FieldType == kFieldTypeBlob) {
      RaiseError(NOVRIX_SEARCHCOLREQD, "", "", GetProperDataDirectoryName(), GetTableName(), field.FieldName,
                 indexContext, "");
    }
  }
}

void TIndexFile::AddPrimaryIndex(const TIndexDefinition& definition) {
  // A nonzero key size is what marks the primary slot as taken.
  if (header_.KeySize(kPrimarySlot) != 0) RaiseTableError(NOVRIX_PRIMARYKEYREDEFINE);
  if (definition.KeyFieldCount > kMaxKeyFields) RaiseTableError(NOVRIX_INDEXLIMIT);
  CheckKeyFields(definition, "Primary");
  // A definition without key fields is no error: it records that the table has no primary index.
  if (definition.KeyFieldCount == 0) {
    SetNoPrimaryIndex(true);
    return;
  }
  header_.SetNoPrimaryIndex(false);
  // Building on the slot's current definition carries over the free chain of a deleted primary
  // index. Unique is set to 1 whatever the caller passed.
  TIndexDefinition d = header_.Definition(kPrimarySlot);
  d.Name.clear();
  d.KeySize = definition.KeySize;
  d.Descending = definition.Descending;
  d.CaseInsensitive = definition.CaseInsensitive;
  d.Unique = 1;
  d.CountsOmitted = definition.CountsOmitted;
  d.Compression = definition.Compression;
  d.KeyFieldCount = definition.KeyFieldCount;
  d.KeyFields = definition.KeyFields;
  d.FieldDescending = definition.FieldDescending;
  header_.SetDefinition(kPrimarySlot, d);
  cache_->KeepFreePages(kPrimarySlot);
  MarkHeaderChanged();
}

std::uint8_t TIndexFile::PermanentCount() const {
  std::uint8_t count = 0;
  for (int slot = 1; slot <= std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes); ++slot) {
    if (!header_.Temporary(slot)) ++count;
  }
  return count;
}

// Rotates the definitions between the two slots and remaps cached pages to match. Moving 2 to 4
// puts old 3 in 2, old 4 in 3 and old 2 in 4, with newSlot[3] = 2, newSlot[4] = 3 and newSlot[2] =
// 4. Reading from `before` keeps overwritten slots available.
void TIndexFile::MoveSlot(int from, int to) {
  if (from == to) return;
  std::array<int, kIndexSlotCount> newSlot = IdentitySlots();
  TIndexHeader before = header_;
  const int step = from < to ? 1 : -1;
  for (int slot = from; slot != to; slot += step) {
    std::copy(before.SlotBytes(slot + step).begin(), before.SlotBytes(slot + step).end(),
              header_.SlotBytes(slot).begin());
    newSlot[slot + step] = slot;
  }
  std::copy(before.SlotBytes(from).begin(), before.SlotBytes(from).end(), header_.SlotBytes(to).begin());
  newSlot[from] = to;
  cache_->RemapSlots(newSlot);
}

void TIndexFile::CreateTemporaryFile() {
  if (temporaryFile_ != nullptr) return;
  auto file = std::make_unique<TFileHandler>();
  file->InMemory = InMemory;
  file->Temporary = true;
  file->FileName = GetTempFileName(table_.GetSettings().PrivateDir, ".IDX", InMemory);
  file->CreateFile();
  // The member is set only once the file exists, so after a failed creation a later call starts
  // afresh.
  temporaryFile_ = std::move(file);
  temporaryNextEnding_ = 1;
}

// The checks run before the temporary file or the header is touched, so a refused definition
// changes neither. The result is the slot the index ends up in, which may differ from the one it
// was first written to.
std::uint8_t TIndexFile::AddSecondaryIndex(const TIndexDefinition& definition, bool temporary) {
  if (header_.IndexCount() >= kMaxSecondaryIndexes || definition.KeyFieldCount > kMaxKeyFields) {
    RaiseTableError(NOVRIX_INDEXLIMIT);
  }
  const String name = TrimIndexName(definition.Name);
  if (name.empty()) RaiseTableError(NOVRIX_INDEXNAMEREQUIRED);
  if (!IsAlpha(static_cast<std::uint8_t>(name.front()))) RaiseTableError(NOVRIX_INVALIDINDEXNAME);
  for (int slot = 1; slot <= header_.IndexCount(); ++slot) {
    if (SameIndexName(header_.Definition(slot).Name, name))
      RaiseError(NOVRIX_INDEXEXISTS, "", "", GetProperDataDirectoryName(), GetTableName(), "", name, "");
  }
  CheckKeyFields(definition, definition.Name);
  if (temporary) CreateTemporaryFile();
  const int last = header_.IndexCount() + 1;
  TIndexDefinition d;
  d.Name = definition.Name.substr(0, std::min(definition.Name.size(), kMaxIndexNameLength));
  d.KeySize = definition.KeySize;
  d.Descending = definition.Descending;
  d.CaseInsensitive = definition.CaseInsensitive;
  d.Unique = definition.Unique;
  d.CountsOmitted = definition.CountsOmitted;
  d.Compression = definition.Compression;
  d.KeyFieldCount = definition.KeyFieldCount;
  d.KeyFields = definition.KeyFields;
  d.FieldDescending = definition.FieldDescending;
  d.Temporary = temporary ? 1 : 0;
  // A permanent index takes over the free chain that a deleted permanent definition left in the slot. Temporary
  // indexes keep their pages in the temporary file, so such a chain and theirs never mix.
  const bool inherits = !temporary && !header_.Temporary(last);
  if (inherits) d.NextFreePage = header_.NextFreePage(last);
  header_.SetDefinition(last, d);
  if (inherits) {
    cache_->KeepFreePages(static_cast<std::uint8_t>(last));
  } else {
    cache_->FreeSlot(static_cast<std::uint8_t>(last));
  }
  header_.SetIndexCount(static_cast<std::uint8_t>(last));
  MarkHeaderChanged();
  // A permanent index goes before the temporary ones.
  const int slot = temporary ? last : PermanentCount();
  MoveSlot(last, slot);
  return static_cast<std::uint8_t>(slot);
}

void TIndexFile::DeleteIndex(std::uint8_t slot, bool remove) {
  // The pages the index gave back stay cached with its free chain until a flush writes them.
  if (slot == kPrimarySlot) {
    SetNoPrimaryIndex(true);
    cache_->KeepFreePages(kPrimarySlot);
  } else if (remove && slot <= header_.IndexCount() && slot <= kMaxSecondaryIndexes) {
    const std::uint8_t kept = header_.IndexCount();
    // The removed definition goes to the last slot and the count drops below it, but it is not
    // cleared, so AddSecondaryIndex can inherit its free chain. Removing 2 of 4 shifts 3 and 4
    // down and leaves the old definition in 4.
    MoveSlot(slot, kept);
    header_.SetIndexCount(kept - 1);
    cache_->KeepFreePages(kept);
  }
  MarkHeaderChanged();
}

void TIndexFile::DeleteTemporaryIndexes() {
  // Runs downwards because each MoveSlot shifts the higher slots down by one, and those have
  // already been examined. The header is not marked, since GetWriteHeader leaves temporary
  // definitions out anyway.
  for (int slot = std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes); slot >= 1; --slot) {
    if (!header_.Temporary(slot)) continue;
    // The pages must go while they are still cached under this slot, before the move gives it to
    // another index.
    cache_->FreeSlot(static_cast<std::uint8_t>(slot));
    MoveSlot(slot, header_.IndexCount());
    std::fill(header_.SlotBytes(header_.IndexCount()).begin(), header_.SlotBytes(header_.IndexCount()).end(), 0);
    header_.SetIndexCount(header_.IndexCount() - 1);
  }
  if (temporaryFile_ != nullptr) {
    temporaryFile_->CloseFile();
    temporaryFile_->DeleteFile();
    temporaryFile_.reset();
  }
  temporaryNextEnding_ = 1;
}

// NextFreePage is left alone, so pages the index gave back remain reachable for the slot's next
// index.
void TIndexFile::ClearIndexDefinition(TIndexDefinition& d) {
  d.Name.clear();
  d.KeySize = 0;
  d.Descending = d.CaseInsensitive = d.Unique = d.CountsOmitted = 0;
  d.Compression = 0;
  d.KeyFieldCount = 0;
  d.FieldDescending.fill(0);
  d.KeyFields.fill(0);
  d.RootPage = 0;
  d.Reserved94 = 0;
  d.Temporary = 0;
}

// The search ends at the live count, so definitions that DeleteIndex left beyond it are not
// matched.
bool TIndexFile::IndexExists(std::string_view name) const {
  for (int slot = 0; slot <= std::min<int>(header_.IndexCount(), kMaxSecondaryIndexes); ++slot) {
    if (SameIndexName(header_.Definition(slot).Name, name)) return true;
  }
  return false;
}

bool TIndexFile::GetPage(TCursorLink& cursor, std::uint32_t n, TPage*& page, bool free) {
  return cache_->GetPage(cursor, cursor.GetActiveIndex(), n, free, page);
}

// A false result has two meanings: with `restart` false the index has no root page, and with
// `restart` true the page exists but GetPage did not deliver it, so the caller has to start over.
bool TIndexFile::GetRootPage(TCursorLink& cursor, TPage*& page, bool& restart) {
  page = nullptr;
  restart = false;
  const std::uint8_t slot = cursor.GetActiveIndex();
  if (slot >= kIndexSlotCount || header_.RootPage(slot) == 0) return false;
  restart = !GetPage(cursor, header_.RootPage(slot), page, false);
  return !restart;
}

bool TIndexFile::GetDataRootPage(TCursorLink& cursor, TPage*& page, bool& restart) {
  page = nullptr;
  restart = false;
  const std::uint8_t slot = cursor.GetActiveIndex();
  if (slot >= kIndexSlotCount || header_.DataRootPage(slot) == 0) return false;
  restart = !GetPage(cursor, header_.DataRootPage(slot), page, false);
  return !restart;
}

bool TIndexFile::GetNextFreePage(TCursorLink& cursor, TPage*& page) {
  const std::uint8_t slot = cursor.GetActiveIndex();
  if (slot >= kIndexSlotCount) RaiseTableError(NOVRIX_INDEXCORRUPT);
  // On failure the free chain is left as it was.
  if (!GetPage(cursor, GetNextFreePageNumber(slot), page, true)) return false;
  // The right page number is the link to the next free page, so it is read before Initialize
  // prepares the page for new use.
  SetNextFreePageNumber(slot, page->GetRightPageNumber());
  page->Bind(page->GetPageNumber(), FormatOf(slot));
  page->Initialize();
  page->SetModified();
  return true;
}

void TIndexFile::SetNextFreePage(TPage& page) {
  const std::uint8_t slot = page.Format().IndexNumber;
  // The old head is needed for the link and must be read before this page replaces it.
  const std::uint32_t head = GetNextFreePageNumber(slot);
  page.SetNumberOfKeyEntries(0);
  page.CalculateCompressedSize();
  // The chain ends in 0, not in the ending page that stands for an empty chain. With ending page
  // 12, freeing 7 stores link 0 and head 7; freeing 5 next stores link 7 and head 5.
  page.SetRightPageNumber(head == GetNextEndingPageNumber(slot) ? 0 : head);
  page.SetFree(true);
  page.SetModified();
  SetNextFreePageNumber(slot, page.GetPageNumber());
}

void TIndexFile::GiveBackNewPage(TPage& page, bool appended) {
  const std::uint8_t slot = page.Format().IndexNumber;
  const std::uint32_t n = page.GetPageNumber();
  // An appended page that is still the last one can be undone by lowering the end: page 11 with
  // the end at 12 sets it back to 11. If later pages were added, the number cannot be withdrawn
  // and the page joins the free chain.
  if (appended && n + 1 == GetNextEndingPageNumber(slot)) {
    cache_->DropPage(slot, &page);
    SetNextEndingPageNumber(slot, n);
    return;
  }
  SetNextFreePage(page);
}

// Computes the limit anew, so a changed buffer size setting takes effect while the file is open.
void TIndexFile::AdjustPageBuffers() { cache_->AdjustPageBuffers(PageCacheLimit()); }


} // namespace novrix
