#include "export/vex_layout.h"

#include "platform/io/file_stream.h"

#include <cstdlib>
#include <optional>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToCSV, TVexExportAttributes)

std::string CsvField(const std::string& text)
{
    // RFC 4180 section 2 with ";" as the separator: a field holding the separator, a
    // quotation mark or a line break is enclosed in quotation marks, inner ones doubled.
    if (text.find_first_of(";\"\r\n") == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size() + 8);
    out.push_back('"');
    for (char ch : text) {
        if (ch == '"')
            out.push_back('"');
        out.push_back(ch);
    }
    out.push_back('"');
    return out;
}

void TVexExportToCSV::SaveToFile(const std::string& FileName)
{
    TVexExportAttributes::SaveToFile(FileName);
    TTextFile file(FileName);
    std::optional<std::int32_t> previous_top;
    std::string line;
    for (const auto& rec : Records) {
        if (previous_top) {
            if (std::llabs(static_cast<std::int64_t>(*previous_top) - rec->Top) > VertTolerance) {
                line += "\r\n";
                file.Write(line);
                line.clear();
            } else {
                line += ';';
            }
        }
        line += CsvField(rec->Text);
        previous_top = rec->Top;
    }
    file.Write(line);
    file.Close();
}

} // namespace glyphmill
