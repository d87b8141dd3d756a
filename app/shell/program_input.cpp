#include "app/shell/program_input.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include <unistd.h>

#include "app/telephony/scenario_runner.h"
#include "platform/os/shared_library.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/input.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/presenter.h"
#include "platform/winsys/window.h"
#include "platform/winsys/x11_support.h"

// Xlib's macros (None, Complex, ...) clash with names of ours: its headers come after all of ours.
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace qv {
namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

int KeyOfName(const std::string& name) {
  static const std::map<std::string, int> named = {
      {"tab", VK_TAB},       {"enter", VK_RETURN}, {"return", VK_RETURN}, {"esc", VK_ESCAPE},
      {"escape", VK_ESCAPE}, {"space", VK_SPACE},  {"backspace", VK_BACK}, {"delete", VK_DELETE},
      {"del", VK_DELETE},    {"insert", VK_INSERT}, {"home", VK_HOME},     {"end", VK_END},
      {"pgup", VK_PRIOR},    {"pgdn", VK_NEXT},     {"left", VK_LEFT},     {"right", VK_RIGHT},
      {"up", VK_UP},         {"down", VK_DOWN}};
  if (const auto found = named.find(name); found != named.end()) return found->second;
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    return std::toupper(static_cast<unsigned char>(name[0]));
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    const int number = std::stoi(name.substr(1));
    if (number >= 1 && number <= 12) return VK_F1 + number - 1;
  }
  return 0;
}

class HeadlessInput final : public TProgramInput {
public:
  void Click(MouseButton button, TPoint point, bool twice) override {
    InputMouseMove(point);
    InputClick(button, point);
    if (twice) InputClick(button, point);
  }
  void Drag(TPoint from, TPoint to) override {
    InputMouseMove(from);
    InputMouseDown(MouseButton::Left, from);
    InputMouseMove({(from.X + to.X) / 2, (from.Y + to.Y) / 2});
    InputMouseMove(to);
    InputMouseUp(MouseButton::Left, to);
  }
  void Key(const TKeyStroke& stroke) override {
    for (const int modifier : stroke.modifiers) InputKeyDown(modifier);
    InputKey(stroke.key);
    for (auto modifier = stroke.modifiers.rbegin(); modifier != stroke.modifiers.rend(); ++modifier) {
      InputKeyUp(*modifier);
    }
  }
  void Text(const String& text) override {
    String rest;
    for (const char c : text) {
      if (c != '\n') {
        rest += c;
        continue;
      }
      InputText(rest);
      rest.clear();
      InputKey(VK_RETURN);
    }
    InputText(rest);
  }
  void Wheel(TPoint point, int notches) override {
    InputMouseMove(point);
    InputMouseWheel(notches * WHEEL_DELTA, point);
  }
};

