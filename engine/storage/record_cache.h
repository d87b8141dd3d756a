// The record cache of one data file: every record of a table is read and written through it. Records are kept in two
// views, a most-recently-used chain (for eviction) and an index by record number, made in slots of the cache's own
// chunks (below). The index has two forms. While every cached number lies below what a direct table by record number
// may hold (its size, which never shrinks while the cache lives, or twice the capacity, or twice what the budget may
// pay for once the file is probed: a small table, or a book looked up by key, cached whole), that table alone is the
// index: each record sits at its own number, a look-up or a miss costs one look, and a record costs no other entry.
// The first record whose number lies beyond moves every record into a map ordered by record number (its entries then
// own them), with the table, masked, in front of it to find most records without the map's descent; the map form
// lasts until the cache is emptied, or until the file turns probed and the reach grown so holds every cached number
// (the records then go back). A flush looks only at the records noted as modified since (record.h tells the cache),
// not at every cached one.
//
// The cache belongs to its TDataFile and owns its records (through the direct table's entries in the direct form,
// through the map's in the map form). A record handed out by GetRecord is in use until PutRecord; records in use or
// modified are never evicted, and records in use or modified are never refreshed from the file. Victims come from the
// chain's least recently used end in O(1) amortised (lru_chain.h: the records passed over wait on a list of their own
// until used again, given back clean or written by a flush); a miss inserts in O(1) in the direct form and O(log n) in
// the map form, and an evicted record's entry is reused for the record that replaces it. The cache holds at most the
// limit the session settings give (its floor) and what it took from the process's cache budget (cache_budget.h, up to
// the record count limit; a temporary file in memory takes none), and grows by half (at least 64) when nothing can be
// evicted (inside a transaction whose writes are not gathered, where nothing is flushed to make room; a gathered one
// flushes into its gathered writes, data_table.h); the next adjustment keeps that growth when the budget has room for
// it. A gathered transaction's appends grow it from the budget only up to about one flush's write: beyond, a full cache
// flushes its appended records there and reuses their places. A reader that keeps its own copy of each record
// (ReadRecord) reads beyond the cache's present capacity through a window of its own: the records of a read-ahead that
// would evict others, or grow the cache from the budget, stay out of the cache, so a long read in either direction
// allocates and evicts nothing (and a table opened again, its cache at the floor, is read without filling the cache
// afresh); the window's bytes serve while the file was not written since (its generation), no cached record turned
// modified, no capture gathers the writes and the cache was not emptied. A table probed by lone reads again and again
// (a joined table read by seeks: lone misses for a quarter of its records, and at least 64) has each further lone miss
// read the aligned block of records around it, where the capacity has room for the block's records not cached yet
// without evicting (growing from the budget if need be): a cold table so probed costs a few large reads instead of one
// per record for the rest of its probes. A reader that announces many scattered probes (ExpectProbes) starts the blocks
// at once. Either way the cache may then grow from the budget beyond the record count limit up to the file's records: a
// small joined table read for thousands of rows, or a book looked up by key again and again, ends up cached whole in a
// few hundred reads, and is not read record by record again once the count limit is reached (probes that cycle through
// more records than the limit would otherwise miss every time). A cached record that packs well (record.h) keeps its
// bytes packed alone while idle: its buffer goes to a few spares, and it is decoded into one when handed out, or
// straight into the reader's copy (ReadRecord).
// The cached record objects and the map's entries are fixed-size slots of chunks the cache owns (a pool, not one heap
// allocation each): a block read makes its records without a call to the heap per record, a dropped record's slot
// serves the next one, and emptying the cache gives the chunks back whole. The packed forms of the records the cache
// makes from the file's bytes go to an arena of its own likewise (chunks filled in turn, given back whole when the
// cache empties), while its chunks hold less than the capacity's records unpacked; beyond that (records dropped or
// recycled leave their forms there until then), each record packs into a block of its own.
// One thread at a time, as for its table; transfers hold the file handler's lock for one seek and transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/storage/cache_budget.h"
#include "engine/storage/cursor_link.h"
#include "engine/storage/lru_chain.h"
#include "engine/storage/record.h"
#include "engine/storage/slot_pool.h"
#include "engine/support/heap_buffer.h"

namespace novrix {

class TDataFile;

class TRecordCache {
public:
  explicit TRecordCache(TDataFile& file);
  ~TRecordCache();
  TRecordCache(const TRecordCache&) = delete;
  TRecordCache& operator=(const TRecordCache&) = delete;

