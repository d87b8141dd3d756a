// Implements the journal entry layout of docs/journal-format.md, the write capture and the recovery rule.
#include "engine/storage/journal.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <tuple>

#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/file_locks.h"
#include "engine/storage/storage_settings.h"
#include "engine/support/checksum.h"
#include "engine/support/path_utilities.h"
#include "platform/os/os_files.h"

namespace novrix {

namespace {

constexpr std::array<char, 8> kEntryMagic = {'N', 'V', 'X', 'J', 'N', 'L', '0', '1'};
constexpr std::array<char, 8> kTrailerMagic = {'N', 'V', 'X', 'J', 'E', 'N', 'D', '1'};
constexpr std::array<char, 8> kCommitMagic = {'N', 'V', 'X', 'J', 'C', 'M', 'T', '1'};
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kTrailerSize = 16;
constexpr std::size_t kWriteHeaderSize = 16;
constexpr std::size_t kCommitRecordSize = 20;

// Appends to a byte vector: its own, or one the caller keeps between entries.
class Writer {
public:
  Writer() : out_(own_) {}
  explicit Writer(std::vector<std::byte>& out) : out_(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  void Raw(std::span<const std::byte> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void Magic(const std::array<char, 8>& magic) { Raw(std::as_bytes(std::span(magic))); }
  template <class T>
  void Number(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF));
  }
  std::vector<std::byte>& Bytes() { return out_; }

private:
  std::vector<std::byte> own_;
  std::vector<std::byte>& out_;
};

class Reader {
public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  bool Has(std::size_t count) const { return count <= bytes_.size() - at_; }
  template <class T>
  T Number() {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
    at_ += sizeof(T);
    return static_cast<T>(value);
  }
  bool Magic(const std::array<char, 8>& magic) {
    const bool same = std::memcmp(bytes_.data() + at_, magic.data(), magic.size()) == 0;
    at_ += magic.size();
    return same;
  }
  std::span<const std::byte> Take(std::size_t count) {
    const auto part = bytes_.subspan(at_, count);
    at_ += count;
    return part;
  }
  std::size_t At() const { return at_; }

private:
  std::span<const std::byte> bytes_;
  std::size_t at_ = 0;
};

std::optional<TJournalWrite> DecodeWrite(Reader& body) {
  if (!body.Has(kWriteHeaderSize)) return std::nullopt;
  TJournalWrite write;
  write.File = body.Number<std::uint8_t>();
  const auto kind = body.Number<std::uint8_t>();
  const auto reserved = body.Number<std::uint16_t>();
  const auto length = body.Number<std::uint32_t>();
  write.Offset = body.Number<std::int64_t>();
  if (write.File > kJournalBlobFile || kind > 1 || reserved != 0 || write.Offset < 0) return std::nullopt;
  write.SetEnd = kind == 1;
  if (write.SetEnd && length != 0) return std::nullopt;
  if (write.Offset > std::numeric_limits<std::int64_t>::max() - length || !body.Has(length)) return std::nullopt;
  const auto bytes = body.Take(length);
  write.Bytes.assign(bytes.begin(), bytes.end());
  return write;
}

// Whether a journal open failed because a table holds it exclusively (a close that looks whether it may delete
// it, or a table open exclusively), here or in another process; not a journal the user may not open.
bool HeldExclusively(const ENOVRIXEngineError& error) {
  return HeldByAnotherProcess(error) || (error.ErrorCode() == NOVRIX_OSEACCES && error.OSErrorCode() == 0);
}

// Whether the journal at `name` may still hold an entry of the transaction. An absent journal does not, nor an
// empty one or one shorter than a header. A journal held exclusively is waited for as a user lock is; still held,
// it counts as holding: its own recovery removes the record then. A failure to open or read it raises, since taken
// for "not holding" it would have the commit record removed while that table's part still needs it.
bool JournalHoldsTransaction(std::string_view name, std::uint64_t transactionId, const TStorageSettings& settings) {
  TFileHandler journal;
  journal.FileName = String(name);
  try {
    journal.OpenFileWaiting(settings.LockRetryCount, settings.LockWaitTime);
  } catch (const ENOVRIXEngineError& error) {
    if (error.ErrorCode() == NOVRIX_OSENOENT) return false;
    if (HeldExclusively(error)) return true;
    throw;
  }
  std::array<std::byte, 16> head{};
  const std::size_t count = journal.ReadAt(0, head, true);
  journal.CloseFile();
  if (count < head.size()) return false;
  Reader reader(head);
  return reader.Magic(kEntryMagic) && reader.Number<std::uint64_t>() == transactionId;
}

} // namespace

std::vector<std::byte> EncodeJournalEntry(const TJournalEntry& entry) {
  std::vector<std::byte> out;
  EncodeJournalEntry(entry.TransactionId, entry.Participants, entry.Writes, out);
  return out;
}

namespace {

// The unit in which a write is compared with the known bytes: the ranges an entry carries are runs of blocks
// that differ.
constexpr std::size_t kCompareBlock = 32;

void PatchNumber(std::vector<std::byte>& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

// A write's header, which `size` bytes follow.
void PutWriteHeader(Writer& out, std::uint8_t file, bool setEnd, std::int64_t offset, std::size_t size) {
  out.Number(file);
  out.Number(static_cast<std::uint8_t>(setEnd ? 1 : 0));
  out.Number(std::uint16_t{0});
  out.Number(static_cast<std::uint32_t>(size));
  out.Number(offset);
}

void PutWrite(Writer& out, std::uint8_t file, bool setEnd, std::int64_t offset, std::span<const std::byte> bytes) {
  PutWriteHeader(out, file, setEnd, offset, bytes.size());
  out.Raw(bytes);
}

// Which writes stand alone in their entry: no other write touches their bytes and no end of their file is set.
std::vector<char> StandAlone(std::span<const TJournalWrite> writes) {
  std::vector<char> alone(writes.size(), 0);
  for (std::uint8_t file = 0; file <= kJournalBlobFile; ++file) {
    std::vector<std::size_t> order;
    bool ends = false;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].File != file) continue;
      ends = ends || writes[i].SetEnd;
      order.push_back(i);
    }
    if (ends) continue;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return writes[a].Offset < writes[b].Offset; });
    std::int64_t reached = std::numeric_limits<std::int64_t>::min();
    for (std::size_t k = 0; k < order.size(); ++k) {
      const TJournalWrite& write = writes[order[k]];
      const std::int64_t end = write.Offset + static_cast<std::int64_t>(write.Bytes.size());
      const bool clearOfNext = k + 1 == order.size() || writes[order[k + 1]].Offset >= end;
      alone[order[k]] = reached <= write.Offset && clearOfNext;
      reached = std::max(reached, end);
    }
  }
  return alone;
}

