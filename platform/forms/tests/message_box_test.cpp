// The message-box service: answers, the owner disabled meanwhile, the default button, ShowMessage.
#include <gmock/gmock.h>

#include "forms_fixture.h"
#include "platform/os/os_system.h"

namespace qv::testing {
namespace {

TEST(MessageBoxFlags, TheDefaultButtonIsTheOneTheFlagsName) {
  // The button set and the default-button number are read apart from the other bits, so icon and
  // topmost flags do not change the answer. MB_YESNOCANCEL with MB_DEFBUTTON3 picks the third
  // button, IDCANCEL.
  struct Case {
    UINT flags;
    int answer;
  } cases[] = {{MB_OK, IDOK},
               {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
               {MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONQUESTION, IDCANCEL},
               {MB_YESNO | MB_DEFBUTTON2, IDNO},
               {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
               {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
               {MB_RETRYCANCEL | MB_TOPMOST, IDRETRY},
               {0xF, IDOK}};  // an unknown button set
  for (const Case& c : cases) EXPECT_EQ(DefaultButton(c.flags), c.answer) << std::hex << c.flags;
  // These constants have fixed values on the platform, and flags may reach the service as plain
  // numbers.
  EXPECT_EQ(MB_ICONHAND, 0x10u);
  EXPECT_EQ(MB_DEFBUTTON2, 0x100u);
  EXPECT_EQ(MB_TOPMOST, 0x40000u);
}

using MessageBoxes = FormsTest;

TEST_F(MessageBoxes, TheAnswerComesBackAndTheOwnerIsDisabledMeanwhile) {
  auto* form = app->CreateForm<TestForm>();
  form->Show();
  app->ProcessMessages();
  // The list holds a single answer, which the first box uses up. The next box therefore gets the
  // default button of its flags.
  messageBoxes->answers = {IDCANCEL};
  EXPECT_EQ(MessageBox(form->Handle(), "Delete?", "Quorvel", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
  ASSERT_EQ(messageBoxes->boxes.size(), 1u);
  EXPECT_FALSE(messageBoxes->boxes[0].ownerEnabled);
  EXPECT_TRUE(IsWindowEnabled(form->Handle())) << "enabled again afterwards";

  // An owner that was disabled before stays so; the answerer's default is the box's default button.
  EnableWindow(form->Handle(), false);
  EXPECT_EQ(MessageBox(form->Handle(), "Sure?", "Quorvel", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_FALSE(IsWindowEnabled(form->Handle()));
  EnableWindow(form->Handle(), true);

  app->SetTitle("Quorvel");
  // ShowMessage takes no owner, so the form has to be the active one for the message to belong to
  // it.
  form->SetFocus();
  app->ProcessMessages();
  ShowMessage("Saved");
  // The recorder keeps the boxes of the whole test, so the two before this one make ShowMessage's
  // box the third, at index 2.
  ASSERT_EQ(messageBoxes->boxes.size(), 3u);
  EXPECT_EQ(messageBoxes->boxes[2].text, "Saved");
  EXPECT_EQ(messageBoxes->boxes[2].caption, "Quorvel");
  EXPECT_EQ(messageBoxes->boxes[2].flags, MB_OK);
  EXPECT_FALSE(messageBoxes->boxes[2].ownerEnabled) << "the active form owns it";
}

TEST_F(MessageBoxes, AnExceptionMessageGetsOneFullStop) {
  app->SetTitle("Quorvel");
  // A full stop is added only to a text that has none at its end, and an empty message stays
  // empty.
  for (const char* message : {"Disk full", "Disk full.", ""}) app->ShowException(Exception(message));
  ASSERT_EQ(messageBoxes->boxes.size(), 3u);
  EXPECT_EQ(messageBoxes->boxes[0].text, "Disk full.");
  EXPECT_EQ(messageBoxes->boxes[1].text, "Disk full.");
  EXPECT_EQ(messageBoxes->boxes[2].text, "");
  EXPECT_EQ(messageBoxes->boxes[0].flags, MB_OK | MB_ICONSTOP);
}

TEST_F(MessageBoxes, OSMessagesGoToTheMessageBoxWhileTheApplicationLives) {
  OSMessage("The modem is busy", "Quorvel");
  ASSERT_EQ(messageBoxes->boxes.size(), 1u);
  EXPECT_EQ(messageBoxes->boxes[0].text, "The modem is busy");
  EXPECT_EQ(messageBoxes->boxes[0].caption, "Quorvel");
  EXPECT_EQ(messageBoxes->boxes[0].flags, MB_OK | MB_ICONASTERISK);
  // Frees the application early; the fixture's own reset in TearDown then finds an empty pointer
  // and does nothing. The recorder is still the installed service, so an unchanged count shows
  // that messages no longer take this route.
  app.reset();
  OSMessage("after", "Quorvel");
  EXPECT_EQ(messageBoxes->boxes.size(), 1u) << "back on the terminal";
}

} // namespace
} // namespace qv::testing
