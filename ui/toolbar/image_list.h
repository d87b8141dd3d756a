// TTBCustomImageList: an image list with optional companions holding the pictures of checked, disabled and hot
// (selected) items, and an optional bitmap the list's own images are cut from.
//
// Invariants: a companion is never the list itself; each companion has this list's change link registered and a
// free notification, so a freed companion leaves its property empty; a change of a companion is a change of this
// list. A non-empty `ImagesBitmap` is the source of the images: setting it or its mask colour cuts them again.
// The list does not own its companions. User-interface thread.
#pragma once

#include "platform/canvas/graphics.h"
#include "platform/canvas/image_list.h"

namespace qv {

class TTBCustomImageList : public TImageList {
public:
  explicit TTBCustomImageList(TComponent* owner, int width = 16, int height = 16);
  String ClassName() const override { return "TTBCustomImageList"; }

  TImageList* CheckedImages() const { return checkedImages_; }
  void SetCheckedImages(TImageList* value) { ChangeImages(checkedImages_, value, checkedLink_); }
  TImageList* DisabledImages() const { return disabledImages_; }
  void SetDisabledImages(TImageList* value) { ChangeImages(disabledImages_, value, disabledLink_); }
  TImageList* HotImages() const { return hotImages_; }
  void SetHotImages(TImageList* value) { ChangeImages(hotImages_, value, hotLink_); }

  const TBitmap& ImagesBitmap() const { return imagesBitmap_; }
  // Copies `value`; a non-empty bitmap replaces the images with its Width-wide cuts.
  void SetImagesBitmap(const TBitmap& value) { imagesBitmap_.Assign(value); }
  TColor ImagesBitmapMaskColor() const { return maskColor_; }
  void SetImagesBitmapMaskColor(TColor value);

  // Draws picture `index` from the first list that has it for the state: disabled companion (drawn as enabled),
  // checked, hot, then this list (in the disabled look when not enabled).
  void DrawState(TCanvas& canvas, int x, int y, int index, bool enabled, bool selected, bool checked) const;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  void ChangeImages(TImageList*& field, TImageList* value, TChangeLink& link);
  void ImagesBitmapChanged();

  TImageList* checkedImages_ = nullptr;
  TChangeLink checkedLink_;
  TImageList* disabledImages_ = nullptr;
  TChangeLink disabledLink_;
  TImageList* hotImages_ = nullptr;
  TChangeLink hotLink_;
  TBitmap imagesBitmap_;
  TColor maskColor_ = clFuchsia;
};

// The same list as placed on forms.
class TTBImageList : public TTBCustomImageList {
public:
  using TTBCustomImageList::TTBCustomImageList;
  String ClassName() const override { return "TTBImageList"; }
};

} // namespace qv
