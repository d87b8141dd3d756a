// TSystemTray: one icon in the notification area (tray.h), with a hint, an animation over a range of images of
// an image list, a popup menu and the mouse events of the icon.
//
// `Add` asks for the icon, `Delete` takes it away. While it is wanted (from an add to the delete), every change
// (image, hint) is sent to the tray, and a change the tray refuses adds the icon again: the desktop's tray may not
// be there yet, or have gone away and come back. A timer of the injectable clock keeps it so: every 10,000 ms while
// `PollTray` is on (and the icon wanted), every `AnimateInterval` ms while animating, each tick sends the icon
// again, advancing the animation first. `Active` says whether the tray holds the icon now: its last add or change
// was accepted. The hint is cut to its first 64 (Windows-1252) characters; the tray
// converts it for the desktop (UTF-8 on the session bus).
//
// The icon's messages come to a hidden window of the component as callback message 2024 with the icon's identifier;
// those of another identifier are ignored. The mouse events report the cursor's screen position.
//
// A component: the owner frees it, or the creator holds it. The image list and the popup menu are not owned (the
// component forgets each when it is freed). User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/canvas/image_list.h"
#include "platform/forms/popup_menu.h"
#include "platform/winsys/tray.h"
#include "platform/winsys/ttimer.h"

namespace qv {

// (sender, x, y): the cursor's screen position at the event.
using TTrayMouseEvent = std::function<void(TComponent* sender, int x, int y)>;

class TSystemTray : public TComponent {
public:
  static constexpr UINT kCallbackMessage = WM_USER + 1000;
  static constexpr std::uint32_t kPollInterval = 10000;
  static constexpr std::size_t kHintCharacters = 64;

  explicit TSystemTray(TComponent* owner);
  ~TSystemTray() override;
  String ClassName() const override { return "TSystemTray"; }

  // Milliseconds per animation step (500); a running animation takes the new interval at once.
  std::uint32_t AnimateInterval() const { return animateInterval_; }
  void SetAnimateInterval(std::uint32_t interval);
  // The tip, at most 64 characters.
  String Hint() const;
  void SetHint(const String& hint);
  // The image shown when not animating.
  int IconIndex() const { return iconIndex_; }
  void SetIconIndex(int index);
  TImageList* IconList() const { return iconList_; }
  void SetIconList(TImageList* list);
  // Whether the timer checks the icon every 10,000 ms (true).
  bool PollTray() const { return pollTray_; }
  void SetPollTray(bool poll);
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* menu);
  // The icon's identifier (0). While the icon is wanted, raises "Can't change system tray ID while active.".
  UINT TrayID() const { return data_.uID; }
  void SetTrayID(UINT id);

  // Sends the icon's image and hint; a refusal while the icon is wanted adds it again (answering that add's result).
  virtual bool Update();
  // Adds the icon (the image at IconIndex when no image was taken yet); wanted from now on, accepted or not, so
  // that the poll adds it again. Answers whether the tray accepted it.
  virtual bool Add();
  // Removes the icon and stops the timer and the animation; no longer wanted. Answers the tray's answer.
  virtual bool Delete();
  // Pops the popup menu up at the screen point, then posts WM_NULL to the application's main form.
  virtual void Popup(int x, int y);
  // Shows the images first .. last in turn, one every AnimateInterval ms, starting with `first`.
  virtual void StartAnimation(int first, int last);
  // Back to the image at IconIndex and the 10,000 ms poll.
  virtual void StopAnimation();

  // Whether the tray holds the icon (its last add or change was accepted).
  bool Active() const { return shown_; }
  bool Animating() const { return animating_; }
  // The image the icon shows: the animation's current one while animating, IconIndex otherwise.
  int ShownImage() const { return animating_ ? animCurrent_ : iconIndex_; }
  // The window that receives the icon's messages.
  HWND WindowHandle() const { return window_; }

  TTrayMouseEvent OnLeftMouseDown;
  TTrayMouseEvent OnLeftMouseUp;
  TTrayMouseEvent OnRightMouseDown;
  TTrayMouseEvent OnRightMouseUp;
  TTrayMouseEvent OnMouseMove;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  void RetrieveIcon(int index);
  void TrayTimer();
  void WndProc(TMessage& message);

  std::uint32_t animateInterval_ = 500;
  int iconIndex_ = 0;
  TImageList* iconList_ = nullptr;
  bool pollTray_ = true;
  TPopupMenu* popupMenu_ = nullptr;

  bool wanted_ = false;  // added and not deleted: refusals are tried again
  bool shown_ = false;
  int animLast_ = 0;
  int animCurrent_ = 0;
  int animFirst_ = 0;
  bool animating_ = false;
  HWND window_ = nullptr;
  TIcon icon_;
  NOTIFYICONDATA data_;
  std::unique_ptr<TTimer> timer_;
};

} // namespace qv
