// The ANSI code page: the process setting through which UTF-16 text from metafiles
// becomes the single-byte text that the exporters write.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmill {

/// The ANSI code page of the process; 1252 unless chosen otherwise.
[[nodiscard]] int AnsiCodePage();

/// Chooses the ANSI code page. Throws Error (Convert) for a code page without a table.
void SetAnsiCodePage(int code_page);

/// True when `code_page` has a single-byte table here.
[[nodiscard]] bool IsSupportedCodePage(int code_page);

/// The code pages that have tables, ascending.
[[nodiscard]] std::vector<int> SupportedCodePages();

/// UTF-16 code units to single-byte text in `code_page` (default: the ANSI code page).
/// A character the code page cannot hold becomes "?"; a surrogate pair is one
/// character, a lone surrogate one more "?".
[[nodiscard]] std::string Utf16ToAnsi(std::span<const char16_t> text, int code_page = 0);

/// Little-endian UTF-16 bytes (as metafile records store them) to ANSI text; an odd
/// trailing byte is ignored.
[[nodiscard]] std::string Utf16LeBytesToAnsi(std::span<const std::uint8_t> bytes, int code_page = 0);

/// Single-byte text in `code_page` to UTF-16.
[[nodiscard]] std::u16string AnsiToUtf16(std::string_view text, int code_page = 0);

/// Single-byte text in `code_page` to UTF-8, for the terminal and for readers that
/// need Unicode.
[[nodiscard]] std::string AnsiToUtf8(std::string_view text, int code_page = 0);

/// UTF-8 (from the command line or the window) to ANSI text, "?" for what does not fit.
[[nodiscard]] std::string Utf8ToAnsi(std::string_view text, int code_page = 0);

/// UTF-16 to UTF-8; lone surrogates become U+FFFD.
[[nodiscard]] std::string Utf16ToUtf8(std::span<const char16_t> text);

} // namespace glyphmill
