#include "ui/toolbar/popup_menu.h"

namespace qv {

TTBItemContainer::TTBItemContainer(TComponent* owner)
    : TComponent(owner), root_(std::make_unique<TTBRootItem>(nullptr)) {}

TTBItemContainer::~TTBItemContainer() { root_.reset(); }

TTBPopupMenu::TTBPopupMenu(TComponent* owner) : TPopupMenu(owner), root_(std::make_unique<TTBRootItem>(nullptr)) {
  // The root item is clicked as its popup is about to show: the menu's OnPopup, with the menu as sender.
  root_->OnClick = [this](TComponent* sender) { DoPopup(sender == root_.get() ? this : sender); };
}

TTBPopupMenu::~TTBPopupMenu() { root_.reset(); }

void TTBPopupMenu::Popup(int x, int y) {
  SetPopupPoint({x, y});
  TTBPopupAlignment alignment = TTBPopupAlignment::tbpaLeft;
  if (Alignment() == TPopupAlignment::paRight) alignment = TTBPopupAlignment::tbpaRight;
  if (Alignment() == TPopupAlignment::paCenter) alignment = TTBPopupAlignment::tbpaCenter;
  root_->Popup(x, y, TrackButton() == TTrackButton::tbRightButton, alignment);
}

bool TTBPopupMenu::IsShortCut(const TMessage& key) { return root_->IsShortCut(key); }

} // namespace qv
