/*
 * Implements reference-counted accessible objects and hands them from a window to a client by
 * token. A client's call enters a public operation, passes through `Guard`, and reaches the
 * virtual `Do...` method that a derived class may override. Constructors and destructors keep a
 * doubly linked list of live objects, which `DisconnectAll` walks to switch them off. That list,
 * its count and the token table share one mutex that is not recursive, so a reference that may be
 * the last must be released after unlocking.
 */
#include "platform/access/accessible.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/winsys/window.h"

namespace qv {

namespace {

// The process-wide state: the list of live objects and the tokens not yet claimed, under one mutex. It is never
// destroyed, so that objects released late in the process's end still find it.
struct Registry {
  std::mutex mutex;
  TAccessibleObject* head = nullptr;
  int count = 0;
  // Raised before use, so the first token is 1 and 0 stays free to mean "no object".
  LRESULT lastToken = 0;
  std::map<LRESULT, TAccPtr> tokens;
};

// The static's initializer runs once even when threads race here, so `DisconnectAll` is registered
// with `atexit` a single time, and only in a process that used the registry.
Registry& TheRegistry() {
  static Registry& registry = [] () -> Registry& {
    auto* made = new Registry;
    std::atexit(DisconnectAll);
    return *made;
  }();
  return registry;
}

// Relaxed order is enough for this switch, since no other data is published through it.
std::atomic<bool> serviceOn{true};

// The plain object of a window that answers WM_GETOBJECT with nothing.
class TWindowAccObject : public TAccessibleObject {
public:
  explicit TWindowAccObject(HWND window) : window_(window) {}

protected:
  // Climbs one window at a time: the parent window is asked for its own object first and gets a
  // plain one only if it answers none. A window without a parent gives S_FALSE, a destroyed one
  // E_FAIL.
  HRESULT DoGetParent(TAccPtr& parent) override {
    if (!IsWindow(window_)) return E_FAIL;
    const HWND owner = GetParent(window_);
    if (owner == nullptr) return S_FALSE;
    return AccessibleObjectFromWindow(owner, OBJID_CLIENT, parent);
  }
  HRESULT DoGetName(const TAccVariant& child, String& name) override {
    if (const HRESULT r = Check(child); r != S_OK) return r;
    name = GetWindowText(window_);
    return S_OK;
  }
  HRESULT DoGetRole(const TAccVariant& child, TAccVariant& role) override {
    if (const HRESULT r = Check(child); r != S_OK) return r;
    role = ROLE_SYSTEM_CLIENT;
    return S_OK;
  }
  HRESULT DoLocation(TRect& screenRect, const TAccVariant& child) override {
    if (const HRESULT r = Check(child); r != S_OK) return r;
    GetWindowRect(window_, screenRect);
    return S_OK;
  }

private:
  // The child value is judged first, so a wrong one gives E_INVALIDARG even when the window is
  // gone. The window is tested on each call because the object can outlive it.
  HRESULT Check(const TAccVariant& child) const {
    if (const HRESULT r = CheckSelf(child); r != S_OK) return r;
    return IsWindow(window_) ? S_OK : E_FAIL;
  }

  HWND window_;
};

} // namespace

TAccPtr::TAccPtr(TAccessibleObject* object) : object_(object) {
  if (object_ != nullptr) object_->AddRef();
}

// The member is emptied before the release, so a destructor that leads back to this pointer finds
// null and cannot release twice.
void TAccPtr::Reset() {
  if (TAccessibleObject* object = std::exchange(object_, nullptr)) object->Release();
}

// Links the object in at the head. This runs before the derived constructor, so code walking the
// list may touch base members only.
TAccessibleObject::TAccessibleObject() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  next_ = registry.head;
  if (next_ != nullptr) next_->previous_ = this;
  registry.head = this;
  ++registry.count;
}

// Takes the registry mutex, so a last release made while holding it would deadlock.
TAccessibleObject::~TAccessibleObject() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  if (previous_ != nullptr)
    previous_->next_ = next_;
  else
    registry.head = next_;
  if (next_ != nullptr) next_->previous_ = previous_;
  --registry.count;
}

std::uint32_t TAccessibleObject::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

