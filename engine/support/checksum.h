// The engine's CRC-32: zlib's checksum (the reflected polynomial 0xEDB88320, the register inverted before and after),
// as the journal stores it. On processors with carry-less multiplication a buffer of 64 bytes or more is folded 64
// bytes a step with it, many times faster than tables; the bytes that do not fill a step, and every buffer on other
// processors, go through tables eight bytes a step, which for the short pieces of a journal entry (16-byte write
// headers, 32-byte ranges) costs less than zlib's routine. The value is the same either way. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace novrix {

// The checksum of the bytes so far (`crc`, 0 before the first byte) continued over `bytes`.
std::uint32_t Crc32Update(std::uint32_t crc, std::span<const std::byte> bytes);

inline std::uint32_t Crc32(std::span<const std::byte> bytes) { return Crc32Update(0, bytes); }

namespace checksum_detail {
// Whether this processor takes the carry-less multiplication path.
bool Crc32Folds();
} // namespace checksum_detail

} // namespace novrix
