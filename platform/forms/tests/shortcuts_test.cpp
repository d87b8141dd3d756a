/*
 * Checks that a key and its shift state combine into one shortcut value, that the value turns into
 * menu text, and that Alt is read from the key message data.
 */
#include <gtest/gtest.h>

#include "platform/forms/shortcuts.h"
#include "platform/winsys/input.h"

namespace qv::testing {
namespace {

TEST(ShortCuts, ComposedAndShownAsMenuText) {
  struct Case {
    int key;
    TShiftState shift;
    TShortCut value;
    const char* text;
  };
  // The modifiers are bits above the key's low byte: Ctrl+N is 0x4000 + 0x4E = 0x404E, and Shift
  // adds 0x2000, Alt 0x8000. Key 0x100 does not fit the low byte and gives 0.
  const Case cases[] = {
      {'N', {TShiftStateItem::ssCtrl}, 0x404E, "Ctrl+N"},
      {VK_F3, {}, 0x72, "F3"},
      {VK_DELETE, {TShiftStateItem::ssCtrl}, 0x402E, "Ctrl+Del"},
      {'1', {TShiftStateItem::ssAlt}, 0x8031, "Alt+1"},
      {'S', {TShiftStateItem::ssShift, TShiftStateItem::ssCtrl, TShiftStateItem::ssAlt}, 0xE053, "Shift+Ctrl+Alt+S"},
      {VK_F12, {TShiftStateItem::ssShift}, 0x207B, "Shift+F12"},
      {VK_SHIFT, {}, 0x10, ""},  // no name: no text
      {0x100, {TShiftStateItem::ssCtrl}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ShortCut(c.key, c.shift), c.value);
    EXPECT_EQ(ShortCutToText(c.value), c.text);
  }
  EXPECT_EQ(ShortCutToText(0), "");
}

TEST(ShortCuts, AltComesFromTheKeyData) {
  EXPECT_TRUE(KeyDataToShiftState(0x20000000).Contains(TShiftStateItem::ssAlt));
  EXPECT_FALSE(KeyDataToShiftState(0).Contains(TShiftStateItem::ssAlt));
}

} // namespace
} // namespace qv::testing
