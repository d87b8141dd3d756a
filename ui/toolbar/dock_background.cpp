/*
 * Tiles a bitmap over a rectangle from a prepared copy that a change discards and the next draw
 * rebuilds. Changes to the bitmap or its transparency, and to the colour while transparent, meet
 * in BitmapChanged, which drops the copy before it calls the listeners, so one that draws at once
 * gets the new tile. Draw uses a pattern brush for 8 by 8 tiles and repeated blits for other
 * sizes.
 */
#include "ui/toolbar/dock_background.h"

#include <algorithm>

#include "platform/canvas/gdi_objects.h"

namespace qv {
namespace {

constexpr int kPatternSize = 8;

// Saves the DC's state and restores it on every way out.
class SavedDC {
public:
  explicit SavedDC(HDC dc) : dc_(dc), level_(dc->SaveDC()) {}
  ~SavedDC() { dc_->RestoreDC(level_); }
  SavedDC(const SavedDC&) = delete;
  SavedDC& operator=(const SavedDC&) = delete;

private:
  HDC dc_;
  int level_;
};

} // namespace

TTBBackground::TTBBackground(TComponent* owner) : TTBBasicBackground(owner) {
  bitmap_.OnChange = [this] { BitmapChanged(); };
}

void TTBBackground::BitmapChanged() {
  cache_.reset();
  // A listener may unregister itself while it runs.
  const std::vector<TTBBackgroundChangeProc> listeners = listeners_;
  for (const TTBBackgroundChangeProc& listener : listeners) listener(this);
}

void TTBBackground::SetBitmap(const TBitmap& value) { bitmap_.Assign(value); }

void TTBBackground::SetBkColor(TColor value) {
  if (value == bkColor_) return;
  bkColor_ = value;
  // An opaque copy holds no trace of this colour, so it stays valid.
  if (transparent_) BitmapChanged();
}

void TTBBackground::SetTransparent(bool value) {
  if (value == transparent_) return;
  transparent_ = value;
  BitmapChanged();
}

void TTBBackground::RegisterChanges(TTBBackgroundChangeProc proc) {
  if (std::find(listeners_.begin(), listeners_.end(), proc) == listeners_.end()) listeners_.push_back(proc);
}

void TTBBackground::UnregisterChanges(TTBBackgroundChangeProc proc) { std::erase(listeners_, proc); }

void TTBBackground::SysColorChanged() {
  // Only a transparent tile holds a system colour in its prepared copy.
  if (transparent_ && bkColor_ < 0) BitmapChanged();
}

bool TTBBackground::UsingBackground() { return bitmap_.Width() != 0 && bitmap_.Height() != 0; }

void TTBBackground::BuildCache() {
  const int width = bitmap_.Width();
  const int height = bitmap_.Height();
  cache_ = std::make_unique<TBitmap>(width, height);
  const TRect all{0, 0, width, height};
  if (!transparent_) {
    cache_->DC().BitBlt(0, 0, width, height, &bitmap_.DC(), 0, 0, SRCCOPY);
  } else {
    TCanvas& canvas = cache_->Canvas();
    canvas.Brush().SetColor(bkColor_);
    canvas.FillRect(all);
    // The key colour is the bottom-left pixel; height - 1 is a valid row because Draw returns
    // early for an empty bitmap.
    canvas.BrushCopy(all, bitmap_, all, PixelToColor(bitmap_.Surface()->Pixel(0, height - 1)));
  }
  ++cacheBuilds_;
}

void TTBBackground::Draw(HDC dc, const TRect& drawRect) {
  // Also keeps the loops below from stepping by zero.
  if (!UsingBackground()) return;
  if (!cache_) BuildCache();
  const SavedDC saved(dc);
  const int width = cache_->Width();
  const int height = cache_->Height();
  if (width == kPatternSize && height == kPatternSize) {
    const TPoint origin = dc->LPtoDP(TPoint{drawRect.Left, drawRect.Top});
    // Brush origins are in device units while drawRect is logical, hence the conversion.
    dc->SetBrushOrgEx(origin.X, origin.Y);
    dc->FillRect(drawRect, CreatePatternBrush(cache_->Surface()));
    return;
  }
  // Whole tiles are copied: width 32 over 0 to 100 starts at 0, 32, 64 and 96, and ends at 128.
  for (int x = drawRect.Left; x < drawRect.Right; x += width) {
    for (int y = drawRect.Top; y < drawRect.Bottom; y += height) {
      dc->BitBlt(x, y, width, height, &cache_->DC(), 0, 0, SRCCOPY);
    }
  }
}

} // namespace qv
