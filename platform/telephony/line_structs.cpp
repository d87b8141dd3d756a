#include "platform/telephony/line_structs.h"

#include <algorithm>

namespace qv {

LineBuffer::LineBuffer(std::size_t totalSize) { Reset(totalSize); }

void LineBuffer::Reset(std::size_t totalSize) {
  bytes_.assign(std::max<std::size_t>(totalSize, 12), std::byte{0});
  const DWORD total = static_cast<DWORD>(bytes_.size());
  std::memcpy(bytes_.data(), &total, 4);
}

std::size_t LineBuffer::UsedSize() const {
  DWORD used = 0;
  std::memcpy(&used, bytes_.data() + 8, 4);
  return std::min<std::size_t>(used, bytes_.size());
}

std::optional<DWORD> LineBuffer::Word(std::size_t offset) const {
  if (offset > UsedSize() || UsedSize() - offset < 4) return std::nullopt;
  DWORD value = 0;
  std::memcpy(&value, bytes_.data() + offset, 4);
  return value;
}

bool LineBuffer::WantsMore() const {
  DWORD needed = 0;
  std::memcpy(&needed, bytes_.data() + 4, 4);
  return needed > bytes_.size() && needed <= kMaxLineBufferSize;
}

bool LineBuffer::Grow() {
  if (!WantsMore()) return false;
  DWORD needed = 0;
  std::memcpy(&needed, bytes_.data() + 4, 4);
  Reset(needed);
  return true;
}

std::optional<std::span<const std::byte>> LineBuffer::Part(DWORD offset, DWORD size) const {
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
  DWORD total = 0;
  std::memcpy(&total, buffer.data(), 4);
  return std::min<std::size_t>(total, buffer.size());
}

} // namespace qv
