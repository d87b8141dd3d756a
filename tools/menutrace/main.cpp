// menutrace SCENARIO: drives the toolbar framework's menus on the headless screen from a scenario and prints one
// line per event. `menutrace --help` prints the scenario language.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/access/accessible.h"
#include "platform/access/win_event.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_box.h"
#include "platform/forms/shortcuts.h"
#include "platform/forms/stdctrls.h"
#include "platform/rtl/strings.h"
#include "platform/rtl/clock.h"
#include "platform/winsys/beep.h"
#include "platform/winsys/event_source.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/window.h"
#include "ui/toolbar/floating_window.h"
#include "ui/toolbar/item_kinds.h"
#include "ui/toolbar/popup_menu.h"
#include "ui/toolbar/popup_window.h"
#include "ui/toolbar/positions.h"
#include "ui/toolbar/testing/main_window.h"
#include "ui/toolbar/view.h"

namespace {

using namespace qv;

// The text goes to standard output for `--help` and to standard error when the argument count is
// wrong. It describes behaviour coded elsewhere, such as the 640 by 480 default, the 8 drag steps
// and the 10 ms threshold of `advance`, so a change to one of those has to be made here too.
constexpr const char* kHelp = R"(usage: menutrace SCENARIO
Runs the scenario on the headless screen and prints one line per event.

Scenario: one command per line; blank lines and lines starting with # are skipped. Words are separated by blanks;
a word with blanks goes in double quotes.

Declarations (before the first input command):
  form WIDTH HEIGHT          the form's size (default 640 480); the form sits at 0,0 of the screen
  form main-window           the form carries the program main window's bars: the docks TopDock, BottomDock,
                             LeftDock and RightDock, the menu bar MenuToolbar (row 0 of TopDock), StandardToolbar
                             (row 1) and ViewToolbar (row 2); their entries are named as in the program
  bar                        the items of the bar across the top of the form follow, up to `end`
  menu NAME                  the items of the popup menu NAME follow, up to `end`
  item CAPTION [OPTION...]   an entry; the caption may hold & (underlined letter) and a tab (shortcut text)
  submenu CAPTION [OPTION...] an entry with a submenu; its items follow, up to `end`
  sep                        a separator
  end                        closes the innermost bar, menu or submenu
  Options: name=NAME (default: the caption without & and blanks), shortcut=[Ctrl+][Shift+][Alt+]KEY,
           hint=TEXT, checked, disabled, hidden, group=N, default

Input (each command runs once the menus have taken all input before it):
  move X Y                   the mouse moves to the screen point
  press                      the left button goes down where the mouse is
  release                    the left button goes up where the mouse is
  click X Y                  move, press and release at the point
  key NAME                   a key: Left Right Up Down Tab Enter Escape Home End Space Delete Minus Alt F1..F12,
                             a letter or a digit, with Shift+, Ctrl+ or Alt+ in front (any case: key alt+f,
                             key ctrl+n) for a held key; `key alt` presses and releases Alt alone
  type TEXT                  types the characters
  advance MS                 the clock moves on (menu delays, scrolling); from 10 ms on, the timers due by then
                             run before the next command
  popup MENU X Y [left|right|center]  pops the menu up at the point (the menu's alignment; default left)
  resize WIDTH HEIGHT        the form takes the new size
  drag X1 Y1 X2 Y2 [ctrl] [escape]
                             drags with the left button: moves to X1,Y1, presses, moves to X2,Y2 in 8 steps and
                             releases there (a press on a toolbar's grips or on a floating caption drags the toolbar
                             between the docks and floating); with `ctrl` Ctrl is held from before the press until
                             after the release (no docking), with `escape` Escape is pressed before the release
                             (the drag is cancelled); the options in this order
  size EDGE DX DY            sizes the first floating window of the form (creation order) by its EDGE: left, right,
                             top, bottom, topleft, topright, bottomleft or bottomright: presses on the middle of that
                             border (a corner: 1 pixel inside it), moves by DX,DY in 8 steps and releases; prints
                             "size: nothing floats" when no window floats
  docks                      prints a line per dockable window of the form (see below)
  save FILE                  writes the positions of the form's dockable windows to the settings file FILE, one
                             section per window: Rev, Visible, DockedTo, LastDock, DockRow, DockPos, FloatLeft,
                             FloatTop, FloatRightX (edit it and `load` it in another run)
  load FILE                  places the form's dockable windows as the settings file FILE says
  shot FILE.png              writes a picture of the screen
  a11y WINDOW                prints the accessible objects of the window as a client reads them (see below);
                             WINDOW is `bar`, a bar of `form main-window` (MenuToolbar, StandardToolbar,
                             ViewToolbar) or an open popup by its NAME in "popup open NAME"; a WINDOW that is
                             not there ends the run with status 2

Trace lines:
  popup open NAME X,Y WxH    a popup window appeared (NAME: the item whose entries it shows) with its rectangle
  popup close NAME           it went away
  select NAME                an entry became the selected one
  click NAME                 an entry's command ran (after its menu closed); with the main window's bars
                             followed by "focus CONTROL", the control that had the focus (an edit box Edit1 has it
                             at the start)
  returned MENU              a popup menu's Popup returned
  help CONTEXT               help was asked for with the context
  beep                       a refused key
  event menustart|menuend|focus CHILD|popupstart|popupend   accessibility events
  capture taken away         the scenario ended while a menu was still open; the driver closed it
  a11y WINDOW                followed by the window's object and, below it, each child, depth first, two blanks
                             deeper per level: ROLE "NAME" STATE [key "SHORTCUT"] [action "ACTION"]
                             ROLE: menubar, toolbar, menupopup, menuitem, pushbutton, buttonmenu, separator, client
                             (or the number); NAME with a tab written \t; STATE: the flags joined by "+"
                             (hottracked, focused, pressed, haspopup, invisible, focusable, unavailable, checked) or
                             0; key and action only when the object has them. The child of an entry whose popup is
                             open is that popup's object; the child of a control on a bar is its window's object
  dock NAME DOCK row R pos P X,Y WxH shown|hidden
                             one line of `docks`, in creation order: DOCK is the dock's name, "+" when floating or
                             "-" when neither; R and P the effective row and position in the dock; X,Y WxH the
                             window's rectangle on the screen
Exit status: 0, or 2 for a scenario that cannot be read (the line is named on standard error).
)";

// Ends the process through std::exit, which doesn't unwind the stack: the MenuTrace in main is not
// destroyed and its destructor doesn't run. Because it never returns, Number, KeyCode and SizeEdge
// can end with a call to it and need no return value there.
[[noreturn]] void Fail(int line, const std::string& what) {
  std::cerr << "line " << line << ": " << what << "\n";
  std::exit(2);
}

// Splits one scenario line at blanks and tabs. A quote switches quoting on or off wherever it
// stands and is dropped from the word, so hint="Open a file" becomes the single word hint=Open a
// file, and a bare pair of quotes gives an empty word. An empty or blank line gives an empty
// vector, which Load skips.
std::vector<std::string> Words(const std::string& line, int number) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '"')
        quoted = !quoted;
      else if (line[i] == '\\' && quoted && i + 1 < line.size() && line[i + 1] == 't')
        word += '\t', ++i;
      else
        word += line[i];
      ++i;
    }
    if (quoted) Fail(number, "unclosed quote");
    words.push_back(word);
  }
  return words;
}

