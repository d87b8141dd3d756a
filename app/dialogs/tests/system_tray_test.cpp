// The tray icon component against a recording tray on the virtual clock: what it adds, changes and removes, the
// animation and the poll on its timer, the hint as the tray gets it, the icon coming back after the tray lost it,
// the mouse events of its own icon only, and the popup menu.
#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/system_tray.h"
#include "platform/forms/tests/forms_test_base.h"
#include "platform/rtl/cp1252.h"
#include "platform/winsys/tray_recorder.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;

// Image i of the list is filled with kPixels[i].
constexpr std::uint32_t kPixels[] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF808080u};

// One operation as the tray saw it: the image is the index of the icon's picture in the list.
struct Op {
  DWORD message;
  int image;
  bool accepted;
  bool operator==(const Op&) const = default;
};

void PrintTo(const Op& op, std::ostream* os) {
  *os << "(" << op.message << ", image " << op.image << ", " << (op.accepted ? "accepted" : "refused") << ")";
}

class SystemTrayTest : public FormsTest {
protected:
  void SetUp() override {
    FormsTest::SetUp();
    auto owned = std::make_unique<TTrayRecorder>();
    recorder = owned.get();
    SetTrayBackend(std::move(owned));
    for (std::uint32_t pixel : kPixels) {
      TIcon icon;
      icon.SetImage(std::make_shared<TSurface>(16, 16, false, pixel));
      images.AddIcon(icon);
    }
    tray = std::make_unique<TSystemTray>(nullptr);
    tray->SetIconList(&images);
  }
  void TearDown() override {
    tray.reset();
    SetTrayBackend(nullptr);
    ClearTrayPlaces();
    FormsTest::TearDown();
  }

  // The image index an icon shows (-1 for none or an unknown picture).
  static int ImageOf(const HICON& icon) {
    if (!icon) return -1;
    for (int i = 0; i < 4; ++i) {
      if (icon->Pixel(0, 0) == kPixels[i]) return i;
    }
    return -1;
  }
  // What the tray was told since the last look.
  std::vector<Op> NewOps() {
    std::vector<Op> ops;
    const auto& entries = recorder->Entries();
    for (; seen < entries.size(); ++seen) {
      ops.push_back({entries[seen].message, ImageOf(entries[seen].icon.icon), entries[seen].accepted});
    }
    return ops;
  }
  const TTrayIcon* Shown() const { return recorder->Shown(tray->WindowHandle(), tray->TrayID()); }

  TTrayRecorder* recorder = nullptr;
  TImageList images{16, 16};
  std::unique_ptr<TSystemTray> tray;
  std::size_t seen = 0;
};

constexpr DWORD ADD = NIM_ADD, MOD = NIM_MODIFY, DEL = NIM_DELETE;

TEST_F(SystemTrayTest, AddChangesAndDeleteReachTheTrayWithTheirResults) {
  tray->SetIconIndex(2);
  EXPECT_THAT(NewOps(), ElementsAre()) << "nothing is sent before the icon is added";
  EXPECT_TRUE(tray->Add());
  EXPECT_TRUE(tray->Active());
  const TTrayIcon* shown = Shown();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->flags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
  EXPECT_EQ(shown->callbackMessage, 2024u);
  EXPECT_EQ(shown->id, 0u);

  tray->SetIconIndex(3);
  tray->SetHint("Line idle");
  EXPECT_EQ(Shown()->tip, "Line idle");
  EXPECT_EQ(ImageOf(Shown()->icon), 3);
  EXPECT_TRUE(tray->Delete());
  EXPECT_FALSE(tray->Active());
  EXPECT_EQ(Shown(), nullptr);
  EXPECT_FALSE(tray->Delete()) << "no icon to remove";
  EXPECT_FALSE(tray->Update()) << "an inactive tray adds nothing";
  EXPECT_EQ(Shown(), nullptr);
  EXPECT_THAT(NewOps(), ElementsAre(Op{ADD, 2, true}, Op{MOD, 3, true}, Op{MOD, 3, true}, Op{DEL, 3, true}));
}

