#include "platform/canvas/image_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform/canvas/testing/test_support.h"
#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

using test::Canvas;

// A 48 x 16 strip of three images: a magenta background with a black 4 x 4 square at (2 + 4n, 2), a white pixel at
// (8, 8) of the second image.
void PaintStrip(TBitmap& strip) {
  strip.SetSize(48, 16);
  strip.Canvas().Brush().SetColor(clFuchsia);
  strip.Canvas().FillRect({0, 0, 48, 16});
  strip.Canvas().Brush().SetColor(clBlack);
  for (int n = 0; n < 3; ++n) strip.Canvas().FillRect(Bounds(16 * n + 2 + 4 * n, 2, 4, 4));
  strip.Canvas().SetPixel(16 + 8, 8, clWhite);
}

TEST(ImageList, AddMaskedCutsTheStripAndLeavesTheMaskColourOut) {
  TBitmap strip;
  PaintStrip(strip);
  TImageList list;
  int changes = 0;
  list.OnChange = [&] { ++changes; };
  EXPECT_EQ(list.AddMasked(strip, clFuchsia), 0);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(changes, 1);
  Canvas c(20, 20, clAqua);
  list.Draw(*c.dc, 2, 2, 1);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clBlack), 16);
  EXPECT_EQ(c.Count({8, 4, 12, 8}, clBlack), 16);
  EXPECT_EQ(c.At(10, 10), clWhite);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clAqua), 400 - 17);
  for (int bad : {-1, 3}) list.Draw(*c.dc, 0, 0, bad);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clAqua), 400 - 17) << "indexes outside the list draw nothing";

  TImageList opaque;
  opaque.AddMasked(strip, clNone);
  Canvas o(16, 16, clAqua);
  opaque.Draw(*o.dc, 0, 0, 0);
  EXPECT_EQ(o.Count({0, 0, 16, 16}, clFuchsia), 256 - 16);
  TBitmap narrow(8, 16);
  EXPECT_EQ(opaque.AddMasked(narrow, clNone), -1);
}

TEST(ImageList, DisabledImagesAreEmbossed) {
  TBitmap strip;
  PaintStrip(strip);
  TImageList list;
  list.AddMasked(strip, clFuchsia);
  Canvas c(20, 20, clSilver);
  list.Draw(*c.dc, 0, 0, 1, false);
  // The black square at (6, 2)-(10, 6) turns into shadow; its highlight shows one pixel down and right; the white
  // pixel is not part of the disabled picture.
  EXPECT_EQ(c.Count({6, 2, 10, 6}, clGray), 16);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clWhite), 7);
  EXPECT_EQ(c.At(10, 6), clWhite);
  EXPECT_EQ(c.At(8, 8), clSilver);
  EXPECT_EQ(c.Count({0, 0, 20, 20}, clBlack), 0);
  c.Dump("imagelist_disabled");
}

