// The main window's bars from its command tables.

#include "ui/toolbar/testing/main_window.h"

#include <array>
#include <vector>

#include "platform/canvas/graphics.h"
#include "platform/forms/shortcuts.h"
#include "platform/winsys/input.h"
#include "ui/toolbar/item_kinds.h"

namespace qv {

namespace {

// `end` makes no item and only closes a submenu. `hiddenDefault` is a command that starts out
// invisible and carries the default option.
enum class Kind { item, submenu, end, separator, hiddenDefault };

// One table row. Rows are written by position, so the order of the fields matters, and those left
// out at the end take the defaults here.
struct Entry {
  Kind kind;
  const char* name;
  const char* caption = "";
  TShortCut shortCut = 0;
  const char* hint = "";
  // Entries with the same nonzero number form one radio group; 0 stands for none.
  int group = 0;
  bool checked = false;
};

// Takes an int so that letters, digits and VK_ codes can all be passed; a key without a modifier,
// such as VK_F3, goes into the table directly.
TShortCut Ctrl(int key) { return ShortCut(key, TShiftState{TShiftStateItem::ssCtrl}); }
TShortCut Alt(int key) { return ShortCut(key, TShiftState{TShiftStateItem::ssAlt}); }

// The menu bar, depth first; `end` closes the innermost submenu.
const std::vector<Entry>& MenuEntries() {
  // Built once, on the first call. Every submenu row needs its own `end`: the one after
  // AutomatedExportMenu closes ExportMenu, which puts PrintMenu back in FileMenu. Without it, the
  // rows that follow would land one level too deep.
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
      {Kind::item, "CallLogMenu", "&Call Log", Alt(VK_F1), "View caller history", 1, true},
      {Kind::item, "PhoneBookMenu", "&Phone Book", Alt(VK_F2), "Customize actions for individual callers", 1},
      {Kind::end, ""},
      {Kind::submenu, "ShowCallsMenu", "Show &Calls"},
      {Kind::item, "Last30Menu", "Last &30 days", Alt('1'), "Shows all calls in the last 30 days", 2, true},
      {Kind::item, "Last90Menu", "Last &90 days", Alt('2'), "Shows all calls in the last 90 days", 2},
      {Kind::item, "Last180Menu", "Last &180 days", Alt('3'), "Shows all calls in the last 180 days", 2},
      {Kind::item, "RangeMenu", "&Daily/Monthly", Alt('4'), "Shows calls by day, week or month", 2},
      {Kind::separator, "N3"},
      {Kind::item, "AllMenu", "&All Calls", Alt('9'), "Shows all calls", 2},
      {Kind::end, ""},
      {Kind::separator, "N4"},
      {Kind::submenu, "ToolbarsMenu", "&Toolbars"},
      {Kind::item, "StandardToolbarMenu", "&Standard", 0, "Shows/hides the Standard Toolbar", 0, true},
      {Kind::item, "ViewToolbarMenu", "&View", 0, "Shows/hides the View Toolbar", 0, true},
      {Kind::end, ""},
      {Kind::item, "StatusBarMenu", "&Status Bar", 0, "Shows/hides the status bar", 0, true},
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
      {Kind::item, "WebSiteMenu", "Quorvel &Web Site", 0, "Opens the Quorvel web site"},
      {Kind::item, "AboutMenu", "&About", 0, "Displays program information"},
      {Kind::end, ""},
  };
  return entries;
}

// ViewCallsBtn is closed at once and stays empty, because BuildMainWindowBars links it to the
// entries of ShowCallsMenu. Separator numbers continue from the menu's N8, since the names of all
// three tables share one map. Row order also decides the pictures.
const std::vector<Entry>& StandardEntries() {
  static const std::vector<Entry> entries{
      {Kind::submenu, "ViewCallsBtn", "Show Calls", 0, "Filter calls by a set range"},
      {Kind::end, ""},
      {Kind::item, "DateRangeBtn", "Select Dates", 0, "Select a range of dates to display"},
      {Kind::item, "NewBtn", "New", 0, "Creates a new phone book entry"},
      {Kind::item, "PropertiesBtn", "Properties", 0, "Edits properties for the selected entry"},
      {Kind::item, "DeleteBtn", "Delete", 0, "Deletes the current selection"},
      {Kind::separator, "N9"},
      {Kind::item, "GroupBtn", "Group", 0, "Group by column(s)"},
      {Kind::separator, "N10"},
      {Kind::item, "ToggleBtn", "Toggle", 0, "Toggle the modem online or offline"},
      {Kind::separator, "N11"},
      {Kind::item, "PopupBtn", "Popup", 0, "Popup Window"},
      {Kind::item, "SoundsBtn", "Sounds", 0, "Sounds"},
      {Kind::item, "CallAlertBtn", "Call Alert", 0, "Call Alert"},
      {Kind::item, "SleepBtn", "Sleep Mode", 0, "Sleep Mode"},
      {Kind::separator, "N12"},
      {Kind::item, "CallTimerBtn", "Call Timer", 0, "Call Timer"},
  };
  return entries;
}

// These two buttons form radio group 3, apart from group 1 of the matching menu entries. Both
// tables start with the call log checked, so menu and toolbar agree.
const std::vector<Entry>& ViewEntries() {
  static const std::vector<Entry> entries{
      {Kind::item, "CallLogBtn", "Call Log", 0, "View caller history", 3, true},
      {Kind::item, "PhoneBookBtn", "Phone Book", 0, "Customize actions for individual callers", 3},
  };
  return entries;
}

// Sixteen pictures: a coloured square with a darker frame and a white mark whose place differs per picture.
void FillImages(TImageList& images) {
  // Eight colours serve sixteen pictures, so pictures 0 and 8 are both navy. Their marks tell them
  // apart: at (4, 4) and (4, 8).
  constexpr std::array<TColor, 8> colors{clNavy, clGreen, clMaroon, clTeal, clPurple, clOlive, clBlue, clRed};
  for (int i = 0; i < 16; ++i) {
    TBitmap picture(16, 16);
    TCanvas& c = picture.Canvas();
    // The whole picture starts in the colour later passed to AddMasked as the mask, so the
    // two-pixel border left around the square becomes transparent.
    c.Brush().SetColor(clFuchsia);
    c.FillRect({0, 0, 16, 16});
    c.Brush().SetColor(colors[static_cast<std::size_t>(i % 8)]);
    c.FillRect({2, 2, 14, 14});
    c.Brush().SetColor(clWhite);
    // Four columns by four rows, two pixels apart: picture 13 has its mark at (6, 10). The last
    // one ends at 12, still inside the square.
    const int x = 4 + (i % 4) * 2, y = 4 + (i / 4) * 2;
    c.FillRect({x, y, x + 2, y + 2});
    images.AddMasked(picture, clFuchsia);
  }
}

// Turns table rows into items. One Builder serves all three toolbars, so that picture numbers run
// on from one to the next. It keeps a reference to `bars` and must not outlive it.
class Builder {
public:
  Builder(TMainWindowBars& bars, std::function<void(const std::string&)> report)
      : bars_(bars), report_(std::move(report)) {}

