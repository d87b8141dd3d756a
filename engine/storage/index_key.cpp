// Implements the key segments of docs/index-file-format.md, "Keys".
#include "engine/storage/index_key.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/index_header.h"
#include "engine/support/key_encoding.h"
#include "platform/os/os_locale.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/exceptions.h"

namespace novrix {

namespace {

template <class T>
T ValueAs(std::span<const std::uint8_t> value) {
  return GetLE<T>(value, 0);
}

} // namespace

std::uint8_t GetIndexedSize(const TFieldDefinition& field) {
  return field.FieldType == kFieldTypeBCD ? 8 : field.PhysicalSize;
}

// The value starts one byte past `position`, after the flag byte. With position 5 and a 4-byte
// integer the flag is key[5] and the value key[6] to key[9].
void PrepareDataForIndex(const TFieldDefinition& field, std::span<std::uint8_t> value, std::span<std::uint8_t> key,
                         std::size_t position, bool caseInsensitive, bool descending, std::uint16_t languageID,
                         std::uint16_t sortID) {
  const std::size_t indexed = GetIndexedSize(field);
  // Checked before anything is written, so a refused call leaves both buffers as they were. In the
  // case above the key must have at least 10 bytes.
  if (value.size() < field.PhysicalSize || key.size() < position + 1 + indexed) {
    throw qv::EInvalidArgument("Key buffer too short for field " + field.FieldName);
  }
  std::uint8_t* out = key.data() + position + 1;
  switch (field.FieldType) {
  case kFieldTypeString: {
    std::span<char> text(reinterpret_cast<char*>(value.data()), field.PhysicalSize);
    if (caseInsensitive) qv::OSUpperString(languageID, sortID, text);
    const std::size_t length = static_cast<std::size_t>(std::find(text.begin(), text.end(), '\0') - text.begin());
    // Stops before the first zero byte, or takes the whole field if there is none. The rest of the
    // segment keeps what the caller had there, so equal strings give equal segments only over a
    // buffer cleared beforehand.
    std::memcpy(out, text.data(), length);
    break;
  }
  case 2: case 6: case 10: FlipIntegerBits(ValueAs<std::int32_t>(value), out); break;
  case 5: FlipSmallIntBits(ValueAs<std::int16_t>(value), out); break;
  case 4: case 12: FlipWordBits(ValueAs<std::uint16_t>(value), out); break;
  case 7: case 11: FlipFloatBits(ValueAs<double>(value), out); break;
  case kFieldTypeBCD: {
    qv::TBcd bcd;
    // Copied into a TBcd of its own, since the byte span promises no alignment.
    std::memcpy(&bcd, value.data(), sizeof bcd);
    FlipCurrencyBits(qv::TBCDToCurr(bcd).Units(), out);
    break;
  }
  case 18: FlipLargeIntBits(ValueAs<std::int64_t>(value), out); break;
  default: std::memcpy(out, value.data(), field.PhysicalSize); break;
  }
  // For any other language `descending` changes no byte here, and the segment is the same as an
  // ascending one.
  if (descending && languageID == 0) {
    // The flag byte, then the value; a string's last byte (its terminator) stays as it is.
    std::size_t count = field.FieldType == kFieldTypeString ? indexed - 1 : indexed;
    // The flag byte must already be set by the caller, since it is inverted in place.
    FlipBuffer(key.data() + position, 1);
    FlipBuffer(out, static_cast<std::uint8_t>(count));
  }
}

std::uint32_t KeySegmentsSize(std::span<const TFieldDefinition> keyFields) {
  std::uint32_t total = 0;
  // A 4-byte integer and a BCD field give 5 + 9 = 14.
  for (const TFieldDefinition& field : keyFields) total += GetIndexedSize(field) + 1u;
  return total;
}

std::uint32_t IndexKeySize(std::span<const TFieldDefinition> keyFields, bool unique) {
  // Those 14 bytes stay 14 in a unique index and become 18 otherwise.
  return KeySegmentsSize(keyFields) + (unique ? 0 : kKeySuffixSize);
}

} // namespace novrix