// Load also calls this just to check an argument, discarding the result, so that a bad number ends
// the run before the form is shown.
int Number(const std::string& text, int line) {
  try {
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    // The whole word has to be the number: "12px" parses as 12 but uses 2 of 4 characters, so it
    // falls through to Fail. Text without a number and values outside the range of int arrive
    // there through the catch.
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  Fail(line, "not a number: " + text);
}

// Turns a key name without prefixes into a virtual key code. It serves the `key` command, after
// HeldKeys has stripped the prefixes, and the shortcut option of an entry.
int KeyCode(const std::string& name, int line) {
  static const std::map<std::string, int> keys{
      {"Left", VK_LEFT},   {"Right", VK_RIGHT}, {"Up", VK_UP},       {"Down", VK_DOWN}, {"Tab", VK_TAB},
      {"Enter", VK_RETURN}, {"Escape", VK_ESCAPE}, {"Home", VK_HOME}, {"End", VK_END},  {"Space", VK_SPACE},
      {"Alt", VK_MENU},    {"F10", VK_F10},     {"F1", VK_F1},     {"Delete", VK_DELETE}, {"Minus", VK_OEM_MINUS}};
  for (const auto& [keyName, code] : keys)
    if (SameText(keyName, name)) return code;
  // The virtual key codes of letters and digits equal their ASCII codes, with letters in upper
  // case, so "n" gives 'N'. This test comes before the function key branch, so a lone "F" is the
  // letter.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
    return std::toupper(static_cast<unsigned char>(name[0]));
  // The function key codes are consecutive, so F5 gives VK_F1 + 4. A number outside 1 to 12 drops
  // through to the unknown key error.
  if (name.size() >= 2 && name[0] == 'F') {
    const int n = Number(name.substr(1), line);
    if (n >= 1 && n <= 12) return VK_F1 + n - 1;
  }
  Fail(line, "unknown key: " + name);
}

// The point of a floating window's rectangle `r` a press sizes it from, for the edge named.
TPoint SizeEdge(const std::string& name, int line, const TRect& r = {}) {
  // Right and Bottom lie just outside the rectangle, so the last pixel is at Right - 1 and the
  // point 1 pixel inside it at Right - 2. For the rectangle 100,50 to 300,150, "right" gives
  // 298,100 and "topleft" gives 101,51. Load calls this with the empty default rectangle merely to
  // check the name.
  const int left = r.Left + 1, right = r.Right - 2, top = r.Top + 1, bottom = r.Bottom - 2;
  const int midX = (r.Left + r.Right) / 2, midY = (r.Top + r.Bottom) / 2;
  // The two arrays are matched by index, so a new edge has to take the same place in both.
  static const char* const names[] = {"left", "right", "top", "bottom", "topleft", "topright", "bottomleft",
                                      "bottomright"};
  const TPoint points[] = {{left, midY},  {right, midY},   {midX, top},     {midX, bottom},
                           {left, top},   {right, top},    {left, bottom},  {right, bottom}};
  for (std::size_t i = 0; i < std::size(names); ++i)
    if (name == names[i]) return points[i];
  Fail(line, "unknown edge: " + name);
}

// Splits "Ctrl+Shift+X" into the held keys (in order) and the key's name; prefixes in any case.
std::vector<int> HeldKeys(std::string& name) {
  // The passes repeat until one finds no prefix, so the prefixes may come in any order.
  // "Ctrl+Shift+X" loses Ctrl+ in the first pass and Shift+ in the second, which leaves "X" in
  // `name` and Ctrl, Shift in the result. The caller's string is changed, so callers pass a copy
  // of the scenario word.
  std::vector<int> held;
  bool found = true;
  while (found) {
    found = false;
    for (const auto& [prefix, vk] : {std::pair{"Shift+", int{VK_SHIFT}}, std::pair{"Ctrl+", int{VK_CONTROL}},
                                     std::pair{"Alt+", int{VK_MENU}}}) {
      const std::size_t n = std::string(prefix).size();
      // The name has to be longer than the prefix, so a bare "Ctrl+" is not stripped to nothing
      // but stays whole and is refused by KeyCode. "alt" without a plus is no prefix either and
      // remains the key itself.
      if (name.size() > n && SameText(name.substr(0, n), prefix)) {
        held.push_back(vk);
        name = name.substr(n);
        found = true;
      }
    }
  }
  return held;
}

// A control across the top of the form showing the bar's items; a press on an entry starts the menu loop.
class BarHost : public TCustomControl {
public:
  // The control hands itself to the view as the window to work in, while the entries stay in
  // `root`, which belongs to the caller. Load creates the host after the whole scenario has been
  // read, so `root` already has its entries.
  BarHost(TComponent* owner, TTBCustomItem* root) : TCustomControl(owner) {
    view = new TTBView(this, nullptr, root, this, true, false, false);
  }
  // The owned components go while this object is still a BarHost. Left to the base destructor,
  // they would go after the overrides below had stopped applying.
  ~BarHost() override { DestroyComponents(); }
  TTBView* view;

protected:
  void Paint() override { view->DrawSubitems(*Canvas()); }
  void Dispatch(TMessage& message) override {
    // AccessibleObjectFromWindow sends this message to get a window's object, so the `a11y bar`
    // dump depends on the view answering here first. When the view declines, the message gets the
    // ordinary handling.
    if (message.Msg == WM_GETOBJECT && view->HandleWMGetObject(message)) return;
    TCustomControl::Dispatch(message);
  }
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override {
    TCustomControl::MouseDown(button, shift, x, y);
    if (button != TMouseButton::mbLeft) return;
    // A press beside the entries finds no viewer and starts nothing. Otherwise the entry is
    // selected before the loop is entered, so the loop begins with the pressed entry as the
    // current one. The call stays in the loop while it runs, and later scenario commands reach it
    // through MenuTrace::Pump.
    if (TTBItemViewer* viewer = view->ViewerFromPoint({x, y})) {
      view->Select(viewer, true);
      view->EnterToolbarLoop(TTBEnterToolbarLoopOptions{TTBEnterToolbarLoopOption::tbetMouseDown});
    }
  }
};

// Replaces the help service for the life of MenuTrace, so a help request becomes a trace line with
// its context number. Returning true reports the request as handled.
class TraceHelp : public THelpService {
public:
  bool Help(const String&, UINT, std::intptr_t data) override {
    std::cout << "help " << data << "\n";
    return true;
  }
};

// A scenario line put aside by Load. It keeps its line number so that errors found in the later
// check or while running can still name the line.
struct Command {
  int line;
  std::vector<std::string> words;
};

// Runs a scenario as an event source. Load builds the form and menus and checks the commands, then
// Run shows the form and processes messages, and the framework asks Pump for more work whenever it
// runs dry. Commands therefore also run from inside a menu's or toolbar's own loop, which is what
// lets a scenario steer an open menu. Trace lines come from the handlers on the entries, the help
// and beep hooks and WinEvent.
class MenuTrace : public TEventSource {
public:
  // The help service and the beep observer belong to the process, not to this object, so the
  // previous ones are kept and put back by the destructor.
  MenuTrace() : scopedClock_(clock_) {
    previousHelp_ = SetHelpService(std::make_shared<TraceHelp>());
    previousBeeps_ = SetBeepObserver([](UINT) { std::cout << "beep\n"; });
    form_ = CreateNewForm<TForm>(app_);
    form_->SetBounds(0, 0, 640, 480);
    app_.SetHelpFile("menutrace.hlp");
  }
  ~MenuTrace() override {
    SetBeepObserver(previousBeeps_);
    SetHelpService(previousHelp_);
  }

  void Load(std::istream& in);
  void Run();

  // Returns true when it ran a command or took the capture away, and false when there is nothing
  // to do at the moment.
  bool Pump() override;
  // There is no descriptor to wait on, since the work comes from `commands_`.
  int EventDescriptor() const override { return -1; }

private:
  TTBCustomItem* AddItem(TTBCustomItem* parent, const std::vector<std::string>& words, bool submenu, int line);
  void Execute(const Command& command);
  void Drag(TPoint from, TPoint to, bool ctrl, bool escape);
  void WinEvent(DWORD event, HWND window, LONG child);
  // Whether the bar's or a popup menu's loop holds the capture, waiting for input.
  bool LoopWaiting();
  void BuildMainWindow();
  void PrintDocks();
  // The `a11y` dump of the named window.
  void PrintAccessible(const std::string& window, int line);

  // The clock is declared first and put in force by the next member, so the screen, the
  // application and the timers start on virtual time. Members are destroyed in reverse order,
  // which keeps the clock alive until the others are gone. Time then moves by the `advance`
  // command, so traces don't depend on the speed of the machine.
  VirtualClock clock_;
  ScopedClock scopedClock_;
  TScreen screen_{nullptr};
  TApplication app_{nullptr};
  TForm* form_ = nullptr;
  std::unique_ptr<TTBRootItem> barItems_;
  BarHost* bar_ = nullptr;
  bool mainWindow_ = false;
  TWinControl* focusStart_ = nullptr;
  TMainWindowBars bars_;
  // Holds the declared menus by name. Load fills it and checks `popup` commands against it, which
  // is why Execute can use at().
  std::map<std::string, TTBPopupMenu*> menus_;
  std::vector<Command> commands_;
  // The index of the next command to run. Pump moves it on before it runs the command, so a nested
  // Pump carries on with the following one.
  std::size_t next_ = 0;
  // Set while a command runs, so that messages processed inside that command don't start another
  // one. `popup` is the exception, as Pump shows.
  bool running_ = false;
  // Set from an `advance` until its own timer has fired. Pump gives out no command meanwhile.
  bool advancing_ = false;
  // The popup windows open now, with the names printed for them. WinEvent maintains it;
  // PrintAccessible and LoopWaiting look windows up in it.
  std::map<HWND, std::string> popups_;
  std::shared_ptr<THelpService> previousHelp_;
  std::function<void(UINT)> previousBeeps_;
  // Declared last, so the events start when the members WinEvent uses exist and stop before those
  // are destroyed.
  TWinEventRegistration events_{[this](DWORD event, HWND window, LONG, LONG child) { WinEvent(event, window, child); }};
};

// Creates an entry under `parent` from the words of an `item` or `submenu` line: words[1] is the
// caption and the options start at words[2]. It returns the entry so that Load can make a submenu
// the container for the lines that follow.
TTBCustomItem* MenuTrace::AddItem(TTBCustomItem* parent, const std::vector<std::string>& words, bool submenu,
                                  int line) {
  if (words.size() < 2) Fail(line, "an entry needs a caption");
  TTBCustomItem* item = submenu ? static_cast<TTBCustomItem*>(new TTBSubmenuItem(nullptr))
                                : static_cast<TTBCustomItem*>(new TTBItem(nullptr));
  parent->Add(item);
  item->SetCaption(words[1]);
  std::string name;
  // The default name leaves out the shortcut text after the tab as well as & and blanks: "Save
  // &As", a tab and "F12" give SaveAs. Without a tab, find returns npos and the whole caption is
  // used.
  for (char c : words[1].substr(0, words[1].find('\t')))
    if (c != '&' && c != ' ') name += c;
  TTBItemOptions options;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& w = words[i];
    const std::size_t eq = w.find('=');
    // The word is split at its first equals sign, so a value may contain others. A word without
    // one is all key and has an empty value, which suits flags such as `checked`; for `group` the
    // empty value is refused by Number.
    const std::string key = w.substr(0, eq), value = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (key == "name") name = value;
    else if (key == "hint") item->SetHint(value);
    else if (key == "checked") item->SetChecked(true);
    else if (key == "disabled") item->SetEnabled(false);
    else if (key == "hidden") item->SetVisible(false);
    else if (key == "group") item->SetGroupIndex(Number(value, line));
    else if (key == "default") options.Include(TTBItemOption::tboDefault);
    else if (key == "shortcut") {
      TShiftState shift;
      std::string rest = value;
      // The prefixes are tried once each in the order Ctrl, Shift, Alt, and in this exact case,
      // unlike in HeldKeys. "Ctrl+Shift+N" leaves "N", while "Shift+Ctrl+N" leaves "Ctrl+N", which
      // KeyCode refuses.
      for (const auto& [prefix, state] : {std::pair{"Ctrl+", TShiftStateItem::ssCtrl},
                                          std::pair{"Shift+", TShiftStateItem::ssShift},
                                          std::pair{"Alt+", TShiftStateItem::ssAlt}}) {
        if (rest.rfind(prefix, 0) == 0) {
          shift.Include(state);
          rest = rest.substr(std::string(prefix).size());
        }
      }
      item->SetShortCut(ShortCut(KeyCode(rest, line), shift));
    } else Fail(line, "unknown option: " + w);
  }
  item->SetOptions(options);
  // The name and the handlers come after the options because name= may have replaced the default.
  // The handlers hold their own copy of the final name, since the local string is gone when they
  // run.
  item->SetName(name);
  // A submenu gets no click handler; it shows in the trace through its selection and the popup it
  // opens.
  if (!submenu) item->OnClick = [name](TComponent*) { std::cout << "click " << name << "\n"; };
  item->OnSelect = [name](TTBCustomItem*, TTBItemViewer*, bool selecting) {
    if (selecting) std::cout << "select " << name << "\n";
  };
  return item;
}

