/*
 * Edits one phone-book entry in a modal form. Execute puts the names table's row into the append
 * or edit state, and the name, priority and file controls work straight on that row. The phone
 * numbers are edited on a copy: LoadNumbers fills an in-memory table, Add and Remove change only
 * that table, and SaveNumbers writes the differences back. After OK, Execute saves the numbers and
 * the row in one transaction; Cancel or a failure cancels the row. RecordNum must be set before
 * LoadNumbers, and LoadNumbers must run before the form is shown.
 */
#include "app/dialogs/phone_book_record_form.h"

#include <filesystem>
#include <optional>

#include "app/notify/notify.h"
#include "app/records/qv_directory.h"
#include "app/settings/settings.h"
#include "app/telephony/telephony.h"
#include "engine/errors/engine_error.h"
#include "engine/errors/error_codes.h"
#include "platform/forms/message_box.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"
#include "platform/sound/play_sound.h"
#include "platform/winsys/focus.h"

namespace qv {

using novrix::ENOVRIXEngineError;
using novrix::TNOVRIXQuery;
using novrix::TNOVRIXTable;

namespace {

const char* const kDirectoryDB = "QVDirectoryDB";
// One fixed name is enough because Execute lets only one editor be open at a time; the destructor
// deletes the table again.
const char* const kMemTableName = "memnumbers";
// The order must match the letters B, L, N, H that BuildControls adds to the combo, since the
// drawing code looks names up by item index. Index 0 is also what PriorityDBComboChange and
// OKBtnClick test for "Blocked".
const char* const kPriorityNames[] = {"Blocked", "Low", "Normal", "High"};

// A number the save found held by another entry: told after the rollback.
class ENumberHeld : public Exception {
public:
  ENumberHeld(const String& number, const String& entry)
      : Exception("The number " + number + " already exists for entry '" + entry + "'") {}
};

template <typename T>
T* Place(TPhoneBookRecordForm& form, const String& name, TRect bounds, const String& caption = "") {
  T* control = new T(&form);
  control->SetName(name);
  control->SetCaption(caption);
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  control->SetParent(&form);
  return control;
}

// Characters below code 33 taken off both ends.
String TrimControl(const String& text) {
  // The casts to unsigned matter: where char is signed, an accented Cp1252 letter would be
  // negative, count as below 33 and be cut off. "  Main St\r\n" becomes "Main St", with its inner
  // space kept; a text of blanks alone becomes empty.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) < 33) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) < 33) --end;
  return text.substr(begin, end - begin);
}

// The query has no owner component, so the returned pointer alone frees it.
std::unique_ptr<TNOVRIXQuery> DirectoryQuery() {
  auto query = std::make_unique<TNOVRIXQuery>(nullptr);
  query->SetDatabaseName(kDirectoryDB);
  return query;
}

// Runs a one-line statement of the directory and calls `row` for each result row; the query is closed however it
// ends.
void ForEachRow(TNOVRIXQuery& query, const String& sql, const std::function<void(TNOVRIXQuery&)>& row) {
  // Closing and clearing first lets one query object run several statements in turn, as
  // SaveNumbers does with three.
  query.Close();
  query.SQL().Clear();
  query.SQL().Add(sql);
  query.Open();
  try {
    // `row` may throw, as InsertNumber does for a number held elsewhere; the exception goes on to
    // the caller once the query is closed.
    for (query.First(); !query.Eof(); query.Next()) row(query);
  } catch (...) {
    query.Close();
    throw;
  }
  query.Close();
}

} // namespace

TPhoneBookRecordForm::TPhoneBookRecordForm(TComponent* owner, TQVDirectory& directory, TSettings& settings)
    : TFormC(owner),
      directory_(directory),
      settings_(settings),
      namesDS_(std::make_unique<TDataSource>(nullptr)),
      numbersDS_(std::make_unique<TDataSource>(nullptr)),
      numbersMemTable_(std::make_unique<TNOVRIXTable>(nullptr)),
      findNumbersQuery_(DirectoryQuery()) {
  // BringForward finds an open editor by this name among the application's components, so the two
  // must stay the same.
  SetName("PhoneBookRecordForm");
  SetHelpContext(kHelpContext);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetBorderIcons(TBorderIcons{TBorderIcon::biSystemMenu});
  SetClientSize(kClientWidth, kClientHeight);
  namesDS_->SetDataSet(&directory_.QVNamesTable());
  // The controls do not put the row into the edit state on their own; Execute has done so before
  // the form is shown.
  namesDS_->SetAutoEdit(false);
  numbersMemTable_->SetDatabaseName("Memory");
  numbersMemTable_->SetTableName(kMemTableName);
  numbersDS_->SetDataSet(numbersMemTable_.get());
  numbersDS_->SetAutoEdit(false);
  // Set before BuildControls creates the Remove button, which is why the handler checks that
  // button for null.
  numbersDS_->OnDataChange = [this](TDataSource&, TField*) { NumbersDSDataChange(); };
  findNumbersQuery_->SQL().Clear();
  findNumbersQuery_->SQL().Add("SELECT COUNT(*) AS PhoneNumberCount FROM QVNumbers");
  findNumbersQuery_->SQL().Add("WHERE PHONE_NUM=:PhoneNumber");
  // The entry's own numbers are left out of the count. A number already in this entry's list is
  // caught by the in-memory table's key instead, so the user gets a different message for each
  // case.
  findNumbersQuery_->SQL().Add("AND RECORD_NUM<>:RecordNumber");
  // Prepared once here; AddNumberToList then only sets the two parameters and opens it for each
  // number.
  findNumbersQuery_->Prepare();
  BuildControls();
  SetActiveControl(NameDBEdit);
  OnShow = [this](TComponent*) { FormShow(); };
}

TPhoneBookRecordForm::~TPhoneBookRecordForm() {
  // Closing the in-memory table below could raise a data change, and its handler works on the
  // Remove button. The handler, the grid and the data set are therefore detached first, from the
  // outside in.
  numbersDS_->OnDataChange = nullptr;
  NumbersDBGrid->SetDataSource(nullptr);
  numbersDS_->SetDataSet(nullptr);
  // No in-memory copy outlives the dialog.
  try {
    numbersMemTable_->Close();
    if (numbersMemTable_->Exists()) {
      // The table is deleted under exclusive use, which is asked for while it is closed.
      numbersMemTable_->SetExclusive(true);
      numbersMemTable_->DeleteTable();
    }
  } catch (const Exception&) {
    // The engine's memory goes with the session at the latest.
  }
}

// Creates the controls from top to bottom and wires their events. The edits tied to namesDS_ write
// into the names table's current row, while the number and location edits are plain input fields
// whose text reaches the list only through Add.
void TPhoneBookRecordForm::BuildControls() {
  Place<TLabel>(*this, "NameLabel", Bounds(12, 15, 40, 13), "&Name");
  NameDBEdit = Place<TDBEdit>(*this, "NameDBEdit", Bounds(72, 12, 200, 21));
  NameDBEdit->SetDataSource(namesDS_.get());
  NameDBEdit->SetDataField("NAME");
  NameDBEdit->OnChange = [this](TComponent*) { FormCaptionUpdate(); };
  NameDBEdit->OnExit = [this](TComponent*) { NameDBEditExit(); };
  Place<TLabel>(*this, "PriorityLabel", Bounds(12, 43, 50, 13), "&Priority");
  PriorityDBCombo = Place<TDBComboBox>(*this, "PriorityDBCombo", Bounds(72, 40, 100, 21));
  // The items are the letters stored in PRIORITY, so the combo can match the field's value
  // directly; the owner drawing shows a word in place of each letter.
  PriorityDBCombo->SetStyle(TComboBoxStyle::csOwnerDrawFixed);
  for (const char* letter : {"B", "L", "N", "H"}) PriorityDBCombo->Items().Add(letter);
  PriorityDBCombo->SetDataSource(namesDS_.get());
  PriorityDBCombo->SetDataField("PRIORITY");
  PriorityDBCombo->OnChange = [this](TComponent*) { PriorityDBComboChange(); };
  PriorityDBCombo->OnDrawItem = [this](TWinControl*, int index, TRect rect, TOwnerDrawState state) {
    TCanvas& canvas = *PriorityDBCombo->Canvas();
    canvas.Brush().SetColor(state.Contains(TOwnerDrawStateItem::odSelected) ? clHighlight : clWindow);
    canvas.Font().SetColor(state.Contains(TOwnerDrawStateItem::odSelected) ? clHighlightText : clWindowText);
    canvas.FillRect(rect);
    // The index can be -1 when no item is selected, and then only the background is drawn.
    if (index >= 0 && index < 4) canvas.TextOut(rect.Left + 1, rect.Top, kPriorityNames[index]);
  };
  // Two lines in its box: the bounds are set again once the caption no longer sizes the label.
  WarningCaption = Place<TLabel>(*this, "WarningCaption", Bounds(180, 41, 236, 28),
                                 "If enabled, Quorvel will screen calls with a 'Blocked' priority.");
  WarningCaption->SetAutoSize(false);
  WarningCaption->SetWordWrap(true);
  WarningCaption->SetBounds(180, 41, 236, 28);
  WarningCaption->Font().SetColor(clRed);

  Place<TLabel>(*this, "NumberLabel", Bounds(12, 80, 80, 13), "Phone N&umber");
  PhoneNumberEdit = Place<TIntegerEdit>(*this, "PhoneNumberEdit", Bounds(12, 96, 130, 21));
  // An international number's "+" or "00" and its fifteen digits.
  PhoneNumberEdit->SetPhoneNumber(true);
  PhoneNumberEdit->SetMaxLength(17);
  PhoneNumberEdit->OnChange = [this](TComponent*) { PhoneNumberEditChange(); };
  // The number and location edits share these two handlers, so Enter means Add in either of them
  // and OK once the focus has left.
  PhoneNumberEdit->OnEnter = [this](TComponent*) { PhoneNumberEditEnter(); };
  PhoneNumberEdit->OnExit = [this](TComponent*) { PhoneNumberEditExit(); };
  Place<TLabel>(*this, "LocationLabel", Bounds(150, 80, 80, 13), "&Location");
  LocationEdit = Place<TEdit>(*this, "LocationEdit", Bounds(150, 96, 100, 21));
  LocationEdit->SetMaxLength(10);
  LocationEdit->OnEnter = [this](TComponent*) { PhoneNumberEditEnter(); };
  LocationEdit->OnExit = [this](TComponent*) { PhoneNumberEditExit(); };
  AddBtn = Place<TButton>(*this, "AddBtn", Bounds(258, 94, 75, 25), "&Add");
  AddBtn->OnClick = [this](TComponent*) { AddBtnClick(); };
  RemoveBtn = Place<TButton>(*this, "RemoveBtn", Bounds(338, 94, 75, 25), "&Remove");
  RemoveBtn->OnClick = [this](TComponent*) { RemoveBtnClick(); };
  BuildNumbersGrid();
  Place<TLabel>(*this, "EnterLabel", Bounds(12, 230, 270, 13), "Enter numbers exactly as sent by your phone company.");
  DetailsLabel = Place<TLabel>(*this, "DetailsLabel", Bounds(12, 246, 50, 13), "click here");
  DetailsLabel->Font().SetColor(clBlue);
  DetailsLabel->SetCursor(crHandPoint);
  DetailsLabel->OnClick = [this](TComponent*) { DetailsLabelClick(); };
  Place<TLabel>(*this, "DetailsLabel2", Bounds(66, 246, 100, 13), "for more details.");

  Place<TLabel>(*this, "SoundLabel", Bounds(12, 264, 80, 13), "&Sound");
  SoundDBEdit = Place<TDBEdit>(*this, "SoundDBEdit", Bounds(96, 261, 284, 21));
  SoundDBEdit->SetDataSource(namesDS_.get());
  SoundDBEdit->SetDataField("SOUND_FILE");
  // Paths are not typed: they come from the file dialog, which checks existence and length, and go
  // through the menu's clear command.
  SoundDBEdit->SetReadOnly(true);
  SoundBtn = Place<TButton>(*this, "SoundBtn", Bounds(386, 260, 26, 23), "...");
  SoundPopupMenu = BuildFileMenu("SoundPopupMenu", *SoundBtn, "&Test (Play Sound)",
                                 {{{"SelectFileSoundPopup", &SelectFileSoundPopup, [this] { SelectSoundFile(); }},
                                   {"ClearSoundPopup", &ClearSoundPopup, [this] { ClearSoundFile(); }},
                                   {"TestSoundPopup", &TestSoundPopup, [this] { TestSound(); }}}});
  SoundPopupMenu->OnPopup = [this](TComponent*) { SoundPopupMenuPopup(); };
  Place<TLabel>(*this, "LaunchLabel", Bounds(12, 294, 80, 13), "Run &Program");
  LaunchDBEdit = Place<TDBEdit>(*this, "LaunchDBEdit", Bounds(96, 291, 284, 21));
  LaunchDBEdit->SetDataSource(namesDS_.get());
  LaunchDBEdit->SetDataField("LAUNCH_FILE");
  LaunchDBEdit->SetReadOnly(true);
  LaunchBtn = Place<TButton>(*this, "LaunchBtn", Bounds(386, 290, 26, 23), "...");
  LaunchPopupMenu = BuildFileMenu("LaunchPopupMenu", *LaunchBtn, "&Test (Run Program)",
                                  {{{"SelectLaunchPopup", &SelectLaunchPopup, [this] { SelectLaunchFile(); }},
                                    {"ClearLaunchPopup", &ClearLaunchPopup, [this] { ClearLaunchFile(); }},
                                    {"TestLaunchPopup", &TestLaunchPopup, [this] { TestLaunch(); }}}});
  LaunchPopupMenu->OnPopup = [this](TComponent*) { LaunchPopupMenuPopup(); };

  OKBtn = Place<TButton>(*this, "OKBtn", Bounds(177, 343, 75, 25), "OK");
  OKBtn->SetDefault(true);
  OKBtn->OnClick = [this](TComponent*) { OKBtnClick(); };
  CancelBtn = Place<TButton>(*this, "CancelBtn", Bounds(257, 343, 75, 25), "Cancel");
  CancelBtn->SetCancel(true);
  // The modal result closes the form with no handler of its own; Execute then cancels the row, and
  // the number copy goes with the form.
  CancelBtn->SetModalResult(mrCancel);
  HelpBtn = Place<TButton>(*this, "HelpBtn", Bounds(337, 343, 75, 25), "&Help");
  HelpBtn->OnClick = [](TComponent*) { Application->HelpContext(kHelpContext); };

  ChooseDialog = new TOpenDialog(this);
  ChooseDialog->SetName("ChooseDialog");
  ChooseDialog->Options = TOpenOptions{TOpenOption::ofHideReadOnly, TOpenOption::ofPathMustExist,
                                       TOpenOption::ofFileMustExist, TOpenOption::ofEnableSizing};
  ChooseDialog->OnCanClose = [this](TComponent*, bool& canClose) { ChooseDialogCanClose(canClose); };
}

void TPhoneBookRecordForm::BuildNumbersGrid() {
  NumbersDBGrid = new TdiVOVora(this);
  NumbersDBGrid->SetName("NumbersDBGrid");
  NumbersDBGrid->SetBounds(12, 124, 400, 100);
  NumbersDBGrid->SetParent(this);
  NumbersDBGrid->SetShowHeader(false);
  // The list changes through Add and Remove only.
  TdiVOVoraOptions options = NumbersDBGrid->GetOptions();
  options.Include(TdiVOVoraOption::egoRowSelect);
  for (TdiVOVoraOption off : {TdiVOVoraOption::egoEditing, TdiVOVoraOption::egoImmediateEditor,
                              TdiVOVoraOption::egoCanDelete, TdiVOVoraOption::egoCanInsert,
                              TdiVOVoraOption::egoCanAppend}) {
    options.Exclude(off);
  }
  NumbersDBGrid->SetOptions(options);
  // The order of creation fixes the column indexes: ShownNumbers reads the number from column 0
  // and the location from column 1.
  NumbersDBCol = NumbersDBGrid->CreateColumn(TdiVOVoraColumn::Class());
  NumbersDBCol->SetName("NumbersDBCol");
  NumbersDBCol->SetFieldName("PHONE_NUM");
  NumbersDBCol->SetWidth(190);
  // Only the shown text is formatted; PHONE_NUM keeps the number as it was entered, which is what
  // the save and the duplicate checks compare.
  NumbersDBCol->OnGetText = [this](TdiDBTreeListColumn&, TdiTreeListNode*, String& text) { NumbersDBColGetText(text); };
  LocationDBCol = NumbersDBGrid->CreateColumn(TdiVOVoraColumn::Class());
  LocationDBCol->SetName("LocationDBCol");
  LocationDBCol->SetFieldName("LOCATION");
  LocationDBCol->SetWidth(170);
  NumbersDBGrid->SetKeyField("PHONE_NUM");
  NumbersDBGrid->SetDataSource(numbersDS_.get());
}

// Builds the three-item menu of a file button. Captions are paired with `items` by position, so
// callers must pass select, clear and test in that order. Each created item is also stored through
// the pointer its entry carries, which lets the popup handlers enable the test item later.
TTBPopupMenu* TPhoneBookRecordForm::BuildFileMenu(const String& name, TButton& button, const String& testCaption,
                                                  const std::array<FileMenuItem, 3>& items) {
  auto* menu = new TTBPopupMenu(this);
  menu->SetName(name);
  const String captions[] = {"&Select File", "&Clear Selection", testCaption};
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto* item = new TTBItem(nullptr);
    item->SetName(items[i].name);
    item->SetCaption(captions[i]);
    // The action is copied into the handler because the caller's array is a temporary that is gone
    // once this method returns, long before any click.
    item->OnClick = [action = items[i].action](TComponent*) { action(); };
    menu->Items().Add(item);
    *items[i].item = item;
  }
  // The menu opens where the button is pressed.
  button.OnMouseDown = [menu, &button](TComponent*, TMouseButton, TShiftState, int x, int y) {
    // The mouse position is relative to the button, while the menu is placed in screen
    // coordinates.
    const TPoint at = button.ClientToScreen({x, y});
    menu->SetPopupComponent(&button);
    menu->Popup(at.X, at.Y);
  };
  return menu;
}

