// The redo journal of a table (docs/journal-format.md): one file beside the table's data, index and BLOB files
// ("NAME.JNL" in the table's case rule) that holds at most one entry, the after-images of every write a flush is
// about to make to the three files, closed by a trailer with a CRC-32 over the whole entry. The entry is written
// (and synced when the flush is durable, after the table files that earlier flushes left unsynced) before the first
// byte goes to the table files, and the journal is emptied once they are written; a journal with a complete entry
// is replayed into the files, an incomplete one dropped. Replaying is idempotent: every write names its file,
// offset and bytes (or the new end of the file).
//
// A transaction over several tables writes one entry per table, each naming the transaction and every table taking
// part; such an entry counts as committed only while the directory's commit record of the transaction exists (a
// small file written after every entry, synced with its folder when the commit is durable, and removed with the last
// of them, before that journal is emptied).
//
// TWriteCapture collects the writes of a table's files while the table gathers a flush; the file handlers lay
// them over what they read, so the table sees its own writes before they reach the files. Given a memory limit (a
// transaction's), it moves the bytes it holds beyond the limit to a spill file of its own, private to the process,
// which it reads back as needed and deletes when it is cleared or goes; where no spill file can be had, the bytes
// stay in memory beyond the limit. Pure values and functions over
// caller-owned handlers; one thread at a time, the thread that holds the table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/string_type.h"

namespace novrix {

class TFileHandler;
struct TStorageSettings;

// The files of a table a journal write goes to.
inline constexpr std::uint8_t kJournalDataFile = 0;
inline constexpr std::uint8_t kJournalIndexFile = 1;
inline constexpr std::uint8_t kJournalBlobFile = 2;

struct TJournalWrite {
  std::uint8_t File = kJournalDataFile;
  // Sets the end of the file at Offset instead of writing bytes.
  bool SetEnd = false;
  std::int64_t Offset = 0;
  std::vector<std::byte> Bytes;
  // Where a capture moved the bytes to its spill file (TWriteCapture), -1 while they are in Bytes; Bytes is empty
  // once they moved.
  std::int64_t SpillOffset = -1;
  std::size_t SpillLength = 0;
  std::size_t Length() const { return SpillOffset >= 0 ? SpillLength : Bytes.size(); }
  bool Spilled() const { return SpillOffset >= 0; }
};

struct TJournalEntry {
  std::uint64_t TransactionId = 0;
  // Empty for an entry of one table, which its own trailer commits; otherwise every table of the transaction.
  std::vector<std::string> Participants;
  std::vector<TJournalWrite> Writes;
};

class TWrittenImages;

// The whole entry with its trailer.
std::vector<std::byte> EncodeJournalEntry(const TJournalEntry& entry);
// The same into `out` (its old contents replaced, its memory kept for the next entry), from the parts of an entry.
// With `known`, a write over a region whose bytes on disk it knows carries only the ranges that change
// (TWrittenImages).
void EncodeJournalEntry(std::uint64_t transactionId, std::span<const std::string> participants,
                        std::span<const TJournalWrite> writes, std::vector<std::byte>& out,
                        const TWrittenImages* known = nullptr);
// The entry at the start of `bytes`, or nothing when it is incomplete or does not hold together (a bad length,
// file, kind or checksum).
std::optional<TJournalEntry> DecodeJournalEntry(std::span<const std::byte> bytes);

// The memory a table keeps between flushes for its journal entries and their captured writes: enough for a flush of
// a few records and index pages, or for one chunk of a spilled entry; more is given back at the end of the flush, so
// that a long transaction's commit leaves no megabytes behind for the statements after it.
inline constexpr std::size_t kJournalMemoryKept = std::size_t{512} << 10;

class TWriteCapture {
public:
  TWriteCapture();
  ~TWriteCapture();
  TWriteCapture(const TWriteCapture&) = delete;
  TWriteCapture& operator=(const TWriteCapture&) = delete;

