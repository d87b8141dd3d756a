// The 127-byte header of a data file (docs/data-file-format.md, "The header"), kept as its byte image with typed
// accessors, and the constants of that format.
//
// A TDataHeader is a plain value owned by its data file (or copied out of it). The image is exactly what the file
// holds at offset 0, so a header read from disk can be compared and taken over byte for byte. Description and
// password are stored as the file holds them (scrambled on encrypted tables); the data file unscrambles them.
// Not synchronised: one thread at a time, as for its table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/storage/file_header_image.h"
#include "engine/storage/little_endian.h"
#include "platform/rtl/string_type.h"

namespace novrix {

inline constexpr std::size_t kDataHeaderSize = 127;
inline constexpr std::size_t kFieldDefinitionSize = 768;
inline constexpr std::uint8_t kDataFileVersion = 5;
inline constexpr std::uint16_t kMaxFieldCount = 1024;
inline constexpr std::uint16_t kMaxBlobFieldCount = 128;
inline constexpr std::uint32_t kMaxRecordSize = 65535;
inline constexpr std::uint16_t kDefaultBlobBlockSize = 512;
inline constexpr std::uint16_t kMinBlobBlockSize = 64;
// Appends stop before record number 200000001 and before a file end of 4000000001 bytes.
inline constexpr std::uint32_t kMaxRecordNumber = 200000000;
inline constexpr std::int64_t kMaxDataFileSize = 4000000000;
// The engine version that writes headers, in ten-thousandths (3.25).
inline constexpr std::int64_t kEngineVersion = 32500;
// Stored date-time values are the date-time value minus this many days.
inline constexpr double kStoredDateDelta = 693594.0;
// Record IDs and BLOB signatures run 1 .. kMaxRecordID and wrap to 1.
inline constexpr std::uint32_t kMaxRecordID = 0x7FFFFFFF;

// The scrambler seeds of encrypted tables: one pair for the header's description and password, one for field
// definitions and records. Every reader and writer of the format uses these.
inline constexpr std::uint8_t kHeaderSeedLow = 0x5A;
inline constexpr std::uint8_t kHeaderSeedHigh = 0xC3;
inline constexpr std::uint8_t kRecordSeedLow = 0x17;
inline constexpr std::uint8_t kRecordSeedHigh = 0xE9;

// Offset of the first field definition, and of record 1 in a file of `fieldCount` fields.
constexpr std::int64_t DataOffsetOf(std::uint32_t fieldCount) {
  return static_cast<std::int64_t>(kDataHeaderSize) + static_cast<std::int64_t>(fieldCount) * kFieldDefinitionSize;
}

class TDataHeader : public TFileHeaderImage<kDataHeaderSize> {
public:
  std::uint32_t BlobBlockSizeWord() const { return Get<std::uint32_t>(4); }
  void SetBlobBlockSizeWord(std::uint32_t v) { Put(4, v); }
  // 512 when the stored word is 0, else its low 16 bits.
  std::uint16_t BlobBlockSize() const {
    std::uint32_t word = BlobBlockSizeWord();
    return word == 0 ? kDefaultBlobBlockSize : static_cast<std::uint16_t>(word & 0xFFFF);
  }
  std::uint32_t NextFreeRecord() const { return Get<std::uint32_t>(9); }
  void SetNextFreeRecord(std::uint32_t v) { Put(9, v); }
  // The number the next appended record gets: physical records + 1.
  std::uint32_t NextPhysicalRecord() const { return Get<std::uint32_t>(13); }
  void SetNextPhysicalRecord(std::uint32_t v) { Put(13, v); }
  std::uint32_t LastRecordID() const { return Get<std::uint32_t>(17); }
  void SetLastRecordID(std::uint32_t v) { Put(17, v); }
  std::uint16_t RecordSize() const { return Get<std::uint16_t>(21); }
  void SetRecordSize(std::uint16_t v) { Put(21, v); }
  std::uint16_t FieldCount() const { return Get<std::uint16_t>(23); }
  void SetFieldCount(std::uint16_t v) { Put(23, v); }
  std::uint16_t BlobFieldCount() const { return Get<std::uint16_t>(25); }
  void SetBlobFieldCount(std::uint16_t v) { Put(25, v); }
  // Stored as the date-time value minus kStoredDateDelta.
  double StoredLastUpdated() const { return Get<double>(27); }
  void SetStoredLastUpdated(double v) { Put(27, v); }
  qv::String RawDescription() const { return GetShortString(bytes_, 35, 50); }
  void SetRawDescription(std::string_view v) { PutShortString(bytes_, 35, 50, v); }
  bool Encrypted() const { return bytes_[86] != 0; }
  void SetEncrypted(bool v) { bytes_[86] = v ? 1 : 0; }
  qv::String RawPassword() const { return GetShortString(bytes_, 87, 15); }
  void SetRawPassword(std::string_view v) { PutShortString(bytes_, 87, 15, v); }
  std::uint16_t LanguageID() const { return Get<std::uint16_t>(103); }
  void SetLanguageID(std::uint16_t v) { Put(103, v); }
  std::uint16_t SortID() const { return Get<std::uint16_t>(105); }
  void SetSortID(std::uint16_t v) { Put(105, v); }
  std::uint16_t UserMajorVersion() const { return Get<std::uint16_t>(107); }
  void SetUserMajorVersion(std::uint16_t v) { Put(107, v); }
  std::uint16_t UserMinorVersion() const { return Get<std::uint16_t>(109); }
  void SetUserMinorVersion(std::uint16_t v) { Put(109, v); }
  bool HeaderChanged() const { return bytes_[111] != 0; }
  void SetHeaderChanged(bool v) { bytes_[111] = v ? 1 : 0; }
  std::uint32_t LastBlobSignature() const { return Get<std::uint32_t>(112); }
  void SetLastBlobSignature(std::uint32_t v) { Put(112, v); }
  std::int64_t EngineVersion() const { return Get<std::int64_t>(116); }
  void SetEngineVersion(std::int64_t v) { Put(116, v); }
};

} // namespace novrix
