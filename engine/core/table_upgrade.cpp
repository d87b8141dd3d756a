// The conversion of old table files.
#include "engine/core/table_upgrade.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/core/progress_steps.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/index_header.h"
#include "engine/storage/little_endian.h"
#include "engine/support/ansi_literals.h"
#include "engine/support/language_settings.h"
#include "engine/support/scrambler.h"
#include "engine/support/value_convert.h"
#include "platform/rtl/bcd.h"

namespace novrix {

namespace {

// The bytes at the front of a record that ConvertRecord takes over unchanged. The auto-increment
// value lies among them, so field offsets below this size are refused for other fields.
constexpr std::size_t kRecordPrefixSize = 9;
constexpr std::size_t kMaxExpressionLength = 50;

// Takes the record seeds, which serve the field definitions, records, index header and BLOB
// headers alike; the stored password uses the header seeds instead. Without encryption the bytes
// stay as they are.
void Unscramble(std::span<std::uint8_t> bytes, bool encrypted) {
  if (encrypted && !bytes.empty()) {
    DecryptBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), kRecordSeedLow, kRecordSeedHigh);
  }
}

// Counterpart of Unscramble with the same seeds. It works in place, so a buffer must be complete
// before it is passed and not be read as plain data afterwards.
void Scramble(std::span<std::uint8_t> bytes, bool encrypted) {
  if (encrypted && !bytes.empty()) {
    EncryptBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), kRecordSeedLow, kRecordSeedHigh);
  }
}

String Cut(const String& text, std::size_t length) { return text.substr(0, std::min(text.size(), length)); }

// An expression in its ANSI literal form; a text that does not convert stays as it is (the repair judges it).
String AnsiExpression(const String& text, std::uint8_t fieldType, const qv::TFormatSettings& settings) {
  try {
    return Cut(ConvertExpressionToAnsi(text, fieldType, settings), kMaxExpressionLength);
  } catch (const std::exception&) {
    return text;
  }
}

} // namespace

// Takes over the file images and reads the data header, which is enough to choose the old format;
// the rest waits for Convert. The format starts as 0 because the version is known only once the
// header has been copied.
TTableUpgrade::TTableUpgrade(String tableName, TTableFiles old, std::uint16_t progressStep, TProgress progress,
                             TLog log)
    : name_(std::move(tableName)), old_(std::move(old)), step_(progressStep), progress_(std::move(progress)),
      log_(std::move(log)), format_(0) {
  if (old_.Data.size() < kDataHeaderSize) Damaged();
  std::copy_n(old_.Data.begin(), kDataHeaderSize, oldHeader_.Bytes().begin());
  // Versions above 4 are decoded as version 4.
  format_ = TOldTableFormat(std::min<std::uint8_t>(oldHeader_.Version(), 4));
  encrypted_ = oldHeader_.Encrypted();
}

// Raises with the table name alone. The callers use it as a guard and go on to index the buffers
// on the assumption that it does not return.
void TTableUpgrade::Damaged() const { RaiseError(NOVRIX_HEADERCORRUPT, "", "", "", name_, "", "", ""); }

// Lines are cut to 255 bytes before they reach the callback.
void TTableUpgrade::Log(const String& line) const { log_(std::string_view(line).substr(0, 255)); }

String TTableUpgrade::Upgraded(const String& what) const {
  return what + " of " + name_ + " upgraded to latest table version " + VersionToStr(kDataFileVersion);
}

// Decrypts a copy, so the header keeps the password bytes as stored and ConvertData carries them
// over unchanged.
String TTableUpgrade::StoredPassword() const {
  String raw = oldHeader_.RawPassword();
  if (encrypted_) {
    DecryptBuffer(reinterpret_cast<std::uint8_t*>(raw.data()), static_cast<std::int32_t>(raw.size()),
                  kHeaderSeedLow, kHeaderSeedHigh);
  }
  return raw;
}

// The order is fixed: ReadFields sets the record and block sizes, ValidateBlobFile needs the block
// size to count the blocks, and ValidateRecords needs that count to follow chains. Conversion
// starts after these checks and works on new buffers, so a failure returns nothing and leaves the
// old images intact. Meant for one call per object, since ReadFields appends to the field list.
TTableFiles TTableUpgrade::Convert() {
  ReadFields();
  ReadIndexHeader();
  if (blobFields_ != 0) ValidateBlobFile();
  ValidateRecords();
  TTableFiles result;
  result.Data = ConvertData();
  result.Index = ConvertIndex();
  // Without BLOB fields the BLOB image of the result stays empty.
  if (blobFields_ != 0) result.Blob = ConvertBlob();
  return result;
}

