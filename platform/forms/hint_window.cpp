/*
 * Splits hints at their first bar and shows a text in a small topmost popup. A caller sizes it
 * with CalcHintRect, moves that rectangle into place and hands it to ActivateHint, which keeps the
 * text as the caption for Paint to draw later. Measuring and painting use the same font and format
 * flags, so a change to one must be made to the other.
 */
#include "platform/forms/hint_window.h"

#include <utility>

#include "platform/canvas/draw_text.h"
#include "platform/winsys/system_settings.h"

namespace qv {
namespace {
// DT_NOPREFIX draws an ampersand as it stands instead of underlining the next character.
constexpr unsigned kHintTextFormat = DT_LEFT | DT_WORDBREAK | DT_NOPREFIX;
}

// "Save|Saves the file" gives "Save"; a hint that begins with the bar gives an empty text.
String GetShortHint(const String& hint) {
  const std::size_t bar = hint.find('|');
  return bar == String::npos ? hint : hint.substr(0, bar);
}

String GetLongHint(const String& hint) {
  const std::size_t bar = hint.find('|');
  return bar == String::npos ? hint : hint.substr(bar + 1);
}

THintWindow::THintWindow(TComponent* owner) : TCustomControl(owner) {
  SetColor(clInfoBk);
  const LogFont& status = GetSystemSettings().nonClient.lfStatusFont;
  Font().SetName(status.FaceName);
  Font().SetHeight(status.Height);
  Font().SetStyle((status.Weight >= FW_BOLD ? unsigned(TFontStyle::fsBold) : 0u) |
                  (status.Italic ? unsigned(TFontStyle::fsItalic) : 0u));
  Font().SetColor(clInfoText);
}

void THintWindow::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  // Assigned, not added to, so that none of the base class's style bits remain on the popup.
  params.style = WS_POPUP | WS_BORDER;
  params.exStyle |= WS_EX_TOOLWINDOW;
  params.classStyle |= CS_SAVEBITS;
}

TRect THintWindow::CalcHintRect(int maxWidth, const String& hint) {
  std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
  dc->SelectObject(Font().Handle());
  TRect rect{0, 0, maxWidth, 0};
  DrawText(*dc, hint, rect, kHintTextFormat | DT_CALCRECT);
  // Two pixels of margin on the left and above, and the border all round.
  rect.Right += 6;
  rect.Bottom += 2 + 2;
  return rect;
}

void THintWindow::ActivateHint(TRect rect, const String& hint) {
  SetCaption(hint);
  SetBounds(rect.Left, rect.Top, rect.Width(), rect.Height());
  SetWindowPos(Handle(), HWND_TOPMOST, rect.Left, rect.Top, rect.Width(), rect.Height(),
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
  showing_ = true;
  Invalidate();
}

void THintWindow::ReleaseHint() {
  // The flag is cleared even when there is no window handle, and a second call does nothing.
  if (!std::exchange(showing_, false) || !HandleAllocated()) return;
  ShowWindow(Handle(), SW_HIDE);
}

void THintWindow::Paint() {
  TRect rect = ClientRect();
  Canvas()->Brush().SetColor(Color());
  Canvas()->FillRect(rect);
  // Moved only after the fill, so that the margin gets the background colour too.
  rect.Left += 2;
  rect.Top += 2;
  TDeviceContext& dc = Canvas()->Handle();
  dc.SelectObject(Font().Handle());
  dc.SetTextColor(Font().Color());
  dc.SetBkMode(TRANSPARENT);
  DrawText(dc, Caption(), rect, kHintTextFormat);
}

void THintWindow::WndProc(TMessage& message) {
  if (message.Msg == WM_NCHITTEST) {
    message.Result = HTTRANSPARENT;
    return;
  }
  TCustomControl::WndProc(message);
}

} // namespace qv
