// System metrics, system parameters and system colours: one injectable provider with the classic desktop look as
// its default.
//
// `SystemSettings` is a plain value; the window system reads the installed one through GetSystemMetrics,
// SystemParametersInfo, GetSysColor, GetDoubleClickTime. Installing settings (SetSystemSettings) also installs them
// as the drawing layer's colour provider and tells every top-level window with WM_SETTINGCHANGE (and
// WM_SYSCOLORCHANGE when colours changed); WM_SETTINGCHANGE's wParam is SPI_SETNONCLIENTMETRICS when the
// non-client metrics (fonts among them) changed, else 0. Main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "platform/canvas/color.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/winsys/messages.h"

namespace qv {

enum : int {
  SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4, SM_CXBORDER = 5,
  SM_CYBORDER = 6, SM_CXDLGFRAME = 7, SM_CXFIXEDFRAME = 7, SM_CYDLGFRAME = 8, SM_CYFIXEDFRAME = 8,
  SM_CYVTHUMB = 9, SM_CXHTHUMB = 10, SM_CXICON = 11, SM_CYICON = 12, SM_CXCURSOR = 13, SM_CYCURSOR = 14,
  SM_CYMENU = 15, SM_CXFULLSCREEN = 16, SM_CYFULLSCREEN = 17, SM_CYVSCROLL = 20, SM_CXHSCROLL = 21,
  SM_SWAPBUTTON = 23, SM_CXMIN = 28, SM_CYMIN = 29, SM_CXSIZE = 30, SM_CYSIZE = 31, SM_CXFRAME = 32,
  SM_CXSIZEFRAME = 32, SM_CYFRAME = 33, SM_CYSIZEFRAME = 33, SM_CXMINTRACK = 34, SM_CYMINTRACK = 35,
  SM_CXDOUBLECLK = 36, SM_CYDOUBLECLK = 37, SM_MENUDROPALIGNMENT = 40, SM_CXEDGE = 45, SM_CYEDGE = 46,
  SM_CXSMICON = 49, SM_CYSMICON = 50,
  SM_CYSMCAPTION = 51, SM_CXSMSIZE = 52, SM_CYSMSIZE = 53, SM_CXMENUSIZE = 54, SM_CYMENUSIZE = 55,
  SM_CXMENUCHECK = 71, SM_CYMENUCHECK = 72, SM_MOUSEWHEELPRESENT = 75, SM_XVIRTUALSCREEN = 76,
  SM_YVIRTUALSCREEN = 77, SM_CXVIRTUALSCREEN = 78, SM_CYVIRTUALSCREEN = 79, SM_CMONITORS = 80,
  SM_CXDRAG = 68, SM_CYDRAG = 69, SM_COUNT = 96
};

enum : UINT {
  SPI_GETKEYBOARDDELAY = 0x0016, SPI_GETWORKAREA = 0x0030, SPI_GETNONCLIENTMETRICS = 0x0029,
  SPI_SETNONCLIENTMETRICS = 0x002A, SPI_GETKEYBOARDSPEED = 0x000A, SPI_GETWHEELSCROLLLINES = 0x0068,
  SPI_GETMENUSHOWDELAY = 0x006A, SPI_GETMENUANIMATION = 0x1002, SPI_GETMENUFADE = 0x1012,
  SPI_GETKEYBOARDCUES = 0x100A, SPI_GETGRADIENTCAPTIONS = 0x1008, SPI_GETFLATMENU = 0x1022,
  SPI_GETDRAGFULLWINDOWS = 0x0026, SPI_GETMOUSEHOVERWIDTH = 0x0062, SPI_GETMOUSEHOVERHEIGHT = 0x0064,
  SPI_GETMOUSEHOVERTIME = 0x0066
};
inline constexpr UINT SPIF_UPDATEINIFILE = 0x1, SPIF_SENDCHANGE = 0x2;

struct NONCLIENTMETRICS {
  int iBorderWidth = 1;
  int iScrollWidth = 16;
  int iScrollHeight = 16;
  int iCaptionWidth = 18;
  int iCaptionHeight = 18;
  LogFont lfCaptionFont;
  int iSmCaptionWidth = 12;
  int iSmCaptionHeight = 14;
  LogFont lfSmCaptionFont;
  int iMenuWidth = 18;
  int iMenuHeight = 18;
  LogFont lfMenuFont;
  LogFont lfStatusFont;
  LogFont lfMessageFont;
  friend bool operator==(const NONCLIENTMETRICS&, const NONCLIENTMETRICS&) = default;
};

struct SystemSettings {
  SystemSettings();  // the classic defaults

  std::array<int, SM_COUNT> metrics{};
  std::array<TColor, COLOR_COUNT> colors{};
  NONCLIENTMETRICS nonClient;
  std::uint32_t doubleClickTimeMs = 500;
  int menuShowDelayMs = 400;
  bool menuAnimation = false;
  bool menuFade = false;
  bool keyboardCues = true;  // underline access keys always
  bool gradientCaptions = true;
  bool flatMenu = false;
  bool dragFullWindows = false;
  int wheelScrollLines = 3;
  // The cursor must rest inside this rectangle around it for this long to hover.
  int mouseHoverWidth = 4;
  int mouseHoverHeight = 4;
  std::uint32_t mouseHoverTimeMs = 400;
  int keyboardDelay = 1;   // 0 .. 3: 250 ms steps from 250 ms
  int keyboardSpeed = 31;  // 0 .. 31
};

const SystemSettings& GetSystemSettings();
// Installs `settings`, broadcasting the change to the top-level windows.
void SetSystemSettings(const SystemSettings& settings);
// Back to the classic defaults, without broadcasting (test fixtures).
void ResetSystemSettings();

// Metrics that describe the screen (SM_CXSCREEN, SM_CMONITORS, the virtual screen, ...) come from the monitors.
int GetSystemMetrics(int index);
// `param` points to what the action reads or writes (a TRect for SPI_GETWORKAREA, a NONCLIENTMETRICS, an int,
// a bool for the on/off settings). False for an unknown action or a null pointer.
bool SystemParametersInfo(UINT action, UINT uiParam, void* param, UINT winIni);
std::uint32_t GetDoubleClickTime();

} // namespace qv