// --- Validation and field definitions ---

void TTableUpgrade::ReadFields() {
  const std::size_t count = oldHeader_.FieldCount();
  if (count > kMaxFieldCount) Damaged();
  const std::size_t size = format_.FieldDefinitionSize();
  const std::size_t definitionsEnd = kDataHeaderSize + count * size;
  if (old_.Data.size() < definitionsEnd) Damaged();
  oldRecordSize_ = oldHeader_.RecordSize();
  // The header holds the number of the next record, so 101 means 100 records. A 0 would wrap
  // around in the subtraction below.
  if (oldRecordSize_ < kRecordPrefixSize || oldHeader_.NextPhysicalRecord() == 0) Damaged();
  records_ = oldHeader_.NextPhysicalRecord() - 1;
  // The subtraction cannot wrap, as the definitions were found to fit above, and the product is
  // taken in 64 bits. Bytes beyond the last record are tolerated.
  if (old_.Data.size() - definitionsEnd < static_cast<std::uint64_t>(records_) * oldRecordSize_) Damaged();

  TFileBytes definitions(old_.Data.begin() + kDataHeaderSize, old_.Data.begin() + definitionsEnd);
  // The definitions are decrypted as one range, on a copy.
  Unscramble(definitions, encrypted_);
  TLanguageSettings language;
  // The expressions are converted under the language settings of the table's own header.
  GetDefaultLanguageSettings(oldHeader_.LanguageID(), oldHeader_.SortID(), language);
  qv::TFormatSettings settings = qv::DefaultFormatSettings();
  SetLanguageSettings(language, settings);

  TProgressSteps progress(step_, TPercentRounding::HalfEven, [this](std::uint16_t percent) {
    progress_("Upgrading field definitions for " + name_, percent);
  });
  std::uint32_t offset = kFirstFieldOffset;
  for (std::size_t i = 0; i < count; ++i) {
    TOldField field;
    field.Old = format_.DecodeField(std::span(definitions).subspan(i * size, size));
    const TFieldDefinition& old = field.Old;
    const std::size_t valueSize = format_.ValueSize(old);
    // One byte precedes the value, so a 4-byte value at offset 9 needs a record of at least 14
    // bytes. The auto-increment field is exempt because its value sits in the prefix.
    if (!old.IsAutoInc() && (old.Offset < kRecordPrefixSize || old.Offset + 1u + valueSize > oldRecordSize_)) {
      Damaged();
    }
    // A field without a type has no layout: no repair of the upgraded table could place the fields after it.
    if (old.FieldType == 0) Damaged();
    TFieldDefinition& field5 = field.New;
    field5.FieldNumber = old.FieldNumber;
    field5.FieldName = Cut(old.FieldName, kMaxFieldNameLength);
    field5.Description = Cut(old.Description, 50);
    field5.FieldType = old.FieldType;
    field5.SubType = old.SubType;
    field5.Size = old.Size;
    field5.Decimals = old.Decimals;
    field5.Required = old.Required;
    field5.CharCase = old.CharCase;
    field5.MinValue = AnsiExpression(old.MinValue, old.FieldType, settings);
    field5.MaxValue = AnsiExpression(old.MaxValue, old.FieldType, settings);
    field5.DefaultValue = AnsiExpression(old.DefaultValue, old.FieldType, settings);
    // The sizes are derived from the type and declared size assigned above, and the offset below
    // depends on them.
    UpdateFieldSize(field5);
    UpdateFieldDecimals(field5);
    // Same layout rule as in VerifyFieldInformation: the auto-increment field has its fixed place
    // and takes no room, the others follow one another.
    field5.Offset = static_cast<std::uint16_t>(field5.IsAutoInc() ? kAutoIncOffset : offset);
    if (!field5.IsAutoInc()) offset += field5.PhysicalSize + 1u;
    if (old.FieldType == kFieldTypeBlob) ++blobFields_;
    // The references old and field5 point into the moved object and must not be read after this.
    fields_.push_back(std::move(field));
    progress.Progress(i + 1, count);
  }
  progress.Finish();
  // After the last field the running offset is the new record size. The BLOB count has to agree
  // with the header because signatures are numbered by it.
  if (offset > kMaxRecordSize || blobFields_ != oldHeader_.BlobFieldCount() || blobFields_ > kMaxBlobFieldCount) {
    Damaged();
  }
  newRecordSize_ = offset;
  blockSize_ = oldHeader_.BlobBlockSize();
  // The block size is a divisor in the BLOB checks, so a 0 must be stopped here. Those checks run
  // just for tables with BLOB fields.
  if (blobFields_ != 0 && blockSize_ < kMinBlobBlockSize) Damaged();
}

