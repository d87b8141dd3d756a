#include "platform/canvas/dc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

std::uint32_t Rop3(unsigned code, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 8; ++i)
    if ((code >> i) & 1u) r |= ((i & 4u) ? p : ~p) & ((i & 2u) ? s : ~s) & ((i & 1u) ? d : ~d);
  return (r & 0xFFFFFFu) | 0xFF000000u;
}

bool RopUsesSource(std::uint32_t rop) {
  const unsigned code = (rop >> 16) & 0xFF;
  return (((code >> 2) ^ code) & 0x33u) != 0;
}

std::uint32_t Rop2(int mode, std::uint32_t pen, std::uint32_t d) {
  const unsigned code = static_cast<unsigned>(std::clamp(mode, 1, 16) - 1);
  std::uint32_t r = 0;
  for (unsigned i = 0; i < 4; ++i)
    if ((code >> i) & 1u) r |= ((i & 2u) ? pen : ~pen) & ((i & 1u) ? d : ~d);
  return (r & 0xFFFFFFu) | 0xFF000000u;
}

// On/off run lengths of the styled cosmetic pens.
std::span<const int> DashPattern(int style) {
  static constexpr int kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6},
                       kDashDotDot[] = {9, 3, 3, 3, 3, 3}, kAlternate[] = {1, 1};
  switch (style) {
    case PS_DASH: return kDash;
    case PS_DOT: return kDot;
    case PS_DASHDOT: return kDashDot;
    case PS_DASHDOTDOT: return kDashDotDot;
    case PS_ALTERNATE: return kAlternate;
    default: return {};
  }
}

bool DashOn(int style, int step) {
  std::span<const int> runs = DashPattern(style);
  if (runs.empty()) return true;
  int period = 0;
  for (int r : runs) period += r;
  int pos = step % period;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (pos < runs[i]) return i % 2 == 0;
    pos -= runs[i];
  }
  return true;
}

int PositiveMod(int a, int m) { return ((a % m) + m) % m; }

TRect Normalized(int x, int y, int width, int height) {
  TRect r{x, y, x + width, y + height};
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  return r;
}

} // namespace

TDeviceContext::TDeviceContext(std::shared_ptr<TSurface> surface, TPoint origin, TRegion visible)
    : TDeviceContext(std::move(surface), origin, std::move(visible), false) {}

TDeviceContext::TDeviceContext(std::shared_ptr<TSurface> surface, TPoint origin, TRegion visible, bool memory)
    : surface_(std::move(surface)), origin_(origin), visible_(std::move(visible)), memory_(memory) {
  if (!surface_) throw EInvalidArgument("A device context needs a surface");
  state_.bitmap = surface_;
  UpdateEffectiveClip();
}

std::unique_ptr<TDeviceContext> TDeviceContext::CreateCompatible() {
  auto mono = std::make_shared<TSurface>(1, 1, true);
  return std::unique_ptr<TDeviceContext>(new TDeviceContext(mono, {}, TRegion(TRect{0, 0, 1, 1}), true));
}

// --- tools and state -----------------------------------------------------------------------------------------------

LogPen TDeviceContext::SelectObject(const LogPen& pen) { return std::exchange(state_.pen, pen); }
LogBrush TDeviceContext::SelectObject(const LogBrush& brush) { return std::exchange(state_.brush, brush); }
LogFont TDeviceContext::SelectObject(const LogFont& font) { return std::exchange(state_.font, font); }

std::shared_ptr<TSurface> TDeviceContext::SelectObject(std::shared_ptr<TSurface> bitmap) {
  if (!memory_) throw EInvalidOperation("Only a memory device context can select a bitmap");
  if (!bitmap) throw EInvalidArgument("No bitmap to select");
  std::shared_ptr<TSurface> previous = std::exchange(surface_, std::move(bitmap));
  state_.bitmap = surface_;
  state_.clip.reset();
  visible_ = TRegion(TRect{0, 0, surface_->Width(), surface_->Height()});
  UpdateEffectiveClip();
  return previous;
}

int TDeviceContext::SaveDC() {
  saved_.push_back(state_);
  return static_cast<int>(saved_.size());
}

