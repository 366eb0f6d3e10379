#include "platform/format/emfplus_records.h"

#include "platform/format/metafile_container.h"
#include "platform/format/records.h"

namespace glyphmill {

namespace {

// [MS-EMF] 2.3.3.2 EMR_COMMENT_EMFPLUS: Type, Size, DataSize, then the identifier
// 0x2B464D45 ("EMF+") and the EMF+ records.
constexpr std::uint32_t EmfPlusIdentifier = 0x2B464D45;

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8)
        | (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

} // namespace

std::vector<EmfPlusRecord> FrameEmfPlusRecords(const MetafileContainer& metafile, EmfPlusInfo& info)
{
    std::vector<EmfPlusRecord> out;
    // The EMF+ header is the record after the EMF header, or there is no EMF+: most
    // files are told by their second record, before any index of records is made.
    auto range = metafile.RecordRange();
    auto second = range.begin();
    if (second != range.end())
        ++second;
    if (second == range.end() || (*second).record_type() != RecordType::EMR_GDICOMMENT
        || (*second).u32(12) != EmfPlusIdentifier || (*second).u16(16) != static_cast<std::uint16_t>(EmfPlusRecordType::Header))
        return out;
    const auto& records = metafile.Records();
    for (std::size_t index = 0; index < records.size(); ++index) {
        const EmfRecord& comment = records[index];
        if (comment.record_type() != RecordType::EMR_GDICOMMENT || comment.u32(12) != EmfPlusIdentifier)
            continue;
        std::span<const std::uint8_t> bytes = comment.bytes();
        // The comment's data: DataSize bytes from offset 12, never past the record.
        std::size_t end = std::min<std::size_t>(bytes.size(), 12 + static_cast<std::size_t>(comment.u32(8)));
        std::size_t at = 16;
        while (at + 12 <= end) {
            // [MS-EMFPLUS] 2.3: Type, Flags, Size (whole record), DataSize.
            std::uint16_t type = le16(bytes, at);
            std::uint16_t flags = le16(bytes, at + 2);
            std::uint32_t size = le32(bytes, at + 4);
            std::uint32_t data_size = le32(bytes, at + 8);
            if (size < 12 || size % 4 != 0 || size > end - at || data_size > size - 12) {
                ++info.Skipped;
                break;
            }
            if (index == 1 && out.empty() && type == static_cast<std::uint16_t>(EmfPlusRecordType::Header)
                && data_size >= 16) {
                // [MS-EMFPLUS] 2.3.3.3 EmfPlusHeader: Version, EmfPlusFlags, LogicalDpiX,
                // LogicalDpiY; the record's flag D (0x0001) marks a dual file.
                info.Present = true;
                info.Dual = (flags & 0x0001) != 0;
                std::uint32_t dpi_x = le32(bytes, at + 20), dpi_y = le32(bytes, at + 24);
                info.DpiX = dpi_x >= 1 && dpi_x <= 100000 ? dpi_x : 96;
                info.DpiY = dpi_y >= 1 && dpi_y <= 100000 ? dpi_y : 96;
            }
            out.push_back({ type, flags, bytes.subspan(at + 12, data_size), index });
            at += size;
        }
    }
    info.Records = out.size();
    return out;
}

} // namespace glyphmill