  // From now on the bytes held beyond `memoryLimit` (0: no limit) move to a spill file made in `folder` when
  // first needed. The limit holds only while the spill file takes the bytes: where it cannot be made (a folder
  // that is missing or not writable) or a write to it fails, the writes not yet moved stay in memory, past the
  // limit, until Clear. With a limit, a write is kept in pieces that do not cross a multiple of its file's unit
  // (0: kept whole), so that a page written again alone replaces its earlier bytes.
  void SetSpill(std::string_view folder, std::size_t memoryLimit, const std::array<std::size_t, 3>& units = {});
  // A write of exactly the region of an earlier one that no later write or end touches replaces that one's bytes
  // in place (a page written again keeps one place in the capture and its spill).
  void Add(std::uint8_t file, std::int64_t offset, std::span<const std::byte> bytes);
  void AddSetEnd(std::uint8_t file, std::int64_t offset);
  // As Add for a write of `size` bytes that `fill` makes where the capture keeps them (it is handed a span of
  // exactly `size` bytes, which may hold an earlier write's bytes: it writes every one), so that they are not made
  // elsewhere first and copied.
  template <class Fill>
  void AddFilled(std::uint8_t file, std::int64_t offset, std::size_t size, Fill fill) {
    if (const std::span<std::byte> place = Place(file, offset, size); place.size() == size) {
      fill(place);
      Placed();
      return;
    }
    std::vector<std::byte> bytes(size);
    fill(std::span<std::byte>(bytes));
    Add(file, offset, bytes);
  }
  // Lays the captured writes of `file` over `buffer`, read from `offset`, of which the first `count` bytes came
  // from the file (fewer than the buffer: the file ended there). Returns the bytes readable after the writes.
  std::size_t Overlay(std::uint8_t file, std::int64_t offset, std::span<std::byte> buffer, std::size_t count) const;
  // The size of `file` after the captured writes, from its size on disk.
  std::int64_t SizeAfter(std::uint8_t file, std::int64_t fileSize) const;
  bool Empty() const { return writes_.empty(); }
  // Whether bytes beyond a memory limit move to a spill file (SetSpill with a limit).
  bool Spills() const { return memoryLimit_ > 0; }
  // How many distinct regions the writes touch (a rewrite of the same offset and length counts once).
  std::size_t Regions() const;
  // Whether the writes touch more than one region (Regions() > 1, without building the set).
  bool SeveralRegions() const;
  // The writes in the order they were made; valid until the next change of the capture. The bytes of a spilled
  // write come through BytesOf.
  std::span<const TJournalWrite> Writes() const { return writes_; }
  // The same, for a last use before Clear that may take their bytes (TWrittenImages::Remember).
  std::span<TJournalWrite> WritesToClear() { return writes_; }
  // Whether any write's bytes are in the spill file.
  bool Spilled() const { return spillEnd_ > 0; }
  // The bytes of one of Writes(): in place, or read back from the spill into `buffer`.
  std::span<const std::byte> BytesOf(const TJournalWrite& write, std::vector<std::byte>& buffer) const;
  // The bytes the writes hold in memory.
  std::size_t HeldBytes() const { return held_; }
  // Drops the writes and the spill file; their buffers are kept (up to kJournalMemoryKept) for the writes
  // captured next.
  void Clear();

private:
  // Per file: the writes by offset (their positions in `writes_`), the longest write, and the positions of the
  // ends set, so that a read looks only at the writes that may reach its window.
  struct FileIndex {
    std::multimap<std::int64_t, std::size_t> byOffset;
    std::int64_t longest = 0;
    std::vector<std::size_t> ends;
    // The last end set (-1: none) and the furthest end of the writes since (or of all of them).
    std::int64_t lastEnd = -1;
    std::int64_t furthest = 0;
  };

  void AddPiece(std::uint8_t file, std::int64_t offset, std::span<const std::byte> bytes);
  // The room of a write added as one piece whose bytes the caller fills before the capture changes, then calls
  // Placed; an empty span where the write cannot be placed so (it would be cut in pieces, or it replaces a spilled
  // write).
  std::span<std::byte> Place(std::uint8_t file, std::int64_t offset, std::size_t size);
  void Placed();
  // A write of `size` bytes added, or the earlier one of exactly its region that it replaces, its bytes still to be
  // made; nullptr where that earlier one's bytes are in the spill file.
  TJournalWrite* PlaceWrite(std::uint8_t file, std::int64_t offset, std::size_t size);
  // The earlier write of exactly this region that no later write or end touches, or nullptr.
  TJournalWrite* Replaceable(std::uint8_t file, std::int64_t offset, std::size_t length);
  void ReadSpill(std::int64_t offset, std::span<std::byte> buffer) const;
  // Makes the spill file when there is none; false when it cannot be made (then or earlier since Clear).
  bool OpenSpill();
  // Moves the bytes of every write held in memory to the spill file, as far as it takes them.
  void SpillHeld();
  // Closes and deletes the spill file, if any.
  void DropSpill() noexcept;

