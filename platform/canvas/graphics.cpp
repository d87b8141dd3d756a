/*
 * Turns font, pen and brush properties into logical tools and draws with them on a device context.
 * Setters only store a value and call OnChange; RequireTools selects the current state just before
 * an operation that depends on it. A bitmap keeps one surface, one memory context and one canvas
 * for its whole life and replaces the surface's contents rather than the surface, so whoever
 * shares it sees later pictures.
 */
#include "platform/canvas/graphics.h"

#include <algorithm>

namespace qv {
namespace {

int MulDiv(int a, int b, int c) {
  // The product is taken in 64 bits, and half the divisor is added away from zero so that halves
  // round outwards: -11 * 72 / 96 becomes (-792 - 48) / 96 = -8.
  const std::int64_t p = std::int64_t{a} * b;
  return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

void Notify(const TNotifyHandler& handler) {
  if (handler) handler();
}

// Sets `field` to `value`; answers whether that changed it.
template <class T>
bool Change(T& field, const T& value) {
  // An equal value stops here, so a handler that sets the same value again does not recurse.
  if (field == value) return false;
  field = value;
  return true;
}

} // namespace

// --- TFont ---------------------------------------------------------------------------------------------------------

void TFont::Changed() { Notify(OnChange); }
void TFont::SetName(const String& name) { if (Change(name_, name)) Changed(); }
int TFont::Size() const { return -MulDiv(height_, 72, 96); }
// 8 points give -MulDiv(8, 96, 72) = -11, the default height, and Size turns that back into 8. A
// positive cell height makes Size negative.
void TFont::SetSize(int points) { SetHeight(-MulDiv(points, 96, 72)); }
void TFont::SetHeight(int height) { if (Change(height_, height)) Changed(); }
void TFont::SetStyle(TFontStyles style) { if (Change(style_, style)) Changed(); }
void TFont::SetColor(TColor color) { if (Change(color_, color)) Changed(); }
void TFont::SetOrientation(int tenths) { if (Change(orientation_, tenths)) Changed(); }

void TFont::Assign(const TFont& other) {
  name_ = other.name_;
  height_ = other.height_;
  style_ = other.style_;
  color_ = other.color_;
  orientation_ = other.orientation_;
  // Called even when nothing differed; the handler itself is not copied, so this font keeps its
  // own.
  Changed();
}

LogFont TFont::Handle() const {
  LogFont f;
  f.FaceName = name_;
  f.Height = height_;
  f.Weight = HasStyle(style_, TFontStyle::fsBold) ? FW_BOLD : FW_NORMAL;
  f.Italic = HasStyle(style_, TFontStyle::fsItalic);
  f.Underline = HasStyle(style_, TFontStyle::fsUnderline);
  f.StrikeOut = HasStyle(style_, TFontStyle::fsStrikeOut);
  f.Escapement = f.Orientation = orientation_;
  return f;
}

// --- TPen ----------------------------------------------------------------------------------------------------------

void TPen::Changed() { Notify(OnChange); }
void TPen::SetColor(TColor color) { if (Change(color_, color)) Changed(); }
void TPen::SetWidth(int width) { if (Change(width_, width)) Changed(); }
void TPen::SetStyle(TPenStyle style) { if (Change(style_, style)) Changed(); }
void TPen::SetMode(TPenMode mode) { if (Change(mode_, mode)) Changed(); }

void TPen::Assign(const TPen& other) {
  color_ = other.color_;
  width_ = other.width_;
  style_ = other.style_;
  mode_ = other.mode_;
  Changed();
}

LogPen TPen::Handle() const {
  // Indexed by TPenStyle, so the entries must follow the enumerators' order: psClear is 5 and
  // picks PS_NULL.
  static constexpr int kStyles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
  return CreatePen(kStyles[static_cast<int>(style_)], width_, color_);
}

int TPen::Rop2() const {
  // Indexed by TPenMode in the same way: pmXor is 2 and picks R2_XORPEN.
  static constexpr int kModes[] = {R2_COPYPEN, R2_NOT, R2_XORPEN, R2_BLACK, R2_WHITE, R2_NOP};
  return kModes[static_cast<int>(mode_)];
}

// --- TBrush --------------------------------------------------------------------------------------------------------

void TBrush::Changed() { Notify(OnChange); }
void TBrush::SetColor(TColor color) {
  // With a tile set, even the same colour goes on, because setting a colour also drops the tile.
  if (color == color_ && !tile_) return;
  color_ = color;
  tile_.reset();
  Changed();
}
void TBrush::SetStyle(TBrushStyle style) { if (Change(style_, style)) Changed(); }
void TBrush::SetBitmap(std::shared_ptr<const TSurface> tile) {
  tile_ = std::move(tile);
  Changed();
}

void TBrush::Assign(const TBrush& other) {
  color_ = other.color_;
  style_ = other.style_;
  tile_ = other.tile_;
  Changed();
}

LogBrush TBrush::Handle() const {
  // A tile wins over the style, so a bsClear brush with a tile still paints.
  if (tile_) return CreatePatternBrush(tile_);
  if (style_ == TBrushStyle::bsClear) return GetStockBrush(NULL_BRUSH);
  return CreateSolidBrush(color_);
}

// --- TCanvas -------------------------------------------------------------------------------------------------------

void TCanvas::RequireTools() {
  dc_->SelectObject(pen_.Handle());
  dc_->SetROP2(pen_.Rop2());
  dc_->SelectObject(brush_.Handle());
  dc_->SelectObject(font_.Handle());
  dc_->SetBkColor(brush_.Color());
  dc_->SetBkMode(brush_.Style() == TBrushStyle::bsClear ? TRANSPARENT : OPAQUE);
  dc_->SetTextColor(font_.Color());
}

void TCanvas::SetPixel(int x, int y, TColor color) { dc_->SetPixel(x, y, color); }
void TCanvas::MoveTo(int x, int y) { dc_->MoveToEx(x, y); }
void TCanvas::LineTo(int x, int y) {
  RequireTools();
  dc_->LineTo(x, y);
}
void TCanvas::Polyline(std::span<const TPoint> points) {
  RequireTools();
  dc_->Polyline(points);
}
void TCanvas::Polygon(std::span<const TPoint> points) {
  RequireTools();
  dc_->Polygon(points);
}
void TCanvas::Rectangle(int left, int top, int right, int bottom) {
  RequireTools();
  dc_->Rectangle(left, top, right, bottom);
}
void TCanvas::FillRect(const TRect& r) {
  RequireTools();
  // The brush is passed explicitly, but a monochrome tile still needs the colours RequireTools has
  // set.
  dc_->FillRect(r, brush_.Handle());
}
void TCanvas::FrameRect(const TRect& r) {
  RequireTools();
  dc_->FrameRect(r, brush_.Handle());
}
void TCanvas::DrawFocusRect(const TRect& r) { dc_->DrawFocusRect(r); }

void TCanvas::TextOut(int x, int y, std::string_view text) {
  RequireTools();
  dc_->TextOut(x, y, text);
}

void TCanvas::TextRect(const TRect& r, int x, int y, std::string_view text) {
  RequireTools();
  dc_->ExtTextOut(x, y, ETO_CLIPPED | (brush_.Style() == TBrushStyle::bsClear ? 0u : ETO_OPAQUE), &r, text);
}

TSize TCanvas::TextExtent(std::string_view text) {
  // Measuring depends on the selected font, so the context must hold the current one first.
  RequireTools();
  return dc_->GetTextExtentPoint32(text);
}
int TCanvas::TextWidth(std::string_view text) { return TextExtent(text).cx; }
int TCanvas::TextHeight(std::string_view text) { return TextExtent(text).cy; }

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  if (bitmap.Transparent) {
    // Resolves a system colour and keeps the low 24 bits, to compare with what PixelToColor gives.
    // CopyMode and the tools play no part on this path.
    const TColor key = ColorToRGB(bitmap.TransparentColor()) & 0xFFFFFF;
    const TSurface& s = *bitmap.Surface();
    for (int j = 0; j < s.Height(); ++j)
      for (int i = 0; i < s.Width(); ++i)
        if (PixelToColor(s.Pixel(i, j)) != key) dc_->SetPixel(x + i, y + j, PixelToColor(s.Pixel(i, j)));
    return;
  }
  RequireTools();
  dc_->BitBlt(x, y, bitmap.Width(), bitmap.Height(), &bitmap.DC(), 0, 0, CopyMode);
}

void TCanvas::Draw(int x, int y, const TIcon& icon) {
  if (!icon.Empty()) dc_->AlphaDraw(x, y, *icon.Image());
}

void TCanvas::StretchDraw(const TRect& r, const TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  RequireTools();
  dc_->StretchBlt(r.Left, r.Top, r.Width(), r.Height(), &bitmap.DC(), 0, 0, bitmap.Width(), bitmap.Height(), CopyMode);
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
  RequireTools();
  dc_->StretchBlt(dest.Left, dest.Top, dest.Width(), dest.Height(), source.dc_, sourceRect.Left, sourceRect.Top,
                  sourceRect.Width(), sourceRect.Height(), CopyMode);
}

// Copies without scaling: the smaller width and height count, so a source 16 pixels wide in a dest
// of 20 fills 16 columns.
void TCanvas::BrushCopy(const TRect& dest, const TBitmap& bitmap, const TRect& sourceRect, TColor transparent) {
  const TColor key = ColorToRGB(transparent) & 0xFFFFFF;
  const TSurface& s = *bitmap.Surface();
  const LogBrush brush = brush_.Handle();
  for (int j = 0; j < std::min(dest.Height(), sourceRect.Height()); ++j)
    for (int i = 0; i < std::min(dest.Width(), sourceRect.Width()); ++i) {
      const int sx = sourceRect.Left + i, sy = sourceRect.Top + j;
      // Positions outside the bitmap leave the destination pixel as it was, so an empty bitmap
      // draws nothing.
      if (sx < 0 || sy < 0 || sx >= s.Width() || sy >= s.Height()) continue;
      const TColor c = PixelToColor(s.Pixel(sx, sy));
      if (c == key)
        dc_->FillRect(Bounds(dest.Left + i, dest.Top + j, 1, 1), brush);
      else
        dc_->SetPixel(dest.Left + i, dest.Top + j, c);
    }
}

TRect TCanvas::ClipRect() const {
  TRect r;
  dc_->GetClipBox(r);
  return r;
}

// --- TBitmap -------------------------------------------------------------------------------------------------------

TBitmap::TBitmap() : TBitmap(0, 0) {}

// The canvas keeps a pointer to the context, so the context must exist first and must not be
// replaced later. Members are destroyed in reverse order, canvas before context.
TBitmap::TBitmap(int width, int height)
    : surface_(std::make_shared<TSurface>(width, height, false, 0xFFFFFFFFu)),
      dc_(TDeviceContext::CreateCompatible()) {
  dc_->SelectObject(surface_);
  canvas_ = std::make_unique<TCanvas>(*dc_);
}

void TBitmap::Changed() { Notify(OnChange); }

void TBitmap::SetSize(int width, int height) {
  if (width == Width() && height == Height()) return;
  surface_->Resize(width, height, 0xFFFFFFFFu);
  dc_->SelectObject(surface_);
  Changed();
}

void TBitmap::SetMonochrome(bool monochrome) {
  if (monochrome == Monochrome()) return;
  surface_->SetMonochrome(monochrome);
  Changed();
}

TColor TBitmap::TransparentColor() const {
  if (transparentColor_ != clDefault) return transparentColor_;
  // A height of 16 reads pixel (0, 15) at the time of the call, so painting over that corner
  // changes the transparent colour.
  return Empty() ? clNone : PixelToColor(surface_->Pixel(0, Height() - 1));
}

void TBitmap::Assign(const TBitmap& other) {
  if (&other == this) return;
  *surface_ = *other.surface_;
  dc_->SelectObject(surface_);
  Transparent = other.Transparent;
  transparentColor_ = other.transparentColor_;
  Changed();
}

// The loaded surface is a temporary that lives until SetPicture returns, long enough to be copied.
void TBitmap::LoadFromFile(const std::string& fileName) { SetPicture(*TSurface::LoadPng(fileName)); }

void TBitmap::SetPicture(const TSurface& picture) {
  *surface_ = picture;
  dc_->SelectObject(surface_);
  Changed();
}

void TBitmap::SaveToFile(const std::string& fileName) const { surface_->SavePng(fileName); }

// --- TIcon ---------------------------------------------------------------------------------------------------------

void TIcon::LoadFromFile(const std::string& fileName) { image_ = TSurface::LoadPng(fileName); }

} // namespace qv
