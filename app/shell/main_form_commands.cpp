// The main window's commands of the File, Edit, View and Help menus, the view buttons and the Standard toolbar's
// New, Properties, Delete, Group and date buttons, and the binding of each to its items.

#include <array>
#include <string_view>

#include "app/dialogs/about_form.h"
#include "app/dialogs/activity_form.h"
#include "app/dialogs/date_range_form.h"
#include "app/dialogs/export_calls.h"
#include "app/dialogs/export_schedule.h"
#include "app/dialogs/option_controls.h"
#include "app/dialogs/phone_book_frame.h"
#include "app/records/qv_export.h"
#include "app/settings/settings.h"
#include "app/shell/main_form.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

// The Show Calls items in the order of the UI/DateRange values they choose.
constexpr std::array<std::string_view, 5> kRangeItems{"Last30Menu", "Last90Menu", "Last180Menu", "RangeMenu",
                                                      "AllMenu"};

} // namespace

// Names are looked up at once, and FindDialog and two toolbars are dereferenced, so all of them
// must exist before this runs.
void TMainForm::BindCommands() {
  // `bind` hands the method the bound item itself, so it can read its mark or name; `bindPlain` is
  // for commands that act alike from wherever they are called.
  const auto bind = [this](const char* name, auto handler) {
    TTBCustomItem& item = Item(name);
    item.OnClick = [this, handler, &item](TComponent*) { (this->*handler)(item); };
  };
  const auto bindPlain = [this](const char* name, void (TMainForm::*handler)()) {
    Item(name).OnClick = [this, handler](TComponent*) { (this->*handler)(); };
  };
  // File
  for (const char* name : {"NewMenu", "NewBtn"}) bindPlain(name, &TMainForm::NewMenuClick);
  for (const char* name : {"PropertiesMenu", "PropertiesBtn"}) bindPlain(name, &TMainForm::PropertiesMenuClick);
  bindPlain("ManualExportMenu", &TMainForm::ManualExportMenuClick);
  bindPlain("AutomatedExportMenu", &TMainForm::AutomatedExportMenuClick);
  bindPlain("PrintMenu", &TMainForm::PrintMenuClick);
  // Edit
  bindPlain("FindMenu", &TMainForm::FindMenuClick);
  bindPlain("FindNextMenu", &TMainForm::FindNextMenuClick);
  FindDialog->OnFind = [this](TComponent*) { FindDialogFind(); };
  bindPlain("CutMenu", &TMainForm::CutMenuClick);
  bindPlain("CopyMenu", &TMainForm::CopyMenuClick);
  for (const char* name : {"DeleteMenu", "DeleteBtn"}) bindPlain(name, &TMainForm::DeleteMenuClick);
  bindPlain("SelectAllMenu", &TMainForm::SelectAllMenuClick);
  // View
  for (const char* name : {"CallLogMenu", "PhoneBookMenu", "CallLogBtn", "PhoneBookBtn"}) {
    bind(name, &TMainForm::CurrentViewMenuClick);
  }
  // data() serves as a C string here because each view covers a whole literal, which ends in a
  // null character.
  for (std::string_view name : kRangeItems) bind(name.data(), &TMainForm::DateRangeMenuClick);
  bindPlain("DateRangeBtn", &TMainForm::DateRangeBtnClick);
  for (const char* name : {"StandardToolbarMenu", "StandardToolbarPopup"}) {
    bind(name, &TMainForm::StandardToolbarMenuClick);
  }
  for (const char* name : {"ViewToolbarMenu", "ViewToolbarPopup"}) bind(name, &TMainForm::ViewToolbarMenuClick);
  StandardToolbar->OnClose = [this](TComponent*) { StandardToolbarClose(); };
  ViewToolbar->OnClose = [this](TComponent*) { ViewToolbarClose(); };
  bindPlain("StatusBarMenu", &TMainForm::StatusBarMenuClick);
  bindPlain("ModemLogMenu", &TMainForm::ModemLogMenuClick);
  bindPlain("OnTopMenu", &TMainForm::OnTopMenuClick);
  bind("GroupBtn", &TMainForm::GroupMenuToggle);
  // Help
  bindPlain("ContentsMenu", &TMainForm::ContentsMenuClick);
  bindPlain("WebSiteMenu", &TMainForm::WebSiteMenuClick);
  bindPlain("AboutMenu", &TMainForm::AboutMenuClick);
}

// ---- File

void TMainForm::NewMenuClick() { PhoneBookFrame->NewEntry(); }

// Goes to the phone book frame whichever view is in front, while the Edit commands go to
// currentFrame_.
void TMainForm::PropertiesMenuClick() { PhoneBookFrame->EditEntry(); }

void TMainForm::ManualExportMenuClick() { ExecuteExportCalls(Handle(), environment_.ExportCalls); }

void TMainForm::AutomatedExportMenuClick() { TExportScheduleForm::Execute(Handle(), Settings()); }

void TMainForm::PrintMenuClick() {
  // No result is used, so the check can stop the command only by throwing; run before the dialog,
  // it spares the user choosing settings for a print that cannot be made.
  currentFrame_->CheckPrintable();
  if (PrintDialog->Execute()) currentFrame_->Print(PrintDialog->Copies, PrintDialog->PrintRange);
}

