// The cursor's field values: definitions by number, position and name, and reading and writing one field of a
// record buffer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/data_cursor.h"
#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/storage/little_endian.h"
#include "engine/support/field_types.h"
#include "engine/support/field_values.h"
#include "engine/support/value_convert.h"
#include "platform/os/os_locale.h"
#include "platform/rtl/strings.h"

namespace novrix {

namespace {

// Moves single field values between record buffers and callers' value buffers, for fields numbered
// by the cursor's own list or by the data file. Both kinds of access resolve a definition first
// and then share InternalGetField and InternalPutField. An ordinary field occupies a flag byte at
// its offset, 0 for NULL, followed by its data bytes; an auto-increment field has no bytes of its
// own here and is the record ID in the record's head. After a write to a field that is not
// computed, the expression fields of the same record are calculated again.
constexpr std::uint8_t kFieldTypeBoolean = 4;
constexpr std::uint8_t kCaseLower = 1;
constexpr std::uint8_t kCaseUpper = 2;
constexpr std::size_t kRecordIDOffset = 5;

// The field needs its flag byte besides its data: with Offset 9 and PhysicalSize 20 the record
// must hold at least 30 bytes. The sum is taken in size_t, so it cannot wrap in the width of the
// offset.
void CheckFits(const TFieldDefinition& field, std::size_t recordSize) {
  if (static_cast<std::size_t>(field.Offset) + 1u + field.PhysicalSize > recordSize) {
    RaiseError(NOVRIX_OUTOFRANGE, "", "", "", "", field.FieldName, "", "");
  }
}

} // namespace

std::uint16_t TDataCursor::GetPhysicalRecordSize() const { return OpenTable().DataFile().GetRecordSize(); }
std::uint16_t TDataCursor::GetPhysicalFieldCount() const { return OpenTable().DataFile().GetFieldCount(); }

// OptimizeTable goes by this count to decide whether the .BLB file is exchanged along with the
// other two.
std::uint16_t TDataCursor::GetBlobFieldCount() const {
  const TDataFile& data = OpenTable().DataFile();
  std::uint16_t count = 0;
  for (int position = 1; position <= data.GetFieldCount(); ++position) {
    if (data.GetFieldDefinitionByPos(position).FieldType == kFieldTypeBlob) ++count;
  }
  return count;
}

// Numbers run from 1 and are places in the cursor's own list, which may differ from the data
// file's numbers that PhysicalField takes.
const TFieldDefinition& TDataCursor::GetFieldDefinition(std::uint16_t number) const {
  if (number < 1 || number > fields_.size()) {
    RaiseError(NOVRIX_OUTOFRANGE, "", "", GetProperDataDirectoryName(), tableName_, std::to_string(number), "", "");
  }
  return fields_[number - 1u];
}

// The comparison ignores case, and the first match in list order wins.
const TFieldDefinition& TDataCursor::GetFieldDefinitionByName(std::string_view name) const {
  for (const TFieldDefinition& field : fields_) {
    if (qv::SameText(field.FieldName, name)) return field;
  }
  RaiseError(NOVRIX_OUTOFRANGE, "", "", GetProperDataDirectoryName(), tableName_, name, "", "");
}

TFieldDefinition TDataCursor::GetPhysicalFieldDefinition(std::uint16_t number) const {
  TFieldDefinition field;
  if (!OpenTable().DataFile().GetFieldDefinitionByNumber(number, field)) {
    RaiseError(NOVRIX_OUTOFRANGE, "", "", GetProperDataDirectoryName(), tableName_, std::to_string(number), "", "");
  }
  return field;
}

// Refers to the definition held by the data file and makes no copy, unlike
// GetPhysicalFieldDefinition.
const TFieldDefinition& TDataCursor::PhysicalField(std::uint16_t number) const {
  const TFieldDefinition* field = OpenTable().DataFile().FindFieldDefinition(number);
  if (field == nullptr) {
    RaiseError(NOVRIX_OUTOFRANGE, "", "", GetProperDataDirectoryName(), tableName_, std::to_string(number), "", "");
  }
  return *field;
}

void TDataCursor::GetField(std::uint16_t number, std::span<const std::uint8_t> record, std::span<std::uint8_t> value,
                           bool& isNull) const {
  InternalGetField(GetFieldDefinition(number), record, value, isNull);
}

void TDataCursor::GetPhysicalField(std::uint16_t number, std::span<const std::uint8_t> record,
                                   std::span<std::uint8_t> value, bool& isNull) const {
  InternalGetField(PhysicalField(number), record, value, isNull);
}

void TDataCursor::InternalGetField(const TFieldDefinition& field, std::span<const std::uint8_t> record,
                                   std::span<std::uint8_t> value, bool& isNull) const {
  // The record ID is never NULL. At most four bytes are copied and the rest of the buffer is
  // zeroed, so a wider buffer reads as the same number.
  if (field.IsAutoInc()) {
    isNull = false;
    if (!value.empty()) {
      std::fill(value.begin(), value.end(), std::uint8_t{0});
      std::copy_n(record.begin() + kRecordIDOffset, std::min<std::size_t>({field.PhysicalSize, value.size(), 4}),
                  value.begin());
    }
    return;
  }
  CheckFits(field, record.size());
  isNull = record[field.Offset] == 0;
  // An empty value buffer asks just for the NULL state.
  if (value.empty()) return;
  // For a BLOB the record holds a four-byte reference, not the contents. The bytes are copied even
  // when the flag says NULL, and what lies past them in the buffer is left as it was.
  const std::size_t size = field.FieldType == kFieldTypeBlob ? 4u : field.PhysicalSize;
  std::copy_n(record.begin() + field.Offset + 1, std::min(size, value.size()), value.begin());
}

void TDataCursor::PutField(std::uint16_t number, std::span<std::uint8_t> record, std::span<const std::uint8_t> value,
                           bool writeComputed, bool emptyBlob) {
  const TFieldDefinition& field = GetFieldDefinition(number);
  InternalPutField(field, record, value, writeComputed, emptyBlob);
  // Writing a computed field does not start a calculation, so a result stored through this method
  // cannot set off another one.
  if (!field.Computed) CalculateExpressionFields(record);
}

void TDataCursor::PutPhysicalField(std::uint16_t number, std::span<std::uint8_t> record,
                                   std::span<const std::uint8_t> value, bool emptyBlob) {
  InternalPutField(PhysicalField(number), record, value, false, emptyBlob);
  CalculateExpressionFields(record);
}

void TDataCursor::InternalPutField(const TFieldDefinition& field, std::span<std::uint8_t> record,
                                   std::span<const std::uint8_t> value, bool writeComputed, bool emptyBlob) {
  // A write to a computed field is dropped without an error unless the caller asks for it.
  if (field.Computed && !writeComputed) return;
  if (field.IsAutoInc()) {
    // A value shorter than four bytes, the empty one included, leaves the record ID unchanged.
    if (value.size() >= 4) std::copy_n(value.begin(), 4, record.begin() + kRecordIDOffset);
    return;
  }
  CheckFits(field, record.size());
  const auto data = record.subspan(field.Offset + 1u, field.PhysicalSize);
  if (value.empty()) {
    record[field.Offset] = 0;
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    return;
  }
  // Cleared first, so that a shorter value leaves no bytes of the previous one behind it.
  std::fill(data.begin(), data.end(), std::uint8_t{0});
  // A value that is not a number is stored as NULL, as arithmetic gives it: no stored value equals every number.
  if (field.FieldType == kFieldFloat && value.size() >= sizeof(double) && std::isnan(LoadValue<double>(value))) {
    record[field.Offset] = 0;
    return;
  }
  switch (field.FieldType) {
  case kFieldTypeString: {
    // One byte is kept back for the terminator. With PhysicalSize 11 at most 10 characters are
    // stored, and "AB" followed by two spaces becomes "AB".
    const std::size_t limit = std::min<std::size_t>(value.size(), field.PhysicalSize > 0 ? field.PhysicalSize - 1u : 0);
    std::size_t length =
        std::find(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(limit), 0) - value.begin();
    while (length > 0 && value[length - 1] == ' ') --length;
    std::copy_n(value.begin(), length, data.begin());
    auto text = std::span(reinterpret_cast<char*>(data.data()), length);
    if (field.CharCase == kCaseUpper) qv::OSUpperString(languageID_, sortID_, text);
    if (field.CharCase == kCaseLower) qv::OSLowerString(languageID_, sortID_, text);
    // A text that is empty or all spaces ends with length 0 and is stored as NULL.
    record[field.Offset] = length > 0 ? 1 : 0;
    return;
  }
  case kFieldTypeBlob: {
    std::int32_t reference = 0;
    std::memcpy(&reference, value.data(), std::min<std::size_t>(value.size(), 4));
    std::memcpy(data.data(), &reference, 4);
    // A positive reference is a value and 0 is NULL. A negative one counts as a value unless
    // emptyBlob is set, which makes it NULL while its bytes stay in the record.
    record[field.Offset] = reference > 0 ? 1 : (reference == 0 || emptyBlob ? 0 : 1);
    return;
  }
  case kFieldTypeBoolean: {
    std::uint16_t word = 0;
    std::memcpy(&word, value.data(), std::min<std::size_t>(value.size(), 2));
    word = VerifyWordBool(word);
    std::memcpy(data.data(), &word, std::min<std::size_t>(data.size(), 2));
    record[field.Offset] = 1;
    return;
  }
  default:
    std::copy_n(value.begin(), std::min(value.size(), data.size()), data.begin());
    record[field.Offset] = 1;
  }
}

} // namespace novrix
