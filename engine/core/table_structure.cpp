// Implements the verification, change tests and renumbering of a table structure.
#include "engine/core/table_structure.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/index_key.h"
#include "engine/support/value_convert.h"
#include "engine/support/word_lists.h"
#include "platform/os/os_locale.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

// The limit applies to the trimmed password, so blanks around it do not count.
constexpr std::size_t kMaxPasswordLength = 15;
constexpr std::size_t kMaxStructureIndexes = 32;
// Stands in for the primary index's name in key field errors, because VerifyIndexInformation
// clears that name before the checks run.
constexpr std::string_view kPrimaryContext = "Primary";
// The BLOB subtype of memos, the one BLOB a text index takes.
constexpr std::uint8_t kMemoSubType = 22;

// Does not return, and the checks rely on that: CheckKeyFields dereferences a looked-up field
// right after the branch that raises for a missing one.
[[noreturn]] void Raise(const TStructureContext& context, std::uint16_t code, std::string_view field = {},
                        std::string_view index = {}) {
  RaiseError(code, "", "", context.Database, context.Table, field, index, "");
}

bool BeginsWithLetter(std::string_view name) {
  // The cast keeps a byte above 127 from reaching the letter test as a negative number.
  return !name.empty() && IsAlpha(static_cast<std::uint8_t>(name.front()));
}

// Returns the first match as a pointer into the caller's span, or null. The pointer lasts as long
// as that storage, and the first match is the sole one once CheckFieldType has refused duplicate
// numbers.
const TFieldDefinition* FindFieldByNumber(std::span<const TFieldDefinition> fields, std::uint16_t number) {
  const auto it = std::find_if(fields.begin(), fields.end(),
                               [number](const TFieldDefinition& field) { return field.FieldNumber == number; });
  return it == fields.end() ? nullptr : &*it;
}

// Normalises the name in place before judging it, so the letter test and the duplicate search see
// the text that is kept.
void CheckFieldName(const TStructureContext& context, std::span<TFieldDefinition> fields, std::size_t i) {
  TFieldDefinition& field = fields[i];
  field.FieldName = qv::Trim(field.FieldName);
  if (field.FieldName.size() > kMaxFieldNameLength) field.FieldName.resize(kMaxFieldNameLength);
  if (!BeginsWithLetter(field.FieldName)) Raise(context, NOVRIX_INVALIDFIELDNAME, field.FieldName);
  // Fields after i are not normalised yet, hence the trim in the comparison. A later name that is
  // still too long is compared again, in its cut form, on its own turn.
  for (std::size_t j = 0; j < fields.size(); ++j) {
    if (j != i && qv::AnsiSameText(qv::Trim(fields[j].FieldName), field.FieldName)) {
      Raise(context, NOVRIX_INVALIDFIELDNAME, field.FieldName);
    }
  }
}

void CheckFieldType(const TStructureContext& context, std::span<const TFieldDefinition> fields, std::size_t i,
                    bool computedFieldsAllowed) {
  const TFieldDefinition& field = fields[i];
  for (std::size_t j = 0; j < fields.size(); ++j) {
    // Index keys refer to fields by number, so two fields sharing one would make a key ambiguous.
    if (j != i && fields[j].FieldNumber == field.FieldNumber) Raise(context, NOVRIX_INVALIDFLDTYPE, field.FieldName);
  }
  if (field.FieldType == 0) Raise(context, NOVRIX_INVALIDFLDTYPE, field.FieldName);
  // A type with a declared size needs one from 1 to kMaxDeclaredSize; for other types the caller
  // has already set the size to 0.
  if (field.HasDeclaredSize() && (field.Size == 0 || field.Size > kMaxDeclaredSize)) {
    Raise(context, NOVRIX_INVALIDFLDTYPE, field.FieldName);
  }
  for (const String* text : {&field.DefaultValue, &field.MinValue, &field.MaxValue}) {
    if (!VerifyExpression(*text, field.FieldType)) Raise(context, NOVRIX_INVALIDVCHKSTRUCT, field.FieldName);
  }
  if (field.Computed && !computedFieldsAllowed) Raise(context, NOVRIX_INVALIDFLDTYPE, field.FieldName);
}