// Images 0 and 1 take turns every 500 ms; stopping shows IconIndex and goes back to the 10-second poll.
TEST_F(SystemTrayTest, AnimationAlternatesEvery500MsAndStoppingReturnsToThePoll) {
  tray->SetIconIndex(3);
  tray->Add();
  NewOps();
  tray->StartAnimation(0, 1);
  EXPECT_TRUE(tray->Animating());
  EXPECT_THAT(NewOps(), ElementsAre(Op{MOD, 0, true}));
  std::vector<int> images;
  for (int tick = 0; tick < 4; ++tick) {
    Advance(499);
    EXPECT_THAT(NewOps(), ElementsAre()) << "not before 500 ms";
    Advance(1);
    for (const Op& op : NewOps()) images.push_back(op.image);
    EXPECT_EQ(tray->ShownImage(), images.back());
  }
  EXPECT_THAT(images, ElementsAre(1, 0, 1, 0));

  tray->StopAnimation();
  EXPECT_FALSE(tray->Animating());
  EXPECT_EQ(tray->ShownImage(), 3);
  EXPECT_THAT(NewOps(), ElementsAre(Op{MOD, 3, true}));
  Advance(9999);
  EXPECT_THAT(NewOps(), ElementsAre());
  Advance(1);
  EXPECT_THAT(NewOps(), ElementsAre(Op{MOD, 3, true}));
}

TEST_F(SystemTrayTest, AnimationIntervalAndPollFollowTheirProperties) {
  tray->Add();
  Advance(10000);
  EXPECT_THAT(NewOps(), ElementsAre(Op{ADD, 0, true}, Op{MOD, 0, true})) << "polled every 10,000 ms";
  tray->SetPollTray(false);
  Advance(30000);
  EXPECT_THAT(NewOps(), ElementsAre()) << "no poll";

  tray->StartAnimation(1, 3);
  tray->SetAnimateInterval(200);
  NewOps();
  for (int tick = 0; tick < 3; ++tick) Advance(200);
  std::vector<int> images;
  for (const Op& op : NewOps()) images.push_back(op.image);
  EXPECT_THAT(images, ElementsAre(2, 3, 1)) << "every 200 ms, back to the first after the last";
  tray->StopAnimation();
  Advance(30000);
  EXPECT_THAT(NewOps(), ElementsAre(Op{MOD, 0, true})) << "stopped without the poll: only the stop's change";
}

// The tip takes the first 64 characters of the Windows-1252 hint; converted for the desktop, it is valid UTF-8.
TEST_F(SystemTrayTest, TheHintIsCutTo64CharactersAndArrivesAsValidUtf8) {
  const String hint = "Incoming call from M\xFCLLER J\xD6RG (M\xFCller), 555-1234 at 10:15 on Sunday \x80 5 rings";
  ASSERT_GT(hint.size(), 64u);
  tray->Add();
  tray->SetHint(hint);
  EXPECT_EQ(tray->Hint(), hint.substr(0, 64));
  ASSERT_NE(Shown(), nullptr);
  EXPECT_EQ(Shown()->tip, hint.substr(0, 64));
  const std::string utf8 = Cp1252ToUtf8(Shown()->tip);
  EXPECT_EQ(ReplaceIllFormedUtf8(utf8), utf8);
  EXPECT_NE(utf8.find("M\xC3\xBCller"), std::string::npos);
  tray->SetHint("short");
  EXPECT_EQ(Shown()->tip, "short");
}

TEST_F(SystemTrayTest, TheIdCannotChangeWhileActive) {
  tray->SetTrayID(7);
  tray->Add();
  EXPECT_NE(recorder->Shown(tray->WindowHandle(), 7), nullptr);
  try {
    tray->SetTrayID(8);
    ADD_FAILURE() << "changed while active";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Can't change system tray ID while active.");
  }
  EXPECT_EQ(tray->TrayID(), 7u);
  tray->Delete();
  tray->SetTrayID(8);
  tray->Add();
  EXPECT_NE(recorder->Shown(tray->WindowHandle(), 8), nullptr);
}

