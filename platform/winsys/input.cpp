/*
 * Turns raw mouse and keyboard reports into window messages. The Input functions queue each report
 * with its time, and mouse reports move the cursor at once; TakeInputMessage later pops them one
 * at a time, and Route picks a target window and builds a message, which waits in one slot until a
 * caller removes it. All of this shares a single InputState. Its two key tables follow arrival and
 * routing separately, so key queries and character translation see the keys as of the input last
 * routed, not those still queued. Routing sends messages to window procedures, so windows, capture
 * and activation may change midway.
 */
#include "platform/winsys/input.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/rtl/clock.h"
#include "platform/winsys/focus.h"
#include "platform/winsys/message_loop.h"
#include "platform/winsys/screen.h"
#include "platform/winsys/system_settings.h"
#include "platform/winsys/window.h"
#include "platform/winsys/window_record.h"

namespace qv {
namespace {

enum class RawKind { Move, Down, Up, Wheel, KeyDown, KeyUp, KeysHeld };

// What a key down says about its character: the US layout decides, the key types none, or 0..255.
constexpr int kUsLayout = -1;
// Distinct from character 0, and negative like kUsLayout, so neither marker can collide with a
// real character code in 0..255.
constexpr int kNoCharacter = -2;

// One queued report. Which fields matter depends on the kind: button for presses and releases,
// delta for the wheel, vk and the two character fields for keys. Queue fills in the time and clips
// the point.
struct RawInput {
  RawKind kind = RawKind::Move;
  MouseButton button = MouseButton::Left;
  TPoint point;
  int delta = 0;
  int vk = 0;
  unsigned char character = 0;  // VK_PACKET only
  int layoutCharacter = kUsLayout;  // key downs from a display: the character its layout gave the key
  std::uint32_t time = 0;
  std::vector<int> held{};  // KeysHeld only: the keys down
};

// The press that a following one is compared with. ClickMessage clears it once a double click is
// made, so a null window means no press can be repeated.
struct LastClick {
  HWND window = nullptr;
  UINT message = WM_NULL;  // the client down message of the button
  bool nonClient = false;
  int hit = HTNOWHERE;
  TPoint point;
  std::uint32_t time = 0;
};

// The mouse tracking TrackMouseEvent asked for: one window and area (client or non-client) at a time.
struct Tracking {
  // Meaningful only while leave or hover is set; EndTracking puts the whole record back to its
  // defaults.
  HWND window = nullptr;
  bool nonClient = false;
  bool leave = false;
  bool hover = false;
  std::uint32_t hoverMs = 0;
  TRect hoverRect;           // screen coordinates: where the cursor must rest
  std::uintptr_t timer = 0;  // the thread timer that ends the hover time
};

// The fill is needed because zeroed entries would read as character 0 given by a layout, and
// TranslateMessage would then bypass the US layout for keys that have not been pressed yet.
std::array<int, 256> MakeKeyCharacters() {
  std::array<int, 256> characters;
  characters.fill(kUsLayout);
  return characters;
}

struct InputState {
  std::deque<RawInput> raw;
  // The one message already routed but not yet removed. While it is set no further raw input is
  // routed, which keeps input in order.
  std::optional<TMsg> routed;
  // The raw input the routed message came from and the capture it was routed under: a mouse message peeked
  // without removal is routed again when the capture has changed by the time it is taken.
  RawInput routedFrom;
  HWND routedCapture = nullptr;
  // True while Route runs; TakeInputMessage answers false to calls made from inside it.
  bool routing = false;
  // Bit 0x80 of an entry means down and bit 0x01 toggled. This table changes as input is routed,
  // asyncKeys as soon as input is queued.
  KeyboardState syncKeys{};
  KeyboardState asyncKeys{};
  TPoint cursor;
  TPoint messagePos;
  std::uint32_t messageTime = 0;
  LastClick lastClick;
  Tracking tracking;
  // Where the cursor was at the last routed mouse message: the window, whether over its non-client area, the hit
  // code, the screen point.
  HWND hoverWindow = nullptr;
  bool hoverNonClient = false;
  int hoverHit = HTNOWHERE;
  TPoint hoverPoint;
  // True from the first Alt press until another key down, a button press or a held-keys report;
  // the Alt release copies it to menuKeyTapped.
  bool menuKeyAlone = false;
  bool lastInputKey = false;
  bool menuKeyTapped = false;
  HCURSOR cursorShape = IDC_ARROW;
  std::optional<TRect> cursorClip;
  // Per key, the character the last down of that key typed by its display's layout (kUsLayout: none given).
  std::array<int, 256> keyCharacters = MakeKeyCharacters();
};

// Holds the state for the whole application without a lock, so it belongs to the main thread.
// Other threads may read only SharedCursor.
InputState& State() {
  static InputState state;
  return state;
}

// The cursor position as other threads may read it (PostMessage stamps it on messages posted from any thread).
std::atomic<std::uint64_t>& SharedCursor() {
  static std::atomic<std::uint64_t> cursor{0};
  return cursor;
}

// Right and Bottom lie outside the rectangle, hence the minus one: with Left 10 and Right 20, an X
// of 25 becomes 19. The clamp needs a rectangle at least one pixel wide and high, which ClipCursor
// sees to.
TPoint ClippedPoint(TPoint p) {
  const std::optional<TRect>& clip = State().cursorClip;
  if (!clip) return p;
  return {std::clamp(p.X, clip->Left, clip->Right - 1), std::clamp(p.Y, clip->Top, clip->Bottom - 1)};
}

// Keeps the main thread's cursor and the shared copy equal. Both coordinates go into one 64-bit
// store, so a reader cannot get X from one move and Y from another. The casts through 32 unsigned
// bits stop a negative Y from spilling ones into the X half.
void MoveCursor(TPoint p) {
  p = ClippedPoint(p);
  State().cursor = p;
  SharedCursor().store(static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.X)) << 32 |
                       static_cast<std::uint32_t>(p.Y));
}

