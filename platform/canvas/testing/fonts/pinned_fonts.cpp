// Process-wide settings of every test that draws text: the DejaVu fonts only, through our own fontconfig file, so
// that metrics and pixels match on every machine.

#include <cstdlib>

namespace {

// Runs before main: fontconfig reads the variable when pango first asks for a font.
const bool fontsPinned = [] { return setenv("FONTCONFIG_FILE", QV_TEST_FONTCONFIG_FILE, 1) == 0; }();

} // namespace

// fontconfig keeps its font set and pattern caches for the life of the process and never frees them at exit;
// LeakSanitizer would report them after every test run. Only that library's allocations are left out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
