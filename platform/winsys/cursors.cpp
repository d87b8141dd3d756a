// Cursors of our own (CreateCursor): their images, kept by handle for the presenter that shows them.
#include <algorithm>
#include <map>

#include "platform/winsys/input.h"

namespace qv {
namespace {

// Handles of our own cursors start far above the stock shapes' numbers.
constexpr HCURSOR kFirstCustomCursor = 0x10000;
constexpr int kMaxCursorSide = 256;

struct CursorTable {
  std::map<HCURSOR, CursorImage> images;
  HCURSOR next = kFirstCustomCursor;
};

CursorTable& Table() {
  static CursorTable table;
  return table;
}

} // namespace

HCURSOR CreateCursor(int xHotSpot, int yHotSpot, int width, int height, std::span<const std::uint8_t> andMask,
                     std::span<const std::uint8_t> xorMask) {
  if (width < 1 || height < 1 || width > kMaxCursorSide || height > kMaxCursorSide) return 0;
  const std::size_t bytes = static_cast<std::size_t>((width + 7) / 8) * static_cast<std::size_t>(height);
  if (andMask.size() < bytes || xorMask.size() < bytes) return 0;
  CursorImage image{std::clamp(xHotSpot, 0, width - 1), std::clamp(yHotSpot, 0, height - 1), width, height,
                    {andMask.begin(), andMask.begin() + static_cast<std::ptrdiff_t>(bytes)},
                    {xorMask.begin(), xorMask.begin() + static_cast<std::ptrdiff_t>(bytes)}};
  CursorTable& table = Table();
  const HCURSOR handle = table.next++;
  table.images.emplace(handle, std::move(image));
  return handle;
}

bool DestroyCursor(HCURSOR cursor) { return Table().images.erase(cursor) > 0; }

std::optional<CursorImage> GetCursorImage(HCURSOR cursor) {
  const auto found = Table().images.find(cursor);
  if (found == Table().images.end()) return std::nullopt;
  return found->second;
}

} // namespace qv