// A tray that refuses (none yet, or it went away and lost the icon) gets the icon again at the next tick once it
// takes icons again.
TEST_F(SystemTrayTest, TheIconComesBackAtTheNextTickAfterTheTrayRefused) {
  recorder->SetRefusing(true);
  EXPECT_FALSE(tray->Add());
  EXPECT_FALSE(tray->Active()) << "refused: not in the tray, yet still wanted";
  Advance(10000);
  EXPECT_THAT(NewOps(), ElementsAre(Op{ADD, 0, false}, Op{ADD, 0, false}));
  EXPECT_FALSE(tray->Active());
  recorder->SetRefusing(false);
  Advance(10000);
  EXPECT_THAT(NewOps(), ElementsAre(Op{ADD, 0, true}));
  ASSERT_NE(Shown(), nullptr);
  EXPECT_TRUE(tray->Active());

  // The tray goes away with the icon and comes back.
  recorder->SetRefusing(true);
  recorder->SetRefusing(false);
  EXPECT_EQ(Shown(), nullptr);
  Advance(10000);
  EXPECT_THAT(NewOps(), ElementsAre(Op{MOD, 0, false}, Op{ADD, 0, true}));
  EXPECT_NE(Shown(), nullptr);
  EXPECT_TRUE(tray->Active());
  tray->Delete();
  EXPECT_FALSE(tray->Active());
}

TEST_F(SystemTrayTest, MouseEventsOfItsOwnIconCarryTheCursorPoint) {
  tray->SetTrayID(3);
  std::vector<std::string> events;
  auto record = [&](const char* name) {
    return [&events, name, this](TComponent* sender, int x, int y) {
      EXPECT_EQ(sender, tray.get());
      events.push_back(std::string(name) + " " + std::to_string(x) + "," + std::to_string(y));
    };
  };
  tray->OnLeftMouseDown = record("left down");
  tray->OnLeftMouseUp = record("left up");
  tray->OnRightMouseDown = record("right down");
  tray->OnRightMouseUp = record("right up");
  tray->OnMouseMove = record("move");
  tray->Add();
  ASSERT_TRUE(recorder->Click(tray->WindowHandle(), 3, MouseButton::Left, {1200, 1010}));
  ASSERT_TRUE(recorder->Click(tray->WindowHandle(), 3, MouseButton::Right, {1230, 1012}));
  app->ProcessMessages();
  NoteCursorPos({1240, 1000});
  PostMessage(tray->WindowHandle(), 2024, 3, WM_MOUSEMOVE);
  PostMessage(tray->WindowHandle(), 2024, 3, WM_LBUTTONDBLCLK);
  PostMessage(tray->WindowHandle(), 2024, 4, WM_LBUTTONDOWN);
  app->ProcessMessages();
  EXPECT_THAT(events, ElementsAre("left down 1200,1010", "left up 1200,1010", "right down 1230,1012",
                                  "right up 1230,1012", "move 1240,1000"));
  EXPECT_EQ(SendMessage(tray->WindowHandle(), WM_USER + 1, 0, 0), 0) << "others go to the default procedure";
}

// The menu pops up for the tray at the point; afterwards (not before) WM_NULL waits for the main form.
TEST_F(SystemTrayTest, PopupShowsTheMenuThenPostsANullMessageToTheMainForm) {
  auto* mainForm = app->CreateForm<TForm>();
  mainForm->HandleNeeded();
  app->ProcessMessages();
  class Menu : public RecordingPopupMenu {
  public:
    using RecordingPopupMenu::RecordingPopupMenu;
    void Popup(int x, int y) override {
      TMsg msg;
      nullWhileShown = PeekMessage(msg, form, 0, 0, PM_NOREMOVE) && msg.message == WM_NULL;
      RecordingPopupMenu::Popup(x, y);
    }
    HWND form = nullptr;
    bool nullWhileShown = false;
  };
  auto menu = std::make_unique<Menu>(nullptr);
  menu->form = mainForm->Handle();
  tray->SetPopupMenu(menu.get());
  tray->Popup(300, 400);
  EXPECT_THAT(menu->popups, ElementsAre(TPoint{300, 400}));
  EXPECT_THAT(menu->components, ElementsAre(tray.get()));
  EXPECT_FALSE(menu->nullWhileShown);
  TMsg msg;
  ASSERT_TRUE(PeekMessage(msg, mainForm->Handle(), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_NULL);

  menu.reset();
  EXPECT_EQ(tray->PopupMenu(), nullptr) << "a freed menu is forgotten";
  tray->Popup(300, 400);
  EXPECT_FALSE(PeekMessage(msg, mainForm->Handle(), 0, 0, PM_REMOVE)) << "no menu, no message";
}

TEST_F(SystemTrayTest, FreeingTheTrayRemovesItsIcon) {
  tray->Add();
  const HWND window = tray->WindowHandle();
  tray.reset();
  EXPECT_EQ(recorder->Shown(window, 0), nullptr);
  EXPECT_FALSE(IsWindow(window));
}

} // namespace
} // namespace qv::testing