bool TDeviceContext::RestoreDC(int level) {
  const int depth = static_cast<int>(saved_.size());
  const int index = level < 0 ? depth + level : level - 1;
  if (level == 0 || index < 0 || index >= depth) return false;
  state_ = saved_[static_cast<std::size_t>(index)];
  saved_.resize(static_cast<std::size_t>(index));
  if (memory_ && state_.bitmap != surface_) {
    surface_ = state_.bitmap;
    visible_ = TRegion(TRect{0, 0, surface_->Width(), surface_->Height()});
  }
  UpdateEffectiveClip();
  return true;
}

TColor TDeviceContext::SetTextColor(TColor color) { return std::exchange(state_.textColor, color); }
TColor TDeviceContext::SetBkColor(TColor color) { return std::exchange(state_.bkColor, color); }
int TDeviceContext::SetBkMode(int mode) { return std::exchange(state_.bkMode, mode); }
int TDeviceContext::SetROP2(int mode) { return std::exchange(state_.rop2, mode); }
unsigned TDeviceContext::SetTextAlign(unsigned align) { return std::exchange(state_.textAlign, align); }
int TDeviceContext::SetPolyFillMode(int mode) { return std::exchange(state_.polyFillMode, mode); }

TPoint TDeviceContext::SetWindowOrgEx(int x, int y) { return std::exchange(state_.windowOrg, TPoint{x, y}); }
TPoint TDeviceContext::OffsetWindowOrgEx(int dx, int dy) {
  return SetWindowOrgEx(state_.windowOrg.X + dx, state_.windowOrg.Y + dy);
}
TPoint TDeviceContext::SetViewportOrgEx(int x, int y) { return std::exchange(state_.viewportOrg, TPoint{x, y}); }
TPoint TDeviceContext::OffsetViewportOrgEx(int dx, int dy) {
  return SetViewportOrgEx(state_.viewportOrg.X + dx, state_.viewportOrg.Y + dy);
}
TPoint TDeviceContext::SetBrushOrgEx(int x, int y) { return std::exchange(state_.brushOrg, TPoint{x, y}); }

TPoint TDeviceContext::LPtoDP(TPoint p) const {
  return {p.X - state_.windowOrg.X + state_.viewportOrg.X, p.Y - state_.windowOrg.Y + state_.viewportOrg.Y};
}
TPoint TDeviceContext::DPtoLP(TPoint p) const {
  return {p.X + state_.windowOrg.X - state_.viewportOrg.X, p.Y + state_.windowOrg.Y - state_.viewportOrg.Y};
}
TRect TDeviceContext::LPtoDP(const TRect& r) const {
  const TPoint a = LPtoDP(TPoint{r.Left, r.Top});
  return {a.X, a.Y, a.X + r.Width(), a.Y + r.Height()};
}

// --- clipping ------------------------------------------------------------------------------------------------------

void TDeviceContext::UpdateEffectiveClip() {
  const TRegion bounds(TRect{-origin_.X, -origin_.Y, surface_->Width() - origin_.X, surface_->Height() - origin_.Y});
  effectiveClip_ = TRegion::Combine(visible_, bounds, RegionOp::And);
  if (state_.clip) effectiveClip_ = TRegion::Combine(effectiveClip_, *state_.clip, RegionOp::And);
}

RegionKind TDeviceContext::SetClip(std::optional<TRegion> clip) {
  state_.clip = std::move(clip);
  UpdateEffectiveClip();
  return effectiveClip_.Kind();
}

RegionKind TDeviceContext::SelectClipRgn(const TRegion* region) {
  return SetClip(region ? std::optional<TRegion>(*region) : std::nullopt);
}

RegionKind TDeviceContext::ExtSelectClipRgn(const TRegion* region, RegionOp op) {
  if (op == RegionOp::Copy) return SelectClipRgn(region);
  if (region == nullptr) return RegionKind::Error;
  const TRegion current = state_.clip ? *state_.clip : visible_;
  return SetClip(TRegion::Combine(current, *region, op));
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
  if (state_.clip) {
    TRegion moved = *state_.clip;
    moved.Offset(dx, dy);
    return SetClip(std::move(moved));
  }
  return effectiveClip_.Kind();
}