std::uint64_t Word(const std::byte* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether two whole blocks differ, compared in place a word at a time rather than through a call.
bool BlocksDiffer(const std::byte* a, const std::byte* b) {
  static_assert(kCompareBlock == 32);
  return ((Word(a) ^ Word(b)) | (Word(a + 8) ^ Word(b + 8)) | (Word(a + 16) ^ Word(b + 16)) |
          (Word(a + 24) ^ Word(b + 24))) != 0;
}

// Hands `put` the runs of blocks in which the write's bytes differ from `known` (of the same length), as writes
// of their own.
template <class Put>
void ForEachChangedRange(const TJournalWrite& write, const std::vector<std::byte>& known, Put& put) {
  const std::span<const std::byte> bytes = write.Bytes;
  const std::size_t size = bytes.size();
  const auto differs = [&](std::size_t from) {
    const std::size_t length = std::min(kCompareBlock, size - from);
    return length == kCompareBlock ? BlocksDiffer(bytes.data() + from, known.data() + from)
                                   : std::memcmp(bytes.data() + from, known.data() + from, length) != 0;
  };
  // Most of a rewritten page is as it was: equal stretches are passed over many blocks at a time.
  constexpr std::size_t kStretch = 16 * kCompareBlock;
  std::size_t at = 0;
  while (at < size) {
    while (at + kStretch <= size && std::memcmp(bytes.data() + at, known.data() + at, kStretch) == 0) at += kStretch;
    while (at < size && !differs(at)) at += kCompareBlock;
    if (at >= size) break;
    std::size_t end = at;
    while (end < size && differs(end)) end += kCompareBlock;
    end = std::min(end, size);
    put(write.File, false, write.Offset + static_cast<std::int64_t>(at), bytes.subspan(at, end - at));
    at = end;
  }
}

// Hands `put` (file, set end, offset, bytes) each write an entry of `writes` carries, in order: a write that
// stands alone over a region whose bytes `known` holds as the ranges that change, every other one whole.
template <class Put>
void ForEachEntryWrite(std::span<const TJournalWrite> writes, const TWrittenImages* known, Put put) {
  const std::vector<char> alone = known != nullptr && known->Bytes() != 0 ? StandAlone(writes) : std::vector<char>();
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const TJournalWrite& write = writes[i];
    const std::vector<std::byte>* before =
        alone.empty() || !alone[i] ? nullptr : known->Find(write.File, write.Offset, write.Bytes.size());
    if (before != nullptr) {
      ForEachChangedRange(write, *before, put);
    } else {
      put(write.File, write.SetEnd, write.Offset,
          write.SetEnd ? std::span<const std::byte>{} : std::span<const std::byte>(write.Bytes));
    }
  }
}

// The entry's header with its counts, and the participants' names.
void PutEntryHead(Writer& out, std::uint64_t transactionId, std::span<const std::string> participants,
                  std::uint32_t count, std::uint64_t bodyLength) {
  out.Magic(kEntryMagic);
  out.Number(transactionId);
  out.Number(count);
  out.Number(static_cast<std::uint16_t>(participants.size()));
  out.Number(std::uint16_t{0});
  out.Number(bodyLength);
  for (const std::string& name : participants) {
    out.Number(static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), 255)));
    out.Raw(std::as_bytes(std::span(name.data(), std::min<std::size_t>(name.size(), 255))));
  }
}

// The trailer's magic and length: the checksum follows them.
void PutTrailerHead(Writer& out, std::size_t length) {
  out.Magic(kTrailerMagic);
  out.Number(static_cast<std::uint32_t>(std::min<std::size_t>(length, std::numeric_limits<std::uint32_t>::max())));
}

} // namespace

