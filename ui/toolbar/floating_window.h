// The floating window parent: the small popup tool window a floating dockable window lives in. It draws its own
// frame (a raised border, a small caption and a close button), answers its own hit codes, and starts the hosted
// window's moving, sizing, double click, context menu and closing from them.
//
// Geometry, in window coordinates: the border is the hosted window's floating border size B; the caption is
// `GetSmallCaptionHeight` - 1 pixels high, starts inside the border and ends at the client area's width; the close
// button is the right-most square of the caption. The client area is the window less the hosted window's floating
// non-client area.
//
// The window never keeps the activation for itself: a click on it leaves its form active and only brings it to the
// top, activating it by code hands the activation back to the form, and closing it (Alt+F4) closes the form. Its
// real visibility follows the hosted window's showing state (`ShouldShow`), decided by the dockable window. Main
// (GUI) thread only.
#pragma once

#include "platform/rtl/enum_set.h"
#include "platform/winsys/paint.h"
#include "ui/toolbar/dock.h"

namespace qv {

enum class TTBToolWindowNCRedrawWhatElement { twrdBorder, twrdCaption, twrdCloseButton };
using TTBToolWindowNCRedrawWhat = TSet<TTBToolWindowNCRedrawWhatElement>;
inline constexpr TTBToolWindowNCRedrawWhat kRedrawAllNC{TTBToolWindowNCRedrawWhatElement::twrdBorder,
                                                        TTBToolWindowNCRedrawWhatElement::twrdCaption,
                                                        TTBToolWindowNCRedrawWhatElement::twrdCloseButton};

class TTBFloatingWindowParent : public TCustomForm {
public:
  explicit TTBFloatingWindowParent(TComponent* owner);
  String ClassName() const override { return "TTBFloatingWindowParent"; }

  TCustomForm* ParentForm() const { return parentForm_; }
  void SetParentForm(TCustomForm* form) { parentForm_ = form; }
  TTBCustomDockableWindow* DockableWindow() const { return dockableWindow_; }
  void SetDockableWindow(TTBCustomDockableWindow* window) { dockableWindow_ = window; }
  bool CloseButtonDown() const { return closeButtonDown_; }
  // The showing state the hosted window decided last; the window is shown only while it is set.
  bool ShouldShow() const { return shouldShow_; }
  void SetShouldShow(bool value) { shouldShow_ = value; }

  // Window coordinates; the caption without the close button's square when `withoutCloseButton`.
  TRect GetCaptionRect(bool withoutCloseButton) const;
  TRect GetCloseButtonRect() const;
  // Repaints the asked parts of the frame at once when the window is shown.
  void RedrawNCArea(TTBToolWindowNCRedrawWhat what);

protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void AlignControls(TControl* control, TRect& rect) override;
  void Dispatch(TMessage& message) override;

private:
  void DrawNCArea(HDC dc, TTBToolWindowNCRedrawWhat what);
  void DrawCaptionParts(HDC dc, TTBToolWindowNCRedrawWhat what, bool gradient);
  int HitTest(TPoint screenPoint);
  void ButtonDown(TMessage& message);
  void SetCloseButtonState(bool pushed);
  void Activate(TMessage& message);
  void MouseActivate(TMessage& message);
  void ShowingChanged();
  bool DialogKey(TMessage& message);
  // The form the hosted window belongs to (the form of an MDI child's frame); null when it has none.
  TCustomForm* HostForm() const;

  TCustomForm* parentForm_ = nullptr;
  TTBCustomDockableWindow* dockableWindow_ = nullptr;
  bool closeButtonDown_ = false;
  bool shouldShow_ = true;
};

} // namespace qv
