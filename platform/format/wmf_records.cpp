#include "platform/format/wmf_records.h"

#include <fmt/format.h>

namespace glyphmill {

std::string wmf_record_type_name(std::uint16_t function)
{
    switch (static_cast<WmfRecordType>(function)) {
#define WMF_RECORD(name, number) \
    case WmfRecordType::name: return #name;
#include "platform/format/wmf_record_types.def"
#undef WMF_RECORD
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
