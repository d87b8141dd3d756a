/*
 * Draws lines, shapes, bitmaps and text into a surface of 32-bit pixels, using a saved and
 * restored state of tools, colours and origins. Logical coordinates go through LPtoDP into device
 * coordinates, where clipping is done; adding origin_ then gives the surface pixel. Drawing ends
 * in PaintRect, PaintRows, PenPixel or Blit, which keep to effectiveClip_ and so stay inside the
 * surface. That region is worked out ahead of drawing, so a change of clip, visible region or
 * surface has to refresh it. On a monochrome surface results are reduced with MonoPixel before
 * they are stored.
 */
#include "platform/canvas/dc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// `code` is a truth table: bit i holds the result for a pattern, source and destination bit equal
// to bits 2, 1 and 0 of i. The loop ORs the selected combinations, handling all 32 bit positions
// at once. For 0xCC bits 2, 3, 6 and 7 are set, the entries with a source bit of 1, so the result
// is the source.
std::uint32_t Rop3(unsigned code, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 8; ++i)
    if ((code >> i) & 1u) r |= ((i & 4u) ? p : ~p) & ((i & 2u) ? s : ~s) & ((i & 1u) ? d : ~d);
  // Inverting operations would flip the alpha byte too, so it is forced back to opaque.
  return (r & 0xFFFFFFu) | 0xFF000000u;
}

// Shifting by two lines up the entries for a source bit of 1 with those for 0; 0x33 keeps one of
// each pair. If no pair differs, the source has no influence. 0xF0 gives 0x3C ^ 0xF0 = 0xCC, and 0
// under the mask; 0xCC gives 0xFF, and 0x33.
bool RopUsesSource(std::uint32_t rop) {
  const unsigned code = (rop >> 16) & 0xFF;
  return (((code >> 2) ^ code) & 0x33u) != 0;
}

// Modes run from 1 to 16, others being clamped, and mode - 1 is a truth table over pen (bit 1) and
// destination (bit 0). Mode 7 is table 0110, where exactly one of the two is set: an exclusive or.
std::uint32_t Rop2(int mode, std::uint32_t pen, std::uint32_t d) {
  const unsigned code = static_cast<unsigned>(std::clamp(mode, 1, 16) - 1);
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 4; ++i)
    if ((code >> i) & 1u) r |= ((i & 2u) ? pen : ~pen) & ((i & 1u) ? d : ~d);
  return (r & 0xFFFFFFu) | 0xFF000000u;
}

// On/off run lengths of the styled cosmetic pens.
std::span<const int> DashPattern(int style) {
  // Runs alternate between on and off, beginning with on. The sums are 24, 6, 24, 24 and 2; a new
  // pattern must also divide kDashCycle, or joined lines lose their place in it.
  static constexpr int kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6},
                       kDashDotDot[] = {9, 3, 3, 3, 3, 3}, kAlternate[] = {1, 1};
  switch (style) {
    case PS_DASH: return kDash;
    case PS_DOT: return kDot;
    case PS_DASHDOT: return kDashDot;
    case PS_DASHDOTDOT: return kDashDotDot;
    case PS_ALTERNATE: return kAlternate;
    // No runs means an unbroken line; DashOn relies on it.
    default: return {};
  }
}

// Every dash period divides this, so a step count kept modulo it keeps its place in every pattern.
constexpr std::int64_t kDashCycle = 24;

// Walks the runs until the step falls into one; even runs are on. For PS_DASH step 20 passes the
// run of 18 with 2 left, which lies in the gap. `step` must not be negative.
bool DashOn(int style, std::int64_t step) {
  std::span<const int> runs = DashPattern(style);
  if (runs.empty()) return true;
  int period = 0;
  for (int r : runs) period += r;
  int pos = static_cast<int>(step % period);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (pos < runs[i]) return i % 2 == 0;
    pos -= runs[i];
  }
  return true;
}

// The % operator keeps the sign of `a`, so -1 with m = 8 is brought to 7. `m` must be positive.
int PositiveMod(std::int64_t a, int m) { return static_cast<int>(((a % m) + m) % m); }

// Puts reversed edges in order, which lets PatBlt take negative sizes; StretchBlt refuses them
// when the operation reads a source.
TRect Normalized(int x, int y, int width, int height) {
  TRect r = Bounds(x, y, width, height);
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  return r;
}

// The pixels of a one-pixel line from a to b, end point left out, as Bresenham's walk visits them: the walk takes
// Count() steps along the major axis, and pixel i lies i steps along it and MinorSteps(i) steps along the other. The
// closed form lets a line be started anywhere along its length, so drawing only its visible part gives exactly the
// pixels that walking all of it gives.
class LineWalk {
public:
  // The differences are taken in 64 bits, since two int coordinates can lie almost 2^32 apart. A
  // diagonal counts as x-major.
  LineWalk(TPoint a, TPoint b)
      : ax_(a.X), ay_(a.Y), dx_(std::abs(std::int64_t{b.X} - a.X)), dy_(std::abs(std::int64_t{b.Y} - a.Y)),
        sx_(a.X < b.X ? 1 : -1), sy_(a.Y < b.Y ? 1 : -1), xMajor_(dx_ >= dy_) {}

  // Zero when both ends coincide; X and Y must not be asked for then, as MinorSteps would divide
  // by zero.
  std::int64_t Count() const { return std::max(dx_, dy_); }
  std::int64_t X(std::int64_t i) const { return ax_ + sx_ * (xMajor_ ? i : MinorSteps(i)); }
  std::int64_t Y(std::int64_t i) const { return ay_ + sy_ * (xMajor_ ? MinorSteps(i) : i); }

