// `TFieldType`, the data types of fields and parameters, with their names.
//
// The numeric values are fixed (ftUnknown 0 to ftGuid 35): stored parameter lists and the engine's type maps index
// by them. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/rtl/string_type.h"

namespace qv {

enum class TFieldType : std::uint8_t {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
};

inline constexpr int kFieldTypeCount = 36;

// "ftString" for ftString; "" for a value outside the enumeration.
String FieldTypeName(TFieldType type);
// The type of that name (exact case), none for an unknown name.
std::optional<TFieldType> FieldTypeFromName(std::string_view name);
// The type of a stored byte; none beyond ftGuid.
std::optional<TFieldType> FieldTypeFromCode(std::uint8_t code);

// Values held out of the record, in BLOB storage: BLOB, memo, graphic, formatted memo, the OLE types, typed binary
// and the two Ora types.
bool IsBlobType(TFieldType type);

} // namespace qv
