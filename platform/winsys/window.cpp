#include "platform/winsys/window.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/winsys/observers.h"

namespace qv {
namespace {

using ProcPtr = std::shared_ptr<const WNDPROC>;

struct Window {
  HWND handle = nullptr;
  String className;
  String caption;
  HWND parent = nullptr;
  HWND owner = nullptr;
  ProcPtr proc;
  bool destroying = false;
};

using WindowPtr = std::shared_ptr<Window>;

// The table. Keys are the handle values, which only grow, so iteration is creation order.
struct WindowTable {
  std::mutex mutex;
  std::map<std::uintptr_t, WindowPtr> windows;
  std::uintptr_t lastHandle = 0;
};

WindowTable& Table() {
  static WindowTable table;
  return table;
}

std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

WindowPtr Find(HWND window) {
  if (!window) return nullptr;
  WindowTable& table = Table();
  std::lock_guard guard(table.mutex);
  auto it = table.windows.find(Key(window));
  return it == table.windows.end() ? nullptr : it->second;
}

ProcPtr MakeProc(WNDPROC proc) {
  if (!proc) proc = DefWindowProc;
  return std::make_shared<const WNDPROC>(std::move(proc));
}

bool EqualNoCase(const String& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Windows whose parent or owner is `window`, in creation order.
std::vector<HWND> Dependents(HWND window) {
  WindowTable& table = Table();
  std::lock_guard guard(table.mutex);
  std::vector<HWND> result;
  for (const auto& [key, record] : table.windows) {
    if (record->parent == window || record->owner == window) result.push_back(record->handle);
  }
  return result;
}

} // namespace

HWND CreateWindow(WindowParams params) {
  if ((params.parent && !IsWindow(params.parent)) || (params.owner && !IsWindow(params.owner))) return nullptr;
  auto record = std::make_shared<Window>();
  record->className = std::move(params.className);
  record->caption = std::move(params.caption);
  record->parent = params.parent;
  record->owner = params.owner;
  record->proc = MakeProc(std::move(params.proc));
  {
    WindowTable& table = Table();
    std::lock_guard guard(table.mutex);
    record->handle = reinterpret_cast<HWND>(++table.lastHandle);
    table.windows.emplace(Key(record->handle), record);
  }
  SendMessage(record->handle, WM_CREATE);
  return record->handle;
}

bool DestroyWindow(HWND window) {
  WindowPtr record = Find(window);
  if (!record || record->destroying) return false;
  NotifyDestroyObservers(window);
  record->destroying = true;
  SendMessage(window, WM_DESTROY);
  for (HWND dependent : Dependents(window)) DestroyWindow(dependent);
  SendMessage(window, WM_NCDESTROY);
  WindowTable& table = Table();
  std::lock_guard guard(table.mutex);
  table.windows.erase(Key(window));
  return true;
}

bool IsWindow(HWND window) { return Find(window) != nullptr; }

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsWindow(window)) return 0;
  NotifySendObservers(window, message, wParam, lParam);
  return DeliverMessage(window, message, wParam, lParam);
}

LRESULT DeliverMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowPtr record = Find(window);
  if (!record) return 0;
  // Holding the record and the procedure keeps both alive if the procedure destroys or re-wraps its window.
  ProcPtr proc = record->proc;
  return (*proc)(window, message, wParam, lParam);
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

WNDPROC SetWindowProc(HWND window, WNDPROC proc) {
  WindowPtr record = Find(window);
  if (!record) return {};
  ProcPtr previous = std::exchange(record->proc, MakeProc(std::move(proc)));
  return *previous;
}

HWND FindWindow(const char* className, const char* windowName) {
  WindowTable& table = Table();
  std::lock_guard guard(table.mutex);
  for (const auto& [key, record] : table.windows) {
    if (record->parent || record->destroying) continue;
    if (className && !EqualNoCase(record->className, className)) continue;
    if (windowName && !EqualNoCase(record->caption, windowName)) continue;
    return record->handle;
  }
  return nullptr;
}

String GetWindowText(HWND window) {
  WindowPtr record = Find(window);
  return record ? record->caption : String();
}

bool SetWindowText(HWND window, const String& text) {
  WindowPtr record = Find(window);
  if (!record) return false;
  record->caption = text;
  return true;
}

String GetClassName(HWND window) {
  WindowPtr record = Find(window);
  return record ? record->className : String();
}

HWND GetParent(HWND window) {
  WindowPtr record = Find(window);
  return record ? record->parent : nullptr;
}

HWND GetOwner(HWND window) {
  WindowPtr record = Find(window);
  return record ? record->owner : nullptr;
}

HWND AllocateHWnd(TWndMethod method) {
  WindowParams params;
  params.className = "TPUtilWindow";
  if (method) {
    params.proc = [method = std::move(method)](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
      TMessage msg{message, wParam, lParam, 0};
      method(msg);
      return msg.Result;
    };
  }
  return CreateWindow(std::move(params));
}

void DeallocateHWnd(HWND window) { DestroyWindow(window); }

} // namespace qv
