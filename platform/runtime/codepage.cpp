#include "platform/runtime/codepage.h"

#include "platform/io/errors.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <fmt/format.h>
#include <unordered_map>

namespace glyphmill {

namespace {

// One single-byte code page: the byte is the index and the entry its UTF-16 unit, so decoding
// needs no search.
struct CodePageTable {
    int code_page;
    std::array<std::uint16_t, 256> to_unicode;
};

// The pages that may become the ANSI setting. A table's position matters: reverse_for uses it as
// an index, and SupportedCodePages reports the pages in this order.
const CodePageTable code_page_tables[] = {
#include "platform/runtime/codepage_tables.inc"
};

// The DOS code pages of worksheet readers: known to the conversions by number, never
// an ANSI code page.
const CodePageTable oem_code_page_tables[] = {
#include "platform/runtime/codepage_oem_tables.inc"
};

// One double-byte code page. `single` decodes a byte that stands alone. `pairs` has rows for the
// lead bytes alone, packed without gaps, so a lead byte must first be turned into its row number.
struct DbcsTable {
    int code_page;
    const std::uint16_t* single; // 256 entries; DbcsLead marks a lead byte
    const std::uint16_t* pairs;  // per lead byte, ascending, 192 entries for trail bytes 0x40-0xFF
    std::size_t lead_count;
};

// U+FFFF is a Unicode noncharacter, so the marker cannot be mistaken for the decoding of a real
// single byte.
constexpr std::uint16_t DbcsLead = 0xFFFF;
// Entries of a row count from here: 0x40 to 0xFF makes 192 of them, and trail byte 0x41 is entry
// 1.
constexpr std::uint8_t FirstTrail = 0x40;

#include "platform/runtime/codepage_dbcs_tables.inc"

// A table's lead bytes as row numbers, built once.
struct DbcsIndex {
    // Points into the static tables and owns nothing.
    const DbcsTable* table = nullptr;
    // -1 for a byte that stands alone, otherwise the row of `pairs` to read, counted from 0.
    std::array<std::int16_t, 256> row {};
};

// The index of a double-byte page, or null when the number has no such table. The number is taken
// as given: 0 is not replaced by the ANSI setting here. Callers take null as the sign to go on to
// the single-byte tables.
const DbcsIndex* find_dbcs(int code_page)
{
    // A function-local static is initialised once even when several threads make the first call,
    // and the vector is not changed afterwards. The pointers handed out therefore stay valid and
    // reading needs no lock.
    static const auto indexes = [] {
        std::vector<DbcsIndex> result;
        for (const auto& table : dbcs_tables) {
            DbcsIndex index;
            index.table = &table;
            std::int16_t next = 0;
            // Lead bytes are numbered in ascending order, the order in which `pairs` stores its
            // rows. If the leads were 0x81, 0x82 and 0x84, byte 0x84 would get row 2 and its
            // entries would begin at 2 * 192 = 384.
            for (std::size_t b = 0; b < 256; ++b)
                index.row[b] = table.single[b] == DbcsLead ? next++ : -1;
            result.push_back(index);
        }
        return result;
    }();
    for (const auto& index : indexes) {
        if (index.table->code_page == code_page)
            return &index;
    }
    return nullptr;
}

// UTF-16 unit to the bytes of a double-byte code page (one byte: high byte 0).
const std::unordered_map<char16_t, std::uint16_t>& dbcs_reverse(const DbcsIndex& index)
{
    static std::unordered_map<int, std::unordered_map<char16_t, std::uint16_t>> cache;
    // Conversions may run on several threads; a map's elements stay where they are
    // when it grows, so only the look-up and the insertion need the lock.
    static std::mutex mutex;
    // Held while the map is built as well, so a second thread that asks for the same page waits
    // and then finds it finished.
    std::lock_guard lock(mutex);
    auto it = cache.find(index.table->code_page);
    if (it != cache.end())
        return it->second;
    std::unordered_map<char16_t, std::uint16_t> reverse;
    // Pairs first, then single bytes, so that a character with both forms (none in
    // these tables, but cheap to be sure of) keeps its single byte.
    for (std::size_t lead = 0; lead < 256; ++lead) {
        if (index.row[lead] < 0)
            continue;
        const std::uint16_t* row = index.table->pairs + static_cast<std::size_t>(index.row[lead]) * 192;
        // Trail bytes run downwards, so when a row holds a character twice the lower pair is
        // written last and stays. Entry 1 under lead 0x81 is stored as 0x8141.
        for (std::size_t t = 192; t-- > 0;) {
            // U+FFFD fills the undefined pairs; entering it would give the replacement character a
            // byte form of its own.
            if (row[t] != 0xFFFD)
                reverse[static_cast<char16_t>(row[t])] = static_cast<std::uint16_t>((lead << 8) | (t + FirstTrail));
        }
    }
    // Runs downwards too: the lowest byte of a repeated character wins, and a single byte replaces
    // a pair entered above.
    for (std::size_t b = 256; b-- > 0;) {
        if (index.table->single[b] != DbcsLead)
            reverse[static_cast<char16_t>(index.table->single[b])] = static_cast<std::uint16_t>(b);
    }
    // Entries are neither erased nor altered after this, so the reference may be used once the
    // lock is gone.
    return cache.emplace(index.table->code_page, std::move(reverse)).first->second;
}

// Per thread, so that conversions on two threads can each write their own code page.
constinit thread_local int g_ansi_code_page = 1252;

// Looks among the pages allowed as the ANSI setting, with 0 read as that setting. UTF-8 has no
// table to find, which is why the conversions test for it before they come here.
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

// Kept apart from find_table so that a DOS page can be decoded by number and still fail
// IsSupportedCodePage, the test that guards the ANSI setting.
const CodePageTable* find_oem_table(int code_page)
{
    for (const auto& table : oem_code_page_tables) {
        if (table.code_page == code_page)
            return &table;
    }
    return nullptr;
}

// Goes from the ANSI tables to the DOS ones and then to 1252, so an unknown number still converts.
// The result is dereferenced unchecked, which requires a 1252 entry in code_page_tables.
const CodePageTable& table_for(int code_page)
{
    const CodePageTable* table = find_table(code_page);
    if (!table)
        table = find_oem_table(code_page);
    if (!table)
        table = find_table(1252);
    return *table;
}

// Every character a single-byte table holds, back to its byte (the lowest byte where
// two hold the same character). Text of every record goes through here, so a look-up
// is an index for the first 256 characters and a binary search for the rest. Each
// page's table is built the first time it is asked for: a run uses one or two pages,
// and building all of them cost every run 0.23 M instructions.
class ReverseTable {
public:
    explicit ReverseTable(const CodePageTable& table)
    {
        m_low.fill(-1);
        for (int b = 255; b >= 0; --b) {
            const std::uint16_t unit = table.to_unicode[static_cast<std::size_t>(b)];
            if (unit < 0x100) {
                m_low[unit] = static_cast<std::int16_t>(b);
                continue;
            }
            auto at = std::lower_bound(m_high.begin(), m_high.end(), unit,
                [](const std::pair<char32_t, std::uint8_t>& e, char32_t u) { return e.first < u; });
            if (at != m_high.end() && at->first == unit)
                at->second = static_cast<std::uint8_t>(b);
            else
                m_high.insert(at, { unit, static_cast<std::uint8_t>(b) });
        }
        m_keeps_ascii = true;
        for (int c = 0; c < 0x80; ++c)
            m_keeps_ascii = m_keeps_ascii && m_low[static_cast<std::size_t>(c)] == c;
    }

