/*
 * Keeps up to three companion lists beside the list's own images and draws from the one that fits
 * an item's state. The companion setters share `ChangeImages`, and a change in a companion or in
 * the bitmap comes back through the handlers set in the constructor, ending in `Changed` or in a
 * new cut of the images.
 */
#include "ui/toolbar/image_list.h"

namespace qv {

TTBCustomImageList::TTBCustomImageList(TComponent* owner, int width, int height) : TImageList(owner, width, height) {
  for (TChangeLink* link : {&checkedLink_, &disabledLink_, &hotLink_}) link->OnChange = [this] { Changed(); };
  imagesBitmap_.OnChange = [this] { ImagesBitmapChanged(); };
}

// `field` is one of the companion members, passed by reference so that it can be compared with the
// others and replaced.
void TTBCustomImageList::ChangeImages(TImageList*& field, TImageList* value, TChangeLink& link) {
  if (value == this) value = nullptr;
  if (value == field) return;
  if (field != nullptr) {
    field->UnRegisterChanges(link);
    // Another property may still show the old list; its notification stays then.
    const int uses = (checkedImages_ == field) + (disabledImages_ == field) + (hotImages_ == field);
    // Counted before `field` is replaced, so 1 means that no other property holds the old list.
    if (uses == 1) RemoveFreeNotification(field);
  }
  field = value;
  if (value != nullptr) {
    value->RegisterChanges(link);
    value->FreeNotification(this);
  }
  const TComponentState state = ComponentState();
  // No notice goes out while properties are being loaded or the list is being torn down.
  if (!state.Contains(TComponentStateItem::csLoading) && !state.Contains(TComponentStateItem::csDestroying)) Changed();
}

void TTBCustomImageList::SetImagesBitmapMaskColor(TColor value) {
  if (value == maskColor_) return;
  maskColor_ = value;
  ImagesBitmapChanged();
}

void TTBCustomImageList::ImagesBitmapChanged() {
  if (imagesBitmap_.Empty()) return;
  // `AddMasked` appends, so the old cuts have to go first.
  Clear();
  AddMasked(imagesBitmap_, maskColor_);
}

void TTBCustomImageList::Notification(TComponent* component, TOperation operation) {
  TImageList::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // The companion's own destructor has run: its links are already off it, only the properties remain.
  bool changed = false;
  for (TImageList** field : {&checkedImages_, &disabledImages_, &hotImages_}) {
    if (*field != component) continue;
    *field = nullptr;
    changed = true;
  }
  if (changed && !ComponentState().Contains(TComponentStateItem::csDestroying)) Changed();
}

void TTBCustomImageList::DrawState(TCanvas& canvas, int x, int y, int index, bool enabled, bool selected,
                                   bool checked) const {
  // A disabled, checked item without a disabled companion takes the checked picture in its
  // disabled look.
  if (!enabled && disabledImages_ != nullptr)
    disabledImages_->Draw(canvas, x, y, index, true);
  else if (checked && checkedImages_ != nullptr)
    checkedImages_->Draw(canvas, x, y, index, enabled);
  else if (selected && hotImages_ != nullptr)
    hotImages_->Draw(canvas, x, y, index, enabled);
  else
    Draw(canvas, x, y, index, enabled);
}

} // namespace qv