int ButtonVk(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return VK_LBUTTON;
    case MouseButton::Right: return VK_RBUTTON;
    default: return VK_MBUTTON;
  }
}

UINT ButtonDownMessage(MouseButton button) {
  switch (button) {
    case MouseButton::Left: return WM_LBUTTONDOWN;
    case MouseButton::Right: return WM_RBUTTONDOWN;
    default: return WM_MBUTTONDOWN;
  }
}

bool Down(const KeyboardState& keys, int vk) { return (keys[static_cast<std::size_t>(vk)] & 0x80) != 0; }

void Press(KeyboardState& keys, int vk, bool down) {
  auto& key = keys[static_cast<std::size_t>(vk)];
  if (down) {
    // The toggle flips only when the key goes from up to down, so auto-repeated downs of a held
    // Caps Lock do not switch it back and forth.
    if (!(key & 0x80)) key ^= 0x01;
    key |= 0x80;
  } else {
    key &= 0x7F;
  }
}

void PressKey(KeyboardState& keys, int vk, bool down) {
  Press(keys, vk, down);
  // Either-side keys stand for both the generic key and itself.
  if (vk == 0xA0 || vk == 0xA1) Press(keys, VK_SHIFT, down);
  if (vk == 0xA2 || vk == 0xA3) Press(keys, VK_CONTROL, down);
  if (vk == 0xA4 || vk == 0xA5) Press(keys, VK_MENU, down);
}

// The range takes in 0x04 to 0x06 but leaves out 0x03, which is VK_CANCEL, a keyboard key.
bool IsMouseButtonKey(std::size_t vk) { return vk == VK_LBUTTON || vk == VK_RBUTTON || (vk >= VK_MBUTTON && vk <= 0x06); }

// The keys down are those `held` names (with the generic key of a sided one); the mouse buttons and the toggles stay.
void SetKeysHeld(KeyboardState& keys, std::span<const int> held) {
  // Everything is released first, then the named keys are set directly instead of through Press,
  // because a key found to be held is no new press and must not flip its toggle bit.
  for (std::size_t vk = 0; vk < keys.size(); ++vk) {
    if (!IsMouseButtonKey(vk)) keys[vk] &= 0x7F;
  }
  for (const int vk : held) {
    keys[static_cast<std::size_t>(vk & 0xFF)] |= 0x80;
    if (vk == 0xA0 || vk == 0xA1) keys[VK_SHIFT] |= 0x80;
    if (vk == 0xA2 || vk == 0xA3) keys[VK_CONTROL] |= 0x80;
    if (vk == 0xA4 || vk == 0xA5) keys[VK_MENU] |= 0x80;
  }
}

WPARAM MouseKeys(const KeyboardState& keys) {
  WPARAM flags = 0;
  if (Down(keys, VK_LBUTTON)) flags |= MK_LBUTTON;
  if (Down(keys, VK_RBUTTON)) flags |= MK_RBUTTON;
  if (Down(keys, VK_MBUTTON)) flags |= MK_MBUTTON;
  if (Down(keys, VK_SHIFT)) flags |= MK_SHIFT;
  if (Down(keys, VK_CONTROL)) flags |= MK_CONTROL;
  return flags;
}

