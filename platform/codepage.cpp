/*
 * Converts text between UTF-16, UTF-8 and single-byte code pages, using tables that give the
 * Unicode value of each of the 256 bytes. Decoding a byte indexes the table directly; encoding
 * looks the character up in a map inverted from that table. Where a function takes a code page, 0
 * stands for the process setting held here, and a number without a table is converted as 1252.
 * Text that cannot be converted does not raise an error but yields a replacement character.
 */
#include "platform/codepage.h"

#include "platform/errors.h"

#include <array>
#include <fmt/format.h>
#include <unordered_map>

namespace glyphmill {

namespace {

// Indexed by the byte itself. The 16-bit entries mean no table can reach a character above U+FFFF.
struct CodePageTable {
    int code_page;
    std::array<std::uint16_t, 256> to_unicode;
};

const CodePageTable code_page_tables[] = {
#include "platform/codepage_tables.inc"
};

int g_ansi_code_page = 1252;

// Resolves 0 to the process setting before searching, and returns null when no table has the
// number.
const CodePageTable* find_table(int code_page)
{
    if (code_page == 0)
        code_page = g_ansi_code_page;
    for (const auto& table : code_page_tables) {
        if (table.code_page == code_page)
            return &table;
    }
    return nullptr;
}

const CodePageTable& table_for(int code_page)
{
    const CodePageTable* table = find_table(code_page);
    // An unknown code page falls back instead of failing. The second result is dereferenced
    // unchecked, so a 1252 table must stay in the list.
    if (!table)
        table = find_table(1252);
    return *table;
}

// Reverse maps are built once per code page on first use.
const std::unordered_map<char32_t, std::uint8_t>& reverse_for(const CodePageTable& table)
{
    // Keyed by the table's own number, so a request for 0 shares the entry of the page it resolves
    // to. References handed out stay valid as the map grows, because rehashing does not move its
    // elements.
    static std::unordered_map<int, std::unordered_map<char32_t, std::uint8_t>> cache;
    auto it = cache.find(table.code_page);
    if (it != cache.end())
        return it->second;
    std::unordered_map<char32_t, std::uint8_t> reverse;
    // Counts down so that the lowest byte wins when several bytes map to one character, since
    // later writes overwrite earlier ones.
    for (int b = 255; b >= 0; --b)
        reverse[table.to_unicode[static_cast<std::size_t>(b)]] = static_cast<std::uint8_t>(b);
    return cache.emplace(table.code_page, std::move(reverse)).first->second;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes UTF-8 leniently: a malformed sequence yields one U+FFFD per bad byte.
std::u32string decode_utf8(std::string_view text)
{
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length; 0 marks a stray continuation byte or an
        // impossible lead.
        int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // The shifted mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        char32_t c = length == 1 ? b : b & (0x7F >> length);
        bool good = true;
        for (int k = 1; k < length; ++k) {
            auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((cont & 0xC0) != 0x80) {
                good = false;
                break;
            }
            c = (c << 6) | (cont & 0x3F);
        }
        if (!good) {
            out += U'\uFFFD';
            // Advances past the lead byte alone, so the byte that broke the sequence is read
            // afresh: C3 41 gives U+FFFD and then "A".
            ++i;
            continue;
        }
        out += c;
        i += static_cast<std::size_t>(length);
    }
    return out;
}

} // namespace

int AnsiCodePage() { return g_ansi_code_page; }

void SetAnsiCodePage(int code_page)
{
    // Checked before the assignment, so a refused page leaves the previous setting in force.
    if (!IsSupportedCodePage(code_page))
        throw Error(ErrorCategory::Convert, fmt::format("Code page {} is not supported", code_page));
    g_ansi_code_page = code_page;
}

// Without the test for 0, find_table would resolve it to the current setting and report it as
// supported.
bool IsSupportedCodePage(int code_page) { return code_page != 0 && find_table(code_page) != nullptr; }

std::vector<int> SupportedCodePages()
{
    std::vector<int> pages;
    // Keeps the order of the included list, on which the ascending order promised in the header
    // depends.
    for (const auto& table : code_page_tables)
        pages.push_back(table.code_page);
    return pages;
}

std::string Utf16ToAnsi(std::span<const char16_t> text, int code_page)
{
    const auto& reverse = reverse_for(table_for(code_page));
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            out += '?'; // a pair is one character, outside every single-byte code page
            ++i;
            continue;
        }
        auto it = reverse.find(unit);
        out += it != reverse.end() ? static_cast<char>(it->second) : '?';
    }
    return out;
}

std::string Utf16LeBytesToAnsi(std::span<const std::uint8_t> bytes, int code_page)
{
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Combines the bytes by shifting, so neither alignment nor the host's byte order matters.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    return Utf16ToAnsi(units, code_page);
}

std::u16string AnsiToUtf16(std::string_view text, int code_page)
{
    const auto& table = table_for(code_page);
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out += static_cast<char16_t>(table.to_unicode[static_cast<unsigned char>(c)]);
    return out;
}

std::string AnsiToUtf8(std::string_view text, int code_page)
{
    const auto& table = table_for(code_page);
    std::string out;
    // A lower bound, since a byte outside ASCII takes two or three bytes in UTF-8.
    out.reserve(text.size());
    for (char c : text)
        append_utf8(out, table.to_unicode[static_cast<unsigned char>(c)]);
    return out;
}

std::string Utf8ToAnsi(std::string_view text, int code_page)
{
    const auto& reverse = reverse_for(table_for(code_page));
    std::string out;
    for (char32_t c : decode_utf8(text)) {
        auto it = c < 0x10000 ? reverse.find(c) : reverse.end();
        out += it != reverse.end() ? static_cast<char>(it->second) : '?';
    }
    return out;
}

std::string Utf16ToUtf8(std::span<const char16_t> text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Each half supplies 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

} // namespace glyphmill
