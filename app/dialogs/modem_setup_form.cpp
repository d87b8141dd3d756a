/*
 * Shows the modem setup dialog and, once it is accepted, saves the choices and reopens the
 * telephone line with them. FormShow fills the modem list, loads the settings and marks problems
 * in red; the selected entry leads through its permanent line ID to a telephony device, whose
 * details ShowDeviceInfo displays. OKBtnClick asks about missing modems and detected problems
 * before SaveSettings writes to the settings object, which ShowModemSetup then stores. openForm
 * and filling_ together tell a user's click from a box set by the program.
 */
#include "app/dialogs/modem_setup_form.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "app/settings/settings.h"
#include "app/telephony/telephony.h"
#include "app/telephony/telephony_messages.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/exceptions.h"
#include "platform/telephony/line_provider.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

// The line provider as the user knows it: the program's own by what they are, another by the name it gives.
String ProviderText(const String& name) {
  if (name == kSimulatedProviderFile) return "Simulated line";
  if (name == kModemProviderFile) return "Serial modem";
  return name;
}

// The dialog that is open now (shown, not yet closed).
TModemSetupForm* openForm = nullptr;

// The form becomes the control's owner and frees it; `parent` is the window it is shown in, and
// the bounds are relative to that.
template <typename T>
T* Place(TModemSetupForm& form, TWinControl& parent, const String& name, TRect bounds, const String& caption = "") {
  T* control = new T(&form);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(&parent);
  return control;
}

// A label with its read-only edit beside it, in one row of a group box.
TEdit* Field(TModemSetupForm& form, TGroupBox& group, TLabel*& label, const String& labelName, const String& caption,
             const String& editName, int top, int labelWidth, int editWidth) {
  // The label is 13 high beside an edit of 21, so 4 down centres it: (21 - 13) / 2.
  label = Place<TLabel>(form, group, labelName, Bounds(12, top + 4, labelWidth, 13), caption);
  // With a label column of 156 the edit starts at 174: a width of 121 ends it at 295, short of the
  // buttons at 301, and one of 207 ends it at 381, level with their right edge.
  TEdit* edit = Place<TEdit>(form, group, editName, Bounds(12 + labelWidth + 6, top, editWidth, 21));
  edit->SetReadOnly(true);
  edit->SetTabStop(false);
  return edit;
}

// Each DWORD packs two 16-bit parts, the higher one first: 0x00050001 and 0x0A280000 give
// "5.1.2600.0". Four parts of at most five digits with three dots need 23 characters, well within
// the buffer.
String VersionText(const VS_FIXEDFILEINFO& version) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{version.dwFileVersionMS >> 16},
                unsigned{version.dwFileVersionMS & 0xFFFF}, unsigned{version.dwFileVersionLS >> 16},
                unsigned{version.dwFileVersionLS & 0xFFFF});
  return text;
}

// The shown device's voice features: "Answer Call" when it can answer a call to block it (in passthrough mode only
// with voice-answer commands), "Playback", "Record", or "None".
String VoiceFeatures(const TLineDevInfo& device, bool passthrough) {
  String text;
  const auto add = [&text](const char* feature) { text += (text.empty() ? "" : ", ") + String(feature); };
  if (device.CanBlockCalls(passthrough)) add("Answer Call");
  if (device.CanPlay) add("Playback");
  if (device.CanRecord) add("Record");
  return text.empty() ? String("None") : text;
}

} // namespace

TModemSetupForm::TModemSetupForm(TComponent* owner, TSettings& settings, HWND programWindow)
    : TFormC(owner), settings_(settings), programWindow_(programWindow) {
  SetName("ModemSetupForm");
  SetCaption("Modem Setup");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  SetClientSize(kClientWidth, kClientHeight);
  BuildControls();
  SetActiveControl(ModemListCB);
  OnShow = [this](TComponent*) { FormShow(); };
  OnClose = [this](TComponent*, TCloseAction&) { FormClose(); };
}

