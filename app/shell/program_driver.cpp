/*
 * Carries out a scenario's commands on the running program and describes the screen as text. Run
 * picks a command by its first word; pointing commands pass their target through Resolve, which
 * turns a name into the centre of a shown rectangle, and hand that point to the input object. Dump
 * walks the visible top-level windows with the same rectangle helper for controls, so a dumped
 * rectangle and a click agree. An `open` goes through the queue opens_ and a message posted to the
 * driver's own window, so its entry runs from a message loop and not inside Run.
 */
#include "app/shell/program_driver.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/dialogs/phone_book_frame.h"
#include "app/shell/main_form.h"
#include "app/telephony/scenario_runner.h"
#include "platform/canvas/color.h"
#include "platform/canvas/surface.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/message_form.h"
#include "platform/forms/stdctrls.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/window.h"
#include "ui/grid/db_tree_list.h"
#include "ui/toolbar/popup_window.h"
#include "ui/toolbar/toolbar.h"
#include "ui/toolbar/viewer.h"

namespace qv {
namespace {

constexpr UINT kOpenMessage = 0x8000 + 2;  // WM_APP + 2: private to the driver's window

std::string RectText(const TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

std::string Quoted(const String& text) { return Cp1252ToUtf8(TScenarioRunner::Quote(text)); }

std::string Flag(bool on) { return on ? "1" : "0"; }

// The control's rectangle on the screen.
TRect ScreenRect(TControl& control) {
  // A control without a parent that has a window is measured by that window, frame included. A
  // child's position is relative to its parent's client area and is converted: with the parent's
  // client origin at 100,50, a control at 10,20 of size 80 x 25 gives 110,70,190,95.
  if (auto* windowed = dynamic_cast<TWinControl*>(&control); windowed && windowed->HandleAllocated() &&
                                                              !control.Parent()) {
    TRect rect;
    GetWindowRect(windowed->Handle(), rect);
    return rect;
  }
  if (!control.Parent()) return control.BoundsRect();
  const TPoint origin = control.Parent()->ClientToScreen({control.Left(), control.Top()});
  return {origin.X, origin.Y, origin.X + control.Width(), origin.Y + control.Height()};
}

// Half the size is added to the near edge, rounding down: 10 to 21 gives 10 + 5 = 15.
TPoint Centre(const TRect& r) { return {r.Left + (r.Right - r.Left) / 2, r.Top + (r.Bottom - r.Top) / 2}; }

String WithoutAccelerator(const String& caption) {
  String plain;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    // Skips the marker and keeps the character after it, so "&Yes" gives "Yes" and "A && B" gives
    // "A & B"; an ampersand at the very end has nothing to mark and stays.
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    plain += caption[i];
  }
  return plain;
}

bool SameText(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
    // negative, hence the casts. Case is folded byte by byte, by the C locale in force.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The shown forms, topmost first.
std::vector<TCustomForm*> ShownForms() {
  std::vector<TCustomForm*> forms;
  if (!Screen) return forms;
  for (int i = 0; i < Screen->FormCount(); ++i) {
    TCustomForm* form = Screen->Forms(i);
    if (form->HandleAllocated() && IsWindowVisible(form->Handle())) forms.push_back(form);
  }
  return forms;
}

bool Checked(TControl& control) {
  // A control of another kind fails the cast and counts as unchecked, so the dump can print
  // checked= for all kinds alike.
  const auto* button = dynamic_cast<TButtonControl*>(&control);
  return button && button->Checked();
}

// The colour given is that of the control's font, not of its background.
std::string ColorText(TControl& control) {
  char text[8];
  const TColor rgb = ColorToRGB(control.Font().Color());
  // A TColor keeps red in its lowest byte, so the bytes are printed from the low end to read
  // RRGGBB: 0x0000FF comes out as "FF0000". Six digits and the terminating zero fit the
  // eight-character buffer.
  std::snprintf(text, sizeof text, "%02X%02X%02X", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
  return text;
}

std::string FontText(const TFont& font) {
  std::string text = " font=" + Quoted(font.Name()) + "," + std::to_string(font.Size()) + "pt";
  if (HasStyle(font.Style(), TFontStyle::fsBold)) text += ",bold";
  if (HasStyle(font.Style(), TFontStyle::fsItalic)) text += ",italic";
  return text;
}

// What the dump adds for some kinds of control: a panel's or a data grid's font, a progress bar's position and hint,
// the text a date or time picker shows, a track bar's position.
std::string KindDetails(TControl& control) {
  // The first cast that succeeds decides, so the order matters for a control that would match more
  // than one of these tests. Each text starts with a space because it is appended straight after
  // the rectangle.
  if (auto* panel = dynamic_cast<TPanel*>(&control)) return FontText(panel->Font());
  if (auto* grid = dynamic_cast<TCustomdiDBTreeListControl*>(&control)) return FontText(grid->Font());
  if (auto* bar = dynamic_cast<TProgressBar*>(&control)) {
    return " position=" + std::to_string(bar->Position()) + " hint=" + Quoted(bar->Hint());
  }
  if (auto* picker = dynamic_cast<TDateTimePicker*>(&control)) return " shows=" + Quoted(picker->DisplayText());
  if (auto* bar = dynamic_cast<TTrackBar*>(&control)) return " position=" + std::to_string(bar->Position());
  if (auto* button = dynamic_cast<TButton*>(&control)) return " default=" + Flag(button->Default());
  if (auto* frame = dynamic_cast<TPhoneBookFrame*>(&control)) return " changed=" + Flag(frame->Changed);
  if (auto* bar = dynamic_cast<TStatusBar*>(&control)) {
    std::string text = " panels";
    for (int i = 0; i < bar->Panels().Count(); ++i) text += " " + Quoted(bar->Panels()[i].Text());
    return text;
  }
  if (auto* window = dynamic_cast<TTBCustomDockableWindow*>(&control)) {
    // A floating window is reported without dock and row; a window that neither floats nor has a
    // dock gets an empty dock name.
    if (window->Floating()) return " floating=1";
    const TTBDock* dock = window->CurrentDock();
    return " dock=" + (dock != nullptr ? Cp1252ToUtf8(dock->Name()) : std::string()) +
           " row=" + std::to_string(window->DockRow());
  }
  return "";
}

std::string ItemText(const TTBCustomItem& item) {
  const String name = item.Name().empty() ? "(" + item.ClassName() + ")" : item.Name();
  return "item " + Cp1252ToUtf8(name) + " caption=" + Quoted(item.Caption()) + " checked=" + Flag(item.Checked()) +
         " enabled=" + Flag(item.Enabled()) + " visible=" + Flag(item.Visible());
}

// A toolbar's items, submenus' items indented below their submenu.
void ItemLines(const TTBCustomItem& parent, int depth, std::string& out) {
  for (int i = 0; i < parent.Count(); ++i) {
    const TTBCustomItem& item = *parent.GetItem(i);
    // Items start at four spaces and move in by two for each submenu level: depth 0 gives 4, depth
    // 1 gives 6. The recursion ends at items whose Count is 0.
    out += std::string(static_cast<std::size_t>(4 + 2 * depth), ' ') + ItemText(item) + "\n";
    ItemLines(item, depth + 1, out);
  }
}

// The viewer of `item` in a shown toolbar of `form` (none when null) or in an open menu; its screen rectangle.
std::optional<TRect> ShownItemRect(const TCustomForm* form, const String& name) {
  // Toolbar views are collected before those of open menus, so an item present in both is found in
  // the toolbar. The menus are taken from all visible top-level windows, whichever form they
  // belong to.
  std::vector<TTBView*> views;
  for (int i = 0; form != nullptr && i < form->ComponentCount(); ++i) {
    if (auto* toolbar = dynamic_cast<TTBCustomToolbar*>(form->Components(i)); toolbar && toolbar->Showing()) {
      views.push_back(&toolbar->View());
    }
  }
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    if (!IsWindowVisible(window)) continue;
    if (auto* popup = dynamic_cast<TTBPopupWindow*>(TWinControl::FindControl(window))) views.push_back(&popup->View());
  }
  for (TTBView* view : views) {
    for (int i = 0; i < view->ViewerCount(); ++i) {
      TTBItemViewer* viewer = view->Viewers(i);
      if (!viewer->Show || viewer->Item().Name() != name) continue;
      const TRect& r = viewer->BoundsRect;
      // A viewer's rectangle is relative to the window that draws its view; only the origin needs
      // converting, as width and height stay the same on the screen.
      const TPoint origin = view->Window()->ClientToScreen({r.Left, r.Top});
      return TRect{origin.X, origin.Y, origin.X + r.Width(), origin.Y + r.Height()};
    }
  }
  return std::nullopt;
}

// A data grid's visible columns, then its shown rows (every row outside collapsed groups, in display order) with
// their cells' texts, level, and whether they are focused and selected.
std::string GridLines(TCustomdiDBTreeListControl& grid) {
  std::string out = "    columns";
  const int columns = grid.GetVisibleCount();
  for (int c = 0; c < columns; ++c) out += " " + Quoted(grid.GetVisibleColumn(c)->GetCaption());
  out += "\n";
  // An inactive or empty data set shows one empty row in grid mode: it is no row of the data.
  const TDataSource* source = grid.GetDataSource();
  const TDataSet* data = source != nullptr ? source->DataSet() : nullptr;
  if (data == nullptr || !data->Active() || data->IsEmpty()) return out;
  int index = 0;
  for (TdiTreeListNode* node = grid.GetTopNode(); node != nullptr; node = grid.GetNextVisible(node), ++index) {
    out += "    row " + std::to_string(index) + " level=" + std::to_string(node->GetLevel());
    // The cell index counts visible columns, as in the caption line above, so texts and captions
    // line up.
    for (int c = 0; c < columns; ++c) out += " " + Quoted(grid.GetNodeText(node, c));
    out += " group=" + Flag(node->HasChildren()) + " focused=" + Flag(node == grid.GetFocused()) +
           " selected=" + Flag(node->GetSelected()) + "\n";
  }
  return out;
}

// Walks the controls depth first and writes each parent before its children. All control lines
// have the same indent and the path does not show nesting, except in a frame: a control "Edit" on
// frame "Book" of "Main" is listed as Main.Book.Edit, but one on a panel "Top" as Main.Edit.
void DumpControls(TWinControl& parent, const std::string& formPath, std::string& out) {
  for (int i = 0; i < parent.ControlCount(); ++i) {
    TControl& control = *parent.Controls(i);
    const String name = control.Name().empty() ? "(" + control.ClassName() + ")" : control.Name();
    out += "  control path=" + formPath + "." + Cp1252ToUtf8(name) + " kind=" + Cp1252ToUtf8(control.ClassName()) +
           " text=" + Quoted(control.Text()) + " checked=" + Flag(Checked(control)) +
           " enabled=" + Flag(control.Enabled()) + " visible=" + Flag(control.Visible()) +
           " color=" + ColorText(control) + " rect=" + RectText(ScreenRect(control)) + KindDetails(control) + "\n";
    if (auto* grid = dynamic_cast<TCustomdiDBTreeListControl*>(&control)) out += GridLines(*grid);
    if (auto* toolbar = dynamic_cast<TTBCustomToolbar*>(&control)) ItemLines(toolbar->Items(), 0, out);
    // A frame's controls are named under the frame, as a target names them.
    const std::string path = dynamic_cast<TFrame*>(&control) ? formPath + "." + Cp1252ToUtf8(name) : formPath;
    if (auto* windowed = dynamic_cast<TWinControl*>(&control)) DumpControls(*windowed, path, out);
  }
}

TPoint ParsePoint(const std::string& text, bool& ok) {
  int x = 0, y = 0;
  char tail = 0;
  // The extra %c catches trailing text: "10,20" fills two fields and passes, "10,20x" fills three
  // and "10" one, so both are refused and can still be tried as names.
  ok = std::sscanf(text.c_str(), "%d,%d%c", &x, &y, &tail) == 2;
  return {x, y};
}

} // namespace

TProgramDriver::TProgramDriver(std::unique_ptr<TProgramInput> input, std::string shotFolder, TTrayView tray)
    : input_(std::move(input)), shotFolder_(std::move(shotFolder)), tray_(std::move(tray)) {
  window_ = AllocateHWnd([this](TMessage& message) {
    if (message.Msg != kOpenMessage) {
      message.Result = DefWindowProc(window_, message.Msg, message.WParam, message.LParam);
      return;
    }
    if (opens_.empty()) return;
    // The entry is taken off the queue before it runs: an opener may show a modal window, whose
    // loop can deliver the next open message here while this call is still on the stack. Left in
    // front, the same entry would run again. The name and arguments live on in these locals until
    // the opener returns.
    auto [name, args] = std::move(opens_.front());
    opens_.erase(opens_.begin());
    // The name is known to be present, since PostOpen checks it before queueing and nothing
    // removes entries.
    entries_.at(name)(args);
  });
}

// The window's handler uses opens_ and entries_, so the window is released here, before the
// members are destroyed.
TProgramDriver::~TProgramDriver() { DeallocateHWnd(window_); }

// Registering a name again replaces its earlier entry.
void TProgramDriver::RegisterWindow(const std::string& name, TOpenEntry entry) { entries_[name] = std::move(entry); }

void TProgramDriver::PostOpen(const std::string& name, std::vector<std::string> args) {
  // Checked at once, so that an unknown name fails on the scenario's own line and not later in the
  // message handler.
  if (!entries_.contains(name)) throw TScenarioError{"open: no window is called " + name};
  // Queued before the message is posted; one message stands for one queued entry, and they are
  // served in the order they came.
  opens_.emplace_back(name, std::move(args));
  PostMessage(window_, kOpenMessage);
}

// Expects at least one word, as the first is read without a test.
bool TProgramDriver::Run(const std::vector<std::string>& words) {
  const std::string& command = words[0];
  // Gives a missing word as a scenario error in the command's name. The reference it answers
  // points into `words`; once it has succeeded for an index, the branches below may read that word
  // directly.
  const auto argument = [&](std::size_t i) -> const std::string& {
    if (i >= words.size()) throw TScenarioError{command + ": missing argument"};
    return words[i];
  };
  if (command == "click") {
    const std::string& target = argument(1);
    const std::string how = words.size() > 2 ? words[2] : "";
    if (!how.empty() && how != "right" && how != "double") throw TScenarioError{"click: right or double, not " + how};
    // The tray icon is no control with a rectangle, so it is handled before Resolve, which does
    // not know the word "tray". Its callbacks may be empty.
    if (target == "tray") {
      const std::function<void()>& click = how == "right" ? tray_.RightClick : tray_.Click;
      if (!click) throw TScenarioError{"click: the program has no tray icon"};
      click();
      return true;
    }
    input_->Click(how == "right" ? MouseButton::Right : MouseButton::Left, Resolve(target), how == "double");
  } else if (command == "drag") {
    // Both ends are resolved before any input is made, so an unknown target leaves the mouse where
    // it was.
    input_->Drag(Resolve(argument(1)), Resolve(argument(2)));
  } else if (command == "key") {
    input_->Key(ParseKeyStroke(argument(1)));
  } else if (command == "type") {
    input_->Text(argument(1));
  } else if (command == "wheel") {
    const TPoint point = Resolve(argument(1));
    int notches = 0;
    try {
      notches = std::stoi(argument(2));
    } catch (const std::exception&) {
      throw TScenarioError{"wheel: N is a whole number: " + words[2]};
    }
    input_->Wheel(point, notches);
  } else if (command == "shot") {
    const std::string file = (shotFolder_.empty() ? std::string() : shotFolder_ + "/") + argument(1) + ".png";
    try {
      TakeDisplayScreenshot()->SavePng(file);
    } catch (const Exception& error) {
      // Turned into the error a scenario reports; the exception's text is in code page 1252 and
      // the scenario's texts are UTF-8.
      throw TScenarioError{"shot: " + Cp1252ToUtf8(error.Message())};
    }
  } else if (command == "dump") {
    std::ofstream file(argument(1), std::ios::binary | std::ios::trunc);
    // The dump lists the phone book's rows whether or not its frame has been in front yet (unless an entry is
    // being edited).
    if (MainForm != nullptr) MainForm->LoadPhoneBook();
    file << Dump();
    // A stream that failed to open stays failed through the write, so this one test covers opening
    // and writing.
    if (!file) throw TScenarioError{"dump: cannot write " + words[1]};
  } else if (command == "copy") {
    std::error_code error;
    // The overload with an error code answers failure through `error` instead of throwing, so it
    // can be reported with both names.
    std::filesystem::copy_file(Cp1252ToUtf8(argument(1)), Cp1252ToUtf8(argument(2)),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error) throw TScenarioError{"copy: cannot copy " + words[1] + " to " + words[2] + ": " + error.message()};
  } else if (command == "open") {
    PostOpen(argument(1), std::vector<std::string>(words.begin() + 2, words.end()));
  } else if (command == "send") {
    const std::string& target = argument(1);
    HWND window = nullptr;
    if (target == "main" && MainForm != nullptr) window = MainForm->Handle();
    if (target == "application" && Application != nullptr) window = Application->Handle();
    // The window is still null for an unknown word and also for a known one whose object does not
    // exist at the moment; both end here.
    if (window == nullptr) throw TScenarioError{"send: main or application, not " + target};
    // Reads an optional number, a word left out counting as 0. Base 0 lets the prefix decide:
    // "0x1A" is 26 and "010" is 8. The whole word must be used, so "26x" falls through to the
    // error below, as does a word stoull cannot read. "-1" is accepted and wraps to all bits set.
    const auto number = [&](std::size_t i) -> std::uint64_t {
      if (i >= words.size()) return 0;
      try {
        std::size_t used = 0;
        const std::uint64_t value = std::stoull(words[i], &used, 0);
        if (used == words[i].size()) return value;
      } catch (const std::exception&) {
      }
      throw TScenarioError{"send: a number, not " + words[i]};
    };
    // The message number is required, but number() would take a missing one as 0, so its presence
    // is demanded first.
    argument(2);
    const std::uint64_t message = number(2);
    if (message > 0xFFFF) throw TScenarioError{"send: a message number below 65536, not " + words[2]};
    SendMessage(window, static_cast<UINT>(message), static_cast<WPARAM>(number(3)), static_cast<LPARAM>(number(4)));
  } else {
    return false;
  }
  return true;
}

std::string TProgramDriver::Dump() const {
  std::string out;
  const HWND active = GetActiveWindow();
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    // The application's own window stands for the program on the taskbar and is never shown.
    if (!IsWindowVisible(window) || (Application && window == Application->Handle())) continue;
    TRect rect;
    GetWindowRect(window, rect);
    auto* form = dynamic_cast<TCustomForm*>(TWinControl::FindControl(window));
    // A window that is no form still gets its line, with an empty name and no controls.
    const String name = form ? form->Name() : String();
    out += "window class=" + Cp1252ToUtf8(GetClassName(window)) + " name=" + Quoted(name) +
           " caption=" + Quoted(GetWindowText(window)) + " rect=" + RectText(rect) +
           " active=" + Flag(window == active) +
           " topmost=" + Flag((GetWindowLongPtr(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0) +
           " minimised=" + Flag(IsIconic(window)) + "\n";
    if (auto* main = dynamic_cast<TMainForm*>(form); main && main->CurrentFrame() != nullptr) {
      out += "  front frame=" + Cp1252ToUtf8(main->CurrentFrame()->Name()) + "\n";
      // These two menus are listed from their item trees, whether or not they are open, so their
      // checked and enabled states can be read without showing them.
      for (const TTBPopupMenu* menu : {main->TrayPopupMenu, main->ToolbarPopupMenu}) {
        out += "  popup menu " + Cp1252ToUtf8(menu->Name()) + "\n";
        ItemLines(menu->Items(), 0, out);
      }
    }
    // Controls of a form without a name are listed under its class.
    if (form) DumpControls(*form, Cp1252ToUtf8(name.empty() ? form->ClassName() : name), out);
    // An open menu lists the items it shows.
    if (auto* popup = dynamic_cast<TTBPopupWindow*>(TWinControl::FindControl(window))) {
      TTBPopupView& view = popup->View();
      for (int i = 0; i < view.ViewerCount(); ++i) {
        const TTBItemViewer& viewer = *view.Viewers(i);
        if (!viewer.Show) continue;
        const TRect& r = viewer.BoundsRect;
        const TPoint origin = popup->ClientToScreen({r.Left, r.Top});
        out += "  menu " + ItemText(viewer.Item()) + " rect=" +
               RectText({origin.X, origin.Y, origin.X + r.Width(), origin.Y + r.Height()}) + "\n";
      }
    }
  }
  // Without a tray callback the dump has no tray line.
  if (tray_.Line) out += tray_.Line() + "\n";
  return out;
}

// Tries the readings of a target in a fixed order: a point, a message box button, a component of a
// shown form, an item shown by a toolbar or menu. A point is returned as it stands, without a
// check that anything is there.
TPoint TProgramDriver::Resolve(const std::string& target) const {
  bool isPoint = false;
  const TPoint point = ParsePoint(target, isPoint);
  if (isPoint) return point;
  const String path = Utf8ToCp1252(target);
  std::vector<String> names;
  for (std::size_t start = 0;;) {
    const std::size_t dot = path.find('.', start);
    // For the last name `dot` is npos and the length becomes huge; substr cuts it at the end of
    // the text. "MainForm.PopupBtn" gives two names, and a text without a dot gives one.
    names.push_back(path.substr(start, dot - start));
    if (dot == String::npos) break;
    start = dot + 1;
  }
  const std::vector<TCustomForm*> forms = ShownForms();
  // "box" followed by one name is reserved for message boxes and never reaches the form lookup.
  if (names.size() == 2 && names[0] == "box") {
    for (TCustomForm* form : forms) {
      const auto* box = dynamic_cast<TMessageForm*>(form);
      if (!box) continue;
      for (TButton* button : box->Buttons()) {
        if (SameText(WithoutAccelerator(button->Caption()), names[1])) return Centre(ScreenRect(*button));
      }
      // Thrown at the first box found, so a button on a box further down is not looked for.
      throw TScenarioError{"the message box on top has no button " + target};
    }
    throw TScenarioError{"no message box is shown for " + target};
  }
  for (TCustomForm* form : forms) {
    // A form without a name answers to its class, as the dump lists it.
    if ((form->Name().empty() ? form->ClassName() : form->Name()) != names[0]) continue;
    TComponent* component = form;
    // Each name is looked up among the components of the one before, and the walk stops at the
    // first that is missing. With a single name the form itself is the target.
    for (std::size_t i = 1; i < names.size() && component; ++i) component = component->FindComponent(names[i]);
    auto* control = dynamic_cast<TControl*>(component);
    // A form's toolbar or menu item, where a toolbar or an open menu shows it.
    if (!control && names.size() == 2) {
      if (std::optional<TRect> rect = ShownItemRect(form, names[1])) return Centre(*rect);
    }
    // Leaves the search at the first form of that name, even if another shown form has the same
    // one; the lookup after the loop still follows.
    if (!control) break;
    if (!control->Visible()) throw TScenarioError{target + " is not shown"};
    return Centre(ScreenRect(*control));
  }
  // An open menu's item of a hidden form (the tray menu of a hidden window).
  if (names.size() == 2) {
    // The null form leaves toolbars out, so just open menus are searched, and the first name plays
    // no part in the match.
    if (std::optional<TRect> rect = ShownItemRect(nullptr, names[1])) return Centre(*rect);
  }
  throw TScenarioError{"nothing shown is called " + target};
}

} // namespace qv
