// TAboutForm: the About box. A group box holds the program's logo, its name in bold, its version, what it is, two
// lines on the program and its authors, the credit of the NOVRIX database engine and three links (blue, underlined,
// the hand cursor over them), each into the installed user guide (the project keeps no web site): "Quorvel user
// guide" opens its contents; the engine's name and "other acknowledgements ..." open the box's help topic. OK closes
// it.
//
// Ownership as for every form. User-interface thread only.
#pragma once

#include <functional>

#include "app/dialogs/forms_c.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TAboutForm : public TFormC {
public:
  static constexpr int kHelpContext = 801;

  TAboutForm(TComponent* owner, const String& version, const TIcon& logo);
  String ClassName() const override { return "TAboutForm"; }

  TGroupBox* GroupBox;
  TImage* LogoImage;
  TLabel* ProductLabel;
  TLabel* VersionLabel;
  TLabel* PlatformLabel;
  TLabel* InfoLabel1;
  TLabel* InfoLabel2;
  TLabel* CreditLabel;
  TLabel* EngineLabel;
  TLabel* URLLabel;
  TLabel* CreditsLabel;
  TButton* OKBtn;

private:
  TLabel* AddLabel(const String& name, TRect bounds, const String& caption);
  // The label as a link: blue, underlined, the hand cursor, `click` on a click.
  TLabel* AddLink(const String& name, TPoint place, const String& caption, std::function<void()> click);
};

} // namespace qv
