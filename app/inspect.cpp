/*
 * Turns a loaded metafile into two plain-text reports, a summary and a listing of its texts. Both
 * run the metafile through the same export pass, with a collector in the exporter's place, so the
 * text count of the summary equals the number of lines in the listing. The summary also reads the
 * header and walks the records for EMF+ comments. Strings taken from the metafile are escaped
 * first, so a line break inside one cannot split a report line.
 */
#include "app/inspect.h"

#include "export/vex_layout.h"
#include "platform/runtime/codepage.h"

#include <fmt/format.h>

namespace glyphmill {

namespace {

// Collects the text records the table formats would place, and writes nothing: the
// grid is not built, so a file too large for a table can still be looked at.
class TextCollector final : public TVexExportAttributes {
public:
    TextCollector() { Kinds = { TVexRecordKind::rkText }; }
    // Collected is filled only here, so text_records depends on Execute reaching this call. The
    // file name is ignored, which is why an empty one will do there.
    void SaveToFile(const std::string&) override { Collected = std::move(Records); }
    TVexERecordList Collected;
};

TVexERecordList text_records(const TMetafile& metafile)
{
    TextCollector collector;
    collector.Execute(&metafile, "");
    // A member of a local object is not moved implicitly on return, so the move is spelled out.
    return std::move(collector.Collected);
}

// "EMF+" as the little-endian identifier at the start of an EMR_COMMENT's data
// ([MS-EMFPLUS] 2.3.3: EMR_COMMENT_EMFPLUS).
constexpr std::uint32_t EmfPlusIdentifier = 0x2B464D45;

// The backslash is doubled so that the result stays unambiguous: a real tab becomes \t, while a
// backslash followed by a t becomes \\t. Working byte by byte is correct for UTF-8, whose
// multi-byte sequences contain no ASCII bytes.
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// The header's description: nDescription UTF-16 units at offDescription, the
// writer's name and the picture's name separated by NUL ([MS-EMF] 2.2.9 Header).
std::string description(const EmfRecord& header)
{
    const std::uint32_t count = header.u32(60);
    const std::uint32_t offset = header.u32(64);
    // The count is widened before doubling: in 32 bits, 0x80000000 units would wrap to 0 bytes and
    // pass the check.
    if (count == 0 || offset == 0 || !header.has(offset, std::size_t { count } * 2))
        return "(none)";
    std::u16string units;
    for (std::uint32_t i = 0; i < count; ++i)
        units += static_cast<char16_t>(header.u16(offset + std::size_t { i } * 2));
    // Closing NULs go first, so that only separators become bars: "App", NUL, "Pic", NUL, NUL
    // gives "App|Pic".
    while (!units.empty() && units.back() == u'\0')
        units.pop_back();
    for (char16_t& unit : units)
        unit = unit == u'\0' ? u'|' : unit;
    return escaped(Utf16ToUtf8(units));
}

} // namespace

std::string DescribeMetafile(const TMetafile& metafile)
{
    const EmfHeaderInfo header = metafile.Header();
    std::size_t emf_plus = 0;
    for (const EmfRecord& record : metafile.Records()) {
        if (record.record_type() == RecordType::EMR_GDICOMMENT && record.u32(12) == EmfPlusIdentifier)
            ++emf_plus;
    }
    std::string out;
    out += fmt::format("type: {}\n", metafile.FromWmf() ? "placeable WMF (read as EMF)" : "EMF");
    out += fmt::format("size: {} x {} pixels\n", metafile.Width(), metafile.Height());
    out += fmt::format("frame: {}, {}, {}, {} (0.01 mm)\n", header.frame_left, header.frame_top, header.frame_right,
        header.frame_bottom);
    out += fmt::format("bounds: {}, {}, {}, {} (device units)\n", header.bounds_left, header.bounds_top,
        header.bounds_right, header.bounds_bottom);
    out += fmt::format("reference device: {} x {} pixels, {} x {} mm\n", header.device_cx, header.device_cy,
        header.millimeters_cx, header.millimeters_cy);
    out += fmt::format("records: {}\n", metafile.Records().size());
    out += fmt::format("texts: {}\n", text_records(metafile).size());
    const EmfPlusInfo& plus = metafile.EmfPlus();
    // With the EMF+ half in use but no comment left to count, "none" would mislead, so this case
    // has its own wording.
    if (emf_plus == 0 && plus.Used == EmfPlusInfo::Half::EmfPlus)
        out += "EMF+ records: present (drawn, rewritten as GDI records)\n";
    else
        out += fmt::format("EMF+ records: {}\n", emf_plus == 0 ? std::string("none") : fmt::format("present ({})", emf_plus));
    if (plus.Present) {
        out += fmt::format("EMF+ half: {} ({}); {} EMF+ records, {} not played\n",
            plus.Used == EmfPlusInfo::Half::EmfPlus ? "drawn" : "not drawn (the GDI half is)",
            plus.Dual ? "dual" : "EMF+ only", plus.Records, plus.Skipped);
    }
    out += fmt::format("description: {}\n",
        metafile.Records().empty() ? std::string("(none)") : description(metafile.Records().front()));
    return out;
}

std::string ListTexts(const TMetafile& metafile)
{
    std::string out;
    for (const auto& record : text_records(metafile)) {
        // A record without a font keeps its five fields, with an empty name and size 0. Conversion
        // comes before escaping because in a double-byte code page the second byte of a character
        // can equal a backslash.
        out += fmt::format("{}\t{}\t{}\t{}\t{}\n", record->Left, record->Top,
            record->Font ? escaped(AnsiToUtf8(record->Font->Name)) : std::string(),
            record->Font ? record->Font->Size() : 0, escaped(AnsiToUtf8(record->Text)));
    }
    return out;
}

} // namespace glyphmill