void EncodeJournalEntry(std::uint64_t transactionId, std::span<const std::string> participants,
                        std::span<const TJournalWrite> writes, std::vector<std::byte>& bytes,
                        const TWrittenImages* known) {
  std::size_t bodyLength = 0;
  for (const std::string& name : participants) bodyLength += 1 + std::min<std::size_t>(name.size(), 255);
  for (const TJournalWrite& write : writes) bodyLength += kWriteHeaderSize + (write.SetEnd ? 0 : write.Bytes.size());
  bytes.clear();
  bytes.reserve(kHeaderSize + bodyLength + kTrailerSize);
  Writer out(bytes);
  PutEntryHead(out, transactionId, participants, 0, 0); // the counts set below
  std::uint32_t count = 0;
  ForEachEntryWrite(writes, known,
                    [&](std::uint8_t file, bool setEnd, std::int64_t offset, std::span<const std::byte> data) {
                      PutWrite(out, file, setEnd, offset, data);
                      ++count;
                    });
  const std::size_t length = bytes.size();
  PatchNumber(bytes, 16, count, 4);
  PatchNumber(bytes, 24, length - kHeaderSize, 8);
  PutTrailerHead(out, length);
  out.Number(Crc32(bytes));
}

void WriteJournalEntryInPlace(TFileHandler& journal, std::uint64_t transactionId,
                              std::span<const std::string> participants, std::span<const TJournalWrite> writes,
                              const TWrittenImages* known, TJournalEntryParts& parts) {
  // The headers go to `Heads` first and the parts are laid out after, since `Heads` may move while it grows.
  std::vector<std::byte>& heads = parts.Heads;
  heads.clear();
  parts.Pieces.clear();
  Writer out(heads);
  PutEntryHead(out, transactionId, participants, 0, 0); // the counts set below
  const std::size_t lead = heads.size();
  std::size_t length = lead;
  ForEachEntryWrite(writes, known,
                    [&](std::uint8_t file, bool setEnd, std::int64_t offset, std::span<const std::byte> data) {
                      parts.Pieces.push_back({heads.size(), data});
                      PutWriteHeader(out, file, setEnd, offset, data.size());
                      length += kWriteHeaderSize + data.size();
                    });
  PatchNumber(heads, 16, parts.Pieces.size(), 4);
  PatchNumber(heads, 24, length - kHeaderSize, 8);
  const std::size_t trailer = heads.size();
  PutTrailerHead(out, length);
  out.Number(std::uint32_t{0}); // the checksum, set below
  std::vector<std::span<const std::byte>>& spans = parts.Spans;
  spans.clear();
  const std::span<const std::byte> all(heads);
  spans.push_back(all.subspan(kEntryMagic.size(), lead - kEntryMagic.size()));
  for (const TJournalEntryParts::Piece& piece : parts.Pieces) {
    spans.push_back(all.subspan(piece.HeadAt, kWriteHeaderSize));
    if (!piece.Bytes.empty()) spans.push_back(piece.Bytes);
  }
  spans.push_back(all.subspan(trailer, kTrailerSize));
  std::uint32_t crc = Crc32(all.first(kEntryMagic.size()));
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) crc = Crc32Update(crc, spans[i]);
  crc = Crc32Update(crc, all.subspan(trailer, kTrailerSize - 4));
  PatchNumber(heads, trailer + kTrailerSize - 4, crc, 4);
  journal.WriteAtGathered(static_cast<std::int64_t>(kEntryMagic.size()), spans);
  journal.WriteAt(0, all.first(kEntryMagic.size()));
}

void WriteEntryMagicLast(TFileHandler& journal, std::span<const std::byte> entry) {
  journal.WriteAt(static_cast<std::int64_t>(kEntryMagic.size()), entry.subspan(kEntryMagic.size()));
  journal.WriteAt(0, entry.first(kEntryMagic.size()));
}

const std::vector<std::byte>* TWrittenImages::Find(std::uint8_t file, std::int64_t offset, std::size_t length) const {
  const auto& regions = regions_[file];
  const auto it = regions.find(offset);
  return it != regions.end() && it->second.Bytes.size() == length ? &it->second.Bytes : nullptr;
}

bool TWrittenImages::Keepable(const TJournalWrite& write) {
  return !write.SetEnd && !write.Spilled() && write.Length() != 0 && write.Length() <= kKnownRegionMax;
}

void TWrittenImages::Remember(std::span<TJournalWrite> writes) {
  // Of a settling larger than the bound only the last writes that fit are taken in: the earlier ones would be
  // pushed out by the later ones at once.
  std::size_t keptFrom = writes.size();
  for (std::size_t tail = 0; keptFrom > 0; --keptFrom) {
    const TJournalWrite& write = writes[keptFrom - 1];
    const std::size_t size = Keepable(write) ? write.Length() : 0;
    if (tail + size > kKnownBytesMax) break;
    tail += size;
  }
  for (std::size_t i = 0; i < writes.size(); ++i) Remember(writes[i], i >= keptFrom);
}

void TWrittenImages::Erase(TRegions& regions, TRegions::iterator at) {
  bytes_ -= at->second.Bytes.size();
  uses_.erase(at->second.Use);
  regions.erase(at);
}