void TTableUpgrade::ReadIndexHeader() {
  const std::size_t size = format_.IndexHeaderSize();
  if (old_.Index.size() < size) Damaged();
  oldIndexHeader_.assign(old_.Index.begin(), old_.Index.begin() + static_cast<std::ptrdiff_t>(size));
  Unscramble(oldIndexHeader_, encrypted_);
  const std::uint8_t count = oldIndexHeader_[13];
  if (count > kMaxSecondaryIndexes) Damaged();
  const std::size_t definitionSize = format_.IndexDefinitionSize();
  // The count covers the secondary indexes and slot 0 comes on top, so a count of 3 means slots 0
  // to 3.
  for (std::size_t slot = 0; slot <= count; ++slot) {
    const auto image = std::span(oldIndexHeader_).subspan(TOldTableFormat::IndexSlotOffset(slot, definitionSize),
                                                          definitionSize);
    // A larger count would run past the key field array of a definition.
    if (format_.DecodeIndex(image).KeyFieldCount > kMaxKeyFields) Damaged();
  }
}

void TTableUpgrade::ValidateBlobFile() {
  if (old_.Blob.size() < kBlobHeaderSize) Damaged();
  oldBlobHeader_.assign(old_.Blob.begin(), old_.Blob.begin() + kBlobHeaderSize);
  Unscramble(oldBlobHeader_, encrypted_);
  const std::uint32_t next = GetLE<std::uint32_t>(oldBlobHeader_, 13);
  if (next != 0) {
    // The header gives the byte offset where the next block would go, with 0 for no blocks. With
    // 512-byte blocks, an offset 1536 past the BLOB header means 3 blocks; one that falls inside a
    // block is damage.
    if (next < kBlobHeaderSize || (next - kBlobHeaderSize) % blockSize_ != 0) Damaged();
    blocks_ = (next - static_cast<std::uint32_t>(kBlobHeaderSize)) / blockSize_;
  }
  if (kBlobHeaderSize + static_cast<std::uint64_t>(blocks_) * blockSize_ > old_.Blob.size()) Damaged();
  // Has to follow the block count, which BlockOf uses as its upper bound.
  WalkChain(GetLE<std::uint32_t>(oldBlobHeader_, 9));
}

// Turns a byte offset of the old format into a block number counted from 1, with 0 kept as the end
// of a chain. With 512-byte blocks, the offset right after the BLOB header is block 1 and the one
// 1024 bytes further is block 3. Offsets inside a block or past the last one raise.
std::uint32_t TTableUpgrade::BlockOf(std::uint32_t offset) const {
  if (offset == 0) return 0;
  if (offset < kBlobHeaderSize || (offset - kBlobHeaderSize) % blockSize_ != 0) Damaged();
  const std::uint32_t index = (offset - static_cast<std::uint32_t>(kBlobHeaderSize)) / blockSize_;
  if (index >= blocks_) Damaged();
  return index + 1;
}

// Expects k from 1 to the block count and returns a decrypted copy of the header alone; the
// block's data is not touched.
TFileBytes TTableUpgrade::BlockHeader(std::uint32_t k) const {
  const std::size_t at = kBlobHeaderSize + static_cast<std::size_t>(k - 1) * blockSize_;
  TFileBytes header(old_.Blob.begin() + static_cast<std::ptrdiff_t>(at),
                    old_.Blob.begin() + static_cast<std::ptrdiff_t>(at + kBlockHeaderSize));
  Unscramble(header, encrypted_);
  return header;
}

void TTableUpgrade::WalkChain(std::uint32_t offset) const {
  // A chain longer than the file has blocks loops.
  for (std::uint32_t steps = 0; offset != 0; ++steps) {
    const std::uint32_t k = BlockOf(offset);
    // With 3 blocks, three visits pass and a fourth raises.
    if (steps >= blocks_) Damaged();
    // The link to the next block is at offset 4 of the block header.
    offset = GetLE<std::uint32_t>(BlockHeader(k), 4);
  }
}

// Records count from 1. The position depends on the number of fields read, so this works after
// ReadFields has finished, which also proved that the records fit in the file.
TFileBytes TTableUpgrade::OldRecord(std::uint32_t n) const {
  const std::size_t at = kDataHeaderSize + fields_.size() * format_.FieldDefinitionSize() +
                         (n - 1) * std::size_t{oldRecordSize_};
  TFileBytes record(old_.Data.begin() + static_cast<std::ptrdiff_t>(at),
                    old_.Data.begin() + static_cast<std::ptrdiff_t>(at + oldRecordSize_));
  Unscramble(record, encrypted_);
  return record;
}