// Covers a form destroyed without having been closed, so that IsModemSetupOpen and
// ModemSetupWindow do not work with a dead form.
TModemSetupForm::~TModemSetupForm() {
  if (openForm == this) openForm = nullptr;
}

void TModemSetupForm::BuildControls() {
  GroupBox1 = Place<TGroupBox>(*this, *this, "GroupBox1", Bounds(8, 6, 393, 214), " Modem ");
  ModemListCB = Place<TComboBox>(*this, *GroupBox1, "ModemListCB", Bounds(12, 20, 281, 21));
  ModemListCB->SetStyle(TComboBoxStyle::csDropDownList);
  ModemListCB->OnChange = [this](TComponent*) { ModemListCBChange(); };
  AddBtn = Place<TButton>(*this, *GroupBox1, "AddBtn", Bounds(301, 18, 80, 25), "&Add");
  AddBtn->OnClick = [this](TComponent*) { AddBtnClick(); };
  ModemPropertiesBtn = Place<TButton>(*this, *GroupBox1, "ModemPropertiesBtn", Bounds(301, 48, 80, 25),
                                      "&Properties");
  ModemPropertiesBtn->OnClick = [this](TComponent*) { ModemPropertiesBtnClick(); };
  // The labels' column is as wide as its longest caption; the provider's edit ends before the buttons beside it,
  // the two below them reach the group's right margin.
  ProviderEdit = Field(*this, *GroupBox1, Label1, "Label1", "Line Provider", "ProviderEdit", 52, 156, 121);
  ProviderEdit->SetShowHint(true);
  VoiceSupportEdit = Field(*this, *GroupBox1, Label4, "Label4", "Voice Features", "VoiceSupportEdit", 79, 156, 207);
  CIDSupportEdit =
      Field(*this, *GroupBox1, Label3, "Label3", "Caller ID support (by driver)", "CIDSupportEdit", 106, 156, 207);
  WarnErrorCB = Place<TCheckBox>(*this, *GroupBox1, "WarnErrorCB", Bounds(12, 138, 369, 17),
                                 "&Warn on startup if any problems are detected");
  WarnErrorCB->OnClick = [this](TComponent*) { WarnErrorCBClick(); };
  PassthroughCB =
      Place<TCheckBox>(*this, *GroupBox1, "PassthroughCB", Bounds(12, 160, 369, 17), "Manually &decode caller ID data");
  PassthroughCB->OnClick = [this](TComponent*) { PassthroughCBClick(); };
  ReinitCB = Place<TCheckBox>(*this, *GroupBox1, "ReinitCB", Bounds(12, 182, 369, 17),
                              "&Reinitialize line after every call");
  ReinitCB->OnClick = [this](TComponent*) { ReinitCBClick(); };

  GroupBox2 = Place<TGroupBox>(*this, *this, "GroupBox2", Bounds(8, 226, 393, 78), " O/S ");
  OSEdit = Field(*this, *GroupBox2, Label5, "Label5", "Operating System", "OSEdit", 18, 110, 253);
  UnimodemEdit = Field(*this, *GroupBox2, Label6, "Label6", "Provider Version", "UnimodemEdit", 45, 110, 253);

  OKBtn = Place<TButton>(*this, *this, "OKBtn", Bounds(158, 312, 75, 25), "OK");
  OKBtn->SetDefault(true);
  OKBtn->OnClick = [this](TComponent*) { OKBtnClick(); };
  CancelBtn = Place<TButton>(*this, *this, "CancelBtn", Bounds(242, 312, 75, 25), "Cancel");
  CancelBtn->SetCancel(true);
  // The modal result alone ends the dialog, so Cancel needs no handler. OK has none preset,
  // because OKBtnClick may decide to keep the dialog open.
  CancelBtn->SetModalResult(mrCancel);
  HelpBtn = Place<TButton>(*this, *this, "HelpBtn", Bounds(326, 312, 75, 25), "&Help");
  HelpBtn->OnClick = [this](TComponent*) { HelpBtnClick(); };
}

void TModemSetupForm::Dispatch(TMessage& message) {
  if (message.Msg == UM_REINITIALIZED) {
    UMReinitialized();
    message.Result = 0;
    return;
  }
  TFormC::Dispatch(message);
}

