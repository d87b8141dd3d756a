// The 4096-byte header of an index file and its 120-byte index definitions (docs/index-file-format.md, "The
// header" and "Index definitions"), kept as the byte image the file holds, with typed accessors, and the constants
// of that format.
//
// A TIndexHeader is a plain value owned by its index file (or copied out of it); TIndexDefinition is the decoded
// form of one slot, a plain value. Every accessor is bounded by the image's fixed layout, so a damaged header can
// be read without risk; its meaning is judged by the header check. Not synchronised: one thread at a time, as for
// its table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/storage/file_header_image.h"
#include "engine/storage/little_endian.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

inline constexpr std::size_t kIndexHeaderSize = 4096;
inline constexpr std::size_t kIndexPageSize = 4096;
inline constexpr std::size_t kPageHeaderSize = 13;
inline constexpr std::size_t kPageDataSize = kIndexPageSize - kPageHeaderSize; // 4083
inline constexpr std::size_t kIndexDefinitionSize = 120;
// Where the part of the header that changes with the records begins (the live record count).
inline constexpr std::size_t kIndexVariablePartOffset = 3974;
inline constexpr std::uint8_t kIndexFileVersion = 5;

inline constexpr int kIndexSlotCount = 33;
inline constexpr std::uint8_t kPrimarySlot = 0;
inline constexpr std::uint8_t kMaxSecondaryIndexes = 30;
inline constexpr std::uint8_t kDeletedSlot = 31; // "Sys Deleted"
inline constexpr std::uint8_t kTextSlot = 32;    // "Sys Text"
inline constexpr std::size_t kMaxKeyFields = 16;
inline constexpr std::size_t kMaxIndexNameLength = 30;
// The field segments of a key (flag byte + indexed size per field) take at most this many bytes.
inline constexpr std::uint32_t kMaxKeySegments = 522;
inline constexpr std::uint16_t kDeletedKeySize = 5;
inline constexpr std::uint16_t kTextKeySize = 68;
// "Sys Text" keys: a 3-byte prefix (1, the field number), a 61-character word, a 4-byte suffix (the record ID).
inline constexpr std::uint16_t kTextPrefixSize = 3;
inline constexpr std::uint16_t kTextWordSize = 61;
inline constexpr std::uint16_t kTextSuffixOffset = kTextPrefixSize + kTextWordSize;
inline constexpr std::uint16_t kTextSuffixSize = 4;
// The record-ID suffix of a non-unique key.
inline constexpr std::uint16_t kKeySuffixSize = 4;
// Pages are refused beyond these limits.
inline constexpr std::uint32_t kMaxIndexPages = 2000000000;
inline constexpr std::int64_t kMaxIndexFileSize = 4000000000;

// Key compression modes of an index.
inline constexpr std::uint8_t kCompressNone = 0;
inline constexpr std::uint8_t kCompressDuplicates = 1;
inline constexpr std::uint8_t kCompressTrailing = 2;
inline constexpr std::uint8_t kCompressBoth = 3;

// File offset of page n (from 1).
constexpr std::int64_t PageOffsetOf(std::uint32_t n) {
  return static_cast<std::int64_t>(n) * static_cast<std::int64_t>(kIndexPageSize);
}

// One decoded definition slot. Flags are kept as the bytes the file holds so that a definition copied through this
// struct keeps them unchanged.
struct TIndexDefinition {
  String Name;
  std::uint16_t KeySize = 0;
  std::uint8_t Descending = 0;
  std::uint8_t CaseInsensitive = 0;
  std::uint8_t Unique = 0;
  std::uint8_t Compression = 0;
  std::uint8_t KeyFieldCount = 0;
  std::array<std::uint8_t, kMaxKeyFields> FieldDescending{};
  std::array<std::uint16_t, kMaxKeyFields> KeyFields{};
  std::uint32_t RootPage = 0;
  std::uint32_t NextFreePage = 0;
  std::uint8_t Reserved94 = 0;
  std::uint8_t RepairMark = 0;
  std::uint32_t DataRootPage = 0;
  std::uint8_t CountsOmitted = 0;
  std::uint8_t Temporary = 0;
};

// The 120-byte image: bytes +102 to +119 are always written as zero.
void EncodeIndexDefinition(const TIndexDefinition& definition, std::span<std::uint8_t, kIndexDefinitionSize> image);
TIndexDefinition DecodeIndexDefinition(std::span<const std::uint8_t, kIndexDefinitionSize> image);

