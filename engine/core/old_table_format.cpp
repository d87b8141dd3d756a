// The layouts of the older table versions.
#include "engine/core/old_table_format.h"

#include <algorithm>

#include "engine/storage/little_endian.h"

namespace novrix {

// The auto-increment test comes first, so such a field takes no bytes whatever its type. BLOB and
// BCD are settled here because their old sizes differ from the current ones; the other types go to
// the shared size function. A BLOB gives 4 in version 3 and 8 in version 4.
std::size_t TOldTableFormat::ValueSize(const TFieldDefinition& field) const {
  if (field.IsAutoInc()) return 0;
  if (field.FieldType == kFieldTypeBlob) return BlobSignatures() ? 8 : 4;
  if (field.FieldType == kFieldTypeBCD) return kOldBcdSize;
  return PhysicalFieldSize(field.FieldType, field.Size);
}

// The image must hold at least FieldDefinitionSize() bytes, since neither branch checks its
// length.
void TOldTableFormat::EncodeField(const TFieldDefinition& field, std::span<std::uint8_t> image) const {
  // The short layout leaves gaps, such as byte 91 and the bytes from 245 on; clearing first keeps
  // old buffer contents out of them.
  std::fill(image.begin(), image.end(), std::uint8_t{0});
  if (version_ >= 3) {
    TFieldDefinition old = field;
    // The change is made on a copy, so the caller's definition keeps its current physical size.
    old.PhysicalSize = static_cast<std::uint8_t>(ValueSize(field));
    old.PhysicalDecimals = field.Decimals;
    // Version 3 does not carry the character case, so it is cleared here and again when decoding.
    if (version_ == 3) old.CharCase = 0;
    EncodeFieldDefinition(old, image.first<kFieldDefinitionSize>());
    return;
  }
  PutLE(image, 0, field.FieldNumber);
  // A string slot is one byte longer than its maximum length, for the length byte: 2 + 31 = 33,
  // where the description starts.
  PutShortString(image, 2, 30, field.FieldName);
  PutShortString(image, 33, 50, field.Description);
  image[84] = field.FieldType;
  image[85] = field.SubType;
  image[86] = field.Size;
  image[87] = field.Decimals;
  PutLE(image, 88, field.Offset);
  image[90] = field.Required ? 1 : 0;
  PutShortString(image, 92, 50, field.MinValue);
  PutShortString(image, 143, 50, field.MaxValue);
  PutShortString(image, 194, 50, field.DefaultValue);
}

TFieldDefinition TOldTableFormat::DecodeField(std::span<const std::uint8_t> image) const {
  if (version_ >= 3) {
    TFieldDefinition field = DecodeFieldDefinition(image.first<kFieldDefinitionSize>());
    if (version_ == 3) field.CharCase = 0;
    return field;
  }
  TFieldDefinition field;
  field.FieldNumber = GetLE<std::uint16_t>(image, 0);
  field.FieldName = GetShortString(image, 2, 30);
  field.Description = GetShortString(image, 33, 50);
  field.FieldType = image[84];
  field.SubType = image[85];
  field.Size = image[86];
  field.Decimals = image[87];
  field.Offset = GetLE<std::uint16_t>(image, 88);
  field.Required = image[90] != 0;
  field.MinValue = GetShortString(image, 92, 50);
  field.MaxValue = GetShortString(image, 143, 50);
  field.DefaultValue = GetShortString(image, 194, 50);
  // The short image holds one decimals byte, which serves as both the declared and the physical
  // count. The physical size has no place in it and is not set here.
  field.PhysicalDecimals = field.Decimals;
  return field;
}

void TOldTableFormat::EncodeIndex(const TIndexDefinition& definition, std::span<std::uint8_t> image) const {
  std::fill(image.begin(), image.end(), std::uint8_t{0});
  if (version_ >= 3) {
    EncodeIndexDefinition(definition, image.first<kIndexDefinitionSize>());
    return;
  }
  PutShortString(image, 0, 30, definition.Name);
  // The key size has a single byte in this layout, so it must not exceed 255.
  image[31] = static_cast<std::uint8_t>(definition.KeySize);
  image[32] = definition.Descending;
  image[33] = definition.CaseInsensitive;
  image[34] = definition.Unique;
  image[35] = definition.KeyFieldCount;
  // All slots are written, whatever the field count. They lie between 36 and the root page at 68,
  // which leaves room for 16 two-byte numbers.
  for (std::size_t k = 0; k < kMaxKeyFields; ++k) PutLE(image, 36 + 2 * k, definition.KeyFields[k]);
  PutLE(image, 68, definition.RootPage);
  PutLE(image, 72, definition.NextFreePage);
}

TIndexDefinition TOldTableFormat::DecodeIndex(std::span<const std::uint8_t> image) const {
  if (version_ >= 3) return DecodeIndexDefinition(image.first<kIndexDefinitionSize>());
  TIndexDefinition definition;
  definition.Name = GetShortString(image, 0, 30);
  definition.KeySize = image[31];
  definition.Descending = image[32];
  definition.CaseInsensitive = image[33];
  definition.Unique = image[34];
  definition.KeyFieldCount = image[35];
  for (std::size_t k = 0; k < kMaxKeyFields; ++k) definition.KeyFields[k] = GetLE<std::uint16_t>(image, 36 + 2 * k);
  // The short layout has one direction for the whole index, so each key field takes it over.
  definition.FieldDescending.fill(definition.Descending);
  definition.RootPage = GetLE<std::uint32_t>(image, 68);
  definition.NextFreePage = GetLE<std::uint32_t>(image, 72);
  return definition;
}

} // namespace novrix