// Every Input function ends here. The time, the cursor and asyncKeys change immediately, while
// syncKeys and the messages wait for routing. The point is clipped now, so a later ClipCursor does
// not alter input already waiting.
void Queue(RawInput input) {
  input.time = GetClock().TickCount();
  input.point = ClippedPoint(input.point);
  InputState& state = State();
  switch (input.kind) {
    case RawKind::Move:
    case RawKind::Wheel: MoveCursor(input.point); break;
    case RawKind::Down:
      MoveCursor(input.point);
      PressKey(state.asyncKeys, ButtonVk(input.button), true);
      break;
    case RawKind::Up:
      MoveCursor(input.point);
      PressKey(state.asyncKeys, ButtonVk(input.button), false);
      break;
    case RawKind::KeyDown: PressKey(state.asyncKeys, input.vk, true); break;
    case RawKind::KeyUp: PressKey(state.asyncKeys, input.vk, false); break;
    case RawKind::KeysHeld: SetKeysHeld(state.asyncKeys, input.held); break;
  }
  state.raw.push_back(std::move(input));
}

void StopHoverTimer(Tracking& tracking) {
  // The exchange zeroes the stored id as the timer is killed, so a repeated call does nothing and
  // cannot kill a later timer that happens to get the same id.
  if (tracking.timer) KillTimer(nullptr, std::exchange(tracking.timer, 0));
}

void EndTracking() {
  Tracking& tracking = State().tracking;
  StopHoverTimer(tracking);
  tracking = Tracking{};
}

// The hover time has passed with the cursor inside the hover rectangle: the hover message, and hovering ends.
void HoverTimeUp() {
  InputState& state = State();
  Tracking& tracking = state.tracking;
  StopHoverTimer(tracking);
  if (!tracking.hover) return;
  tracking.hover = false;
  const TPoint at = state.hoverPoint;
  if (tracking.nonClient) {
    PostMessage(tracking.window, WM_NCMOUSEHOVER, static_cast<WPARAM>(state.hoverHit), PointToLParam(at));
  } else {
    TPoint client = at;
    ScreenToClient(tracking.window, client);
    PostMessage(tracking.window, WM_MOUSEHOVER, MouseKeys(state.syncKeys), PointToLParam(client));
  }
  if (!tracking.leave) EndTracking();
}

void StartHoverTimer(TPoint at) {
  InputState& state = State();
  Tracking& tracking = state.tracking;
  const SystemSettings& settings = GetSystemSettings();
  // Halves are rounded down on the left and up on the right, so odd sizes keep their full width: a
  // width of 5 around X 100 gives 98 to 103, and a width of 4 gives 98 to 102.
  tracking.hoverRect = {at.X - settings.mouseHoverWidth / 2, at.Y - settings.mouseHoverHeight / 2,
                        at.X + (settings.mouseHoverWidth + 1) / 2, at.Y + (settings.mouseHoverHeight + 1) / 2};
  StopHoverTimer(tracking);
  tracking.timer = SetTimer(nullptr, 0, tracking.hoverMs, [](HWND, UINT, WPARAM, std::uint32_t) { HoverTimeUp(); });
}

// Notes where the cursor is now. A tracked window the cursor has left gets its leave message (when asked for) and
// its tracking ends; inside, a cursor that leaves the hover rectangle starts the hover time again.
void NoteCursor(HWND window, bool nonClient, int hit, TPoint at) {
  InputState& state = State();
  state.hoverWindow = window;
  state.hoverNonClient = nonClient;
  state.hoverHit = hit;
  state.hoverPoint = at;
  Tracking& tracking = state.tracking;
  if (!tracking.leave && !tracking.hover) return;
  if (tracking.window == window && tracking.nonClient == nonClient) {
    if (tracking.hover && !tracking.hoverRect.Contains(at.X, at.Y)) StartHoverTimer(at);
    return;
  }
  // EndTracking clears the record, so the window and area needed for the leave message are copied
  // beforehand.
  const Tracking left = tracking;
  EndTracking();
  if (left.leave) PostMessage(left.window, left.nonClient ? WM_NCMOUSELEAVE : WM_MOUSELEAVE);
}

// Turns a press into a double click when it repeats the last press closely enough in time and place.
UINT ClickMessage(HWND window, UINT downMessage, bool nonClient, int hit, TPoint point, std::uint32_t time) {
  InputState& state = State();
  LastClick& last = state.lastClick;
  const SystemSettings& settings = GetSystemSettings();
  const int halfWidth = settings.metrics[SM_CXDOUBLECLK] / 2;
  const int halfHeight = settings.metrics[SM_CYDOUBLECLK] / 2;
  // Half the metric is allowed each way, so a metric of 4 accepts a second press up to 2 pixels
  // off. The unsigned time difference stays right when the tick count wraps past zero.
  const bool repeats = last.window == window && last.message == downMessage && last.nonClient == nonClient &&
                       last.hit == hit && time - last.time <= GetDoubleClickTime() &&
                       std::abs(point.X - last.point.X) <= halfWidth && std::abs(point.Y - last.point.Y) <= halfHeight;
  WindowRecordPtr record = FindWindowRecord(window);
  const bool wantsDouble = nonClient || (record && (record->classStyle & CS_DBLCLKS));
  if (repeats && wantsDouble) {
    // Forgetting the press makes a third quick one a plain down again, so three fast clicks give
    // down, double click, down.
    last = LastClick{};
    return downMessage + 2;  // WM_xBUTTONDBLCLK
  }
  // A press that makes no double click becomes the one to compare with, including a quick repeat
  // on a window whose class does not ask for double clicks.
  last = LastClick{window, downMessage, nonClient, hit, point, time};
  return downMessage;
}

