#include "platform/canvas/text_engine.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "platform/canvas/cairo_handles.h"
#include "platform/canvas/geometry.h"
#include "platform/rtl/cp1252.h"

#if defined(__SANITIZE_ADDRESS__)
#define QV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_LEAK_CHECKED 1
#endif
#endif
#ifdef QV_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace qv {
namespace {

// A line is laid out in pieces of at most this many characters, measured and drawn one after the other. Pango's
// coordinates are 32-bit counts of 1/1024 pixel, so one layout holds no more than about two million pixels; a piece
// stays far below that even at the largest font. Measuring and drawing use the same pieces, so they agree; only the
// kerning between the last character of a piece and the first of the next is left out.
constexpr std::size_t kPieceBytes = 256;
// The largest em size drawn, in pixels.
constexpr int kMaxPixelSize = 2000;
// Rendering goes through 32-bit cairo surfaces of at most this width: a tile of the tallest font stays under 10 MB
// (cairo's limit is 32767 pixels a side).
constexpr int kTileWidth = 1024;
// Lines in fonts up to this em size are composed from glyphs kept per font (a glyph's coverage grows with the square
// of the size); larger ones are drawn by pango whole.
constexpr int kMaxComposedPixelSize = 96;
// A glyph whose ink, as its font states it, reaches further than this is left to pango.
constexpr int kMaxGlyphSide = 16 * kMaxComposedPixelSize;

// Windows-1252 to UTF-8 for pango: the one place text leaves the ANSI code page in this library. Pango ends the text
// at a NUL; no font has a glyph for it, so it becomes a control character that no code page byte stands for
// (U+0080) and is drawn as the box of a missing character, like the code page's undefined bytes.
std::string ToUtf8(std::string_view text) {
  std::string utf8;
  for (const char c : Cp1252ToUtf8(text)) {
    if (c == '\0')
      utf8 += "\xC2\x80";
    else
      utf8 += c;
  }
  return utf8;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The faces the program names, and the pinned family that draws each.
struct FaceEntry {
  const char* face;
  const char* family;
};
constexpr FaceEntry kFaces[] = {
    {"MS Sans Serif", "DejaVu Sans"}, {"Microsoft Sans Serif", "DejaVu Sans"}, {"Arial", "DejaVu Sans"},
    {"Tahoma", "DejaVu Sans"}, {"Verdana", "DejaVu Sans"}, {"Segoe UI", "DejaVu Sans"},
    {"MS Shell Dlg", "DejaVu Sans"}, {"MS Shell Dlg 2", "DejaVu Sans"}, {"System", "DejaVu Sans"},
    {"DejaVu Sans", "DejaVu Sans"}, {"Courier New", "DejaVu Sans Mono"}, {"Courier", "DejaVu Sans Mono"},
    {"Lucida Console", "DejaVu Sans Mono"}, {"DejaVu Sans Mono", "DejaVu Sans Mono"},
    {"Times New Roman", "DejaVu Serif"}, {"DejaVu Serif", "DejaVu Serif"}};

// The faces by their lower-case names.
const std::map<std::string, std::string>& FaceMap() {
  static const std::map<std::string, std::string> map = [] {
    std::map<std::string, std::string> faces;
    for (const FaceEntry& entry : kFaces) faces.emplace(Lower(entry.face), entry.family);
    return faces;
  }();
  return map;
}

// Loads fontconfig's configuration on this thread, before pango would load it on a thread of its own. The
// configuration lives to the process's end, and its patterns hold their elements by offset rather than by pointer, so
// a leak check sees those elements as lost: they are allocated with the leak check looking away. An exit that leaks
// nothing then has nothing to report or to match against suppressions, which would make the sanitizer read the
// program's whole debug information first.
void LoadFontConfiguration() {
#ifdef QV_LEAK_CHECKED
  __lsan::ScopedDisabler configurationLivesToTheEnd;
#endif
  FcInit();
}

// The font families fontconfig has, by their lower-case names. A family is named in the code page and without a
// comma (pango reads a comma as a list of families); others are left out.
const std::map<std::string, String>& SystemFamilies() {
  static const std::map<std::string, String> families = [] {
    LoadFontConfiguration();
    std::map<std::string, String> found;
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
    const std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(FcObjectSetBuild(FC_FAMILY, nullptr),
                                                                              FcObjectSetDestroy);
    const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
        FcFontList(nullptr, pattern.get(), objects.get()), FcFontSetDestroy);
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
      FcChar8* name = nullptr;
      for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n) {
        const std::optional<String> family = TryUtf8ToCp1252(reinterpret_cast<const char*>(name));
        if (family && !family->empty() && family->find(',') == String::npos) found.emplace(Lower(*family), *family);
      }
    }
    return found;
  }();
  return families;
}