// Works in three stages: it reads the file, creating menus and entries as it goes and putting
// commands aside, then it sizes the form and builds the bars, and last it checks the commands. An
// error at any stage ends the process before the first command has run.
void MenuTrace::Load(std::istream& in) {
  // The containers being filled, outermost first. New entries go to the last one, `submenu` adds a
  // level and `end` removes one. `bar` and `menu` need it empty, so they can't be nested.
  std::vector<TTBCustomItem*> open;
  std::string text;
  int line = 0;
  int width = 640, height = 480;
  while (std::getline(in, text)) {
    ++line;
    // Scenario files with CR LF line ends leave a carriage return behind, which would otherwise
    // become part of the last word.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const std::vector<std::string> words = Words(text, line);
    if (words.empty() || words[0][0] == '#') continue;
    const std::string& verb = words[0];
    // These words are kept apart so that a misplaced or malformed declaration gets its own
    // message. A verb not in this list is stored as a command and judged in the check further
    // down.
    const bool declaring = verb == "form" || verb == "bar" || verb == "menu" || verb == "item" ||
                           verb == "submenu" || verb == "sep" || verb == "end";
    if (declaring && !commands_.empty()) Fail(line, "declarations come before the input");
    if (verb == "form" && words.size() == 2 && words[1] == "main-window") {
      mainWindow_ = true;
    } else if (verb == "form" && words.size() == 3) {
      width = Number(words[1], line);
      height = Number(words[2], line);
    } else if (verb == "bar" && words.size() == 1 && open.empty()) {
      if (barItems_) Fail(line, "one bar only");
      barItems_ = std::make_unique<TTBRootItem>(nullptr);
      barItems_->SetName("bar");
      open.push_back(barItems_.get());
    } else if (verb == "menu" && words.size() == 2 && open.empty()) {
      auto* menu = new TTBPopupMenu(form_);
      menu->Items().SetName(words[1]);
      if (!menus_.emplace(words[1], menu).second) Fail(line, "menu declared twice: " + words[1]);
      open.push_back(&menu->Items());
    } else if ((verb == "item" || verb == "submenu") && !open.empty()) {
      TTBCustomItem* item = AddItem(open.back(), words, verb == "submenu", line);
      if (verb == "submenu") open.push_back(item);
    } else if (verb == "sep" && !open.empty()) {
      open.back()->Add(new TTBSeparatorItem(nullptr));
    } else if (verb == "end" && !open.empty()) {
      open.pop_back();
    } else if (declaring) {
      Fail(line, "misplaced or malformed: " + text);
    } else {
      commands_.push_back({line, words});
    }
  }
  if (!open.empty()) Fail(line, "missing end");
  form_->SetBounds(0, 0, width, height);
  // The windows are created after the form has its final size. `bar_` must also be set before the
  // check below, which uses it to tell whether `a11y bar` has a bar to read.
  if (mainWindow_) BuildMainWindow();
  if (barItems_) {
    bar_ = new BarHost(form_, barItems_.get());
    bar_->SetAlign(TAlign::alTop);
    bar_->SetHeight(21);
    bar_->SetParent(form_);
  }
  // Commands are checked before anything runs.
  for (const Command& c : commands_) {
    const std::string& verb = c.words[0];
    const std::size_t n = c.words.size();
    // Checks each verb against its number of words, which lets Execute index the words without
    // checking again. A new command needs an entry here as well as a branch in Execute.
    const bool ok = ((verb == "move" || verb == "click") && n == 3) ||
                    ((verb == "press" || verb == "release" || verb == "docks") && n == 1) ||
                    (verb == "resize" && n == 3) || (verb == "drag" && n >= 5 && n <= 7) ||
                    (verb == "size" && n == 4) ||
                    ((verb == "key" || verb == "type" || verb == "advance" || verb == "shot" || verb == "save" ||
                      verb == "load") && n == 2) ||
                    (verb == "popup" && (n == 4 || n == 5)) || (verb == "a11y" && n == 2);
    if (!ok) Fail(c.line, "unknown or malformed command");
    if (verb == "popup" && !menus_.count(c.words[1])) Fail(c.line, "no menu " + c.words[1]);
    // For `a11y`, just `bar` can be checked in advance. Popups exist only while the scenario runs,
    // so other names are looked up by PrintAccessible at that time.
    if (verb == "a11y" && c.words[1] == "bar" && !bar_) Fail(c.line, "no bar declared");
    // The prefixes are stripped from a copy, because Execute needs the full word later. The key
    // code is dropped; the call is made for its failure on an unknown name.
    if (verb == "key") {
      std::string name = c.words[1];
      HeldKeys(name);
      KeyCode(name, c.line);
    }
    if (verb == "move" || verb == "click" || verb == "advance") Number(c.words[1], c.line);
    if (verb == "move" || verb == "click") Number(c.words[2], c.line);
    if (verb == "resize") Number(c.words[1], c.line), Number(c.words[2], c.line);
    if (verb == "drag") {
      for (std::size_t i = 1; i <= 4; ++i) Number(c.words[i], c.line);
      // The place where `escape` may stand depends on `ctrl`. With "ctrl escape" there are 7 words
      // and `escape` is expected at index 6. With "escape ctrl" it is expected at index 5, and the
      // seventh word is one too many, so the line is refused.
      const bool ctrl = n >= 6 && c.words[5] == "ctrl";
      const std::size_t escapeAt = ctrl ? 6 : 5;
      if (n > escapeAt + 1 || (n == escapeAt + 1 && c.words[escapeAt] != "escape"))
        Fail(c.line, "drag options are ctrl and escape, in this order");
    }
    if (verb == "size") {
      SizeEdge(c.words[1], c.line);
      Number(c.words[2], c.line), Number(c.words[3], c.line);
    }
    if (verb == "popup") Number(c.words[2], c.line), Number(c.words[3], c.line);
    if (verb == "popup" && n == 5 && c.words[4] != "left" && c.words[4] != "right" && c.words[4] != "center")
      Fail(c.line, "alignment is left, right or center");
  }
}

