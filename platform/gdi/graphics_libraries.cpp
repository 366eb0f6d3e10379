#include "platform/gdi/graphics_libraries.h"

#include "platform/io/shared_library.h"

namespace glyphmill::graphics {

namespace {

// The libraries by their ABI names, the ones a program linked against them records.
// Global (OpenSharedLibrary): cairo's font back end and ours share one FreeType and
// one fontconfig, whichever is loaded first.
constexpr const char* Cairo = "libcairo.so.2";
constexpr const char* Fontconfig = "libfontconfig.so.1";
constexpr const char* FreeType = "libfreetype.so.6";

// The table's functions (the ones the table has a member for) from the library.
template <class Table>
Table load(const char* soname)
{
    void* const handle = OpenSharedLibrary(soname);
    Table f;
#define GLYPHMILL_GRAPHICS_FUNCTION(library, name)                                                               \
    if constexpr (requires { f.name; })                                                                         \
        BindSharedLibrarySymbol(f.name, handle, soname, #name);
#include "platform/gdi/graphics_functions.def"
#undef GLYPHMILL_GRAPHICS_FUNCTION
    return f;
}

} // namespace

const CairoFunctions& BoundCairo()
{
    static const CairoFunctions functions = load<CairoFunctions>(Cairo);
    return functions;
}

const FontconfigFunctions& BoundFontconfig()
{
    static const FontconfigFunctions functions = load<FontconfigFunctions>(Fontconfig);
    return functions;
}

const FreeTypeFunctions& BoundFreeType()
{
    static const FreeTypeFunctions functions = LinkedFreeType ? *LinkedFreeType() : load<FreeTypeFunctions>(FreeType);
    return functions;
}

} // namespace glyphmill::graphics
