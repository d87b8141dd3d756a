/*
 * Turns the calling process into a system tray: it claims the tray selection for a panel window of
 * its own, announces that on the root window, then serves X events until the process ends. Dock
 * requests move icons into the panel, and events about the panel's children tell when an icon
 * leaves. Two lists carry the state: docked gives the count from which the next slot is worked
 * out, and numbers maps an icon's window to the number printed for it.
 */
#include "tray_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <iostream>
#include <vector>

namespace x11check {
namespace {

constexpr int kIconSide = 24;
constexpr int kPanelHeight = 32;
constexpr int kMaxIcons = 16;
constexpr long kRequestDock = 0;

} // namespace

int RunTrayManager(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) {
    std::cerr << "x11check: cannot open the display\n";
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
  // Checked before the selection is claimed, because XSetSelectionOwner would simply take it away
  // from a tray that is already running.
  if (XGetSelectionOwner(display, selection) != None) {
    std::cerr << "x11check: another tray manager runs\n";
    XCloseDisplay(display);
    return 1;
  }
  const int panelWidth = kMaxIcons * kIconSide;
  const int panelLeft = DisplayWidth(display, screen) - panelWidth;
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0x404040;
  // Keeps a window manager from placing or framing the panel, so the printed screen positions
  // hold.
  attributes.override_redirect = True;
  // Reports destroyed and reparented children of the panel; without it the loop would not hear
  // that an icon has gone.
  attributes.event_mask = SubstructureNotifyMask;
  const Window panel = XCreateWindow(display, root, panelLeft, 0, static_cast<unsigned>(panelWidth), kPanelHeight, 0,
                                     CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWOverrideRedirect | CWEventMask, &attributes);
  XMapWindow(display, panel);
  const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
  XSetSelectionOwner(display, selection, panel, CurrentTime);
  // Clients that wait for a tray learn of it from the MANAGER message on the root window.
  XEvent manager{};
  manager.xclient.type = ClientMessage;
  manager.xclient.window = root;
  manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
  manager.xclient.format = 32;
  manager.xclient.data.l[0] = CurrentTime;
  manager.xclient.data.l[1] = static_cast<long>(selection);
  manager.xclient.data.l[2] = static_cast<long>(panel);
  XSendEvent(display, root, False, StructureNotifyMask, &manager);
  XFlush(display);
  std::cout << "tray ready\n" << std::flush;

  std::vector<Window> docked;
  int next = 0;
  std::vector<std::pair<Window, int>> numbers;
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.message_type == opcode &&
        event.xclient.data.l[1] == kRequestDock && static_cast<int>(docked.size()) < kMaxIcons) {
      const auto icon = static_cast<Window>(event.xclient.data.l[2]);
      // Slots fill from the right: the first icon gets slot 15, so x = 15 * 24 = 360 in the 384
      // pixel panel and y = (32 - 24) / 2 = 4. On a screen 1920 pixels wide the panel starts at
      // 1536 and the printed position is 1896,4.
      const int slot = kMaxIcons - 1 - static_cast<int>(docked.size());
      const int x = slot * kIconSide;
      const int y = (kPanelHeight - kIconSide) / 2;
      XReparentWindow(display, icon, panel, x, y);
      XResizeWindow(display, icon, kIconSide, kIconSide);
      XMapWindow(display, icon);
      XFlush(display);
      docked.push_back(icon);
      numbers.emplace_back(icon, ++next);
      std::cout << "icon " << next << " at " << panelLeft + x << "," << y << " " << kIconSide << "x" << kIconSide
                << "\n"
                << std::flush;
    } else if (event.type == DestroyNotify || event.type == ReparentNotify) {
      const Window gone = event.type == DestroyNotify ? event.xdestroywindow.window : event.xreparent.window;
      // Docking itself causes a ReparentNotify whose new parent is the panel; taken for a
      // departure, it would drop the icon just docked.
      if (event.type == ReparentNotify && event.xreparent.parent == panel) continue;
      const auto found = std::find_if(numbers.begin(), numbers.end(), [gone](const auto& n) { return n.first == gone; });
      if (found == numbers.end()) continue;
      std::cout << "icon " << found->second << " gone\n" << std::flush;
      std::erase(docked, gone);
      numbers.erase(found);
    }
  }
}

} // namespace x11check
