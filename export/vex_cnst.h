// The localised string table (unit VexCnst).
#pragma once

#include <cstdint>
#include <string>

namespace glyphmill {

/// Number of language blocks: English, Russian, Ukrainian, German, French, Spanish,
/// Swedish, Czech.
constexpr int LanguageCount = 8;

/// The text at `Offset` of language block `LangIndex` (identifier 10000 + 2000 ×
/// LangIndex + Offset), as single-byte text in the ANSI code page; the English text
/// when the block has none; the empty string when neither has one. Never throws.
[[nodiscard]] std::string LoadLangStr(std::int32_t LangIndex, std::int32_t Offset);

/// The same entry as UTF-8, for callers that show it on a Unicode terminal.
[[nodiscard]] std::string LoadLangStrUtf8(std::int32_t LangIndex, std::int32_t Offset);

/// The system language identifier of a language block (1033 for English, ...), 0
/// outside 0 to 7.
[[nodiscard]] int LanguageId(int LangIndex);

} // namespace glyphmill
