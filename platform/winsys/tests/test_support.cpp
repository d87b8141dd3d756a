// Process-wide settings of the window-system tests: captions are drawn with the canvas tests' pinned fonts.

#include <cstdlib>

namespace {

// Runs before main: fontconfig reads the variable when pango first asks for a font.
const bool fontsPinned = [] { return setenv("FONTCONFIG_FILE", QV_TEST_FONTCONFIG_FILE, 1) == 0; }();

} // namespace

// fontconfig keeps its caches for the life of the process and never frees them; LeakSanitizer would report them
// after every run. Only that library's allocations are left out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
