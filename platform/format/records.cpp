#include "platform/format/records.h"

#include <fmt/format.h>

namespace glyphmill {

namespace {

struct RecordName {
    std::uint32_t type;
    const char* name;
};

constexpr RecordName record_names[] = {
#define EMF_RECORD(name, number) { number, #name },
#include "platform/format/emf_record_types.def"
#undef EMF_RECORD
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