// ---- Opening and saving

bool TPhoneBookRecordForm::BringForward() {
  auto* open = dynamic_cast<TPhoneBookRecordForm*>(Application->FindComponent("PhoneBookRecordForm"));
  if (open == nullptr) return false;
  // The foreground call needs a window handle, so an editor whose window is not created yet is
  // skipped here but still counts as open.
  if (open->HandleAllocated()) SetForegroundWindow(open->Handle());
  if (open->CanFocus()) open->SetFocus();
  return true;
}

// Runs the editor on a new or the current row of the names table and saves after OK. An expected
// conflict, a number or name already taken, is kept in `told`, rolled back and shown at the end.
// Any other exception cancels the row, rolls back an open transaction and goes on to the caller.
TModalResult TPhoneBookRecordForm::Execute(HWND owner, bool isNew, TQVDirectory& directory, TSettings& settings) {
  // One editor at a time: it holds the names table's row in the edit state. A request while it is open (from its
  // own message loop) brings it forward instead.
  if (BringForward()) return mrCancel;
  TNOVRIXTable& names = directory.QVNamesTable();
  novrix::TNOVRIXDatabase& database = directory.QVDatabaseDB();
  TModalResult result = mrCancel;
  // What the save tells the user, once the transaction is over.
  std::optional<String> told;
  {
    // The form lives only in this block, so it is destroyed, and its in-memory table with it,
    // before the message box at the end is shown.
    const std::unique_ptr<TPhoneBookRecordForm> form(
        CreateNewForm<TPhoneBookRecordForm>(*Application, directory, settings));
    try {
      if (isNew) {
        names.Append();
        // The entry's numbers need a record number before the row is posted, so the next one is
        // worked out in advance: after a last value of 41 the new entry takes 42.
        names.FieldByName("RECORD_NUM").SetAsInteger(names.GetLastAutoIncValue() + 1);
      } else {
        names.Edit();
      }
      // LoadNumbers selects by this number, and AddNumberToList and InsertNumber stamp it on the
      // rows they add.
      form->RecordNum = names.FieldByName("RECORD_NUM").AsInteger();
      form->LoadNumbers();
      result = form->ShowModalCentered(owner);
      if (result == mrOk) {
        try {
          // The transaction starts only after the dialog has closed, so it is not held open while
          // the user types.
          database.StartTransaction();
          // Numbers and name row stand or fall together: if the Post below fails, the rollback
          // also takes back the number changes made here.
          form->SaveNumbers();
          names.Post();
          // Once this succeeds no transaction is left, so the check after the try block does
          // nothing.
          database.Commit(true);
        } catch (const ENumberHeld& held) {
          told = held.Message();
        } catch (const ENOVRIXEngineError& error) {
          // InsertNumber reports a number's key violation as ENumberHeld, so the two conflicts get
          // separate messages. An error with another code is thrown on as a plain Exception; the
          // outer handler catches that, cancels, rolls back and passes it on.
          if (error.ErrorCode() != novrix::NOVRIX_KEYVIOL) throw Exception(error.Message());
          told = "This name already exists in the phone book and was not added.";
        }
      } else {
        names.Cancel();
      }
    } catch (...) {
      // The entry row is never left half edited, whether or not the save had begun.
      names.Cancel();
      if (database.InTransaction()) database.Rollback();
      throw;
    }
    // Reached with an open transaction when a conflict was caught above. The row is still being
    // edited then, so it is cancelled before the rollback.
    if (database.InTransaction()) {
      names.Cancel();
      database.Rollback();
    }
  }
  if (told) MessageBox(owner, *told, "Quorvel", MB_OK | MB_ICONWARNING);
  return result;
}

