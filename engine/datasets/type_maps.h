// The translations between the framework's field types and the engine's field type and subtype codes, shared by
// every data set over the engine, and the engine error class the components re-export.
//
// Constant tables, read-only after static initialisation; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "engine/errors/engine_error.h"
#include "platform/data/field_types.h"

namespace novrix {

using qv::TFieldType;

// Indexed by TFieldType: the engine type of each framework type (0 for the types the engine does not store).
extern const std::array<std::uint8_t, qv::kFieldTypeCount> FldTypeMap;
// Indexed by TFieldType: the engine subtype in the low byte of each 2-byte entry; the high byte is always 0.
extern const std::array<std::uint16_t, qv::kFieldTypeCount> FldSubTypeMap;
// Engine type codes 0 to 23; DataType() gives ftUnknown for any larger code.
inline constexpr std::size_t kEngineTypeCount = 24;
extern const std::array<TFieldType, kEngineTypeCount> DataTypeMap;
// Engine BLOB subtypes 22 to 28.
inline constexpr std::uint8_t kFirstBlobSubType = 22;
inline constexpr std::uint8_t kLastBlobSubType = 28;
extern const std::array<TFieldType, kLastBlobSubType - kFirstBlobSubType + 1> BlobTypeMap;

std::uint8_t EngineFieldType(TFieldType type);
std::uint8_t EngineSubType(TFieldType type);
TFieldType DataType(std::uint8_t engineType);
// The framework type of a BLOB field of that subtype; ftBlob outside 22..28.
TFieldType BlobType(std::uint8_t subType);

} // namespace novrix
