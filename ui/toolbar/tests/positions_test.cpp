// Saved toolbar positions: the sections written for the main window's bars, loading them back from the settings
// file and the registry, the sections that are ignored, the errors, a settings file shared with other sections, and
// hand-edited files with values far out of range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/config/inifile.h"
#include "platform/config/registry.h"
#include "platform/winsys/screen.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/floating_window.h"
#include "ui/toolbar/positions.h"
#include "ui/toolbar/tests/toolbar_fixture.h"

namespace qv::testing {
namespace {

using ::testing::HasSubstr;

std::string ReadFile(const std::filesystem::path& path) {
  // Binary mode keeps the line ends as they are in the file, which matters because the text is
  // compared with literals containing \r\n. A file that cannot be opened reads as empty text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  // Earlier content is replaced, so each case starts from exactly the given text.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Where a dockable window is: its dock ("+" floating, "-" neither), requested row and position, visibility.
struct Place {
  std::string dock;
  int row, pos;
  bool visible;
  bool operator==(const Place&) const = default;
  // GoogleTest prints places through this operator when a comparison fails.
  friend std::ostream& operator<<(std::ostream& out, const Place& p) {
    return out << p.dock << " row " << p.row << " pos " << p.pos << (p.visible ? " shown" : " hidden");
  }
};

Place PlaceOf(const TTBCustomDockableWindow& window) {
  // Floating is tested first, so a floating window reads as "+" whatever its current dock says.
  const std::string dock = window.Floating()                 ? "+"
                           : window.CurrentDock() != nullptr ? std::string(window.CurrentDock()->Name())
                                                             : "-";
  return {dock, window.DockRow(), window.DockPos(), window.Visible()};
}

class Positions : public ToolbarTest {
protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    dir = std::filesystem::path(::testing::TempDir()) /
          ("positions_" + std::to_string(::getpid()) + "_" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = (dir / "quorvel.ini").string();
    MakeForm();
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    ToolbarTest::TearDown();
  }
  // A fresh main window with its designed layout (the previous one goes).
  void MakeForm() {
    // On the first call form is null and the delete does nothing. On later calls bars is filled
    // again for the new form, so pointers taken from it earlier must not be used afterwards.
    delete form;
    form = CreateNewForm<TForm>(*app);
    form->SetName("MainForm");
    form->SetBounds(0, 0, 640, 400);
    bars = BuildMainWindowBars(*form, [](const std::string&) {});
    form->Show();
    ProcessMessages();
  }
  std::vector<Place> Places() const {
    // Tests rely on this order when they index the result: 0 is the menu bar, 1 Standard, 2 View.
    return {PlaceOf(*bars.MenuToolbar), PlaceOf(*bars.StandardToolbar), PlaceOf(*bars.ViewToolbar)};
  }
  // Floats the Standard toolbar at (300, 200) wrapped at 60 pixels, hides the View toolbar, and moves the menu bar
  // under it.
  void Rearrange() {
    bars.StandardToolbar->SetFloatingWidth(60);
    bars.StandardToolbar->SetFloatingPosition({300, 200});
    bars.StandardToolbar->SetFloating(true);
    bars.ViewToolbar->SetVisible(false);
    bars.MenuToolbar->SetDockRow(3);
    ProcessMessages();
  }
  TRect FloatRect(const TTBCustomDockableWindow& window) const {
    TRect r{};
    // The window must be floating, since the rectangle is that of its floating parent, in screen
    // coordinates.
    GetWindowRect(window.FloatParent()->Handle(), r);
    return r;
  }
  bool OnAWorkArea(const TTBCustomDockableWindow& window) const {
    const TRect r = FloatRect(window);
    for (const auto& monitor : GetMonitors())
      if (!IntersectRect(r, monitor.work).IsEmpty()) return true;
    return false;
  }

  std::filesystem::path dir;
  String file;
  TForm* form = nullptr;
  TMainWindowBars bars;
};

// The text is compared byte for byte, so key order, line ends and the blank line between sections
// are all fixed here. There is none after the last section. DockPos=-1 is the designed value and
// has to survive saving.
const char* const kDesignedSections =
    "[MenuToolbar]\r\nRev=2000\r\nVisible=1\r\nDockedTo=TopDock\r\nLastDock=TopDock\r\nDockRow=0\r\nDockPos=-1\r\n"
    "FloatLeft=0\r\nFloatTop=0\r\nFloatRightX=0\r\n\r\n"
    "[StandardToolbar]\r\nRev=2000\r\nVisible=1\r\nDockedTo=TopDock\r\nLastDock=TopDock\r\nDockRow=1\r\nDockPos=-1\r\n"
    "FloatLeft=0\r\nFloatTop=0\r\nFloatRightX=0\r\n\r\n"
    "[ViewToolbar]\r\nRev=2000\r\nVisible=1\r\nDockedTo=TopDock\r\nLastDock=TopDock\r\nDockRow=2\r\nDockPos=-1\r\n"
    "FloatLeft=0\r\nFloatTop=0\r\nFloatRightX=0\r\n";

TEST_F(Positions, SavingWritesOneSectionPerBarWithItsKeysInOrder) {
  TBIniSavePositions(*form, file, "");
  EXPECT_EQ(ReadFile(file), kDesignedSections);
  // The same sections read again through another settings-file object.
  TIniFile again(file);
  EXPECT_EQ(again.ReadString("StandardToolbar", "DockedTo", "?"), "TopDock");
  EXPECT_EQ(again.ReadInteger("ViewToolbar", "DockRow", -1), 2);

  // Floating: "+", the row and position it had when docked, its corner and its width; a prefix before every name.
  Rearrange();
  TBIniSavePositions(*form, (dir / "prefixed.ini").string(), "Main.");
  TIniFile prefixed((dir / "prefixed.ini").string());
  EXPECT_EQ(prefixed.ReadString("Main.StandardToolbar", "DockedTo", "?"), "+");
  // Standard floats by now, yet its row is still the designed 1, so that docking it again can
  // bring it back there.
  EXPECT_EQ(prefixed.ReadInteger("Main.StandardToolbar", "DockRow", -1), 1);
  EXPECT_EQ(prefixed.ReadInteger("Main.StandardToolbar", "FloatLeft", -1), 300);
  EXPECT_EQ(prefixed.ReadInteger("Main.StandardToolbar", "FloatTop", -1), 200);
  EXPECT_EQ(prefixed.ReadInteger("Main.StandardToolbar", "FloatRightX", -1), 60);
  EXPECT_EQ(prefixed.ReadString("Main.StandardToolbar", "LastDock", "?"), "TopDock");
  EXPECT_EQ(prefixed.ReadInteger("Main.ViewToolbar", "Visible", -1), 0);
  // The prefix replaces the plain name: no section without it may appear, and so the default comes
  // back.
  EXPECT_EQ(prefixed.ReadString("StandardToolbar", "DockedTo", "none"), "none");

  // A dock that forbids dragging gives an empty "DockedTo"; a bar neither docked nor floating is not written.
  bars.TopDock->SetAllowDrag(false);
  bars.ViewToolbar->SetCurrentDock(nullptr);
  // The first save put a ViewToolbar section into this file. Without removing it, the check that
  // the undocked bar is not written could not tell an old section from a new one.
  std::filesystem::remove(file);
  TBIniSavePositions(*form, file, "");
  TIniFile fixed(file);
  EXPECT_EQ(fixed.ReadString("MenuToolbar", "DockedTo", "?"), "");
  EXPECT_EQ(fixed.ReadString("ViewToolbar", "Rev", "none"), "none");
}

// One arrangement is saved to both stores and then loaded from each into a new window, so the file
// and the registry have to give the same result.
TEST_F(Positions, LoadingRestoresDockedFloatingAndHiddenBarsFromTheFileAndTheRegistry) {
  Rearrange();
  const std::vector<Place> arranged = Places();
  const TRect floatRect = FloatRect(*bars.StandardToolbar);
  TBIniSavePositions(*form, file, "");
  TBRegSavePositions(*form, HKEY_CURRENT_USER, "Software\\Quorvel\\Toolbars");
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Quorvel\\Toolbars\\StandardToolbar"));
  EXPECT_EQ(registry.ReadString("DockedTo"), "+");
  EXPECT_EQ(registry.ReadInteger("FloatRightX"), 60);

  for (const char* backEnd : {"file", "registry"}) {
    MakeForm();
    // The new window must differ from the saved arrangement, otherwise the comparison after
    // loading would hold even if nothing had been loaded.
    ASSERT_NE(Places(), arranged) << backEnd;
    if (std::string(backEnd) == "file")
      TBIniLoadPositions(*form, file, "");
    else
      TBRegLoadPositions(*form, HKEY_CURRENT_USER, "Software\\Quorvel\\Toolbars");
    ProcessMessages();
    EXPECT_EQ(Places(), arranged) << backEnd;
    EXPECT_EQ(bars.StandardToolbar->FloatingWidth(), 60) << backEnd;
    EXPECT_EQ(FloatRect(*bars.StandardToolbar), floatRect) << backEnd;
    EXPECT_EQ(bars.StandardToolbar->LastDock(), bars.TopDock) << backEnd;
    EXPECT_EQ(bars.MenuToolbar->Top(), 0) << "the menu bar is the dock's first row now";
  }
}

TEST_F(Positions, IgnoredSectionsAndKeysLeaveTheDesignedLayout) {
  const std::vector<Place> designed = Places();
  struct Case {
    const char* name;
    std::string text;
    std::vector<Place> expected;
  };
  // A section without the expected Rev is skipped as a whole, even its Visible=0. With a valid Rev
  // but an unknown dock, Visible is applied while DockRow=0 is not, so View stays at row 2,
  // hidden. The last case has no Visible key and the bar stays shown.
  const std::vector<Case> cases{
      {"no sections", "[Settings]\r\nKey=1\r\n", designed},
      {"no Rev", "[ViewToolbar]\r\nVisible=0\r\nDockedTo=+\r\n", designed},
      {"another Rev", "[ViewToolbar]\r\nRev=1999\r\nVisible=0\r\nDockedTo=+\r\n", designed},
      {"unknown dock: only Visible", "[ViewToolbar]\r\nRev=2000\r\nVisible=0\r\nDockedTo=Nowhere\r\nDockRow=0\r\n",
       {designed[0], designed[1], {"TopDock", 2, -1, false}}},
      {"dock names without case", "[ViewToolbar]\r\nRev=2000\r\nDockedTo=bottomdock\r\nDockRow=0\r\nDockPos=0\r\n",
       {designed[0], designed[1], {"BottomDock", 0, 0, true}}},
  };
  for (const Case& c : cases) {
    MakeForm();
    WriteFile(file.c_str(), c.text);
    TBIniLoadPositions(*form, file, "");
    EXPECT_EQ(Places(), c.expected) << c.name;
  }

  // A dock that forbids dragging takes nobody in.
  MakeForm();
  bars.BottomDock->SetAllowDrag(false);
  WriteFile(file.c_str(), "[ViewToolbar]\r\nRev=2000\r\nVisible=0\r\nDockedTo=BottomDock\r\n");
  TBIniLoadPositions(*form, file, "");
  // The bar stays where it was designed, but Visible=0 from the same section still takes effect.
  EXPECT_EQ(PlaceOf(*bars.ViewToolbar), (Place{"TopDock", 2, -1, false}));

  // "LastDock" counts only for a floating bar that uses it.
  MakeForm();
  bars.ViewToolbar->SetUseLastDock(false);
  // All three sections name LeftDock as last dock, and only Standard may take it: View floats but
  // does not use the last dock, and the menu bar is docked.
  WriteFile(file.c_str(),
            "[ViewToolbar]\r\nRev=2000\r\nDockedTo=+\r\nLastDock=LeftDock\r\nFloatLeft=100\r\nFloatTop=100\r\n"
            "[StandardToolbar]\r\nRev=2000\r\nDockedTo=+\r\nLastDock=LeftDock\r\nFloatLeft=100\r\nFloatTop=150\r\n"
            "[MenuToolbar]\r\nRev=2000\r\nDockedTo=TopDock\r\nLastDock=LeftDock\r\n");
  TBIniLoadPositions(*form, file, "");
  EXPECT_EQ(bars.StandardToolbar->LastDock(), bars.LeftDock);
  EXPECT_NE(bars.ViewToolbar->LastDock(), bars.LeftDock);
  EXPECT_NE(bars.MenuToolbar->LastDock(), bars.LeftDock);
  EXPECT_EQ(bars.StandardToolbar->FloatingWidth(), 0) << "no FloatRightX: no limit";
}

TEST_F(Positions, AFloatingBarWhollyOffTheScreenComesBackOntoAWorkArea) {
  const TRect work = GetMonitors().front().work;
  // Standard starts 500 pixels beyond the right edge of the work area and has to be brought back.
  // View starts 20 pixels before that edge, so a strip remains visible and its position must be
  // kept exactly.
  WriteFile(file.c_str(), "[StandardToolbar]\r\nRev=2000\r\nDockedTo=+\r\nFloatLeft=" +
                              std::to_string(work.Right + 500) + "\r\nFloatTop=100\r\n[ViewToolbar]\r\nRev=2000\r\n"
                              "DockedTo=+\r\nFloatLeft=" + std::to_string(work.Right - 20) + "\r\nFloatTop=100\r\n");
  TBIniLoadPositions(*form, file, "");
  ProcessMessages();
  EXPECT_LE(FloatRect(*bars.StandardToolbar).Right, work.Right);
  EXPECT_EQ(FloatRect(*bars.ViewToolbar).Left, work.Right - 20) << "partly on screen, it stays";
}

TEST_F(Positions, WindowsWithoutNamesAreErrorsAndLoadingStillClosesEveryDocksBracket) {
  auto* dock = new TTBDock(form);
  dock->SetPosition(TTBDockPosition::dpBottom);
  dock->SetParent(form);
  // The new dock has no name, so there is nothing to write as DockedTo and saving must fail.
  bars.ViewToolbar->SetCurrentDock(dock);
  try {
    TBIniSavePositions(*form, file, "");
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot save dockable window's position because DockedTo's Name property not set");
  }
  // Back in a named dock, the bar can only fail for its own missing name in the passes below.
  bars.ViewToolbar->SetCurrentDock(bars.TopDock);
  WriteFile(file.c_str(), "[MenuToolbar]\r\nRev=2000\r\nDockedTo=TopDock\r\nDockRow=4\r\n");
  bars.ViewToolbar->SetName("");
  // Saving and loading report the missing name with the same message. Loading goes second because
  // its effects on the menu bar are checked after the loop.
  for (int pass = 0; pass < 2; ++pass) {
    try {
      if (pass == 0)
        TBIniSavePositions(*form, (dir / "other.ini").string(), "");
      else
        TBIniLoadPositions(*form, file, "");
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Cannot save dockable window's position because Name property is not set");
    }
  }
  // The menu bar was placed before the error; the dock laid it out when its bracket closed, and lays out again.
  EXPECT_EQ(bars.MenuToolbar->DockRow(), 3) << "row 4 clamped to the number of dockable windows";
  ProcessMessages();
  EXPECT_GT(bars.MenuToolbar->Top(), 0);
  // The resize shows that the dock still reacts: with its bracket left open the menu bar would
  // keep its old width instead of following the form.
  form->SetBounds(0, 0, 500, 400);
  ProcessMessages();
  EXPECT_EQ(bars.MenuToolbar->Width(), form->ClientWidth());
}

// A dock that notes its name the first time it lays out once armed.
class RecordingDock : public TTBDock {
public:
  RecordingDock(TComponent* owner, std::vector<std::string>& log) : TTBDock(owner), log_(log) {}
  void ArrangeToolbars() override {
    // Each dock enters the log once, however often it lays out, so the log shows the order of the
    // first layouts. Before it is armed a dock lays out without leaving a trace.
    if (armed && std::find(log_.begin(), log_.end(), std::string(Name())) == log_.end()) log_.push_back(Name());
    TTBDock::ArrangeToolbars();
  }
  bool armed = false;

private:
  std::vector<std::string>& log_;
};

// Three extra docks are created in a known order and the store throws in the middle of loading.
// Each dock has a layout waiting, so the moment its bracket closes shows up as an entry in the
// log, and the expected order is the reverse of creation.
TEST_F(Positions, AStoreThatFailsWhileLoadingClosesTheDocksBracketsInReverseOrder) {
  std::vector<std::string> log;
  std::vector<RecordingDock*> docks;
  for (const char* name : {"FirstDock", "SecondDock", "ThirdDock"}) {
    auto* dock = new RecordingDock(form, log);
    dock->SetName(name);
    dock->SetPosition(TTBDockPosition::dpBottom);
    dock->SetParent(form);
    docks.push_back(dock);
  }
  ProcessMessages();
  TTBReadPositionData data;
  // Every bar is reported as docked to TopDock, and all other strings fall back to their defaults,
  // so loading gets as far as the integers.
  data.ReadStringProc = [](const String&, const String& key, const String& defaultValue) -> String {
    return key == "DockedTo" ? String("TopDock") : defaultValue;
  };
  data.ReadIntProc = [&](const String& toolbarName, const String& key, int defaultValue) {
    if (toolbarName == "StandardToolbar") {
      // Every dock is in its bracket here: a layout asked for now waits for the bracket's end.
      for (RecordingDock* dock : docks) {
        dock->ArrangeToolbars();
        // Arming comes after the request, because the direct call above would otherwise log itself
        // and hide when the postponed layout ran.
        dock->armed = true;
      }
      EXPECT_THAT(log, ::testing::IsEmpty());
      throw Exception("the store went away");
    }
    // The right Rev makes the other sections count as valid; any other value would have them
    // skipped.
    return key == "Rev" ? kPositionDataRev : defaultValue;
  };
  EXPECT_THROW(TBCustomLoadPositions(*form, data), Exception);
  EXPECT_THAT(log, ::testing::ElementsAre("ThirdDock", "SecondDock", "FirstDock"));
}

// The settings object stays open while the positions are written to the same path through a
// separate call. Its second write must neither drop the new sections nor lose its own first key.
TEST_F(Positions, TheSectionsShareTheFileWithTheSettingsOpenOnIt) {
  TIniFile settings(file);
  settings.WriteString("Settings", "First", "one");
  TBIniSavePositions(*form, file, "");
  settings.WriteString("Settings", "Second", "two");
  const std::string text = ReadFile(file);
  EXPECT_EQ(text, std::string("[Settings]\r\nFirst=one\r\nSecond=two\r\n\r\n") + kDesignedSections);
}

TEST_F(Positions, HostileValuesEndWithEveryBarDockedOnScreenOrAsDesigned) {
  const std::vector<Place> designed = Places();
  // The first text has docked bars with huge and negative rows and positions, the second floating
  // bars at the integer limits with a negative width. The third has words in place of numbers and
  // the same section twice, where the first one counts: View ends up in LeftDock and does not
  // float.
  const std::vector<std::string> files{
      "[MenuToolbar]\r\nRev=2000\r\nDockedTo=TopDock\r\nDockRow=2000000000\r\nDockPos=2147483000\r\n"
      "[StandardToolbar]\r\nRev=2000\r\nDockedTo=TopDock\r\nDockRow=-5\r\nDockPos=-2147483648\r\n",
      "[StandardToolbar]\r\nRev=2000\r\nDockedTo=+\r\nFloatLeft=-2147483648\r\nFloatTop=2147483647\r\n"
      "FloatRightX=-7\r\n[ViewToolbar]\r\nRev=2000\r\nDockedTo=+\r\nFloatLeft=2147483647\r\nFloatTop=-2147483648\r\n",
      "[ViewToolbar]\r\nRev=2000\r\nVisible=yes\r\nDockedTo=LeftDock\r\nDockRow=x\r\nDockPos=$\r\n"
      "[ViewToolbar]\r\nRev=2000\r\nDockedTo=+\r\n",
  };
  for (const std::string& text : files) {
    SCOPED_TRACE(text);
    MakeForm();
    WriteFile(file.c_str(), text);
    TBIniLoadPositions(*form, file, "");
    ProcessMessages();
    for (TTBToolbar* toolbar : {bars.MenuToolbar, bars.StandardToolbar, bars.ViewToolbar}) {
      SCOPED_TRACE(toolbar->Name());
      if (toolbar->Floating()) {
        EXPECT_TRUE(OnAWorkArea(*toolbar));
        // A width of -7 is not taken over; it reads as 0, no limit.
        EXPECT_EQ(toolbar->FloatingWidth(), 0);
      } else {
        ASSERT_TRUE(toolbar->Docked());
        EXPECT_GE(toolbar->effectiveDockRow, 0);
        // With three bars the effective row has to end up between 0 and 3, even when the file
        // asked for 2000000000 or -5.
        EXPECT_LE(toolbar->effectiveDockRow, 3);
        TRect dock{}, bar{};
        GetWindowRect(toolbar->CurrentDock()->Handle(), dock);
        GetWindowRect(toolbar->Handle(), bar);
        // The intersection equals the bar only if no part of it sticks out of the dock, so this
        // catches a position that was accepted but pushed the bar out of sight.
        EXPECT_EQ(IntersectRect(dock, bar), bar) << "inside its dock";
      }
    }
  }
  // The form from the last text is still there after the loop. Row "x", position "$" and Visible
  // "yes" leave the designed row, position and visibility, while the valid dock name is applied.
  EXPECT_EQ(PlaceOf(*bars.ViewToolbar), (Place{"LeftDock", designed[2].row, designed[2].pos, true}))
      << "non-numbers read as the defaults";
}

}  // namespace
}  // namespace qv::testing