// Makes the in-memory copy of this entry's numbers. Field and index definitions are taken from the
// real table, so the copy has the same columns in the same order, which the SELECT * below relies
// on, and the same keys, which let AddNumberToList detect a repeated number.
void TPhoneBookRecordForm::LoadNumbers() {
  TNOVRIXTable& numbers = directory_.QVNumbersTable();
  numbers.FieldDefs().Update();
  numbers.UpdateIndexDefs();
  numbersMemTable_->SetExclusive(true);
  try {
    numbersMemTable_->FieldDefs().Assign(&numbers.FieldDefs());
    numbersMemTable_->IndexDefs().Assign(&numbers.IndexDefs());
    numbersMemTable_->CreateTable();
  } catch (...) {
    // Exclusive use is needed for creating the table only; it is dropped on failure as well as on
    // success.
    numbersMemTable_->SetExclusive(false);
    throw;
  }
  numbersMemTable_->SetExclusive(false);
  const std::unique_ptr<TNOVRIXQuery> copy = DirectoryQuery();
  copy->SQL().Clear();
  // For record 42 the two lines read INSERT INTO MEMORY memnumbers, then SELECT * FROM QVNumbers
  // WHERE RECORD_NUM=42.
  copy->SQL().Add("INSERT INTO MEMORY " + numbersMemTable_->TableName());
  copy->SQL().Add("SELECT * FROM QVNumbers WHERE RECORD_NUM=" + std::to_string(RecordNum));
  copy->ExecSQL();
  numbersMemTable_->Open();
}

