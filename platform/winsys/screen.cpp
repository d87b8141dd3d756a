/*
 * Keeps the monitor layout and composes the headless screen picture from it. Monitor lookups work
 * on the list in the shared state, whose first entry is the primary. A screenshot starts from a
 * copy of the desktop layer and blends the shown top-level windows over it from bottom to top.
 * Changing the monitors drops the desktop layer and refits the window surfaces, while locking the
 * desktop window puts a frozen copy in place of the composed picture until the lock ends.
 */
#include "platform/winsys/screen.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/canvas/color.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

std::vector<MonitorSpec> DefaultMonitors() { return {{Bounds(0, 0, 1280, 1024), Bounds(0, 0, 1280, 994)}}; }

struct Screen {
  std::vector<MonitorSpec> monitors = DefaultMonitors();
  // Made on first use at the size of the virtual screen, so a change of monitors has to drop it.
  std::shared_ptr<TSurface> desktop;
  HWND locked = nullptr;
  // Both are null unless the desktop window holds the lock. They start with equal pixels: this one
  // can be drawn on, while the base keeps the picture as it was when the lock began.
  std::shared_ptr<TSurface> frozen;
  std::shared_ptr<const TSurface> frozenBase;
};

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

// Monitor handles are 1-based indexes.
HMONITOR HandleOf(std::size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

const MonitorSpec* SpecOf(HMONITOR monitor) {
  const auto index = reinterpret_cast<std::uintptr_t>(monitor);
  const auto& monitors = TheScreen().monitors;
  // A null handle converts to 0 and is refused here, as is an index beyond a list that has since
  // become shorter.
  return index >= 1 && index <= monitors.size() ? &monitors[index - 1] : nullptr;
}

// In double: the gaps of rectangles far apart do not fit an int, nor their squares a 64-bit integer.
double DistanceSquared(const TRect& a, const TRect& b) {
  using I = std::int64_t;
  // Right edges are exclusive, so the gap counts from the last pixel inside: a point at x 1300
  // beside a monitor ending at 1280 is 21 away, and overlapping spans give 0.
  const I dx = std::max({I{0}, I{b.Left} - a.Right + 1, I{a.Left} - b.Right + 1});
  const I dy = std::max({I{0}, I{b.Top} - a.Bottom + 1, I{a.Top} - b.Bottom + 1});
  return static_cast<double>(dx) * static_cast<double>(dx) + static_cast<double>(dy) * static_cast<double>(dy);
}

HMONITOR Fallback(const TRect& rect, DWORD flags) {
  if (flags == MONITOR_DEFAULTTOPRIMARY) return HandleOf(0);
  if (flags != MONITOR_DEFAULTTONEAREST) return nullptr;
  const auto& monitors = TheScreen().monitors;
  std::size_t best = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const double d = DistanceSquared(rect, monitors[i].monitor);
    // The strict comparison leaves the earlier monitor as the winner of a tie.
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return HandleOf(best);
}

// `src` over `dst` (both premultiplied) with the constant alpha `constant` applied to `src`.
std::uint32_t Over(std::uint32_t src, std::uint32_t dst, std::uint32_t constant) {
  // Both terms of the sum share the scale 255 * 255, so one rounded division suffices and the sum
  // fits 32 bits. An opaque source channel of 255 with constant 128 over 100 gives (8323200 +
  // 3238500 + 32512) / 65025 = 178.
  const std::uint32_t srcAlpha = (src >> 24) * constant;  // scaled by 255
  std::uint32_t out = 0;
  for (int shift : {0, 8, 16, 24}) {
    const std::uint32_t s = (src >> shift) & 0xFF;
    const std::uint32_t d = (dst >> shift) & 0xFF;
    out |= ((s * constant * 255 + d * (255 * 255 - srcAlpha) + 255 * 255 / 2) / (255 * 255)) << shift;
  }
  return out;
}

// Puts the window's pixels on the screen: copied, or for a layered window blended as its layered state says.
void BlendWindow(TSurface& screen, const TRect& virtualScreen, HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  if (!record) return;
  const LayeredState* layered = (record->exStyle & WS_EX_LAYERED) ? &record->layered : nullptr;
  if (layered && layered->source == LayeredState::Source::None) return;  // nothing to show yet
  std::shared_ptr<TSurface> pixels;
  TPoint offset;  // window coordinates of the first pixel
  if (layered && layered->source == LayeredState::Source::Image) {
    pixels = layered->image;
  } else {
    pixels = WindowSurface(window);
    // The surface holds just the part of the window that the monitors show, so its first pixel
    // need not be the window's corner. A layered image keeps the offset at zero.
    offset = {record->surfaceArea.Left, record->surfaceArea.Top};
  }
  const TPoint corner = WindowOrigin(*record);
  // Worked out in 64 bits because a window may lie far off the screen; the values are narrowed
  // only after the bounds checks.
  const std::int64_t left = std::int64_t{corner.X} + offset.X - virtualScreen.Left;
  const std::int64_t top = std::int64_t{corner.Y} + offset.Y - virtualScreen.Top;
  for (int y = 0; y < pixels->Height(); ++y) {
    const std::int64_t sy = top + y;
    if (sy < 0 || sy >= screen.Height()) continue;
    for (int x = 0; x < pixels->Width(); ++x) {
      const std::int64_t sx = left + x;
      if (sx < 0 || sx >= screen.Width()) continue;
      if (record->region && !record->region->Contains(x + offset.X, y + offset.Y)) continue;
      std::uint32_t pixel = pixels->Pixel(x, y);
      const int px = static_cast<int>(sx), py = static_cast<int>(sy);
      if (!layered) {
        screen.SetPixel(px, py, pixel);
        continue;
      }
      // The key is compared without the alpha byte, and a match leaves what lies below untouched.
      if (layered->keyed && (pixel & 0xFFFFFFu) == layered->key) continue;
      // Without per-pixel alpha the stored alpha byte is ignored, so the constant alpha alone
      // decides the blend.
      if (!layered->perPixelAlpha) pixel |= 0xFF000000u;
      screen.SetPixel(px, py, Over(pixel, screen.Pixel(px, py), layered->alpha));
    }
  }
}

} // namespace

