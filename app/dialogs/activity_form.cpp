/*
 * Shows a capped text log in a read-only memo. The text lives in the log object and the memo is a
 * copy of it, so the code that clears or extends the log rewrites the memo in the same call. The
 * constructor sets the window up and then builds the controls, whose handlers call the public
 * click methods.
 */
#include "app/dialogs/activity_form.h"

namespace qv {
namespace {

// Makes a control owned by the form and parented to it. The parent is set last, once name, caption
// and bounds are in place.
template <typename T>
T* Place(TActivityForm& form, const String& name, TRect bounds, const String& caption = "") {
  T* control = new T(&form);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(&form);
  return control;
}

} // namespace

TActivityForm::TActivityForm(TComponent* owner) : TFormTaskbarC(owner) {
  SetName("ActivityForm");
  SetCaption("Modem Log");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize});
  SetFormStyle(TFormStyle::fsStayOnTop);
  SetClientSize(kClientWidth, kClientHeight);
  BuildControls();
}

void TActivityForm::BuildControls() {
  Label1 = Place<TLabel>(*this, "Label1", Bounds(8, 8, 346, 42),
                         "This dialog displays comm port activity for your last incoming call provided Quorvel is "
                         "configured to manually interpret caller ID");
  Label1->SetAutoSize(false);
  Label1->SetWordWrap(true);
  Label1->SetBounds(8, 8, 346, 42);  // sizing to the caption when it was parented left it one line wide
  LogMemo = Place<TMemo>(*this, "LogMemo", Bounds(8, 54, 346, 188));
  LogMemo->SetReadOnly(true);
  LogMemo->SetScrollBars(TScrollStyle::ssVertical);
  CopyBtn = Place<TButton>(*this, "CopyBtn", Bounds(8, 250, 120, 25), "Copy to &Clipboard");
  CopyBtn->OnClick = [this](TComponent*) { CopyBtnClick(); };
  CloseBtn = Place<TButton>(*this, "CloseBtn", Bounds(198, 250, 75, 25), "Close");
  CloseBtn->SetCancel(true);
  CloseBtn->OnClick = [this](TComponent*) { CloseBtnClick(); };
  HelpBtn = Place<TButton>(*this, "HelpBtn", Bounds(279, 250, 75, 25), "&Help");
  HelpBtn->OnClick = [this](TComponent*) { HelpBtnClick(); };
}

// Both copies are emptied together; clearing only one would leave the memo and LogText at odds.
void TActivityForm::ClearLog() {
  log_.Clear();
  LogMemo->SetText("");
}

void TActivityForm::AddLine(std::string_view line) {
  // A reference into the log, so the test for a line break must come before Add changes the text.
  const String& text = log_.Text();
  String piece;
  // An empty text gets no leading break, so the first line "RING" is stored as "RING" and CR LF,
  // with no blank line above it.
  if (!text.empty() && text.back() != '\n' && text.back() != '\r') piece = "\r\n";
  piece.append(line);
  piece += "\r\n";
  log_.Add(piece);
  // The whole text is set again rather than the piece appended, because Add may also have dropped
  // old lines from the top.
  LogMemo->SetText(log_.Text());
  // The newest line in view.
  LogMemo->SetSelStart(static_cast<int>(log_.Text().size()));
}

void TActivityForm::CopyBtnClick() {
  // The clipboard copy takes the memo's selection, so everything is selected first; it stays
  // selected afterwards.
  LogMemo->SelectAll();
  LogMemo->CopyToClipboard();
}

void TActivityForm::CloseBtnClick() { Close(); }

void TActivityForm::HelpBtnClick() {
  if (Application != nullptr) Application->HelpContext(kHelpContext);
}

} // namespace qv
