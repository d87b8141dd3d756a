/*
 * Runs the open or save dialog over one folder at a time. The constructor builds the controls,
 * fills the filters and enters the start folder; after that ChangeFolder and Refill rebuild the
 * list, and a click copies a file's name into the edit. The indexes must stay in step: a row of
 * the list box is the same row of listed_, a row of the filter combo is the same row of filters_,
 * and chosen_ points into listed_. OKClicked turns the chosen row or the typed text into a path,
 * has Validate check it and writes it to the dialog component.
 */
#include "platform/forms/file_dialog_form.h"

#include <algorithm>

#include "platform/forms/control_support.h"
#include "platform/forms/message_box.h"
#include "platform/os/os_file_info.h"
#include "platform/rtl/cp1252.h"

namespace qv {
namespace {

// The list shows a folder as its name and a slash, which no file name holds.
String ListName(const OSFolderEntry& entry) { return entry.displayName + (entry.folder ? "/" : ""); }

// The part of a path after its last slash.
std::string_view LastPart(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool HasExtension(std::string_view path) {
  const std::string_view name = LastPart(path);
  const auto dot = name.rfind('.');
  // A dot in first place starts a hidden name and is no extension: ".profile" has none, while
  // "notes." counts as having one. Only the last part is searched, so "v1.2/readme" has none
  // either.
  return dot != std::string_view::npos && dot > 0;
}

// Splits "a;b" (or "a|b") at the separator.
std::vector<String> Split(const String& text, char separator) {
  std::vector<String> parts;
  std::size_t start = 0;
  // The bound includes text.size(), so a separator at the end leaves one more, empty part: "a;"
  // gives "a" and "", and an empty text gives one empty part.
  while (start <= text.size()) {
    const auto end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The controls below the list hold on to the bottom edge and the list to all four sides, so extra
// height goes to the list alone.
const TAnchors kTopLeft{TAnchorKind::akLeft, TAnchorKind::akTop};
const TAnchors kBottomLeft{TAnchorKind::akLeft, TAnchorKind::akBottom};
const TAnchors kBottomWide{TAnchorKind::akLeft, TAnchorKind::akRight, TAnchorKind::akBottom};
const TAnchors kAll{TAnchorKind::akLeft, TAnchorKind::akTop, TAnchorKind::akRight, TAnchorKind::akBottom};

} // namespace

TFileDialogForm::TFileDialogForm(TComponent* owner, TOpenDialog& dialog) : TForm(owner), dialog_(dialog) {
  const bool save = dialog.IsSaveDialog();
  SetCaption(!dialog.Title.empty() ? dialog.Title : save ? String("Save As") : String("Open"));
  SetBorderStyle(dialog.Options.Contains(TOpenOption::ofEnableSizing) ? TFormBorderStyle::bsSizeable
                                                                     : TFormBorderStyle::bsDialog);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(460, 300);
  // The controls come first because the steps below write to them, and the filters come before
  // ChangeFolder because its Refill reads the chosen masks.
  BuildControls();
  FillFilters();
  // The folder of the file name, else the initial folder, else the current one; each only while it exists.
  const std::string fileName = Cp1252ToUtf8(dialog.FileName);
  std::string start = OSCurrentFolder();
  if (!dialog.InitialDir.empty() && OSPathIsFolder(OSJoinPath(start, Cp1252ToUtf8(dialog.InitialDir))))
    start = OSJoinPath(start, Cp1252ToUtf8(dialog.InitialDir));
  // The folder in the file name is joined to the start folder found so far, so it can build on
  // InitialDir. A name without a slash leaves start alone.
  if (fileName.find('/') != std::string::npos && OSPathIsFolder(OSParentFolder(OSJoinPath(start, fileName))))
    start = OSParentFolder(OSJoinPath(start, fileName));
  fileNameEdit_->SetText(String(LastPart(dialog.FileName)));
  ChangeFolder(start);
  SetActiveControl(fileNameEdit_);
}

void TFileDialogForm::BuildControls() {
  PlaceControl<TLabel>(*this, "LookInLabel", {8, 12, 70, 28}, "Look in:", kTopLeft);
  folderLabel_ = PlaceControl<TLabel>(*this, "FolderLabel", {72, 12, 370, 28}, "", kTopLeft);
  // An "&" in a folder name must show as itself and not underline the next letter.
  folderLabel_->SetShowAccelChar(false);
  auto* up = PlaceControl<TButton>(*this, "UpButton", {380, 8, 452, 31}, "&Up", TAnchors{TAnchorKind::akRight, TAnchorKind::akTop});
  up->OnClick = [this](TComponent*) { ChangeFolder(OSParentFolder(folder_)); };
  fileList_ = PlaceControl<TListBox>(*this, "FileList", {8, 40, 452, 210}, "", kAll);
  fileList_->SetIntegralHeight(true);
  fileList_->OnClick = [this](TComponent*) { ListClicked(); };
  fileList_->OnDblClick = [this](TComponent*) { ListDoubleClicked(); };
  PlaceControl<TLabel>(*this, "FileNameLabel", {8, 222, 88, 238}, "File &name:", kBottomLeft);
  fileNameEdit_ = PlaceControl<TEdit>(*this, "FileNameEdit", {90, 218, 362, 239}, "", kBottomWide);
  // Typing cancels the chosen row, so that ChosenPath goes by the text. showingChoice_ keeps the
  // row when the text comes from ListClicked.
  fileNameEdit_->OnChange = [this](TComponent*) {
    if (!showingChoice_) chosen_ = -1;
  };
  PlaceControl<TLabel>(*this, "FilterLabel", {8, 250, 88, 266}, "Files of &type:", kBottomLeft);
  filterCombo_ = PlaceControl<TComboBox>(*this, "FilterCombo", {90, 246, 362, 267}, "", kBottomWide);
  filterCombo_->SetStyle(TComboBoxStyle::csDropDownList);
  filterCombo_->OnChange = [this](TComponent*) { Refill(); };
  okButton_ = PlaceOKCancel(*this, {372, 217, 452, 242}, {372, 245, 452, 270}, [this] { OKClicked(); },
                            dialog_.IsSaveDialog() ? "&Save" : "&Open");
  readOnlyCheck_ = PlaceControl<TCheckBox>(*this, "ReadOnlyCheck", {90, 274, 300, 291}, "Open as &read-only", kBottomLeft);
  readOnlyCheck_->SetChecked(dialog_.Options.Contains(TOpenOption::ofReadOnly));
  readOnlyCheck_->SetVisible(!dialog_.IsSaveDialog() && !dialog_.Options.Contains(TOpenOption::ofHideReadOnly));
}

void TFileDialogForm::FillFilters() {
  const std::vector<String> parts = Split(dialog_.Filter, '|');
  // The parts go in pairs: "Text|*.txt|All|*" gives two filters, and a last description without a
  // mask is dropped. A pair with an empty mask is left out of both filters_ and the combo, so
  // their rows stay equal.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i + 1].empty()) continue;
    filters_.emplace_back(parts[i], parts[i + 1]);
    filterCombo_->Items().Add(parts[i]);
  }
  // FilterIndex counts from 1 and the combo from 0: with two filters, 0 and 1 both select row 0,
  // and 5 selects row 1.
  if (!filters_.empty())
    filterCombo_->SetItemIndex(std::clamp(dialog_.FilterIndex, 1, static_cast<int>(filters_.size())) - 1);
}

std::vector<String> TFileDialogForm::Masks() const {
  const int index = filterCombo_->ItemIndex();
  if (index < 0 || index >= static_cast<int>(filters_.size())) return {"*"};
  return Split(filters_[static_cast<std::size_t>(index)].second, ';');
}

void TFileDialogForm::ChangeFolder(const std::string& osFolder) {
  folder_ = osFolder;
  folderLabel_->SetCaption(Utf8ToCp1252(folder_));
  Refill();
}

void TFileDialogForm::Refill() {
  const std::vector<String> masks = Masks();
  listed_.clear();
  const bool showHidden = dialog_.Options.Contains(TOpenOption::ofForceShowHidden);
  for (OSFolderEntry& entry : OSReadFolder(folder_)) {
    if (!showHidden && entry.osName.starts_with('.')) continue;
    // Folders are listed whatever the masks say, or a filter such as "*.txt" would leave no way
    // down into them.
    const bool shown = entry.folder || std::ranges::any_of(masks, [&](const String& mask) {
                         return MatchesMask(entry.displayName, mask);
                       });
    if (shown) listed_.push_back(std::move(entry));
  }
  fileList_->Items().Clear();
  for (const OSFolderEntry& entry : listed_) fileList_->Items().Add(ListName(entry));
  // The old index would point at another row of the new list, or past its end. The edit keeps its
  // text, which now counts as typed.
  chosen_ = -1;
}

void TFileDialogForm::ListClicked() {
  const int index = fileList_->ItemIndex();
  if (index < 0 || index >= static_cast<int>(listed_.size())) return;
  const OSFolderEntry& entry = listed_[static_cast<std::size_t>(index)];
  // A click on a folder changes neither the edit nor chosen_. It is entered by a double click, or
  // by OK while the edit is empty.
  if (entry.folder) return;
  showingChoice_ = true;
  fileNameEdit_->SetText(entry.displayName);
  showingChoice_ = false;
  chosen_ = index;
}

void TFileDialogForm::ListDoubleClicked() {
  const int index = fileList_->ItemIndex();
  if (index < 0 || index >= static_cast<int>(listed_.size())) return;
  if (listed_[static_cast<std::size_t>(index)].folder) {
    // The joined path is made before ChangeFolder starts, whose Refill empties listed_.
    ChangeFolder(OSJoinPath(folder_, listed_[static_cast<std::size_t>(index)].osName));
  } else {
    ListClicked();
    OKClicked();
  }
}

std::string TFileDialogForm::ChosenPath() const {
  // The entry's osName is used and not the edit's text, since Windows-1252 cannot hold every file
  // name.
  if (chosen_ >= 0) return OSJoinPath(folder_, listed_[static_cast<std::size_t>(chosen_)].osName);
  return OSJoinPath(folder_, Cp1252ToUtf8(fileNameEdit_->Text()));
}

int TFileDialogForm::Warn(const String& text, UINT flags) {
  return MessageBox(Handle(), text, Caption(), flags | MB_ICONWARNING);
}

bool TFileDialogForm::Validate(std::string& path) {
  const String shown = Utf8ToCp1252(path);
  if (!OSPathIsFolder(OSParentFolder(path))) {
    if (dialog_.Options.Contains(TOpenOption::ofPathMustExist) || dialog_.Options.Contains(TOpenOption::ofFileMustExist)) {
      Warn(shown + "\r\nPath does not exist.\r\nCheck the path and try again.", MB_OK);
      return false;
    }
  }
  // A typed "report" with DefaultExt "txt" becomes "report.txt" in the caller's path, and the
  // checks below look at that file. A chosen row, or a typed name that is already a file, stays as
  // it is.
  if (chosen_ < 0 && !dialog_.DefaultExt.empty() && !HasExtension(path) && !OSPathIsFile(path))
    path += "." + Cp1252ToUtf8(dialog_.DefaultExt);
  const bool exists = OSPathIsFile(path);
  if (!exists && dialog_.Options.Contains(TOpenOption::ofFileMustExist)) {
    Warn(Utf8ToCp1252(path) + "\r\nFile not found.\r\nCheck the file name and try again.", MB_OK);
    return false;
  }
  if (exists && dialog_.Options.Contains(TOpenOption::ofOverwritePrompt) &&
      Warn(Utf8ToCp1252(path) + " already exists.\r\nDo you want to replace it?", MB_YESNO) != IDYES)
    return false;
  return true;
}

void TFileDialogForm::OKClicked() {
  const int listIndex = fileList_->ItemIndex();
  if (fileNameEdit_->Text().empty()) {
    if (listIndex >= 0 && listIndex < static_cast<int>(listed_.size()) &&
        listed_[static_cast<std::size_t>(listIndex)].folder)
      ChangeFolder(OSJoinPath(folder_, listed_[static_cast<std::size_t>(listIndex)].osName));
    return;
  }
  std::string path = ChosenPath();
  // This comes before Validate, so a folder gets neither the default extension nor the overwrite
  // prompt.
  if (OSPathIsFolder(path)) {
    ChangeFolder(path);
    fileNameEdit_->SetText("");
    return;
  }
  if (!Validate(path)) return;
  // The component takes the choice for OnCanClose; a refusal puts its properties back.
  const String oldName = dialog_.FileName;
  const std::string oldOSName = dialog_.OSFileName;
  dialog_.FileName = Utf8ToCp1252(path);
  dialog_.OSFileName = path;
  if (!dialog_.DoCanClose()) {
    dialog_.FileName = oldName;
    dialog_.OSFileName = oldOSName;
    return;
  }
  dialog_.Files = {dialog_.FileName};
  if (filterCombo_->ItemIndex() >= 0) dialog_.FilterIndex = filterCombo_->ItemIndex() + 1;
  // While the box is hidden, ofReadOnly stays as the caller set it.
  if (readOnlyCheck_->Visible()) {
    if (readOnlyCheck_->Checked()) dialog_.Options.Include(TOpenOption::ofReadOnly);
    else dialog_.Options.Exclude(TOpenOption::ofReadOnly);
  }
  // This only sets the result: ShowModal sees it between two messages and then closes the form
  // through CloseModal.
  SetModalResult(mrOk);
}

} // namespace qv
