/*
 * Keeps a flat list of viewers in step with a tree of items, for a toolbar or a popup, and lays
 * them out and draws them. The view listens to two items: the one it was given, whose link may
 * change, and the one whose children are really shown; notifications from the second insert,
 * remove or replace viewers. Changes only mark the positions invalid, and layout runs later, when
 * an update ends or when painting, hit testing or a priority query needs bounds. The priority list
 * holds raw pointers to the same viewers, so a viewer has to leave it, the selection and the open
 * popup before it is destroyed. Popups form a chain through their parent views, which closing,
 * image changes and priority follow.
 */
#include "ui/toolbar/view.h"

#include <algorithm>

#include "platform/winsys/paint.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/access_objects.h"
#include "ui/toolbar/common.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/popup_window.h"
#include "ui/toolbar/ref_lists.h"
#include "ui/toolbar/strings.h"

namespace qv {

namespace {

// Embedded groups deeper than this are not expanded.
constexpr int kMaxGroupLevel = 10;

TFont LoadToolbarFont() {
  TFont font;
  NONCLIENTMETRICS metrics;
  // When the metrics cannot be read, the caller gets a default-constructed font instead of an
  // error.
  if (!SystemParametersInfo(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return font;
  const LogFont& menu = metrics.lfMenuFont;
  font.SetName(menu.FaceName);
  font.SetHeight(menu.Height);
  TFontStyles style = 0;
  // The weight is a number while the style has one bold bit, so FW_BOLD and anything heavier count
  // as bold and lighter weights as regular.
  if (menu.Weight >= FW_BOLD) style |= unsigned(TFontStyle::fsBold);
  if (menu.Italic) style |= unsigned(TFontStyle::fsItalic);
  if (menu.Underline) style |= unsigned(TFontStyle::fsUnderline);
  if (menu.StrikeOut) style |= unsigned(TFontStyle::fsStrikeOut);
  font.SetStyle(style);
  return font;
}

bool IsControlItem(const TTBCustomItem& item) { return dynamic_cast<const TTBControlItem*>(&item) != nullptr; }

} // namespace

namespace {
TFont& SystemToolbarFont() {
  // Loaded on first use and then kept for the life of the program. InitToolbarSystemFont assigns
  // into this same object, so references handed out by ToolbarFont stay valid and show the new
  // font.
  static TFont font = LoadToolbarFont();
  return font;
}
} // namespace

const TFont& ToolbarFont() { return SystemToolbarFont(); }

void InitToolbarSystemFont() { SystemToolbarFont().Assign(LoadToolbarFont()); }

TTBView::TTBView(TComponent* owner, TTBView* parentView, TTBCustomItem* parentItem, TWinControl* window,
                 bool isToolbar, bool customizing, bool usePriorityList)
    : TComponent(owner), parentView_(parentView), parentItem_(parentItem), window_(window), isToolbar_(isToolbar),
      isPopup_(!isToolbar), customizing_(customizing), usePriorityList_(usePriorityList) {
  // Two registrations are kept apart: LinkNotification on the given item notices a changed link,
  // ItemNotification on the effective item follows the children. Both may sit on the same item.
  // FreeNotification makes Notification run when the given item is freed.
  if (parentItem_ != nullptr) {
    parentItem_->RegisterNotification(TTBItemChangedProc::Of<&TTBView::LinkNotification>(this));
    FreeNotification(parentItem_);
  }
  // Runs inside the base constructor, so virtual calls made on the way, such as GetChevronItem,
  // reach TTBView's own versions and not those of a derived view.
  UpdateCurParentItem();
}

// Child popups go first because their destructors still use this view as their parent. Both
// registrations are then removed so that no item calls into a destroyed view, and the priority
// list is emptied before the viewers it points to.
TTBView::~TTBView() {
  CloseChildPopups();
  ReleaseAccObject(accObject_);
  // A parent toolbar is told to skip animation, and its open entry is repainted because its menu
  // is going away.
  if (parentView_ != nullptr && parentView_->isToolbar_) {
    parentView_->State.Include(TTBViewStateFlag::vsNoAnimation);
    if (parentView_->openViewer_ != nullptr) parentView_->Invalidate(*parentView_->openViewer_);
  }
  if (curParentItem_ != nullptr)
    curParentItem_->UnregisterNotification(TTBItemChangedProc::Of<&TTBView::ItemNotification>(this));
  if (parentItem_ != nullptr)
    parentItem_->UnregisterNotification(TTBItemChangedProc::Of<&TTBView::LinkNotification>(this));
  priorityList_.clear();
  FreeViewers();
  // The focus goes back to the entry of the menu that opened this one.
  if (parentView_ != nullptr) parentView_->NotifyFocusEvent();
}

void TTBView::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  if (component == parentItem_) {
    // The item is being freed, its own registrations go with it: only the references are dropped.
    const bool showedIt = curParentItem_ == parentItem_;
    // If the freed item was also the one shown, its pointer is just cleared and the viewers
    // rebuilt without it. If a linked item was shown, that one is still alive, so
    // UpdateCurParentItem finds no parent, unregisters from it properly and empties the view.
    parentItem_ = nullptr;
    if (showedIt) {
      curParentItem_ = nullptr;
      RecreateAllViewers();
    } else {
      UpdateCurParentItem();
    }
    if (parentView_ != nullptr) parentView_->CloseChildPopups();
  }
  if (component == chevronParentView_) chevronParentView_ = nullptr;
}

void TTBView::SetChevronParentView(TTBView* view) {
  chevronParentView_ = view;
  if (view != nullptr) FreeNotification(view);
}

// Resolves the given item to the one whose children are shown and moves the ItemNotification
// registration there. An unchanged result returns early, so calling this after every link
// notification costs no rebuild.
void TTBView::UpdateCurParentItem() {
  TTBCustomItem* value = parentItem_ != nullptr ? parentItem_->EffectiveSubitems() : nullptr;
  if (value == curParentItem_) return;
  CloseChildPopups();
  if (curParentItem_ != nullptr)
    curParentItem_->UnregisterNotification(TTBItemChangedProc::Of<&TTBView::ItemNotification>(this));
  curParentItem_ = value;
  if (curParentItem_ != nullptr)
    curParentItem_->RegisterNotification(TTBItemChangedProc::Of<&TTBView::ItemNotification>(this));
  RecreateAllViewers();
  InitiateActions();
}

void TTBView::FreeViewers() {
  // The list is moved to a local first, so viewers_ is already empty while viewer destructors run
  // and nothing reached from them can find a half-destroyed entry. They are destroyed from last to
  // first.
  std::vector<std::unique_ptr<TTBItemViewer>> viewers = std::move(viewers_);
  viewers_.clear();
  while (!viewers.empty()) viewers.pop_back();
}

// Rebuilds in a fixed order: MDI system menu, the item's children, MDI buttons, chevron. The outer
// ones are counted in internalAtFront_ and internalAtEnd_ and stay out of the priority list. With
// a system menu, three MDI buttons and a chevron, none of them groups, the counts are 1 and 4.
void TTBView::RecreateAllViewers() {
  CloseChildPopups();
  SetSelected(nullptr);
  InvalidatePositions();
  priorityList_.clear();
  FreeViewers();
  internalAtFront_ = 0;
  internalAtEnd_ = 0;
  if (TTBCustomItem* item = GetMDISystemMenuItem())
    internalAtFront_ += InsertItemViewers(ViewerCount(), *item, 0, false, false);
  if (curParentItem_ != nullptr) {
    for (int i = 0; i < curParentItem_->Count(); ++i)
      InsertItemViewers(ViewerCount(), *curParentItem_->GetItem(i), 0, true, false);
  }
  if (TTBCustomItem* buttons = GetMDIButtonsItem()) {
    for (int i = 0; i < buttons->Count(); ++i)
      internalAtEnd_ += InsertItemViewers(ViewerCount(), *buttons->GetItem(i), 0, false, false);
  }
  if (TTBCustomItem* chevron = GetChevronItem())
    internalAtEnd_ += InsertItemViewers(ViewerCount(), *chevron, 0, false, false);
}

// Inserts a viewer for the item and, for an embedded group, viewers for its children right behind
// it, one level deeper. The result is the number inserted, which places the next sibling: a group
// with two plain children at index 3 takes 3, 4 and 5 and returns 3. Levels 0 to 10 are expanded;
// the limit also ends the recursion when groups link in a circle. While customizing, a group stays
// a single viewer.
int TTBView::InsertItemViewers(int index, TTBCustomItem& item, int groupLevel, bool addToPriorityList, bool atTop) {
  if (groupLevel > kMaxGroupLevel) return 0;
  std::unique_ptr<TTBItemViewer> made = item.CreateItemViewer(*this, groupLevel);
  TTBItemViewer* viewer = made.get();
  viewers_.insert(viewers_.begin() + index, std::move(made));
  if (addToPriorityList && usePriorityList_) {
    if (atTop)
      AddToFrontOfList(priorityList_, viewer);
    else
      AddToList(priorityList_, viewer);
  }
  int count = 1;
  if (!customizing_ && item.ItemStyle().Contains(TTBItemStyleFlag::tbisEmbeddedGroup)) {
    TTBCustomItem* source = item.EffectiveSubitems();
    for (int i = 0; i < source->Count(); ++i)
      count += InsertItemViewers(index + count, *source->GetItem(i), groupLevel + 1, addToPriorityList, atTop);
  }
  return count;
}

void TTBView::RecreateItemViewer(int index) {
  TTBItemViewer* old = Viewers(index);
  DeletingViewer(old);
  std::unique_ptr<TTBItemViewer> made = old->Item().CreateItemViewer(*this, old->GroupLevel());
  // The new viewer takes over the old one's rank, so recreating an item does not change which
  // buttons are cut off first.
  std::replace(priorityList_.begin(), priorityList_.end(), old, made.get());
  // After the swap the local owns the old viewer and destroys it on return, when the priority list
  // no longer refers to it.
  viewers_[static_cast<std::size_t>(index)].swap(made);
}

// Has to run while the viewer is still alive. It clears the selection directly and closes the
// popup opened from this viewer.
void TTBView::DeletingViewer(TTBItemViewer* viewer) {
  if (viewer == selected_) selected_ = nullptr;
  if (viewer == openViewer_) CloseChildPopups();
}

// An item reachable through several embedded groups has several viewers; the first is returned. A
// missing item throws, so callers never get null.
TTBItemViewer* TTBView::Find(const TTBCustomItem* item) const {
  for (const auto& viewer : viewers_)
    if (&viewer->Item() == item) return viewer.get();
  throw ETBItemError(STBViewerNotFound.Text);
}

int TTBView::IndexOf(const TTBItemViewer* viewer) const {
  for (std::size_t i = 0; i < viewers_.size(); ++i)
    if (viewers_[i].get() == viewer) return static_cast<int>(i);
  return -1;
}

TTBItemViewer* TTBView::ViewerFromPoint(TPoint point) {
  // Bounds mean something only after a layout, so a pending one is done before the test.
  ValidatePositions();
  for (const auto& viewer : viewers_)
    if (viewer->Show && viewer->BoundsRect.Contains(point.X, point.Y)) return viewer.get();
  return nullptr;
}

TTBView* TTBView::GetRootView() {
  TTBView* view = this;
  while (view->parentView_ != nullptr) view = view->parentView_;
  return view;
}

TTBView* TTBView::GetParentToolbarView() {
  for (TTBView* view = this; view != nullptr; view = view->parentView_)
    if (view->isToolbar_) return view;
  return nullptr;
}

// Appends to the list and reports the last layout without forcing a new one. Only windowed
// controls are included.
void TTBView::GetOffEdgeControlList(std::vector<TControl*>& list) const {
  for (const auto& viewer : viewers_) {
    const auto* item = dynamic_cast<const TTBControlItem*>(&viewer->Item());
    if (item != nullptr && viewer->OffEdge && dynamic_cast<TWinControl*>(item->Control()) != nullptr)
      list.push_back(item->Control());
  }
}

void TTBView::SetCustomizing(bool value) {
  if (value == customizing_) return;
  customizing_ = value;
  RecreateAllViewers();
}

void TTBView::SetUsePriorityList(bool value) {
  if (value == usePriorityList_) return;
  usePriorityList_ = value;
  RecreateAllViewers();
}

void TTBView::EndUpdate() {
  // Only the outermost EndUpdate lays out: after two BeginUpdate calls the first EndUpdate brings
  // the count to 1 and does nothing more. A surplus call is ignored, so the count cannot go below
  // zero.
  if (updateCount_ > 0 && --updateCount_ == 0) TryValidatePositions();
}

void TTBView::InitiateActions() {
  // A copy: an action update may change the tree and so the viewers.
  std::vector<TTBCustomItem*> items;
  for (const auto& viewer : viewers_) items.push_back(&viewer->Item());
  for (TTBCustomItem* item : items) item->InitiateAction();
}

void TTBView::InvalidatePositions() {
  // Repeated calls before the next layout do nothing, so a burst of changes asks for one repaint
  // of the window.
  if (!validated_) return;
  validated_ = false;
  if (window_ != nullptr && window_->HandleAllocated()) InvalidateRect(window_->Handle(), nullptr, true);
}

void TTBView::ValidatePositions() {
  if (!validated_) UpdatePositions();
}

// Lays out even when the positions are valid, as GivePriority needs after reordering;
// ValidatePositions is the variant that skips needless work.
TPoint TTBView::UpdatePositions() {
  TPoint size{0, 0};
  DoUpdatePositions(size);
  return size;
}

bool TTBView::ParentIsLoading() const {
  if (parentItem_ == nullptr) return false;
  const auto loading = [](const TComponent* c) {
    return c != nullptr && c->ComponentState().Contains(TComponentStateItem::csLoading);
  };
  // The owner is checked as well, since an item can be finished while the component that owns it
  // is still being read.
  return loading(parentItem_) || loading(parentItem_->Owner());
}

void TTBView::TryValidatePositions() {
  if (updateCount_ == 0 && !ParentIsLoading()) ValidatePositions();
}

// Each structural change marks the positions invalid, then the shared call at the end lays out
// unless an update or loading is in progress. A name change affects neither layout nor viewers and
// returns before that.
void TTBView::ItemNotification(TTBCustomItem* ancestor, bool, TTBItemChangedAction action, int index,
                               TTBCustomItem* item) {
  switch (action) {
  case TTBItemChangedAction::tbicInserted:
    ItemInserted(ancestor, index, item);
    break;
  case TTBItemChangedAction::tbicDeleting:
    ItemDeleting(item);
    break;
  case TTBItemChangedAction::tbicSubitemsChanged:
    RecreateAllViewers();
    break;
  case TTBItemChangedAction::tbicSubitemsBeginUpdate:
    BeginUpdate();
    break;
  case TTBItemChangedAction::tbicSubitemsEndUpdate:
    EndUpdate();
    break;
  case TTBItemChangedAction::tbicInvalidate:
    for (const auto& viewer : viewers_)
      if (&viewer->Item() == item) Invalidate(*viewer);
    break;
  case TTBItemChangedAction::tbicInvalidateAndResize:
    InvalidatePositions();
    break;
  case TTBItemChangedAction::tbicRecreateItemViewers:
    InvalidatePositions();
    // Recreating swaps the viewer within its slot and leaves the count alone, so the index stays
    // good and every occurrence of the item is handled.
    for (int i = 0; i < ViewerCount(); ++i)
      if (&Viewers(i)->Item() == item) RecreateItemViewer(i);
    break;
  case TTBItemChangedAction::tbicNameChanged:
    return;
  case TTBItemChangedAction::tbicSubMenuImagesChanged:
    ImagesChanged();
    break;
  }
  TryValidatePositions();
}

// Image changes are handled here only when the given item differs from the shown one. When they
// are the same, ItemNotification already receives the change and the work would be done twice.
void TTBView::LinkNotification(TTBCustomItem*, bool, TTBItemChangedAction action, int, TTBCustomItem*) {
  if (action == TTBItemChangedAction::tbicSubitemsChanged)
    UpdateCurParentItem();
  else if (action == TTBItemChangedAction::tbicSubMenuImagesChanged && parentItem_ != curParentItem_)
    ImagesChanged();
}

void TTBView::ImagesChanged() {
  // Walks down through the open popups too, since their layouts can depend on images taken from an
  // item further up.
  for (TTBView* view = this; view != nullptr; view = view->openViewerView_) {
    view->InvalidatePositions();
    view->TryValidatePositions();
  }
}

// Finds where the new item's viewer belongs. A direct child of the shown item starts with the
// whole list at level 0; a child of an embedded group is confined to the run of deeper viewers
// behind that group. One call fills one occurrence of the group.
void TTBView::ItemInserted(TTBCustomItem* ancestor, int index, TTBCustomItem* item) {
  InvalidatePositions();
  int level = 0;
  int start = 0;
  int point = ViewerCount();
  if (ancestor != curParentItem_) {
    // Inside an embedded group: the first occurrence of the group that does not show the item yet.
    for (;;) {
      int group = start;
      while (group < ViewerCount() &&
             !(&Viewers(group)->Item() == ancestor &&
               ancestor->ItemStyle().Contains(TTBItemStyleFlag::tbisEmbeddedGroup)))
        ++group;
      if (group >= ViewerCount()) return;
      level = Viewers(group)->GroupLevel() + 1;
      start = group + 1;
      point = start;
      bool shown = false;
      while (point < ViewerCount() && Viewers(point)->GroupLevel() >= level) {
        if (&Viewers(point)->Item() == item && Viewers(point)->GroupLevel() == level) {
          shown = true;
          break;
        }
        ++point;
      }
      if (!shown) break;
    }
  }
  // Keeps new items ahead of the trailing MDI buttons and chevron: with 8 viewers, 4 of them
  // internal at the end, the item goes to 4.
  if (point == ViewerCount()) point = std::max(0, point - internalAtEnd_);
  TTBCustomItem* parent = item->Parent();
  // The item is already among its parent's children, so index + 1 is its next sibling. The new
  // viewer takes that sibling's place within the range; if the sibling has no viewer there, the
  // end of the range stands.
  if (parent != nullptr && index < parent->Count() - 1) {
    const TTBCustomItem* next = parent->GetItem(index + 1);
    for (int i = start; i < point; ++i) {
      if (&Viewers(i)->Item() == next && Viewers(i)->GroupLevel() == level) {
        point = i;
        break;
      }
    }
  }
  // An item added at run time gets top priority and so tends to stay visible, while items being
  // loaded do not jump ahead of those read before them.
  const bool loading = item->ComponentState().Contains(TComponentStateItem::csLoading);
  InsertItemViewers(point, *item, level, true, !loading);
}

void TTBView::ItemDeleting(TTBCustomItem* item) {
  InvalidatePositions();
  int i = 0;
  while (i < ViewerCount()) {
    if (&Viewers(i)->Item() != item) {
      ++i;
      continue;
    }
    const int level = Viewers(i)->GroupLevel();
    // Removes the viewer together with the deeper ones behind it, which are its embedded children.
    // With levels 0, 1, 1, 0, deleting the first takes three. The index stays put because each
    // erase moves the next viewer into it.
    do {
      TTBItemViewer* viewer = Viewers(i);
      DeletingViewer(viewer);
      RemoveFromList(priorityList_, viewer);
      viewers_.erase(viewers_.begin() + i);
    } while (i < ViewerCount() && Viewers(i)->GroupLevel() >= level + 1);
  }
}

void TTBView::Invalidate(TTBItemViewer& viewer) {
  // With the positions invalid the whole window is already due for repainting, so a single viewer
  // need not be marked. Control items are skipped because DrawItem does not paint them either.
  if (!validated_ || window_ == nullptr || !window_->HandleAllocated() || !viewer.Show ||
      viewer.BoundsRect.IsEmpty() || IsControlItem(viewer.Item()))
    return;
  // The flag makes DrawItem compose the item in a bitmap. It goes with the request not to erase
  // the background, which the bitmap then supplies, so the item does not flicker.
  viewer.State.Include(TTBItemViewerStateFlag::tbisInvalidated);
  InvalidateRect(window_->Handle(), &viewer.BoundsRect, false);
}

void TTBView::GivePriority(TTBItemViewer& viewer) {
  if (chevronParentView_ != nullptr) {
    // The chevron's popup lists the toolbar's items without the internal ones in front, so the
    // index is shifted: entry 2 of the popup is toolbar viewer 3 when one internal viewer leads.
    // The toolbar's own list is then reordered.
    const int index = IndexOf(&viewer) + chevronParentView_->internalAtFront_;
    if (index >= 0 && index < chevronParentView_->ViewerCount())
      chevronParentView_->GivePriority(*chevronParentView_->Viewers(index));
    return;
  }
  const auto it = std::find(priorityList_.begin(), priorityList_.end(), &viewer);
  if (it != priorityList_.end()) {
    priorityList_.erase(it);
    priorityList_.insert(priorityList_.begin(), &viewer);
    // A new rank changes the picture only if the item was cut off; otherwise an existing valid
    // layout is kept.
    if (!validated_ || viewer.OffEdge) UpdatePositions();
  }
  // The entry that opened this menu is raised too, level by level, so using a command deep in a
  // submenu keeps its toolbar button in view.
  if (parentView_ != nullptr && parentView_->openViewer_ != nullptr)
    parentView_->GivePriority(*parentView_->openViewer_);
}

TTBItemViewer* TTBView::HighestPriorityViewer() {
  ValidatePositions();
  const auto eligible = [](const TTBItemViewer* v) {
    return v->Show && !v->Item().ItemStyle().Contains(TTBItemStyleFlag::tbisSeparator);
  };
  // A non-empty priority list is decisive: if nothing in it is eligible the answer is null,
  // without falling back to the internal viewers.
  if (!priorityList_.empty()) {
    for (TTBItemViewer* viewer : priorityList_)
      if (eligible(viewer)) return viewer;
    return nullptr;
  }
  for (const auto& viewer : viewers_)
    if (eligible(viewer.get())) return viewer.get();
  return nullptr;
}

void TTBView::DrawSubitems(TCanvas& canvas) {
  const bool inOrder = State.Contains(TTBViewStateFlag::vsDrawInOrder);
  for (int i = 0; i < ViewerCount(); ++i)
    if (inOrder || Viewers(i) != selected_) DrawItem(*Viewers(i), canvas, false);
  // The selected viewer is drawn last so that neighbours cannot paint over its edges.
  // vsDrawInOrder turns this off for one pass only and is cleared below.
  if (!inOrder && selected_ != nullptr) DrawItem(*selected_, canvas, false);
  State.Exclude(TTBViewStateFlag::vsDrawInOrder);
}

void TTBView::DrawItem(TTBItemViewer& viewer, TCanvas& canvas, bool offscreen) {
  ValidatePositions();
  // Cleared before the visibility check, so a viewer that is skipped now does not keep a stale
  // request for later.
  if (viewer.State.Contains(TTBItemViewerStateFlag::tbisInvalidated)) {
    offscreen = true;
    viewer.State.Exclude(TTBItemViewerStateFlag::tbisInvalidated);
  }
  if (!viewer.Show || viewer.BoundsRect.IsEmpty() || IsControlItem(viewer.Item())) return;
  const TRect r = viewer.BoundsRect;
  const TRect client{0, 0, r.Width(), r.Height()};
  const bool selected = &viewer == selected_;
  // An item looks pressed while its popup is open, or while the mouse is held down and still over
  // it.
  const bool pushed = selected && (&viewer == openViewer_ || (mouseOverSelected_ && capture_));
  const bool toolbarStyle = viewer.IsToolbarStyle();
  TDeviceContext& dc = canvas.Handle();
  const int saved = dc.SaveDC();
  TBitmap bitmap;
  try {
    dc.IntersectClipRect(r.Left, r.Top, r.Right, r.Bottom);
    // Nothing of the item lies in the area being repainted, so the costlier drawing is skipped
    // once the saved state is back.
    if (canvas.ClipRect().IsEmpty()) {
      dc.RestoreDC(saved);
      return;
    }
    TCanvas* target = &canvas;
    if (!offscreen) {
      // Viewers paint from (0, 0): for an item at (41, 2) the shifted origin puts that point on
      // (41, 2) of the window. The brush origin becomes (1, 0), which keeps two-pixel patterns in
      // step with the window.
      dc.OffsetWindowOrgEx(-r.Left, -r.Top);
      dc.SetBrushOrgEx(r.Left & 1, r.Top & 1);
    } else {
      bitmap.SetSize(r.Width(), r.Height());
      TDeviceContext& bitmapDC = bitmap.Canvas().Handle();
      // The origin is moved to the item's place for the erase message, so the window paints the
      // piece of background lying under this item. It is then reset, since the viewer paints from
      // (0, 0).
      bitmapDC.SetWindowOrgEx(r.Left, r.Top);
      if (window_ != nullptr) window_->Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&bitmapDC), 0);
      bitmapDC.SetWindowOrgEx(0, 0);
      target = &bitmap.Canvas();
    }
    if (!toolbarStyle && selected) {
      target->Brush().SetColor(AreFlatMenusEnabled() ? SystemColor(COLOR_MENUHILIGHT) : clHighlight);
      target->Brush().SetStyle(TBrushStyle::bsSolid);
    } else {
      target->Brush().SetStyle(TBrushStyle::bsClear);
    }
    // The font is assigned before its colour is set, because the assignment replaces the colour as
    // well.
    target->Font().Assign(GetFont());
    bool disabledShadow = false;
    if (viewer.Item().Enabled()) {
      target->Font().SetColor(!toolbarStyle && selected ? clHighlightText : toolbarStyle ? clBtnText : clMenuText);
    } else {
      target->Font().SetColor(clGrayText);
      const TColor windowColor = window_ != nullptr ? window_->Color() : clBtnFace;
      const TColor window = ColorToRGB(windowColor);
      // Grey text on a background of the same grey would vanish, so the shadow is requested there,
      // as well as for toolbar-style items and unselected ones on a button-face window.
      disabledShadow = toolbarStyle || (!selected && ColorToRGB(clBtnFace) == window) ||
                       ColorToRGB(clGrayText) == window;
    }
    viewer.Paint(*target, client, selected, pushed, disabledShadow);
    // The target's origin was not shifted in the offscreen case, so the copy uses the item's
    // window coordinates.
    if (offscreen) dc.BitBlt(r.Left, r.Top, r.Width(), r.Height(), &bitmap.Canvas().Handle(), 0, 0, SRCCOPY);
  } catch (...) {
    // Restored on failure as well; otherwise the clip region and shifted origin would carry over
    // to whatever is drawn next on this canvas.
    dc.RestoreDC(saved);
    throw;
  }
  dc.RestoreDC(saved);
}

} // namespace qv
