#include "platform/canvas/tests/test_support.h"

#include <cstdlib>

namespace qv::test {

void Canvas::Dump(const std::string& name) const {
  if (const char* dir = std::getenv("QV_CANVAS_PNG_DIR")) bitmap->SavePng(std::string(dir) + "/" + name + ".png");
}

namespace {

// Runs before main: fontconfig reads the variable when pango first asks for a font.
const bool fontsPinned = [] { return setenv("FONTCONFIG_FILE", QV_TEST_FONTCONFIG_FILE, 1) == 0; }();

} // namespace
} // namespace qv::test

// fontconfig keeps its font set and pattern caches for the life of the process and never frees them at exit;
// LeakSanitizer would report them after every test run. Only that library's allocations are left out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
