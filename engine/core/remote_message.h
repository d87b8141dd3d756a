// The two halves of a remote-protocol message: `TRemoteRequest`, a request being built, and `TRemoteReply`, a
// received reply being read. Both hold the whole frame (10-byte header, then the payload) in one buffer.
//
// Frame: total length (u32), code (u16), payload length (u32), payload; the payload is a sequence of items, each a
// u32 byte count and that many bytes, all numbers little-endian. A request compresses its payload when asked; a
// reply is checked and inflated when it is taken in (`BeginUnpack`), so the reader only ever sees plain items.
//
// Bounds: a reply's total length is at least 10 and at most the session's cap, its payload length is exactly the rest
// of the frame, and an inflated payload is at most the cap; those are frame errors (`TRemoteFrameError`). Every item
// must lie inside the reply, a fixed-size value must have exactly its size, a text at most 255 characters, and a
// count must fit in what is left of the reply before anyone allocates for it; those raise 15002 (NOVRIX_UNCOMPRESS)
// and leave the reply readable. Values, owned by their holder (the session, or a cursor's private copy); one thread.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/remote_protocol.h"
#include "engine/storage/reply_source.h"

namespace novrix {

static_assert(std::endian::native == std::endian::little, "the protocol's numbers are little-endian");

// A reply frame that breaks the frame rules; the session drops the connection over it.
class TRemoteFrameError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TRemoteRequest {
public:
  void SetRequestCode(std::uint16_t code) { code_ = code; }
  std::uint16_t GetRequestCode() const { return code_; }

  // Starts an empty payload.
  void BeginPack();
  void Pack(std::span<const std::uint8_t> bytes);
  // A text item: its characters, cut to 255.
  void PackText(std::string_view text);
  void PackFlag(bool value) { PackValue<std::uint8_t>(value ? 1 : 0); }
  template <class T>
    requires std::is_arithmetic_v<T>
  void PackValue(T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    Pack(bytes);
  }
  // Compresses the payload when `compress` is set and writes the header.
  void EndPack(bool compress);

  // The finished frame.
  std::span<const std::uint8_t> Frame() const { return {buffer_.data(), TotalLength()}; }
  std::uint32_t TotalLength() const;

private:
  std::vector<std::uint8_t> buffer_;
  std::uint16_t code_ = 0;
};

class TRemoteReply {
public:
  // The buffer a frame is received into (header first).
  std::vector<std::uint8_t>& Buffer() { return buffer_; }
  // Checks the received frame against the bounds (`maxSize` is the cap), inflates a compressed payload and starts
  // reading after the header. Raises TRemoteFrameError for a frame that breaks them.
  void BeginUnpack(bool compressed, std::uint32_t maxSize);
  // Takes a frame as it arrived, for tests and fuzzing: BeginUnpack on a copy of `frame`.
  void Assign(std::span<const std::uint8_t> frame, bool compressed, std::uint32_t maxSize);

  std::uint16_t GetResultCode() const { return code_; }
  std::uint32_t TotalLength() const { return static_cast<std::uint32_t>(buffer_.size()); }
  std::uint32_t RemainingReplySize() const { return TotalLength() - position_; }
  bool AtEnd() const { return position_ >= TotalLength(); }

  // The next item into `destination`, which it must fit; returns its size.
  std::uint32_t Unpack(std::span<std::uint8_t> destination);
  // The next item, which must be exactly as long as `destination`.
  void UnpackExact(std::span<std::uint8_t> destination);
  template <class T>
    requires std::is_arithmetic_v<T>
  T UnpackValue() {
    T value;
    std::uint8_t bytes[sizeof(T)];
    UnpackExact(bytes);
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }
  bool UnpackFlag() { return UnpackValue<std::uint8_t>() != 0; }
  // A text item of at most 255 characters.
  String UnpackText();
  // The next item in place, of any size inside the reply; valid until the reply changes.
  std::span<const std::uint8_t> UnpackView();
  // Steps over the next item; returns its size.
  std::uint32_t SkipUnpack();
  // A u32 count of items that follow, each at least `minItemSize` bytes long: raises 15002 when the count exceeds
  // `limit` or the rest of the reply cannot hold that many items.
  std::uint32_t UnpackCount(std::uint32_t minItemSize, std::uint32_t limit);
  // The same for a list that may be missing: the count -1 (no list) reads as 0.
  std::uint32_t UnpackListCount(std::uint32_t minItemSize, std::uint32_t limit);

private:
  // The next item's size after checking that it lies inside the reply; the position is then at its bytes.
  std::uint32_t NextItem();
  // Raises 15002 with the position back at the count (read at `start`) when it breaks UnpackCount's bounds.
  void CheckCount(std::uint32_t start, std::uint32_t count, std::uint32_t minItemSize, std::uint32_t limit);

  std::vector<std::uint8_t> buffer_;
  std::uint16_t code_ = 0;
  std::uint32_t position_ = kMessageHeaderSize;
};

} // namespace novrix
