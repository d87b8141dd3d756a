// Text engines: measure and rasterise Windows-1252 text in a logical font.
//
// The device context draws text through the installed engine. The default engine uses pango and cairo and maps the
// faces the program asks for ("MS Sans Serif", "Arial", "Tahoma", ...) to the DejaVu family, and any other face to
// the system's family of that name; glyphs are rendered
// without anti-aliasing and with hinted metrics, so widths and heights are whole pixels; it keeps each font's metrics,
// the widths of short texts it measured, the masks of short texts it rendered (4 MiB of them at most) and the
// coverage of each glyph it drew (4 MiB at most), which never change while it runs, and one pango layout per font for
// the measuring and drawing in that font that needs one (the piece last drawn or measured stays shaped). A line is
// shaped as pango's layout shapes it, without laying it out where that gives the same (printable characters that
// the font's own face draws), and drawn by laying its glyphs' kept coverage where pango places them, the same pixels
// pango's renderer gives; pango lays it out and draws it whole where that would differ (underline, strike-out, a
// character without a glyph, fonts above 96 pixels). A mask is handed out
// shared and read-only: a kept one is not copied, and it stays valid and unchanged for as long as the caller holds
// it, even after the engine has let go of it. `TFixedTextEngine` gives
// every character the same cell, so layout can be computed exactly in tests. Engines are not owned by the caller of
// `SetTextEngine`; they must outlive their installation. User-interface thread only.
//
// A line may be of any length: widths are measured in 64-bit and answered saturated to int, and a line is rendered
// a slice of columns at a time, so drawing costs what the visible slice costs. Every byte is a character, NUL
// included. Font heights of any value are clamped to what the engine can draw.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/canvas/gdi_objects.h"
#include "platform/rtl/string_type.h"

namespace qv {

struct TTextMetric {
  int tmHeight = 0;   // cell height: ascent + descent
  int tmAscent = 0;
  int tmDescent = 0;
  int tmInternalLeading = 0;
  int tmExternalLeading = 0;
  int tmAveCharWidth = 0;
  int tmMaxCharWidth = 0;
  int tmWeight = FW_NORMAL;
  int tmOverhang = 0;
  bool tmItalic = false;
  bool tmUnderlined = false;
  bool tmStruckOut = false;
};

// Coverage of rendered text: Width x Height bytes, 0 (nothing) to 255 (ink). Column 0 is column `Left` of the
// line's cell, row 0 the cell's top.
struct TTextMask {
  int Left = 0;
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Coverage;
  std::uint8_t At(int x, int y) const {
    return Coverage[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) + static_cast<std::size_t>(x)];
  }
};

class ITextEngine {
public:
  virtual ~ITextEngine() = default;
  virtual TTextMetric GetMetrics(const LogFont& font) = 0;
  // The advance width of one line of Windows-1252 text (at most the largest int).
  virtual int TextWidth(const LogFont& font, std::string_view text) = 0;
  // How many leading characters of the line fit in `width` pixels: the largest n with TextWidth of them <= width.
  virtual std::size_t FitCount(const LogFont& font, std::string_view text, int width) = 0;
  // Columns [left, left + width) of one line drawn horizontally, underline and strike-out included, cut to the
  // line's own columns [0, TextWidth): a mask of tmHeight rows whose Left is max(left, 0). Never null.
  virtual std::shared_ptr<const TTextMask> Render(const LogFont& font, std::string_view text, int left, int width) = 0;
  // The whole line: TextWidth x tmHeight.
  std::shared_ptr<const TTextMask> Render(const LogFont& font, std::string_view text) {
    return Render(font, text, 0, TextWidth(font, text));
  }
  // Whether a face of exactly this name is available (the vertical "@" variants never are).
  virtual bool HasFace(std::string_view face) = 0;
};

// The pango engine (shared, created on first use).
ITextEngine& PangoTextEngine();
// The families of the system's fonts that draw as themselves, in alphabetical order (letter case ignored): the
// families a font dialog offers, each its own `MappedFamily`.
std::vector<String> FontFamilyNames();
// The family that draws the face: the pinned family of a face the program names ("MS Sans Serif", "Arial", ...),
// else the system's family of that name (letter case ignored), else the pinned sans-serif family.
std::string MappedFamily(std::string_view face);
// Frees pango's default font map with the fonts it keeps; cairo's font caches and fontconfig's configuration stay
// for the process's end (a reset of them aborts while any font is alive). A program calls it once when it ends,
// after its last text was measured or drawn and with no other thread drawing.
void ReleaseTextLibraries();
// The installed engine: the pango engine unless a test installed another.
ITextEngine& GetTextEngine();
void SetTextEngine(ITextEngine* engine);

// Installs an engine for the lifetime of the object (tests).
class ScopedTextEngine {
public:
  explicit ScopedTextEngine(ITextEngine& engine) : previous_(&GetTextEngine()) { SetTextEngine(&engine); }
  ~ScopedTextEngine() { SetTextEngine(previous_); }
  ScopedTextEngine(const ScopedTextEngine&) = delete;
  ScopedTextEngine& operator=(const ScopedTextEngine&) = delete;

private:
  ITextEngine* previous_;
};

// Every character, whatever the font, is a CharWidth x (Ascent + Descent) cell. A visible character is inked as a
// box over columns 0 .. CharWidth - 2 and rows 1 .. Ascent - 1 of its cell; a blank is not inked. Underline inks row
// Ascent + 1, strike-out row Ascent / 2, over the whole text width.
class TFixedTextEngine final : public ITextEngine {
public:
  explicit TFixedTextEngine(int charWidth = 8, int ascent = 10, int descent = 3)
      : charWidth_(charWidth), ascent_(ascent), descent_(descent) {}
  TTextMetric GetMetrics(const LogFont& font) override;
  int TextWidth(const LogFont& font, std::string_view text) override;
  std::size_t FitCount(const LogFont& font, std::string_view text, int width) override;
  using ITextEngine::Render;
  std::shared_ptr<const TTextMask> Render(const LogFont& font, std::string_view text, int left, int width) override;
  bool HasFace(std::string_view face) override;

private:
  int charWidth_;
  int ascent_;
  int descent_;
};

} // namespace qv
