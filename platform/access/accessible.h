// Accessible objects: the in-process object model through which assistive clients read what a window shows (its
// parts' roles, states, names, keyboard shortcuts, default actions, places and the tree they form) and act on it
// (select a part, carry out its default action).
//
// An object answers every operation with a result code and fills its out values; "S_FALSE with empty results"
// means the object has nothing to say. Property operations take a child value naming the part asked about: empty,
// a 32-bit integer (CHILDID_SELF for the object itself) or an object. An exception raised while an operation
// answers is caught there and answered with E_UNEXPECTED; once `DisconnectAll` has run, every object still alive
// answers E_FAIL.
//
// Ownership: objects are shared by reference counting (`TAccPtr`); the last release frees the object, from
// whichever thread it happens. Every live object is in one process-wide list guarded by a mutex, so the list and
// the count of objects stay right when objects are made and released on several threads. The operations
// themselves are called on the user-interface thread that owns the windows.
//
// A window hands its object to a client through WM_GETOBJECT: it answers `LresultFromObject`, a token that the
// client turns back into the object once (`ObjectFromLresult`). `AccessibleObjectFromWindow` asks the window so
// and, when the window answers nothing, gives a plain object for it (client role, window text, window rectangle,
// the parent window's object).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <variant>

#include "platform/access/win_event.h"
#include "platform/canvas/geometry.h"
#include "platform/rtl/string_type.h"
#include "platform/winsys/messages.h"

namespace qv {

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0, S_FALSE = 1, E_NOTIMPL = static_cast<HRESULT>(0x80004001),
                         E_FAIL = static_cast<HRESULT>(0x80004005), E_INVALIDARG = static_cast<HRESULT>(0x80070057),
                         E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF),
                         DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);

inline constexpr UINT WM_GETOBJECT = 0x003D;
inline constexpr LONG OBJID_WINDOW = 0;

inline constexpr int ROLE_SYSTEM_MENUBAR = 2, ROLE_SYSTEM_CLIENT = 10, ROLE_SYSTEM_MENUPOPUP = 11,
                     ROLE_SYSTEM_MENUITEM = 12, ROLE_SYSTEM_SEPARATOR = 21, ROLE_SYSTEM_TOOLBAR = 22,
                     ROLE_SYSTEM_PUSHBUTTON = 43, ROLE_SYSTEM_BUTTONMENU = 57;

inline constexpr LONG STATE_SYSTEM_UNAVAILABLE = 0x1, STATE_SYSTEM_FOCUSED = 0x4, STATE_SYSTEM_PRESSED = 0x8,
                      STATE_SYSTEM_CHECKED = 0x10, STATE_SYSTEM_HOTTRACKED = 0x80, STATE_SYSTEM_INVISIBLE = 0x8000,
                      STATE_SYSTEM_FOCUSABLE = 0x100000, STATE_SYSTEM_HASPOPUP = 0x40000000;

inline constexpr LONG NAVDIR_UP = 1, NAVDIR_DOWN = 2, NAVDIR_LEFT = 3, NAVDIR_RIGHT = 4, NAVDIR_NEXT = 5,
                      NAVDIR_PREVIOUS = 6, NAVDIR_FIRSTCHILD = 7, NAVDIR_LASTCHILD = 8;

inline constexpr LONG SELFLAG_TAKEFOCUS = 0x1;

class TAccessibleObject;

