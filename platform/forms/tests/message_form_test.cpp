// The message box as a form: its text, icon, buttons, keys, placement and the service that shows it.
#include <gmock/gmock.h>

#include "controls_fixture.h"
#include "platform/forms/message_form.h"
#include "platform/winsys/paint.h"

namespace qv::testing {
namespace {

using ::testing::ElementsAreArray;

// Builds the boxes directly as forms, so that their controls can be looked at before and after
// they are shown. Only the last test goes through the message-box service.
class MessageForms : public ControlsTest {
public:
  std::unique_ptr<TMessageForm> Box(const String& text, UINT flags, HWND owner = nullptr) {
    return MakeForm<TMessageForm>(owner, text, "Quorvel", flags);
  }
  // The colour at the middle of the box's icon, as the screen shows it.
  TColor IconColour(TMessageForm& box) {
    // The box must be visible and fully painted, child controls included, before its pixels mean
    // anything. It is left visible, so a caller that wants to run it modally has to hide it first.
    box.Show();
    app->ProcessMessages();
    RedrawWindow(box.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    const std::shared_ptr<TSurface> shot = RenderWindow(box.Handle());
    TRect window;
    GetWindowRect(box.Handle(), window);
    // The picture is indexed from the window's corner, not the client area's. The point therefore
    // goes from client to screen coordinates, and then the window's position is taken off: screen
    // X 130 in a window at 100 reads column 30.
    const TPoint at = box.ClientToScreen({box.Icon()->Left() + 16, box.Icon()->Top() + 24});
    return PixelToColor(shot->Pixel(at.X - window.Left, at.Y - window.Top));
  }
};

TEST_F(MessageForms, TheFlagsChooseTheIconTheButtonsAndTheDefaultButtonAndEnterAndEscAnswer) {
  struct Case {
    UINT flags;
    std::vector<String> captions;
    TColor icon;  // clNone: no icon
    int enter, escape;
  };
  // MB_DEFBUTTON2 changes what Enter answers but not Esc, which keeps giving Cancel. A box with OK
  // alone answers IDOK to both keys.
  const std::vector<Case> cases = {
      {MB_OK, {"OK"}, clNone, IDOK, IDOK},
      {MB_OKCANCEL | MB_ICONSTOP, {"OK", "Cancel"}, clRed, IDOK, IDCANCEL},
      {MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2, {"OK", "Cancel"}, clYellow, IDCANCEL, IDCANCEL},
      {MB_OKCANCEL | MB_ICONQUESTION, {"OK", "Cancel"}, clBlue, IDOK, IDCANCEL},
      {MB_OK | MB_ICONINFORMATION, {"OK"}, clBlue, IDOK, IDOK},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, {"&Yes", "&No", "Cancel"}, clNone, IDNO, IDCANCEL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags));
    // Each key gets a fresh box, as one modal run ends with one answer.
    for (int key : {VK_RETURN, VK_ESCAPE}) {
      const std::unique_ptr<TMessageForm> box = Box("Delete the entry?", c.flags);
      std::vector<String> captions;
      for (TButton* button : box->Buttons()) captions.push_back(button->Caption());
      EXPECT_THAT(captions, ElementsAreArray(c.captions));
      if (c.icon == clNone) {
        EXPECT_EQ(box->Icon(), nullptr);
      } else {
        ASSERT_NE(box->Icon(), nullptr);
        EXPECT_EQ(IconColour(*box), ColorToRGB(c.icon));
        // IconColour left the box showing, and a visible form cannot be made modal.
        box->Hide();
      }
      // Queued before ShowModal, whose loop then picks it up; afterwards would be too late,
      // because the call waits for an answer.
      InputKey(key);
      EXPECT_EQ(box->Answer(box->ShowModal()), key == VK_RETURN ? c.enter : c.escape);
    }
  }
}

TEST_F(MessageForms, TheTextWrapsToTheWidthAndTheButtonsStayBelowIt) {
  const std::unique_ptr<TMessageForm> shortBox = Box("Saved.", MB_OK);
  const std::unique_ptr<TMessageForm> longBox =
      Box("The phone book could not be saved because the folder it lives in is full; free some room and try "
          "again, or choose another folder in the options.",
          MB_OKCANCEL | MB_ICONSTOP);
  TLabel* line = shortBox->Message();
  TLabel* wrapped = longBox->Message();
  EXPECT_LE(wrapped->Width(), kMessageWrapWidth);
  // The short box has one line of text, so its label's height serves as the line height here and
  // no font size has to be assumed.
  EXPECT_GE(wrapped->Height(), 3 * line->Height());
  EXPECT_GE(wrapped->Left(), longBox->Icon()->Left() + longBox->Icon()->Width());
  for (TButton* button : longBox->Buttons()) {
    EXPECT_GT(button->Top(), wrapped->Top() + wrapped->Height());
    EXPECT_LE(button->Left() + button->Width(), longBox->ClientWidth());
  }
  EXPECT_LT(shortBox->Width(), longBox->Width());
}

TEST_F(MessageForms, TheBoxIsCentredOnItsOwnerOrTheScreenAndTopmostOnlyWhenAsked) {
  // Puts the owner's centre at (340, 260), which is where the box has to be centred.
  form->SetBounds(40, 60, 600, 400);
  ShowForm();
  const auto centre = [](HWND window) {
    TRect r;
    GetWindowRect(window, r);
    return TPoint{r.Left + r.Width() / 2, r.Top + r.Height() / 2};
  };
  const std::unique_ptr<TMessageForm> owned = Box("Hello", MB_OK, form->Handle());
  // Creates the window without showing it, which is enough to read its place, owner and styles.
  owned->HandleNeeded();
  const TPoint a = centre(owned->Handle()), b = centre(form->Handle());
  // Halving odd sizes rounds down, so the two centres may differ by one pixel.
  EXPECT_LE(std::abs(a.X - b.X), 1);
  EXPECT_LE(std::abs(a.Y - b.Y), 1);
  // For a top-level window this entry holds its owner.
  EXPECT_EQ(GetWindowLongPtr(owned->Handle(), GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(form->Handle()));
  EXPECT_EQ(GetWindowLongPtr(owned->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

  const std::unique_ptr<TMessageForm> alone = Box("Hello", MB_OK | MB_TOPMOST);
  alone->HandleNeeded();
  const TPoint s = centre(alone->Handle());
  EXPECT_LE(std::abs(s.X - GetSystemMetrics(SM_CXSCREEN) / 2), 1);
  EXPECT_LE(std::abs(s.Y - GetSystemMetrics(SM_CYSCREEN) / 2), 1);
  EXPECT_NE(GetWindowLongPtr(alone->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

TEST_F(MessageForms, AsTheServiceTheBoxIsModalOverItsOwnerAndFreedAfterItsAnswer) {
  ShowForm();
  SetMessageBoxService(std::make_shared<TFormMessageBoxService>());
  bool ownerDisabled = false;
  int boxes = 0;
  // Tab moves from the default OK button to Cancel and Enter presses it. The answer IDCANCEL thus
  // proves that the box handled both keys, since Enter alone would have given IDOK.
  InputKey(VK_TAB);
  InputKey(VK_RETURN);
  app->OnMessage = [&](TMsg&, bool&) {
    // An active form other than the fixture's can only be the box. The counter goes up for each
    // message seen while it is active, so it shows that the box ran and not how many boxes there
    // were.
    if (Screen->ActiveForm() != nullptr && Screen->ActiveForm() != form) {
      ownerDisabled = !IsWindowEnabled(form->Handle());
      ++boxes;
    }
  };
  EXPECT_EQ(MessageBox(form->Handle(), "Delete?", "Quorvel", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
  // The handler refers to local variables of this test, and the application outlives them, so it
  // is taken off before they go.
  app->OnMessage = nullptr;
  EXPECT_GT(boxes, 0);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(form->Handle()));
  // Only the fixture's form is left, so the service has freed the box.
  EXPECT_EQ(Screen->FormCount(), 1);
}

} // namespace
} // namespace qv::testing
