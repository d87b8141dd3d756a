// The program's tray icon: one icon in the notification area, owned by the window that receives its mouse
// messages, showing the line's state with one of four images of its own (tray_idle, tray_call, tray_offline and
// tray_sleeping .png, 32 x 32, from the resources folder) and the status text as its tip (at most 64 characters).
//
// The icon is added when the indicator is made; an add the tray refuses (no tray yet, or the desktop's tray went
// away) is tried again on a 10-second timer of the owner window, which also checks a shown icon (a modify that
// fails is followed by an add). A left-button release on the icon raises and activates the owner window. Main
// thread only; the indicator deletes its icon and kills its timer with itself.
#pragma once

#include <array>
#include <string>

#include "app/telephony/telephony_messages.h"
#include "platform/rtl/string_type.h"
#include "platform/winsys/tray.h"

namespace qv {

class TTrayIndicator {
public:
  static constexpr UINT kCallbackMessage = WM_USER + 1000;
  static constexpr std::uintptr_t kTimerId = 0x7A7;
  static constexpr std::uint32_t kPollMs = 10000;
  static constexpr std::size_t kTipCharacters = 64;

  enum class Image { Idle = 0, Call = 1, Offline = 2, Sleeping = 3 };

  // Loads the images from `resourceFolder` (an image that cannot be read shows as an empty picture) and adds the
  // icon for `owner`, offline and without a tip until the first Show.
  TTrayIndicator(HWND owner, const std::string& resourceFolder);
  ~TTrayIndicator();
  TTrayIndicator(const TTrayIndicator&) = delete;
  TTrayIndicator& operator=(const TTrayIndicator&) = delete;

  // Shows the image for the line state (sleeping matters only while the line is idle) and the status text.
  void Show(TLineState lineState, bool sleeping, const String& statusText);

  // The owner window's messages for the icon: its callback message and the timer. Answers whether it was one.
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  static Image ImageFor(TLineState lineState, bool sleeping);
  // The first `kTipCharacters` characters of the Windows-1252 text (the tray converts it for the desktop).
  static String CutTip(const String& text);

private:
  bool Add();
  void Update();

  NOTIFYICONDATA data_;
  std::array<HICON, 4> images_;
  bool active_ = false;
};

} // namespace qv
