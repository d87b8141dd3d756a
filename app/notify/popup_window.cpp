/*
 * Shows one call in a small window and keeps it current until that window is destroyed. Show
 * creates the window, whose messages come back to WindowProc; the updates change the stored call
 * and force a paint from it. The close button, an accepted click and the destructor go through
 * Close, while the callback runs from WM_DESTROY and leaves the popup marked closed, so that the
 * factory can free it at its next Create.
 */
#include "app/notify/popup_window.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/rtl/format_datetime.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

constexpr int kMargin = 12;

} // namespace

// Needs at least one monitor, since the fallback reads the first entry. A work area of 1920 by
// 1040 at 0,0 puts the popup at 800,445.
TRect PopupBounds(int monitor) {
  const std::vector<MonitorSpec>& monitors = GetMonitors();
  const bool present = monitor >= 1 && static_cast<std::size_t>(monitor) <= monitors.size();
  const TRect& work = monitors[present ? static_cast<std::size_t>(monitor - 1) : 0].work;
  return Bounds(work.Left + (work.Width() - TPopupWindow::kWidth) / 2,
                work.Top + (work.Height() - TPopupWindow::kHeight) / 2, TPopupWindow::kWidth, TPopupWindow::kHeight);
}

TPopupWindow::TPopupWindow(const TCallerIDInfo& call, std::function<void()> closed)
    : call_(call), closed_(std::move(closed)) {}

TPopupWindow::~TPopupWindow() { Close(); }

void TPopupWindow::Show(const popupWindowStruct& options) {
  options_ = options;
  WindowParams params;
  params.className = "TPopupForm";
  params.caption = "Quorvel";
  params.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  params.exStyle = WS_EX_APPWINDOW | (options.OnTop ? WS_EX_TOPMOST : 0);
  params.bounds = PopupBounds(options.Monitor);
  params.background = clWindow;
  params.proc = [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowProc(window, message, wParam, lParam);
  };
  // Read before the window exists, so that it cannot name the popup itself.
  previous_ = GetActiveWindow();
  window_ = CreateWindow(std::move(params));
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  UpdateWindow(window_);
}

void TPopupWindow::UpdateRings(const TCallerIDInfo& call) {
  call_.Rings = call.Rings;
  Repaint();
}

// The new options only decide what a later click does; monitor and topmost stay as Show applied
// them.
void TPopupWindow::UpdateCaller(const TCallerIDInfo& call, const popupWindowStruct& options) {
  call_ = call;
  options_ = options;
  Repaint();
}

void TPopupWindow::Close() {
  if (!IsWindow(window_)) return;
  const bool active = GetActiveWindow() == window_;
  // The callback runs inside this call and previous_ is read after it, so the callback must not
  // free the popup. Whether the popup was active has to be asked before, as a destroyed window no
  // longer is.
  DestroyWindow(window_);
  if (active && !GetActiveWindow() && IsWindow(previous_) && IsWindowVisible(previous_) && IsWindowEnabled(previous_)) {
    SetActiveWindow(previous_);
  }
}

bool TPopupWindow::Visible() const { return IsWindow(window_) && IsWindowVisible(window_); }

LRESULT TPopupWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: Paint(); return 0;
    case WM_CLOSE: Close(); return 0;
    case WM_LBUTTONUP:
      if (options_.EasyClose) Close();
      return 0;
    case WM_DESTROY:
      // Emptied before it is called, so it runs once and Closed() already answers true inside it.
      if (closed_) std::exchange(closed_, nullptr)();
      return 0;
    default: return DefWindowProc(window, message, wParam, lParam);
  }
}

void TPopupWindow::Repaint() {
  if (!Visible()) return;
  InvalidateRect(window_, nullptr, true);
  UpdateWindow(window_);
}

void TPopupWindow::Paint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, paint);
  TRect client;
  GetClientRect(window_, client);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(clWindowText);
  LogFont big = GetStockFont(DEFAULT_GUI_FONT);
  big.Height = -18;
  big.Weight = FW_BOLD;
  const LogFont normal = dc->SelectObject(big);
  const int width = client.Width() - 2 * kMargin;
  const UINT flags = DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_CENTER;
  // The rows start at 12, 38, 72 and 90 and end at 108, which has to fit the client height left
  // under the caption.
  TRect line = Bounds(kMargin, kMargin, width, 26);
  DrawText(*dc, call_.DisplayName, line, flags);
  line = Bounds(kMargin, line.Bottom, width, 26);
  DrawText(*dc, call_.DisplayNumber, line, flags);
  dc->SelectObject(normal);
  line = Bounds(kMargin, line.Bottom + 8, width, 18);
  DrawText(*dc, FormatDateTime("mmm dd, ", call_.DateTime) + FormatDateTime("t", call_.DateTime), line, flags);
  line = Bounds(kMargin, line.Bottom, width, 18);
  DrawText(*dc, "Rings: " + std::to_string(call_.Rings), line, flags);
  EndPaint(window_, paint);
}

TPopupWindowFactory::~TPopupWindowFactory() { popups_.clear(); }

TCallPopup& TPopupWindowFactory::Create(const TCallerIDInfo& call, std::function<void()> closed) {
  // A popup that was never shown does not count as closed and stays until the factory ends.
  std::erase_if(popups_, [](const std::unique_ptr<TPopupWindow>& popup) { return popup->Closed(); });
  return *popups_.emplace_back(std::make_unique<TPopupWindow>(call, std::move(closed)));
}

} // namespace qv