// Writes the edited list back as differences, in three passes: delete, insert, update. With A
// (home) and B (work) stored, and B (cell) and C in the list, the first pass deletes A, the second
// inserts C and the third changes B to cell. Numbers left alone are not written. It must run
// inside the transaction Execute opens, since a failure in a later pass leaves the earlier ones
// done.
void TPhoneBookRecordForm::SaveNumbers() {
  const String n = std::to_string(RecordNum);
  const String mem = numbersMemTable_->TableName();
  const std::unique_ptr<TNOVRIXQuery> query = DirectoryQuery();
  // An empty list makes NOT IN true for every stored number of the entry, so all of them are
  // deleted.
  ForEachRow(*query,
             "SELECT * FROM QVNumbers WHERE RECORD_NUM=" + n + " AND PHONE_NUM NOT IN (SELECT PHONE_NUM FROM MEMORY " +
                 mem + ")",
             [this](TNOVRIXQuery& row) { directory_.DeleteNumber(row.FieldByName("PHONE_NUM").AsString()); });
  ForEachRow(*query,
             "SELECT * FROM MEMORY " + mem + " WHERE PHONE_NUM NOT IN (SELECT PHONE_NUM FROM QVNumbers WHERE RECORD_NUM=" +
                 n + ")",
             [this](TNOVRIXQuery& row) {
               InsertNumber(row.FieldByName("PHONE_NUM").AsString(), row.FieldByName("LOCATION").AsString());
             });
  // Rows inserted by the pass before have equal locations in both tables and are not selected. The
  // fields are read by position because the join carries PHONE_NUM and LOCATION twice.
  ForEachRow(*query,
             "SELECT * FROM MEMORY " + mem + ", QVNumbers WHERE " + mem + ".LOCATION <> QVNumbers.LOCATION AND " + mem +
                 ".PHONE_NUM = QVNumbers.PHONE_NUM",
             [this](TNOVRIXQuery& row) {
               // The memory table's columns come first.
               directory_.UpdateNumberLocation(row.Fields(1).AsString(), row.Fields(2).AsString());
             });
}

