/*
 * Builds and reads length-prefixed message frames, each held whole in one byte buffer. A request
 * reserves room for the header, appends items and gets its header in EndPack, once the final sizes
 * are known. A reply must pass BeginUnpack before items are read; it checks the frame and replaces
 * a compressed payload by the plain one. After that a single read position moves through the
 * items, and NextItem checks each one against the end of the buffer.
 */
#include "engine/core/remote_message.h"

#include <algorithm>
#include <limits>

#include "engine/support/compression.h"

namespace novrix {

namespace {

// Copies the bytes because the address may be unaligned: the payload length sits at offset 6.
std::uint32_t ReadU32(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void WriteU32(std::uint8_t* bytes, std::uint32_t value) { std::memcpy(bytes, &value, sizeof value); }

// Takes the sizes from the buffer, so the payload must already be final. Nine payload bytes give a
// total of 19 and a payload length of 9.
void WriteHeader(std::vector<std::uint8_t>& buffer, std::uint16_t code) {
  const auto total = static_cast<std::uint32_t>(buffer.size());
  WriteU32(buffer.data(), total);
  std::memcpy(buffer.data() + 4, &code, sizeof code);
  WriteU32(buffer.data() + 6, total - kMessageHeaderSize);
}

} // namespace

// --- Request --------------------------------------------------------------------------------------------------------

void TRemoteRequest::BeginPack() { buffer_.assign(kMessageHeaderSize, 0); }

void TRemoteRequest::Pack(std::span<const std::uint8_t> bytes) {
  // Makes room for the header when the caller did not call BeginPack, so items never land in the
  // header's place.
  if (buffer_.size() < kMessageHeaderSize) BeginPack();
  std::uint8_t count[4];
  WriteU32(count, static_cast<std::uint32_t>(bytes.size()));
  buffer_.insert(buffer_.end(), count, count + 4);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void TRemoteRequest::PackText(std::string_view text) {
  // A text of 300 characters keeps its first 255, which is what UnpackText can hold.
  text = text.substr(0, kMaxRemoteTextLength);
  Pack({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void TRemoteRequest::EndPack(bool compress) {
  if (buffer_.size() < kMessageHeaderSize) BeginPack();
  if (compress) {
    HeapBlock packed;
    std::int32_t packedLength = 0;
    // Only the payload is compressed; the header stays plain. The result goes to a separate block
    // because the source is buffer_ itself.
    CompressBuffer(std::span(buffer_).subspan(kMessageHeaderSize), packed, packedLength);
    buffer_.resize(kMessageHeaderSize);
    buffer_.insert(buffer_.end(), packed.get(), packed.get() + packedLength);
  }
  WriteHeader(buffer_, code_);
}

std::uint32_t TRemoteRequest::TotalLength() const {
  // The length comes from the header, so before EndPack it reads 0 and Frame() is empty.
  return buffer_.size() < kMessageHeaderSize ? 0 : ReadU32(buffer_.data());
}

// --- Reply ----------------------------------------------------------------------------------------------------------

namespace {

// The most a payload may inflate to under a frame cap: the cap less the header, within what the inflater can count
// (a cap set above 2 GiB would otherwise turn negative and refuse every compressed reply). The caller has checked
// the cap holds the frame, so it is at least the header's size.
std::int32_t InflateLimit(std::uint32_t maxSize) {
  // The minimum is taken before the cast. The default cap of 67108864 gives 67108854.
  return static_cast<std::int32_t>(
      std::min<std::uint32_t>(maxSize - kMessageHeaderSize, std::numeric_limits<std::int32_t>::max()));
}

} // namespace

void TRemoteReply::BeginUnpack(bool compressed, std::uint32_t maxSize) {
  // The old code is cleared first, so a refused frame does not leave the previous reply's result
  // behind.
  code_ = 0;
  position_ = kMessageHeaderSize;
  if (buffer_.size() < kMessageHeaderSize) throw TRemoteFrameError("reply shorter than its header");
  const std::uint32_t total = ReadU32(buffer_.data());
  if (total != buffer_.size() || total > maxSize) throw TRemoteFrameError("reply length out of bounds");
  if (ReadU32(buffer_.data() + 6) != total - kMessageHeaderSize) throw TRemoteFrameError("payload length mismatch");
  std::memcpy(&code_, buffer_.data() + 4, sizeof code_);
  if (!compressed) return;
  HeapBlock inflated;
  std::int32_t inflatedLength = 0;
  try {
    DecompressBuffer(std::span(buffer_).subspan(kMessageHeaderSize), static_cast<std::int32_t>(total),
                     inflated, inflatedLength, InflateLimit(maxSize));
  } catch (const std::exception&) {
    throw TRemoteFrameError("reply payload does not inflate within the bounds");
  }
  // The header is rewritten for the inflated payload, so the buffer looks like a frame that was
  // never compressed.
  buffer_.resize(kMessageHeaderSize);
  buffer_.insert(buffer_.end(), inflated.get(), inflated.get() + inflatedLength);
  WriteHeader(buffer_, code_);
}

void TRemoteReply::Assign(std::span<const std::uint8_t> frame, bool compressed, std::uint32_t maxSize) {
  buffer_.assign(frame.begin(), frame.end());
  BeginUnpack(compressed, maxSize);
}

std::uint32_t TRemoteReply::NextItem() {
  // This test also keeps the subtraction below from wrapping. With 12 bytes left, the item may
  // hold up to 8.
  if (RemainingReplySize() < 4) RaiseBadItem();
  const std::uint32_t size = ReadU32(buffer_.data() + position_);
  if (size > RemainingReplySize() - 4) RaiseBadItem();
  position_ += 4;
  return size;
}

std::uint32_t TRemoteReply::Unpack(std::span<std::uint8_t> destination) {
  const std::uint32_t start = position_;
  const std::uint32_t size = NextItem();
  if (size > destination.size()) {
    // Going back to the item's length lets the caller read the same item another way, such as with
    // UnpackView.
    position_ = start;
    RaiseBadItem();
  }
  std::copy_n(buffer_.data() + position_, size, destination.data());
  position_ += size;
  return size;
}

void TRemoteReply::UnpackExact(std::span<std::uint8_t> destination) {
  const std::uint32_t start = position_;
  const std::uint32_t size = NextItem();
  if (size != destination.size()) {
    position_ = start;
    RaiseBadItem();
  }
  std::copy_n(buffer_.data() + position_, size, destination.data());
  position_ += size;
}

String TRemoteReply::UnpackText() {
  char text[kMaxRemoteTextLength];
  const std::uint32_t size = Unpack({reinterpret_cast<std::uint8_t*>(text), sizeof text});
  // The characters have no terminating zero, so the size must be passed.
  return String(text, size);
}

std::span<const std::uint8_t> TRemoteReply::UnpackView() {
  const std::uint32_t size = NextItem();
  const std::span<const std::uint8_t> view(buffer_.data() + position_, size);
  position_ += size;
  return view;
}

std::uint32_t TRemoteReply::SkipUnpack() { return static_cast<std::uint32_t>(UnpackView().size()); }

void TRemoteReply::CheckCount(std::uint32_t start, std::uint32_t count, std::uint32_t minItemSize,
                              std::uint32_t limit) {
  // Computed in 64 bits: 0x40000000 items of 4 bytes need 2^32 bytes, which would wrap to 0 in 32
  // bits and pass.
  const std::uint64_t needed = std::uint64_t{count} * (4 + std::uint64_t{minItemSize});
  if (count > limit || needed > RemainingReplySize()) {
    position_ = start;
    RaiseBadItem();
  }
}

std::uint32_t TRemoteReply::UnpackCount(std::uint32_t minItemSize, std::uint32_t limit) {
  const std::uint32_t start = position_;
  const auto count = UnpackValue<std::uint32_t>();
  CheckCount(start, count, minItemSize, limit);
  return count;
}

std::uint32_t TRemoteReply::UnpackListCount(std::uint32_t minItemSize, std::uint32_t limit) {
  constexpr std::uint32_t kNoList = 0xFFFFFFFF;
  const std::uint32_t start = position_;
  const auto count = UnpackValue<std::uint32_t>();
  // Tested before CheckCount, which would refuse -1 as a huge count.
  if (count == kNoList) return 0;
  CheckCount(start, count, minItemSize, limit);
  return count;
}

} // namespace novrix
