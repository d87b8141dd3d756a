/*
 * Answers system colours from the installed provider, or from a built-in table while none is
 * installed.
 */
#include "platform/canvas/color.h"

#include <array>

namespace qv {
namespace {

class ClassicScheme final : public IColorProvider {
public:
  TColor GetSysColor(int index) const override {
    // The position is the index, so the unnamed entry 25 has to stay for 26 and up to keep their
    // places.
    static constexpr std::array<TColor, COLOR_COUNT> kColors = {
        0xC0C0C0, 0x808000, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000,
        0x000000, 0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0,
        0x808080, 0x808080, 0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000, 0xC0C0C0, 0x000000,
        0xE1FFFF, 0xC0C0C0, 0x800000, 0xD08410, 0xB5B5B5, 0x800000, 0xC0C0C0};
    return index >= 0 && index < COLOR_COUNT ? kColors[static_cast<std::size_t>(index)] : clBlack;
  }
};

const IColorProvider* installed = nullptr;

} // namespace

const IColorProvider& DefaultColorProvider() {
  static const ClassicScheme scheme;
  return scheme;
}

void SetColorProvider(const IColorProvider* provider) { installed = provider; }

TColor GetSysColor(int index) {
  const IColorProvider& provider = installed ? *installed : DefaultColorProvider();
  return provider.GetSysColor(index) & 0xFFFFFF;
}

// Negative means the top bit is set: 0x8000000F becomes index 15, silver. clNone and clDefault are
// positive and pass through.
TColor ColorToRGB(TColor color) { return color < 0 ? GetSysColor(color & 0xFF) : color; }

} // namespace qv
