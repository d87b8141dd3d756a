// The framework's drawing classes over a device context: TFont, TPen, TBrush, TCanvas, TBitmap and TIcon.
//
// A TCanvas draws on a device context it does not own (a bitmap's own memory DC, or a window DC the window system
// hands it); before each operation it selects its font, pen and brush into the DC, sets the text colour from the
// font and the background colour from the brush, and draws text transparently when the brush is clear. Font, pen
// and brush are owned by their canvas; a change calls their OnChange handler. A TBitmap owns its 32-bit surface,
// the memory DC holding it and the canvas on that DC; changing its size keeps the old picture at the top-left and
// fills new pixels with white. A TIcon is a picture with its own transparency (loaded from a PNG file).
// User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/canvas/dc.h"
#include "platform/rtl/string_type.h"

namespace qv {

class TBitmap;
class TIcon;

using TNotifyHandler = std::function<void()>;

enum class TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;  // a set of TFontStyle bits
constexpr TFontStyles operator|(TFontStyle a, TFontStyle b) { return unsigned(a) | unsigned(b); }
constexpr bool HasStyle(TFontStyles s, TFontStyle f) { return (s & unsigned(f)) != 0; }

class TFont {
public:
  // "MS Sans Serif", 8 points, black.
  TFont() = default;
  String Name() const { return name_; }
  void SetName(const String& name);
  // Points at 96 pixels per inch; Height is the character height in pixels (negative) or cell height (positive).
  int Size() const;
  void SetSize(int points);
  int Height() const { return height_; }
  void SetHeight(int height);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles style);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  // Tenths of a degree; 2700 runs the text downwards.
  int Orientation() const { return orientation_; }
  void SetOrientation(int tenths);
  void Assign(const TFont& other);
  LogFont Handle() const;
  TNotifyHandler OnChange;

private:
  void Changed();
  String name_ = "MS Sans Serif";
  int height_ = -11;
  TFontStyles style_ = 0;
  TColor color_ = clWindowText;
  int orientation_ = 0;
};

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum class TPenMode { pmCopy, pmNot, pmXor, pmBlack, pmWhite, pmNop };

class TPen {
public:
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  int Width() const { return width_; }
  void SetWidth(int width);
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle style);
  TPenMode Mode() const { return mode_; }
  void SetMode(TPenMode mode);
  void Assign(const TPen& other);
  LogPen Handle() const;
  int Rop2() const;
  TNotifyHandler OnChange;

private:
  void Changed();
  TColor color_ = clBlack;
  int width_ = 1;
  TPenStyle style_ = TPenStyle::psSolid;
  TPenMode mode_ = TPenMode::pmCopy;
};

enum class TBrushStyle { bsSolid, bsClear };

class TBrush {
public:
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle style);
  // A pattern tile (shared with the bitmap); nullptr for none. The brush then paints the tile.
  void SetBitmap(std::shared_ptr<const TSurface> tile);
  void Assign(const TBrush& other);
  LogBrush Handle() const;
  TNotifyHandler OnChange;

private:
  void Changed();
  TColor color_ = clWhite;
  TBrushStyle style_ = TBrushStyle::bsSolid;
  std::shared_ptr<const TSurface> tile_;
};

class TCanvas {
public:
  explicit TCanvas(TDeviceContext& dc) : dc_(&dc) {}
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TDeviceContext& Handle() { return *dc_; }
  TFont& Font() { return font_; }
  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }
  // The raster operation of CopyRect and Draw; SRCCOPY unless changed.
  std::uint32_t CopyMode = SRCCOPY;

  TColor Pixel(int x, int y) const { return dc_->GetPixel(x, y); }
  void SetPixel(int x, int y, TColor color);
  TPoint PenPos() const { return dc_->GetCurrentPositionEx(); }
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  void Polyline(std::span<const TPoint> points);
  void Polygon(std::span<const TPoint> points);
  void Rectangle(int left, int top, int right, int bottom);
  void FillRect(const TRect& r);
  void FrameRect(const TRect& r);
  void DrawFocusRect(const TRect& r);
  void TextOut(int x, int y, std::string_view text);
  // Text at (x, y) clipped to r, with r filled by the brush unless it is clear.
  void TextRect(const TRect& r, int x, int y, std::string_view text);
  int TextWidth(std::string_view text);
  int TextHeight(std::string_view text);
  TSize TextExtent(std::string_view text);
  // Pictures at (x, y): a bitmap with CopyMode (transparent bitmaps leave their transparent colour out), an icon
  // with its own transparency.
  void Draw(int x, int y, const TBitmap& bitmap);
  void Draw(int x, int y, const TIcon& icon);
  void StretchDraw(const TRect& r, const TBitmap& bitmap);
  void CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect);
  // Copies sourceRect of bitmap to dest with the pixels of `transparent` replaced by this canvas's brush.
  void BrushCopy(const TRect& dest, const TBitmap& bitmap, const TRect& sourceRect, TColor transparent);
  TRect ClipRect() const;

private:
  void RequireTools();
  TDeviceContext* dc_;
  TFont font_;
  TPen pen_;
  TBrush brush_;
};

class TBitmap {
public:
  TBitmap();
  TBitmap(int width, int height);
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return surface_->Width(); }
  int Height() const { return surface_->Height(); }
  void SetWidth(int width) { SetSize(width, Height()); }
  void SetHeight(int height) { SetSize(Width(), height); }
  void SetSize(int width, int height);
  bool Empty() const { return Width() == 0 || Height() == 0; }
  bool Monochrome() const { return surface_->Monochrome(); }
  void SetMonochrome(bool monochrome);
  // When set, Draw leaves out the transparent colour: the bottom-left pixel's unless one was given.
  bool Transparent = false;
  TColor TransparentColor() const;
  void SetTransparentColor(TColor color) { transparentColor_ = color; }

  TCanvas& Canvas() { return *canvas_; }
  TDeviceContext& DC() const { return *dc_; }
  const std::shared_ptr<TSurface>& Surface() const { return surface_; }
  // Copies size, picture and transparency of other.
  void Assign(const TBitmap& other);
  void LoadFromFile(const std::string& fileName);
  // Takes a copy of the picture, as LoadFromFile does of the file's (transparency unchanged).
  void SetPicture(const TSurface& picture);
  void SaveToFile(const std::string& fileName) const;
  // Called after Assign, LoadFromFile, SetPicture and size changes.
  TNotifyHandler OnChange;

private:
  void Changed();
  std::shared_ptr<TSurface> surface_;
  std::unique_ptr<TDeviceContext> dc_;
  std::unique_ptr<TCanvas> canvas_;
  TColor transparentColor_ = clDefault;
};

class TIcon {
public:
  int Width() const { return image_ ? image_->Width() : 0; }
  int Height() const { return image_ ? image_->Height() : 0; }
  bool Empty() const { return !image_; }
  void LoadFromFile(const std::string& fileName);
  void SetImage(std::shared_ptr<const TSurface> image) { image_ = std::move(image); }
  const std::shared_ptr<const TSurface>& Image() const { return image_; }

private:
  std::shared_ptr<const TSurface> image_;
};

} // namespace qv