void TModemSetupForm::FormShow() {
  CTelephony& telephony = AppTelephony();
  // The device list is current only while a line is open.
  if (!telephony.IsLineOpen()) telephony.Reinitialize();
  // The list must be filled before LoadSettings, which selects an entry in it, and the selection
  // must stand before ChosenDevice is asked below.
  FillModemList();
  LoadSettings();
  OSEdit->SetText(settings_.GetWindowsVersionName());
  // The version of the service provider the configured line uses; "UNKNOWN" when there is none or it cannot be read.
  String providerVersion = "UNKNOWN";
  // This is the list's selection after LoadSettings, so it is the first device when the configured
  // one is not installed.
  if (const TLineDevInfo* device = ChosenDevice()) {
    try {
      providerVersion = VersionText(settings_.GetFileVersion(device->ProviderName));
    } catch (const Exception&) {
      // No version information: the word stays.
    }
  }
  UnimodemEdit->SetText(providerVersion);
  // Any bit counts as a problem that OK asks about, but only the version and provider bits colour
  // a field here.
  const int bits = telephony.CheckSystemSupport(settings_);
  SystemProblem = bits != 0;
  OSEdit->Font().SetColor((bits & kProblemVersion) != 0 ? clRed : clWindowText);
  UnimodemEdit->Font().SetColor((bits & kProblemUnimodem) != 0 ? clRed : clWindowText);
  // Set last, so that UserClick is false while the dialog fills and no box asks for confirmation.
  openForm = this;
}

void TModemSetupForm::FormClose() {
  if (openForm == this) openForm = nullptr;
}

// Keeps lineIDs_ parallel to the list: entry i of both belongs to the same device. Anything that
// sorts or adds to one must do the same to the other, or ChosenLineID gives the wrong modem.
void TModemSetupForm::FillModemList() {
  const CTelephony& telephony = AppTelephony();
  TStringList& items = ModemListCB->Items();
  items.Clear();
  lineIDs_.clear();
  for (int i = 0; i < telephony.GetDeviceCount(); ++i) {
    items.Add(telephony.GetDevice(i).Name);
    lineIDs_.push_back(telephony.GetDevice(i).PermanentLineID);
  }
  ModemListCB->SetItemIndex(-1);
}

void TModemSetupForm::LoadSettings() {
  const CTelephony& telephony = AppTelephony();
  filling_ = true;
  try {
    try {
      // The device's index serves as the list's index only because FillModemList adds the devices
      // in telephony order.
      ModemListCB->SetItemIndex(telephony.IndexOfLineID(static_cast<DWORD>(settings_.LineID)));
    } catch (const Exception&) {
      // The configured device is not installed.
      if (ModemListCB->ItemIndex() < 0 && ModemListCB->Items().Count() > 0) ModemListCB->SetItemIndex(0);
    }
    // Called directly, so that the details are shown without relying on the selection made above
    // to raise OnChange.
    ModemListCBChange();
    WarnErrorCB->SetChecked(settings_.WarnError);
    // If this changes the box, its click handler shows the voice features again for the loaded
    // mode; `filling_` keeps it from asking the user.
    PassthroughCB->SetChecked(settings_.Passthrough);
    ReinitCB->SetChecked(settings_.ReinitAfterCall);
  } catch (...) {
    // Left true, `filling_` would silence the boxes' later confirmations.
    filling_ = false;
    throw;
  }
  filling_ = false;
}

void TModemSetupForm::SaveSettings() {
  // Without a selection the stored line stays as it was. The ID is kept as an int and cast back to
  // DWORD where it is used, so an ID above the int range still makes the round trip.
  if (const std::optional<DWORD> lineID = ChosenLineID()) settings_.LineID = static_cast<int>(*lineID);
  settings_.WarnError = WarnErrorCB->Checked();
  settings_.Passthrough = PassthroughCB->Checked();
  settings_.ReinitAfterCall = ReinitCB->Checked();
}

