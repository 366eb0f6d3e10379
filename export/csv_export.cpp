#include "export/vex_layout.h"

#include "platform/io/file_stream.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToCSV, TVexExportAttributes)

namespace {

// RFC 4180 section 2 with ";" as the separator: a field holding the separator, a
// quotation mark or a line break is enclosed in quotation marks, inner ones doubled.
void append_field(std::string& out, const std::string& text)
{
    // One pass over the characters (find_first_of searches the set once for each).
    const bool plain = std::none_of(
        text.begin(), text.end(), [](char ch) { return ch == ';' || ch == '"' || ch == '\r' || ch == '\n'; });
    if (plain) {
        out += text;
        return;
    }
    out.push_back('"');
    for (char ch : text) {
        if (ch == '"')
            out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
}

} // namespace

std::string CsvField(const std::string& text)
{
    std::string out;
    append_field(out, text);
    return out;
}

void TVexExportToCSV::SaveToFile(const std::string& FileName)
{
    TVexExportAttributes::SaveToFile(FileName);
    TTextFile file(FileName);
    std::optional<std::int32_t> previous_top;
    std::string line;
    line.reserve((std::size_t { 1 } << 16) + 4096);
    Records.ForEachTopAndText([&](std::int32_t top, const std::string& text) {
        if (previous_top) {
            if (std::llabs(static_cast<std::int64_t>(*previous_top) - top) > VertTolerance) {
                line += "\r\n";
                if (line.size() >= (std::size_t { 1 } << 16)) {
                    file.Write(line);
                    line.clear();
                }
            } else {
                line += ';';
            }
        }
        append_field(line, text);
        previous_top = top;
    });
    file.Write(line);
    file.Close();
}

} // namespace glyphmill
