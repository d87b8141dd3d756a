/*
 * Serves accessibility clients with one object per toolbar view and one per item viewer, made at
 * the first request and cached by its owner. A client enters through the window message, gets the
 * view's object, and walks from there to the items and, through an open item, to its popup view.
 * The objects answer from the live state of their view or viewer, and requests that need it give
 * E_FAIL once that pointer is null. Requests to select or execute change the selection at once and
 * leave the toolbar loop to `HandleAccSelect`, which tests the conditions again before acting.
 */
#include "ui/toolbar/access_objects.h"

#include <atomic>
#include <cctype>

#include "platform/winsys/focus.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/item.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/text_helpers.h"
#include "ui/toolbar/view.h"
#include "ui/toolbar/viewer.h"

namespace qv {

namespace {

// Raised by the constructors and lowered by the destructors, so an object that a client still
// holds after its owner dropped it is counted too.
std::atomic<int> viewInstances{0};
std::atomic<int> viewerInstances{0};

// The Alt key's name, as keyboard shortcuts spell it.
constexpr const char* kAltKeyName = "Alt";

// Null without a window or before its handle exists; callers must test for it before they measure
// or map coordinates.
HWND WindowOf(const TTBView& view) {
  TWinControl* window = view.Window();
  return window != nullptr && window->HandleAllocated() ? window->Handle() : nullptr;
}

bool IsMenuBar(const TTBView& view) { return view.Style.Contains(TTBViewStyleFlag::vsMenuBar); }

bool IsModal(const TTBView& view) { return view.State.Contains(TTBViewStateFlag::vsModal); }

bool HasStyle(const TTBItemViewer& viewer, TTBItemStyleFlag flag) { return viewer.Item().ItemStyle().Contains(flag); }

// The object of `viewer`, or E_FAIL when none can be made.
HRESULT ObjectOf(TTBItemViewer& viewer, TAccPtr& object) {
  object = viewer.GetAccObject();
  return object ? S_OK : E_FAIL;
}

// Leaves `n` untouched when the child id is not an integer.
HRESULT IntChild(const TAccVariant& child, int& n) {
  if (!child.IsInt()) return E_INVALIDARG;
  n = child.Int();
  return S_OK;
}

} // namespace

// The object must hear that its owner is going before the reference is dropped: a client may hold
// further references, and `Reset` alone would leave it alive with a pointer to a dead view or
// viewer.
void ReleaseAccObject(TAccPtr& object) {
  if (!object) return;
  static_cast<TTBCustomAccObject&>(*object).ClientIsDestroying();
  object.Reset();
}

int ViewAccObjectInstances() { return viewInstances.load(); }

int ItemViewerAccObjectInstances() { return viewerInstances.load(); }

// The hooks of the view and the viewer.

TAccPtr TTBView::GetAccObject() {
  // A failed `InitializeOleAcc` gives null and caches nothing, so the next call tries again.
  if (!accObject_ && InitializeOleAcc()) accObject_ = MakeAccessible<TTBViewAccObject>(*this);
  return accObject_;
}

bool TTBView::HandleWMGetObject(TMessage& message) {
  // The cast compares the low 32 bits as a signed number. OBJID_CLIENT is -4, and a 64-bit
  // parameter that arrives zero-extended as 4294967292 still becomes -4; without the cast it would
  // not match.
  if (static_cast<LONG>(message.LParam) != OBJID_CLIENT || !InitializeOleAcc()) return false;
  const TAccPtr object = GetAccObject();
  if (!object) return false;
  message.Result = LresultFromObject(message.WParam, object);
  return true;
}

TAccPtr TTBItemViewer::GetAccObject() {
  if (!accObject_ && InitializeOleAcc()) accObject_ = MakeAccessible<TTBItemViewerAccObject>(*this);
  return accObject_;
}

void TTBItemViewer::AccSelect(bool execute) {
  // Makes the object if no client has asked for it yet; without one the request is dropped.
  if (const TAccPtr object = GetAccObject())
    static_cast<TTBItemViewerAccObject&>(*object).HandleAccSelect(execute);
}

// The view's object.

TTBViewAccObject::TTBViewAccObject(TTBView& view) : view_(&view) { ++viewInstances; }

TTBViewAccObject::~TTBViewAccObject() { --viewInstances; }

// A wrong child id is reported before a missing view. After S_OK the caller may use `view_`
// without a test of its own.
HRESULT TTBViewAccObject::Check(const TAccVariant& child) const {
  if (const HRESULT r = CheckSelf(child); r != S_OK) return r;
  return view_ != nullptr ? S_OK : E_FAIL;
}

// Finds the accessible viewer of 1-based rank `n`, the numbering that `DoGetChildCount` counts by.
// With viewers A, B (not accessible) and C, `n` = 2 drops to 1 at A, is left alone at B because
// the first test already skips it, and reaches 0 at C. The caller must ensure `n` >= 1 and a
// non-null view.
HRESULT TTBViewAccObject::ChildObject(int n, TAccPtr& object) const {
  for (int i = 0; i < view_->ViewerCount(); ++i) {
    TTBItemViewer* viewer = view_->Viewers(i);
    if (!viewer->IsAccessible() || --n > 0) continue;
    // A hosted control with a window handle answers with that window's own object; one without a
    // handle is represented by its viewer.
    if (const auto* control = dynamic_cast<const TTBControlItem*>(&viewer->Item())) {
      if (auto* windowed = dynamic_cast<TWinControl*>(control->Control());
          windowed != nullptr && windowed->HandleAllocated()) {
        return AccessibleObjectFromWindow(windowed->Handle(), OBJID_WINDOW, object) == S_OK ? S_OK : E_UNEXPECTED;
      }
    }
    return ObjectOf(*viewer, object);
  }
  return E_INVALIDARG;
}

HRESULT TTBViewAccObject::DoGetParent(TAccPtr& parent) {
  if (view_ == nullptr) return E_FAIL;
  // A popup hangs under the item that opened it, which mirrors `DoGetChild` of the viewer's
  // object. Any other view has its own window's object as parent.
  if (TTBView* parentView = view_->ParentView(); parentView != nullptr && parentView->OpenViewer() != nullptr)
    return ObjectOf(*parentView->OpenViewer(), parent);
  return AccessibleObjectFromWindow(WindowOf(*view_), OBJID_WINDOW, parent) == S_OK ? S_OK : E_UNEXPECTED;
}

HRESULT TTBViewAccObject::DoGetChildCount(LONG& count) {
  if (view_ == nullptr) return E_FAIL;
  // Adds to the value passed in, so `count` must be 0 on entry.
  for (int i = 0; i < view_->ViewerCount(); ++i)
    if (view_->Viewers(i)->IsAccessible()) ++count;
  return S_OK;
}

HRESULT TTBViewAccObject::DoGetChild(const TAccVariant& child, TAccPtr& object) {
  int n = 0;
  if (const HRESULT r = IntChild(child, n); r != S_OK) return r;
  if (view_ == nullptr) return E_FAIL;
  if (n == 0) {
    object = TAccPtr(this);
    return S_OK;
  }
  if (n < 0) return E_INVALIDARG;
  return ChildObject(n, object);
}

HRESULT TTBViewAccObject::DoGetName(const TAccVariant& child, String& name) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  // A popup takes the caption of the item that opened it. The window's text steps in when there is
  // no such item or its caption is empty.
  if (const TTBView* parentView = view_->ParentView(); parentView != nullptr && parentView->OpenViewer() != nullptr)
    name = StripAccelChars(parentView->OpenViewer()->GetCaptionText());
  if (name.empty()) {
    if (const HWND window = WindowOf(*view_)) name = GetWindowText(window);
  }
  return S_OK;
}