  // The pixels [first, last) whose x lies in [x0, x1) and y in [y0, y1).
  std::pair<std::int64_t, std::int64_t> Inside(std::int64_t x0, std::int64_t x1, std::int64_t y0,
                                               std::int64_t y1) const {
    const auto [fx, lx] = Along(true, x0, x1);
    const auto [fy, ly] = Along(false, y0, y1);
    // The result can have first >= last, which means that no pixel lies inside.
    return {std::max(fx, fy), std::min(lx, ly)};
  }
  // The pixels [first, last) whose coordinate on the axis (x or y) lies in [lo, hi).
  std::pair<std::int64_t, std::int64_t> Along(bool xAxis, std::int64_t lo, std::int64_t hi) const {
    const std::int64_t start = xAxis ? ax_ : ay_, sign = xAxis ? sx_ : sy_;
    // Steps taken along the axis, s(i), never decrease; the pixel is inside for s(i) in [sLo, sHi].
    const std::int64_t sLo = sign > 0 ? lo - start : start - hi + 1, sHi = sign > 0 ? hi - 1 - start : start - lo;
    const bool major = xAxis == xMajor_;
    const auto steps = [&](std::int64_t i) { return major ? i : MinorSteps(i); };
    const auto firstAbove = [&](std::int64_t value) {  // the first i in [0, Count()] with steps(i) > value
      // The binary search relies on steps() never decreasing. It ends at Count() when no step
      // exceeds the value.
      std::int64_t low = 0, high = Count();
      while (low < high) {
        const std::int64_t mid = low + (high - low) / 2;
        if (steps(mid) > value) high = mid; else low = mid + 1;
      }
      return low;
    };
    if (sHi < sLo) return {0, 0};
    // The first index that reaches sLo up to the first beyond sHi. From (0, 0) to (8, 3) the y
    // steps are 0, 0, 1, 1, 2, ..., so y in [1, 2) gives {2, 4}.
    return {firstAbove(sLo - 1), firstAbove(sHi)};
  }

private:
  std::int64_t MinorSteps(std::int64_t i) const {
    const std::int64_t major = std::max(dx_, dy_), minor = std::min(dx_, dy_);
    // i * minor / major rounded to the nearest integer, halves up. The product can pass 64 bits
    // for very long lines, hence __int128.
    return static_cast<std::int64_t>((static_cast<__int128>(2 * minor) * i + major) / (2 * major));
  }

  std::int64_t ax_, ay_, dx_, dy_, sx_, sy_;
  bool xMajor_;
};

// Sets pixels[i] to `ink` where coverage[i] >= 128 (its top bit), leaving the others. Text leaves most of its cell
// blank, so eight coverage bytes are tested at once and blank ones skipped together.
void InkCovered(const std::uint8_t* coverage, std::span<std::uint32_t> pixels, std::uint32_t ink) {
  // `coverage` needs a byte for each pixel; with no pixels it is not read and may be null. Byte
  // order does not matter, because the test asks only whether any of the eight top bits is set.
  constexpr std::uint64_t kTopBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= pixels.size(); i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, coverage + i, sizeof eight);
    if ((eight & kTopBits) == 0) continue;
    for (std::size_t k = i; k < i + 8; ++k)
      if (coverage[k] >= 128) pixels[k] = ink;
  }
  // The last pixels, fewer than eight, are tested singly so that nothing is read past the end.
  for (; i < pixels.size(); ++i)
    if (coverage[i] >= 128) pixels[i] = ink;
}

} // namespace

TDeviceContext::TDeviceContext(std::shared_ptr<TSurface> surface, TPoint origin, TRegion visible)
    : TDeviceContext(std::move(surface), origin, std::move(visible), false) {}

TDeviceContext::TDeviceContext(std::shared_ptr<TSurface> surface, TPoint origin, TRegion visible, bool memory)
    : surface_(std::move(surface)), origin_(origin), visible_(std::move(visible)), memory_(memory) {
  // Checked first, because working out the clip already reads the surface's size.
  if (!surface_) throw EInvalidArgument("A device context needs a surface");
  // Kept equal to surface_, so that a saved state knows which bitmap was selected.
  state_.bitmap = surface_;
  UpdateEffectiveClip();
}

std::unique_ptr<TDeviceContext> TDeviceContext::CreateCompatible() {
  // A one-pixel monochrome surface stands in until the caller selects a bitmap.
  auto mono = std::make_shared<TSurface>(1, 1, true);
  return std::unique_ptr<TDeviceContext>(new TDeviceContext(mono, {}, TRegion(TRect{0, 0, 1, 1}), true));
}

// --- tools and state -----------------------------------------------------------------------------------------------

LogPen TDeviceContext::SelectObject(const LogPen& pen) { return std::exchange(state_.pen, pen); }
LogBrush TDeviceContext::SelectObject(const LogBrush& brush) { return std::exchange(state_.brush, brush); }
LogFont TDeviceContext::SelectObject(const LogFont& font) { return std::exchange(state_.font, font); }

std::shared_ptr<TSurface> TDeviceContext::SelectObject(std::shared_ptr<TSurface> bitmap) {
  // Other contexts draw on the surface they were made for, through a visible region that a new
  // bitmap would not fit.
  if (!memory_) throw EInvalidOperation("Only a memory device context can select a bitmap");
  if (!bitmap) throw EInvalidArgument("No bitmap to select");
  std::shared_ptr<TSurface> previous = std::exchange(surface_, std::move(bitmap));
  state_.bitmap = surface_;
  // The clip was set for the old bitmap, so it goes, and the whole new bitmap becomes visible.
  state_.clip.reset();
  visible_ = TRegion(TRect{0, 0, surface_->Width(), surface_->Height()});
  // Marks clips saved before this change as out of date, so that RestoreDC will not reuse them.
  ++visibleStamp_;
  UpdateEffectiveClip();
  return previous;
}

int TDeviceContext::SaveDC() {
  // The worked-out clip is saved with the stamp and surface size it was made for, so RestoreDC can
  // tell whether it still holds.
  saved_.push_back({state_, effectiveClip_, visibleStamp_, clipSurfaceSize_});
  return static_cast<int>(saved_.size());
}

bool TDeviceContext::RestoreDC(int level) {
  const int depth = static_cast<int>(saved_.size());
  // A positive level counts from 1 at the oldest save, a negative one back from the newest: with
  // three saved, 1 is index 0 and -1 is index 2. Level 0 and levels out of range change nothing.
  const int index = level < 0 ? depth + level : level - 1;
  if (level == 0 || index < 0 || index >= depth) return false;
  // Moved out before the resize, which destroys this entry and those saved after it.
  SavedState saved = std::move(saved_[static_cast<std::size_t>(index)]);
  saved_.resize(static_cast<std::size_t>(index));
  state_ = std::move(saved.state);
  // Another bitmap may have been selected since the save. Going back to the old one also resets
  // the visible region and stamps the change, so the clip is rebuilt below.
  if (memory_ && state_.bitmap != surface_) {
    surface_ = state_.bitmap;
    visible_ = TRegion(TRect{0, 0, surface_->Width(), surface_->Height()});
    ++visibleStamp_;
  }
  // Same visible region and same surface size: the saved clip is still right and need not be
  // combined again.
  if (saved.visibleStamp == visibleStamp_ && saved.surfaceSize == SurfaceSize()) {
    effectiveClip_ = std::move(saved.effectiveClip);
    clipSurfaceSize_ = saved.surfaceSize;
  } else {
    UpdateEffectiveClip();
  }
  return true;
}

