// Index keys (docs/index-file-format.md, "Keys"): how one field value becomes the order-preserving bytes of a key
// segment, how many bytes a field takes in a key, and the key size an index definition must carry.
//
// Pure functions over caller-owned buffers; any thread (case mapping under a locale goes through the locale layer,
// which is safe to call from any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/storage/field_definition.h"

namespace novrix {

// The bytes a field's value takes in a key (its flag byte not counted): 8 for BCD, else the physical size.
std::uint8_t GetIndexedSize(const TFieldDefinition& field);

// Encodes the field's value (its bytes in record layout, at least the physical size) into key[position + 1 ..
// position + indexed size]. The flag byte at key[position] is the caller's; with `descending` on a table of
// language 0 it is inverted together with the value. A case-insensitive string is upper-cased in `value` itself
// first, so callers pass a copy. Raises qv::EInvalidArgument when value or key are too short for the field, and
// qv::EConvertError for a damaged BCD value.
void PrepareDataForIndex(const TFieldDefinition& field, std::span<std::uint8_t> value, std::span<std::uint8_t> key,
                         std::size_t position, bool caseInsensitive, bool descending, std::uint16_t languageID,
                         std::uint16_t sortID);

// The sum of (indexed size + 1) over the key fields, which are looked up by the caller.
std::uint32_t KeySegmentsSize(std::span<const TFieldDefinition> keyFields);
// The key size of an index over those fields: the segments, + 4 (the record-ID suffix) when not unique.
std::uint32_t IndexKeySize(std::span<const TFieldDefinition> keyFields, bool unique);

} // namespace novrix
