/*
 * Keeps one list of command items for each window that asked for its menu, and shows that list as
 * a popup that runs its own loop. The table maps handle numbers to menus, and lookups first drop
 * those whose owner window is gone. Opening refreshes the item states, lets the owner change them
 * through messages, then creates, places and runs the popup; the chosen command is sent only after
 * the popup is destroyed. Since handlers can change or remove a menu meanwhile, the popup holds
 * the handle and looks the items up each time it needs them.
 */
#include "platform/winsys/menu.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <vector>

#include "platform/canvas/draw_text.h"
#include "platform/canvas/edges.h"
#include "platform/canvas/gdi_objects.h"
#include "platform/winsys/capture_loop.h"
#include "platform/winsys/exception_handler.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/paint.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"

namespace qv {
namespace {

// The text holds the label, with '&' before its access character, and after a tab the shortcut
// shown at the right. The default separator has id 0.
struct Item {
  UINT id = 0;
  String text;
  UINT state = 0;  // MF_GRAYED, MF_DISABLED, MF_SEPARATOR
};

struct Menu {
  HWND owner = nullptr;
  std::vector<Item> items;
};

// Keys are the handle values; a menu whose window is gone is dropped when met.
struct MenuTable {
  std::map<std::uintptr_t, Menu> menus;
  // The last number given out. It only grows, so a stale handle does not come to name a newer
  // menu.
  std::uintptr_t last = 0;
};

MenuTable& Menus() {
  static MenuTable table;
  return table;
}

std::uintptr_t Key(HMENU menu) { return reinterpret_cast<std::uintptr_t>(menu); }

void DropDeadMenus() {
  std::erase_if(Menus().menus, [](const auto& entry) { return !IsWindow(entry.second.owner); });
}

// The pointer holds only while the owner window lives: a later lookup erases the entry of a dead
// one. Look it up again after anything that can run message handlers.
Menu* Find(HMENU menu) {
  DropDeadMenus();
  auto it = Menus().menus.find(Key(menu));
  return it == Menus().menus.end() ? nullptr : &it->second;
}

std::vector<Item> DefaultItems() {
  return {{SC_RESTORE, "&Restore", 0}, {SC_MOVE, "&Move", 0},         {SC_SIZE, "&Size", 0},
          {SC_MINIMIZE, "Mi&nimize", 0}, {SC_MAXIMIZE, "Ma&ximize", 0}, {0, "", MF_SEPARATOR},
          {SC_CLOSE, "&Close\tAlt+F4", 0}};
}

// A separator can be found by position only; the search by command skips it, as its id 0 is no
// command. When two items share an id, the first one is found.
Item* ItemOf(Menu& menu, UINT item, UINT flags) {
  if (flags & MF_BYPOSITION) return item < menu.items.size() ? &menu.items[item] : nullptr;
  for (Item& candidate : menu.items) {
    if (!(candidate.state & MF_SEPARATOR) && candidate.id == item) return &candidate;
  }
  return nullptr;
}

bool Usable(const Item& item) { return !(item.state & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)); }

// The label without its access marks, and the access character (0: none).
String Label(const String& text) {
  String out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Skips the mark and copies what follows, so "Mi&nimize" gives "Minimize" and "&&" gives "&".
    // A lone '&' at the end is kept.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

char AccessCharacter(const String& text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] != '&') return static_cast<char>(std::tolower(static_cast<unsigned char>(text[i + 1])));
    // Steps over the second '&' of a pair, which would otherwise be taken for a mark: "R&&D &Run"
    // gives 'r'.
    ++i;
  }
  return 0;
}

