// The drawing libraries (cairo, fontconfig, FreeType), each bound when first used. A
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
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_TRUETYPE_TABLES_H

#include <utility>

namespace glyphmill {

namespace graphics {

/// Each library's entry points, in a table of its own: a conversion that needs only
/// FreeType (the SVG writer, the text measures) loads neither cairo nor fontconfig.
#define GLYPHMILL_GRAPHICS_Cairo(name) decltype(&::name) name = nullptr;
#define GLYPHMILL_GRAPHICS_Fontconfig(name)
#define GLYPHMILL_GRAPHICS_FreeType(name)
#define GLYPHMILL_GRAPHICS_FUNCTION(library, name) GLYPHMILL_GRAPHICS_##library(name)
struct CairoFunctions {
#include "platform/gdi/graphics_functions.def"
};
#undef GLYPHMILL_GRAPHICS_Cairo
#undef GLYPHMILL_GRAPHICS_Fontconfig
#define GLYPHMILL_GRAPHICS_Cairo(name)
#define GLYPHMILL_GRAPHICS_Fontconfig(name) decltype(&::name) name = nullptr;
struct FontconfigFunctions {
#include "platform/gdi/graphics_functions.def"
};
#undef GLYPHMILL_GRAPHICS_Fontconfig
#undef GLYPHMILL_GRAPHICS_FreeType
#define GLYPHMILL_GRAPHICS_Fontconfig(name)
#define GLYPHMILL_GRAPHICS_FreeType(name) decltype(&::name) name = nullptr;
struct FreeTypeFunctions {
#include "platform/gdi/graphics_functions.def"
};
#undef GLYPHMILL_GRAPHICS_FUNCTION
#undef GLYPHMILL_GRAPHICS_Cairo
#undef GLYPHMILL_GRAPHICS_Fontconfig
#undef GLYPHMILL_GRAPHICS_FreeType

/// A library's table, loading the library on the first call (thread-safe). Throws
/// Error(Unsupported) naming a library or function that cannot be loaded; a later
/// call tries again.
[[nodiscard]] const CairoFunctions& BoundCairo();
[[nodiscard]] const FontconfigFunctions& BoundFontconfig();
[[nodiscard]] const FreeTypeFunctions& BoundFreeType();

/// FreeType's table when the program carries FreeType linked in (the program defines
/// this, app/freetype_linked.cpp); left undefined, and so null, wherever FreeType is
/// loaded when first used: the library and every other program.
[[gnu::weak]] const FreeTypeFunctions* LinkedFreeType();

template <class Table, const Table& (*Bind)(), auto Member>
struct Call {
    template <class... Args>
    decltype(auto) operator()(Args&&... args) const
    {
        return (Bind().*Member)(std::forward<Args>(args)...);
    }
};

} // namespace graphics

#define GLYPHMILL_GRAPHICS_FUNCTION(library, name)                                                               \
    inline constexpr graphics::Call<graphics::library##Functions, &graphics::Bound##library,                   \
        &graphics::library##Functions::name>                                                                   \
        name {};
#include "platform/gdi/graphics_functions.def"
#undef GLYPHMILL_GRAPHICS_FUNCTION

/// The deleter of a cairo surface held in a unique_ptr.
struct CairoSurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

} // namespace glyphmill
