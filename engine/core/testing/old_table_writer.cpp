// The old-version writer.
#include "engine/core/testing/old_table_writer.h"

#include <algorithm>
#include <cstring>

#include "engine/core/old_table_format.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/little_endian.h"
#include "engine/support/scrambler.h"

namespace novrix {

namespace {

using TBytes = std::vector<std::uint8_t>;

// The same stamp goes into the data header, the index header and the BLOB header, so the files of
// one table agree with each other.
constexpr std::uint32_t kFirstStamp = 1;
constexpr std::int64_t kOldEngineVersion = 20000;

// Works in place with the record seeds and does nothing for an unencrypted table. Callers pass
// exactly the range that is scrambled as one unit (a record, the field definitions, a block
// header), since a reader has to undo it over the same range.
void Scramble(TBytes& bytes, std::size_t from, std::size_t length, bool encrypted) {
  if (encrypted && length > 0) {
    EncryptBuffer(bytes.data() + from, static_cast<std::int32_t>(length), kRecordSeedLow, kRecordSeedHigh);
  }
}

// The text is cut to 50 bytes before it is encrypted, so a 60-byte password keeps its first 50. It
// uses the header seeds, unlike Scramble, which uses the record seeds.
String HeaderText(std::string_view text, bool encrypted) {
  String raw(text.substr(0, std::min<std::size_t>(text.size(), 50)));
  if (encrypted) {
    EncryptBuffer(reinterpret_cast<std::uint8_t*>(raw.data()), static_cast<std::int32_t>(raw.size()),
                  kHeaderSeedLow, kHeaderSeedHigh);
  }
  return raw;
}

void WriteFile(std::string_view name, const TBytes& bytes, bool inMemory) {
  TFileHandler file;
  file.FileName = String(name);
  file.InMemory = inMemory;
  file.CreateFile();
  file.WriteAt(0, std::as_bytes(std::span(bytes)));
  file.CloseFile();
}

// Builds a whole table in memory, then writes its files. The constructor fixes the record layout;
// Write turns rows into records while it grows the BLOB file, and makes the headers last because
// they hold totals known only then. The signature counter runs on across records, so one writer
// serves one Write call. The table is held by reference and must outlive the writer.
class TOldWriter {
public:
  // The fields are copied because their offsets are recomputed here for the old layout, which must
  // not touch the caller's table. A block size of 0 selects the default, and one below the minimum
  // is raised to it.
  TOldWriter(const TOldTable& table)
      : table_(table), format_(table.Version), fields_(table.Layout.Data.Fields),
        encrypted_(table.Layout.Data.Encrypted),
        blockSize_(std::max<std::uint32_t>(table.Layout.Data.BlobBlockSize == 0 ? kDefaultBlobBlockSize
                                                                                 : table.Layout.Data.BlobBlockSize,
                                           kMinBlobBlockSize)) {
    if (table.Version > 4 || fields_.size() > kMaxFieldCount) RaiseError(NOVRIX_HEADERCORRUPT, "", "", "", "", "", "", "");
    // Nine prefix bytes come first: the deleted flag, then two 32-bit numbers at offsets 1 and 5.
    // Each field then takes a flag byte and its value, so fields with value sizes 4 and 20 start
    // at 9 and 14 and the record is 35 bytes long. An auto-increment field takes no room; its
    // offset points at a fixed place.
    recordSize_ = 9;
    for (TFieldDefinition& field : fields_) {
      if (field.FieldType == kFieldTypeBlob) ++blobFields_;
      field.Offset = static_cast<std::uint16_t>(field.IsAutoInc() ? kAutoIncOffset : recordSize_);
      if (!field.IsAutoInc()) recordSize_ += static_cast<std::uint32_t>(format_.ValueSize(field)) + 1u;
    }
  }

