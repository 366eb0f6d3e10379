// Enhanced-metafile records: the type numbers, their names, and a bounds-checked
// view of one record ([MS-EMF] 2.3: a 32-bit type, a 32-bit size, then the fields).
#pragma once

#include "platform/io/byte_reader.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glyphmill {

/// [MS-EMF] 2.1.1 RecordType enumeration.
enum class RecordType : std::uint32_t {
    EMR_HEADER = 1,
    EMR_POLYBEZIER = 2,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYBEZIERTO = 5,
    EMR_POLYLINETO = 6,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_SETBRUSHORGEX = 13,
    EMR_EOF = 14,
    EMR_SETPIXELV = 15,
    EMR_SETMAPPERFLAGS = 16,
    EMR_SETMAPMODE = 17,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETROP2 = 20,
    EMR_SETSTRETCHBLTMODE = 21,
    EMR_SETTEXTALIGN = 22,
    EMR_SETCOLORADJUSTMENT = 23,
    EMR_SETTEXTCOLOR = 24,
    EMR_SETBKCOLOR = 25,
    EMR_OFFSETCLIPRGN = 26,
    EMR_MOVETOEX = 27,
    EMR_SETMETARGN = 28,
    EMR_EXCLUDECLIPRECT = 29,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SCALEVIEWPORTEXTEX = 31,
    EMR_SCALEWINDOWEXTEX = 32,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SETWORLDTRANSFORM = 35,
    EMR_MODIFYWORLDTRANSFORM = 36,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_ANGLEARC = 41,
    EMR_ELLIPSE = 42,
    EMR_RECTANGLE = 43,
    EMR_ROUNDRECT = 44,
    EMR_ARC = 45,
    EMR_CHORD = 46,
    EMR_PIE = 47,
    EMR_SELECTPALETTE = 48,
    EMR_CREATEPALETTE = 49,
    EMR_SETPALETTEENTRIES = 50,
    EMR_RESIZEPALETTE = 51,
    EMR_REALIZEPALETTE = 52,
    EMR_EXTFLOODFILL = 53,
    EMR_LINETO = 54,
    EMR_ARCTO = 55,
    EMR_POLYDRAW = 56,
    EMR_SETARCDIRECTION = 57,
    EMR_SETMITERLIMIT = 58,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_CLOSEFIGURE = 61,
    EMR_FILLPATH = 62,
    EMR_STROKEANDFILLPATH = 63,
    EMR_STROKEPATH = 64,
    EMR_FLATTENPATH = 65,
    EMR_WIDENPATH = 66,
    EMR_SELECTCLIPPATH = 67,
    EMR_ABORTPATH = 68,
    EMR_GDICOMMENT = 70,
    EMR_FILLRGN = 71,
    EMR_FRAMERGN = 72,
    EMR_INVERTRGN = 73,
    EMR_PAINTRGN = 74,
    EMR_EXTSELECTCLIPRGN = 75,
    EMR_BITBLT = 76,
    EMR_STRETCHBLT = 77,
    EMR_MASKBLT = 78,
    EMR_PLGBLT = 79,
    EMR_SETDIBITSTODEVICE = 80,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTA = 83,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYBEZIER16 = 85,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYBEZIERTO16 = 88,
    EMR_POLYLINETO16 = 89,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
    EMR_POLYDRAW16 = 92,
    EMR_CREATEMONOBRUSH = 93,
    EMR_CREATEDIBPATTERNBRUSHPT = 94,
    EMR_EXTCREATEPEN = 95,
    EMR_POLYTEXTOUTA = 96,
    EMR_POLYTEXTOUTW = 97,
    EMR_SETICMMODE = 98,
    EMR_CREATECOLORSPACE = 99,
    EMR_SETCOLORSPACE = 100,
    EMR_DELETECOLORSPACE = 101,
    EMR_GLSRECORD = 102,
    EMR_GLSBOUNDEDRECORD = 103,
    EMR_PIXELFORMAT = 104,
    EMR_DRAWESCAPE = 105,
    EMR_EXTESCAPE = 106,
    EMR_SMALLTEXTOUT = 108,
    EMR_FORCEUFIMAPPING = 109,
    EMR_NAMEDESCAPE = 110,
    EMR_COLORCORRECTPALETTE = 111,
    EMR_SETICMPROFILEA = 112,
    EMR_SETICMPROFILEW = 113,
    EMR_ALPHABLEND = 114,
    EMR_SETLAYOUT = 115,
    EMR_TRANSPARENTBLT = 116,
    EMR_GRADIENTFILL = 118,
    EMR_SETLINKEDUFIS = 119,
    EMR_SETTEXTJUSTIFICATION = 120,
    EMR_COLORMATCHTOTARGETW = 121,
    EMR_CREATECOLORSPACEW = 122,
};

