// The modem setup dialog: the user picks the modem line from the telephony object's devices, sees what the
// system, the provider and the modem driver can do for caller ID and voice (problems in red), and sets the MODEM
// options WarnError, Passthrough and ReinitAfterCall. The dialog reads and writes only the fields of the settings
// object it is given; writing the file, closing and reopening the line is `ShowModemSetup`'s part.
//
// At most one dialog is open at a time: `IsModemSetupOpen` is true from the end of its show to its close, and
// `ModemSetupWindow` is then its window, to which the program's window posts UM_REINITIALIZED; the dialog then
// fills itself again. The check boxes' confirmations answer the user's clicks only: while the dialog fills itself
// (its first fill before the open flag is set, and every refill) setting a box in code asks nothing.
//
// Ownership: the dialog is a form with an owner like every form; `ShowModemSetup` makes it for one showing and
// frees it afterwards. The telephony object (AppTelephony) and the settings object outlive it. User-interface
// thread only.
#pragma once

#include <optional>
#include <vector>

#include "app/dialogs/forms_c.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TLineDevInfo;
class TSettings;

class TModemSetupForm : public TFormC {
public:
  static constexpr int kHelpContext = 301;
  static constexpr int kClientWidth = 409;
  static constexpr int kClientHeight = 345;

  // `programWindow` receives UM_REINITIALIZE when the user asks for the modems to be looked for again (Add); it may
  // be null.
  TModemSetupForm(TComponent* owner, TSettings& settings, HWND programWindow);
  ~TModemSetupForm() override;
  String ClassName() const override { return "TModemSetupForm"; }

  TGroupBox* GroupBox1;
  TComboBox* ModemListCB;
  TButton* AddBtn;
  TButton* ModemPropertiesBtn;
  TLabel* Label1;
  TEdit* ProviderEdit;
  TLabel* Label4;
  TEdit* VoiceSupportEdit;
  TLabel* Label3;
  TEdit* CIDSupportEdit;
  TCheckBox* WarnErrorCB;
  TCheckBox* PassthroughCB;
  TCheckBox* ReinitCB;
  TGroupBox* GroupBox2;
  TLabel* Label5;
  TEdit* OSEdit;
  TLabel* Label6;
  TEdit* UnimodemEdit;
  TButton* OKBtn;
  TButton* CancelBtn;
  TButton* HelpBtn;

  // The system check found a problem; the check of the shown device found one.
  bool SystemProblem = false;
  bool DeviceProblem = false;

  void FillModemList();
  // Selects the configured line (the first modem when it is not installed), shows it and sets the three boxes.
  void LoadSettings();
  // The chosen line's permanent ID and the three boxes into the settings object; nothing is written to the file.
  void SaveSettings();
  void ShowDeviceInfo(DWORD deviceID);

  void ModemListCBChange();
  void ModemPropertiesBtnClick();
  void AddBtnClick();
  void WarnErrorCBClick();
  void PassthroughCBClick();
  void ReinitCBClick();
  void OKBtnClick();
  void HelpBtnClick();
  // UM_REINITIALIZED, whatever its wParam: the list and the settings again.
  void UMReinitialized();

protected:
  void Dispatch(TMessage& message) override;

private:
  void BuildControls();
  void FormShow();
  void FormClose();
  // A confirmation box of the dialog (OK and Cancel, exclamation icon); answers whether the user chose OK.
  bool Confirm(const String& text);
  // Whether a check box's click is the user's: the dialog is open and not filling itself.
  bool UserClick() const;
  // The permanent line ID of the chosen entry, as the list was filled; the device that has it now, or null.
  std::optional<DWORD> ChosenLineID() const;
  const TLineDevInfo* ChosenDevice() const;

  TSettings& settings_;
  HWND programWindow_;
  bool filling_ = false;
  // The permanent line IDs of the list's entries, in list order: the device chosen is the one that had the entry's
  // ID when the list was filled, even when the telephony object found its devices again since.
  std::vector<DWORD> lineIDs_;
};

// Whether the modem setup dialog is open (shown and not yet closed).
bool IsModemSetupOpen();
// The open dialog's window, or null.
HWND ModemSetupWindow();

// The program's modem setup: nothing when the dialog is open already; else the dialog, owned by the application,
// modal and centred over `over`. On OK the MODEM section is saved, the line closed, the telephony object takes the
// settings' copies (MODEM/Passthrough among them), and the configured device is opened when there is a device;
// failures there go to the application's exception display. The dialog is freed in every case. Answers whether it
// closed with OK.
bool ShowModemSetup(HWND over, TSettings& settings);

} // namespace qv