void MenuTrace::BuildMainWindow() {
  bars_ = BuildMainWindowBars(*form_, [](const std::string& report) {
    // Reports that start with "popup " are left out of the trace. The others become click lines,
    // with the focus read at the moment of the report, so the line shows which control had it when
    // the command ran. A focus on no known control prints as "-".
    if (report.rfind("popup ", 0) == 0) return;
    const TWinControl* focused = TWinControl::FindControl(GetFocus());
    std::cout << "click " << report << " focus " << (focused != nullptr ? std::string(focused->Name()) : "-")
              << "\n";
  });
  auto* edit = new TEdit(form_);
  edit->SetName("Edit1");
  edit->SetBounds(10, 200, 100, 20);
  edit->SetParent(form_);
  // Only remembered here; Run gives the edit box the focus once the form is shown.
  focusStart_ = edit;
  for (const auto& [name, item] : bars_.Items) {
    // The name is copied into each handler, because the loop's binding doesn't outlive its
    // iteration.
    item->OnSelect = [name = name](TTBCustomItem*, TTBItemViewer*, bool selecting) {
      if (selecting) std::cout << "select " << name << "\n";
    };
  }
}

void MenuTrace::PrintDocks() {
  for (int i = 0; i < form_->ComponentCount(); ++i) {
    // The form's components include other things, such as the edit box, so those that aren't
    // dockable windows are passed over.
    auto* window = dynamic_cast<TTBCustomDockableWindow*>(form_->Components(i));
    if (window == nullptr) continue;
    const std::string dock = window->Floating()                 ? "+"
                             : window->CurrentDock() != nullptr ? std::string(window->CurrentDock()->Name())
                                                                : "-";
    // A window without a handle keeps the zero rectangle and prints as 0,0 0x0.
    TRect r{};
    if (window->HandleAllocated()) GetWindowRect(window->Handle(), r);
    std::cout << "dock " << window->Name() << " " << dock << " row " << window->effectiveDockRow << " pos "
              << window->effectiveDockPos << " " << r.Left << "," << r.Top << " " << r.Width() << "x" << r.Height()
              << " " << (window->Visible() ? "shown" : "hidden") << "\n";
  }
}

