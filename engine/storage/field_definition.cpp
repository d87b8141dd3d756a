// Implements the field definition image of docs/data-file-format.md.
#include "engine/storage/field_definition.h"

#include <algorithm>

#include "engine/storage/little_endian.h"

namespace novrix {

void EncodeFieldNumbers(const TFieldDefinition& f, std::span<std::uint8_t, kFieldDefinitionSize> image) {
  std::span<std::uint8_t> b(image);
  PutLE<std::uint16_t>(b, 0, f.FieldNumber);
  b[84] = f.FieldType;
  b[85] = f.SubType;
  b[86] = f.Size;
  b[87] = f.Decimals;
  b[88] = f.PhysicalSize;
  b[89] = f.PhysicalDecimals;
  PutLE<std::uint16_t>(b, 90, f.Offset);
}

// The fill must come first, because EncodeFieldNumbers leaves the bytes it does not name as they
// were.
void EncodeFieldDefinition(const TFieldDefinition& f, std::span<std::uint8_t, kFieldDefinitionSize> image) {
  std::span<std::uint8_t> b(image);
  std::fill(b.begin(), b.end(), std::uint8_t{0});
  EncodeFieldNumbers(f, image);
  // A text of at most n characters takes n + 1 bytes: the name at 2 ends before 2 + 31 = 33, where
  // the description starts, and that one before 33 + 51 = 84, the type code. A changed length
  // would move the offsets after it.
  PutShortString(b, 2, 30, f.FieldName);
  PutShortString(b, 33, 50, f.Description);
  b[92] = f.Required ? 1 : 0;
  b[93] = f.CharCase;
  PutShortString(b, 94, 50, f.MinValue);
  PutShortString(b, 145, 50, f.MaxValue);
  PutShortString(b, 196, 50, f.DefaultValue);
  b[247] = f.Computed ? 1 : 0;
  std::copy(f.MemorySlot.begin(), f.MemorySlot.end(), b.begin() + 248);
  b[252] = f.Hidden ? 1 : 0;
  b[253] = f.Descending ? 1 : 0;
  PutShortString(b, 254, 100, f.Origin);
  PutLE<std::uint16_t>(b, 355, f.SourceFieldNumber);
  PutLE<std::uint16_t>(b, 357, f.Position);
  PutShortString(b, 359, 100, f.DatabaseName);
}

// Reads the offsets EncodeFieldDefinition writes, so a change to one must be made in both. Any
// nonzero flag byte counts as true and is written back as 1.
TFieldDefinition DecodeFieldDefinition(std::span<const std::uint8_t, kFieldDefinitionSize> image) {
  std::span<const std::uint8_t> b(image);
  TFieldDefinition f;
  f.FieldNumber = GetLE<std::uint16_t>(b, 0);
  f.FieldName = GetShortString(b, 2, 30);
  f.Description = GetShortString(b, 33, 50);
  f.FieldType = b[84];
  f.SubType = b[85];
  f.Size = b[86];
  f.Decimals = b[87];
  f.PhysicalSize = b[88];
  f.PhysicalDecimals = b[89];
  f.Offset = GetLE<std::uint16_t>(b, 90);
  f.Required = b[92] != 0;
  f.CharCase = b[93];
  f.MinValue = GetShortString(b, 94, 50);
  f.MaxValue = GetShortString(b, 145, 50);
  f.DefaultValue = GetShortString(b, 196, 50);
  f.Computed = b[247] != 0;
  std::copy(b.begin() + 248, b.begin() + 252, f.MemorySlot.begin());
  f.Hidden = b[252] != 0;
  f.Descending = b[253] != 0;
  f.Origin = GetShortString(b, 254, 100);
  f.SourceFieldNumber = GetLE<std::uint16_t>(b, 355);
  f.Position = GetLE<std::uint16_t>(b, 357);
  f.DatabaseName = GetShortString(b, 359, 100);
  return f;
}

std::uint8_t PhysicalFieldSize(std::uint8_t fieldType, std::uint8_t declaredSize) {
  switch (fieldType) {
  // Added in int and capped: a declared 255 gives 255, where a byte sum would wrap to 0.
  case 1: return static_cast<std::uint8_t>(std::min<int>(declaredSize + 1, 255));
  case 2: case 6: case 10: case 13: return 4;
  case 3: case 7: case 11: case 18: return 8;
  case 4: case 5: case 12: return 2;
  case 8: return 34;
  case 14: return 10;
  default: return declaredSize;
  }
}

void UpdateFieldSize(TFieldDefinition& field) { field.PhysicalSize = PhysicalFieldSize(field.FieldType, field.Size); }

void UpdateFieldDecimals(TFieldDefinition& field) { field.PhysicalDecimals = field.Decimals; }

// A string declared as 20 followed by an integer gives: string at 9 with physical size 21, integer
// at 9 + 21 + 1 = 31 with 4 bytes, record size 31 + 4 + 1 = 36.
std::uint32_t LayoutRecord(std::span<TFieldDefinition> fields) {
  std::uint32_t offset = kFirstFieldOffset;
  for (TFieldDefinition& field : fields) {
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    if (field.IsAutoInc()) {
      field.Offset = kAutoIncOffset;
    } else {
      // The stored offset stops at 65535 while the running sum goes on, so the caller can see from
      // the result that the record is too large.
      field.Offset = static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 0xFFFF));
      // The extra byte is the null flag in front of the value. A computed field leaves the sum
      // alone and so shares its offset with the field after it.
      if (!field.Computed) offset += field.PhysicalSize + 1u;
    }
  }
  return offset;
}

} // namespace novrix