  // Walks the table with a stack of open parents that starts with `root`. After FileMenu and
  // ExportMenu the stack is root, FileMenu, ExportMenu, so ManualExportMenu is added to
  // ExportMenu.
  void Fill(TTBCustomItem& root, const std::vector<Entry>& entries, bool images) {
    std::vector<TTBCustomItem*> open{&root};
    for (const Entry& e : entries) {
      if (e.kind == Kind::end) {
        // The rows must balance: an `end` too many would remove `root` and leave no parent for the
        // next row.
        open.pop_back();
        continue;
      }
      TTBCustomItem* item = Make(e);
      open.back()->Add(item);
      // Separators use up no picture, and the menu passes false and leaves the counter alone.
      // ViewCallsBtn to CallTimerBtn therefore take 0 to 11, and the view buttons 12 and 13.
      if (images && e.kind != Kind::separator) item->SetImageIndex(nextImage_++);
      if (e.kind == Kind::submenu) open.push_back(item);
    }
  }

private:
  // Creates one item without an owner, because Fill hands it to its parent straight afterwards,
  // and enters it in the map by name.
  TTBCustomItem* Make(const Entry& e) {
    TTBCustomItem* item = nullptr;
    if (e.kind == Kind::separator) {
      item = new TTBSeparatorItem(nullptr);
    } else if (e.kind == Kind::submenu) {
      item = new TTBSubmenuItem(nullptr);
      // The handlers hold their own copies of the name and the callback, because they are called
      // long after this Builder is gone.
      const std::string name = e.name;
      item->OnPopup = [report = report_, name](TTBCustomItem*, bool) { report("popup " + name); };
    } else {
      item = new TTBItem(nullptr);
      const std::string name = e.name;
      item->OnClick = [report = report_, name](TComponent*) { report(name); };
      if (e.kind == Kind::hiddenDefault) {
        // The entry is the default of its menu but is not shown until something makes it visible.
        item->SetOptions({TTBItemOption::tboDefault});
        item->SetVisible(false);
      }
    }
    item->SetName(e.name);
    item->SetCaption(e.caption);
    item->SetShortCut(e.shortCut);
    item->SetHint(e.hint);
    item->SetGroupIndex(e.group);
    item->SetChecked(e.checked);
    // A second item with the same name would replace the first in the map, so names must be unique
    // across all three tables.
    bars_.Items[e.name] = item;
    return item;
  }