// The menu's commands enabled or grayed from the window's state, as each opening finds it.
void RefreshStates(Menu& menu, HWND window) {
  const auto style = static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE));
  // A maximized window with a thick frame, both boxes and a closable class gets Restore, Minimize
  // and Close enabled, and Move, Size and Maximize grayed.
  const bool minimized = (style & WS_MINIMIZE) != 0;
  const bool maximized = (style & WS_MAXIMIZE) != 0;
  const bool noClose = (GetClassLong(window, GCL_STYLE) & CS_NOCLOSE) != 0;
  // Overwrites the whole state, so what EnableMenuItem set earlier on these commands is lost at
  // each opening. Commands that were deleted are skipped, and items with other ids keep their
  // state.
  auto set = [&](UINT id, bool enabled) {
    if (Item* item = ItemOf(menu, id, MF_BYCOMMAND)) item->state = enabled ? 0 : MF_GRAYED;
  };
  set(SC_RESTORE, minimized || maximized);
  set(SC_MOVE, !maximized);
  set(SC_SIZE, (style & WS_THICKFRAME) && !minimized && !maximized);
  set(SC_MINIMIZE, (style & WS_MINIMIZEBOX) && !minimized);
  set(SC_MAXIMIZE, (style & WS_MAXIMIZEBOX) && !maximized);
  set(SC_CLOSE, !noClose);
}

constexpr int kTextLeft = 18;
constexpr int kTextRight = 12;
// Counted in the width only when at least one item has a shortcut.
constexpr int kShortcutGap = 16;
constexpr int kBorder = 3;

// The open popup: its window, the item rectangles (client coordinates) and the selected item.
struct Popup {
  HMENU menu = nullptr;
  HWND window = nullptr;
  // Laid out once by Place and matched to the items by index. The item list may shrink while the
  // popup is open, so loops over it check both sizes.
  std::vector<TRect> rects;
  int selected = -1;

  Menu* Items() const { return Find(menu); }

  // Gives -1 outside the items, on the border and on separators. Grayed items do count, so they
  // can be highlighted though not chosen.
  int ItemAt(TPoint screenPoint) const {
    TPoint p = screenPoint;
    ScreenToClient(window, p);
    Menu* m = Items();
    for (std::size_t i = 0; m && i < rects.size() && i < m->items.size(); ++i) {
      if (rects[i].Contains(p.X, p.Y) && !(m->items[i].state & MF_SEPARATOR)) return static_cast<int>(i);
    }
    return -1;
  }

  // Repaints only on a real change, so moving the mouse within one item costs nothing. The
  // background needs no erasing because Paint fills the whole client area.
  void Select(int index) {
    if (index == selected) return;
    selected = index;
    InvalidateRect(window, nullptr, false);
  }

  // The next item that is not a separator, round the ends.
  void Step(int direction) {
    Menu* m = Items();
    if (!m || m->items.empty()) return;
    const int count = static_cast<int>(m->items.size());
    // With nothing selected the walk starts just outside the list: down from -1 reaches item 0, up
    // from `count` reaches the last one.
    int index = selected < 0 ? (direction > 0 ? -1 : count) : selected;
    // The limit ends the walk even if the list holds nothing but separators.
    for (int tries = 0; tries < count; ++tries) {
      // Adding `count` keeps the sum from going negative: with 7 items, up from 0 gives (0 - 1 +
      // 7) % 7 = 6.
      index = (index + direction + count) % count;
      if (!(m->items[static_cast<std::size_t>(index)].state & MF_SEPARATOR)) break;
    }
    Select(index);
  }

