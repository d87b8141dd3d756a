/*
 * Reads the buffers that providers fill, and builds pieces for the writing side. The total, needed
 * and used sizes sit at bytes 0, 4 and 8, and a LineBuffer never has fewer than 12 bytes, so these
 * words are read without a check. Everything else is measured against the used size.
 */
#include "platform/telephony/line_structs.h"

#include <algorithm>

namespace qv {

namespace {

// The 32-bit word at `at`; the caller has checked that four bytes are there.
DWORD ReadWord(const std::byte* at) {
  DWORD value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

} // namespace

LineBuffer::LineBuffer(std::size_t totalSize) { Reset(totalSize); }

void LineBuffer::Reset(std::size_t totalSize) {
  bytes_.assign(std::max<std::size_t>(totalSize, 12), std::byte{0});
  const DWORD total = static_cast<DWORD>(bytes_.size());
  std::memcpy(bytes_.data(), &total, 4);
}

std::size_t LineBuffer::UsedSize() const {
  return std::min<std::size_t>(ReadWord(bytes_.data() + 8), bytes_.size());
}

std::optional<DWORD> LineBuffer::Word(std::size_t offset) const {
  // Subtracting after the first test avoids overflow. With 44 bytes used, offset 40 is the last
  // that yields a word.
  if (offset > UsedSize() || UsedSize() - offset < 4) return std::nullopt;
  return ReadWord(bytes_.data() + offset);
}

bool LineBuffer::WantsMore() const {
  // Read directly, since NeededSize() gives 0 when the used size does not cover this word.
  const DWORD needed = ReadWord(bytes_.data() + 4);
  return needed > bytes_.size() && needed <= kMaxLineBufferSize;
}

bool LineBuffer::Grow() {
  if (!WantsMore()) return false;
  Reset(ReadWord(bytes_.data() + 4));
  return true;
}

std::optional<std::span<const std::byte>> LineBuffer::Part(DWORD offset, DWORD size) const {
  // An empty piece is accepted whatever its offset.
  if (size == 0) return std::span<const std::byte>();
  const std::size_t used = UsedSize();
  if (offset > used || used - offset < size) return std::nullopt;
  return std::span<const std::byte>(bytes_).subspan(offset, size);
}

String LineBuffer::Text(DWORD offset, DWORD size) const {
  const std::optional<std::span<const std::byte>> part = Part(offset, size);
  if (!part) return String();
  const auto* first = reinterpret_cast<const char*>(part->data());
  const auto* end = std::find(first, first + part->size(), '\0');
  return String(first, end);
}

std::string TextPiece(std::string_view text) {
  std::string piece(text);
  piece.push_back('\0');
  return piece;
}

std::string WordPiece(DWORD value) {
  std::string piece(4, '\0');
  std::memcpy(piece.data(), &value, 4);
  return piece;
}

std::size_t TotalSizeOf(std::span<const std::byte> buffer) {
  if (buffer.size() < 12) return 0;
  // A 100-byte buffer that claims 500 counts as 100; one that claims 60 counts as 60.
  return std::min<std::size_t>(ReadWord(buffer.data()), buffer.size());
}

} // namespace qv