// Adds one number to the stored table under this entry. A key violation here means that the number
// is already stored, which can happen even though AddNumberToList checked it, because that check
// ran before the save.
void TPhoneBookRecordForm::InsertNumber(const String& number, const String& location) {
  TNOVRIXTable& numbers = directory_.QVNumbersTable();
  try {
    numbers.Append();
    numbers.FieldByName("RECORD_NUM").SetAsInteger(RecordNum);
    numbers.FieldByName("PHONE_NUM").SetAsString(number);
    numbers.FieldByName("LOCATION").SetAsString(location);
    numbers.Post();
  } catch (const ENOVRIXEngineError& error) {
    // The failed row is dropped before the directory is asked who holds the number, so the table
    // is out of its insert state by then.
    numbers.Cancel();
    if (error.ErrorCode() == novrix::NOVRIX_KEYVIOL) throw ENumberHeld(number, directory_.GetRecord(number).Name);
    throw;
  } catch (...) {
    numbers.Cancel();
    throw;
  }
}

void TPhoneBookRecordForm::NumbersDSDataChange() {
  // The first event can come before the button exists. With the table closed or empty there is
  // nothing to remove.
  if (RemoveBtn != nullptr) RemoveBtn->SetEnabled(numbersMemTable_->Active() && !numbersMemTable_->IsEmpty());
}