    /// True when every character below 0x80 is its own byte.
    [[nodiscard]] bool KeepsAscii() const { return m_keeps_ascii; }

    /// The byte of `c`, or -1 when the code page lacks it.
    [[nodiscard]] int find(char32_t c) const
    {
        if (c < 0x100)
            return m_low[c];
        auto at = std::lower_bound(m_high.begin(), m_high.end(), c,
            [](const std::pair<char32_t, std::uint8_t>& e, char32_t u) { return e.first < u; });
        return at != m_high.end() && at->first == c ? at->second : -1;
    }

private:
    std::array<std::int16_t, 256> m_low {};
    std::vector<std::pair<char32_t, std::uint8_t>> m_high;
    bool m_keeps_ascii = false;
};

const ReverseTable& reverse_for(const CodePageTable& table)
{
    constexpr std::size_t ansi = std::size(code_page_tables);
    constexpr std::size_t count = ansi + std::size(oem_code_page_tables);
    static std::array<std::once_flag, count> built;
    static std::array<std::optional<ReverseTable>, count> tables;
    const std::size_t i = &table >= code_page_tables && &table < code_page_tables + ansi
        ? static_cast<std::size_t>(&table - code_page_tables)
        : ansi + static_cast<std::size_t>(&table - oem_code_page_tables);
    std::call_once(built[i], [&] { tables[i].emplace(table); });
    return *tables[i];
}

// The reverse table of a code page as given (0 for the thread's ANSI page): the one
// of the thread's last look-up is kept, since every text record asks again.
const ReverseTable& reverse_for_page(int code_page)
{
    thread_local int last_page = 0;
    thread_local const ReverseTable* last = nullptr;
    const int page = code_page == 0 ? g_ansi_code_page : code_page;
    if (!last || page != last_page) {
        last = &reverse_for(table_for(page));
        last_page = page;
    }
    return *last;
}

// Puts six bits in each continuation byte and the rest in the lead byte: U+00E9 becomes C3 A9 and
// U+20AC becomes E2 82 AC. Surrogates are not filtered here; Utf16ToUtf8 replaces lone ones before
// it calls.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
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
        // The high bits of the lead byte give the length: 110 means 2, 1110 means 3, 11110 means
        // 4. A continuation byte, or a byte from 0xF8 up, gives 0 and counts as malformed.
        int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        // The length test also keeps the loop below inside the text. A sequence cut off by the end
        // is given up one byte at a time: E2 41 yields U+FFFD and then "A".
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        // The mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four.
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
            // Passes over the lead byte alone, so that a valid character right behind it is still
            // read.
            ++i;
            continue;
        }
        out += c;
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// The setting itself cannot be 0, since SetAnsiCodePage refuses it, so one step is enough.
int resolved(int code_page) { return code_page == 0 ? g_ansi_code_page : code_page; }

// `starts`, when given, ends up with one byte offset per UTF-16 unit, in step with the result. No
// sequence yields more units than it has bytes, so the reservation suffices.
std::u16string utf8_to_utf16(std::string_view text, std::vector<std::size_t>* starts)
{
    std::u16string out;
    out.reserve(text.size());
    if (starts)
        starts->clear();
    std::size_t at = 0;
    while (at < text.size()) {
        // One character at a time, as decode_utf8 reads them: a malformed sequence is
        // one U+FFFD per byte.
        auto b = static_cast<unsigned char>(text[at]);
        // An invalid lead byte counts as 1 here, not 0, so that it is passed to decode_utf8 and
        // comes back as U+FFFD.
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        std::u32string one = at + length <= text.size() ? decode_utf8(text.substr(at, length)) : std::u32string();
        char32_t c = U'\uFFFD';
        // One decoded character means that the sequence was good or was a single bad byte. A
        // malformed longer sequence decodes to several characters and a truncated one to none;
        // both leave `c` at U+FFFD and move on by one byte.
        if (one.size() == 1)
            c = one.front();
        else
            length = 1;
        // A value beyond 16 bits is split into two surrogates of ten bits each: U+1F600 gives D83D
        // DE00. Both units report the same first byte.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            if (starts) {
                starts->push_back(at);
                starts->push_back(at);
            }
        } else {
            out += static_cast<char16_t>(c);
            if (starts)
                starts->push_back(at);
        }
        at += length;
    }
    return out;
}

} // namespace