// An index name without leading and trailing blanks (bytes up to 32).
String TrimIndexName(std::string_view name);
// Whether two index names are equal once trimmed, letter case ignored.
bool SameIndexName(std::string_view a, std::string_view b);

class TIndexHeader : public TFileHeaderImage<kIndexHeaderSize> {
public:
  // Pages in the file + 1.
  std::uint32_t NextEndingPage() const { return GetLE<std::uint32_t>(bytes_, 9); }
  void SetNextEndingPage(std::uint32_t v) { PutLE(bytes_, 9, v); }
  // Secondary indexes in use (slots 1 .. count).
  std::uint8_t IndexCount() const { return bytes_[13]; }
  void SetIndexCount(std::uint8_t v) { bytes_[13] = v; }
  std::uint32_t ActualRecordCount() const { return GetLE<std::uint32_t>(bytes_, 3974); }
  void SetActualRecordCount(std::uint32_t v) { PutLE(bytes_, 3974, v); }
  bool NoPrimaryIndex() const { return bytes_[3978] != 0; }
  void SetNoPrimaryIndex(bool v) { bytes_[3978] = v ? 1 : 0; }
  bool HeaderChanged() const { return bytes_[3979] != 0; }
  void SetHeaderChanged(bool v) { bytes_[3979] = v ? 1 : 0; }

  // Slot 0 .. 32.
  std::span<std::uint8_t, kIndexDefinitionSize> SlotBytes(int slot) {
    return std::span<std::uint8_t, kIndexDefinitionSize>(bytes_.data() + SlotOffset(slot), kIndexDefinitionSize);
  }
  std::span<const std::uint8_t, kIndexDefinitionSize> SlotBytes(int slot) const {
    return std::span<const std::uint8_t, kIndexDefinitionSize>(bytes_.data() + SlotOffset(slot),
                                                               kIndexDefinitionSize);
  }
  TIndexDefinition Definition(int slot) const { return DecodeIndexDefinition(SlotBytes(slot)); }
  void SetDefinition(int slot, const TIndexDefinition& d) { EncodeIndexDefinition(d, SlotBytes(slot)); }

  std::uint16_t KeySize(int slot) const { return GetLE<std::uint16_t>(bytes_, SlotOffset(slot) + 31); }
  void SetKeySize(int slot, std::uint16_t v) { PutLE(bytes_, SlotOffset(slot) + 31, v); }
  std::uint8_t Descending(int slot) const { return bytes_[SlotOffset(slot) + 33]; }
  std::uint8_t Unique(int slot) const { return bytes_[SlotOffset(slot) + 35]; }
  std::uint8_t Compression(int slot) const { return bytes_[SlotOffset(slot) + 36]; }
  std::uint8_t KeyFieldCount(int slot) const { return bytes_[SlotOffset(slot) + 37]; }
  std::uint16_t KeyField(int slot, std::size_t i) const {
    return GetLE<std::uint16_t>(bytes_, SlotOffset(slot) + 54 + 2 * i);
  }
  std::uint32_t RootPage(int slot) const { return GetLE<std::uint32_t>(bytes_, SlotOffset(slot) + 86); }
  void SetRootPage(int slot, std::uint32_t v) { PutLE(bytes_, SlotOffset(slot) + 86, v); }
  std::uint32_t NextFreePage(int slot) const { return GetLE<std::uint32_t>(bytes_, SlotOffset(slot) + 90); }
  void SetNextFreePage(int slot, std::uint32_t v) { PutLE(bytes_, SlotOffset(slot) + 90, v); }
  std::uint32_t DataRootPage(int slot) const { return GetLE<std::uint32_t>(bytes_, SlotOffset(slot) + 96); }
  void SetDataRootPage(int slot, std::uint32_t v) { PutLE(bytes_, SlotOffset(slot) + 96, v); }
  std::uint8_t CountsOmitted(int slot) const { return bytes_[SlotOffset(slot) + 100]; }
  bool Temporary(int slot) const { return bytes_[SlotOffset(slot) + 101] != 0; }

  static constexpr std::size_t SlotOffset(int slot) {
    return 14 + static_cast<std::size_t>(slot) * kIndexDefinitionSize;
  }
};

} // namespace novrix
