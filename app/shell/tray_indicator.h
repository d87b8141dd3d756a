// The program's tray icon: a TSystemTray showing the line's state with one of four images of its own (tray_idle,
// tray_call, tray_offline and tray_sleeping .png, 32 x 32, from the resources folder) and the status text as its
// tip (at most 64 characters, sent to the desktop as UTF-8).
//
// The icon is added when the indicator is made; an add the tray refuses (no tray yet, or the desktop's tray went
// away) is tried again by the tray's 10-second poll, which also sends a shown icon again. A left-button press on the
// icon calls OnClick, a right-button press OnRightClick with the cursor's screen point. Main thread only; the
// indicator deletes its icon with itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/telephony/telephony_messages.h"
#include "platform/rtl/string_type.h"
#include "platform/winsys/messages.h"

namespace qv {

class TImageList;
class TPopupMenu;

class TTrayIndicator {
public:
  static constexpr std::uint32_t kPollMs = 10000;
  static constexpr std::size_t kTipCharacters = 64;

  enum class Image { Idle = 0, Call = 1, Offline = 2, Sleeping = 3 };

  // Loads the images from `resourceFolder` (an image that cannot be read shows as an empty picture) and adds the
  // icon, offline and without a tip until the first Show.
  explicit TTrayIndicator(const std::string& resourceFolder);
  ~TTrayIndicator();
  TTrayIndicator(const TTrayIndicator&) = delete;
  TTrayIndicator& operator=(const TTrayIndicator&) = delete;

  // Shows the image for the line state (sleeping matters only while the line is idle) and the status text.
  void Show(TLineState lineState, bool sleeping, const String& statusText);
  // The tip alone (cut as Show cuts it).
  void SetTip(const String& text);
  // Flashing alternates the idle and the call image every 500 ms; off, the line state's image shows again.
  void Flash(bool on);
  // The menu a right click on the icon shows (not owned).
  void SetPopupMenu(TPopupMenu* menu);

  // Whether the tray holds the icon now; the image it shows, its tip, and whether it animates.
  bool Shown() const;
  Image CurrentImage() const;
  String Tip() const;
  bool Animating() const;
  // The window the icon's messages go to (the tray's callback message with the icon's identifier 0).
  HWND IconWindow() const;
  // Handles a left click on the icon as the tray reports it.
  void Click();
  // Posts a right click on the icon at the screen point, as the tray reports one: handled by the message loop.
  void RightClick(TPoint at);
  // Runs the popup menu at the screen point; returns once it has closed.
  void Popup(int x, int y);

  std::function<void()> OnClick;
  std::function<void(int x, int y)> OnRightClick;

  static Image ImageFor(TLineState lineState, bool sleeping);
  // The first `kTipCharacters` characters of the Windows-1252 text (the tray converts it for the desktop).
  static String CutTip(const String& text);

private:
  class Tray;

  std::unique_ptr<TImageList> images_;
  std::unique_ptr<Tray> tray_;
};

} // namespace qv
