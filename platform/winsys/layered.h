// Layered windows (WS_EX_LAYERED): top-level windows the screen composes with a constant alpha, a colour key or
// the per-pixel alpha of an image.
//
// A layered window is shown only once one of two ways of giving its pixels has been chosen. With
// SetLayeredWindowAttributes the window keeps painting as usual and the screen blends its pixels with the constant
// alpha (LWA_ALPHA) and leaves out those of the key colour (LWA_COLORKEY). With UpdateLayeredWindow the window's
// pixels are a copy of the source DC's (taken at each call that passes one; later calls may change only the place,
// size or blend) and it gets no more WM_PAINT. The two ways exclude each other until WS_EX_LAYERED is removed,
// which forgets the choice. Screenshots show the composition. Main thread only.
#pragma once

#include <cstdint>

#include "platform/canvas/color.h"
#include "platform/winsys/paint.h"

namespace qv {

inline constexpr DWORD LWA_COLORKEY = 0x1, LWA_ALPHA = 0x2;
inline constexpr DWORD ULW_COLORKEY = 0x1, ULW_ALPHA = 0x2, ULW_OPAQUE = 0x4;
inline constexpr std::uint8_t AC_SRC_OVER = 0, AC_SRC_ALPHA = 1;

struct BLENDFUNCTION {
  std::uint8_t BlendOp = AC_SRC_OVER;
  std::uint8_t BlendFlags = 0;
  std::uint8_t SourceConstantAlpha = 255;
  // AC_SRC_ALPHA: the source pixels carry their own (premultiplied) alpha.
  std::uint8_t AlphaFormat = 0;
};

// Whether the screen composes layered windows: the headless screen does; a presenter whose display cannot (plain X)
// makes both calls below answer false, and callers switch the feature off.
bool LayeredWindowsComposed();

// False when the window is not a layered window or its pixels come from UpdateLayeredWindow.
bool SetLayeredWindowAttributes(HWND window, TColor key, std::uint8_t alpha, DWORD flags);
// Moves the window to `position` and sizes it to `size` (screen coordinates; null: unchanged), takes its pixels
// from `source` at `sourcePoint` (null source: the pixels of the last call stay) and the blend from `flags`
// (ULW_ALPHA: `blend`, ULW_COLORKEY: `key`, ULW_OPAQUE: neither). `screen` is not used. False when the window is not
// a layered window, uses SetLayeredWindowAttributes, or has no pixels yet and no source is given.
bool UpdateLayeredWindow(HWND window, HDC screen, const TPoint* position, const TSize* size, HDC source,
                         const TPoint* sourcePoint, TColor key, const BLENDFUNCTION* blend, DWORD flags);

} // namespace qv
