// libxlsxwriter, bound when the first workbook is written: it brings zlib, minizip
// and OpenSSL's libcrypto, whose loading costs every other conversion more start-up
// time than the rest of the program. Inside namespace glyphmill each function's name
// is an object that calls through the table (see platform/gdi/graphics_libraries.h).
#pragma once

#include <xlsxwriter.h>

#include <utility>

#define GLYPHMILL_XLSX_FUNCTIONS(F)                                                                                  \
    F(format_set_align) F(format_set_bold) F(format_set_font_color) F(format_set_font_name) F(format_set_font_size) \
    F(format_set_italic) F(format_set_underline) F(lxw_strerror) F(workbook_add_format) F(workbook_add_worksheet)  \
    F(workbook_close) F(workbook_new) F(workbook_set_properties) F(worksheet_set_column_pixels)                     \
    F(worksheet_write_string)

namespace glyphmill {

namespace xlsx {

struct Functions {
#define GLYPHMILL_XLSX_SLOT(name) decltype(&::name) name = nullptr;
    GLYPHMILL_XLSX_FUNCTIONS(GLYPHMILL_XLSX_SLOT)
#undef GLYPHMILL_XLSX_SLOT
};

/// The table, loading the library on the first call (thread-safe); throws
/// Error(Unsupported) when it cannot be loaded.
[[nodiscard]] const Functions& Bound();

template <auto Member>
struct Call {
    template <class... Args>
    decltype(auto) operator()(Args&&... args) const
    {
        return (Bound().*Member)(std::forward<Args>(args)...);
    }
};

} // namespace xlsx

#define GLYPHMILL_XLSX_CALL(name) inline constexpr xlsx::Call<&xlsx::Functions::name> name {};
GLYPHMILL_XLSX_FUNCTIONS(GLYPHMILL_XLSX_CALL)
#undef GLYPHMILL_XLSX_CALL

} // namespace glyphmill