// `fetch_sub` gives the count before the call: 1 there means `left` is 0 and the object is
// deleted. Acquire-release order makes other threads' earlier writes visible to the destructor.
// `left` is a local because the members are gone by then.
std::uint32_t TAccessibleObject::Release() {
  const std::uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

namespace {

void ClearOut(String& value) { value.clear(); }
void ClearOut(TAccPtr& value) { value.Reset(); }
void ClearOut(TAccVariant& value) { value.Clear(); }
void ClearOut(LONG& value) { value = 0; }

} // namespace

// Out values are empty unless the answer is S_OK.
template <typename Answer, typename... Out>
HRESULT TAccessibleObject::Guard(Answer answer, Out&... outs) {
  (ClearOut(outs), ...);
  HRESULT result = E_FAIL;
  if (!Disconnected()) {
    try {
      result = answer();
    } catch (...) {
      result = E_UNEXPECTED;
    }
  }
  // An answer may have written some outs before it failed, threw or said S_FALSE, so they are
  // cleared again.
  if (result != S_OK) (ClearOut(outs), ...);
  return result;
}

HRESULT TAccessibleObject::get_accParent(TAccPtr& parent) {
  return Guard([&] { return DoGetParent(parent); }, parent);
}

HRESULT TAccessibleObject::get_accChildCount(LONG& count) {
  return Guard([&] { return DoGetChildCount(count); }, count);
}

HRESULT TAccessibleObject::get_accChild(const TAccVariant& child, TAccPtr& object) {
  return Guard([&] { return DoGetChild(child, object); }, object);
}

HRESULT TAccessibleObject::get_accName(const TAccVariant& child, String& name) {
  return Guard([&] { return DoGetName(child, name); }, name);
}

HRESULT TAccessibleObject::get_accValue(const TAccVariant& child, String& value) {
  return Guard([&] { return DoGetValue(child, value); }, value);
}

// There is no `Do...` method behind this one, so derived classes cannot supply a description.
HRESULT TAccessibleObject::get_accDescription(const TAccVariant&, String& description) {
  return Guard([] { return S_FALSE; }, description);
}

HRESULT TAccessibleObject::get_accRole(const TAccVariant& child, TAccVariant& role) {
  return Guard([&] { return DoGetRole(child, role); }, role);
}

HRESULT TAccessibleObject::get_accState(const TAccVariant& child, TAccVariant& state) {
  return Guard([&] { return DoGetState(child, state); }, state);
}

HRESULT TAccessibleObject::get_accKeyboardShortcut(const TAccVariant& child, String& shortcut) {
  return Guard([&] { return DoGetKeyboardShortcut(child, shortcut); }, shortcut);
}

HRESULT TAccessibleObject::get_accFocus(TAccVariant& focus) {
  return Guard([&] { return DoGetFocus(focus); }, focus);
}

HRESULT TAccessibleObject::get_accDefaultAction(const TAccVariant& child, String& action) {
  return Guard([&] { return DoGetDefaultAction(child, action); }, action);
}

HRESULT TAccessibleObject::accSelect(LONG flags, const TAccVariant& child) {
  return Guard([&] { return DoSelect(flags, child); });
}

HRESULT TAccessibleObject::accLocation(LONG& left, LONG& top, LONG& width, LONG& height, const TAccVariant& child) {
  return Guard(
      [&] {
        // Zeroed because the fields are copied out even when `DoLocation` declines without
        // touching the rectangle.
        TRect r{};
        const HRESULT result = DoLocation(r, child);
        left = r.Left;
        top = r.Top;
        width = r.Width();
        height = r.Height();
        return result;
      },
      left, top, width, height);
}

HRESULT TAccessibleObject::accNavigate(LONG direction, const TAccVariant& start, TAccVariant& end) {
  return Guard([&] { return DoNavigate(direction, start, end); }, end);
}

HRESULT TAccessibleObject::accHitTest(LONG x, LONG y, TAccVariant& child) {
  return Guard([&] { return DoHitTest({x, y}, child); }, child);
}

HRESULT TAccessibleObject::accDoDefaultAction(const TAccVariant& child) {
  return Guard([&] { return DoDefaultAction(child); });
}

HRESULT TAccessibleObject::DoGetParent(TAccPtr&) { return S_FALSE; }
// S_OK with the count `Guard` has already set to 0: having no children is a real answer, unlike
// the S_FALSE defaults.
HRESULT TAccessibleObject::DoGetChildCount(LONG&) { return S_OK; }
HRESULT TAccessibleObject::DoGetChild(const TAccVariant&, TAccPtr&) { return E_INVALIDARG; }
HRESULT TAccessibleObject::DoGetName(const TAccVariant&, String&) { return S_FALSE; }
HRESULT TAccessibleObject::DoGetValue(const TAccVariant&, String&) { return S_FALSE; }
HRESULT TAccessibleObject::DoGetRole(const TAccVariant&, TAccVariant&) { return S_FALSE; }
HRESULT TAccessibleObject::DoGetState(const TAccVariant&, TAccVariant&) { return S_FALSE; }
HRESULT TAccessibleObject::DoGetKeyboardShortcut(const TAccVariant&, String&) { return S_FALSE; }
HRESULT TAccessibleObject::DoGetFocus(TAccVariant&) { return S_FALSE; }
HRESULT TAccessibleObject::DoGetDefaultAction(const TAccVariant&, String&) { return S_FALSE; }
HRESULT TAccessibleObject::DoSelect(LONG, const TAccVariant&) { return DISP_E_MEMBERNOTFOUND; }
HRESULT TAccessibleObject::DoLocation(TRect&, const TAccVariant&) { return S_FALSE; }
HRESULT TAccessibleObject::DoNavigate(LONG, const TAccVariant&, TAccVariant&) { return S_FALSE; }
HRESULT TAccessibleObject::DoHitTest(TPoint, TAccVariant&) { return S_FALSE; }
HRESULT TAccessibleObject::DoDefaultAction(const TAccVariant&) { return DISP_E_MEMBERNOTFOUND; }

HRESULT TAccessibleObject::CheckSelf(const TAccVariant& child) {
  // `Int()` gives 0 for an empty value or an object, so the kind must be tested as well.
  return child.IsInt() && child.Int() == CHILDID_SELF ? S_OK : E_INVALIDARG;
}

int AccessibleObjectCount() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  return registry.count;
}

