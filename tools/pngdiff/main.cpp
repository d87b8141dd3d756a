// pngdiff: compares two PNG pictures pixel for pixel and draws where they differ.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/image_compare.h"
#include "platform/canvas/surface.h"
#include "platform/rtl/exceptions.h"

namespace {

constexpr const char* kUsage =
    "usage: pngdiff EXPECTED.png ACTUAL.png [DIFF.png] [--text]\n"
    "\n"
    "Compares ACTUAL.png with EXPECTED.png pixel for pixel (pictures of different sizes differ at every pixel that\n"
    "only one of them has).\n"
    "DIFF.png, when given and the pictures differ, receives the differing pixels in red over a faded copy of\n"
    "EXPECTED.png.\n"
    "--text prints one line: \"same\", or \"N pixels differ in (LEFT, TOP) .. (RIGHT, BOTTOM)\" (inclusive corners),\n"
    "preceded by \"size WxH, expected WxH; \" when the sizes differ.\n"
    "Exit status: 0 same, 1 different, 2 usage error or a picture that cannot be read or written.\n";

// Returns the exit status so that callers can end with one statement. The text goes to stderr
// here, while --help prints it to stdout and exits with 0.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  bool text = false;
  // Arguments are judged in order: --help before a bad option prints the help, but after one it is
  // not reached.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--text") {
      // A fourth file, an empty argument or an unknown option falls through to the usage error.
      text = true;
    } else if (!arg.empty() && arg[0] != '-' && files.size() < 3) {
      files.push_back(arg);
    } else {
      return Usage();
    }
  }
  if (files.size() < 2) return Usage();
  try {
    const std::shared_ptr<qv::TSurface> expected = qv::TSurface::LoadPng(files[0]);
    const std::shared_ptr<qv::TSurface> actual = qv::TSurface::LoadPng(files[1]);
    const qv::TImageDifference d = qv::CompareImages(*actual, *expected);
    if (d.Same()) {
      if (text) std::puts("same");
      return 0;
    }
    // The picture is saved before the line is printed, so a failed save gives status 2 and no text
    // line.
    if (files.size() == 3) d.Diff->SavePng(files[2]);
    if (text) {
      if (d.SizeDiffers) {
        std::printf("size %dx%d, expected %dx%d; ", actual->Width(), actual->Height(), expected->Width(),
                    expected->Height());
      }
      // Right and Bottom lie one past the last differing pixel: a lone pixel at (5, 2) has Right 6
      // and Bottom 3, and prints as (5, 2) .. (5, 2).
      std::printf("%lld pixels differ in (%d, %d) .. (%d, %d)\n", static_cast<long long>(d.Count), d.Box.Left,
                  d.Box.Top, d.Box.Right - 1, d.Box.Bottom - 1);
    }
    return 1;
  } catch (const qv::Exception& e) {
    // Status 2 keeps a failed load or save apart from status 1, a real difference.
    std::fprintf(stderr, "pngdiff: %s\n", e.Message().c_str());
    return 2;
  }
}