RegionKind TDeviceContext::GetClipBox(TRect& box) const {
  const TRect d = effectiveClip_.BoundingBox();
  const TPoint a = DPtoLP(TPoint{d.Left, d.Top});
  box = {a.X, a.Y, a.X + d.Width(), a.Y + d.Height()};
  return effectiveClip_.Kind();
}

bool TDeviceContext::RectVisible(const TRect& r) const { return effectiveClip_.IntersectsRect(LPtoDP(r)); }

bool TDeviceContext::PtVisible(int x, int y) const {
  const TPoint d = LPtoDP(TPoint{x, y});
  return effectiveClip_.Contains(d.X, d.Y);
}

// --- pixels --------------------------------------------------------------------------------------------------------

std::uint32_t TDeviceContext::ToPixel(TColor color) const {
  const std::uint32_t pixel = ColorToPixel(ColorToRGB(color) & 0xFFFFFF);
  return surface_->Monochrome() ? MonoPixel(pixel) : pixel;
}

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

std::uint32_t TDeviceContext::BrushPixel(const LogBrush& brush, int x, int y) const {
  if (brush.Style == BS_PATTERN && brush.Pattern && brush.Pattern->Width() > 0 && brush.Pattern->Height() > 0) {
    const TSurface& p = *brush.Pattern;
    const std::uint32_t pixel =
        p.Pixel(PositiveMod(x - state_.brushOrg.X, p.Width()), PositiveMod(y - state_.brushOrg.Y, p.Height()));
    if (p.Monochrome()) return ToPixel((pixel & 0xFFFFFF) == 0 ? state_.textColor : state_.bkColor);
    return pixel | 0xFF000000u;
  }
  return ToPixel(brush.Color);
}

void TDeviceContext::PaintRectWithBrush(const TRect& deviceRect, const LogBrush& brush) {
  if (brush.Style == BS_NULL) return;
  PaintRect(deviceRect, [&](int x, int y, std::uint32_t) { return BrushPixel(brush, x, y); });
}

void TDeviceContext::PenPixel(int x, int y, std::uint32_t pixel) {
  if (!effectiveClip_.Contains(x, y)) return;
  TSurface& s = *surface_;
  const int sx = x + origin_.X, sy = y + origin_.Y;
  const std::uint32_t out = Rop2(state_.rop2, pixel, s.Pixel(sx, sy));
  s.SetPixel(sx, sy, s.Monochrome() ? MonoPixel(out) : out);
}

TColor TDeviceContext::SetPixel(int x, int y, TColor color) {
  const TPoint d = LPtoDP(TPoint{x, y});
  const std::uint32_t pixel = ToPixel(color);
  PaintRect(TRect{d.X, d.Y, d.X + 1, d.Y + 1}, [pixel](int, int, std::uint32_t) { return pixel; });
  return PixelToColor(pixel);
}

TColor TDeviceContext::GetPixel(int x, int y) const {
  const TPoint d = LPtoDP(TPoint{x, y});
  if (!effectiveClip_.Contains(d.X, d.Y)) return CLR_INVALID;
  return PixelToColor(surface_->Pixel(d.X + origin_.X, d.Y + origin_.Y));
}

// --- fills ---------------------------------------------------------------------------------------------------------

void TDeviceContext::FillRect(const TRect& r, const LogBrush& brush) { PaintRectWithBrush(LPtoDP(r), brush); }

void TDeviceContext::FillRgn(const TRegion& region, const LogBrush& brush) {
  for (const TRect& r : region.Rects()) PaintRectWithBrush(r, brush);
}

void TDeviceContext::FrameRect(const TRect& r, const LogBrush& brush) {
  if (r.IsEmpty()) return;
  const TRect d = LPtoDP(r);
  PaintRectWithBrush({d.Left, d.Top, d.Right, d.Top + 1}, brush);
  if (d.Height() > 1) PaintRectWithBrush({d.Left, d.Bottom - 1, d.Right, d.Bottom}, brush);
  PaintRectWithBrush({d.Left, d.Top + 1, d.Left + 1, d.Bottom - 1}, brush);
  if (d.Width() > 1) PaintRectWithBrush({d.Right - 1, d.Top + 1, d.Right, d.Bottom - 1}, brush);
}

void TDeviceContext::InvertRect(const TRect& r) {
  PaintRect(LPtoDP(r), [](int, int, std::uint32_t d) { return ~d | 0xFF000000u; });
}

