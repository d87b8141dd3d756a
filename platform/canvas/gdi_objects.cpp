/*
 * Builds stock drawing tools as fresh values on each call, and one shared checkerboard tile that
 * is made on first use and kept for the program's life.
 */
#include "platform/canvas/gdi_objects.h"

namespace qv {

std::shared_ptr<const TSurface> HalftonePattern() {
  // The language runs this initialiser once even when threads race to the first call, so callers
  // share one surface.
  static const std::shared_ptr<const TSurface> pattern = [] {
    auto s = std::make_shared<TSurface>(8, 8, true);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) s->SetPixel(x, y, (x + y) % 2 == 0 ? 0xFF000000u : 0xFFFFFFFFu);
    return s;
  }();
  return pattern;
}

LogBrush GetStockBrush(int index) {
  switch (index) {
    case LTGRAY_BRUSH: return CreateSolidBrush(clSilver);
    case GRAY_BRUSH: return CreateSolidBrush(clGray);
    case DKGRAY_BRUSH: return CreateSolidBrush(RGB(64, 64, 64));
    case BLACK_BRUSH: return CreateSolidBrush(clBlack);
    case NULL_BRUSH: return {BS_NULL, clBlack, nullptr};
    default: return CreateSolidBrush(clWhite);
  }
}

LogPen GetStockPen(int index) {
  switch (index) {
    case WHITE_PEN: return CreatePen(PS_SOLID, 1, clWhite);
    case NULL_PEN: return CreatePen(PS_NULL, 1, clBlack);
    default: return CreatePen(PS_SOLID, 1, clBlack);
  }
}

LogFont GetStockFont(int index) {
  LogFont font;
  if (index == SYSTEM_FONT) {
    font.FaceName = "System";
    // Positive, so a cell height, unlike the default -11.
    font.Height = 16;
    font.Weight = FW_BOLD;
  }
  return font;
}

} // namespace qv