// The faces the program names draw with their pinned families, whether or not the system has a font of that name,
// so that its windows look alike everywhere; any other face is drawn by the system's family of that name.
std::string Family(std::string_view face) {
  const std::string key = Lower(face);
  if (const auto pinned = FaceMap().find(key); pinned != FaceMap().end()) return pinned->second;
  if (const auto system = SystemFamilies().find(key); system != SystemFamilies().end()) return system->second;
  return "DejaVu Sans";
}


// The alpha of one pixel of a cairo ARGB32 surface (a native-endian 32-bit word, alpha in its top byte).
std::uint8_t AlphaOf(const unsigned char* pixel) {
  std::uint32_t word;
  std::memcpy(&word, pixel, sizeof word);
  return static_cast<std::uint8_t>(word >> 24);
}

// A glyph of a shaped piece and its origin in whole pixels: X from the piece's left edge, Y down from the cell's
// top (on the baseline).
struct TPlaced {
  PangoFont* Font;
  PangoGlyph Glyph;
  std::int64_t X, Y;
};
// A piece's glyphs where they stand, and its width in pixels.
struct TShaping {
  std::vector<TPlaced> Glyphs;
  std::int64_t Width = 0;
};

// The piece last shaped directly (none yet: the empty text, which is never shaped), and whether it could be.
struct TDirect {
  std::string Text;
  TShaping Shaped;
  bool Composable = false;
};

// One glyph's coverage as cairo draws it with its origin (on the baseline) at a pixel corner: Width x Height
// bytes, the origin at column -Left and row -Top.
struct TGlyphMask {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<std::uint8_t> Coverage;
  bool Binary = true;  // every byte 0 or 255 (drawn without anti-aliasing)
};

// One pango layout in one font, reused for every piece of text measured or drawn in it. Most pieces are shaped
// without it (ShapeDirectly) and drawn from the glyphs' kept coverage (Compose); the layout measures and draws the
// rest, and gives the font's metrics. The piece last shaped either way stays shaped: measuring a piece and then
// drawing it shapes it once.
class TFontLayout {
public:
  TFontLayout(const LogFont& font, int px)
      : pixelSize_(px), composable_(!font.Underline && !font.StrikeOut && px <= kMaxComposedPixelSize),
        scratch_(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)), cr_(cairo_create(scratch_.get())),
        options_(cairo_font_options_create()) {
    cairo_font_options_set_antialias(options_.get(), CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options_.get(), CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options_.get(), CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr_.get(), options_.get());
    layout_.reset(pango_cairo_create_layout(cr_.get()));
    PangoContext* context = pango_layout_get_context(layout_.get());
    pango_cairo_context_set_font_options(context, options_.get());
    pango_cairo_context_set_resolution(context, 96);
    pango_layout_context_changed(layout_.get());

    DescriptionPtr description(pango_font_description_new());
    pango_font_description_set_family(description.get(), Family(font.FaceName).c_str());
    pango_font_description_set_absolute_size(description.get(), px * PANGO_SCALE);
    pango_font_description_set_weight(description.get(), font.Weight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description.get(), font.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout_.get(), description.get());
    // Text shaped without the layout (ShapeDirectly) is itemized in the context, in the same font.
    pango_context_set_font_description(context, description.get());
    pango_layout_set_single_paragraph_mode(layout_.get(), TRUE);

    AttrListPtr attributes(pango_attr_list_new());
    if (font.Underline) pango_attr_list_insert(attributes.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.StrikeOut) pango_attr_list_insert(attributes.get(), pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout_.get(), attributes.get());
  }

  // The logical extents of `text`, at most one piece long.
  PangoRectangle Extents(std::string_view text) {
    SetText(text);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout_.get(), nullptr, &logical);
    return logical;
  }
  int Width(std::string_view text) {
    if (text.empty()) return 0;
    if (const TShaping* shaped = ShapeDirectly(text)) return static_cast<int>(shaped->Width);
    return Extents(text).width;
  }
  int Baseline(std::string_view text) {
    SetText(text);
    return PANGO_PIXELS(pango_layout_get_baseline(layout_.get()));
  }

  // Draws `text` (one piece) on `cr` with its cell's top-left corner at (x, 0).
  void Show(cairo_t* cr, std::string_view text, double x) {
    SetText(text);
    cairo_set_font_options(cr, options_.get());
    cairo_move_to(cr, x, 0);
    pango_cairo_show_layout(cr, layout_.get());
  }

  // Draws `text` (one piece) into `mask` as Show draws it, its cell's left edge at column `x` of the line (the
  // mask's column 0 is the line's column mask.Left), from the coverage of each glyph drawn alone once. Glyphs without
  // anti-aliasing at whole-pixel origins are bit masks that cairo lays over each other: the same pixels, without a
  // surface, a cairo context and pango's renderer for every new line. False, with nothing drawn, where that would
  // not be the same: a font that draws lines (underline, strike-out), a character without a glyph (pango draws its
  // box itself), an origin between pixels, a glyph cairo cannot draw alone.
  bool Compose(std::string_view text, std::int64_t x, TTextMask& mask) {
    if (!composable_) return false;
    const TShaping* shaped = ShapeDirectly(text);
    if (shaped == nullptr) shaped = ShapeByLayout(text);
    if (shaped == nullptr) return false;
    std::vector<const TGlyphMask*> glyphs;
    glyphs.reserve(shaped->Glyphs.size());
    for (const TPlaced& placed : shaped->Glyphs) {
      glyphs.push_back(Glyph(placed.Font, placed.Glyph));
      if (glyphs.back() == nullptr) return false;
    }
    for (std::size_t i = 0; i < glyphs.size(); ++i)
      Lay(*glyphs[i], x + shaped->Glyphs[i].X, shaped->Glyphs[i].Y, mask);
    return true;
  }

  // The bytes of glyph coverage kept, and their release.
  std::size_t GlyphBytes() const { return glyphBytes_; }
  void ForgetGlyphs() {
    glyphs_.clear();
    glyphBytes_ = 0;
  }