TEST(Canvas, ToolsApplyToEachOperation) {
  TBitmap b(40, 20);
  TCanvas& canvas = b.Canvas();
  canvas.Brush().SetColor(clYellow);
  canvas.Pen().SetColor(clRed);
  canvas.Rectangle(0, 0, 10, 10);
  EXPECT_EQ(canvas.Pixel(0, 0), clRed);
  EXPECT_EQ(canvas.Pixel(5, 5), clYellow);
  canvas.Pen().SetMode(TPenMode::pmNot);
  canvas.MoveTo(20, 0);
  canvas.LineTo(20, 10);
  EXPECT_EQ(canvas.Pixel(20, 5), clBlack);
  canvas.Pen().SetMode(TPenMode::pmCopy);

  TFixedTextEngine fixed;
  ScopedTextEngine installed(fixed);
  canvas.Font().SetColor(clBlue);
  canvas.Brush().SetStyle(TBrushStyle::bsClear);
  canvas.TextOut(22, 0, "a");
  EXPECT_EQ(canvas.Pixel(22, 1), clBlue);
  EXPECT_EQ(canvas.Pixel(22, 0), clWhite) << "a clear brush draws text transparently";
  canvas.Brush().SetStyle(TBrushStyle::bsSolid);
  canvas.TextRect({30, 0, 34, 20}, 30, 0, "bb");
  EXPECT_EQ(canvas.Pixel(30, 0), clYellow);
  EXPECT_EQ(canvas.Pixel(34, 1), clWhite) << "clipped to the rectangle";
  EXPECT_EQ(canvas.TextWidth("abc"), 24);
  EXPECT_EQ(canvas.TextHeight("abc"), 13);
  EXPECT_EQ(canvas.ClipRect(), (TRect{0, 0, 40, 20}));

  TFont font;
  int changes = 0;
  font.OnChange = [&] { ++changes; };
  font.SetSize(8);
  EXPECT_EQ(font.Height(), -11);
  EXPECT_EQ(changes, 0) << "no change, no notification";
  font.SetSize(24);
  EXPECT_EQ(font.Height(), -32);
  EXPECT_EQ(font.Size(), 24);
  font.SetStyle(TFontStyle::fsBold | TFontStyle::fsUnderline);
  EXPECT_EQ(font.Handle().Weight, FW_BOLD);
  EXPECT_TRUE(font.Handle().Underline);
  EXPECT_EQ(changes, 2);
}

TEST(Bitmap, SizeTransparencyAndBrushCopy) {
  TBitmap b(4, 3);
  b.Canvas().SetPixel(0, 0, clRed);
  b.SetSize(6, 5);
  EXPECT_EQ(b.Canvas().Pixel(0, 0), clRed);
  EXPECT_EQ(b.Canvas().Pixel(5, 4), clWhite);
  b.Canvas().SetPixel(0, 4, clLime);  // bottom-left: the transparent colour
  b.Canvas().SetPixel(3, 3, clLime);
  b.Transparent = true;
  EXPECT_EQ(b.TransparentColor(), clLime);
  Canvas c(10, 10, clAqua);
  TCanvas canvas(*c.dc);
  canvas.Draw(1, 1, b);
  EXPECT_EQ(c.At(1, 5), clAqua);
  EXPECT_EQ(c.At(4, 4), clAqua);
  EXPECT_EQ(c.At(1, 1), clRed);
  EXPECT_EQ(c.At(2, 2), clWhite);

  canvas.Brush().SetColor(clNavy);
  canvas.BrushCopy({0, 0, 6, 5}, b, {0, 0, 6, 5}, clLime);
  EXPECT_EQ(c.At(0, 4), clNavy);
  EXPECT_EQ(c.At(3, 3), clNavy);
  EXPECT_EQ(c.At(0, 0), clRed);

  TBitmap copy;
  copy.Assign(b);
  EXPECT_EQ(copy.Width(), 6);
  EXPECT_TRUE(copy.Transparent);
  EXPECT_EQ(copy.Canvas().Pixel(0, 0), clRed);
  EXPECT_THROW(b.SetSize(-1, 4), EInvalidArgument);
  EXPECT_THROW(b.SetSize(40000, 4), EInvalidArgument);
}