void TDeviceContext::DrawFocusRect(const TRect& r) {
  if (r.IsEmpty()) return;
  const TRect d = LPtoDP(r);
  auto dotted = [](int x, int y, std::uint32_t dst) { return (x + y) % 2 == 0 ? (~dst | 0xFF000000u) : dst; };
  PaintRect({d.Left, d.Top, d.Right, d.Top + 1}, dotted);
  if (d.Height() > 1) PaintRect({d.Left, d.Bottom - 1, d.Right, d.Bottom}, dotted);
  PaintRect({d.Left, d.Top + 1, d.Left + 1, d.Bottom - 1}, dotted);
  if (d.Width() > 1) PaintRect({d.Right - 1, d.Top + 1, d.Right, d.Bottom - 1}, dotted);
}

// --- lines and shapes ----------------------------------------------------------------------------------------------

TPoint TDeviceContext::MoveToEx(int x, int y) {
  styleStep_ = 0;
  return std::exchange(state_.currentPos, TPoint{x, y});
}

void TDeviceContext::DrawLine(TPoint from, TPoint to) {
  if (state_.pen.Style == PS_NULL) return;
  const TPoint a = LPtoDP(from), b = LPtoDP(to);
  const int width = std::max(1, state_.pen.Width);
  const int style = width > 1 ? PS_SOLID : state_.pen.Style;
  const std::uint32_t penPixel = ToPixel(state_.pen.Color), gapPixel = ToPixel(state_.bkColor);
  const int dx = std::abs(b.X - a.X), dy = -std::abs(b.Y - a.Y);
  const int stepX = a.X < b.X ? 1 : -1, stepY = a.Y < b.Y ? 1 : -1;
  int err = dx + dy, x = a.X, y = a.Y;
  while (x != b.X || y != b.Y) {
    const bool on = DashOn(style, styleStep_++);
    if (on || state_.bkMode == OPAQUE) {
      const std::uint32_t pixel = on ? penPixel : gapPixel;
      const int lo = -(width - 1) / 2;
      for (int oy = lo; oy < lo + width; ++oy)
        for (int ox = lo; ox < lo + width; ++ox) PenPixel(x + ox, y + oy, pixel);
    }
    const int e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += stepX; }
    if (e2 <= dx) { err += dx; y += stepY; }
  }
}

void TDeviceContext::LineTo(int x, int y) {
  DrawLine(state_.currentPos, TPoint{x, y});
  state_.currentPos = {x, y};
}

void TDeviceContext::Polyline(std::span<const TPoint> points) {
  styleStep_ = 0;
  for (std::size_t i = 1; i < points.size(); ++i) DrawLine(points[i - 1], points[i]);
}

void TDeviceContext::PolyPolyline(std::span<const TPoint> points, std::span<const int> counts) {
  std::size_t start = 0;
  for (int count : counts) {
    if (count < 0 || start + static_cast<std::size_t>(count) > points.size()) return;
    Polyline(points.subspan(start, static_cast<std::size_t>(count)));
    start += static_cast<std::size_t>(count);
  }
}

void TDeviceContext::Polygon(std::span<const TPoint> points) {
  if (points.size() < 2) return;
  std::vector<TPoint> d;
  for (const TPoint& p : points) d.push_back(LPtoDP(p));
  if (state_.brush.Style != BS_NULL) {
    int top = d[0].Y, bottom = d[0].Y;
    for (const TPoint& p : d) { top = std::min(top, p.Y); bottom = std::max(bottom, p.Y); }
    for (int y = top; y < bottom; ++y) {
      const double yc = y;  // integer coordinates are pixel centres
      std::vector<std::pair<double, int>> crossings;  // x and winding direction
      for (std::size_t i = 0; i < d.size(); ++i) {
        const TPoint p = d[i], q = d[(i + 1) % d.size()];
        if ((p.Y <= yc) == (q.Y <= yc)) continue;
        crossings.emplace_back(p.X + (yc - p.Y) * (q.X - p.X) / (q.Y - p.Y), q.Y > p.Y ? 1 : -1);
      }
      std::sort(crossings.begin(), crossings.end());
      int winding = 0;
      for (std::size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].second;
        const bool inside = state_.polyFillMode == WINDING ? winding != 0 : i % 2 == 0;
        if (!inside) continue;
        const int x0 = static_cast<int>(std::ceil(crossings[i].first));
        const int x1 = static_cast<int>(std::ceil(crossings[i + 1].first));
        PaintRectWithBrush({x0, y, x1, y + 1}, state_.brush);
      }
    }
  }
  styleStep_ = 0;
  for (std::size_t i = 0; i < points.size(); ++i) DrawLine(points[i], points[(i + 1) % points.size()]);
}

