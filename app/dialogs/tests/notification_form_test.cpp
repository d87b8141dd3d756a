// The notification options dialog over a settings object on a fresh folder, with the sleep-mode dialog and the
// sound events beside it: the settings-changed callback (after OK only, once the file is written), the font sample,
// the hang-up boxes by what the configured line can do, and the pictures of the four pages, the sound events and
// the sleep dialog drawn with the fixed text engine.
#include <gmock/gmock.h>

#include "app/dialogs/notification_form.h"
#include "app/dialogs/option_controls.h"
#include "app/dialogs/sleep_mode_form.h"
#include "app/dialogs/sound_events_form.h"
#include "app/dialogs/tests/dialog_golden.h"
#include "app/dialogs/tests/option_dialog_fixture.h"
#include "app/notify/notify.h"
#include "platform/canvas/text_engine.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/dates.h"

namespace qv::testing {
namespace {

class NotificationFormTest : public OptionDialogTest {
protected:
  void SetUp() override {
    OptionDialogTest::SetUp();
    TNotificationForm::Services.Settings = [this]() -> TSettings& { return *settings; };
  }
  void TearDown() override {
    TNotificationForm::OnNotificationOptionsChanged = nullptr;
    TNotificationForm::Services = {};
    OptionDialogTest::TearDown();
  }
  // Opens the dialog on `page`, runs `act` inside it, then closes it with `result`.
  void Run(int page, const std::function<void(TNotificationForm&)>& act, TModalResult result) {
    Steps({[&] {
      TNotificationForm& form = Top<TNotificationForm>();
      act(form);
      Close(form, result);
    }});
    TNotificationForm::Execute(owner->Handle(), page);
  }

