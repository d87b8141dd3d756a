/*
 * Turns each added parameter into a field definition image and a flagged slot at the end of one
 * value buffer. The four Add methods all go through AddSlot, which appends both and returns the
 * slot's offset; AddValue and AddBlob then write the value behind the flag. NameLast rewrites the
 * newest image, so it must follow the Add it names.
 */
#include "engine/sql/parameter_set.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/exceptions.h"

namespace novrix {

std::size_t TParameterSet::AddSlot(std::uint8_t type, std::uint8_t subType, std::uint8_t size, std::uint8_t decimals,
                                   std::size_t slotSize, bool present) {
  const std::size_t offset = buffer_.size();
  // The definition stores the offset in 16 bits: 65535 still passes, 65536 throws before the
  // definitions or the buffer change. Only the start is limited, so the last slot may run past it.
  if (offset > 0xFFFF) throw qv::EInvalidArgument("A parameter slot must start within the first 65536 bytes");
  TFieldDefinition field;
  field.FieldNumber = static_cast<std::uint16_t>(definitions_.size() + 1);
  field.FieldType = type;
  field.SubType = subType;
  field.Size = size;
  field.Decimals = decimals;
  field.PhysicalSize = type == kFieldTypeBlob ? static_cast<std::uint8_t>(kBlobParameterSlotSize)
                                          : PhysicalFieldSize(type, size);
  field.PhysicalDecimals = decimals;
  field.Offset = static_cast<std::uint16_t>(offset);
  // Growing first keeps emplace_back from moving the images, which would leave the earlier
  // definitions dangling.
  if (images_.size() == images_.capacity()) GrowImages();
  EncodeFieldNumbers(field, images_.emplace_back()); // a zeroed image
  definitions_.push_back(&images_.back());
  if (buffer_.capacity() == 0) buffer_.reserve(kFirstBufferCapacity);
  buffer_.resize(offset + 1 + slotSize, 0);
  buffer_[offset] = present ? 1 : 0;
  return offset;
}

void TParameterSet::GrowImages() {
  const std::size_t capacity = std::max(kFirstImageCapacity, 2 * images_.capacity());
  images_.reserve(capacity);
  definitions_.reserve(capacity);
  for (std::size_t i = 0; i < definitions_.size(); ++i) definitions_[i] = &images_[i];
}

void TParameterSet::AddValue(std::uint8_t type, std::uint8_t subType, std::uint8_t size, std::uint8_t decimals,
                             std::span<const std::uint8_t> value) {
  const std::size_t slot = PhysicalFieldSize(type, size);
  const std::size_t offset = AddSlot(type, subType, size, decimals, slot, true);
  // The offset is applied after AddSlot because its resize may move the buffer. Bytes beyond the
  // slot are dropped.
  std::copy_n(value.begin(), std::min(value.size(), slot), buffer_.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

void TParameterSet::AddNull(std::uint8_t type, std::uint8_t subType, std::uint8_t size, std::uint8_t decimals) {
  AddSlot(type, subType, size, decimals, PhysicalFieldSize(type, size), false);
}

void TParameterSet::AddBlob(std::uint8_t subType, std::span<const std::uint8_t> bytes) {
  // A deque leaves its earlier elements in place as it grows, so addresses already written into
  // slots stay valid.
  const std::vector<std::uint8_t>& kept = blobs_.emplace_back(bytes.begin(), bytes.end());
  const std::size_t offset = AddSlot(kFieldTypeBlob, subType, 0, 0, kBlobParameterSlotSize, true);
  const auto length = static_cast<std::uint32_t>(kept.size());
  const auto reference = reinterpret_cast<std::uintptr_t>(kept.data());
  std::memcpy(buffer_.data() + offset + 1, &length, 4);
  std::memcpy(buffer_.data() + offset + 5, &reference, sizeof reference);
}

void TParameterSet::AddNullBlob(std::uint8_t subType) {
  AddSlot(kFieldTypeBlob, subType, 0, 0, kBlobParameterSlotSize, false);
}

void TParameterSet::NameLast(std::string_view name) {
  if (images_.empty()) return;
  TFieldDefinition field = DecodeFieldDefinition(images_.back());
  field.FieldName = String(name.substr(0, kMaxFieldNameLength));
  EncodeFieldDefinition(field, images_.back());
}

} // namespace novrix