// The wheel follows the keyboard rather than the cursor: the window under the point is not
// considered, nor is the capture window. The point stays in screen coordinates, unlike that of
// client mouse messages.
std::optional<TMsg> RouteWheel(const RawInput& input) {
  HWND target = GetFocus() ? GetFocus() : GetActiveWindow();
  if (!target) return std::nullopt;
  const WPARAM wParam = MAKEWPARAM(static_cast<int>(MouseKeys(State().syncKeys)), input.delta);
  return TMsg{target, WM_MOUSEWHEEL, wParam, PointToLParam(input.point), input.time, input.point};
}

std::optional<TMsg> RouteMouse(const RawInput& input) {
  InputState& state = State();
  const bool down = input.kind == RawKind::Down;
  // The button state changes before any message is built, so a down message carries its own button
  // flag and an up message does not. It also changes when the click is later eaten or finds no
  // window.
  if (down || input.kind == RawKind::Up) PressKey(state.syncKeys, ButtonVk(input.button), down);
  if (down) state.menuKeyAlone = false;
  UINT message = WM_MOUSEMOVE;
  // Each button's up message directly follows its down message: WM_LBUTTONDOWN is 0x201 and
  // WM_LBUTTONUP is 0x202.
  if (input.kind != RawKind::Move) message = ButtonDownMessage(input.button) + (down ? 0 : 1);
  const HWND capture = GetCapture();
  HWND target = capture;
  // Stays HTCLIENT under capture, since no hit test is made then; that is what turns every
  // captured mouse message into a client message.
  int hit = HTCLIENT;
  if (!capture) target = HitWindowFromPoint(input.point, &hit);
  if (!target) {
    NoteCursor(nullptr, false, HTNOWHERE, input.point);
    return std::nullopt;
  }
  bool nonClient = hit != HTCLIENT;
  // Under capture the target is fixed, so whether the cursor is really over the window is worked
  // out from its client rectangle. Otherwise a window holding the capture would not get its leave
  // message when the cursor is dragged out.
  if (capture) {
    TPoint client = input.point;
    ScreenToClient(capture, client);
    TRect rect;
    GetClientRect(capture, rect);
    const bool inside = rect.Contains(client.X, client.Y);
    NoteCursor(inside ? capture : nullptr, false, inside ? HTCLIENT : HTNOWHERE, input.point);
  } else {
    NoteCursor(target, nonClient, hit, input.point);
  }
  bool eat = false;
  if (!capture) {
    // An error hit yields no mouse message; the window learns of it only through WM_SETCURSOR,
    // which carries the mouse message that would have come.
    if (hit == HTERROR) {
      SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(HTERROR, message));
      return std::nullopt;
    }
    // A child window is not the active window itself, so it is asked even when its top-level
    // window is already active; the check below then skips the activation.
    if (down && target != GetActiveWindow()) {
      const HWND top = TopLevelOf(target);
      const LRESULT answer =
          SendMessage(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(hit, message));
      eat = answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT;
      // An answer of 0, from a procedure that does not handle the message, counts as MA_ACTIVATE.
      // The handler may have destroyed the window or activated it itself, so both are checked
      // again.
      if ((answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT || answer == 0) && IsWindow(top) &&
          GetActiveWindow() != top) {
        ActivateWindow(top, WA_CLICKACTIVE);
      }
    }
    if (!IsWindow(target)) return std::nullopt;
    SendMessage(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(hit, message));
  }
  // An eaten click is dropped only here, after WM_SETCURSOR, so the cursor shape is still updated.
  // The window is tested again because that handler may have destroyed it.
  if (eat || !IsWindow(target)) return std::nullopt;
  if (down) message = ClickMessage(target, message, nonClient, hit, input.point, input.time);
  if (nonClient) {
    // The non-client mouse messages lie 0x160 below the client ones in the same order: 0x201
    // becomes 0xA1, WM_NCLBUTTONDOWN. They carry the hit code and the screen point instead of key
    // flags and a client point.
    return TMsg{target, message - 0x160, static_cast<WPARAM>(hit), PointToLParam(input.point), input.time,
                input.point};
  }
  TPoint client = input.point;
  ScreenToClient(target, client);
  return TMsg{target, message, MouseKeys(state.syncKeys), PointToLParam(client), input.time, input.point};
}