// The key fields of one index: gaps, existence and (unless `blobsAllowed`) BLOB keys; returns the segments' size
// and sets the count.
std::uint32_t CheckKeyFields(const TStructureContext& context, std::span<const TFieldDefinition> fields,
                             TIndexDefinition& definition, std::string_view indexContext, bool noPrimary,
                             bool blobsAllowed = false) {
  std::uint32_t size = 0;
  std::uint8_t taken = 0;
  // The list ends at the first 0. Key fields 3, 5, 0 give a count of 2, while 3, 0, 5 is a gap and
  // raises.
  for (std::size_t k = 0; k < kMaxKeyFields; ++k) {
    const std::uint16_t number = definition.KeyFields[k];
    if (number == 0) {
      const bool gap = std::any_of(definition.KeyFields.begin() + static_cast<std::ptrdiff_t>(k),
                                   definition.KeyFields.end(), [](std::uint16_t n) { return n != 0; });
      if (gap) Raise(context, NOVRIX_INVALIDIDXDESC, "0", indexContext);
      break;
    }
    const TFieldDefinition* field = FindFieldByNumber(fields, number);
    if (field == nullptr) {
      // A table without a primary index may still name a field that is gone. The list then ends
      // there instead of raising, and the count covers the fields before it.
      if (noPrimary) break;
      Raise(context, NOVRIX_INVALIDIDXDESC, std::to_string(number), indexContext);
    }
    if (field->FieldType == kFieldTypeBlob && !blobsAllowed) Raise(context, NOVRIX_SEARCHCOLREQD, field->FieldName, indexContext);
    // Each segment takes one byte more than the field's indexed size: two fields of 4 and 20 bytes
    // give 5 + 21 = 26.
    size += GetIndexedSize(*field) + 1u;
    ++taken;
  }
  definition.KeyFieldCount = taken;
  return size;
}

// Checks one ordinary index and derives its key size from the segments. The primary and the
// secondaries come through here; the text index has a fixed key size and goes through
// CheckTextIndex.
void CheckIndex(const TStructureContext& context, std::span<const TFieldDefinition> fields,
                TIndexDefinition& definition, bool primary, bool noPrimary) {
  const std::uint32_t segments =
      CheckKeyFields(context, fields, definition, primary ? kPrimaryContext : std::string_view(definition.Name),
                     primary && noPrimary);
  // An index without segments is accepted in one case, the primary of a table flagged as having
  // none. The limit is tested on the segments alone, before the suffix is added.
  if (segments > kMaxKeySegments || (segments == 0 && !(primary && noPrimary))) {
    Raise(context, NOVRIX_INVALIDKEY, "", definition.Name);
  }
  // Keys that may repeat carry a suffix. With 26 bytes of segments a unique index has a key size
  // of 26, any other 26 + kKeySuffixSize.
  definition.KeySize = static_cast<std::uint16_t>(segments + (definition.Unique != 0 ? 0 : kKeySuffixSize));
  // Page references the caller passed in are dropped, so a definition whose pages are still in use
  // must be copied before it is verified.
  definition.RootPage = 0;
  definition.NextFreePage = 0;
  definition.DataRootPage = 0;
}

void CheckSecondaryName(const TStructureContext& context, std::span<TIndexDefinition> secondary, std::size_t i) {
  // The trimmed copy serves the comparison; the stored name is left as given.
  const String name = qv::Trim(secondary[i].Name);
  if (!BeginsWithLetter(name)) Raise(context, NOVRIX_INVALIDINDEXNAME, "", secondary[i].Name);
  for (std::size_t j = 0; j < secondary.size(); ++j) {
    if (j != i && qv::AnsiSameText(qv::Trim(secondary[j].Name), name)) {
      Raise(context, NOVRIX_INDEXEXISTS, "", secondary[i].Name);
    }
  }
}

