/*
 * Checks the tray icon calls against a recording backend, against no tray at all and against the
 * off-screen tray, and checks icon scaling separately. Shell_NotifyIcon passes each request to the
 * installed backend, and the recorder then shows which icons exist and which requests were
 * accepted. Its simulated clicks come back as callback messages to the owner window, whose
 * procedure logs them with the cursor position. The backend and the tray places are process-wide,
 * so each test must leave them reset.
 */
#include <gmock/gmock.h>

#include <cstring>
#include <string>

#include "platform/winsys/tray.h"
#include "platform/winsys/tray_recorder.h"
#include "platform/winsys/testing/winsys_fixture.h"

namespace qv::testing {
namespace {

constexpr UINT kCallback = WM_USER + 1000;

struct TrayMessage {
  WPARAM id;
  LPARAM mouse;
  TPoint cursor; // GetCursorPos when the message was handled
  bool operator==(const TrayMessage&) const = default;
};

class TrayTest : public WinsysTest {
protected:
  void SetUp() override {
    WinsysTest::SetUp();
    auto owned = std::make_unique<TTrayRecorder>();
    // The backend setter takes ownership, so this pointer only observes. It is valid until another
    // backend is set, which is why tests that remove the backend also clear it.
    recorder = owned.get();
    SetTrayBackend(std::move(owned));
    owner = MakeWindow("TTrayOwner", "", [this](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
      if (m == kCallback) received.push_back({wp, lp, GetCursorPos()});
      return DefWindowProc(w, m, wp, lp);
    });
  }
  void TearDown() override {
    // The backend and places are reset before the base class tears down, so that the next test
    // does not inherit them.
    SetTrayBackend(nullptr);
    ClearTrayPlaces();
    WinsysTest::TearDown();
  }

  // Builds a request for the fixture's window. All fields are filled whatever the flags say, which
  // lets tests check that fields without a flag are ignored.
  NOTIFYICONDATA Data(UINT flags, HICON icon, const std::string& tip, UINT id = 7) const {
    NOTIFYICONDATA data;
    data.hWnd = owner;
    data.uID = id;
    data.uFlags = flags;
    data.uCallbackMessage = kCallback;
    data.hIcon = std::move(icon);
    // Copies no more than the record holds, and adds no terminator when the text fills it.
    std::memcpy(data.szTip, tip.data(), std::min(tip.size(), sizeof data.szTip));
    return data;
  }

  // An icon is a shared surface, so comparing two icons compares which surface they refer to, not
  // their pixels.
  static HICON Picture(std::uint32_t pixel) { return std::make_shared<TSurface>(4, 4, false, pixel); }

  TTrayRecorder* recorder = nullptr;
  HWND owner = nullptr;
  std::vector<TrayMessage> received;
};

TEST_F(TrayTest, AddModifyDeleteKeepTheRecordAndAnswerWhetherTheTrayTookThem) {
  const HICON idle = Picture(0xFF00FF00u);
  const HICON call = Picture(0xFFFF0000u);
  EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(NIF_MESSAGE | NIF_ICON | NIF_TIP, idle, "Line idle")));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Data(NIF_ICON, idle, "again"))) << "the icon is there already";

  // A modify takes only the fields its flags name.
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(NIF_ICON, call, "not taken")));
  const TTrayIcon* shown = recorder->Shown(owner, 7);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->icon, call);
  EXPECT_EQ(shown->tip, "Line idle");
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(NIF_TIP, nullptr, "Incoming call ...")));
  EXPECT_EQ(recorder->Shown(owner, 7)->icon, call);
  EXPECT_EQ(recorder->Shown(owner, 7)->tip, "Incoming call ...");

  // An icon is identified by its window together with its id, so id 8 is unknown although the same
  // window owns icon 7.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, Data(NIF_TIP, nullptr, "other", 8))) << "no icon 8";
  EXPECT_FALSE(Shell_NotifyIcon(3, Data(NIF_TIP, nullptr, "x"))) << "unknown message";
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, Data(0, nullptr, "")));
  EXPECT_EQ(recorder->Shown(owner, 7), nullptr);
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, Data(0, nullptr, "")));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, Data(NIF_TIP, nullptr, "gone")));

  std::vector<DWORD> messages;
  // The log holds only accepted requests: of the nine calls above, the five refused ones leave no
  // entry.
  for (const auto& entry : recorder->Entries()) messages.push_back(entry.message);
  EXPECT_THAT(messages, ::testing::ElementsAre(NIM_ADD, NIM_MODIFY, NIM_MODIFY, NIM_DELETE));
}

