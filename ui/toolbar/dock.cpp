/*
 * Keeps toolbars along one edge of a parent, and paints the lines and background around them.
 * `dockList_` holds the bars that belong to the dock, including hidden or floating ones, while
 * `dockVisibleList_` holds those shown on it. Changes to either the bars or the layout settings
 * lead to `ArrangeToolbars`, which `BeginUpdate` and `EndUpdate` let callers put off. The bound
 * lines live in the non-client area, so `SetBoundLines`, the WM_NCCALCSIZE handling and
 * `DrawNCArea` must agree on their one-pixel width.
 */
#include "ui/toolbar/dock.h"

#include <algorithm>

#include "platform/canvas/gdi_objects.h"
#include "platform/forms/framework_messages.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/dock_utils.h"
#include "ui/toolbar/ref_lists.h"
#include "ui/toolbar/strings.h"
#include "ui/toolbar/common.h"

namespace qv {
namespace {

TAlign AlignOf(TTBDockPosition position) {
  switch (position) {
  case TTBDockPosition::dpTop: return TAlign::alTop;
  case TTBDockPosition::dpBottom: return TAlign::alBottom;
  case TTBDockPosition::dpLeft: return TAlign::alLeft;
  case TTBDockPosition::dpRight: return TAlign::alRight;
  }
  return TAlign::alTop;
}

// On these docks the rows stand side by side, so a row's size is measured by width instead of
// height.
bool LeftRight(TTBDockPosition position) {
  return position == TTBDockPosition::dpLeft || position == TTBDockPosition::dpRight;
}

} // namespace

TTBDock::TTBDock(TComponent* owner) : TCustomControl(owner) {
  controlStyle_ = TControlStyle{TControlStyleItem::csAcceptsControls, TControlStyleItem::csMenuEvents,
                                TControlStyleItem::csSetCaption, TControlStyleItem::csDoubleClicks};
  color_ = clBtnFace;
  SetAlign(AlignOf(position_));
}

TTBDock::~TTBDock() {
  // The background is a separate component that may outlive the dock, and it must not call back
  // into a destroyed one.
  if (background_ != nullptr) background_->UnregisterChanges(TTBBackgroundChangeProc::Of<&TTBDock::BackgroundChanged>(this));
}

void TTBDock::SetParent(TWinControl* parent) {
  // Tested before the inherited call, so a refused parent leaves the dock where it was. A null
  // parent passes, because the cast of null is null.
  if (dynamic_cast<TTBCustomDockableWindow*>(parent) != nullptr || dynamic_cast<TTBDock*>(parent) != nullptr) {
    throw EInvalidOperation(STBDockParentNotAllowed.Text);
  }
  TCustomControl::SetParent(parent);
}

void TTBDock::SetPosition(TTBDockPosition value) {
  // Setting the present position again is allowed even with controls on the dock; a real change
  // needs an empty dock.
  if (value != position_ && ControlCount() > 0) {
    throw EInvalidOperation(STBDockCannotChangePosition.Text);
  }
  position_ = value;
  SetAlign(AlignOf(value));
}

void TTBDock::SetAllowDrag(bool value) {
  if (value == allowDrag_) return;
  allowDrag_ = value;
  // The drag handle comes or goes.
  for (int index = 0; index < ControlCount(); ++index) {
    if (auto* bar = dynamic_cast<TTBCustomDockableWindow*>(Controls(index))) RecalcNCArea(bar);
  }
}

void TTBDock::SetBackground(TTBBasicBackground* value) {
  if (value == background_) return;
  const auto listener = TTBBackgroundChangeProc::Of<&TTBDock::BackgroundChanged>(this);
  // Both ties to the old background are cut before the pointer is replaced. The free notification
  // lets `Notification` clear the pointer when the background is destroyed first, and the listener
  // repaints the dock when the background changes.
  if (background_ != nullptr) {
    background_->UnregisterChanges(listener);
    background_->RemoveFreeNotification(this);
  }
  background_ = value;
  if (background_ != nullptr) {
    background_->FreeNotification(this);
    background_->RegisterChanges(listener);
  }
  InvalidateBackgrounds();
}

void TTBDock::SetBackgroundOnToolbars(bool value) {
  if (value == backgroundOnToolbars_) return;
  backgroundOnToolbars_ = value;
  InvalidateBackgrounds();
}

void TTBDock::BackgroundChanged(TComponent*) { InvalidateBackgrounds(); }

void TTBDock::InvalidateBackgrounds() {
  Invalidate();
  for (TTBCustomDockableWindow* bar : dockVisibleList_) InvalidateAll(bar);
}

void TTBDock::SetBoundLines(TTBDockBoundLines value) {
  if (value == boundLines_) return;
  boundLines_ = value;
  // The total taken from the client size: left and right lines together make 2, one of them makes
  // 1. These must match the insets applied in WM_NCCALCSIZE.
  nonClientWidth_ = (value.Contains(TTBDockBoundLine::blLeft) ? 1 : 0) +
                    (value.Contains(TTBDockBoundLine::blRight) ? 1 : 0);
  nonClientHeight_ = (value.Contains(TTBDockBoundLine::blTop) ? 1 : 0) +
                     (value.Contains(TTBDockBoundLine::blBottom) ? 1 : 0);
  RecalcNCArea(this);
}

void TTBDock::SetFixAlign(bool value) {
  if (value == fixAlign_) return;
  fixAlign_ = value;
  ArrangeToolbars();
}

void TTBDock::BeginUpdate() { ++disableArrange_; }

void TTBDock::EndUpdate() {
  // Calls nest, so after two `BeginUpdate` calls only the second `EndUpdate` can lay out, and then
  // only if `arrangeNeeded_` is set. A surplus call does nothing.
  if (disableArrange_ > 0 && --disableArrange_ == 0 && arrangeNeeded_) ArrangeToolbars();
}

// Does not call the inherited method, so the dock's own layout replaces the usual alignment of
// child controls.
void TTBDock::AlignControls(TControl*, TRect&) { ArrangeToolbars(); }

void TTBDock::Loaded() {
  TCustomControl::Loaded();
  ArrangeToolbars();
}

// The parent test matters because a bar in `dockList_` may be floating, and so visible without
// being on the dock.
bool TTBDock::ToolbarVisibleOnDock(const TTBCustomDockableWindow* bar) const {
  return bar->Parent() == this && bar->Visible();
}

bool TTBDock::HasVisibleToolbars() const {
  return std::any_of(dockList_.begin(), dockList_.end(),
                     [this](const TTBCustomDockableWindow* bar) { return ToolbarVisibleOnDock(bar); });
}

// Measures the bars as they are now, whereas `GetMinRowSize` uses their `rowThickness`. A negative
// row or one without shown bars gives 0 and false; otherwise `fullSizeRow` comes from the last
// shown bar found in the row.
int TTBDock::GetCurrentRowSize(int row, bool& fullSizeRow) const {
  fullSizeRow = false;
  if (row < 0) return 0;
  int size = 0;
  for (TTBCustomDockableWindow* bar : dockList_) {
    if (!ToolbarVisibleOnDock(bar) || bar->effectiveDockRow != row) continue;
    size = std::max(size, LeftRight(position_) ? bar->Width() : bar->Height());
    fullSizeRow = bar->FullSize();
  }
  return size;
}

// `excludeBar` lets a caller ask how thick the row would be without that bar; null excludes none.
int TTBDock::GetMinRowSize(int row, const TTBCustomDockableWindow* excludeBar) const {
  if (row < 0) return 0;
  int size = 0;
  for (TTBCustomDockableWindow* bar : dockList_) {
    if (bar != excludeBar && ToolbarVisibleOnDock(bar) && bar->effectiveDockRow == row) {
      size = std::max(size, bar->rowThickness);
    }
  }
  return size;
}

int TTBDock::GetHighestRow(bool highestEffective) const {
  // Stays -1 when the list is empty, so the next row after the highest is then 0. Hidden and
  // floating bars count as well, since visibility is not tested.
  int highest = -1;
  for (const TTBCustomDockableWindow* bar : dockList_) {
    highest = std::max(highest, highestEffective ? bar->effectiveDockRow : bar->DockRow());
  }
  return highest;
}

void TTBDock::ChangeWidthHeight(int newWidth, int newHeight) {
  switch (Align()) {
  case TAlign::alNone:
  case TAlign::alTop:
  case TAlign::alLeft: SetBounds(Left(), Top(), newWidth, newHeight); break;
  // Keeps the outer edge in place and grows inwards: a bottom dock at top 500 with height 26 that
  // becomes 52 high moves to top 474, and its lower edge stays at 526. The right dock does the
  // same with its right edge.
  case TAlign::alBottom: SetBounds(Left(), Top() + Height() - newHeight, newWidth, newHeight); break;
  case TAlign::alRight: SetBounds(Left() + Width() - newWidth, Top(), newWidth, newHeight); break;
  default: break;
  }
}

void TTBDock::CommitPositions() {
  // One layout at the end: a layout between the two setters would overwrite the place still to be copied.
  BeginUpdate();
  try {
    // A copy, so the loop stays valid if a setter changes the visible list.
    const std::vector<TTBCustomDockableWindow*> bars = dockVisibleList_;
    for (TTBCustomDockableWindow* bar : bars) {
      const int row = bar->effectiveDockRow, pos = bar->effectiveDockPos;
      bar->SetDockRow(row);
      bar->SetDockPos(pos);
    }
  } catch (...) {
    // The update count must fall on this path too, or the dock would never lay out again.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TTBDock::ChangeDockList(bool insert, TTBCustomDockableWindow* bar) {
  if (insert) {
    AddToList(dockList_, bar);
    bar->FreeNotification(this);
  } else {
    RemoveFromList(dockList_, bar);
  }
  // Whether the bar joins or leaves `dockVisibleList_` follows from its parent and visibility at
  // this moment, not from `insert`.
  ToolbarVisibilityChanged(bar, false);
}

void TTBDock::ToolbarVisibilityChanged(TTBCustomDockableWindow* bar, bool forceRemove) {
  const bool shown = !forceRemove && ToolbarVisibleOnDock(bar);
  // A bar that is already in the right list state counts as unchanged, so repeated calls neither
  // lay out again nor fire the event.
  const bool changed = shown ? AddToList(dockVisibleList_, bar)
                             : std::find(dockVisibleList_.begin(), dockVisibleList_.end(), bar) != dockVisibleList_.end();
  if (!shown && changed) RemoveFromList(dockVisibleList_, bar);
  if (!changed) return;
  ArrangeToolbars();
  // Fired last, so a handler finds the list updated and the layout already requested.
  if (OnInsertRemoveBar) OnInsertRemoveBar(this, shown, bar);
}

void TTBDock::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == background_) background_ = nullptr;
  // The bar is on its way out, so it is dropped from both lists directly, without the layout and
  // event that `ToolbarVisibilityChanged` would bring.
  if (auto* bar = dynamic_cast<TTBCustomDockableWindow*>(component)) {
    RemoveFromList(dockList_, bar);
    RemoveFromList(dockVisibleList_, bar);
  }
}