private:
  // Adds a run's glyphs to `shaped` from its pen position on; false where an origin or the advance falls between
  // pixels or a character has no glyph (pango draws its box itself).
  static bool Place(PangoFont* font, const PangoGlyphString& glyphs, std::int64_t baseline, TShaping& shaped) {
    for (int i = 0; i < glyphs.num_glyphs; ++i) {
      const PangoGlyphInfo& info = glyphs.glyphs[i];
      const std::int64_t gx = shaped.Width + info.geometry.x_offset, gy = baseline + info.geometry.y_offset;
      shaped.Width += info.geometry.width;
      if (info.glyph == PANGO_GLYPH_EMPTY) continue;
      if ((info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) || gx % PANGO_SCALE != 0 || gy % PANGO_SCALE != 0) return false;
      shaped.Glyphs.push_back({font, info.glyph, gx / PANGO_SCALE, gy / PANGO_SCALE});
    }
    return true;
  }

  // Whether shaped units are whole pixels; converts the width to pixels when they are.
  static bool InPixels(TShaping& shaped) {
    if (shaped.Width % PANGO_SCALE != 0) return false;
    shaped.Width /= PANGO_SCALE;
    return true;
  }

  // The piece's glyphs as the layout places them; null where they cannot be composed.
  const TShaping* ShapeByLayout(std::string_view text) {
    SetText(text);
    const int baseline = pango_layout_get_baseline(layout_.get());
    const PangoLayoutLine* line = pango_layout_get_line_readonly(layout_.get(), 0);
    if (baseline % PANGO_SCALE != 0 || line == nullptr) return nullptr;
    laidOut_ = TShaping{};
    for (const GSList* run = line->runs; run; run = run->next) {
      const auto* item = static_cast<const PangoGlyphItem*>(run->data);
      if (!Place(item->item->analysis.font, *item->glyphs, baseline, laidOut_)) return nullptr;
    }
    return InPixels(laidOut_) ? &laidOut_ : nullptr;
  }

  // The piece's glyphs shaped without laying it out, where that gives what the layout gives: a font that composes,
  // characters that are all printable (no tabs, breaks or characters without a glyph), each drawn by the font's own
  // face (the line's baseline is then that face's). Null otherwise. Pango's layout itemizes the text in its context
  // and shapes each item so; what it adds (breaking into lines, the characters' attributes, alignment) a single line
  // of such characters does not need. The piece last asked for is kept, with its answer.
  const TShaping* ShapeDirectly(std::string_view text) {
    if (direct_.Text != text) {
      direct_.Text.assign(text);
      direct_.Shaped = TShaping{};
      direct_.Composable = composable_ && Printable(text) && OwnFace() && ShapeItems(text, direct_.Shaped);
    }
    return direct_.Composable ? &direct_.Shaped : nullptr;
  }

  bool ShapeItems(std::string_view text, TShaping& shaped) {
    const std::string utf8 = ToUtf8(text);
    PangoContext* context = pango_layout_get_context(layout_.get());
    std::unique_ptr<GList, ItemListDeleter> items(
        pango_itemize(context, utf8.data(), 0, static_cast<int>(utf8.size()), noAttributes_.get(), nullptr));
    const auto flags =
        pango_context_get_round_glyph_positions(context) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE;
    for (const GList* node = items.get(); node; node = node->next) {
      const auto* item = static_cast<const PangoItem*>(node->data);
      if (item->analysis.font != ownFace_.get()) return false;
      pango_shape_with_flags(utf8.data() + item->offset, item->length, utf8.data(), static_cast<int>(utf8.size()),
                             &item->analysis, glyphString_.get(), flags);
      if (!Place(item->analysis.font, *glyphString_, ownBaseline_, shaped)) return false;
    }
    return InPixels(shaped);
  }

  // Bytes that stand for printable characters: no C0 or C1 control code point, no DEL (the code page's undefined
  // bytes stand for C1 controls).
  static bool Printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
      const char32_t point = Cp1252ToCodePoint(static_cast<unsigned char>(c));
      return point >= 0x20 && (point < 0x7F || point > 0x9F);
    });
  }

  // The face that draws the font's own characters, and the baseline of a line it draws alone (found once, from
  // "Xg"); false when that baseline falls between pixels.
  bool OwnFace() {
    if (!ownFaceFound_) {
      ownFaceFound_ = true;
      SetText("Xg");
      const PangoLayoutLine* line = pango_layout_get_line_readonly(layout_.get(), 0);
      const int baseline = pango_layout_get_baseline(layout_.get());
      if (line != nullptr && line->runs != nullptr && line->runs->next == nullptr && baseline % PANGO_SCALE == 0) {
        ownFace_.reset(PANGO_FONT(
            g_object_ref(static_cast<const PangoGlyphItem*>(line->runs->data)->item->analysis.font)));
        ownBaseline_ = baseline;
      }
    }
    return ownFace_ != nullptr;
  }

  // A font of a run, held while its glyphs are kept, so that its address names no other font meanwhile.
  using FontRef = std::unique_ptr<PangoFont, CairoDeleter<void, UnrefGObject>>;

  // The glyph's kept coverage, drawn when first asked for; null when cairo cannot draw it alone (remembered too, so
  // that it is not drawn again for every line that has it).
  const TGlyphMask* Glyph(PangoFont* font, PangoGlyph glyph) {
    auto& [held, byGlyph] = glyphs_[font];
    if (!held) held.reset(PANGO_FONT(g_object_ref(font)));
    auto known = byGlyph.find(glyph);
    if (known == byGlyph.end()) {
      known = byGlyph.emplace(glyph, DrawGlyph(font, glyph)).first;
      glyphBytes_ += sizeof(known->second) + (known->second ? known->second->Coverage.size() : 0);
    }
    return known->second ? &*known->second : nullptr;
  }

  // The glyph drawn alone as pango's renderer draws a glyph: the font's scaled font, the layout's options, an
  // opaque source, the origin at a pixel corner. The surface is the ink rectangle with a margin; the coverage is cut
  // to the pixels inked. None when cairo cannot draw it, when its ink as the font states it is out of all measure,
  // or when ink reaches the margin's edge (the glyph might reach further than the surface).
  std::optional<TGlyphMask> DrawGlyph(PangoFont* font, PangoGlyph glyph) const {
    cairo_scaled_font_t* scaled = PANGO_IS_CAIRO_FONT(font) ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font))
                                                            : nullptr;
    if (scaled == nullptr || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    PangoRectangle ink;
    pango_font_get_glyph_extents(font, glyph, &ink, nullptr);
    const int margin = 2 + pixelSize_ / 4;
    const int left = PANGO_PIXELS_FLOOR(ink.x) - margin, top = PANGO_PIXELS_FLOOR(ink.y) - margin;
    const int width = PANGO_PIXELS_CEIL(ink.x + ink.width) + margin - left;
    const int height = PANGO_PIXELS_CEIL(ink.y + ink.height) + margin - top;
    if (width > kMaxGlyphSide || height > kMaxGlyphSide) return std::nullopt;
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    CairoPtr cr(cairo_create(surface.get()));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_set_font_options(cr.get(), options_.get());
    cairo_set_scaled_font(cr.get(), scaled);
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    const cairo_glyph_t drawn{glyph, static_cast<double>(-left), static_cast<double>(-top)};
    cairo_show_glyphs(cr.get(), &drawn, 1);
    cairo_surface_flush(surface.get());
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    TGlyphMask mask;
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    const auto alpha = [&](int px, int py) {
      return AlphaOf(data + static_cast<std::ptrdiff_t>(py) * stride + static_cast<std::ptrdiff_t>(px) * 4);
    };
    int x0 = width, y0 = height, x1 = 0, y1 = 0;
    for (int py = 0; py < height; ++py)
      for (int px = 0; px < width; ++px)
        if (alpha(px, py) != 0) x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px + 1), y1 = py + 1;
    if (x1 <= x0) return mask;
    if (x0 == 0 || y0 == 0 || x1 == width || y1 == height) return std::nullopt;
    mask.Left = left + x0;
    mask.Top = top + y0;
    mask.Width = x1 - x0;
    mask.Height = y1 - y0;
    mask.Coverage.resize(static_cast<std::size_t>(mask.Width) * static_cast<std::size_t>(mask.Height));
    for (int py = 0; py < mask.Height; ++py)
      for (int px = 0; px < mask.Width; ++px)
        mask.Coverage[static_cast<std::size_t>(py) * mask.Width + px] = alpha(x0 + px, y0 + py);
    mask.Binary =
        std::all_of(mask.Coverage.begin(), mask.Coverage.end(), [](std::uint8_t c) { return c == 0 || c == 255; });
    return mask;
  }

  // Lays the glyph, its origin at (x, y) of the mask, over what is there as cairo lays ink over ink (OVER, an opaque
  // source, the glyph's coverage its mask), cut to the mask.
  static void Lay(const TGlyphMask& glyph, std::int64_t x, std::int64_t y, TTextMask& mask) {
    const std::int64_t gx = x + glyph.Left - mask.Left, gy = y + glyph.Top;
    const std::int64_t cx0 = std::max<std::int64_t>(0, -gx);
    const std::int64_t cx1 = std::min<std::int64_t>(glyph.Width, mask.Width - gx);
    const std::int64_t cy0 = std::max<std::int64_t>(0, -gy);
    const std::int64_t cy1 = std::min<std::int64_t>(glyph.Height, mask.Height - gy);
    for (std::int64_t cy = cy0; cy < cy1; ++cy) {
      const std::uint8_t* from = glyph.Coverage.data() + cy * glyph.Width;
      std::uint8_t* to = mask.Coverage.data() + (gy + cy) * mask.Width + gx;
      // a + b (255 - a) / 255, rounded as pixman rounds it: never above 255, b where a is 0, 255 where a is 255 (so
      // the larger of the two where every a is one of those).
      if (glyph.Binary) {
        for (std::int64_t cx = cx0; cx < cx1; ++cx) to[cx] = std::max(to[cx], from[cx]);
        continue;
      }
      for (std::int64_t cx = cx0; cx < cx1; ++cx) {
        const std::uint32_t a = from[cx];
        std::uint32_t t = to[cx] * (255 - a) + 0x80;
        t = (t + (t >> 8)) >> 8;
        to[cx] = static_cast<std::uint8_t>(a + t);
      }
    }
  }

  void SetText(std::string_view text) {
    std::string utf8 = ToUtf8(text);
    if (textSet_ && utf8 == text_) return;
    pango_layout_set_text(layout_.get(), utf8.data(), static_cast<int>(utf8.size()));
    text_ = std::move(utf8);
    textSet_ = true;
  }

  struct ItemListDeleter {
    void operator()(GList* items) const {
      g_list_free_full(items, [](void* item) { pango_item_free(static_cast<PangoItem*>(item)); });
    }
  };

  int pixelSize_;
  bool composable_;
  std::string text_;
  bool textSet_ = false;
  TDirect direct_;
  TShaping laidOut_;
  bool ownFaceFound_ = false;
  FontRef ownFace_;
  std::int64_t ownBaseline_ = 0;
  AttrListPtr noAttributes_{pango_attr_list_new()};
  std::unique_ptr<PangoGlyphString, CairoDeleter<PangoGlyphString, pango_glyph_string_free>> glyphString_{
      pango_glyph_string_new()};
  std::map<PangoFont*, std::pair<FontRef, std::map<PangoGlyph, std::optional<TGlyphMask>>>> glyphs_;
  std::size_t glyphBytes_ = 0;
  SurfacePtr scratch_;
  CairoPtr cr_;
  FontOptionsPtr options_;
  LayoutPtr layout_;
};