TEST_F(TrayTest, ATipFillingTheWholeRecordEndsAtTheRecord) {
  // The text is longer than the record, so the tip field has no terminator and reading it must
  // stop at the field's size.
  const std::string full(200, 'x');
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, full)));
  EXPECT_EQ(recorder->Shown(owner, 7)->tip, std::string(NOTIFYICONDATA::kTipSize, 'x'));
}

TEST_F(TrayTest, AClickPostsTheCallbackMessageWithTheCursorAtTheClick) {
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(NIF_MESSAGE | NIF_TIP, nullptr, "tip")));
  ASSERT_TRUE(recorder->Click(owner, 7, MouseButton::Left, {300, 12}));
  // Both clicks happen before the loop runs, yet each message must report its own position, so the
  // cursor has to travel with the message.
  ASSERT_TRUE(recorder->Click(owner, 7, MouseButton::Right, {301, 13}));
  ProcessMessages();
  EXPECT_THAT(received, ::testing::ElementsAre(TrayMessage{7, WM_LBUTTONDOWN, {300, 12}},
                                               TrayMessage{7, WM_LBUTTONUP, {300, 12}},
                                               TrayMessage{7, WM_RBUTTONDOWN, {301, 13}},
                                               TrayMessage{7, WM_RBUTTONUP, {301, 13}}));

  // Without NIF_MESSAGE the icon reports nothing.
  received.clear();
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, "quiet", 9)));
  // The click itself still succeeds, as the icon is there; only the message to the owner is
  // missing.
  ASSERT_TRUE(recorder->Click(owner, 9, MouseButton::Left, {1, 1}));
  ProcessMessages();
  EXPECT_TRUE(received.empty());
}

TEST_F(TrayTest, AnIconTheTrayLostComesBackWithTheNextAdd) {
  ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, "first")));
  recorder->SetRefusing(true);
  // The refused change also drops the icon from the books. Otherwise the later add would be turned
  // down as a duplicate, as in the first test.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, Data(NIF_TIP, nullptr, "second")));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, "second")));
  recorder->SetRefusing(false);
  EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, "second")));
  EXPECT_EQ(recorder->Shown(owner, 7)->tip, "second");
}

TEST_F(TrayTest, WithoutATrayNothingIsAdded) {
  SetTrayBackend(nullptr);
  recorder = nullptr;
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, "tip")));
  // A display and a bus that are not there are no tray either.
  SetTrayPlaces({"unix:no-such-display", "unix:path=/nonexistent/bus"});
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, "tip")));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, Data(NIF_TIP, nullptr, "tip")));
}

// Off screen, the tray holds the icons as a desktop's tray does: an add, its changes and its delete are accepted,
// a second add of the same icon and a change of an icon that is not there are not.
TEST_F(TrayTest, TheOffScreenTrayHoldsIconsLikeADesktopsTray) {
  SetTrayBackend(nullptr);
  recorder = nullptr;
  TTrayPlaces offScreen;
  offScreen.offScreen = true;
  SetTrayPlaces(offScreen);
  EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, Data(NIF_TIP, nullptr, "tip")));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, "tip")));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, "tip")));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, Data(NIF_TIP, nullptr, "other")));
  EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, Data(0, nullptr, "")));
  EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, Data(0, nullptr, "")));
  ClearTrayPlaces();
  // The icon was deleted above, so this add cannot fail as a duplicate; it fails because there is
  // no tray any more.
  EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, Data(NIF_TIP, nullptr, "tip")));
}

TEST(TrayIconScaling, AveragesWhenShrinkingAndRepeatsWhenGrowing) {
  TSurface image(2, 2, false, 0);
  image.SetPixel(0, 0, 0xFFFF0000u);
  image.SetPixel(1, 0, 0xFF0000FFu);
  image.SetPixel(0, 1, 0x00000000u);
  image.SetPixel(1, 1, 0x00000000u);
  const TSurface one = ScaleIcon(image, 1, 1);
  // Each channel is averaged over the four pixels: alpha is (255 + 255) / 4 = 127.5, rounded to
  // 0x80, and red and blue are each 255 / 4 = 63.75, rounded to 0x40.
  EXPECT_EQ(one.Pixel(0, 0), 0x80400040u) << "premultiplied average of two opaque and two clear pixels";
  const TSurface four = ScaleIcon(image, 4, 4);
  // At double size each source pixel fills a 2 by 2 block, so (1, 1) still shows source (0, 0),
  // (3, 0) shows (1, 0) and (2, 3) shows (1, 1).
  EXPECT_EQ(four.Pixel(1, 1), 0xFFFF0000u);
  EXPECT_EQ(four.Pixel(3, 0), 0xFF0000FFu);
  EXPECT_EQ(four.Pixel(2, 3), 0u);
}

} // namespace
} // namespace qv::testing