void TTableUpgrade::ValidateRecords() const {
  if (blobFields_ == 0) return;
  for (std::uint32_t n = 1; n <= records_; ++n) {
    const TFileBytes record = OldRecord(n);
    for (const TOldField& field : fields_) {
      // The reference follows the byte that precedes the value.
      if (field.Old.FieldType == kFieldTypeBlob) WalkChain(GetLE<std::uint32_t>(record, field.Old.Offset + 1u));
    }
  }
}

// --- Conversion ---

TFileBytes TTableUpgrade::ConvertData() {
  // Starts from the old header, so whatever is not set below carries over as it was.
  TDataHeader header = oldHeader_;
  header.SetVersion(kDataFileVersion);
  header.SetEngineVersion(kEngineVersion);
  // Old formats without signatures get numbers from ConvertRecord, and this is the highest it
  // gives out: 2 BLOB fields and 3 records end at 6.
  if (!format_.BlobSignatures()) header.SetLastBlobSignature(blobFields_ * records_);
  header.SetRecordSize(static_cast<std::uint16_t>(newRecordSize_));
  // The whole file zeroed, then the header at its start (the data begins after the header and the definitions).
  TFileBytes bytes(DataOffsetOf(static_cast<std::uint32_t>(fields_.size())) +
                       static_cast<std::size_t>(records_) * newRecordSize_,
                   0);
  std::copy(header.Bytes().begin(), header.Bytes().end(), bytes.begin());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    EncodeFieldDefinition(fields_[i].New,
                          std::span(bytes).subspan(kDataHeaderSize + i * kFieldDefinitionSize).first<kFieldDefinitionSize>());
  }
  // Scrambled as one range once the definitions are all in place; the file header in front stays
  // out of it.
  Scramble(std::span(bytes).subspan(kDataHeaderSize, fields_.size() * kFieldDefinitionSize), encrypted_);
  Log(Upgraded("Field definitions"));

  TProgressSteps progress(step_, TPercentRounding::HalfEven,
                          [this](std::uint16_t percent) { progress_("Upgrading records for " + name_, percent); });
  for (std::uint32_t n = 1; n <= records_; ++n) {
    const TFileBytes old = OldRecord(n);
    const auto record = std::span(bytes).subspan(
        static_cast<std::size_t>(DataOffsetOf(static_cast<std::uint32_t>(fields_.size()))) +
            (n - 1) * std::size_t{newRecordSize_},
        newRecordSize_);
    ConvertRecord(n, old, record);
    Scramble(record, encrypted_);
    progress.Progress(n, records_);
  }
  progress.Finish();
  Log(std::to_string(records_) + " records of " + name_ + " upgraded to latest table version " +
      VersionToStr(kDataFileVersion));
  return bytes;
}

// Expects a zeroed target in plain form and the decrypted old record; the caller scrambles the
// result. Whatever is skipped here therefore stays zero.
void TTableUpgrade::ConvertRecord(std::uint32_t n, std::span<const std::uint8_t> old,
                                  std::span<std::uint8_t> record) const {
  std::copy_n(old.begin(), kRecordPrefixSize, record.begin());
  std::uint32_t k = 0;
  for (const TOldField& field : fields_) {
    // Its value has already come across with the prefix.
    if (field.New.IsAutoInc()) continue;
    const std::size_t from = field.Old.Offset;
    const std::size_t to = field.New.Offset;
    record[to] = old[from];
    if (field.New.FieldType == kFieldTypeBlob) {
      ++k;
      PutLE(record, to + 1, BlockOf(GetLE<std::uint32_t>(old, from + 1)));
      // Generated signatures are unique within the table: in record 2 of a table with 2 BLOB
      // fields, the first BLOB gets (2 - 1) * 2 + 1 = 3.
      const std::uint32_t signature =
          format_.BlobSignatures() ? GetLE<std::uint32_t>(old, from + 5) : (n - 1) * blobFields_ + k;
      PutLE(record, to + 5, signature);
    } else if (field.New.FieldType == kFieldTypeBCD) {
      // A zero in front means no value, and the target bytes stay zero.
      if (old[from] == 0) continue;
      qv::TBcd bcd{};
      try {
        bcd = qv::CurrToTBCD(qv::Currency::FromUnits(GetLE<std::int64_t>(old, from + 1)), field.Old.PhysicalDecimals);
      } catch (const std::exception&) {
        Damaged();
      }
      // Bounded by the field's physical size so that the copy cannot spill into the next field.
      std::memcpy(record.data() + to + 1, &bcd, std::min<std::size_t>(sizeof(bcd), field.New.PhysicalSize));
    } else {
      std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(from + 1), field.New.PhysicalSize,
                  record.begin() + static_cast<std::ptrdiff_t>(to + 1));
    }
  }
}