std::optional<DWORD> TModemSetupForm::ChosenLineID() const {
  const int index = ModemListCB->ItemIndex();
  if (index < 0 || static_cast<std::size_t>(index) >= lineIDs_.size()) return std::nullopt;
  return lineIDs_[static_cast<std::size_t>(index)];
}

// Looks the device up by its permanent ID instead of its list position, so a device list that has
// changed since the filling cannot give another modem; a device that is gone gives null. The
// pointer leads into telephony's own list, so do not keep it across a Reinitialize.
const TLineDevInfo* TModemSetupForm::ChosenDevice() const {
  const std::optional<DWORD> lineID = ChosenLineID();
  const CTelephony& telephony = AppTelephony();
  for (int i = 0; lineID && i < telephony.GetDeviceCount(); ++i) {
    if (telephony.GetDevice(i).PermanentLineID == *lineID) return &telephony.GetDevice(i);
  }
  return nullptr;
}

void TModemSetupForm::ModemListCBChange() {
  const TLineDevInfo* device = ChosenDevice();
  if (device == nullptr) {
    ProviderEdit->SetText("");
    ProviderEdit->SetHint("");
    VoiceSupportEdit->SetText("");
    CIDSupportEdit->SetText("");
    CIDSupportEdit->Font().SetColor(clWindowText);
    // No device means no device problem; OKBtnClick asks about an empty device list separately.
    DeviceProblem = false;
    return;
  }
  ShowDeviceInfo(device->DeviceID);
}

void TModemSetupForm::ShowDeviceInfo(DWORD deviceID) {
  const CTelephony& telephony = AppTelephony();
  const int bits = telephony.CheckDeviceSupport(deviceID);
  // OKBtnClick reads this flag, so it must follow the selection. It covers every bit, while only
  // the caller ID bit turns a field red below.
  DeviceProblem = bits != 0;
  const TLineDevInfo& device = telephony.GetDevice(telephony.IndexOfDeviceID(deviceID));
  // Only the shown text is translated; FormShow passes the raw provider name to GetFileVersion.
  ProviderEdit->SetText(ProviderText(device.ProviderName));
  ProviderEdit->SetHint(device.ProviderInfo);
  // Uses the box as it stands now, not the saved setting, so the user sees what the mode would
  // change before pressing OK.
  VoiceSupportEdit->SetText(VoiceFeatures(device, PassthroughCB->Checked()));
  CIDSupportEdit->SetText(TSettings::BoolToYesNo(device.CallerIDEnabled));
  CIDSupportEdit->Font().SetColor((bits & kProblemCallerID) != 0 ? clRed : clWindowText);
}

void TModemSetupForm::ModemPropertiesBtnClick() {
  const TLineDevInfo* device = ChosenDevice();
  // What the provider answers is not looked at: one without a configuration dialog opens nothing.
  if (device != nullptr) AppTelephony().ShowConfigDialog(device->DeviceID, Handle());
}

// Only asks for the search: the message is posted to the program's window, and the dialog goes on
// without waiting for the result.
void TModemSetupForm::AddBtnClick() {
  MessageBox(Handle(),
             "Quorvel finds voice modems on the serial and USB ports (ttyACM, ttyUSB, ttyS) that you may open "
             "(as a member of the dialout group).  It will look for modems again now.",
             "Quorvel", MB_OK | MB_ICONINFORMATION);
  // A modem found then comes back to the open dialog as UM_REINITIALIZED.
  if (programWindow_ != nullptr && IsWindow(programWindow_)) PostMessage(programWindow_, UM_REINITIALIZE);
}

// The first test is false until FormShow ends; `filling_` covers a reload while the dialog is
// already open.
bool TModemSetupForm::UserClick() const { return openForm == this && !filling_; }

bool TModemSetupForm::Confirm(const String& text) {
  return MessageBox(Handle(), text, "Quorvel", MB_OKCANCEL | MB_ICONEXCLAMATION) == IDOK;
}

