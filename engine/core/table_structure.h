// The structure of a table as it is created or restructured (storage's `TTableLayout` plus the no-primary-index
// flag), its verification, which normalises the definitions in place and raises the first defect it finds, the
// change tests a restructure uses to decide what to rebuild, and the renumbering of fields.
//
// Pure functions over caller-owned values; errors carry the database and table names the caller passes. Any thread.
//
// Verification order: password, locale, field and index counts, BLOB block size, then every field in order
// (names trimmed and cut to 30 characters, sizes cleared where they do not apply, physical sizes, offsets from 9
// with the auto-increment field at 5 and computed fields taking no room), then every index (the primary, the
// secondaries in order, the text index), each receiving its key field count and key size. Definitions checked
// before a defect keep their normalised values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/storage/data_table.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_header.h"

namespace novrix {

struct TTableStructure {
  TTableLayout Layout;
  bool NoPrimaryIndex = false;
};

// The database and table names every structure error carries.
struct TStructureContext {
  String Database;
  String Table;
};

// The whole structure; `lastAutoIncValue` below -1 is refused (0x2514). `computedFieldsAllowed` lets fields carry
// the computed flag.
void VerifyStructureInformation(const TStructureContext& context, TTableStructure& structure,
                                std::int64_t lastAutoIncValue, bool computedFieldsAllowed);
// The field checks; `assignOffsets` gives every stored field its record offset (a field mapping keeps its own).
void VerifyFieldInformation(const TStructureContext& context, std::span<TFieldDefinition> fields,
                            bool assignOffsets, bool computedFieldsAllowed);
void VerifyIndexInformation(const TStructureContext& context, std::span<const TFieldDefinition> fields,
                            TTableStructure& structure);

// Whether a field changed in what its stored values depend on (name and description do not count).
bool FieldDefinitionHasChanged(const TFieldDefinition& before, const TFieldDefinition& after);
// Whether an index must be rebuilt: its flags or sizes differ, a key field is another one, or a key field's
// definition changed. `oldFields` are the table's current definitions, `newFields` the new ones; a key field the
// new fields lack raises 0x2701 with its number as field context.
bool IndexDefinitionHasChanged(const TStructureContext& context, const TIndexDefinition& before,
                               const TIndexDefinition& after, std::span<const TFieldDefinition> oldFields,
                               std::span<const TFieldDefinition> newFields);
// Every key field number becomes the position of the field that carries it (a number no field carries stays);
// then every field is numbered by its position. Key fields are mapped first: the mapping reads the old numbers.
void ResetFieldNumbers(TTableStructure& structure);
void ResetIndexFieldNumbers(TIndexDefinition& definition, std::span<const TFieldDefinition> fields);

} // namespace novrix
