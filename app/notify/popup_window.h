// The program's call popup until the full popup form exists: a top-level window captioned "Quorvel" with a taskbar
// button, topmost when POPUP/OnTop, centred on the work area of monitor POPUP/Monitor (counted from 1; the first
// monitor when there is no such monitor), shown without taking the activation from the window that has it, showing the caller's display name and number, the call's date and time
// and its rings. It closes on its close button, on a click when POPUP/EasyClose, and through Close; its
// close-when-idle box counts as ticked. A popup that was active as it closes hands the activation back to the window
// that was active when it was shown, if that one can still take it.
//
// Ownership: TPopupWindowFactory owns every popup it made and frees the closed ones when it makes the next and when
// it ends (closing those still open). Each popup owns its window. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/notify/call_popup.h"
#include "platform/winsys/messages.h"

namespace qv {

class TPopupWindow final : public TCallPopup {
public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 150;

  TPopupWindow(const TCallerIDInfo& call, std::function<void()> closed);
  ~TPopupWindow() override;
  TPopupWindow(const TPopupWindow&) = delete;
  TPopupWindow& operator=(const TPopupWindow&) = delete;

  void Show(const popupWindowStruct& options) override;
  void UpdateRings(const TCallerIDInfo& call) override;
  void UpdateCaller(const TCallerIDInfo& call, const popupWindowStruct& options) override;
  void Close() override;
  bool Visible() const override;
  bool CloseWhenIdle() const override { return true; }
  bool Closed() const { return closed_ == nullptr; }
  HWND Handle() const { return window_; }

private:
  LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void Paint();
  void Repaint();

  TCallerIDInfo call_;
  popupWindowStruct options_;
  std::function<void()> closed_;
  HWND window_ = nullptr;
  // The window active when the popup was shown.
  HWND previous_ = nullptr;
};

class TPopupWindowFactory final : public TCallPopupFactory {
public:
  TPopupWindowFactory() = default;
  ~TPopupWindowFactory() override;
  TPopupWindowFactory(const TPopupWindowFactory&) = delete;
  TPopupWindowFactory& operator=(const TPopupWindowFactory&) = delete;

  TCallPopup& Create(const TCallerIDInfo& call, std::function<void()> closed) override;

private:
  std::vector<std::unique_ptr<TPopupWindow>> popups_;
};

// The centred bounds of a popup on monitor `monitor` (counted from 1; the first monitor when there is none such).
TRect PopupBounds(int monitor);

} // namespace qv
