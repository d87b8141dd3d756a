// The kinds of items a menu or toolbar shows: the command item, the invisible root that toolbars and popup menus
// own, the embedded group, the submenu (optionally a split button), the separator with its viewer, and the wrapper
// that places an ordinary control on a toolbar. They differ only in their item style, a few properties and, for the
// separator, the viewer that draws them.
//
// Ownership: a control item owns its control unless told to keep it, and forgets a control freed first.
// User-interface thread.
#pragma once

#include "ui/toolbar/item.h"
#include "ui/toolbar/viewer.h"

namespace qv {

class TTBItem : public TTBCustomItem {
public:
  explicit TTBItem(TComponent* owner) : TTBCustomItem(owner) {}
  String ClassName() const override { return "TTBItem"; }
};

class TTBRootItem : public TTBCustomItem {
public:
  explicit TTBRootItem(TComponent* owner) : TTBCustomItem(owner) {}
  String ClassName() const override { return "TTBRootItem"; }
};

// Its children show inline in its parent's menu or toolbar.
class TTBGroupItem : public TTBCustomItem {
public:
  explicit TTBGroupItem(TComponent* owner);
  String ClassName() const override { return "TTBGroupItem"; }
};

class TTBSubmenuItem : public TTBCustomItem {
public:
  explicit TTBSubmenuItem(TComponent* owner);
  String ClassName() const override { return "TTBSubmenuItem"; }
  // A split button: its main part executes, its arrow opens the submenu.
  bool DropdownCombo() const { return ItemStyle().Contains(TTBItemStyleFlag::tbisCombo); }
  void SetDropdownCombo(bool value);
};

class TTBSeparatorItem : public TTBCustomItem {
public:
  explicit TTBSeparatorItem(TComponent* owner);
  String ClassName() const override { return "TTBSeparatorItem"; }
  // A blank separator takes its room and draws no line.
  bool Blank() const { return blank_; }
  void SetBlank(bool value);
  std::unique_ptr<TTBItemViewer> CreateItemViewer(TTBView& view, int groupLevel) override;

private:
  bool blank_ = false;
};

class TTBSeparatorItemViewer : public TTBItemViewer {
public:
  using TTBItemViewer::TTBItemViewer;
  // 6 x 6 in toolbar style; in menu style two thirds of the font's height, rounded up.
  void CalcSize(TCanvas& canvas, int& width, int& height) override;
  // An etched line across the middle, along the line of items or (a line separator) across it.
  void Paint(TCanvas& canvas, const TRect& clientRect, bool isSelected, bool isPushed, bool useDisabledShadow) override;
  bool UsesSameWidth() const override { return false; }
};

class TTBControlItem : public TTBCustomItem {
public:
  explicit TTBControlItem(TComponent* owner);
  TTBControlItem(TComponent* owner, TControl* control);
  ~TTBControlItem() override;
  String ClassName() const override { return "TTBControlItem"; }

  TControl* Control() const { return control_; }
  void SetControl(TControl* value);
  // When set, freeing the item leaves the control alive.
  bool KeepControl() const { return keepControl_; }
  void SetKeepControl(bool value) { keepControl_ = value; }

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  TControl* control_ = nullptr;
  bool keepControl_ = false;
};

} // namespace qv
