// The program options dialog: how the program runs (system service, process priority, the line API's dialing
// properties), how calls are formatted and logged, and how the phone book is shown. It edits
// `TSettings::ProgOptions` and the four formatting flags of `TSettings::Formatting`, which
// `TSettings::SaveProgramOptions` writes; "Formatting &Options" opens the formatting options dialog for the other six
// formatting fields, which that dialog saves on its own OK.
//
// `Execute` is the only way in: the dialog is made owned by the application object, shown modally centred over the
// owner window on the page asked for (0 or 1 General, 2 Call Log, 3 Phone Book, any other General), and freed. On
// OK the fields are stored and saved, then `OnProgramOptionsChanged` runs; Cancel stores nothing. However it
// closes, the telephony object reads the local area code of the current dialing location again, since the dialing
// properties may have changed it. A save that raises passes out after the dialog is freed.
//
// The pages General, Call Log and Phone Book carry the help contexts 401, 203 and 0; the Internet Connection page
// is present with its tab hidden and is never shown. The font edits show their font at 8 points; the real point size
// (8 to 12, as the font dialog offers) is kept beside each. The system-service box is shown only on the Windows 95
// family, so here it is always hidden and cleared. User-interface thread only.
#pragma once

#include <functional>

#include "app/dialogs/forms_c.h"
#include "app/settings/settings.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TProgramForm : public TFormC {
public:
  TProgramForm(TComponent* owner, TSettings& settings);
  String ClassName() const override { return "TProgramForm"; }

  // Shows the dialog over `owner` on `page`; on OK stores and saves, then runs the callback.
  static void Execute(HWND owner, int page, TSettings& settings);

  void LoadFromSettings();
  void SaveToSettings();

  std::uint8_t StartPage = 0;
  int CIDLogFontSize = 0;
  int PBFontSize = 0;

  TPageControl* PageControl() const { return pageControl_; }
  TCheckBox* SystemServiceCB() const { return systemServiceCB_; }
  TCheckBox* HighPriorityCB() const { return highPriorityCB_; }
  TCheckBox* FormatNumberCB() const { return formatNumberCB_; }
  TCheckBox* StripAreaCodeCB() const { return stripAreaCodeCB_; }
  TCheckBox* FormatNameCB() const { return formatNameCB_; }
  TCheckBox* PhoneBookNamesCB() const { return phoneBookNamesCB_; }
  TEdit* CIDLogFontEdit() const { return cidLogFontEdit_; }
  TCheckBox* LogConfirmDelCB() const { return logConfirmDelCB_; }
  TCheckBox* AutoSaveLogCB() const { return autoSaveLogCB_; }
  TEdit* PBFontEdit() const { return pbFontEdit_; }
  TCheckBox* PBConfirmDelCB() const { return pbConfirmDelCB_; }
  TCheckBox* PBStripDirCB() const { return pbStripDirCB_; }

private:
  void FormShow();
  void UpdateAreaCodeCaption();
  // The font dialog on the edit's font at `size`; when confirmed the edit and `size` take the choice.
  void ChooseFont(TEdit& edit, int& size);

  TSettings& settings_;
  TPageControl* pageControl_ = nullptr;
  TCheckBox* systemServiceCB_ = nullptr;
  TCheckBox* highPriorityCB_ = nullptr;
  TCheckBox* formatNumberCB_ = nullptr;
  TCheckBox* stripAreaCodeCB_ = nullptr;
  TCheckBox* formatNameCB_ = nullptr;
  TCheckBox* phoneBookNamesCB_ = nullptr;
  TEdit* cidLogFontEdit_ = nullptr;
  TCheckBox* logConfirmDelCB_ = nullptr;
  TCheckBox* autoSaveLogCB_ = nullptr;
  TEdit* pbFontEdit_ = nullptr;
  TCheckBox* pbConfirmDelCB_ = nullptr;
  TCheckBox* pbStripDirCB_ = nullptr;
  TFontDialog* fontDialog_ = nullptr;
};

// Runs after the dialog's OK has saved; empty when the program starts.
extern std::function<void(TProgramForm&)> OnProgramOptionsChanged;

// A font sample edit: the font's face, style and colour at 8 points, and the text "FACE (N pts)" with the real size.
void ShowFontSample(TEdit& edit, const TFont& font, int size);

} // namespace qv