// A piece of a line and where it starts.
struct TPiece {
  std::string_view text;
  std::int64_t x;
  int width;
};

class TPangoTextEngine final : public ITextEngine {
public:
  TPangoTextEngine() { LoadFontConfiguration(); }
  // The engine lives to the process's end; pango's fonts go with it, before the leak check looks at what is left.
  ~TPangoTextEngine() override {
    lastEntry_ = nullptr;
    fonts_.clear();
    ReleaseTextLibraries();
  }

  // A font's metrics and the widths of short texts do not change while the program runs (the font map is fixed), and
  // laying out a window measures the same captions in the same fonts again and again: both are kept per font.
  TTextMetric GetMetrics(const LogFont& font) override {
    TFontEntry& entry = Entry(font);
    if (!entry.Metrics) entry.Metrics = MeasureMetrics(font, entry.PixelSize, Layout(font, entry));
    return *entry.Metrics;
  }

  int TextWidth(const LogFont& font, std::string_view text) override {
    if (text.empty()) return 0;
    TFontEntry& entry = Entry(font);
    if (text.size() <= kCachedTextBytes) {
      const auto known = entry.Widths.find(text);
      if (known != entry.Widths.end()) return known->second;
    }
    TFontLayout& layout = Layout(font, entry);
    std::int64_t width = 0;
    for (std::size_t start = 0; start < text.size(); start += kPieceBytes)
      width += layout.Width(text.substr(start, kPieceBytes));
    const int answer = ClampToInt(width);
    if (text.size() <= kCachedTextBytes) {
      if (entry.Widths.size() >= kCachedTexts) entry.Widths.clear();
      entry.Widths.emplace(std::string(text), answer);
    }
    return answer;
  }