TColor TDeviceContext::SetTextColor(TColor color) { return std::exchange(state_.textColor, color); }
TColor TDeviceContext::SetBkColor(TColor color) { return std::exchange(state_.bkColor, color); }
int TDeviceContext::SetBkMode(int mode) { return std::exchange(state_.bkMode, mode); }
int TDeviceContext::SetROP2(int mode) { return std::exchange(state_.rop2, mode); }
unsigned TDeviceContext::SetTextAlign(unsigned align) { return std::exchange(state_.textAlign, align); }

TPoint TDeviceContext::SetWindowOrgEx(int x, int y) { return std::exchange(state_.windowOrg, TPoint{x, y}); }
TPoint TDeviceContext::OffsetWindowOrgEx(int dx, int dy) {
  // AddClamped stops at the limits of int, where a plain sum would overflow.
  return SetWindowOrgEx(AddClamped(state_.windowOrg.X, dx), AddClamped(state_.windowOrg.Y, dy));
}
TPoint TDeviceContext::SetViewportOrgEx(int x, int y) { return std::exchange(state_.viewportOrg, TPoint{x, y}); }
TPoint TDeviceContext::OffsetViewportOrgEx(int dx, int dy) {
  return SetViewportOrgEx(AddClamped(state_.viewportOrg.X, dx), AddClamped(state_.viewportOrg.Y, dy));
}
TPoint TDeviceContext::SetBrushOrgEx(int x, int y) { return std::exchange(state_.brushOrg, TPoint{x, y}); }

// Only shifts, without scaling: with window origin 4 and viewport origin 100, x = 10 becomes 106.
// The sum is made in 64 bits and clamped, so extreme coordinates do not wrap round.
TPoint TDeviceContext::LPtoDP(TPoint p) const {
  return {ClampToInt(std::int64_t{p.X} - state_.windowOrg.X + state_.viewportOrg.X),
          ClampToInt(std::int64_t{p.Y} - state_.windowOrg.Y + state_.viewportOrg.Y)};
}
TPoint TDeviceContext::DPtoLP(TPoint p) const {
  return {ClampToInt(std::int64_t{p.X} + state_.windowOrg.X - state_.viewportOrg.X),
          ClampToInt(std::int64_t{p.Y} + state_.windowOrg.Y - state_.viewportOrg.Y)};
}
TRect TDeviceContext::LPtoDP(const TRect& r) const {
  const TPoint a = LPtoDP(TPoint{r.Left, r.Top}), b = LPtoDP(TPoint{r.Right, r.Bottom});
  return {a.X, a.Y, b.X, b.Y};
}

// --- clipping ------------------------------------------------------------------------------------------------------

void TDeviceContext::UpdateEffectiveClip() {
  clipSurfaceSize_ = SurfaceSize();
  // The surface in device coordinates: with origin (20, 10), 100 x 50 pixels cover x from -20 to
  // 80 and y from -10 to 40. Pixels are later addressed without another bounds check, so this
  // intersection is what keeps them inside.
  const TRegion bounds(TRect{-origin_.X, -origin_.Y, surface_->Width() - origin_.X, surface_->Height() - origin_.Y});
  effectiveClip_ = TRegion::Combine(visible_, bounds, RegionOp::And);
  if (state_.clip) effectiveClip_ = TRegion::Combine(effectiveClip_, *state_.clip, RegionOp::And);
}

RegionKind TDeviceContext::SetClip(std::optional<TRegion> clip) {
  state_.clip = std::move(clip);
  UpdateEffectiveClip();
  // Describes what is left to draw on, not the region passed in.
  return effectiveClip_.Kind();
}

// Takes the region as device coordinates, unlike the rectangle calls below, which convert theirs.
// Null removes the clip.
RegionKind TDeviceContext::SelectClipRgn(const TRegion* region) {
  return SetClip(region ? std::optional<TRegion>(*region) : std::nullopt);
}

RegionKind TDeviceContext::ExtSelectClipRgn(const TRegion* region, RegionOp op) {
  if (op == RegionOp::Copy) return SelectClipRgn(region);
  // Only Copy gives null a meaning; any other operation needs an operand and leaves the clip as it
  // was.
  if (region == nullptr) return RegionKind::Error;
  // Without a clip region the visible region takes its place as the left operand.
  const TRegion current = state_.clip ? *state_.clip : visible_;
  // An operation that may widen the clip has to start again from the visible region, as the
  // effective clip has lost what was cut away. The same goes for a surface whose size has changed.
  if (op != RegionOp::And || clipSurfaceSize_ != SurfaceSize()) return SetClip(TRegion::Combine(current, *region, op));
  // The effective clip is the visible region, the surface and the clip region intersected: narrowing the clip
  // region (or the visible region, when there is none) by `region` narrows it by the same.
  state_.clip = TRegion::Combine(current, *region, op);
  effectiveClip_ = TRegion::Combine(effectiveClip_, *region, op);
  return effectiveClip_.Kind();
}

RegionKind TDeviceContext::IntersectClipRect(int left, int top, int right, int bottom) {
  const TRegion r(LPtoDP(TRect{left, top, right, bottom}));
  return ExtSelectClipRgn(&r, RegionOp::And);
}

RegionKind TDeviceContext::ExcludeClipRect(int left, int top, int right, int bottom) {
  const TRegion r(LPtoDP(TRect{left, top, right, bottom}));
  return ExtSelectClipRgn(&r, RegionOp::Diff);
}

RegionKind TDeviceContext::OffsetClipRgn(int dx, int dy) {
  // The offset needs no conversion, since logical and device units have the same size. Moving can
  // uncover area again, so the clip is rebuilt; without a clip region nothing moves.
  if (state_.clip) {
    TRegion moved = *state_.clip;
    moved.Offset(dx, dy);
    return SetClip(std::move(moved));
  }
  return effectiveClip_.Kind();
}

RegionKind TDeviceContext::GetClipBox(TRect& box) const {
  const TRect d = effectiveClip_.BoundingBox();
  // Callers work in logical coordinates, so the device box is converted back.
  const TPoint a = DPtoLP(TPoint{d.Left, d.Top}), b = DPtoLP(TPoint{d.Right, d.Bottom});
  box = {a.X, a.Y, b.X, b.Y};
  return effectiveClip_.Kind();
}

