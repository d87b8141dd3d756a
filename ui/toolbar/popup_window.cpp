/*
 * Builds, places, shows and runs popup menus. `CreatePopup` lets the items prepare themselves,
 * creates window and view, lays the view out to learn the size, asks `PlacePopup` for the corner
 * and then shows the window. With a parent view the window passes to that view and the caller gets
 * null; without one the caller owns it, as `OpenPopup` does while its modal loop runs. Visibility
 * changes reach the window as messages, where the choice between animating and plainly showing is
 * made.
 */
#include "ui/toolbar/popup_window.h"

#include <array>

#include "platform/access/win_event.h"
#include "platform/canvas/edges.h"
#include "platform/forms/forms.h"
#include "platform/forms/framework_messages.h"
#include "platform/forms/hint_window.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/menu_settings.h"
#include "ui/toolbar/modal_loop.h"
#include "ui/toolbar/popup_placement.h"

namespace qv {

namespace {

constexpr int kShowAnimationTime = 150;
constexpr TRect kInitialBounds{0, 0, 320, 240};
constexpr const char* kMenuPopupSound = "MenuPopup";

// A failed query counts as the setting being off.
bool SystemFlag(UINT action) {
  bool value = false;
  return SystemParametersInfo(action, 0, &value, 0) && value;
}

// The first popup of the process plays its sound after it has been painted; later ones before they show.
bool& FirstPopupShown() {
  static bool shown = false;
  return shown;
}

} // namespace

TTBPopupView::TTBPopupView(TWinControl* window, TTBView* parentView, TTBCustomItem* parentItem, bool customizing)
    : TTBView(nullptr, parentView, parentItem, window, false, customizing, false) {}

const TFont& TTBPopupView::GetFont() const { return Window()->Font(); }

void TTBPopupView::AutoSize(int width, int height) {
  TWinControl* window = Window();
  // A layout of 200 x 100 gives a window of 206 x 106. The corner is kept, since `CreatePopup`
  // moves the window once the size is known.
  window->SetBounds(window->Left(), window->Top(), width + 2 * kPopupFrame, height + 2 * kPopupFrame);
}

TTBPopupWindow::TTBPopupWindow(TComponent* owner, TTBView* parentView, TTBCustomItem* item, bool customizing)
    : TCustomControl(owner) {
  SetVisible(false);
  SetBounds(kInitialBounds.Left, kInitialBounds.Top, kInitialBounds.Width(), kInitialBounds.Height());
  TControlStyle style = ControlStyle();
  // With this style the framework would capture the mouse whenever a button goes down in the
  // control.
  style.Exclude(TControlStyleItem::csCaptureMouse);
  SetControlStyle(style);
  SetShowHint(true);
  SetColor(clMenu);
  view_ = std::make_unique<TTBPopupView>(this, parentView, item, customizing);
  view_->State.Include(TTBViewStateFlag::vsModal);
  Font().Assign(parentView != nullptr ? parentView->GetFont() : ToolbarFont());
  // A submenu takes over how its parent shows accelerators. A top-level popup has nobody to copy
  // from; `CreateWnd` settles its state once there is a handle to ask.
  if (parentView != nullptr) {
    if (parentView->Style.Contains(TTBViewStyleFlag::vsUseHiddenAccels))
      view_->Style.Include(TTBViewStyleFlag::vsUseHiddenAccels);
    if (parentView->State.Contains(TTBViewStateFlag::vsShowAccels))
      view_->State.Include(TTBViewStateFlag::vsShowAccels);
  } else {
    view_->Style.Include(TTBViewStyleFlag::vsUseHiddenAccels);
  }
}

TTBPopupWindow::~TTBPopupWindow() {
  view_->CloseChildPopups();
  // Done here rather than left to the base destructor: by then the `DestroyWnd` override would no
  // longer be reached, and it needs `view_` alive.
  if (HandleAllocated()) DestroyWnd();
  view_.reset();
}

void TTBPopupWindow::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.style = (params.style & ~(WS_CHILD | WS_GROUP | WS_TABSTOP)) | WS_POPUP;
  params.exStyle |= WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
  params.classStyle |= CS_SAVEBITS;
  if (IsWindowsXP()) params.classStyle |= CS_DROPSHADOW;
  // For a WS_POPUP window this is the owner, not a parent; the desktop stands in when the
  // application has no window.
  params.wndParent = Application != nullptr && Application->Handle() != nullptr ? Application->Handle()
                                                                                : GetDesktopWindow();
}

