/*
 * Lays out the phone-book grid with its popup menu and routes the user's actions on them. New,
 * Properties, a double click and Enter end in the record form's Execute, which works on the
 * directory's names table; deleting goes through the base frame's DeleteRows. Changed is set when
 * the editor returns mrOk or by the delete's callback, and nothing here resets it. Settings are
 * read through settings_() at the time of use, except for the fonts, which are taken once in the
 * constructor.
 */
#include "app/dialogs/phone_book_frame.h"

#include <utility>

#include "app/dialogs/phone_book_record_form.h"
#include "app/dialogs/program_options.h"
#include "app/records/qv_directory.h"
#include "app/settings/settings.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/input.h"

namespace qv {

TPhoneBookFrame::TPhoneBookFrame(TComponent* owner, TSettingsSource settings, TQVDirectory& directory)
    : TGridFrame(owner, std::move(settings)), directory_(directory) {
  SetName("PhoneBookFrame");
  QVGrid->SetKeyField("NAME");
  // A double click on a row opens its entry.
  TdiVOVoraOptions options = QVGrid->GetOptions();
  options.Include(TdiVOVoraOption::egoDblClick);
  QVGrid->SetOptions(options);
  QVGrid->OnDblClick = [this](TComponent*) { EditEntry(); };
  QVGrid->OnKeyDown = [this](TComponent*, int& key, TShiftState) { QVGridKeyDown(key); };
  RecNoDBCol = AddColumn("RecNoDBCol", "RECORD_NUM", "", 0, 25);
  RecNoDBCol->SetVisible(false);
  NameDBCol = AddColumn("NameDBCol", "NAME", "Name", 25, 89);
  NameDBCol->SetSorted(TdiTreeListColumnSort::csUp);
  PriorityDBCol = AddColumn("PriorityDBCol", "PRIORITY", "Priority", 25, 51);
  PriorityDBCol->OnGetText = [](TdiDBTreeListColumn&, TdiTreeListNode*, String& text) { text = PriorityText(text); };
  // Shared by the sound and program columns. It changes the shown text alone, and it reads the
  // setting at each call, so switching the setting needs no new columns.
  const auto stripDir = [this](TdiDBTreeListColumn&, TdiTreeListNode*, String& text) {
    if (settings_().ProgOptions.PBStripDir) text = FileNameOf(text);
  };
  SoundDBCol = AddColumn("SoundDBCol", "SOUND_FILE", "Play Sound File", 25, 98);
  SoundDBCol->OnGetText = stripDir;
  LaunchDBCol = AddColumn("LaunchDBCol", "LAUNCH_FILE", "Run Program", 25, 102);
  LaunchDBCol->OnGetText = stripDir;
  AddMenuSeparator();
  NewPopup = AddMenuItem("NewPopup", "&New", [this] { NewEntry(); });
  PropertiesPopup = AddMenuItem("PropertiesPopup", "P&roperties", [this] { EditEntry(); });
  AddMenuSeparator();
  CustomizePopup = AddMenuItem("CustomizePopup", "Customize &Phone Book", [this] { CustomizePopupClick(); });
  QVGrid->Font().Assign(settings_().ProgOptions.PBFont);
  QVGrid->HeaderFont().Assign(settings_().ProgOptions.PBFont);
}

String TPhoneBookFrame::PriorityText(const String& letter) {
  if (letter == "N") return "Normal";
  if (letter == "B") return "Blocked";
  if (letter == "L") return "Low";
  if (letter == "H") return "High";
  return letter;
}

String TPhoneBookFrame::FileNameOf(const String& path) {
  // "/snd/ring.wav" has its last slash at 4 and gives "ring.wav"; a path that ends in a slash
  // gives an empty text.
  const std::size_t slash = path.rfind('/');
  return slash == String::npos ? path : path.substr(slash + 1);
}

void TPhoneBookFrame::NewEntry() {
  if (TPhoneBookRecordForm::Execute(OwnerWindow(), true, directory_, settings_()) != mrOk) return;
  // Rows selected earlier would otherwise stay selected beside the new one, and a later delete
  // would take them too.
  QVGrid->ClearSelection();
  if (TdiTreeListNode* focused = QVGrid->GetFocused()) focused->SetSelected(true);
  Changed = true;
}

void TPhoneBookFrame::EditEntry() {
  if (TPhoneBookRecordForm::Execute(OwnerWindow(), false, directory_, settings_()) == mrOk) Changed = true;
}

void TPhoneBookFrame::QVGridKeyDown(int& key) {
  // The grid can show one empty row for an empty table, so its row count alone does not prove that
  // there is an entry to edit.
  if (key == VK_RETURN && QVGrid->GetCount() > 0 && !directory_.QVNamesTable().IsEmpty()) EditEntry();
}

void TPhoneBookFrame::DeleteSelected(bool cut) {
  if (RowsToDeleteCount() == 0) return;
  if (settings_().ProgOptions.PBConfirmDel &&
      MessageBox(OwnerWindow(), String("Permanently ") + (cut ? "cut" : "delete") + " selected entries?", "Quorvel",
                 MB_OKCANCEL | MB_ICONQUESTION) != IDOK) {
    // Abort leaves by a silent exception, so the code that asked for the delete does not go on as
    // if it had happened.
    Abort();
  }
  // Entries the rollback kept are shown again.
  DeleteRows(cut, directory_.QVDatabaseDB(), [this] { Changed = true; },
             [this] { directory_.QVNamesTable().Refresh(); });
}

void TPhoneBookFrame::Print(int, TPrintRange) {
  MessageBox(OwnerWindow(), "Printing from the Phone Book is not currently supported.", "Quorvel", MB_OK);
}

void TPhoneBookFrame::CustomizePopupClick() { TProgramForm::Execute(OwnerWindow(), 3, settings_()); }

} // namespace qv
