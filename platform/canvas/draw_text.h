// DrawText: formatted text in a rectangle, with the layout flags of the system's draw-text routine.
//
// Text is Windows-1252. Unless DT_NOPREFIX, "&" marks the next character as the accelerator (drawn underlined unless
// DT_HIDEPREFIX; DT_PREFIXONLY draws only that underline) and "&&" stands for "&". Lines break at CR, LF and CR LF
// unless DT_SINGLELINE; DT_WORDBREAK also breaks between words to fit the rectangle's width (a word wider than the
// rectangle keeps a line of its own). DT_END_ELLIPSIS replaces the end of a line that is too wide with "...".
// DT_VCENTER and DT_BOTTOM apply to single lines. DT_CALCRECT draws nothing and sets the rectangle's right and bottom
// edges to what the text covers. Drawing is clipped to the rectangle unless DT_NOCLIP. A clipped right-aligned or
// centred line without tabs is rendered only where the rectangle shows it, and a right-aligned one is measured from its
// end only as far as the rectangle reaches, so a huge line costs what its visible part does. The DC's text colour,
// background mode and colour apply; its state is left as it was. User-interface thread only.
#pragma once

#include <string_view>

#include "platform/canvas/dc.h"

namespace qv {

enum : unsigned {
  DT_TOP = 0, DT_LEFT = 0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4, DT_BOTTOM = 0x8, DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100, DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800,
  DT_END_ELLIPSIS = 0x8000, DT_HIDEPREFIX = 0x100000, DT_PREFIXONLY = 0x200000
};

// Answers the height of the text; with DT_VCENTER or DT_BOTTOM, the distance from rect.Top to the text's bottom.
int DrawText(TDeviceContext& dc, std::string_view text, TRect& rect, unsigned format);

} // namespace qv
