#include "platform/canvas/text_engine.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>

#include "platform/rtl/cp1252.h"

namespace qv {
namespace {

// Windows-1252 to UTF-8 for pango: the one place text leaves the ANSI code page in this library.
std::string ToUtf8(std::string_view text) { return Cp1252ToUtf8(text); }

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The faces the program names, and the pinned family that draws each.
const std::map<std::string, std::string>& FaceMap() {
  static const std::map<std::string, std::string> map = {
      {"ms sans serif", "DejaVu Sans"}, {"microsoft sans serif", "DejaVu Sans"}, {"arial", "DejaVu Sans"},
      {"tahoma", "DejaVu Sans"}, {"verdana", "DejaVu Sans"}, {"segoe ui", "DejaVu Sans"},
      {"ms shell dlg", "DejaVu Sans"}, {"ms shell dlg 2", "DejaVu Sans"}, {"system", "DejaVu Sans"},
      {"dejavu sans", "DejaVu Sans"}, {"courier new", "DejaVu Sans Mono"}, {"courier", "DejaVu Sans Mono"},
      {"lucida console", "DejaVu Sans Mono"}, {"dejavu sans mono", "DejaVu Sans Mono"},
      {"times new roman", "DejaVu Serif"}, {"dejavu serif", "DejaVu Serif"}};
  return map;
}

std::string Family(std::string_view face) {
  const auto it = FaceMap().find(Lower(face));
  return it == FaceMap().end() ? "DejaVu Sans" : it->second;
}

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
void UnrefObject(void* p) { g_object_unref(p); }
using SurfacePtr = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using LayoutPtr = std::unique_ptr<PangoLayout, Deleter<void, UnrefObject>>;
using DescriptionPtr = std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
using AttrListPtr = std::unique_ptr<PangoAttrList, Deleter<PangoAttrList, pango_attr_list_unref>>;
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, Deleter<cairo_font_options_t, cairo_font_options_destroy>>;

class TPangoTextEngine final : public ITextEngine {
public:
  TTextMetric GetMetrics(const LogFont& font) override {
    const int px = PixelSize(font);
    LayoutPtr layout = MakeLayout(font, px, "Xg");
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    TTextMetric tm;
    tm.tmAscent = PANGO_PIXELS(pango_layout_get_baseline(layout.get()));
    tm.tmHeight = logical.height;
    tm.tmDescent = tm.tmHeight - tm.tmAscent;
    tm.tmInternalLeading = std::max(0, tm.tmHeight - px);
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    tm.tmAveCharWidth = (Width(font, px, kLetters) + 26) / 52;
    tm.tmMaxCharWidth = Width(font, px, "W");
    tm.tmWeight = font.Weight;
    tm.tmItalic = font.Italic;
    tm.tmUnderlined = font.Underline;
    tm.tmStruckOut = font.StrikeOut;
    return tm;
  }

  int TextWidth(const LogFont& font, std::string_view text) override { return Width(font, PixelSize(font), text); }

  TTextMask Render(const LogFont& font, std::string_view text) override {
    const int px = PixelSize(font);
    TTextMask mask;
    mask.Width = Width(font, px, text);
    mask.Height = GetMetrics(font).tmHeight;
    mask.Coverage.assign(static_cast<std::size_t>(mask.Width) * static_cast<std::size_t>(mask.Height), 0);
    if (mask.Width == 0 || mask.Height == 0) return mask;
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_A8, mask.Width, mask.Height));
    CairoPtr cr(cairo_create(surface.get()));
    LayoutPtr layout = MakeLayout(font, px, text, cr.get());
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    pango_cairo_show_layout(cr.get(), layout.get());
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < mask.Height; ++y)
      for (int x = 0; x < mask.Width; ++x)
        mask.Coverage[static_cast<std::size_t>(y * mask.Width + x)] = data[y * stride + x];
    return mask;
  }

  bool HasFace(std::string_view face) override { return FaceMap().contains(Lower(face)); }

private:
  // The em size in pixels: -Height, or the size whose cell is at most Height pixels high.
  int PixelSize(const LogFont& font) {
    if (font.Height < 0) return std::min(-font.Height, 2000);
    if (font.Height == 0) return 11;
    const int wanted = std::min(font.Height, 2000);
    int px = wanted;
    while (px > 1 && CellHeight(font, px) > wanted) --px;
    return px;
  }

  int CellHeight(const LogFont& font, int px) {
    LayoutPtr layout = MakeLayout(font, px, "Xg");
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    return logical.height;
  }

  int Width(const LogFont& font, int px, std::string_view text) {
    if (text.empty()) return 0;
    LayoutPtr layout = MakeLayout(font, px, text);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout.get(), nullptr, &logical);
    return logical.width;
  }

  LayoutPtr MakeLayout(const LogFont& font, int px, std::string_view text, cairo_t* cr = nullptr) {
    SurfacePtr scratch;
    CairoPtr scratchCr;
    if (cr == nullptr) {
      scratch.reset(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1));
      scratchCr.reset(cairo_create(scratch.get()));
      cr = scratchCr.get();
    }
    FontOptionsPtr options(cairo_font_options_create());
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options.get());
    LayoutPtr layout(pango_cairo_create_layout(cr));
    PangoContext* context = pango_layout_get_context(layout.get());
    pango_cairo_context_set_font_options(context, options.get());
    pango_cairo_context_set_resolution(context, 96);
    pango_layout_context_changed(layout.get());

    DescriptionPtr description(pango_font_description_new());
    pango_font_description_set_family(description.get(), Family(font.FaceName).c_str());
    pango_font_description_set_absolute_size(description.get(), px * PANGO_SCALE);
    pango_font_description_set_weight(description.get(), font.Weight >= 600 ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(description.get(), font.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_layout_set_font_description(layout.get(), description.get());
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);

    AttrListPtr attributes(pango_attr_list_new());
    if (font.Underline) pango_attr_list_insert(attributes.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (font.StrikeOut) pango_attr_list_insert(attributes.get(), pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout.get(), attributes.get());

    const std::string utf8 = ToUtf8(text);
    pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
    return layout;
  }
};

ITextEngine* installedEngine = nullptr;

} // namespace

ITextEngine& PangoTextEngine() {
  static TPangoTextEngine engine;
  return engine;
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
  return static_cast<int>(text.size()) * charWidth_;
}

TTextMask TFixedTextEngine::Render(const LogFont& font, std::string_view text) {
  TTextMask mask;
  mask.Width = TextWidth(font, text);
  mask.Height = ascent_ + descent_;
  mask.Coverage.assign(static_cast<std::size_t>(mask.Width) * static_cast<std::size_t>(mask.Height), 0);
  auto ink = [&](int x, int y) {
    if (x >= 0 && x < mask.Width && y >= 0 && y < mask.Height) mask.Coverage[static_cast<std::size_t>(y * mask.Width + x)] = 255;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' || text[i] == '\t') continue;
    const int left = static_cast<int>(i) * charWidth_;
    for (int y = 1; y < ascent_; ++y)
      for (int x = 0; x < charWidth_ - 1; ++x) ink(left + x, y);
  }
  for (int x = 0; x < mask.Width; ++x) {
    if (font.Underline) ink(x, ascent_ + 1);
    if (font.StrikeOut) ink(x, ascent_ / 2);
  }
  return mask;
}

bool TFixedTextEngine::HasFace(std::string_view face) { return !face.starts_with('@'); }

} // namespace qv
