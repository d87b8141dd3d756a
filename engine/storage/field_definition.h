// A field definition of a table: the in-memory struct the engine works with, its 768-byte image in a data file
// (docs/data-file-format.md, "Field definitions"), and the rules that derive a field's physical size and the
// record layout from the definitions.
//
// TFieldDefinition is a plain value; its owner is whoever holds it (a data file keeps one per field). The image
// holds a 4-byte slot that the engine fills in memory only: it is kept as bytes (`MemorySlot`) and never read as,
// or filled with, a pointer. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/storage/data_header.h"
#include "engine/support/field_types.h"
#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

// Field type codes with a meaning in the storage layer.
inline constexpr std::uint8_t kFieldTypeString = 1;
inline constexpr std::uint8_t kFieldTypeBlob = 3;
inline constexpr std::uint8_t kFieldTypeInteger = 6;
inline constexpr std::uint8_t kFieldTypeBCD = 8;
inline constexpr std::uint8_t kFieldTypeBytes = 9;
inline constexpr std::uint8_t kFieldTypeFixedBytes = 15;
inline constexpr std::uint8_t kMaxDeclaredSize = 250;
inline constexpr std::size_t kMaxFieldNameLength = 30;
// Offset of the first field's null-flag byte, and the auto-increment field's fixed offset (the record ID).
inline constexpr std::uint16_t kFirstFieldOffset = 9;
inline constexpr std::uint16_t kAutoIncOffset = 5;

struct TFieldDefinition {
  std::uint16_t FieldNumber = 0;
  String FieldName;
  String Description;
  std::uint8_t FieldType = 0;
  std::uint8_t SubType = 0;
  std::uint8_t Size = 0;      // declared size
  std::uint8_t Decimals = 0;  // declared decimals
  std::uint8_t PhysicalSize = 0;
  std::uint8_t PhysicalDecimals = 0;
  std::uint16_t Offset = 0;   // of the null-flag byte in the record
  bool Required = false;
  std::uint8_t CharCase = 0;  // 0 unchanged, 1 lower, 2 upper
  String MinValue;
  String MaxValue;
  String DefaultValue;
  bool Computed = false;
  std::array<std::uint8_t, 4> MemorySlot{};
  bool Hidden = false;
  bool Descending = false;
  String Origin;
  std::uint16_t SourceFieldNumber = 0;
  std::uint16_t Position = 0;
  String DatabaseName;

  bool IsAutoInc() const { return FieldType == kFieldTypeInteger && SubType == kSubTypeAutoInc; }
  // Types whose declared size is the field's length (string, bytes and fixed bytes).
  bool HasDeclaredSize() const {
    return FieldType == kFieldTypeString || FieldType == kFieldTypeBytes || FieldType == kFieldTypeFixedBytes;
  }
};

using TFieldImage = std::array<std::uint8_t, kFieldDefinitionSize>;

// The 768-byte image: every byte not named by the layout is zero.
void EncodeFieldDefinition(const TFieldDefinition& field, std::span<std::uint8_t, kFieldDefinitionSize> image);
// Writes the definition's number, type, sizes, decimals and offset into the image and leaves its other bytes: into a
// zeroed image, the bytes EncodeFieldDefinition writes for a definition with empty texts and clear flags.
void EncodeFieldNumbers(const TFieldDefinition& field, std::span<std::uint8_t, kFieldDefinitionSize> image);
TFieldDefinition DecodeFieldDefinition(std::span<const std::uint8_t, kFieldDefinitionSize> image);

// The physical size from type and declared size, and the physical decimals (the declared ones).
std::uint8_t PhysicalFieldSize(std::uint8_t fieldType, std::uint8_t declaredSize);
void UpdateFieldSize(TFieldDefinition& field);
void UpdateFieldDecimals(TFieldDefinition& field);

// Recomputes physical sizes and assigns offsets in field order from 9: an auto-increment field sits at 5, a
// computed field takes no room. Returns the record size this gives (may exceed 65535).
std::uint32_t LayoutRecord(std::span<TFieldDefinition> fields);

} // namespace novrix
