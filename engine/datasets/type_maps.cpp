/*
 * Translates field types in both directions by indexing constant tables. Several framework types
 * share an engine code and differ only by subtype: ftFloat and ftCurrency are both 7, and
 * ftCurrency adds subtype 21. DataType sees the type code alone, so it turns 7 into ftFloat, and
 * for code 3 BlobType is needed to tell the BLOB kinds apart.
 */
#include "engine/datasets/type_maps.h"

namespace novrix {

using enum qv::TFieldType;

// Entries are positional and must follow the order of TFieldType. Too few would still compile,
// with zeros filling the end.
const std::array<std::uint8_t, qv::kFieldTypeCount> FldTypeMap = {
    0,  // ftUnknown
    1,  // ftString
    5,  // ftSmallint
    6,  // ftInteger
    12, // ftWord
    4,  // ftBoolean
    7,  // ftFloat
    7,  // ftCurrency
    8,  // ftBCD
    2,  // ftDate
    10, // ftTime
    11, // ftDateTime
    9,  // ftBytes
    15, // ftVarBytes
    6,  // ftAutoInc
    3,  // ftBlob
    3,  // ftMemo
    3,  // ftGraphic
    3,  // ftFmtMemo
    3,  // ftParadoxOle
    3,  // ftDBaseOle
    3,  // ftTypedBinary
    17, // ftCursor
    1,  // ftFixedChar
    1,  // ftWideString
    18, // ftLargeint
    20, // ftADT
    21, // ftArray
    22, // ftReference
    23, // ftDataSet
    3,  // ftOraBlob
    3,  // ftOraClob
    0,  // ftVariant
    0,  // ftInterface
    0,  // ftIDispatch
    1,  // ftGuid
};

// Starts all zero, so only types with a subtype are set.
const std::array<std::uint16_t, qv::kFieldTypeCount> FldSubTypeMap = [] {
  std::array<std::uint16_t, qv::kFieldTypeCount> map{};
  const auto set = [&map](qv::TFieldType type, std::uint16_t subType) { map[static_cast<std::size_t>(type)] = subType; };
  set(ftCurrency, 21);
  set(ftAutoInc, 29);
  set(ftMemo, 22);
  set(ftGraphic, 26);
  set(ftFmtMemo, 24);
  set(ftTypedBinary, 28);
  set(ftFixedChar, 31);
  set(ftWideString, 32);
  return map;
}();

// Not an exact inverse of FldTypeMap: ftCursor goes to 17, but 17 comes back as ftUnknown.
const std::array<TFieldType, kEngineTypeCount> DataTypeMap = {
    ftUnknown, ftString,  ftDate,     ftBlob,    ftBoolean,  ftSmallint, ftInteger,  ftFloat,
    ftBCD,     ftBytes,   ftTime,     ftDateTime, ftWord,    ftInteger,  ftUnknown,  ftVarBytes,
    ftUnknown, ftUnknown, ftLargeint, ftLargeint, ftADT,     ftArray,    ftReference, ftDataSet,
};

const std::array<TFieldType, kLastBlobSubType - kFirstBlobSubType + 1> BlobTypeMap = {
    ftMemo, ftBlob, ftFmtMemo, ftBlob, ftGraphic, ftBlob, ftTypedBinary,
};

// at() throws std::out_of_range for a value beyond the table.
std::uint8_t EngineFieldType(TFieldType type) { return FldTypeMap.at(static_cast<std::size_t>(type)); }

std::uint8_t EngineSubType(TFieldType type) {
  return static_cast<std::uint8_t>(FldSubTypeMap.at(static_cast<std::size_t>(type)) & 0xFF);
}

TFieldType DataType(std::uint8_t engineType) {
  return engineType < kEngineTypeCount ? DataTypeMap[engineType] : ftUnknown;
}

TFieldType BlobType(std::uint8_t subType) {
  if (subType < kFirstBlobSubType || subType > kLastBlobSubType) return ftBlob;
  // Subtype 24 gives index 2, ftFmtMemo.
  return BlobTypeMap[subType - kFirstBlobSubType];
}

} // namespace novrix