void TWrittenImages::Remember(TJournalWrite& write, bool keep) {
  TRegions& regions = regions_[write.File];
  if (write.SetEnd) {
    // Every region reaching past the new end goes.
    auto it = regions.lower_bound(write.Offset);
    if (it != regions.begin()) {
      const auto before = std::prev(it);
      if (before->first + static_cast<std::int64_t>(before->second.Bytes.size()) > write.Offset) it = before;
    }
    while (it != regions.end()) Erase(regions, it++);
    return;
  }
  const std::size_t size = write.Length();
  const auto same = regions.find(write.Offset);
  if (same != regions.end() && same->second.Bytes.size() == size && !write.Spilled()) {
    same->second.Bytes.swap(write.Bytes);
    uses_.splice(uses_.end(), uses_, same->second.Use);
    return;
  }
  // The regions the write overlaps go; it takes their place when it is small enough.
  const std::int64_t end = write.Offset + static_cast<std::int64_t>(size);
  auto it = regions.lower_bound(write.Offset);
  if (it != regions.begin()) {
    const auto before = std::prev(it);
    if (before->first + static_cast<std::int64_t>(before->second.Bytes.size()) > write.Offset) it = before;
  }
  while (it != regions.end() && it->first < end) Erase(regions, it++);
  if (!keep || !Keepable(write)) return;
  // The regions written longest ago make room; the bytes of the last one to go serve the new one.
  std::vector<std::byte> room;
  while (bytes_ + size > kKnownBytesMax) {
    const TUse oldest = uses_.front();
    TRegions& holder = regions_[oldest.File];
    const auto victim = holder.find(oldest.Offset);
    room = std::move(victim->second.Bytes);
    bytes_ -= room.size();
    uses_.pop_front();
    holder.erase(victim);
  }
  room.assign(write.Bytes.begin(), write.Bytes.end());
  uses_.push_back(TUse{write.File, write.Offset});
  regions.emplace(write.Offset, TRegion{std::move(room), std::prev(uses_.end())});
  bytes_ += size;
}

void TWrittenImages::Forget() {
  for (auto& regions : regions_) regions.clear();
  uses_.clear();
  bytes_ = 0;
}

std::optional<TJournalEntry> DecodeJournalEntry(std::span<const std::byte> bytes) {
  Reader head(bytes);
  if (!head.Has(kHeaderSize + kTrailerSize) || !head.Magic(kEntryMagic)) return std::nullopt;
  TJournalEntry entry;
  entry.TransactionId = head.Number<std::uint64_t>();
  const auto writeCount = head.Number<std::uint32_t>();
  const auto participantCount = head.Number<std::uint16_t>();
  const auto reserved = head.Number<std::uint16_t>();
  const auto bodyLength = head.Number<std::uint64_t>();
  if (reserved != 0 || bodyLength > bytes.size() - kHeaderSize - kTrailerSize) return std::nullopt;
  const std::size_t length = kHeaderSize + static_cast<std::size_t>(bodyLength);
  Reader trailer(bytes.subspan(length, kTrailerSize));
  if (!trailer.Magic(kTrailerMagic) || trailer.Number<std::uint32_t>() != length) return std::nullopt;
  if (trailer.Number<std::uint32_t>() != Crc32(bytes.first(length + kTrailerSize - 4))) return std::nullopt;
  Reader body(bytes.subspan(kHeaderSize, static_cast<std::size_t>(bodyLength)));
  for (std::uint16_t i = 0; i < participantCount; ++i) {
    if (!body.Has(1)) return std::nullopt;
    const auto size = body.Number<std::uint8_t>();
    if (!body.Has(size)) return std::nullopt;
    const auto name = body.Take(size);
    entry.Participants.emplace_back(reinterpret_cast<const char*>(name.data()), name.size());
  }
  for (std::uint32_t i = 0; i < writeCount; ++i) {
    auto write = DecodeWrite(body);
    if (!write) return std::nullopt;
    entry.Writes.push_back(std::move(*write));
  }
  if (body.Has(1)) return std::nullopt;
  return entry;
}

TWriteCapture::TWriteCapture() = default;

TWriteCapture::~TWriteCapture() { DropSpill(); }

void TWriteCapture::DropSpill() noexcept {
  if (!spill_) return;
  std::unique_ptr<TFileHandler> spill = std::move(spill_);
  spillEnd_ = 0;
  try {
    spill->CloseFile();
    spill->DeleteFile();
  } catch (...) {
    // A spill file that cannot be removed stays in the process's private folder, which goes with the process.
  }
}

void TWriteCapture::SetSpill(std::string_view folder, std::size_t memoryLimit, const std::array<std::size_t, 3>& units) {
  spillFolder_ = String(folder);
  memoryLimit_ = memoryLimit;
  units_ = units;
}

TJournalWrite* TWriteCapture::Replaceable(std::uint8_t file, std::int64_t offset, std::size_t length) {
  const FileIndex& index = index_[file];
  const auto [first, last] = index.byOffset.equal_range(offset);
  std::size_t position = writes_.size();
  for (auto it = first; it != last; ++it) {
    if (writes_[it->second].Length() == length) position = it->second;
  }
  if (position == writes_.size() || (!index.ends.empty() && index.ends.back() > position)) return nullptr;
  // No later write may reach into the region.
  const std::int64_t end = offset + static_cast<std::int64_t>(length);
  const std::int64_t from = offset > index.longest ? offset - index.longest : 0;
  for (auto it = index.byOffset.lower_bound(from); it != index.byOffset.end() && it->first < end; ++it) {
    const TJournalWrite& other = writes_[it->second];
    if (it->second > position && other.Offset + static_cast<std::int64_t>(other.Length()) > offset) return nullptr;
  }
  return &writes_[position];
}

