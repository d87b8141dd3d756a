/*
 * Measures and draws text through a canvas and runs the focus, drop-down and dialog steps that
 * several controls share. Measuring goes through a private memory device context, so it needs no
 * window and no paint in progress. A drop-down is created with the popup parameters, then shown
 * with the mouse capture, which it holds until it is hidden. That capture is what lets the
 * outside-press test see clicks made elsewhere.
 */
#include "platform/forms/control_support.h"

#include "platform/canvas/draw_text.h"
#include "platform/forms/forms.h"
#include "platform/forms/stdctrls.h"
#include "platform/winsys/focus.h"

namespace qv {

// The canvas draws on `*dc_`, so `dc_` must stay declared before `canvas_`: it is then built first
// and destroyed last.
TextMeasure::TextMeasure(const TFont& font) : dc_(TDeviceContext::CreateCompatible()), canvas_(*dc_) {
  canvas_.Font().Assign(font);
}

int TextMeasure::Width(std::string_view text) { return text.empty() ? 0 : canvas_.TextWidth(text); }

int TextMeasure::Height() { return canvas_.TextHeight("Wg"); }

// Empty text measures 0 wide but still one line high.
TSize TextMeasure::Extent(std::string_view text) { return {Width(text), Height()}; }

void TextMeasure::Calc(std::string_view text, TRect& rect, unsigned format) {
  DrawCanvasText(canvas_, text, rect, format | DT_CALCRECT, clNone);
}

// With `clNone` the text takes the canvas font's colour. The background mode is put back
// afterwards; the selected font and text colour stay changed on the device context.
void DrawCanvasText(TCanvas& canvas, std::string_view text, TRect& rect, unsigned format, TColor color) {
  TDeviceContext& dc = canvas.Handle();
  dc.SelectObject(canvas.Font().Handle());
  dc.SetTextColor(color != clNone ? color : canvas.Font().Color());
  const int mode = dc.SetBkMode(TRANSPARENT);
  DrawText(dc, text, rect, format);
  dc.SetBkMode(mode);
}

// A control without a parent is skipped, so pressing it leaves the focus where it was.
void FocusOnPress(TWinControl& control) {
  if (control.Parent() != nullptr && !control.Focused() && control.CanFocus()) control.SetFocus();
}

void RepaintOnFocus(TWinControl& control, const TMessage& message) {
  if (message.Msg == WM_SETFOCUS || message.Msg == WM_KILLFOCUS) control.Invalidate();
}

void DropDownParams(TCreateParams& params, TControl& owner) {
  params.style = WS_POPUP | WS_BORDER | WS_CLIPCHILDREN;
  params.exStyle = WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  TCustomForm* form = GetParentForm(&owner);
  params.wndParent = form != nullptr ? form->Handle() : nullptr;
}

void ShowDropDown(TWinControl& control, TWinControl& dropDown, int width, int height) {
  TRect window;
  GetWindowRect(control.Handle(), window);
  // The window rectangle is in screen coordinates, which is what a popup's position needs.
  SetWindowPos(dropDown.Handle(), HWND_TOPMOST, window.Left, window.Bottom, width, height,
               SWP_SHOWWINDOW | SWP_NOACTIVATE);
  SetCapture(dropDown.Handle());
}

void HideDropDown(TWinControl& dropDown) {
  // Capture that has already passed to another window is left alone.
  if (GetCapture() == dropDown.Handle()) ReleaseCapture();
  ShowWindow(dropDown.Handle(), SW_HIDE);
}

bool PressOutside(TWinControl& dropDown, const TMessage& message) {
  if (message.Msg != WM_LBUTTONDOWN && message.Msg != WM_RBUTTONDOWN && message.Msg != WM_MBUTTONDOWN) return false;
  // Captured mouse messages carry the drop-down's client coordinates, so a press at x = -5 is
  // outside, and so is one on its border.
  const TPoint p = LParamToPoint(message.LParam);
  return !dropDown.ClientRect().Contains(p.X, p.Y);
}

bool DropDownShowing(TWinControl* dropDown) {
  return dropDown != nullptr && dropDown->HandleAllocated() && IsWindowVisible(dropDown->Handle());
}

bool IsDropDownKey(int key, TShiftState shift) {
  const bool alt = shift.Contains(TShiftStateItem::ssAlt);
  // Alt+F4 is excluded because it is the system's key for closing a window.
  return (key == VK_F4 && !alt) || (alt && (key == VK_DOWN || key == VK_UP));
}

void SetUpDialogFrame(TForm& form, const String& caption, int clientWidth, int clientHeight) {
  form.SetCaption(caption);
  form.SetBorderStyle(TFormBorderStyle::bsDialog);
  form.SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  form.SetPosition(TPosition::poScreenCenter);
  form.SetClientSize(clientWidth, clientHeight);
}

TButton* PlaceOKCancel(TWinControl& form, TRect ok, TRect cancel, std::function<void()> onOK,
                       const String& okCaption) {
  auto* okButton = PlaceControl<TButton>(form, "OKButton", ok, okCaption, TAnchors{TAnchorKind::akRight, TAnchorKind::akBottom});
  okButton->SetDefault(true);
  // `onOK` must hold a callable, since calling an empty `std::function` throws.
  okButton->OnClick = [onOK = std::move(onOK)](TComponent*) { onOK(); };
  auto* cancelButton =
      PlaceControl<TButton>(form, "CancelButton", cancel, "Cancel", TAnchors{TAnchorKind::akRight, TAnchorKind::akBottom});
  cancelButton->SetCancel(true);
  cancelButton->SetModalResult(mrCancel);
  return okButton;
}

} // namespace qv
