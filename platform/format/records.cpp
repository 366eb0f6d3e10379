#include "platform/format/records.h"

#include <fmt/format.h>

namespace glyphmill {

namespace {

struct RecordName {
    std::uint32_t type;
    const char* name;
};

constexpr RecordName record_names[] = {
    { 1, "EMR_HEADER" }, { 2, "EMR_POLYBEZIER" }, { 3, "EMR_POLYGON" }, { 4, "EMR_POLYLINE" },
    { 5, "EMR_POLYBEZIERTO" }, { 6, "EMR_POLYLINETO" }, { 7, "EMR_POLYPOLYLINE" }, { 8, "EMR_POLYPOLYGON" },
    { 9, "EMR_SETWINDOWEXTEX" }, { 10, "EMR_SETWINDOWORGEX" }, { 11, "EMR_SETVIEWPORTEXTEX" },
    { 12, "EMR_SETVIEWPORTORGEX" }, { 13, "EMR_SETBRUSHORGEX" }, { 14, "EMR_EOF" }, { 15, "EMR_SETPIXELV" },
    { 16, "EMR_SETMAPPERFLAGS" }, { 17, "EMR_SETMAPMODE" }, { 18, "EMR_SETBKMODE" }, { 19, "EMR_SETPOLYFILLMODE" },
    { 20, "EMR_SETROP2" }, { 21, "EMR_SETSTRETCHBLTMODE" }, { 22, "EMR_SETTEXTALIGN" },
    { 23, "EMR_SETCOLORADJUSTMENT" }, { 24, "EMR_SETTEXTCOLOR" }, { 25, "EMR_SETBKCOLOR" },
    { 26, "EMR_OFFSETCLIPRGN" }, { 27, "EMR_MOVETOEX" }, { 28, "EMR_SETMETARGN" }, { 29, "EMR_EXCLUDECLIPRECT" },
    { 30, "EMR_INTERSECTCLIPRECT" }, { 31, "EMR_SCALEVIEWPORTEXTEX" }, { 32, "EMR_SCALEWINDOWEXTEX" },
    { 33, "EMR_SAVEDC" }, { 34, "EMR_RESTOREDC" }, { 35, "EMR_SETWORLDTRANSFORM" },
    { 36, "EMR_MODIFYWORLDTRANSFORM" }, { 37, "EMR_SELECTOBJECT" }, { 38, "EMR_CREATEPEN" },
    { 39, "EMR_CREATEBRUSHINDIRECT" }, { 40, "EMR_DELETEOBJECT" }, { 41, "EMR_ANGLEARC" }, { 42, "EMR_ELLIPSE" },
    { 43, "EMR_RECTANGLE" }, { 44, "EMR_ROUNDRECT" }, { 45, "EMR_ARC" }, { 46, "EMR_CHORD" }, { 47, "EMR_PIE" },
    { 48, "EMR_SELECTPALETTE" }, { 49, "EMR_CREATEPALETTE" }, { 50, "EMR_SETPALETTEENTRIES" },
    { 51, "EMR_RESIZEPALETTE" }, { 52, "EMR_REALIZEPALETTE" }, { 53, "EMR_EXTFLOODFILL" }, { 54, "EMR_LINETO" },
    { 55, "EMR_ARCTO" }, { 56, "EMR_POLYDRAW" }, { 57, "EMR_SETARCDIRECTION" }, { 58, "EMR_SETMITERLIMIT" },
    { 59, "EMR_BEGINPATH" }, { 60, "EMR_ENDPATH" }, { 61, "EMR_CLOSEFIGURE" }, { 62, "EMR_FILLPATH" },
    { 63, "EMR_STROKEANDFILLPATH" }, { 64, "EMR_STROKEPATH" }, { 65, "EMR_FLATTENPATH" }, { 66, "EMR_WIDENPATH" },
    { 67, "EMR_SELECTCLIPPATH" }, { 68, "EMR_ABORTPATH" }, { 70, "EMR_GDICOMMENT" }, { 71, "EMR_FILLRGN" },
    { 72, "EMR_FRAMERGN" }, { 73, "EMR_INVERTRGN" }, { 74, "EMR_PAINTRGN" }, { 75, "EMR_EXTSELECTCLIPRGN" },
    { 76, "EMR_BITBLT" }, { 77, "EMR_STRETCHBLT" }, { 78, "EMR_MASKBLT" }, { 79, "EMR_PLGBLT" },
    { 80, "EMR_SETDIBITSTODEVICE" }, { 81, "EMR_STRETCHDIBITS" }, { 82, "EMR_EXTCREATEFONTINDIRECTW" },
    { 83, "EMR_EXTTEXTOUTA" }, { 84, "EMR_EXTTEXTOUTW" }, { 85, "EMR_POLYBEZIER16" }, { 86, "EMR_POLYGON16" },
    { 87, "EMR_POLYLINE16" }, { 88, "EMR_POLYBEZIERTO16" }, { 89, "EMR_POLYLINETO16" },
    { 90, "EMR_POLYPOLYLINE16" }, { 91, "EMR_POLYPOLYGON16" }, { 92, "EMR_POLYDRAW16" },
    { 93, "EMR_CREATEMONOBRUSH" }, { 94, "EMR_CREATEDIBPATTERNBRUSHPT" }, { 95, "EMR_EXTCREATEPEN" },
    { 96, "EMR_POLYTEXTOUTA" }, { 97, "EMR_POLYTEXTOUTW" }, { 98, "EMR_SETICMMODE" },
    { 99, "EMR_CREATECOLORSPACE" }, { 100, "EMR_SETCOLORSPACE" }, { 101, "EMR_DELETECOLORSPACE" },
    { 102, "EMR_GLSRECORD" }, { 103, "EMR_GLSBOUNDEDRECORD" }, { 104, "EMR_PIXELFORMAT" },
    { 105, "EMR_DRAWESCAPE" }, { 106, "EMR_EXTESCAPE" }, { 108, "EMR_SMALLTEXTOUT" },
    { 109, "EMR_FORCEUFIMAPPING" }, { 110, "EMR_NAMEDESCAPE" }, { 111, "EMR_COLORCORRECTPALETTE" },
    { 112, "EMR_SETICMPROFILEA" }, { 113, "EMR_SETICMPROFILEW" }, { 114, "EMR_ALPHABLEND" },
    { 115, "EMR_SETLAYOUT" }, { 116, "EMR_TRANSPARENTBLT" }, { 118, "EMR_GRADIENTFILL" },
    { 119, "EMR_SETLINKEDUFIS" }, { 120, "EMR_SETTEXTJUSTIFICATION" }, { 121, "EMR_COLORMATCHTOTARGETW" },
    { 122, "EMR_CREATECOLORSPACEW" },
};

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return EmfRecord(bytes).u32(offset);
}

} // namespace

