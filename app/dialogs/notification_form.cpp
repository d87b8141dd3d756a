/*
 * Runs a modal options dialog that copies the settings object's fields into controls when shown
 * and copies them back only after OK. In between, the controls and three remembered font sizes
 * hold the user's edits, which is why the test popup takes its options from them and not from the
 * settings. The controls must all be built before anything fills or reads them. One enabling pass,
 * run after filling and on clicks of the boxes that govern others, keeps dependent controls in
 * step. The test popup is a separate window tied to the dialog by a pointer and a callback, and
 * both have to be cut before the dialog goes.
 */
#include "app/dialogs/notification_form.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/dialogs/monitor_list.h"
#include "app/dialogs/sound_events_form.h"
#include "app/telephony/line_device.h"
#include "app/telephony/telephony.h"
#include "platform/canvas/text_engine.h"
#include "platform/forms/dialogs.h"
#include "platform/rtl/clock.h"

namespace qv {
namespace {

// Makes a control owned by the form `owner` but sitting in `parent`, so its bounds count from the
// parent's corner. Bounds are edges, not sizes: {8, 8, 392, 352} gives a control 384 wide and 344
// high.
template <typename T>
T* Place(TComponent& owner, TWinControl& parent, const String& name, TRect bounds, const String& caption = "") {
  T* control = new T(&owner);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(&parent);
  return control;
}

// Sets every control inside `parent`, at any depth, to `enabled`, except those in `keep`.
void EnableInside(TWinControl& parent, bool enabled, std::initializer_list<const TControl*> keep) {
  for (int i = 0; i < parent.ControlCount(); ++i) {
    TControl* control = parent.Controls(i);
    if (std::find(keep.begin(), keep.end(), control) == keep.end()) control->SetEnabled(enabled);
    // Recursion also goes into a control listed in `keep`: only that control itself is spared, not
    // what it contains. `parent` is never changed here, so a caller that wants the group itself
    // disabled sets that separately.
    if (auto* inner = dynamic_cast<TWinControl*>(control)) EnableInside(*inner, enabled, keep);
  }
}

// The sample text of a font edit: the face and the real size; the edit itself shows the font at 8 points.
void ShowFontSample(TEdit& edit, const TFont& font, int& size) {
  edit.Font().Assign(font);
  // The mapped family name stays in the edit's font, and `SampleFont` later copies it from there,
  // so it is also the name that OK stores.
  edit.Font().SetName(MappedFamily(font.Name()));
  // The edit is about to be forced to 8 points, so `size` becomes the one place where the real
  // size survives. A 14-point font leaves 14 in `size` and "(14 pts)" in the text, while the
  // edit's own font says 8.
  size = font.Size();
  edit.Font().SetSize(8);
  edit.SetText(edit.Font().Name() + " (" + std::to_string(size) + " pts)");
}

// The font of a sample edit at its real size.
TFont SampleFont(const TEdit& edit, int size) {
  TFont font;
  // The cast only gives access to `Font()`; the edit is read and not changed. Face, style and
  // colour come from the edit, the size from the caller.
  font.Assign(const_cast<TEdit&>(edit).Font());
  font.SetSize(size);
  return font;
}

// A radio pair: 0 selects the first, 1 the second, anything else neither.
void ShowPair(TRadioButton& first, TRadioButton& second, int value) {
  first.SetChecked(value == 0);
  second.SetChecked(value == 1);
}

// The reverse of `ShowPair`. With neither button checked `value` is left alone, so the result
// depends on what the caller passes in: `SaveToSettings` starts from the stored fields, the test
// popup from a fresh struct.
template <typename T>
void ReadPair(const TRadioButton& first, const TRadioButton& second, T& value) {
  if (first.Checked()) {
    value = 0;
  } else if (second.Checked()) {
    value = 1;
  }
}

// The form's help context until a page sets its own; it equals the first entry of `kPageHelp`,
// whose entries follow the order of the sheets, so Call Handling, the third sheet, has 503.
constexpr int kPopupHelp = 501;
constexpr int kPageHelp[] = {501, 502, 503, 504};

} // namespace

std::function<void(TNotificationForm&)> TNotificationForm::OnNotificationOptionsChanged;
TNotificationServices TNotificationForm::Services;

// The form is freed on every way out, and any result but mrOk leaves before the controls are
// copied back. The order after OK matters: fields first, then the file, then the callback, which
// can therefore read the new settings. The callback gets a form that is destroyed right after it
// returns, so it must not keep the reference.
void TNotificationForm::Execute(HWND owner, int page) {
  auto form = std::make_unique<TNotificationForm>(Application, page);
  if (form->ShowModalCentered(owner) != mrOk) return;
  form->SaveToSettings();
  Settings().SaveNotificationOptions();
  if (OnNotificationOptionsChanged) OnNotificationOptionsChanged(*form);
}

// Asked for again by each method that needs the settings, so the service has to answer the same
// object for as long as a dialog is open; otherwise values loaded from one object would be stored
// in another.
TSettings& TNotificationForm::Settings() { return Services.Settings ? Services.Settings() : AppSettings(); }

TNotificationForm::TNotificationForm(TComponent* owner, int startPage) : TFormC(owner), startPage_(startPage) {
  SetName("NotificationForm");
  SetCaption("Notification Options");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetClientSize(400, 399);
  BuildControls();
  // `BuildPopupPage` has already added "1", so counting starts at 2: three monitors give 1, 2 and
  // 3, and without a monitor list only 1 is offered. This has to be done before the dialog is
  // filled, because `LoadFromSettings` checks the stored monitor against the number of items.
  for (int monitor = 2; MonitorList && monitor <= MonitorList->GetCount(); ++monitor) {
    MonitorCombo->Items().Add(std::to_string(monitor));
  }
  SetHelpContext(kPopupHelp);
  // Filling waits until the form is shown. A form that was only constructed has controls without
  // the stored values, and saving from it would overwrite the settings with them.
  OnShow = [this](TComponent*) { FormShow(); };
}

// The popup is owned by the application and can outlive the dialog, while its close callback holds
// this form's pointer; closing it here keeps that callback from running on a destroyed form.
TNotificationForm::~TNotificationForm() { CloseTestPopup(); }

// ---- Layout

void TNotificationForm::BuildControls() {
  PageControl = Place<TPageControl>(*this, *this, "PageControl", {8, 8, 392, 352});
  PopupSheet = Place<TTabSheet>(*this, *PageControl, "PopupSheet", {0, 0, 376, 316}, "Popup Window");
  SoundsSheet = Place<TTabSheet>(*this, *PageControl, "SoundsSheet", {0, 0, 376, 316}, "Sounds");
  CallSheet = Place<TTabSheet>(*this, *PageControl, "CallSheet", {0, 0, 376, 316}, "Call Handling");
  SleepSheet = Place<TTabSheet>(*this, *PageControl, "SleepSheet", {0, 0, 376, 316}, "Sleep");
  // The order here must match both `kPageHelp` and the sheet indexes that `FormShow` selects.
  TTabSheet* sheets[] = {PopupSheet, SoundsSheet, CallSheet, SleepSheet};
  for (int i = 0; i < 4; ++i) {
    sheets[i]->SetPageControl(PageControl);
    sheets[i]->SetHelpContext(kPageHelp[i]);
  }
  BuildPopupPage();
  BuildSoundsPage();
  BuildCallPage();
  BuildSleepPage();
  OKBtn = Place<TButton>(*this, *this, "OKBtn", {155, 364, 230, 389}, "OK");
  OKBtn->SetDefault(true);
  // The buttons carry only a modal result and no click handler; the saving is done by `Execute`
  // when it sees mrOk.
  OKBtn->SetModalResult(mrOk);
  CancelBtn = Place<TButton>(*this, *this, "CancelBtn", {236, 364, 311, 389}, "Cancel");
  CancelBtn->SetCancel(true);
  CancelBtn->SetModalResult(mrCancel);
  HelpBtn = Place<TButton>(*this, *this, "HelpBtn", {317, 364, 392, 389}, "&Help");
  // Reads the form's help context at the moment of the click, which `PageChange` has set to that
  // of the active page.
  HelpBtn->OnClick = [this](TComponent*) { Application->HelpContext(HelpContext()); };
  PageControl->OnChange = [this](TComponent*) { PageChange(); };
}

void TNotificationForm::BuildPopupPage() {
  TTabSheet& page = *PopupSheet;
  PopupEnableCB = Place<TCheckBox>(*this, page, "PopupEnableCB", {10, 10, 200, 27}, "&Enable popup window");
  TestPopupBtn = Place<TButton>(*this, page, "TestPopupBtn", {216, 6, 366, 31}, "&Test Popup Window");
  AppearanceGroup = Place<TGroupBox>(*this, page, "AppearanceGroup", {10, 38, 366, 200}, " Appearance ");
  TGroupBox& look = *AppearanceGroup;
  PositionLabel = Place<TLabel>(*this, look, "PositionLabel", {10, 22, 60, 35}, "&Position");
  PositionCombo = Place<TComboBox>(*this, look, "PositionCombo", {64, 18, 184, 39});
  PositionCombo->SetStyle(TComboBoxStyle::csDropDownList);
  // The item index is the stored position, from 0 for Top Left to 5 for Full Screen. Reordering
  // the items would change the meaning of saved settings, and a new item also needs the range
  // check in `LoadFromSettings` widened.
  for (const char* item : {"Top Left", "Top Right", "Center", "Bottom Left", "Bottom Right", "Full Screen"}) {
    PositionCombo->Items().Add(item);
  }
  PositionLabel->SetFocusControl(PositionCombo);
  MonitorLabel = Place<TLabel>(*this, look, "MonitorLabel", {196, 22, 246, 35}, "&Monitor");
  MonitorCombo = Place<TComboBox>(*this, look, "MonitorCombo", {250, 18, 346, 39});
  MonitorCombo->SetStyle(TComboBoxStyle::csDropDownList);
  MonitorCombo->Items().Add("1");
  MonitorLabel->SetFocusControl(MonitorCombo);
  StartMinimizedCB = Place<TCheckBox>(*this, look, "StartMinimizedCB", {10, 48, 180, 65}, "Start minimi&zed");
  OnTopCB = Place<TCheckBox>(*this, look, "OnTopCB", {196, 48, 346, 65}, "&Always on top");
  AutoCloseCB = Place<TCheckBox>(*this, look, "AutoCloseCB", {10, 72, 180, 89}, "Automatically &close");
  CloseRingRB = Place<TRadioButton>(*this, look, "CloseRingRB", {28, 94, 250, 111}, "when phone stops &ringing");
  CloseAfterRB = Place<TRadioButton>(*this, look, "CloseAfterRB", {28, 118, 88, 135}, "A&fter");
  CloseSecondsEdit = Place<TIntegerEdit>(*this, look, "CloseSecondsEdit", {90, 116, 144, 137});
  CloseSecondsEdit->SetMaxLength(3);
  // Lies over the right 16 pixels of the edit (128 to 144) and limits the seconds to 3 through
  // 900, which fits the edit's three digits. Loading and saving go through the position of this
  // control, not through the edit's text.
  CloseSecondsUpDown = Place<TUpDown>(*this, look, "CloseSecondsUpDown", {128, 116, 144, 137});
  CloseSecondsUpDown->SetMin(3);
  CloseSecondsUpDown->SetMax(900);
  CloseSecondsUpDown->SetThousands(false);
  CloseSecondsUpDown->SetAssociate(CloseSecondsEdit);
  CloseSecondsEdit->SetSynchUpDown(CloseSecondsUpDown);
  CloseSecondsEdit->SetSynchRadioButton(CloseAfterRB);
  SecondsLabel = Place<TLabel>(*this, look, "SecondsLabel", {150, 120, 200, 133}, "seconds");
  EasyCloseCB = Place<TCheckBox>(*this, look, "EasyCloseCB", {10, 140, 180, 157}, "Ea&sy close");

  FontsGroup = Place<TGroupBox>(*this, page, "FontsGroup", {10, 206, 366, 306}, " Fonts ");
  TGroupBox& fonts = *FontsGroup;
  NameFontBtn = Place<TButton>(*this, fonts, "NameFontBtn", {10, 18, 100, 41}, "&Name ...");
  NameFontEdit = Place<TEdit>(*this, fonts, "NameFontEdit", {106, 19, 346, 40});
  NumberFontBtn = Place<TButton>(*this, fonts, "NumberFontBtn", {10, 44, 100, 67}, "Num&ber ...");
  NumberFontEdit = Place<TEdit>(*this, fonts, "NumberFontEdit", {106, 45, 346, 66});
  TimeFontBtn = Place<TButton>(*this, fonts, "TimeFontBtn", {10, 70, 100, 93}, "T&ime ...");
  TimeFontEdit = Place<TEdit>(*this, fonts, "TimeFontEdit", {106, 71, 346, 92});
  // The text is composed by `ShowFontSample` and never parsed back, so typing is blocked. The
  // parent's font is switched off because the edit's own font is the stored choice, not mere
  // decoration.
  for (TEdit* edit : {NameFontEdit, NumberFontEdit, TimeFontEdit}) {
    edit->SetReadOnly(true);
    edit->SetParentFont(false);
  }

  PopupEnableCB->OnClick = [this](TComponent*) { UpdateEnabling(); };
  AutoCloseCB->OnClick = [this](TComponent*) { UpdateEnabling(); };
  TestPopupBtn->OnClick = [this](TComponent*) { TestPopupClick(); };
  NameFontBtn->OnClick = [this](TComponent*) { ChooseFont(*NameFontEdit, nameFontSize_); };
  NumberFontBtn->OnClick = [this](TComponent*) { ChooseFont(*NumberFontEdit, numberFontSize_); };
  TimeFontBtn->OnClick = [this](TComponent*) { ChooseFont(*TimeFontEdit, timeFontSize_); };
}

void TNotificationForm::BuildSoundsPage() {
  TTabSheet& page = *SoundsSheet;
  SoundEnableCB = Place<TCheckBox>(*this, page, "SoundEnableCB", {10, 10, 200, 27}, "&Enable Sounds");
  PlaybackGroup = Place<TGroupBox>(*this, page, "PlaybackGroup", {10, 38, 366, 130}, " Playback ");
  RingCB = Place<TCheckBox>(*this, *PlaybackGroup, "RingCB", {10, 20, 340, 37}, "&Ring on incoming call");
  AnnounceNumberCB =
      Place<TCheckBox>(*this, *PlaybackGroup, "AnnounceNumberCB", {10, 42, 340, 59}, "Announce caller's &number");
  PhoneBookSoundsCB = Place<TCheckBox>(*this, *PlaybackGroup, "PhoneBookSoundsCB", {10, 64, 340, 81},
                                       "Use &Phone Book sounds when available");
  PropertiesGroup = Place<TGroupBox>(*this, page, "PropertiesGroup", {10, 138, 366, 306}, " Sound Properties ");
  TGroupBox& properties = *PropertiesGroup;
  DefaultVolumeRB =
      Place<TRadioButton>(*this, properties, "DefaultVolumeRB", {10, 20, 340, 37}, "Playback at &default volume");
  SpecificVolumeRB =
      Place<TRadioButton>(*this, properties, "SpecificVolumeRB", {10, 42, 340, 59}, "Playback at &specific volume");
  VolumeTrackBar = Place<TTrackBar>(*this, properties, "VolumeTrackBar", {24, 64, 290, 94});
  // With a range of 0 to 100 the position is the percentage itself, so the label and the stored
  // level need no conversion.
  VolumeTrackBar->SetMin(0);
  VolumeTrackBar->SetMax(100);
  VolumeTrackBar->SetPageSize(10);
  VolumeTrackBar->SetFrequency(10);
  VolumeLabel = Place<TLabel>(*this, properties, "VolumeLabel", {298, 72, 346, 85}, "0%");
  ConfigureSoundsBtn =
      Place<TButton>(*this, properties, "ConfigureSoundsBtn", {10, 118, 180, 143}, "&Configure/Play Sounds");

  SoundEnableCB->OnClick = [this](TComponent*) { UpdateEnabling(); };
  VolumeTrackBar->OnChange = [this](TComponent*) { VolumeChange(); };
  // The sound events dialog works on the settings object itself and does not see the unsaved
  // values of this page's controls.
  ConfigureSoundsBtn->OnClick = [this](TComponent*) { TSoundEventsForm::Execute(Handle(), Settings()); };
}

void TNotificationForm::BuildCallPage() {
  TTabSheet& page = *CallSheet;
  PhoneBookGroup = Place<TGroupBox>(*this, page, "PhoneBookGroup", {10, 10, 366, 126}, " Phone Book ");
  TGroupBox& book = *PhoneBookGroup;
  RunProgramCB = Place<TCheckBox>(*this, book, "RunProgramCB", {10, 20, 346, 37},
                                  "&Run specified program on incoming call");
  BlockSelectedCB = Place<TCheckBox>(*this, book, "BlockSelectedCB", {10, 42, 346, 59},
                                     "Hang up on calls with a '&Blocked' priority");
  BlockPrivateCB = Place<TCheckBox>(*this, book, "BlockPrivateCB", {10, 64, 346, 81},
                                    "Hang up on '&Private' (anonymous) calls");
  VoiceLabel = Place<TLabel>(*this, book, "VoiceLabel", {10, 90, 346, 103},
                             "These options require a modem that supports voice features");
  VoiceLabel->Font().SetColor(clRed);
  // Hidden until `LoadFromSettings` finds a configured line that cannot block calls.
  VoiceLabel->SetVisible(false);
  AlertGroup = Place<TGroupBox>(*this, page, "AlertGroup", {10, 134, 366, 270}, " Call Alert ");
  TGroupBox& alert = *AlertGroup;
  AlertCB = Place<TCheckBox>(*this, alert, "AlertCB", {10, 20, 346, 37},
                             "Indicate recent calls by &flashing tray icon");
  AlertAllRB = Place<TRadioButton>(*this, alert, "AlertAllRB", {28, 42, 346, 59}, "For &all calls");
  AlertMissedRB = Place<TRadioButton>(*this, alert, "AlertMissedRB", {28, 64, 266, 81},
                                      "For &missed calls - which ring at least");
  RingsEdit = Place<TIntegerEdit>(*this, alert, "RingsEdit", {268, 62, 312, 83});
  RingsEdit->SetMaxLength(2);
  // Built like the seconds field on the popup page: a range of 2 to 20 within two digits, with the
  // position as the value that is loaded and saved.
  RingsUpDown = Place<TUpDown>(*this, alert, "RingsUpDown", {296, 62, 312, 83});
  RingsUpDown->SetMin(2);
  RingsUpDown->SetMax(20);
  RingsUpDown->SetAssociate(RingsEdit);
  RingsEdit->SetSynchUpDown(RingsUpDown);
  RingsEdit->SetSynchRadioButton(AlertMissedRB);
  TimesLabel = Place<TLabel>(*this, alert, "TimesLabel", {316, 66, 346, 79}, "times");
  AutoCancelCB = Place<TCheckBox>(*this, alert, "AutoCancelCB", {10, 88, 346, 118},
                                  "Automatically &cancel call alert indicator by left-clicking tray icon");
  // The caption may wrap because this box is 30 pixels high, against 17 for the others on the
  // page.
  AutoCancelCB->SetWordWrap(true);

  AlertCB->OnClick = [this](TComponent*) { UpdateEnabling(); };
}

// No box on this page governs another control, so there are no click handlers here and
// `UpdateEnabling` leaves the page alone.
void TNotificationForm::BuildSleepPage() {
  SleepGroup = Place<TGroupBox>(*this, *SleepSheet, "SleepGroup", {10, 10, 366, 130}, " Sleep Mode ");
  TGroupBox& sleep = *SleepGroup;
  SleepLabel = Place<TLabel>(*this, sleep, "SleepLabel", {10, 20, 346, 33},
                             "Disable the following notification types in sleep mode:");
  SleepPopupCB = Place<TCheckBox>(*this, sleep, "SleepPopupCB", {10, 42, 346, 59}, "&Popup window");
  SleepSoundsCB = Place<TCheckBox>(*this, sleep, "SleepSoundsCB", {10, 64, 346, 81}, "&Sounds");
  SleepRunProgramCB =
      Place<TCheckBox>(*this, sleep, "SleepRunProgramCB", {10, 86, 346, 103}, "&Run program (specified in Phone Book)");
}

// ---- Showing

void TNotificationForm::FormShow() {
  // Activates each sheet in turn, which leaves the last one showing; the start page must therefore
  // be selected after this loop.
  for (int i = 0; i < PageControl->PageCount(); ++i) PageControl->SetActivePageIndex(i);
  // The requested page number is not the sheet index: 2 becomes 1, both 3 and 4 become 2, 5
  // becomes 3, and anything else stays 0.
  int page = 0;
  if (startPage_ == 2) page = 1;
  if (startPage_ == 3 || startPage_ == 4) page = 2;
  if (startPage_ == 5) page = 3;
  PageControl->SetActivePageIndex(page);
  LoadFromSettings();
  // Called directly so that the help context fits the start page without depending on a change
  // event from the page control.
  PageChange();
}

void TNotificationForm::PageChange() {
  // With no active page the previous help context stays.
  if (TTabSheet* page = PageControl->ActivePage()) SetHelpContext(page->HelpContext());
}

void TNotificationForm::LoadFromSettings() {
  const TSettings& settings = Settings();
  const popupWindowStruct& popup = settings.PopupOptions;
  PopupEnableCB->SetChecked(settings.PopupEnabled);
  PositionCombo->SetItemIndex(popup.Position >= 0 && popup.Position <= 5 ? popup.Position : 0);
  // Stored monitors count from 1 and items from 0, so 2 selects index 1. A number beyond the
  // present monitors falls back to the first: a stored 3 with two items selects index 0, and OK
  // then stores 1.
  MonitorCombo->SetItemIndex(popup.Monitor >= 1 && popup.Monitor <= MonitorCombo->Items().Count() ? popup.Monitor - 1
                                                                                                  : 0);
  StartMinimizedCB->SetChecked(popup.StartMinimized);
  OnTopCB->SetChecked(popup.OnTop);
  AutoCloseCB->SetChecked(popup.AutoClose);
  // The seconds go in before the radio pair because their edit is tied to `CloseAfterRB`; setting
  // the pair last lets the stored choice decide. The ring count and its pair below follow the same
  // order.
  CloseSecondsUpDown->SetPosition(popup.CloseSeconds);
  ShowPair(*CloseRingRB, *CloseAfterRB, popup.CloseOptions);
  EasyCloseCB->SetChecked(popup.EasyClose);
  ShowFontSample(*NameFontEdit, popup.NameFont, nameFontSize_);
  ShowFontSample(*NumberFontEdit, popup.NumberFont, numberFontSize_);
  ShowFontSample(*TimeFontEdit, popup.TimeFont, timeFontSize_);

  const sndOptionsStruct& sound = settings.SoundOptions;
  SoundEnableCB->SetChecked(settings.SoundEnabled);
  RingCB->SetChecked(sound.AnnounceRing);
  AnnounceNumberCB->SetChecked(sound.AnnounceNumber);
  PhoneBookSoundsCB->SetChecked(sound.PhoneBookSounds);
  // The track bar first: its change selects the specific volume, which the stored mode then overrides.
  VolumeTrackBar->SetPosition(sound.VolumeLevel);
  // Set here as well as in `VolumeChange`, so the caption is right even when the bar already stood
  // at the stored level and reports no change.
  VolumeLabel->SetCaption(std::to_string(VolumeTrackBar->Position()) + "%");
  ShowPair(*DefaultVolumeRB, *SpecificVolumeRB, sound.VolumeMode);

  RunProgramCB->SetChecked(settings.RunPrograms);
  BlockSelectedCB->SetChecked(settings.BlockSelectedCalls);
  BlockPrivateCB->SetChecked(settings.BlockPrivateCalls);
  const TLineDevInfo* line = GetLineDevInfo(AppTelephony(), settings);
  // Without a configured device nothing is known against blocking, so the boxes stay enabled and
  // the warning hidden. The answer also depends on the Passthrough setting. `UpdateEnabling` does
  // not touch these two boxes, so the state set here lasts until the dialog is filled again.
  const bool cannotBlock = line != nullptr && !line->CanBlockCalls(settings.Passthrough);
  BlockSelectedCB->SetEnabled(!cannotBlock);
  BlockPrivateCB->SetEnabled(!cannotBlock);
  VoiceLabel->SetVisible(cannotBlock);
  AlertCB->SetChecked(settings.CallAlertEnabled);
  RingsUpDown->SetPosition(settings.NumRings);
  ShowPair(*AlertAllRB, *AlertMissedRB, settings.AlertType);
  AutoCancelCB->SetChecked(settings.AutoCancel);

  SleepPopupCB->SetChecked(settings.SleepPopup);
  SleepSoundsCB->SetChecked(settings.SleepSounds);
  SleepRunProgramCB->SetChecked(settings.SleepRunProgram);
  // Comes last because it reads the boxes that were just filled.
  UpdateEnabling();
}

void TNotificationForm::UpdateEnabling() {
  const bool popup = PopupEnableCB->Checked();
  // Sets everything on the page, the close controls included, so the narrower close rule has to
  // follow. With the popup enabled and automatic closing off, `CloseRingRB` is enabled here and
  // disabled again by the loop below. `PopupEnableCB` is spared because it could otherwise not be
  // ticked again once cleared.
  EnableInside(*PopupSheet, popup, {PopupEnableCB});
  const bool close = popup && AutoCloseCB->Checked();
  for (TControl* control : std::initializer_list<TControl*>{CloseRingRB, CloseAfterRB, CloseSecondsEdit,
                                                             CloseSecondsUpDown, SecondsLabel}) {
    control->SetEnabled(close);
  }
  const bool sound = SoundEnableCB->Checked();
  for (TGroupBox* group : {PlaybackGroup, PropertiesGroup}) {
    // The group needs its own call, since `EnableInside` changes only what is inside it.
    group->SetEnabled(sound);
    EnableInside(*group, sound, {VolumeLabel});
  }
  const bool alert = AlertCB->Checked();
  // `AlertCB` sits inside the group it governs and must stay usable, or clearing it would lock the
  // whole group.
  EnableInside(*AlertGroup, alert, {AlertCB});
}

// ---- Reading back

void TNotificationForm::GetPopupOptions(popupWindowStruct& options) const {
  // Expects a filled dialog, where an item is selected in both lists. With no selection the index
  // is -1, which would give position -1 and monitor 0.
  options.Position = static_cast<std::int8_t>(PositionCombo->ItemIndex());
  options.Monitor = MonitorCombo->ItemIndex() + 1;
  options.StartMinimized = StartMinimizedCB->Checked();
  options.OnTop = OnTopCB->Checked();
  options.AutoClose = AutoCloseCB->Checked();
  options.EasyClose = EasyCloseCB->Checked();
  // Read from the up-down control, which holds the number, rather than parsed from the edit.
  options.CloseSeconds = CloseSecondsUpDown->Position();
  ReadPair(*CloseRingRB, *CloseAfterRB, options.CloseOptions);
  // Joins the 8-point sample with the remembered real size; copying the edit's font alone would
  // store every font at 8 points.
  options.NameFont.Assign(SampleFont(*NameFontEdit, nameFontSize_));
  options.NumberFont.Assign(SampleFont(*NumberFontEdit, numberFontSize_));
  options.TimeFont.Assign(SampleFont(*TimeFontEdit, timeFontSize_));
}

// Changes the settings object in memory only; `Execute` writes it out afterwards. Disabled
// controls are read like the others, so switching the popup or the sounds off does not lose the
// options beneath them.
void TNotificationForm::SaveToSettings() {
  TSettings& settings = Settings();
  settings.PopupEnabled = PopupEnableCB->Checked();
  GetPopupOptions(settings.PopupOptions);
  sndOptionsStruct& sound = settings.SoundOptions;
  settings.SoundEnabled = SoundEnableCB->Checked();
  sound.AnnounceRing = RingCB->Checked();
  sound.AnnounceNumber = AnnounceNumberCB->Checked();
  sound.PhoneBookSounds = PhoneBookSoundsCB->Checked();
  sound.VolumeLevel = VolumeTrackBar->Position();
  ReadPair(*DefaultVolumeRB, *SpecificVolumeRB, sound.VolumeMode);
  settings.RunPrograms = RunProgramCB->Checked();
  settings.BlockSelectedCalls = BlockSelectedCB->Checked();
  settings.BlockPrivateCalls = BlockPrivateCB->Checked();
  settings.CallAlertEnabled = AlertCB->Checked();
  settings.NumRings = RingsUpDown->Position();
  ReadPair(*AlertAllRB, *AlertMissedRB, settings.AlertType);
  settings.AutoCancel = AutoCancelCB->Checked();
  settings.SleepPopup = SleepPopupCB->Checked();
  settings.SleepSounds = SleepSoundsCB->Checked();
  settings.SleepRunProgram = SleepRunProgramCB->Checked();
}

// ---- Buttons

void TNotificationForm::ChooseFont(TEdit& edit, int& size) {
  TFontDialog dialog(this);
  // The dialog starts from the real size, not from the 8 points of the sample.
  dialog.Font().Assign(SampleFont(edit, size));
  dialog.MinFontSize = kMinFontSize;
  dialog.MaxFontSize = kMaxFontSize;
  // The size limits set above take effect only with fdLimitSize; fdEffects adds the colour and the
  // underline and strikeout choices.
  dialog.Options = TFontDialogOptions{TFontDialogOption::fdEffects, TFontDialogOption::fdLimitSize};
  // Cancelling leaves both the sample and the remembered size as they were.
  if (!dialog.Execute()) return;
  // The dialog answers colours as plain ones: a colour the user left as it was keeps its system name.
  TFont chosen;
  chosen.Assign(dialog.Font());
  const TColor before = edit.Font().Color();
  // Compares what the two colours look like: if clWindowText stands for black and the dialog
  // answers plain black, both reduce to the same RGB and the system name is put back. A colour
  // with another RGB is kept as chosen.
  if (chosen.Color() != before && ColorToRGB(chosen.Color()) == ColorToRGB(before)) chosen.SetColor(before);
  ShowFontSample(edit, chosen, size);
}

// Moving the bar implies that the user wants a specific volume, so that button is selected too.
// Setting the position in code can also lead here, which is why `LoadFromSettings` sets the radio
// pair only afterwards.
void TNotificationForm::VolumeChange() {
  SpecificVolumeRB->SetChecked(true);
  VolumeLabel->SetCaption(std::to_string(VolumeTrackBar->Position()) + "%");
}

void TNotificationForm::TestPopupClick() {
  // The previous test popup goes, also when it is not visible (minimised or hidden), so none is left behind.
  CloseTestPopup();
  const CTelephony& telephony = AppTelephony();
  TCallerIDInfo call;
  call.Name = kSampleName;
  call.Number = kSampleNumber;
  // The sample goes through the telephony object's own formatting, so the popup reflects its
  // current name and number rules instead of showing the raw constants.
  call.DisplayName = telephony.FormatCallerName(call.Name, call.Number, telephony.Formatting().PhoneBookNames);
  call.DisplayNumber = telephony.FormatCallerNumber(call.Number, false);
  call.DateTime = GetClock().Now();
  call.Rings = 1;
  call.Status = TCallerIDStatus::idsNameAndNumber;
  popupWindowStruct options;
  // Taken from the controls, so changes not yet confirmed with OK are already visible in the test,
  // and the settings stay untouched.
  GetPopupOptions(options);
  // Owned by the application; it clears the pointer when it closes.
  testPopup_ = new TPopupForm(Application, call, [this] { testPopup_ = nullptr; }, Services.Popup);
  testPopup_->ShowCallPopup(options);
}

void TNotificationForm::CloseTestPopup() {
  // The member is cleared first, because the callback that would otherwise clear it is removed
  // before the popup closes. With no popup alive the call does nothing, so the destructor can use
  // it unconditionally.
  TPopupForm* popup = std::exchange(testPopup_, nullptr);
  if (popup == nullptr) return;
  popup->SetClosed(nullptr);
  popup->Close();
}

} // namespace qv