  void Write(std::string_view path, bool inMemory) {
    // Room for the BLOB header is reserved first, so that the offsets AppendChain returns are
    // already final file offsets. The header is filled in after the loop.
    TBytes blob(kBlobHeaderSize, 0);
    TBytes records;
    std::uint32_t freeHead = 0;
    for (std::size_t i = 0; i < table_.Rows.size(); ++i) {
      const auto n = static_cast<std::uint32_t>(i + 1);
      TBytes record = Record(n, table_.Rows[i], blob);
      // Deleted rows form a linked list through offset 1, the newest at its head. With rows 2 and
      // 5 deleted, record 2 links to 0, record 5 links to 2, and the data header gets 5. The
      // record ID at offset 5 stays.
      if (table_.Rows[i].Deleted) {
        record[0] = 1;
        PutLE(record, 1, freeHead);
        freeHead = n;
      }
      // Each record is scrambled on its own, so that one can be read without the others. This has
      // to follow the free-chain link, which lies inside the scrambled bytes.
      Scramble(record, 0, record.size(), encrypted_);
      records.insert(records.end(), record.begin(), record.end());
    }
    WriteFile(String(path) + ".DAT", DataFile(freeHead, records), inMemory);
    WriteFile(String(path) + ".IDX", IndexFile(), inMemory);
    if (blobFields_ != 0) {
      blob[8] = table_.Version;
      PutLE(blob, 0, kFirstStamp);
      // The total size goes into the header, so this waits until every chain is appended. Only the
      // header is scrambled here; AppendChain has already done the blocks.
      PutLE(blob, 13, static_cast<std::uint32_t>(blob.size()));
      Scramble(blob, 0, kBlobHeaderSize, encrypted_);
      WriteFile(String(path) + ".BLB", blob, inMemory);
    }
  }

private:
  // A row may have fewer values than there are fields: the record starts zeroed, so the remaining
  // fields keep a zero flag and are null. BLOB values are appended to `blob` on the way, and the
  // record keeps only the link.
  TBytes Record(std::uint32_t n, const TOldRow& row, TBytes& blob) {
    if (row.Values.size() > fields_.size()) RaiseError(NOVRIX_HEADERCORRUPT, "", "", "", "", "", "", "");
    TBytes record(recordSize_, 0);
    PutLE(record, 1, n);
    PutLE(record, 5, n);
    for (std::size_t f = 0; f < row.Values.size(); ++f) {
      const TFieldDefinition& field = fields_[f];
      if (field.IsAutoInc() || !row.Values[f].has_value()) continue;
      const std::string& value = *row.Values[f];
      if (field.FieldType == kFieldTypeBlob) {
        if (value.empty()) continue;
        record[field.Offset] = 1;
        // The counter rises for every stored BLOB value, whatever the version. Where the format
        // has no signatures, the blocks and the data header get 0 and the record gets none.
        const std::uint32_t signature = ++signatures_;
        PutLE(record, field.Offset + 1u, AppendChain(blob, value, format_.BlobSignatures() ? signature : 0));
        if (format_.BlobSignatures()) PutLE(record, field.Offset + 5u, signature);
        continue;
      }
      record[field.Offset] = 1;
      // A value longer than the field is cut; a shorter one leaves zeros behind it.
      const std::size_t size = std::min(value.size(), format_.ValueSize(field));
      std::memcpy(record.data() + field.Offset + 1, value.data(), size);
    }
    return record;
  }

  // Appends the value's blocks after the last one; returns the byte offset of its first block.
  std::uint32_t AppendChain(TBytes& blob, const std::string& value, std::uint32_t signature) {
    // Data bytes per block. With 100 bytes of room, a value of 250 bytes takes three blocks
    // holding 100, 100 and 50.
    const std::size_t room = blockSize_ - kBlockHeaderSize;
    const auto first = static_cast<std::uint32_t>(blob.size());
    std::uint32_t previous = 0;
    for (std::size_t done = 0; done < value.size(); done += room) {
      const auto at = static_cast<std::uint32_t>(blob.size());
      const std::size_t used = std::min(room, value.size() - done);
      TBytes block(blockSize_, 0);
      PutLE(block, 0, previous);
      // The blocks of a value are consecutive, so the next one starts exactly one block size
      // further on. Offset 0 is the file header and never a block, which lets 0 mark both ends of
      // a chain.
      PutLE(block, 4, done + used < value.size() ? static_cast<std::uint32_t>(at + blockSize_) : 0u);
      PutLE(block, 8, static_cast<std::uint16_t>(used));
      PutLE(block, 10, signature);
      // Only the first block carries the length of the whole value; the others hold 0.
      PutLE(block, 14, done == 0 ? static_cast<std::uint32_t>(value.size()) : 0u);
      std::memcpy(block.data() + kBlockHeaderSize, value.data() + done, used);
      // Header and data are scrambled separately, so that a chain can be followed by reading block
      // headers alone. The data part covers the full room, padding included.
      Scramble(block, 0, kBlockHeaderSize, encrypted_);
      Scramble(block, kBlockHeaderSize, room, encrypted_);
      blob.insert(blob.end(), block.begin(), block.end());
      previous = at;
    }
    return first;
  }

