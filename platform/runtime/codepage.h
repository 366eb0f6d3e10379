// The ANSI code page: the process setting through which UTF-16 text from metafiles
// becomes the single-byte text that the exporters write.
#pragma once

#include "platform/format/gdi_constants.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmill {

/// Code page 65001: text held and written as UTF-8. Chosen as the ANSI code page, every
/// conversion below reads and writes UTF-8, and a character is one to four bytes.
constexpr int Utf8CodePage = 65001;

/// True when `code_page` (0: the ANSI code page) is Utf8CodePage.
[[nodiscard]] bool IsUtf8CodePage(int code_page = 0);

/// The largest length, at most `limit`, that does not cut a UTF-8 sequence of `text`.
[[nodiscard]] std::size_t Utf8Boundary(std::string_view text, std::size_t limit);

/// The ANSI code page of the calling thread; 1252 unless chosen otherwise. Per thread,
/// so that conversions on two threads can each write their own code page.
[[nodiscard]] int AnsiCodePage();

/// Chooses the ANSI code page. Throws Error (Convert) for a code page without a table.
void SetAnsiCodePage(int code_page);

/// True when `code_page` has a single-byte table here, or is Utf8CodePage.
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

// ---- the code pages of font character sets ------------------------------------
// Metafile text in 8-bit records is in the code page of the selected font's
// character set; these functions also know the double-byte code pages 932, 936, 949
// and 950, which the ANSI setting above does not offer.

/// The value CharsetCodePage gives for SYMBOL_CHARSET.
constexpr int SymbolCodePage = 42;

/// The code page of a font character set ([MS-WMF] 2.1.1.5): EASTEUROPE 1250,
/// RUSSIAN 1251, GREEK 1253, TURKISH 1254, HEBREW 1255, ARABIC 1256, BALTIC 1257,
/// VIETNAMESE 1258, THAI 874, SHIFTJIS 932, GB2312 936, HANGUL 949, CHINESEBIG5 950,
/// SYMBOL SymbolCodePage; ANSI, DEFAULT and every other set the ANSI code page.
[[nodiscard]] int CharsetCodePage(std::uint8_t charset);

/// The DOS code pages in which Lotus 1-2-3 (850) and Quattro Pro for DOS (437)
/// readers decode worksheet text; known to the conversions below and to
/// AnsiToUtf16, never offered as the ANSI code page.
constexpr int LotusCodePage = 850;
constexpr int QuattroProCodePage = 437;

/// True when `code_page` (single- or double-byte, DOS, or SymbolCodePage) has a table here.
[[nodiscard]] bool IsKnownCodePage(int code_page);

/// True when `byte` starts a two-byte character in `code_page`.
[[nodiscard]] bool IsLeadByte(std::uint8_t byte, int code_page);

/// Bytes in `code_page` to UTF-16: single-byte tables, the double-byte ones, and
/// SymbolCodePage, whose byte b becomes the private-use character U+F000 + b (as a
/// symbol font's glyphs are addressed). An undefined pair, or a lead byte without its
/// trail byte at the end, becomes U+FFFD. An unknown code page reads as the ANSI one.
/// When `starts` is given it receives, per UTF-16 unit, the index of its first byte.
[[nodiscard]] std::u16string CodePageBytesToUtf16(
    std::span<const std::uint8_t> bytes, int code_page, std::vector<std::size_t>* starts = nullptr);

/// UTF-16 to bytes of `code_page` (as CodePageBytesToUtf16 reads them), "?" for a
/// character that the code page cannot hold. When `units` is given it receives, per
/// UTF-16 unit, how many bytes it became (0 for the second half of a surrogate pair).
[[nodiscard]] std::string Utf16ToCodePageBytes(
    std::u16string_view text, int code_page, std::vector<std::size_t>* units = nullptr);

} // namespace glyphmill
