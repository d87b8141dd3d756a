#include "platform/forms/control_support.h"

#include "platform/canvas/draw_text.h"

namespace qv {

TextMeasure::TextMeasure(const TFont& font) : dc_(TDeviceContext::CreateCompatible()), canvas_(*dc_) {
  canvas_.Font().Assign(font);
}

int TextMeasure::Width(std::string_view text) { return text.empty() ? 0 : canvas_.TextWidth(text); }

int TextMeasure::Height() { return canvas_.TextHeight("Wg"); }

TSize TextMeasure::Extent(std::string_view text) { return {Width(text), Height()}; }

void TextMeasure::Calc(std::string_view text, TRect& rect, unsigned format) {
  DrawCanvasText(canvas_, text, rect, format | DT_CALCRECT, clNone);
}

void DrawCanvasText(TCanvas& canvas, std::string_view text, TRect& rect, unsigned format, TColor color) {
  TDeviceContext& dc = canvas.Handle();
  dc.SelectObject(canvas.Font().Handle());
  dc.SetTextColor(color != clNone ? color : canvas.Font().Color());
  const int mode = dc.SetBkMode(TRANSPARENT);
  DrawText(dc, text, rect, format);
  dc.SetBkMode(mode);
}

void FocusOnPress(TWinControl& control) {
  if (control.Parent() != nullptr && !control.Focused() && control.CanFocus()) control.SetFocus();
}

void RepaintOnFocus(TWinControl& control, const TMessage& message) {
  if (message.Msg == WM_SETFOCUS || message.Msg == WM_KILLFOCUS) control.Invalidate();
}

} // namespace qv
