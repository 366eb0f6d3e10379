// The drawing libraries (cairo, fontconfig, FreeType), bound when first used. A
// conversion that draws nothing (the text and table formats) loads none of them, nor
// the X11 client libraries that cairo brings, whose loading and relocation cost more
// start-up time than the rest of the program.
//
// A source that calls them includes this header after the libraries' own: inside
// namespace glyphmill, each function's name (cairo_create, FcFontMatch, FT_New_Face,
// ...) is then an object that calls through the table, so the calls read as the
// libraries document them. Being objects, not functions, they also keep
// argument-dependent lookup from finding the libraries' own declarations.
#pragma once

#include <cairo-ft.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <utility>

namespace glyphmill {

namespace graphics {

/// The libraries' entry points.
struct Functions {
#define GLYPHMILL_GRAPHICS_FUNCTION(library, name) decltype(&::name) name = nullptr;
#include "platform/gdi/graphics_functions.def"
#undef GLYPHMILL_GRAPHICS_FUNCTION
};

/// The table, loading the libraries on the first call (thread-safe). Throws
/// Error(Unsupported) naming a library or function that cannot be loaded; a later
/// call tries again.
[[nodiscard]] const Functions& Bound();

template <auto Member>
struct Call {
    template <class... Args>
    decltype(auto) operator()(Args&&... args) const
    {
        return (Bound().*Member)(std::forward<Args>(args)...);
    }
};

} // namespace graphics

#define GLYPHMILL_GRAPHICS_FUNCTION(library, name) inline constexpr graphics::Call<&graphics::Functions::name> name {};
#include "platform/gdi/graphics_functions.def"
#undef GLYPHMILL_GRAPHICS_FUNCTION

/// The deleter of a cairo surface held in a unique_ptr.
struct CairoSurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

} // namespace glyphmill
