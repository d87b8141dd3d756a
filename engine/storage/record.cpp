// Implements the record layout of docs/data-file-format.md.
#include "engine/storage/record.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "engine/storage/data_file.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/slot_pool.h"
#include "engine/support/scrambler.h"

namespace novrix {

namespace {

constexpr std::int32_t kRecordGranularity = 64;
constexpr std::uint16_t kRecordPrefix = 9;
// Packed bytes: segments of a 4-byte head (the count of bytes as they are, then the count of zero bytes behind them,
// 16 bits each) and those bytes. Shorter runs of zeros stay among the bytes as they are.
constexpr std::size_t kSegmentHead = 4;
// Each further segment costs a 4-byte head, so leaving out a run of 8 zeros still saves at least 4
// bytes.
constexpr std::size_t kShortestZeroRun = 8;
constexpr std::uint16_t kSmallestPackedRecord = 128;
constexpr std::int32_t kPackedGranularity = 16;

// The first byte from `at` on that is not zero, or `end`: 64 bytes a step over a long run of zeros, then a word's
// first byte set.
const std::uint8_t* SkipZeros(const std::uint8_t* at, const std::uint8_t* const end) {
  const auto word = [](const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  for (; end - at >= 64; at += 64) {
    // The OR tells only that one of the 64 bytes is set, not which; `at` stays at their start and
    // the word loop below finds the place.
    if ((word(at) | word(at + 8) | word(at + 16) | word(at + 24) | word(at + 32) | word(at + 40) | word(at + 48) |
         word(at + 56)) != 0) {
      break;
    }
  }
  for (; end - at >= 8; at += 8) {
    if (const std::uint64_t w = word(at); w != 0) {
      // The byte at the lowest address is the word's low end on a little-endian machine and its
      // high end otherwise. For bytes 0, 0, 5 and more, the little-endian count is 16, and 16 / 8
      // gives byte 2.
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(w) : std::countl_zero(w);
      return at + bit / 8;
    }
  }
  while (at < end && *at == 0) ++at;
  return at;
}

// Calls `segment(bytes, zeros)` for each segment of `source` packed: `bytes` as they are, then `zeros` zero bytes.
template <class F>
void ForEachSegment(std::span<const std::uint8_t> source, F&& segment) {
  const std::uint8_t* const begin = source.data();
  const std::uint8_t* const end = begin + source.size();
  const std::uint8_t* literal = begin;
  const std::uint8_t* at = begin;
  // Three set bytes, 10 zeros, 2 set bytes and 3 zeros give the segments (3, 10) and (2, 3): 13
  // packed bytes for 18. An empty source gives no segment.
  while (at < end) {
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
    if (zero == nullptr) break;
    const std::uint8_t* past = SkipZeros(zero, end);
    // A shorter run inside the source leaves `literal` where it was, so its zeros go out with the
    // next segment's bytes. At the end a run of any length is counted, as no further head follows
    // it.
    if (static_cast<std::size_t>(past - zero) >= kShortestZeroRun || past == end) {
      segment(std::span(literal, zero), static_cast<std::size_t>(past - zero));
      literal = past;
    }
    at = past;
  }
  if (literal < end) segment(std::span(literal, end), std::size_t{0});
}

// The room an encoding of `size` bytes takes at most: segments are written while they fit half the size, and one
// segment more may pass it by its bytes.
constexpr std::size_t PackRoom(std::size_t size) { return size / 2 + kSegmentHead + size; }

// Decodes packed bytes into `target`, as many as it holds.
void Unpack(std::span<const std::uint8_t> packed, std::span<std::uint8_t> target) {
  std::size_t at = 0;
  for (std::size_t k = 0; k + kSegmentHead <= packed.size() && at < target.size();) {
    const std::size_t literal = GetLE<std::uint16_t>(packed, k);
    const std::size_t zeros = GetLE<std::uint16_t>(packed, k + 2);
    k += kSegmentHead;
    // Both counts are cut to the room left, so a short target takes a prefix: (3, 10) into 8 bytes
    // copies 3, zeroes 5 and ends the loop.
    const std::size_t copied = std::min(literal, target.size() - at);
    std::memcpy(target.data() + at, packed.data() + k, copied);
    at += copied;
    k += literal;
    const std::size_t zeroed = std::min(zeros, target.size() - at);
    std::memset(target.data() + at, 0, zeroed);
    at += zeroed;
  }
  // A form that ends early leaves zeros, never the target's old bytes: callers copy rows whole from it.
  std::memset(target.data() + at, 0, target.size() - at);
}

} // namespace

TRecord::TRecord(TDataFile& owner, bool bound) : owner_(&owner) {
  if (bound) {
    SetRecordSize(owner.GetRecordSize());
  } else {
    recordSize_ = owner.GetRecordSize();
  }
}

void TRecord::SetRecordSize(std::uint16_t size) {
  if (size == recordSize_ && buffer_) return;
  // An unbound record has its bytes in the packed form alone, so they are decoded, still at the
  // old size, before that form is dropped. The new size is set last for the same reason.
  Bind(nullptr, 0);
  DropPacked();
  ResizeBuffer(std::max(size, kRecordPrefix), kRecordGranularity, buffer_, capacity_);
  recordSize_ = size;
}

void TRecord::SetSortKeySize(std::uint16_t size) {
  // The key room only grows: a smaller size is ignored, and GetSortKeySize goes on giving the
  // largest size asked for.
  if (size <= sortKeySize_) return;
  ResizeBuffer(size, kRecordGranularity, sortKey_, sortKeyCapacity_);
  sortKeySize_ = size;
}

void TRecord::Initialize(bool withID) {
  DropPacked();
  // Clears the whole capacity, not just R bytes, so the 9-byte prefix is zeroed even where R is
  // smaller. The record must be bound.
  std::memset(buffer_.get(), 0, static_cast<std::size_t>(capacity_));
  std::span<std::uint8_t> bytes(buffer_.get(), kRecordPrefix);
  if (withID) PutLE<std::uint32_t>(bytes, 5, owner_->GetNextFreeRecordID());
  PutLE<std::uint32_t>(bytes, 1, recordNumber_);
  modified_ = false;
}

void TRecord::Read(std::span<const std::uint8_t> source) {
  DropPacked();
  // A source shorter than R leaves the bytes behind it as they were.
  std::size_t count = std::min<std::size_t>(source.size(), recordSize_);
  std::memcpy(buffer_.get(), source.data(), count);
  if (owner_->GetEncrypted()) DecryptBuffer(buffer_.get(), static_cast<std::int32_t>(count), kRecordSeedLow, kRecordSeedHigh);
  // The status byte means something only once unscrambled, so this test follows the decryption. A
  // deleted record keeps bytes 1-4, which are its chain link.
  if (buffer_[0] == 0) PutLE<std::uint32_t>(std::span<std::uint8_t>(buffer_.get(), kRecordPrefix), 1, recordNumber_);
  modified_ = false;
}

void TRecord::ReadAs(TDataFile& owner, std::uint32_t number, std::span<const std::uint8_t> source) {
  // Owner and number are set first because Read asks the owner about encryption and may write the
  // number into the bytes.
  owner_ = &owner;
  recordNumber_ = number;
  Read(source);
}

void TRecord::Write(std::span<std::uint8_t> destination) {
  std::size_t count = std::min<std::size_t>(destination.size(), recordSize_);
  std::memcpy(destination.data(), buffer_.get(), count);
  if (owner_->GetEncrypted()) {
    // Scrambles the destination in place; the record's own buffer stays readable.
    EncryptBuffer(destination.data(), static_cast<std::int32_t>(count), kRecordSeedLow, kRecordSeedHigh);
  }
  // Cleared before the bytes have reached the file, so a caller whose write then fails must mark
  // the record again, as FlushRecordBuffers does.
  modified_ = false;
}

void TRecord::SetIsDeleted(bool deleted) {
  // Only the status changes here. Bytes 1-4 of a newly deleted record still hold its number until
  // SetNextFreeRecord puts the link there.
  buffer_[0] = deleted ? 1 : 0;
  MarkModified();
}

std::uint32_t TRecord::GetNextFreeRecord() const {
  return GetIsDeleted() ? GetLE<std::uint32_t>(std::span<const std::uint8_t>(buffer_.get(), kRecordPrefix), 1) : 0;
}

void TRecord::SetNextFreeRecord(std::uint32_t next) {
  PutLE<std::uint32_t>(std::span<std::uint8_t>(buffer_.get(), kRecordPrefix), 1, next);
  MarkModified();
}

std::uint32_t TRecord::GetRecordID() const {
  return GetLE<std::uint32_t>(std::span<const std::uint8_t>(buffer_.get(), kRecordPrefix), 5);
}

void TRecord::SetRecordID(std::uint32_t id) {
  PutLE<std::uint32_t>(std::span<std::uint8_t>(buffer_.get(), kRecordPrefix), 5, id);
  MarkModified();
}

void TRecord::SetRecordNumber(std::uint32_t number) {
  if (number == recordNumber_) return;
  recordNumber_ = number;
  // The packed bytes include the old number. For an unbound record they are all it has, so it must
  // be bound first if its bytes are to survive.
  DropPacked();
  if (buffer_ && buffer_[0] == 0) PutLE<std::uint32_t>(std::span<std::uint8_t>(buffer_.get(), kRecordPrefix), 1, number);
  // The flush finds modified records by their noted numbers, and MarkModified would not report a
  // record already marked, so the new number is noted here.
  if (modified_) owner_->NoteModifiedRecord(number);
}

void TRecord::Copy(const TRecord& other) {
  DropPacked();
  owner_ = other.owner_;
  recordNumber_ = other.recordNumber_;
  other.CopyTo({buffer_.get(), recordSize_});
  // Cleared first, so that MarkModified does not return early and tells the new owner, under the
  // new number.
  modified_ = false;
  if (other.modified_) MarkModified();
}

void TRecord::MarkModified() {
  DropPacked();
  if (modified_) return;
  modified_ = true;
  owner_->NoteModifiedRecord(recordNumber_);
}

void TRecord::CopyRecordBuffer(std::span<const std::uint8_t> bytes) {
  // Both sizes must pass the prefix, or the unsigned subtraction below would wrap. With R = 100
  // and 60 bytes given, 51 are copied and bytes 60-99 stay.
  if (recordSize_ > kRecordPrefix && bytes.size() > kRecordPrefix) {
    std::size_t count = std::min<std::size_t>(recordSize_, bytes.size()) - kRecordPrefix;
    std::memcpy(buffer_.get() + kRecordPrefix, bytes.data() + kRecordPrefix, count);
  }
  MarkModified();
}

void TRecord::CopyTo(std::span<std::uint8_t> target) const {
  const std::size_t count = std::min<std::size_t>(target.size(), recordSize_);
  if (buffer_) {
    std::memcpy(target.data(), buffer_.get(), count);
  } else {
    // Without a packed form either, this fills the target with zeros.
    Unpack({packedAt_, packedSize_}, target.first(count));
  }
}

bool TRecord::Pack(std::vector<std::uint8_t>& scratch) {
  // Dropped before the tests, so that a false result leaves no form of earlier bytes behind.
  DropPacked();
  if (modified_ || recordSize_ < kSmallestPackedRecord) return false;
  return PackBytes({buffer_.get(), recordSize_}, scratch, nullptr);
}

bool TRecord::ReadPacked(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& scratch,
                         TByteArena* room) {
  if (buffer_ || recordSize_ < kSmallestPackedRecord || source.size() < recordSize_) return false;
  std::span<const std::uint8_t> bytes = source.first(recordSize_);
  const bool encrypted = owner_->GetEncrypted();
  // The file's bytes are packed as they are unless Read would change them: unscrambled, or a record in use given
  // its own number.
  if (encrypted || (bytes[0] == 0 && GetLE<std::uint32_t>(bytes, 1) != recordNumber_)) {
    // Within this block `room` is an offset and hides the parameter. The encoding takes the start
    // of `scratch` and the copy lies behind it: for R = 1000 the copy starts at 1504 and `scratch`
    // holds 2504 bytes. PackBytes then finds enough room and does not resize, which could move the
    // copy it is reading.
    const std::size_t room = PackRoom(recordSize_);
    if (scratch.size() < room + recordSize_) scratch.resize(room + recordSize_);
    const std::span<std::uint8_t> copy(scratch.data() + room, recordSize_);
    std::memcpy(copy.data(), bytes.data(), recordSize_);
    if (encrypted) DecryptBuffer(copy.data(), static_cast<std::int32_t>(recordSize_), kRecordSeedLow, kRecordSeedHigh);
    if (copy[0] == 0) PutLE<std::uint32_t>(copy, 1, recordNumber_);
    bytes = copy;
  }
  DropPacked();
  modified_ = false;
  return PackBytes(bytes, scratch, room);
}

bool TRecord::PackBytes(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& scratch,
                        TByteArena* room) {
  const std::size_t limit = recordSize_ / 2;
  if (scratch.size() < PackRoom(recordSize_)) scratch.resize(PackRoom(recordSize_));
  const std::span<std::uint8_t> target(scratch);
  std::size_t size = 0;
  ForEachSegment(bytes, [&](std::span<const std::uint8_t> literal, std::size_t zeros) {
    // Once past the limit, the remaining segments are skipped. With R = 200 the limit is 100: two
    // segments of 40 bytes and 60 zeros take 88 and are kept, two of 60 bytes and 40 zeros reach
    // 128 and are refused.
    if (size > limit) return;
    // R is a 16-bit size, so neither count can overflow its field.
    PutLE<std::uint16_t>(target, size, static_cast<std::uint16_t>(literal.size()));
    PutLE<std::uint16_t>(target, size + 2, static_cast<std::uint16_t>(zeros));
    std::memcpy(target.data() + size + kSegmentHead, literal.data(), literal.size());
    size += kSegmentHead + literal.size();
  });
  if (size > limit) return false;
  std::uint8_t* at = nullptr;
  if (room != nullptr) {
    at = room->Take(size);
  } else {
    ResizeBuffer(static_cast<std::int32_t>(size), kPackedGranularity, packed_, packedCapacity_);
    at = packed_.get();
  }
  // The encoding is made in `scratch` because its size is known only now, and the room taken fits
  // it exactly or to the granularity. It is at least one head long, so a packed size of 0 can
  // stand for no packed form.
  std::memcpy(at, scratch.data(), size);
  packedAt_ = at;
  packedSize_ = static_cast<std::uint32_t>(size);
  return true;
}

HeapBlock TRecord::Unbind(std::int32_t& capacity) {
  // The caller gets the old capacity along with the block. Without a packed form the bytes leave
  // with it, so the cache checks HasPackedForm first.
  capacity = std::exchange(capacity_, 0);
  return std::move(buffer_);
}

void TRecord::Bind(HeapBlock buffer, std::int32_t capacity) {
  if (buffer_) return;
  // Noted before the move, which takes the block out of `buffer`.
  const bool fresh = !buffer;
  buffer_ = std::move(buffer);
  capacity_ = buffer_ ? capacity : 0;
  ResizeBuffer(std::max(recordSize_, kRecordPrefix), kRecordGranularity, buffer_, capacity_);
  // A new block is all zeros (ResizeBuffer), which is what a record without a packed form decodes to.
  if (fresh && packedSize_ == 0) return;
  // A handed-over buffer still holds another record's bytes, so it is decoded into even without a
  // packed form, which zeroes it. The packed form stays, and a clean record can be unbound again
  // without new packing.
  Unpack({packedAt_, packedSize_}, {buffer_.get(), recordSize_});
}

bool TRecord::IsEqualTo(const TRecord& other) const {
  // Both records must be bound. Number and ID are among the bytes compared, so equal fields alone
  // do not make records equal; the modified flag does not count.
  if (buffer_[0] != other.buffer_[0]) return false;
  return recordSize_ == other.recordSize_ && std::memcmp(buffer_.get(), other.buffer_.get(), recordSize_) == 0;
}

bool TRecord::IsEqualToRecordBuffer(std::span<const std::uint8_t> bytes) const {
  return bytes.size() >= recordSize_ && std::memcmp(buffer_.get(), bytes.data(), recordSize_) == 0;
}

std::unique_ptr<TRecord> TRecordStack::GetNewRecordInstance(bool bound) {
  if (idle_.empty()) return std::make_unique<TRecord>(owner_, bound);
  std::unique_ptr<TRecord> record = std::move(idle_.back());
  idle_.pop_back();
  // The file's record size may differ from when the record was returned. This also gives an
  // unbound record a buffer, which Initialize needs, so a recycled record comes back bound
  // whatever `bound` says.
  record->SetRecordSize(owner_.GetRecordSize());
  record->Initialize(false);
  record->ClearUseCount();
  record->Next = record->Prev = nullptr;
  return record;
}

void TRecordStack::ReturnRecordInstance(std::unique_ptr<TRecord>& record) {
  if (record && idle_.size() < kCapacity) idle_.push_back(std::move(record));
  // Frees the record when the pool is full; one moved into the pool has already left the reference
  // null.
  record.reset();
}

} // namespace novrix