  std::vector<TJournalWrite> writes_;
  std::array<FileIndex, 3> index_{};
  std::size_t held_ = 0;
  std::size_t memoryLimit_ = 0;
  std::array<std::size_t, 3> units_{};
  qv::String spillFolder_;
  std::unique_ptr<TFileHandler> spill_;
  std::int64_t spillEnd_ = 0;
  // The spill file could not be made or written: no more tries until Clear.
  bool spillRefused_ = false;
  // Byte buffers of dropped writes (their bytes stale), the one to take next last, and the memory they hold.
  std::vector<std::vector<std::byte>> spare_;
  std::size_t spareBytes_ = 0;
};

// The bytes a table's own flushes last wrote to the regions of its files, kept while they are known to be what
// the files hold there, so that a journal entry needs only the bytes that change: a page rewritten whole with a
// few keys more goes into the entry as those few byte ranges. Replaying the ranges over a page whose write was cut
// anywhere gives the new page, since every byte outside them is the same before and after. A write qualifies only
// when it covers a known region exactly and no other write of its entry touches that region, and no end of its
// file is set in the entry. The owner forgets everything whenever the files may hold anything else: another
// writer's change, a recovery, a write it did not carry out itself, a failed write. Bounded: regions up to
// kKnownRegionMax bytes, kKnownBytesMax in all; a new region pushes out the regions written longest ago (the pages
// of the last few changes stay: the rightmost leaf an append moves to, the headers), and of a settling larger than
// the bound only the writes that fit with the ones after them are taken in.
class TWrittenImages {
public:
  static constexpr std::size_t kKnownRegionMax = std::size_t{64} << 10;
  static constexpr std::size_t kKnownBytesMax = std::size_t{128} << 10;

  // The known bytes of exactly this region, or nothing.
  const std::vector<std::byte>* Find(std::uint8_t file, std::int64_t offset, std::size_t length) const;
  // Takes in writes carried out to the files, in their order. A write over a region known at its size exchanges its
  // bytes with the ones held for it instead of copying them: the writes' bytes are not to be read afterwards (their
  // sizes stay).
  void Remember(std::span<TJournalWrite> writes);
  void Forget();
  std::size_t Bytes() const { return bytes_; }

private:
  struct TUse {
    std::uint8_t File = 0;
    std::int64_t Offset = 0;
  };
  struct TRegion {
    std::vector<std::byte> Bytes;
    // Its place in `uses_`.
    std::list<TUse>::iterator Use;
  };
  using TRegions = std::map<std::int64_t, TRegion>;

  // `keep`: the write's bytes may be taken in as a new region (else the regions it overlaps only go).
  void Remember(TJournalWrite& write, bool keep);
  void Erase(TRegions& regions, TRegions::iterator at);
  // Whether a write's bytes can be known at all.
  static bool Keepable(const TJournalWrite& write);

