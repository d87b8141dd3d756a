// A parameter set: the definitions and the value buffer a `TQueryStatement` execution binds to the "?" markers of
// its text, in the layout the statement reads.
//
// Layout: definition i is a 768-byte field definition image (field_definition.h) of which the statement reads the
// type (offset 84), subtype (85), physical size (88), physical decimals (89) and the offset of the value's slot in
// the buffer (90). A slot is one flag byte (1 a value, 0 NULL) followed by the value in record form: the physical
// size of the type (a string its characters and a zero byte). A BLOB slot (type 3) is instead a u32 length and
// a pointer-sized reference to the bytes, 4 + sizeof(std::uintptr_t) bytes after the flag; the bytes stay with the
// set. Slots follow each other in the buffer in parameter order.
//
// The set owns its images, buffer and BLOB bytes; the spans it hands out stay valid until the next Add. The images
// lie in one array that grows by doubling (the definitions' pointers follow it), so that a statement's few
// parameters take a few allocations, not several each. One thread at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>
#include <vector>

#include "engine/storage/field_definition.h"

namespace novrix {

inline constexpr std::size_t kBlobParameterSlotSize = 4 + sizeof(std::uintptr_t);

class TParameterSet {
public:
  TParameterSet() = default;
  // The definitions point into the images: a copy would point into the original's.
  TParameterSet(const TParameterSet&) = delete;
  TParameterSet& operator=(const TParameterSet&) = delete;
  TParameterSet(TParameterSet&&) = default;
  TParameterSet& operator=(TParameterSet&&) = default;

  // A value of a non-BLOB type; `size` is the declared size (strings and bytes), `value` its record form (at most
  // the physical size; missing bytes are zero).
  void AddValue(std::uint8_t type, std::uint8_t subType, std::uint8_t size, std::uint8_t decimals,
                std::span<const std::uint8_t> value);
  void AddNull(std::uint8_t type, std::uint8_t subType, std::uint8_t size, std::uint8_t decimals);
  // A BLOB value (memo subtype 22: the text without its zero byte).
  void AddBlob(std::uint8_t subType, std::span<const std::uint8_t> bytes);
  void AddNullBlob(std::uint8_t subType);
  // Names the definition added last (cut to 30 characters); the statement binds by position and reads no name.
  void NameLast(std::string_view name);

  std::uint16_t Count() const { return static_cast<std::uint16_t>(definitions_.size()); }
  std::span<const TFieldImage* const> Definitions() const { return definitions_; }
  std::span<const std::uint8_t> Buffer() const { return buffer_; }

private:
  // Appends the definition and a zeroed slot of `slotSize` value bytes; returns the slot's offset.
  std::size_t AddSlot(std::uint8_t type, std::uint8_t subType, std::uint8_t size, std::uint8_t decimals,
                      std::size_t slotSize, bool present);
  // Doubles the images' room (8 at first) and points the definitions at their images' new places.
  void GrowImages();

  static constexpr std::size_t kFirstImageCapacity = 8;
  static constexpr std::size_t kFirstBufferCapacity = 256;

  std::vector<TFieldImage> images_;
  std::vector<const TFieldImage*> definitions_;
  std::vector<std::uint8_t> buffer_;
  std::deque<std::vector<std::uint8_t>> blobs_;
};

} // namespace novrix
