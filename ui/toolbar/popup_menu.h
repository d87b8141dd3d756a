// Components that give a form a tree of items outside any toolbar. `TTBItemContainer` only holds a root item (for
// items that others show through `LinkSubitems`). `TTBPopupMenu` is a popup menu of the forms framework whose
// entries are items of this framework: wherever the framework pops it up (a right click on a control whose popup
// menu it is, the tray icon, an explicit `Popup`), its root item's children run as a popup menu of this framework;
// the form's shortcut handling reaches its items through `IsShortCut`.
//
// Ownership: each component owns its root item, and with it every item placed in it. `OnPopup` runs with the popup
// menu as sender before the menu shows, every time. User-interface thread.
#pragma once

#include <memory>

#include "platform/forms/popup_menu.h"
#include "ui/toolbar/item_kinds.h"

namespace qv {

class TTBItemContainer : public TComponent {
public:
  explicit TTBItemContainer(TComponent* owner);
  ~TTBItemContainer() override;
  String ClassName() const override { return "TTBItemContainer"; }
  TTBRootItem& Items() const { return *root_; }
  TImageList* Images() const { return root_->SubMenuImages(); }
  void SetImages(TImageList* value) { root_->SetSubMenuImages(value); }

private:
  std::unique_ptr<TTBRootItem> root_;
};

class TTBPopupMenu : public TPopupMenu {
public:
  explicit TTBPopupMenu(TComponent* owner);
  ~TTBPopupMenu() override;
  String ClassName() const override { return "TTBPopupMenu"; }

  TTBRootItem& Items() const { return *root_; }
  TImageList* Images() const { return root_->SubMenuImages(); }
  void SetImages(TImageList* value) { root_->SetSubMenuImages(value); }
  TTBCustomItem* LinkSubitems() const { return root_->LinkSubitems(); }
  void SetLinkSubitems(TTBCustomItem* value) { root_->SetLinkSubitems(value); }
  TTBItemOptions Options() const { return root_->Options(); }
  void SetOptions(TTBItemOptions value) { root_->SetOptions(value); }

  // Runs the menu at the screen point (its alignment relates the point to the menu's edges; with the right track
  // button the right button chooses too); returns once it has closed, the chosen item's click follows.
  void Popup(int x, int y) override;
  bool IsShortCut(const TMessage& key) override;

private:
  std::unique_ptr<TTBRootItem> root_;
};

} // namespace qv
