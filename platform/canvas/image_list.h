// TImageList: equally sized pictures with transparency, drawn normally or in the disabled (embossed) look.
//
// The list owns copies of its images (32-bit with transparency). Adding a bitmap wider than the list cuts it into
// Width-wide images from the left; AddMasked makes the pixels of a mask colour transparent (clNone keeps every pixel).
// Drawn disabled, every visible pixel that is not white becomes the button shadow colour, with a button-highlight
// copy one pixel down and right behind it. OnChange runs after every change of the images. User-interface thread.
//
// The list is a component. Holders register a `TChangeLink` to hear of every change; the link does not own the
// list: when the list is freed first, each registered link's `Sender` becomes null, and a link freed first
// unregisters itself. A holder that must forget the list when it is freed asks for a free notification.
#pragma once

#include <memory>
#include <vector>

#include "platform/canvas/graphics.h"
#include "platform/rtl/components.h"

namespace qv {

class TImageList;

// A holder's subscription to an image list's changes.
class TChangeLink {
public:
  TChangeLink() = default;
  ~TChangeLink();
  TChangeLink(const TChangeLink&) = delete;
  TChangeLink& operator=(const TChangeLink&) = delete;

  // The list this link is registered with, or null.
  TImageList* Sender() const { return sender_; }
  // Runs OnChange; the list calls it after each change.
  void Change() const;

  TNotifyHandler OnChange;

private:
  friend class TImageList;
  TImageList* sender_ = nullptr;
};

class TImageList : public TComponent {
public:
  explicit TImageList(int width = 16, int height = 16) : TImageList(nullptr, width, height) {}
  TImageList(TComponent* owner, int width, int height);
  ~TImageList() override;

  String ClassName() const override { return "TImageList"; }

  // A link registers with one list at a time: registering it here takes it off any other list.
  void RegisterChanges(TChangeLink& link);
  void UnRegisterChanges(TChangeLink& link);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Changing the size removes all images.
  void SetSize(int width, int height);
  int Count() const { return static_cast<int>(images_.size()); }

  // Each answers the index of the first image added, or -1 when the bitmap is narrower than one image.
  // `mask` (optional): a monochrome or colour bitmap whose white pixels mark transparency.
  int Add(const TBitmap& image, const TBitmap* mask = nullptr);
  int AddMasked(const TBitmap& image, TColor maskColor);
  int AddIcon(const TIcon& icon);
  // The image at `index` as an icon (an empty icon for an index outside the list). Images are never changed once
  // added, so the icon shares the list's picture.
  void GetIcon(int index, TIcon& icon) const;
  void Delete(int index);
  void Clear();

  // Nothing is drawn for an index outside 0 .. Count() - 1.
  void Draw(TCanvas& canvas, int x, int y, int index, bool enabled = true) const;
  void Draw(TDeviceContext& dc, int x, int y, int index, bool enabled = true) const;

  TNotifyHandler OnChange;

protected:
  // Runs OnChange and every registered link (what a change of the images does).
  void Changed();

private:
  // Cuts `source` into images; keep(x, y) tells whether a source pixel is visible.
  template <typename Keep>
  int Cut(const TSurface& source, Keep keep);

  int width_;
  int height_;
  std::vector<std::shared_ptr<TSurface>> images_;
  // Not owned: each link's sender_ points back here.
  std::vector<TChangeLink*> links_;
};

} // namespace qv
