// The program's tray icon with the recording tray: what a simulated call shows in the notification area, and what
// the icon does on its own (retrying a refused add, reporting a left and a right click).
#include <gmock/gmock.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/shell/program.h"
#include "app/shell/tray_indicator.h"
#include "platform/rtl/clock.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/tray_recorder.h"
#include "platform/winsys/window.h"

// The program run here draws text: fontconfig keeps process-lifetime caches that it never frees, which
// LeakSanitizer builds leave out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

const std::string kResources = QV_RESOURCES;

class TrayIndicatorTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto owned = std::make_unique<TTrayRecorder>();
    recorder = owned.get();
    SetTrayBackend(std::move(owned));
  }
  void TearDown() override { SetTrayBackend(nullptr); }

  // The images (by the pictures loaded from the resources) and tips the recorder was given, in order.
  std::vector<std::pair<TTrayIndicator::Image, std::string>> Shown() const {
    std::vector<std::pair<TTrayIndicator::Image, std::string>> shown;
    const char* names[] = {"tray_idle.png", "tray_call.png", "tray_offline.png", "tray_sleeping.png"};
    for (const auto& entry : recorder->Entries()) {
      if (!entry.accepted || entry.message == NIM_DELETE) continue;
      int image = -1;
      for (int i = 0; i < 4; ++i) {
        const auto picture = TSurface::LoadPng(kResources + "/" + names[i]);
        if (entry.icon.icon && std::equal(picture->Pixels().begin(), picture->Pixels().end(),
                                          entry.icon.icon->Pixels().begin(), entry.icon.icon->Pixels().end())) {
          image = i;
        }
      }
      shown.emplace_back(static_cast<TTrayIndicator::Image>(image), entry.icon.tip);
    }
    return shown;
  }

  TTrayRecorder* recorder = nullptr;
};

