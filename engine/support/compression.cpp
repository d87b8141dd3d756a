/*
 * Turns a buffer into one zlib stream and back, with the result in a malloc block handed to the
 * caller. Both directions work in a block of their own, trim it to the final length and assign the
 * output only at the end, so a failure leaves the caller's output as it was.
 */
#include "engine/support/compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"

namespace novrix {
namespace {

[[noreturn]] void Fail(std::uint16_t code) { RaiseError(code, "", "", "", "", "", "", ""); }

// Shrinks a block to exactly `size` bytes (keeping at least one byte allocated).
HeapBlock Trimmed(HeapBlock block, std::size_t size) {
  void* trimmed = std::realloc(block.get(), std::max<std::size_t>(size, 1));
  // A failed realloc leaves the old block valid, so the untrimmed block is returned. After success
  // the old pointer is already freed, and release keeps reset from freeing it again.
  if (trimmed != nullptr) {
    (void)block.release();
    block.reset(static_cast<std::uint8_t*>(trimmed));
  }
  return block;
}

// Owns an inflate stream for the length of one call.
class Inflater {
public:
  explicit Inflater(std::span<const std::uint8_t> input) {
    stream_.next_in = const_cast<Bytef*>(input.data());
    stream_.avail_in = static_cast<uInt>(input.size());
    if (inflateInit(&stream_) != Z_OK) Fail(NOVRIX_UNCOMPRESS);
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& Stream() { return stream_; }

private:
  // Zeroed because inflateInit reads the allocator fields, where null selects zlib's own
  // allocation.
  z_stream stream_{};
};

} // namespace

void CompressBuffer(std::span<const std::uint8_t> input, HeapBlock& output, std::int32_t& outputLength) {
  if (input.size() > static_cast<std::size_t>(kMaxUncompressedSize)) Fail(NOVRIX_COMPRESS);
  uLongf size = compressBound(static_cast<uLong>(input.size()));
  HeapBlock block(static_cast<std::uint8_t*>(std::malloc(size)));
  // The bound is larger than the input, so it is checked too: the length must fit the signed
  // 32-bit outputLength.
  if (!block || size > static_cast<uLongf>(kMaxUncompressedSize)) Fail(NOVRIX_COMPRESS);
  if (compress2(block.get(), &size, input.data(), static_cast<uLong>(input.size()), 9) != Z_OK) {
    Fail(NOVRIX_COMPRESS);
  }
  output = Trimmed(std::move(block), size);
  outputLength = static_cast<std::int32_t>(size);
}

void DecompressBuffer(std::span<const std::uint8_t> input, std::int32_t sizeEstimate, HeapBlock& output,
                      std::int32_t& outputLength, std::int32_t outputLimit) {
  if (input.size() > static_cast<std::size_t>(std::numeric_limits<uInt>::max())) Fail(NOVRIX_UNCOMPRESS);
  const std::size_t limit = static_cast<std::size_t>(std::max(outputLimit, 0));
  Inflater inflater(input);
  z_stream& stream = inflater.Stream();
  // An estimate of 0 with a limit of 100000 starts at 4096 bytes; an estimate of 100 with a limit
  // of 1000 starts at 1000.
  std::size_t capacity = std::min(std::max<std::size_t>(static_cast<std::size_t>(std::max(sizeEstimate, 0)), 4096),
                                  std::max<std::size_t>(limit, 1));
  HeapBlock block(static_cast<std::uint8_t*>(std::malloc(capacity)));
  if (!block) Fail(NOVRIX_UNCOMPRESS);
  for (;;) {
    // Both values are worked out anew each round, since realloc may have moved the block. After
    // 4096 bytes and growth to 8192, zlib continues at offset 4096 with 4096 bytes free.
    stream.next_out = block.get() + stream.total_out;
    stream.avail_out = static_cast<uInt>(capacity - stream.total_out);
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that no progress was possible; the space left over tells below
    // whether input or output ran out.
    if (status != Z_OK && status != Z_BUF_ERROR) Fail(NOVRIX_UNCOMPRESS);
    if (stream.avail_out > 0) Fail(NOVRIX_UNCOMPRESS);  // the input ended before the stream did
    if (capacity >= limit) Fail(NOVRIX_UNCOMPRESS);     // more output than any legal buffer
    // Grow by doubling, but never past the limit: zlib stops at the end of the space it is given.
    const std::size_t grown = std::min(capacity * 2, limit);
    void* larger = std::realloc(block.get(), grown);
    if (larger == nullptr) Fail(NOVRIX_UNCOMPRESS);
    (void)block.release();
    block.reset(static_cast<std::uint8_t*>(larger));
    capacity = grown;
  }
  if (stream.avail_in != 0) Fail(NOVRIX_UNCOMPRESS);  // bytes after the stream
  const std::size_t size = stream.total_out;
  output = Trimmed(std::move(block), size);
  outputLength = static_cast<std::int32_t>(size);
}

} // namespace novrix