void TWriteCapture::Add(std::uint8_t file, std::int64_t offset, std::span<const std::byte> bytes) {
  const auto unit = static_cast<std::int64_t>(units_[file]);
  if (memoryLimit_ == 0 || unit == 0) {
    AddPiece(file, offset, bytes);
    return;
  }
  while (!bytes.empty()) {
    const auto piece = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(unit - offset % unit));
    AddPiece(file, offset, bytes.first(piece));
    offset += static_cast<std::int64_t>(piece);
    bytes = bytes.subspan(piece);
  }
}

void TWriteCapture::AddPiece(std::uint8_t file, std::int64_t offset, std::span<const std::byte> bytes) {
  if (TJournalWrite* earlier = Replaceable(file, offset, bytes.size()); earlier != nullptr && earlier->Spilled()) {
    try {
      spill_->WriteAt(earlier->SpillOffset, bytes);
    } catch (const ENOVRIXEngineError&) {
      // The spill file fails: the new bytes stay in memory in the earlier write's place.
      spillRefused_ = true;
      earlier->Bytes.assign(bytes.begin(), bytes.end());
      earlier->SpillOffset = -1;
      earlier->SpillLength = 0;
      held_ += bytes.size();
    }
    return;
  }
  TJournalWrite* write = PlaceWrite(file, offset, bytes.size());
  std::copy(bytes.begin(), bytes.end(), write->Bytes.begin());
  Placed();
}

TJournalWrite* TWriteCapture::PlaceWrite(std::uint8_t file, std::int64_t offset, std::size_t size) {
  if (TJournalWrite* earlier = Replaceable(file, offset, size)) return earlier->Spilled() ? nullptr : earlier;
  FileIndex& index = index_[file];
  index.byOffset.emplace(offset, writes_.size());
  index.longest = std::max(index.longest, static_cast<std::int64_t>(size));
  index.furthest = std::max(index.furthest, offset + static_cast<std::int64_t>(size));
  std::vector<std::byte> room;
  if (!spare_.empty()) {
    room = std::move(spare_.back());
    spare_.pop_back();
    spareBytes_ -= room.capacity();
  }
  room.resize(size);
  writes_.push_back(TJournalWrite{file, false, offset, std::move(room)});
  held_ += size;
  return &writes_.back();
}

std::span<std::byte> TWriteCapture::Place(std::uint8_t file, std::int64_t offset, std::size_t size) {
  const auto unit = static_cast<std::int64_t>(units_[file]);
  if (memoryLimit_ > 0 && unit > 0 && offset / unit != (offset + static_cast<std::int64_t>(size) - 1) / unit) return {};
  TJournalWrite* write = PlaceWrite(file, offset, size);
  return write == nullptr ? std::span<std::byte>() : std::span<std::byte>(write->Bytes);
}

void TWriteCapture::Placed() {
  if (memoryLimit_ > 0 && held_ > memoryLimit_ && !spillRefused_) SpillHeld();
}

bool TWriteCapture::OpenSpill() {
  if (spill_) return true;
  if (spillRefused_) return false;
  try {
    auto spill = std::make_unique<TFileHandler>();
    spill->FileName = GetTempFileName(spillFolder_, ".SPL", false);
    spill->CreateFile();
    spill_ = std::move(spill);
    return true;
  } catch (const ENOVRIXEngineError&) {
    // A private folder that takes no file: the writes stay in memory, as they did before spilling.
    spillRefused_ = true;
    return false;
  }
}

void TWriteCapture::SpillHeld() {
  if (!OpenSpill()) return;
  for (TJournalWrite& write : writes_) {
    if (write.Spilled() || write.SetEnd) continue;
    try {
      spill_->WriteAt(spillEnd_, write.Bytes);
    } catch (const ENOVRIXEngineError&) {
      // A full disk or a failing spill file: what moved stays there, the rest stays in memory.
      spillRefused_ = true;
      return;
    }
    write.SpillOffset = spillEnd_;
    write.SpillLength = write.Bytes.size();
    spillEnd_ += static_cast<std::int64_t>(write.SpillLength);
    held_ -= write.SpillLength;
    // The memory goes: a spilling capture keeps no spare buffers.
    write.Bytes = std::vector<std::byte>();
  }
}

void TWriteCapture::ReadSpill(std::int64_t offset, std::span<std::byte> buffer) const {
  spill_->ReadAt(offset, buffer, false);
}

std::span<const std::byte> TWriteCapture::BytesOf(const TJournalWrite& write, std::vector<std::byte>& buffer) const {
  if (!write.Spilled()) return write.Bytes;
  buffer.resize(write.SpillLength);
  ReadSpill(write.SpillOffset, buffer);
  return buffer;
}

void TWriteCapture::AddSetEnd(std::uint8_t file, std::int64_t offset) {
  FileIndex& index = index_[file];
  index.ends.push_back(writes_.size());
  index.lastEnd = offset;
  index.furthest = 0;
  writes_.push_back(TJournalWrite{file, true, offset, {}});
}

