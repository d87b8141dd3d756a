// The two position blocks of a remote cursor's information (docs/remote-protocol.md, "Cursor information"): where
// a server-side cursor stands, as 528 bytes each, the same for the server that writes them and the client that
// reads them. The index block holds the running key number and the path through the active index; the physical
// block the physical record number and the active index's name. No pointers and no host-dependent widths: every
// number is little-endian at a fixed offset, and every byte the layout does not name is zero.
//
// Plain values and pure functions; any thread. Reading checks the index level (1 to 64) and raises 15002 for another,
// so a block from the network never leaves a bad position; a name's length byte cannot leave its block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/rtl/string_type.h"

namespace novrix {

using qv::String;

inline constexpr std::size_t kPositionBlockSize = 528;
inline constexpr std::size_t kPositionLevels = 64;
using TPositionBlock = std::array<std::uint8_t, kPositionBlockSize>;

// Offsets 0 the cursor's record number, counted as GetRecordNumber counts (u32), 4 current index page (u32), 8 key position (u16), 10 index level (u8),
// 12 the parent page of each level (64 x u32), 268 the key counter of each level (64 x u16), 396 .. 527 zero.
struct TIndexPositionBlock {
  std::uint32_t LogicalRecordNumber = 0;
  std::uint32_t PageNumber = 0;
  std::uint16_t KeyPosition = 0;
  std::uint8_t IndexLevel = 1;
  std::array<std::uint32_t, kPositionLevels> ParentPages{};
  std::array<std::uint16_t, kPositionLevels> KeyCounters{};
};

// Offsets 0 physical record number (u32), 4 length of the active index's name (u8), 5 its characters (at most
// 255), the rest zero.
struct TPhysicalPositionBlock {
  std::uint32_t PhysicalRecordNumber = 0;
  String ActiveIndexName;
};

TPositionBlock PackIndexPosition(const TIndexPositionBlock& position);
TIndexPositionBlock UnpackIndexPosition(std::span<const std::uint8_t, kPositionBlockSize> block);
// A name longer than 255 characters is cut.
TPositionBlock PackPhysicalPosition(const TPhysicalPositionBlock& position);
TPhysicalPositionBlock UnpackPhysicalPosition(std::span<const std::uint8_t, kPositionBlockSize> block);

} // namespace novrix
