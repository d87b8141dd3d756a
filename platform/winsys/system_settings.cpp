/*
 * Holds one process-wide settings value, built with the defaults on first use, and answers metric,
 * parameter and colour queries from it. Answers that depend on the screen are computed from the
 * current monitors at each call. Installing settings replaces the value first, then hands the
 * colours to the drawing layer and sends the change messages last, so a window that queries from
 * its handler already reads the new values.
 */
#include "platform/winsys/system_settings.h"

#include <vector>

#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

// Answers the installed settings' colours to the drawing layer.
class SettingsColors final : public IColorProvider {
public:
  TColor GetSysColor(int index) const override;
};

SystemSettings& Installed() {
  static SystemSettings settings;
  return settings;
}

// An index outside the table answers black instead of reading past it.
TColor SettingsColors::GetSysColor(int index) const {
  if (index < 0 || index >= COLOR_COUNT) return clBlack;
  return Installed().colors[static_cast<std::size_t>(index)];
}

// The provider holds no colours itself but reads the installed settings on each call, so one
// instance serves every later change.
const SettingsColors& ColorProvider() {
  static const SettingsColors provider;
  return provider;
}

// The handles are collected before anything is sent, because a handler may create or destroy
// windows and so disturb a running enumeration.
void Broadcast(UINT message, WPARAM wParam) {
  std::vector<HWND> windows;
  EnumThreadWindows([&windows](HWND window) {
    windows.push_back(window);
    return true;
  });
  for (HWND window : windows) SendMessage(window, message, wParam, 0);
}

// T is the type of the settings field, and the void pointer carries no type to check against: the
// caller's variable must have exactly that type.
template <typename T>
bool Answer(void* param, const T& value) {
  if (!param) return false;
  *static_cast<T*>(param) = value;
  return true;
}

} // namespace

SystemSettings::SystemSettings() {
  // Metrics not set below stay 0; those that describe the screen are never read from this table.
  auto set = [this](int index, int value) { metrics[static_cast<std::size_t>(index)] = value; };
  set(SM_CXVSCROLL, 16);
  set(SM_CYHSCROLL, 16);
  set(SM_CYVSCROLL, 16);
  set(SM_CXHSCROLL, 16);
  set(SM_CYVTHUMB, 16);
  set(SM_CXHTHUMB, 16);
  set(SM_CYCAPTION, 19);
  set(SM_CXBORDER, 1);
  set(SM_CYBORDER, 1);
  set(SM_CXFIXEDFRAME, 3);
  set(SM_CYFIXEDFRAME, 3);
  set(SM_CXSIZEFRAME, 4);
  set(SM_CYSIZEFRAME, 4);
  set(SM_CXICON, 32);
  set(SM_CYICON, 32);
  set(SM_CXCURSOR, 32);
  set(SM_CYCURSOR, 32);
  set(SM_CYMENU, 19);
  set(SM_CXMIN, 112);
  set(SM_CYMIN, 27);
  set(SM_CXSIZE, 18);
  set(SM_CYSIZE, 18);
  set(SM_CXMINTRACK, 112);
  set(SM_CYMINTRACK, 27);
  set(SM_CXDOUBLECLK, 4);
  set(SM_CYDOUBLECLK, 4);
  set(SM_CXEDGE, 2);
  set(SM_CYEDGE, 2);
  set(SM_CXSMICON, 16);
  set(SM_CYSMICON, 16);
  set(SM_CYSMCAPTION, 15);
  set(SM_CXSMSIZE, 12);
  set(SM_CYSMSIZE, 14);
  set(SM_CXMENUSIZE, 18);
  set(SM_CYMENUSIZE, 18);
  set(SM_CXMENUCHECK, 13);
  set(SM_CYMENUCHECK, 13);
  set(SM_MOUSEWHEELPRESENT, 1);
  set(SM_CXDRAG, 4);
  set(SM_CYDRAG, 4);
  // Asks the drawing layer's default provider, not the one in this file: that one would call
  // Installed() again while its static is still being constructed.
  for (int i = 0; i < COLOR_COUNT; ++i) colors[static_cast<std::size_t>(i)] = DefaultColorProvider().GetSysColor(i);
  // Only the two caption fonts are bold; the menu, status and message fonts keep the LogFont
  // defaults.
  LogFont bold;
  bold.Weight = FW_BOLD;
  nonClient.lfCaptionFont = bold;
  nonClient.lfSmCaptionFont = bold;
}

