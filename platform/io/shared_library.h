// Libraries loaded when first needed rather than when the program starts: a
// conversion pays only for the libraries its format uses.
#pragma once

namespace glyphmill {

/// Loads a library by its ABI name ("libcairo.so.2"), its symbols global so that
/// the libraries it shares with others are one copy. Throws Error(Unsupported) with
/// the loader's reason when it cannot be loaded.
[[nodiscard]] void* OpenSharedLibrary(const char* soname);

/// The address of `name` in a library `OpenSharedLibrary` gave. Throws
/// Error(Unsupported) when the library has no such symbol.
[[nodiscard]] void* SharedLibrarySymbol(void* library, const char* soname, const char* name);

/// Whether a library of that ABI name is loaded in this process (for tests of what a
/// conversion loads).
[[nodiscard]] bool SharedLibraryLoaded(const char* soname);

/// `slot`, a function pointer, set to `name` in `library`; throws as
/// `SharedLibrarySymbol` does.
template <class Function>
void BindSharedLibrarySymbol(Function*& slot, void* library, const char* soname, const char* name)
{
    slot = reinterpret_cast<Function*>(SharedLibrarySymbol(library, soname, name));
}

} // namespace glyphmill