void TPhoneBookRecordForm::NumbersDBColGetText(String& text) { text = AppTelephony().FormatCallerNumber(text, true); }

// Gives the list as the grid shows it, with numbers formatted: number, three spaces and location,
// or the number alone when the location is empty.
std::vector<String> TPhoneBookRecordForm::ShownNumbers() {
  std::vector<String> rows;
  // An empty data set still shows one empty row.
  if (!numbersMemTable_->Active() || numbersMemTable_->IsEmpty()) return rows;
  for (int i = 0; i < NumbersDBGrid->GetCount(); ++i) {
    TdiTreeListNode* node = NumbersDBGrid->GetNode(i);
    const String location = NumbersDBGrid->GetNodeText(node, 1);
    rows.push_back(NumbersDBGrid->GetNodeText(node, 0) + (location.empty() ? "" : "   " + location));
  }
  return rows;
}

// ---- Numbers

bool TPhoneBookRecordForm::AddNumberToList(const String& number, const String& location) {
  // Stays false on each path but a completed Post, and AddBtnClick clears its edits only on true,
  // so a refused number stays there to be corrected.
  bool added = false;
  try {
    findNumbersQuery_->ParamByName("PhoneNumber").SetAsString(number);
    findNumbersQuery_->ParamByName("RecordNumber").SetAsInteger(RecordNum);
    findNumbersQuery_->Open();
    const std::int64_t count = findNumbersQuery_->FieldByName("PhoneNumberCount").AsLargeInt();
    // Closed at once, so that the next number can set new parameters and open the query again.
    findNumbersQuery_->Close();
    if (count == 0) {
      // No other entry holds the number. The Post can still fail with a key violation when this
      // entry's own list has it, which the handler below turns into a message.
      numbersMemTable_->Append();
      numbersMemTable_->FieldByName("RECORD_NUM").SetAsInteger(RecordNum);
      numbersMemTable_->FieldByName("PHONE_NUM").SetAsString(number);
      numbersMemTable_->FieldByName("LOCATION").SetAsString(location);
      numbersMemTable_->Post();
      added = true;
    } else {
      Warn("The number " + number + " already exists for entry '" + directory_.GetRecord(number).Name + "'");
    }
  } catch (const ENOVRIXEngineError& error) {
    // The error may have come from the query or from the Post, so both are put back: the query
    // closed and the half-made row cancelled.
    findNumbersQuery_->Close();
    numbersMemTable_->Cancel();
    if (error.ErrorCode() == novrix::NOVRIX_KEYVIOL) {
      Warn("The number " + number + " already exists for this entry.");
    } else {
      MessageBox(GetForegroundWindow(), error.Message(), "Quorvel", MB_OK | MB_ICONSTOP);
    }
  } catch (const EDatabaseError& error) {
    findNumbersQuery_->Close();
    numbersMemTable_->Cancel();
    MessageBox(Handle(), error.Message(), "Quorvel", MB_OK | MB_ICONSTOP);
  }
  return added;
}