const SystemSettings& GetSystemSettings() { return Installed(); }

void SetSystemSettings(const SystemSettings& settings) {
  // Both comparisons must come before the assignment, which overwrites the old values.
  const bool colorsChanged = settings.colors != Installed().colors;
  const bool nonClientChanged = !(settings.nonClient == Installed().nonClient);
  Installed() = settings;
  SetColorProvider(&ColorProvider());
  // Sent even when nothing differs; only wParam and the colour message depend on the comparisons.
  Broadcast(WM_SETTINGCHANGE, nonClientChanged ? WPARAM{SPI_SETNONCLIENTMETRICS} : 0);
  if (colorsChanged) Broadcast(WM_SYSCOLORCHANGE, 0);
}

void ResetSystemSettings() {
  Installed() = SystemSettings();
  SetColorProvider(nullptr);
}

int GetSystemMetrics(int index) {
  // front() needs at least one monitor, which SetMonitors guarantees by restoring the default for
  // an empty list.
  const TRect primary = GetMonitors().front().monitor;
  const TRect work = GetMonitors().front().work;
  const TRect box = VirtualScreenRect();
  switch (index) {
    case SM_CXSCREEN: return primary.Width();
    case SM_CYSCREEN: return primary.Height();
    case SM_CXFULLSCREEN: return work.Width();
    // The height left for a maximized window's client area below its caption: with the default
    // monitor and metrics, 1024 - 30 - 19 = 975.
    case SM_CYFULLSCREEN: return work.Height() - Installed().metrics[SM_CYCAPTION];
    case SM_XVIRTUALSCREEN: return box.Left;
    case SM_YVIRTUALSCREEN: return box.Top;
    case SM_CXVIRTUALSCREEN: return box.Width();
    case SM_CYVIRTUALSCREEN: return box.Height();
    case SM_CMONITORS: return static_cast<int>(GetMonitors().size());
    // An unknown index answers 0, the same as a metric that was never set.
    default: return index >= 0 && index < SM_COUNT ? Installed().metrics[static_cast<std::size_t>(index)] : 0;
  }
}

bool SystemParametersInfo(UINT action, UINT, void* param, UINT winIni) {
  SystemSettings& s = Installed();
  switch (action) {
    case SPI_GETWORKAREA: return Answer(param, GetMonitors().front().work);
    case SPI_GETNONCLIENTMETRICS: return Answer(param, s.nonClient);
    case SPI_SETNONCLIENTMETRICS: {
      if (!param) return false;
      // The change is made on a copy because SetSystemSettings compares its argument with the
      // installed value; editing that in place would hide the difference and broadcast a wParam of
      // 0.
      SystemSettings changed = s;
      changed.nonClient = *static_cast<const NONCLIENTMETRICS*>(param);
      // Without SPIF_SENDCHANGE the value is stored silently, and no window is told.
      // SPIF_UPDATEINIFILE has no effect here.
      if (winIni & SPIF_SENDCHANGE) SetSystemSettings(changed);
      else s = changed;
      return true;
    }
    case SPI_GETMENUSHOWDELAY: return Answer(param, s.menuShowDelayMs);
    case SPI_GETMENUANIMATION: return Answer(param, s.menuAnimation);
    case SPI_GETMENUFADE: return Answer(param, s.menuFade);
    case SPI_GETKEYBOARDCUES: return Answer(param, s.keyboardCues);
    case SPI_GETGRADIENTCAPTIONS: return Answer(param, s.gradientCaptions);
    case SPI_GETFLATMENU: return Answer(param, s.flatMenu);
    case SPI_GETDRAGFULLWINDOWS: return Answer(param, s.dragFullWindows);
    case SPI_GETWHEELSCROLLLINES: return Answer(param, s.wheelScrollLines);
    case SPI_GETMOUSEHOVERWIDTH: return Answer(param, s.mouseHoverWidth);
    case SPI_GETMOUSEHOVERHEIGHT: return Answer(param, s.mouseHoverHeight);
    case SPI_GETMOUSEHOVERTIME: return Answer(param, s.mouseHoverTimeMs);
    case SPI_GETKEYBOARDDELAY: return Answer(param, s.keyboardDelay);
    case SPI_GETKEYBOARDSPEED: return Answer(param, s.keyboardSpeed);
    default: return false;
  }
}

std::uint32_t GetDoubleClickTime() { return Installed().doubleClickTimeMs; }

} // namespace qv
