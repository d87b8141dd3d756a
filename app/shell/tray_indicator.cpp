/*
 * Drives one system tray icon from the line's state. The constructor fills an image list, points
 * the tray at it, wires the mouse handlers and adds the icon; later Show calls change image and
 * tip in one update. The simulated clicks take the same callback message as real ones, so they
 * reach OnClick and OnRightClick through the tray's own handling.
 */
#include "app/shell/tray_indicator.h"

#include "app/dialogs/system_tray.h"
#include "platform/canvas/image_list.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

constexpr int kImageSize = 32;

} // namespace

// The tray with its image and tip sent together: while held, a change waits for the next update.
class TTrayIndicator::Tray final : public TSystemTray {
public:
  Tray() : TSystemTray(nullptr) {}
  // While held, this answers true without sending anything, so a setter that calls it carries on
  // as if the update had succeeded.
  bool Update() override { return held_ || TSystemTray::Update(); }
  void Hold(bool held) { held_ = held; }

private:
  bool held_ = false;
};

namespace {

TIcon LoadImage(const std::string& folder, const char* name) {
  TIcon icon;
  try {
    icon.SetImage(TSurface::LoadPng(folder + "/" + name));
  } catch (const Exception&) {
    // A blank picture still takes a place in the list, so the images after it keep their indexes.
    icon.SetImage(std::make_shared<TSurface>(kImageSize, kImageSize, false, 0));
  }
  return icon;
}

} // namespace

TTrayIndicator::TTrayIndicator(const std::string& resourceFolder)
    : images_(std::make_unique<TImageList>(kImageSize, kImageSize)),
      tray_(std::make_unique<Tray>()) {
  // The order must match the values of Image, because the enum is cast straight to a list index:
  // tray_offline.png is third and Image::Offline is 2.
  for (const char* name : {"tray_idle.png", "tray_call.png", "tray_offline.png", "tray_sleeping.png"}) {
    images_->AddIcon(LoadImage(resourceFolder, name));
  }
  tray_->SetIconList(images_.get());
  tray_->SetIconIndex(static_cast<int>(Image::Offline));
  tray_->OnLeftMouseDown = [this](TComponent*, int, int) {
    if (OnClick) OnClick();
  };
  tray_->OnRightMouseDown = [this](TComponent*, int x, int y) {
    if (OnRightClick) OnRightClick(x, y);
  };
  // Added last, so the icon already has its image and handlers when it first appears.
  tray_->Add();
}

TTrayIndicator::~TTrayIndicator() {
  // The tray goes first because it was given a plain pointer to the image list.
  tray_.reset();
  images_.reset();
}

TTrayIndicator::Image TTrayIndicator::ImageFor(TLineState lineState, bool sleeping) {
  switch (lineState) {
    case TLineState::lsClosed: return Image::Offline;
    case TLineState::lsIdle: return sleeping ? Image::Sleeping : Image::Idle;
    // Any state other than closed or idle counts as a call, and sleeping is then ignored.
    default: return Image::Call;
  }
}

String TTrayIndicator::CutTip(const String& text) { return text.substr(0, kTipCharacters); }

void TTrayIndicator::Show(TLineState lineState, bool sleeping, const String& statusText) {
  // The hold must end before the Update below, which would otherwise return without sending the
  // new tip and image.
  tray_->Hold(true);
  tray_->SetHint(CutTip(statusText));
  tray_->SetIconIndex(static_cast<int>(ImageFor(lineState, sleeping)));
  tray_->Hold(false);
  tray_->Update();
}

void TTrayIndicator::SetTip(const String& text) { tray_->SetHint(CutTip(text)); }

void TTrayIndicator::Flash(bool on) {
  // A repeated request changes nothing, so a running animation is not started again.
  if (on == tray_->Animating()) return;
  if (on) {
    tray_->StartAnimation(static_cast<int>(Image::Idle), static_cast<int>(Image::Call));
  } else {
    tray_->StopAnimation();
  }
}

void TTrayIndicator::SetPopupMenu(TPopupMenu* menu) { tray_->SetPopupMenu(menu); }

TTrayIndicator::Image TTrayIndicator::CurrentImage() const { return static_cast<Image>(tray_->ShownImage()); }
String TTrayIndicator::Tip() const { return tray_->Hint(); }
bool TTrayIndicator::Shown() const { return tray_->Active(); }
bool TTrayIndicator::Animating() const { return tray_->Animating(); }
HWND TTrayIndicator::IconWindow() const { return tray_->WindowHandle(); }

void TTrayIndicator::Click() {
  for (UINT mouse : {WM_LBUTTONDOWN, WM_LBUTTONUP}) {
    // Sent, not posted: the handlers have run by the time Click returns.
    SendMessage(tray_->WindowHandle(), TSystemTray::kCallbackMessage, tray_->TrayID(), mouse);
  }
}

void TTrayIndicator::RightClick(TPoint at) {
  TTrayIcon icon;
  icon.window = tray_->WindowHandle();
  icon.id = tray_->TrayID();
  icon.flags = NIF_MESSAGE;
  icon.callbackMessage = TSystemTray::kCallbackMessage;
  for (UINT mouse : {WM_RBUTTONDOWN, WM_RBUTTONUP}) PostTrayMouseMessage(icon, mouse, at);
}

void TTrayIndicator::Popup(int x, int y) { tray_->Popup(x, y); }

} // namespace qv
