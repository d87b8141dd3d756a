/*
 * Builds, resizes and converts the pixel arrays behind bitmaps, and moves them to and from PNG
 * files through cairo. The constructor and Resize pass CheckSize before they allocate, and LoadPng
 * also checks the file header before cairo decodes it. On a monochrome surface the constructor,
 * Resize and SetMonochrome send colours through MonoPixel, but SetPixel and Pixels() store what
 * they are given, so their callers must write only black or white there.
 */
#include "platform/canvas/surface.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/rtl/exceptions.h"

namespace qv {
namespace {

// Zero sides pass and give a surface without pixels. The area limit is separate from the side
// limit: 8192 x 8192 is exactly kMaxPixels and passes, while 32767 x 2049 has legal sides and is
// refused.
void CheckSize(int width, int height) {
  if (width < 0 || height < 0 || width > TSurface::kMaxSide || height > TSurface::kMaxSide ||
      std::int64_t{width} * height > TSurface::kMaxPixels)
    throw EInvalidArgument("Invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
}

// Cairo reports a failed creation with a surface in an error state, not with null, and such a
// surface may be destroyed like any other.
struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// Reads the image size from the PNG header and checks it before anything is decoded, so a small file that claims a
// huge image cannot make the decoder allocate for it.
void CheckPngHeader(const std::string& fileName) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Just enough for the 8-byte signature, the length and type of the first chunk, and the width
  // and height that follow at bytes 16 and 20. A shorter file fails the read.
  unsigned char header[24] = {};
  std::ifstream in(fileName, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, kSignature, 8) != 0 ||
      std::memcmp(header + 12, "IHDR", 4) != 0)
    throw EFOpenError("Cannot open file \"" + fileName + "\" as a PNG image");
  // PNG numbers are big-endian: the bytes 00 00 01 2C give 300 on any machine.
  const auto word = [&header](int at) {
    return std::uint32_t{header[at]} << 24 | std::uint32_t{header[at + 1]} << 16 | std::uint32_t{header[at + 2]} << 8 |
           header[at + 3];
  };
  const std::uint32_t width = word(16);
  const std::uint32_t height = word(20);
  // Compared while still unsigned: a width of 0xFFFFFFFF would turn into -1 in the cast below, and
  // the message would then name the wrong size.
  if (width > static_cast<std::uint32_t>(TSurface::kMaxSide) || height > static_cast<std::uint32_t>(TSurface::kMaxSide))
    throw EInvalidArgument("Invalid bitmap size " + std::to_string(width) + " x " + std::to_string(height));
  CheckSize(static_cast<int>(width), static_cast<int>(height));
}

} // namespace

// Compares the plain sum of the three channels with 384, ignoring alpha: silver (3 x 192 = 576)
// becomes white, pure red (255) black. The answer is opaque even for a transparent pixel.
std::uint32_t MonoPixel(std::uint32_t pixel) {
  const unsigned sum = ((pixel >> 16) & 0xFF) + ((pixel >> 8) & 0xFF) + (pixel & 0xFF);
  return sum >= 3 * 128 ? 0xFFFFFFFFu : 0xFF000000u;
}

TSurface::TSurface(int width, int height, bool monochrome, std::uint32_t fill) : monochrome_(monochrome) {
  CheckSize(width, height);
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), monochrome ? MonoPixel(fill) : fill);
}

// Pixel() indexes with the old width_, so the copy must finish before width_ and pixels_ change. A
// refused size throws before anything is touched. Spans taken from Pixels() earlier are no longer
// valid afterwards.
void TSurface::Resize(int width, int height, std::uint32_t fill) {
  CheckSize(width, height);
  if (monochrome_) fill = MonoPixel(fill);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  for (int y = 0; y < std::min(height, height_); ++y)
    for (int x = 0; x < std::min(width, width_); ++x)
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = Pixel(x, y);
  width_ = width;
  height_ = height;
  pixels_ = std::move(pixels);
}

// Passing false only lifts the restriction; colours lost in an earlier conversion do not come
// back.
void TSurface::SetMonochrome(bool monochrome) {
  if (monochrome && !monochrome_) std::transform(pixels_.begin(), pixels_.end(), pixels_.begin(), MonoPixel);
  monochrome_ = monochrome;
}

void TSurface::SavePng(const std::string& fileName) const {
  // A 0 x 0 surface is saved as one transparent pixel.
  CairoSurface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width_, 1), std::max(height_, 1)));
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  if (data == nullptr) throw EFCreateError("Cannot create file \"" + fileName + "\"");
  // Copied row by row because cairo's stride may be longer than width * 4; the pixel layout is the
  // same on both sides.
  for (int y = 0; y < height_; ++y)
    std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, &pixels_[Index(0, y)],
                static_cast<std::size_t>(width_) * 4);
  // Cairo must be told that its pixels were changed directly, or it may go on using what it had
  // cached.
  cairo_surface_mark_dirty(s.get());
  if (cairo_surface_write_to_png(s.get(), fileName.c_str()) != CAIRO_STATUS_SUCCESS)
    throw EFCreateError("Cannot create file \"" + fileName + "\"");
}

std::shared_ptr<TSurface> TSurface::LoadPng(const std::string& fileName) {
  CheckPngHeader(fileName);
  CairoSurface s(cairo_image_surface_create_from_png(fileName.c_str()));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    throw EFOpenError("Cannot open file \"" + fileName + "\" as a PNG image");
  const int width = cairo_image_surface_get_width(s.get());
  const int height = cairo_image_surface_get_height(s.get());
  auto out = std::make_shared<TSurface>(width, height);
  // Cairo loads a PNG without alpha as RGB24, whose top byte is undefined, so the loop below sets
  // alpha to opaque for it.
  const cairo_format_t format = cairo_image_surface_get_format(s.get());
  cairo_surface_flush(s.get());
  const unsigned char* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x)
      out->SetPixel(x, y, format == CAIRO_FORMAT_ARGB32 ? row[x] : (row[x] | 0xFF000000u));
  }
  return out;
}

} // namespace qv
