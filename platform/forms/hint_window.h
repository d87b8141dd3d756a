// The hint window: the small popup that shows a control's short hint under the mouse, and the hint record a control
// may change before it shows (CM_HINTSHOW).
//
// `THintWindow` is a tool window without a caption that keeps what it covers (saved bits), painted in the tooltip
// colours with the status font of the non-client metrics; the mouse passes through it to the windows below
// (HTTRANSPARENT). It never takes the focus. The application owns the one it shows (see TApplication's hint
// members); user-interface thread only.
#pragma once

#include "platform/forms/controls.h"

namespace qv {

// What CM_HINTSHOW hands a control (lParam points at it): the control may change any field; answering non-zero
// shows no hint.
struct THintInfo {
  TControl* HintControl = nullptr;
  // Where the hint's top-left corner goes (screen).
  TPoint HintPos;
  int HintMaxWidth = 0;
  TColor HintColor = clInfoBk;
  // While the mouse stays inside (the control's client coordinates), the hint stays; leaving it hides the hint and
  // starts over.
  TRect CursorRect;
  // The mouse position in the control's client coordinates.
  TPoint CursorPos;
  String HintStr;
};

// The part of a hint before the first "|" (all of it when there is none) and the part after it (all of it when
// there is none).
String GetShortHint(const String& hint);
String GetLongHint(const String& hint);

class THintWindow : public TCustomControl {
public:
  explicit THintWindow(TComponent* owner);
  String ClassName() const override { return "THintWindow"; }

  // The window rectangle (at 0, 0) the hint needs: its text broken into words within maxWidth, plus the margins.
  virtual TRect CalcHintRect(int maxWidth, const String& hint);
  // Shows the hint at `rect` (screen) without activating it.
  virtual void ActivateHint(TRect rect, const String& hint);
  // Hides the hint; the window stays for the next one.
  void ReleaseHint();
  bool HintShowing() const { return showing_; }

protected:
  void CreateParams(TCreateParams& params) override;
  void Paint() override;
  void WndProc(TMessage& message) override;

private:
  bool showing_ = false;
};

} // namespace qv
