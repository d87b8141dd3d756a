// One record of a data file in memory (docs/data-file-format.md, "Records"): its bytes, its number, whether it
// was changed since it was read or written, and how many holders use it; plus the pool that recycles record
// objects.
//
// Records live in their data file's cache (record_cache.h), which owns them, or, taken from the pool, with a
// holder outside the cache (a sort, a cursor's current record) that gives them back. A record in use (use count
// above 0) is never evicted or refreshed from the file. One thread at a time, as for its table.
//
// The buffer always holds at least the 9 bytes of status, link and record ID, also for a damaged header that
// claims a smaller record size.
//
// A clean record may also keep its bytes packed (each run of at least 8 zero bytes as a count: a record of mostly
// empty text fields takes a fraction of its size), and then give up its buffer while idle in the cache (Unbind):
// such a record holds its packed bytes alone, which Copy and CopyTo decode, until Bind gives it a buffer again.
// Every other use of its bytes needs a bound record; a modified record is always bound, and so is one in use unless
// its holder asked for it unbound to copy its bytes alone. Any change of the
// bytes through the record's own routines drops the packed form. A record made without a buffer (the cache's for a
// record read in a block) holds nothing until ReadPacked packs the file's bytes straight into it, or Bind gives it a
// buffer to Read into. ReadPacked may put the packed bytes in room the caller lends (the cache's TByteArena,
// slot_pool.h) instead of a block of the record's own: the lender keeps that room until the record is destroyed or
// its packed form dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/support/heap_buffer.h"

namespace novrix {

class TByteArena;
class TDataFile;

class TRecord {
public:
  // `bound` false: the record is made without a buffer (see ReadPacked).
  explicit TRecord(TDataFile& owner, bool bound = true);
  TRecord(const TRecord&) = delete;
  TRecord& operator=(const TRecord&) = delete;

  // Zeroes the bytes, takes a new record ID when asked, writes the record number into bytes 1-4.
  void Initialize(bool withID);
  // Takes R bytes as the file holds them (unscrambling a copy on encrypted tables); a record in use gets its own
  // number in bytes 1-4.
  void Read(std::span<const std::uint8_t> source);
  // Puts R bytes as the file holds them (scrambled on encrypted tables).
  void Write(std::span<std::uint8_t> destination);

  bool GetIsDeleted() const { return buffer_[0] != 0; }
  void SetIsDeleted(bool deleted);
  // The chain link of a deleted record; 0 for a record in use.
  std::uint32_t GetNextFreeRecord() const;
  void SetNextFreeRecord(std::uint32_t next);
  std::uint32_t GetRecordID() const;
  void SetRecordID(std::uint32_t id);
  std::uint32_t GetRecordNumber() const { return recordNumber_; }
  // Renumbers without marking the record modified.
  void SetRecordNumber(std::uint32_t number);
  std::uint16_t GetRecordSize() const { return recordSize_; }
  void SetRecordSize(std::uint16_t size);
  void SetSortKeySize(std::uint16_t size);
  std::uint16_t GetSortKeySize() const { return sortKeySize_; }

  // Becomes record `number` of `owner` as read from its file: what Copy of a clean record just read gives.
  void ReadAs(TDataFile& owner, std::uint32_t number, std::span<const std::uint8_t> source);
  // Takes owner, modified flag, number and bytes (as many as both sizes allow) of another record.
  void Copy(const TRecord& other);
  // Takes the field bytes (9 .. R-1) from a record buffer; status, link and ID stay.
  void CopyRecordBuffer(std::span<const std::uint8_t> bytes);
  // Puts the record's bytes (decoded when it holds them packed alone) into `target`, as many as both sizes allow.
  void CopyTo(std::span<std::uint8_t> target) const;
  bool IsEqualTo(const TRecord& other) const;
  bool IsEqualToRecordBuffer(std::span<const std::uint8_t> bytes) const;

