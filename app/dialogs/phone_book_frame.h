// The phone-book frame: the grid frame over the phone book's names table (its data set is set by the program), one
// row per entry ordered by name, with its priority as a word and its sound and program files (as bare file names
// when PROGRAM/PBStripDir is on). It opens the entry editor on a new entry (popup New) or on the focused one (popup
// Properties, a double click, Enter on a grid with rows), deletes entries with their numbers in one transaction of
// the phone book's database (showing the table again when the delete is rolled back), refuses to print and opens
// the program options on their phone-book page. `Changed` tells the program that the phone book changed (an entry
// made, edited with OK or deleted) so that the call log, which shows phone-book names, is read again.
//
// Ownership: the frame owns its columns; the phone book outlives it. User-interface thread only.
#pragma once

#include "app/dialogs/grid_frame.h"

namespace qv {

class TQVDirectory;

class TPhoneBookFrame : public TGridFrame {
public:
  TPhoneBookFrame(TComponent* owner, TSettingsSource settings, TQVDirectory& directory);
  String ClassName() const override { return "TPhoneBookFrame"; }

  TdiDBTreeListColumn* RecNoDBCol;
  TdiDBTreeListColumn* NameDBCol;
  TdiDBTreeListColumn* PriorityDBCol;
  TdiDBTreeListColumn* SoundDBCol;
  TdiDBTreeListColumn* LaunchDBCol;
  TTBItem* NewPopup;
  TTBItem* PropertiesPopup;
  TTBItem* CustomizePopup;
  bool Changed = false;

  // The entry editor on a new entry; OK selects the new row alone and sets Changed.
  void NewEntry();
  // The entry editor on the focused entry; OK sets Changed.
  void EditEntry();
  void DeleteSelected(bool cut) override;
  // Says that the phone book is not printed.
  void Print(int copies, TPrintRange range) override;
  void CustomizePopupClick();
  // Enter on a grid with rows edits the focused entry.
  void QVGridKeyDown(int& key);

  // "N", "B", "L", "H" as words; any other text as it is.
  static String PriorityText(const String& letter);
  // The text after the last "/" (the whole text without one).
  static String FileNameOf(const String& path);

private:
  TQVDirectory& directory_;
};

} // namespace qv