void CheckTextIndex(const TStructureContext& context, std::span<const TFieldDefinition> fields,
                    TIndexDefinition& text) {
  // BLOB keys pass this first check so that the loop below can tell memos from other BLOBs. The
  // returned size is ignored because the key size of this slot is fixed.
  CheckKeyFields(context, fields, text, text.Name, false, true);
  for (std::size_t k = 0; k < text.KeyFieldCount; ++k) {
    // The lookup cannot give null here: without the no-primary exception, CheckKeyFields has
    // raised for a number no field carries.
    const TFieldDefinition& field = *FindFieldByNumber(fields, text.KeyFields[k]);
    const bool memo = field.FieldType == kFieldTypeBlob && field.SubType == kMemoSubType;
    if (field.FieldType != kFieldTypeString && !memo) Raise(context, NOVRIX_SEARCHCOLREQD, field.FieldName, text.Name);
  }
  // Only the key fields are the caller's: the slot's name, key layout and compression are fixed.
  const std::array<std::uint16_t, kMaxKeyFields> keyFields = text.KeyFields;
  const std::uint8_t keyFieldCount = text.KeyFieldCount;
  // The reset wipes the key fields too, which is why they were copied out first.
  text = {};
  text.Name = "Sys Text";
  text.KeySize = kTextKeySize;
  text.Compression = kCompressBoth;
  text.KeyFields = keyFields;
  text.KeyFieldCount = keyFieldCount;
}

} // namespace

void VerifyStructureInformation(const TStructureContext& context, TTableStructure& structure,
                                std::int64_t lastAutoIncValue, bool computedFieldsAllowed) {
  TDataFileLayout& data = structure.Layout.Data;
  if (data.Encrypted) {
    const String password = qv::Trim(data.Password);
    if (password.empty() || password.size() > kMaxPasswordLength) Raise(context, NOVRIX_INVALIDPASSWORD);
  }
  // Language 0 skips the locale test.
  if (data.LanguageID != 0 && !qv::OSValidLocale(qv::OSLocaleID(data.LanguageID, data.SortID))) {
    Raise(context, NOVRIX_CANNOTLOADLDDRV);
  }
  // The value -1 is the lowest accepted; both defects raise the same code.
  if (data.Fields.size() > kMaxFieldCount || lastAutoIncValue < -1) Raise(context, NOVRIX_FLDLIMIT);
  if (structure.Layout.Secondary.size() > kMaxStructureIndexes) Raise(context, NOVRIX_INDEXLIMIT);
  // A block size of 0 stands for the default size.
  if (data.BlobBlockSize != 0 && data.BlobBlockSize < kMinBlobBlockSize) Raise(context, NOVRIX_BLOBLIMIT);
  // Fields go first because the index checks look them up by number and rely on those numbers
  // being unique.
  VerifyFieldInformation(context, data.Fields, true, computedFieldsAllowed);
  VerifyIndexInformation(context, data.Fields, structure);
}

void VerifyFieldInformation(const TStructureContext& context, std::span<TFieldDefinition> fields,
                            bool assignOffsets, bool computedFieldsAllowed) {
  std::uint32_t offset = kFirstFieldOffset;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    CheckFieldName(context, fields, i);
    TFieldDefinition& field = fields[i];
    if (!field.HasDeclaredSize()) field.Size = 0;
    CheckFieldType(context, fields, i, computedFieldsAllowed);
    if (field.FieldType != kFieldTypeBCD) field.Decimals = 0;
    // The physical size must be current before the offsets are assigned, since each offset builds
    // on the sizes of the fields before it.
    UpdateFieldSize(field);
    UpdateFieldDecimals(field);
    if (!assignOffsets || field.Computed) continue;
    if (field.IsAutoInc()) {
      field.Offset = kAutoIncOffset;
    } else {
      field.Offset = static_cast<std::uint16_t>(offset);
      // One byte precedes each stored value. Physical sizes of 4 and 20 from offset 9 put the
      // fields at 9 and 14, and the next one at 35.
      offset += field.PhysicalSize + 1u;
    }
  }
}

