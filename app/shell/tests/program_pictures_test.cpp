// Golden pictures of the running program: the main window with the File menu open, with the Show Calls drop-down, and
// with the toolbar popup menu. The program runs in a child forked from this process with the fixed text engine
// installed, headless, on the virtual clock, so every pixel is the same on every machine; each picture is the part
// of the screen its shown windows cover.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/program.h"
#include "app/shell/tests/dump_lines.h"
#include "app/shell/tests/program_child.h"
#include "platform/canvas/testing/golden_compare.h"
#include "platform/canvas/text_engine.h"
#include "platform/os/testing/test_folder.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

// The union of the rectangles of the windows a dump lists: the main window and the menus open over it.
TRect ShownWindows(const std::string& dump) {
  TRect all{0, 0, 0, 0};
  for (const std::string& line : Lines(dump, "window class=")) {
    TRect r;
    const std::size_t at = line.find(" rect=");
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at, " rect=%d,%d,%d,%d", &r.Left, &r.Top, &r.Right, &r.Bottom) != 4) {
      continue;
    }
    all = all.Width() <= 0 ? r
                           : TRect{std::min(all.Left, r.Left), std::min(all.Top, r.Top), std::max(all.Right, r.Right),
                                   std::max(all.Bottom, r.Bottom)};
  }
  return all;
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

  for (const char* picture : pictures) {
    SCOPED_TRACE(picture);
    const std::string dump = ReadFile(home.Path() + "/" + picture + ".txt");
    ASSERT_EQ(Lines(dump, "menu item ").empty(), false) << "no menu is open:\n" << dump;
    const std::shared_ptr<TSurface> shot = TSurface::LoadPng(home.Path() + "/" + picture + ".png");
    EXPECT_TRUE(MatchesGoldenFile(Cut(*shot, ShownWindows(dump)), QV_GOLDEN, picture));
  }
}

} // namespace
} // namespace qv::testing