  // The record's R bytes. Writing through it does not mark the record modified; call SetModified.
  std::span<std::uint8_t> GetRecordBuffer() { return {buffer_.get(), recordSize_}; }
  std::span<const std::uint8_t> GetRecordBuffer() const { return {buffer_.get(), recordSize_}; }
  std::span<std::uint8_t> GetSortKeyBuffer() { return {sortKey_.get(), sortKeySize_}; }
  std::span<const std::uint8_t> GetSortKeyBuffer() const { return {sortKey_.get(), sortKeySize_}; }

  bool IsModified() const { return modified_; }
  // Marks the record modified; the first mark since it was last clean tells its data file (the record cache's
  // flush looks only at the records so told).
  void SetModified() { MarkModified(); }
  std::uint16_t GetUseCount() const { return useCount_; }
  void IncUseCount() { ++useCount_; }
  void DecUseCount() { if (useCount_ > 0) --useCount_; }
  void ClearUseCount() { useCount_ = 0; }

  TDataFile& Owner() const { return *owner_; }

  // Keeps the bytes of a clean record also packed, where records of at least 128 bytes take at most half their size
  // so; false (and no packed form) otherwise. `scratch` is room the caller keeps for the encoding.
  bool Pack(std::vector<std::uint8_t>& scratch);
  // For a record without a buffer: takes R bytes as the file holds them, as Read would, and keeps them packed alone
  // when they pack as Pack asks, without a buffer filled first; false, and nothing taken, otherwise. The packed bytes
  // go to `room` where given, else to a block of the record's own.
  bool ReadPacked(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& scratch,
                  TByteArena* room = nullptr);
  bool HasPackedForm() const { return packedSize_ != 0; }
  // Whether the record holds its packed bytes alone, without a buffer.
  bool IsUnbound() const { return !buffer_; }
  // Gives up the buffer of a record that keeps its packed form, for another record's Bind; `capacity` its size.
  HeapBlock Unbind(std::int32_t& capacity);
  // Takes `buffer` (null: a new one) and decodes the packed bytes into it; nothing for a bound record.
  void Bind(HeapBlock buffer, std::int32_t capacity);

  // Links of the cache's most-recently-used chain (next points toward the least recently used end), or of its
  // list of records set aside as no candidates for eviction (modified or in use) while Parked.
  TRecord* Next = nullptr;
  TRecord* Prev = nullptr;
  bool Parked = false;

private:
  void MarkModified();
  void DropPacked() {
    packedSize_ = 0;
    packedAt_ = nullptr;
  }
  // Packs `bytes` (R of them, the record's own) as Pack describes, into `room` where given; `scratch` holds the
  // encoding at its start.
  bool PackBytes(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& scratch, TByteArena* room);

  TDataFile* owner_;
  bool modified_ = false;
  std::uint16_t useCount_ = 0;
  std::uint32_t recordNumber_ = 0;
  std::uint16_t recordSize_ = 0;
  HeapBlock buffer_;
  std::int32_t capacity_ = 0;
  HeapBlock sortKey_;
  std::int32_t sortKeyCapacity_ = 0;
  std::uint16_t sortKeySize_ = 0;
  // The record's own block for packed bytes (kept for the next packing), and where the packed form lies: in that
  // block or in room lent by the caller of ReadPacked.
  HeapBlock packed_;
  std::int32_t packedCapacity_ = 0;
  const std::uint8_t* packedAt_ = nullptr;
  std::uint32_t packedSize_ = 0;
};

// The pool of idle records of one data file: at most 64 are kept.
class TRecordStack {
public:
  static constexpr std::size_t kCapacity = 64;

  explicit TRecordStack(TDataFile& owner) : owner_(owner) {}

  // A recycled record, initialised without ID and unused, or a new one (made without a buffer when `bound` is
  // false: TRecord::ReadPacked).
  std::unique_ptr<TRecord> GetNewRecordInstance(bool bound = true);
  // Keeps the record while the pool has room, else frees it; the reference is cleared.
  void ReturnRecordInstance(std::unique_ptr<TRecord>& record);
  std::size_t Count() const { return idle_.size(); }

private:
  TDataFile& owner_;
  std::vector<std::unique_ptr<TRecord>> idle_;
};

} // namespace novrix