// Needs a background: `Dispatch` gets here only after `UsingBackground` has answered true.
void TTBDock::DrawBackground(HDC dc, const TRect& drawRect) { background_->Draw(dc, drawRect); }

bool TTBDock::UsingBackground() const { return background_ != nullptr && background_->UsingBackground(); }

void TTBDock::DrawNCArea(HDC dc) {
  TRect window{};
  GetWindowRect(Handle(), window);
  const TRect r{0, 0, window.Width(), window.Height()};
  TRect inner = r;
  // Without visible bars no line is drawn, yet WM_NCCALCSIZE still reserves its pixel. `inner`
  // then keeps the full size and the strip is filled with the dock's colour below.
  if (!boundLines_.Empty() && HasVisibleToolbars()) {
    dc->SelectObject(CreatePen(PS_SOLID, 1, clBtnShadow));
    if (boundLines_.Contains(TTBDockBoundLine::blTop)) {
      dc->MoveToEx(r.Left, r.Top);
      dc->LineTo(r.Right, r.Top);
      ++inner.Top;
    }
    if (boundLines_.Contains(TTBDockBoundLine::blLeft)) {
      dc->MoveToEx(r.Left, r.Top);
      dc->LineTo(r.Left, r.Bottom);
      ++inner.Left;
    }
    dc->SelectObject(CreatePen(PS_SOLID, 1, clBtnHighlight));
    if (boundLines_.Contains(TTBDockBoundLine::blBottom)) {
      dc->MoveToEx(r.Left, r.Bottom - 1);
      // `LineTo` leaves out its end point, so ending at `r.Right` still draws the last pixel.
      dc->LineTo(r.Right, r.Bottom - 1);
      --inner.Bottom;
    }
    if (boundLines_.Contains(TTBDockBoundLine::blRight)) {
      dc->MoveToEx(r.Right - 1, r.Top);
      dc->LineTo(r.Right - 1, r.Bottom);
      --inner.Right;
    }
  }
  // The client area in window coordinates.
  TRect client = MapWindowRect(Handle(), nullptr, ClientRect());
  client = {client.Left - window.Left, client.Top - window.Top, client.Right - window.Left,
            client.Bottom - window.Top};
  // What lies between the two is the strip left to fill. In a 200 by 30 window with top and bottom
  // lines drawn, both are (0, 1, 200, 29) and nothing remains; with no bars `inner` is (0, 0, 200,
  // 30), and rows 0 and 29 get filled.
  if (client == inner) return;
  const int saved = dc->SaveDC();
  if (!client.IsEmpty()) dc->ExcludeClipRect(client.Left, client.Top, client.Right, client.Bottom);
  dc->FillRect(inner, CreateSolidBrush(Color()));
  dc->RestoreDC(saved);
}

