// Device contexts: GDI-style drawing state and operations over a pixel surface.
//
// A `TDeviceContext` draws into a surface it shares with its bitmap (memory DC) or with the window system (window
// DC: the surface is the screen image, the DC's device origin is the window's or client area's corner in it and its
// visible region, in device coordinates, is the part of the window that may be painted). Logical coordinates map to
// device coordinates by `device = logical - window origin + viewport origin`; clip regions and the brush origin are
// in device coordinates. Lines and rectangles are drawn without anti-aliasing: `LineTo` leaves out the end point,
// `Rectangle` frames with the pen inside its bounds and fills the inside with the brush (one pixel less on the
// right and bottom with a null pen). A pen wider than one pixel strokes a line as one shape (the union of a
// width x width square on each pixel of the line), painting each pixel once. Every shape, line and text is cut to the
// clip box before it is rasterised, so drawing costs what it draws whatever the coordinates; coordinate arithmetic
// saturates at the limits of int. Raster operations combine pattern, source and destination bit by bit.
// `SaveDC` pushes the whole state (tools, colours, modes, origins, clip region, selected bitmap); `RestoreDC`
// pops it. A DC is owned by whoever created it; user-interface thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/canvas/gdi_objects.h"
#include "platform/canvas/geometry.h"
#include "platform/canvas/region.h"
#include "platform/canvas/surface.h"
#include "platform/canvas/text_engine.h"

namespace qv {

// Raster operations of blits: the high byte of the low three bytes is the truth table over pattern (bit 2),
// source (bit 1) and destination (bit 0).
enum : std::uint32_t {
  SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6, SRCINVERT = 0x00660046, SRCERASE = 0x00440328,
  NOTSRCCOPY = 0x00330008, MERGECOPY = 0x00C000CA, MERGEPAINT = 0x00BB0226, PATCOPY = 0x00F00021,
  PATPAINT = 0x00FB0A09, PATINVERT = 0x005A0049, DSTINVERT = 0x00550009, BLACKNESS = 0x00000042,
  WHITENESS = 0x00FF0062,
  // Paints the brush where the source is white (a set monochrome bit) and keeps the destination where it is black.
  ROP_DSPDxax = 0x00E20746,
};

// Mix modes of pens.
enum : int { R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_NOP = 11, R2_COPYPEN = 13, R2_WHITE = 16 };
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : unsigned {
  TA_LEFT = 0, TA_RIGHT = 2, TA_CENTER = 6, TA_TOP = 0, TA_BOTTOM = 8, TA_BASELINE = 24
};
enum : unsigned { ETO_OPAQUE = 2, ETO_CLIPPED = 4 };
enum : int { ALTERNATE = 1, WINDING = 2 };
constexpr TColor CLR_INVALID = static_cast<TColor>(0xFFFFFFFFu);

class TDeviceContext {
public:
  // A window DC: draws into `surface` with its device origin at `origin` and clipped to `visible` (device
  // coordinates). The window system creates these.
  TDeviceContext(std::shared_ptr<TSurface> surface, TPoint origin, TRegion visible);
  // A memory DC compatible with the screen, holding a 1 x 1 monochrome bitmap until one is selected.
  static std::unique_ptr<TDeviceContext> CreateCompatible();

  TDeviceContext(const TDeviceContext&) = delete;
  TDeviceContext& operator=(const TDeviceContext&) = delete;

  // Selected tools; each answers the previous one. Selecting a bitmap (memory DCs only) makes the whole bitmap
  // visible and drops the clip region.
  LogPen SelectObject(const LogPen& pen);
  LogBrush SelectObject(const LogBrush& brush);
  LogFont SelectObject(const LogFont& font);
  std::shared_ptr<TSurface> SelectObject(std::shared_ptr<TSurface> bitmap);
  const LogPen& CurrentPen() const { return state_.pen; }
  const LogBrush& CurrentBrush() const { return state_.brush; }
  const LogFont& CurrentFont() const { return state_.font; }
  const std::shared_ptr<TSurface>& Surface() const { return surface_; }

  // State stack: SaveDC answers the new depth; RestoreDC(-1) pops one level, RestoreDC(n) returns to depth n - 1
  // as it was before the n-th save. False when there is no such level.
  int SaveDC();
  bool RestoreDC(int level);

  TColor SetTextColor(TColor color);
  TColor GetTextColor() const { return state_.textColor; }
  TColor SetBkColor(TColor color);
  TColor GetBkColor() const { return state_.bkColor; }
  int SetBkMode(int mode);
  int GetBkMode() const { return state_.bkMode; }
  int SetROP2(int mode);
  unsigned SetTextAlign(unsigned align);
  unsigned GetTextAlign() const { return state_.textAlign; }

  TPoint SetWindowOrgEx(int x, int y);
  TPoint OffsetWindowOrgEx(int dx, int dy);
  TPoint GetWindowOrgEx() const { return state_.windowOrg; }
  TPoint SetViewportOrgEx(int x, int y);
  TPoint OffsetViewportOrgEx(int dx, int dy);
  TPoint GetViewportOrgEx() const { return state_.viewportOrg; }
  TPoint SetBrushOrgEx(int x, int y);
  TPoint GetBrushOrgEx() const { return state_.brushOrg; }
  TPoint LPtoDP(TPoint p) const;
  TPoint DPtoLP(TPoint p) const;