/// "EMR_EXTTEXTOUTW" and so on; "EMR_UNKNOWN(n)" for a number outside the table.
[[nodiscard]] std::string record_type_name(std::uint32_t type);

/// One record of an in-memory enhanced metafile. The view never reaches outside the
/// record: a field that does not fit reads as 0 (and `has` says so), so a handler
/// can never read into the next record or past the file.
class EmfRecord {
public:
    EmfRecord() = default;
    explicit EmfRecord(std::span<const std::uint8_t> bytes, std::size_t file_offset = 0)
        : m_bytes(bytes)
        , m_offset(file_offset)
    {
    }

    [[nodiscard]] std::uint32_t type() const { return u32(0); }
    [[nodiscard]] RecordType record_type() const { return static_cast<RecordType>(type()); }
    [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(m_bytes.size()); }
    [[nodiscard]] std::size_t file_offset() const { return m_offset; }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return m_bytes; }

    /// True when `n` bytes at `offset` lie inside the record.
    [[nodiscard]] bool has(std::size_t offset, std::size_t n) const
    {
        return offset <= m_bytes.size() && n <= m_bytes.size() - offset;
    }
    [[nodiscard]] std::uint8_t u8(std::size_t offset) const { return has(offset, 1) ? m_bytes[offset] : 0; }
    [[nodiscard]] std::uint16_t u16(std::size_t offset) const
    {
        return has(offset, 2) ? static_cast<std::uint16_t>(m_bytes[offset] | (m_bytes[offset + 1] << 8)) : 0;
    }
    [[nodiscard]] std::uint32_t u32(std::size_t offset) const
    {
        if (!has(offset, 4))
            return 0;
        return static_cast<std::uint32_t>(m_bytes[offset]) | (static_cast<std::uint32_t>(m_bytes[offset + 1]) << 8)
            | (static_cast<std::uint32_t>(m_bytes[offset + 2]) << 16)
            | (static_cast<std::uint32_t>(m_bytes[offset + 3]) << 24);
    }
    [[nodiscard]] std::int16_t i16(std::size_t offset) const { return static_cast<std::int16_t>(u16(offset)); }
    [[nodiscard]] std::int32_t i32(std::size_t offset) const { return static_cast<std::int32_t>(u32(offset)); }
    [[nodiscard]] float f32(std::size_t offset) const
    {
        std::uint32_t bits = u32(offset);
        float value;
        __builtin_memcpy(&value, &bits, sizeof value);
        return value;
    }
    /// `n` bytes at `offset`, or an empty span when they do not fit in the record.
    [[nodiscard]] std::span<const std::uint8_t> span(std::size_t offset, std::size_t n) const
    {
        return has(offset, n) ? m_bytes.subspan(offset, n) : std::span<const std::uint8_t> {};
    }
    /// A reader over the whole record, positioned at `offset`.
    [[nodiscard]] ByteReader reader(std::size_t offset = 0) const
    {
        ByteReader r(m_bytes);
        r.seek(offset);
        return r;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
};

/// The fields of the EMF header record that the library uses ([MS-EMF] 2.2.9).
struct EmfHeaderInfo {
    std::int32_t bounds_left = 0, bounds_top = 0, bounds_right = 0, bounds_bottom = 0;
    std::int32_t frame_left = 0, frame_top = 0, frame_right = 0, frame_bottom = 0;
    std::uint32_t bytes = 0;
    std::uint32_t records = 0;
    std::uint16_t handles = 0;
    std::int32_t device_cx = 0, device_cy = 0;           // reference device, pixels
    std::int32_t millimeters_cx = 0, millimeters_cy = 0; // reference device, millimetres
};

/// Reads the header fields from the first record of an EMF.
[[nodiscard]] EmfHeaderInfo read_emf_header(const EmfRecord& header);

/// Splits validated EMF bytes into records. The bytes must have passed
/// `validate_emf` (the metafile loader does this); records are views into them.
[[nodiscard]] std::vector<EmfRecord> split_emf_records(std::span<const std::uint8_t> emf);

/// Checks an EMF record chain: the first record is EMR_HEADER with " EMF" at byte 40,
/// every size is at least 8, a multiple of 4 and inside the data, and the chain ends
/// with EMR_EOF. Returns false for anything else.
[[nodiscard]] bool validate_emf(std::span<const std::uint8_t> emf);

} // namespace glyphmill
