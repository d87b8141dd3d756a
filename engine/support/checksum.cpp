// CRC-32 by tables, eight bytes a step, and by folding with carry-less multiplication: the buffer's 16-byte blocks
// are folded four lanes at a time (each lane multiplied by x^(512±32) mod P and added to the block 64 bytes on), the
// four lanes into one, the last 128 bits to 64 and 32, and the remainder found by a Barrett reduction. The constants
// are the powers of x modulo the bit-reflected polynomial that the reflected register needs.
#include "engine/support/checksum.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace novrix {

namespace {

// Slicing by eight: Tables[k][b] is the register's change for byte b followed by k zero bytes.
using TCrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr TCrcTables MakeTables() {
  TCrcTables tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    tables[0][b] = c;
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (std::size_t b = 0; b < 256; ++b) tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFF];
  }
  return tables;
}

constexpr TCrcTables kTables = MakeTables();

// The register (not inverted) over `bytes`, eight at a time and then one at a time.
std::uint32_t SliceBytes(std::uint32_t crc, std::span<const std::byte> bytes) {
  const std::byte* at = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    word ^= crc;
    crc = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^ kTables[5][(word >> 16) & 0xFF] ^
          kTables[4][(word >> 24) & 0xFF] ^ kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
          kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
  }
  for (; left > 0; --left, ++at) crc = kTables[0][(crc ^ std::to_integer<std::uint32_t>(*at)) & 0xFF] ^ (crc >> 8);
  return crc;
}

} // namespace

namespace checksum_detail {

#if defined(__x86_64__)

bool Crc32Folds() {
  static const bool folds = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return folds;
}

namespace {

#define QV_FOLDS __attribute__((target("pclmul,sse4.1")))

QV_FOLDS inline __m128i Block(const std::byte* data, std::size_t block) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * block));
}

// x times the lane's constant pair, added to `next`.
QV_FOLDS inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The register (not inverted) folded over `blocks` 16-byte blocks, at least four.
QV_FOLDS std::uint32_t FoldBlocks(std::uint32_t crc, const std::byte* data, std::size_t blocks) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x0 = _mm_xor_si128(Block(data, 0), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = Block(data, 1);
  __m128i x2 = Block(data, 2);
  __m128i x3 = Block(data, 3);
  std::size_t block = 4;
  for (; block + 4 <= blocks; block += 4) {
    x0 = Fold(x0, k1k2, Block(data, block));
    x1 = Fold(x1, k1k2, Block(data, block + 1));
    x2 = Fold(x2, k1k2, Block(data, block + 2));
    x3 = Fold(x3, k1k2, Block(data, block + 3));
  }
  __m128i x = Fold(x0, k3k4, x1);
  x = Fold(x, k3k4, x2);
  x = Fold(x, k3k4, x3);
  for (; block < blocks; ++block) x = Fold(x, k3k4, Block(data, block));
  // 128 bits to 96 (x's low half times x^64 mod P added to its high half), then to 64.
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k3k4, 0x10), _mm_srli_si128(x, 8));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), k5, 0x00), _mm_srli_si128(x, 4));
  // Barrett: the quotient's estimate from the low 32 bits, times the polynomial, cancels them.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
}

#undef QV_FOLDS

} // namespace

#else

bool Crc32Folds() { return false; }

#endif

} // namespace checksum_detail

std::uint32_t Crc32Update(std::uint32_t crc, std::span<const std::byte> bytes) {
  crc = ~crc;
#if defined(__x86_64__)
  if (bytes.size() >= 64 && checksum_detail::Crc32Folds()) {
    const std::size_t blocks = bytes.size() / 16;
    crc = checksum_detail::FoldBlocks(crc, bytes.data(), blocks);
    bytes = bytes.subspan(16 * blocks);
  }
#endif
  return ~SliceBytes(crc, bytes);
}

} // namespace novrix
