// The drawing tools a device context selects: pens, brushes and logical fonts, and the stock set of each.
//
// All three are plain values (a brush shares its read-only pattern surface); a device context keeps copies of what is
// selected into it, so nothing here needs deleting. Colours may be system colours: they are resolved when drawing,
// so a scheme change shows at the next paint. Any thread may build them; drawing is the device context's business.
#pragma once

#include <memory>
#include <string>

#include "platform/canvas/color.h"
#include "platform/canvas/surface.h"

namespace qv {

enum : int {
  PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_DASHDOT = 3, PS_DASHDOTDOT = 4, PS_NULL = 5, PS_INSIDEFRAME = 6,
  PS_ALTERNATE = 8
};

struct LogPen {
  int Style = PS_SOLID;
  int Width = 1;  // 0 and 1 both give one-pixel lines
  TColor Color = clBlack;
  friend bool operator==(const LogPen&, const LogPen&) = default;
};

enum : int { BS_SOLID = 0, BS_NULL = 1, BS_PATTERN = 3 };

struct LogBrush {
  int Style = BS_SOLID;
  TColor Color = clWhite;
  // BS_PATTERN: the tile, repeated from the brush origin. A monochrome tile paints the text colour for its black
  // pixels and the background colour for its white ones.
  std::shared_ptr<const TSurface> Pattern;
  friend bool operator==(const LogBrush&, const LogBrush&) = default;
};

enum : int { FW_NORMAL = 400, FW_BOLD = 700 };
enum : int { OUT_TT_ONLY_PRECIS = 7 };

struct LogFont {
  // Negative: character height (em size) in pixels; positive: cell height (ascent + descent); 0: the default height.
  int Height = -11;
  int Escapement = 0;  // tenths of a degree counter-clockwise; 0 and 2700 (downwards) are drawn
  int Orientation = 0;
  int Weight = FW_NORMAL;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  int OutPrecision = 0;
  std::string FaceName = "MS Sans Serif";
  friend bool operator==(const LogFont&, const LogFont&) = default;
};

inline LogPen CreatePen(int style, int width, TColor color) { return {style, width, color}; }
inline LogBrush CreateSolidBrush(TColor color) { return {BS_SOLID, color, nullptr}; }
inline LogBrush CreatePatternBrush(std::shared_ptr<const TSurface> pattern) {
  return {BS_PATTERN, clBlack, std::move(pattern)};
}
// A brush of a system colour, following the scheme.
inline LogBrush GetSysColorBrush(int index) { return CreateSolidBrush(SystemColor(index)); }
// An 8 x 8 monochrome checkerboard of single pixels (rows alternate 0x55 and 0xAA), the dither of disabled and
// checked looks.
std::shared_ptr<const TSurface> HalftonePattern();

enum : int {
  WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4, NULL_BRUSH = 5,
  WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8, ANSI_VAR_FONT = 12, SYSTEM_FONT = 13, DEFAULT_GUI_FONT = 17
};
// Stock objects; an unknown index gives the default (white brush, black pen, default GUI font).
LogBrush GetStockBrush(int index);
LogPen GetStockPen(int index);
LogFont GetStockFont(int index);

} // namespace qv