TFileBytes TTableUpgrade::ConvertIndex() {
  TIndexHeader header;
  const std::uint8_t count = oldIndexHeader_[13];
  // Versions up to 2 have shorter index definitions, so the header is built anew slot by slot;
  // later ones already match the layout and are copied whole.
  if (format_.Version() <= 2) {
    header.SetUpdateStamp(GetLE<std::uint32_t>(oldIndexHeader_, 0));
    header.SetIndexCount(count);
    TProgressSteps progress(step_, TPercentRounding::HalfEven, [this](std::uint16_t percent) {
      progress_("Upgrading index definitions for " + name_, percent);
    });
    for (std::uint8_t slot = 0; slot <= count; ++slot) {
      const auto image = std::span(oldIndexHeader_).subspan(
          TOldTableFormat::IndexSlotOffset(slot, kShortIndexDefinitionSize), kShortIndexDefinitionSize);
      header.SetDefinition(slot, format_.DecodeIndex(image));
      // Slot 0 is left out so that the steps run from 1 to the count.
      if (slot > 0) progress.Progress(slot, count);
    }
    progress.Finish();
    // Derived from the key fields: a primary without them means the table has no primary index.
    header.SetNoPrimaryIndex(header.Definition(kPrimarySlot).KeyFieldCount == 0);
  } else {
    std::copy_n(oldIndexHeader_.begin(), kIndexHeaderSize, header.Bytes().begin());
  }
  // No page is carried over: every page reference would point past the end of the new file.
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    TIndexDefinition definition = header.Definition(slot);
    definition.RootPage = 0;
    definition.NextFreePage = 0;
    definition.DataRootPage = 0;
    header.SetDefinition(slot, definition);
  }
  header.SetVersion(kIndexFileVersion);
  // Fits a file that consists of the header alone, with no pages and no records entered.
  header.SetNextEndingPage(1);
  header.SetActualRecordCount(0);
  header.SetHeaderChanged(false);
  TFileBytes bytes(header.Bytes().begin(), header.Bytes().end());
  Scramble(bytes, encrypted_);
  Log(Upgraded(format_.Version() <= 2 ? "Index definitions" : "Index header"));
  return bytes;
}

TFileBytes TTableUpgrade::ConvertBlob() {
  // Blocks keep their size and position; what changes is that links turn from byte offsets into
  // block numbers.
  TFileBytes bytes = oldBlobHeader_;
  bytes[8] = kDataFileVersion;
  PutLE(bytes, 9, BlockOf(GetLE<std::uint32_t>(oldBlobHeader_, 9)));
  // For 3 blocks the next block number is 4; a 0 stays 0.
  if (GetLE<std::uint32_t>(oldBlobHeader_, 13) != 0) PutLE(bytes, 13, blocks_ + 1);
  // Done before the buffer grows, so that the header alone is scrambled.
  Scramble(bytes, encrypted_);
  Log(Upgraded("BLOB header"));
  bytes.resize(kBlobHeaderSize + static_cast<std::size_t>(blocks_) * blockSize_);
  TProgressSteps progress(step_, TPercentRounding::HalfEven,
                          [this](std::uint16_t percent) { progress_("Upgrading BLOB blocks for " + name_, percent); });
  for (std::uint32_t k = 1; k <= blocks_; ++k) {
    const std::size_t at = kBlobHeaderSize + static_cast<std::size_t>(k - 1) * blockSize_;
    // The block is copied as stored, and its header is then overwritten with the converted one.
    // The data behind the header keeps its stored form.
    std::copy_n(old_.Blob.begin() + static_cast<std::ptrdiff_t>(at), blockSize_,
                bytes.begin() + static_cast<std::ptrdiff_t>(at));
    TFileBytes header = BlockHeader(k);
    // The link at offset 0 gets its first check here, since WalkChain followed the one at offset
    // 4; a bad offset still raises.
    PutLE(header, 0, BlockOf(GetLE<std::uint32_t>(header, 0)));
    PutLE(header, 4, BlockOf(GetLE<std::uint32_t>(header, 4)));
    Scramble(header, encrypted_);
    std::copy(header.begin(), header.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    progress.Progress(k, blocks_);
  }
  progress.Finish();
  Log(std::to_string(blocks_) + " BLOB blocks of " + name_ + " upgraded to latest table version " +
      VersionToStr(kDataFileVersion));
  return bytes;
}

} // namespace novrix