  void Paint(TDeviceContext& dc) const {
    TRect client;
    GetClientRect(window, client);
    dc.FillRect(client, CreateSolidBrush(clMenu));
    DrawEdge(dc, client, EDGE_RAISED, BF_RECT);
    dc.SelectObject(GetSystemSettings().nonClient.lfMenuFont);
    dc.SetBkMode(TRANSPARENT);
    Menu* m = Items();
    for (std::size_t i = 0; m && i < rects.size() && i < m->items.size(); ++i) {
      const Item& item = m->items[i];
      const TRect& r = rects[i];
      if (item.state & MF_SEPARATOR) {
        // A strip two pixels high in the middle of the item: top 100 and height 10 give 104 to
        // 106.
        TRect line{r.Left + 1, r.Top + r.Height() / 2 - 1, r.Right - 1, r.Top + r.Height() / 2 + 1};
        DrawEdge(dc, line, EDGE_ETCHED, BF_TOP);
        continue;
      }
      const bool highlighted = static_cast<int>(i) == selected;
      if (highlighted) dc.FillRect(r, CreateSolidBrush(clHighlight));
      // Gray comes before the highlight colour, so an unusable item under the selection bar still
      // reads as unusable.
      dc.SetTextColor(!Usable(item) ? clGrayText : highlighted ? clHighlightText : clMenuText);
      const std::size_t tab = item.text.find('\t');
      TRect text{r.Left + kTextLeft, r.Top, r.Right - kTextRight, r.Bottom};
      DrawText(dc, item.text.substr(0, tab), text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
      if (tab != String::npos) {
        // Label and shortcut share one rectangle, drawn from its left and right ends. DT_NOPREFIX
        // shows an '&' in the shortcut as it is, which is also how Place measures it.
        DrawText(dc, item.text.substr(tab + 1), text, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
      }
    }
  }
};

// Lays the items out and places the popup at `at`, kept inside the work area (above the point when there is no
// room below).
void Place(Popup& popup, const Menu& menu, TPoint at) {
  // Measures with the font that Paint draws with; a different one here would clip the text or
  // leave gaps.
  std::unique_ptr<TDeviceContext> dc = TDeviceContext::CreateCompatible();
  dc->SelectObject(GetSystemSettings().nonClient.lfMenuFont);
  int labelWidth = 0;
  int shortcutWidth = 0;
  for (const Item& item : menu.items) {
    const std::size_t tab = item.text.find('\t');
    labelWidth = std::max(labelWidth, dc->GetTextExtentPoint32(Label(item.text.substr(0, tab))).cx);
    if (tab != String::npos) shortcutWidth = std::max(shortcutWidth, dc->GetTextExtentPoint32(item.text.substr(tab + 1)).cx);
  }
  // A widest label of 60 and a widest shortcut of 40 give 6 + 18 + 60 + 56 + 12 = 152; without
  // shortcuts it is 96.
  const int width = 2 * kBorder + kTextLeft + labelWidth + (shortcutWidth ? kShortcutGap + shortcutWidth : 0) + kTextRight;
  const int itemHeight = GetSystemMetrics(SM_CYMENU);
  int y = kBorder;
  popup.rects.clear();
  for (const Item& item : menu.items) {
    // Separators take half a row. With rows of 20, the default six commands and one separator give
    // 3 + 120 + 10 + 3 = 136.
    const int height = (item.state & MF_SEPARATOR) ? itemHeight / 2 : itemHeight;
    popup.rects.push_back({kBorder, y, width - kBorder, y + height});
    y += height;
  }
  const int height = y + kBorder;
  MONITORINFO monitor;
  GetMonitorInfo(MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), monitor);
  const TRect& work = monitor.rcWork;
  // The left limit is applied last, so a popup wider than the work area loses its right end, not
  // its left. With a work area of 0 to 1920 and a width of 150, a point at 1850 moves to 1770.
  int x = std::max(work.Left, std::min(at.X, work.Right - width));
  // With the bottom at 1040 and a height of 136, a point at 1000 would reach 1136, so the popup
  // goes up to 864. The next line keeps it from rising above the work area.
  int top = at.Y + height <= work.Bottom ? at.Y : at.Y - height;
  top = std::max(work.Top, top);
  // The window is shown only now that its size and place are known, and the activation stays where
  // it was.
  SetWindowPos(popup.window, HWND_TOPMOST, x, top, width, height, SWP_SHOWWINDOW | SWP_NOACTIVATE);
}

// Destroys the popup window however the menu ends.
struct PopupWindow {
  HWND window = nullptr;
  ~PopupWindow() {
    // An exception leaving a destructor would end the program, so it goes to the application's
    // handler instead.
    try {
      DestroyWindow(window);
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
};

// A command of 0 means the menu closed without a choice; `at` has meaning only for a mouse choice.
struct Choice {
  UINT command = 0;
  bool byMouse = false;
  TPoint at;
};

Choice RunPopup(Popup& popup) {
  Choice choice;
  // Leaves the command at 0 for index -1, an index past the end, or an item that is not usable.
  // Callers read the result from `choice.command`.
  auto choose = [&](int index) {
    Menu* m = popup.Items();
    if (!m || index < 0 || static_cast<std::size_t>(index) >= m->items.size()) return;
    if (Usable(m->items[static_cast<std::size_t>(index)])) choice.command = m->items[static_cast<std::size_t>(index)].id;
  };
  CaptureLoop loop(popup.window);
  loop.Run([&](const TMsg& msg) {
    switch (msg.message) {
      // Outside the items ItemAt gives -1, which clears the highlight.
      case WM_MOUSEMOVE: popup.Select(popup.ItemAt(msg.pt)); return LoopStep::Consumed;
      case WM_LBUTTONDOWN:
      case WM_RBUTTONDOWN:
      case WM_MBUTTONDOWN: {
        // A press outside closes the menu and is eaten.
        TRect r;
        GetWindowRect(popup.window, r);
        return r.Contains(msg.pt.X, msg.pt.Y) ? LoopStep::Consumed : LoopStep::End;
      }
      case WM_LBUTTONUP:
      case WM_RBUTTONUP: {
        const int index = popup.ItemAt(msg.pt);
        choose(index);
        // A release over a separator, a grayed item or no item leaves the menu open.
        if (!choice.command) return LoopStep::Consumed;
        choice.byMouse = true;
        choice.at = msg.pt;
        return LoopStep::End;
      }
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
        switch (msg.wParam) {
          case VK_UP: popup.Step(-1); return LoopStep::Consumed;
          case VK_DOWN: popup.Step(1); return LoopStep::Consumed;
          // Return closes the menu even when the selected item is grayed or nothing is selected;
          // then no command is sent.
          case VK_RETURN: choose(popup.selected); return LoopStep::End;
          case VK_ESCAPE:
          case VK_MENU:
          case VK_F10: return LoopStep::End;
          default:
            // Characters choose by access character.
            TranslateMessage(msg);
            return LoopStep::Consumed;
        }
      case WM_CHAR:
      case WM_SYSCHAR: {
        Menu* m = popup.Items();
        // Lower case, to match what AccessCharacter returns.
        const auto c = static_cast<char>(std::tolower(static_cast<int>(msg.wParam & 0xFF)));
        for (std::size_t i = 0; m && i < m->items.size(); ++i) {
          if (AccessCharacter(m->items[i].text) != c) continue;
          choose(static_cast<int>(i));
          // A grayed item with this character does not end the search, so a later usable one with
          // the same character can still be chosen.
          if (choice.command) return LoopStep::End;
        }
        return LoopStep::Consumed;
      }
      case WM_KEYUP:
      case WM_SYSKEYUP: return LoopStep::Consumed;
      // The popup's own WM_PAINT comes through here, so it must be dispatched for the menu to be
      // drawn.
      default: return LoopStep::Dispatch;
    }
  });
  return choice;
}

} // namespace

HMENU GetSystemMenu(HWND window, bool revert) {
  if (!IsWindow(window)) return nullptr;
  DropDeadMenus();
  MenuTable& table = Menus();
  // The table is ordered by handle, so finding a window's menu takes a walk. Doing it before
  // adding keeps one menu per window.
  auto it = std::find_if(table.menus.begin(), table.menus.end(), [&](const auto& e) { return e.second.owner == window; });
  if (revert) {
    // Only the items are replaced, so a handle obtained earlier stays good. A window without a
    // menu gets none here; its first plain call makes the default one.
    if (it != table.menus.end()) it->second.items = DefaultItems();
    return nullptr;
  }
  if (it != table.menus.end()) return reinterpret_cast<HMENU>(it->first);
  // Counting before use makes the first handle 1, so no handle equals null.
  const std::uintptr_t key = ++table.last;
  table.menus.emplace(key, Menu{window, DefaultItems()});
  return reinterpret_cast<HMENU>(key);
}

int GetMenuItemCount(HMENU menu) {
  Menu* m = Find(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Menu* m = Find(menu);
  // A negative position must be refused before the cast below turns it into a large unsigned
  // number.
  if (!m || position < 0) return kNoMenuItem;
  Item* item = ItemOf(*m, static_cast<UINT>(position), MF_BYPOSITION);
  return item ? item->id : kNoMenuItem;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  Menu* m = Find(menu);
  Item* found = m ? ItemOf(*m, item, flags) : nullptr;
  return found ? found->state : kNoMenuItem;
}

String GetMenuString(HMENU menu, UINT item, UINT flags) {
  Menu* m = Find(menu);
  Item* found = m ? ItemOf(*m, item, flags) : nullptr;
  return found ? found->text : String();
}

int EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  Menu* m = Find(menu);
  Item* found = m ? ItemOf(*m, item, enable) : nullptr;
  if (!found) return -1;
  const UINT previous = found->state & (MF_GRAYED | MF_DISABLED);
  // `enable` also carries the naming flag, so only the two state bits are taken from it and
  // MF_SEPARATOR survives. Enabling a grayed item by position (0x400) changes its state from 1 to
  // 0 and answers 1.
  found->state = (found->state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return static_cast<int>(previous);
}

bool DeleteMenu(HMENU menu, UINT item, UINT flags) {
  Menu* m = Find(menu);
  Item* found = m ? ItemOf(*m, item, flags) : nullptr;
  if (!found) return false;
  // Later items move up one position: deleting the default separator at 5 puts Close there.
  m->items.erase(m->items.begin() + (found - m->items.data()));
  return true;
}

void OpenSystemMenu(HWND window, TPoint at, bool fromKeyboard) {
  if (!(GetWindowLongPtr(window, GWL_STYLE) & WS_SYSMENU)) return;
  HMENU menu = GetSystemMenu(window, false);
  // Must come before the messages below; done later, it would undo what the owner changes in its
  // handlers.
  if (Menu* m = Find(menu)) RefreshStates(*m, window);
  SendMessage(window, WM_ENTERMENULOOP, 0);
  SendMessage(window, WM_INITMENU, reinterpret_cast<WPARAM>(menu));
  SendMessage(window, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), MAKELPARAM(0, 1));
  // The handlers may have destroyed the window and with it the menu, so both are checked afresh.
  Menu* m = Find(menu);
  if (!m || !IsWindow(window)) return;
  Choice choice;
  {
    // Shared with the window procedure below, which holds its own reference, so the state lasts as
    // long as the procedure that paints from it.
    auto popup = std::make_shared<Popup>();
    popup->menu = menu;
    WindowParams params;
    params.className = "#32768";
    params.owner = window;
    params.style = WS_POPUP;
    params.exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
    params.background = clNone;
    params.proc = [popup](HWND w, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
      if (message != WM_PAINT) return DefWindowProc(w, message, wParam, lParam);
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, ps);
      popup->Paint(*dc);
      EndPaint(w, ps);
      return 0;
    };
    // Declared after `popup`, so it is destroyed first. The enclosing block ends before the
    // command is sent, so the handler of that command runs with the popup already gone.
    PopupWindow shown{CreateWindow(std::move(params))};
    popup->window = shown.window;
    if (!shown.window) return;
    Place(*popup, *m, at);
    // Step starts from no selection and so picks the first item that is not a separator, even if
    // it is grayed.
    if (fromKeyboard) popup->Step(1);
    choice = RunPopup(*popup);
  }
  // The owner may have been destroyed while the popup's loop was dispatching messages.
  if (!IsWindow(window)) return;
  SendMessage(window, WM_EXITMENULOOP, 0);
  if (choice.command) {
    SendMessage(window, WM_SYSCOMMAND, choice.command, choice.byMouse ? PointToLParam(choice.at) : 0);
  }
}

} // namespace qv