// Turns accessibility events into trace lines and keeps `popups_` in step with the windows on the
// screen. Other events are ignored.
void MenuTrace::WinEvent(DWORD event, HWND window, LONG child) {
  switch (event) {
  case EVENT_SYSTEM_MENUSTART: std::cout << "event menustart\n"; break;
  case EVENT_SYSTEM_MENUEND: std::cout << "event menuend\n"; break;
  case EVENT_OBJECT_FOCUS: std::cout << "event focus " << child << "\n"; break;
  case EVENT_SYSTEM_MENUPOPUPSTART: {
    std::cout << "event popupstart\n";
    // The popup is named after the item whose entries it shows. A window that is no popup window,
    // or has no such item, is recorded as "?".
    auto* popup = dynamic_cast<TTBPopupWindow*>(TWinControl::FindControl(window));
    TTBCustomItem* item = popup != nullptr ? popup->View().ParentItem() : nullptr;
    const std::string name = item != nullptr ? std::string(item->Name()) : "?";
    popups_[window] = name;
    TRect r;
    GetWindowRect(window, r);
    std::cout << "popup open " << name << " " << r.Left << "," << r.Top << " " << r.Width() << "x" << r.Height()
              << "\n";
    break;
  }
  case EVENT_SYSTEM_MENUPOPUPEND:
    std::cout << "event popupend\n";
    // The name comes from the record made at the opening, not from the window, so the open and
    // close lines match. The record is erased afterwards, since a later popup may get the same
    // handle.
    std::cout << "popup close " << popups_[window] << "\n";
    popups_.erase(window);
    break;
  default: break;
  }
}

