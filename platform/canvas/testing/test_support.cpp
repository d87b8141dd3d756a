/*
 * Saves a test canvas as a PNG in the folder that QV_CANVAS_PNG_DIR names, and does nothing when
 * the variable is unset.
 */
#include "platform/canvas/testing/test_support.h"

#include <cstdlib>

namespace qv::test {

void Canvas::Dump(const std::string& name) const {
  if (const char* dir = std::getenv("QV_CANVAS_PNG_DIR")) bitmap->SavePng(std::string(dir) + "/" + name + ".png");
}

} // namespace qv::test
