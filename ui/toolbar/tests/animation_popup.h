// The popup the animation tests show: a 100 x 60 window whose every pixel tells where it is in the popup's image,
// with the popup side of the animation as a popup window has it: steps go to the animation; a paint, an erase and
// being hidden end it first.
#pragma once

#include "platform/canvas/gdi_objects.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/popup_animation.h"

namespace qv::testing {

constexpr int kAnimationPopupWidth = 100;
constexpr int kAnimationPopupHeight = 60;

inline TColor AnimationPopupColor(int x, int y) { return RGB(x, y, 128); }

inline void DrawAnimationPopup(HDC dc) {
  for (int y = 0; y < kAnimationPopupHeight; ++y) {
    for (int x = 0; x < kAnimationPopupWidth; ++x) dc->SetPixel(x, y, AnimationPopupColor(x, y));
  }
}

inline LRESULT AnimationPopupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
  case WM_RKQ_STEPANIMATION: TBStepAnimation({message, wParam, lParam, 0}); return 0;
  case WM_ERASEBKGND: TBEndAnimation(window); return 1;
  case WM_PAINT: {
    TBEndAnimation(window);
    PAINTSTRUCT paint;
    DrawAnimationPopup(BeginPaint(window, paint));
    EndPaint(window, paint);
    return 0;
  }
  case WM_PRINTCLIENT: DrawAnimationPopup(reinterpret_cast<HDC>(wParam)); return 0;
  case WM_SHOWWINDOW:
    if (wParam == 0) TBEndAnimation(window);
    break;
  default: break;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

}  // namespace qv::testing
