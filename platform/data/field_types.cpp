/*
 * Translates field types to and from their names and stored byte codes, and tells which types are
 * BLOBs. One name table serves both name directions, with the numeric value of a type as its
 * index. Bad input yields an empty string or no value, not an exception.
 */
#include "platform/data/field_types.h"

#include <array>

namespace qv {

namespace {

// Must follow the order of the enumeration, since position is the only link: index 3 is ftInteger.
// With too few names the array would still compile, its tail filled with empty views.
constexpr std::array<std::string_view, kFieldTypeCount> kNames = {
    "ftUnknown",  "ftString",     "ftSmallint",  "ftInteger",    "ftWord",      "ftBoolean",     "ftFloat",
    "ftCurrency", "ftBCD",        "ftDate",      "ftTime",       "ftDateTime",  "ftBytes",       "ftVarBytes",
    "ftAutoInc",  "ftBlob",       "ftMemo",      "ftGraphic",    "ftFmtMemo",   "ftParadoxOle",  "ftDBaseOle",
    "ftTypedBinary", "ftCursor",  "ftFixedChar", "ftWideString", "ftLargeint",  "ftADT",         "ftArray",
    "ftReference", "ftDataSet",   "ftOraBlob",   "ftOraClob",    "ftVariant",   "ftInterface",   "ftIDispatch",
    "ftGuid"};

} // namespace

String FieldTypeName(TFieldType type) {
  const auto index = static_cast<std::size_t>(type);
  return index < kNames.size() ? String(kNames[index]) : String();
}

std::optional<TFieldType> FieldTypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<TFieldType>(i);
  }
  return std::nullopt;
}

// Checking before the cast keeps values without an enumerator out: 35 gives ftGuid, 36 gives none.
std::optional<TFieldType> FieldTypeFromCode(std::uint8_t code) {
  if (code >= kFieldTypeCount) return std::nullopt;
  return static_cast<TFieldType>(code);
}

bool IsBlobType(TFieldType type) {
  switch (type) {
  case TFieldType::ftBlob:
  case TFieldType::ftMemo:
  case TFieldType::ftGraphic:
  case TFieldType::ftFmtMemo:
  case TFieldType::ftParadoxOle:
  case TFieldType::ftDBaseOle:
  case TFieldType::ftTypedBinary:
  case TFieldType::ftOraBlob:
  case TFieldType::ftOraClob: return true;
  default: return false;
  }
}

} // namespace qv
