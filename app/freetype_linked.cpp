// FreeType linked into the program (with the libraries it needs, from their Debian
// static archives): loading libfreetype.so with libpng, zlib and the two brotli
// libraries cost every conversion that draws or measures text about a fifth of a
// millisecond, as much as drawing a small picture's text. The library and the other
// programs still load FreeType when first used.
//
// The program exports FreeType's functions (cmake/program_exports.list), and the whole
// archive is linked: cairo and fontconfig, loaded later with libfreetype.so as their
// dependency, then bind to this copy too, so that the faces the resolver opens are
// only ever handled by the FreeType that made them.
#include "platform/gdi/graphics_libraries.h"

namespace glyphmill::graphics {

namespace {

template <class Table>
Table linked()
{
    Table f;
#define GLYPHMILL_GRAPHICS_FUNCTION(library, name)                                                               \
    if constexpr (requires { f.name; })                                                                         \
        f.name = &::name;
#include "platform/gdi/graphics_functions.def"
#undef GLYPHMILL_GRAPHICS_FUNCTION
    return f;
}

} // namespace

const FreeTypeFunctions* LinkedFreeType()
{
    static const FreeTypeFunctions functions = linked<FreeTypeFunctions>();
    return &functions;
}

} // namespace glyphmill::graphics