KeySym KeySymOfKey(int vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + static_cast<KeySym>(vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + static_cast<KeySym>(vk - '0');
  if (vk >= VK_F1 && vk <= VK_F1 + 11) return XK_F1 + static_cast<KeySym>(vk - VK_F1);
  switch (vk) {
    case VK_TAB: return XK_Tab;
    case VK_RETURN: return XK_Return;
    case VK_ESCAPE: return XK_Escape;
    case VK_SPACE: return XK_space;
    case VK_BACK: return XK_BackSpace;
    case VK_DELETE: return XK_Delete;
    case VK_INSERT: return XK_Insert;
    case VK_HOME: return XK_Home;
    case VK_END: return XK_End;
    case VK_PRIOR: return XK_Prior;
    case VK_NEXT: return XK_Next;
    case VK_LEFT: return XK_Left;
    case VK_RIGHT: return XK_Right;
    case VK_UP: return XK_Up;
    case VK_DOWN: return XK_Down;
    case VK_CONTROL: return XK_Control_L;
    case VK_MENU: return XK_Alt_L;
    case VK_SHIFT: return XK_Shift_L;
    default: return NoSymbol;
  }
}

// The XTEST functions, from libXtst loaded when a scenario first types or clicks on a display: a start that runs
// no scenario never maps it. Each member bears the name of the function it holds.
struct XTestFunctions {
  TSharedLibrary library;
  decltype(&::XTestQueryExtension) XTestQueryExtension = nullptr;
  decltype(&::XTestFakeButtonEvent) XTestFakeButtonEvent = nullptr;
  decltype(&::XTestFakeKeyEvent) XTestFakeKeyEvent = nullptr;
  decltype(&::XTestFakeMotionEvent) XTestFakeMotionEvent = nullptr;
};

std::optional<XTestFunctions> LoadXTest() {
  return TSharedLibrary::LoadFunctions<XTestFunctions>("libXtst.so.6", [](XTestFunctions& functions) {
    const TSharedLibrary& loaded = functions.library;
    return
        loaded.Bind(functions.XTestQueryExtension, "XTestQueryExtension") &&
        loaded.Bind(functions.XTestFakeButtonEvent, "XTestFakeButtonEvent") &&
        loaded.Bind(functions.XTestFakeKeyEvent, "XTestFakeKeyEvent") &&
        loaded.Bind(functions.XTestFakeMotionEvent, "XTestFakeMotionEvent");
  });
}

// The functions, or nullptr when libXtst cannot be loaded. Loaded once, on the main thread; never unloaded, so that
// an input still open as the process ends never calls into an unloaded library.
const XTestFunctions* LoadedXTest() {
  static const XTestFunctions* const functions = KeepToTheEnd(LoadXTest());
  return functions;
}

class XTestInput final : public TProgramInput {
public:
  // A display that goes away never ends the program through this connection either (the presenter tells of it).
  XTestInput(const XTestFunctions& xtest, X11DisplayPtr display)
      : xtest_(xtest), connection_(std::move(display)), display_(connection_.get()),
        pidAtom_(XInternAtom(display_, "_NET_WM_PID", False)) {
    WatchX11Connection(display_, lost_);
  }
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void Click(MouseButton button, TPoint point, bool twice) override {
    Barrier();
    AwaitTarget(point);
    Move(point);
    const unsigned number = button == MouseButton::Left ? 1 : button == MouseButton::Middle ? 2 : 3;
    for (int i = 0; i < (twice ? 2 : 1); ++i) {
      xtest_.XTestFakeButtonEvent(display_, number, True, CurrentTime);
      xtest_.XTestFakeButtonEvent(display_, number, False, CurrentTime);
    }
    SyncRelease(button);
  }
  void Drag(TPoint from, TPoint to) override {
    Barrier();
    AwaitTarget(from);
    Move(from);
    xtest_.XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    Move({(from.X + to.X) / 2, (from.Y + to.Y) / 2});
    Move(to);
    xtest_.XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    SyncRelease(MouseButton::Left);
  }
  void Key(const TKeyStroke& stroke) override {
    Barrier();
    AwaitKeyboardFocus();
    std::vector<KeyCode> held;
    for (const int modifier : stroke.modifiers) held.push_back(Code(KeySymOfKey(modifier)));
    for (const KeyCode code : held) xtest_.XTestFakeKeyEvent(display_, code, True, CurrentTime);
    const KeyCode code = Code(KeySymOfKey(stroke.key));
    xtest_.XTestFakeKeyEvent(display_, code, True, CurrentTime);
    xtest_.XTestFakeKeyEvent(display_, code, False, CurrentTime);
    for (auto h = held.rbegin(); h != held.rend(); ++h) xtest_.XTestFakeKeyEvent(display_, *h, False, CurrentTime);
    Sync({WM_KEYUP, WM_SYSKEYUP});
  }
  void Text(const String& text) override {
    if (text.empty()) return;
    Barrier();
    AwaitKeyboardFocus();
    for (const char c : text) {
      const unsigned char byte = static_cast<unsigned char>(c);
      // Latin-1 keysyms are the characters' codes; the keyboard must have the character.
      const KeySym symbol = byte == '\n' ? XK_Return : byte;
      if (byte != '\n' && (byte < 0x20 || (byte >= 0x7F && byte < 0xA0))) {
        throw TScenarioError{"type: no key types the character " + std::to_string(byte)};
      }
      const KeyCode code = Code(symbol);
      const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol;
      const KeyCode shift = Code(XK_Shift_L);
      if (shifted) xtest_.XTestFakeKeyEvent(display_, shift, True, CurrentTime);
      xtest_.XTestFakeKeyEvent(display_, code, True, CurrentTime);
      xtest_.XTestFakeKeyEvent(display_, code, False, CurrentTime);
      if (shifted) xtest_.XTestFakeKeyEvent(display_, shift, False, CurrentTime);
    }
    Sync({WM_KEYUP, WM_SYSKEYUP});
  }
  void Wheel(TPoint point, int notches) override {
    Barrier();
    AwaitTarget(point);
    Move(point);
    const unsigned button = notches > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i) {
      xtest_.XTestFakeButtonEvent(display_, button, True, CurrentTime);
      xtest_.XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
    if (notches != 0) Sync({WM_MOUSEWHEEL});
  }

private:
  void Move(TPoint point) { xtest_.XTestFakeMotionEvent(display_, -1, point.X, point.Y, CurrentTime); }
  KeyCode Code(KeySym symbol) {
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display_, symbol);
    if (code == 0) throw TScenarioError{"the display's keyboard has no key for this input"};
    return code;
  }
  // The server handles each connection's requests in its own order: the presenter's (a window just shown, the
  // focus given to it) are made to arrive first by a round trip on its connection, which the picture of the screen
  // makes.
  static void Barrier() { TakeDisplayScreenshot(); }

  // Looks whether `done` holds every `pollMs` of real time, for kDeliveryWaitMs at the most: what the server and the
  // window manager do with fake input shows only on the display, and no event of this connection tells of it.
  template <class Done>
  static void WaitForDelivery(Done done, int pollMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeliveryWaitMs);
    while (!done() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
  }

  // A window manager maps a window some time after the presenter asked for it (and may place its frame first):
  // until the window the program shows at `point` is the display's window there, a press would go to whatever is
  // beneath it. Waits, for a while of real time at the most, until the deepest X window under the point has that
  // window's rectangle.
  void AwaitTarget(TPoint point) {
    const HWND target = GetAncestor(WindowFromPoint(point), GA_ROOT);
    TRect want;
    if (!target || !GetWindowRect(target, want)) return;
    WaitForDelivery([&] { return DeepestRectAt(point) == want; }, 5);
  }

  // Keys go to the display's input focus, which a window manager hands on some time after the window that had it
  // went (a modal form closed: its owner is to have it again) or after it mapped the window the program activated;
  // meanwhile the focus is on no window of ours (the pointer root, the manager's own window) and a key would be
  // lost. Waits, for a while of real time at the most, until the focus is on one of the program's windows; not while
  // the program holds the capture (the presenter then grabs the keyboard when none of ours has the focus), nor when
  // none of its windows is active and shown.
  void AwaitKeyboardFocus() {
    const HWND active = GetActiveWindow();
    if (GetCapture() != nullptr || !active || !IsWindowVisible(active) || IsIconic(active)) return;
    WaitForDelivery([this] { return FocusIsOurs(); }, 5);
  }

  // Whether the display's input focus is a window of this process: the presenter's windows carry its _NET_WM_PID.
  bool FocusIsOurs() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    if (focus == 0 || focus == PointerRoot) return false;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The window may be gone meanwhile: the error is not fatal, and it is no window of ours.
    const bool read = XGetWindowProperty(display_, focus, pidAtom_, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                         &after, &data) == Success;
    const bool ours = read && data != nullptr && format == 32 && count == 1 &&
                      *reinterpret_cast<const long*>(data) == static_cast<long>(::getpid());
    if (data != nullptr) XFree(data);
    return ours;
  }

  TRect DeepestRectAt(TPoint point) {
    const Window root = DefaultRootWindow(display_);
    Window at = root;
    for (;;) {
      int x = 0, y = 0;
      Window child = 0;
      if (!XTranslateCoordinates(display_, root, at, point.X, point.Y, &x, &y, &child) || child == 0) break;
      at = child;
    }
    Window ignored = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (at == root || !XGetGeometry(display_, at, &ignored, &x, &y, &width, &height, &border, &depth) ||
        !XTranslateCoordinates(display_, at, root, 0, 0, &x, &y, &ignored)) {
      return {};
    }
    return {x, y, x + static_cast<int>(width), y + static_cast<int>(height)};
  }

  // The server takes fake input into its own input queue and hands it out a little later, even after this
  // connection's round trip, and not all at once: so the input counts as delivered once the presenter has turned
  // its last event into a message of one of the kinds `last` names (looked for without taking it, so the loop in
  // charge handles everything in order), or after a while of the real time the server takes.
  void Sync(std::initializer_list<UINT> last) {
    XSync(display_, False);
    WaitForDelivery(
        [&] {
          TMsg input;
          for (const UINT kind : last) {
            if (PeekMessage(input, nullptr, kind, kind, PM_NOREMOVE)) return true;
          }
          // The release waits behind the press until the loop takes that: it is there once the raw input ends in it.
          return RawInputEndsWithRelease();
        },
        2);
  }
  // The client and non-client releases of `button`.
  void SyncRelease(MouseButton button) {
    switch (button) {
      case MouseButton::Left: return Sync({WM_LBUTTONUP, WM_NCLBUTTONUP});
      case MouseButton::Middle: return Sync({WM_MBUTTONUP, WM_NCMBUTTONUP});
      case MouseButton::Right: return Sync({WM_RBUTTONUP, WM_NCRBUTTONUP});
    }
  }

  static constexpr int kDeliveryWaitMs = 2000;

  const XTestFunctions& xtest_;
  bool lost_ = false;  // before the connection: its close may still find it broken
  X11DisplayPtr connection_;
  Display* display_;  // connection_'s
  Atom pidAtom_;
};

} // namespace

