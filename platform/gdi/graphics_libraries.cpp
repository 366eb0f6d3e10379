#include "platform/gdi/graphics_libraries.h"

#include "platform/io/shared_library.h"

#include <type_traits>

namespace glyphmill::graphics {

namespace {

// The libraries by their ABI names, the ones a program linked against them records.
constexpr const char* Cairo = "libcairo.so.2";
constexpr const char* Fontconfig = "libfontconfig.so.1";
constexpr const char* FreeType = "libfreetype.so.6";

Functions load()
{
    // Global (OpenSharedLibrary): cairo's font back end and ours share one FreeType
    // and one fontconfig.
    void* const cairo = OpenSharedLibrary(Cairo);
    void* const fontconfig = OpenSharedLibrary(Fontconfig);
    void* const freetype = OpenSharedLibrary(FreeType);
    auto handle = [&](const char* library) {
        return library == Cairo ? cairo : library == Fontconfig ? fontconfig : freetype;
    };
    Functions f;
#define GLYPHMILL_GRAPHICS_FUNCTION(library, name) BindSharedLibrarySymbol(f.name, handle(library), library, #name);
#include "platform/gdi/graphics_functions.def"
#undef GLYPHMILL_GRAPHICS_FUNCTION
    return f;
}

} // namespace

const Functions& Bound()
{
    static const Functions functions = load();
    return functions;
}

} // namespace glyphmill::graphics