bool IsUtf8CodePage(int code_page) { return resolved(code_page) == Utf8CodePage; }

// Steps back while the byte at the cut is a continuation byte, so the cut falls in front of a lead
// byte. For 61 C3 A9 and limit 2, the byte at 2 is A9, and the result is 1.
std::size_t Utf8Boundary(std::string_view text, std::size_t limit)
{
    if (limit >= text.size())
        return text.size();
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80)
        --limit;
    return limit;
}

int AnsiCodePage() { return g_ansi_code_page; }

// Throws before the setting is touched, so a refused page leaves the old one in force.
void SetAnsiCodePage(int code_page)
{
    if (!IsSupportedCodePage(code_page))
        throw Error(ErrorCategory::Convert, fmt::format("Code page {} is not supported", code_page));
    g_ansi_code_page = code_page;
}

// 0 is refused explicitly, because find_table would resolve it to the current setting and so find
// a table.
bool IsSupportedCodePage(int code_page)
{
    return code_page == Utf8CodePage || (code_page != 0 && find_table(code_page) != nullptr);
}

// UTF-8 has no table and is appended. The list is ascending as long as the tables themselves are.
std::vector<int> SupportedCodePages()
{
    std::vector<int> pages;
    for (const auto& table : code_page_tables)
        pages.push_back(table.code_page);
    pages.push_back(Utf8CodePage);
    return pages;
}

std::string Utf16ToAnsi(std::span<const char16_t> text, int code_page)
{
    if (IsUtf8CodePage(code_page))
        return Utf16ToUtf8(text);
    const auto& reverse = reverse_for_page(code_page);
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
        const int byte = reverse.find(unit);
        out += byte >= 0 ? static_cast<char>(byte) : '?';
    }
    return out;
}