void TPhoneBookRecordForm::AddBtnClick() {
  String number = PhoneNumberEdit->Text();
  // Just one leading 1 is taken off: "12025550143" becomes "2025550143". The edit is updated too,
  // so the user sees the number that is being added.
  if (settings_.Formatting.StripOne && !number.empty() && number[0] == '1') {
    MessageBox(Handle(),
               "Quorvel is currently configured to strip the '1' prefix in long-distance numbers.  Therefore, it is "
               "not necessary to include a '1' before the area code when adding a phone number.  You may change this "
               "configuration in the 'Formatting Options' for the Call Log.",
               "Quorvel", MB_OK | MB_ICONINFORMATION);
    number.erase(0, 1);
    PhoneNumberEdit->SetText(number);
  }
  if (AddNumberToList(number, LocationEdit->Text())) {
    PhoneNumberEdit->SetText("");
    LocationEdit->SetText("");
    // The focus goes back to the number edit so that several numbers can be entered in a row.
    if (PhoneNumberEdit->CanFocus()) PhoneNumberEdit->SetFocus();
  }
}

void TPhoneBookRecordForm::RemoveBtnClick() {
  // Takes the current row out of the in-memory copy only; the stored number is deleted by
  // SaveNumbers after OK.
  if (!numbersMemTable_->IsEmpty()) numbersMemTable_->Delete();
}

// ---- OK

void TPhoneBookRecordForm::OKBtnClick() {
  // The pending edit's exit handler runs first.
  if (OKBtn->CanFocus()) OKBtn->SetFocus();
  TDataSet& names = directory_.QVNamesTable();
  // Brings text still held by the data controls into the row, so that the checks below read what
  // the user sees.
  names.UpdateRecord();
  // A name made only of blanks counts as empty and is refused; unlike the checks after it, this
  // one cannot be confirmed away.
  if (TrimControl(names.FieldByName("NAME").AsString()).empty()) {
    Warn("Enter a Name for this entry.");
    if (NameDBEdit->CanFocus()) NameDBEdit->SetFocus();
    return;
  }
  if (numbersMemTable_->IsEmpty() &&
      !Confirm("No phone numbers have been defined for this entry.  Do you wish to continue?")) {
    return;
  }
  // An empty path means that no file was chosen and is not asked about. Each missing file gets its
  // own question, and a refusal leaves the dialog open.
  for (const char* field : {"SOUND_FILE", "LAUNCH_FILE"}) {
    const String path = names.FieldByName(field).AsString();
    if (!path.empty() && FileMissing(path) &&
        !Confirm("The file '" + path + "' does not exist.  Do you wish to continue?")) {
      return;
    }
  }
  if (PriorityDBCombo->ItemIndex() == 0) {
    const TLineDevInfo* device = GetLineDevInfo(AppTelephony(), settings_);
    // Without a known device there is nothing to judge, so no question is asked. The user may keep
    // the blocked priority even when the device cannot block.
    if (device != nullptr && !device->CanBlockCalls(settings_.Passthrough) &&
        !Confirm("Your modem does not support voice features, therefore this caller cannot be blocked.  Do you wish "
                 "to continue?")) {
      return;
    }
  }
  // Nothing is saved here: this result ends ShowModalCentered, and Execute then starts the
  // transaction.
  SetModalResult(mrOk);
}

// ---- Smaller behaviour

void TPhoneBookRecordForm::FormShow() {
  // Brings the buttons, caption and warning in line with the loaded row, since their handlers
  // otherwise run only on a change. The in-memory table is already open because Execute loads it
  // before showing the form.
  PhoneNumberEditChange();
  RemoveBtn->SetEnabled(!numbersMemTable_->IsEmpty());
  FormCaptionUpdate();
  PriorityDBComboChange();
}

void TPhoneBookRecordForm::NameDBEditExit() {
  TDataSet& names = directory_.QVNamesTable();
  const String trimmed = TrimControl(NameDBEdit->Text());
  // A field can be assigned only while the row is being edited or inserted; the edit may also lose
  // the focus in another state, and then nothing is written.
  if (names.State() == TDataSetState::dsEdit || names.State() == TDataSetState::dsInsert) {
    names.FieldByName("NAME").SetAsString(trimmed);
  }
}

void TPhoneBookRecordForm::FormCaptionUpdate() { SetCaption(TrimControl(NameDBEdit->Text()) + " Properties"); }

// Index 0 is the letter B, "Blocked"; with no priority chosen the index is -1 and the warning
// stays hidden.
void TPhoneBookRecordForm::PriorityDBComboChange() { WarningCaption->SetVisible(PriorityDBCombo->ItemIndex() == 0); }

void TPhoneBookRecordForm::PhoneNumberEditChange() {
  // A text of blanks alone keeps Add disabled.
  AddBtn->SetEnabled(!TrimControl(PhoneNumberEdit->Text()).empty());
}

void TPhoneBookRecordForm::PhoneNumberEditEnter() {
  // The old default is dropped before the new one is set, so that two buttons are not default at
  // once; the exit handler does the same in reverse.
  OKBtn->SetDefault(false);
  AddBtn->SetDefault(true);
}

void TPhoneBookRecordForm::PhoneNumberEditExit() {
  AddBtn->SetDefault(false);
  OKBtn->SetDefault(true);
}

void TPhoneBookRecordForm::DetailsLabelClick() {
  MessageBox(Handle(),
             "Caller ID data is matched against the entered phone number, so ensure a phone number's area code is "
             "entered accordingly (depending on your phone company)",
             "Quorvel", MB_OK | MB_ICONINFORMATION);
}