HRESULT TTBViewAccObject::DoGetRole(const TAccVariant& child, TAccVariant& role) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  // Popup is tested first, so a popup view that also has the menu bar style is still a popup menu.
  role = view_->IsPopup() ? ROLE_SYSTEM_MENUPOPUP : IsMenuBar(*view_) ? ROLE_SYSTEM_MENUBAR : ROLE_SYSTEM_TOOLBAR;
  return S_OK;
}

HRESULT TTBViewAccObject::DoGetState(const TAccVariant& child, TAccVariant& state) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  state = 0;
  return S_OK;
}

HRESULT TTBViewAccObject::DoGetKeyboardShortcut(const TAccVariant& child, String& shortcut) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  if (!IsMenuBar(*view_)) return S_FALSE;
  shortcut = kAltKeyName;
  return S_OK;
}

HRESULT TTBViewAccObject::DoLocation(TRect& screenRect, const TAccVariant& child) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  const HWND window = WindowOf(*view_);
  if (window == nullptr) return E_FAIL;
  GetWindowRect(window, screenRect);
  return S_OK;
}

HRESULT TTBViewAccObject::DoNavigate(LONG direction, const TAccVariant&, TAccVariant& end) {
  if (view_ == nullptr) return E_FAIL;
  // Only moves into the children are answered here; sibling directions give S_FALSE.
  if (direction != NAVDIR_FIRSTCHILD && direction != NAVDIR_LASTCHILD) return S_FALSE;
  const bool first = direction == NAVDIR_FIRSTCHILD;
  const int count = view_->ViewerCount();
  for (int k = 0; k < count; ++k) {
    // Counts from the wanted end: with 4 viewers, the last-child search visits 3, 2, 1, 0 and
    // stops at the first accessible one.
    TTBItemViewer* viewer = view_->Viewers(first ? k : count - 1 - k);
    if (!viewer->IsAccessible()) continue;
    TAccPtr object;
    if (const HRESULT r = ObjectOf(*viewer, object); r != S_OK) return r;
    end = std::move(object);
    return S_OK;
  }
  return S_FALSE;
}