// A counted reference to an accessible object (null or one reference held).
class TAccPtr {
public:
  TAccPtr() = default;
  // Takes a new reference to `object`.
  explicit TAccPtr(TAccessibleObject* object);
  // Takes over the reference the caller holds.
  static TAccPtr Adopt(TAccessibleObject* object) {
    TAccPtr adopted;
    adopted.object_ = object;
    return adopted;
  }
  TAccPtr(const TAccPtr& other) : TAccPtr(other.object_) {}
  TAccPtr(TAccPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  TAccPtr& operator=(TAccPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~TAccPtr() { Reset(); }

  void Reset();
  TAccessibleObject* Get() const { return object_; }
  TAccessibleObject* operator->() const { return object_; }
  TAccessibleObject& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  friend bool operator==(const TAccPtr& a, const TAccPtr& b) { return a.object_ == b.object_; }

private:
  TAccessibleObject* object_ = nullptr;
};

// A child value: empty, a 32-bit integer (a child id, a role or a state) or an object.
class TAccVariant {
public:
  TAccVariant() = default;
  TAccVariant(LONG value) : value_(value) {}  // NOLINT: child ids are written as plain numbers
  TAccVariant(TAccPtr object) : value_(std::move(object)) {}  // NOLINT

  bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
  bool IsInt() const { return std::holds_alternative<LONG>(value_); }
  bool IsObject() const { return std::holds_alternative<TAccPtr>(value_); }
  // The integer; 0 for other kinds.
  LONG Int() const { return IsInt() ? std::get<LONG>(value_) : 0; }
  // The object; null for other kinds.
  TAccPtr Object() const { return IsObject() ? std::get<TAccPtr>(value_) : TAccPtr(); }
  void Clear() { value_ = std::monostate{}; }
  friend bool operator==(const TAccVariant& a, const TAccVariant& b) { return a.value_ == b.value_; }

private:
  std::variant<std::monostate, LONG, TAccPtr> value_;
};

// The abstract accessible object. The public operations guard the protected ones (`Do...`): they clear the out
// values, answer E_FAIL after `DisconnectAll` and E_UNEXPECTED for an exception. An object the derived class does
// not otherwise answer says S_FALSE with empty results.
class TAccessibleObject {
public:
  TAccessibleObject(const TAccessibleObject&) = delete;
  TAccessibleObject& operator=(const TAccessibleObject&) = delete;

  // Reference counting; both answer the count afterwards. The last release frees the object.
  std::uint32_t AddRef();
  std::uint32_t Release();

  HRESULT get_accParent(TAccPtr& parent);
  HRESULT get_accChildCount(LONG& count);
  HRESULT get_accChild(const TAccVariant& child, TAccPtr& object);
  HRESULT get_accName(const TAccVariant& child, String& name);
  HRESULT get_accValue(const TAccVariant& child, String& value);
  HRESULT get_accDescription(const TAccVariant& child, String& description);
  HRESULT get_accRole(const TAccVariant& child, TAccVariant& role);
  HRESULT get_accState(const TAccVariant& child, TAccVariant& state);
  HRESULT get_accKeyboardShortcut(const TAccVariant& child, String& shortcut);
  HRESULT get_accFocus(TAccVariant& focus);
  HRESULT get_accDefaultAction(const TAccVariant& child, String& action);
  HRESULT accSelect(LONG flags, const TAccVariant& child);
  // The place on the screen: left, top, width, height.
  HRESULT accLocation(LONG& left, LONG& top, LONG& width, LONG& height, const TAccVariant& child);
  HRESULT accNavigate(LONG direction, const TAccVariant& start, TAccVariant& end);
  HRESULT accHitTest(LONG x, LONG y, TAccVariant& child);
  HRESULT accDoDefaultAction(const TAccVariant& child);

  bool Disconnected() const { return disconnected_.load(std::memory_order_acquire); }

protected:
  // Enters the object in the process-wide list with one reference, held by whoever made it (`MakeAccessible`).
  TAccessibleObject();
  virtual ~TAccessibleObject();

  virtual HRESULT DoGetParent(TAccPtr& parent);
  virtual HRESULT DoGetChildCount(LONG& count);
  virtual HRESULT DoGetChild(const TAccVariant& child, TAccPtr& object);
  virtual HRESULT DoGetName(const TAccVariant& child, String& name);
  virtual HRESULT DoGetValue(const TAccVariant& child, String& value);
  virtual HRESULT DoGetRole(const TAccVariant& child, TAccVariant& role);
  virtual HRESULT DoGetState(const TAccVariant& child, TAccVariant& state);
  virtual HRESULT DoGetKeyboardShortcut(const TAccVariant& child, String& shortcut);
  virtual HRESULT DoGetFocus(TAccVariant& focus);
  virtual HRESULT DoGetDefaultAction(const TAccVariant& child, String& action);
  virtual HRESULT DoSelect(LONG flags, const TAccVariant& child);
  virtual HRESULT DoLocation(TRect& screenRect, const TAccVariant& child);
  virtual HRESULT DoNavigate(LONG direction, const TAccVariant& start, TAccVariant& end);
  virtual HRESULT DoHitTest(TPoint screenPoint, TAccVariant& child);
  virtual HRESULT DoDefaultAction(const TAccVariant& child);

  // Only CHILDID_SELF names the object itself: S_OK for it, E_INVALIDARG for any other value.
  static HRESULT CheckSelf(const TAccVariant& child);

private:
  friend void DisconnectAll();
  template <typename Answer, typename... Out>
  HRESULT Guard(Answer answer, Out&... outs);

  std::atomic<std::uint32_t> references_{1};
  std::atomic<bool> disconnected_{false};
  TAccessibleObject* previous_ = nullptr;
  TAccessibleObject* next_ = nullptr;
};

// Makes an object of class T and hands over the reference its construction holds.
template <typename T, typename... Args>
TAccPtr MakeAccessible(Args&&... args) {
  return TAccPtr::Adopt(new T(std::forward<Args>(args)...));
}

// The number of objects alive in the process.
int AccessibleObjectCount();

// After this every object alive answers E_FAIL, and the references that unclaimed tokens hold are released. Runs
// by itself when the process ends.
void DisconnectAll();

// Whether the accessibility service is on (it is unless switched off). Objects are made only when a client asks
// and the service is on.
bool InitializeOleAcc();
void SetAccessibilityService(bool on);

// The answer to WM_GETOBJECT that hands `object` to the client: a token holding a reference until the client
// claims it. `wParam` is the message's.
LRESULT LresultFromObject(WPARAM wParam, const TAccPtr& object);
// The object behind a token, once: E_INVALIDARG for a token that is unknown or claimed already.
HRESULT ObjectFromLresult(LRESULT result, WPARAM wParam, TAccPtr& object);

// The object of `window` for `objectId`: the one the window answers to WM_GETOBJECT, else a plain object of the
// window. E_FAIL for a window that does not exist, and when the service is off.
HRESULT AccessibleObjectFromWindow(HWND window, LONG objectId, TAccPtr& object);

} // namespace qv
