// fontconfig keeps its font set and pattern caches for the life of the process and never frees them at exit;
// LeakSanitizer would report them after every run that painted a popup. Only that library's allocations are left
// out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
