// The start that every table file header shares (docs/data-file-format.md, index-file-format.md,
// blob-file-format.md): the whole header as a byte image, the update stamp at offset 0 and the table version at
// offset 8. Each header class derives from it and adds its own fields.
//
// A value type; one thread at a time, as for the table that owns it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/storage/little_endian.h"

namespace novrix {

template <std::size_t Size>
class TFileHeaderImage {
public:
  using Image = std::array<std::uint8_t, Size>;

  Image& Bytes() { return bytes_; }
  const Image& Bytes() const { return bytes_; }
  void Clear() { bytes_.fill(0); }
  // Whether the `count` bytes from `first` (a reserved range of the format) are zero, and zeroing them.
  bool ZeroRange(std::size_t first, std::size_t count) const {
    return std::all_of(bytes_.begin() + first, bytes_.begin() + first + count, [](std::uint8_t b) { return b == 0; });
  }
  void ClearRange(std::size_t first, std::size_t count) { std::fill_n(bytes_.begin() + first, count, std::uint8_t{0}); }

  std::uint32_t UpdateStamp() const { return Get<std::uint32_t>(0); }
  void SetUpdateStamp(std::uint32_t v) { Put(0, v); }
  std::uint8_t Version() const { return bytes_[8]; }
  void SetVersion(std::uint8_t v) { bytes_[8] = v; }

protected:
  template <class T>
  T Get(std::size_t offset) const {
    return GetLE<T>(bytes_, offset);
  }
  template <class T>
  void Put(std::size_t offset, T v) {
    PutLE<T>(bytes_, offset, v);
  }

  Image bytes_{};
};

} // namespace novrix
