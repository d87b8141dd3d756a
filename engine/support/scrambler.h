// The byte scrambler that hides the contents of encrypted tables: records, field definitions, index and BLOB
// headers, pages, blocks and header strings pass through it before they are written and after they are read.
//
// Byte i of a buffer is XORed with ((low seed + i) mod 256) XOR ((high seed - i) mod 256); the transformation is
// its own inverse. A buffer whose length has its low 16 bits all zero (0, 65536, 131072, ...) is left unchanged:
// tables on disk were written that way and depend on it. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace novrix {

void EncryptBuffer(std::uint8_t* buffer, std::int32_t length, std::uint8_t lowSeed, std::uint8_t highSeed);
void DecryptBuffer(std::uint8_t* buffer, std::int32_t length, std::uint8_t lowSeed, std::uint8_t highSeed);

} // namespace novrix