void TModemSetupForm::WarnErrorCBClick() {
  // Here clearing the box is the risky choice, so a checked box asks nothing. The click caused by
  // checking it again below also ends at this test.
  if (!UserClick() || WarnErrorCB->Checked()) return;
  if (!Confirm("You should only disable the warning feature if your modem setup is being incorrectly diagnosed.  "
               "Do you wish to continue?")) {
    WarnErrorCB->SetChecked(true);
  }
}

void TModemSetupForm::PassthroughCBClick() {
  if (UserClick() && PassthroughCB->Checked() &&
      !Confirm("You should only enable this feature if Quorvel is currently not displaying caller ID. Do you wish "
               "to continue?")) {
    // Clearing the box clicks again, which shows the voice features once more.
    PassthroughCB->SetChecked(false);
  }
  // Runs whatever the answer was, and for a box set by the program too, because the "Answer Call"
  // feature depends on the mode.
  ModemListCBChange();
}

void TModemSetupForm::ReinitCBClick() {
  if (!UserClick() || !ReinitCB->Checked()) return;
  if (!Confirm("You should only enable this feature if caller ID is only being displayed for your first incoming "
               "call. Do you wish to continue?")) {
    // The click this causes finds the box clear and returns at the top without asking again.
    ReinitCB->SetChecked(false);
  }
}

void TModemSetupForm::OKBtnClick() {
  CTelephony& telephony = AppTelephony();
  // As in FormShow, the devices are looked up afresh when no line is open, so the count tested
  // next is current.
  if (!telephony.IsLineOpen()) telephony.Reinitialize();
  if (telephony.GetDeviceCount() == 0 &&
      !Confirm("There are no modems installed on your system.  Do you wish to continue?\n\n(You can install a "
               "modem using the 'Add' button)")) {
    return;
  }
  // These flags come from FormShow and from the last selected device. Declining opens the help and
  // leaves the dialog open with nothing saved.
  if ((SystemProblem || DeviceProblem) &&
      !Confirm("Problems have been detected with your current setup (highlighted in red).  Do you wish to "
               "continue?\n\n(Click 'CANCEL' to diagnose and troubleshoot your configuration)")) {
    if (Application != nullptr) Application->HelpContext(kHelpContext);
    return;
  }
  // Must come before the modal result: ShowModemSetup destroys the form and from then on reads
  // only the settings object.
  SaveSettings();
  SetModalResult(mrOk);
}

void TModemSetupForm::HelpBtnClick() {
  if (Application != nullptr) Application->HelpContext(kHelpContext);
}

// The same order as in FormShow: the selection is made by position, so the new list must be there
// first. The boxes return to the values in the settings.
void TModemSetupForm::UMReinitialized() {
  FillModemList();
  LoadSettings();
}

bool IsModemSetupOpen() { return openForm != nullptr; }

HWND ModemSetupWindow() { return openForm != nullptr ? openForm->Handle() : nullptr; }

// Returns true once the user has accepted the dialog, even if applying the settings then failed;
// false when it was cancelled, is already open or there is no Application. `over` is both the
// window to centre on and the one that gets the Add button's search request.
bool ShowModemSetup(HWND over, TSettings& settings) {
  if (IsModemSetupOpen() || Application == nullptr) return false;
  bool ok = false;
  {
    // The inner scope destroys the form before the line is closed and set up again.
    const std::unique_ptr<TModemSetupForm> form(CreateNewForm<TModemSetupForm>(*Application, settings, over));
    ok = form->ShowModalCentered(over) == mrOk;
  }
  if (!ok) return false;
  try {
    // Saving comes first, so a failure there leaves the line untouched. The line is closed before
    // the new settings are applied and opened again only when there is a device to open.
    settings.SaveModemOptions();
    CTelephony& telephony = AppTelephony();
    telephony.CloseLine();
    telephony.ApplySettings(settings);
    if (telephony.GetDeviceCount() > 0) telephony.OpenLine(telephony.FindDevice(static_cast<DWORD>(settings.LineID)));
  } catch (const Exception& error) {
    // The error is shown to the user here and does not reach the caller.
    Application->HandleException(error);
  }
  return true;
}

} // namespace qv
