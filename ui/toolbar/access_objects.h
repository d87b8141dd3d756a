// The accessible objects of views and item viewers: a view answers as a menu bar, a toolbar or a menu popup whose
// children are its accessible viewers; a viewer answers as a menu item, a button, a separator or an embedded
// control with its name, keyboard shortcut, state, place and default action, and lets a client select and invoke
// its item. Selections that would start a menu loop go through the thread's click queue and run after the current
// message.
//
// Ownership: a view or viewer makes its object on the first request (while the accessibility service is on) and
// holds one reference; when it goes away it tells the object (`ClientIsDestroying`), after which the object
// answers E_FAIL until its clients release it. The counts of live objects of each kind change atomically, since
// clients may release objects on any thread; every other operation runs on the user-interface thread.
#pragma once

#include "platform/access/accessible.h"

namespace qv {

class TTBView;
class TTBItemViewer;

// An object of the framework: its view or viewer can tell it that it is going away.
class TTBCustomAccObject : public TAccessibleObject {
public:
  virtual void ClientIsDestroying() = 0;
};

class TTBViewAccObject final : public TTBCustomAccObject {
public:
  explicit TTBViewAccObject(TTBView& view);
  ~TTBViewAccObject() override;
  void ClientIsDestroying() override { view_ = nullptr; }

protected:
  HRESULT DoGetParent(TAccPtr& parent) override;
  HRESULT DoGetChildCount(LONG& count) override;
  HRESULT DoGetChild(const TAccVariant& child, TAccPtr& object) override;
  HRESULT DoGetName(const TAccVariant& child, String& name) override;
  HRESULT DoGetRole(const TAccVariant& child, TAccVariant& role) override;
  HRESULT DoGetState(const TAccVariant& child, TAccVariant& state) override;
  HRESULT DoGetKeyboardShortcut(const TAccVariant& child, String& shortcut) override;
  HRESULT DoLocation(TRect& screenRect, const TAccVariant& child) override;
  HRESULT DoNavigate(LONG direction, const TAccVariant& start, TAccVariant& end) override;
  HRESULT DoHitTest(TPoint screenPoint, TAccVariant& child) override;
  HRESULT DoDefaultAction(const TAccVariant& child) override;

private:
  // S_OK when `child` is CHILDID_SELF and the view still exists.
  HRESULT Check(const TAccVariant& child) const;
  // The object of the `n`-th accessible viewer (from 1): the window's object for a windowed control.
  HRESULT ChildObject(int n, TAccPtr& object) const;

  TTBView* view_;
};

class TTBItemViewerAccObject final : public TTBCustomAccObject {
public:
  explicit TTBItemViewerAccObject(TTBItemViewer& viewer);
  ~TTBItemViewerAccObject() override;
  void ClientIsDestroying() override { viewer_ = nullptr; }
  // The selection queued by `accSelect` or `accDoDefaultAction`, run from the click queue.
  void HandleAccSelect(bool execute);

protected:
  HRESULT DoGetParent(TAccPtr& parent) override;
  HRESULT DoGetChildCount(LONG& count) override;
  HRESULT DoGetChild(const TAccVariant& child, TAccPtr& object) override;
  HRESULT DoGetName(const TAccVariant& child, String& name) override;
  HRESULT DoGetValue(const TAccVariant& child, String& value) override;
  HRESULT DoGetRole(const TAccVariant& child, TAccVariant& role) override;
  HRESULT DoGetState(const TAccVariant& child, TAccVariant& state) override;
  HRESULT DoGetKeyboardShortcut(const TAccVariant& child, String& shortcut) override;
  HRESULT DoGetFocus(TAccVariant& focus) override;
  HRESULT DoGetDefaultAction(const TAccVariant& child, String& action) override;
  HRESULT DoSelect(LONG flags, const TAccVariant& child) override;
  HRESULT DoLocation(TRect& screenRect, const TAccVariant& child) override;
  HRESULT DoNavigate(LONG direction, const TAccVariant& start, TAccVariant& end) override;
  HRESULT DoHitTest(TPoint screenPoint, TAccVariant& child) override;
  HRESULT DoDefaultAction(const TAccVariant& child) override;

private:
  HRESULT Check(const TAccVariant& child) const;
  // The item is enabled and selectable.
  bool IsAvailable() const;
  // The window can take the focus now: shown, enabled with its parents, and in a menu loop or the active window.
  bool IsFocusable() const;
  // Accessible, available and focusable.
  bool IsActionable() const;
  // The viewer's rectangle on the screen.
  TRect ScreenRect() const;

  TTBItemViewer* viewer_;
};

// Tells the object held in `object`, if any, that its view or viewer is going away, and lets go of it.
void ReleaseAccObject(TAccPtr& object);

// The live objects of each kind.
int ViewAccObjectInstances();
int ItemViewerAccObjectInstances();

} // namespace qv