void TDeviceContext::Rectangle(int left, int top, int right, int bottom) {
  TRect r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (state_.pen.Style == PS_NULL) {
    FillRect({r.Left, r.Top, r.Right - 1, r.Bottom - 1}, state_.brush);
    return;
  }
  const int width = std::max(1, state_.pen.Width);
  FillRect(InflateRect(r, -width, -width), state_.brush);
  const std::uint32_t pixel = ToPixel(state_.pen.Color);
  const TRect d = LPtoDP(r);
  for (int y = d.Top; y < d.Bottom; ++y)
    for (int x = d.Left; x < d.Right; ++x)
      if (x < d.Left + width || x >= d.Right - width || y < d.Top + width || y >= d.Bottom - width) PenPixel(x, y, pixel);
}

// --- raster operations ---------------------------------------------------------------------------------------------

bool TDeviceContext::PatBlt(int x, int y, int width, int height, std::uint32_t rop) {
  if (RopUsesSource(rop)) return false;
  const unsigned code = (rop >> 16) & 0xFF;
  const LogBrush& brush = state_.brush;
  PaintRect(LPtoDP(Normalized(x, y, width, height)), [&](int px, int py, std::uint32_t d) {
    const std::uint32_t p = brush.Style == BS_NULL ? 0xFF000000u : BrushPixel(brush, px, py);
    return Rop3(code, p, 0, d);
  });
  return true;
}

bool TDeviceContext::BitBlt(int x, int y, int width, int height, const TDeviceContext* source, int sx, int sy,
                            std::uint32_t rop) {
  return StretchBlt(x, y, width, height, source, sx, sy, width, height, rop);
}

bool TDeviceContext::StretchBlt(int x, int y, int width, int height, const TDeviceContext* source, int sx, int sy,
                                int sw, int sh, std::uint32_t rop) {
  if (!RopUsesSource(rop)) return PatBlt(x, y, width, height, rop);
  if (source == nullptr || width <= 0 || height <= 0 || sw <= 0 || sh <= 0) return false;
  return Blit(LPtoDP(TRect{x, y, x + width, y + height}), source, sx, sy, sw, sh, rop);
}

