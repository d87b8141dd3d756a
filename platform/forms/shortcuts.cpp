/*
 * Packs a key and its modifiers into one value and turns that value into menu text. Ctrl with N is
 * 0x4E | 0x4000 = 0x404E, which ShortCutToText splits again into "Ctrl+" and "N".
 */
#include "platform/forms/shortcuts.h"

#include <array>
#include <utility>

#include "platform/winsys/input.h"

namespace qv {

namespace {

constexpr std::intptr_t kAltMask = 0x20000000;

String KeyName(int key) {
  static constexpr std::array<std::pair<int, const char*>, 15> kNames{{
      {VK_BACK, "BkSp"},  {VK_TAB, "Tab"},   {VK_RETURN, "Enter"}, {VK_ESCAPE, "Esc"},   {VK_SPACE, "Space"},
      {VK_PRIOR, "PgUp"}, {VK_NEXT, "PgDn"}, {VK_END, "End"},      {VK_HOME, "Home"},    {VK_LEFT, "Left"},
      {VK_UP, "Up"},      {VK_RIGHT, "Right"}, {VK_DOWN, "Down"},  {VK_INSERT, "Ins"},   {VK_DELETE, "Del"},
  }};
  // The virtual-key codes of digits and letters equal their ASCII codes.
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return String(1, static_cast<char>(key));
  // The F keys have consecutive codes: VK_F1 + 4 gives "F5".
  if (key >= VK_F1 && key < VK_F1 + 12) return "F" + std::to_string(key - VK_F1 + 1);
  for (const auto& [code, name] : kNames)
    if (code == key) return name;
  return "";
}

} // namespace

TShortCut ShortCut(int key, TShiftState shift) {
  // A larger code would spill into the modifier bits.
  if (key < 0 || key > 0xFF) return scNone;
  TShortCut result = static_cast<TShortCut>(key);
  if (shift.Contains(TShiftStateItem::ssShift)) result |= scShift;
  if (shift.Contains(TShiftStateItem::ssCtrl)) result |= scCtrl;
  if (shift.Contains(TShiftStateItem::ssAlt)) result |= scAlt;
  return result;
}

String ShortCutToText(TShortCut shortCut) {
  const String name = KeyName(shortCut & 0xFF);
  // Modifiers without a named key give no text, rather than a bare "Ctrl+".
  if (name.empty()) return "";
  String text;
  if (shortCut & scShift) text += "Shift+";
  if (shortCut & scCtrl) text += "Ctrl+";
  if (shortCut & scAlt) text += "Alt+";
  return text + name;
}

TShiftState KeyDataToShiftState(std::intptr_t keyData) {
  TShiftState shift;
  // GetKeyState sets the high bit while the key is down, which makes the result negative.
  if (GetKeyState(VK_SHIFT) < 0) shift.Include(TShiftStateItem::ssShift);
  if (GetKeyState(VK_CONTROL) < 0) shift.Include(TShiftStateItem::ssCtrl);
  if (keyData & kAltMask) shift.Include(TShiftStateItem::ssAlt);
  return shift;
}

} // namespace qv
