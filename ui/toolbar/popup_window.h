// The popup window: every open menu level is one borderless, topmost window owned by the application's hidden
// window, showing one popup view of the item whose submenu is open (or of a popup menu's root item). It draws a
// 3-pixel frame (flat: a shadow line and two lines of its colour; else a raised edge and a button-face line), the
// view's entries and the scroll arrows of a long menu, slides or fades open unless told not to, and is never
// activated, so the form keeps its active caption. WM_CLOSE does nothing: the view that opened a popup frees it.
//
// Invariants: the window is 6 pixels wider and taller than its view's layout; the view's timers are stopped and
// MENUPOPUPEND announced before its handle goes; freeing a popup first frees the popups below it. Ownership: the
// window owns its view. User-interface thread.
#pragma once

#include <memory>

#include "platform/forms/controls.h"
#include "ui/toolbar/popup_animation.h"
#include "ui/toolbar/view.h"

namespace qv {

// The frame around a popup's view, on every side.
inline constexpr int kPopupFrame = 3;

class TTBPopupView : public TTBView {
public:
  TTBPopupView(TWinControl* window, TTBView* parentView, TTBCustomItem* parentItem, bool customizing);
  String ClassName() const override { return "TTBPopupView"; }
  const TFont& GetFont() const override;

protected:
  void AutoSize(int width, int height) override;
};

class TTBPopupWindow : public TCustomControl {
public:
  TTBPopupWindow(TComponent* owner, TTBView* parentView, TTBCustomItem* item, bool customizing);
  ~TTBPopupWindow() override;
  String ClassName() const override { return "TTBPopupWindow"; }

  TTBPopupView& View() const { return *view_; }
  // The directions it slides open in; empty: no slide.
  TTBAnimationDirections AnimationDirection;

protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void Dispatch(TMessage& message) override;
  void Paint() override;
  virtual void PaintScrollArrows();

private:
  void ShowingChanged(bool showing);
  void DrawFrame(HDC dc);

  std::unique_ptr<TTBPopupView> view_;
  bool accelsVisibilitySet_ = false;
};

} // namespace qv