  // `bound` false: a record held packed is handed out so, for a reader that only copies its bytes (CopyTo).
  bool GetRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead, std::uint8_t direction,
                 TRecord*& record, bool bound = true);
  void PutRecord(TRecord* record);
  // Fills `target` (sized for the file's records) with record n as GetRecord gives it, and with the same result:
  // false when the cursor's read lock found the table changed. Record n is taken from the scan window when the
  // window holds it; a miss that would evict for a read-ahead of several records fills the window instead.
  bool ReadRecord(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead, std::uint8_t direction,
                  TRecord& target);
  // ReadRecord's first test alone: record n taken into `target` from the scan window, and counted as a hit, when
  // the window holds it as the file holds it now; false, with nothing taken, otherwise. Defined with TDataFile
  // (data_file.h), so that a reader stepping through the window reaches the copy without a call between.
  inline bool ReadFromScan(std::uint32_t n, TRecord& target);
  std::unique_ptr<TRecord> GetNewRecordInstance() { return pool_.GetNewRecordInstance(); }
  void ReturnRecordInstance(std::unique_ptr<TRecord>& record) { pool_.ReturnRecordInstance(record); }
  // Writes every modified record not in use, one write per run of consecutive numbers (of at most 256 KiB), in
  // ascending order.
  bool FlushRecordBuffers();
  // Record n turned modified: the flush looks at the numbers so noted instead of at every cached record.
  void NoteModified(std::uint32_t n);
  // Drops every record into the pool; unwritten changes are lost.
  void FreeRecordBuffers();
  // Makes `limit` the floor and evicts down to the floor and the budget's share where possible; the capacity
  // never drops below the count held.
  void AdjustRecordBuffers(std::uint32_t limit);
  // Many scattered reads of single records are coming (a join seeking the table for each of many rows): every
  // further lone miss reads the block around it, and the budget may pay for the whole file, until the file closes
  // (as after lone misses for a quarter of the file's records). Records cached in the map before go back to the direct
  // table alone where its reach, grown so, holds their numbers.
  void ExpectProbes();
  // The bytes this cache took from the process's cache budget.
  std::size_t BudgetShare() const { return share_.Held(); }
  // The bytes the arena of packed forms holds (its chunks).
  std::size_t PackedRoomHeld() const { return packedRoom_.Held(); }

  std::size_t Count() const { return mapped_ ? sorted_.size() : directCount_; }
  std::size_t Capacity() const { return capacity_; }
  // Whether the map indexes the cached records (a number beyond the direct table's reach came), not the table alone.
  bool Mapped() const { return mapped_; }
  // Since the file was opened: records found in the cache (a scan window included) or appended, misses, file reads
  // (one per window read) and writes (one per run of consecutive records).
  std::uint32_t Hits() const { return hits_; }
  std::uint32_t Misses() const { return misses_; }
  std::uint32_t Reads() const { return reads_; }
  std::uint32_t Writes() const { return writes_; }
  void ClearCounters() { hits_ = misses_ = reads_ = writes_ = 0; }
  // The cached record with that number, or nullptr; changes nothing (the record may hold its bytes packed alone:
  // TRecord::CopyTo reads them).
  TRecord* Peek(std::uint32_t n) const;
  // Record numbers from the most to the least recently used.
  std::vector<std::uint32_t> ChainOrder() const;

private:
  class WindowScope;
  class Pin;
  // File bytes of a run of records read past the cache, and what they were read under.
  struct TScanWindow {
    HeapBlock Bytes;
    std::int32_t Capacity = 0;
    std::uint32_t First = 0;
    std::uint32_t Count = 0;
    std::uint32_t RecordSize = 0;
    std::uint64_t Generation = 0;
  };
  // Destroys a cached record and gives its slot back to the cache's pool.
  struct TSlotDelete {
    TSlotPool* Slots = nullptr;
    void operator()(TRecord* record) const noexcept;
  };
  using TCached = std::unique_ptr<TRecord, TSlotDelete>;
  using TEntry = std::pair<const std::uint32_t, TCached>;
  using TSorted = std::map<std::uint32_t, TCached, std::less<std::uint32_t>, TSlotAllocator<TEntry>>;
  // The map entry that the next record of a run read in one direction goes in front of, once one record of the run
  // is placed: the insertion's hint, a step instead of a search per record (a wrong hint costs the search alone).
  struct TRunPlace {
    std::optional<TSorted::iterator> Next;
    bool Rising = true;
  };
  struct TSpareBuffer {
    HeapBlock Bytes;
    std::int32_t Capacity = 0;
  };