void VerifyIndexInformation(const TStructureContext& context, std::span<const TFieldDefinition> fields,
                            TTableStructure& structure) {
  TTableLayout& layout = structure.Layout;
  // Repeated here for callers that enter without VerifyStructureInformation.
  if (layout.Secondary.size() > kMaxSecondaryIndexes) Raise(context, NOVRIX_INDEXLIMIT);
  layout.Primary.Name.clear();
  // The primary is forced to be unique, so CheckIndex gives it no key suffix.
  layout.Primary.Unique = 1;
  CheckIndex(context, fields, layout.Primary, true, structure.NoPrimaryIndex);
  for (std::size_t i = 0; i < layout.Secondary.size(); ++i) {
    CheckSecondaryName(context, layout.Secondary, i);
    CheckIndex(context, fields, layout.Secondary[i], false, false);
  }
  CheckTextIndex(context, fields, layout.TextIndex);
}

// Compares physical sizes and decimals, not the declared ones, so both definitions need them up to
// date, as VerifyFieldInformation leaves them.
bool FieldDefinitionHasChanged(const TFieldDefinition& before, const TFieldDefinition& after) {
  return before.FieldNumber != after.FieldNumber || before.FieldType != after.FieldType ||
         before.SubType != after.SubType || before.PhysicalSize != after.PhysicalSize ||
         before.PhysicalDecimals != after.PhysicalDecimals || before.CharCase != after.CharCase ||
         before.Required != after.Required || !qv::AnsiSameText(before.DefaultValue, after.DefaultValue) ||
         !qv::AnsiSameText(before.MinValue, after.MinValue) || !qv::AnsiSameText(before.MaxValue, after.MaxValue);
}

// Field numbers are compared as identities, so both sides must use the same numbering. If field 2
// of three is dropped and the rest renumbered first, an index on field 3 would name field 2 and
// look changed.
bool IndexDefinitionHasChanged(const TStructureContext& context, const TIndexDefinition& before,
                               const TIndexDefinition& after, std::span<const TFieldDefinition> oldFields,
                               std::span<const TFieldDefinition> newFields) {
  if (before.KeySize != after.KeySize || before.KeyFieldCount != after.KeyFieldCount ||
      before.Descending != after.Descending || before.CaseInsensitive != after.CaseInsensitive ||
      before.Unique != after.Unique || before.Compression != after.Compression) {
    return true;
  }
  for (std::size_t k = 0; k < kMaxKeyFields && after.KeyFields[k] != 0; ++k) {
    const TFieldDefinition* field = FindFieldByNumber(newFields, after.KeyFields[k]);
    // The lookup comes before the comparison, so a missing key field raises even where the number
    // differs. A difference in the flags or sizes above returns before this is reached.
    if (field == nullptr) Raise(context, NOVRIX_OUTOFRANGE, std::to_string(after.KeyFields[k]));
    if (after.KeyFields[k] != before.KeyFields[k]) return true;
    const TFieldDefinition* old = FindFieldByNumber(oldFields, before.KeyFields[k]);
    if (old == nullptr || FieldDefinitionHasChanged(*old, *field)) return true;
  }
  return false;
}

void ResetIndexFieldNumbers(TIndexDefinition& definition, std::span<const TFieldDefinition> fields) {
  for (std::size_t k = 0; k < kMaxKeyFields && definition.KeyFields[k] != 0; ++k) {
    for (std::size_t p = 0; p < fields.size(); ++p) {
      if (fields[p].FieldNumber == definition.KeyFields[k]) {
        definition.KeyFields[k] = static_cast<std::uint16_t>(p + 1);
        // Stopping at the first match matters because the slot has just been overwritten. With
        // fields numbered 3, 1, key 3 becomes 1; going on would match the second field and turn it
        // into 2.
        break;
      }
    }
  }
}

// With fields numbered 1, 4, 7, an index on field 7 ends up on field 3, and the fields become 1,
// 2, 3.
void ResetFieldNumbers(TTableStructure& structure) {
  TTableLayout& layout = structure.Layout;
  std::span<const TFieldDefinition> fields = layout.Data.Fields;
  ResetIndexFieldNumbers(layout.Primary, fields);
  for (TIndexDefinition& definition : layout.Secondary) ResetIndexFieldNumbers(definition, fields);
  ResetIndexFieldNumbers(layout.TextIndex, fields);
  for (std::size_t p = 0; p < layout.Data.Fields.size(); ++p) {
    layout.Data.Fields[p].FieldNumber = static_cast<std::uint16_t>(p + 1);
  }
}

} // namespace novrix
