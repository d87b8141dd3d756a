// pngdiff from outside: its line, its exit status and its diff picture.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/canvas/image_compare.h"
#include "platform/canvas/surface.h"

namespace qv {
namespace {

// A status of -1 means the program gave no exit status of its own, and it cannot be confused with
// a real one, which lies from 0 to 255.
struct Outcome {
  int status = -1;
  std::string out;
};

// The shell splits args at spaces, so the paths passed in must not contain any. Standard error is
// merged into the output, which lets the tests see error messages as well.
Outcome RunPngdiff(const std::string& args) {
  Outcome run;
  FILE* pipe = popen((std::string(QV_PNGDIFF) + " " + args + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.out += buffer;
  const int raw = pclose(pipe);
  // pclose returns a wait status, from which the exit status can be taken only after a normal
  // exit.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class PngdiffTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process number keeps test processes running at the same time out of each other's
    // directories.
    dir = std::filesystem::temp_directory_path() / ("qv-pngdiff-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TSurface picture(8, 6, false, 0xFF336699u);
    picture.SavePng(Path("expected.png"));
    // The same picture is changed after its first save, so expected.png and changed.png differ in
    // exactly these two pixels.
    picture.SetPixel(5, 2, 0xFFFFFFFFu);
    picture.SetPixel(6, 4, 0xFFFFFFFFu);
    picture.SavePng(Path("changed.png"));
    TSurface(9, 6, false, 0xFF336699u).SavePng(Path("wider.png"));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  std::filesystem::path dir;
};

TEST_F(PngdiffTest, TextLineAndExitStatus) {
  struct Case {
    std::string args;
    int status;
    std::string out;
  };
  // The two changed pixels are opposite corners of the expected box. The wider picture adds column
  // 8 over 6 rows, hence 6 pixels from (8, 0) to (8, 5).
  const Case cases[] = {
      {Path("expected.png") + " " + Path("expected.png") + " --text", 0, "same\n"},
      {Path("expected.png") + " " + Path("changed.png") + " --text", 1, "2 pixels differ in (5, 2) .. (6, 4)\n"},
      {Path("expected.png") + " " + Path("changed.png"), 1, ""},
      {Path("expected.png") + " " + Path("wider.png") + " --text", 1,
       "size 9x6, expected 8x6; 6 pixels differ in (8, 0) .. (8, 5)\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = RunPngdiff(c.args);
    EXPECT_EQ(run.status, c.status) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
}

TEST_F(PngdiffTest, WritesTheDiffPictureOnlyForADifference) {
  EXPECT_EQ(RunPngdiff(Path("expected.png") + " " + Path("expected.png") + " " + Path("same.png")).status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "same.png"));
  EXPECT_EQ(RunPngdiff(Path("expected.png") + " " + Path("changed.png") + " " + Path("diff.png")).status, 1);
  const auto diff = TSurface::LoadPng(Path("diff.png"));
  // One changed and one unchanged pixel are checked, covering both the mark and the faded
  // background.
  EXPECT_EQ(diff->Pixel(5, 2), kDiffMarkPixel);
  EXPECT_EQ(diff->Pixel(0, 0), FadedPixel(0xFF336699u));
}

TEST_F(PngdiffTest, UsageAndUnreadablePicturesExit2) {
  // In turn: no files, one file, an unknown option, a picture that does not exist, and four files.
  // The last case starts with two equal pictures, so it would exit with 0 if the extra file were
  // not refused.
  for (const std::string& args : {std::string(), Path("expected.png"), std::string("--bogus a b"),
                                  Path("expected.png") + " " + Path("missing.png"),
                                  Path("expected.png") + " " + Path("expected.png") + " a b"}) {
    const Outcome run = RunPngdiff(args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_FALSE(run.out.empty()) << args;
  }
  const Outcome help = RunPngdiff("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: pngdiff"), std::string::npos);
}

} // namespace
} // namespace qv
