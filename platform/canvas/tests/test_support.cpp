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
