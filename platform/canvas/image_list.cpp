/*
 * Keeps equally sized pictures cut from strips and draws them normal or disabled. The adding
 * methods differ only in which pixels they keep; Cut does the slicing, stores each picture as its
 * own surface and announces the change once. Links and list point at each other, and whichever is
 * destroyed first clears the other's pointer.
 */
#include "platform/canvas/image_list.h"

#include <algorithm>

#include "platform/rtl/exceptions.h"

namespace qv {

TChangeLink::~TChangeLink() {
  if (sender_ != nullptr) sender_->UnRegisterChanges(*this);
}

void TChangeLink::Change() const {
  if (OnChange) OnChange();
}

TImageList::TImageList(TComponent* owner, int width, int height) : TComponent(owner), width_(width), height_(height) {
  // Cut divides by width_, so zero must never get in.
  if (width <= 0 || height <= 0 || width > TSurface::kMaxSide || height > TSurface::kMaxSide)
    throw EInvalidArgument("Invalid image list size");
}

TImageList::~TImageList() {
  for (TChangeLink* link : links_) link->sender_ = nullptr;
}

void TImageList::RegisterChanges(TChangeLink& link) {
  if (link.sender_ == this) return;
  // A link follows one list at a time.
  if (link.sender_ != nullptr) link.sender_->UnRegisterChanges(link);
  link.sender_ = this;
  links_.push_back(&link);
}

void TImageList::UnRegisterChanges(TChangeLink& link) {
  const auto it = std::find(links_.begin(), links_.end(), &link);
  if (it == links_.end()) return;
  links_.erase(it);
  link.sender_ = nullptr;
}

void TImageList::Changed() {
  if (OnChange) OnChange();
  // A copy: a link's handler may unregister links.
  const std::vector<TChangeLink*> links = links_;
  // Each link is looked up again before its call, so one removed or destroyed by an earlier
  // handler is not touched.
  for (const TChangeLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->Change();
}

void TImageList::SetSize(int width, int height) {
  if (width <= 0 || height <= 0 || width > TSurface::kMaxSide || height > TSurface::kMaxSide)
    throw EInvalidArgument("Invalid image list size");
  width_ = width;
  height_ = height;
  // Pictures are dropped even if the size stays the same.
  images_.clear();
  Changed();
}

template <typename Keep>
int TImageList::Cut(const TSurface& source, Keep keep) {
  // A strip 40 pixels wide at width 16 gives 2 pictures; the last 8 columns are ignored.
  const int count = source.Width() / width_;
  if (count == 0 || source.Height() == 0) return -1;
  const int first = Count();
  for (int n = 0; n < count; ++n) {
    // Starts fully transparent, so rejected pixels and rows below a short source stay that way.
    auto image = std::make_shared<TSurface>(width_, height_, false, 0u);
    for (int y = 0; y < std::min(height_, source.Height()); ++y)
      for (int x = 0; x < width_; ++x) {
        const int sx = n * width_ + x;
        if (keep(sx, y)) image->SetPixel(x, y, source.Pixel(sx, y));
      }
    images_.push_back(std::move(image));
  }
  Changed();
  return first;
}

int TImageList::Add(const TBitmap& image, const TBitmap* mask) {
  const TSurface& s = *image.Surface();
  if (mask == nullptr) return Cut(s, [&](int x, int y) { return (s.Pixel(x, y) >> 24) != 0; });
  const TSurface& m = *mask->Surface();
  return Cut(s, [&](int x, int y) {
    // White mask pixels and positions beyond the mask's edges come out transparent.
    return x < m.Width() && y < m.Height() && (m.Pixel(x, y) & 0xFFFFFFu) != 0xFFFFFFu;
  });
}

int TImageList::AddMasked(const TBitmap& image, TColor maskColor) {
  const TSurface& s = *image.Surface();
  if (maskColor == clNone) return Cut(s, [](int, int) { return true; });
  // A system colour is resolved now; a later scheme change does not alter stored pictures.
  const TColor key = ColorToRGB(maskColor) & 0xFFFFFF;
  return Cut(s, [&](int x, int y) { return PixelToColor(s.Pixel(x, y)) != key; });
}

int TImageList::AddIcon(const TIcon& icon) {
  if (icon.Empty()) return -1;
  const TSurface& s = *icon.Image();
  return Cut(s, [](int, int) { return true; });
}

void TImageList::GetIcon(int index, TIcon& icon) const {
  // Shares the picture, which outlives its deletion from the list; a bad index empties the icon.
  icon.SetImage(index >= 0 && index < Count() ? images_[static_cast<std::size_t>(index)] : nullptr);
}

void TImageList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  images_.erase(images_.begin() + index);
  Changed();
}

void TImageList::Clear() {
  images_.clear();
  Changed();
}

void TImageList::Draw(TCanvas& canvas, int x, int y, int index, bool enabled) const {
  Draw(canvas.Handle(), x, y, index, enabled);
}

void TImageList::Draw(TDeviceContext& dc, int x, int y, int index, bool enabled) const {
  if (index < 0 || index >= Count()) return;
  const TSurface& image = *images_[static_cast<std::size_t>(index)];
  if (enabled) {
    dc.AlphaDraw(x, y, image);
    return;
  }
  const LogBrush highlight = GetSysColorBrush(COLOR_BTNHIGHLIGHT), shadow = GetSysColorBrush(COLOR_BTNSHADOW);
  // Highlight goes first, one pixel down and right, so that shadow covers it where they meet: with
  // (4, 4) and (5, 5) set, (5, 5) ends as shadow.
  for (const auto& [offset, brush] : {std::pair{1, highlight}, std::pair{0, shadow}})
    for (int j = 0; j < image.Height(); ++j)
      for (int i = 0; i < image.Width(); ++i) {
        const std::uint32_t p = image.Pixel(i, j);
        if ((p >> 24) >= 128 && (p & 0xFFFFFFu) != 0xFFFFFFu)
          dc.FillRect(Bounds(x + i + offset, y + j + offset, 1, 1), brush);
      }
}

} // namespace qv
