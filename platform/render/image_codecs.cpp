/*
 * Opens an image library on demand and fills a table of its function pointers. A decoder call goes
 * through Bound, whose first use of a library runs load, which opens it under its Soname and looks
 * up its functions by name.
 */
#include "platform/render/image_codecs.h"

#include "platform/io/shared_library.h"

#include <type_traits>

namespace glyphmill::codecs {

namespace {

Functions load(Library which)
{
    const char* const soname = Soname(which);
    void* const library = OpenSharedLibrary(soname);
    Functions f;
    // The .def list is walked whole for each library, so entries of the others are passed over and
    // their pointers stay null.
    auto bind = [&](auto& slot, Library of, const char* name) {
        if (of == which)
            BindSharedLibrarySymbol(slot, library, soname, name);
    };
#define GLYPHMILL_CODEC_FUNCTION(library, name) bind(f.name, Library::library, #name);
#include "platform/render/image_codec_functions.def"
#undef GLYPHMILL_CODEC_FUNCTION
    return f;
}

} // namespace

const char* Soname(Library library)
{
    switch (library) {
    case Library::Png:
        return "libpng16.so.16";
    case Library::Jpeg:
        return "libjpeg.so.62";
    case Library::Gif:
        return "libgif.so.7";
    case Library::Tiff:
        break;
    }
    return "libtiff.so.6";
}

const Functions& Bound(Library library)
{
    switch (library) {
    case Library::Png: {
        // A static per case keeps a PNG from loading the other libraries; if load throws, the
        // static stays uninitialised, so the next call runs load again.
        static const Functions png = load(Library::Png);
        return png;
    }
    case Library::Jpeg: {
        static const Functions jpeg = load(Library::Jpeg);
        return jpeg;
    }
    case Library::Gif: {
        static const Functions gif = load(Library::Gif);
        return gif;
    }
    case Library::Tiff:
        break;
    }
    static const Functions tiff = load(Library::Tiff);
    return tiff;
}

} // namespace glyphmill::codecs
