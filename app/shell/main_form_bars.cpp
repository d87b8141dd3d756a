// The main window's menu bar, toolbars and popup menus from their tables.

#include <vector>

#include "app/shell/main_form.h"
#include "platform/canvas/image_list.h"
#include "platform/canvas/surface.h"
#include "platform/forms/shortcuts.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/input.h"

namespace qv {
namespace {

// `end` makes no item, it only closes a submenu; hiddenDefault is an item that starts invisible
// and carries the default option.
enum class Kind { item, submenu, end, separator, hiddenDefault };

// The tables fill this by position, so a new field belongs at the end, where its default covers
// the rows that leave it out. In a row ending `0, 1, "tool_popup"` the 0 is the group and the 1
// the tag.
struct Entry {
  Kind kind;
  const char* name;
  const char* caption = "";
  TShortCut shortCut = 0;
  const char* hint = "";
  int group = 0;
  // The toolbar popup menu configures the buttons of tag 1.
  int tag = 0;
  // A toolbar button's picture in the resources folder.
  const char* glyph = "";
};

TShortCut Ctrl(int key) { return ShortCut(key, TShiftState{TShiftStateItem::ssCtrl}); }
TShortCut Alt(int key) { return ShortCut(key, TShiftState{TShiftStateItem::ssAlt}); }

// Radio groups: the two views, the five ranges of Show Calls, the two view buttons.
constexpr int kViewGroup = 1;
constexpr int kRangeGroup = 2;
// A number apart from kViewGroup keeps the view buttons and the menu's view items in separate
// groups, so a button and the menu item of the same view can be checked together.
constexpr int kViewButtonGroup = 3;

// The menu bar, depth first; `end` closes the innermost submenu.
const std::vector<Entry>& MenuEntries() {
  // Built on the first call and kept, so the returned reference stays valid. Each submenu row
  // needs its `end`: the one after AutomatedExportMenu closes ExportMenu, so PrintMenu lands in
  // FileMenu again. Names must differ across all the tables, since they are the keys the handlers
  // are bound by; the separators N1 to N12 run on from this table into the next.
  static const std::vector<Entry> entries{
      {Kind::submenu, "FileMenu", "&File"},
      {Kind::item, "NewMenu", "&New", Ctrl('N'), "Creates a new phone book entry"},
      {Kind::item, "PropertiesMenu", "P&roperties", Ctrl('O'), "Edits properties for the selected entry"},
      {Kind::separator, "FileSeperator"},
      {Kind::submenu, "ExportMenu", "&Export Calls"},
      {Kind::item, "ManualExportMenu", "&Manual Export", 0, "Exports your calls to a text or HTML file"},
      {Kind::item, "AutomatedExportMenu", "&Automated Export", 0, "Sets up automated export schedules for your calls"},
      {Kind::end, ""},
      {Kind::item, "PrintMenu", "&Print", Ctrl('P'), "Prints the current or selected items"},
      {Kind::separator, "N1"},
      {Kind::item, "ExitMenu", "E&xit", 0, "Exits Quorvel"},
      {Kind::end, ""},
      {Kind::submenu, "EditMenu", "&Edit"},
      {Kind::item, "FindMenu", "&Find", Ctrl('F'), "Searches for the specified text"},
      {Kind::item, "FindNextMenu", "Find &Next", VK_F3, "Repeats the last search"},
      {Kind::separator, "N2"},
      {Kind::item, "CutMenu", "Cu&t", Ctrl('X'), "Cuts the current selection to the clipboard"},
      {Kind::item, "CopyMenu", "&Copy", Ctrl('C'), "Copies the current selection to the clipboard"},
      {Kind::item, "DeleteMenu", "&Delete", Ctrl(VK_DELETE), "Deletes the current selection"},
      {Kind::item, "SelectAllMenu", "Select &All", 0, "Selects all items"},
      {Kind::end, ""},
      {Kind::submenu, "ViewMenu", "&View"},
      {Kind::submenu, "CurrentViewMenu", "Current &View"},
      {Kind::item, "CallLogMenu", "&Call Log", Alt(VK_F1), "View caller history", kViewGroup},
      {Kind::item, "PhoneBookMenu", "&Phone Book", Alt(VK_F2), "Customize actions for individual callers", kViewGroup},
      {Kind::end, ""},
      {Kind::submenu, "ShowCallsMenu", "Show &Calls"},
      {Kind::item, "Last30Menu", "Last &30 days", Alt('1'), "Shows all calls in the last 30 days", kRangeGroup},
      {Kind::item, "Last90Menu", "Last &90 days", Alt('2'), "Shows all calls in the last 90 days", kRangeGroup},
      {Kind::item, "Last180Menu", "Last &180 days", Alt('3'), "Shows all calls in the last 180 days", kRangeGroup},
      {Kind::item, "RangeMenu", "&Daily/Monthly", Alt('4'), "Shows calls by day, week or month", kRangeGroup},
      {Kind::separator, "N3"},
      {Kind::item, "AllMenu", "&All Calls", Alt('9'), "Shows all calls", kRangeGroup},
      {Kind::end, ""},
      {Kind::separator, "N4"},
      {Kind::submenu, "ToolbarsMenu", "&Toolbars"},
      {Kind::item, "StandardToolbarMenu", "&Standard", 0, "Shows/hides the Standard Toolbar"},
      {Kind::item, "ViewToolbarMenu", "&View", 0, "Shows/hides the View Toolbar"},
      {Kind::end, ""},
      {Kind::item, "StatusBarMenu", "&Status Bar", 0, "Shows/hides the status bar"},
      {Kind::separator, "N5"},
      {Kind::item, "ModemLogMenu", "Modem &Log", 0, "Displays comm port activity for the current call"},
      {Kind::separator, "N6"},
      {Kind::item, "OnTopMenu", "&Always on Top", 0, "Keeps Quorvel on top of all other windows"},
      {Kind::end, ""},
      {Kind::submenu, "ActionMenu", "&Action"},
      {Kind::hiddenDefault, "CancelAlertMenu", "&Cancel Alert", 0, "Cancels call alert indicator (flashing tray icon)"},
      {Kind::item, "SleepMenu", "&Sleep Mode", 0, "Disables selected notification types until a specified time"},
      {Kind::separator, "N7"},
      {Kind::item, "CallTimerMenu", "Call &Timer", 0, "Manually keeps track of a call's duration"},
      {Kind::end, ""},
      {Kind::submenu, "SetupMenu", "&Setup"},
      {Kind::item, "ModemMenu", "&Modem", 0, "Configures and troubleshoots modem settings"},
      {Kind::item, "NotificationMenu", "&Caller ID Notification", 0, "Configures Caller ID notification options"},
      {Kind::item, "ProgramOptionsMenu", "&Program Options", 0, "Configures program options"},
      {Kind::separator, "N8"},
      {Kind::item, "ToggleMenu", "&Online", 0, "Toggles the modem online or offline"},
      {Kind::item, "ReInitializeMenu", "Re&initialize Modem", 0, "Reinitialize the modem and Windows Telephony (TAPI)"},
      {Kind::end, ""},
      {Kind::submenu, "HelpMenu", "&Help"},
      {Kind::item, "ContentsMenu", "&Contents", 0, "Opens help contents"},
      {Kind::item, "WebSiteMenu", "Quorvel &Web Site", 0, "Opens the user guide's page about Quorvel"},
      {Kind::item, "AboutMenu", "&About", 0, "Displays program information"},
      {Kind::end, ""},
  };
  return entries;
}

const std::vector<Entry>& StandardEntries() {
  // ViewCallsBtn is opened and closed at once, a submenu without rows of its own: BuildBars links
  // it to ShowCallsMenu. The four rows of tag 1 are the ones NotificationPageOf knows, and a new
  // one needs a page there or its Configure item does nothing.
  static const std::vector<Entry> entries{
      {Kind::submenu, "ViewCallsBtn", "Show Calls", 0, "Filter calls by a set range", 0, 0, "tool_show_calls"},
      {Kind::end, ""},
      {Kind::item, "DateRangeBtn", "Select Dates", 0, "Select a range of dates to display", 0, 0, "tool_select_dates"},
      {Kind::item, "NewBtn", "New", 0, "Creates a new phone book entry", 0, 0, "tool_new"},
      {Kind::item, "PropertiesBtn", "Properties", 0, "Edits properties for the selected entry", 0, 0,
       "tool_properties"},
      {Kind::item, "DeleteBtn", "Delete", 0, "Deletes the current selection", 0, 0, "tool_delete"},
      {Kind::separator, "N9"},
      {Kind::item, "GroupBtn", "Group", 0, "Group by column(s)", 0, 0, "tool_group"},
      {Kind::separator, "N10"},
      {Kind::item, "ToggleBtn", "Toggle", 0, "Toggle the modem online or offline", 0, 0, "tool_toggle"},
      {Kind::separator, "N11"},
      {Kind::item, "PopupBtn", "Popup", 0, "Popup Window", 0, 1, "tool_popup"},
      {Kind::item, "SoundsBtn", "Sounds", 0, "Sounds", 0, 1, "tool_sounds"},
      {Kind::item, "CallAlertBtn", "Call Alert", 0, "Call Alert", 0, 1, "tool_call_alert"},
      {Kind::item, "SleepBtn", "Sleep Mode", 0, "Sleep Mode", 0, 1, "tool_sleep"},
      {Kind::separator, "N12"},
      {Kind::item, "CallTimerBtn", "Call Timer", 0, "Call Timer", 0, 0, "tool_call_timer"},
  };
  return entries;
}

const std::vector<Entry>& ViewEntries() {
  static const std::vector<Entry> entries{
      {Kind::item, "CallLogBtn", "Call Log", 0, "View caller history", kViewButtonGroup, 0, "tool_call_log"},
      {Kind::item, "PhoneBookBtn", "Phone Book", 0, "Customize actions for individual callers", kViewButtonGroup, 0,
       "tool_phone_book"},
  };
  return entries;
}

const std::vector<Entry>& TrayEntries() {
  static const std::vector<Entry> entries{
      {Kind::hiddenDefault, "CancelAlertPopup", "&Cancel Alert"},
      {Kind::item, "OpenPopup", "&Restore"},
      {Kind::item, "ExitPopup", "E&xit"},
  };
  return entries;
}

const std::vector<Entry>& ToolbarPopupEntries() {
  // The first two rows depend on the button under the mouse: ToolbarMouseDown shows or hides them
  // and rewrites the caption of ConfigurePopup.
  static const std::vector<Entry> entries{
      {Kind::item, "SleepUpdatePopup", "Change Sleep &Date"},
      {Kind::item, "ConfigurePopup", "&Configure"},
      {Kind::item, "StandardToolbarPopup", "&Standard Toolbar"},
      {Kind::item, "ViewToolbarPopup", "&View Toolbar"},
  };
  return entries;
}

// A picture that cannot be read shows as an empty one.
TIcon LoadGlyph(const std::string& folder, const char* name) {
  TIcon icon;
  try {
    icon.SetImage(TSurface::LoadPng(folder + "/" + name + ".png"));
  } catch (const Exception&) {
    // The blank picture has the 16 by 16 size of ToolbarImages, so the list still gets an entry
    // and the button an index of its own.
    icon.SetImage(std::make_shared<TSurface>(16, 16, false, 0));
  }
  return icon;
}

// Turns a table into items and enters each in the map by name. The map is held by reference and
// must outlive the builder; a null image list means that glyphs are ignored.
class Builder {
public:
  Builder(std::map<std::string, TTBCustomItem*>& items, TImageList* images, std::string folder)
      : items_(items), images_(images), folder_(std::move(folder)) {}

