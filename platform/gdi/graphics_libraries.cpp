#include "platform/gdi/graphics_libraries.h"

#include "platform/io/shared_library.h"

#include <atomic>

namespace glyphmill::graphics {

namespace {

// The libraries by their ABI names, the ones a program linked against them records.
// Global (OpenSharedLibrary): cairo's font back end and ours share one FreeType and
// one fontconfig, whichever is loaded first.
constexpr const char* Cairo = "libcairo.so.2";
constexpr const char* Fontconfig = "libfontconfig.so.1";
constexpr const char* FreeType = "libfreetype.so.6";

std::atomic<bool> cairo_bound { false };

template <class Table>
Table load(const char* soname)
{
    void* const handle = OpenSharedLibrary(soname);
    Table f;
#define GLYPHMILL_GRAPHICS_FUNCTION(library, name)                                                               \
    if constexpr (requires { f.name; }) {                                                                       \
        if (soname == library)                                                                                 \
            BindSharedLibrarySymbol(f.name, handle, library, #name);                                           \
    }
#include "platform/gdi/graphics_functions.def"
#undef GLYPHMILL_GRAPHICS_FUNCTION
    return f;
}

} // namespace

const CairoFunctions& BoundCairo()
{
    static const CairoFunctions functions = [] {
        CairoFunctions f = load<CairoFunctions>(Cairo);
        cairo_bound = true;
        return f;
    }();
    return functions;
}

const FontconfigFunctions& BoundFontconfig()
{
    static const FontconfigFunctions functions = load<FontconfigFunctions>(Fontconfig);
    return functions;
}

const FreeTypeFunctions& BoundFreeType()
{
    static const FreeTypeFunctions functions = load<FreeTypeFunctions>(FreeType);
    return functions;
}

bool CairoBound() { return cairo_bound; }

} // namespace glyphmill::graphics
