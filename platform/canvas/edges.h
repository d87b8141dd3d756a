// Edges, frame controls and small captions: the system's three-dimensional look drawn from system colours.
//
// `DrawEdge` draws up to two one-pixel rings, the outer first: raised outer is 3D light (left, top) and 3D dark
// shadow (right, bottom); raised inner is button highlight and button shadow; sunken outer is button shadow and
// button highlight; sunken inner is 3D dark shadow and 3D light. The right and bottom colours own the top-right and
// bottom-left corners. Each ring moves the flagged sides of the rectangle inwards. `DrawFrameControl` draws push
// buttons, check and radio boxes, the caption buttons (close, minimise, maximise, restore), menu glyphs and scroll
// arrows; menu glyphs are drawn black on a white background, for use as a monochrome mask: blitted with ROP_DSPDxax
// onto a DC whose text colour is white and background colour black, the glyph takes the brush colour and the rest
// is left alone. Stateless functions; user-interface thread only.
#pragma once

#include <string_view>

#include "platform/canvas/dc.h"

namespace qv {

enum : unsigned {
  BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8,
  EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER, EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
  EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER, EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER
};
enum : unsigned {
  BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_TOPLEFT = BF_TOP | BF_LEFT,
  BF_BOTTOMRIGHT = BF_BOTTOM | BF_RIGHT, BF_RECT = 0xF, BF_MIDDLE = 0x800, BF_SOFT = 0x1000, BF_ADJUST = 0x2000,
  BF_FLAT = 0x4000, BF_MONO = 0x8000
};

// With BF_ADJUST, rect becomes the area inside the edge. BF_MIDDLE fills that area with the button face colour
// (window colour with BF_MONO). BF_FLAT draws a button-shadow outer ring and a button-face inner ring, BF_MONO a
// window-frame outer ring and a window inner ring. BF_SOFT does not change the look.
bool DrawEdge(TDeviceContext& dc, TRect& rect, unsigned edge, unsigned flags);

enum : unsigned { DFC_CAPTION = 1, DFC_MENU = 2, DFC_SCROLL = 3, DFC_BUTTON = 4 };
enum : unsigned {
  DFCS_CAPTIONCLOSE = 0x0, DFCS_CAPTIONMIN = 0x1, DFCS_CAPTIONMAX = 0x2, DFCS_CAPTIONRESTORE = 0x3,
  DFCS_MENUARROW = 0x0, DFCS_MENUCHECK = 0x1, DFCS_MENUBULLET = 0x2, DFCS_SCROLLUP = 0x0,
  DFCS_SCROLLDOWN = 0x1, DFCS_SCROLLLEFT = 0x2, DFCS_SCROLLRIGHT = 0x3, DFCS_BUTTONCHECK = 0x0,
  DFCS_BUTTONRADIO = 0x4, DFCS_BUTTONPUSH = 0x10, DFCS_INACTIVE = 0x100, DFCS_PUSHED = 0x200,
  DFCS_CHECKED = 0x400, DFCS_FLAT = 0x4000, DFCS_MONO = 0x8000
};

// False for an unknown type.
bool DrawFrameControl(TDeviceContext& dc, const TRect& rect, unsigned type, unsigned state);

enum : unsigned { DC_ACTIVE = 0x1, DC_SMALLCAP = 0x2, DC_ICON = 0x4, DC_TEXT = 0x8, DC_GRADIENT = 0x20 };

// A caption bar in rect: the (in)active caption colour, fading to the gradient colour with DC_GRADIENT, and with
// DC_TEXT the caption text in the caption text colour, bold, left-aligned, vertically centred and cut with "...".
void DrawCaption(TDeviceContext& dc, const TRect& rect, std::string_view caption, unsigned flags);
// The width of a DC_TEXT caption bar that shows `caption` whole: its text in the caption font with the text's inset
// on either side.
int CaptionTextWidth(std::string_view caption);

} // namespace qv