TKeyStroke ParseKeyStroke(const std::string& spec) {
  TKeyStroke stroke;
  std::string rest = Lower(spec);
  for (;;) {
    const std::size_t plus = rest.find('+', 1);
    if (plus == std::string::npos) break;
    const std::string modifier = rest.substr(0, plus);
    if (modifier == "ctrl") {
      stroke.modifiers.push_back(VK_CONTROL);
    } else if (modifier == "alt") {
      stroke.modifiers.push_back(VK_MENU);
    } else if (modifier == "shift") {
      stroke.modifiers.push_back(VK_SHIFT);
    } else {
      throw TScenarioError{"key: unknown modifier " + modifier};
    }
    rest = rest.substr(plus + 1);
  }
  stroke.key = KeyOfName(rest);
  if (stroke.key == 0) throw TScenarioError{"key: unknown key " + spec};
  return stroke;
}

std::unique_ptr<TProgramInput> MakeHeadlessInput() { return std::make_unique<HeadlessInput>(); }

std::unique_ptr<TProgramInput> MakeXTestInput(const std::string& display, std::string& reason) {
  const XTestFunctions* xtest = LoadedXTest();
  if (xtest == nullptr) {
    reason = "the XTEST library cannot be loaded";
    return nullptr;
  }
  X11DisplayPtr connection = OpenX11Display(display);
  if (!connection) {
    reason = "cannot open the display " + display + " for input";
    return nullptr;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!xtest->XTestQueryExtension(connection.get(), &event, &error, &major, &minor)) {
    reason = "the display " + display + " has no XTEST extension";
    return nullptr;
  }
  return std::make_unique<XTestInput>(*xtest, std::move(connection));
}

} // namespace qv
