#include "platform/format/metafile_container.h"

#include "platform/io/errors.h"

namespace glyphmill {

namespace {

constexpr std::uint32_t placeable_key = 0x9AC6CDD7;

void put_u32_at(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The header and the whole records the walk kept before the first broken one, closed
// by an EMR_EOF ([MS-EMF] 2.3.4.1: nPalEntries 0, offPalEntries 16, SizeLast 20), with
// the header's nBytes and nRecords ([MS-EMF] 2.2.9) made to agree; nothing when the
// header record itself is broken.
std::optional<std::vector<std::uint8_t>> salvage_emf(std::span<const std::uint8_t> emf, const EmfRecordChain& chain)
{
    if (chain.records.empty())
        return std::nullopt;
    const EmfRecord& last = chain.records.back();
    std::size_t end = last.file_offset() + last.size();
    std::vector<std::uint8_t> out(emf.begin(), emf.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::uint32_t v : { static_cast<std::uint32_t>(RecordType::EMR_EOF), 20u, 0u, 16u, 20u }) {
        out.resize(out.size() + 4);
        put_u32_at(out, out.size() - 4, v);
    }
    put_u32_at(out, 48, static_cast<std::uint32_t>(out.size()));               // nBytes
    put_u32_at(out, 52, static_cast<std::uint32_t>(chain.records.size() + 1)); // nRecords
    return out;
}

} // namespace

std::optional<PlaceableHeader> read_placeable_header(std::span<const std::uint8_t> bytes)
{
    // [MS-WMF] 2.3.2.3: Key (4), HWmf (2), BoundingBox (4 x 2), Inch (2), Reserved (4),
    // Checksum (2): the XOR of the ten 16-bit words before it.
    ByteReader r(bytes);
    if (r.u32() != placeable_key)
        return std::nullopt;
    ByteReader words(bytes);
    std::uint16_t checksum = 0;
    for (int i = 0; i < 10; ++i)
        checksum ^= words.u16();
    std::uint16_t stored = words.u16();
    if (!words.ok() || checksum != stored)
        return std::nullopt;
    PlaceableHeader header;
    (void)r.u16(); // HWmf
    header.left = r.i16();
    header.top = r.i16();
    header.right = r.i16();
    header.bottom = r.i16();
    header.inch = r.u16();
    return header;
}

void emf_pixel_size(const EmfHeaderInfo& header, std::int32_t& width, std::int32_t& height)
{
    // The frame is in 0.01 mm; the reference device gives pixels per millimetre as
    // device size over millimetre size.
    std::int64_t frame_w = static_cast<std::int64_t>(header.frame_right) - header.frame_left;
    std::int64_t frame_h = static_cast<std::int64_t>(header.frame_bottom) - header.frame_top;
    auto scale = [](std::int64_t frame, std::int32_t device, std::int32_t millimeters) -> std::int32_t {
        if (millimeters <= 0 || device <= 0)
            return 0;
        std::int64_t denominator = static_cast<std::int64_t>(millimeters) * 100;
        std::int64_t product = frame * device;
        std::int64_t q = product / denominator;
        std::int64_t rem = product % denominator;
        if (2 * (rem < 0 ? -rem : rem) >= denominator)
            q += product < 0 ? -1 : 1;
        if (q > INT32_MAX || q < INT32_MIN)
            return 0;
        return static_cast<std::int32_t>(q);
    };
    width = scale(frame_w, header.device_cx, header.millimeters_cx);
    height = scale(frame_h, header.device_cy, header.millimeters_cy);
}

void MetafileContainer::LoadFromEmf(std::vector<std::uint8_t> emf)
{
    adopt_emf(std::move(emf));
    m_from_wmf = false;
    emf_pixel_size(Header(), m_width, m_height);
}

void MetafileContainer::AdoptConvertedWmf(std::vector<std::uint8_t> emf, std::int32_t width, std::int32_t height)
{
    adopt_emf(std::move(emf));
    m_from_wmf = true;
    m_width = width;
    m_height = height;
}

void MetafileContainer::adopt_emf(std::vector<std::uint8_t> emf)
{
    m_salvaged_at.reset();
    EmfRecordChain chain = walk_emf_records(emf);
    if (chain.fault && m_salvage) {
        if (auto kept = salvage_emf(emf, chain)) {
            std::size_t broken_at = chain.fault->offset;
            emf = std::move(*kept);
            chain = walk_emf_records(emf);
            m_salvaged_at = broken_at;
        }
    }
    if (chain.fault)
        ThrowNotValid(chain.fault->Describe());
    // The records are views: moving the vector keeps its buffer, so they stay valid.
    m_emf = std::move(emf);
    m_records = std::move(chain.records);
}

EmfHeaderInfo MetafileContainer::Header() const
{
    if (m_records.empty())
        return {};
    return read_emf_header(m_records.front());
}

} // namespace glyphmill
