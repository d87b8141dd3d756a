// The file open and save dialogs as a form: the current folder's sub-folders and the files that match the chosen
// filter ("description|mask;mask|..."; names starting with "." only with ofForceShowHidden), a file-name edit, the filter list, the read-only check box (open dialogs
// without ofHideReadOnly) and OK and Cancel. The names are shown in Windows-1252; each listed entry keeps its real
// name, so a chosen entry is returned by the path the file system gives it. The dialog only goes where the user
// points: into a folder chosen in the list or typed, up with the Up button; a typed name is taken as typed in the
// current folder, and no letter-case lookup replaces a chosen entry by another file.
//
// OK checks, in order: a folder (listed or typed) is entered; "path must exist", "file must exist" and the
// overwrite prompt refuse or ask with a message box owned by the dialog; the default extension is added to a name
// without one; then `OnCanClose` may keep the dialog open. The dialog's properties change only when it closes
// with OK.
//
// Ownership: made per Execute by the dialog service; holds a reference to the dialog component. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/forms/dialogs.h"
#include "platform/forms/stdctrls.h"
#include "platform/os/os_folder_entries.h"

namespace qv {

class TFileDialogForm : public TForm {
public:
  TFileDialogForm(TComponent* owner, TOpenDialog& dialog);
  String ClassName() const override { return "TFileDialogForm"; }

  // The current folder (an OS path) and the entries listed, in the list's order.
  const std::string& Folder() const { return folder_; }
  const std::vector<OSFolderEntry>& Listed() const { return listed_; }
  void ChangeFolder(const std::string& osFolder);

  TListBox* FileList() const { return fileList_; }
  TEdit* FileNameEdit() const { return fileNameEdit_; }
  TComboBox* FilterCombo() const { return filterCombo_; }
  TCheckBox* ReadOnlyCheck() const { return readOnlyCheck_; }
  TButton* OKButton() const { return okButton_; }
  TLabel* FolderLabel() const { return folderLabel_; }

private:
  void BuildControls();
  void FillFilters();
  void Refill();
  // The masks of the chosen filter ("*" without a filter).
  std::vector<String> Masks() const;
  void ListClicked();
  void ListDoubleClicked();
  void OKClicked();
  // The OS path the OK button stands for: the chosen entry's real path while the edit shows its name, the typed
  // name in the current folder otherwise.
  std::string ChosenPath() const;
  bool Validate(std::string& path);
  int Warn(const String& text, UINT flags);

  TOpenDialog& dialog_;
  std::string folder_;
  std::vector<OSFolderEntry> listed_;
  // The entry the edit shows (-1: the edit holds a typed name).
  int chosen_ = -1;
  bool showingChoice_ = false;
  std::vector<std::pair<String, String>> filters_;
  TLabel* folderLabel_ = nullptr;
  TListBox* fileList_ = nullptr;
  TEdit* fileNameEdit_ = nullptr;
  TComboBox* filterCombo_ = nullptr;
  TCheckBox* readOnlyCheck_ = nullptr;
  TButton* okButton_ = nullptr;
};

} // namespace qv
