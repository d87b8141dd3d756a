#include "app/shell/tray_indicator.h"

#include <cstring>

#include "platform/rtl/exceptions.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

HICON LoadImage(const std::string& folder, const char* name) {
  try {
    return TSurface::LoadPng(folder + "/" + name);
  } catch (const Exception&) {
    return std::make_shared<TSurface>(32, 32, false, 0);
  }
}

} // namespace

TTrayIndicator::TTrayIndicator(HWND owner, const std::string& resourceFolder)
    : images_{LoadImage(resourceFolder, "tray_idle.png"), LoadImage(resourceFolder, "tray_call.png"),
              LoadImage(resourceFolder, "tray_offline.png"), LoadImage(resourceFolder, "tray_sleeping.png")} {
  data_.hWnd = owner;
  data_.uID = 0;
  data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data_.uCallbackMessage = kCallbackMessage;
  data_.hIcon = images_[static_cast<std::size_t>(Image::Offline)];
  SetTimer(owner, kTimerId, kPollMs);
  Add();
}

TTrayIndicator::~TTrayIndicator() {
  KillTimer(data_.hWnd, kTimerId);
  if (active_) Shell_NotifyIcon(NIM_DELETE, data_);
}

TTrayIndicator::Image TTrayIndicator::ImageFor(TLineState lineState, bool sleeping) {
  switch (lineState) {
    case TLineState::lsClosed: return Image::Offline;
    case TLineState::lsIdle: return sleeping ? Image::Sleeping : Image::Idle;
    default: return Image::Call;
  }
}

String TTrayIndicator::CutTip(const String& text) { return text.substr(0, kTipCharacters); }

void TTrayIndicator::Show(TLineState lineState, bool sleeping, const String& statusText) {
  data_.hIcon = images_[static_cast<std::size_t>(ImageFor(lineState, sleeping))];
  const String tip = CutTip(statusText);
  std::memset(data_.szTip, 0, sizeof data_.szTip);
  std::memcpy(data_.szTip, tip.data(), std::min(tip.size(), sizeof data_.szTip - 1));
  Update();
}

bool TTrayIndicator::Add() {
  active_ = Shell_NotifyIcon(NIM_ADD, data_);
  return active_;
}

void TTrayIndicator::Update() {
  if (active_ && Shell_NotifyIcon(NIM_MODIFY, data_)) return;
  // Not shown, or the tray lost it: add it again.
  Add();
}

bool TTrayIndicator::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER && wParam == kTimerId) {
    Update();
    return true;
  }
  if (message != kCallbackMessage) return false;
  if (wParam == data_.uID && static_cast<UINT>(lParam) == WM_LBUTTONUP) {
    HWND owner = data_.hWnd;
    if (IsIconic(owner)) ShowWindow(owner, SW_RESTORE);
    BringWindowToTop(owner);
    SetForegroundWindow(owner);
  }
  return true;
}

} // namespace qv
