/*
 * Looks up localised text by number in a table compiled into the program. Both loaders share one
 * lookup, which turns a language index and an offset into an identifier and falls back to the
 * English block. One of them then converts the UTF-8 result to the ANSI code page. An exception on
 * the way becomes an empty string.
 */
#include "export/vex_cnst.h"

#include "platform/runtime/codepage.h"

#include <unordered_map>

namespace glyphmill {

namespace {

struct StringEntry {
    int lang;
    int offset;
    const char* text; // UTF-8
};

const StringEntry string_table[] = {
#include "resources/string_table.inc"
};

const char* find_entry(int identifier)
{
    static const auto index = [] {
        std::unordered_map<int, const char*> map;
        // Blocks lie 2000 apart: language 3 with offset 1080 becomes 17080. If an identifier
        // occurs twice, emplace keeps the first entry.
        for (const auto& entry : string_table)
            map.emplace(10000 + 2000 * entry.lang + entry.offset, entry.text);
        return map;
    }();
    auto it = index.find(identifier);
    return it == index.end() ? nullptr : it->second;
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