  std::array<TRegions, 3> regions_;
  // Every region, the one written longest ago first.
  std::list<TUse> uses_;
  std::size_t bytes_ = 0;
};

// Carries out the writes through the given handlers (data, index, BLOB; a write to a missing one raises the
// corruption error of the journal's table) and syncs the files written when `durable`.
void ApplyJournalWrites(std::span<const TJournalWrite> writes, const std::array<TFileHandler*, 3>& files,
                        bool durable);
// The same for the writes of a capture, spilled ones read back a write at a time.
void ApplyCapturedWrites(const TWriteCapture& capture, const std::array<TFileHandler*, 3>& files, bool durable);
// Writes the entry of a capture that spilled to `journal` from offset 0 without building it whole: the body a chunk
// at a time (the spilled bytes read back as they are needed), then the trailer, the header with the entry's magic
// last, so that a cut anywhere leaves no entry or one whose checksum fails. The bytes are those EncodeJournalEntry
// makes without known images; `buffer` holds a chunk at a time.
void WriteSpilledJournalEntry(TFileHandler& journal, std::uint64_t transactionId,
                              std::span<const std::string> participants, const TWriteCapture& capture,
                              std::vector<std::byte>& buffer);

// What WriteJournalEntryInPlace lays out, kept by the caller between entries: the headers and trailer of an entry
// (a few bytes per write) and the parts of the one write that carries it.
struct TJournalEntryParts {
  struct Piece {
    std::size_t HeadAt = 0;
    std::span<const std::byte> Bytes;
  };
  std::vector<std::byte> Heads;
  std::vector<Piece> Pieces;
  std::vector<std::span<const std::byte>> Spans;
};
// Writes the entry EncodeJournalEntry makes of the same arguments to `journal` from offset 0, its writes' bytes
// taken from where they are: no block holds the entry. Everything but the entry's magic goes in one gathered write
// (more only for more parts than one system call takes), the magic last, as WriteEntryMagicLast does.
void WriteJournalEntryInPlace(TFileHandler& journal, std::uint64_t transactionId,
                              std::span<const std::string> participants, std::span<const TJournalWrite> writes,
                              const TWrittenImages* known, TJournalEntryParts& parts);
// Writes an encoded entry to `journal` from offset 0, its magic last. An emptied journal keeps the rest of its
// last entry (MarkJournalEmpty zeros the magic alone): a write cut right after a magic written first would make that
// old entry whole again, and its replay would undo what the files took in since.
void WriteEntryMagicLast(TFileHandler& journal, std::span<const std::byte> entry);

// The name of the directory's commit record of a transaction.
qv::String CommitRecordName(std::string_view directoryPath, std::uint64_t transactionId);
// Writes the commit record (synced when `durable`); removes it, ignoring a missing one, and when `durable` syncs the
// folder after the removal: an emptied journal may reach the disk before the removal's name does, and a record
// come back after a power cut over journals that no longer name it would stay for good.
void WriteCommitRecord(std::string_view directoryPath, std::uint64_t transactionId, bool durable);
void RemoveCommitRecord(std::string_view directoryPath, std::uint64_t transactionId, bool durable);
// Whether a valid commit record of the transaction exists.
bool CommitRecordExists(std::string_view directoryPath, std::uint64_t transactionId);
// A new transaction id, unlike every other of this process and, with high likelihood, of any other.
std::uint64_t NewTransactionId();

// What a recovery found in the journal.
enum class TJournalRecovery { Empty, Replayed, Dropped };

// Recovers a table from its open journal: a complete, committed entry is replayed into the files and synced; any
// other is dropped; then the journal is emptied and synced. The caller holds the table's write lock (or the table
// exclusively). `directoryPath` ends with a separator; it holds the commit records. The entry of a transaction is
// recovered under its commit record's lock (waited for as `settings` give), and the last of its journals removes
// the record. A commit record or another journal of the transaction that cannot be read raises before anything
// is written: the journal keeps its entry for the next recovery.
TJournalRecovery RecoverJournal(TFileHandler& journal, const std::array<TFileHandler*, 3>& files,
                                std::string_view directoryPath, const TStorageSettings& settings);

// Whether the journal starts an entry: its first bytes are the entry magic. An emptied journal keeps its size (its
// pages stay allocated for the next entry) and has zeros there instead; one shorter than the magic is empty too.
// One read of eight bytes.
bool JournalStartsEntry(TFileHandler& journal);
// Empties the journal: zeros over the magic of its entry (synced when `durable`).
void MarkJournalEmpty(TFileHandler& journal, bool durable);

// The pending entry of the journal file, or nothing when it is empty, incomplete or invalid; `size` receives the
// bytes of the journal from its entry on (0 for an emptied one). For tools.
std::optional<TJournalEntry> ReadJournalEntry(TFileHandler& journal, std::int64_t& size);

} // namespace novrix