  // `open` is the path of submenus still open, with the root at the bottom, and a new item goes
  // under the last one. For the File menu the path grows to root, FileMenu, ExportMenu and shrinks
  // back by two `end` rows. Rows outside any submenu go straight under the root, as in the flat
  // tables.
  void Fill(TTBCustomItem& root, const std::vector<Entry>& entries) {
    std::vector<TTBCustomItem*> open{&root};
    for (const Entry& e : entries) {
      if (e.kind == Kind::end) {
        // The table must not hold more `end` rows than submenus: the root would be popped, and the
        // next back() on an empty vector is undefined.
        open.pop_back();
        continue;
      }
      TTBCustomItem* item = Make(e);
      open.back()->Add(item);
      if (e.kind == Kind::submenu) open.push_back(item);
    }
  }

private:
  // Created without an owner; Fill adds the item to its parent at once. All kinds then get the
  // same fields, so a separator is named and entered in the map as well.
  TTBCustomItem* Make(const Entry& e) {
    TTBCustomItem* item = nullptr;
    if (e.kind == Kind::separator) {
      item = new TTBSeparatorItem(nullptr);
    } else if (e.kind == Kind::submenu) {
      item = new TTBSubmenuItem(nullptr);
    } else {
      item = new TTBItem(nullptr);
      if (e.kind == Kind::hiddenDefault) {
        item->SetOptions({TTBItemOption::tboDefault});
        item->SetVisible(false);
      }
    }
    item->SetName(e.name);
    item->SetCaption(e.caption);
    item->SetShortCut(e.shortCut);
    item->SetHint(e.hint);
    item->SetGroupIndex(e.group);
    item->SetTag(e.tag);
    if (*e.glyph != '\0' && images_ != nullptr) {
      images_->AddIcon(LoadGlyph(folder_, e.glyph));
      // The picture was just appended, so its index is the count less one. BuildBars starts with
      // an empty list: tool_show_calls gets 0, the standard toolbar ends at 11, and tool_call_log
      // on the view toolbar gets 12.
      item->SetImageIndex(images_->Count() - 1);
    }
    // A second row with the same name would replace the first here: the earlier item would still
    // be in its menu but could no longer be found by name.
    items_[e.name] = item;
    return item;
  }

