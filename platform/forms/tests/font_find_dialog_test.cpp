// The font dialog's choice and size range, and the modeless find dialog.
#include <gmock/gmock.h>

#include <functional>

#include "controls_fixture.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/dialog_forms.h"
#include "platform/forms/find_dialog_form.h"
#include "platform/forms/font_dialog_form.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using FontDialogs = ControlsTest;

// The list holds the families the system draws with, each drawing as itself: a face the program names for another
// family ("Arial") is not offered, and a dialog font of such a face selects the family that draws it.
TEST_F(FontDialogs, TheSystemsFamiliesAreOfferedAndOKWritesTheChosenFont) {
  TFontDialog dialog(nullptr);
  dialog.Font().SetName("Arial");
  dialog.Font().SetSize(10);
  const auto box = MakeForm<TFontDialogForm>(dialog);
  box->Show();
  app->ProcessMessages();
  const TStringList& faces = box->FaceList()->Items();
  for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}) EXPECT_GE(faces.IndexOf(family), 0);
  for (const char* face : {"Arial", "MS Sans Serif", "Courier New", "Times New Roman"}) EXPECT_LT(faces.IndexOf(face), 0);
  for (int i = 0; i < faces.Count(); ++i) EXPECT_EQ(MappedFamily(faces[i]), faces[i]);
  EXPECT_EQ(faces[box->FaceList()->ItemIndex()], "DejaVu Sans");
  EXPECT_EQ(box->SizeEdit()->Text(), "10");
  box->FaceList()->SetItemIndex(faces.IndexOf("DejaVu Sans Mono"));
  box->StyleList()->SetItemIndex(3);
  ClickCenter(box->UnderlineCheck());
  box->ColorCombo()->SetItemIndex(box->ColorCombo()->Items().IndexOf("Red"));
  box->SizeEdit()->SetText("14");
  EXPECT_EQ(box->Sample()->Font().Size(), 14);
  Focus(box->SizeEdit());
  Keys({VK_RETURN});
  EXPECT_EQ(box->ModalResult(), mrOk);
  EXPECT_EQ(dialog.Font().Name(), "DejaVu Sans Mono");
  EXPECT_EQ(dialog.Font().Size(), 14);
  EXPECT_EQ(dialog.Font().Style(), (TFontStyle::fsBold | TFontStyle::fsItalic) | unsigned(TFontStyle::fsUnderline));
  EXPECT_EQ(dialog.Font().Color(), clRed);
}

TEST_F(FontDialogs, TheSizeStaysWithinItsRange) {
  TFontDialog dialog(nullptr);
  dialog.Options = {TFontDialogOption::fdEffects, TFontDialogOption::fdLimitSize};
  dialog.MinFontSize = 8;
  dialog.MaxFontSize = 12;
  const auto box = MakeForm<TFontDialogForm>(dialog);
  std::vector<String> sizes;
  for (int i = 0; i < box->SizeList()->Items().Count(); ++i) sizes.push_back(box->SizeList()->Items()[i]);
  EXPECT_THAT(sizes, ElementsAre("8", "9", "10", "11", "12"));
  box->Show();
  app->ProcessMessages();
  Focus(box->SizeEdit());
  for (const char* size : {"14", "7", "x"}) {
    box->SizeEdit()->SetText(size);
    Keys({VK_RETURN});
    EXPECT_EQ(box->ModalResult(), mrNone) << size;
  }
  ASSERT_EQ(messageBoxes->boxes.size(), 3u);
  EXPECT_EQ(messageBoxes->boxes[0].text, "Size must be between 8 and 12 points.");
  EXPECT_EQ(messageBoxes->boxes[2].text, "Size must be a number.");
  EXPECT_EQ(dialog.Font().Size(), 8) << "the font is unchanged";
  box->SizeEdit()->SetText("12");
  Keys({VK_RETURN});
  EXPECT_EQ(box->ModalResult(), mrOk);
  EXPECT_EQ(dialog.Font().Size(), 12);
}

using FindDialogs = ControlsTest;

TEST_F(FindDialogs, FindNextCallsOnFindWithTheTextAndDirectionAndTheDialogStaysOpen) {
  const auto previous = SetDialogService(std::make_shared<TFormDialogService>());
  {
    TFindDialog dialog(nullptr);
    std::vector<std::string> finds;
    dialog.OnFind = [&](TComponent*) {
      finds.push_back(dialog.FindText + (dialog.Options.Contains(TFindOption::frDown) ? " down" : " up") +
                      (dialog.Options.Contains(TFindOption::frMatchCase) ? " case" : ""));
    };
    EXPECT_TRUE(dialog.Execute());
    app->ProcessMessages();
    auto* box = dynamic_cast<TFindDialogForm*>(Screen->ActiveForm());
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->FindNextButton()->Enabled());
    Type("Smith");
    Keys({VK_RETURN});
    ClickCenter(box->UpRadio());
    ClickCenter(box->MatchCaseCheck());
    ClickCenter(box->FindNextButton());
    EXPECT_THAT(finds, ElementsAre("Smith down", "Smith up case"));
    EXPECT_TRUE(box->Visible());
    Focus(box->FindEdit());
    Keys({VK_ESCAPE});
    EXPECT_FALSE(box->Visible());
    // Executing again shows the same form with the dialog's text.
    dialog.FindText = "Jones";
    EXPECT_TRUE(dialog.Execute());
    app->ProcessMessages();
    EXPECT_EQ(Screen->ActiveForm(), box);
    EXPECT_EQ(box->FindEdit()->Text(), "Jones");
  }
  // The dialog went first: the form forgot it and hid.
  SetDialogService(previous);
}

// Hiding the find form by any of its ways while it is active gives the activation back to the window that was active
// when it was shown; that window gone out of sight, nothing is activated.
TEST_F(FindDialogs, HidingItGivesTheActivationBackToTheWindowItWasOpenedFrom) {
  const auto previous = SetDialogService(std::make_shared<TFormDialogService>());
  {
    TFindDialog dialog(nullptr);
    ShowForm();
    struct Case {
      const char* name;
      std::function<void(TFindDialogForm&)> hide;
    };
    const Case cases[] = {
        {"Esc", [&](TFindDialogForm&) { Keys({VK_ESCAPE}); }},
        {"Cancel", [&](TFindDialogForm& box) { ClickCenter(dynamic_cast<TButton*>(box.FindComponent("CancelButton"))); }},
        {"close", [&](TFindDialogForm& box) {
           box.Close();
           app->ProcessMessages();
         }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SetActiveWindow(form->Handle());
      app->ProcessMessages();
      EXPECT_TRUE(dialog.Execute());
      app->ProcessMessages();
      auto* box = dynamic_cast<TFindDialogForm*>(Screen->ActiveForm());
      ASSERT_NE(box, nullptr);
      c.hide(*box);
      EXPECT_FALSE(box->Visible());
      EXPECT_EQ(GetActiveWindow(), form->Handle());
      EXPECT_EQ(Screen->ActiveForm(), form);
    }
    EXPECT_TRUE(dialog.Execute());
    app->ProcessMessages();
    auto* box = dynamic_cast<TFindDialogForm*>(Screen->ActiveForm());
    ASSERT_NE(box, nullptr);
    form->Hide();
    Keys({VK_ESCAPE});
    EXPECT_EQ(GetActiveWindow(), nullptr);
  }
  SetDialogService(previous);
}

} // namespace
} // namespace qv::testing
