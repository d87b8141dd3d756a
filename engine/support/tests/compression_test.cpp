/*
 * Checks that compressed buffers are zlib streams that come back unchanged, through this library
 * and through Python's zlib. Damaged input, and output larger than the limit the caller passes,
 * must raise engine error 15002. The helpers copy the heap block and its length into vectors so
 * that whole buffers can be compared.
 */
#include "engine/support/compression.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "engine/errors/engine_error.h"

namespace novrix {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Compressed(const Bytes& input) {
  HeapBlock output;
  std::int32_t length = -1;
  CompressBuffer(input, output, length);
  return Bytes(output.get(), output.get() + length);
}

// Ample room for every test input; the limit tests pass their own.
constexpr std::int32_t kTestLimit = 4 << 20;

Bytes Decompressed(const Bytes& input, std::int32_t limit = kTestLimit) {
  HeapBlock output;
  std::int32_t length = -1;
  DecompressBuffer(input, 0, output, length, limit);
  // Holds for an empty result too: inflating to zero bytes still yields a block, not null.
  EXPECT_NE(output, nullptr);
  return Bytes(output.get(), output.get() + length);
}

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
Bytes RandomBytes(std::size_t size) {
  std::mt19937 rng(4120);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Gives 0 when the action raises nothing; an exception of another type passes through and fails
// the test.
std::uint16_t ErrorCodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ENOVRIXEngineError& e) {
    return static_cast<std::uint16_t>(e.ErrorCode());
  }
  return 0;
}

TEST(Compression, RoundTripsEmptyTinyRandomAndZeroBuffers) {
  for (const Bytes& input : {Bytes{}, Bytes{0x42}, RandomBytes(1 << 20), Bytes(1 << 20, 0)}) {
    const Bytes packed = Compressed(input);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[0], 0x78) << "a zlib header";
    EXPECT_EQ(packed[1], 0xDA) << "deflate level 9";
    EXPECT_EQ(Decompressed(packed), input) << input.size();
  }
  EXPECT_LT(Compressed(Bytes(1 << 20, 0)).size(), 2048u);
}

// A foreign zlib reader must accept our output byte for byte.
TEST(Compression, PythonZlibReadsOurOutput) {
  // Runs the interpreter once with just the import, so a machine without Python or its zlib skips
  // the test.
  if (std::system(QV_PYTHON " -c 'import zlib' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << QV_PYTHON " with zlib is not available";
  }
  const Bytes input = RandomBytes(100000);
  // The process number keeps test runs at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("novrix_zlib_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const Bytes packed = Compressed(input);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(dir / "packed", std::ios::binary)
      .write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
  const std::string command = QV_PYTHON " -c \"import zlib,sys; d=sys.argv[1]; "
                              "open(d+'/plain','wb').write(zlib.decompress(open(d+'/packed','rb').read()))\" " +
                              dir.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream plain(dir / "plain", std::ios::binary);
  const Bytes unpacked((std::istreambuf_iterator<char>(plain)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(unpacked, input);
}

TEST(Compression, CorruptTruncatedOrOversizedInputRaises15002) {
  const Bytes packed = Compressed(Bytes(100000, 7));
  Bytes flipped = packed;
  // Inverts a byte in the middle of the compressed data. The next two cases leave that data
  // intact: one changes the last byte of the checksum at the end of the stream, the other adds a
  // byte after it.
  flipped[flipped.size() / 2] ^= 0xFF;
  Bytes badCheck = packed;
  badCheck.back() ^= 0x01;
  Bytes trailing = packed;
  trailing.push_back(0);
  const Bytes cases[] = {
      Bytes{}, Bytes{'h', 'e', 'l', 'l', 'o'}, RandomBytes(5000), Bytes(packed.begin(), packed.end() - 10),
      flipped, badCheck, trailing,
  };
  for (const Bytes& input : cases) {
    EXPECT_EQ(ErrorCodeOf([&] { Decompressed(input); }), 15002) << input.size();
  }
  // The limit is inclusive: 100,000 bytes fail with room for 99,999 and pass with room for exactly
  // 100,000.
  EXPECT_EQ(ErrorCodeOf([&] { Decompressed(packed, 99999); }), 15002);
  EXPECT_EQ(Decompressed(packed, 100000).size(), 100000u);
}

// Whoever inflates must say how much it can hold: a call without a limit does not compile.
template <class... Arguments>
concept DecompressCall = requires(Arguments&... arguments) { DecompressBuffer(arguments...); };

TEST(Compression, EveryInflationNamesTheSizeItsCallerCanHold) {
  // The concept turns a call that would not compile into a false value, so the missing overload
  // can be tested at compile time. The second assertion shows that the limit is the one argument
  // lacking.
  static_assert(!DecompressCall<std::span<const std::uint8_t>, std::int32_t, HeapBlock, std::int32_t>);
  static_assert(DecompressCall<std::span<const std::uint8_t>, std::int32_t, HeapBlock, std::int32_t, std::int32_t>);
  // 16 MiB of zeros packed into some 16 KiB: a block-sized limit stops it at the limit.
  const Bytes bomb = Compressed(Bytes(16 << 20, 0));
  // Makes sure the packed input really is small, so that the output size is what breaks the limit.
  ASSERT_LT(bomb.size(), 20000u);
  EXPECT_EQ(ErrorCodeOf([&] { Decompressed(bomb, 4096); }), 15002);
}

} // namespace
} // namespace novrix