  std::size_t FitCount(const LogFont& font, std::string_view text, int width) override {
    if (text.empty()) return 0;
    TFontLayout& layout = Layout(font, Entry(font));
    std::int64_t used = 0;
    for (std::size_t start = 0; start < text.size(); start += kPieceBytes) {
      const std::string_view piece = text.substr(start, kPieceBytes);
      const int w = layout.Width(piece);
      if (used + w <= width) {
        used += w;
        continue;
      }
      // The longest beginning of this piece that still fits.
      std::size_t low = 0, high = piece.size() - 1;
      while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        if (used + layout.Width(piece.substr(0, mid)) <= width) low = mid; else high = mid - 1;
      }
      return start + low;
    }
    return text.size();
  }

  // A window drawn again shows the same captions in the same fonts: the masks of short texts are kept too, up to
  // kCachedMaskBytes of coverage over all fonts (then they start afresh). A kept mask is handed out, not copied.
  std::shared_ptr<const TTextMask> Render(const LogFont& font, std::string_view text, int left, int width) override {
    if (text.size() > kCachedTextBytes) return std::make_shared<const TTextMask>(RenderSlice(font, text, left, width));
    const auto& masks = Entry(font).Masks;
    if (const auto known = masks.find(TSliceView{text, left, width}); known != masks.end()) return known->second;
    auto mask = std::make_shared<const TTextMask>(RenderSlice(font, text, left, width));
    const std::size_t bytes = mask->Coverage.size();
    if (maskBytes_ + bytes > kCachedMaskBytes) {
      for (auto& [unused, kept] : fonts_) kept.Masks.clear();
      maskBytes_ = 0;
    }
    if (bytes <= kCachedMaskBytes) {
      maskBytes_ += bytes;
      Entry(font).Masks.emplace(TSliceKey{std::string(text), left, width}, mask);
    }
    return mask;
  }

  bool HasFace(std::string_view face) override { return FaceMap().contains(Lower(face)); }

