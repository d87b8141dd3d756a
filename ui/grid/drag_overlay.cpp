/*
 * Copies a drag picture, cuts a popup window to the shape of its non-transparent pixels and paints
 * the copy when the system asks. The constructor does all the building; showing then only moves
 * and reveals that same window. Window messages come back through a lambda holding this object's
 * address, which stays valid because the class cannot be copied. If creation fails the handle is
 * null, and showing or hiding does nothing.
 */
#include "ui/grid/drag_overlay.h"

#include "platform/canvas/color.h"
#include "platform/canvas/region.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

// The opaque pixels as runs of rectangles, row by row.
TRegion OpaqueRegion(const TSurface& surface, TColor transparent) {
  // The comparisons force the top byte to FF on both sides, so alpha plays no part in matching the
  // transparent colour.
  const std::uint32_t key = ColorToPixel(ColorToRGB(transparent));
  TRegion region;
  for (int y = 0; y < surface.Height(); ++y) {
    int x = 0;
    while (x < surface.Width()) {
      while (x < surface.Width() && (surface.Pixel(x, y) | 0xFF000000u) == (key | 0xFF000000u)) ++x;
      // In a row six wide with transparent pixels at 0, 1 and 4, the runs are 2 to 4 and 5 to 6,
      // right ends exclusive.
      const int start = x;
      while (x < surface.Width() && (surface.Pixel(x, y) | 0xFF000000u) != (key | 0xFF000000u)) ++x;
      if (x > start) region = TRegion::Combine(region, TRegion(TRect{start, y, x, y + 1}), RegionOp::Or);
    }
  }
  return region;
}

} // namespace

TDragOverlay::TDragOverlay(const TBitmap& picture, TColor transparent) : picture_(picture.Width(), picture.Height()) {
  picture_.Canvas().Draw(0, 0, picture);
  WindowParams params;
  params.className = "TDragOverlay";
  params.style = WS_POPUP;
  params.exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  params.bounds = {0, 0, picture.Width(), picture.Height()};
  params.background = clNone;
  params.proc = [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(window, message, wParam, lParam);
  };
  window_ = CreateWindow(std::move(params));
  // The shape is read from the copy, so the drawing above must come first.
  if (window_ != nullptr) SetWindowRgn(window_, OpaqueRegion(*picture_.Surface(), transparent), false);
}

TDragOverlay::~TDragOverlay() {
  // Members are destroyed after this body, so messages sent during the destruction still find
  // `picture_`.
  if (window_ != nullptr) DestroyWindow(window_);
}

void TDragOverlay::ShowAt(TPoint screenPoint) {
  if (window_ == nullptr) return;
  SetWindowPos(window_, HWND_TOPMOST, screenPoint.X, screenPoint.Y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  ShowWindow(window_, SW_SHOWNA);
  UpdateWindow(window_);
}

void TDragOverlay::Hide() {
  if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
}

bool TDragOverlay::Visible() const { return window_ != nullptr && IsWindowVisible(window_); }

LRESULT TDragOverlay::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, paint);
      if (dc != nullptr) {
        TCanvas canvas(*dc);
        canvas.Draw(0, 0, picture_);
      }
      // Runs even without a device context, since it closes the `BeginPaint` call; the canvas has
      // already gone out of scope here.
      EndPaint(window, paint);
      return 0;
    }
    default: return DefWindowProc(window, message, wParam, lParam);
  }
}

} // namespace qv