  TMainWindowBars& bars_;
  std::function<void(const std::string&)> report_;
  int nextImage_ = 0;
};

// The form is both owner and parent. The position is set while the dock is still empty, because a
// dock that contains controls refuses a change of position.
TTBDock* MakeDock(TCustomForm& form, const char* name, TTBDockPosition position) {
  auto* dock = new TTBDock(&form);
  dock->SetName(name);
  dock->SetPosition(position);
  dock->SetParent(&form);
  return dock;
}

// The row is set before the toolbar enters the dock, the same order in which saved positions are
// loaded.
TTBToolbar* MakeToolbar(TCustomForm& form, const char* name, const char* caption, TTBDock* dock, int row) {
  auto* toolbar = new TTBToolbar(&form);
  toolbar->SetName(name);
  toolbar->SetCaption(caption);
  toolbar->SetShowHint(true);
  toolbar->SetDockRow(row);
  toolbar->SetCurrentDock(dock);
  return toolbar;
}

} // namespace

// Makes the docks first, then the pictures, then the toolbars from top to bottom. The returned
// struct holds plain pointers that own nothing.
TMainWindowBars BuildMainWindowBars(TCustomForm& form, std::function<void(const std::string&)> report) {
  TMainWindowBars bars;
  bars.TopDock = MakeDock(form, "TopDock", TTBDockPosition::dpTop);
  bars.BottomDock = MakeDock(form, "BottomDock", TTBDockPosition::dpBottom);
  bars.LeftDock = MakeDock(form, "LeftDock", TTBDockPosition::dpLeft);
  bars.RightDock = MakeDock(form, "RightDock", TTBDockPosition::dpRight);
  bars.Images = new TImageList(&form, 16, 16);
  FillImages(*bars.Images);

  // `report` is moved away here and must not be used below.
  Builder builder(bars, std::move(report));
  // The dock stays in an update bracket while its three toolbars are added, filled and arranged.
  bars.TopDock->BeginUpdate();
  bars.MenuToolbar = MakeToolbar(form, "MenuToolbar", "Menu", bars.TopDock, 0);
  // The toolbar becomes a menu bar before it receives its entries.
  bars.MenuToolbar->SetMenuBar(true);
  builder.Fill(bars.MenuToolbar->Items(), MenuEntries(), false);

  bars.StandardToolbar = MakeToolbar(form, "StandardToolbar", "Standard Toolbar", bars.TopDock, 1);
  bars.StandardToolbar->SetImages(bars.Images);
  builder.Fill(bars.StandardToolbar->Items(), StandardEntries(), true);
  // Needs the menu bar filled first: Item throws std::out_of_range for a name not yet in the map,
  // and ShowCallsMenu comes from the menu table.
  auto& viewCalls = bars.Item("ViewCallsBtn");
  // The button opens the entries of the menu's Show Calls submenu, so both places show the same
  // items and report the same names.
  viewCalls.SetLinkSubitems(&bars.Item("ShowCallsMenu"));
  viewCalls.SetOptions({TTBItemOption::tboDropdownArrow});

  bars.ViewToolbar = MakeToolbar(form, "ViewToolbar", "Current View", bars.TopDock, 2);
  bars.ViewToolbar->SetImages(bars.Images);
  builder.Fill(bars.ViewToolbar->Items(), ViewEntries(), true);
  // As after loading a window description: the buttons' priority follows their order, the first staying longest.
  for (TTBToolbar* toolbar : {bars.MenuToolbar, bars.StandardToolbar, bars.ViewToolbar}) {
    toolbar->View().RecreateAllViewers();
    toolbar->Arrange();
  }
  bars.TopDock->EndUpdate();
  return bars;
}

} // namespace qv