private:
  TTextMask RenderSlice(const LogFont& font, std::string_view text, int left, int width) {
    TTextMask mask;
    mask.Left = std::max(left, 0);
    mask.Height = GetMetrics(font).tmHeight;
    const std::int64_t sliceRight = std::int64_t{left} + width;
    if (text.empty() || sliceRight <= mask.Left || mask.Height <= 0) return mask;
    TFontLayout& layout = Layout(font, Entry(font));
    // The pieces that reach the slice, and one on either side whose ink may hang over into it.
    std::vector<TPiece> pieces;
    std::optional<TPiece> before;
    std::int64_t x = 0;
    for (std::size_t start = 0; start < text.size(); start += kPieceBytes) {
      const TPiece piece{text.substr(start, kPieceBytes), x, layout.Width(text.substr(start, kPieceBytes))};
      x += piece.width;
      if (piece.x + piece.width <= mask.Left) {
        before = piece;
        continue;
      }
      if (pieces.empty() && before) pieces.push_back(*before);
      pieces.push_back(piece);
      if (piece.x >= sliceRight) break;
    }
    mask.Width = static_cast<int>(std::max<std::int64_t>(0, std::min(sliceRight, x) - mask.Left));
    mask.Coverage.assign(static_cast<std::size_t>(mask.Width) * static_cast<std::size_t>(mask.Height), 0);
    if (Compose(layout, pieces, mask)) return mask;
    std::fill(mask.Coverage.begin(), mask.Coverage.end(), std::uint8_t{0});
    for (int tile = 0; tile < mask.Width; tile += kTileWidth) {
      const int tileWidth = std::min(kTileWidth, mask.Width - tile);
      const std::int64_t tileLeft = std::int64_t{mask.Left} + tile;
      // Glyphs drawn without anti-aliasing are bit masks; pixman composites them onto a 32-bit surface by its fast
      // path and onto an alpha-only one by its general path, at several times the cost: the tile is 32-bit and its
      // alpha is the coverage (the source is opaque black, so a pixel holds nothing but its alpha).
      SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tileWidth, mask.Height));
      CairoPtr cr(cairo_create(surface.get()));
      if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) continue;
      cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
      for (const TPiece& piece : pieces) {
        // Ink hangs over a cell's ends by less than a cell height.
        if (piece.x + piece.width + mask.Height < tileLeft || piece.x - mask.Height > tileLeft + tileWidth) continue;
        layout.Show(cr.get(), piece.text, static_cast<double>(piece.x - tileLeft));
      }
      cairo_surface_flush(surface.get());
      const unsigned char* data = cairo_image_surface_get_data(surface.get());
      const int stride = cairo_image_surface_get_stride(surface.get());
      if (data == nullptr) continue;
      for (int y = 0; y < mask.Height; ++y) {
        const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* out = mask.Coverage.data() + static_cast<std::ptrdiff_t>(y) * mask.Width + tile;
        for (int x = 0; x < tileWidth; ++x) out[x] = AlphaOf(row + static_cast<std::ptrdiff_t>(x) * 4);
      }
    }
    return mask;
  }

  // The pieces composed from kept glyphs (TFontLayout::Compose); false when one of them cannot be. The glyphs kept
  // over all fonts stay under kCachedGlyphBytes (then they start afresh).
  bool Compose(TFontLayout& layout, const std::vector<TPiece>& pieces, TTextMask& mask) {
    const std::size_t before = layout.GlyphBytes();
    const bool composed =
        std::all_of(pieces.begin(), pieces.end(), [&](const TPiece& p) { return layout.Compose(p.text, p.x, mask); });
    glyphBytes_ += layout.GlyphBytes() - before;
    if (glyphBytes_ > kCachedGlyphBytes) {
      for (auto& [unused, kept] : fonts_)
        if (kept.Layout) kept.Layout->ForgetGlyphs();
      glyphBytes_ = 0;
    }
    return composed;
  }

  // Texts up to this length have their widths kept, at most kCachedTexts of them per font (then they start afresh).
  static constexpr std::size_t kCachedTextBytes = 128;
  static constexpr std::size_t kCachedTexts = 4096;
  // At most this many fonts are kept (then they start afresh).
  static constexpr std::size_t kCachedFonts = 256;
  static constexpr std::size_t kCachedMaskBytes = std::size_t{4} << 20;
  static constexpr std::size_t kCachedGlyphBytes = std::size_t{4} << 20;

  // What a font is drawn by: its family, em size, boldness, slant and lines (escapement and orientation are not
  // measured).
  using TFontKey = std::tuple<std::string, int, int, bool, bool, bool>;
  // A mask's text and slice (left, width), kept and looked up (the lookup builds no string).
  struct TSliceKey {
    std::string Text;
    int Left;
    int Width;
  };
  struct TSliceView {
    std::string_view Text;
    int Left;
    int Width;
  };
  struct TSliceOrder {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return std::tie(a.Left, a.Width) != std::tie(b.Left, b.Width)
                 ? std::tie(a.Left, a.Width) < std::tie(b.Left, b.Width)
                 : std::string_view(a.Text) < std::string_view(b.Text);
    }
  };
  struct TFontEntry {
    int PixelSize = 0;
    std::optional<TTextMetric> Metrics;
    std::map<std::string, int, std::less<>> Widths;
    std::map<TSliceKey, std::shared_ptr<const TTextMask>, TSliceOrder> Masks;
    std::unique_ptr<TFontLayout> Layout; // made when first needed: a layout costs a surface and a pango context
  };

  // The font's layout; valid until the next Entry of another font.
  static TFontLayout& Layout(const LogFont& font, TFontEntry& entry) {
    if (!entry.Layout) entry.Layout = std::make_unique<TFontLayout>(font, entry.PixelSize);
    return *entry.Layout;
  }

  // The font's entry. A window draws and measures in one font many times over, so the font last asked for is
  // remembered with its entry, and naming its family (a lower-case copy of the face looked up in two maps) is done
  // only for another font.
  TFontEntry& Entry(const LogFont& font) {
    if (lastEntry_ != nullptr && font == lastFont_) return *lastEntry_;
    TFontEntry& entry = FindEntry(font);
    lastFont_ = font;
    lastEntry_ = &entry;
    return entry;
  }

  TFontEntry& FindEntry(const LogFont& font) {
    TFontKey key{Family(font.FaceName), font.Height, font.Weight, font.Italic, font.Underline, font.StrikeOut};
    const auto known = fonts_.find(key);
    if (known != fonts_.end()) return known->second;
    if (fonts_.size() >= kCachedFonts) {
      lastEntry_ = nullptr;
      fonts_.clear();
      maskBytes_ = 0;
      glyphBytes_ = 0;
    }
    TFontEntry& entry = fonts_[std::move(key)];
    entry.PixelSize = PixelSize(font);
    return entry;
  }

  static TTextMetric MeasureMetrics(const LogFont& font, int px, TFontLayout& layout) {
    TTextMetric tm;
    tm.tmAscent = layout.Baseline("Xg");
    tm.tmHeight = layout.Extents("Xg").height;
    tm.tmDescent = tm.tmHeight - tm.tmAscent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - px);
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    tm.tmAveCharWidth = (layout.Width(kLetters) + 26) / 52;
    tm.tmMaxCharWidth = layout.Width("W");
    tm.tmWeight = font.Weight;
    tm.tmItalic = font.Italic;
    tm.tmUnderlined = font.Underline;
    tm.tmStruckOut = font.StrikeOut;
    return tm;
  }

  std::map<TFontKey, TFontEntry> fonts_;
  std::size_t maskBytes_ = 0;   // coverage bytes of the masks kept over all fonts
  std::size_t glyphBytes_ = 0;  // bytes of the glyphs kept over all fonts' layouts
  // The font Entry last answered, and its entry in fonts_ (null once fonts_ is emptied).
  LogFont lastFont_;
  TFontEntry* lastEntry_ = nullptr;

  // The em size in pixels: -Height, or the largest size whose cell is at most Height pixels high; at most
  // kMaxPixelSize whatever the height asks for.
  int PixelSize(const LogFont& font) {
    if (font.Height < 0) return font.Height < -kMaxPixelSize ? kMaxPixelSize : -font.Height;
    if (font.Height == 0) return 11;
    const int wanted = std::min(font.Height, kMaxPixelSize);
    int low = 1, high = wanted;
    while (low < high) {
      const int mid = low + (high - low + 1) / 2;
      if (TFontLayout(font, mid).Extents("Xg").height <= wanted) low = mid; else high = mid - 1;
    }
    return low;
  }
};

