// Libraries loaded when first needed: a library or a function that is not there is a
// clear error naming it, never a crash at the first call.
#include "platform/io/shared_library.h"

#include "platform/io/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace glyphmill {
namespace {

TEST(SharedLibrary, AMissingLibraryOrFunctionIsAnErrorThatNamesIt)
{
    try {
        (void)OpenSharedLibrary("libglyphmill-not-installed.so.7");
        ADD_FAILURE() << "a library that is not installed loaded";
    } catch (const Error& error) {
        EXPECT_EQ(error.category(), ErrorCategory::Unsupported);
        EXPECT_NE(std::string(error.what()).find("Cannot load the library libglyphmill-not-installed.so.7"),
            std::string::npos)
            << error.what();
    }
    void* libm = OpenSharedLibrary("libm.so.6");
    EXPECT_NE(SharedLibrarySymbol(libm, "libm.so.6", "cos"), nullptr);
    try {
        (void)SharedLibrarySymbol(libm, "libm.so.6", "glyphmill_no_such_function");
        ADD_FAILURE() << "a function that the library does not have was found";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("libm.so.6 has no glyphmill_no_such_function"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(SharedLibraryLoaded("libm.so.6"));
    EXPECT_FALSE(SharedLibraryLoaded("libglyphmill-not-installed.so.7"));
}

} // namespace
} // namespace glyphmill
