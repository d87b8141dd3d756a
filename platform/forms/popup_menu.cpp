/*
 * Keeps the menu's link to its popup component valid: SetPopupComponent moves the free
 * notification from the old component to the new one, and Notification clears the pointer when
 * that component goes away.
 */
#include "platform/forms/popup_menu.h"

namespace qv {

bool TPopupMenu::IsShortCut(const TMessage& /*key*/) { return false; }

void TPopupMenu::SetPopupComponent(TComponent* component) {
  if (component == popupComponent_) return;
  if (popupComponent_ != nullptr) popupComponent_->RemoveFreeNotification(this);
  popupComponent_ = component;
  if (component != nullptr) component->FreeNotification(this);
}

void TPopupMenu::DoPopup(TComponent* sender) {
  if (OnPopup) OnPopup(sender);
}

void TPopupMenu::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == popupComponent_) popupComponent_ = nullptr;
}

} // namespace qv