void SetMonitors(std::vector<MonitorSpec> monitors) {
  Screen& screen = TheScreen();
  // The list is never left empty, which the primary handle and the front() call in GetMonitorInfo
  // rely on.
  screen.monitors = monitors.empty() ? DefaultMonitors() : std::move(monitors);
  screen.desktop.reset();
  if (WindowRecordPtr desktop = FindWindowRecord(GetDesktopWindow())) {
    desktop->rect = VirtualScreenRect();
    desktop->client = Bounds(0, 0, desktop->rect.Width(), desktop->rect.Height());
  }
  // Runs after the new list is in place, since each surface's area follows from the monitors.
  EnumThreadWindows([](HWND window) {
    FitWindowSurface(window);
    return true;
  });
}

const std::vector<MonitorSpec>& GetMonitors() { return TheScreen().monitors; }

TRect VirtualScreenRect() {
  TRect box;
  for (const MonitorSpec& spec : TheScreen().monitors) box = UnionRect(box, spec.monitor);
  return box;
}

HMONITOR MonitorFromPoint(TPoint point, DWORD flags) {
  const auto& monitors = TheScreen().monitors;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].monitor.Contains(point.X, point.Y)) return HandleOf(i);
  }
  return Fallback({point.X, point.Y, point.X + 1, point.Y + 1}, flags);
}

