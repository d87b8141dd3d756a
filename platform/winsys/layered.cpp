/*
 * Records how a layered window gets its pixels and blend, in the LayeredState of its window
 * record. Two public setters share one gate: the screen must compose such windows, and the window
 * must have a record, carry WS_EX_LAYERED and have no parent. Whichever setter succeeds first
 * marks the source, and from then on the other one refuses. One stores only blend values; the
 * other may also move the window and copy pixels from a DC.
 */
#include "platform/winsys/layered.h"

#include "platform/winsys/presenter.h"
#include "platform/winsys/window.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

using Source = LayeredState::Source;

WindowRecordPtr LayeredRecord(HWND window) {
  WindowRecordPtr record = FindWindowRecord(window);
  return record && (record->exStyle & WS_EX_LAYERED) && !record->parent ? record : nullptr;
}

// The mask drops the top byte, so 0xFF112233 is kept as 0x112233 and only the colour bits remain
// in the key.
std::uint32_t KeyOf(TColor key) { return ColorToPixel(ColorToRGB(key)) & 0xFFFFFFu; }

// The source DC's pixels at `from` (logical coordinates), width x height; what lies outside its bitmap is clear.
std::shared_ptr<TSurface> CopyFrom(const TDeviceContext& source, TPoint from, int width, int height) {
  auto image = std::make_shared<TSurface>(width, height, false, 0u);
  const std::shared_ptr<TSurface>& bits = source.Surface();
  if (!bits) return image;
  // Only the start point is converted; from there one image pixel is one device pixel, whatever
  // the DC's mapping.
  const TPoint d = source.LPtoDP(from);
  for (int y = 0; y < height; ++y) {
    const std::int64_t sy = std::int64_t{d.Y} + y;
    if (sy < 0 || sy >= bits->Height()) continue;
    for (int x = 0; x < width; ++x) {
      // With d.X = -2, columns 0 and 1 are skipped and stay clear, and column 2 takes bitmap
      // column 0. The sum is 64-bit so that a far-off start point cannot overflow.
      const std::int64_t sx = std::int64_t{d.X} + x;
      if (sx >= 0 && sx < bits->Width()) image->SetPixel(x, y, bits->Pixel(static_cast<int>(sx), static_cast<int>(sy)));
    }
  }
  return image;
}

} // namespace

bool LayeredWindowsComposed() {
  const TPresenter* presenter = CurrentPresenter();
  return !presenter || presenter->ComposesLayeredWindows();
}

bool SetLayeredWindowAttributes(HWND window, TColor key, std::uint8_t alpha, DWORD flags) {
  if (!LayeredWindowsComposed()) return false;
  WindowRecordPtr record = LayeredRecord(window);
  if (!record || record->layered.source == Source::Image) return false;
  LayeredState& layered = record->layered;
  layered.source = Source::Attributes;
  layered.keyed = (flags & LWA_COLORKEY) != 0;
  layered.key = KeyOf(key);
  // Without LWA_ALPHA the argument is ignored and the window counts as fully opaque.
  layered.alpha = (flags & LWA_ALPHA) ? alpha : 255;
  layered.perPixelAlpha = false;
  return true;
}

bool UpdateLayeredWindow(HWND window, HDC, const TPoint* position, const TSize* size, HDC source,
                         const TPoint* sourcePoint, TColor key, const BLENDFUNCTION* blend, DWORD flags) {
  if (!LayeredWindowsComposed()) return false;
  WindowRecordPtr record = LayeredRecord(window);
  if (!record || record->layered.source == Source::Attributes) return false;
  if (!source && !record->layered.image) return false;
  // `blend` is read below under this flag, so a null one is refused before anything has moved.
  if ((flags & ULW_ALPHA) && !blend) return false;
  if (position || size) {
    const TPoint at = position ? *position : TPoint{record->rect.Left, record->rect.Top};
    const TSize extent = size ? *size : TSize{record->rect.Width(), record->rect.Height()};
    SetWindowPos(window, nullptr, at.X, at.Y, extent.cx, extent.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    // Moving the window runs its message handlers, which may destroy it or take the style away, so
    // the record is looked up again.
    if (!(record = LayeredRecord(window))) return false;
  }
  LayeredState& layered = record->layered;
  if (source) {
    // Only what the pixels are available for is kept: the source bitmap bounds the copy.
    const TPoint from = sourcePoint ? *sourcePoint : TPoint{};
    const std::shared_ptr<TSurface>& bits = source->Surface();
    // The rectangle is read after the move, so a new size counts. A 200x100 window with a 150x120
    // bitmap gives a 150x100 image.
    const int width = std::min(record->rect.Width(), bits ? bits->Width() : 0);
    const int height = std::min(record->rect.Height(), bits ? bits->Height() : 0);
    layered.image = CopyFrom(*source, from, width, height);
  }
  layered.source = Source::Image;
  layered.keyed = (flags & ULW_COLORKEY) != 0;
  layered.key = KeyOf(key);
  // ULW_OPAQUE wins over ULW_ALPHA: with both set the alpha is 255 and the pixels' own alpha is
  // ignored.
  const bool alpha = (flags & ULW_ALPHA) && !(flags & ULW_OPAQUE);
  layered.alpha = alpha ? blend->SourceConstantAlpha : 255;
  layered.perPixelAlpha = alpha && blend->AlphaFormat == AC_SRC_ALPHA;
  return true;
}

} // namespace qv
