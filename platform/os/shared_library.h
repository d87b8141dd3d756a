// A system shared library loaded when the program first needs it instead of at its start, and the functions looked
// up in it by name. A library that only some runs use (the collators of languages other than 0, the desktop bus of
// the tray) is loaded this way so that a start that never calls it does not map and relocate it.
//
// A TSharedLibrary owns the loader's handle and unloads the library when destroyed: the functions found stay valid
// while it lives. The program keeps the libraries it loads to its end (their objects may be closed as the process
// ends). The dynamic loader locks itself: any thread may load and look up. The object does not change once made.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qv {

class TSharedLibrary {
public:
  // Loads the library `soname` (e.g. "libdbus-1.so.3") with the libraries it needs; nothing when the loader
  // cannot, its reason then in `error` when given.
  static std::optional<TSharedLibrary> Load(const char* soname, std::string* error = nullptr);

  // The function named `name` (as the library exports it), typed as `Function` (a function pointer type such as
  // decltype(&zlibVersion)); nullptr when neither the library nor the libraries it needs export that name.
  template <class Function>
  Function Find(const char* name) const {
    return reinterpret_cast<Function>(Symbol(name));
  }
  // Sets `function` to the function named `name` (Find); false when there is none.
  template <class Function>
  bool Bind(Function& function, const char* name) const {
    function = Find<Function>(name);
    return function != nullptr;
  }

  // Loads `soname` into a new `Functions`, a struct whose member `library` owns it, and has `bindAll(functions)`
  // bind the struct's functions; nothing when the library cannot be loaded or `bindAll` finds one missing.
  template <class Functions, class BindAll>
  static std::optional<Functions> LoadFunctions(const char* soname, BindAll bindAll) {
    std::optional<TSharedLibrary> library = Load(soname);
    if (!library) return std::nullopt;
    Functions functions{std::move(*library)};
    if (!bindAll(functions)) return std::nullopt;
    return functions;
  }

private:
  struct Unloader {
    void operator()(void* handle) const;
  };
  explicit TSharedLibrary(void* handle) : handle_(handle) {}
  void* Symbol(const char* name) const;

  std::unique_ptr<void, Unloader> handle_;
};

// The loaded functions kept to the process's end, or nullptr for none: never unloaded, so that objects still open
// as the process ends can call into their library.
template <class Functions>
const Functions* KeepToTheEnd(std::optional<Functions> loaded) {
  return loaded ? new Functions(std::move(*loaded)) : nullptr;
}

} // namespace qv
