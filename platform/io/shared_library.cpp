/*
 * Wraps the system's dynamic loader: a handle opened here is handed back for symbol lookups, and a
 * failure of either becomes an exception rather than a null pointer.
 */
#include "platform/io/shared_library.h"

#include "platform/io/errors.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace glyphmill {

void* OpenSharedLibrary(const char* soname)
{
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw Error(ErrorCategory::Unsupported, fmt::format("Cannot load the library {}: {}", soname, why ? why : "not found"));
    }
    return handle;
}

void* SharedLibrarySymbol(void* library, const char* soname, const char* name)
{
    void* symbol = ::dlsym(library, name);
    if (!symbol)
        throw Error(ErrorCategory::Unsupported, fmt::format("The library {} has no {}", soname, name));
    return symbol;
}

bool SharedLibraryLoaded(const char* soname)
{
    // RTLD_NOLOAD finds a library already loaded without loading it.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    // dlopen takes a reference even with RTLD_NOLOAD, so it is given back to leave the library's
    // count unchanged.
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

} // namespace glyphmill
