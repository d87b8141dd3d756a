// The cursor's key description and key comparison, and its structure verification and field mappings.
#include <algorithm>
#include <stdexcept>

#include "engine/core/data_cursor.h"
#include "engine/core/read_scope.h"
#include "engine/errors/error_codes.h"
#include "engine/storage/index_key.h"
#include "engine/support/key_encoding.h"
#include "platform/os/os_locale.h"

namespace novrix {

namespace {

// Loads the description of the active index into the cursor, compares keys in that index's order,
// and lays out the cursor's fields. InternalSetIndexPos changes the slot, and
// InternalUpdateKeyInformation copies the description that KeyInformation keeps for it into the
// cursor's own members. CompareKeys reads those members, so they must be loaded for the slot in
// indexPos_ before keys are compared. The field mapping methods put computed fields behind the
// table's own record and so settle the cursor's record size.
int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

std::string_view Chars(const std::uint8_t* key, std::size_t count) {
  return {reinterpret_cast<const char*>(key), count};
}

} // namespace

// --- Key description ---

TIndexDefinition TDataCursor::GetIndexDefinition(std::uint8_t position) const {
  // A position above kTextSlot gets an empty definition without a call to the index file.
  if (position > kTextSlot) return {};
  return OpenTable().IndexFile().GetIndexDefinition(position);
}

void TDataCursor::FreeKeyFieldDefinitions() {
  keyFields_ = {};
  keyFieldCount_ = 0;
}

// k counts from 1: 1 gives keyFields_[0], while 0 or a number above the loaded count throws.
const TFieldDefinition& TDataCursor::KeyFieldDefinition(std::uint8_t k) const {
  if (k < 1 || k > keyFields_.size()) throw std::out_of_range("key field");
  return keyFields_[k - 1u];
}

// Decodes a slot again only when its key bytes or the data file's field generation differ from the
// kept ones. The reference returned points into keyInformation_, and a later call for the same
// slot may refill it.
const TDataCursor::TKeyInformation& TDataCursor::KeyInformation(std::uint8_t slot) {
  TDataTable& table = OpenTable();
  const auto bytes = table.IndexFile().GetHeader().SlotBytes(slot);
  const std::uint64_t generation = table.DataFile().FieldsGeneration();
  // The key's description: name, size, flags and key fields (bytes 0 to 85), counts omitted and temporary (100,
  // 101); the root and free pages between them change with the index's contents.
  std::array<std::uint8_t, 88> keyBytes{};
  std::copy_n(bytes.begin(), 86, keyBytes.begin());
  // Bytes 100 and 101 land at 86 and 87, which fills the 88 exactly.
  std::copy_n(bytes.begin() + 100, 2, keyBytes.begin() + 86);
  if (keyInformation_.empty()) keyInformation_.resize(kIndexSlotCount);
  TKeyInformation& kept = keyInformation_[slot];
  if (kept.FieldsGeneration == generation && kept.KeyBytes == keyBytes) return kept;
  // Cleared first and set last: if decoding or a field lookup throws, the half-filled entry
  // matches no nonzero generation and is built again on the next call.
  kept.FieldsGeneration = 0;
  kept.Definition = DecodeIndexDefinition(bytes);
  kept.Fields.clear();
  // A damaged definition may count more key fields than it has slots.
  const std::uint8_t count = std::min<std::uint8_t>(kept.Definition.KeyFieldCount, kMaxKeyFields);
  for (std::uint8_t k = 0; k < count; ++k) {
    TFieldDefinition field;
    table.DataFile().GetFieldDefinitionByNumber(kept.Definition.KeyFields[k], field);
    kept.Fields.push_back(std::move(field));
  }
  kept.KeyBytes = keyBytes;
  kept.FieldsGeneration = generation;
  return kept;
}

// The key fields are copied, so a later refill of the kept entry does not change them under the
// cursor until this runs again. A position above kTextSlot loads a default definition and no
// fields.
void TDataCursor::InternalUpdateKeyInformation() {
  FreeKeyFieldDefinitions();
  static const TIndexDefinition none;
  const TKeyInformation* kept = indexPos_ <= kTextSlot ? &KeyInformation(indexPos_) : nullptr;
  const TIndexDefinition& definition = kept != nullptr ? kept->Definition : none;
  activeIndexName_ = definition.Name;
  keySize_ = definition.KeySize;
  keyCompression_ = definition.Compression;
  keyDescending_ = definition.Descending != 0;
  keyUnique_ = definition.Unique != 0;
  keyCaseInsensitive_ = definition.CaseInsensitive != 0;
  keyCountsOmitted_ = definition.CountsOmitted != 0;
  keyTemporary_ = definition.Temporary != 0;
  for (std::size_t k = 0; k < kMaxKeyFields; ++k) keyFieldDescending_[k] = definition.FieldDescending[k] != 0;
  if (kept != nullptr) keyFields_ = kept->Fields;
  keyFieldCount_ = static_cast<std::uint8_t>(keyFields_.size());
}

void TDataCursor::InternalSetIndexPos(std::uint8_t position) {
  if (position == kDeletedSlot) BuildUnkeyedRecords();
  indexPos_ = position;
  if (GetIsPhysicalNavigation()) {
    bitmapNavigation_ = true;
    // In physical order at kNoIndexPos the key members keep the values of the index that was
    // active before.
    if (position < kNoIndexPos) InternalUpdateKeyInformation();
    return;
  }
  InternalUpdateKeyInformation();
}

// --- Key comparison ---

std::int32_t TDataCursor::CompareKeys(const std::uint8_t* key1, const std::uint8_t* key2, std::uint16_t length) {
  // The deleted slot compares ascending whatever keyDescending_ says, and this test comes before
  // the language is looked at.
  if (indexPos_ == kDeletedSlot) return CompareBytes(key1, key2, length, false);
  if (indexPos_ == kTextSlot) return CompareTextKeys(key1, key2);
  if (languageID_ == 0) return CompareBytes(key1, key2, length, keyDescending_);
  return CompareFieldKeys(key1, key2, length);
}

// The cases of CompareKeys that come down to CompareBytes over the whole length.
int TDataCursor::KeyByteOrder() {
  // Answers 1 for ascending bytes, -1 for descending and 0 where the locale takes part. Its tests
  // mirror those of CompareKeys and have to change together with them.
  if (indexPos_ == kDeletedSlot) return 1;
  if (indexPos_ == kTextSlot || languageID_ != 0) return 0;
  return keyDescending_ ? -1 : 1;
}

// Compares prefix, word and suffix in turn, and the first part that differs decides. Only the word
// follows the locale; the suffix orders entries whose prefix and word are equal.
std::int32_t TDataCursor::CompareTextKeys(const std::uint8_t* key1, const std::uint8_t* key2) const {
  if (const int prefix = CompareBytes(key1, key2, kTextPrefixSize, false); prefix != 0) return prefix;
  const int word = Sign(qv::OSCompareStrings(languageID_, sortID_, Chars(key1 + kTextPrefixSize, kTextWordSize),
                                             Chars(key2 + kTextPrefixSize, kTextWordSize), kTextWordSize, false));
  if (word != 0) return word;
  return CompareBytes(key1 + kTextSuffixOffset, key2 + kTextSuffixOffset, kTextSuffixSize, false);
}

// Walks the key field by field, each taking one leading byte plus its indexed size. With length
// 12, a string of indexed size 10 covers bytes 0 to 10, and a following 4-byte field is compared
// on byte 11 alone.
std::int32_t TDataCursor::CompareFieldKeys(const std::uint8_t* key1, const std::uint8_t* key2,
                                           std::uint16_t length) const {
  std::uint16_t offset = 0;
  for (std::size_t k = 0; k < keyFields_.size() && offset < length; ++k) {
    const TFieldDefinition& field = keyFields_[k];
    // A descending index makes every field descending; a field's own flag does not turn it back.
    const bool descending = keyDescending_ || keyFieldDescending_[k];
    const std::uint16_t indexed = GetIndexedSize(field);
    int order = 0;
    if (field.FieldType == kFieldTypeString) {
      order = CompareBytes(key1 + offset, key2 + offset, 1, descending);
      // This is 0 when the length ends at the leading byte, and the locale comparison is then
      // skipped.
      const auto n = static_cast<std::uint16_t>(std::min<int>(indexed, length - offset - 1));
      if (order == 0 && n > 0) {
        order = Sign(qv::OSCompareStrings(languageID_, sortID_, Chars(key1 + offset + 1, n),
                                          Chars(key2 + offset + 1, n), n, false));
        // The locale comparison knows no direction, unlike CompareBytes, so its result is reversed
        // here.
        if (descending) order = -order;
      }
      offset = static_cast<std::uint16_t>(offset + n + 1);
    } else {
      const auto n = static_cast<std::uint16_t>(std::min<int>(indexed + 1, length - offset));
      order = CompareBytes(key1 + offset, key2 + offset, n, descending);
      offset = static_cast<std::uint16_t>(offset + n);
    }
    if (order != 0) return order;
  }
  // Bytes behind the last key field follow the index's direction; without loaded fields this
  // compares the whole key.
  if (offset < length) return CompareBytes(key1 + offset, key2 + offset, length - offset, keyDescending_);
  return 0;
}

// --- Structure and field mapping ---

TStructureContext TDataCursor::StructureContext() const {
  return {directory_ != nullptr ? directory_->GetProperDataDirectoryName() : String(), tableName_};
}

void TDataCursor::VerifyStructureInformation(TTableStructure& structure, std::int64_t lastAutoIncValue,
                                             bool computedFieldsAllowed) const {
  // The qualifier is needed: the plain name would find this member, which hides the free function.
  novrix::VerifyStructureInformation(StructureContext(), structure, lastAutoIncValue, computedFieldsAllowed);
}

// Appends each computed field with one byte beyond its physical size. On a table record of 100
// bytes, computed fields of 4 and 20 bytes get offsets 100 and 105, and the record size becomes
// 126.
void TDataCursor::PlaceComputedFields() {
  // Starting again from the file's size keeps repeated calls from adding the computed fields
  // twice.
  if (table_ != nullptr) recordSize_ = table_->DataFile().GetRecordSize();
  hasComputedFields_ = false;
  for (TFieldDefinition& field : fields_) {
    if (!field.Computed) continue;
    hasComputedFields_ = true;
    field.Offset = recordSize_;
    recordSize_ = static_cast<std::uint16_t>(recordSize_ + field.PhysicalSize + 1);
  }
}

void TDataCursor::SetFieldMapping(std::span<const TFieldDefinition> fields) {
  std::vector<TFieldDefinition> mapping(fields.begin(), fields.end());
  // Verification works on the copy, so a failure here leaves the cursor's present mapping
  // untouched.
  VerifyFieldInformation(StructureContext(), mapping, false, true);
  fields_ = std::move(mapping);
  fieldExpressions_.clear();
  fieldCount_ = static_cast<std::uint16_t>(fields_.size());
  PlaceComputedFields();
}

void TDataCursor::SetDefaultFieldMapping() {
  PlaceComputedFields();
  for (TFieldDefinition& field : fields_) GiveOrigin(field);
}

void TDataCursor::SortRecordBuffers(const TSortRequest& request) {
  CheckExclusive();
  TDataTable& table = OpenTable();
  // A table with a primary or any secondary index is left as it is, without an error.
  if (table.HasPrimaryIndex() || table.IndexFile().GetIndexCount() != 0) return;
  table.SortRecordBuffers(request);
  // The cursor counts and shows the records as sorted and cut, from their start.
  RefreshAfterChange();
  {
    // The bracket closes before SetToBegin, whose local form opens its own.
    TReadScope scope(*this);
    RefreshRangeAndFilters();
  }
  SetToBegin();
}

} // namespace novrix