// Marks only the objects listed at this moment; one made later starts connected. An operation
// already past the check in `Guard` still runs to its end.
void DisconnectAll() {
  Registry& registry = TheRegistry();
  std::map<LRESULT, TAccPtr> tokens;
  {
    const std::lock_guard lock(registry.mutex);
    for (TAccessibleObject* object = registry.head; object != nullptr; object = object->next_)
      object->disconnected_.store(true, std::memory_order_release);
    // `lastToken` is not reset, so a token dropped here is never issued again and later gives
    // E_INVALIDARG.
    tokens.swap(registry.tokens);
  }
  // Released outside the lock: a last release unlinks its object under it.
}

bool InitializeOleAcc() { return serviceOn.load(std::memory_order_relaxed); }

void SetAccessibilityService(bool on) { serviceOn.store(on, std::memory_order_relaxed); }

// The table stores its own reference, so an unclaimed token keeps its object alive until
// `DisconnectAll`. Handing out the same object twice yields two tokens, each claimed separately.
LRESULT LresultFromObject(WPARAM, const TAccPtr& object) {
  if (!object) return 0;
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  const LRESULT token = ++registry.lastToken;
  registry.tokens.emplace(token, object);
  return token;
}

HRESULT ObjectFromLresult(LRESULT result, WPARAM, TAccPtr& object) {
  object.Reset();
  TAccPtr claimed;
  {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    const auto found = registry.tokens.find(result);
    if (found == registry.tokens.end()) return E_INVALIDARG;
    // Moving the reference out leaves a null entry, so `erase` releases nothing under the lock.
    claimed = std::move(found->second);
    registry.tokens.erase(found);
  }
  object = std::move(claimed);
  return S_OK;
}

HRESULT AccessibleObjectFromWindow(HWND window, LONG objectId, TAccPtr& object) {
  object.Reset();
  if (!InitializeOleAcc() || !IsWindow(window)) return E_FAIL;
  // Sent without the registry mutex held, since the window's handler may make objects and tokens,
  // which lock it.
  const LRESULT answer = SendMessage(window, WM_GETOBJECT, 0, objectId);
  // A positive answer that is not a live token gives E_INVALIDARG; the plain object below serves
  // only zero or negative answers.
  if (answer > 0) return ObjectFromLresult(answer, 0, object);
  object = MakeAccessible<TWindowAccObject>(window);
  return S_OK;
}

} // namespace qv