void TWriteCapture::Clear() {
  // The buffers keep their bytes and go to the spares last write first, so that a flush that writes as the one
  // before (a record, the headers, the same count of pages) takes each write's buffer back at its own size: a
  // buffer cut down or grown to size is only cleared where it grows.
  for (auto write = writes_.rbegin(); write != writes_.rend(); ++write) {
    const std::size_t capacity = write->Bytes.capacity();
    if (capacity == 0 || spareBytes_ + capacity > kJournalMemoryKept) continue;
    spare_.push_back(std::move(write->Bytes));
    spareBytes_ += capacity;
  }
  writes_.clear();
  index_ = {};
  held_ = 0;
  DropSpill();
  spillRefused_ = false;
}

std::size_t TWriteCapture::Overlay(std::uint8_t file, std::int64_t offset, std::span<std::byte> buffer,
                                   std::size_t count) const {
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(count), buffer.end(), std::byte{0});
  const auto size = static_cast<std::int64_t>(buffer.size());
  // The writes that may reach the window, and every end set, in the order they were made.
  const FileIndex& index = index_[file];
  std::vector<std::size_t> order = index.ends;
  const std::int64_t from = offset > index.longest ? offset - index.longest : 0;
  for (auto it = index.byOffset.lower_bound(from); it != index.byOffset.end() && it->first < offset + size; ++it) {
    order.push_back(it->second);
  }
  std::sort(order.begin(), order.end());
  for (const std::size_t position : order) {
    const TJournalWrite& write = writes_[position];
    if (write.SetEnd) {
      if (write.Offset < offset + size) {
        const std::int64_t cut = std::max<std::int64_t>(write.Offset - offset, 0);
        std::fill(buffer.begin() + cut, buffer.end(), std::byte{0});
      }
      continue;
    }
    const auto length = static_cast<std::int64_t>(write.Length());
    const std::int64_t first = std::max(write.Offset, offset);
    const std::int64_t last = std::min(write.Offset + length, offset + size);
    if (first >= last) continue;
    const auto target = buffer.subspan(static_cast<std::size_t>(first - offset), static_cast<std::size_t>(last - first));
    if (write.Spilled()) {
      ReadSpill(write.SpillOffset + (first - write.Offset), target);
    } else {
      std::memcpy(target.data(), write.Bytes.data() + (first - write.Offset), target.size());
    }
  }
  // A window read whole says only that the file reaches past it.
  const std::int64_t onDisk = count < buffer.size() ? offset + static_cast<std::int64_t>(count)
                                                    : std::numeric_limits<std::int64_t>::max();
  return static_cast<std::size_t>(std::clamp<std::int64_t>(SizeAfter(file, onDisk) - offset, 0, size));
}

std::int64_t TWriteCapture::SizeAfter(std::uint8_t file, std::int64_t fileSize) const {
  const FileIndex& index = index_[file];
  return std::max(index.lastEnd >= 0 ? index.lastEnd : fileSize, index.furthest);
}

std::size_t TWriteCapture::Regions() const {
  std::set<std::tuple<std::uint8_t, bool, std::int64_t, std::size_t>> regions;
  for (const TJournalWrite& write : writes_) regions.emplace(write.File, write.SetEnd, write.Offset, write.Length());
  return regions.size();
}

bool TWriteCapture::SeveralRegions() const {
  return std::any_of(writes_.begin(), writes_.end(), [&](const TJournalWrite& write) {
    const TJournalWrite& first = writes_.front();
    return write.File != first.File || write.SetEnd != first.SetEnd || write.Offset != first.Offset ||
           write.Length() != first.Length();
  });
}

namespace {

// Carries out each write with the bytes `bytesOf` gives it.
template <class BytesOf>
void ApplyWrites(std::span<const TJournalWrite> writes, const std::array<TFileHandler*, 3>& files, bool durable,
                 BytesOf bytesOf) {
  std::array<bool, 3> written{};
  for (const TJournalWrite& write : writes) {
    TFileHandler* file = files[write.File];
    if (file == nullptr || !file->IsOpen()) RaiseError(NOVRIX_NEEDSRECOVERY, "", "", "", "", "", "", "");
    file->WriteAt(write.Offset, write.SetEnd ? std::span<const std::byte>{} : bytesOf(write));
    written[write.File] = true;
  }
  if (!durable) return;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (written[i]) files[i]->Flush();
  }
}

} // namespace

void ApplyJournalWrites(std::span<const TJournalWrite> writes, const std::array<TFileHandler*, 3>& files,
                        bool durable) {
  ApplyWrites(writes, files, durable, [](const TJournalWrite& write) { return std::span<const std::byte>(write.Bytes); });
}

void ApplyCapturedWrites(const TWriteCapture& capture, const std::array<TFileHandler*, 3>& files, bool durable) {
  std::vector<std::byte> buffer;
  ApplyWrites(capture.Writes(), files, durable,
              [&](const TJournalWrite& write) { return capture.BytesOf(write, buffer); });
}