TEST(Bitmap, PngRoundTripAndUnreadableFiles) {
  // A folder of this process's own: the suite may run in several processes at once.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qv_canvas_png_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  TBitmap b(3, 2);
  b.Canvas().SetPixel(2, 1, RGB(1, 2, 3));
  b.SaveToFile((dir / "b.png").string());
  TBitmap loaded;
  int changes = 0;
  loaded.OnChange = [&] { ++changes; };
  loaded.LoadFromFile((dir / "b.png").string());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(loaded.Width(), 3);
  EXPECT_EQ(loaded.Canvas().Pixel(2, 1), RGB(1, 2, 3));
  EXPECT_EQ(loaded.Canvas().Pixel(0, 0), clWhite);

  {
    std::FILE* f = std::fopen((dir / "bad.png").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\x89PNG\r\n\x1a\n not really", f);
    std::fclose(f);
  }
  EXPECT_THROW(loaded.LoadFromFile((dir / "bad.png").string()), EFOpenError);
  EXPECT_THROW(loaded.LoadFromFile((dir / "missing.png").string()), EFOpenError);
  {
    // A few bytes that claim a 30000 x 30000 image are refused from the header, before any decoding.
    const unsigned char huge[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                  0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 6, 0, 0, 0};
    std::FILE* f = std::fopen((dir / "huge.png").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(huge, 1, sizeof huge, f);
    std::fclose(f);
  }
  EXPECT_THROW(loaded.LoadFromFile((dir / "huge.png").string()), EInvalidArgument);
  EXPECT_EQ(loaded.Width(), 3) << "a failed load keeps the picture";

  // An icon keeps its transparency: a half-transparent red pixel over white gives pink.
  auto image = std::make_shared<TSurface>(2, 1, false, 0u);
  image->SetPixel(0, 0, 0x80800000u);
  image->SavePng((dir / "icon.png").string());
  TIcon icon;
  icon.LoadFromFile((dir / "icon.png").string());
  Canvas c(2, 1);
  TCanvas canvas(*c.dc);
  canvas.Draw(0, 0, icon);
  EXPECT_EQ(GetRValue(c.At(0, 0)), 255);
  EXPECT_NEAR(GetGValue(c.At(0, 0)), 127, 2);
  EXPECT_EQ(c.At(1, 0), clWhite);
  TImageList list(2, 1);
  EXPECT_EQ(list.AddIcon(icon), 0);
  // And comes back out of the list whole; an index outside the list gives an empty icon.
  TIcon back;
  list.GetIcon(0, back);
  ASSERT_FALSE(back.Empty());
  EXPECT_EQ(back.Image()->Pixel(0, 0), 0x80800000u);
  for (int outside : {-1, 1}) {
    list.GetIcon(outside, back);
    EXPECT_TRUE(back.Empty()) << outside;
  }
  std::filesystem::remove_all(dir);
}

// A control-like holder of an image list: hears its changes through a link and forgets it when it is freed.
class ListHolder : public TComponent {
public:
  ListHolder() : TComponent(nullptr) { link_.OnChange = [this] { ++changes; }; }
  void SetImages(TImageList* images) {
    if (images_ != nullptr) images_->UnRegisterChanges(link_);
    images_ = images;
    if (images_ == nullptr) return;
    images_->RegisterChanges(link_);
    images_->FreeNotification(this);
  }
  TImageList* Images() const { return images_; }
  TChangeLink& Link() { return link_; }
  int changes = 0;

protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove && component == images_) images_ = nullptr;
  }

private:
  TImageList* images_ = nullptr;
  TChangeLink link_;
};

TEST(ImageList, AHolderHearsOfChangesAndOfTheListBeingFreed) {
  TBitmap strip;
  PaintStrip(strip);
  auto owner = std::make_unique<TComponent>(nullptr);
  auto* list = new TImageList(owner.get(), 16, 16);
  ListHolder holder;
  holder.SetImages(list);
  list->AddMasked(strip, clFuchsia);
  list->Delete(0);
  list->Clear();
  EXPECT_EQ(holder.changes, 3);
  EXPECT_EQ(holder.Link().Sender(), list);

  // Freed by its owner: the holder's pointer and the link's sender are cleared, the link outlives the list.
  owner.reset();
  EXPECT_EQ(holder.Images(), nullptr);
  EXPECT_EQ(holder.Link().Sender(), nullptr);

  // A link freed before its list unregisters itself, so the list's next change reaches nobody.
  TImageList kept;
  {
    ListHolder shortLived;
    shortLived.SetImages(&kept);
    kept.Clear();
    EXPECT_EQ(shortLived.changes, 1);
  }
  kept.Clear();
  // Registering with another list moves the link.
  TImageList other;
  holder.SetImages(&kept);
  other.RegisterChanges(holder.Link());
  kept.Clear();
  other.Clear();
  EXPECT_EQ(holder.changes, 4);
}

} // namespace
} // namespace qv