std::optional<TMsg> RouteKey(const RawInput& input) {
  InputState& state = State();
  const bool down = input.kind == RawKind::KeyDown;
  // Read before PressKey changes the table, since it becomes the previous-state bit of the message
  // and tells a first Alt press from auto-repeat.
  const bool wasDown = Down(state.syncKeys, input.vk);
  if (down) state.keyCharacters[static_cast<std::size_t>(input.vk)] = input.layoutCharacter;
  PressKey(state.syncKeys, input.vk, down);
  if (input.vk == VK_MENU) {
    // Only the first down arms this. With Alt held, F down clears it, and further repeats of Alt
    // do not set it again, so releasing Alt after Alt+F does not count as a lone tap.
    if (down && !wasDown) state.menuKeyAlone = true;
    if (!down) {
      state.menuKeyTapped = state.menuKeyAlone;
      state.menuKeyAlone = false;
    }
  } else if (down) {
    state.menuKeyAlone = false;
  }
  const bool alt = Down(state.syncKeys, VK_MENU);
  const bool control = Down(state.syncKeys, VK_CONTROL);
  HWND target = GetFocus();
  // Control with Alt is AltGr, which types characters, so it makes ordinary key messages. VK_MENU
  // is named separately because on its own release Alt no longer reads as down.
  bool system = (alt && !control) || input.vk == VK_MENU || input.vk == VK_F10;
  if (!target) {
    target = GetActiveWindow();
    system = true;
  }
  // A window a modal form disabled takes no keys, as it takes no clicks, though the focus stayed in it: a key
  // typed there (or ahead, before the modal form came) would act behind the modal form's back.
  if (!target || !IsWindowEnabled(TopLevelOf(target))) return std::nullopt;
  const UINT message = (system ? WM_SYSKEYDOWN : WM_KEYDOWN) + (down ? 0 : 1);
  const unsigned scan = input.vk == VK_PACKET ? input.character : static_cast<unsigned>(input.vk) & 0xFF;
  // Repeat count 1, the key code in the scan code's place, then the context, previous-state and
  // release bits. A first press of A (0x41) without Alt gives 0x00410001 and its release
  // 0xC0410001. VK_PACKET puts its character there, and CharacterFor reads it back.
  std::uint32_t flags = 1 | scan << 16;
  if (alt) flags |= 1u << 29;
  if (wasDown) flags |= 1u << 30;
  if (!down) flags |= 1u << 31;
  return TMsg{target, message, static_cast<WPARAM>(input.vk), static_cast<LPARAM>(static_cast<std::int32_t>(flags)),
              input.time, state.cursor};
}

std::optional<TMsg> Route(const RawInput& input) {
  // Held keys bring the state up to date at their place in the queue, so keys waiting before them
  // are still routed with the older state. LastInputWasKey is left as it was.
  if (input.kind == RawKind::KeysHeld) {
    SetKeysHeld(State().syncKeys, input.held);
    State().menuKeyAlone = false;
    return std::nullopt;
  }
  State().lastInputKey = input.kind == RawKind::KeyDown || input.kind == RawKind::KeyUp;
  switch (input.kind) {
    case RawKind::Wheel: return RouteWheel(input);
    case RawKind::KeyDown:
    case RawKind::KeyUp: return RouteKey(input);
    default: return RouteMouse(input);
  }
}

// The wheel is left out because its target does not depend on the capture, so a capture change
// gives no reason to route it again.
bool IsMouse(RawKind kind) { return kind == RawKind::Move || kind == RawKind::Down || kind == RawKind::Up; }