// Queues a drag's whole input: the loops take it in order.
void MenuTrace::Drag(TPoint from, TPoint to, bool ctrl, bool escape) {
  // The coordinates are scaled before the division, so the steps are rounded toward zero but the
  // eighth lands exactly on `to`. From 10 to 30 the positions are 12, 15, 17, 20, 22, 25, 27, 30.
  constexpr int kSteps = 8;
  if (ctrl) InputKeyDown(VK_CONTROL);
  InputMouseMove(from);
  InputMouseDown(MouseButton::Left, from);
  for (int i = 1; i <= kSteps; ++i)
    InputMouseMove({from.X + (to.X - from.X) * i / kSteps, from.Y + (to.Y - from.Y) * i / kSteps});
  // Escape goes between the last move and the release, so it reaches the drag while the button is
  // still down. Ctrl is released after the button, so it counts as held at the drop.
  if (escape) InputKey(VK_ESCAPE);
  InputMouseUp(MouseButton::Left, to);
  if (ctrl) InputKeyUp(VK_CONTROL);
}

namespace {

std::string RoleName(const TAccVariant& role) {
  switch (role.Int()) {
  case ROLE_SYSTEM_MENUBAR: return "menubar";
  case ROLE_SYSTEM_TOOLBAR: return "toolbar";
  case ROLE_SYSTEM_MENUPOPUP: return "menupopup";
  case ROLE_SYSTEM_MENUITEM: return "menuitem";
  case ROLE_SYSTEM_PUSHBUTTON: return "pushbutton";
  case ROLE_SYSTEM_BUTTONMENU: return "buttonmenu";
  case ROLE_SYSTEM_SEPARATOR: return "separator";
  case ROLE_SYSTEM_CLIENT: return "client";
  default: return std::to_string(role.Int());
  }
}

// Names the flags in the order of the table, not of their bits, so reordering the table changes
// the traces. Bits without an entry are left out, and a state with none of these flags gives "0".
std::string StateText(LONG state) {
  static const std::pair<LONG, const char*> flags[] = {
      {STATE_SYSTEM_HOTTRACKED, "hottracked"}, {STATE_SYSTEM_FOCUSED, "focused"},
      {STATE_SYSTEM_PRESSED, "pressed"},       {STATE_SYSTEM_HASPOPUP, "haspopup"},
      {STATE_SYSTEM_INVISIBLE, "invisible"},   {STATE_SYSTEM_FOCUSABLE, "focusable"},
      {STATE_SYSTEM_UNAVAILABLE, "unavailable"}, {STATE_SYSTEM_CHECKED, "checked"}};
  std::string text;
  for (const auto& [flag, name] : flags) {
    if ((state & flag) == 0) continue;
    if (!text.empty()) text += "+";
    text += name;
  }
  return text.empty() ? "0" : text;
}

// Writes a tab as \t, so the tab in a caption stays visible in the trace. Other characters pass
// unchanged.
std::string Quoted(const String& text) {
  std::string quoted = "\"";
  for (char c : text) quoted += c == '\t' ? std::string("\\t") : std::string(1, c);
  return quoted + "\"";
}

// Prints one object and then calls itself for its children one level deeper, two blanks per level.
// The properties are asked of the object itself through CHILDID_SELF.
void PrintObject(TAccessibleObject& object, int depth) {
  TAccVariant role, state;
  String name, shortcut, action;
  object.get_accRole(CHILDID_SELF, role);
  object.get_accState(CHILDID_SELF, state);
  object.get_accName(CHILDID_SELF, name);
  std::cout << std::string(static_cast<std::size_t>(depth) * 2, ' ') << RoleName(role) << " " << Quoted(name) << " "
            << StateText(state.Int());
  // An object without a shortcut or default action answers with something other than S_OK, and
  // that part of the line is then left out.
  if (object.get_accKeyboardShortcut(CHILDID_SELF, shortcut) == S_OK) std::cout << " key " << Quoted(shortcut);
  if (object.get_accDefaultAction(CHILDID_SELF, action) == S_OK) std::cout << " action " << Quoted(action);
  std::cout << "\n";
  LONG count = 0;
  object.get_accChildCount(count);
  // Child numbers start at 1, since 0 is CHILDID_SELF. A child that yields no object of its own is
  // skipped.
  for (LONG i = 1; i <= count; ++i) {
    TAccPtr child;
    if (object.get_accChild(i, child) == S_OK) PrintObject(*child, depth + 1);
  }
}

} // namespace