std::string Utf16LeBytesToAnsi(std::span<const std::uint8_t> bytes, int code_page)
{
    auto unit_at = [&bytes](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
    const std::size_t count = bytes.size() / 2;
    if (IsUtf8CodePage(code_page)) {
        std::u16string units;
        units.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            units += unit_at(i);
        return Utf16ToUtf8(units);
    }
    // Straight from the record's bytes: the same rules as Utf16ToAnsi.
    const auto& reverse = reverse_for_page(code_page);
    std::string out(count, '?');
    std::size_t n = 0;
    std::size_t i = 0;
    // Most texts are ASCII, which every page but a few keeps as it is: that run is
    // copied without a look-up per character.
    if (reverse.KeepsAscii()) {
        const std::uint8_t* p = bytes.data();
        while (i < count && p[2 * i + 1] == 0 && p[2 * i] < 0x80) {
            out[i] = static_cast<char>(p[2 * i]);
            ++i;
        }
        if (i == count)
            return out;
        n = i;
    }
    for (; i < count; ++i) {
        const char16_t unit = unit_at(i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && unit_at(i + 1) >= 0xDC00 && unit_at(i + 1) <= 0xDFFF) {
            out[n++] = '?';
            ++i;
            continue;
        }
        const int byte = reverse.find(unit);
        out[n++] = byte >= 0 ? static_cast<char>(byte) : '?';
    }
    out.resize(n);
    return out;
}

std::u16string AnsiToUtf16(std::string_view text, int code_page)
{
    if (IsUtf8CodePage(code_page))
        return utf8_to_utf16(text, nullptr);
    const auto& table = table_for(code_page);
    std::u16string out;
    out.reserve(text.size());
    // The cast to unsigned char matters where char is signed: byte 0xE9 would otherwise be a
    // negative index.
    for (char c : text)
        out += static_cast<char16_t>(table.to_unicode[static_cast<unsigned char>(c)]);
    return out;
}

// Goes from byte to UTF-8 without a UTF-16 string in between. A table entry has 16 bits, so a byte
// becomes one to three.
std::string AnsiToUtf8(std::string_view text, int code_page)
{
    if (IsUtf8CodePage(code_page))
        return Utf16ToUtf8(utf8_to_utf16(text, nullptr)); // malformed bytes become U+FFFD
    const auto& table = table_for(code_page);
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        append_utf8(out, table.to_unicode[static_cast<unsigned char>(c)]);
    return out;
}

std::string Utf8ToAnsi(std::string_view text, int code_page)
{
    if (IsUtf8CodePage(code_page))
        return Utf16ToUtf8(utf8_to_utf16(text, nullptr));
    const auto& reverse = reverse_for_page(code_page);
    std::string out;
    for (char32_t c : decode_utf8(text)) {
        const int byte = c < 0x10000 ? reverse.find(c) : -1;
        out += byte >= 0 ? static_cast<char>(byte) : '?';
    }
    return out;
}

std::string Utf16ToUtf8(std::span<const char16_t> text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Undoes the surrogate split: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

// The default branch returns the calling thread's setting, which may be UTF-8, so the answer for
// such a set can differ between threads.
int CharsetCodePage(std::uint8_t charset)
{
    switch (charset) {
    case 238: return 1250; // EASTEUROPE_CHARSET
    case 204: return 1251; // RUSSIAN_CHARSET
    case 161: return 1253; // GREEK_CHARSET
    case 162: return 1254; // TURKISH_CHARSET
    case 177: return 1255; // HEBREW_CHARSET
    case 178: return 1256; // ARABIC_CHARSET
    case 186: return 1257; // BALTIC_CHARSET
    case 163: return 1258; // VIETNAMESE_CHARSET
    case 222: return 874;  // THAI_CHARSET
    case 128: return 932;  // SHIFTJIS_CHARSET
    case 134: return 936;  // GB2312_CHARSET
    case 129: return 949;  // HANGUL_CHARSET
    case 136: return 950;  // CHINESEBIG5_CHARSET
    case SYMBOL_CHARSET: return SymbolCodePage;
    default: return g_ansi_code_page; // ANSI_CHARSET, DEFAULT_CHARSET, and sets without a table here
    }
}

// Wider than IsSupportedCodePage: a page can be known for conversion and still be refused as the
// ANSI setting.
bool IsKnownCodePage(int code_page)
{
    return code_page == SymbolCodePage || IsSupportedCodePage(code_page) || find_dbcs(code_page) != nullptr
        || find_oem_table(code_page) != nullptr;
}

// Judges the byte by its value alone, so the caller must be at the start of a character; the same
// value can also occur as a trail byte.
bool IsLeadByte(std::uint8_t byte, int code_page)
{
    const DbcsIndex* index = find_dbcs(code_page);
    return index && index->row[byte] >= 0;
}

// The order of the branches matters: table_for would read the symbol page, UTF-8 and the
// double-byte pages as 1252, so they are dealt with before it is reached.
std::u16string CodePageBytesToUtf16(std::span<const std::uint8_t> bytes, int code_page, std::vector<std::size_t>* starts)
{
    std::u16string out;
    out.reserve(bytes.size());
    if (starts)
        starts->clear();
    auto emit = [&](char16_t unit, std::size_t start) {
        out += unit;
        if (starts)
            starts->push_back(start);
    };
    if (code_page == SymbolCodePage) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            emit(static_cast<char16_t>(0xF000 + bytes[i]), i);
        return out;
    }
    if (IsUtf8CodePage(code_page))
        return utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), starts);
    if (const DbcsIndex* index = find_dbcs(code_page)) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            std::uint8_t b = bytes[i];
            std::int16_t row = index->row[b];
            if (row < 0) {
                emit(static_cast<char16_t>(index->table->single[b]), i);
                continue;
            }
            if (i + 1 >= bytes.size()) {
                emit(u'\uFFFD', i);
                continue;
            }
            std::uint8_t trail = bytes[i + 1];
            if (trail < FirstTrail) {
                // No trail byte is below 0x40: the lead stands alone and the next byte
                // (often ASCII) keeps its own meaning.
                emit(u'\uFFFD', i);
                continue;
            }
            // The pair becomes one unit that starts at the lead byte; an undefined pair uses up
            // both bytes too. Row 2 with trail byte 0x41 reads entry 2 * 192 + 1 = 385.
            emit(static_cast<char16_t>(index->table->pairs[static_cast<std::size_t>(row) * 192 + (trail - FirstTrail)]), i);
            ++i;
        }
        return out;
    }
    const auto& table = table_for(code_page);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        emit(static_cast<char16_t>(table.to_unicode[bytes[i]]), i);
    return out;
}

