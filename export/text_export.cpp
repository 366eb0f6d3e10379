#include "export/vex_pictures.h"

#include "platform/io/file_stream.h"
#include "platform/runtime/codepage.h"

#include <algorithm>
#include <cmath>

namespace glyphmill {

GLYPHMILL_DEFINE_CLASS(TVexExportToText, TVexExport)

std::string TrimControl(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= 32)
        --last;
    return text.substr(first, last - first);
}

std::string ReadRecordText(const EmfRecord& record)
{
    // [MS-EMF] 2.2.5 EmrText at 36: Reference (8), Chars at 44, offString at 48.
    std::uint32_t count = record.u32(44);
    std::uint32_t offset = record.u32(48);
    bool wide = record.type() == static_cast<std::uint32_t>(RecordType::EMR_EXTTEXTOUTW);
    std::uint64_t bytes = static_cast<std::uint64_t>(count) * (wide ? 2 : 1);
    if (count == 0 || !record.has(offset, static_cast<std::size_t>(bytes)) || bytes > record.size())
        return {};
    auto span = record.span(offset, static_cast<std::size_t>(bytes));
    if (wide)
        return Utf16LeBytesToAnsi(span);
    return std::string(span.begin(), span.end());
}

void TVexExportToText::BeginExport()
{
    TVexExport::BeginExport();
    Lines.clear();
    LineHeight = 16.0;
    CellWidth = 6.5;
    m_text_box = TextBoxState();
}

void TVexExportToText::EndExport()
{
    Lines.clear();
    TVexExport::EndExport();
}

void TVexExportToText::ProcessRecord(THandleTable* HandleTable, const EmfRecord& EMFRecord, int HandleCount, void* Data)
{
    TVexExport::ProcessRecord(HandleTable, EMFRecord, HandleCount, Data);
    m_text_box.Apply(EMFRecord);
    auto type = EMFRecord.record_type();
    if (type != RecordType::EMR_EXTTEXTOUTA && type != RecordType::EMR_EXTTEXTOUTW)
        return;
    std::string text = ReadRecordText(EMFRecord);
    // Glyph indexes are no characters: such a text is left out and counted.
    if (IsGlyphIndexText(EMFRecord)) {
        if (!text.empty())
            ++SkippedGlyphTexts;
        return;
    }
    if (TrimControl(text).empty())
        return;
    DeviceRect bounds = TextBounds(EMFRecord, m_text_box);
    std::int32_t grown_left = static_cast<std::int32_t>(std::max<std::int64_t>(INT32_MIN, std::int64_t { bounds.left } - 1));
    std::int32_t grown_top = static_cast<std::int32_t>(std::max<std::int64_t>(INT32_MIN, std::int64_t { bounds.top } - 1));
    PlaceText(grown_left, grown_top, text);
}

void TVexExportToText::PlaceText(std::int32_t grown_left, std::int32_t grown_top, const std::string& text)
{
    // nearbyint rounds ties to even under the default rounding mode.
    double row_q = std::nearbyint((static_cast<double>(OffsetY) + grown_top) / LineHeight);
    double col_q = std::nearbyint((static_cast<double>(OffsetX) + grown_left) / CellWidth);
    // A quotient that does not fit a 32-bit integer skips the text, as the
    // conversion error would.
    if (!(row_q >= INT32_MIN && row_q <= INT32_MAX && col_q >= INT32_MIN && col_q <= INT32_MAX))
        return;
    std::int64_t row = static_cast<std::int64_t>(row_q);
    std::int64_t col = static_cast<std::int64_t>(col_q);
    if (row < 0)
        row = 0;
    // A grid row or column this far out would take gigabytes of blanks; the design's
    // string handling would fail there too, so the text is skipped.
    constexpr std::int64_t max_extent = 1 << 20;
    if (row > max_extent || col > max_extent)
        return;
    if (Lines.size() <= static_cast<std::size_t>(row))
        Lines.resize(static_cast<std::size_t>(row) + 1);
    std::string& line = Lines[static_cast<std::size_t>(row)];
    if (col >= 1) {
        auto position = static_cast<std::size_t>(col - 1); // 0-based start of the text
        if (line.size() < position)
            line.append(position - line.size(), ' ');
        std::size_t removable = std::min(text.size(), line.size() - position);
        line.replace(position, removable, text);
    } else {
        line.insert(0, text);
    }
}

void TVexExportToText::SaveToFile(const std::string& FileName)
{
    TVexExport::SaveToFile(FileName);
    while (!Lines.empty() && TrimControl(Lines.back()).empty())
        Lines.pop_back();
    TTextFile file(FileName);
    for (const auto& line : Lines)
        file.WriteLine(line);
    file.Close();
    Lines.clear();
}

} // namespace glyphmill
