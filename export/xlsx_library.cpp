/*
 * Looks up each function in the header's list by name and keeps the pointers in one table, which
 * the header's call objects share.
 */
#include "export/xlsx_library.h"

#include "platform/io/shared_library.h"

#include <type_traits>

namespace glyphmill::xlsx {

namespace {

constexpr const char* Library = "libxlsxwriter.so.4";

Functions load()
{
    void* const library = OpenSharedLibrary(Library);
    Functions f;
#define GLYPHMILL_XLSX_BIND(name) BindSharedLibrarySymbol(f.name, library, Library, #name);
    GLYPHMILL_XLSX_FUNCTIONS(GLYPHMILL_XLSX_BIND)
#undef GLYPHMILL_XLSX_BIND
    return f;
}

} // namespace

const Functions& Bound()
{
    // If load() throws, this stays uninitialised and the next call tries again.
    static const Functions functions = load();
    return functions;
}

} // namespace glyphmill::xlsx
