// xshot: photographs an X display (its root window) into a PNG file.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/rtl/exceptions.h"
#include "platform/winsys/x11_presenter.h"

namespace {

constexpr const char* kUsage =
    "usage: xshot [--display :N] FILE.png\n"
    "\n"
    "Writes what the X display shows (its root window, every window on it) to FILE.png.\n"
    "--display names the display; without it, $DISPLAY.\n"
    "Exit status: 0 written, 1 the display could not be read or the file written, 2 usage error.\n";

} // namespace

int main(int argc, char** argv) {
  std::string display;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // As the last argument --display has no value, fails this test and ends in the usage error
    // below. Otherwise ++i consumes the value, so in "xshot --display :1 a.png" the loop goes on
    // at a.png.
    if (arg == "--display" && i + 1 < argc) {
      display = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && file.empty()) {
      // Just one plain name is accepted; a second one, an empty argument or an unknown option is a
      // usage error.
      file = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (file.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Capture and writing share one handler, so a qv::Exception from either gives status 1.
  try {
    qv::XScreenshot(display)->SavePng(file);
  } catch (const qv::Exception& e) {
    std::fprintf(stderr, "xshot: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
