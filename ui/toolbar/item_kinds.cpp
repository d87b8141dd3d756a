/*
 * Sets up the item kinds through their style flags and draws separators. The constructors take the
 * style the base constructor left, adjust it through one helper and store it with SetItemStyle,
 * while the setters return early on an unchanged value and otherwise call Change. A separator
 * creates its own viewer, which sizes and paints itself by toolbar or menu style. A control item
 * asks for free notification on its control, so that its pointer is cleared when the control goes
 * first.
 */
#include "ui/toolbar/item_kinds.h"

#include "platform/canvas/edges.h"
#include "platform/canvas/text_engine.h"
#include "ui/toolbar/text_helpers.h"
#include "ui/toolbar/view.h"

namespace qv {

namespace {

TTBItemStyle Changed(TTBItemStyle style, std::initializer_list<TTBItemStyleFlag> add,
                     std::initializer_list<TTBItemStyleFlag> remove = {}) {
  // Removal comes first, so a flag named in both lists ends up included.
  for (TTBItemStyleFlag flag : remove) style.Exclude(flag);
  for (TTBItemStyleFlag flag : add) style.Include(flag);
  return style;
}

} // namespace

TTBGroupItem::TTBGroupItem(TComponent* owner) : TTBCustomItem(owner) {
  SetItemStyle(Changed(ItemStyle(), {TTBItemStyleFlag::tbisEmbeddedGroup, TTBItemStyleFlag::tbisSubitemsEditable}));
}

TTBSubmenuItem::TTBSubmenuItem(TComponent* owner) : TTBCustomItem(owner) {
  SetItemStyle(Changed(ItemStyle(), {TTBItemStyleFlag::tbisSubmenu, TTBItemStyleFlag::tbisSubitemsEditable}));
}

void TTBSubmenuItem::SetDropdownCombo(bool value) {
  if (value == DropdownCombo()) return;
  TTBItemStyle style = ItemStyle();
  if (value)
    style.Include(TTBItemStyleFlag::tbisCombo);
  else
    style.Exclude(TTBItemStyleFlag::tbisCombo);
  SetItemStyle(style);
  Change(true);
}

TTBSeparatorItem::TTBSeparatorItem(TComponent* owner) : TTBCustomItem(owner) {
  SetItemStyle(Changed(ItemStyle(), {TTBItemStyleFlag::tbisSeparator, TTBItemStyleFlag::tbisClicksTransparent},
                       {TTBItemStyleFlag::tbisSelectable, TTBItemStyleFlag::tbisRedrawOnSelChange,
                        TTBItemStyleFlag::tbisRedrawOnMouseOverChange}));
}

void TTBSeparatorItem::SetBlank(bool value) {
  if (value == blank_) return;
  blank_ = value;
  Change(false);
}

std::unique_ptr<TTBItemViewer> TTBSeparatorItem::CreateItemViewer(TTBView& view, int groupLevel) {
  return std::make_unique<TTBSeparatorItemViewer>(view, *this, groupLevel);
}

void TTBSeparatorItemViewer::CalcSize(TCanvas& canvas, int& width, int& height) {
  if (IsToolbarStyle()) {
    width = 6;
    height = 6;
    return;
  }
  // The text share is added to the height passed in, and the width stays as it came. A font 16
  // high adds 32 / 3 rounded up, which is 11.
  height += DivRoundUp(2 * GetTextEngine().GetMetrics(canvas.Font().Handle()).tmHeight, 3);
}

void TTBSeparatorItemViewer::Paint(TCanvas& canvas, const TRect& clientRect, bool, bool, bool) {
  if (static_cast<const TTBSeparatorItem&>(Item()).Blank()) return;
  const bool toolbarStyle = IsToolbarStyle();
  const bool lineSep = State.Contains(TTBItemViewerStateFlag::tbisLineSep);
  // The line lies flat in a menu and in a vertical toolbar, and stands upright in other toolbars.
  // A line separator then swaps the two.
  bool horizontal = !toolbarStyle || View().Orientation() == TTBViewOrientation::tbvoVertical;
  if (lineSep) horizontal = !horizontal;
  TRect r = clientRect;
  if (horizontal) {
    // The etched edge is two pixels thick, so it starts one above the middle: a bottom of 6 gives
    // 2, filling rows 2 and 3.
    r.Top = r.Bottom / 2 - 1;
    int inset = 0;
    if (!toolbarStyle)
      inset = 12;
    else if (lineSep)
      inset = View().Orientation() == TTBViewOrientation::tbvoFloating ? 1 : 4;
    r.Left += inset;
    r.Right -= inset;
    DrawEdge(canvas.Handle(), r, EDGE_ETCHED, BF_TOP);
  } else {
    r.Left = r.Right / 2 - 1;
    if (lineSep) {
      r.Top += 4;
      r.Bottom -= 4;
    }
    DrawEdge(canvas.Handle(), r, EDGE_ETCHED, BF_LEFT);
  }
}

TTBControlItem::TTBControlItem(TComponent* owner) : TTBCustomItem(owner) {
  SetItemStyle(Changed(ItemStyle(), {TTBItemStyleFlag::tbisClicksTransparent}, {TTBItemStyleFlag::tbisSelectable}));
}

TTBControlItem::TTBControlItem(TComponent* owner, TControl* control) : TTBControlItem(owner) {
  control_ = control;
  if (control != nullptr) FreeNotification(control);
}

TTBControlItem::~TTBControlItem() {
  if (keepControl_ || control_ == nullptr) return;
  // The pointer is cleared and the notification withdrawn before the delete, so the dying control
  // does not call back into an item that is itself being destroyed.
  TControl* control = control_;
  control_ = nullptr;
  RemoveFreeNotification(control);
  delete control;
}

void TTBControlItem::SetControl(TControl* value) {
  if (value == control_) return;
  control_ = value;
  if (value != nullptr) FreeNotification(value);
  Change(true);
}

void TTBControlItem::Notification(TComponent* component, TOperation operation) {
  TTBCustomItem::Notification(component, operation);
  // Without this the destructor would delete a control that is already gone.
  if (operation == TOperation::opRemove && component == control_) control_ = nullptr;
}

} // namespace qv
