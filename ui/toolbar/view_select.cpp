// The view's part in a running menu: selection, submenus, timers, keyboard navigation, accelerators, scrolling and
// the record of how the loop ends.
#include <algorithm>

#include "platform/access/win_event.h"
#include "platform/forms/forms.h"
#include "platform/rtl/strings.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/menu_settings.h"
#include "ui/toolbar/modal_loop.h"
#include "ui/toolbar/popup_window.h"
#include "ui/toolbar/text_helpers.h"
#include "ui/toolbar/view.h"

namespace qv {

namespace {

// Pace at which a popup keeps scrolling while the mouse rests on an arrow band.
constexpr int kScrollIntervalMs = 100;

bool HasStyle(const TTBItemViewer& viewer, TTBItemStyleFlag flag) { return viewer.Item().ItemStyle().Contains(flag); }

// Ignores case by the system's locale rules and compares single chars, not whole multibyte
// characters.
bool SameLetter(char a, char b) { return AnsiCompareText(std::string_view(&a, 1), std::string_view(&b, 1)) == 0; }

TPoint MessagePos() {
  const DWORD pos = GetMessagePos();
  // Each half is read as a signed 16-bit number, since screens left of or above the primary one
  // have negative coordinates: 0xFFF6 means -10.
  return {static_cast<std::int16_t>(pos & 0xFFFF), static_cast<std::int16_t>(pos >> 16)};
}

} // namespace

// Clipped items count, so the keyboard can reach entries that are scrolled out of sight. Disabled
// items count too; ExecuteSelected deals with those.
bool TTBView::IsSelectable(const TTBItemViewer& viewer) const {
  return (viewer.Show || viewer.Clipped) && viewer.Item().Visible() &&
         HasStyle(viewer, TTBItemStyleFlag::tbisSelectable);
}

// Uses the position of the last message, not the current cursor, and gives nothing if another
// window lies at that point.
std::optional<TPoint> TTBView::LastMessagePointInWindow() const {
  if (window_ == nullptr || !window_->HandleAllocated()) return std::nullopt;
  const TPoint pos = MessagePos();
  if (FindDragTarget(pos, true) != window_) return std::nullopt;
  return window_->ScreenToClient(pos);
}

// Moves the selection and opens or closes submenus to match. The mouse works with delays in
// popups, while keyboard changes close a child at once. A call with the viewer already selected
// only updates the hover state.
void TTBView::Select(TTBItemViewer* viewer, bool viaMouse) {
  TTBItemViewer* const old = selected_;
  const bool changed = viewer != old;
  const bool modal = State.Contains(TTBViewStateFlag::vsModal);
  if (changed) {
    // On its way into this popup the mouse may have crossed other items of the parent. The
    // parent's selection goes back to the item that owns the popup, and its timers stop so that
    // they don't close it.
    if (viewer != nullptr && parentView_ != nullptr && parentView_->openViewer_ != nullptr &&
        parentView_->openViewer_ != parentView_->selected_) {
      parentView_->SetSelected(parentView_->openViewer_);
      parentView_->StopTimer(TTBViewTimerID::tiClose);
      parentView_->StopTimer(TTBViewTimerID::tiOpen);
    }
    if (modal) {
      if (isToolbar_ || !viaMouse) {
        StopTimer(TTBViewTimerID::tiClose);
        // A submenu survives only if the new selection is the item that opened it.
        if (viewer != openViewer_) CloseChildPopups();
      } else if (openViewer_ != nullptr && !activeTimers_.Contains(TTBViewTimerID::tiClose)) {
        StartTimer(TTBViewTimerID::tiClose, GetMenuShowDelay());
      }
    }
    // Must come before selected_ changes, because LosingCapture has to reach the viewer that held
    // the capture.
    CancelCapture();
    // Stored before the old viewer is told: a handler that frees an item then drops its viewer from the selection.
    selected_ = viewer;
    selectedViaMouse_ = viaMouse;
    if (old != nullptr) old->Leaving();
    // Read again because Leaving may have run code that removed the new viewer or changed the
    // selection.
    viewer = selected_;
  }
  bool over = false;
  if (viewer != nullptr) {
    if (const std::optional<TPoint> p = LastMessagePointInWindow()) {
      // While the mouse is captured, only the button part of the item counts as being over it,
      // measured from the item's own corner.
      over = ViewerFromPoint(*p) == viewer;
      if (over && capture_)
        over = viewer->IsPtInButtonPart(p->X - viewer->BoundsRect.Left, p->Y - viewer->BoundsRect.Top);
    }
  }
  if (changed) {
    mouseOverSelected_ = over;
    // Leaving may have freed the old viewer, so its pointer is looked up in the list before it is
    // followed.
    if (old != nullptr && IndexOf(old) >= 0 && HasStyle(*old, TTBItemStyleFlag::tbisRedrawOnSelChange))
      Invalidate(*old);
    if (viewer != nullptr) {
      if (HasStyle(*viewer, TTBItemStyleFlag::tbisRedrawOnSelChange)) Invalidate(*viewer);
      viewer->Entering();
    }
    NotifyFocusEvent();
    if (!modal) return;
    // In a toolbar, submenus follow the selection once drop-down mode is on. The mouse turns that
    // mode on by itself in a toolbar that has a parent view. The no-auto-open style holds back
    // only the keyboard.
    if (isToolbar_) {
      if (viewer == nullptr) return;
      if (viaMouse && parentView_ != nullptr) State.Include(TTBViewStateFlag::vsDropDownMenus);
      if (State.Contains(TTBViewStateFlag::vsDropDownMenus) &&
          (viaMouse || !HasStyle(*viewer, TTBItemStyleFlag::tbisNoAutoOpen)))
        OpenChildPopup(!viaMouse);
    } else {
      // Each newly selected item restarts the wait, so a submenu opens only where the mouse comes
      // to rest.
      StopTimer(TTBViewTimerID::tiOpen);
      if (viaMouse && viewer != nullptr && HasStyle(*viewer, TTBItemStyleFlag::tbisSubmenu))
        StartTimer(TTBViewTimerID::tiOpen, GetMenuShowDelay());
    }
  } else if (over != mouseOverSelected_) {
    // Same item, but the mouse went on or off it. With the capture held, its look may depend on
    // that, so it is redrawn.
    mouseOverSelected_ = over;
    if (capture_ && viewer != nullptr && HasStyle(*viewer, TTBItemStyleFlag::tbisRedrawOnMouseOverChange))
      Invalidate(*viewer);
  }
}

// Relies on the mouse-in-window state that UpdateSelection sets just before. A band counts only
// while its arrow is shown, that is while there is more to scroll to on that side.
bool TTBView::InScrollBand(std::optional<TPoint> screenPoint, bool up) const {
  if (!State.Contains(TTBViewStateFlag::vsModal) || !State.Contains(TTBViewStateFlag::vsMouseInWindow) ||
      !screenPoint || window_ == nullptr)
    return false;
  const TPoint p = window_->ScreenToClient(*screenPoint);
  const int height = window_->ClientHeight();
  if (p.X < 0 || p.Y < 0 || p.X >= window_->ClientWidth() || p.Y >= height) return false;
  return up ? showUpArrow_ && p.Y < kScrollArrowBand : showDownArrow_ && p.Y >= height - kScrollArrowBand;
}

// Turns a mouse position into a selection and runs the scroll timers. Without allowNewSelection
// the mouse can move an existing selection but not start one.
void TTBView::UpdateSelection(std::optional<TPoint> screenPoint, bool allowNewSelection) {
  ValidatePositions();
  const bool modal = State.Contains(TTBViewStateFlag::vsModal);
  // In a running menu the selection stays when the mouse is over nothing; otherwise it is dropped.
  TTBItemViewer* candidate = modal ? selected_ : nullptr;
  const bool wasInWindow = State.Contains(TTBViewStateFlag::vsMouseInWindow);
  if (screenPoint && window_ != nullptr && window_->HandleAllocated() &&
      FindDragTarget(*screenPoint, true) == window_) {
    // Inside a popup, a point that hits no item clears the selection, unlike in a toolbar.
    if (IsPopup()) candidate = nullptr;
    State.Include(TTBViewStateFlag::vsMouseInWindow);
    if (allowNewSelection || selected_ != nullptr) {
      if (TTBItemViewer* under = ViewerFromPoint(window_->ScreenToClient(*screenPoint))) candidate = under;
    }
  } else {
    State.Exclude(TTBViewStateFlag::vsMouseInWindow);
  }
  // A captured item stays selected wherever the mouse goes, until the capture ends.
  if (capture_) candidate = selected_;
  // When the mouse leaves a popup, the highlight goes too, except on a submenu item while a child
  // popup is open, so the path to that child stays visible.
  if (IsPopup() && candidate != nullptr && !capture_ && wasInWindow &&
      !State.Contains(TTBViewStateFlag::vsMouseInWindow) &&
      (openViewer_ == nullptr || !HasStyle(*candidate, TTBItemStyleFlag::tbisSubmenu)))
    candidate = nullptr;
  Select(candidate, true);
  if (InScrollBand(screenPoint, true)) {
    StopTimer(TTBViewTimerID::tiScrollDown);
    // A running timer is left alone, since restarting it on every mouse move would keep pushing
    // the next scroll step back.
    if (!activeTimers_.Contains(TTBViewTimerID::tiScrollUp)) StartTimer(TTBViewTimerID::tiScrollUp, kScrollIntervalMs);
  } else if (InScrollBand(screenPoint, false)) {
    StopTimer(TTBViewTimerID::tiScrollUp);
    if (!activeTimers_.Contains(TTBViewTimerID::tiScrollDown))
      StartTimer(TTBViewTimerID::tiScrollDown, kScrollIntervalMs);
  } else {
    StopTimer(TTBViewTimerID::tiScrollUp);
    StopTimer(TTBViewTimerID::tiScrollDown);
  }
}

void TTBView::CancelCapture() {
  if (!capture_) return;
  // Cleared before the viewer is told, so a nested call from LosingCapture returns at once.
  capture_ = false;
  MarkLastMousePosStale();
  if (selected_ != nullptr) selected_->LosingCapture();
}

// Takes over the popup window. The viewer and the view are plain pointers that CloseChildPopups
// resets together with it.
void TTBView::SetOpenPopup(TTBItemViewer* viewer, TTBView* view, std::unique_ptr<TTBPopupWindow> window) {
  openViewer_ = viewer;
  openViewerView_ = view;
  openViewerWindow_ = std::move(window);
}

// Makes the open popup match the selection and answers whether one is open afterwards. If the
// selected item's popup is already open, it stays and the answer is true. Callers take false as a
// sign to do something else with the key.
bool TTBView::OpenChildPopup(bool selectFirst) {
  StopTimer(TTBViewTimerID::tiClose);
  StopTimer(TTBViewTimerID::tiOpen);
  if (selected_ != openViewer_) {
    CloseChildPopups();
    if (selected_ != nullptr && selected_->Item().Enabled() && HasStyle(*selected_, TTBItemStyleFlag::tbisSubmenu))
      selected_->Item().CreatePopup(this, selected_, !isToolbar_, selectFirst, false, TPoint{0, 0},
                                    TTBPopupAlignment::tbpaLeft);
  }
  return openViewer_ != nullptr;
}

void TTBView::CloseChildPopups() {
  // Goes down the chain first, so the innermost popup closes before the ones it hangs from.
  if (openViewerView_ != nullptr) openViewerView_->CloseChildPopups();
  StopTimer(TTBViewTimerID::tiClose);
  // Taken out first: freeing the window frees its view, which tells this view on the way.
  std::unique_ptr<TTBPopupWindow> window = std::move(openViewerWindow_);
  openViewer_ = nullptr;
  openViewerView_ = nullptr;
  window.reset();
}

void TTBView::CancelChildPopups() {
  // Leaving drop-down mode keeps the next selection in the toolbar from opening a popup again.
  // CloseChildPopups alone does not do this.
  if (isToolbar_) State.Exclude(TTBViewStateFlag::vsDropDownMenus);
  CloseChildPopups();
}

void TTBView::StartTimer(TTBViewTimerID id, int intervalMs) {
  StopTimer(id);
  // Timers run only in popups with a window, so a request from a toolbar has no effect.
  if (!IsPopup() || window_ == nullptr || !window_->HandleAllocated()) return;
  // The timer's number is the base plus the enum value, and StopTimer has to form it the same way.
  // activeTimers_ records what is running.
  SetTimer(window_->Handle(), kViewTimerBase + static_cast<std::uintptr_t>(id), static_cast<std::uint32_t>(intervalMs));
  activeTimers_.Include(id);
}

void TTBView::StopTimer(TTBViewTimerID id) {
  if (!activeTimers_.Contains(id)) return;
  if (window_ != nullptr && window_->HandleAllocated())
    KillTimer(window_->Handle(), kViewTimerBase + static_cast<std::uintptr_t>(id));
  // The mark is cleared even if the window handle has gone, so a later StartTimer is not misled by
  // it.
  activeTimers_.Exclude(id);
}

void TTBView::StopAllTimers() {
  // The timers are listed by name, so a new kind has to be added here to be stopped.
  for (TTBViewTimerID id : {TTBViewTimerID::tiOpen, TTBViewTimerID::tiClose, TTBViewTimerID::tiScrollUp,
                            TTBViewTimerID::tiScrollDown})
    StopTimer(id);
}

// Walks round the items from current and returns the next one that can be selected. KeyDown passes
// null for Home and End, counting on the walk to begin at the first or last item.
TTBItemViewer* TTBView::NextSelectable(TTBItemViewer* current, bool forward) {
  ValidatePositions();
  const int count = ViewerCount();
  if (count == 0) return nullptr;
  const int start = IndexOf(current);
  int index = start;
  int first = -2;
  for (;;) {
    index = forward ? (index + 1) % count : (index <= 0 ? count - 1 : index - 1);
    if (first == -2) first = index;
    else if (index == first) return nullptr;
    if (IsSelectable(*Viewers(index))) return Viewers(index);
  }
}

// Skips items that ask not to be selected first, but falls back to the first selectable one if
// they all do.
TTBItemViewer* TTBView::FirstSelectable() {
  TTBItemViewer* first = NextSelectable(nullptr, true);
  for (TTBItemViewer* viewer = first; viewer != nullptr;) {
    if (!HasStyle(*viewer, TTBItemStyleFlag::tbisDontSelectFirst)) return viewer;
    viewer = NextSelectable(viewer, true);
    if (viewer == first) break;
  }
  return first;
}

// Finds the item for a typed letter. only is true if no other item matches equally well, so a
// caller can tell a clear choice from one that needs cycling.
TTBItemViewer* TTBView::NextSelectableWithAccel(TTBItemViewer* current, char key, bool requirePrimary, bool& only) {
  ValidatePositions();
  only = false;
  const int count = ViewerCount();
  if (count == 0) return nullptr;
  const auto matches = [&](const TTBItemViewer& viewer, bool primary, bool enabled) {
    if (!IsSelectable(viewer) || viewer.Item().Enabled() != enabled || !viewer.CaptionShown()) return false;
    const String caption = viewer.GetCaptionText();
    if (caption.empty()) return false;
    const char accel = FindAccelChar(caption);
    if (primary) return accel != 0 && SameLetter(accel, key);
    // The first letter of the caption counts only for items without an accelerator of their own,
    // and a space never matches this way.
    return accel == 0 && key != ' ' && SameLetter(caption[0], key);
  };
  // The first match cyclically after `from` (which is tested last).
  const auto search = [&](int from, bool primary, bool enabled) -> int {
    for (int step = 1; step <= count; ++step) {
      // The double remainder keeps the index in range for a start of -1, where the first step
      // gives 0.
      const int index = ((from + step) % count + count) % count;
      if (matches(*Viewers(index), primary, enabled)) return index;
    }
    return -1;
  };
  struct Pass {
    bool primary;
    bool enabled;
  };
  // Accelerators go before first letters, and enabled items before disabled ones. A later pass
  // runs only if the earlier ones found nothing.
  for (const Pass pass : {Pass{true, true}, Pass{true, false}, Pass{false, true}, Pass{false, false}}) {
    if (!pass.primary && requirePrimary) break;
    const int found = search(IndexOf(current), pass.primary, pass.enabled);
    if (found < 0) continue;
    // Searching on from the match comes back to it only if it is alone. If items 1 and 4 match, a
    // search from 4 finds 1, so only is false. A disabled match always counts as the only one.
    only = !pass.enabled || search(found, pass.primary, pass.enabled) == found;
    return Viewers(found);
  }
  return nullptr;
}

void TTBView::SetAccelsVisibility(bool show) {
  // Accelerators are hidden only if the style asks for it, the system's keyboard cues are off and
  // the caller does not insist.
  const bool value = show || !Style.Contains(TTBViewStyleFlag::vsUseHiddenAccels) || AreKeyboardCuesEnabled();
  if (value == State.Contains(TTBViewStateFlag::vsShowAccels)) return;
  if (value)
    State.Include(TTBViewStateFlag::vsShowAccels);
  else
    State.Exclude(TTBViewStateFlag::vsShowAccels);
  if (window_ == nullptr || !window_->HandleAllocated() || !IsWindowVisible(window_->Handle())) return;
  for (int i = 0; i < ViewerCount(); ++i) {
    TTBItemViewer& viewer = *Viewers(i);
    if (viewer.CaptionShown() && FindAccelChar(viewer.GetCaptionText()) != 0) Invalidate(viewer);
  }
}

// Handles one key of a running menu and sets key to 0 if it was used; other keys are left for the
// caller. What the arrows do depends on the toolbar at the top of the chain and its direction.
void TTBView::KeyDown(int& key, TShiftState shift) {
  (void)shift;
  TTBView* const toolbar = GetParentToolbarView();
  const bool toolbarVertical = toolbar != nullptr && toolbar->orientation_ == TTBViewOrientation::tbvoVertical;
  const auto selectInto = [](TTBView& view, TTBItemViewer* viewer) {
    view.SetSelected(viewer);
    view.ScrollSelectedIntoView();
  };
  switch (key) {
  case VK_TAB:
    // GetKeyState is negative while Shift is down, which makes Tab go backwards.
    selectInto(*this, NextSelectable(selected_, GetKeyState(VK_SHIFT) >= 0));
    break;
  case VK_RETURN:
    ExecuteSelected(true);
    break;
  case VK_MENU:
  case VK_F10:
    EndModal();
    break;
  case VK_ESCAPE:
    if (parentView_ == nullptr)
      EndModal();
    else
      parentView_->CancelChildPopups();
    break;
  case VK_LEFT:
  case VK_RIGHT:
    if (toolbar == this && toolbarVertical) {
      OpenChildPopup(true);
    } else if (key == VK_LEFT) {
      if (toolbar != nullptr && !toolbarVertical) {
        // From a horizontal toolbar or a popup directly under it, Left goes to the previous
        // toolbar item. From a deeper popup it closes only that level.
        if (toolbar == this || parentView_ == toolbar)
          selectInto(*toolbar, toolbar->NextSelectable(toolbar->selected_, false));
        else
          parentView_->CloseChildPopups();
      } else if (parentView_ != nullptr) {
        parentView_->CancelChildPopups();
      }
    } else {
      // Right opens the selected item's submenu if it has one; otherwise it moves on to the next
      // item of a horizontal toolbar.
      const bool opened = toolbar != this && OpenChildPopup(true);
      if (!opened && toolbar != nullptr && !toolbarVertical)
        selectInto(*toolbar, toolbar->NextSelectable(toolbar->selected_, true));
    }
    break;
  case VK_UP:
  case VK_DOWN:
    if (toolbar == this && !toolbarVertical)
      OpenChildPopup(true);
    else
      selectInto(*this, NextSelectable(selected_, key == VK_DOWN));
    break;
  case VK_HOME:
    selectInto(*this, NextSelectable(nullptr, true));
    break;
  case VK_END:
    selectInto(*this, NextSelectable(nullptr, false));
    break;
  case VK_F1:
    // Climbs from this view to the root and uses the nearest selected item with a help context.
    // The key counts as used even if none is found.
    for (TTBView* view = this; view != nullptr; view = view->parentView_) {
      if (view->selected_ != nullptr && view->selected_->Item().HelpContext() != 0) {
        EndModalWithHelp(view->selected_->Item().HelpContext());
        break;
      }
    }
    break;
  default:
    return;
  }
  // Some branches close this popup and can free this view with it, so no member may be touched
  // after the switch. key belongs to the caller.
  key = 0;
}

void TTBView::ExecuteSelected(bool givePriority) {
  // With nothing selected or a disabled item, the menu ends as if cancelled.
  if (selected_ == nullptr || !selected_->Item().Enabled()) {
    EndModal();
    return;
  }
  // Opening a submenu takes the place of executing, except for combo items, which run their own
  // action.
  if (!HasStyle(*selected_, TTBItemStyleFlag::tbisCombo) && OpenChildPopup(true)) return;
  if (HasStyle(*selected_, TTBItemStyleFlag::tbisSelectable))
    selected_->Execute(givePriority);
  else
    EndModal();
}

// Records the outcome in the root view, which all popups of the chain share. Starting from a fresh
// record drops details left by an earlier outcome. Nothing is closed here.
void TTBView::EndModal() {
  TTBDoneActionData& data = GetRootView()->DoneActionData;
  data = TTBDoneActionData{};
  data.DoneAction = TTBDoneAction::tbdaCancel;
}

void TTBView::EndModalWithClick(TTBItemViewer& viewer) {
  TTBDoneActionData& data = GetRootView()->DoneActionData;
  data = TTBDoneActionData{};
  data.DoneAction = TTBDoneAction::tbdaClickItem;
  data.ClickItem = &viewer.Item();
  // The sound is asked for only if the item was clicked in a popup, not in a toolbar.
  data.Sound = viewer.View().IsPopup();
}

void TTBView::EndModalWithHelp(int helpContext) {
  TTBDoneActionData& data = GetRootView()->DoneActionData;
  data = TTBDoneActionData{};
  data.DoneAction = TTBDoneAction::tbdaHelpContext;
  data.ContextID = helpContext;
}

void TTBView::EndModalWithSystemMenu(HWND wnd, LPARAM key) {
  TTBDoneActionData& data = GetRootView()->DoneActionData;
  data = TTBDoneActionData{};
  data.DoneAction = TTBDoneAction::tbdaOpenSystemMenu;
  data.Wnd = wnd;
  data.Key = key;
}

// Scrolls by one item: the nearest clipped one beyond the edge is brought just inside the arrow
// band. Separators are passed over, so no step is spent on them.
void TTBView::Scroll(bool down) {
  const int downLimit = MaxHeight - kScrollArrowBand;
  TTBItemViewer* best = nullptr;
  for (int i = 0; i < ViewerCount(); ++i) {
    TTBItemViewer* viewer = Viewers(i);
    if (!viewer->Clipped || HasStyle(*viewer, TTBItemStyleFlag::tbisSeparator)) continue;
    if (down) {
      if (viewer->BoundsRect.Bottom > downLimit &&
          (best == nullptr || viewer->BoundsRect.Bottom < best->BoundsRect.Bottom))
        best = viewer;
    } else if (viewer->BoundsRect.Top < kScrollArrowBand &&
               (best == nullptr || viewer->BoundsRect.Top > best->BoundsRect.Top)) {
      best = viewer;
    }
  }
  if (best == nullptr) return;
  // With a lower limit of 281 and an item ending at 290, the offset grows by 9. Upwards the
  // difference is negative and the offset shrinks. ClipToScroll holds the result in range.
  scrollOffset_ += down ? best->BoundsRect.Bottom - downLimit : best->BoundsRect.Top - kScrollArrowBand;
  UpdatePositions();
}

void TTBView::ScrollSelectedIntoView() {
  ValidatePositions();
  if (selected_ == nullptr || !selected_->Clipped) return;
  // These bounds already include the current scroll offset, so the distance to the band is simply
  // added to or taken from it.
  const TRect& r = selected_->BoundsRect;
  if (r.Top < kScrollArrowBand)
    scrollOffset_ -= kScrollArrowBand - r.Top;
  else if (r.Bottom > MaxHeight - kScrollArrowBand)
    scrollOffset_ += r.Bottom - (MaxHeight - kScrollArrowBand);
  UpdatePositions();
}

// Tells accessibility tools which item has the focus. It stays silent unless both this view and
// the root are in a running menu and the window is visible.
void TTBView::NotifyFocusEvent() {
  TTBView* root = GetRootView();
  if (!State.Contains(TTBViewStateFlag::vsModal) || !root->State.Contains(TTBViewStateFlag::vsModal) ||
      window_ == nullptr || !window_->HandleAllocated() || !IsWindowVisible(window_->Handle()))
    return;
  if (selected_ != nullptr && selected_->IsAccessible()) {
    // Child numbers start at 1, since 0 stands for the window itself, and count accessible viewers
    // only. If the second of three is not accessible, the third is child 2.
    LONG child = 1;
    for (int i = 0; i < ViewerCount() && Viewers(i) != selected_; ++i)
      if (Viewers(i)->IsAccessible()) ++child;
    NotifyWinEvent(EVENT_OBJECT_FOCUS, window_->Handle(), OBJID_CLIENT, child);
  } else if (parentView_ != nullptr) {
    // With no accessible item selected here, the focus is reported for the parent's selection, and
    // at the root for the window itself.
    parentView_->NotifyFocusEvent();
  } else {
    NotifyWinEvent(EVENT_OBJECT_FOCUS, window_->Handle(), OBJID_CLIENT, CHILDID_SELF);
  }
}

} // namespace qv
