// Input for the running program from outside, as a scenario's click, drag, key, type and wheel commands make it.
//
// Headless, the input goes straight into the window system's raw input queue (InputClick and its kin). On a
// display it is made by the X server itself through the XTEST extension, on a connection of its own, so that it
// travels the same road as a user's: before each command a round trip on the presenter's connection makes sure the
// server has what the program showed last; a key or text also waits until the display's input focus is on one of the
// program's windows (a window manager hands it on after a window went or came); after it, the command waits until the
// presenter has the input as a message (not taken: the loop in charge handles it as it runs next). Each wait lasts
// at most a few seconds of real time. Points are screen points (the root window's, on a display). Main thread only;
// one object per program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/string_type.h"
#include "platform/winsys/input.h"
#include "platform/winsys/messages.h"

namespace qv {

// A key with the modifiers held around it ("ctrl+n": VK_CONTROL and 'N').
struct TKeyStroke {
  std::vector<int> modifiers;
  int key = 0;
};

// Reads "ctrl+n", "alt+f", "f3", "shift+tab", "enter", "esc", "space", "backspace", "delete", arrows ("left" ...),
// "home", "end", "pgup", "pgdn", "insert", letters and digits, case-insensitive; throws TScenarioError for a spec
// it does not know.
TKeyStroke ParseKeyStroke(const std::string& spec);

class TProgramInput {
public:
  virtual ~TProgramInput() = default;
  virtual void Click(MouseButton button, TPoint point, bool twice) = 0;
  virtual void Drag(TPoint from, TPoint to) = 0;
  virtual void Key(const TKeyStroke& stroke) = 0;
  // Windows-1252 text; a line feed types Enter.
  virtual void Text(const String& text) = 0;
  // `notches` turns of the wheel, positive away from the user.
  virtual void Wheel(TPoint point, int notches) = 0;
};

// The window system's own input queue.
std::unique_ptr<TProgramInput> MakeHeadlessInput();
// XTEST on the display `display`; null with `reason` set when the display or the extension is not there.
std::unique_ptr<TProgramInput> MakeXTestInput(const std::string& display, std::string& reason);

} // namespace qv
