/*
 * Places windows on the screen and lets the main window minimise instead of close. The TFormC show
 * methods first move the window, then show it. TMainFormC catches a close command on two routes:
 * AppMessage sees those for the application window through the hook set in the constructor, and
 * Dispatch sends those for the form to WMSysCommand.
 */
#include "app/dialogs/forms_c.h"

#include <algorithm>
#include <cstdint>

namespace qv {
namespace {

constexpr UINT kPlaceFlags = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE;

// The hook Application->OnMessage holds while a main form lives, so the form can tell whether it is still its own.
struct AppMessageHook {
  TMainFormC* form;
  void operator()(TMsg& msg, bool& handled) const { form->AppMessage(msg, handled); }
};

} // namespace

TPoint MoveIntoWorkArea(HWND window) {
  TRect r;
  GetWindowRect(window, r);
  MONITORINFO info;
  GetMonitorInfo(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), info);
  // With a work area from 0 to 1920, a window 400 wide at 1800 moves to min(1520, 1800) = 1520;
  // one 2000 wide at 0 gives max(0, -80) = 0.
  const TRect& work = info.rcWork;
  // Not std::clamp: a window larger than the work area has max < min, and then the work area's edge wins.
  const TPoint place{std::max(work.Left, std::min(ClampToInt(std::int64_t{work.Right} - r.Width()), r.Left)),
                     std::max(work.Top, std::min(ClampToInt(std::int64_t{work.Bottom} - r.Height()), r.Top))};
  SetWindowPos(window, nullptr, place.X, place.Y, 0, 0, kPlaceFlags);
  return place;
}

TPoint CenterOverWindow(HWND window, HWND over) {
  TRect r;
  TRect o;
  GetWindowRect(window, r);
  GetWindowRect(over, o);
  // 64-bit sums, so that no rectangle overflows them; the division rounds toward zero.
  const std::int64_t x = (std::int64_t{o.Right} - o.Left - r.Width()) / 2 + o.Left;
  // A window 300 high over one from 100 to 900 gets (800 - 300) / 2 + 100 = 350.
  const std::int64_t y = (std::int64_t{o.Bottom} - o.Top - r.Height()) / 2 + o.Top;
  SetWindowPos(window, nullptr, ClampToInt(x), ClampToInt(y), 0, 0, kPlaceFlags);
  return MoveIntoWorkArea(window);
}

// ---- TFormC

void TFormC::SetTopMost(bool on) {
  SetWindowPos(Handle(), on ? HWND_TOPMOST : HWND_NOTOPMOST, Left(), Top(), Width(), Height(), 0);
}

void TFormC::ShowInWorkArea() {
  MoveIntoWorkArea(Handle());
  Show();
}

TModalResult TFormC::ShowModal() {
  MoveIntoWorkArea(Handle());
  return TForm::ShowModal();
}

void TFormC::ShowCentered(HWND over) {
  CenterOverWindow(Handle(), over);
  Show();
}

TModalResult TFormC::ShowModalCentered(HWND over) {
  CenterOverWindow(Handle(), over);
  // Calls TForm's version, as TFormC::ShowModal would only move the window into the work area a
  // second time.
  return TForm::ShowModal();
}

// ---- TFormTaskbarC

void TFormTaskbarC::CreateParams(TCreateParams& params) {
  // The inherited call comes first, so that it cannot overwrite the style and parent set below.
  TFormC::CreateParams(params);
  params.exStyle |= WS_EX_APPWINDOW;
  params.wndParent = GetDesktopWindow();
}

// ---- TMainFormC

TMainFormC::TMainFormC(TComponent* owner) : TFormC(owner) {
  if (Application != nullptr) Application->OnMessage = AppMessageHook{this};
}

TMainFormC::~TMainFormC() {
  if (Application == nullptr) return;
  // The target call answers null when OnMessage holds some other callable; a hook set by another
  // main form also stays in place.
  const AppMessageHook* hook = Application->OnMessage.target<AppMessageHook>();
  if (hook != nullptr && hook->form == this) Application->OnMessage = nullptr;
}

void TMainFormC::AppMessage(TMsg& msg, bool& handled) {
  if (msg.message == WM_SYSCOMMAND && Application != nullptr && msg.hwnd == Application->Handle() &&
      msg.wParam == SC_CLOSE && minimizeOnClose_) {
    Application->Minimize();
    handled = true;
  }
  if (OnAppMessage) OnAppMessage(msg, handled);
}

void TMainFormC::Dispatch(TMessage& message) {
  if (message.Msg == WM_SYSCOMMAND) WMSysCommand(message);
  else TFormC::Dispatch(message);
}

void TMainFormC::WMSysCommand(TMessage& message) {
  // Other system commands, such as moving or sizing, must reach the inherited Dispatch or the
  // window would ignore them.
  if (message.WParam == SC_CLOSE && minimizeOnClose_ && Application != nullptr) Application->Minimize();
  else TFormC::Dispatch(message);
}

} // namespace qv
