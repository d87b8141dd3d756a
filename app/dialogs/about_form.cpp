/*
 * Builds a modal About box entirely in its constructor: the group box comes first, since the two
 * label helpers parent everything they make to it, then the logo, the fixed texts, the links and
 * the OK button. The form owns each control, while the group box is the parent of all but itself
 * and the button, so coordinates inside it count from its own corner. Only the version text and
 * the logo come from the caller. Links reach the help system through the global application object
 * and touch no state of the form.
 */
#include "app/dialogs/about_form.h"

#include <utility>

namespace qv {

TAboutForm::TAboutForm(TComponent* owner, const String& version, const TIcon& logo) : TFormC(owner) {
  SetName("AboutForm");
  SetCaption("About Quorvel");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetClientSize(326, 302);
  GroupBox = new TGroupBox(this);
  GroupBox->SetName("GroupBox");
  GroupBox->SetBounds(8, 4, 310, 256);
  GroupBox->SetParent(this);

  LogoImage = new TImage(this);
  LogoImage->SetName("LogoImage");
  LogoImage->SetBounds(16, 20, 32, 32);
  LogoImage->SetStretch(true);
  LogoImage->SetIcon(logo);
  LogoImage->SetParent(GroupBox);

  ProductLabel = AddLabel("ProductLabel", {60, 20, 290, 36}, "Quorvel");
  ProductLabel->Font().SetStyle(unsigned(TFontStyle::fsBold));
  VersionLabel = AddLabel("VersionLabel", {60, 38, 290, 54}, "Version " + version);
  PlatformLabel = AddLabel("PlatformLabel", {16, 60, 294, 90}, "Caller ID display software for Linux");
  InfoLabel1 = AddLabel("InfoLabel1", {16, 92, 294, 136},
                        "Quorvel shows who is calling while the telephone rings and keeps a log of your calls.");
  InfoLabel2 = AddLabel("InfoLabel2", {16, 138, 294, 154}, "Written by the Quorvel authors.");
  CreditLabel = AddLabel("CreditLabel", {16, 158, 294, 188}, "Database engine: NOVRIX, part of Quorvel");
  EngineLabel = AddLink("EngineLabel", {16, 190}, "NOVRIX", [] { Application->HelpContext(kHelpContext); });
  URLLabel = AddLink("URLLabel", {16, 210}, "Quorvel user guide", [] { Application->HelpCommand(HELP_FINDER, 0); });
  CreditsLabel = AddLink("CreditsLabel", {16, 230}, "other acknowledgements ...",
                         [] { Application->HelpContext(kHelpContext); });

  OKBtn = new TButton(this);
  OKBtn->SetName("OKBtn");
  OKBtn->SetCaption("OK");
  // Centred by arithmetic: 125 plus half of 75 is about 163, half of the client width 326. A new
  // client width needs a new left edge.
  OKBtn->SetBounds(125, 268, 75, 25);
  // Default and cancel are both set, so Enter and Escape alike end the box with mrOk.
  OKBtn->SetDefault(true);
  OKBtn->SetCancel(true);
  OKBtn->SetModalResult(mrOk);
  OKBtn->SetParent(this);
}

// The rectangle holds edges, not sizes: {60, 20, 290, 36} gives a label 230 wide and 16 high.
// Auto-size is turned off before the caption is set, so a long text wraps inside these bounds
// instead of resizing the label.
TLabel* TAboutForm::AddLabel(const String& name, TRect bounds, const String& caption) {
  TLabel* label = new TLabel(this);
  label->SetName(name);
  label->SetAutoSize(false);
  label->SetWordWrap(true);
  label->SetCaption(caption);
  label->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  label->SetParent(GroupBox);
  return label;
}

// Takes only a corner, as auto-size is left as it is and no width is set.
TLabel* TAboutForm::AddLink(const String& name, TPoint place, const String& caption, std::function<void()> click) {
  TLabel* label = new TLabel(this);
  label->SetName(name);
  label->SetCaption(caption);
  label->SetLeft(place.X);
  label->SetTop(place.Y);
  label->Font().SetColor(clBlue);
  label->Font().SetStyle(unsigned(TFontStyle::fsUnderline));
  label->SetCursor(crHandPoint);
  // The callback is moved into the handler, which then owns it for as long as the label keeps the
  // handler. The wrapper drops the sender argument.
  label->OnClick = [click = std::move(click)](TComponent*) { click(); };
  label->SetParent(GroupBox);
  return label;
}

} // namespace qv
