// Implements docs/table-image-format.md.
#include "engine/storage/table_image.h"

#include <algorithm>
#include <cstring>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/data_table.h"
#include "engine/storage/little_endian.h"
#include "engine/storage/reply_source.h"

namespace novrix {

namespace {

constexpr std::size_t kSizeField = 4;

// The offset is that of the part's first content byte, just past its size field.
struct Part {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// Rounds up to a multiple of kImageGranularity: 0 stays 0, 1 becomes one full unit, and an exact
// multiple is unchanged.
std::size_t Rounded(std::size_t size) { return (size + kImageGranularity - 1) / kImageGranularity * kImageGranularity; }

void ReadWhole(TFileHandler& file, std::span<std::uint8_t> target) {
  file.ReadAt(0, std::as_writable_bytes(target), false);
}

// Writes the part from offset 0 and makes it the whole file.
void WriteWhole(TFileHandler& file, std::span<const std::uint8_t> source) {
  // Seek and both writes depend on the file position, so they run under one lock. After
  // BeginBufferSave the section is already held and this lock nests inside it.
  TFileHandlerLock lock(file);
  file.Seek(0, OSSeekOrigin::Begin);
  file.Write(std::as_bytes(source));
  // The empty write ends the file at the current position; without it a longer old file would keep
  // its tail behind the new content.
  file.Write({});
}

} // namespace

TTableImage::~TTableImage() { LeaveSections(); }

// The order data, index, BLOB is also the order of the parts in the image, because ReadFiles walks
// sections_.
void TTableImage::EnterSections() {
  std::vector<TFileHandler*> files = {&table_.DataFile(), &table_.IndexFile()};
  if (table_.BlobFileOpen()) files.push_back(&table_.BlobFile());
  for (TFileHandler* file : files) {
    file->LockFileHandler();
    sections_.push_back(file);
  }
}

// Unlocks in reverse order of entry. Clearing the list makes a second call do nothing, as when the
// destructor runs after Abandon.
void TTableImage::LeaveSections() {
  for (auto it = sections_.rbegin(); it != sections_.rend(); ++it) (*it)->UnlockFileHandler();
  sections_.clear();
}

// Leaves the table's own read or write lock alone; callers release that afterwards. The swap gives
// the memory back, which clear would not.
void TTableImage::Abandon() {
  std::vector<std::uint8_t>().swap(image_);
  LeaveSections();
  phase_ = Phase::Idle;
}

// Size 0 drops the image; any other size can only grow it, with zeros, so pieces may arrive in any
// order without losing earlier ones.
void TTableImage::ResizeMemoryBuffer(std::size_t size) {
  if (size == 0) {
    std::vector<std::uint8_t>().swap(image_);
    return;
  }
  if (size > kMaxImageSize) table_.DataFile().RaiseTableError(NOVRIX_TABLEFULL);
  const std::size_t rounded = Rounded(size);
  if (rounded > image_.size()) image_.resize(rounded, 0);
}

// Takes the table lock first and the file sections second; a failure undoes them in the opposite
// order.
void TTableImage::BeginBufferLoad() {
  if (!table_.IsOpen() || phase_ != Phase::Idle) return;
  table_.ReadLockTable();
  try {
    EnterSections();
    ReadFiles();
  } catch (...) {
    Abandon();
    table_.ReadUnlockTable();
    throw;
  }
  phase_ = Phase::Loading;
}

// Collects all sizes first, so that the limit is tested and the buffer made before any content is
// read. Files of 1000 and 4096 bytes give a total of 5104: the second size field lies at 1004 and
// its content starts at 1008.
void TTableImage::ReadFiles() {
  std::vector<std::pair<TFileHandler*, std::size_t>> files;
  std::size_t total = 0;
  for (TFileHandler* file : sections_) {
    const auto size = static_cast<std::size_t>(file->GetSize());
    files.emplace_back(file, size);
    total += kSizeField + size;
    if (total > kMaxImageSize) table_.DataFile().RaiseTableError(NOVRIX_TABLEFULL);
  }
  ResizeMemoryBuffer(total);
  std::size_t at = 0;
  for (auto [file, size] : files) {
    PutLE(std::span(image_), at, static_cast<std::uint32_t>(size));
    at += kSizeField;
    ReadWhole(*file, std::span(image_).subspan(at, size));
    at += size;
  }
}

// Returns 0 at the end of the image, which tells a caller reading in pieces to stop. An image made
// by ReadFiles ends in the zeros of the rounding, and these are handed out too.
std::size_t TTableImage::LoadFromBuffer(std::span<std::uint8_t> destination, std::size_t offset) const {
  if (offset >= image_.size()) return 0;
  const std::size_t count = std::min(destination.size(), image_.size() - offset);
  std::memcpy(destination.data(), image_.data() + offset, count);
  return count;
}

void TTableImage::TakeRemoteImage(TReplySource& reply) {
  if (phase_ != Phase::Idle) return;
  const auto size = reply.UnpackValue<std::uint32_t>();
  // The size comes from the reply, so it is tested before it decides an allocation.
  if (size > kMaxImageSize || size > reply.RemainingReplySize()) RaiseBadItem();
  std::vector<std::uint8_t> image(size);
  reply.UnpackExact(image);
  image_ = std::move(image);
  phase_ = Phase::Loading;
}

void TTableImage::BeginRemoteSave() {
  if (phase_ != Phase::Idle) return;
  std::vector<std::uint8_t>().swap(image_);
  phase_ = Phase::Saving;
}

void TTableImage::EndBufferLoad() {
  if (phase_ != Phase::Loading) return;
  Abandon();
  table_.ReadUnlockTable();
}

// Keeps the image as it is, because pieces may have been stored by SaveToBuffer before the save
// begins.
void TTableImage::BeginBufferSave() {
  if (!table_.IsOpen() || phase_ != Phase::Idle) return;
  table_.WriteLockTable();
  try {
    // The save's writes settle through the journal while the sections are held: it is opened before them.
    table_.PrepareJournal();
    EnterSections();
  } catch (...) {
    Abandon();
    table_.WriteUnlockTable();
    throw;
  }
  phase_ = Phase::Saving;
}

std::size_t TTableImage::SaveToBuffer(std::span<const std::uint8_t> source, std::size_t offset) {
  if (!table_.IsOpen()) return 0;
  // An empty source only sets the size: offset 0 discards the image, a larger offset extends it if
  // it is shorter.
  if (source.empty()) {
    ResizeMemoryBuffer(offset);
    return 0;
  }
  // Subtracting after the first test avoids the wraparound that offset + source.size() could have.
  if (offset > kMaxImageSize || source.size() > kMaxImageSize - offset) {
    table_.DataFile().RaiseTableError(NOVRIX_TABLEFULL);
  }
  ResizeMemoryBuffer(offset + source.size());
  std::memcpy(image_.data() + offset, source.data(), source.size());
  return source.size();
}

void TTableImage::EndBufferSave() {
  if (!table_.IsOpen()) {
    Abandon();
    return;
  }
  // Stands outside the try block because BeginBufferSave releases its own locks when it fails.
  if (phase_ != Phase::Saving) BeginBufferSave();
  try {
    // No image at all means an empty table, not a corrupt one.
    if (image_.empty()) {
      EmptyFiles();
    } else {
      WriteFiles();
    }
  } catch (...) {
    Abandon();
    try {
      table_.WriteUnlockTable();
    } catch (...) {
      // The first error is the one to report.
    }
    // The inner handler has ended by now, so this rethrows the error that stopped the save.
    throw;
  }
  Abandon();
  table_.WriteUnlockTable();
}

void TTableImage::EmptyFiles() {
  table_.EmptyTable();
  table_.FlushBuffers(true, true, true, true, false);
  TDataFile& data = table_.DataFile();
  data.ClearHeader();
  data.WriteHeader(false);
  data.FreeRecordBuffers();
  TIndexFile& index = table_.IndexFile();
  index.ClearHeader();
  index.WriteHeader(false);
  index.FreePageBuffers(true);
  if (table_.BlobFileOpen()) {
    TBlobFile& blob = table_.BlobFile();
    blob.ClearHeader();
    blob.WriteHeader(false);
    blob.FreeBlockBuffers();
  }
}

// Every part is checked before the first write, so a corrupt image raises while the files still
// hold their old content.
void TTableImage::WriteFiles() {
  TDataFile& data = table_.DataFile();
  const std::span<const std::uint8_t> image(image_);
  auto corrupt = [&] { data.RaiseTableError(NOVRIX_HEADERCORRUPT); };
  // The part whose size field lies at `at`; both must lie inside the image.
  auto part = [&](std::size_t at) {
    // The first comparison keeps the subtraction from wrapping; the same test makes p.offset at
    // most the image size for the next check.
    if (at > image.size() || image.size() - at < kSizeField) corrupt();
    Part p{at + kSizeField, GetLE<std::uint32_t>(image, at)};
    if (p.size > image.size() - p.offset) corrupt();
    return p;
  };

  const Part dataPart = part(0);
  if (dataPart.size < kDataHeaderSize) corrupt();
  TDataHeader header;
  std::memcpy(header.Bytes().data(), image.data() + dataPart.offset, kDataHeaderSize);
  const bool imageHasBlobs = header.BlobFieldCount() != 0;
  // The BLOB file is neither opened nor closed here, so the image must agree with the table on
  // having one.
  if (header.Version() != kDataFileVersion || header.FieldCount() > kMaxFieldCount || header.RecordSize() == 0 ||
      header.NextPhysicalRecord() == 0 || imageHasBlobs != table_.BlobFileOpen() ||
      (imageHasBlobs && header.BlobBlockSize() < kMinBlobBlockSize)) {
    corrupt();
  }
  // Record numbers start at 1: a next record of 11 with 100-byte records means 1000 bytes after
  // the data offset. The 64-bit product cannot overflow as a 32-bit one could.
  const std::int64_t dataSize = DataOffsetOf(header.FieldCount()) +
                                (static_cast<std::int64_t>(header.NextPhysicalRecord()) - 1) * header.RecordSize();
  if (dataSize != static_cast<std::int64_t>(dataPart.size)) corrupt();
  // Each part is found from the end of the one before. Bytes after the last part are not looked
  // at, which lets the zeros of the rounding pass.
  const Part indexPart = part(dataPart.offset + dataPart.size);
  if (indexPart.size < kIndexHeaderSize || indexPart.size % kIndexPageSize != 0) corrupt();
  Part blobPart;
  if (imageHasBlobs) {
    blobPart = part(indexPart.offset + indexPart.size);
    if (blobPart.size < kBlobHeaderSize || (blobPart.size - kBlobHeaderSize) % header.BlobBlockSize() != 0) {
      corrupt();
    }
  }

  TIndexFile& index = table_.IndexFile();
  TBlobFile& blob = table_.BlobFile();
  // The stamps are taken before the files are overwritten, since the new headers bring their own.
  const std::uint32_t oldData = data.GetLastUpdateStamp();
  const std::uint32_t oldIndex = index.GetLastUpdateStamp();
  const std::uint32_t oldBlob = blob.GetLastUpdateStamp();
  WriteWhole(data, image.subspan(dataPart.offset, dataPart.size));
  WriteWhole(index, image.subspan(indexPart.offset, indexPart.size));
  if (imageHasBlobs) WriteWhole(blob, image.subspan(blobPart.offset, blobPart.size));
  table_.SettlePendingWrites();

  // Cached content still describes the old files and must go before the new definitions are read.
  table_.FreeBuffers(true, true);
  data.ReadFields();
  index.FreePageBuffers(true);
  // Every other process must see the table changed, whatever stamps the image carried.
  data.AdvanceUpdateStamp(oldData);
  data.WriteHeader(false);
  index.AdvanceUpdateStamp(oldIndex);
  index.WriteHeader(false);
  if (imageHasBlobs) {
    // Needs the data header already reread, because the block size may differ from the old
    // table's.
    blob.SetBlockSize(data.GetBlobBlockSize());
    blob.AdvanceUpdateStamp(oldBlob);
    blob.WriteHeader(false);
  }
}

} // namespace novrix
