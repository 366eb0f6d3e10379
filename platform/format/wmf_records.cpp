#include "platform/format/wmf_records.h"

#include <fmt/format.h>

namespace glyphmill {

namespace {

struct RecordName {
    std::uint16_t function;
    const char* name;
};

constexpr RecordName record_names[] = {
    { 0x0000, "META_EOF" }, { 0x0035, "META_REALIZEPALETTE" }, { 0x0037, "META_SETPALENTRIES" },
    { 0x0102, "META_SETBKMODE" }, { 0x0103, "META_SETMAPMODE" }, { 0x0104, "META_SETROP2" },
    { 0x0105, "META_SETRELABS" }, { 0x0106, "META_SETPOLYFILLMODE" }, { 0x0107, "META_SETSTRETCHBLTMODE" },
    { 0x0108, "META_SETTEXTCHAREXTRA" }, { 0x0127, "META_RESTOREDC" }, { 0x0139, "META_RESIZEPALETTE" },
    { 0x0142, "META_DIBCREATEPATTERNBRUSH" }, { 0x0149, "META_SETLAYOUT" }, { 0x0201, "META_SETBKCOLOR" },
    { 0x0209, "META_SETTEXTCOLOR" }, { 0x0211, "META_OFFSETVIEWPORTORG" }, { 0x0213, "META_LINETO" },
    { 0x0214, "META_MOVETO" }, { 0x0220, "META_OFFSETCLIPRGN" }, { 0x0228, "META_FILLREGION" },
    { 0x0231, "META_SETMAPPERFLAGS" }, { 0x0234, "META_SELECTPALETTE" }, { 0x0324, "META_POLYGON" },
    { 0x0325, "META_POLYLINE" }, { 0x020A, "META_SETTEXTJUSTIFICATION" }, { 0x020B, "META_SETWINDOWORG" },
    { 0x020C, "META_SETWINDOWEXT" }, { 0x020D, "META_SETVIEWPORTORG" }, { 0x020E, "META_SETVIEWPORTEXT" },
    { 0x020F, "META_OFFSETWINDOWORG" }, { 0x0410, "META_SCALEWINDOWEXT" }, { 0x0412, "META_SCALEVIEWPORTEXT" },
    { 0x0415, "META_EXCLUDECLIPRECT" }, { 0x0416, "META_INTERSECTCLIPRECT" }, { 0x0418, "META_ELLIPSE" },
    { 0x0419, "META_FLOODFILL" }, { 0x0429, "META_FRAMEREGION" }, { 0x0436, "META_ANIMATEPALETTE" },
    { 0x0521, "META_TEXTOUT" }, { 0x0538, "META_POLYPOLYGON" }, { 0x0548, "META_EXTFLOODFILL" },
    { 0x041B, "META_RECTANGLE" }, { 0x041F, "META_SETPIXEL" }, { 0x061C, "META_ROUNDRECT" },
    { 0x061D, "META_PATBLT" }, { 0x001E, "META_SAVEDC" }, { 0x081A, "META_PIE" }, { 0x0B23, "META_STRETCHBLT" },
    { 0x0626, "META_ESCAPE" }, { 0x012A, "META_INVERTREGION" }, { 0x012B, "META_PAINTREGION" },
    { 0x012C, "META_SELECTCLIPREGION" }, { 0x012D, "META_SELECTOBJECT" }, { 0x012E, "META_SETTEXTALIGN" },
    { 0x0817, "META_ARC" }, { 0x0830, "META_CHORD" }, { 0x0922, "META_BITBLT" }, { 0x0A32, "META_EXTTEXTOUT" },
    { 0x0D33, "META_SETDIBTODEV" }, { 0x0940, "META_DIBBITBLT" }, { 0x0B41, "META_DIBSTRETCHBLT" },
    { 0x0F43, "META_STRETCHDIB" }, { 0x01F0, "META_DELETEOBJECT" }, { 0x00F7, "META_CREATEPALETTE" },
    { 0x01F9, "META_CREATEPATTERNBRUSH" }, { 0x02FA, "META_CREATEPENINDIRECT" },
    { 0x02FB, "META_CREATEFONTINDIRECT" }, { 0x02FC, "META_CREATEBRUSHINDIRECT" }, { 0x06FF, "META_CREATEREGION" },
};

} // namespace

std::string wmf_record_type_name(std::uint16_t function)
{
    for (const auto& entry : record_names) {
        if (entry.function == function)
            return entry.name;
    }
    return fmt::format("META_UNKNOWN(0x{:04X})", function);
}

std::optional<WmfRecords> frame_wmf_records(std::span<const std::uint8_t> wmf)
{
    ByteReader r(wmf);
    WmfRecords result;
    WmfHeader& h = result.header;
    h.type = r.u16();
    h.header_size = r.u16();
    h.version = r.u16();
    h.size = r.u32();
    h.objects = r.u16();
    h.max_record = r.u32();
    (void)r.u16(); // NumberOfMembers, unused
    if (!r.ok() || (h.type != 1 && h.type != 2) || h.header_size != 9)
        return std::nullopt;

    std::size_t pos = 18;
    while (pos < wmf.size()) {
        if (wmf.size() - pos < 6) {
            // A tail too short for a record header: the writer padded, or the file was cut.
            result.truncated = wmf.size() - pos >= 2 && !(wmf[pos] == 0 && wmf[pos + 1] == 0);
            break;
        }
        std::uint32_t words = static_cast<std::uint32_t>(wmf[pos]) | (static_cast<std::uint32_t>(wmf[pos + 1]) << 8)
            | (static_cast<std::uint32_t>(wmf[pos + 2]) << 16) | (static_cast<std::uint32_t>(wmf[pos + 3]) << 24);
        std::uint16_t function = static_cast<std::uint16_t>(wmf[pos + 4] | (wmf[pos + 5] << 8));
        if (function == 0) { // META_EOF, whatever size it claims
            result.saw_eof = true;
            break;
        }
        // A size below the record header cannot be stepped over; one past the data
        // cannot be read. Either ends the usable records.
        if (words < 3 || words > (wmf.size() - pos) / 2) {
            result.truncated = true;
            break;
        }
        std::size_t bytes = static_cast<std::size_t>(words) * 2;
        result.records.emplace_back(wmf.subspan(pos, bytes), pos);
        pos += bytes;
    }
    return result;
}

} // namespace glyphmill