void TTBPopupWindow::CreateWnd() {
  TCustomControl::CreateWnd();
  // Runs once per window, so a recreated handle does not reset accelerators that have been
  // switched since.
  if (view_->ParentView() != nullptr || accelsVisibilitySet_) return;
  accelsVisibilitySet_ = true;
  // UIS_INITIALIZE makes the system set the state from the last input event, so the query below
  // tells a menu opened by keyboard from one opened by mouse.
  SendMessage(Handle(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_INITIALIZE, 0), 0);
  view_->SetAccelsVisibility((SendMessage(Handle(), WM_QUERYUISTATE, 0, 0) & UISF_HIDEACCEL) == 0);
}

void TTBPopupWindow::DestroyWnd() {
  // These steps use the handle, so they come before the base call. Ending the animation also makes
  // step messages still on their way count for nothing.
  TBEndAnimation(Handle());
  view_->StopAllTimers();
  NotifyWinEvent(EVENT_SYSTEM_MENUPOPUPEND, Handle(), OBJID_CLIENT, CHILDID_SELF);
  TCustomControl::DestroyWnd();
}

void TTBPopupWindow::ShowingChanged(bool showing) {
  const TTBView* parent = view_->ParentView();
  // A popup that opens with an entry already selected appears at once, as does one whose parent
  // view forbids animation or one already visible.
  if (showing && !(parent != nullptr && parent->State.Contains(TTBViewStateFlag::vsNoAnimation)) &&
      view_->Selected() == nullptr && !IsWindowVisible(Handle()) && SystemFlag(SPI_GETMENUANIMATION)) {
    const bool blend = SystemFlag(SPI_GETMENUFADE);
    // A fade needs no direction; a slide without one falls through to plain showing.
    if (blend || !AnimationDirection.Empty()) {
      TBStartAnimation(Handle(), kShowAnimationTime, blend, AnimationDirection);
      // The animation shows the window itself, so the call below must not run as well.
      return;
    }
  }
  if (!showing) TBEndAnimation(Handle());
  SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | (showing ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void TTBPopupWindow::DrawFrame(HDC dc) {
  TRect window;
  GetWindowRect(Handle(), window);
  // Window coordinates: the origin is the outer corner of the frame, not the client area.
  TRect r{0, 0, window.Width(), window.Height()};
  if (AreFlatMenusEnabled()) {
    dc->FrameRect(r, CreateSolidBrush(ColorToRGB(clBtnShadow)));
    const LogBrush own = CreateSolidBrush(ColorToRGB(Color()));
    // One shadow line plus these two make the 3 pixels of `kPopupFrame`.
    for (int i = 0; i < 2; ++i) {
      r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
      dc->FrameRect(r, own);
    }
  } else {
    // BF_ADJUST shrinks `r` by the two-pixel edge, so the next line becomes the third and
    // innermost.
    DrawEdge(*dc, r, EDGE_RAISED, BF_RECT | BF_ADJUST);
    dc->FrameRect(r, CreateSolidBrush(ColorToRGB(clBtnFace)));
  }
}

void TTBPopupWindow::Dispatch(TMessage& message) {
  switch (message.Msg) {
  case CM_VISIBLECHANGED:
    // Showing needs a handle and creates it here; hiding a window that never had one needs
    // nothing.
    if (Visible()) HandleNeeded();
    if (HandleAllocated()) ShowingChanged(Visible());
    return;
  case WM_RKQ_STEPANIMATION:
    TBStepAnimation(message);
    return;
  case WM_ERASEBKGND:
  case WM_PAINT:
    // Ends the animation first, so that normal painting then works on the full window without a
    // region; the message still goes on to the framework.
    if (HandleAllocated()) TBEndAnimation(Handle());
    break;
  case WM_CLOSE:
    return;
  case WM_GETOBJECT:
    if (view_->HandleWMGetObject(message)) return;
    break;
  case WM_NCCALCSIZE: {
    // With a nonzero WParam the window rectangle is the first of the structure's three; otherwise
    // LParam points at the rectangle itself. Shrinking it in place leaves the frame as non-client
    // area.
    TRect& client = message.WParam != 0 ? reinterpret_cast<NCCALCSIZE_PARAMS*>(message.LParam)->rgrc[0]
                                        : *reinterpret_cast<TRect*>(message.LParam);
    client = {client.Left + kPopupFrame, client.Top + kPopupFrame, client.Right - kPopupFrame,
              client.Bottom - kPopupFrame};
    message.Result = 0;
    return;
  }
  case WM_NCPAINT: {
    HDC dc = GetWindowDC(Handle());
    // A WParam of 1 means the whole frame, not a region handle, and so is passed on as null.
    SelectNCUpdateRgn(Handle(), dc, message.WParam > 1 ? reinterpret_cast<HRGN>(message.WParam) : nullptr);
    DrawFrame(dc);
    ReleaseDC(Handle(), dc);
    message.Result = 0;
    return;
  }
  case WM_PRINT:
    // The animation captures the window through this message, so the frame must be drawn into the
    // supplied context by the same routine as on screen.
    HandleWMPrint(Handle(), message, [this](HWND, HDC dc) { DrawFrame(dc); });
    return;
  case WM_PRINTCLIENT:
    HandleWMPrintClient(*this, message);
    return;
  case CM_HINTSHOW: {
    auto* info = reinterpret_cast<THintInfo*>(message.LParam);
    // Cleared first, so no hint shows while nothing is selected.
    info->HintStr.clear();
    if (TTBItemViewer* selected = view_->Selected()) {
      // Ties the hint to the entry: once the cursor leaves this rectangle the framework asks
      // again.
      info->CursorRect = selected->BoundsRect;
      info->HintStr = selected->GetHintText();
    }
    message.Result = 0;
    return;
  }
  default:
    break;
  }
  TCustomControl::Dispatch(message);
}

void TTBPopupWindow::Paint() {
  view_->DrawSubitems(*Canvas());
  // Drawn last, so the arrows lie on top of the entries.
  PaintScrollArrows();
}

void TTBPopupWindow::PaintScrollArrows() {
  const auto arrow = [this](const TRect& band, bool up) {
    const int x = (band.Left + band.Right) / 2;
    const int y = (band.Top + band.Bottom) / 2 - 1;
    TCanvas& canvas = *Canvas();
    canvas.Pen().SetColor(clMenuText);
    canvas.Brush().SetColor(clMenuText);
    canvas.Brush().SetStyle(TBrushStyle::bsSolid);
    // Base six pixels wide, tip three pixels away: in a band from 0 to 200, x is 100 and the base
    // runs from 97 to 103.
    const std::array<TPoint, 3> points = up ? std::array<TPoint, 3>{{{x - 3, y + 3}, {x + 3, y + 3}, {x, y}}}
                                            : std::array<TPoint, 3>{{{x - 3, y}, {x + 3, y}, {x, y + 3}}};
    canvas.Polygon(points);
  };
  if (view_->ShowUpArrow()) arrow({0, 0, ClientWidth(), kScrollArrowBand}, true);
  if (view_->ShowDownArrow()) arrow({0, ClientHeight() - kScrollArrowBand, ClientWidth(), ClientHeight()}, false);
}

std::unique_ptr<TTBPopupWindow> TTBCustomItem::CreatePopup(TTBView* parentView, TTBItemViewer* parentViewer,
                                                           bool submenuPlacement, bool selectFirst, bool customizing,
                                                           TPoint popupPoint, TTBPopupAlignment alignment) {
  TTBCustomItem* subitems = EffectiveSubitems();
  // When the entries are linked from another item, that item is prepared first, then this one.
  // Both come before the view is built, so changes made to the items are part of the layout.
  if (subitems != this) subitems->DoPopup(this, true);
  DoPopup(this, false);
  // A chevron shows the buttons its toolbar cut off: the toolbar's own items.
  TTBView* chevronParent = GetChevronParentView();
  TTBCustomItem* shown = chevronParent != nullptr ? chevronParent->ParentItem() : this;
  const bool opposite = parentView != nullptr && parentView->State.Contains(TTBViewStateFlag::vsOppositePopup);
  auto window = std::make_unique<TTBPopupWindow>(nullptr, parentView, shown, customizing);
  TTBPopupView& view = window->View();
  if (chevronParent != nullptr) {
    view.SetChevronParentView(chevronParent);
    view.SetIsToolbar(true);
    if (chevronParent->Style.Contains(TTBViewStyleFlag::vsAlwaysShowHints))
      view.Style.Include(TTBViewStyleFlag::vsAlwaysShowHints);
    window->SetColor(clBtnFace);
  }

  TTBPopupPlacement placement;
  if (parentView != nullptr && parentViewer != nullptr) {
    // Brings the parent's layout up to date before `BoundsRect` is read from it.
    parentView->ValidatePositions();
    const TPoint origin = parentView->Window()->ClientOrigin();
    const TRect& b = parentViewer->BoundsRect;
    placement.source = {b.Left + origin.X, b.Top + origin.Y, b.Right + origin.X, b.Bottom + origin.Y};
    // Taking the parent's monitor keeps a whole cascade on one screen.
    placement.monitor = !parentView->MonitorRect.IsEmpty() ? parentView->MonitorRect
                                                            : GetRectOfMonitorContainingRect(placement.source, false);
    placement.hasParentView = true;
    placement.parentVertical = parentView->Orientation() == TTBViewOrientation::tbvoVertical;
    // `placement` is captured by reference because its size is filled in further down, after the
    // layout; a copy would count with the size it has now.
    placement.covered = [parentView, &placement](TPoint corner) {
      const TRect popup{corner.X, corner.Y, corner.X + placement.size.X, corner.Y + placement.size.Y};
      const TPoint origin = parentView->Window()->ClientOrigin();
      int count = 0;
      for (int i = 0; i < parentView->ViewerCount(); ++i) {
        const TTBItemViewer* viewer = parentView->Viewers(i);
        const TRect& b = viewer->BoundsRect;
        if (viewer->Show && b.Left + origin.X >= popup.Left && b.Top + origin.Y >= popup.Top &&
            b.Right + origin.X <= popup.Right && b.Bottom + origin.Y <= popup.Bottom)
          ++count;
      }
      return count;
    };
  } else {
    placement.source = {popupPoint.X, popupPoint.Y, popupPoint.X, popupPoint.Y};
    placement.monitor = GetRectOfMonitorContainingPoint(popupPoint, false);
  }
  view.MonitorRect = placement.monitor;
  // Both limits must be set before the layout. They leave out the frame on two sides: a monitor
  // height of 1080 allows a view of 1074.
  if (chevronParent != nullptr)
    view.WrapOffset = placement.monitor.Width() - 2 * kPopupFrame;
  else
    view.MaxHeight = placement.monitor.Height() - 2 * kPopupFrame;
  // Selected before the window shows, which also makes `ShowingChanged` skip the animation.
  if (selectFirst) view.SetSelected(view.FirstSelectable());
  view.UpdatePositions();
  // `UpdatePositions` resizes the window through `AutoSize`, so the size is valid only from here
  // on.
  placement.size = {window->Width(), window->Height()};
  placement.submenu = submenuPlacement;
  placement.chevron = chevronParent != nullptr;
  placement.chevronVertical =
      chevronParent != nullptr && chevronParent->Orientation() == TTBViewOrientation::tbvoVertical;
  placement.opposite = opposite;
  placement.dropRight = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0;
  placement.popupPoint = popupPoint;
  placement.alignment = alignment;
  const TTBPopupPosition position = PlacePopup(placement);
  // Read back as `opposite` when this view opens a submenu of its own.
  if (position.oppositePopup) view.State.Include(TTBViewStateFlag::vsOppositePopup);
  window->AnimationDirection = position.directions;
  window->SetBounds(position.corner.X, position.corner.Y, placement.size.X, placement.size.Y);

  // Kept because `window` is empty once the parent view has taken it over.
  TTBPopupWindow* popup = window.get();
  if (parentView != nullptr) {
    // Handed over before showing, so that on an exception the parent can close it; a popup without
    // parent is freed by `window`.
    parentView->SetOpenPopup(parentViewer, &view, std::move(window));
    if (parentView->IsToolbar()) {
      parentView->State.Include(TTBViewStateFlag::vsDropDownMenus);
      parentView->Invalidate(*parentViewer);
      // Repaints the toolbar at once, so the opened button is up to date before the popup appears.
      parentView->Window()->Update();
    }
  }
  try {
    view.State.Include(TTBViewStateFlag::vsDrawInOrder);
    if (!NeedToPlaySound(kMenuPopupSound)) {
      popup->SetVisible(true);
    } else if (!FirstPopupShown()) {
      // Set only on this path: popups shown while no sound is due do not count as the first.
      FirstPopupShown() = true;
      popup->SetVisible(true);
      // Forces the painting now, ahead of the sound.
      popup->Update();
      PlayMenuSound(kMenuPopupSound);
    } else {
      PlayMenuSound(kMenuPopupSound);
      popup->SetVisible(true);
    }
    // Announced once the window is shown, and before the focus event, so assistive software hears
    // of the menu before its entry.
    NotifyWinEvent(EVENT_SYSTEM_MENUPOPUPSTART, popup->Handle(), OBJID_CLIENT, CHILDID_SELF);
    if (view.Selected() != nullptr) view.NotifyFocusEvent();
  } catch (...) {
    if (parentView != nullptr) parentView->CloseChildPopups();
    throw;
  }
  // Null when a parent view took the window; otherwise the caller owns it.
  return window;
}

void TTBCustomItem::OpenPopup(bool selectFirst, bool trackRightButton, TPoint popupPoint,
                              TTBPopupAlignment alignment) {
  TTBModalHandler handler(nullptr);
  std::unique_ptr<TTBPopupWindow> window =
      CreatePopup(nullptr, nullptr, false, selectFirst, false, popupPoint, alignment);
  TTBPopupView& view = window->View();
  TTBDoneActionData done;
  try {
    view.State.Include(TTBViewStateFlag::vsIgnoreFirstMouseUp);
    handler.RunModalLoop(view, false, false, false, trackRightButton);
    // Copied out because the view, and the data in it, go with the window.
    done = view.DoneActionData;
  } catch (...) {
    view.State.Exclude(TTBViewStateFlag::vsModal);
    window.reset();
    throw;
  }
  view.State.Exclude(TTBViewStateFlag::vsModal);
  window.reset();
  // Runs after the popup is gone, so the chosen item's action starts with the menu closed. If the
  // loop throws, no action is carried out.
  ProcessDoneAction(done);
}

} // namespace qv