// Finds the window by name among the bar, the main window's toolbars and the open popups, in that
// order. A later match replaces an earlier one, so an open popup wins over a bar of the same name.
void MenuTrace::PrintAccessible(const std::string& window, int line) {
  HWND handle = nullptr;
  if (window == "bar" && bar_ != nullptr) handle = bar_->Handle();
  // The toolbar pointers stay null unless the scenario has `form main-window`.
  for (TTBToolbar* toolbar : {bars_.MenuToolbar, bars_.StandardToolbar, bars_.ViewToolbar})
    if (toolbar != nullptr && toolbar->Name() == window) handle = toolbar->Handle();
  for (const auto& [popup, name] : popups_)
    if (name == window) handle = popup;
  if (handle == nullptr) Fail(line, "no window " + window);
  TAccPtr object;
  if (AccessibleObjectFromWindow(handle, OBJID_CLIENT, object) != S_OK) Fail(line, "no object for " + window);
  std::cout << "a11y " << window << "\n";
  PrintObject(*object, 1);
}

// Carries out one command, relying on the check in Load for word counts and numbers. Mouse and key
// commands just queue input; the menus take it afterwards, and Pump holds the next command back
// until they have.
void MenuTrace::Execute(const Command& c) {
  const std::string& verb = c.words[0];
  const auto number = [&c](std::size_t i) { return Number(c.words[i], c.line); };
  if (verb == "move") {
    InputMouseMove({number(1), number(2)});
  } else if (verb == "click") {
    InputMouseMove({number(1), number(2)});
    InputClick(MouseButton::Left, {number(1), number(2)});
  } else if (verb == "press") {
    InputMouseDown(MouseButton::Left, GetCursorPos());
  } else if (verb == "release") {
    InputMouseUp(MouseButton::Left, GetCursorPos());
  } else if (verb == "key") {
    // The held keys go down in the order written and come up in reverse, as a hand would do it:
    // ctrl+shift+x sends Ctrl down, Shift down, X, Shift up, Ctrl up.
    std::string name = c.words[1];
    const std::vector<int> held = HeldKeys(name);
    for (int vk : held) InputKeyDown(vk);
    InputKey(KeyCode(name, c.line));
    for (auto it = held.rbegin(); it != held.rend(); ++it) InputKeyUp(*it);
  } else if (verb == "type") {
    InputText(c.words[1]);
  } else if (verb == "advance") {
    // The next command waits for a timer of our own due at the new time: the menus' timers due by then run first.
    const int ms = number(1);
    if (ms >= 10) {
      advancing_ = true;
      // The timer is set before the clock moves, so it falls due exactly at the new time. It has
      // no window, so the id to stop comes with the callback, and stopping it there makes it fire
      // once. Until then `advancing_` keeps Pump from giving out the next command.
      SetTimer(nullptr, 0, static_cast<std::uint32_t>(ms), [this](HWND, UINT, WPARAM id, std::uint32_t) {
        KillTimer(nullptr, id);
        advancing_ = false;
      });
    }
    clock_.Advance(ms);
  } else if (verb == "shot") {
    SaveScreenshot(c.words[1]);
  } else if (verb == "resize") {
    form_->SetBounds(form_->Left(), form_->Top(), number(1), number(2));
  } else if (verb == "drag") {
    const bool ctrl = c.words.size() >= 6 && c.words[5] == "ctrl";
    // Load has checked the options, so looking at the last word is enough; without options that
    // word is a number.
    const bool escape = c.words.back() == "escape";
    Drag({number(1), number(2)}, {number(3), number(4)}, ctrl, escape);
  } else if (verb == "size") {
    TTBCustomDockableWindow* floating = nullptr;
    for (int i = 0; i < form_->ComponentCount() && floating == nullptr; ++i) {
      auto* window = dynamic_cast<TTBCustomDockableWindow*>(form_->Components(i));
      // The rectangle to grab is that of the floating parent around the toolbar, so a window that
      // floats but has no parent yet is passed over.
      if (window != nullptr && window->Floating() && window->FloatParent() != nullptr) floating = window;
    }
    if (floating == nullptr) {
      std::cout << "size: nothing floats\n";
      return;
    }
    TRect r{};
    GetWindowRect(floating->FloatParent()->Handle(), r);
    const TPoint from = SizeEdge(c.words[1], c.line, r);
    Drag(from, {from.X + number(2), from.Y + number(3)}, false, false);
  } else if (verb == "a11y") {
    PrintAccessible(c.words[1], c.line);
  } else if (verb == "docks") {
    PrintDocks();
  } else if (verb == "save") {
    TBIniSavePositions(*form_, c.words[1], "");
  } else if (verb == "load") {
    TBIniLoadPositions(*form_, c.words[1], "");
  } else if (verb == "popup") {
    TTBPopupMenu* menu = menus_.at(c.words[1]);
    const std::string align = c.words.size() == 5 ? c.words[4] : "left";
    menu->SetAlignment(align == "right" ? TPopupAlignment::paRight
                       : align == "center" ? TPopupAlignment::paCenter
                                           : TPopupAlignment::paLeft);
    // Popup returns when the menu has closed. The commands that steer the menu run inside this
    // call through Pump, so their lines come before "returned".
    menu->Popup(number(2), number(3));
    std::cout << "returned " << c.words[1] << "\n";
  }
}