bool TDeviceContext::Blit(const TRect& dest, const TDeviceContext* source, int sx, int sy, int sw, int sh,
                          std::uint32_t rop) {
  // Reading and writing one surface: read from a snapshot so the copy sees the pixels as they were.
  std::shared_ptr<const TSurface> from = source->surface_;
  if (from == surface_) from = std::make_shared<TSurface>(*surface_);
  const TPoint sOrigin = source->LPtoDP(TPoint{sx, sy});
  const bool fromMono = from->Monochrome(), toMono = surface_->Monochrome();
  const std::uint32_t sourceBk = source->ToPixel(source->state_.bkColor) & 0xFFFFFFu;
  const std::uint32_t fg = ToPixel(state_.textColor), bg = ToPixel(state_.bkColor);
  const unsigned code = (rop >> 16) & 0xFF;
  const LogBrush& brush = state_.brush;
  const int w = dest.Width(), h = dest.Height();
  TSurface& to = *surface_;
  for (const TRect& c : effectiveClip_.Rects()) {
    const TRect r = IntersectRect(c, dest);
    for (int y = r.Top; y < r.Bottom; ++y) {
      const int j = static_cast<int>((std::int64_t{2} * (y - dest.Top) + 1) * sh / (2 * std::int64_t{h}));
      const int srcY = sOrigin.Y + j + source->origin_.Y;
      if (srcY < 0 || srcY >= from->Height()) continue;
      for (int x = r.Left; x < r.Right; ++x) {
        const int i = static_cast<int>((std::int64_t{2} * (x - dest.Left) + 1) * sw / (2 * std::int64_t{w}));
        const int srcX = sOrigin.X + i + source->origin_.X;
        if (srcX < 0 || srcX >= from->Width()) continue;
        std::uint32_t s = from->Pixel(srcX, srcY) | 0xFF000000u;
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
  PaintRect(TRect{d.X, d.Y, d.X + image.Width(), d.Y + image.Height()}, [&](int px, int py, std::uint32_t dst) {
    const std::uint32_t s = image.Pixel(px - d.X, py - d.Y);
    const std::uint32_t alpha = s >> 24;
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const std::uint32_t sc = (s >> shift) & 0xFF, dc = (dst >> shift) & 0xFF;
      out |= std::min<std::uint32_t>(255, sc + (dc * (255 - alpha) + 127) / 255) << shift;
    }
    return out;
  });
}

// --- text ----------------------------------------------------------------------------------------------------------

TTextMetric TDeviceContext::GetTextMetrics() const { return GetTextEngine().GetMetrics(state_.font); }

TSize TDeviceContext::GetTextExtentPoint32(std::string_view text) const {
  ITextEngine& engine = GetTextEngine();
  return {engine.TextWidth(state_.font, text), engine.GetMetrics(state_.font).tmHeight};
}

void TDeviceContext::TextOut(int x, int y, std::string_view text) { DrawTextLine(x, y, text, nullptr); }

void TDeviceContext::ExtTextOut(int x, int y, unsigned options, const TRect* rect, std::string_view text) {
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
  ITextEngine& engine = GetTextEngine();
  const TTextMetric tm = engine.GetMetrics(state_.font);
  const TTextMask mask = engine.Render(state_.font, text);
  // The cell's top-left corner in text space (u along the baseline, v downwards from the top of the glyphs).
  int u0 = 0, v0 = 0;
  const unsigned horizontal = state_.textAlign & TA_CENTER;
  if (horizontal == TA_RIGHT) u0 = -mask.Width;
  if (horizontal == TA_CENTER) u0 = -mask.Width / 2;
  if ((state_.textAlign & TA_BASELINE) == TA_BASELINE)
    v0 = -tm.tmAscent;
  else if (state_.textAlign & TA_BOTTOM)
    v0 = -tm.tmHeight;
  // The font's direction, taken to the nearest quarter turn.
  const int quarter = PositiveMod((state_.font.Escapement + 450) / 900, 4);
  const TPoint ref = LPtoDP(TPoint{x, y});
  // Pixel (u, v) of the text, turned about the reference point (a pixel corner).
  auto place = [&](int u, int v) -> TPoint {
    switch (quarter) {
      case 1: return {ref.X + v, ref.Y - u - 1};
      case 2: return {ref.X - u - 1, ref.Y - v - 1};
      case 3: return {ref.X - v - 1, ref.Y + u};
      default: return {ref.X + u, ref.Y + v};
    }
  };
  const TPoint a = place(u0, v0), b = place(u0 + mask.Width - 1, v0 + tm.tmHeight - 1);
  TRect cell{std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X) + 1, std::max(a.Y, b.Y) + 1};
  if (mask.Width == 0) return;
  const TRect limit = clipDevice ? IntersectRect(cell, *clipDevice) : cell;
  const std::uint32_t ink = ToPixel(state_.textColor), bk = ToPixel(state_.bkColor);
  const bool opaque = state_.bkMode == OPAQUE;
  PaintRect(limit, [&](int px, int py, std::uint32_t dst) {
    // Back from the device pixel to the mask.
    int u = 0, v = 0;
    switch (quarter) {
      case 1: v = px - ref.X; u = ref.Y - py - 1; break;
      case 2: u = ref.X - px - 1; v = ref.Y - py - 1; break;
      case 3: v = ref.X - px - 1; u = py - ref.Y; break;
      default: u = px - ref.X; v = py - ref.Y; break;
    }
    const int mx = u - u0, my = v - v0;
    const bool inked = mx >= 0 && mx < mask.Width && my >= 0 && my < mask.Height && mask.At(mx, my) >= 128;
    return inked ? ink : (opaque ? bk : dst);
  });
}

} // namespace qv