  // Clipping. Regions passed and answered are in device coordinates, rectangles in logical ones.
  RegionKind SelectClipRgn(const TRegion* region);
  RegionKind ExtSelectClipRgn(const TRegion* region, RegionOp op);
  RegionKind IntersectClipRect(int left, int top, int right, int bottom);
  RegionKind ExcludeClipRect(int left, int top, int right, int bottom);
  RegionKind OffsetClipRgn(int dx, int dy);
  std::optional<TRegion> GetClipRgn() const { return state_.clip; }
  // The bounding box of what may be painted, in logical coordinates.
  RegionKind GetClipBox(TRect& box) const;
  bool RectVisible(const TRect& r) const;
  bool PtVisible(int x, int y) const;

  // Filling and framing with a given brush.
  void FillRect(const TRect& r, const LogBrush& brush);
  void FrameRect(const TRect& r, const LogBrush& brush);
  void InvertRect(const TRect& r);
  // A dotted frame drawn by inverting every other pixel: drawing it twice restores the image.
  void DrawFocusRect(const TRect& r);

  // Pen and brush primitives.
  TPoint MoveToEx(int x, int y);
  TPoint GetCurrentPositionEx() const { return state_.currentPos; }
  void LineTo(int x, int y);
  void Polyline(std::span<const TPoint> points);
  void PolyPolyline(std::span<const TPoint> points, std::span<const int> counts);
  void Polygon(std::span<const TPoint> points);
  void Rectangle(int left, int top, int right, int bottom);
  TColor SetPixel(int x, int y, TColor color);
  // CLR_INVALID outside the clip region or the surface.
  TColor GetPixel(int x, int y) const;

  // Raster operations. A monochrome source paints the destination's text colour for black and its background colour
  // for white; a colour source copied to a monochrome destination gives white where it has the source DC's
  // background colour and black elsewhere. Parts of the destination whose source lies outside the source bitmap are
  // left alone. False for a raster operation that needs a source when none is given, or for non-positive sizes.
  bool PatBlt(int x, int y, int width, int height, std::uint32_t rop);
  bool BitBlt(int x, int y, int width, int height, const TDeviceContext* source, int sx, int sy, std::uint32_t rop);
  bool StretchBlt(int x, int y, int width, int height, const TDeviceContext* source, int sx, int sy, int sw, int sh,
                  std::uint32_t rop);
  // Draws `image` with its own transparency over the destination (images loaded from PNG files, icons).
  void AlphaDraw(int x, int y, const TSurface& image);

  // Text in the selected font and the text colour, the background (opaque mode) behind each string's cell.
  TTextMetric GetTextMetrics() const;
  TSize GetTextExtentPoint32(std::string_view text) const;
  void TextOut(int x, int y, std::string_view text);
  // ETO_OPAQUE fills `rect` with the background colour first; ETO_CLIPPED clips the text to `rect`.
  void ExtTextOut(int x, int y, unsigned options, const TRect* rect, std::string_view text);

  // Device coordinates of a logical rectangle.
  TRect LPtoDP(const TRect& r) const;

private:
  struct State {
    LogPen pen;
    LogBrush brush;
    LogFont font;
    std::shared_ptr<TSurface> bitmap;
    std::optional<TRegion> clip;
    TPoint windowOrg, viewportOrg, brushOrg, currentPos;
    TColor textColor = clBlack;
    TColor bkColor = clWhite;
    int bkMode = OPAQUE;
    int rop2 = R2_COPYPEN;
    unsigned textAlign = TA_LEFT | TA_TOP;
    int polyFillMode = ALTERNATE;
  };

  // A saved state with the effective clip it had, and what that clip was worked out from besides the state's own
  // clip region: restoring takes the clip back unless the visible region, the surface or its size changed since (a
  // surface shared with a bitmap may be resized under the device context).
  struct SavedState {
    State state;
    TRegion effectiveClip;
    std::uint64_t visibleStamp;
    TSize surfaceSize;
  };

  TDeviceContext(std::shared_ptr<TSurface> surface, TPoint origin, TRegion visible, bool memory);
  void UpdateEffectiveClip();
  RegionKind SetClip(std::optional<TRegion> clip);
  TSize SurfaceSize() const { return {surface_->Width(), surface_->Height()}; }
  // Calls paint(x, y, destination) -> new pixel for every visible device pixel of `r`.
  template <typename F>
  void PaintRect(const TRect& deviceRect, F&& paint);
  // Paints the device rectangle row by row inside the clip: paintRow(y, left, run) sets the run of surface pixels
  // from device column `left` on (holding what is there), then a monochrome surface's run is made black and white.
  template <typename F>
  void PaintRows(const TRect& deviceRect, F&& paintRow);
  void PaintRectWithBrush(const TRect& deviceRect, const LogBrush& brush);
  std::uint32_t BrushPixel(const LogBrush& brush, int x, int y) const;
  std::uint32_t ToPixel(TColor color) const;
  void PenPixel(int x, int y, std::uint32_t pixel);
  // Paints the device rectangle (cut to int) with the pen's pixel through the mix mode.
  void PaintWithPen(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, std::uint32_t pixel);
  void DrawLine(TPoint from, TPoint to);
  // One line of text at logical reference point (x, y), the alignment and the font's direction applied.
  void DrawTextLine(int x, int y, std::string_view text, const TRect* clipDevice);
  bool Blit(const TRect& dest, const TDeviceContext* source, int sx, int sy, int sw, int sh, std::uint32_t rop);

  std::shared_ptr<TSurface> surface_;
  TPoint origin_;
  TRegion visible_;
  bool memory_ = false;
  State state_;
  std::vector<SavedState> saved_;
  std::uint64_t visibleStamp_ = 0;  // counts the changes of the surface and the visible region
  TRegion effectiveClip_;           // the visible region, cut to the surface and to the clip region
  TSize clipSurfaceSize_;           // the surface's size when effectiveClip_ was last worked out in full
  std::int64_t styleStep_ = 0;  // position in the dash pattern, carried along connected lines
};

} // namespace qv