  TRecord* Append(std::uint32_t n);
  // Reads the `count` records from `first` into the cache, in `direction` (1 rising); record n of them, in use.
  TRecord* ReadRecordBuffers(std::uint32_t n, std::uint32_t first, std::uint32_t count, std::uint8_t direction);
  // A record for number n (an evicted one or a new one), cleared; or holding the file's bytes `packFrom` as Refresh
  // leaves them, a record made new then without a buffer taking them packed where they pack (TRecord::ReadPacked),
  // so that a record read in a block costs no buffer until it is handed out.
  // `run`: where the records of one block read go in the map, kept from one record to the next.
  TRecord* GetNewRecordBuffer(std::uint32_t n, bool appending = false, std::span<const std::uint8_t> packFrom = {},
                              TRunPlace* run = nullptr);
  // Record n where the direct table's entry holds it, and where the map does (either: nullptr).
  TRecord* InDirectTable(std::uint32_t n) const;
  TRecord* InMap(std::uint32_t n) const;
  // The victim, cleared and cached under number n instead of its own (holding `packFrom` as GetNewRecordBuffer says).
  TRecord* Recycle(TRecord* victim, std::uint32_t n, std::span<const std::uint8_t> packFrom, TRunPlace* run);
  // A record made in a slot of the pool (bound to a buffer when asked), unused and not yet cached.
  TCached MakeRecord(bool bound);
  // Whether a full cache makes room for an appended record by a flush instead of growing from the budget: while a
  // transaction gathers its writes, its appended records go there in writes of at most 256 KiB, and the budget is
  // not held by records that nothing reads until the commit.
  bool AppendsWithinOneWrite(bool appending) const;
  // Record n from the cache, made most recent and in use (bound to a buffer when asked); nullptr when not cached.
  TRecord* Hit(std::uint32_t n, bool bound = true);
  // Gives an unbound record a buffer (a spare one where kept) holding its bytes decoded.
  void Bind(TRecord* record);
  // Takes the buffer of an idle record that keeps its bytes packed, as a spare.
  void Unbind(TRecord* record);
  // Gives a clean cached record the file's bytes, packed where that pays; it stays bound.
  void Refresh(TRecord* record, std::span<const std::uint8_t> bytes);
  // Reads the `count` records from n in `direction` into the cache (a lone miss: record n alone, or the block around
  // it once the file is probed often); record n, in use. Record n not arriving is damage (0x2302).
  TRecord* ReadMissed(std::uint32_t n, std::uint32_t count, std::uint8_t direction);
  // The first record and count of the block a lone miss of record n reads; a count of 1 reads record n alone.
  std::pair<std::uint32_t, std::uint32_t> ProbeBlock(std::uint32_t n);
  // The records a miss reads with record n: 1, or the read-ahead's run; `direction` becomes the run's.
  std::uint32_t ReadAheadCount(TCursorLink& cursor, std::uint32_t n, bool readAhead, bool cursorReadAhead,
                               std::uint8_t& direction) const;
  // Whether `count` more records fit the capacity as it stands: without evicting or growing by the budget.
  bool HasRoomFor(std::size_t count) const;
  // Whether the records of [first, first + count) not cached yet fit the capacity as it stands; record n of them
  // is known not to be cached. Stops counting as soon as they cannot.
  bool HasRoomForUncached(std::uint32_t n, std::uint32_t first, std::uint32_t count) const;
  // Whether the scan window holds record n as the file holds it now (defined with ReadFromScan).
  inline bool ScanHolds(std::uint32_t n) const;
  // Reads the window of `count` records from n in `direction`; false when record n did not arrive or a cached
  // record of the range is modified or in use (then the cache reads it).
  bool ReadScanWindow(std::uint32_t n, std::uint32_t count, std::uint8_t direction);
  inline void TakeFromScan(std::uint32_t n, TRecord& target) const;
  void DropScanWindow() { scan_.Count = 0; }
  // Whether record n lies in the file range a read is filling.
  bool InWindow(std::uint32_t n) const;
  // The place for a new entry numbered n, as an insertion hint.
  TSorted::iterator Above(std::uint32_t n);
  std::int64_t OffsetOf(std::uint32_t n) const;
  // Sorts the noted numbers and keeps those of cached records still modified.
  void CompactModified();
  // Puts the set-aside records that are clean and in no use back at the least recently used end of the chain.
  void RestoreParked();
  // Whether a flush may make room: outside a transaction, or inside one whose writes the table gathers.
  bool MayFlush() const;
  // Raises the capacity by a share of the cache budget; false when the budget is spent.
  bool GrowByBudget();
  // The most records the budget may pay for: the record count limit, or the file's records when it is probed
  // (announced, or by its lone misses) and the budget holds them.
  std::size_t BudgetLimit() const;
  std::size_t EntryBytes() const;
  // The arena for the packed form of a record made now, or nullptr when it holds its share (the record's own block).
  TByteArena* PackedRoom();
  // Makes the index ready to take record number n without an allocation: the direct table grown to hold it, or
  // every record moved into the map first when it cannot (MoveToMap). Raises std::bad_alloc with the cache as it was.
  void MakeRoomFor(std::uint32_t n);
  // The numbers the direct table may hold in the direct form: below this (a power of two).
  std::size_t DirectReach() const;
  // Gives the map form's map an entry for every cached record; the map then owns them. All or nothing: a failed
  // allocation leaves the direct form as it was.
  void MoveToMap();
  // The other way: the direct table alone holds every record again (sized first: a failed allocation leaves the map
  // form as it was). Every cached number must lie below DirectReach().
  void MoveToTable();
  // The direct table's entries for a record the index took in or gave up (no allocation: MakeRoomFor first).
  void Remember(TRecord* record);
  void Forget(const TRecord* record);
  // Calls `visit` for each cached record numbered from `first` on, fewer than `count` above it, in rising order,
  // until it returns false; whether none did.
  template <class Visit>
  bool EveryCachedIn(std::uint32_t first, std::uint32_t count, Visit visit) const;
  // Destroys a record of the direct form (out of the chain and the table already) and gives its slot back.
  void DropDirect(TRecord* record) noexcept { TSlotDelete{&recordSlots_}(record); }
  // Destroys every cached record and empties the index and the chain; back to the direct form.
  void DropAll() noexcept;