HRESULT TTBViewAccObject::DoHitTest(TPoint screenPoint, TAccVariant& child) {
  if (view_ == nullptr) return E_FAIL;
  const HWND window = WindowOf(*view_);
  if (window == nullptr) return E_FAIL;
  TRect r;
  GetWindowRect(window, r);
  if (!r.Contains(screenPoint.X, screenPoint.Y)) return S_FALSE;
  TPoint client = screenPoint;
  ScreenToClient(window, client);
  // Child windows go before viewers, so that a hosted control answers for its own area. The call
  // returns `window` itself when the point is over no child, hence the second test.
  if (const HWND under = ChildWindowFromPoint(window, client, CWP_SKIPINVISIBLE);
      under != nullptr && under != window) {
    TAccPtr object;
    if (AccessibleObjectFromWindow(under, OBJID_WINDOW, object) != S_OK) return E_UNEXPECTED;
    child = std::move(object);
    return S_OK;
  }
  if (TTBItemViewer* viewer = view_->ViewerFromPoint(client)) {
    TAccPtr object;
    if (const HRESULT result = ObjectOf(*viewer, object); result != S_OK) return result;
    child = std::move(object);
    return S_OK;
  }
  // Inside the window but over no viewer: the view itself is hit.
  child = CHILDID_SELF;
  return S_OK;
}

HRESULT TTBViewAccObject::DoDefaultAction(const TAccVariant&) { return S_FALSE; }

// The viewer's object.

TTBItemViewerAccObject::TTBItemViewerAccObject(TTBItemViewer& viewer) : viewer_(&viewer) { ++viewerInstances; }

TTBItemViewerAccObject::~TTBItemViewerAccObject() { --viewerInstances; }

