// Owning handles of the cairo and pango objects the drawing and printing code make: each frees its object with
// the library's own function when it goes.
//
// Values; one thread at a time, as the objects themselves.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>

namespace qv {

template <typename T, void (*Free)(T*)>
struct CairoDeleter {
  void operator()(T* p) const { Free(p); }
};
inline void UnrefGObject(void* p) { g_object_unref(p); }
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter<cairo_t, cairo_destroy>>;
using LayoutPtr = std::unique_ptr<PangoLayout, CairoDeleter<void, UnrefGObject>>;
using DescriptionPtr =
    std::unique_ptr<PangoFontDescription, CairoDeleter<PangoFontDescription, pango_font_description_free>>;
using AttrListPtr = std::unique_ptr<PangoAttrList, CairoDeleter<PangoAttrList, pango_attr_list_unref>>;
using FontOptionsPtr =
    std::unique_ptr<cairo_font_options_t, CairoDeleter<cairo_font_options_t, cairo_font_options_destroy>>;

} // namespace qv
