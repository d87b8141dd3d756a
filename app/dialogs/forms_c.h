// The base classes of the program's windows and the two placement rules every window is shown by.
//
// `MoveIntoWorkArea` keeps a window, without resizing it, inside the work area of the monitor nearest to it (a
// window wider or taller than the work area gets its left or top edge on the work area's); `CenterOverWindow`
// centres a window over another, then keeps it inside a work area the same way. Both move with SWP_NOSIZE,
// SWP_NOZORDER and SWP_NOACTIVATE only, and answer the final top-left corner.
//
// `TFormC` shows itself through those rules; `TFormTaskbarC` is a `TFormC` with a taskbar entry of its own (on the
// desktop, WS_EX_APPWINDOW: it is not hidden with the application window); `TMainFormC` is the main window's base:
// with `MinimizeOnClose` set, a close command of exactly SC_CLOSE to the form or to the application window
// minimises the application instead of ending it. A `TMainFormC` is the application's message hook
// (`TApplication::OnMessage`) while it lives and hands every message on to `OnAppMessage` after its own test.
//
// Ownership as for every form (forms.h). User-interface thread only.
#pragma once

#include "platform/forms/forms.h"

namespace qv {

// Moves `window` into the work area of its nearest monitor; answers its new top-left corner (screen).
TPoint MoveIntoWorkArea(HWND window);
// Centres `window` over `over` (rounding toward zero), then `MoveIntoWorkArea`; answers the final top-left corner.
TPoint CenterOverWindow(HWND window, HWND over);

class TFormC : public TForm {
public:
  explicit TFormC(TComponent* owner) : TForm(owner) {}
  String ClassName() const override { return "TFormC"; }

  // Into (HWND_TOPMOST) or out of (HWND_NOTOPMOST) the topmost band, at the form's current bounds.
  void SetTopMost(bool on);
  // `MoveIntoWorkArea`, then the non-modal show.
  void ShowInWorkArea();
  // `MoveIntoWorkArea`, then the modal show; answers the modal result.
  TModalResult ShowModal() override;
  // `CenterOverWindow` over `over`, then the non-modal show.
  void ShowCentered(HWND over);
  // `CenterOverWindow` over `over`, then the modal show; answers the modal result. Dialogs are opened this way,
  // over the window that opens them.
  TModalResult ShowModalCentered(HWND over);
};

class TFormTaskbarC : public TFormC {
public:
  explicit TFormTaskbarC(TComponent* owner) : TFormC(owner) {}
  String ClassName() const override { return "TFormTaskbarC"; }

protected:
  void CreateParams(TCreateParams& params) override;
};

class TMainFormC : public TFormC {
public:
  explicit TMainFormC(TComponent* owner);
  ~TMainFormC() override;
  String ClassName() const override { return "TMainFormC"; }

  bool MinimizeOnClose() const { return minimizeOnClose_; }
  void SetMinimizeOnClose(bool value) { minimizeOnClose_ = value; }

  // The application's message hook: WM_SYSCOMMAND with wParam exactly SC_CLOSE to the application window, while
  // MinimizeOnClose, minimises the application and is handled; then, in every case, OnAppMessage.
  void AppMessage(TMsg& msg, bool& handled);

  // Every message the application takes, after AppMessage's own test; may be empty.
  TMessageEvent OnAppMessage;

protected:
  void Dispatch(TMessage& message) override;
  // wParam exactly SC_CLOSE while MinimizeOnClose minimises the application; anything else is inherited.
  void WMSysCommand(TMessage& message);

private:
  bool minimizeOnClose_ = false;
};

} // namespace qv