  TDataFile& file_;
  TRecordStack pool_;
  // The slots of the cached records and of the map's entries: they outlive both, and go whole when the cache empties.
  TSlotPool recordSlots_;
  TSlotPool entrySlots_;
  // The packed forms of records made from the file's bytes; released with the slots.
  TByteArena packedRoom_;
  TSorted sorted_{TSlotAllocator<TSorted::value_type>(entrySlots_)};
  // A direct-mapped table by record number (a power of two in size). In the direct form every cached record, and
  // nothing else, sits at its own number, owned by its entry (the destructor and DropAll give them back). In the map
  // form each entry is null or a record the map holds under that number masked by the size, where a found record
  // costs one look instead of the map's descent.
  std::vector<TRecord*> direct_;
  // The form: false while the direct table owns the cached records (the map empty), true once the map does.
  bool mapped_ = false;
  std::size_t directCount_ = 0;
  // Every cached record that is modified has its number here (with numbers of records since written, evicted or
  // never cached: the flush skips them); compacted when it outgrows the cache.
  std::vector<std::uint32_t> modified_;
  // The noted numbers rise strictly (as a change running along the file notes them): no sort to compact them.
  bool modifiedRising_ = true;
  std::size_t capacity_ = 1;
  std::size_t floor_ = 1;
  TBudgetShare share_;
  TLruChain<TRecord> chain_;
  std::int64_t windowOffset_ = 0;
  std::int64_t windowLength_ = 0;
  HeapBlock readBuffer_;
  std::int32_t readCapacity_ = 0;
  HeapBlock writeBuffer_;
  std::int32_t writeCapacity_ = 0;
  // Buffers of records that went idle holding their bytes packed, for the next ones bound (at most 16).
  std::vector<TSpareBuffer> spare_;
  std::vector<std::uint8_t> packScratch_;
  // The records a flush writes, kept between flushes.
  std::vector<TRecord*> dirty_;
  TScanWindow scan_;
  // Lone misses since the file was opened (the block reads counting from a threshold).
  std::uint32_t loneMisses_ = 0;
  bool probed_ = false;
  std::uint32_t hits_ = 0;
  std::uint32_t misses_ = 0;
  std::uint32_t reads_ = 0;
  std::uint32_t writes_ = 0;
};

} // namespace novrix