bool TDeviceContext::RectVisible(const TRect& r) const { return effectiveClip_.IntersectsRect(LPtoDP(r)); }

bool TDeviceContext::PtVisible(int x, int y) const {
  const TPoint d = LPtoDP(TPoint{x, y});
  return effectiveClip_.Contains(d.X, d.Y);
}

// --- pixels --------------------------------------------------------------------------------------------------------

std::uint32_t TDeviceContext::ToPixel(TColor color) const {
  // The mask also cuts the sentinels down to colours: clNone, 0x1FFFFFFF, becomes white and
  // clDefault black.
  const std::uint32_t pixel = ColorToPixel(ColorToRGB(color) & 0xFFFFFF);
  return surface_->Monochrome() ? MonoPixel(pixel) : pixel;
}

// Calls paint(x, y, old) with device coordinates and the present pixel for the part of the
// rectangle inside the clip, and stores what it returns.
template <typename F>
void TDeviceContext::PaintRect(const TRect& deviceRect, F&& paint) {
  TSurface& s = *surface_;
  for (const TRect& c : effectiveClip_.Rects()) {
    const TRect r = IntersectRect(c, deviceRect);
    for (int y = r.Top; y < r.Bottom; ++y)
      for (int x = r.Left; x < r.Right; ++x) {
        const int sx = x + origin_.X, sy = y + origin_.Y;
        std::uint32_t pixel = paint(x, y, s.Pixel(sx, sy));
        s.SetPixel(sx, sy, s.Monochrome() ? MonoPixel(pixel) : pixel);
      }
  }
}

// Like PaintRect, but hands out a whole clipped row as a writable span together with its y and
// first x, which saves a call per pixel when a row can be filled at once.
template <typename F>
void TDeviceContext::PaintRows(const TRect& deviceRect, F&& paintRow) {
  TSurface& s = *surface_;
  const std::span<std::uint32_t> pixels = s.Pixels();
  const auto width = static_cast<std::size_t>(s.Width());
  for (const TRect& c : effectiveClip_.Rects()) {
    const TRect r = IntersectRect(c, deviceRect);
    // An empty intersection must stop here: a negative width would turn into a huge unsigned
    // count.
    if (r.Left >= r.Right) continue;
    const auto left = static_cast<std::size_t>(r.Left + origin_.X);
    const auto count = static_cast<std::size_t>(r.Right - r.Left);
    for (int y = r.Top; y < r.Bottom; ++y) {
      const auto row = static_cast<std::size_t>(y + origin_.Y);
      const std::span<std::uint32_t> run = pixels.subspan(row * width + left, count);
      paintRow(y, r.Left, run);
      // Done after the callback, which can thus write ordinary pixels on either kind of surface.
      if (s.Monochrome()) std::transform(run.begin(), run.end(), run.begin(), MonoPixel);
    }
  }
}

std::uint32_t TDeviceContext::BrushPixel(const LogBrush& brush, int x, int y) const {
  if (brush.Style == BS_PATTERN && brush.Pattern && brush.Pattern->Width() > 0 && brush.Pattern->Height() > 0) {
    const TSurface& p = *brush.Pattern;
    // The pattern repeats in both directions from the brush origin: with origin 2 and width 8, x =
    // 0 reads column 6.
    const std::uint32_t pixel = p.Pixel(PositiveMod(std::int64_t{x} - state_.brushOrg.X, p.Width()),
                                        PositiveMod(std::int64_t{y} - state_.brushOrg.Y, p.Height()));
    // A monochrome pattern carries no colours of its own: black takes the text colour, anything
    // else the background colour.
    if (p.Monochrome()) return ToPixel((pixel & 0xFFFFFF) == 0 ? state_.textColor : state_.bkColor);
    return pixel | 0xFF000000u;
  }
  // Reached by a pattern brush without a usable bitmap too. BS_NULL is not treated here, so
  // callers test for it first.
  return ToPixel(brush.Color);
}

void TDeviceContext::PaintRectWithBrush(const TRect& deviceRect, const LogBrush& brush) {
  if (brush.Style == BS_NULL) return;
  if (brush.Style == BS_PATTERN && brush.Pattern && brush.Pattern->Width() > 0 && brush.Pattern->Height() > 0) {
    PaintRect(deviceRect, [&](int x, int y, std::uint32_t) { return BrushPixel(brush, x, y); });
    return;
  }
  // Any other brush is one colour: its pixel is worked out once and each clipped row filled as a run.
  const std::uint32_t pixel = ToPixel(brush.Color);
  PaintRows(deviceRect, [pixel](int, int, std::span<std::uint32_t> run) { std::fill(run.begin(), run.end(), pixel); });
}

void TDeviceContext::PenPixel(int x, int y, std::uint32_t pixel) {
  // Needed for each pixel, because DrawLine narrows a line only to the clip's bounding box and the
  // region may have gaps inside it.
  if (!effectiveClip_.Contains(x, y)) return;
  TSurface& s = *surface_;
  const int sx = x + origin_.X, sy = y + origin_.Y;
  const std::uint32_t out = Rop2(state_.rop2, pixel, s.Pixel(sx, sy));
  s.SetPixel(sx, sy, s.Monochrome() ? MonoPixel(out) : out);
}

TColor TDeviceContext::SetPixel(int x, int y, TColor color) {
  const TPoint d = LPtoDP(TPoint{x, y});
  const std::uint32_t pixel = ToPixel(color);
  PaintRect(Bounds(d.X, d.Y, 1, 1), [pixel](int, int, std::uint32_t) { return pixel; });
  // The colour as the surface can hold it, returned even when clipping kept the pixel from being
  // written.
  return PixelToColor(pixel);
}

TColor TDeviceContext::GetPixel(int x, int y) const {
  const TPoint d = LPtoDP(TPoint{x, y});
  // Outside the clip there may be no surface pixel to read, so this test guards the access below.
  if (!effectiveClip_.Contains(d.X, d.Y)) return CLR_INVALID;
  return PixelToColor(surface_->Pixel(d.X + origin_.X, d.Y + origin_.Y));
}

// --- fills ---------------------------------------------------------------------------------------------------------

void TDeviceContext::FillRect(const TRect& r, const LogBrush& brush) { PaintRectWithBrush(LPtoDP(r), brush); }