// The entries of `units` add up to the length of the result, so a caller can turn a unit's
// position into a byte position.
std::string Utf16ToCodePageBytes(std::u16string_view text, int code_page, std::vector<std::size_t>* units)
{
    std::string out;
    out.reserve(text.size());
    if (units)
        units->clear();
    if (IsUtf8CodePage(code_page) && code_page != SymbolCodePage) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::size_t before = out.size();
            bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
                && text[i + 1] <= 0xDFFF;
            // Converted one character at a time, so that the growth of `out` gives its byte count:
            // U+20AC reports 3, the pair for U+1F600 reports 4 and 0.
            out += Utf16ToUtf8(text.substr(i, pair ? 2 : 1));
            if (units) {
                units->push_back(out.size() - before);
                if (pair)
                    units->push_back(0);
            }
            if (pair)
                ++i;
        }
        return out;
    }
    // The way is chosen once, before the loop. Both pointers stay null for the symbol page;
    // otherwise one of them is set, and the loop dereferences `single` on the strength of that.
    const DbcsIndex* dbcs = code_page == SymbolCodePage ? nullptr : find_dbcs(code_page);
    const auto* reverse = dbcs ? &dbcs_reverse(*dbcs) : nullptr;
    const auto* single = (dbcs || code_page == SymbolCodePage) ? nullptr : &reverse_for(table_for(code_page));
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        std::size_t before = out.size();
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += '?'; // a pair is one character, outside every code page here
            if (units) {
                units->push_back(1);
                units->push_back(0);
            }
            ++i;
            continue;
        }
        if (code_page == SymbolCodePage) {
            // U+F0xx addresses a symbol glyph; a character below 256 is its own byte.
            if (unit >= 0xF000 && unit <= 0xF0FF)
                out += static_cast<char>(unit - 0xF000);
            else
                out += unit < 0x100 ? static_cast<char>(unit) : '?';
        } else if (reverse) {
            auto it = reverse->find(unit);
            if (it == reverse->end()) {
                out += '?';
            } else if (it->second > 0xFF) {
                // Lead byte first, as CodePageBytesToUtf16 reads it: 0x8141 is written as 81 41.
                out += static_cast<char>(it->second >> 8);
                out += static_cast<char>(it->second & 0xFF);
            } else {
                out += static_cast<char>(it->second);
            }
        } else {
            const int byte = single->find(unit);
            out += byte >= 0 ? static_cast<char>(byte) : '?';
        }
        if (units)
            units->push_back(out.size() - before);
    }
    return out;
}

} // namespace glyphmill