HMONITOR MonitorFromRect(const TRect& rect, DWORD flags) {
  const auto& monitors = TheScreen().monitors;
  std::int64_t bestArea = 0;
  HMONITOR best = nullptr;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const TRect common = IntersectRect(rect, monitors[i].monitor);
    const std::int64_t area = std::int64_t{common.Width()} * common.Height();
    // Starting from 0 with a strict comparison, equal overlaps go to the earlier monitor, and a
    // rectangle that merely touches an edge matches none.
    if (!common.IsEmpty() && area > bestArea) {
      bestArea = area;
      best = HandleOf(i);
    }
  }
  if (best) return best;
  // An empty rectangle stands for its corner.
  TRect probe = rect;
  // Widening to at least one pixel gives the distance measure a real extent to work with.
  probe.Right = std::max(probe.Right, probe.Left + 1);
  probe.Bottom = std::max(probe.Bottom, probe.Top + 1);
  return Fallback(probe, flags);
}

HMONITOR MonitorFromWindow(HWND window, DWORD flags) {
  TRect rect;
  // A stale window has no rectangle to measure, so even a request for the nearest monitor gets the
  // primary.
  if (!GetWindowRect(window, rect)) return flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
  return MonitorFromRect(rect, flags);
}

bool GetMonitorInfo(HMONITOR monitor, MONITORINFO& info) {
  const MonitorSpec* spec = SpecOf(monitor);
  if (!spec) return false;
  info.rcMonitor = spec->monitor;
  info.rcWork = spec->work;
  info.dwFlags = spec == &TheScreen().monitors.front() ? MONITORINFOF_PRIMARY : 0;
  return true;
}

bool EnumDisplayMonitors(const TRect* clip, const std::function<bool(HMONITOR, const TRect&)>& callback) {
  // Iterates over a copy, so a callback that changes the monitors does not invalidate the loop.
  const std::vector<MonitorSpec> monitors = TheScreen().monitors;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    TRect rect = monitors[i].monitor;
    if (clip) {
      rect = IntersectRect(rect, *clip);
      if (rect.IsEmpty()) continue;
    }
    if (!callback(HandleOf(i), rect)) return false;
  }
  return true;
}

std::shared_ptr<TSurface> DesktopSurface() {
  Screen& screen = TheScreen();
  const TRect box = VirtualScreenRect();
  if (!screen.desktop) {
    screen.desktop = std::make_shared<TSurface>(box.Width(), box.Height(), false,
                                                ColorToPixel(ColorToRGB(clBackground)));
  }
  return screen.desktop;
}

std::shared_ptr<TSurface> LockedScreenSurface() { return TheScreen().frozen; }
std::shared_ptr<const TSurface> LockedScreenBase() { return TheScreen().frozenBase; }

bool LockWindowUpdate(HWND window) {
  Screen& screen = TheScreen();
  if (window == nullptr) {
    screen.locked = nullptr;
    screen.frozen.reset();
    screen.frozenBase.reset();
    return true;
  }
  // A second lock is refused even for the same window; the holder must first release it with null.
  if (screen.locked != nullptr || !IsWindow(window)) return false;
  if (window == GetDesktopWindow()) {
    // The screenshot must come before `frozen` is set, because TakeScreenshot answers the frozen
    // picture once there is one. Locking any other window just records its handle.
    screen.frozenBase = TakeScreenshot();
    screen.frozen = std::make_shared<TSurface>(*screen.frozenBase);
  }
  screen.locked = window;
  return true;
}

std::shared_ptr<TSurface> TakeScreenshot() {
  // A copy, so that changes to the returned picture do not reach the frozen screen.
  if (const auto& frozen = TheScreen().frozen) return std::make_shared<TSurface>(*frozen);
  const TRect box = VirtualScreenRect();
  auto shot = std::make_shared<TSurface>(*DesktopSurface());
  std::vector<HWND> windows;
  EnumThreadWindows([&windows](HWND window) {
    windows.push_back(window);
    return true;
  });
  // Walks the enumeration backwards, so the window listed first is blended last and covers the
  // others.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (IsShownOnScreen(*it)) BlendWindow(*shot, box, *it);
  }
  return shot;
}

void SaveScreenshot(const std::string& fileName) { TakeScreenshot()->SavePng(fileName); }

} // namespace qv
