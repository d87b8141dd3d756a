// The in-process clipboard that serves headless runs, and cursors made from masks.
#include <gmock/gmock.h>

#include "platform/winsys/clipboard.h"
#include "platform/winsys/input.h"

namespace qv::testing {
namespace {

TEST(Clipboard, HoldsTheLastTextSetInProcess) {
  SetClipboardBackend(nullptr);
  EXPECT_FALSE(ClipboardHasText());
  EXPECT_EQ(GetClipboardText(), std::nullopt);
  SetClipboardText("Caf\xE9 \x80");
  EXPECT_TRUE(ClipboardHasText());
  EXPECT_EQ(GetClipboardText(), "Caf\xE9 \x80");
  SetClipboardText("");
  EXPECT_EQ(GetClipboardText(), "") << "empty text is still text";
}

TEST(Cursors, AreMadeFromMasksOfTheirSizeAndForgottenWhenDestroyed) {
  // Sixteen rows of two bytes fill a 16 x 16 mask exactly. The smaller cases take a prefix of this
  // buffer, so no case may ask for more than 32 bytes.
  const std::vector<std::uint8_t> masks(2 * 16, 0xAA);
  struct Case {
    int width, height;
    std::size_t bytes;
    bool made;
  } cases[] = {{16, 16, 32, true}, {9, 2, 4, true}, {9, 2, 3, false}, {0, 4, 32, false},
               {257, 1, 32, false}, {16, -1, 32, false}};
  // Rows are padded to whole bytes: 9 pixels need (9 + 7) / 8 = 2 bytes, so 9 x 2 needs 4 and the
  // case with 3 is refused.
  for (const Case& c : cases) {
    const std::span<const std::uint8_t> mask(masks.data(), c.bytes);
    // The hot spot row 40 lies below both valid heights and must come back as the last row, 15 for
    // 16 x 16.
    const HCURSOR cursor = CreateCursor(3, 40, c.width, c.height, mask, mask);
    EXPECT_EQ(cursor != 0, c.made) << c.width << "x" << c.height << " from " << c.bytes << " bytes";
    if (!cursor) continue;
    const std::optional<CursorImage> image = GetCursorImage(cursor);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->yHotSpot, c.height - 1) << "the hot spot stays inside the cursor";
    EXPECT_EQ(image->andMask.size(), static_cast<std::size_t>((c.width + 7) / 8 * c.height));
    EXPECT_TRUE(DestroyCursor(cursor));
    EXPECT_FALSE(GetCursorImage(cursor));
  }
  // The predefined cursors can't be destroyed and have no image to read.
  EXPECT_FALSE(DestroyCursor(IDC_ARROW));
  EXPECT_FALSE(GetCursorImage(IDC_IBEAM));
}

} // namespace
} // namespace qv::testing