void TTBDock::EraseBackground(TMessage& message) {
  auto* dc = reinterpret_cast<HDC>(message.WParam);
  const TRect client = ClientRect();
  // The pattern starts at the parent's client origin, so that it lines up across docks.
  const TPoint origin = ClientOrigin();
  const TPoint parentOrigin = Parent() != nullptr ? Parent()->ClientOrigin() : origin;
  TRect drawRect = client;
  // For a dock 30 pixels below the parent's client corner, the rectangle starts at -30. The clip
  // set below keeps the part outside the dock from being drawn. Without a parent there is no
  // shift.
  drawRect.Left -= origin.X - parentOrigin.X;
  drawRect.Top -= origin.Y - parentOrigin.Y;
  const int saved = dc->SaveDC();
  dc->IntersectClipRect(client.Left, client.Top, client.Right, client.Bottom);
  try {
    DrawBackground(dc, drawRect);
  } catch (...) {
    dc->RestoreDC(saved);
    throw;
  }
  dc->RestoreDC(saved);
  message.Result = 1;
}

bool TTBDock::RelayMsgToFloatingBars(TMessage& message) {
  // A copy, since handling the message may dock or remove bars and so change the list.
  const std::vector<TTBCustomDockableWindow*> bars = dockList_;
  for (TTBCustomDockableWindow* bar : bars) {
    if (!bar->ControlStyle().Contains(TControlStyleItem::csMenuEvents) || !bar->Floating() || !bar->Showing() ||
        !bar->Enabled()) {
      continue;
    }
    message.Result = bar->Perform(message.Msg, message.WParam, message.LParam);
    // The first bar that answers non-zero ends the search, and its result stands as the answer to
    // the message.
    if (message.Result != 0) return true;
  }
  return false;
}