  // Call it after all records are built: the signature counter and the free-chain head are final
  // only then. Of the header itself, only description and password are encrypted, so the
  // encryption flag can be read first.
  TBytes DataFile(std::uint32_t freeHead, const TBytes& records) const {
    const TDataFileLayout& layout = table_.Layout.Data;
    TDataHeader header;
    header.SetVersion(table_.Version);
    header.SetUpdateStamp(kFirstStamp);
    header.SetBlobBlockSizeWord(blockSize_);
    header.SetNextFreeRecord(freeHead);
    // One past the last record: three rows give 4.
    header.SetNextPhysicalRecord(static_cast<std::uint32_t>(table_.Rows.size() + 1));
    header.SetLastRecordID(static_cast<std::uint32_t>(table_.Rows.size()));
    header.SetRecordSize(static_cast<std::uint16_t>(recordSize_));
    header.SetFieldCount(static_cast<std::uint16_t>(fields_.size()));
    header.SetBlobFieldCount(blobFields_);
    header.SetRawDescription(HeaderText(layout.Description, layout.Encrypted));
    header.SetEncrypted(layout.Encrypted);
    header.SetRawPassword(HeaderText(layout.Password, layout.Encrypted));
    header.SetLanguageID(layout.LanguageID);
    header.SetSortID(layout.SortID);
    header.SetUserMajorVersion(layout.UserMajorVersion);
    header.SetUserMinorVersion(layout.UserMinorVersion);
    header.SetLastBlobSignature(format_.BlobSignatures() ? signatures_ : 0);
    header.SetEngineVersion(kOldEngineVersion);
    TBytes bytes(header.Bytes().begin(), header.Bytes().end());
    const std::size_t definitions = bytes.size();
    const std::size_t size = format_.FieldDefinitionSize();
    bytes.resize(definitions + fields_.size() * size, 0);
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      format_.EncodeField(fields_[f], std::span(bytes).subspan(definitions + f * size, size));
    }
    // All definitions are scrambled as one run, not one by one. The records added next are already
    // scrambled.
    Scramble(bytes, definitions, fields_.size() * size, encrypted_);
    bytes.insert(bytes.end(), records.begin(), records.end());
    return bytes;
  }

  // Slot 0 belongs to the primary index, even when it has no key fields, and the secondary indexes
  // follow from slot 1. The count in byte 13 leaves the primary out.
  TBytes IndexFile() const {
    TBytes bytes(format_.IndexHeaderSize(), 0);
    PutLE(bytes, 0, kFirstStamp);
    bytes[8] = table_.Version;
    PutLE(bytes, 9, std::uint32_t{1});
    bytes[13] = static_cast<std::uint8_t>(table_.Layout.Secondary.size());
    const std::size_t size = format_.IndexDefinitionSize();
    const auto put = [&](std::size_t slot, const TIndexDefinition& definition) {
      format_.EncodeIndex(definition, std::span(bytes).subspan(TOldTableFormat::IndexSlotOffset(slot, size), size));
    };
    put(0, table_.Layout.Primary);
    for (std::size_t i = 0; i < table_.Layout.Secondary.size(); ++i) put(i + 1, table_.Layout.Secondary[i]);
    // From version 3 on, a table without primary key fields is also marked by this byte. It has to
    // be set before the header is scrambled as a whole.
    if (table_.Version >= 3 && table_.Layout.Primary.KeyFieldCount == 0) bytes[3978] = 1;
    Scramble(bytes, 0, bytes.size(), encrypted_);
    return bytes;
  }

  const TOldTable& table_;
  TOldTableFormat format_;
  std::vector<TFieldDefinition> fields_;
  bool encrypted_;
  std::uint32_t blockSize_;
  std::uint32_t recordSize_ = 0;
  std::uint16_t blobFields_ = 0;
  std::uint32_t signatures_ = 0;
};

} // namespace

void WriteOldTable(std::string_view path, const TOldTable& table, bool inMemory) {
  TOldWriter(table).Write(path, inMemory);
}

} // namespace novrix
