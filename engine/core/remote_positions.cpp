// Implements docs/remote-protocol.md, "Cursor information" (the position blocks).
#include "engine/core/remote_positions.h"

#include <algorithm>

#include "engine/storage/little_endian.h"
#include "engine/storage/reply_source.h"

namespace novrix {

namespace {

constexpr std::size_t kLogicalOffset = 0;
constexpr std::size_t kPageOffset = 4;
constexpr std::size_t kKeyPositionOffset = 8;
// The level takes one byte and the parent pages start at 12, so byte 11 belongs to no field and
// stays zero.
constexpr std::size_t kLevelOffset = 10;
constexpr std::size_t kParentsOffset = 12;
// 12 + 64 * 4 = 268, and the 64 two-byte counters end at 396.
constexpr std::size_t kCountersOffset = kParentsOffset + kPositionLevels * 4;
// Offsets start again at 0 here: these belong to the physical block, which is separate from the
// index block above.
constexpr std::size_t kPhysicalOffset = 0;
constexpr std::size_t kNameLengthOffset = 4;
constexpr std::size_t kNameOffset = 5;
constexpr std::size_t kMaxNameLength = 255;

// Both layouts must fit the 528-byte block: the index one ends at 396, the physical one at 5 + 255
// = 260 at most.
static_assert(kCountersOffset + kPositionLevels * 2 <= kPositionBlockSize);
static_assert(kNameOffset + kMaxNameLength <= kPositionBlockSize);

} // namespace

TPositionBlock PackIndexPosition(const TIndexPositionBlock& position) {
  // Zeroing the block first is what keeps the unnamed bytes zero.
  TPositionBlock block{};
  PutLE(block, kLogicalOffset, position.LogicalRecordNumber);
  PutLE(block, kPageOffset, position.PageNumber);
  PutLE(block, kKeyPositionOffset, position.KeyPosition);
  block[kLevelOffset] = position.IndexLevel;
  // All 64 levels are written whatever IndexLevel says, so the block has one fixed shape.
  for (std::size_t level = 0; level < kPositionLevels; ++level) {
    PutLE(block, kParentsOffset + level * 4, position.ParentPages[level]);
    PutLE(block, kCountersOffset + level * 2, position.KeyCounters[level]);
  }
  return block;
}

TIndexPositionBlock UnpackIndexPosition(std::span<const std::uint8_t, kPositionBlockSize> block) {
  TIndexPositionBlock position;
  position.IndexLevel = block[kLevelOffset];
  // Checked before the other fields are read, so a level outside 1 to 64 never reaches a caller
  // that would index the level arrays with it.
  if (position.IndexLevel < 1 || position.IndexLevel > kPositionLevels) RaiseBadItem();
  position.LogicalRecordNumber = GetLE<std::uint32_t>(block, kLogicalOffset);
  position.PageNumber = GetLE<std::uint32_t>(block, kPageOffset);
  position.KeyPosition = GetLE<std::uint16_t>(block, kKeyPositionOffset);
  for (std::size_t level = 0; level < kPositionLevels; ++level) {
    position.ParentPages[level] = GetLE<std::uint32_t>(block, kParentsOffset + level * 4);
    position.KeyCounters[level] = GetLE<std::uint16_t>(block, kCountersOffset + level * 2);
  }
  return position;
}

TPositionBlock PackPhysicalPosition(const TPhysicalPositionBlock& position) {
  TPositionBlock block{};
  PutLE(block, kPhysicalOffset, position.PhysicalRecordNumber);
  // Cut before the cast: a length of 300 stored in one byte would read back as 44.
  const std::size_t length = std::min(position.ActiveIndexName.size(), kMaxNameLength);
  block[kNameLengthOffset] = static_cast<std::uint8_t>(length);
  std::copy_n(position.ActiveIndexName.begin(), length, block.begin() + kNameOffset);
  return block;
}

TPhysicalPositionBlock UnpackPhysicalPosition(std::span<const std::uint8_t, kPositionBlockSize> block) {
  TPhysicalPositionBlock position;
  position.PhysicalRecordNumber = GetLE<std::uint32_t>(block, kPhysicalOffset);
  const auto* name = reinterpret_cast<const char*>(block.data() + kNameOffset);
  // The length byte is at most 255, so the name ends within the block and needs no terminator.
  position.ActiveIndexName.assign(name, block[kNameLengthOffset]);
  return position;
}

} // namespace novrix