void TDeviceContext::FrameRect(const TRect& r, const LogBrush& brush) {
  if (r.IsEmpty()) return;
  const TRect d = LPtoDP(r);
  // The top and bottom rows take the full width and the sides only the rows between, so corners
  // are painted once. The size tests keep a frame one pixel high or wide from painting its only
  // row or column twice.
  const int top = AddClamped(d.Top, 1), bottom = AddClamped(d.Bottom, -1);
  PaintRectWithBrush({d.Left, d.Top, d.Right, top}, brush);
  if (d.Height() > 1) PaintRectWithBrush({d.Left, bottom, d.Right, d.Bottom}, brush);
  PaintRectWithBrush({d.Left, top, AddClamped(d.Left, 1), bottom}, brush);
  if (d.Width() > 1) PaintRectWithBrush({AddClamped(d.Right, -1), top, d.Right, bottom}, brush);
}

void TDeviceContext::InvertRect(const TRect& r) {
  PaintRect(LPtoDP(r), [](int, int, std::uint32_t d) { return ~d | 0xFF000000u; });
}

void TDeviceContext::DrawFocusRect(const TRect& r) {
  if (r.IsEmpty()) return;
  const TRect d = LPtoDP(r);
  auto dotted = [](int x, int y, std::uint32_t dst) {
    // Inverts the pixels whose x + y is even, so drawing the same rectangle again removes it.
    // Testing for 0 also works for negative sums, whose odd remainder is -1.
    return (std::int64_t{x} + y) % 2 == 0 ? (~dst | 0xFF000000u) : dst;
  };
  // The four strips must not overlap: a pixel inverted twice would vanish from the outline.
  const int top = AddClamped(d.Top, 1), bottom = AddClamped(d.Bottom, -1);
  PaintRect({d.Left, d.Top, d.Right, top}, dotted);
  if (d.Height() > 1) PaintRect({d.Left, bottom, d.Right, d.Bottom}, dotted);
  PaintRect({d.Left, top, AddClamped(d.Left, 1), bottom}, dotted);
  if (d.Width() > 1) PaintRect({AddClamped(d.Right, -1), top, d.Right, bottom}, dotted);
}

// --- lines and shapes ----------------------------------------------------------------------------------------------

TPoint TDeviceContext::MoveToEx(int x, int y) {
  // A new start point begins the dash pattern afresh, while LineTo carries on from where the last
  // line stopped.
  styleStep_ = 0;
  return std::exchange(state_.currentPos, TPoint{x, y});
}

void TDeviceContext::PaintWithPen(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom,
                                  std::uint32_t pixel) {
  // Edges beyond int lie outside any clip, so clamping them loses no visible pixel.
  const TRect r{ClampToInt(left), ClampToInt(top), ClampToInt(right), ClampToInt(bottom)};
  const int mode = state_.rop2;
  PaintRect(r, [mode, pixel](int, int, std::uint32_t d) { return Rop2(mode, pixel, d); });
}

void TDeviceContext::DrawLine(TPoint from, TPoint to) {
  if (state_.pen.Style == PS_NULL) return;
  const LineWalk line(LPtoDP(from), LPtoDP(to));
  const std::int64_t count = line.Count();
  const std::int64_t firstStep = styleStep_;
  // The pattern advances by the full length, visible or not, so it has to happen before the early
  // return; otherwise the dashes of a joined line would depend on clipping. A line of 30 from step
  // 0 leaves step 6.
  styleStep_ = (styleStep_ + count % kDashCycle) % kDashCycle;
  const TRect box = effectiveClip_.BoundingBox();
  // The count test also protects the code below, which asks for pixel count - 1 and divides by the
  // length.
  if (count == 0 || box.IsEmpty()) return;
  const std::int64_t width = std::max(1, state_.pen.Width);
  const std::uint32_t penPixel = ToPixel(state_.pen.Color);
  if (width == 1) {
    const std::uint32_t gapPixel = ToPixel(state_.bkColor);
    // Only pixels within the clip's box are walked, so a very long line costs no more than its
    // visible part. `i` still counts from the true start, which keeps the dashes in place.
    const auto [first, last] = line.Inside(box.Left, box.Right, box.Top, box.Bottom);
    for (std::int64_t i = first; i < last; ++i) {
      const bool on = DashOn(state_.pen.Style, firstStep + i);
      // Gaps are filled with the background colour in OPAQUE mode and left alone otherwise. Only
      // one-pixel pens come here; wider ones are drawn unbroken.
      if (on || state_.bkMode == OPAQUE)
        PenPixel(static_cast<int>(line.X(i)), static_cast<int>(line.Y(i)), on ? penPixel : gapPixel);
    }
    return;
  }
  // A wide pen puts a width x width square on each pixel of the line; their union is drawn as one shape, row by
  // row: the squares that meet a row belong to a run of consecutive pixels, whose x coordinates are monotonic, so
  // the row's part of the shape is one span.
  const std::int64_t lo = -(width - 1) / 2;
  // Rows reached by the squares at the two ends, cut to the clip box. The last pixel is count - 1,
  // as the end point is left out.
  const std::int64_t y0 = std::max<std::int64_t>(box.Top, std::min(line.Y(0), line.Y(count - 1)) + lo);
  const std::int64_t y1 = std::min<std::int64_t>(box.Bottom, std::max(line.Y(0), line.Y(count - 1)) + lo + width);
  for (std::int64_t row = y0; row < y1; ++row) {
    // A square at y covers y + lo up to y + lo + width - 1. For width 3, lo is -1, so row 10 is
    // met by the squares at y = 9, 10 and 11, the range [9, 12).
    const auto [first, last] = line.Along(false, row - lo - width + 1, row - lo + 1);
    if (first >= last) continue;
    // The line may run to the left, so either end of the run can hold the smaller x.
    const std::int64_t xa = line.X(first), xb = line.X(last - 1);
    const std::int64_t left = std::max<std::int64_t>(box.Left, std::min(xa, xb) + lo);
    const std::int64_t right = std::min<std::int64_t>(box.Right, std::max(xa, xb) + lo + width);
    // One span per row applies the raster mode once to each pixel; drawing the overlapping squares
    // one by one would combine the pen repeatedly.
    if (left < right) PaintWithPen(left, row, right, row + 1, penPixel);
  }
}

void TDeviceContext::LineTo(int x, int y) {
  DrawLine(state_.currentPos, TPoint{x, y});
  // The end point was not drawn, so a following line starts on it without painting a pixel twice.
  state_.currentPos = {x, y};
}