bool Matches(const TMsg& msg, HWND window, UINT filterMin, UINT filterMax) {
  // The window must match exactly; messages for its children do not pass. A filter of 0 to 0 lets
  // every message through.
  if (window && msg.hwnd != window) return false;
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

// The US layout: which key (and whether Shift) types a character.
struct KeyFor {
  int vk = 0;
  bool shift = false;
};

// Indexed by the digit on the same key: '@' stands at index 2, so it is typed with Shift and 2.
constexpr const char* kShiftedDigits = ")!@#$%^&*(";
struct OemKey {
  int vk;
  char plain;
  char shifted;
};
constexpr OemKey kOemKeys[] = {{VK_OEM_1, ';', ':'},     {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'},
                               {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
                               {VK_OEM_3, '`', '~'},     {VK_OEM_4, '[', '{'},    {VK_OEM_5, '\\', '|'},
                               {VK_OEM_6, ']', '}'},     {VK_OEM_7, '\'', '"'}};

// The reverse of CharacterFor, used by InputText. Letters give the uppercase code as the key,
// since virtual keys for letters are 'A' to 'Z'; a character found nowhere, such as a line feed,
// gives nullopt and is sent as VK_PACKET.
std::optional<KeyFor> KeyForCharacter(unsigned char c) {
  if (c >= 'a' && c <= 'z') return KeyFor{c - 'a' + 'A', false};
  if (c >= 'A' && c <= 'Z') return KeyFor{c, true};
  if (c >= '0' && c <= '9') return KeyFor{c, false};
  for (int d = 0; d < 10; ++d) {
    if (kShiftedDigits[d] == c) return KeyFor{'0' + d, true};
  }
  for (const OemKey& key : kOemKeys) {
    if (key.plain == c) return KeyFor{key.vk, false};
    if (key.shifted == c) return KeyFor{key.vk, true};
  }
  switch (c) {
    case ' ': return KeyFor{VK_SPACE, false};
    case '\r': return KeyFor{VK_RETURN, false};
    case '\t': return KeyFor{VK_TAB, false};
    case '\b': return KeyFor{VK_BACK, false};
    case 27: return KeyFor{VK_ESCAPE, false};
    default: return std::nullopt;
  }
}

// The character a key makes with the given key state; nullopt when it makes none.
std::optional<unsigned char> CharacterFor(int vk, LPARAM lParam, const KeyboardState& keys) {
  const bool shift = Down(keys, VK_SHIFT);
  const bool control = Down(keys, VK_CONTROL);
  const bool alt = Down(keys, VK_MENU);
  if (vk == VK_PACKET) return static_cast<unsigned char>((lParam >> 16) & 0xFF);
  if (vk >= 'A' && vk <= 'Z') {
    // Control and a letter make codes 1 to 26, so Control+C gives 3. With Alt held as well, the
    // letter itself comes out.
    if (control && !alt) return static_cast<unsigned char>(vk - 'A' + 1);
    // Shift and Caps Lock cancel each other, so both together give a lowercase letter.
    const bool upper = shift != ((keys[VK_CAPITAL] & 0x01) != 0);
    return static_cast<unsigned char>(upper ? vk : vk - 'A' + 'a');
  }
  if (control) return vk == VK_RETURN ? std::optional<unsigned char>('\n') : std::nullopt;
  if (vk >= '0' && vk <= '9') return static_cast<unsigned char>(shift ? kShiftedDigits[vk - '0'] : vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return static_cast<unsigned char>('0' + vk - VK_NUMPAD0);
  for (const OemKey& key : kOemKeys) {
    if (key.vk == vk) return static_cast<unsigned char>(shift ? key.shifted : key.plain);
  }
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_TAB: return '\t';
    case VK_BACK: return '\b';
    case VK_ESCAPE: return 27;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    default: return std::nullopt;
  }
}

// The character a display's layout gave a key, with Control turning letters into control codes as the US layout
// does (Control with Alt is AltGr and keeps the character).
std::optional<unsigned char> LayoutCharacter(int layout, const KeyboardState& keys) {
  // Tested before the cast, which would otherwise turn the marker into an ordinary byte.
  if (layout == kNoCharacter) return std::nullopt;
  const auto c = static_cast<unsigned char>(layout);
  if (Down(keys, VK_CONTROL) && !Down(keys, VK_MENU)) {
    // The low five bits are the same for both cases: 'c' (0x63) and 'C' (0x43) both become 3.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return static_cast<unsigned char>((c & 0x1F));
    return std::nullopt;
  }
  return c;
}

} // namespace

void InputMouseMove(TPoint screenPoint) { Queue({RawKind::Move, MouseButton::Left, screenPoint}); }
void InputMouseDown(MouseButton button, TPoint screenPoint) { Queue({RawKind::Down, button, screenPoint}); }
void InputMouseUp(MouseButton button, TPoint screenPoint) { Queue({RawKind::Up, button, screenPoint}); }

void InputClick(MouseButton button, TPoint screenPoint) {
  InputMouseDown(button, screenPoint);
  InputMouseUp(button, screenPoint);
}

void InputMouseWheel(int delta, TPoint screenPoint) {
  RawInput input{RawKind::Wheel, MouseButton::Left, screenPoint};
  input.delta = delta;
  Queue(input);
}

void InputKeyDown(int vk) {
  RawInput input{RawKind::KeyDown, MouseButton::Left, State().cursor};
  input.vk = vk & 0xFF;
  Queue(input);
}

void InputKeyDown(int vk, std::optional<unsigned char> character) {
  RawInput input{RawKind::KeyDown, MouseButton::Left, State().cursor};
  input.vk = vk & 0xFF;
  input.layoutCharacter = character ? static_cast<int>(*character) : kNoCharacter;
  if (input.vk == VK_PACKET) input.character = character.value_or(0);
  Queue(input);
}

void InputKeyUp(int vk) {
  RawInput input{RawKind::KeyUp, MouseButton::Left, State().cursor};
  input.vk = vk & 0xFF;
  Queue(input);
}

void InputKey(int vk) {
  InputKeyDown(vk);
  InputKeyUp(vk);
}

void InputKeysHeld(std::span<const int> held) {
  RawInput input{RawKind::KeysHeld, MouseButton::Left, State().cursor};
  input.held.assign(held.begin(), held.end());
  Queue(std::move(input));
}

// Each character with a key becomes a full press and release, and Shift is pressed and released
// around each one that needs it: "Ab" queues Shift down, A down, A up, Shift up, B down, B up.
void InputText(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::optional<KeyFor> key = KeyForCharacter(c)) {
      if (key->shift) InputKeyDown(VK_SHIFT);
      InputKey(key->vk);
      if (key->shift) InputKeyUp(VK_SHIFT);
      continue;
    }
    for (RawKind kind : {RawKind::KeyDown, RawKind::KeyUp}) {
      RawInput input{kind, MouseButton::Left, State().cursor};
      input.vk = VK_PACKET;
      input.character = c;
      Queue(input);
    }
  }
}

