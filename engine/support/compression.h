// Buffer compression of the engine: one zlib stream (RFC 1950, deflate at level 9, nothing before or after it), used
// for compressed file copies and remote-protocol messages.
//
// Output buffers are new heap blocks exactly as long as the data they hold; the caller owns them. Failures are
// reported only as engine errors: 15001 (NOVRIX_COMPRESS) when compressing, 15002 (NOVRIX_UNCOMPRESS) when the
// input is not one complete zlib stream or would inflate beyond the output limit. Any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "engine/support/heap_buffer.h"

namespace novrix {

// The largest buffer the engine can hold (its buffer sizes are signed 32-bit): the most CompressBuffer takes.
inline constexpr std::int32_t kMaxUncompressedSize = std::numeric_limits<std::int32_t>::max();

void CompressBuffer(std::span<const std::uint8_t> input, HeapBlock& output, std::int32_t& outputLength);

// `sizeEstimate` is only a hint for the first allocation. `outputLimit` is the size the caller can actually hold
// (the record, page or block, or a BLOB's stored length): a few bytes of input can inflate to gigabytes, so there is
// no default. Output beyond the limit raises 15002 before more than the limit is allocated.
void DecompressBuffer(std::span<const std::uint8_t> input, std::int32_t sizeEstimate, HeapBlock& output,
                      std::int32_t& outputLength, std::int32_t outputLimit);

} // namespace novrix