std::string record_type_name(std::uint32_t type)
{
    for (const auto& entry : record_names) {
        if (entry.type == type)
            return entry.name;
    }
    return fmt::format("EMR_UNKNOWN({})", type);
}

EmfHeaderInfo read_emf_header(const EmfRecord& header)
{
    // [MS-EMF] 2.2.9 Header object: Bounds at 8, Frame at 24, Signature at 40,
    // Version 44, Bytes 48, Records 52, Handles 56, ..., Device 72, Millimeters 80.
    EmfHeaderInfo info;
    info.bounds_left = header.i32(8);
    info.bounds_top = header.i32(12);
    info.bounds_right = header.i32(16);
    info.bounds_bottom = header.i32(20);
    info.frame_left = header.i32(24);
    info.frame_top = header.i32(28);
    info.frame_right = header.i32(32);
    info.frame_bottom = header.i32(36);
    info.bytes = header.u32(48);
    info.records = header.u32(52);
    info.handles = header.u16(56);
    info.device_cx = header.i32(72);
    info.device_cy = header.i32(76);
    info.millimeters_cx = header.i32(80);
    info.millimeters_cy = header.i32(84);
    return info;
}

bool validate_emf(std::span<const std::uint8_t> emf)
{
    if (emf.size() < 88)
        return false;
    if (read_u32(emf, 0) != static_cast<std::uint32_t>(RecordType::EMR_HEADER))
        return false;
    if (!(emf[40] == ' ' && emf[41] == 'E' && emf[42] == 'M' && emf[43] == 'F'))
        return false;
    if (read_u32(emf, 4) < 88) // [MS-EMF] 2.3.4.2: the smallest header holds the fields up to Millimeters
        return false;
    std::size_t pos = 0;
    while (pos < emf.size()) {
        if (emf.size() - pos < 8)
            return false;
        std::uint32_t type = read_u32(emf, pos);
        std::uint32_t size = read_u32(emf, pos + 4);
        if (size < 8 || size % 4 != 0 || size > emf.size() - pos)
            return false;
        pos += size;
        if (type == static_cast<std::uint32_t>(RecordType::EMR_EOF))
            return true; // trailing bytes after EMR_EOF are not part of the picture
    }
    return false;
}

std::vector<EmfRecord> split_emf_records(std::span<const std::uint8_t> emf)
{
    std::vector<EmfRecord> records;
    std::size_t pos = 0;
    while (pos + 8 <= emf.size()) {
        std::uint32_t type = read_u32(emf, pos);
        std::uint32_t size = read_u32(emf, pos + 4);
        if (size < 8 || size > emf.size() - pos)
            break;
        records.emplace_back(emf.subspan(pos, size), pos);
        pos += size;
        if (type == static_cast<std::uint32_t>(RecordType::EMR_EOF))
            break;
    }
    return records;
}

} // namespace glyphmill