ITextEngine* installedEngine = nullptr;

} // namespace

std::string MappedFamily(std::string_view face) { return Family(face); }

std::vector<String> FontFamilyNames() {
  std::vector<String> families;
  for (const auto& [key, family] : SystemFamilies()) {
    if (Family(family) == family) families.push_back(family);
  }
  return families;
}

ITextEngine& PangoTextEngine() {
  static TPangoTextEngine engine;
  return engine;
}

void ReleaseTextLibraries() {
  // Cairo's font caches and fontconfig's configuration stay to the process's end (reachable from the libraries' own
  // globals; the configuration is loaded out of the leak check's sight): resetting them asserts, or frees what is in
  // use, whenever a font is still alive anywhere.
  pango_cairo_font_map_set_default(nullptr);
}

ITextEngine& GetTextEngine() { return installedEngine ? *installedEngine : PangoTextEngine(); }

void SetTextEngine(ITextEngine* engine) { installedEngine = engine == &PangoTextEngine() ? nullptr : engine; }

TTextMetric TFixedTextEngine::GetMetrics(const LogFont& font) {
  TTextMetric tm;
  tm.tmHeight = ascent_ + descent_;
  tm.tmAscent = ascent_;
  tm.tmDescent = descent_;
  tm.tmAveCharWidth = charWidth_;
  tm.tmMaxCharWidth = charWidth_;
  tm.tmWeight = font.Weight;
  tm.tmItalic = font.Italic;
  tm.tmUnderlined = font.Underline;
  tm.tmStruckOut = font.StrikeOut;
  return tm;
}

