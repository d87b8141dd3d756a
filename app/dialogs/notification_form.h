// TNotificationForm: the modal "Notification Options" dialog over the settings object's notification fields
// (sections POPUP, SOUND, CallHandling, CallAlert and SleepMode). Four pages: Popup Window, Sounds, Call Handling
// and Sleep, each with its help context while it is active. `Execute` is the only way in: it shows the dialog on the
// page asked for, and after OK stores the fields, writes the sections and then runs `OnNotificationOptionsChanged`;
// Cancel stores and writes nothing. A radio pair whose stored value is neither 0 nor 1 shows neither button and OK
// keeps the value.
//
// Enabling: the Popup Window page follows "&Enable popup window" (its close rule also "Automatically &close"), the
// Sounds groups "&Enable Sounds" (the volume label excepted), the Call Alert group its own box; the rule is applied
// when the dialog is filled and whenever one of those boxes is clicked. The hang-up boxes are disabled when the
// configured line cannot block calls. "&Configure/Play Sounds" opens the sound events (sound_events_form.h) modally
// over the dialog.
//
// Fonts: the samples show each font's face, style and colour at 8 points with its real size in the text; the real
// sizes are kept in the dialog until OK. The test popup is a `TPopupForm` shown with the page's unsaved placement
// and fonts; it clears the dialog's pointer when it closes. A test popup still alive (visible or not) is closed,
// after its way back to the dialog is cut, when the next one is asked for and when the dialog is destroyed.
// User-interface thread only.
#pragma once

#include <functional>

#include "app/dialogs/forms_c.h"
#include "app/dialogs/integer_edit.h"
#include "app/dialogs/popup_form.h"
#include "app/settings/settings.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TNotificationForm;

// What the dialog reaches outside itself, set by the program.
struct TNotificationServices {
  // The settings object the dialog edits and writes; AppSettings() when empty.
  std::function<TSettings&()> Settings;
  // The services of the test popup (its Play and Stop buttons).
  TPopupServices Popup;
};

class TNotificationForm : public TFormC {
public:
  static constexpr const char* kSampleName = "DOE JOHN";
  static constexpr const char* kSampleNumber = "2125550100";
  static constexpr int kMinFontSize = 8;
  static constexpr int kMaxFontSize = 24;

  // Pages: 0 or 1 Popup Window, 2 Sounds, 3 or 4 Call Handling, 5 Sleep; any other number the Popup Window page.
  static void Execute(HWND owner, int page);
  // Runs after an OK, once the settings are written; may be empty.
  static std::function<void(TNotificationForm&)> OnNotificationOptionsChanged;
  static TNotificationServices Services;

  TNotificationForm(TComponent* owner, int startPage);
  ~TNotificationForm() override;
  String ClassName() const override { return "TNotificationForm"; }

  void LoadFromSettings();
  void SaveToSettings();
  // The Popup Window page's values over `options` (a radio pair with neither button keeps its value).
  void GetPopupOptions(popupWindowStruct& options) const;
  TPopupForm* TestPopup() const { return testPopup_; }
  int StartPage() const { return startPage_; }

  TPageControl* PageControl;
  TTabSheet* PopupSheet;
  TTabSheet* SoundsSheet;
  TTabSheet* CallSheet;
  TTabSheet* SleepSheet;

  TCheckBox* PopupEnableCB;
  TButton* TestPopupBtn;
  TGroupBox* AppearanceGroup;
  TLabel* PositionLabel;
  TComboBox* PositionCombo;
  TLabel* MonitorLabel;
  TComboBox* MonitorCombo;
  TCheckBox* StartMinimizedCB;
  TCheckBox* OnTopCB;
  TCheckBox* AutoCloseCB;
  TRadioButton* CloseRingRB;
  TRadioButton* CloseAfterRB;
  TIntegerEdit* CloseSecondsEdit;
  TUpDown* CloseSecondsUpDown;
  TLabel* SecondsLabel;
  TCheckBox* EasyCloseCB;
  TGroupBox* FontsGroup;
  TButton* NameFontBtn;
  TEdit* NameFontEdit;
  TButton* NumberFontBtn;
  TEdit* NumberFontEdit;
  TButton* TimeFontBtn;
  TEdit* TimeFontEdit;

  TCheckBox* SoundEnableCB;
  TGroupBox* PlaybackGroup;
  TCheckBox* RingCB;
  TCheckBox* AnnounceNumberCB;
  TCheckBox* PhoneBookSoundsCB;
  TGroupBox* PropertiesGroup;
  TRadioButton* DefaultVolumeRB;
  TRadioButton* SpecificVolumeRB;
  TTrackBar* VolumeTrackBar;
  TLabel* VolumeLabel;
  TButton* ConfigureSoundsBtn;

  TGroupBox* PhoneBookGroup;
  TCheckBox* RunProgramCB;
  TCheckBox* BlockSelectedCB;
  TCheckBox* BlockPrivateCB;
  TLabel* VoiceLabel;
  TGroupBox* AlertGroup;
  TCheckBox* AlertCB;
  TRadioButton* AlertAllRB;
  TRadioButton* AlertMissedRB;
  TIntegerEdit* RingsEdit;
  TUpDown* RingsUpDown;
  TLabel* TimesLabel;
  TCheckBox* AutoCancelCB;

  TGroupBox* SleepGroup;
  TLabel* SleepLabel;
  TCheckBox* SleepPopupCB;
  TCheckBox* SleepSoundsCB;
  TCheckBox* SleepRunProgramCB;

  TButton* OKBtn;
  TButton* CancelBtn;
  TButton* HelpBtn;

private:
  void BuildControls();
  void BuildPopupPage();
  void BuildSoundsPage();
  void BuildCallPage();
  void BuildSleepPage();
  void FormShow();
  void UpdateEnabling();
  void PageChange();
  void ChooseFont(TEdit& edit, int& size);
  void VolumeChange();
  void TestPopupClick();
  void CloseTestPopup();
  static TSettings& Settings();

  int startPage_;
  int nameFontSize_ = 0;
  int numberFontSize_ = 0;
  int timeFontSize_ = 0;
  // The test popup shown last, while it is alive; cleared by the popup's close.
  TPopupForm* testPopup_ = nullptr;
};

} // namespace qv
