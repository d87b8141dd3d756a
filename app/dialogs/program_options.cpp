/*
 * Builds a tabbed options dialog, fills it from the settings when it is shown and writes it back
 * when it is confirmed. In between, edits live in the controls and in two font-size members, and
 * the options shown here stay unchanged until SaveToSettings runs. Execute drives the sequence:
 * construct, set StartPage, show (FormShow picks the page and loads the fields), then on OK store,
 * save and notify. The settings are held by reference, so they must outlive the form.
 */
#include "app/dialogs/program_options.h"

#include "app/dialogs/formatting_options.h"
#include "app/dialogs/option_controls.h"
#include "app/telephony/telephony.h"
#include "platform/canvas/text_engine.h"
#include "platform/rtl/strings.h"

namespace qv {

// A single process-wide slot: assigning it replaces the earlier callback. The form passed in lives
// only until Execute returns, so a callback may read its controls but must not keep the reference.
std::function<void(TProgramForm&)> OnProgramOptionsChanged;

namespace {

constexpr int kNormalPriority = 32;
// LoadFromSettings ticks the box for 128 alone, and SaveToSettings writes one of these two values.
// A stored 64 would therefore show as unticked and become 32 at the next OK.
constexpr int kHighPriority = 128;
constexpr int kSampleSize = 8;
// The pages' help contexts: the Internet Connection and Phone Book pages have none.
constexpr std::intptr_t kGeneralHelp = 401, kCallLogHelp = 203, kNoHelp = 0;
// The program behaviour group's check boxes, from its top.
constexpr int kServiceTop = 20, kPriorityTop = 42;

const char* const kStripFormatted = "Strip out local &area code: (123) 456-7890 -> 456-7890";
const char* const kStripPlain = "Strip out local &area code: 1234567890 -> 4567890";

// The order of the calls in the constructor fixes the page indexes that FormShow relies on: 0
// General, 1 Call Log, 2 Internet Connection, 3 Phone Book.
TTabSheet* PlaceSheet(TPageControl& pages, const String& name, const String& caption, std::intptr_t helpContext) {
  auto* sheet = new TTabSheet(pages.Owner());
  sheet->SetName(name);
  sheet->SetCaption(caption);
  sheet->SetPageControl(&pages);
  sheet->SetHelpContext(helpContext);
  return sheet;
}

// A font button with its read-only sample edit on `parent`.
TEdit* PlaceFontSample(TWinControl& parent, const String& prefix, int top, std::function<void()> choose) {
  auto* button = PlaceOn<TButton>(parent, prefix + "FontBtn", {12, top, 87, top + 25}, "&Font ...");
  // The callback runs at the click, not here, so it may use the edit pointer that the caller
  // assigns only after this function has returned.
  button->OnClick = [choose = std::move(choose)](TComponent*) { choose(); };
  auto* edit = PlaceOn<TEdit>(parent, prefix + "FontEdit", {94, top + 2, 405, top + 23}, "");
  edit->SetReadOnly(true);
  edit->SetTabStop(false);
  return edit;
}

} // namespace

// The text names the mapped family, not the name passed in. Since SaveToSettings copies the edit's
// font, the mapped name is also what gets stored. A 12-point font is drawn at 8 points and
// labelled "(12 pts)".
void ShowFontSample(TEdit& edit, const TFont& font, int size) {
  edit.Font().Assign(font);
  edit.Font().SetName(MappedFamily(font.Name()));
  edit.Font().SetSize(kSampleSize);
  edit.SetText(edit.Font().Name() + " (" + IntToStr(size) + " pts)");
}

// Creates the pages and wires the handlers but reads no settings: until FormShow has run, the
// fields are unfilled and both font sizes are 0.
TProgramForm::TProgramForm(TComponent* owner, TSettings& settings) : TFormC(owner), settings_(settings) {
  SetName("ProgramForm");
  SetCaption("Program Options");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  SetClientSize(450, 301);

  pageControl_ = PlaceOn<TPageControl>(*this, "PageControl1", {8, 8, 442, 260}, "");
  pageControl_->OnChange = [this](TComponent*) { SetHelpContext(pageControl_->ActivePage()->HelpContext()); };

  TTabSheet* general = PlaceSheet(*pageControl_, "GeneralSheet", "General", kGeneralHelp);
  PlaceOn<TLabel>(*general, "DialingLabel", {12, 14, 410, 27},
                       "Your location and its local area code");
  auto* dialing = PlaceOn<TButton>(*general, "DialingBtn", {12, 32, 197, 57}, "Configure &Dialing Properties");
  dialing->OnClick = [this](TComponent*) { AppTelephony().ShowTranslateDialog(Handle()); };
  auto* behaviour = PlaceOn<TGroupBox>(*general, "BehaviourGroup", {8, 70, 418, 140}, " Program Behaviour ");
  systemServiceCB_ = PlaceOn<TCheckBox>(*behaviour, "SystemServiceCB", {12, kServiceTop, 406, kServiceTop + 17},
                                             "Automatically run as system service on &startup (Win 95/98/Me only)");
  highPriorityCB_ = PlaceOn<TCheckBox>(*behaviour, "HighPriorityCB", {12, kPriorityTop, 405, kPriorityTop + 17},
                                            "Give Quorvel high process &priority");

  TTabSheet* callLog = PlaceSheet(*pageControl_, "CallLogSheet", "Call Log", kCallLogHelp);
  auto* formatting = PlaceOn<TGroupBox>(*callLog, "FormattingGroup", {8, 6, 418, 130}, " Call Formating ");
  formatNumberCB_ = PlaceOn<TCheckBox>(*formatting, "FormatNumberCB", {12, 18, 405, 35},
                                            "Auto-format num&bers: 1234567890 -> (123) 456-7890");
  // LoadFromSettings calls the same caption update itself, so the text is right before the first
  // click.
  formatNumberCB_->OnClick = [this](TComponent*) { UpdateAreaCodeCaption(); };
  stripAreaCodeCB_ = PlaceOn<TCheckBox>(*formatting, "StripAreaCodeCB", {12, 38, 405, 55}, kStripFormatted);
  formatNameCB_ = PlaceOn<TCheckBox>(*formatting, "FormatNameCB", {12, 58, 405, 75},
                                          "Auto-format &names: DOE JOHN -> Doe John");
  phoneBookNamesCB_ = PlaceOn<TCheckBox>(*formatting, "PhoneBookNamesCB", {12, 78, 405, 95},
                                              "Display &Phone Book names when available");
  auto* formattingBtn =
      PlaceOn<TButton>(*formatting, "FormattingBtn", {12, 96, 147, 121}, "Formatting &Options");
  formattingBtn->OnClick = [this](TComponent*) { TFormattingOptionsForm::Execute(Handle(), settings_); };
  auto* logOptions = PlaceOn<TGroupBox>(*callLog, "LogOptionsGroup", {8, 134, 418, 220}, " Options ");
  // CIDLogFontSize goes to ChooseFont by reference, so a confirmed choice lands in the member that
  // SaveToSettings reads. The phone book's sample works the same way with PBFontSize.
  cidLogFontEdit_ = PlaceFontSample(*logOptions, "CIDLog", 16, [this] { ChooseFont(*cidLogFontEdit_, CIDLogFontSize); });
  logConfirmDelCB_ = PlaceOn<TCheckBox>(*logOptions, "LogConfirmDelCB", {12, 46, 405, 63},
                                             "Prompt for &confirmation before deleting calls");
  autoSaveLogCB_ = PlaceOn<TCheckBox>(*logOptions, "AutoSaveLogCB", {12, 66, 405, 83},
                                           "Automatically &log calls to database");

  TTabSheet* internet = PlaceSheet(*pageControl_, "InternetSheet", "Internet Connection", kNoHelp);
  // The sheet keeps index 2 although its tab is hidden. Removing it would move Phone Book from 3
  // to 2 and break the lookup in FormShow.
  internet->SetTabVisible(false);

  TTabSheet* phoneBook = PlaceSheet(*pageControl_, "PhoneBookSheet", "Phone Book", kNoHelp);
  auto* pbOptions = PlaceOn<TGroupBox>(*phoneBook, "PBOptionsGroup", {8, 6, 418, 96}, " Options ");
  pbFontEdit_ = PlaceFontSample(*pbOptions, "PB", 16, [this] { ChooseFont(*pbFontEdit_, PBFontSize); });
  pbConfirmDelCB_ = PlaceOn<TCheckBox>(*pbOptions, "PBConfirmDelCB", {12, 46, 405, 63},
                                            "Prompt for &confirmation before deleting entries");
  pbStripDirCB_ = PlaceOn<TCheckBox>(*pbOptions, "PBStripDirCB", {12, 66, 405, 83},
                                          "&Strip directories when displaying file names");
  pageControl_->SetActivePage(general);

  auto* ok = PlaceOn<TButton>(*this, "OKBtn", {207, 268, 282, 293}, "OK");
  ok->SetDefault(true);
  // The modal result closes the dialog with this value, and Execute goes on to save for mrOk only.
  ok->SetModalResult(mrOk);
  auto* cancel = PlaceOn<TButton>(*this, "CancelBtn", {287, 268, 362, 293}, "Cancel");
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  // Passed as a function, not a value, because the help context changes with the page in view.
  PlaceHelpButton(*this, {367, 268, 442, 293}, [this] { return HelpContext(); });

  fontDialog_ = new TFontDialog(this);
  fontDialog_->SetName("FontDialog");
  // fdLimitSize puts the two size bounds below into force; fdEffects adds the choice of colour,
  // underline and strikeout.
  fontDialog_->Options = {TFontDialogOption::fdEffects, TFontDialogOption::fdLimitSize};
  fontDialog_->MinFontSize = 8;
  fontDialog_->MaxFontSize = 12;
  // Loading waits for the show because Execute sets StartPage only after construction.
  OnShow = [this](TComponent*) { FormShow(); };
}

// The starting page must be chosen after the loop, which leaves the last page active. StartPage is
// not an index: 2 selects index 1, while 3 selects index 3.
void TProgramForm::FormShow() {
  for (int i = 0; i < pageControl_->PageCount(); ++i) pageControl_->SetActivePageIndex(i);
  switch (StartPage) {
    case 2: pageControl_->SetActivePage(pageControl_->Pages(1)); break;
    case 3: pageControl_->SetActivePage(pageControl_->Pages(3)); break;
    default: pageControl_->SetActivePage(pageControl_->Pages(0)); break;
  }
  LoadFromSettings();
  // Set here for the starting page instead of relying on OnChange: starting on page 2, for
  // example, gives 203.
  SetHelpContext(pageControl_->ActivePage()->HelpContext());
}

void TProgramForm::UpdateAreaCodeCaption() {
  stripAreaCodeCB_->SetCaption(formatNumberCB_->Checked() ? kStripFormatted : kStripPlain);
}

// The edit's font carries the face, style and colour but is drawn at 8 points, so the real size is
// put in after the copy. With `size` 10 the dialog opens at 10; picking 12 stores 12 and redraws
// the sample. Cancelling returns before the edit or `size` is touched.
void TProgramForm::ChooseFont(TEdit& edit, int& size) {
  fontDialog_->Font().Assign(edit.Font());
  fontDialog_->Font().SetSize(size);
  if (!fontDialog_->Execute()) return;
  size = fontDialog_->Font().Size();
  ShowFontSample(edit, fontDialog_->Font(), size);
}

// Drops edits not yet stored. Each font size is set together with its sample, because the sample's
// text shows the number that SaveToSettings will store.
void TProgramForm::LoadFromSettings() {
  const progOptionsStruct& program = settings_.ProgOptions;
  const formatOptionsStruct& formatting = settings_.Formatting;
  // Running as a system service exists only on the Windows 95 family: elsewhere its box is hidden (and cleared)
  // and the priority box moves up to its place.
  const bool service = GetWin9xVersion() != 0;
  systemServiceCB_->SetVisible(service);
  highPriorityCB_->SetTop(service ? kPriorityTop : kServiceTop);
  systemServiceCB_->SetChecked(program.SystemService);
  CIDLogFontSize = program.CIDLogFont.Size();
  ShowFontSample(*cidLogFontEdit_, program.CIDLogFont, CIDLogFontSize);
  autoSaveLogCB_->SetChecked(program.AutoSaveLog);
  logConfirmDelCB_->SetChecked(program.LogConfirmDel);
  highPriorityCB_->SetChecked(program.HighPriority == kHighPriority);
  formatNameCB_->SetChecked(formatting.FormatName);
  phoneBookNamesCB_->SetChecked(formatting.PhoneBookNames);
  formatNumberCB_->SetChecked(formatting.FormatNumber);
  // Has to follow the line that sets the number-formatting box, since the caption is chosen from
  // that box's state.
  UpdateAreaCodeCaption();
  stripAreaCodeCB_->SetChecked(formatting.StripAreaCode);
  PBFontSize = program.PBFont.Size();
  ShowFontSample(*pbFontEdit_, program.PBFont, PBFontSize);
  pbConfirmDelCB_->SetChecked(program.PBConfirmDel);
  pbStripDirCB_->SetChecked(program.PBStripDir);
}

// Changes the settings in memory only; Execute then has them written. Formatting fields without a
// control here are left alone.
void TProgramForm::SaveToSettings() {
  progOptionsStruct& program = settings_.ProgOptions;
  formatOptionsStruct& formatting = settings_.Formatting;
  program.SystemService = systemServiceCB_->Checked();
  program.CIDLogFont.Assign(cidLogFontEdit_->Font());
  // Must follow Assign, which brings the sample's 8 points along: a real size of 11 would
  // otherwise be stored as 8. The phone book font below needs the same order.
  program.CIDLogFont.SetSize(CIDLogFontSize);
  program.AutoSaveLog = autoSaveLogCB_->Checked();
  program.LogConfirmDel = logConfirmDelCB_->Checked();
  program.HighPriority = highPriorityCB_->Checked() ? kHighPriority : kNormalPriority;
  formatting.FormatName = formatNameCB_->Checked();
  formatting.PhoneBookNames = phoneBookNamesCB_->Checked();
  formatting.FormatNumber = formatNumberCB_->Checked();
  formatting.StripAreaCode = stripAreaCodeCB_->Checked();
  program.PBFont.Assign(pbFontEdit_->Font());
  program.PBFont.SetSize(PBFontSize);
  program.PBConfirmDel = pbConfirmDelCB_->Checked();
  program.PBStripDir = pbStripDirCB_->Checked();
}

void TProgramForm::Execute(HWND owner, int page, TSettings& settings) {
  const std::unique_ptr<TProgramForm> form = MakeOwnedDialog<TProgramForm>(settings);
  form->StartPage = static_cast<std::uint8_t>(page);
  const TModalResult result = form->ShowModalCentered(owner);
  // The dialing properties may have changed the current location's area code, also when the dialog is cancelled.
  AppTelephony().LoadLocalAreaCode();
  if (result != mrOk) return;
  // The callback comes last so that it sees options already saved. If the save raises, the
  // callback does not run, but the settings in memory already hold the new values.
  form->SaveToSettings();
  settings.SaveProgramOptions();
  if (OnProgramOptionsChanged) OnProgramOptionsChanged(*form);
}

} // namespace qv