int TFixedTextEngine::TextWidth(const LogFont&, std::string_view text) {
  return ClampToInt(static_cast<std::int64_t>(text.size()) * charWidth_);
}

std::size_t TFixedTextEngine::FitCount(const LogFont&, std::string_view text, int width) {
  if (width < 0) return 0;
  return charWidth_ <= 0 ? text.size() : std::min(text.size(), static_cast<std::size_t>(width / charWidth_));
}

std::shared_ptr<const TTextMask> TFixedTextEngine::Render(const LogFont& font, std::string_view text, int left,
                                                          int width) {
  TTextMask mask;
  mask.Left = std::max(left, 0);
  mask.Height = ascent_ + descent_;
  const std::int64_t right = std::min(std::int64_t{left} + width, static_cast<std::int64_t>(text.size()) * charWidth_);
  mask.Width = static_cast<int>(std::max<std::int64_t>(0, right - mask.Left));
  mask.Coverage.assign(static_cast<std::size_t>(mask.Width) * static_cast<std::size_t>(mask.Height), 0);
  auto ink = [&](int x, int y) {
    if (y >= 0 && y < mask.Height) mask.Coverage[static_cast<std::size_t>(y) * mask.Width + x] = 255;
  };
  for (int x = 0; x < mask.Width; ++x) {
    const std::int64_t column = std::int64_t{mask.Left} + x;
    const char c = text[static_cast<std::size_t>(column / charWidth_)];
    if (c != ' ' && c != '\t' && column % charWidth_ < charWidth_ - 1)
      for (int y = 1; y < ascent_; ++y) ink(x, y);
    if (font.Underline) ink(x, ascent_ + 1);
    if (font.StrikeOut) ink(x, ascent_ / 2);
  }
  return std::make_shared<const TTextMask>(std::move(mask));
}

bool TFixedTextEngine::HasFace(std::string_view face) { return !face.starts_with('@'); }

} // namespace qv