// ---- Edit

void TMainForm::FindMenuClick() { FindDialog->Execute(); }

void TMainForm::FindNextMenuClick() {
  // Without a text from an earlier search there is nothing to repeat, so the dialog opens instead.
  if (FindDialog->FindText.empty()) {
    FindDialog->Execute();
  } else {
    FindDialogFind();
  }
}

void TMainForm::FindDialogFind() {
  // Restoring first lets the row found be seen even if the program was minimised.
  if (IsIconic(Application->Handle())) Application->Restore();
  currentFrame_->FindNext(FindDialog->FindText, FindDialog->Options.Contains(TFindOption::frDown));
}

// Cut and Delete share one frame method; true marks the cut.
void TMainForm::CutMenuClick() { currentFrame_->DeleteSelected(true); }

void TMainForm::CopyMenuClick() { currentFrame_->CopySelected(); }

void TMainForm::DeleteMenuClick() { currentFrame_->DeleteSelected(false); }

void TMainForm::SelectAllMenuClick() { currentFrame_->SelectAll(); }

// ---- View

void TMainForm::CurrentViewMenuClick(TTBCustomItem& sender) {
  // The item of the current view does nothing, so its mark cannot be clicked off.
  if (sender.Checked()) return;
  // Each view has a menu item and a button; whatever is not one of the phone book's pair means the
  // call log. The stored 1 for the phone book is also what ShowFrames tests.
  const bool phoneBook = &sender == &Item("PhoneBookMenu") || &sender == &Item("PhoneBookBtn");
  Settings().SetGridView(phoneBook ? 1 : 0);
  ApplyGridView();
}

void TMainForm::DateRangeMenuClick(TTBCustomItem& sender) {
  // The position in kRangeItems is the value stored: Last90Menu gives 1 and AllMenu gives 4.
  // Reordering the array would change the meaning of settings already stored.
  for (std::size_t range = 0; range < kRangeItems.size(); ++range) {
    if (sender.Name() != kRangeItems[range]) continue;
    Settings().SetDateRange(static_cast<int>(range));
    ApplyDateRange();
    return;
  }
}

// The corner is the toolbar's top left in screen coordinates. In a side dock the picker opens
// right there, since the toolbar runs down the window; in any other place it opens below: a corner
// at y 50 and a height of 26 give y 76.
TPoint TMainForm::DateRangePickerOrigin() const {
  TPoint origin = StandardToolbar->ClientToScreen({0, 0});
  const TTBDock* dock = StandardToolbar->CurrentDock();
  if (dock != LeftDock && dock != RightDock) origin.Y += StandardToolbar->Height();
  return origin;
}

void TMainForm::DateRangeBtnClick() {
  if (PickDateRange(Settings(), DateRangePickerOrigin())) ApplyDateRange();
}

void TMainForm::StandardToolbarMenuClick(TTBCustomItem& sender) { SetStandardToolbarVisible(!sender.Checked()); }

void TMainForm::StandardToolbarClose() { SetStandardToolbarVisible(false); }

void TMainForm::ViewToolbarMenuClick(TTBCustomItem& sender) { SetViewToolbarVisible(!sender.Checked()); }

void TMainForm::ViewToolbarClose() { SetViewToolbarVisible(false); }

void TMainForm::StatusBarMenuClick() {
  // The mark is the old state, so its opposite is stored. The setting is written first because
  // ApplyStatusBar gets no argument; OnTopMenuClick works the same way.
  Settings().SetStatusBar(!Item("StatusBarMenu").Checked());
  ApplyStatusBar();
}

void TMainForm::ModemLogMenuClick() {
  activity_->ShowCentered(Handle());
  ShowWindow(activity_->Handle(), SW_RESTORE);
}

void TMainForm::OnTopMenuClick() {
  Settings().SetOnTop(!Item("OnTopMenu").Checked());
  ApplyOnTop();
}

void TMainForm::GroupMenuToggle(TTBCustomItem& sender) {
  // Nothing would show that the rows are grouped once the panel goes: hiding it ungroups them.
  if (sender.Checked()) CurrentGrid().ClearGroupColumns();
  // The sender's mark still holds the old state at this point, so its opposite is wanted. The
  // button is then set from the grid, not by negation, and so follows what the grid really shows.
  CurrentGrid().SetShowGroupPanel(!sender.Checked());
  Item("GroupBtn").SetChecked(CurrentGrid().ShowGroupPanel());
}

// ---- Help

void TMainForm::ContentsMenuClick() { Application->HelpCommand(HELP_FINDER, 0); }

// The project keeps no web site: the item opens the installed guide's page about Quorvel, never an outside address.
void TMainForm::WebSiteMenuClick() { Application->HelpContext(TAboutForm::kHelpContext); }

void TMainForm::AboutMenuClick() {
  TIcon logo;
  try {
    logo.LoadFromFile(environment_.ResourceFolder + "/quorvel.png");
  } catch (const Exception&) {
    // A missing or damaged picture leaves the logo empty; the box still opens.
  }
  const auto about = MakeOwnedDialog<TAboutForm>(QUORVEL_VERSION, logo);
  about->ShowModalCentered(Handle());
}

} // namespace qv
