// Test support: reading a window's properties from a test's own connection to the display (the presenter's windows
// as other programs see them). A property that is missing, or of another type or format, reads as empty.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace qv::testing {

// An 8-bit property of type UTF8_STRING (_NET_WM_NAME, WM_NAME as the presenter sets them).
inline std::string ReadUtf8Property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                     XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data);
  std::string text = data ? std::string(reinterpret_cast<char*>(data), count) : std::string();
  if (data) XFree(data);
  return text;
}

// The window's name as a window manager reads it: _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1), of any type.
inline std::string WindowName(Display* display, Window window) {
  for (const char* property : {"_NET_WM_NAME", "WM_NAME"}) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 256, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) != Success) {
      continue;
    }
    std::string name = data && format == 8 ? std::string(reinterpret_cast<char*>(data), count) : std::string();
    if (data) XFree(data);
    if (!name.empty()) return name;
  }
  return {};
}

// The name of the window that has the focus, or of its nearest named ancestor below `root`: "(none)" when no window
// has it, "(unnamed)" when none of them has a name.
inline std::string FocusedWindowName(Display* display, Window root) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return "(none)";
  for (Window w = focus; w != 0 && w != root;) {
    if (std::string name = WindowName(display, w); !name.empty()) return name;
    Window top = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, w, &top, &parent, &children, &count)) break;
    if (children) XFree(children);
    w = parent;
  }
  return "(unnamed)";
}

// A 32-bit property of the given type, at most 64 values.
inline std::vector<long> ReadLongs(Display* display, Window window, const char* name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type, &actual, &format,
                     &count, &after, &data);
  std::vector<long> values;
  if (data && format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return values;
}

} // namespace qv::testing