TEST_F(TrayIndicatorTest, ASimulatedCallChangesTheImageAndTheTipAndAClosedLineShowsOffline) {
  const std::string home = (fs::temp_directory_path() / ("quorvel-tray-" + std::to_string(::getpid()))).string();
  const std::string scenario = home + ".scn";
  std::FILE* file = std::fopen(scenario.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("open\noffer\nring\n"
             "callerid number=9055551234 name=\"A CALLER WHOSE NAME IS FAR TOO LONG FOR THE TIP OF A TRAY ICON\"\n"
             "idle\nclose\n",
             file);
  std::fclose(file);
  // The call alert would count the call and flash: this test follows the status alone.
  fs::create_directories(home);
  file = std::fopen((home + "/quorvel.ini").c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("[CallAlert]\nEnabled=0\n", file);
  std::fclose(file);
  TProgramOptions options;
  options.home = home;
  options.headless = true;
  options.clockStart = 45000.0;
  options.simulate = scenario;
  options.exitAfterScript = true;
  EXPECT_EQ(RunProgram(options), 0);
  fs::remove_all(home);
  fs::remove(scenario);

  using Image = TTrayIndicator::Image;
  const std::string caller = "A CALLER WHOSE NAME IS FAR TOO LONG FOR THE TIP OF A TRAY ICON ; ";
  // Each status shows once it differs from the last (repeated telephony messages repeat a modify).
  std::vector<std::pair<Image, std::string>> changes;
  for (const auto& shown : Shown()) {
    if (changes.empty() || changes.back() != shown) changes.push_back(shown);
  }
  EXPECT_THAT(changes, ::testing::ElementsAre(std::pair{Image::Offline, ""}, std::pair{Image::Offline, "Offline"},
                                              std::pair{Image::Idle, "Line idle"},
                                              std::pair{Image::Call, "Incoming call ..."},
                                              std::pair{Image::Call, caller.substr(0, 64)},
                                              std::pair{Image::Idle, "Line idle"},
                                              std::pair{Image::Offline, "Offline"}));
  EXPECT_EQ(recorder->Entries().back().message, NIM_DELETE) << "the icon goes with the program";
}

class TrayIndicatorOnItsOwn : public TrayIndicatorTest {
protected:
  void SetUp() override {
    TrayIndicatorTest::SetUp();
  }
  void TearDown() override {
    indicator.reset();
    ProcessMessages();
    TrayIndicatorTest::TearDown();
  }

  VirtualClock clock;
  ScopedClock installed{clock};
  std::unique_ptr<TTrayIndicator> indicator;
};

TEST_F(TrayIndicatorOnItsOwn, ARefusedAddIsTriedAgainEveryTenSecondsAndALostIconComesBack) {
  recorder->SetRefusing(true);
  indicator = std::make_unique<TTrayIndicator>(kResources);
  EXPECT_FALSE(indicator->Shown());
  indicator->Show(TLineState::lsIdle, false, "Line idle");
  const HWND owner = indicator->IconWindow();
  EXPECT_EQ(recorder->Shown(owner, 0), nullptr);
  recorder->SetRefusing(false);
  clock.Advance(9990);
  ProcessMessages();
  EXPECT_EQ(recorder->Shown(owner, 0), nullptr);
  clock.Advance(10);
  ProcessMessages();
  ASSERT_NE(recorder->Shown(owner, 0), nullptr);
  EXPECT_EQ(recorder->Shown(owner, 0)->tip, "Line idle");

  // The desktop's tray went away and came back: the next poll adds the icon again.
  recorder->SetRefusing(true);
  recorder->SetRefusing(false);
  clock.Advance(10000);
  ProcessMessages();
  EXPECT_NE(recorder->Shown(owner, 0), nullptr);
}

TEST_F(TrayIndicatorOnItsOwn, ALeftClickIsTheIconsClickAndARightClickTheMenus) {
  indicator = std::make_unique<TTrayIndicator>(kResources);
  EXPECT_TRUE(indicator->Shown());
  int clicks = 0;
  indicator->OnClick = [&clicks] { ++clicks; };
  std::vector<TPoint> rightClicks;
  indicator->OnRightClick = [&rightClicks](int x, int y) { rightClicks.push_back({x, y}); };
  const HWND owner = indicator->IconWindow();
  ASSERT_TRUE(recorder->Click(owner, 0, MouseButton::Right, {5, 7}));
  ProcessMessages();
  EXPECT_EQ(clicks, 0) << "a right click is the menu's";
  ASSERT_EQ(rightClicks.size(), 1u);
  EXPECT_EQ(rightClicks[0].X, 5);
  EXPECT_EQ(rightClicks[0].Y, 7);
  ASSERT_TRUE(recorder->Click(owner, 0, MouseButton::Left, {5, 5}));
  ProcessMessages();
  EXPECT_EQ(clicks, 1);
  indicator->Click();
  EXPECT_EQ(clicks, 2);
  // The scenario's right click is posted, at the point given, and reported once.
  indicator->RightClick({40, 30});
  EXPECT_EQ(rightClicks.size(), 1u) << "handled by the loop";
  ProcessMessages();
  ASSERT_EQ(rightClicks.size(), 2u);
  EXPECT_EQ(rightClicks[1].X, 40);
  EXPECT_EQ(rightClicks[1].Y, 30);
  EXPECT_EQ(clicks, 2);
}

TEST(TrayIndicatorRules, ImagesFollowTheLineStateAndTipsKeepSixtyFourCharacters) {
  using Image = TTrayIndicator::Image;
  const struct {
    TLineState state;
    bool sleeping;
    Image image;
  } cases[] = {{TLineState::lsClosed, true, Image::Offline},   {TLineState::lsIdle, false, Image::Idle},
               {TLineState::lsIdle, true, Image::Sleeping},    {TLineState::lsOffering, true, Image::Call},
               {TLineState::lsCallerID, false, Image::Call},   {TLineState::lsDisconnected, false, Image::Call}};
  for (const auto& c : cases) {
    EXPECT_EQ(TTrayIndicator::ImageFor(c.state, c.sleeping), c.image) << static_cast<int>(c.state) << c.sleeping;
  }
  EXPECT_EQ(TTrayIndicator::CutTip(std::string(64, 'a')), std::string(64, 'a'));
  EXPECT_EQ(TTrayIndicator::CutTip(std::string(65, 'a')), std::string(64, 'a'));
  // The status text is Windows-1252: one byte a letter, whatever its value.
  for (const char letter : {'\xE4', '\x8A', '\xA9'}) {
    EXPECT_EQ(TTrayIndicator::CutTip(std::string(70, letter)), std::string(64, letter)) << letter;
  }
}

} // namespace
} // namespace qv::testing