bool MenuTrace::LoopWaiting() {
  // A view counts as waiting when it has a capture window and the capture is really there. The
  // null test matters because GetCapture also gives null when nothing is captured.
  const auto holds = [](TTBView& view) {
    const HWND wnd = view.GetCaptureWnd();
    return wnd != nullptr && GetCapture() == wnd;
  };
  if (bar_ != nullptr && holds(*bar_->view)) return true;
  // A toolbar's drag or sizing loop.
  if (dynamic_cast<TTBCustomDockableWindow*>(TWinControl::FindControl(GetCapture())) != nullptr) return true;
  for (TTBToolbar* toolbar : {bars_.MenuToolbar, bars_.StandardToolbar, bars_.ViewToolbar})
    if (toolbar != nullptr && holds(toolbar->View())) return true;
  for (const auto& [window, name] : popups_) {
    auto* popup = dynamic_cast<TTBPopupWindow*>(TWinControl::FindControl(window));
    if (popup != nullptr && holds(popup->View())) return true;
  }
  return false;
}

// Gives out the next command once the earlier one has finished, its timers have run and its input
// has been taken. Each call runs at most one command of its own, so the framework can deal with
// the results before the next.
bool MenuTrace::Pump() {
  if (running_ || advancing_ || InputPending()) return false;
  if (next_ >= commands_.size()) {
    // A menu loop still waiting for input when the scenario is spent is ended by taking its capture away.
    running_ = true;
    // PeekMessage may ask the event sources for work and so come back here; with `running_` set,
    // that inner call returns at once. PM_NOREMOVE leaves a waiting message in the queue for the
    // loop, which is then not idle yet.
    TMsg msg;
    const bool idle = LoopWaiting() && !PeekMessage(msg, nullptr, 0, 0, PM_NOREMOVE);
    running_ = false;
    if (!idle) return false;
    std::cout << "capture taken away\n";
    // Losing the capture makes the waiting loop end, so a scenario that leaves a menu open still
    // comes to an end.
    ReleaseCapture();
    return true;
  }
  // Commands run one at a time; a popup's loop pumps the next ones while it is open.
  const Command& command = commands_[next_++];
  running_ = true;
  // Clears the flag on every way out, including an exception from Execute.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{running_};
  if (command.words[0] == "popup") {
    // Popup doesn't return until its menu closes, and the commands that close it come through this
    // function. With the flag still set they would be refused and the menu would wait for ever.
    running_ = false;
    Execute(command);
  } else {
    Execute(command);
  }
  return true;
}

// The form is shown and the first focus set before the source is registered, so the first command
// meets a finished form and not one still being set up.
void MenuTrace::Run() {
  form_->Show();
  app_.ProcessMessages();
  if (focusStart_ != nullptr) {
    focusStart_->SetFocus();
    app_.ProcessMessages();
  }
  // The registration is a local object, so it ends with this function, before the MenuTrace it
  // refers to is destroyed.
  TEventSourceRegistration registration(*this);
  while (next_ < commands_.size()) app_.ProcessMessages();
  // One more round after the last command has been given out, for the input and messages it left
  // behind.
  app_.ProcessMessages();
}

} // namespace

// fontconfig keeps its caches for the life of the process and never frees them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kHelp;
    return 0;
  }
  if (argc != 2) {
    std::cerr << kHelp;
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  // Created after the file has been opened, so neither a usage error nor an unreadable file sets
  // up the screen.
  MenuTrace trace;
  trace.Load(in);
  trace.Run();
  return 0;
}