  VirtualClock clock{EncodeDate(2003, 3, 10) + EncodeTime(14, 0, 0, 0)};
  ScopedClock scoped{clock};
};

// The callback runs after OK only, and finds the settings file already written; Cancel runs nothing and leaves the
// settings object's fields as they were.
TEST_F(NotificationFormTest, TheChangedCallbackRunsOnlyAfterOKOnceTheFileIsWritten) {
  for (const TModalResult result : {mrOk, mrCancel}) {
    SCOPED_TRACE(result == mrOk ? "OK" : "Cancel");
    StartSettings("[POPUP]\r\nEasyClose=0\r\n");
    std::vector<std::string> filesSeen;
    TNotificationForm::OnNotificationOptionsChanged = [&](TNotificationForm&) { filesSeen.push_back(Ini()); };
    Run(0, [](TNotificationForm& form) { form.EasyCloseCB->Click(); }, result);
    if (result == mrOk) {
      ASSERT_EQ(filesSeen.size(), 1u);
      EXPECT_THAT(filesSeen[0], ::testing::HasSubstr("EasyClose=1\r\n"));
      EXPECT_TRUE(settings->PopupOptions.EasyClose);
    } else {
      EXPECT_TRUE(filesSeen.empty());
      EXPECT_THAT(Ini(), ::testing::HasSubstr("EasyClose=0\r\n"));
      EXPECT_FALSE(settings->PopupOptions.EasyClose) << "Cancel leaves the fields as they were";
    }
  }
}

// 20 point bold Arial chosen for the name: the sample names the real size and shows the family that draws the face
// and the style at 8 points; the dialog was limited to 8 to 24 points; OK stores the family and the real size.
TEST_F(NotificationFormTest, TheNameFontSampleIsDrawnAtEightPointsWithTheChosenStyle) {
  StartSettings("[POPUP]\r\nNameFont=Times New Roman,12,0000,clWindowText\r\n");
  dialogs->chosenFont = std::make_unique<TFont>();
  dialogs->chosenFont->SetName("Arial");
  dialogs->chosenFont->SetSize(20);
  dialogs->chosenFont->SetStyle(static_cast<TFontStyles>(TFontStyle::fsBold));
  Run(0, [](TNotificationForm& form) {
    EXPECT_EQ(form.NameFontEdit->Text(), "DejaVu Serif (12 pts)") << "the family that draws the stored face";
    EXPECT_EQ(form.NameFontEdit->Font().Size(), 8);
    form.NameFontBtn->Click();
    TEdit& sample = *form.NameFontEdit;
    EXPECT_EQ(sample.Text(), "DejaVu Sans (20 pts)");
    EXPECT_EQ(sample.Font().Name(), "DejaVu Sans");
    EXPECT_EQ(sample.Font().Size(), 8);
    EXPECT_TRUE(HasStyle(sample.Font().Style(), TFontStyle::fsBold));
    EXPECT_FALSE(HasStyle(sample.Font().Style(), TFontStyle::fsItalic));
  }, mrOk);
  EXPECT_THAT(dialogs->fontsOffered, ::testing::ElementsAre("DejaVu Serif,12,8-24"));
  EXPECT_THAT(Ini(), ::testing::HasSubstr("NameFont=DejaVu Sans,20,1000,clWindowText\r\n"));
}

// A modem that cannot open for automated voice cannot hang up on a call: the two hang-up boxes keep their stored
// values but are disabled, and the red label says why. A configured line that is not installed leaves them enabled.
TEST_F(NotificationFormTest, TheHangUpBoxesFollowWhatTheConfiguredLineCanDo) {
  SimulatedDevice dataOnly = DefaultSimulatedDevice();
  dataOnly.PermanentLineID = 1002;
  dataOnly.LineName = "Data Modem";
  dataOnly.DriverKey += "2";
  dataOnly.VoiceOpen = false;
  provider->SetDevices({DefaultSimulatedDevice(), dataOnly});
  AppTelephony().InitializeTapi(owner->Handle(), "Quorvel");
  struct Case {
    const char* line;
    bool enabled;
  } cases[] = {{"1001", true}, {"1002", false}, {"4711", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    StartSettings(std::string("[MODEM]\r\nLineID=") + c.line +
                  "\r\n[CallHandling]\r\nBlockSelectedCalls=0\r\nBlockPrivateCalls=1\r\n");
    const std::string before = Ini();
    Run(3, [&](TNotificationForm& form) {
      EXPECT_EQ(form.BlockSelectedCB->Enabled(), c.enabled);
      EXPECT_EQ(form.BlockPrivateCB->Enabled(), c.enabled);
      EXPECT_FALSE(form.BlockSelectedCB->Checked());
      EXPECT_TRUE(form.BlockPrivateCB->Checked());
      EXPECT_EQ(form.VoiceLabel->Visible(), !c.enabled);
      EXPECT_TRUE(form.RunProgramCB->Enabled());
    }, mrOk);
    EXPECT_EQ(Ini(), before);
  }
}

class NotificationPicturesTest : public NotificationFormTest {
protected:
  // Shows the form and compares it with its golden; every control lies within the client area, where its text
  // cannot be cut off by the form's edge or hidden under another control.
  template <typename T>
  void Expect(std::unique_ptr<T> form, const std::string& name) {
    form->ShowCentered(owner->Handle());
    app->ProcessMessages();
    EXPECT_TRUE(MatchesDialogGolden(form->Handle(), name));
    for (int i = 0; i < form->ControlCount(); ++i) {
      const TControl& control = *form->Controls(i);
      EXPECT_LE(control.Left() + control.Width(), form->ClientWidth()) << name << " " << control.Name();
      EXPECT_LE(control.Top() + control.Height(), form->ClientHeight()) << name << " " << control.Name();
    }
  }

  TFixedTextEngine fixed;
  ScopedTextEngine useFixed{fixed};
};

TEST_F(NotificationPicturesTest, TheDialogsLookAsTheirGoldenPictures) {
  StartSettings();
  for (const auto& [page, name] : {std::pair{0, "notification_popup"}, {2, "notification_sounds"},
                                   {3, "notification_call_handling"}, {5, "notification_sleep"}}) {
    Expect(MakeOwnedDialog<TNotificationForm>(page), name);
  }
  // The first event, shown selected, with a file whose name is the same on every machine.
  settings->SaveSoundEvent("QV-0", "/usr/share/quorvel/sounds/zero.wav");
  Expect(MakeOwnedDialog<TSoundEventsForm>(*settings), "sound_events");
  TCIDNotify notify(TNotifyServices{[this]() -> TSettings& { return *settings; }, nullptr, {}});
  Expect(MakeOwnedDialog<TSleepModeForm>(notify, [](HWND) {}), "sleep_mode");
}

} // namespace
} // namespace qv::testing
