/*
 * Checks what ProcessDoneAction does with the record that says how a menu or toolbar session
 * ended: click an item, open the system menu, show help or do nothing. Each test fills in a
 * record, passes it on and looks at the recorded sounds, commands, help requests or clicks. An
 * item's click is queued, so the tests run the message loop before they count it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/testing/test_folder.h"
#include "platform/sound/tests/wave_builder.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/done_action.h"
#include "ui/toolbar/tests/item_fixture.h"
#include "ui/toolbar/tests/toolbar_fixture.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture with one item that counts its clicks and two sound files. The click sound has duration
// 0, so waiting for its end is short, while the ring has 5000 and is still playing when a test
// needs it to be.
class DoneActions : public ToolbarTest {
protected:
  void SetUp() override {
    ToolbarTest::SetUp();
    for (const char* name : {"click.wav", "ring.wav"})
      test::WriteFile(Path(name), test::Wave16Mono(test::Bytes(200, 0)));
    sounds->SetDuration(Path("click.wav"), 0);
    sounds->SetDuration(Path("ring.wav"), 5000);
    item.OnClick = [this](TComponent*) { ++clicks; };
  }
  String Path(const String& name) const { return dir + "/" + name; }

  // The folder is declared before `dir`, because members are initialised in this order and `dir`
  // reads its path.
  const qv::testing::TestFolder folder;
  const String dir = folder.Path();
  TestItem item{nullptr, "item"};
  int clicks = 0;
};

TEST_F(DoneActions, AClickPlaysTheMenuSoundOnlyWhenAskedAndTheSchemeHasOne) {
  struct Case {
    const char* what;
    bool sound;
    bool scheme;
    bool played;
  };
  const Case cases[] = {
      {"asked, scheme sound", true, true, true},
      {"asked, silent scheme", true, false, false},
      {"not asked", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each case, so that the scheme sound set by an earlier case does not carry
    // over into the silent one.
    store = std::make_shared<MemoryRegistryStore>();
    SetRegistryStore(store);
    if (c.scheme) SetSchemeSound(kMenuCommandSound, Path("click.wav"));
    // The sound events add up over the cases, so only the difference from this count belongs to
    // the current one.
    const std::size_t before = sounds->Events().size();
    clicks = 0;
    TTBDoneActionData data;
    data.DoneAction = TTBDoneAction::tbdaClickItem;
    data.ClickItem = &item;
    data.Sound = c.sound;
    ProcessDoneAction(data);
    WaitForSoundEnd();
    EXPECT_EQ(sounds->Events().size() - before, c.played ? 1u : 0u);
    EXPECT_EQ(clicks, 0) << "the click waits for the message loop";
    ProcessMessages();
    EXPECT_EQ(clicks, 1);
  }
  EXPECT_THAT(errors, IsEmpty());
}

TEST_F(DoneActions, TheMenuSoundNeverCutsARingShort) {
  SetSchemeSound(kMenuCommandSound, Path("click.wav"));
  ASSERT_TRUE(PlaySound(Path("ring.wav"), SND_ASYNC | SND_FILENAME));
  // The ring must really be playing before the action runs, or there would be nothing for the menu
  // sound to cut short.
  sounds->WaitUntilPlaying(1);
  TTBDoneActionData data;
  data.DoneAction = TTBDoneAction::tbdaClickItem;
  data.ClickItem = &item;
  data.Sound = true;
  ProcessDoneAction(data);
  EXPECT_THAT(sounds->Stopped(), IsEmpty());
  // The ring is the only sound played, so the menu sound was given up; the click itself still
  // arrives below.
  EXPECT_EQ(sounds->Events(), std::vector<String>{"play " + Path("ring.wav")});
  ProcessMessages();
  EXPECT_EQ(clicks, 1);
}

TEST_F(DoneActions, TheSystemMenuActionSendsTheKeyMenuCommand) {
  std::vector<std::string> commands;
  // The window records WM_SYSCOMMAND and returns 0 without passing it on, so no real menu opens.
  // Other messages get their default handling.
  HWND window = MakeWindow("TTest", "", [&](HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg != WM_SYSCOMMAND) return DefWindowProc(wnd, msg, wParam, lParam);
    commands.push_back(std::to_string(wParam) + " " + std::to_string(lParam));
    return 0;
  });
  TTBDoneActionData data;
  data.DoneAction = TTBDoneAction::tbdaOpenSystemMenu;
  data.Wnd = window;
  data.Key = ' ';
  ProcessDoneAction(data);
  // 32 is the character code of the space in `Key`. The loop is not run first, so the command must
  // have arrived by the time ProcessDoneAction returns.
  EXPECT_THAT(commands, ElementsAre(std::to_string(SC_KEYMENU) + " 32"));
}

TEST_F(DoneActions, HelpPopsUpBesideTheControlOnlyOnAFormWithTheHelpIcon) {
  auto* form = app->CreateForm<TForm>();
  form->Show();
  ASSERT_EQ(screen->ActiveForm(), form);
  TTBDoneActionData data;
  data.DoneAction = TTBDoneAction::tbdaHelpContext;
  data.ContextID = 42;
  ProcessDoneAction(data);
  form->SetBorderIcons({TBorderIcon::biSystemMenu, TBorderIcon::biHelp});
  // Both requests count on this form being the active one, so that is confirmed again after its
  // icons change.
  ASSERT_EQ(screen->ActiveForm(), form);
  ProcessDoneAction(data);
  EXPECT_THAT(help->requests, ElementsAre(std::to_string(HELP_CONTEXT) + " 42",
                                          std::to_string(HELP_CONTEXTPOPUP) + " 42"));
}

TEST_F(DoneActions, NoneAndCancelDoNothing) {
  for (TTBDoneAction action : {TTBDoneAction::tbdaNone, TTBDoneAction::tbdaCancel}) {
    TTBDoneActionData data;
    data.DoneAction = action;
    // The item is set so that a click made by mistake would be counted.
    data.ClickItem = &item;
    ProcessDoneAction(data);
  }
  // A click would only arrive through the message loop, so without this call the zero below would
  // prove nothing.
  ProcessMessages();
  EXPECT_EQ(clicks, 0);
  EXPECT_THAT(help->requests, IsEmpty());
}

} // namespace
} // namespace qv::testing