// ---- Files

void TPhoneBookRecordForm::SelectFile(TDBEdit& edit, const String& title, const String& filter) {
  // The edit may have no field bound, and the dialog then starts with an empty path.
  const String current = edit.Field() != nullptr ? edit.Field()->AsString() : String();
  // Fields and dialog hold Cp1252 text while the path is built from UTF-8, hence the conversion
  // both ways. "/snd/ring.wav" opens the dialog in "/snd" with "ring.wav" filled in.
  const std::filesystem::path path(Cp1252ToUtf8(current));
  ChooseDialog->InitialDir = Utf8ToCp1252(path.parent_path().string());
  ChooseDialog->FileName = Utf8ToCp1252(path.filename().string());
  ChooseDialog->Title = title;
  ChooseDialog->Filter = filter;
  // The tag carries the length limit to ChooseDialogCanClose, which reads it when the user accepts
  // a file.
  ChooseDialog->SetTag(kPathLimit);
  if (!ChooseDialog->Execute()) return;
  TDataSet& names = directory_.QVNamesTable();
  // Assigning the field needs the edit or insert state, so a row that is only being browsed is put
  // into it first.
  if (names.State() != TDataSetState::dsEdit && names.State() != TDataSetState::dsInsert) names.Edit();
  // The target is the column the edit is bound to, so one method serves both sound and program.
  names.FieldByName(edit.DataField()).SetAsString(ChooseDialog->FileName);
}

void TPhoneBookRecordForm::SelectSoundFile() { SelectFile(*SoundDBEdit, "Play Sound", "Sounds (*.wav)|*.wav"); }

void TPhoneBookRecordForm::SelectLaunchFile() {
  SelectFile(*LaunchDBEdit, "Launch Program",
             "All Files (*)|*|Desktop Entries (*.desktop)|*.desktop|Web Sites (*.url)|*.url");
}

// Changes the row being edited only, so Cancel still brings the old path back.
void TPhoneBookRecordForm::ClearSoundFile() { directory_.QVNamesTable().FieldByName("SOUND_FILE").SetAsString(""); }

void TPhoneBookRecordForm::ClearLaunchFile() {
  directory_.QVNamesTable().FieldByName("LAUNCH_FILE").SetAsString("");
}

// Worked out each time the menu opens, because a file may have been chosen or cleared since the
// last time.
void TPhoneBookRecordForm::SoundPopupMenuPopup() { TestSoundPopup->SetEnabled(CanTestSound()); }

void TPhoneBookRecordForm::LaunchPopupMenuPopup() { TestLaunchPopup->SetEnabled(CanTestLaunch()); }

bool TPhoneBookRecordForm::CanTestSound() {
  // Tells only whether a path is set; TestSound itself reports a file that is missing.
  return !directory_.QVNamesTable().FieldByName("SOUND_FILE").AsString().empty();
}

bool TPhoneBookRecordForm::CanTestLaunch() {
  return !directory_.QVNamesTable().FieldByName("LAUNCH_FILE").AsString().empty();
}

void TPhoneBookRecordForm::TestSound() {
  const String path = directory_.QVNamesTable().FieldByName("SOUND_FILE").AsString();
  if (FileMissing(path)) {
    Warn("The file '" + path + "' does not exist.");
    return;
  }
  // The sound plays in the background, so the dialog stays usable meanwhile.
  PlaySound(path, SND_ASYNC | SND_FILENAME | SND_NOWAIT);
}

void TPhoneBookRecordForm::TestLaunch() {
  const String path = directory_.QVNamesTable().FieldByName("LAUNCH_FILE").AsString();
  if (!AppNotify().RunCallerProgram(path)) Warn("The file '" + path + "' does not exist.");
}

void TPhoneBookRecordForm::ChooseDialogCanClose(bool& canClose) {
  const int limit = ChooseDialog->Tag();
  // Compares the size in Cp1252 bytes, one per character. A path of exactly the limit passes, and
  // canClose then keeps the value it came with.
  if (static_cast<int>(ChooseDialog->FileName.size()) <= limit) return;
  MessageBox(GetActiveWindow(), "File paths are limited to " + std::to_string(limit) + " characters.", "Quorvel",
             MB_OK | MB_ICONWARNING);
  canClose = false;
}

bool TPhoneBookRecordForm::Confirm(const String& text) {
  // An answer other than OK, such as Cancel or closing the box, counts as a no, and OKBtnClick
  // then stays in the dialog.
  return MessageBox(Handle(), text, "Quorvel", MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

void TPhoneBookRecordForm::Warn(const String& text) { MessageBox(Handle(), text, "Quorvel", MB_OK | MB_ICONWARNING); }

bool TPhoneBookRecordForm::FileMissing(const String& path) const {
  // The error code overload keeps exists from throwing. A path that cannot be examined, for
  // instance in a folder without access, gives false there and so counts as missing.
  std::error_code ignored;
  return !std::filesystem::exists(Cp1252ToUtf8(path), ignored);
}

} // namespace qv
