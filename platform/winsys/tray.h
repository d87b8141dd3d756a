// The notification area (the "tray"): Shell_NotifyIcon puts icons there, changes and removes them, and mouse
// events on an icon come back to its owner window as the icon's callback message.
//
// The service keeps each icon's record (window, identifier, callback message, picture, tip) and hands it whole to
// a backend: the StatusNotifierItem protocol on the session bus when a watcher is there (preferred), else the
// XEmbed system tray when a manager owns the screen's tray selection, else none, and then NIM_ADD answers false.
// The backend is chosen at the first add, and again at every add after an operation failed (the desktop's tray
// went away): the component's add-after-failure brings the icon back once a tray returns. A test installs a
// backend of its own (TTrayRecorder, tray_recorder.h), which is then never replaced.
//
// A mouse event on an icon is posted to its window as (callback message, wParam = icon identifier, lParam = the
// mouse message: WM_MOUSEMOVE, WM_LBUTTONDOWN/UP, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN/UP, WM_MBUTTONDOWN/UP), only when
// the record has NIF_MESSAGE; GetCursorPos answers the event's screen point from then on, so a popup menu opens
// there. Backends' connections are served by the message loop as event sources (event_source.h). Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/canvas/surface.h"
#include "platform/winsys/messages.h"

namespace qv {

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 1;
inline constexpr UINT NIF_ICON = 2;
inline constexpr UINT NIF_TIP = 4;

// An icon is a picture of the drawing layer with its own transparency.
using HICON = std::shared_ptr<const TSurface>;

struct NOTIFYICONDATA {
  static constexpr std::size_t kTipSize = 128;
  DWORD cbSize = 488;
  HWND hWnd = nullptr;
  UINT uID = 0;
  UINT uFlags = 0;
  UINT uCallbackMessage = 0;
  HICON hIcon;
  // Windows-1252, ended by a zero byte (or by the end of the array); each backend converts it for its desktop.
  char szTip[kTipSize] = {};
};

// NIM_ADD, NIM_MODIFY or NIM_DELETE for the icon (hWnd, uID); the fields named by uFlags are taken (NIM_ADD starts
// from an empty record). Answers true when the tray accepted it: false for an unknown message, an add of an icon
// already there, a modify or delete of an icon not there, no tray, or a tray that went away.
bool Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA& data);

// One icon as a backend shows it.
struct TTrayIcon {
  HWND window = nullptr;
  UINT id = 0;
  UINT flags = 0;
  UINT callbackMessage = 0;
  HICON icon;
  std::string tip;
};

class TTrayBackend {
public:
  virtual ~TTrayBackend() = default;
  virtual bool Add(const TTrayIcon& icon) = 0;
  virtual bool Modify(const TTrayIcon& icon) = 0;
  virtual bool Delete(const TTrayIcon& icon) = 0;
};

// Posts the icon's callback message for `mouseMessage` (when the icon has NIF_MESSAGE), with the cursor position
// noted at `screenPoint`. For backends.
void PostTrayMouseMessage(const TTrayIcon& icon, UINT mouseMessage, TPoint screenPoint);

// Where the backends look for a tray. Without it (the default) there is none. A program drawn off screen names
// `offScreen`: its tray is then one of its own that holds every icon, as a desktop's tray does, and shows none.
struct TTrayPlaces {
  std::string displayName; // the X display of the XEmbed tray ("": $DISPLAY)
  std::string busAddress;  // the session bus ("": $DBUS_SESSION_BUS_ADDRESS)
  bool offScreen = false;
};
void SetTrayPlaces(const TTrayPlaces& places);
// No tray at all: every add answers false. Drops the chosen backend and the icons' records.
void ClearTrayPlaces();

// Installs a backend that is never replaced (null: choose again at the next add); the icons' records are dropped.
// Answers the backend that was installed or chosen.
std::unique_ptr<TTrayBackend> SetTrayBackend(std::unique_ptr<TTrayBackend> backend);

// An icon's picture scaled to width x height (area averaging of the premultiplied pixels).
TSurface ScaleIcon(const TSurface& image, int width, int height);

} // namespace qv
