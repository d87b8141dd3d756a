/*
 * Turns an X keysym into a virtual-key code and, separately, into the Windows-1252 character it
 * types. KeysymToVirtualKey sorts out silent modifiers, computes codes for contiguous ranges,
 * searches kKeys, and asks KeysymCharacter only when all of these fail. KeysymCharacter handles
 * control keys and keypad digits itself and takes the rest from keysym to Unicode, to UTF-8, to a
 * single Windows-1252 byte. The tables are constant and no state is kept between calls.
 */
#include "platform/winsys/x11_keys.h"

#include <X11/keysym.h>

#include <string>

#include "platform/rtl/cp1252.h"
#include "platform/winsys/input.h"

namespace qv {
namespace {

// One row of kKeys. Several keysyms may share a virtual key, as left and right Shift do, but a
// keysym should appear once, since the search stops at the first match.
struct KeyEntry {
  unsigned long keysym;
  int vk;
};

// Keys whose keysym is not a printable character of their own.
constexpr KeyEntry kKeys[] = {
    {XK_BackSpace, VK_BACK},    {XK_Tab, VK_TAB},           {XK_ISO_Left_Tab, VK_TAB},
    {XK_Return, VK_RETURN},     {XK_KP_Enter, VK_RETURN},   {XK_Pause, VK_PAUSE},
    {XK_Escape, VK_ESCAPE},     {XK_space, VK_SPACE},       {XK_Prior, VK_PRIOR},
    {XK_Next, VK_NEXT},         {XK_End, VK_END},           {XK_Home, VK_HOME},
    {XK_Left, VK_LEFT},         {XK_Up, VK_UP},             {XK_Right, VK_RIGHT},
    {XK_Down, VK_DOWN},         {XK_Insert, VK_INSERT},     {XK_Delete, VK_DELETE},
    {XK_KP_Prior, VK_PRIOR},    {XK_KP_Next, VK_NEXT},      {XK_KP_End, VK_END},
    {XK_KP_Home, VK_HOME},      {XK_KP_Left, VK_LEFT},      {XK_KP_Up, VK_UP},
    {XK_KP_Right, VK_RIGHT},    {XK_KP_Down, VK_DOWN},      {XK_KP_Insert, VK_INSERT},
    {XK_KP_Delete, VK_DELETE},  {XK_KP_Multiply, VK_MULTIPLY}, {XK_KP_Add, VK_ADD},
    {XK_KP_Subtract, VK_SUBTRACT}, {XK_KP_Decimal, VK_DECIMAL}, {XK_KP_Divide, VK_DIVIDE},
    {XK_Shift_L, VK_SHIFT},     {XK_Shift_R, VK_SHIFT},     {XK_Control_L, VK_CONTROL},
    {XK_Control_R, VK_CONTROL}, {XK_Alt_L, VK_MENU},        {XK_Alt_R, VK_MENU},
    {XK_Meta_L, VK_MENU},       {XK_Meta_R, VK_MENU},       {XK_Super_L, VK_LWIN},
    {XK_Super_R, VK_LWIN},      {XK_Menu, VK_APPS},         {XK_Caps_Lock, VK_CAPITAL},
    {XK_Num_Lock, VK_NUMLOCK},  {XK_Scroll_Lock, VK_SCROLL},
    // Punctuation keys of the US layout, plain and shifted.
    {XK_semicolon, VK_OEM_1},   {XK_colon, VK_OEM_1},       {XK_equal, VK_OEM_PLUS},
    {XK_plus, VK_OEM_PLUS},     {XK_comma, VK_OEM_COMMA},   {XK_less, VK_OEM_COMMA},
    {XK_minus, VK_OEM_MINUS},   {XK_underscore, VK_OEM_MINUS}, {XK_period, VK_OEM_PERIOD},
    {XK_greater, VK_OEM_PERIOD}, {XK_slash, VK_OEM_2},      {XK_question, VK_OEM_2},
    {XK_grave, VK_OEM_3},       {XK_asciitilde, VK_OEM_3},  {XK_bracketleft, VK_OEM_4},
    {XK_braceleft, VK_OEM_4},   {XK_backslash, VK_OEM_5},   {XK_bar, VK_OEM_5},
    {XK_bracketright, VK_OEM_6}, {XK_braceright, VK_OEM_6}, {XK_apostrophe, VK_OEM_7},
    {XK_quotedbl, VK_OEM_7},    {XK_exclam, '1'},           {XK_at, '2'},
    {XK_numbersign, '3'},       {XK_dollar, '4'},           {XK_percent, '5'},
    {XK_asciicircum, '6'},      {XK_ampersand, '7'},        {XK_asterisk, '8'},
    {XK_parenleft, '9'},        {XK_parenright, '0'},
};

// Keysyms that are no key of the window system.
constexpr unsigned long kSilentModifiers[] = {XK_ISO_Level3_Shift, XK_Mode_switch, XK_Hyper_L, XK_Hyper_R,
                                              XK_ISO_Level5_Shift};

// The Unicode value of a keysym: Latin-1 keysyms are their own code point, 0x01000000 + U are U, and the euro
// sign has a keysym of its own. Other legacy keysyms (Greek, Cyrillic, ...) have no Windows-1252 character, so
// they need no table here.
std::optional<char32_t> KeysymUnicode(unsigned long keysym) {
  // The gap from 0x7F to 0x9F holds control codes, which are no Latin-1 keysyms.
  if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return char32_t(keysym);
  // The low 24 bits can exceed the last Unicode code point, 0x10FFFF, so the caller must check the
  // range. Example: 0x010020AC gives U+20AC.
  if ((keysym & 0xFF000000UL) == 0x01000000UL) return char32_t(keysym & 0x00FFFFFFUL);
  if (keysym == XK_EuroSign) return U'\u20AC';
  return std::nullopt;
}

// Expects a valid code point: surrogates and values above 0x10FFFF are not checked here but in
// KeysymCharacter. U+20AC takes the three-byte branch and becomes E2 82 AC.
std::string EncodeUtf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

} // namespace

std::optional<unsigned char> KeysymCharacter(unsigned long keysym) {
  // These keysyms lie outside the ranges KeysymUnicode knows, so their control characters are
  // given here.
  switch (keysym) {
    case XK_Return:
    case XK_KP_Enter: return '\r';
    case XK_Tab:
    case XK_ISO_Left_Tab: return '\t';
    case XK_BackSpace: return '\b';
    case XK_Escape: return 27;
    default: break;
  }
  // Keypad digits type the same characters as the main row: XK_KP_7 gives "7".
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<unsigned char>('0' + (keysym - XK_KP_0));
  const std::optional<char32_t> unicode = KeysymUnicode(keysym);
  // Must come before EncodeUtf8, which would turn such values into malformed UTF-8.
  if (!unicode || *unicode > 0x10FFFF || (*unicode >= 0xD800 && *unicode <= 0xDFFF)) return std::nullopt;
  const std::optional<String> text = TryUtf8ToCp1252(EncodeUtf8(*unicode));
  // The result is one byte, so a conversion that yields any other length counts as no character.
  if (!text || text->size() != 1) return std::nullopt;
  return static_cast<unsigned char>((*text)[0]);
}

std::optional<int> KeysymToVirtualKey(unsigned long keysym) {
  // Comes first because these modifiers would otherwise fall through to the last line and be
  // reported as kVkUnknownKey.
  for (unsigned long silent : kSilentModifiers) {
    if (keysym == silent) return std::nullopt;
  }
  // Both cases of a letter give the capital's code, so Shift and Caps Lock do not change the key:
  // XK_q and XK_Q both give "Q".
  if (keysym >= XK_a && keysym <= XK_z) return static_cast<int>('A' + (keysym - XK_a));
  if (keysym >= XK_A && keysym <= XK_Z) return static_cast<int>(keysym);
  if (keysym >= XK_0 && keysym <= XK_9) return static_cast<int>(keysym);
  // Unlike their characters, the codes of keypad digits differ from the main row: XK_KP_5 gives
  // VK_NUMPAD0 + 5, XK_5 gives "5".
  if (keysym >= XK_KP_0 && keysym <= XK_KP_9) return static_cast<int>(VK_NUMPAD0 + (keysym - XK_KP_0));
  // Both sides number the function keys consecutively, so XK_F5 becomes VK_F1 + 4.
  if (keysym >= XK_F1 && keysym <= XK_F24) return static_cast<int>(VK_F1 + (keysym - XK_F1));
  // A shifted symbol finds the key it sits on: XK_exclam gives "1", while KeysymCharacter still
  // gives "!".
  for (const KeyEntry& entry : kKeys) {
    if (entry.keysym == keysym) return entry.vk;
  }
  // XK_eacute (0xE9) has no row but types a character, so it gives VK_PACKET; a legacy Greek
  // keysym has neither and gives kVkUnknownKey.
  return KeysymCharacter(keysym) ? VK_PACKET : kVkUnknownKey;
}

} // namespace qv