void TDeviceContext::Polyline(std::span<const TPoint> points) {
  // The dashes run on through the corners of one polyline but start anew for the next. The current
  // position is neither used nor moved.
  styleStep_ = 0;
  for (std::size_t i = 1; i < points.size(); ++i) DrawLine(points[i - 1], points[i]);
}

void TDeviceContext::PolyPolyline(std::span<const TPoint> points, std::span<const int> counts) {
  std::size_t start = 0;
  for (int count : counts) {
    // A negative count, or one reaching past the points, ends the drawing; the lines before it
    // stay.
    if (count < 0 || start + static_cast<std::size_t>(count) > points.size()) return;
    Polyline(points.subspan(start, static_cast<std::size_t>(count)));
    start += static_cast<std::size_t>(count);
  }
}

void TDeviceContext::Polygon(std::span<const TPoint> points) {
  if (points.size() < 2) return;
  std::vector<TPoint> d;
  for (const TPoint& p : points) d.push_back(LPtoDP(p));
  const TRect box = effectiveClip_.BoundingBox();
  if (state_.brush.Style != BS_NULL && !box.IsEmpty()) {
    int top = d[0].Y, bottom = d[0].Y;
    for (const TPoint& p : d) { top = std::min(top, p.Y); bottom = std::max(bottom, p.Y); }
    // Only the rows and columns of the clip box are scanned.
    const auto column = [&box](double x) {
      // Pixel centres lie on integers, so a span from 2.3 to 5.0 takes columns 3 and 4. Clamping
      // comes before the cast, since a double outside the range of int must not be converted.
      return static_cast<int>(std::ceil(std::clamp(x, box.Left - 1.0, box.Right + 1.0)));
    };
    for (int y = std::max(top, box.Top); y < std::min(bottom, box.Bottom); ++y) {
      const double yc = y;  // integer coordinates are pixel centres
      std::vector<std::pair<double, int>> crossings;  // x and winding direction
      for (std::size_t i = 0; i < d.size(); ++i) {
        const TPoint p = d[i], q = d[(i + 1) % d.size()];
        // An edge counts when exactly one end is at or above the row. A corner shared by two edges
        // is thus not counted twice on the way through, and level edges drop out, which also rules
        // out a division by zero below.
        if ((p.Y <= yc) == (q.Y <= yc)) continue;
        // The x where the edge meets the row, with +1 for an edge going down and -1 for one going
        // up.
        crossings.emplace_back(p.X + (yc - p.Y) * (static_cast<double>(q.X) - p.X) / (static_cast<double>(q.Y) - p.Y), q.Y > p.Y ? 1 : -1);
      }
      std::sort(crossings.begin(), crossings.end());
      int winding = 0;
      for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].second;
        // WINDING fills where the directions do not cancel out; the other mode fills every second
        // gap between crossings, beginning with the first.
        const bool inside = state_.polyFillMode == WINDING ? winding != 0 : i % 2 == 0;
        if (!inside) continue;
        PaintRectWithBrush({column(crossings[i].first), y, column(crossings[i + 1].first), y + 1}, state_.brush);
      }
    }
  }
  styleStep_ = 0;
  // The outline follows the fill and so lies on top, and the modulo closes it from the last point
  // to the first. The logical points are passed because DrawLine converts them itself.
  for (std::size_t i = 0; i < points.size(); ++i) DrawLine(points[i], points[(i + 1) % points.size()]);
}

void TDeviceContext::Rectangle(int left, int top, int right, int bottom) {
  TRect r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (state_.pen.Style == PS_NULL) {
    // Without a pen the right and bottom edges lose one more pixel.
    FillRect({r.Left, r.Top, AddClamped(r.Right, -1), AddClamped(r.Bottom, -1)}, state_.brush);
    return;
  }
  const int width = std::max(1, state_.pen.Width);
  // The fill stays inside the frame, so that a raster mode combines the pen with what was there
  // before and not with the brush.
  FillRect(InflateRect(r, -width, -width), state_.brush);
  // The frame: the pixels within `width` of an edge, as four bands that do not overlap.
  const std::uint32_t pixel = ToPixel(state_.pen.Color);
  const TRect d = LPtoDP(r);
  // The limits keep the bands apart when the rectangle is thinner than two pen widths. For height
  // 3 and width 2 from row 0, both inner edges are 2: the top band takes rows 0 and 1, the bottom
  // band row 2, and the sides are empty.
  const std::int64_t innerTop = std::min<std::int64_t>(std::int64_t{d.Top} + width, d.Bottom);
  const std::int64_t innerBottom = std::max<std::int64_t>(std::int64_t{d.Bottom} - width, innerTop);
  const std::int64_t innerLeft = std::min<std::int64_t>(std::int64_t{d.Left} + width, d.Right);
  const std::int64_t innerRight = std::max<std::int64_t>(std::int64_t{d.Right} - width, innerLeft);
  PaintWithPen(d.Left, d.Top, d.Right, innerTop, pixel);
  PaintWithPen(d.Left, innerBottom, d.Right, d.Bottom, pixel);
  PaintWithPen(d.Left, innerTop, innerLeft, innerBottom, pixel);
  PaintWithPen(innerRight, innerTop, d.Right, innerBottom, pixel);
}

// --- raster operations ---------------------------------------------------------------------------------------------

bool TDeviceContext::PatBlt(int x, int y, int width, int height, std::uint32_t rop) {
  // There is no source here, so an operation that depends on one is refused and nothing is drawn.
  if (RopUsesSource(rop)) return false;
  const unsigned code = (rop >> 16) & 0xFF;
  const LogBrush& brush = state_.brush;
  PaintRect(LPtoDP(Normalized(x, y, width, height)), [&](int px, int py, std::uint32_t d) {
    // A null brush counts as a black pattern; the operation itself is still carried out.
    const std::uint32_t p = brush.Style == BS_NULL ? 0xFF000000u : BrushPixel(brush, px, py);
    return Rop3(code, p, 0, d);
  });
  return true;
}

bool TDeviceContext::BitBlt(int x, int y, int width, int height, const TDeviceContext* source, int sx, int sy,
                            std::uint32_t rop) {
  // With equal sizes the scaling in Blit maps each pixel to itself: (2k + 1) * w / (2w) is k.
  return StretchBlt(x, y, width, height, source, sx, sy, width, height, rop);
}

