// TPopupMenu: the base of the framework's popup menus. A control's popup menu pops up on WM_CONTEXTMENU (a right
// button released over the control, or the context-menu key) when it is the first menu with AutoPopup up the
// parent chain, at the mouse or (from the keyboard) at the control's centre; a key pressed in a control asks the
// popup menus up the chain (`IsShortCut`) before the form's shortcuts and CM_APPKEYDOWN.
//
// The menu layer derives the real menu: `Popup` shows it and returns once it has closed. `PopupComponent` is the
// control the menu last popped up for, cleared when that control is freed. User-interface thread only.
#pragma once

#include "platform/forms/controls.h"

namespace qv {

enum class TPopupAlignment { paLeft, paRight, paCenter };
enum class TTrackButton { tbRightButton, tbLeftButton };

class TPopupMenu : public TComponent {
public:
  explicit TPopupMenu(TComponent* owner) : TComponent(owner) {}
  String ClassName() const override { return "TPopupMenu"; }

  // Shows the menu with its corner at the screen point; a derived menu calls DoPopup before it shows.
  virtual void Popup(int x, int y) = 0;
  // Whether the menu takes the key message (one of its items' shortcuts); the base takes none.
  virtual bool IsShortCut(const TMessage& key);

  bool AutoPopup() const { return autoPopup_; }
  void SetAutoPopup(bool value) { autoPopup_ = value; }
  TComponent* PopupComponent() const { return popupComponent_; }
  void SetPopupComponent(TComponent* component);
  // The point of the last Popup (screen).
  TPoint PopupPoint() const { return popupPoint_; }
  TPopupAlignment Alignment() const { return alignment_; }
  void SetAlignment(TPopupAlignment value) { alignment_ = value; }
  TTrackButton TrackButton() const { return trackButton_; }
  void SetTrackButton(TTrackButton value) { trackButton_ = value; }
  std::intptr_t HelpContext() const { return helpContext_; }
  void SetHelpContext(std::intptr_t context) { helpContext_ = context; }

  TNotifyEvent OnPopup;

protected:
  void SetPopupPoint(TPoint point) { popupPoint_ = point; }
  // Runs OnPopup with `sender`.
  virtual void DoPopup(TComponent* sender);
  void Notification(TComponent* component, TOperation operation) override;

private:
  bool autoPopup_ = true;
  TComponent* popupComponent_ = nullptr;
  TPoint popupPoint_;
  TPopupAlignment alignment_ = TPopupAlignment::paLeft;
  TTrackButton trackButton_ = TTrackButton::tbRightButton;
  std::intptr_t helpContext_ = 0;
};

} // namespace qv
