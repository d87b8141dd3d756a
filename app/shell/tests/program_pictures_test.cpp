// Golden pictures of the running program: the main window with the File menu open, with the Show Calls drop-down, and
// with the toolbar popup menu, and a floating toolbar. The program runs in a child forked from this process with the
// fixed text engine installed, headless, on the virtual clock, so every pixel is the same on every machine; each
// picture is the part of the screen its shown windows cover.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/program.h"
#include "app/shell/tests/dump_lines.h"
#include "app/shell/tests/program_child.h"
#include "platform/canvas/edges.h"
#include "platform/canvas/testing/golden_compare.h"
#include "platform/canvas/text_engine.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

// The rectangle a dump line gives; empty when it gives none.
TRect RectIn(const std::string& line) {
  TRect r{0, 0, 0, 0};
  const std::size_t at = line.find(" rect=");
  if (at == std::string::npos ||
      std::sscanf(line.c_str() + at, " rect=%d,%d,%d,%d", &r.Left, &r.Top, &r.Right, &r.Bottom) != 4) {
    return {0, 0, 0, 0};
  }
  return r;
}

// The quoted value of `key` in a dump line (no escapes in the texts read here).
std::string QuotedIn(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(" " + key + "=\"");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 3;
  return line.substr(start, line.find('"', start) - start);
}

// The union of the rectangles of the windows a dump lists: the main window and the menus open over it.
TRect ShownWindows(const std::string& dump) {
  TRect all{0, 0, 0, 0};
  for (const std::string& line : Lines(dump, "window class=")) {
    const TRect r = RectIn(line);
    if (r.Width() <= 0) continue;
    all = all.Width() <= 0 ? r
                           : TRect{std::min(all.Left, r.Left), std::min(all.Top, r.Top), std::max(all.Right, r.Right),
                                   std::max(all.Bottom, r.Bottom)};
  }
  return all;
}

// Runs the home's script.scn headless on the virtual clock from 14:00 on 10 March 2003, its shots written to the home.
void RunScript(const TestFolder& home) {
  TProgramOptions options;
  options.home = home.Path();
  options.headless = true;
  options.clockStart = EncodeDate(2003, 3, 10) + EncodeTime(14, 0, 0, 0);
  options.simulate = home.Path() + "/script.scn";
  options.shots = home.Path();
  options.exitAfterScript = true;
  options.sound = "null";
  std::string errors;
  ASSERT_EQ(RunProgramInChild(options, errors), 0) << errors;
}

TEST(ProgramPictures, TheMainWindowWithTheFileMenuTheShowCallsDropDownAndTheToolbarPopupMenu) {
  TFixedTextEngine fixed;
  const ScopedTextEngine installed(fixed);
  TestFolder home;
  // The log shows the chosen dates: the Select Dates button with its drop-down arrow beside Show Calls.
  WriteFile(home.Path() + "/quorvel.ini", "[MODEM]\nLineID=1001\n[UI]\nDateRange=3\n");
  // Two calls in the log, one of them from the phone book; then each menu opened, pictured and closed (the first Esc
  // goes back to its bar, the second leaves the bar).
  const char* const pictures[] = {"main_window_file_menu", "main_window_show_calls", "toolbar_popup_menu"};
  const char* const opens[] = {"click MainForm.FileMenu", "click MainForm.ViewCallsBtn",
                               "click MainForm.SoundsBtn right"};
  std::string scenario =
      "phonebook 9055551234 name=\"Smith, John\"\nopen\n"
      "offer\ncallerid number=9055551234 name=\"SMITH JOHN\"\nidle\nadvance 60000\n"
      "offer\ncallerid number=4165550100 name=\"BAKER ANN\"\nidle\n"
      "click tray\n";
  for (std::size_t i = 0; i < std::size(pictures); ++i) {
    scenario += std::string(opens[i]) + "\nshot " + pictures[i] + "\ndump " + home.Path() + "/" + pictures[i] +
                ".txt\nkey esc\nkey esc\n";
  }
  WriteFile(home.Path() + "/script.scn", scenario);

  ASSERT_NO_FATAL_FAILURE(RunScript(home));

  for (const char* picture : pictures) {
    SCOPED_TRACE(picture);
    const std::string dump = ReadFile(home.Path() + "/" + picture + ".txt");
    ASSERT_EQ(Lines(dump, "menu item ").empty(), false) << "no menu is open:\n" << dump;
    const std::shared_ptr<TSurface> shot = TSurface::LoadPng(home.Path() + "/" + picture + ".png");
    EXPECT_TRUE(MatchesGoldenFile(Cut(*shot, ShownWindows(dump)), QV_GOLDEN, picture));
  }
}

// Floating toolbars leave their captions room for the whole text beside the close button: the view toolbar's
// "Current View" was cut to "Curr..." at the width of its two buttons.
TEST(ProgramPictures, FloatingToolbarsShowTheirWholeCaptions) {
  TFixedTextEngine fixed;
  const ScopedTextEngine installed(fixed);
  TestFolder home;
  WriteFile(home.Path() + "/quorvel.ini",
            "[MODEM]\nLineID=1001\n[ViewToolbar]\nRev=2000\nVisible=1\nDockedTo=+\nFloatLeft=100\nFloatTop=100\n"
            "[StandardToolbar]\nRev=2000\nVisible=1\nDockedTo=+\nFloatLeft=100\nFloatTop=500\n");
  WriteFile(home.Path() + "/script.scn", "open\nclick tray\nshot floating\ndump " + home.Path() + "/floating.txt\n");
  ASSERT_NO_FATAL_FAILURE(RunScript(home));

  const std::string dump = ReadFile(home.Path() + "/floating.txt");
  const std::vector<std::string> windows = Lines(dump, "window class=TTBFloatingWindowParent ");
  ASSERT_EQ(windows.size(), 2u) << dump;
  TRect view{0, 0, 0, 0};
  for (const std::string& window : windows) {
    const std::string caption = QuotedIn(window, "caption");
    SCOPED_TRACE(caption);
    const TRect frame = RectIn(window);
    const TRect hosted = RectIn(Line(dump, "control path=" + QuotedIn(window, "name") + "."));
    // The caption bar spans the hosted toolbar's width and ends in a close button one pixel narrower than its height.
    const int border = hosted.Left - frame.Left;
    const int captionHeight = hosted.Top - frame.Top - border;
    ASSERT_GT(captionHeight, 0) << window;
    EXPECT_GE(hosted.Width() - (captionHeight - 1), CaptionTextWidth(caption));
    if (caption == "Current View") view = frame;
  }
  ASSERT_GT(view.Width(), 0) << dump;
  const std::shared_ptr<TSurface> shot = TSurface::LoadPng(home.Path() + "/floating.png");
  EXPECT_TRUE(MatchesGoldenFile(Cut(*shot, view), QV_GOLDEN, "floating_view_toolbar"));
}

} // namespace
} // namespace qv::testing