void ResetInput() {
  // Tracking ends first because its record holds the timer id; replacing the state beforehand
  // would leave that timer running. The final MoveCursor is needed because the shared cursor lies
  // outside InputState.
  EndTracking();
  State() = InputState{};
  MoveCursor({});
}

bool TakeInputMessage(TMsg& msg, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  InputState& state = State();
  // Routing sends messages, and a handler may run a message loop of its own. Such a nested call
  // must not route more input while the outer one is about to fill the same slot.
  if (state.routing) return false;
  const auto route = [&state](const RawInput& input) {
    state.routing = true;
    // The destructor clears the flag however Route ends, an exception included; a flag left set
    // would block all input from then on.
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{state.routing};
    state.routedFrom = input;
    state.routedCapture = GetCapture();
    state.routed = Route(input);
  };
  if (state.routed && IsMouse(state.routedFrom.kind) && state.routedCapture != GetCapture()) route(state.routedFrom);
  // Input that yields no message, such as an eaten click or a held-keys report, is used up and the
  // next is tried. Each one is copied and popped before routing, since handlers may queue more
  // input meanwhile.
  while (!state.routed) {
    if (state.raw.empty()) return false;
    const RawInput input = state.raw.front();
    state.raw.pop_front();
    route(input);
  }
  // The target may have been destroyed after the message was routed. That message is dropped and
  // the search starts over with the next input.
  if (state.routed->hwnd && !IsWindow(state.routed->hwnd)) {
    state.routed.reset();
    return TakeInputMessage(msg, window, filterMin, filterMax, remove);
  }
  // A message outside the filter stays in the slot and holds back whatever is queued behind it:
  // with a mouse move in front, asking only for key messages answers false even if a key waits
  // next.
  if (!Matches(*state.routed, window, filterMin, filterMax)) return false;
  msg = *state.routed;
  if (remove) state.routed.reset();
  return true;
}

bool InputPending() { return !State().raw.empty() || State().routed.has_value(); }

bool RawInputEndsWithRelease() {
  const std::deque<RawInput>& raw = State().raw;
  if (raw.empty()) return false;
  const RawKind last = raw.back().kind;
  return last == RawKind::KeyUp || last == RawKind::Up || last == RawKind::Wheel;
}

// Reads the key state and the stored layout character as they stand now, so it has to be called
// before later input is routed. The character is posted with the key's own lParam.
bool TranslateMessage(const TMsg& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  const int vk = static_cast<int>(msg.wParam & 0xFF);
  const int layout = State().keyCharacters[static_cast<std::size_t>(vk)];
  const std::optional<unsigned char> c =
      layout == kUsLayout ? CharacterFor(vk, msg.lParam, State().syncKeys) : LayoutCharacter(layout, State().syncKeys);
  if (!c) return false;
  const UINT message = msg.message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  return PostMessage(msg.hwnd, message, *c, msg.lParam);
}

std::int16_t GetKeyState(int vk) {
  const std::uint8_t key = State().syncKeys[static_cast<std::size_t>(vk & 0xFF)];
  // A held key gives 0xFF80, which is -128 as a signed 16-bit value, or -127 when toggled as well;
  // a toggled key that is up gives 1.
  return static_cast<std::int16_t>(((key & 0x80) ? 0xFF80 : 0) | (key & 0x01));
}

void GetKeyboardState(KeyboardState& state) { state = State().syncKeys; }
void SetKeyboardState(const KeyboardState& state) { State().syncKeys = state; }