HRESULT TTBItemViewerAccObject::Check(const TAccVariant& child) const {
  if (const HRESULT r = CheckSelf(child); r != S_OK) return r;
  return viewer_ != nullptr ? S_OK : E_FAIL;
}

// An enabled item that cannot be selected counts as unavailable too. Like the other helpers here,
// it needs a non-null `viewer_`.
bool TTBItemViewerAccObject::IsAvailable() const {
  const TTBCustomItem& item = viewer_->Item();
  return item.Enabled() && item.ItemStyle().Contains(TTBItemStyleFlag::tbisSelectable);
}

// Whether the view could take input now, whatever the state of the item itself; `IsActionable`
// adds the item's part.
bool TTBItemViewerAccObject::IsFocusable() const {
  const TTBView& view = viewer_->View();
  const TWinControl* control = view.Window();
  const HWND window = WindowOf(view);
  // The null test must come first: a non-null handle also proves that `control` is not null.
  if (window == nullptr || control->ComponentState().Contains(TComponentStateItem::csDesigning) ||
      !IsWindowVisible(window))
    return false;
  // One disabled window up the chain blocks input. For a top-level popup window `GetParent` gives
  // the owner, so the walk covers owners as well.
  for (HWND w = window; w != nullptr; w = GetParent(w))
    if (!IsWindowEnabled(w)) return false;
  // A modal view already has the input, so the active window does not matter. Otherwise the view's
  // window must be the active one or lie inside it.
  if (IsModal(view)) return true;
  const HWND active = GetActiveWindow();
  return active != nullptr && (active == window || IsChild(active, window));
}

bool TTBItemViewerAccObject::IsActionable() const {
  return viewer_->IsAccessible() && IsAvailable() && IsFocusable();
}

TRect TTBItemViewerAccObject::ScreenRect() const {
  TRect r = viewer_->BoundsRect;
  // Without a window handle the bounds stay in the view's client coordinates.
  if (const HWND window = WindowOf(viewer_->View())) r = MapWindowRect(window, nullptr, r);
  return r;
}

HRESULT TTBItemViewerAccObject::DoGetParent(TAccPtr& parent) {
  if (viewer_ == nullptr) return E_FAIL;
  parent = viewer_->View().GetAccObject();
  return parent ? S_OK : E_FAIL;
}

HRESULT TTBItemViewerAccObject::DoGetChildCount(LONG& count) {
  if (viewer_ == nullptr) return E_FAIL;
  // The one possible child is the popup view, present while this item is the open one.
  count = viewer_->View().OpenViewer() == viewer_ ? 1 : 0;
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoGetChild(const TAccVariant& child, TAccPtr& object) {
  int n = 0;
  if (const HRESULT r = IntChild(child, n); r != S_OK) return r;
  if (viewer_ == nullptr) return E_FAIL;
  if (n == 0) {
    object = TAccPtr(this);
    return S_OK;
  }
  const TTBView& view = viewer_->View();
  if (n != 1 || view.OpenViewer() != viewer_ || view.OpenViewerView() == nullptr) return E_INVALIDARG;
  object = view.OpenViewerView()->GetAccObject();
  return object ? S_OK : E_FAIL;
}

HRESULT TTBItemViewerAccObject::DoGetName(const TAccVariant& child, String& name) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  name = StripAccelChars(viewer_->GetCaptionText());
  // Outside the toolbar style the shortcut follows after a tab: caption "Save" with shortcut
  // "Ctrl+S" gives "Save\tCtrl+S".
  if (!viewer_->IsToolbarStyle()) {
    if (const String shortcut = viewer_->Item().GetShortCutText(); !shortcut.empty()) name += "\t" + shortcut;
  }
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoGetValue(const TAccVariant& child, String& value) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  if (viewer_->GetAccValue(value)) return S_OK;
  // Clears whatever `GetAccValue` may have left, so that S_FALSE comes with an empty value.
  value.clear();
  return S_FALSE;
}