bool TDeviceContext::StretchBlt(int x, int y, int width, int height, const TDeviceContext* source, int sx, int sy,
                                int sw, int sh, std::uint32_t rop) {
  // Tested first, so that a source may be null and sizes negative when the operation does not read
  // one.
  if (!RopUsesSource(rop)) return PatBlt(x, y, width, height, rop);
  if (source == nullptr || width <= 0 || height <= 0 || sw <= 0 || sh <= 0) return false;
  return Blit(LPtoDP(Bounds(x, y, width, height)), source, sx, sy, sw, sh, rop);
}

bool TDeviceContext::Blit(const TRect& dest, const TDeviceContext* source, int sx, int sy, int sw, int sh,
                          std::uint32_t rop) {
  // Reading and writing one surface: read from a snapshot so the copy sees the pixels as they were.
  std::shared_ptr<const TSurface> from = source->surface_;
  if (from == surface_) from = std::make_shared<TSurface>(*surface_);
  // The source position goes through the source's own origins, not those of this context.
  const TPoint sOrigin = source->LPtoDP(TPoint{sx, sy});
  const bool fromMono = from->Monochrome(), toMono = surface_->Monochrome();
  // Worked out as the source surface stores it, so that it can be compared with pixels read from
  // there.
  const std::uint32_t sourceBk = source->ToPixel(source->state_.bkColor) & 0xFFFFFFu;
  const std::uint32_t fg = ToPixel(state_.textColor), bg = ToPixel(state_.bkColor);
  const unsigned code = (rop >> 16) & 0xFF;
  const LogBrush& brush = state_.brush;
  const std::int64_t w = dest.Width(), h = dest.Height();
  if (w <= 0 || h <= 0) return true;
  TSurface& to = *surface_;
  for (const TRect& c : effectiveClip_.Rects()) {
    const TRect r = IntersectRect(c, dest);
    for (int y = r.Top; y < r.Bottom; ++y) {
      // Takes the source row under the centre of the destination row. Two rows stretched to four
      // are read as 0, 0, 1, 1; four shrunk to two as 1, 3. The wide type keeps the product from
      // overflowing.
      const auto j = static_cast<std::int64_t>((2 * (__int128{y} - dest.Top) + 1) * sh / (2 * h));
      const std::int64_t srcY = sOrigin.Y + j + source->origin_.Y;
      // Where the source has no pixel, the destination keeps its own.
      if (srcY < 0 || srcY >= from->Height()) continue;
      for (int x = r.Left; x < r.Right; ++x) {
        const auto i = static_cast<std::int64_t>((2 * (__int128{x} - dest.Left) + 1) * sw / (2 * w));
        const std::int64_t srcX = sOrigin.X + i + source->origin_.X;
        if (srcX < 0 || srcX >= from->Width()) continue;
        std::uint32_t s = from->Pixel(static_cast<int>(srcX), static_cast<int>(srcY)) | 0xFF000000u;
        // From monochrome to colour, black becomes the text colour and the rest the background
        // colour. The other way, the source's background colour becomes white and everything else
        // black.
        if (fromMono && !toMono)
          s = (s & 0xFFFFFFu) == 0 ? fg : bg;
        else if (!fromMono && toMono)
          s = (s & 0xFFFFFFu) == sourceBk ? 0xFFFFFFFFu : 0xFF000000u;
        const std::uint32_t p = brush.Style == BS_NULL ? 0xFF000000u : BrushPixel(brush, x, y);
        const int tx = x + origin_.X, ty = y + origin_.Y;
        const std::uint32_t out = Rop3(code, p, s, to.Pixel(tx, ty));
        to.SetPixel(tx, ty, toMono ? MonoPixel(out) : out);
      }
    }
  }
  return true;
}