namespace {

// The size of the chunks in which a spilled entry goes to its journal: the largest piece the other writes of a flush
// take, so that a spilled commit holds no more memory than its own writes.
constexpr std::size_t kEntryChunk = std::size_t{256} << 10;

// Writes an entry's bytes to the journal a chunk at a time from the end of its header on, with their checksum.
class ChunkWriter {
public:
  ChunkWriter(TFileHandler& journal, std::vector<std::byte>& buffer) : journal_(journal), buffer_(buffer) {
    buffer_.clear();
    buffer_.reserve(kEntryChunk + kWriteHeaderSize);
  }
  Writer& Out() { return out_; }
  // Writes the chunk when it is full (or always, at the end).
  void Pass(bool end) {
    if (buffer_.empty() || (!end && buffer_.size() < kEntryChunk)) return;
    crc_ = Crc32Update(crc_, buffer_);
    journal_.WriteAt(at_, buffer_);
    at_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
  }
  // Adds `bytes` to the chunk, passing each chunk as it fills: the buffer never holds much more than one chunk.
  void Put(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
      Pass(false);
      const std::size_t take = std::min(bytes.size(), kEntryChunk - buffer_.size());
      out_.Raw(bytes.first(take));
      bytes = bytes.subspan(take);
    }
  }
  std::int64_t At() const { return at_ + static_cast<std::int64_t>(buffer_.size()); }
  std::uint32_t Crc() const { return crc_; }

private:
  TFileHandler& journal_;
  std::vector<std::byte>& buffer_;
  Writer out_{buffer_};
  std::int64_t at_ = static_cast<std::int64_t>(kHeaderSize);
  std::uint32_t crc_ = 0;
};

} // namespace

void WriteSpilledJournalEntry(TFileHandler& journal, std::uint64_t transactionId,
                              std::span<const std::string> participants, const TWriteCapture& capture,
                              std::vector<std::byte>& buffer) {
  ChunkWriter chunk(journal, buffer);
  Writer& out = chunk.Out();
  for (const std::string& name : participants) {
    out.Number(static_cast<std::uint8_t>(std::min<std::size_t>(name.size(), 255)));
    out.Raw(std::as_bytes(std::span(name.data(), std::min<std::size_t>(name.size(), 255))));
  }
  std::vector<std::byte> bytes;
  for (const TJournalWrite& write : capture.Writes()) {
    const std::span<const std::byte> data = write.SetEnd ? std::span<const std::byte>{} : capture.BytesOf(write, bytes);
    PutWriteHeader(out, write.File, write.SetEnd, write.Offset, data.size());
    chunk.Put(data);
    chunk.Pass(false);
  }
  const std::int64_t length = chunk.At();
  if (length > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    RaiseError(NOVRIX_WRITEERR, "", "", "", journal.FileName, "", "", "");
  }
  out.Magic(kTrailerMagic);
  out.Number(static_cast<std::uint32_t>(length));
  // The checksum runs from the header on: the header's own, then the rest's combined with it.
  const std::size_t trailerChecked = kTrailerSize - 4;
  const uLong rest = Crc32Update(chunk.Crc(), buffer);
  const auto restLength = static_cast<z_off_t>(length - static_cast<std::int64_t>(kHeaderSize) + static_cast<std::int64_t>(trailerChecked));
  Writer head;
  head.Magic(kEntryMagic);
  head.Number(transactionId);
  head.Number(static_cast<std::uint32_t>(capture.Writes().size()));
  head.Number(static_cast<std::uint16_t>(participants.size()));
  head.Number(std::uint16_t{0});
  head.Number(static_cast<std::uint64_t>(length - static_cast<std::int64_t>(kHeaderSize)));
  const uLong crc = ::crc32_combine(Crc32(head.Bytes()), rest, restLength);
  out.Number(static_cast<std::uint32_t>(crc));
  chunk.Pass(true);
  journal.WriteAt(0, head.Bytes());
}

String CommitRecordName(std::string_view directoryPath, std::uint64_t transactionId) {
  char hex[17];
  for (int i = 0; i < 16; ++i) hex[i] = "0123456789ABCDEF"[(transactionId >> (60 - 4 * i)) & 0xF];
  hex[16] = '\0';
  return String(directoryPath) + "NVX" + hex + ".JCR";
}

void WriteCommitRecord(std::string_view directoryPath, std::uint64_t transactionId, bool durable) {
  Writer record;
  record.Magic(kCommitMagic);
  record.Number(transactionId);
  record.Number(Crc32(record.Bytes()));
  TFileHandler file;
  file.FileName = CommitRecordName(directoryPath, transactionId);
  file.CreateFile();
  try {
    file.WriteAt(0, record.Bytes());
    if (durable) file.Flush();
  } catch (...) {
    file.CloseFile();
    file.DeleteFile();
    throw;
  }
  file.CloseFile();
}

void RemoveCommitRecord(std::string_view directoryPath, std::uint64_t transactionId, bool durable) {
  const String name = CommitRecordName(directoryPath, transactionId);
  if (!GetFileList().FileExists(name, false)) return;
  GetFileList().DeleteFile(name, false);
  if (durable) TFileHandler::FlushFolderOf(name, false);
}

bool CommitRecordExists(std::string_view directoryPath, std::uint64_t transactionId) {
  const String name = CommitRecordName(directoryPath, transactionId);
  if (!GetFileList().FileExists(name, false)) return false;
  // A record that cannot be read raises: taken for a missing one, it would drop a committed entry.
  TFileHandler file;
  file.FileName = name;
  file.OpenFile();
  std::array<std::byte, kCommitRecordSize> bytes{};
  const std::size_t count = file.ReadAt(0, bytes, true);
  file.CloseFile();
  if (count != bytes.size()) return false;
  Reader reader(bytes);
  return reader.Magic(kCommitMagic) && reader.Number<std::uint64_t>() == transactionId &&
         reader.Number<std::uint32_t>() == Crc32(std::span(bytes).first(16));
}

