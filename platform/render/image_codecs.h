// The picture decoders (libpng, libjpeg, giflib, libtiff), each bound when the first
// picture of its format is decoded. They come only with EMF+ compressed bitmaps, and
// libtiff alone brings half a dozen compression libraries, so every other
// conversion would pay their loading and relocation at start-up.
//
// As with the drawing libraries (platform/gdi/graphics_libraries.h), a source that
// calls them includes this header after the libraries' own: inside namespace
// glyphmill each function's name is then an object that calls through its library's
// table.
#pragma once

#include <cstdio> // jpeglib.h names FILE without declaring it

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <utility>

namespace glyphmill {

namespace codecs {

enum class Library { Png, Jpeg, Gif, Tiff };

/// Every decoder's entry points; a library's table fills only its own.
struct Functions {
#define GLYPHMILL_CODEC_FUNCTION(library, name) decltype(&::name) name = nullptr;
#include "platform/render/image_codec_functions.def"
#undef GLYPHMILL_CODEC_FUNCTION
};

/// The library's table, loading it on the first call (thread-safe). Throws
/// Error(Unsupported) naming the library or function that cannot be loaded; a later
/// call tries again.
[[nodiscard]] const Functions& Bound(Library library);

/// The library's ABI name ("libpng16.so.16").
[[nodiscard]] const char* Soname(Library library);

template <Library Of, auto Member>
struct Call {
    template <class... Args>
    decltype(auto) operator()(Args&&... args) const
    {
        return (Bound(Of).*Member)(std::forward<Args>(args)...);
    }
};

} // namespace codecs

#define GLYPHMILL_CODEC_FUNCTION(library, name) \
    inline constexpr codecs::Call<codecs::Library::library, &codecs::Functions::name> name {};
#include "platform/render/image_codec_functions.def"
#undef GLYPHMILL_CODEC_FUNCTION

} // namespace glyphmill
