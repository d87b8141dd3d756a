// What the standard and common controls share for drawing and input: measuring text in a font outside painting,
// drawing text on a canvas in a colour, the focus handling of a press, property setters, and the drop-down popups
// (a list, a calendar) that open below a control without ever taking the focus.
//
// Stateless helpers and a measuring object that lives for one computation. User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/forms/controls.h"

namespace qv {

// A canvas over a memory device context in a font, for measuring text while nothing paints.
class TextMeasure {
public:
  explicit TextMeasure(const TFont& font);
  int Width(std::string_view text);
  int Height();
  TSize Extent(std::string_view text);
  // DrawText's DT_CALCRECT in the font: the rectangle's right and bottom edges become what the text covers.
  void Calc(std::string_view text, TRect& rect, unsigned format);

private:
  std::unique_ptr<TDeviceContext> dc_;
  TCanvas canvas_;
};

// DrawText on the canvas in its font and `color` (clNone: the DC's colour), on a transparent background.
void DrawCanvasText(TCanvas& canvas, std::string_view text, TRect& rect, unsigned format, TColor color);

// Sets a property's field; answers whether the value changed.
template <typename T>
bool SetField(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}

// Makes a control of type T owned by and placed on `parent`: named, captioned, at `bounds`, with its anchors.
template <typename T>
T* PlaceControl(TWinControl& parent, const String& name, TRect bounds, const String& caption,
                TAnchors anchors = {TAnchorKind::akLeft, TAnchorKind::akTop}) {
  T* control = new T(&parent);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetAnchors(anchors);
  control->SetParent(&parent);
  return control;
}

class TButton;
class TForm;

// Gives `form` the frame of the platform's common dialogs: `caption`, a fixed dialog border with only the system
// menu, centred on the screen, with a client area of the size given.
void SetUpDialogFrame(TForm& form, const String& caption, int clientWidth, int clientHeight);

// A dialog form's OK button (the default button; `onOK` decides whether the form closes) and Cancel button (the
// cancel button, closing with mrCancel), placed on `form`; answers the OK button.
TButton* PlaceOKCancel(TWinControl& form, TRect ok, TRect cancel, std::function<void()> onOK,
                       const String& okCaption = "OK");

// A press focuses a child control that can take the focus.
void FocusOnPress(TWinControl& control);
// Gaining and losing the focus repaints the control (its caret, selection or focus rectangle).
void RepaintOnFocus(TWinControl& control, const TMessage& message);

// A drop-down's creation parameters: a bordered popup window, owned by the form of `owner`, that is not activated.
void DropDownParams(TCreateParams& params, TControl& owner);
// Shows the drop-down below the control's window, at its left edge, without activating it, and gives it the mouse
// capture, so that a press anywhere else closes it; hides it again.
void ShowDropDown(TWinControl& control, TWinControl& dropDown, int width, int height);
void HideDropDown(TWinControl& dropDown);
// Whether the message is a press outside the (captured) drop-down.
bool PressOutside(TWinControl& dropDown, const TMessage& message);
bool DropDownShowing(TWinControl* dropDown);
// F4, Alt+Down and Alt+Up open and close a drop-down.
bool IsDropDownKey(int key, TShiftState shift);

} // namespace qv