void TDeviceContext::AlphaDraw(int x, int y, const TSurface& image) {
  const TPoint d = LPtoDP(TPoint{x, y});
  PaintRect(Bounds(d.X, d.Y, image.Width(), image.Height()), [&](int px, int py, std::uint32_t dst) {
    // The clip box never reaches past the image's own bounds here, so the offset is a valid image
    // position.
    const std::uint32_t s = image.Pixel(px - d.X, py - d.Y);
    const std::uint32_t alpha = s >> 24;
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const std::uint32_t sc = (s >> shift) & 0xFF, dc = (dst >> shift) & 0xFF;
      // The image's colours must already be multiplied by their alpha: they are added as they are,
      // and only the destination is scaled, with rounding. Alpha 128, image 100 and destination
      // 200 give 100 + 100 = 200. The limit stops a too bright pixel from spilling into the next
      // channel.
      out |= std::min<std::uint32_t>(255, sc + (dc * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
  });
}

// --- text ----------------------------------------------------------------------------------------------------------

TTextMetric TDeviceContext::GetTextMetrics() const { return GetTextEngine().GetMetrics(state_.font); }

TSize TDeviceContext::GetTextExtentPoint32(std::string_view text) const {
  ITextEngine& engine = GetTextEngine();
  // The height is the font's and does not depend on the text.
  return {engine.TextWidth(state_.font, text), engine.GetMetrics(state_.font).tmHeight};
}

void TDeviceContext::TextOut(int x, int y, std::string_view text) { DrawTextLine(x, y, text, nullptr); }

void TDeviceContext::ExtTextOut(int x, int y, unsigned options, const TRect* rect, std::string_view text) {
  // The whole rectangle is filled before any text, so an empty string still clears it.
  if (rect != nullptr && (options & ETO_OPAQUE)) {
    const std::uint32_t bk = ToPixel(state_.bkColor);
    PaintRect(LPtoDP(*rect), [bk](int, int, std::uint32_t) { return bk; });
  }
  if (rect != nullptr && (options & ETO_CLIPPED)) {
    const TRect clip = LPtoDP(*rect);
    DrawTextLine(x, y, text, &clip);
  } else {
    DrawTextLine(x, y, text, nullptr);
  }
}

void TDeviceContext::DrawTextLine(int x, int y, std::string_view text, const TRect* clipDevice) {
  if (text.empty()) return;
  ITextEngine& engine = GetTextEngine();
  const TTextMetric tm = engine.GetMetrics(state_.font);
  // The cell's top-left corner in text space (u along the baseline, v downwards from the top of the glyphs). Only
  // centred and right-aligned text needs the width of the whole line.
  std::int64_t u0 = 0, v0 = 0;
  // TA_CENTER includes the bit of TA_RIGHT, so the masked value has to be compared as a whole;
  // testing the single bit would mix the two up.
  const unsigned horizontal = state_.textAlign & TA_CENTER;
  if (horizontal == TA_RIGHT) u0 = -std::int64_t{engine.TextWidth(state_.font, text)};
  if (horizontal == TA_CENTER) u0 = -std::int64_t{engine.TextWidth(state_.font, text)} / 2;
  // TA_BASELINE includes the bit of TA_BOTTOM and must be tested before it.
  if ((state_.textAlign & TA_BASELINE) == TA_BASELINE)
    v0 = -tm.tmAscent;
  else if (state_.textAlign & TA_BOTTOM)
    v0 = -tm.tmHeight;
  // The font's direction, taken to the nearest quarter turn.
  const int quarter = PositiveMod((std::int64_t{state_.font.Escapement} + 450) / 900, 4);
  const TPoint ref = LPtoDP(TPoint{x, y});
  // Text space [u0, u1) x [v0, v1) turned about the reference point (a pixel corner) into device space, and back.
  struct Box {
    std::int64_t x0, y0, x1, y1;
  };
  const std::int64_t rx = ref.X, ry = ref.Y;
  // Turning reverses some axes, so edges are swapped to keep x0 <= x1 and y0 <= y1. In quarter 1
  // the text runs upwards: about (100, 100), a cell 30 long and 12 high becomes x 100 to 112 and y
  // 70 to 100.
  const auto toDevice = [&](const Box& t) -> Box {
    switch (quarter) {
      case 1: return {rx + t.y0, ry - t.x1, rx + t.y1, ry - t.x0};
      case 2: return {rx - t.x1, ry - t.y1, rx - t.x0, ry - t.y0};
      case 3: return {rx - t.y1, ry + t.x0, rx - t.y0, ry + t.x1};
      default: return {rx + t.x0, ry + t.y0, rx + t.x1, ry + t.y1};
    }
  };
  // The exact inverse of toDevice; a change to a case there needs the same change here.
  const auto toText = [&](const Box& d) -> Box {
    switch (quarter) {
      case 1: return {ry - d.y1, d.x0 - rx, ry - d.y0, d.x1 - rx};
      case 2: return {rx - d.x1, ry - d.y1, rx - d.x0, ry - d.y0};
      case 3: return {d.y0 - ry, rx - d.x1, d.y1 - ry, rx - d.x0};
      default: return {d.x0 - rx, d.y0 - ry, d.x1 - rx, d.y1 - ry};
    }
  };
  // Only the columns of the cell that fall inside the clip box are rendered.
  TRect limit = effectiveClip_.BoundingBox();
  if (clipDevice) limit = IntersectRect(limit, *clipDevice);
  if (limit.IsEmpty()) return;
  const Box visible = toText({limit.Left, limit.Top, limit.Right, limit.Bottom});
  // No row of the cell is visible, so rendering can be skipped.
  if (visible.y1 <= v0 || visible.y0 >= v0 + tm.tmHeight) return;
  // Visible columns counted from the start of the text, not from the reference point.
  const std::int64_t first = std::max<std::int64_t>(visible.x0 - u0, 0), last = visible.x1 - u0;
  if (last <= first || first > std::numeric_limits<int>::max()) return;
  // The visible length is one side of the box, which side depending on the turn, so the sum of
  // both does not cut it short. `kept` holds the mask while the painting below reads it.
  const std::shared_ptr<const TTextMask> kept = engine.Render(
      state_.font, text, static_cast<int>(first),
      ClampToInt(std::min<std::int64_t>(last - first, limit.Width() + limit.Height())));
  const TTextMask& mask = *kept;
  if (mask.Width == 0) return;
  // The mask need not begin where the text does; mask.Left is its offset along the line.
  const std::int64_t maskU = u0 + mask.Left;
  const Box cell = toDevice({maskU, v0, maskU + mask.Width, v0 + tm.tmHeight});
  const TRect area = IntersectRect(limit, TRect{ClampToInt(cell.x0), ClampToInt(cell.y0), ClampToInt(cell.x1),
                                                ClampToInt(cell.y1)});
  const std::uint32_t ink = ToPixel(state_.textColor), bk = ToPixel(state_.bkColor);
  const bool opaque = state_.bkMode == OPAQUE;
  if (quarter == 0) {
    // Upright text: a device row is a row of the mask. Each clipped row is painted as a run in three parts: the
    // columns before the mask's, those over the mask's row (read straight from it), and those after.
    PaintRows(area, [&](int py, int left, std::span<std::uint32_t> run) {
      const std::int64_t my = py - ry - v0;
      const auto count = static_cast<std::int64_t>(run.size());
      // A row outside the mask keeps both at `count`, so all of it counts as "before" and gets
      // only the background.
      std::int64_t begin = count, end = count;  // the columns of the run over the mask
      const std::uint8_t* row = nullptr;        // the mask's coverage under run[begin]
      if (my >= 0 && my < mask.Height) {
        const std::int64_t mx0 = left - rx - maskU;  // the mask column under run[0]
        // With the run starting 3 columns before a mask 5 wide, mx0 is -3; for 10 columns begin is
        // 3 and end is 8.
        begin = std::clamp<std::int64_t>(-mx0, 0, count);
        end = std::clamp<std::int64_t>(mask.Width - mx0, begin, count);
        // Stays null when nothing lies over the mask; `over` is then empty and neither branch
        // below reads it.
        if (begin < end) row = mask.Coverage.data() + static_cast<std::size_t>(my * mask.Width + mx0 + begin);
      }
      const auto before = run.first(static_cast<std::size_t>(begin));
      const auto over = run.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
      const auto after = run.subspan(static_cast<std::size_t>(end));
      if (opaque) {
        std::fill(before.begin(), before.end(), bk);
        // Coverage only decides between ink and background at the half-way mark; edges are not
        // blended.
        for (std::size_t i = 0; i < over.size(); ++i) over[i] = row[i] >= 128 ? ink : bk;
        std::fill(after.begin(), after.end(), bk);
      } else {
        InkCovered(row, over, ink);
      }
    });
    return;
  }
  PaintRect(area, [&](int px, int py, std::uint32_t dst) {
    // Back from the device pixel to the mask.
    const Box t = toText({px, py, std::int64_t{px} + 1, std::int64_t{py} + 1});
    // The pixel was turned as a 1 x 1 box, so the low corner of the result is its mask column and
    // row.
    const std::int64_t mx = t.x0 - maskU, my = t.y0 - v0;
    const bool inked = mx >= 0 && mx < mask.Width && my >= 0 && my < mask.Height &&
                       mask.At(static_cast<int>(mx), static_cast<int>(my)) >= 128;
    return inked ? ink : (opaque ? bk : dst);
  });
}

} // namespace qv
