// The running program driven and read by a scenario: the commands a scenario adds to the telephony ones.
//
//   click TARGET [right|double]   drag TARGET TARGET   key SPEC   type TEXT   wheel TARGET N
//   shot NAME                     dump FILE            copy FILE TO         open NAME [ARGS]
//   send main|application MESSAGE [WPARAM [LPARAM]]
//
// TARGET is "X,Y" (a screen point), "tray" (the program's tray icon: its click is delivered as the desktop's
// tray reports one; a right click is posted, at the cursor, and handled by the loop that runs next), "box.BUTTON"
// (the button of that caption on the message box on top, "&" left out), or a component path: a form's name (its
// class when it has none: "TFindDialogForm.FindEdit"), then the names of components it owns ("PopupForm.CloseBtn"),
// resolved to the centre of what is shown; a form's toolbar or menu item by its name ("MainForm.PopupBtn") where a
// toolbar or an open menu shows it (an open menu's item also while its form is hidden). Input goes through a
// TProgramInput (headless or XTEST); it is handled by the loop that
// runs next, so a command that opens a modal window does not hold up the scenario, which goes on from that
// window's loop. `copy` copies a file as it stands at that moment (the settings file, an export) to TO, which it
// replaces. `open` runs the entry point registered under the name from the loop as well. `send` sends the
// message (numbers in C notation: 26, 0x1A) to the main window or to the application's window and waits for it.
//
// `dump FILE` writes the visible top-level windows, topmost first, one line each, with their controls in creation
// order below them, then the tray icon:
//   window class=C name="N" caption="T" rect=L,T,R,B active=0|1 topmost=0|1 minimised=0|1
//     control path=FORM.NAME kind=C text="T" checked=0|1 enabled=0|1 visible=0|1 color=RRGGBB rect=L,T,R,B
// followed for a panel and a data grid by font="FACE",Npt[,bold][,italic], for a progress bar by position=N hint="H", for a button
// by default=0|1, for the phone-book frame by changed=0|1 (FORM is the form's class when it has no name, NAME the control's class in brackets when it has
// none), for a status bar by panels "TEXT" ..., for a toolbar by dock=DOCK row=N (or floating=1). A data grid's line
// is followed by its visible columns' captions and its shown rows (outside collapsed groups, in display order, R from
// 0; none while its data set is closed or empty), a toolbar's by its items (a submenu's items indented below it):
//     columns "CAPTION" ...
//     row R level=L "CELL" ... group=0|1 focused=0|1 selected=0|1
//     item NAME caption="C" checked=0|1 enabled=0|1 visible=0|1
// The main window's line is followed by "  front frame=NAME" and its popup menus, each "  popup menu NAME" with its
// items below it; an open menu's line by the items it shows:
//   menu item NAME caption="C" checked=0|1 enabled=0|1 visible=0|1 rect=L,T,R,B
//   tray image=N hint="H" animating=0|1
// Texts are UTF-8, with the scenario's quoting (TScenarioRunner::Quote); rectangles are screen rectangles.
//
// Main thread only; the driver lives as long as the scenario.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/shell/program_input.h"
#include "platform/rtl/string_type.h"
#include "platform/winsys/messages.h"

namespace qv {

// What the driver reads of the program's tray icon, and how it clicks it.
struct TTrayView {
  std::function<std::string()> Line;  // the dump's "tray ..." line, without its line feed
  std::function<void()> Click;        // a left click on the icon
  std::function<void()> RightClick;   // a right click on the icon, posted
};

class TProgramDriver {
public:
  using TOpenEntry = std::function<void(std::span<const std::string> args)>;

  // `shotFolder`: where `shot NAME` writes NAME.png (the current folder when empty).
  TProgramDriver(std::unique_ptr<TProgramInput> input, std::string shotFolder, TTrayView tray);
  ~TProgramDriver();
  TProgramDriver(const TProgramDriver&) = delete;
  TProgramDriver& operator=(const TProgramDriver&) = delete;

  // Runs the words when they are one of the commands above; answers false for a command that is not.
  // Throws TScenarioError for one it cannot run (an unknown target among them).
  bool Run(const std::vector<std::string>& words);

  // Makes `open NAME` run `entry`.
  void RegisterWindow(const std::string& name, TOpenEntry entry);

  // The dump's text.
  std::string Dump() const;
  // The screen point of a target; throws TScenarioError when nothing shown answers to it.
  TPoint Resolve(const std::string& target) const;

private:
  void PostOpen(const std::string& name, std::vector<std::string> args);

  std::unique_ptr<TProgramInput> input_;
  std::string shotFolder_;
  TTrayView tray_;
  std::map<std::string, TOpenEntry> entries_;
  // A window of the driver's own, to which `open` posts what it runs.
  HWND window_ = nullptr;
  std::vector<std::pair<std::string, std::vector<std::string>>> opens_;
};

} // namespace qv
