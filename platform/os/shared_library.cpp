/*
 * Wraps the dynamic loader so that a handle from a successful Load is closed by its unique_ptr.
 */
#include "platform/os/shared_library.h"

#include <dlfcn.h>

namespace qv {

std::optional<TSharedLibrary> TSharedLibrary::Load(const char* soname, std::string* error) {
  // RTLD_LOCAL keeps the library's names from resolving symbols of libraries loaded later.
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* reason = ::dlerror();
      *error = reason != nullptr ? reason : soname;
    }
    return std::nullopt;
  }
  return TSharedLibrary(handle);
}

void* TSharedLibrary::Symbol(const char* name) const { return ::dlsym(handle_.get(), name); }

void TSharedLibrary::Unloader::operator()(void* handle) const { ::dlclose(handle); }

} // namespace qv
