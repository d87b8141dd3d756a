// The screen: its monitors with their work areas, and screenshots of what the windows show.
//
// Headless, the screen is what the tests configure; by default one 1280 x 1024 monitor whose work area leaves a
// 30-pixel task bar at the bottom. The first monitor is the primary one. A screenshot composes the desktop layer
// and every visible, not minimized top-level window from the bottom of the z-order to the top (each cut to its
// window region; layered windows blended as layered.h says). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/surface.h"
#include "platform/winsys/messages.h"

namespace qv {

struct MonitorTag;
using HMONITOR = MonitorTag*;

struct MonitorSpec {
  TRect monitor;
  TRect work;
};

// Replaces the monitors (at least one; an empty list brings back the default). Top-level windows keep their
// places; the desktop window takes the size of the new virtual screen.
void SetMonitors(std::vector<MonitorSpec> monitors);
const std::vector<MonitorSpec>& GetMonitors();
// The bounding box of all monitors.
TRect VirtualScreenRect();

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1, MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;

struct MONITORINFO {
  TRect rcMonitor;
  TRect rcWork;
  DWORD dwFlags = 0;
};

HMONITOR MonitorFromPoint(TPoint point, DWORD flags);
// The monitor with the largest intersection; without one, by the flags (the nearest by distance).
HMONITOR MonitorFromRect(const TRect& rect, DWORD flags);
HMONITOR MonitorFromWindow(HWND window, DWORD flags);
bool GetMonitorInfo(HMONITOR monitor, MONITORINFO& info);
// Calls back for each monitor meeting `clip` (screen coordinates; null: all) with its rectangle, in order, until
// the callback answers false.
bool EnumDisplayMonitors(const TRect* clip, const std::function<bool(HMONITOR, const TRect&)>& callback);

// The desktop layer's pixels (what the desktop window's DC draws on), as large as the virtual screen.
std::shared_ptr<TSurface> DesktopSurface();
// While the desktop window is locked (LockWindowUpdate), the screen as it was composed then plus what was drawn on
// it since; null otherwise.
std::shared_ptr<TSurface> LockedScreenSurface();
// While the desktop window is locked, the screen as it was composed when the lock began (what was drawn on the
// locked screen since is the difference of the two); null otherwise.
std::shared_ptr<const TSurface> LockedScreenBase();
// The composed screen, as large as the virtual screen (the frozen one while the desktop is locked), and the same
// saved as a PNG file.
std::shared_ptr<TSurface> TakeScreenshot();
void SaveScreenshot(const std::string& fileName);

} // namespace qv
