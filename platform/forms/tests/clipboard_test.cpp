// The clipboard object over the in-process clipboard.
#include <gtest/gtest.h>

#include "platform/forms/clipboard.h"
#include "platform/winsys/clipboard.h"

namespace qv::testing {
namespace {

TEST(ClipboardObject, TextSetReadsBackAndClearingLeavesNoText) {
  // Puts the in-process clipboard in place before anything is read, as the first two checks need a
  // clipboard that holds no text.
  SetClipboardBackend(nullptr);
  TClipboard& clipboard = Clipboard();
  EXPECT_FALSE(clipboard.HasFormat(CF_TEXT));
  EXPECT_EQ(clipboard.AsText(), "");
  // The bytes 0xE9 and 0x80 lie above ASCII, so an equal result shows they pass through
  // unconverted.
  clipboard.SetAsText("Caf\xE9 \x80");
  EXPECT_EQ(clipboard.AsText(), "Caf\xE9 \x80");
  EXPECT_EQ(GetClipboardText(), "Caf\xE9 \x80") << "the window system's clipboard holds it";
  EXPECT_TRUE(clipboard.HasFormat(CF_TEXT));
  EXPECT_FALSE(clipboard.HasFormat(2)) << "text is the only format";
  clipboard.Clear();
  EXPECT_FALSE(clipboard.HasFormat(CF_TEXT));
  EXPECT_EQ(clipboard.AsText(), "");
}

} // namespace
} // namespace qv::testing
