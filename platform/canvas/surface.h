// Pixel surfaces: the memory behind every bitmap and every device context.
//
// A surface is a width x height array of 32-bit pixels 0xAARRGGBB with premultiplied alpha (cairo's ARGB32 layout).
// Everything the drawing layer paints is opaque; only images loaded from PNG files may carry transparency. A
// monochrome surface holds only black and white pixels. Surfaces are shared through std::shared_ptr by the bitmap
// that owns them and the device contexts they are selected into. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qv {

class TSurface {
public:
  static constexpr int kMaxSide = 32767;
  static constexpr std::int64_t kMaxPixels = std::int64_t{1} << 26;

  // Filled with `fill`. Throws EInvalidArgument for a negative or oversized size.
  TSurface(int width, int height, bool monochrome = false, std::uint32_t fill = 0xFF000000u);

  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Monochrome() const { return monochrome_; }

  std::uint32_t Pixel(int x, int y) const { return pixels_[Index(x, y)]; }
  void SetPixel(int x, int y, std::uint32_t pixel) { pixels_[Index(x, y)] = pixel; }
  std::span<std::uint32_t> Pixels() { return pixels_; }
  std::span<const std::uint32_t> Pixels() const { return pixels_; }

  // New size; the old content stays at the top-left, new pixels take `fill`.
  void Resize(int width, int height, std::uint32_t fill);
  // Turns into a monochrome surface, mapping each pixel to the nearer of black and white.
  void SetMonochrome(bool monochrome);

  // PNG files (file names in UTF-8). Save throws EFCreateError; Load throws EFOpenError when the file cannot be
  // read as a PNG image and EInvalidArgument when it is too large.
  void SavePng(const std::string& fileName) const;
  static std::shared_ptr<TSurface> LoadPng(const std::string& fileName);

private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  bool monochrome_ = false;
  std::vector<std::uint32_t> pixels_;
};

// The nearer of opaque black and opaque white to `pixel`.
std::uint32_t MonoPixel(std::uint32_t pixel);

} // namespace qv
