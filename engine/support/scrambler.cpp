/*
 * XORs a buffer in place with two byte counters, one rising and one falling, so a second pass with
 * the same seeds restores it.
 */
#include "engine/support/scrambler.h"

namespace novrix {

void EncryptBuffer(std::uint8_t* buffer, std::int32_t length, std::uint8_t lowSeed, std::uint8_t highSeed) {
  if ((static_cast<std::uint32_t>(length) & 0xFFFFu) == 0 || length < 0) {
    return;
  }
  std::uint8_t lo = lowSeed;
  std::uint8_t hi = highSeed;
  for (std::int32_t i = 0; i < length; ++i) {
    buffer[i] = static_cast<std::uint8_t>(buffer[i] ^ lo ^ hi);
    // Both counters wrap at 8 bits: seeds 1 and 2 give the key bytes 3, 3, 3, 251.
    ++lo;
    --hi;
  }
}

void DecryptBuffer(std::uint8_t* buffer, std::int32_t length, std::uint8_t lowSeed, std::uint8_t highSeed) {
  EncryptBuffer(buffer, length, lowSeed, highSeed);
}

} // namespace novrix
