// The cursor's open BLOB values: opening a BLOB field of a record buffer, reading, writing, truncating and sizing
// its value, freeing it, and what a record change does with the open values (new signatures, writing them over
// their chains, putting the first blocks back into the record, freeing and cancelling).
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "engine/core/data_cursor.h"
#include "engine/core/data_session.h"
#include "engine/core/remote_cursor.h"
#include "engine/core/read_scope.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/little_endian.h"

namespace novrix {

namespace {

// A BLOB field's value: null-flag byte, u32 reference, u32 signature.
constexpr std::size_t kBlobValueSize = 9;
// Offsets count from the null-flag byte. For a field at offset 20 the flag is byte 20, the
// reference bytes 21 to 24 and the signature bytes 25 to 28.
constexpr std::size_t kReferenceOffset = 1;
constexpr std::size_t kSignatureOffset = 5;
// Handles: -(1 + slot + slots x generation), generations below 2^23 so that every handle fits in 32 bits.
constexpr std::uint32_t kGenerations = 1u << 23;

// Read as signed, because the sign tells what the reference is: above zero the first block of a
// chain in the file, zero no value, below zero the handle of an open value.
std::int32_t ReferenceAt(std::span<const std::uint8_t> record, std::size_t offset) {
  return GetLE<std::int32_t>(record, offset + kReferenceOffset);
}

// Writes a reference with its null flag: a block number or a handle of a value with contents is not null.
void PutReference(std::span<std::uint8_t> record, std::size_t offset, std::int32_t reference, bool hasContents) {
  PutLE<std::int32_t>(record, offset + kReferenceOffset, reference);
  // An open value without contents counts as null although its reference is not zero. The
  // signature bytes are left as they are.
  record[offset] = (reference > 0 || (reference < 0 && hasContents)) ? 1 : 0;
}

} // namespace

struct TDataCursor::TBlobField {
  // Also false for a computed field of the cursor's list, whatever its type.
  bool IsBlob = false;
  std::uint16_t Physical = 0; // the table's field number
  std::size_t Offset = 0;     // of the null-flag byte
};

// Brings two numberings together. With physical set, field is the table's number; otherwise it is
// a place in the cursor's field list, so a cursor field 2 with source field 7 gives Physical 7. A
// source number of 0 means the field's own number is used.
TDataCursor::TBlobField TDataCursor::ResolveBlobField(std::uint16_t field, bool physical) const {
  TBlobField result;
  if (physical) {
    const TFieldDefinition definition = GetPhysicalFieldDefinition(field);
    result.IsBlob = definition.FieldType == kFieldTypeBlob;
    result.Physical = field;
    result.Offset = definition.Offset;
  } else {
    const TFieldDefinition& definition = GetFieldDefinition(field);
    result.IsBlob = definition.FieldType == kFieldTypeBlob && !definition.Computed;
    result.Physical = definition.SourceFieldNumber != 0 ? definition.SourceFieldNumber : field;
    result.Offset = definition.Offset;
  }
  return result;
}

// The leading 1 keeps slot 0 of generation 0 from giving 0, which would mean no value. With 100
// slots, slot 3 in generation 2 would give -(1 + 3 + 200) = -204. The slot's present generation is
// used, so OpenBlob has to advance it before calling this.
std::int32_t TDataCursor::HandleOf(std::size_t slot) const {
  const std::int64_t code = 1 + static_cast<std::int64_t>(slot) +
                            static_cast<std::int64_t>(kMaxOpenBlobs) * openBlobs_[slot].Generation;
  return static_cast<std::int32_t>(-code);
}

// Decodes the handle in the record; kMaxOpenBlobs as the result means no open value. A record too
// short for the field raises.
std::size_t TDataCursor::OpenBlobSlot(const TBlobField& field, std::span<const std::uint8_t> record) const {
  if (field.Offset + kBlobValueSize > record.size()) Raise(NOVRIX_OUTOFRANGE);
  const std::int32_t reference = ReferenceAt(record, field.Offset);
  if (reference >= 0) return kMaxOpenBlobs;
  // Undoes HandleOf: with 100 slots, -204 gives 203, hence slot 3 and generation 2. The negation
  // is done in 64 bits because the lowest 32-bit value has no positive counterpart. The remainder
  // always lies within the table, so any negative reference can be looked up.
  const std::int64_t code = -static_cast<std::int64_t>(reference) - 1;
  const auto slot = static_cast<std::size_t>(code % static_cast<std::int64_t>(kMaxOpenBlobs));
  const auto generation = static_cast<std::uint64_t>(code / static_cast<std::int64_t>(kMaxOpenBlobs));
  const TOpenBlob& open = openBlobs_[slot];
  // A handle left in an old record copy fails here once its slot is empty or taken by a later
  // value, and a handle moved to another field fails on the field number.
  if (!open.Buffer || open.Generation != generation || open.Buffer->FieldNumber != field.Physical) {
    return kMaxOpenBlobs;
  }
  return slot;
}

void TDataCursor::CheckBlobReferences(std::span<const std::uint8_t> record,
                                      std::span<const std::uint8_t> stored) const {
  for (std::uint16_t n = 1; n <= GetPhysicalFieldCount(); ++n) {
    const TBlobField blob = ResolveBlobField(n, true);
    if (!blob.IsBlob) continue;
    const std::int32_t reference = ReferenceAt(record, blob.Offset);
    if (reference < 0) {
      if (OpenBlobSlot(blob, record) >= kMaxOpenBlobs) Raise(NOVRIX_INVALIDBLOBHANDLE);
      continue;
    }
    if (reference == 0) continue;
    const auto value = record.subspan(blob.Offset + kReferenceOffset, kBlobValueSize - kReferenceOffset);
    // A block number is accepted only if reference and signature, 8 bytes together, are the same
    // as in the stored record. With an empty stored span there is nothing to match, so any block
    // number raises. The null flag isn't compared.
    const bool kept = blob.Offset + kBlobValueSize <= stored.size() &&
                      std::ranges::equal(value, stored.subspan(blob.Offset + kReferenceOffset, value.size()));
    if (!kept) Raise(NOVRIX_INVALIDBLOBOFFSET);
  }
}

// The slot keeps ownership; the pointer is good only until CloseOpenBlob runs for it.
TBlobBuffer* TDataCursor::FindOpenBlob(const TBlobField& field, std::span<const std::uint8_t> record) const {
  const std::size_t slot = OpenBlobSlot(field, record);
  return slot < kMaxOpenBlobs ? openBlobs_[slot].Buffer.get() : nullptr;
}

// The block count is held down both by the highest block number and by what fits in the file after
// its header; each block gives up its own header. The result is capped at the 32-bit maximum
// because sizes are passed as int32 here.
std::int64_t TDataCursor::MaxBlobSize() const {
  const std::int64_t block = OpenTable().BlobFile().GetBlockSize();
  const std::int64_t blocks =
      std::min<std::int64_t>(kMaxBlockNumber, (kMaxBlobFileSize - static_cast<std::int64_t>(kBlobHeaderSize)) / block);
  return std::min<std::int64_t>(std::numeric_limits<std::int32_t>::max(),
                                blocks * (block - static_cast<std::int64_t>(kBlockHeaderSize)));
}

// A length equal to the limit is still accepted. The cast needs a length that isn't negative,
// which the callers check first.
bool TDataCursor::BeyondBlobMemory(std::int64_t length) const {
  return static_cast<std::uint64_t>(length) > Directory().Session().MaxBlobMemorySize;
}

// Tells apart three ways of working: without remote_ values are read from the table's own BLOB
// file; with it, either the server holds them and whole calls are passed on, or this side holds
// buffers and keeps the server's copies in step.
bool TDataCursor::ServerKeepsBlobs() const { return remote_ && !remote_->ClientSideBlobs(); }

// Drops the buffer with any changes not yet written and doesn't touch the record, whose handle
// becomes stale. It also removes the slot from openBlobOrder_, so it must not be called inside a
// range loop over that list.
void TDataCursor::CloseOpenBlob(std::size_t slot) {
  openBlobs_[slot].Buffer.reset();
  std::erase(openBlobOrder_, static_cast<std::uint8_t>(slot));
}

// --- Opening and closing ---

std::uint16_t TDataCursor::OpenBlob(std::uint16_t field, std::span<std::uint8_t> record, std::uint8_t openMode,
                                    bool physical, bool freeAtPost, std::int32_t& size) {
  size = 0;
  if (ServerKeepsBlobs()) return remote_->OpenBlob(field, record, openMode, physical, freeAtPost, size);
  TDataTable& table = OpenTable();
  // Declared outside the if, so that the scope lasts until the method returns and covers the
  // reading of the value below.
  std::optional<TReadScope> scope;
  if (!remote_) scope.emplace(*this);
  const TBlobField blob = ResolveBlobField(field, physical);
  if (!blob.IsBlob) return NOVRIX_NOTABLOB;
  // A value this record already has open is shared: no second buffer is made, and the open mode of
  // the first opening stays.
  if (const std::size_t slot = OpenBlobSlot(blob, record); slot < kMaxOpenBlobs) {
    TOpenBlob& opened = openBlobs_[slot];
    TBlobBuffer* open = opened.Buffer.get();
    if (openMode == kReadWrite && open->FreeAtPost != freeAtPost) {
      if (remote_ && !freeAtPost && opened.ServerFreesAtPost) {
        // Kept past the post here: the server's copy, which its post would free, is kept as well.
        const std::uint16_t status = remote_->KeepServerBlob(field, WithServerBlobHandles(record), physical);
        if (status != 0) return status;
        opened.ServerFreesAtPost = false;
      }
      open->FreeAtPost = freeAtPost;
      // Switching to free-at-post adds a use, while switching away from it leaves the count as it
      // was.
      if (freeAtPost) open->IncUseCount();
    } else {
      open->IncUseCount();
    }
    size = open->GetSize();
    return 0;
  }
  const std::int32_t reference = ReferenceAt(record, blob.Offset);
  // The lookup above found no open value, so a negative reference here is a stale or foreign
  // handle and names no block to read.
  if (reference < 0) return NOVRIX_INVALIDBLOBOFFSET;
  if (openBlobOrder_.size() >= kMaxOpenBlobs) return NOVRIX_OPENBLOBLIMIT;

  // Held locally until loading has succeeded, so a failure below takes no slot.
  auto buffer = std::make_unique<TBlobBuffer>(*this, table.BlobFile());
  buffer->FieldNumber = blob.Physical;
  buffer->FirstBlock = static_cast<std::uint32_t>(reference);
  buffer->OpenMode = openMode;
  buffer->FreeAtPost = freeAtPost;
  buffer->BlobSignature = GetLE<std::uint32_t>(record, blob.Offset + kSignatureOffset);
  buffer->RecordNumber = GetRecordNo(record);
  if (remote_) {
    const std::uint16_t status = remote_->OpenClientBlob(field, record, blob.Offset, openMode, physical, freeAtPost,
                                                         *buffer);
    if (status != 0) return status;
  } else {
    buffer->Read();
    // If the field is among the key fields of the index at kTextSlot, SaveBuffer runs right after
    // Read, while the buffer still holds the value as loaded.
    const TIndexDefinition text = GetIndexDefinition(kTextSlot);
    const auto textFields = std::span(text.KeyFields).first(std::min<std::size_t>(text.KeyFieldCount, kMaxKeyFields));
    if (std::find(textFields.begin(), textFields.end(), blob.Physical) != textFields.end()) buffer->SaveBuffer();
  }
  buffer->UseCount = 1;

  // A free slot is sure to exist: each occupied slot stands once in openBlobOrder_, and its size
  // was checked above.
  const auto slot = static_cast<std::size_t>(
      std::find_if(openBlobs_.begin(), openBlobs_.end(), [](const TOpenBlob& open) { return !open.Buffer; }) -
      openBlobs_.begin());
  TOpenBlob& open = openBlobs_[slot];
  // A new generation for each opening makes handles of the slot's earlier value invalid. It has to
  // be set before HandleOf builds the handle below.
  open.Generation = (open.Generation + 1) % kGenerations;
  open.Buffer = std::move(buffer);
  open.ServerFreesAtPost = freeAtPost;
  openBlobOrder_.push_back(static_cast<std::uint8_t>(slot));
  size = open.Buffer->GetSize();
  // From here the record holds the handle instead of the block number, which lives on in the
  // buffer's FirstBlock.
  PutReference(record, blob.Offset, HandleOf(slot), size > 0);
  return 0;
}

std::uint16_t TDataCursor::FreeBlob(std::uint16_t field, std::span<std::uint8_t> record, bool physical) {
  if (ServerKeepsBlobs()) return remote_->FreeBlob(field, record, physical);
  const TBlobField blob = ResolveBlobField(field, physical);
  if (!blob.IsBlob) return NOVRIX_NOTABLOB;
  const std::size_t slot = OpenBlobSlot(blob, record);
  if (slot >= kMaxOpenBlobs) return NOVRIX_INVALIDBLOBHANDLE;
  TBlobBuffer& buffer = *openBlobs_[slot].Buffer;
  // Each opening needs its own FreeBlob; only the last use closes the value. Closing doesn't
  // write, so changes not flushed by then are lost.
  buffer.DecUseCount();
  if (buffer.UseCount > 0) {
    PutReference(record, blob.Offset, HandleOf(slot), buffer.GetSize() > 0);
    return 0;
  }
  if (remote_) {
    // The server frees its copy first; a failure leaves the value open on both sides.
    const std::uint16_t status = remote_->FreeClientBlob(field, WithServerBlobHandles(record), physical);
    if (status != 0) {
      buffer.IncUseCount();
      return status;
    }
  }
  // Copied out first, because CloseOpenBlob destroys the buffer that the reference points to.
  const auto firstBlock = static_cast<std::int32_t>(buffer.FirstBlock);
  CloseOpenBlob(slot);
  PutReference(record, blob.Offset, firstBlock, false);
  return 0;
}

bool TDataCursor::ValidBlobHandle(std::uint16_t field, std::span<const std::uint8_t> record, bool physical) const {
  const TBlobField blob = ResolveBlobField(field, physical);
  return blob.IsBlob && FindOpenBlob(blob, record) != nullptr;
}

// --- Reading and writing ---

std::uint16_t TDataCursor::GetBlobSize(std::uint16_t field, std::span<const std::uint8_t> record, bool physical,
                                       std::int32_t& size) {
  // Failures found on this side leave the size at 0. The size reported is that of the buffer, so
  // it includes writes that haven't reached the file.
  size = 0;
  if (ServerKeepsBlobs()) return remote_->GetBlobSize(field, record, physical, size);
  const TBlobField blob = ResolveBlobField(field, physical);
  if (!blob.IsBlob) return NOVRIX_NOTABLOB;
  const TBlobBuffer* buffer = FindOpenBlob(blob, record);
  if (buffer == nullptr) return NOVRIX_INVALIDBLOBHANDLE;
  size = buffer->GetSize();
  return 0;
}

std::uint16_t TDataCursor::GetBlob(std::uint16_t field, std::span<const std::uint8_t> record, std::int64_t offset,
                                   std::int64_t count, std::span<std::uint8_t> destination, std::int32_t& read,
                                   bool physical) {
  read = 0;
  if (ServerKeepsBlobs()) return remote_->GetBlob(field, record, offset, count, destination, read, physical);
  const TBlobField blob = ResolveBlobField(field, physical);
  if (!blob.IsBlob) return NOVRIX_NOTABLOB;
  TBlobBuffer* buffer = FindOpenBlob(blob, record);
  if (buffer == nullptr) return NOVRIX_INVALIDBLOBHANDLE;
  if (offset < 0) return NOVRIX_INVALIDBLOBOFFSET;
  if (count < 0 || count > static_cast<std::int64_t>(destination.size())) return NOVRIX_INVALIDBLOBLEN;
  const std::int64_t size = buffer->GetSize();
  std::uint16_t status = 0;
  std::int64_t copied = count;
  // Reading past the end delivers what there is along with the status. With a size of 10, offset 6
  // and count 8 copy 4 bytes and return NOVRIX_ENDOFBLOB; offset 12 copies none. Offset 6 and
  // count 4 end exactly at the size and return 0, so callers have to go by read.
  if (offset + count > size) {
    copied = offset < size ? size - offset : 0;
    status = NOVRIX_ENDOFBLOB;
  }
  // Zero bytes are skipped because an empty span may have a null data pointer, which memcpy
  // doesn't allow.
  if (copied > 0) {
    std::memcpy(destination.data(), buffer->GetBuffer().data() + offset, static_cast<std::size_t>(copied));
  }
  read = static_cast<std::int32_t>(copied);
  return status;
}

std::uint16_t TDataCursor::PutBlob(std::uint16_t field, std::span<std::uint8_t> record, std::int64_t offset,
                                   std::int64_t count, std::span<const std::uint8_t> source, bool physical) {
  if (ServerKeepsBlobs()) return remote_->PutBlob(field, record, offset, count, source, physical);
  const TBlobField blob = ResolveBlobField(field, physical);
  if (!blob.IsBlob) return NOVRIX_NOTABLOB;
  const std::size_t slot = OpenBlobSlot(blob, record);
  if (slot >= kMaxOpenBlobs) return NOVRIX_INVALIDBLOBHANDLE;
  if (offset < 0) return NOVRIX_INVALIDBLOBOFFSET;
  if (count < 0 || count > static_cast<std::int64_t>(source.size()) || offset + count > MaxBlobSize()) {
    return NOVRIX_INVALIDBLOBLEN;
  }
  TBlobBuffer& buffer = *openBlobs_[slot].Buffer;
  // Only growth is held to the memory limit, so a larger value already open can still be
  // overwritten in place. Resizing has to come before the copy: a size of 10 with offset 12 and
  // count 3 needs 15 bytes.
  if (offset + count > buffer.GetSize()) {
    if (BeyondBlobMemory(offset + count)) return NOVRIX_OSENOMEM;
    buffer.SetSize(static_cast<std::int32_t>(offset + count));
  }
  if (count > 0) {
    std::memcpy(buffer.GetBuffer().data() + offset, source.data(), static_cast<std::size_t>(count));
    buffer.Modified = true;
  }
  PutReference(record, blob.Offset, HandleOf(slot), buffer.GetSize() > 0);
  return 0;
}

std::uint16_t TDataCursor::TruncateBlob(std::uint16_t field, std::span<std::uint8_t> record, std::int64_t length,
                                        bool physical) {
  if (ServerKeepsBlobs()) return remote_->TruncateBlob(field, record, length, physical);
  const TBlobField blob = ResolveBlobField(field, physical);
  if (!blob.IsBlob) return NOVRIX_NOTABLOB;
  const std::size_t slot = OpenBlobSlot(blob, record);
  if (slot >= kMaxOpenBlobs) return NOVRIX_INVALIDBLOBHANDLE;
  if (length < 0 || length > MaxBlobSize()) return NOVRIX_INVALIDBLOBLEN;
  TBlobBuffer& buffer = *openBlobs_[slot].Buffer;
  // A length above the present size is accepted and makes the value grow, so the same memory limit
  // applies as in PutBlob. Length 0 empties the value, whose chain FlushBlobBuffers then removes.
  if (length > buffer.GetSize() && BeyondBlobMemory(length)) return NOVRIX_OSENOMEM;
  buffer.SetSize(static_cast<std::int32_t>(length));
  PutReference(record, blob.Offset, HandleOf(slot), buffer.GetSize() > 0);
  return 0;
}

// --- What a record change does with the open values ---

void TDataCursor::DeleteAllBlobs(std::span<std::uint8_t> record) {
  // Frees no chains itself: the values stay open and empty, with their handles in the record,
  // until the flush. A failure raises part way and leaves the fields before it emptied.
  for (std::uint16_t n = 1; n <= GetPhysicalFieldCount(); ++n) {
    if (GetPhysicalFieldDefinition(n).FieldType != kFieldTypeBlob) continue;
    std::int32_t size = 0;
    std::uint16_t status = OpenBlob(n, record, kReadWrite, true, true, size);
    if (status == 0) status = TruncateBlob(n, record, 0, true);
    if (status != 0) Raise(status);
  }
}

// All changed values must carry the record number of the first changed one. Both callers run this
// before their first step, so a mismatch raises with nothing signed or written.
void TDataCursor::CheckModifiedBlobsOfOneRecord() const {
  const TBlobBuffer* first = nullptr;
  for (const std::uint8_t slot : openBlobOrder_) {
    const TBlobBuffer& buffer = *openBlobs_[slot].Buffer;
    if (!buffer.Modified) continue;
    if (first == nullptr) first = &buffer;
    if (buffer.RecordNumber != first->RecordNumber) Raise(NOVRIX_MEMOCORRUPT);
  }
}

void TDataCursor::UpdateBlobSignatures(std::span<std::uint8_t> record, bool /*deleting*/) {
  CheckModifiedBlobsOfOneRecord();
  for (const std::uint8_t slot : openBlobOrder_) {
    TBlobBuffer& buffer = *openBlobs_[slot].Buffer;
    // An emptied value keeps the signature its chain carries: the flush frees that chain, checking it.
    if (!buffer.Modified || buffer.GetSize() < 1) continue;
    const TBlobField blob = ResolveBlobField(buffer.FieldNumber, true);
    // Only the values this record holds: another record's open value keeps its signature.
    if (OpenBlobSlot(blob, record) != slot) continue;
    // Buffer and record get the same number, since a later OpenBlob takes the signature from the
    // record.
    buffer.BlobSignature = GetNextFreeBlobSignature();
    PutBlobSignature(buffer.FieldNumber, record, true, buffer.BlobSignature);
  }
}

bool TDataCursor::FlushBlobBuffers(TRequestSink* request) {
  CheckModifiedBlobsOfOneRecord();
  const auto modified = [this](std::uint8_t slot) { return openBlobs_[slot].Buffer->Modified; };
  if (request != nullptr) {
    // The count goes ahead of the values and uses the same test as the loop, so that it matches
    // the number of values packed.
    request->PackValue<std::uint32_t>(
        static_cast<std::uint32_t>(std::count_if(openBlobOrder_.begin(), openBlobOrder_.end(), modified)));
  }
  bool wrote = false;
  for (const std::uint8_t slot : openBlobOrder_) {
    if (!modified(slot)) continue;
    TBlobBuffer& buffer = *openBlobs_[slot].Buffer;
    // Values packed into a request stay marked as modified; BlobsPosted clears them. Until it has
    // run, another flush would pack them again.
    if (request != nullptr) {
      if (buffer.GetSize() < 1) {
        buffer.Remove(*request);
      } else {
        buffer.Write(*request);
      }
    } else if (buffer.GetSize() < 1) {
      buffer.Remove();
      buffer.Modified = false;
    } else {
      buffer.Write();
    }
    wrote = true;
  }
  return wrote;
}

void TDataCursor::BlobsPosted() {
  for (const std::uint8_t slot : openBlobOrder_) openBlobs_[slot].Buffer->Modified = false;
}

// Lists values that OpenBlob switched to free-at-post on this side without telling the server.
// Opened with freeAtPost false and reopened for read-write with true, a value has FreeAtPost set
// while ServerFreesAtPost is still false.
std::vector<std::pair<std::uint16_t, std::uint32_t>> TDataCursor::BlobsLeftOpenOnServer() const {
  std::vector<std::pair<std::uint16_t, std::uint32_t>> values;
  for (const std::uint8_t slot : openBlobOrder_) {
    const TOpenBlob& open = openBlobs_[slot];
    if (open.Buffer->FreeAtPost && !open.ServerFreesAtPost) {
      values.emplace_back(open.Buffer->FieldNumber, open.Buffer->ServerHandle);
    }
  }
  return values;
}

std::vector<std::uint8_t> TDataCursor::WithServerBlobHandles(std::span<const std::uint8_t> record) const {
  std::vector<std::uint8_t> copy(record.begin(), record.end());
  for (const std::uint8_t slot : openBlobOrder_) {
    const TBlobBuffer& buffer = *openBlobs_[slot].Buffer;
    const TBlobField blob = ResolveBlobField(buffer.FieldNumber, true);
    // Looked up in record and not in copy, whose references are being replaced: a server handle
    // decoded against this side's slots would mean nothing. A ServerHandle of 5 goes into the copy
    // as -5.
    if (OpenBlobSlot(blob, record) != slot) continue;
    PutLE<std::int32_t>(copy, blob.Offset + kReferenceOffset,
                        static_cast<std::int32_t>(-static_cast<std::int64_t>(buffer.ServerHandle)));
  }
  return copy;
}

void TDataCursor::UpdateBlobBlocks(std::span<std::uint8_t> record, bool /*physical*/) {
  // Fields are found by the table's numbers: a cursor's field list keeps the table's offsets.
  for (const std::uint8_t slot : openBlobOrder_) {
    const TBlobBuffer& buffer = *openBlobs_[slot].Buffer;
    const TBlobField blob = ResolveBlobField(buffer.FieldNumber, true);
    if (OpenBlobSlot(blob, record) != slot) continue;
    // FirstBlock is taken as it stands now, so this belongs after the chains are written. The
    // value stays open, but this record no longer leads to it.
    PutReference(record, blob.Offset, static_cast<std::int32_t>(buffer.FirstBlock), false);
  }
}

void TDataCursor::FreeAllBlobs(bool all, bool alreadyDoneOnServer) {
  // A server that keeps the values is told in any case, as nothing is held here; otherwise only if
  // it hasn't freed its copies already.
  if (remote_ && (ServerKeepsBlobs() || !alreadyDoneOnServer)) remote_->FreeAllBlobs(all);
  if (ServerKeepsBlobs()) return;
  // Runs backwards because closing erases the entry: going forwards, the next one would move into
  // its place and be skipped. Use counts are ignored.
  for (std::size_t i = openBlobOrder_.size(); i-- > 0;) {
    const std::uint8_t slot = openBlobOrder_[i];
    if (all || openBlobs_[slot].Buffer->FreeAtPost) CloseOpenBlob(slot);
  }
}

void TDataCursor::CancelAllBlobs(std::span<std::uint8_t> record) {
  for (std::uint16_t n = 1; n <= fieldCount_; ++n) {
    const TBlobField blob = ResolveBlobField(n, false);
    if (!blob.IsBlob) continue;
    const std::size_t slot = OpenBlobSlot(blob, record);
    if (slot >= kMaxOpenBlobs) continue;
    // Every use goes: the record's changes are dropped, whoever opened them.
    openBlobs_[slot].Buffer->UseCount = 1;
    if (const std::uint16_t status = FreeBlob(n, record, false); status != 0) Raise(status);
  }
}

// Doesn't look at the field type, so the definition passed in must be that of a BLOB field, with
// Position as the table's number.
TDataCursor::TBlobField TDataCursor::BlobFieldAt(const TFieldDefinition& field) {
  TBlobField blob;
  blob.IsBlob = true;
  blob.Physical = field.Position;
  blob.Offset = field.Offset;
  return blob;
}

TBlobBuffer* TDataCursor::ModifiedBlob(const TFieldDefinition& field, std::span<const std::uint8_t> record) const {
  const std::size_t slot = OpenBlobSlot(BlobFieldAt(field), record);
  if (slot >= kMaxOpenBlobs) return nullptr;
  TBlobBuffer* buffer = openBlobs_[slot].Buffer.get();
  return buffer->Modified ? buffer : nullptr;
}

std::uint32_t TDataCursor::GivenUpChain(const TFieldDefinition& field, std::span<const std::uint8_t> record,
                                        std::span<const std::uint8_t> stored) const {
  const TBlobField blob = BlobFieldAt(field);
  if (blob.Offset + kBlobValueSize > stored.size()) Raise(NOVRIX_OUTOFRANGE);
  const std::int32_t chain = ReferenceAt(stored, blob.Offset);
  if (chain <= 0) return 0;
  const std::size_t slot = OpenBlobSlot(blob, record);
  // Compares in 64 bits, as one side is unsigned. With stored chain 40, a record holding 40, or a
  // handle whose buffer starts at 40, gives 0; a record holding 0 gives 40, the chain it no longer
  // refers to.
  const std::int64_t held =
      slot < kMaxOpenBlobs ? std::int64_t{openBlobs_[slot].Buffer->FirstBlock} : ReferenceAt(record, blob.Offset);
  return held == chain ? 0 : static_cast<std::uint32_t>(chain);
}

void TDataCursor::FreeStoredChain(const TFieldDefinition& field, std::span<std::uint8_t> stored) {
  const TBlobField blob = BlobFieldAt(field);
  if (blob.Offset + kBlobValueSize > stored.size()) Raise(NOVRIX_OUTOFRANGE);
  const std::int32_t chain = ReferenceAt(stored, blob.Offset);
  if (chain > 0) {
    // A temporary buffer that takes no slot and doesn't read the contents; the first block and the
    // stored signature are all that is set for Remove.
    TBlobBuffer buffer(*this, OpenTable().BlobFile());
    buffer.FirstBlock = static_cast<std::uint32_t>(chain);
    buffer.BlobSignature = GetBlobSignature(blob.Physical, stored, true);
    buffer.Remove();
  }
  // As every record that holds no value: no block, null.
  PutReference(stored, blob.Offset, 0, false);
}

void TDataCursor::CopyRecordBlobs(std::span<std::uint8_t> source, std::span<std::uint8_t> copy) {
  auto check = [this](std::uint16_t status) {
    if (status != 0) Raise(status);
  };
  for (std::uint16_t n = 1; n <= fieldCount_; ++n) {
    const TBlobField blob = ResolveBlobField(n, false);
    if (!blob.IsBlob) continue;
    if (blob.Offset + kBlobValueSize > source.size() || blob.Offset + kBlobValueSize > copy.size()) {
      Raise(NOVRIX_OUTOFRANGE);
    }
    // The copy starts empty, so that it never shares the source's chain or handle.
    PutReference(copy, blob.Offset, 0, false);
    // Goes by the null flag, so an open value without contents is skipped too, and the copy stays
    // null.
    if (source[blob.Offset] == 0) continue;
    std::int32_t size = 0;
    // Adds one use, which FreeBlob below gives back. Going through the buffer means that changes
    // not yet written are copied as well.
    check(OpenBlob(n, source, 0, false, false, size));
    std::vector<std::uint8_t> contents(static_cast<std::size_t>(size));
    std::int32_t read = 0;
    // The status is held back until the source has been freed, so that a failed read doesn't leave
    // it with an extra use.
    const std::uint16_t status = GetBlob(n, source, 0, size, contents, read, false);
    check(FreeBlob(n, source, false));
    check(status);
    // The copy's value stays open after the return, with its handle in the copy, and gets a chain
    // of its own when it is flushed.
    check(OpenBlob(n, copy, kReadWrite, false, true, size));
    check(PutBlob(n, copy, 0, read, contents, false));
  }
}

} // namespace novrix
