// TSoundEventsForm: the program's sound events and their files, where a desktop would offer its own sounds panel.
// The fourteen events of the scheme are listed by label in the scheme's order; the selected one's file shows
// below the list and can be chosen ("&Browse...", wave files), heard ("&Play", asynchronously) or set back to the
// shipped file ("&Default", in the folder the scheme's defaults point to). OK writes the files that changed to the
// events' ".current" keys; Cancel writes nothing. The next call reads the files again, so a change applies from it.
//
// The form keeps a reference to the settings object, which outlives it. User-interface thread only.
#pragma once

#include <vector>

#include "app/dialogs/forms_c.h"
#include "app/settings/settings.h"
#include "platform/forms/stdctrls.h"

namespace qv {

class TSoundEventsForm : public TFormC {
public:
  TSoundEventsForm(TComponent* owner, TSettings& settings);
  String ClassName() const override { return "TSoundEventsForm"; }

  // Shows the form modally over `owner` and, after OK, writes the changed files.
  static void Execute(HWND owner, TSettings& settings);
  // Writes the files that differ from those read at creation.
  void SaveChanges();
  const String& File(int index) const { return files_[static_cast<std::size_t>(index)]; }

  TLabel* EventsLabel;
  TListBox* EventList;
  TLabel* FileLabel;
  TEdit* FileEdit;
  TButton* BrowseBtn;
  TButton* PlayBtn;
  TButton* DefaultBtn;
  TButton* OKBtn;
  TButton* CancelBtn;

private:
  void BuildControls();
  void ShowSelected();
  void SetSelectedFile(const String& file);
  void BrowseBtnClick();

  TSettings& settings_;
  std::vector<String> stored_;
  std::vector<String> files_;
};

} // namespace qv