TPoint GetCursorPos() {
  const std::uint64_t packed = SharedCursor().load();
  return {static_cast<std::int32_t>(packed >> 32), static_cast<std::int32_t>(packed & 0xFFFFFFFFu)};
}

// GetCursorPos answers the new point at once because Queue moves the cursor; the WM_MOUSEMOVE
// follows when the queued move is routed.
bool SetCursorPos(TPoint screenPoint) {
  InputMouseMove(screenPoint);
  return true;
}

void NoteCursorPos(TPoint screenPoint) { MoveCursor(screenPoint); }

bool ClipCursor(const TRect* rect) {
  InputState& state = State();
  if (rect == nullptr) {
    state.cursorClip.reset();
    return true;
  }
  TRect r = IntersectRect(*rect, VirtualScreenRect());
  // A rectangle wholly off the virtual screen leaves an empty intersection, which ClippedPoint
  // could not clamp to, so the cursor is held to the single pixel at the requested corner.
  if (r.IsEmpty()) r = {rect->Left, rect->Top, rect->Left + 1, rect->Top + 1};
  state.cursorClip = r;
  MoveCursor(state.cursor);
  return true;
}

bool GetClipCursor(TRect& rect) {
  const std::optional<TRect>& clip = State().cursorClip;
  rect = clip ? *clip : VirtualScreenRect();
  return true;
}

DWORD GetMessagePos() {
  const TPoint p = State().messagePos;
  return static_cast<DWORD>(MAKELPARAM(p.X, p.Y));
}

std::uint32_t GetMessageTime() { return State().messageTime; }

void NoteMessageTaken(const TMsg& msg) {
  State().messagePos = msg.pt;
  State().messageTime = msg.time;
}

bool MenuKeyTappedAlone() { return State().menuKeyTapped; }

bool LastInputWasKey() { return State().lastInputKey; }

HCURSOR LoadCursor(HCURSOR id) { return id; }

HCURSOR SetCursor(HCURSOR cursor) {
  const HCURSOR previous = State().cursorShape;
  State().cursorShape = cursor;
  return previous;
}

HCURSOR GetCursor() { return State().cursorShape; }

bool TrackMouseEvent(TRACKMOUSEEVENT& track) {
  InputState& state = State();
  Tracking& tracking = state.tracking;
  if (track.dwFlags & TME_QUERY) {
    const bool any = tracking.leave || tracking.hover;
    track.dwFlags = (tracking.leave ? TME_LEAVE : 0) | (tracking.hover ? TME_HOVER : 0) |
                    (any && tracking.nonClient ? TME_NONCLIENT : 0);
    track.hwndTrack = any ? tracking.window : nullptr;
    track.dwHoverTime = tracking.hover ? tracking.hoverMs : 0;
    return true;
  }
  if (!IsWindow(track.hwndTrack)) return false;
  const bool nonClient = (track.dwFlags & TME_NONCLIENT) != 0;
  // With nothing tracked the stored window is null, so this is false for any valid window.
  const bool same = tracking.window == track.hwndTrack && tracking.nonClient == nonClient;
  if (track.dwFlags & TME_CANCEL) {
    if (!same) return true;
    if (track.dwFlags & TME_LEAVE) tracking.leave = false;
    if (track.dwFlags & TME_HOVER) {
      tracking.hover = false;
      StopHoverTimer(tracking);
    }
    if (!tracking.leave && !tracking.hover) EndTracking();
    return true;
  }
  if (!(track.dwFlags & (TME_LEAVE | TME_HOVER))) return true;
  // Compares with the position noted at the last routed mouse message, so moves still in the queue
  // do not count. A hover request for a window the cursor is not over is ignored, though the
  // answer is still true.
  if (state.hoverWindow != track.hwndTrack || state.hoverNonClient != nonClient) {
    // Not where the cursor is: left already.
    if (track.dwFlags & TME_LEAVE) PostMessage(track.hwndTrack, nonClient ? WM_NCMOUSELEAVE : WM_MOUSELEAVE);
    return true;
  }
  // Only one window and area can be tracked, so a request for another replaces the old tracking
  // without posting its leave message.
  if (!same) EndTracking();
  tracking.window = track.hwndTrack;
  tracking.nonClient = nonClient;
  if (track.dwFlags & TME_LEAVE) tracking.leave = true;
  if ((track.dwFlags & TME_HOVER) && !(same && tracking.hover)) {
    // A request repeated while hover tracking runs leaves its time running.
    tracking.hover = true;
    tracking.hoverMs = track.dwHoverTime == HOVER_DEFAULT || track.dwHoverTime == 0
                           ? GetSystemSettings().mouseHoverTimeMs
                           : track.dwHoverTime;
    StartHoverTimer(state.hoverPoint);
  }
  return true;
}

} // namespace qv