void TTBDock::Dispatch(TMessage& message) {
  switch (message.Msg) {
  case WM_NCCALCSIZE: {
    TCustomControl::Dispatch(message);
    // With a non-zero WParam the new window rectangle is the first of the three in the structure;
    // otherwise LParam points at the rectangle itself. The inherited handling comes first, so the
    // lines are taken off its result.
    TRect& client = message.WParam != 0 ? reinterpret_cast<NCCALCSIZE_PARAMS*>(message.LParam)->rgrc[0]
                                        : *reinterpret_cast<TRect*>(message.LParam);
    if (boundLines_.Contains(TTBDockBoundLine::blTop)) ++client.Top;
    if (boundLines_.Contains(TTBDockBoundLine::blBottom)) --client.Bottom;
    if (boundLines_.Contains(TTBDockBoundLine::blLeft)) ++client.Left;
    if (boundLines_.Contains(TTBDockBoundLine::blRight)) --client.Right;
    return;
  }
  case WM_NCPAINT: {
    HDC dc = GetWindowDC(Handle());
    // A WParam of 1 means the whole frame and is no region handle, so it is passed on as null,
    // which leaves the DC unclipped.
    SelectNCUpdateRgn(Handle(), dc, message.WParam > 1 ? reinterpret_cast<HRGN>(message.WParam) : nullptr);
    DrawNCArea(dc);
    ReleaseDC(Handle(), dc);
    message.Result = 0;
    return;
  }
  case WM_PRINT:
    HandleWMPrint(Handle(), message, [this](HWND, HDC dc) { DrawNCArea(dc); });
    return;
  case WM_PRINTCLIENT:
    HandleWMPrintClient(*this, message);
    return;
  case WM_ERASEBKGND:
    if (UsingBackground()) {
      EraseBackground(message);
      return;
    }
    break;
  case WM_MOVE:
    TCustomControl::Dispatch(message);
    // The pattern is anchored at the parent's corner, so after a move the pixels carried along no
    // longer line up.
    if (UsingBackground()) InvalidateBackgrounds();
    return;
  case WM_SYSCOMMAND:
    // Falls through to the inherited handling when no floating bar took the message.
    if (RelayMsgToFloatingBars(message)) return;
    break;
  case CM_DIALOGKEY:
  case CM_DIALOGCHAR:
    if (RelayMsgToFloatingBars(message)) return;
    break;
  case CM_SYSCOLORCHANGE:
    TCustomControl::Dispatch(message);
    if (background_ != nullptr) background_->SysColorChanged();
    return;
  default: break;
  }
  TCustomControl::Dispatch(message);
}

} // namespace qv
