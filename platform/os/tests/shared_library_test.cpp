#include "platform/os/shared_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace qv {
namespace {

// zlib is on every machine that builds the engine, and no library of these tests needs it: this test alone loads it.
constexpr const char* kLibrary = "libz.so.1";

bool Loaded(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);
  return true;
}

TEST(SharedLibrary, FindsItsFunctionsAndThoseOfTheLibrariesItNeedsWhileItLives) {
  ASSERT_FALSE(Loaded(kLibrary)) << "another of the tests loads " << kLibrary;
  {
    std::optional<TSharedLibrary> library = TSharedLibrary::Load(kLibrary);
    ASSERT_TRUE(library.has_value());
    EXPECT_TRUE(Loaded(kLibrary));
    // Its own function, called through the pointer found.
    const auto version = library->Find<const char* (*)()>("zlibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
    // A function of the C library, which zlib needs: found through zlib's handle, as ICU's common functions are
    // found through its i18n library.
    const auto length = library->Find<decltype(&std::strlen)>("strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(library->Find<void (*)()>("qv_no_such_function"), nullptr);
    // Moved, the library stays loaded with its new owner.
    std::optional<TSharedLibrary> moved = std::move(library);
    library.reset();
    EXPECT_TRUE(Loaded(kLibrary));
  }
  EXPECT_FALSE(Loaded(kLibrary)) << "the last owner unloads the library";
}

TEST(SharedLibrary, ALibraryThatCannotBeLoadedGivesNothingAndTheLoadersReason) {
  std::string reason;
  EXPECT_FALSE(TSharedLibrary::Load("libqv-no-such-library.so.1", &reason).has_value());
  EXPECT_NE(reason.find("libqv-no-such-library.so.1"), std::string::npos) << reason;
  EXPECT_FALSE(TSharedLibrary::Load("libqv-no-such-library.so.1").has_value());
}

} // namespace
} // namespace qv
