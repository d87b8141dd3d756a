// The file layouts of the older table versions 0 to 4 ("1.00" to "2.00") where they differ from the current one:
// field definitions of 265 bytes (versions 0 to 2) or 768 bytes, BLOB fields of a flag and a byte offset (and, from
// version 4, a signature), BCD values as a flag and a 64-bit count of ten-thousandths, index headers of 2,560 bytes
// with 76-byte definitions (versions 0 to 2) or 4,096 bytes, and BLOB links as byte offsets into the BLOB file.
// The upgrade reads these layouts and the old-version writer of the tests writes them.
//
// Plain values and pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/storage/field_definition.h"
#include "engine/storage/index_header.h"

namespace novrix {

inline constexpr std::uint8_t kOldestTableVersion = 0;
inline constexpr std::size_t kShortFieldDefinitionSize = 265;
inline constexpr std::size_t kShortIndexHeaderSize = 2560;
inline constexpr std::size_t kShortIndexDefinitionSize = 76;
// The bytes of an old BCD value after its flag.
inline constexpr std::size_t kOldBcdSize = 8;

class TOldTableFormat {
public:
  explicit TOldTableFormat(std::uint8_t version) : version_(version) {}

  std::uint8_t Version() const { return version_; }
  std::size_t FieldDefinitionSize() const { return version_ <= 2 ? kShortFieldDefinitionSize : kFieldDefinitionSize; }
  std::size_t IndexHeaderSize() const { return version_ <= 2 ? kShortIndexHeaderSize : kIndexHeaderSize; }
  std::size_t IndexDefinitionSize() const { return version_ <= 2 ? kShortIndexDefinitionSize : kIndexDefinitionSize; }
  bool BlobSignatures() const { return version_ >= 4; }
  // The bytes a field's value takes in an old record after its flag byte (an auto-increment field takes none).
  std::size_t ValueSize(const TFieldDefinition& field) const;

  // A definition image; the physical size and decimals a 768-byte image carries are the old ones.
  void EncodeField(const TFieldDefinition& field, std::span<std::uint8_t> image) const;
  // Number, name, description, type, subtype, declared size and decimals, offset, required flag, character case
  // (version 4) and the three expressions; the physical decimals are those the old values are stored with.
  TFieldDefinition DecodeField(std::span<const std::uint8_t> image) const;
  // Index definition images of the old header (at its offset 14, the index count at 13).
  void EncodeIndex(const TIndexDefinition& definition, std::span<std::uint8_t> image) const;
  TIndexDefinition DecodeIndex(std::span<const std::uint8_t> image) const;
  static std::size_t IndexSlotOffset(std::size_t slot, std::size_t definitionSize) {
    return 14 + slot * definitionSize;
  }

private:
  std::uint8_t version_;
};

} // namespace novrix
