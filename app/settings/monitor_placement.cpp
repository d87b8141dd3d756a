/*
 * Fits stored window bounds into a monitor present now, and replaces the number of an absent
 * monitor by 1. The monitor is chosen from a rectangle computed in 64 bits and cut to a range that
 * fits an int. The size is reduced before the position is clamped, because the room left for the
 * position depends on it.
 */
#include "app/settings/monitor_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/winsys/screen.h"

namespace qv {
namespace {

// Far beyond any screen, yet far enough from the int limits that sums of two coordinates cannot overflow.
constexpr std::int64_t kCoordinateLimit = std::numeric_limits<int>::max() / 4;

int Coordinate(std::int64_t value) { return static_cast<int>(std::clamp(value, -kCoordinateLimit, kCoordinateLimit)); }

} // namespace

WindowBounds BringOntoMonitor(const WindowBounds& bounds) {
  const std::int64_t width = std::max(bounds.Width, 0);
  const std::int64_t height = std::max(bounds.Height, 0);
  const TRect rect{Coordinate(bounds.Left), Coordinate(bounds.Top), Coordinate(bounds.Left + width),
                   Coordinate(bounds.Top + height)};
  MONITORINFO info;
  // Without monitor information the bounds are returned exactly as given, negative sizes included.
  if (!GetMonitorInfo(MonitorFromRect(rect, MONITOR_DEFAULTTONEAREST), info)) return bounds;
  const TRect& work = info.rcWork;
  WindowBounds placed;
  placed.Width = static_cast<int>(std::min<std::int64_t>(width, work.Width()));
  placed.Height = static_cast<int>(std::min<std::int64_t>(height, work.Height()));
  // A window 1032 wide at left 1900, on a work area from 0 to 1920, moves to 888. The upper limit
  // cannot fall below the lower one, since the width is at most that of the work area.
  placed.Left = std::clamp(bounds.Left, work.Left, work.Right - placed.Width);
  placed.Top = std::clamp(bounds.Top, work.Top, work.Bottom - placed.Height);
  return placed;
}

int ExistingMonitorNumber(int monitor) {
  const bool present = monitor >= 1 && static_cast<std::size_t>(monitor) <= GetMonitors().size();
  return present ? monitor : 1;
}

} // namespace qv
