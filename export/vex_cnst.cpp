#include "export/vex_cnst.h"

#include "platform/runtime/codepage.h"

#include <algorithm>
#include <iterator>

namespace glyphmill {

namespace {

struct StringEntry {
    int lang;
    int offset;
    const char* text; // UTF-8
};

constexpr StringEntry string_table[] = {
#include "resources/string_table.inc"
};

constexpr int identifier_of(const StringEntry& entry) { return 10000 + 2000 * entry.lang + entry.offset; }

// Found by a binary search, which needs no index built at start-up (a hash of the
// whole table cost every run 0.1 M instructions for the one or two entries it reads).
constexpr bool sorted_by_identifier()
{
    for (std::size_t i = 1; i < std::size(string_table); ++i)
        if (identifier_of(string_table[i - 1]) >= identifier_of(string_table[i]))
            return false;
    return true;
}
static_assert(sorted_by_identifier(), "resources/string_table.inc must stay in the order of the entries' identifiers");

const char* find_entry(int identifier)
{
    const auto* at = std::lower_bound(std::begin(string_table), std::end(string_table), identifier,
        [](const StringEntry& entry, int id) { return identifier_of(entry) < id; });
    return at != std::end(string_table) && identifier_of(*at) == identifier ? at->text : nullptr;
}

std::string load_utf8(std::int32_t LangIndex, std::int32_t Offset)
{
    // 64-bit arithmetic: an absurd index must find nothing rather than overflow.
    std::int64_t id = 10000 + 2000 * static_cast<std::int64_t>(LangIndex) + Offset;
    std::string text;
    if (id >= INT32_MIN && id <= INT32_MAX) {
        if (const char* entry = find_entry(static_cast<int>(id)))
            text = entry;
    }
    std::int64_t english = 10000 + static_cast<std::int64_t>(Offset);
    // An empty entry counts as absent too. Block 0 is already English, so looking again would only
    // repeat the first search.
    if (text.empty() && LangIndex > 0 && english <= INT32_MAX) {
        if (const char* entry = find_entry(static_cast<int>(english)))
            text = entry;
    }
    // The platform's loader returns at most 1023 characters of an entry.
    return text;
}

} // namespace

std::string LoadLangStr(std::int32_t LangIndex, std::int32_t Offset)
{
    try {
        std::string ansi = Utf8ToAnsi(load_utf8(LangIndex, Offset));
        // The limit is applied after conversion, so it counts bytes of the ANSI text.
        if (ansi.size() > 1023)
            ansi.resize(1023);
        return ansi;
    } catch (...) {
        return {};
    }
}

std::string LoadLangStrUtf8(std::int32_t LangIndex, std::int32_t Offset)
{
    try {
        return load_utf8(LangIndex, Offset);
    } catch (...) {
        return {};
    }
}

int LanguageId(int LangIndex)
{
    // The order must follow the language blocks of the string table: index 3 is German, 1031.
    static const int ids[LanguageCount] = { 1033, 1049, 1058, 1031, 1036, 1034, 1053, 1029 };
    return LangIndex >= 0 && LangIndex < LanguageCount ? ids[LangIndex] : 0;
}

} // namespace glyphmill
