// The phone-book entry editor: one entry's name, priority, sound file and program file, edited in place on the
// phone book's names table through data-aware controls, and its numbers, each with an optional location, edited in a
// private in-memory copy ("memnumbers" in the engine's "Memory" directory, made from the numbers table's definitions
// when the numbers are loaded and deleted with the dialog). OK writes the numbers back as the differences between
// that copy and qvnumbers (removed numbers deleted, added ones inserted, changed locations updated) and posts the
// entry row, all in one transaction of the phone book's database, so that everything is saved or nothing.
//
// No message box is shown while that transaction is open: a box runs a nested loop in which the end of a call logs
// it through the same engine directory, and the call would join the transaction and be lost with its rollback. The
// save's own failures are told after the rollback: a name another entry has (in any case), a number another entry
// holds (the save fails on it rather than skipping it), and any other engine error, which reaches the caller.
//
// `Execute` is the only way to open the dialog: it puts the names table's current row (or a new one) in the edit
// state, shows the dialog modally over the owner window and frees it. One dialog is open at most: a second
// `Execute` while it is brings the open one forward and answers mrCancel. The phone book and the settings outlive it.
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/dialogs/forms_c.h"
#include "app/dialogs/integer_edit.h"
#include "engine/datasets/query.h"
#include "engine/datasets/table.h"
#include "platform/forms/dbctrls.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/stdctrls.h"
#include "ui/grid/db_column.h"
#include "ui/grid/db_grid.h"
#include "ui/toolbar/popup_menu.h"

namespace qv {

class TQVDirectory;
class TSettings;

class TPhoneBookRecordForm : public TFormC {
public:
  static constexpr int kClientWidth = 422;
  static constexpr int kClientHeight = 378;
  static constexpr int kHelpContext = 205;
  // The size of the SOUND_FILE and LAUNCH_FILE fields: the longest path a file choice takes.
  static constexpr int kPathLimit = 250;

  TPhoneBookRecordForm(TComponent* owner, TQVDirectory& directory, TSettings& settings);
  ~TPhoneBookRecordForm() override;
  String ClassName() const override { return "TPhoneBookRecordForm"; }

  // Edits the names table's current row (a new row when `isNew`) in the dialog, modal and centred over `owner`;
  // answers the modal result (mrOk also when the save ended with the duplicate-name or held-number message). Other
  // save failures are raised, as an Exception with the engine's message, after everything was rolled back.
  static TModalResult Execute(HWND owner, bool isNew, TQVDirectory& directory, TSettings& settings);
  // Brings the open editor forward; false when none is open. Whoever would move the names table's cursor while the
  // editor has its row in the edit state (a look-up by name) asks this first.
  static bool BringForward();

  TDBEdit* NameDBEdit;
  TDBComboBox* PriorityDBCombo;
  TLabel* WarningCaption;
  TIntegerEdit* PhoneNumberEdit;
  TEdit* LocationEdit;
  TButton* AddBtn;
  TButton* RemoveBtn;
  // The entry's numbers, one row each: the number formatted with its area code kept, then its location.
  TdiVOVora* NumbersDBGrid;
  TdiDBTreeListColumn* NumbersDBCol;
  TdiDBTreeListColumn* LocationDBCol;
  TDBEdit* SoundDBEdit;
  TButton* SoundBtn;
  TDBEdit* LaunchDBEdit;
  TButton* LaunchBtn;
  // The "..." buttons' menus: Select File, Clear Selection, Test.
  TTBPopupMenu* SoundPopupMenu;
  TTBItem* SelectFileSoundPopup;
  TTBItem* ClearSoundPopup;
  TTBItem* TestSoundPopup;
  TTBPopupMenu* LaunchPopupMenu;
  TTBItem* SelectLaunchPopup;
  TTBItem* ClearLaunchPopup;
  TTBItem* TestLaunchPopup;
  TLabel* DetailsLabel;
  TButton* OKBtn;
  TButton* CancelBtn;
  TButton* HelpBtn;
  TOpenDialog* ChooseDialog;

  std::int32_t RecordNum = 0;

  // The entry's numbers into the in-memory copy.
  void LoadNumbers();
  // The differences between the copy and qvnumbers into qvnumbers: deletes, inserts, location updates. Raises on any
  // failure, a number another entry holds included; the caller's transaction then rolls everything back.
  void SaveNumbers();
  // Adds a number to the copy; false (with its message) when another entry holds it or the list has it already.
  bool AddNumberToList(const String& number, const String& location);

  void AddBtnClick();
  void RemoveBtnClick();
  void OKBtnClick();
  void NameDBEditExit();
  void FormCaptionUpdate();
  void PriorityDBComboChange();
  void PhoneNumberEditChange();
  void PhoneNumberEditEnter();
  void PhoneNumberEditExit();
  void DetailsLabelClick();
  void NumbersDSDataChange();
  // The number column's text: the stored number formatted with its area code kept.
  void NumbersDBColGetText(String& text);
  // The numbers grid's rows as shown: "NUMBER   LOCATION" (the location left out when empty).
  std::vector<String> ShownNumbers();
  // The menus' OnPopup: Test is offered only when the field has a value.
  void SoundPopupMenuPopup();
  void LaunchPopupMenuPopup();
  // The file pickers' items: Select File (the open dialog on the field's current value), Clear Selection, Test.
  void SelectSoundFile();
  void SelectLaunchFile();
  void ClearSoundFile();
  void ClearLaunchFile();
  void TestSound();
  void TestLaunch();
  // Whether Test is offered: the field has a value.
  bool CanTestSound();
  bool CanTestLaunch();
  // The file dialog's OnCanClose: a path longer than the field is refused with a message.
  void ChooseDialogCanClose(bool& canClose);

private:
  void BuildControls();
  void BuildNumbersGrid();
  struct FileMenuItem {
    const char* name;
    TTBItem** item;
    std::function<void()> action;
  };
  // Select File, Clear Selection and Test, popped up where `button` is pressed.
  TTBPopupMenu* BuildFileMenu(const String& name, TButton& button, const String& testCaption,
                              const std::array<FileMenuItem, 3>& items);
  void FormShow();
  void SelectFile(TDBEdit& edit, const String& title, const String& filter);
  // Inserts one number into qvnumbers; raises on any failure.
  void InsertNumber(const String& number, const String& location);
  bool Confirm(const String& text);
  void Warn(const String& text);
  bool FileMissing(const String& path) const;

  TQVDirectory& directory_;
  TSettings& settings_;
  std::unique_ptr<TDataSource> namesDS_;
  std::unique_ptr<TDataSource> numbersDS_;
  std::unique_ptr<novrix::TNOVRIXTable> numbersMemTable_;
  std::unique_ptr<novrix::TNOVRIXQuery> findNumbersQuery_;
};

} // namespace qv