HRESULT TTBItemViewerAccObject::DoGetRole(const TAccVariant& child, TAccVariant& role) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  role = viewer_->GetAccRole();
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoGetState(const TAccVariant& child, TAccVariant& state) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  const TTBView& view = viewer_->View();
  LONG value = 0;
  // Selection alone shows as hot tracking. Focus also needs the modal state, as in `DoGetFocus`,
  // and pressed needs the mouse over the selected item with the view holding the capture.
  if (view.Selected() == viewer_) {
    value |= STATE_SYSTEM_HOTTRACKED;
    if (IsModal(view)) value |= STATE_SYSTEM_FOCUSED;
    if (view.MouseOverSelected() && view.Capture()) value |= STATE_SYSTEM_PRESSED;
  }
  if (HasStyle(*viewer_, TTBItemStyleFlag::tbisSubmenu)) value |= STATE_SYSTEM_HASPOPUP;
  // An item that is not shown because it is clipped is not reported invisible and may still be
  // focusable; `DoSelect` accepts it by the same test.
  if (!viewer_->Show && !viewer_->Clipped)
    value |= STATE_SYSTEM_INVISIBLE;
  else if (IsFocusable())
    value |= STATE_SYSTEM_FOCUSABLE;
  if (!IsAvailable()) value |= STATE_SYSTEM_UNAVAILABLE;
  if (viewer_->Item().Checked()) value |= STATE_SYSTEM_CHECKED;
  state = value;
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoGetKeyboardShortcut(const TAccVariant& child, String& shortcut) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  // A hidden caption shows no underlined letter, so no shortcut is reported.
  if (!viewer_->CaptionShown()) return S_FALSE;
  const char accel = FindAccelChar(viewer_->GetCaptionText());
  if (accel == '\0') return S_FALSE;
  // Accelerator F gives "Alt+f" on a toolbar or menu bar and plain "f" in a popup. The letter is
  // appended, so in a popup `shortcut` must come in empty.
  if (!viewer_->View().IsPopup()) shortcut = String(kAltKeyName) + "+";
  // `tolower` is undefined for negative values, which a plain `char` above 127 can have; hence the
  // cast to unsigned.
  shortcut += static_cast<char>(std::tolower(static_cast<unsigned char>(accel)));
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoGetFocus(TAccVariant& focus) {
  if (viewer_ == nullptr) return E_FAIL;
  const TTBView& view = viewer_->View();
  if (!IsModal(view) || view.Selected() != viewer_) return S_FALSE;
  focus = CHILDID_SELF;
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoGetDefaultAction(const TAccVariant& child, String& action) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  if (!IsActionable()) return S_FALSE;
  const TTBView& view = viewer_->View();
  // The open item is tested first, since an open submenu would otherwise report "Open". The order
  // matches `DoDefaultAction`, which closes exactly in this case.
  if (view.OpenViewer() == viewer_)
    action = "Close";
  else if (HasStyle(*viewer_, TTBItemStyleFlag::tbisSubmenu))
    action = "Open";
  else if (view.IsToolbar() && !IsMenuBar(view))
    action = "Press";
  else
    action = "Execute";
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoSelect(LONG flags, const TAccVariant& child) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  // The flag must stand alone; combined with any other selection flag it is refused.
  if (flags != SELFLAG_TAKEFOCUS) return E_INVALIDARG;
  if (!IsFocusable() || (!viewer_->Show && !viewer_->Clipped)) return E_FAIL;
  TTBView& view = viewer_->View();
  view.SetSelected(viewer_);
  view.ScrollSelectedIntoView();
  // A modal view is already in its loop, and a view with a parent does not start one, so just a
  // top-level, non-modal view needs the follow-up. `false` asks for selection without execution.
  if (!IsModal(view) && view.ParentView() == nullptr) viewer_->PostAccSelect(false);
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoLocation(TRect& screenRect, const TAccVariant& child) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  screenRect = ScreenRect();
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoNavigate(LONG direction, const TAccVariant&, TAccVariant& end) {
  if (viewer_ == nullptr) return E_FAIL;
  TTBView& view = viewer_->View();
  switch (direction) {
  case NAVDIR_FIRSTCHILD:
  case NAVDIR_LASTCHILD: {
    // Without an open popup the item has no children to move to.
    if (view.OpenViewer() != viewer_ || view.OpenViewerView() == nullptr) return S_FALSE;
    TAccPtr object = view.OpenViewerView()->GetAccObject();
    if (!object) return E_FAIL;
    end = std::move(object);
    return S_OK;
  }
  case NAVDIR_UP:
  case NAVDIR_LEFT:
  case NAVDIR_PREVIOUS:
  case NAVDIR_DOWN:
  case NAVDIR_RIGHT:
  case NAVDIR_NEXT: {
    // Both axes follow the viewer order, whatever the layout: up and left mean previous, down and
    // right mean next.
    const bool forward = direction == NAVDIR_DOWN || direction == NAVDIR_RIGHT || direction == NAVDIR_NEXT;
    // From index 2, "previous" tries 1 and then 0, skipping viewers that are not accessible;
    // running off either end gives S_FALSE, with no wrap-around.
    for (int i = view.IndexOf(viewer_) + (forward ? 1 : -1); i >= 0 && i < view.ViewerCount(); i += forward ? 1 : -1) {
      TTBItemViewer* other = view.Viewers(i);
      if (!other->IsAccessible()) continue;
      TAccPtr object;
      if (const HRESULT r = ObjectOf(*other, object); r != S_OK) return r;
      end = std::move(object);
      return S_OK;
    }
    return S_FALSE;
  }
  default: return S_FALSE;
  }
}

HRESULT TTBItemViewerAccObject::DoHitTest(TPoint screenPoint, TAccVariant& child) {
  if (viewer_ == nullptr) return E_FAIL;
  if (!ScreenRect().Contains(screenPoint.X, screenPoint.Y)) return S_FALSE;
  child = CHILDID_SELF;
  return S_OK;
}

HRESULT TTBItemViewerAccObject::DoDefaultAction(const TAccVariant& child) {
  if (const HRESULT r = Check(child); r != S_OK) return r;
  if (!IsActionable()) return E_FAIL;
  TTBView& view = viewer_->View();
  // A closed item is selected and its execution handed to `PostAccSelect`, not run within the
  // client's call.
  if (view.OpenViewer() != viewer_) {
    view.SetSelected(viewer_);
    view.ScrollSelectedIntoView();
    viewer_->PostAccSelect(true);
  } else {
    view.CancelChildPopups();
    // Closing an item of a toolbar or menu bar also ends its modal state. In a popup just the
    // child popups close, and the popup itself stays in use.
    if (IsModal(view) && !view.IsPopup()) view.EndModal();
  }
  return S_OK;
}

void TTBItemViewerAccObject::HandleAccSelect(bool execute) {
  // Tested again because the item or its window may have changed since the request; execution asks
  // for more than selection does.
  if (viewer_ == nullptr || !(execute ? IsActionable() : IsFocusable())) return;
  TTBView& view = viewer_->View();
  view.SetSelected(viewer_);
  view.ScrollSelectedIntoView();
  // In a modal view the loop is already running, so selecting was enough unless the item is to be
  // executed.
  if (IsModal(view)) {
    // A new loop starts for a top-level view alone, and not while a window of this thread holds
    // the mouse capture, since that would break into a drag or press under way.
    if (execute) view.ExecuteSelected(false);
  } else if (view.ParentView() == nullptr && GetCapture() == nullptr) {
    TTBEnterToolbarLoopOptions options{TTBEnterToolbarLoopOption::tbetFromMSAA};
    if (execute) options.Include(TTBEnterToolbarLoopOption::tbetExecuteSelected);
    view.EnterToolbarLoop(options);
  }
}

} // namespace qv