  std::map<std::string, TTBCustomItem*>& items_;
  TImageList* images_;
  std::string folder_;
};

TTBDock* MakeDock(TCustomForm& form, const char* name, TTBDockPosition position) {
  auto* dock = new TTBDock(&form);
  dock->SetName(name);
  dock->SetPosition(position);
  dock->SetParent(&form);
  return dock;
}

// `row` stacks the bars in the dock: menu 0, standard 1, view 2.
TTBToolbar* MakeToolbar(TCustomForm& form, const char* name, const char* caption, TTBDock* dock, int row) {
  auto* toolbar = new TTBToolbar(&form);
  toolbar->SetName(name);
  toolbar->SetCaption(caption);
  toolbar->SetShowHint(true);
  toolbar->SetDockRow(row);
  // While the form is being built the dock is the toolbar's parent, as a window description places it.
  toolbar->SetParent(dock);
  return toolbar;
}

} // namespace

// The order matters: docks come before the toolbars placed in them, the image list before the
// builder that fills it, and the menu before the standard toolbar, whose first button needs
// ShowCallsMenu.
void TMainForm::BuildBars() {
  TopDock = MakeDock(*this, "TopDock", TTBDockPosition::dpTop);
  BottomDock = MakeDock(*this, "BottomDock", TTBDockPosition::dpBottom);
  LeftDock = MakeDock(*this, "LeftDock", TTBDockPosition::dpLeft);
  RightDock = MakeDock(*this, "RightDock", TTBDockPosition::dpRight);
  ToolbarImages = new TImageList(this, 16, 16);
  ToolbarImages->SetName("ToolbarImages");

  // Both builders write to the same map, so menu and toolbar items are found alike through Item;
  // only this one adds pictures.
  Builder builder(items_, ToolbarImages, environment_.ResourceFolder);
  Builder noImages(items_, nullptr, {});
  // The dock is held in an update until EndUpdate, so it is laid out with all three toolbars in
  // place rather than after each change.
  TopDock->BeginUpdate();
  MenuToolbar = MakeToolbar(*this, "MenuToolbar", "Menu", TopDock, 0);
  MenuToolbar->SetMenuBar(true);
  // As a window description stores it: the menu bar runs its items' shortcuts for the window.
  MenuToolbar->SetProcessShortCuts(true);
  noImages.Fill(MenuToolbar->Items(), MenuEntries());

  StandardToolbar = MakeToolbar(*this, "StandardToolbar", "Standard Toolbar", TopDock, 1);
  StandardToolbar->SetImages(ToolbarImages);
  builder.Fill(StandardToolbar->Items(), StandardEntries());
  TTBCustomItem& viewCalls = Item("ViewCallsBtn");
  // The button shows the ranges of ShowCallsMenu instead of copies, so the clicks and check marks
  // of those items serve both places.
  viewCalls.SetLinkSubitems(&Item("ShowCallsMenu"));
  viewCalls.SetOptions({TTBItemOption::tboDropdownArrow});
  // The date range picker opens below the button.
  Item("DateRangeBtn").SetOptions({TTBItemOption::tboDropdownArrow});

  ViewToolbar = MakeToolbar(*this, "ViewToolbar", "Current View", TopDock, 2);
  ViewToolbar->SetImages(ToolbarImages);
  builder.Fill(ViewToolbar->Items(), ViewEntries());
  // As after loading a window description: the buttons' priority follows their order.
  for (TTBToolbar* toolbar : {MenuToolbar, StandardToolbar, ViewToolbar}) {
    toolbar->View().RecreateAllViewers();
    toolbar->Arrange();
  }
  TopDock->EndUpdate();
}

void TMainForm::BuildPopupMenus() {
  Builder noImages(items_, nullptr, {});
  TrayPopupMenu = new TTBPopupMenu(this);
  TrayPopupMenu->SetName("TrayPopupMenu");
  TrayPopupMenu->SetAlignment(TPopupAlignment::paRight);
  noImages.Fill(TrayPopupMenu->Items(), TrayEntries());
  ToolbarPopupMenu = new TTBPopupMenu(this);
  ToolbarPopupMenu->SetName("ToolbarPopupMenu");
  noImages.Fill(ToolbarPopupMenu->Items(), ToolbarPopupEntries());
  // Only a right click on a fitting button shows these two; until then they stay hidden.
  Item("SleepUpdatePopup").SetVisible(false);
  Item("ConfigurePopup").SetVisible(false);
}

} // namespace qv