std::uint64_t NewTransactionId() {
  static const std::uint64_t base = [] {
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (static_cast<std::uint64_t>(device()) << 32 ^ device()) ^ now;
  }();
  static std::atomic<std::uint64_t> counter{0};
  return base + ++counter;
}

bool JournalStartsEntry(TFileHandler& journal) {
  std::array<std::byte, kEntryMagic.size()> magic{};
  if (journal.ReadAt(0, magic, true) < magic.size()) return false;
  return std::memcmp(magic.data(), kEntryMagic.data(), magic.size()) == 0;
}

void MarkJournalEmpty(TFileHandler& journal, bool durable) {
  static constexpr std::array<std::byte, kEntryMagic.size()> kZeros{};
  journal.WriteAt(0, kZeros);
  if (durable) journal.Flush();
}

std::optional<TJournalEntry> ReadJournalEntry(TFileHandler& journal, std::int64_t& size) {
  size = journal.GetSize();
  if (size > 0 && !JournalStartsEntry(journal)) size = 0;
  if (size <= 0) return std::nullopt;
  std::vector<std::byte> bytes(static_cast<std::size_t>(size));
  const std::size_t count = journal.ReadAt(0, bytes, true);
  bytes.resize(count);
  return DecodeJournalEntry(bytes);
}

namespace {

// The byte-range lock of a transaction's commit record, held while one of its journals is recovered: the
// recoverers of the transaction's journals (in several processes at once) go one at a time, so that each sees the
// journals the ones before emptied and the last one removes the record; at once, each would find the other's entry
// still there and the record would stay behind with no journal naming it. Waits as the internal locks do.
class CommitRecordLock {
public:
  CommitRecordLock(std::string_view directoryPath, std::uint64_t transactionId, const TStorageSettings& settings) {
    record_.FileName = CommitRecordName(directoryPath, transactionId);
    record_.OpenFile();
    if (!RetryInternalLock(settings, [this] { return record_.LockRegion(0, 1, true); })) {
      RaiseError(NOVRIX_LOCKTIMEOUT, "", "", "", record_.FileName, "", "", "");
    }
  }
  ~CommitRecordLock() { Release(); }
  CommitRecordLock(const CommitRecordLock&) = delete;
  CommitRecordLock& operator=(const CommitRecordLock&) = delete;
  // Removes the record, its folder synced before the journal's emptying is; the lock goes first (no one waits for
  // it then: every other journal was emptied).
  void RemoveRecord() {
    Release();
    record_.DeleteFile();
    TFileHandler::FlushFolderOf(record_.FileName, false);
  }

private:
  // The lock is given back before the close: the file object stays open while another handler of this process
  // has the record open, and its locks with it.
  void Release() noexcept {
    if (!record_.IsOpen()) return;
    record_.LockRegion(0, 1, false);
    record_.CloseFile();
  }

  TFileHandler record_;
};

// Whether another journal the entry names may still hold the transaction.
bool OtherJournalHoldsTransaction(const TFileHandler& journal, const TJournalEntry& entry,
                                  std::string_view directoryPath, const TStorageSettings& settings) {
  return std::any_of(entry.Participants.begin(), entry.Participants.end(), [&](const std::string& name) {
    const String other = EnsureFileExt(String(directoryPath) + String(name), ".DAT", ".JNL");
    return other != journal.FileName && JournalHoldsTransaction(other, entry.TransactionId, settings);
  });
}

// Replays one table's entry of a committed transaction under the record's lock. The other journals are looked at
// before the files are touched, so a journal that cannot be read leaves the files, the record and this journal as
// they were for the next recovery. The record goes with the last journal of its transaction, while that journal
// still holds its entry: a stop between leaves an entry without its record, dropped over files that hold it
// already, never a record that no journal names.
void RecoverTransactionEntry(TFileHandler& journal, const TJournalEntry& entry,
                             const std::array<TFileHandler*, 3>& files, std::string_view directoryPath,
                             const TStorageSettings& settings) {
  CommitRecordLock lock(directoryPath, entry.TransactionId, settings);
  const bool pending = OtherJournalHoldsTransaction(journal, entry, directoryPath, settings);
  ApplyJournalWrites(entry.Writes, files, true);
  if (!pending) lock.RemoveRecord();
  MarkJournalEmpty(journal, true);
}

} // namespace

TJournalRecovery RecoverJournal(TFileHandler& journal, const std::array<TFileHandler*, 3>& files,
                                std::string_view directoryPath, const TStorageSettings& settings) {
  std::int64_t size = 0;
  const std::optional<TJournalEntry> entry = ReadJournalEntry(journal, size);
  if (size <= 0) return TJournalRecovery::Empty;
  if (entry && !entry->Participants.empty() && CommitRecordExists(directoryPath, entry->TransactionId)) {
    RecoverTransactionEntry(journal, *entry, files, directoryPath, settings);
    return TJournalRecovery::Replayed;
  }
  const bool committed = entry && entry->Participants.empty();
  if (committed) ApplyJournalWrites(entry->Writes, files, true);
  MarkJournalEmpty(journal, true);
  return committed ? TJournalRecovery::Replayed : TJournalRecovery::Dropped;
}

} // namespace novrix
